// Error collection and the text helpers.
#include "dicom/attributes/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>

#include "dicom/attributes/binattr.h"
#include "dicom/attributes/messages.h"
#include "dicom/attributes/strattr.h"

namespace {

// A failing class as the readers and options write theirs.
class Failing : public ErrorsInClass {
public:
    // Each String_Use temporary lives until the end of its statement, so the message is written
    // before its text is freed. std::hex stays set on the stream, hence the return to std::dec for
    // later numbers.
    void fail(const char* key, Uint32 number) {
        good_flag = false;
        errorstream << String_Use(EMSGDC_Instance.error(key)) << " - " << std::hex << number << std::dec << "\n";
    }
    void warn(const char* key) { errorstream << String_Use(EMSGDC_Instance.warning(key)) << "\n"; }
    // The width applies to the next number only, but the base and the fill character persist and
    // are put back for later output.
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
    // A warning adds text but leaves the flag alone; only fail() clears it.
    EXPECT_TRUE(f.good());
    f.fail("BadGroupLength", 0x1c);
    EXPECT_FALSE(f.good());
    f.warn("NoDictionaryVR");
    EXPECT_STREQ(f.errors(),
                 "Warning - Same option or variant present more than once - latest value used\n"
                 "Error - Bad group length - 0x1c\n"
                 "Warning - Unrecognized tag - assuming explicit value representation OK\n");
    // Taking the text does not reset the flag.
    EXPECT_FALSE(f.good());
}

TEST(ErrorsInClass, HexadecimalNumbersCarryThePrefixAndFillAfterIt) {
    Failing f;
    f.padded(0x12);
    f.padded(0x123456);
    // The width of 6 counts the prefix. 0x12 takes four characters, so internal adjustment puts
    // two zeros between "0x" and the digits; 0x123456 takes eight and is neither padded nor cut.
    EXPECT_STREQ(f.errors(), "0x0012\n0x123456\n");
}

TEST(ErrorsInClassDeathTest, SecondTakingOfTheTextIsAProgrammingError) {
    Failing f;
    // Even with nothing recorded, this first call sets errorstring to a non-null pointer, which is
    // what makes the second one fail.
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
    // An empty text is distinct from null: it yields a one-byte heap copy holding just the
    // terminator.
    String_Use empty(StrDup(""));
    EXPECT_STREQ(empty, "");
}

TEST(StringUse, HandsOutTheTextItOwns) {
    char* text = StrDup("abc");
    String_Use use(text);
    EXPECT_EQ(static_cast<const char*>(use), text);
    // Null is allowed here because delete[] on a null pointer does nothing.
    String_Use none(nullptr);
    EXPECT_EQ(static_cast<const char*>(none), nullptr);
}

TEST(AttributeValue, WithoutAnAttributeEveryConversionGivesTheDefault) {
    AttributeValue v(nullptr, 3.7);
    EXPECT_EQ(Uint16(v), 3);
    EXPECT_EQ(Int16(v), 3);
    EXPECT_EQ(Uint32(v), 3u);
    EXPECT_EQ(Int32(v), 3);
    EXPECT_FLOAT_EQ(float(v), 3.7f);
    // A numeric default supplies no text, so the conversion to char* gives null rather than "3.7".
    EXPECT_EQ(static_cast<char*>(v), nullptr);
    AttributeValue negative(nullptr, -2.9);
    EXPECT_EQ(Int32(negative), -2);
    EXPECT_EQ(Int16(negative), -2);
    // -2.9 is truncated to -2 and kept as the pattern 0xFFFFFFFE; its low 16 bits are 0xFFFE,
    // which is 65534 unsigned.
    EXPECT_EQ(Uint16(negative), 65534);
}

TEST(AttributeValue, SingleValuesOfTheRightKindAreRead) {
    UnsignedLongAttribute ul(Tag(0x0002, 0x0000), 1234);
    EXPECT_EQ(Uint32(AttributeValue(&ul, 0)), 1234u);
    UnsignedShortAttribute us(Tag(0x0028, 0x0010), 512);
    EXPECT_EQ(Uint16(AttributeValue(&us, 0)), 512);
    // The target type need not match the stored one: a 16-bit value is read here as a 32-bit
    // signed number.
    EXPECT_EQ(Int32(AttributeValue(&us, 0)), 512);
    IntegerStringAttribute is(Tag(0x0020, 0x0013), "42");
    EXPECT_EQ(Uint32(AttributeValue(&is, 0)), 42u);
    // An integer string counts as both numeric and text, so the same attribute gives 42 above and
    // "42" here.
    String_Use isText(AttributeValue(&is, 0));
    EXPECT_STREQ(isText, "42");
    UIStringAttribute ui(Tag(0x0008, 0x0016), "1.2.840.10008.5.1.4.1.1.7");
    char* text = AttributeValue(&ui, 0);
    EXPECT_STREQ(text, "1.2.840.10008.5.1.4.1.1.7");
    char* again = AttributeValue(&ui, 0);
    EXPECT_NE(text, again);  // each conversion is a new heap text
    delete[] text;
    delete[] again;
    DecimalStringAttribute ds(Tag(0x0028, 0x1050), "-12.25");
    // The default differs from the stored value, so a silent fallback would show as 3.7.
    EXPECT_FLOAT_EQ(float(AttributeValue(&ds, 3.7)), -12.25f);
}

TEST(AttributeValue, OtherKindsAndOtherMultiplicitiesGiveTheDefault) {
    UnsignedShortAttribute two(Tag(0x0028, 0x0010));
    two.addValue(Uint16(512));
    two.addValue(Uint16(256));
    // With two values neither is picked. The default of 9 matches neither 512 nor 256, so reading
    // either one would be noticed.
    EXPECT_EQ(Uint16(AttributeValue(&two, 9)), 9);
    UnsignedShortAttribute none(Tag(0x0028, 0x0010));
    // An attribute without values has a multiplicity other than one, and so is treated like a
    // missing one.
    EXPECT_EQ(Uint32(AttributeValue(&none, 9)), 9u);
    EXPECT_EQ(static_cast<char*>(AttributeValue(&none, 9)), nullptr);
    CodeStringAttribute twoTexts(Tag(0x0008, 0x0008));
    twoTexts.addValue("ORIGINAL");
    twoTexts.addValue("PRIMARY");
    EXPECT_EQ(static_cast<char*>(AttributeValue(&twoTexts, 9)), nullptr);
    UIStringAttribute ui(Tag(0x0008, 0x0016), "1.2");
    // A UID is text but not numeric, so its leading digits are not parsed and the default is
    // returned.
    EXPECT_EQ(Uint32(AttributeValue(&ui, 5)), 5u);
    EXPECT_FLOAT_EQ(float(AttributeValue(&ui, 5.5)), 5.5f);
}

}  // namespace
