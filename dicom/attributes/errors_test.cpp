#include "dicom/attributes/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>

#include "dicom/attributes/messages.h"

namespace {

// A failing class as the readers and options write theirs.
class Failing : public ErrorsInClass {
public:
    void fail(const char* key, Uint32 number) {
        good_flag = false;
        errorstream << String_Use(EMSGDC_Instance.error(key)) << " - " << std::hex << number << std::dec << "\n";
    }
    void warn(const char* key) { errorstream << String_Use(EMSGDC_Instance.warning(key)) << "\n"; }
    void padded(Uint32 number) {
        errorstream << std::hex << std::setw(6) << std::setfill('0') << number << std::dec << std::setfill(' ')
                    << "\n";
    }
};

TEST(ErrorsInClass, NothingRecordedIsGoodWithAnEmptyText) {
    Failing f;
    EXPECT_TRUE(f.good());
    EXPECT_STREQ(f.errors(), "");
}

TEST(ErrorsInClass, CollectsLinesInOrderAndKeepsTheGoodFlagApart) {
    Failing f;
    f.warn("OptionRepeated");
    EXPECT_TRUE(f.good());
    f.fail("BadGroupLength", 0x1c);
    EXPECT_FALSE(f.good());
    f.warn("NoDictionaryVR");
    EXPECT_STREQ(f.errors(),
                 "Warning - Same option or variant present more than once - latest value used\n"
                 "Error - Bad group length - 0x1c\n"
                 "Warning - Unrecognized tag - assuming explicit value representation OK\n");
    EXPECT_FALSE(f.good());
}

TEST(ErrorsInClass, HexadecimalNumbersCarryThePrefixAndFillAfterIt) {
    Failing f;
    f.padded(0x12);
    f.padded(0x123456);
    EXPECT_STREQ(f.errors(), "0x0012\n0x123456\n");
}

TEST(ErrorsInClassDeathTest, SecondTakingOfTheTextIsAProgrammingError) {
    Failing f;
    f.errors();
    EXPECT_DEATH(f.errors(), "!errorstring");
}

TEST(StrDup, CopiesOntoTheHeapAndKeepsNull) {
    EXPECT_EQ(StrDup(nullptr), nullptr);
    const char* original = "Patient^Name";
    char* copy = StrDup(original);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, original);
    EXPECT_STREQ(copy, original);
    delete[] copy;
    String_Use empty(StrDup(""));
    EXPECT_STREQ(empty, "");
}

TEST(StringUse, HandsOutTheTextItOwns) {
    char* text = StrDup("abc");
    String_Use use(text);
    EXPECT_EQ(static_cast<const char*>(use), text);
    String_Use none(nullptr);
    EXPECT_EQ(static_cast<const char*>(none), nullptr);
}

}  // namespace
