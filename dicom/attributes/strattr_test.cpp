// Attributes of the text value representations: values, encoding, reading and numbers.
#include "dicom/attributes/strattr.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/textstream.h"
#include "dicom/attributes/transfersyntax.h"

namespace {

using Values = std::vector<std::string>;
using Make = std::function<StringAttribute*(Tag)>;

const Tag T(0x0009, 0x1000);  // private data element: no dictionary entry needed

template <class A>
Make make() {
    // Hides the concrete class behind one function type, so that a table can mix classes. The
    // caller owns the new attribute; the tests put it in a unique_ptr at once.
    return [](Tag t) { return new A(t); };
}

// Reads the values back through the public getter, so the texts are seen as a caller would get
// them.
Values valuesOf(const Attribute& a) {
    Values v;
    for (unsigned int i = 0; i < a.getVM(); ++i) {
        char* s = nullptr;
        EXPECT_TRUE(a.getValue(i, s));
        // A null text gets a visible mark, so that it cannot pass for an empty one in a
        // comparison.
        v.push_back(s ? s : "<null>");
        // getValue hands out a copy made with array new, which the caller must free.
        delete[] s;
    }
    return v;
}

// Encodes one attribute by itself; the result begins with the tag, as the header test below shows.
// It expects the stream to stay good, so a test of a refused write needs its own stream.
std::string encoded(Attribute& a, const char* uid = ExplicitVRLittleEndianTransferSyntaxUID) {
    std::stringbuf buf;
    DicomOutputStream out(&buf, uid, false);
    out << a;
    EXPECT_TRUE(out.good());
    return buf.str();
}

// The value bytes after an explicit VR little endian header with a 16-bit length.
std::string valueBytes(Attribute& a) { return encoded(a).substr(8); }

// Dumps without a dictionary. The flush comes before buf.str() so that text still held by the
// stream is in the result.
std::string textDump(Attribute& a) {
    std::stringbuf buf;
    TextOutputStream out(&buf);
    a.write(out, nullptr, false);
    out.flush();
    return buf.str();
}

// Reads length bytes from data into a; returns whether the stream stayed good.
bool readFrom(Attribute& a, const std::string& data, Uint32 length) {
    // The length is passed apart from the data, so that a test can claim more bytes than there
    // are.
    std::stringbuf buf(data);
    DicomInputStream in(&buf);
    a.read(in, length);
    return in.good();
}

// Every leaf, its code, and whether it reports itself numeric.
TEST(StringAttribute, EachLeafHasItsCodeAndKind) {
    struct Case {
        Make make;
        const char* vr;
        bool numeric;
    } cases[] = {
        {make<ApplicationEntityAttribute>(), "AE", false}, {make<AgeStringAttribute>(), "AS", false},
        {make<CodeStringAttribute>(), "CS", false},        {make<DateStringAttribute>(), "DA", false},
        {make<DateTimeStringAttribute>(), "DT", false},    {make<DecimalStringAttribute>(), "DS", true},
        {make<IntegerStringAttribute>(), "IS", true},      {make<LongStringAttribute>(), "LO", false},
        {make<LongTextAttribute>(), "LT", false},          {make<PersonNameAttribute>(), "PN", false},
        {make<ShortStringAttribute>(), "SH", false},       {make<ShortTextAttribute>(), "ST", false},
        {make<TimeStringAttribute>(), "TM", false},        {make<UIStringAttribute>(), "UI", false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<StringAttribute> a(c.make(T));
        EXPECT_STREQ(a->getVR(), c.vr);
        EXPECT_TRUE(a->isString()) << c.vr;
        EXPECT_EQ(a->isNumeric(), c.numeric) << c.vr;
        EXPECT_EQ(a->isNumericString(), c.numeric) << c.vr;
        EXPECT_FALSE(a->isNumericBinary()) << c.vr;
        EXPECT_FALSE(a->isTag()) << c.vr;
        EXPECT_EQ(a->getByteOffset(), 0xFFFFFFFFu) << c.vr;
        // Empty: no value, no length, nothing after the header.
        EXPECT_TRUE(a->isEmpty()) << c.vr;
        EXPECT_EQ(a->getVL(), 0u) << c.vr;
        // substr throws when fewer than eight bytes were written, so an empty result here also
        // proves that an attribute without values still gets its header.
        EXPECT_EQ(valueBytes(*a), "") << c.vr;
        char* s = nullptr;
        // The 77 is a marker: a getter that returns false for a missing index must leave its
        // target unchanged, as checked below.
        Int32 n = 77;
        EXPECT_FALSE(a->getValue(0, s)) << c.vr;
        EXPECT_FALSE(a->getValue(0, n)) << c.vr;
        EXPECT_EQ(n, 77);
    }
}

// One text given whole: trimmed by the class's rule, never split.
TEST(StringAttribute, ConstructorTrimsByClassRule) {
    struct Case {
        std::function<StringAttribute*(const char*)> make;
        const char* text;
        const char* stored;
        Uint32 vl;
    } cases[] = {
        {[](const char* v) { return new ShortStringAttribute(T, v); }, "  AB C  ", "AB C", 4},
        {[](const char* v) { return new ShortTextAttribute(T, v); }, "  AB C  ", "  AB C", 6},
        {[](const char* v) { return new LongTextAttribute(T, v); }, "  x\\y \t\r\n", "  x\\y", 6},
        {[](const char* v) { return new CodeStringAttribute(T, v); }, "A\\B", "A\\B", 4},
        {[](const char* v) { return new PersonNameAttribute(T, v); }, "\t\v\f Doe^John\r\n", "Doe^John", 8},
        {[](const char* v) { return new LongStringAttribute(T, v); }, "   ", "", 0},
        {[](const char* v) { return new ShortTextAttribute(T, v); }, " \t ", "", 0},
        // Bytes from 0x80 on are not whitespace.
        {[](const char* v) { return new LongStringAttribute(T, v); }, "\xA0x\xA0", "\xA0x\xA0", 4},
        {[](const char* v) { return new UIStringAttribute(T, v); }, " 1.2.3 ", "1.2.3", 6},
    };
    for (const Case& c : cases) {
        std::unique_ptr<StringAttribute> a(c.make(c.text));
        // Comparing with a list of exactly one value shows two things: the constructor did not
        // split "A\B", and a text of blanks alone still counts as one value, an empty one.
        EXPECT_EQ(valuesOf(*a), Values{c.stored}) << c.text;
        // The length includes the padding. "1.2.3" has five characters and measures 6, while ST
        // keeps two leading blanks of "  AB C  " and so measures 6 where SH measures 4.
        EXPECT_EQ(a->getVL(), c.vl) << c.text;
    }
}

// A backslash-separated list: split, each piece trimmed by the class's rule.
TEST(StringAttribute, AddValuesSplitsAtBackslashes) {
    struct Case {
        Make make;
        const char* text;
        Values values;
        Uint32 vl;
        std::string bytes;
    } cases[] = {
        {make<CodeStringAttribute>(), "A\\B\\", {"A", "B", ""}, 4, "A\\B\\"},
        {make<CodeStringAttribute>(), "", {""}, 0, ""},
        {make<CodeStringAttribute>(), "\\\\", {"", "", ""}, 2, "\\\\"},
        {make<CodeStringAttribute>(), " A \\ B ", {"A", "B"}, 4, "A\\B "},
        {make<ShortTextAttribute>(), " a \\ b ", {" a", " b"}, 6, " a\\ b "},
        {make<LongTextAttribute>(), "x\\y", {"x\\y"}, 4, "x\\y "},
        {make<UIStringAttribute>(), "1.2\\3", {"1.2", "3"}, 6, std::string("1.2\\3\0", 6)},
    };
    for (const Case& c : cases) {
        std::unique_ptr<StringAttribute> a(c.make(T));
        a->addValues(c.text);
        EXPECT_EQ(valuesOf(*a), c.values) << a->getVR() << " " << c.text;
        // A list with n backslashes gives n + 1 values in the classes that split, empty pieces
        // included: two backslashes alone make three empty values, and an empty text makes one.
        EXPECT_EQ(a->getVM(), c.values.size()) << c.text;
        // The separators count towards the length: A, B and an empty third value need two
        // characters and two backslashes, 4 bytes in all.
        EXPECT_EQ(a->getVL(), c.vl) << c.text;
        EXPECT_EQ(valueBytes(*a), c.bytes) << c.text;
    }
}

// Values given by the constructor, by a list and singly end up in one list in call order; adding
// does not replace what is there.
TEST(StringAttribute, AddValuesAppendsToWhatIsThere) {
    CodeStringAttribute a(T, "X");
    a.addValues("Y\\Z");
    a.addValue("  W ");
    EXPECT_EQ(valuesOf(a), (Values{"X", "Y", "Z", "W"}));
    EXPECT_TRUE(a.isMultiple());
}

// Header and padding on each kind of DICOM stream.
TEST(StringAttribute, EncodesHeaderAndEvenPaddedValue) {
    using B = std::string;
    // An explicit VR header holds group, element, VR code and a 16-bit length; implicit VR drops
    // the code and has a 32-bit length, so both take eight bytes. The literals break after the
    // last hex escape because a following A, B or C would be read as another hex digit. The byte
    // counts are needed because the headers contain NULs.
    struct Case {
        Make make;
        const char* values;
        const char* uid;
        B bytes;
    } cases[] = {
        {make<ShortStringAttribute>(), "ABC", ExplicitVRLittleEndianTransferSyntaxUID,
         B("\x09\x00\x00\x10SH\x04\x00" "ABC ", 12)},
        {make<UIStringAttribute>(), "1.2.840.10008.1.2", ExplicitVRLittleEndianTransferSyntaxUID,
         B("\x09\x00\x00\x10UI\x12\x00" "1.2.840.10008.1.2\0", 26)},
        {make<ShortStringAttribute>(), "AB\\CD", ImplicitVRLittleEndianTransferSyntaxUID,
         B("\x09\x00\x00\x10\x06\x00\x00\x00" "AB\\CD ", 14)},
        {make<ShortStringAttribute>(), "AB\\C", ExplicitVRBigEndianTransferSyntaxUID,
         B("\x00\x09\x10\x00SH\x00\x04" "AB\\C", 12)},
        {make<LongTextAttribute>(), "odd", ExplicitVRBigEndianTransferSyntaxUID,
         B("\x00\x09\x10\x00LT\x00\x04" "odd ", 12)},
    };
    for (const Case& c : cases) {
        std::unique_ptr<StringAttribute> a(c.make(T));
        a->addValues(c.values);
        // Big endian swaps the bytes of the tag and the length but leaves the text alone. The 17
        // characters of the UID grow to 18 with a NUL, hence the length byte 0x12 and 26 bytes in
        // total.
        EXPECT_EQ(encoded(*a, c.uid), c.bytes) << c.values << " in " << c.uid;
    }
}

// A value too long for a 16-bit length field is refused in explicit VR: the
// stream fails and no value bytes follow; implicit VR has room for it.
TEST(StringAttribute, ValueTooLongForItsLengthFieldWritesNothing) {
    // 70000 is above 65535, the most that a 16-bit length can state, and it is even, so padding
    // does not change the count.
    LongTextAttribute lt(T, std::string(70000, 'x').c_str());
    std::stringbuf buf;
    DicomOutputStream out(&buf, ExplicitVRLittleEndianTransferSyntaxUID, false);
    out << lt;
    EXPECT_FALSE(out.good());
    // Not even the header may appear, or a reader would take the bytes that follow for a value.
    EXPECT_EQ(buf.str().size(), 0u);
    EXPECT_EQ(encoded(lt, ImplicitVRLittleEndianTransferSyntaxUID).size(), 8u + 70000u);
}

// Reading the bytes of a value: split, trimmed, padding gone, NUL ends the text.
TEST(StringAttribute, ReadsValueBytes) {
    using B = std::string;
    struct Case {
        Make make;
        B bytes;
        Values values;
    } cases[] = {
        {make<UIStringAttribute>(), B("1.2.840.10008.1.2\0", 18), {"1.2.840.10008.1.2"}},
        {make<ShortStringAttribute>(), "ABC ", {"ABC"}},
        {make<CodeStringAttribute>(), "ABC\\DE", {"ABC", "DE"}},
        {make<LongTextAttribute>(), "ABC\\DE", {"ABC\\DE"}},
        {make<ShortTextAttribute>(), "ABC\\DE", {"ABC", "DE"}},
        {make<LongStringAttribute>(), B("AB\0CD\\EF", 8), {"AB"}},
        {make<ShortTextAttribute>(), "  lead ", {"  lead"}},
        {make<CodeStringAttribute>(), "A\\B\\", {"A", "B", ""}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<StringAttribute> a(c.make(T));
        // The length is the exact size of the data, padding included. In "AB\0CD\EF" the text ends
        // at the NUL, so the backslash behind it no longer splits anything and one value, AB,
        // remains.
        EXPECT_TRUE(readFrom(*a, c.bytes, Uint32(c.bytes.size()))) << c.bytes;
        // A backslash at the end yields an empty last value, the same as in addValues, so "A\B\"
        // gives three values.
        EXPECT_EQ(valuesOf(*a), c.values) << a->getVR() << " " << c.bytes;
    }
}

// What is written reads back as the same values, in every value representation.
TEST(StringAttribute, WrittenValuesReadBack) {
    struct Case {
        Make make;
        const char* text;
    } cases[] = {
        {make<ApplicationEntityAttribute>(), "STORESCP"}, {make<AgeStringAttribute>(), "035Y"},
        {make<CodeStringAttribute>(), "ORIGINAL\\PRIMARY\\AXIAL"},
        {make<DateStringAttribute>(), "19980131"},        {make<DateTimeStringAttribute>(), "19980131235959.5"},
        {make<DecimalStringAttribute>(), "1.5\\-2\\3e4"}, {make<IntegerStringAttribute>(), "7\\-12"},
        {make<LongStringAttribute>(), "a long string"},   {make<LongTextAttribute>(), "  two\\parts"},
        {make<PersonNameAttribute>(), "Doe^John"},        {make<ShortStringAttribute>(), "odd"},
        {make<ShortTextAttribute>(), "  text\r\nmore"},   {make<TimeStringAttribute>(), "235959"},
        {make<UIStringAttribute>(), "1.2.3\\1.2.840.1"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<StringAttribute> a(c.make(T));
        a->addValues(c.text);
        // Skipping eight header bytes suits the classes in this table; an explicit VR header for
        // UT takes twelve.
        const std::string bytes = valueBytes(*a);
        // getVL and the writer must agree on separators and padding, because the length field
        // precedes the value and a reader relies on it to find the next element.
        EXPECT_EQ(bytes.size(), a->getVL()) << c.text;
        EXPECT_EQ(bytes.size() % 2, 0u) << c.text;
        std::unique_ptr<StringAttribute> b(c.make(T));
        EXPECT_TRUE(readFrom(*b, bytes, Uint32(bytes.size()))) << c.text;
        // Values are compared, not bytes, since the padding disappears in reading: "odd" is
        // written as "odd " and comes back as "odd". Line breaks inside the ST text survive
        // because trimming touches the ends alone.
        EXPECT_EQ(valuesOf(*b), valuesOf(*a)) << c.text;
    }
}

// A length from the data that the data cannot back fails the stream and
// adds nothing; it is never allocated.
TEST(StringAttribute, RefusesLengthsBeyondTheData) {
    // 0x7FFFFFFF and above are refused by size alone. 0x40000000 lies below that limit, so it is
    // the comparison with the four bytes left that refuses it. A length of zero is valid, and the
    // stream stays good.
    struct Case {
        const char* what;
        std::string data;
        Uint32 length;
        bool good;
    } cases[] = {
        {"zero length", "ABCD", 0, true},
        {"huge length", "ABCD", 0x7FFFFFFF, false},
        {"largest length", "ABCD", 0xFFFFFFFF, false},
        {"hostile length", "ABCD", 0x40000000, false},
        {"one byte short", "ABC", 4, false},
        {"nothing left", "", 2, false},
    };
    for (const Case& c : cases) {
        LongStringAttribute a(T);
        EXPECT_EQ(readFrom(a, c.data, c.length), c.good) << c.what;
        EXPECT_TRUE(a.isEmpty()) << c.what;
    }
    // A failed read leaves what was there.
    LongStringAttribute a(T, "KEEP");
    // The refusal must come before the value list is touched; otherwise KEEP could be lost or a
    // partial AB added.
    EXPECT_FALSE(readFrom(a, "AB", 0x10000000));
    EXPECT_EQ(valuesOf(a), Values{"KEEP"});
}

// The value is read in place, and the next element's bytes stay for the next read.
TEST(StringAttribute, ReadConsumesExactlyTheLength) {
    // Seven bare value bytes without headers: the first read takes "AB\C" and the second "DEF". If
    // the first took one byte too many, two would be left and the second read of three would fail.
    std::stringbuf buf(std::string("AB\\CDEF", 7));
    DicomInputStream in(&buf);
    CodeStringAttribute a(T);
    a.read(in, 4);
    ShortStringAttribute b(T);
    b.read(in, 3);
    EXPECT_TRUE(in.good());
    EXPECT_EQ(valuesOf(a), (Values{"AB", "C"}));
    EXPECT_EQ(valuesOf(b), Values{"DEF"});
}

// Text read as a number: the leading number, whatever follows.
TEST(StringAttribute, ConvertsTextToNumbers) {
    struct Case {
        const char* text;
        Int32 asLong;
        Uint32 asULong;
        Uint16 asUShort;
        Int16 asShort;
        double asDouble;
    } cases[] = {
        {"7", 7, 7, 7, 7, 7.0},
        {"-5", -5, 0xFFFFFFFBu, 65531, -5, -5.0},
        {"12abc", 12, 12, 12, 12, 12.0},
        {"abc", 0, 0, 0, 0, 0.0},
        {"1.9", 1, 1, 1, 1, 1.9},
        {"+42", 42, 42, 42, 42, 42.0},
        {"65536", 65536, 65536, 0, 0, 65536.0},
        {"70000", 70000, 70000, 4464, 4464, 70000.0},
        {"1.5E2", 1, 1, 1, 1, 150.0},
        {"-.5e-1x", 0, 0, 0, 0, -0.05},
        {"5.", 5, 5, 5, 5, 5.0},
        {"2e", 2, 2, 2, 2, 2.0},
        {"2e+", 2, 2, 2, 2, 2.0},
        {"0x10", 0, 0, 0, 0, 0.0},
        {"inf", 0, 0, 0, 0, 0.0},
        {"nan", 0, 0, 0, 0, 0.0},
        {"", 0, 0, 0, 0, 0.0},
        // Integers clamp to the signed 32-bit range before they are cut.
        {"2147483647", 2147483647, 0x7FFFFFFFu, 0xFFFF, -1, 2147483647.0},
        {"99999999999", 2147483647, 0x7FFFFFFFu, 0xFFFF, -1, 99999999999.0},
        {"-99999999999999999999", -2147483647 - 1, 0x80000000u, 0, 0, -99999999999999999999.0},
        // Doubles beyond the range clamp to the largest finite value.
        {"1e400", 1, 1, 1, 1, DBL_MAX},
        {"-123456789e999", -123456789, Uint32(-123456789), Uint16(Uint32(-123456789) & 0xFFFF),
         Int16(Uint16(Uint32(-123456789) & 0xFFFF)), -DBL_MAX},
        {"1e-400", 1, 1, 1, 1, 0.0},
        {"0.000001e-400", 0, 0, 0, 0, 0.0},
    };
    // An integer is read up to the first character that is not a digit, so "1.5E2" is 1 as an
    // integer but 150 as a double. An exponent without digits, as in "2e+", is ignored, and
    // "0x10", "inf" and "nan" all give 0.
    for (const Case& c : cases) {
        // Both a value and the leading blanks that trimming keeps in ST.
        ShortTextAttribute a(T, (std::string("  ") + c.text).c_str());
        // The calls go through the base class and so reach the string overrides by virtual
        // dispatch.
        Attribute& base = a;
        // No row expects 99, so a getter that returns true without storing a result is noticed.
        Int32 l = 99;
        Uint32 ul = 99;
        Uint16 us = 99;
        Int16 s = 99;
        double d = 99;
        // Text without a number still returns true and stores 0; the return value tells whether
        // the index exists, not whether the text was numeric.
        EXPECT_TRUE(base.getValue(0, l)) << c.text;
        EXPECT_TRUE(base.getValue(0, ul, 0)) << c.text;
        EXPECT_TRUE(base.getValue(0, us)) << c.text;
        EXPECT_TRUE(base.getValue(0, s)) << c.text;
        EXPECT_TRUE(base.getValue(0, d)) << c.text;
        EXPECT_EQ(l, c.asLong) << c.text;
        // The clamped signed value is converted as it is: -5 becomes 0xFFFFFFFB, and 99999999999
        // stops at 0x7FFFFFFF, not at the unsigned maximum.
        EXPECT_EQ(ul, c.asULong) << c.text;
        // The low 16 bits remain after the clamp: 70000 - 65536 = 4464, and 0x7FFFFFFF is cut to
        // 0xFFFF, which reads as -1 in the signed getter below.
        EXPECT_EQ(us, c.asUShort) << c.text;
        EXPECT_EQ(s, c.asShort) << c.text;
        // The comparison allows a few units in the last place, so the text conversion need not be
        // correctly rounded to the last bit.
        EXPECT_DOUBLE_EQ(d, c.asDouble) << c.text;
    }
}

// 1e39 fits a double but not a float, so it tests the clamp of the float range; 1e400 exceeds
// both. 1e-50 is below the smallest float above zero and becomes 0.
TEST(StringAttribute, FloatGetterRoundsAndClamps) {
    struct Case {
        const char* text;
        float expected;
    } cases[] = {{"0.1", 0.1f}, {"-2.5", -2.5f}, {"1e39", FLT_MAX}, {"-1e39", -FLT_MAX}, {"1e400", FLT_MAX},
                 {"1e-50", 0.0f}};
    for (const Case& c : cases) {
        DecimalStringAttribute a(T, c.text);
        float f = 99;
        EXPECT_TRUE(a.getValue(0, f)) << c.text;
        // This comparison is exact, so "0.1" must arrive at the same float as the literal 0.1f.
        EXPECT_EQ(f, c.expected) << c.text;
    }
}

// Numbers stored as decimal text.
TEST(StringAttribute, StoresNumbersAsDecimalText) {
    struct Case {
        std::function<void(Attribute&)> add;
        const char* text;
    } cases[] = {
        {[](Attribute& a) { a.addValue(Int16(-5)); }, "-5"},
        {[](Attribute& a) { a.addValue(Uint16(65535)); }, "65535"},
        {[](Attribute& a) { a.addValue(Uint32(4294967295u)); }, "4294967295"},
        {[](Attribute& a) { a.addValue(Int32(-2147483647 - 1)); }, "-2147483648"},
        {[](Attribute& a) { a.addValue(2.0); }, "2.00000"},
        {[](Attribute& a) { a.addValue(100.0); }, "100.000"},
        {[](Attribute& a) { a.addValue(0.0001); }, "0.000100000"},
        {[](Attribute& a) { a.addValue(1234567.0); }, "1.23457e+06"},
        {[](Attribute& a) { a.addValue(-1e-7); }, "-1.00000e-07"},
        {[](Attribute& a) { a.addValue(0.5f); }, "0.500000"},
        {[](Attribute& a) { a.setValue(0, Int32(12)); }, "12"},
        {[](Attribute& a) { a.setValue(0, 2.5f); }, "2.50000"},
    };
    // Floating-point values get six significant digits with trailing zeros kept, in the manner of
    // printf's %#g: 100.0 gives "100.000" and 1234567.0 gives "1.23457e+06". The latter reads back
    // as 1234570, so storing a number as text can lose precision.
    for (const Case& c : cases) {
        DecimalStringAttribute a(T);
        c.add(a);
        // The setValue rows start from an attribute without values, where index 0 is one past the
        // end and therefore appends.
        EXPECT_EQ(valuesOf(a), Values{c.text});
    }
    // Arrays add one value per element.
    const Int16 numbers[] = {1, -2, 3};
    IntegerStringAttribute is(T);
    is.addValues(3, numbers);
    EXPECT_EQ(valuesOf(is), (Values{"1", "-2", "3"}));
    // 40000 does not fit a signed 16-bit integer, so the text shows that the constructor keeps the
    // number unsigned.
    IntegerStringAttribute fromShort(T, Uint16(40000));
    EXPECT_EQ(valuesOf(fromShort), Values{"40000"});
}

// Replacing and appending by index; past the end, values without text.
TEST(StringAttribute, SetValueReplacesAppendsAndGrows) {
    ShortStringAttribute a(T, "A");
    a.setValue(0, "  B ");
    // Index 1 equals the number of values at this point, so the text is appended; index 0 above
    // replaced the existing one.
    a.setValue(1, "C");
    EXPECT_EQ(valuesOf(a), (Values{"B", "C"}));

    ShortStringAttribute grown(T);
    // Indexes 0 and 1 are filled with values that hold no text, so that XY lands at index 2.
    grown.setValue(2, "XY");
    EXPECT_EQ(grown.getVM(), 3);
    EXPECT_EQ(valuesOf(grown), (Values{"", "", "XY"}));
    EXPECT_EQ(grown.getVL(), 4u);
    // The two values without text add nothing but their separators: two backslashes and XY make 4
    // bytes, with no padding.
    EXPECT_EQ(valueBytes(grown), "\\\\XY");
    Int32 n = 5;
    // A value without text exists, so the getter returns true and stores 0, unlike an index past
    // the end, which returns false.
    EXPECT_TRUE(grown.getValue(0, n));
    EXPECT_EQ(n, 0);

    ShortTextAttribute st(T, "x");
    // Replacing follows the trimming rule of the class just as adding does: ST loses the trailing
    // blanks and keeps the leading ones.
    st.setValue(0, "  kept lead  ");
    EXPECT_EQ(valuesOf(st), Values{"  kept lead"});

    LongTextAttribute lt(T, "x\\y");
    // LT does not split in setValue either, so the attribute still has one value afterwards.
    lt.setValue(0, " other\\text ");
    EXPECT_EQ(valuesOf(lt), Values{" other\\text"});
}

// Handed-out texts are copies: changing or freeing them leaves the attribute alone.
TEST(StringAttribute, HandsOutIndependentCopies) {
    LongStringAttribute a(T, "VALUE");
    char* first = nullptr;
    ASSERT_TRUE(a.getValue(0, first));
    // Writes into the returned copy; if getValue had handed out the stored text, the attribute
    // would now read XALUE.
    first[0] = 'X';
    delete[] first;
    EXPECT_EQ(valuesOf(a), Values{"VALUE"});

    StringCopy c("abc");
    StringCopy d(c);
    // The temporary is destroyed at the end of this statement, so the assignment must copy its
    // text and not share the pointer.
    d = StringCopy("other");
    // Self-assignment: freeing the old text before copying it would read freed memory.
    c = c;
    EXPECT_STREQ(static_cast<const char*>(c), "abc");
    // Converting to char* allocates a new text that must be freed below, whereas converting to
    // const char* gives the stored pointer. The target type alone decides which one runs.
    char* out = c;
    EXPECT_STREQ(out, "abc");
    EXPECT_NE(out, static_cast<const char*>(c));
    delete[] out;
    StringCopy none;
    // An object made without text holds null, and both conversions pass that on and do not make an
    // empty text.
    EXPECT_EQ(static_cast<const char*>(none), nullptr);
    EXPECT_EQ(static_cast<char*>(none), nullptr);
}

// The dump shows the joined values padded like the encoding, UI without padding.
TEST(StringAttribute, DumpsValuesBetweenAngleBrackets) {
    struct Case {
        Make make;
        const char* values;
        const char* tail;
    } cases[] = {
        {make<ShortStringAttribute>(), "AB\\CD", "VL=<0x0006>  <AB\\CD > "},
        {make<ShortStringAttribute>(), "AB\\C", "VL=<0x0004>  <AB\\C> "},
        {make<UIStringAttribute>(), "1.2.3", "VL=<0x0006>  <1.2.3> "},
    };
    for (const Case& c : cases) {
        std::unique_ptr<StringAttribute> a(c.make(T));
        a->addValues(c.values);
        const std::string dump = textDump(*a);
        // For UI the length shown is the padded one, 6, although the text between the brackets has
        // five characters; the other classes show their blank too.
        EXPECT_EQ(dump.substr(dump.find("VL=")), c.tail) << c.values;
        EXPECT_EQ(dump.find("(0x0009,0x1000) "), 0u) << dump;
        EXPECT_NE(dump.find(std::string("VR=<") + a->getVR() + ">"), std::string::npos) << dump;
    }
    std::stringbuf buf;
    TextOutputStream out(&buf);
    UIStringAttribute ui(T, "1.2.3");
    // writeData puts out the value alone, without tag, code or brackets. The two calls run
    // together as "1.2.3" without padding and "ABC " with it.
    ui.writeData(out);
    ShortStringAttribute sh(T, "ABC");
    sh.writeData(out);
    out.flush();
    EXPECT_EQ(buf.str(), "1.2.3ABC ");
}

// Many values: every one kept, measured and written.
TEST(StringAttribute, HoldsManyValues) {
    std::string list;
    const unsigned int n = 20000;
    // Taking i modulo 10 keeps each text one digit long, which makes the total length easy to
    // derive.
    for (unsigned int i = 0; i < n; ++i) list += (i ? "\\" : "") + std::to_string(i % 10);
    IntegerStringAttribute a(T);
    a.addValues(list.c_str());
    EXPECT_EQ(a.getVM(), n);
    // 20000 digits and 19999 backslashes make 39999 bytes, and one blank of padding gives 40000,
    // which is 2 * n.
    EXPECT_EQ(a.getVL(), 2 * n);
    Int32 last = -1;
    EXPECT_TRUE(a.getValue(n - 1, last));
    EXPECT_EQ(last, Int32((n - 1) % 10));
    // The implicit VR header is eight bytes as well, four for the tag and four for the length, so
    // the value starts at the same offset.
    EXPECT_EQ(encoded(a, ImplicitVRLittleEndianTransferSyntaxUID).substr(8), list + " ");
}

}  // namespace
