// The message catalogue: every key has its text, and the error lines.
#include "dicom/attributes/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "dicom/attributes/errors.h"

namespace {

// Checks the catalogue from both ends: a walk over the raw table proves that keys are unique and
// that lookups return the text of each entry, and fixed cases pin down selected texts, unlisted
// keys and the labelled lines. Separate tests cover what comparing texts can't show: that an
// unlisted key comes back as the same pointer, that each line has its own storage, and that a null
// key stops the program.
TEST(MessageCatalogue, TableHoldsEveryKeyOnceAndEachResolvesToItsText) {
    std::set<std::string> keys;
    size_t n = 0;
    for (const EMSGDC_Table_Entry* e = EMSGDC_Table; e->index; ++e, ++n) {
        ASSERT_NE(e->description, nullptr) << e->index;
        EXPECT_TRUE(keys.insert(e->index).second) << "duplicate key " << e->index;
        EXPECT_STREQ(findDescription(e->index), e->description) << e->index;
        EXPECT_STREQ(EMSGDC_Instance.message(e->index), e->description) << e->index;
    }
    // An exact count catches an entry lost or added by accident, so it must be changed together
    // with the table. The end entry isn't counted.
    EXPECT_EQ(n, 172u);
}

TEST(MessageCatalogue, MessageTexts) {
    struct Case {
        const char* key;
        const char* text;
    } cases[] = {
        {"TagsOutOfOrder", "Tags out of order - trailing garbage, wrong transfer syntax, or not valid DICOM"},
        {"Null", ""},
        {"", ""},
        {"Error", "Error"},
        {"And", "and"},
        {"UID", "uniqueidentifier"},
        {"BadByteOrder", "Invalid byte order - must be 'big' or 'little'"},
        {"DisclaimerMessage",
         "THE OUTPUT OF THIS SOFTWARE IS FOR INVESTIGATIONAL USE ONLY - NOT TESTED OR APPROVED FOR CLINICAL "
         "APPLICATION"},
        {"XImageDataAllocationFailed", "Can't allocate data for X image"},
        // Keys the table lacks are their own text; keys compare with case.
        {"OverridingUNWithDictionaryVR", "OverridingUNWithDictionaryVR"},
        {"tagsoutoforder", "tagsoutoforder"},
        {"TagsOutOfOrder ", "TagsOutOfOrder "},
    };
    for (const Case& c : cases) EXPECT_STREQ(EMSGDC_Instance.message(c.key), c.text) << "key " << c.key;
    EXPECT_STREQ(EMSGDC_Instance.message(nullptr), "");
}

TEST(MessageCatalogue, UnknownKeyIsHandedBackItself) {
    const char* key = "NoSuchKeyHere";
    // EXPECT_EQ on two char pointers compares addresses, not characters, so a copy of the key
    // would fail here.
    EXPECT_EQ(findDescription(key), key);
}

TEST(MessageCatalogue, ErrorWarningAndAbortLines) {
    struct Case {
        // A pointer to member lets one loop run all three line builders over the same kind of
        // case.
        char* (EMSGDC_Class::*line)(const char*) const;
        const char* key;
        const char* text;
    } cases[] = {
        {&EMSGDC_Class::error, "BadGroupLength", "Error - Bad group length"},
        {&EMSGDC_Class::warning, "OptionRepeated",
         "Warning - Same option or variant present more than once - latest value used"},
        {&EMSGDC_Class::abort, "ReadFailed", "Abort - Read failed"},
        {&EMSGDC_Class::warning, "OverridingUNWithDictionaryVR", "Warning - OverridingUNWithDictionaryVR"},
        {&EMSGDC_Class::error, "Null", "Error - "},
        {&EMSGDC_Class::abort, "", "Abort - "},
        {&EMSGDC_Class::error, nullptr, "Error - "},
        {&EMSGDC_Class::warning, nullptr, "Warning - "},
    };
    for (const Case& c : cases) {
        String_Use text((EMSGDC_Instance.*c.line)(c.key));
        EXPECT_STREQ(text, c.text) << "key " << (c.key ? c.key : "(null)");
    }
}

TEST(MessageCatalogue, LinesAreIndependentHeapTexts) {
    char* a = EMSGDC_Instance.error("ReadFailed");
    char* b = EMSGDC_Instance.error("ReadFailed");
    EXPECT_NE(a, b);
    // Changing the first line must leave the second as it was, which shared storage would not.
    a[0] = 'X';
    EXPECT_STREQ(b, "Error - Read failed");
    delete[] a;
    delete[] b;
}

TEST(MessageCatalogueDeathTest, NullKeyToFindDescriptionIsAProgrammingError) {
    // The death test also needs "index" in the error output, so the assertion has to print its
    // condition.
    EXPECT_DEATH(findDescription(nullptr), "index");
}

}  // namespace
