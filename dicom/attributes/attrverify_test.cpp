// Verification of values, value representations and multiplicities.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/binattr.h"
#include "dicom/attributes/dictionary.h"
#include "dicom/attributes/errors.h"
#include "dicom/attributes/messages.h"
#include "dicom/attributes/strattr.h"
#include "dicom/attributes/tagattr.h"
#include "dicom/attributes/textstream.h"

namespace {

// Expected lines are built from the same message catalogue the verifier uses, so the tests check
// the layout and the choice of key, not the wording.
std::string msg(const char* key) { return EMSGDC_Instance.message(key); }
std::string err(const char* key) { return std::string(String_Use(EMSGDC_Instance.error(key))); }
std::string warn(const char* key) { return std::string(String_Use(EMSGDC_Instance.warning(key))); }

// The verifier releases descriptions with delete[], so the test methods must return array-new text
// and not a literal.
char* heap(const char* s) {
    char* p = new char[std::strlen(s) + 1];
    std::strcpy(p, s);
    return p;
}

// The description methods below have different parameter types, and that type selects the
// verifyEnumValues overload under test. Null means the value is not recognized.
char* modality(char* value) {
    for (const char* known : {"CT", "MR", "US"})
        if (std::strcmp(value, known) == 0) return heap("known modality");
    return nullptr;
}
char* sixteen(Uint16 v) { return v == 0x10 ? heap("sixteen") : nullptr; }
char* rowsTag(Uint16 g, Uint16 e) { return g == 0x0028 && e == 0x0010 ? heap("Rows") : nullptr; }

// Line ends are dropped and empty text gives no lines, so an empty result means that nothing was
// logged.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream is(s);
    for (std::string l; std::getline(is, l);) out.push_back(l);
    return out;
}

// The stream t writes into os, so os must be declared first: members are constructed in order of
// declaration.
struct Log {
    std::ostringstream os;
    TextOutputStream t{os};
    std::vector<std::string> get() { return lines(os.str()); }
};

// Expected names come from the dictionary too, so the tests do not repeat its descriptions.
class Verify : public ::testing::Test {
protected:
    ElementDictionary dict;
    const Tag kModality{0x0008, 0x0060};
    const Tag kRows{0x0028, 0x0010};
    std::string modalityName() { return dict.getDescription(kModality); }
    std::string rowsName() { return dict.getDescription(kRows); }
};

}  // namespace

TEST_F(Verify, WrongKindOfAttributeIsOneErrorLine) {
    // A numeric attribute given to the string overload: the kind is checked first, so modality is
    // never called and one line results.
    UnsignedShortAttribute rows(kRows, Uint16(512));
    Log log;
    EXPECT_FALSE(rows.verifyEnumValues(modality, false, log.t, &dict, -1));
    EXPECT_EQ(log.get(), std::vector<std::string>{err("TriedToVerifyEnumeratedValueForNonStringAttribute") + " " +
                                                   msg("ForAttribute") + " <" + rowsName() + ">"});
    CodeStringAttribute cs(kModality, "CT");
    // Lambdas without captures convert to plain function pointers, which lets a table hold calls
    // to different overloads. The code string is neither numeric nor a tag, so each of the three
    // must refuse it.
    struct Case {
        bool (*run)(const Attribute&, Log&, ElementDictionary*);
        const char* key;
    } cases[] = {
        {[](const Attribute& a, Log& l, ElementDictionary* d) { return a.verifyEnumValues(sixteen, false, l.t, d, -1); },
         "TriedToVerifyEnumeratedValueForNonNumericAttribute"},
        {[](const Attribute& a, Log& l, ElementDictionary* d) { return a.verifyBitMap(sixteen, false, l.t, d, -1); },
         "TriedToVerifyBitMapForNonNumericAttribute"},
        {[](const Attribute& a, Log& l, ElementDictionary* d) { return a.verifyEnumValues(rowsTag, false, l.t, d, -1); },
         "TriedToVerifyEnumeratedValueForNonTagAttribute"},
    };
    for (const Case& c : cases) {
        Log l;
        EXPECT_FALSE(c.run(cs, l, &dict));
        ASSERT_EQ(l.get().size(), 1u);
        // rfind with position 0 can match only at the start, so this tests that the line begins
        // with the error text.
        EXPECT_EQ(l.get()[0].rfind(err(c.key), 0), 0u) << c.key;
    }
    Log l;
    // Defined terms let unknown values pass, but the wrong kind of attribute still fails.
    EXPECT_FALSE(rows.verifyDefinedTerms(modality, false, l.t, &dict, -1));
    EXPECT_EQ(l.get()[0].rfind(err("TriedToVerifyDefinedTermsForNonStringAttribute"), 0), 0u);
}

TEST_F(Verify, EnumeratedStringValues) {
    CodeStringAttribute cs(kModality);
    // The backslashes separate three values, at indices 0 to 2, of which only XX is unknown to
    // modality.
    cs.addValues("CT\\XX\\MR");
    {
        Log log;
        EXPECT_FALSE(cs.verifyEnumValues(modality, false, log.t, &dict, -1));
        // Without verbose the two recognized values leave no trace; only XX has a line.
        EXPECT_EQ(log.get(), std::vector<std::string>{err("UnrecognizedEnumeratedValue") + " <XX> " +
                                                       msg("ForAttribute") + " <" + modalityName() + ">"});
    }
    {
        Log log;
        EXPECT_FALSE(cs.verifyEnumValues(modality, true, log.t, &dict, -1));
        auto l = log.get();
        // Verbose gives one line for each value in order. The third, for MR, shows that checking
        // goes on after XX has failed.
        ASSERT_EQ(l.size(), 3u);
        EXPECT_EQ(l[0], msg("RecognizedEnumeratedValue") + " <CT> " + msg("Is") + " <known modality> " +
                            msg("ForAttribute") + " <" + modalityName() + ">");
        EXPECT_EQ(l[2].rfind(msg("RecognizedEnumeratedValue"), 0), 0u);
    }
    {
        Log log;  // one value only, by index
        // Index 2 is MR, so the bad value at index 1 is not looked at and the result is true.
        EXPECT_TRUE(cs.verifyEnumValues(modality, false, log.t, &dict, 2));
        EXPECT_TRUE(log.get().empty());
    }
    {
        Log log;  // an index beyond the values is skipped
        EXPECT_TRUE(cs.verifyEnumValues(modality, false, log.t, &dict, 5));
        EXPECT_TRUE(log.get().empty());
    }
}

TEST_F(Verify, UnknownDefinedTermIsOnlyAWarning) {
    CodeStringAttribute cs(kModality, "ZZ");
    Log log;
    // The same kind of unknown value that fails as an enumerated value passes here, yet the
    // warning is written even without verbose.
    EXPECT_TRUE(cs.verifyDefinedTerms(modality, false, log.t, &dict, -1));
    EXPECT_EQ(log.get(), std::vector<std::string>{warn("UnrecognizedDefinedTerm") + " <ZZ> " + msg("ForAttribute") +
                                                   " <" + modalityName() + ">"});
}

TEST_F(Verify, NumericValuesShowInHexadecimal) {
    UnsignedShortAttribute a(kRows);
    a.addValue(Uint16(16));
    a.addValue(Uint16(255));
    Log log;
    // 16 is recognized and shows as 10; 255 is not and shows as ff, which makes the whole result
    // false.
    EXPECT_FALSE(a.verifyEnumValues(sixteen, true, log.t, &dict, -1));
    auto l = log.get();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], msg("RecognizedEnumeratedValue") + " <10> " + msg("Is") + " <sixteen> " + msg("ForAttribute") +
                        " <" + rowsName() + ">");
    EXPECT_EQ(l[1], err("UnrecognizedEnumeratedValue") + " <ff> " + msg("ForAttribute") + " <" + rowsName() + ">");
    Log bits;
    // Index 1 selects 255 alone, so the first line of this log is already the error.
    EXPECT_FALSE(a.verifyBitMap(sixteen, false, bits.t, &dict, 1));
    EXPECT_EQ(bits.get()[0].rfind(err("UnrecognizedBitMap") + " <ff> ", 0), 0u);
    // Decimal again afterwards.
    log.t << 31;
    // In hexadecimal 31 would have come out as 1f, so finding 31 shows that the stream's base was
    // not changed.
    EXPECT_NE(log.os.str().find("31"), std::string::npos);
}

TEST_F(Verify, TagValues) {
    AttributeTagAttribute at(Tag(0x0020, 0x9165));
    at.addValue(Tag(0x0028, 0x0010));
    at.addValue(Tag(0x0028, 0x0011));
    Log log;
    // The values are judged, not the attribute's own tag: (0028,0010) is known to rowsTag,
    // (0028,0011) is not.
    EXPECT_FALSE(at.verifyEnumValues(rowsTag, true, log.t, &dict, -1));
    auto l = log.get();
    ASSERT_EQ(l.size(), 2u);
    // Group and element appear without leading zeros, hence (28,10).
    EXPECT_EQ(l[0].rfind(msg("RecognizedEnumeratedValue") + " (28,10) " + msg("Is") + " <Rows> ", 0), 0u);
    EXPECT_EQ(l[1].rfind(err("UnrecognizedEnumeratedValue") + " (28,11) " + msg("ForAttribute"), 0), 0u);
}

TEST_F(Verify, ValueRepresentationAgainstTheDictionary) {
    const Tag kSmallest(0x0028, 0x0106);  // XS in the dictionary
    ASSERT_STREQ(dict.getValueRepresentation(kSmallest), "XS");
    // Only the representation matters to verifyVR, not the number held. SS is one of the two that
    // XS accepts.
    SignedShortAttribute ss(kSmallest, Int16(-5));
    Log ok;
    EXPECT_TRUE(ss.verifyVR("Image Pixel", "Smallest", ok.t, &dict));
    EXPECT_TRUE(ok.get().empty());

    // Rows requires US exactly, so the SS accepted above fails here. The line names the actual
    // representation, then the required one, then element and module.
    SignedShortAttribute wrong(kRows, Int16(1));
    Log bad;
    EXPECT_FALSE(wrong.verifyVR("Image Pixel", "Rows", bad.t, &dict));
    EXPECT_EQ(bad.get(), std::vector<std::string>{err("BadValueRepresentation") + " SS (US " + msg("Required") + ")" +
                                                   " " + msg("Element") + "=<Rows> " + msg("Module") +
                                                   "=<Image Pixel>"});

    // A tag the dictionary lacks fails before any representation is compared. With both names
    // null, the error text is the whole line.
    UnsignedShortAttribute unknown(Tag(0x0003, 0x0003));
    Log none;
    EXPECT_FALSE(unknown.verifyVR(nullptr, nullptr, none.t, &dict));
    EXPECT_EQ(none.get(), std::vector<std::string>{err("NoSuchElementInDictionary")});
}

TEST_F(Verify, ValueMultiplicity) {
    const Tag kImageType(0x0008, 0x0008);  // 2-n
    // No values means a count of 0, below the minimum of 1. Minimum and maximum are equal for this
    // tag, so the report shows 1 and no range.
    CodeStringAttribute empty(kModality);
    Log log;
    EXPECT_FALSE(empty.verifyVM(nullptr, "Modality", log.t, &dict, 0));
    EXPECT_EQ(log.get(), std::vector<std::string>{err("BadAttributeValueMultiplicity") + " 0 (1 " + msg("RequiredBy") +
                                                   " " + msg("Dictionary") + ") " + msg("Element") + "=<Modality>"});

    CodeStringAttribute three(kImageType);
    three.addValues("ORIGINAL\\PRIMARY\\AXIAL");
    Log ok;
    // Three values lie within the dictionary's 2-n, so nothing is logged.
    EXPECT_TRUE(three.verifyVM(nullptr, nullptr, ok.t, &dict, 0));
    EXPECT_TRUE(ok.get().empty());
    Log module;
    // The same three values fail once the module asks for exactly 2, and the line names the module
    // definition as the source instead of the dictionary.
    EXPECT_FALSE(three.verifyVM("General Image", nullptr, module.t, &dict, 2));
    EXPECT_EQ(module.get(), std::vector<std::string>{err("BadAttributeValueMultiplicity") + " 3 (2 " +
                                                      msg("RequiredBy") + " " + msg("ModuleDefinition") + ") " +
                                                      msg("Module") + "=<General Image>"});
    // One value is below the minimum of 2, and the open upper end is reported as n.
    CodeStringAttribute one(kImageType, "ORIGINAL");
    Log range;
    EXPECT_FALSE(one.verifyVM(nullptr, nullptr, range.t, &dict, 0));
    EXPECT_EQ(range.get()[0], err("BadAttributeValueMultiplicity") + " 1 (2-n " + msg("RequiredBy") + " " +
                                  msg("Dictionary") + ")");
}
