// Binary integer, float and tag attributes: reading, writing, conversions, dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/attrfactory.h"
#include "dicom/attributes/binattr.h"
#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/tagattr.h"
#include "dicom/attributes/textstream.h"
#include "dicom/attributes/transfersyntax.h"
#include "tests/support/dibfile.h"

namespace {

// The three syntaxes differ in byte order and in whether the element header carries the VR, so
// together they exercise both header layouts and both orders.
const char* const kImplicitLE = "1.2.840.10008.1.2";
const char* const kExplicitLE = "1.2.840.10008.1.2.1";
const char* const kExplicitBE = "1.2.840.10008.1.2.2";

using Bytes = std::vector<unsigned char>;

// Built from the range and not from a pointer, so zero bytes inside the data are kept.
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Value bytes behind an input stream in the given syntax, positioned at 0.
struct Input {
    // Must be declared before in, which is constructed on it; members are initialized in the order
    // of declaration.
    std::istringstream is;
    DicomInputStream in;
    Input(const Bytes& b, const char* uid) : is(str(b)), in(is) {
        in.setTransferSyntaxToReadDataSet(new TransferSyntax(uid));
        in.readingDataSet();
        in.diseek(0, 0);
    }
    // Asks the buffer and not the stream, since tellg gives -1 once a stream has failed, and the
    // malformed cases need the position after just such a failure.
    std::streamoff consumed() { return is.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in); }
};

// The complete element, header included, as it would stand in a data set. The result is empty if
// the stream refuses the element.
Bytes encode(Attribute& a, const char* uid) {
    std::ostringstream os;
    DicomOutputStream out(os, uid, false);
    a.write(out);
    std::string s = os.str();
    return Bytes(s.begin(), s.end());
}

// The value bytes alone: the encoding less its header.
Bytes valueBytes(Attribute& a, const char* uid) {
    Bytes all = encode(a, uid);
    // Tag 4 and length 4 in implicit VR; tag 4, VR 2 and length 2 in explicit VR. Both add up to
    // 8.
    const size_t header = 8;  // tag and length; in explicit VR the short form with its VR
    return Bytes(all.begin() + std::min(all.size(), header), all.end());
}

// Calls writeData, so the result has neither a header nor brackets.
std::string dump(Attribute& a) {
    std::ostringstream os;
    TextOutputStream t(os);
    a.writeData(t);
    return os.str();
}

// Serves as the tag for most integer cases whatever their VR, because the class under test is
// chosen by the test and not looked up from the tag.
const Tag kRows(0x0028, 0x0010);

}  // namespace

TEST(NumericBinaryAttribute, ReadsWritesAndDumpsUnsignedShorts) {
    // Little endian: 00 02 is 0x0200 = 512 and 00 01 is 0x0100 = 256. Bytes read in the wrong
    // order would give 2 and 1.
    Input src({0x00, 0x02, 0x00, 0x01}, kExplicitLE);
    UnsignedShortAttribute a(kRows);
    a.read(src.in, 4);
    ASSERT_TRUE(src.in.good());
    Uint16 v0 = 0, v1 = 0;
    ASSERT_TRUE(a.getValue(0, v0));
    ASSERT_TRUE(a.getValue(1, v1));
    EXPECT_EQ(v0, 512);
    EXPECT_EQ(v1, 256);
    EXPECT_EQ(dump(a), "0x0200,0x0100");
    // Big endian output of values that came in little endian shows that the order belongs to the
    // stream and not to the attribute.
    EXPECT_EQ(valueBytes(a, kExplicitBE), (Bytes{0x02, 0x00, 0x01, 0x00}));
    // Explicit VR puts the VR and a 2-byte length after the tag; the implicit form below has a
    // 4-byte length in the same place. The value bytes are identical.
    EXPECT_EQ(encode(a, kExplicitLE), (Bytes{0x28, 0x00, 0x10, 0x00, 'U', 'S', 0x04, 0x00, 0x00, 0x02, 0x00, 0x01}));
    EXPECT_EQ(encode(a, kImplicitLE), (Bytes{0x28, 0x00, 0x10, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01}));
}

// The signed cases matter most: FF FF in an SL must read as 65535 and FE in an SS as 254, so a
// short value is not extended by its sign.
TEST(NumericBinaryAttribute, ShortElementsHoldOneZeroExtendedValue) {
    struct Case {
        const char* vr;
        Bytes bytes;
        Uint32 expected;
    } cases[] = {
        {"US", {0x7F}, 0x7F},
        {"UL", {0xFF, 0x00}, 0xFF},
        {"SL", {0xFF, 0xFF}, 65535},
        {"SS", {0xFE}, 0xFE},
        {"UL", {0x01}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vr);
        Input src(c.bytes, kExplicitLE);
        std::unique_ptr<Attribute> a(newAttribute(c.vr, kRows));
        a->read(src.in, Uint32(c.bytes.size()));
        EXPECT_TRUE(src.in.good());
        ASSERT_EQ(a->getVM(), 1);
        Uint32 v = 0;
        // The third argument only selects the Uint32 getter.
        ASSERT_TRUE(a->getValue(0, v, 0));
        EXPECT_EQ(v, c.expected);
    }
}

// A reader that goes on after the error must find itself at the next element, so rejecting a value
// still has to consume its whole length.
TEST(BinaryAttributes, MalformedLengthsFailTheStreamAndConsumeExactlyTheElement) {
    struct Case {
        const char* vr;
        Uint32 length;
    } cases[] = {{"US", 3}, {"SS", 5}, {"UL", 3}, {"UL", 6}, {"SL", 7}, {"FL", 6}, {"FD", 4}, {"AT", 6}, {"AT", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vr) + " " + std::to_string(c.length));
        // Longer than any length in the table, so a failed stream can only come from the length
        // check and not from running out of data.
        Bytes data(16, 0x11);
        Input src(data, kExplicitLE);
        std::unique_ptr<Attribute> a(newAttribute(c.vr, kRows));
        a->read(src.in, c.length);
        EXPECT_FALSE(src.in.good());
        // Exactly the element's length: neither stopped at the error nor read into what follows.
        EXPECT_EQ(src.consumed(), std::streamoff(c.length));
    }
}

TEST(BinaryAttributes, HostileLengthStopsAtTheEndOfTheData) {
    Input src({1, 0, 2, 0}, kExplicitLE);
    UnsignedShortAttribute a(kRows);
    // The length is even, so it passes the check for multiples of 2, and only the end of the data
    // can stop the loop.
    a.read(src.in, 0xFFFFFFFEu);
    EXPECT_FALSE(src.in.good());
    // Two values are really there; a third may be appended by the read that hits the end.
    EXPECT_LE(a.getVM(), 3);
}

// Runs -2 through the getters. As a 32-bit image it is 0xFFFFFFFE, which explains the Uint32, the
// tag (FFFF,FFFE) and the eight-digit dump; the number getters and the text keep the sign.
TEST(NumericBinaryAttribute, SignedShortConversions) {
    SignedShortAttribute a(kRows, Int16(-2));
    Int32 l = 0;
    Uint32 ul = 0;
    Tag t;
    char* text = nullptr;
    float f = 0;
    ASSERT_TRUE(a.getValue(0, l));
    ASSERT_TRUE(a.getValue(0, ul, 0));
    ASSERT_TRUE(a.getValue(0, t));
    ASSERT_TRUE(a.getValue(0, text));
    ASSERT_TRUE(a.getValue(0, f));
    EXPECT_EQ(l, -2);
    EXPECT_EQ(ul, 0xFFFFFFFEu);
    EXPECT_EQ(t, Tag(0xFFFF, 0xFFFE));
    EXPECT_STREQ(text, "-2");
    delete[] text;
    EXPECT_EQ(f, -2.0f);
    EXPECT_EQ(dump(a), "0xfffffffe");
    // Starts at 7 to show that a getter which returns false leaves the variable alone.
    Uint16 out = 7;
    EXPECT_FALSE(a.getValue(1, out));
    EXPECT_EQ(out, 7);
}

// A 32-bit 0xFFFFFFFF and a 16-bit -1 must look the same through the Uint32 getter, one by its own
// bits and the other by sign extension.
TEST(NumericBinaryAttribute, UnsignedLongGetterGivesAllBitsForMinusOne) {
    UnsignedLongAttribute ul(kRows, 0xFFFFFFFFu);
    SignedShortAttribute ss(kRows, Int16(-1));
    Uint32 a = 0, b = 0;
    ASSERT_TRUE(ul.getValue(0, a, 0));
    ASSERT_TRUE(ss.getValue(0, b, 0));
    EXPECT_EQ(a, 0xFFFFFFFFu);
    EXPECT_EQ(b, 0xFFFFFFFFu);
    Int32 l = 0;
    ASSERT_TRUE(ul.getValue(0, l));
    // The same bits read as signed give -1, while the text below follows the list's own unsigned
    // type.
    EXPECT_EQ(l, -1);
    char* text = nullptr;
    ASSERT_TRUE(ul.getValue(0, text));
    EXPECT_STREQ(text, "4294967295");
    delete[] text;
}

// Seven, six and no values cover the break, the boundary where no break may follow the last value,
// and the empty dump.
TEST(NumericBinaryAttribute, DumpBreaksTheLineAfterSixValues) {
    UnsignedShortAttribute seven(kRows), six(kRows), none(kRows);
    for (Uint16 v = 1; v <= 7; ++v) seven.addValue(v);
    for (Uint16 v = 1; v <= 6; ++v) six.addValue(v);
    EXPECT_EQ(dump(seven), "0x0001,0x0002,0x0003,0x0004,0x0005,0x0006,\n\t0x0007");
    EXPECT_EQ(dump(six), "0x0001,0x0002,0x0003,0x0004,0x0005,0x0006");
    EXPECT_EQ(dump(none), "");
    UnsignedLongAttribute ul(kRows, 512u);
    // 512 in a 4-byte type is padded to eight digits, against four for the shorts above.
    EXPECT_EQ(dump(ul), "0x00000200");
}

// Each value as the stream's own hexadecimal insert with the base shown,
// zeros filled in after it to the width: zero shows no base.
TEST(NumericBinaryAttribute, DumpShowsEachValueAsTheStreamsHexInsert) {
    // Builds the expected text with the standard stream: internal puts the fill between 0x and the
    // digits, so 1 at width 6 gives 0x0001. Computing it this way keeps the test independent of
    // addHexValues.
    const auto inserted = [](Uint32 v, int width) {
        std::ostringstream os;
        os << std::showbase << std::hex << std::internal << std::setfill('0') << std::setw(width) << v;
        return os.str();
    };
    UnsignedShortAttribute us(kRows);
    SignedShortAttribute ss(kRows);
    UnsignedLongAttribute ul(kRows);
    SignedLongAttribute sl(kRows);
    for (Uint16 v : {Uint16(0), Uint16(1), Uint16(0xABC), Uint16(0xFFFF)}) us.addValue(v);
    for (Int16 v : {Int16(0), Int16(-1), Int16(-32768)}) ss.addValue(v);
    for (Uint32 v : {0u, 0x10u, 0xFFFFFFFFu}) ul.addValue(v);
    for (Int32 v : {0, -2, std::numeric_limits<Int32>::min()}) sl.addValue(v);
    EXPECT_EQ(dump(us), inserted(0, 6) + "," + inserted(1, 6) + "," + inserted(0xABC, 6) + "," + inserted(0xFFFF, 6));
    // The signed shorts overflow the width of 6, because their sign is extended first: -32768
    // shows as 0xffff8000. The setw in the lambda is likewise only a minimum.
    EXPECT_EQ(dump(ss), inserted(0, 6) + "," + inserted(0xFFFFFFFFu, 6) + "," + inserted(0xFFFF8000u, 6));
    EXPECT_EQ(dump(ul), inserted(0, 10) + "," + inserted(0x10, 10) + "," + inserted(0xFFFFFFFFu, 10));
    EXPECT_EQ(dump(sl), inserted(0, 10) + "," + inserted(0xFFFFFFFEu, 10) + "," + inserted(0x80000000u, 10));
    EXPECT_EQ(inserted(0, 6), "000000");  // what the case of zero is about
}

// Leftover hexadecimal or zero fill would show in the numbers written after the dump: 42 must come
// out in decimal, and 7 at width 4 must be padded with blanks.
TEST(NumericBinaryAttribute, DumpRestoresTheStreamFormatting) {
    std::ostringstream os;
    TextOutputStream t(os);
    UnsignedShortAttribute a(kRows, Uint16(0x20));
    a.writeData(t);
    t << 42;
    t.width(4);
    t << 7;
    // The dump 0x0020, then 42, then three blanks and 7.
    EXPECT_EQ(os.str(), "0x002042   7");
}

TEST(NumericBinaryAttribute, AddValuesFromText) {
    struct Case {
        const char* vr;
        const char* text;
        // Compared through the Int32 getter, so 4294967295 in a UL is listed as -1, while -3 in a
        // US appears as 65533, the value its 16 bits hold.
        std::vector<Int32> expected;
    } cases[] = {
        {"SS", "1\\2\\3", {1, 2, 3}},
        {"SS", "-3\\7", {-3, 7}},
        {"SS", "", {0}},
        {"SS", "5\\", {5, 0}},
        {"SL", "12abc\\7", {12, 7}},
        {"SL", "  +42\\ \t-9", {42, -9}},
        {"US", "-3\\7", {65533, 7}},
        {"UL", "4294967295", {-1}},
        {"UL", "99999999999999999999", {-1}},
        {"SL", "99999999999999999999", {2147483647}},
        {"SL", "-99999999999999999999", {std::numeric_limits<Int32>::min()}},
    };
    // The twenty-digit texts check saturation: the parser stops at 2^33, then the clamp gives
    // 2147483647 for SL and 4294967295 for UL. Empty pieces, trailing letters and leading white
    // space are covered by the rest.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vr) + " '" + c.text + "'");
        std::unique_ptr<Attribute> a(newAttribute(c.vr, kRows));
        a->addValues(c.text);
        // An empty text still counts as one value, and a trailing backslash adds one more.
        ASSERT_EQ(a->getVM(), c.expected.size());
        for (unsigned i = 0; i < c.expected.size(); ++i) {
            Int32 v = 0;
            ASSERT_TRUE(a->getValue(i, v));
            EXPECT_EQ(v, c.expected[i]);
        }
    }
}

TEST(NumericBinaryAttribute, SetValueGrowsAndConverts) {
    UnsignedShortAttribute us(kRows);
    // Index 2 on an empty list creates three values, hence a length of 3 * 2 = 6, with zeros in
    // the two skipped places.
    us.setValue(2, Uint16(7));
    ASSERT_EQ(us.getVM(), 3);
    EXPECT_EQ(us.getVL(), 6u);
    Uint16 v = 1;
    ASSERT_TRUE(us.getValue(0, v));
    EXPECT_EQ(v, 0);
    ASSERT_TRUE(us.getValue(2, v));
    EXPECT_EQ(v, 7);

    // Truncated, not rounded: 2.9 gives 2, and -2.9 further down gives -2 and not -3.
    us.setValue(0, 2.9);
    ASSERT_TRUE(us.getValue(0, v));
    EXPECT_EQ(v, 2);
    // 65541 is 0x10005; the low 16 bits are 5.
    us.setValue(0, Int32(65536 + 5));
    ASSERT_TRUE(us.getValue(0, v));
    EXPECT_EQ(v, 5);
    // The tag packs to 0x00280010, so a 16-bit value keeps only its element. The UL case at the
    // end keeps both halves.
    us.setValue(0, Tag(0x0028, 0x0010));
    ASSERT_TRUE(us.getValue(0, v));
    EXPECT_EQ(v, 0x0010);

    SignedShortAttribute ss(kRows);
    ss.setValue(0, -2.9);
    Int16 s = 0;
    ASSERT_TRUE(ss.getValue(0, s));
    EXPECT_EQ(s, -2);

    UnsignedLongAttribute ul(kRows);
    ul.setValue(0, Tag(0x0028, 0x0010));
    Uint32 u = 0;
    ASSERT_TRUE(ul.getValue(0, u, 0));
    EXPECT_EQ(u, 0x00280010u);
}

// Casting such doubles straight to an integer is undefined in C++, so each result here depends on
// the checks in truncateToInt32.
TEST(NumericBinaryAttribute, FloatArgumentsOutsideTheRangeSaturate) {
    struct Case {
        double in;
        Int32 expected;
    } cases[] = {{1e20, std::numeric_limits<Int32>::max()},
                 {-1e20, std::numeric_limits<Int32>::min()},
                 {std::nan(""), 0},
                 {std::numeric_limits<double>::infinity(), std::numeric_limits<Int32>::max()},
                 {-7.99, -7}};
    for (const Case& c : cases) {
        SignedLongAttribute a(kRows);
        a.addValue(c.in);
        a.addValue(float(c.in));
        Int32 v = 0;
        ASSERT_TRUE(a.getValue(0, v));
        EXPECT_EQ(v, c.expected) << c.in;
        ASSERT_TRUE(a.getValue(1, v));
        // Among these inputs only -7.99 passes the condition, so the float form is compared for
        // that case alone.
        if (!std::isnan(c.in) && std::fabs(c.in) < 1e9) {
            EXPECT_EQ(v, c.expected);  // the float argument converts alike
        }
    }
}

TEST(NumericBinaryAttribute, ValuesOverSixteenBitLengthAreRefusedInExplicitVR) {
    UnsignedShortAttribute a(kRows);
    // 40000 values of 2 bytes make 80000, above the 65535 that a 16-bit length field can hold.
    for (int i = 0; i < 40000; ++i) a.addValue(Uint16(i));
    EXPECT_EQ(a.getVL(), 80000u);
    std::ostringstream os;
    DicomOutputStream out(os, kExplicitLE, false);
    a.write(out);
    EXPECT_FALSE(out.good());
    // The refusal has to come before the first byte; a header without its values would make
    // everything after it unreadable.
    EXPECT_TRUE(os.str().empty());
    // Implicit VR has a 32-bit length: every value is written.
    EXPECT_EQ(encode(a, kImplicitLE).size(), 8u + 80000u);
}

// 70000 does not fit in 16 bits. Computed from a wrapped count of 4464, the length would be 17856
// instead of 280000.
TEST(NumericBinaryAttribute, LengthCountsEveryValueBeyondSixteenBitCounts) {
    UnsignedLongAttribute a(kRows);
    for (Uint32 i = 0; i < 70000; ++i) a.addValue(i);
    EXPECT_EQ(a.getVL(), 280000u);
    EXPECT_EQ(encode(a, kImplicitLE).size(), 8u + 280000u);
}

TEST(FloatBinaryAttribute, KeepsRawBytesInBothByteOrders) {
    // 1.0f is 0x3F800000, here in little endian order.
    Input src({0x00, 0x00, 0x80, 0x3F}, kExplicitLE);
    FloatSingleAttribute a(Tag(0x0018, 0x0088));
    a.read(src.in, 4);
    ASSERT_TRUE(src.in.good());
    EXPECT_EQ(dump(a), "0x3f800000");
    EXPECT_EQ(valueBytes(a, kExplicitLE), (Bytes{0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(valueBytes(a, kExplicitBE), (Bytes{0x3F, 0x80, 0x00, 0x00}));
    float f = 0;
    double d = 0;
    Uint16 us = 0;
    Uint32 ul = 0;
    char* text = nullptr;
    // The typed getters must all refuse, although the bytes do hold a number; getNumber is the way
    // to read it.
    EXPECT_FALSE(a.getValue(0, f));
    EXPECT_FALSE(a.getValue(0, d));
    EXPECT_FALSE(a.getValue(0, us));
    EXPECT_FALSE(a.getValue(0, ul, 0));
    EXPECT_FALSE(a.getValue(0, text));
    EXPECT_FALSE(a.isNumeric());

    // 1.0 and 2.0 in big endian: the bytes are kept as they come, and the dump joins both values
    // behind one 0x.
    Input be({0x3F, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}, kExplicitBE);
    FloatSingleAttribute two(Tag(0x0018, 0x0088));
    two.read(be.in, 8);
    EXPECT_EQ(dump(two), "0x3f80000040000000");
    FloatSingleAttribute empty(Tag(0x0018, 0x0088));
    EXPECT_EQ(dump(empty), "0x");
}

TEST(FloatBinaryAttribute, DoubleCountsAndNumbersFromTheEngine) {
    // Sixteen bytes make two 8-byte values, which checks the count and the length apart from any
    // number.
    Input src(Bytes(16, 0), kExplicitLE);
    FloatDoubleAttribute d(Tag(0x0018, 0x9087));
    d.read(src.in, 16);
    EXPECT_EQ(d.getVM(), 2);
    EXPECT_EQ(d.getVL(), 16u);

    // Numbers set through the integer constructor are stored as their IEEE value.
    FloatSingleAttribute fl(Tag(0x0018, 0x0088), 5u);
    EXPECT_EQ(dump(fl), "0x40a00000");
    FloatDoubleAttribute fd(Tag(0x0018, 0x9087), 1u);
    EXPECT_EQ(dump(fd), "0x3ff0000000000000");
    // The list has one value, so setting index 2 also creates index 1. The dump shows it as eight
    // zero bytes between 1.0 and -2.0.
    fd.setValue(2, -2.0);
    EXPECT_EQ(dump(fd), "0x3ff00000000000000000000000000000c000000000000000");
    // 5.0f is 40 A0 00 00 most significant byte first, so little endian output reverses it.
    EXPECT_EQ(valueBytes(fl, kExplicitLE), (Bytes{0x00, 0x00, 0xA0, 0x40}));
}

TEST(TagAttribute, ReadsDumpsAndConverts) {
    // A tag value is two 16-bit numbers, group then element, each in the stream's byte order: 28
    // 00 10 00 is (0028,0010).
    Input src({0x28, 0x00, 0x10, 0x00, 0x28, 0x00, 0x11, 0x00}, kExplicitLE);
    AttributeTagAttribute a(Tag(0x0020, 0x9165));
    a.read(src.in, 8);
    ASSERT_TRUE(src.in.good());
    ASSERT_EQ(a.getVM(), 2);
    EXPECT_EQ(a.getVL(), 8u);
    EXPECT_TRUE(a.isTag());
    Tag t;
    ASSERT_TRUE(a.getValue(1, t));
    EXPECT_EQ(t, Tag(0x0028, 0x0011));
    Uint32 ul = 0;
    ASSERT_TRUE(a.getValue(0, ul, 0));
    EXPECT_EQ(ul, 0x00280010u);
    Uint16 us = 0;
    // A tag does not fit in 16 bits, and this getter refuses instead of cutting it, unlike the
    // integer attributes.
    EXPECT_FALSE(a.getValue(0, us));
    std::ostringstream os;
    TextOutputStream text(os);
    a.writeData(text);
    EXPECT_EQ(os.str(), "(0x0028,0x0010),(0x0028,0x0011)");
    // In big endian each half is swapped by itself and the group still comes first.
    EXPECT_EQ(valueBytes(a, kExplicitBE), (Bytes{0x00, 0x28, 0x00, 0x10, 0x00, 0x28, 0x00, 0x11}));

    AttributeTagAttribute b(Tag(0x0020, 0x9165));
    // Setting index 1 on an empty list leaves a default tag at index 0; the number splits into
    // group 7FE0 and element 0010.
    b.setValue(1, Uint32(0x7FE00010u));
    ASSERT_TRUE(b.getValue(0, t));
    EXPECT_EQ(t, Tag());
    ASSERT_TRUE(b.getValue(1, t));
    EXPECT_EQ(t, Tag(0x7FE0, 0x0010));
}

// The text form: the header, then the values between square brackets (integers
// and floats) or braces (tags) and one blank; the line is left open.
TEST(BinaryAttributes, TextFormEnclosesTheValuesAfterTheHeader) {
    struct Case {
        const char* vr;
        Bytes bytes;
        const char* tail;  // from the value length on
    } cases[] = {
        {"US", {0x00, 0x02, 0x00, 0x01}, "VL=<0x0004>  [0x0200,0x0100] "},
        {"SL", {0xFE, 0xFF, 0xFF, 0xFF}, "VL=<0x0004>  [0xfffffffe] "},
        {"FL", {0x00, 0x00, 0x80, 0x3F}, "VL=<0x0004>  [0x3f800000] "},
        {"AT", {0x28, 0x00, 0x10, 0x00, 0x28, 0x00, 0x11, 0x00}, "VL=<0x0008>  {(0x0028,0x0010),(0x0028,0x0011)} "},
        {"UL", {}, "VL=<0x0000>  [] "},
        {"FD", {}, "VL=<0x0000>  [0x] "},
        {"AT", {}, "VL=<0x0000>  {} "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vr);
        Input src(c.bytes, kExplicitLE);
        std::unique_ptr<Attribute> a(newAttribute(c.vr, Tag(0x0009, 0x1002)));
        a->read(src.in, Uint32(c.bytes.size()));
        ASSERT_TRUE(src.in.good());
        std::ostringstream os;
        TextOutputStream t(os);
        a->write(t, nullptr, false);
        // Flushed before the text is taken from os, so that nothing is still held back in t.
        t.flush();
        const std::string text = os.str();
        // rfind with position 0 can match only at the start, so this tests the prefix.
        EXPECT_EQ(text.rfind("(0x0009,0x1002) ", 0), 0u) << text;
        EXPECT_NE(text.find(std::string("VR=<") + c.vr + ">"), std::string::npos) << text;
        ASSERT_NE(text.find("VL="), std::string::npos) << text;
        // Compares to the end of the text, so the closing blank is required and an added line end
        // would fail the test.
        EXPECT_EQ(text.substr(text.find("VL=")), c.tail);
    }
}

// Besides the plain codes, XO gives the XS class and USX the US class. Codes without a class here,
// lower case, a lone letter, the empty string and null must all yield no attribute.
TEST(AttributeFactory, MakesTheClassOfEachCode) {
    struct Case {
        const char* code;
        const char* vr;  // null: no attribute
    } cases[] = {
        {"AE", "AE"}, {"AS", "AS"}, {"AT", "AT"}, {"CS", "CS"},   {"DA", "DA"},    {"DS", "DS"},  {"DT", "DT"},
        {"FD", "FD"}, {"FL", "FL"}, {"IS", "IS"}, {"LO", "LO"},   {"LT", "LT"},    {"PN", "PN"},  {"SH", "SH"},
        {"SL", "SL"}, {"SS", "SS"}, {"ST", "ST"}, {"TM", "TM"},   {"UI", "UI"},    {"UL", "UL"},  {"US", "US"},
        {"XL", "XL"}, {"XO", "XS"}, {"XS", "XS"}, {"USX", "US"},  {"OB", nullptr}, {"OW", nullptr},
        {"OX", nullptr}, {"SQ", nullptr}, {"UN", nullptr}, {"UT", nullptr}, {"NONE", nullptr}, {"us", nullptr},
        {"", nullptr}, {"U", nullptr}, {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code ? c.code : "(null)");
        std::unique_ptr<Attribute> a(newAttribute(c.code, Tag(0x0009, 0x1001)));
        if (!c.vr) {
            EXPECT_EQ(a, nullptr);
            continue;
        }
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(a->getVR(), c.vr);
        EXPECT_EQ(a->getTag(), Tag(0x0009, 0x1001));
        EXPECT_EQ(a->getVM(), 0);
        // A new attribute has no position in a stream yet and reports all bits set for it.
        EXPECT_EQ(a->getByteOffset(), 0xFFFFFFFFu);
    }
}

// An independent reader must see the values that these classes encode.
TEST(BinaryAttributes, EncodedDatasetIsReadBackByPydicom) {
    // Without a Python that can import pydicom the test is skipped and not failed.
    if (std::system(QX_PYTHON " -c 'import pydicom' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pydicom";
    std::string dir = qxtest::tempDir("binattr-pydicom");
    std::string path = dir + "/values.dcm";
    {
        // The inner scope closes the file, so its contents are on disk before the script opens it.
        std::ofstream f(path, std::ios::binary);
        DicomOutputStream out(f, kExplicitLE, false);
        UnsignedShortAttribute rows(Tag(0x0028, 0x0010), Uint16(512));
        UnsignedLongAttribute ul(Tag(0x0029, 0x1001));  // private: read as given
        SignedShortAttribute ss(Tag(0x0028, 0x0106), Int16(-300));
        SignedLongAttribute sl(Tag(0x0018, 0x6020), -70000);
        AttributeTagAttribute at(Tag(0x0020, 0x9165));
        at.addValue(Tag(0x0028, 0x0010));
        // Above 2^31, so it is a value that only an unsigned 32-bit type can hold.
        ul.addValue(3000000000u);
        Input fl1({0x00, 0x00, 0x80, 0x3F}, kExplicitLE);
        FloatSingleAttribute fl(Tag(0x0018, 0x0088));
        fl.read(fl1.in, 4);
        // Listed out of order on purpose of the sort below: a DICOM data set has its elements in
        // ascending tag order.
        Attribute* all[] = {&sl, &at, &rows, &ss, &ul, &fl};
        // Ascending tag order.
        std::sort(std::begin(all), std::end(all), [](Attribute* a, Attribute* b) { return a->getTag() < b->getTag(); });
        for (Attribute* a : all) a->write(out);
        ASSERT_TRUE(out.good());
    }
    std::string script = dir + "/check.py";
    {
        std::ofstream py(script);
        py << "import sys, pydicom\n"
              "from pydicom.dataset import Dataset\n"
              "from pydicom.filereader import read_dataset\n"
              "f = open(sys.argv[1], 'rb')\n"
              "ds = read_dataset(f, is_implicit_VR=False, is_little_endian=True)\n"
              "print(ds[0x00280010].value, ds[0x00280106].value, ds[0x00186020].value, ds[0x00180088].value,\n"
              "      int(ds[0x00209165].value), ds[0x00291001].VR)\n";
    }
    // Error output goes into the same file, so a Python traceback can be found in out.txt when the
    // run fails.
    std::string cmd = QX_PYTHON " " + script + " " + path + " > " + dir + "/out.txt 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream res(dir + "/out.txt");
    std::string line;
    std::getline(res, line);
    // 2621456 is the tag (0028,0010) as one number, 0x28 * 65536 + 16. The last field is the VR of
    // the private element and not its value.
    EXPECT_EQ(line, "512 -300 -70000 1.0 2621456 UL");
}
