// The attribute base: values, dumps and writing, the written bytes read back by dcmdump.
#include "dicom/attributes/attribute.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/test_streams.h"
#include "dicom/attributes/textstream.h"
#include "tests/support/dibfile.h"
#include "tests/support/tools.h"
#include "dicom/attributes/dictionary.h"

namespace {

using streamtest::bytes;

// The smallest concrete attribute: a VR, a length and a number of values,
// writing only the common header; it records the values added to it.
class HeaderOnly : public Attribute {
    const char* vr;
    // Claimed, not measured: a test can ask for a header with length 0xFFFFFFFF without supplying
    // a value.
    Uint32 vl;
    Uint16 vm;

public:
    // A double holds any Uint16 exactly, so one vector can record both overloads in the order of
    // the calls.
    std::vector<double> added;

    HeaderOnly(Tag t, const char* v, Uint32 l, Uint16 m = 1) : Attribute(t), vr(v), vl(l), vm(m) {}
    TextOutputStream& write(TextOutputStream& s, ElementDictionary* d, bool verbose) override {
        return writeBase(s, d, verbose);
    }
    BinaryOutputStream& write(BinaryOutputStream& s) override { return writeBase(s); }
    DicomOutputStream& write(DicomOutputStream& s) override { return writeBase(s); }
    DicomInputStream& read(DicomInputStream& s, Uint32) override { return s; }
    const char* getVR() const override { return vr; }
    Uint16 getVM() const override { return vm; }
    Uint32 getVL() const override { return vl; }

    using Attribute::addValue;
    // Overriding two overloads would hide the rest of the base's addValue family; the using
    // declaration keeps them callable, which the death test needs for addValue("x").
    void addValue(Uint16 v) override { added.push_back(v); }
    void addValue(double v) override { added.push_back(v); }
};

// Returns the bytes one attribute writes in the given transfer syntax. The attribute is taken by
// value so that callers can pass a temporary, while operator<< needs an lvalue.
std::string header(const char* uid, HeaderOnly a) {
    std::ostringstream os;
    DicomOutputStream out(os, uid, false);
    out << a;
    EXPECT_TRUE(out.good());
    return os.str();
}

}  // namespace

// el, eb and il are explicit little endian, explicit big endian and implicit little endian. The
// rows pair short and long length forms with each byte order, and include both sides of the 16-bit
// limit: PN with 0xFFFF in explicit form, and PN with 0x10000, which only the implicit form can
// carry.
TEST(Attribute, HeaderOnDicomStreams) {
    const char* const el = "1.2.840.10008.1.2.1";
    const char* const eb = "1.2.840.10008.1.2.2";
    const char* const il = "1.2.840.10008.1.2";
    const struct {
        const char* uid;
        Tag tag;
        const char* vr;
        Uint32 vl;
        // Written out byte by byte, so the expectation does not depend on the stream's own byte
        // swapping. Length 0x12345, for example, is 45 23 01 00 in little endian.
        std::string expected;
    } cases[] = {
        {el, Tag(0x0028, 0x0010), "US", 2, bytes({0x28, 0, 0x10, 0, 'U', 'S', 2, 0})},
        {el, Tag(0x0029, 0x1010), "OB", 4, bytes({0x29, 0, 0x10, 0x10, 'O', 'B', 0, 0, 4, 0, 0, 0})},
        {el, Tag(0x7FE0, 0x0010), "OX", 0x12345, bytes({0xE0, 0x7F, 0x10, 0, 'O', 'X', 0, 0, 0x45, 0x23, 1, 0})},
        {el, Tag(0x0008, 0x1140), "SQ", 0xFFFFFFFF, bytes({8, 0, 0x40, 0x11, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
        {el, Tag(0x0009, 0x1001), "UN", 6, bytes({9, 0, 1, 0x10, 'U', 'N', 0, 0, 6, 0, 0, 0})},
        {el, Tag(0x0010, 0x0010), "OW", 8, bytes({0x10, 0, 0x10, 0, 'O', 'W', 0, 0, 8, 0, 0, 0})},
        {el, Tag(0x0010, 0x0010), "PN", 0xFFFF, bytes({0x10, 0, 0x10, 0, 'P', 'N', 0xFF, 0xFF})},
        {eb, Tag(0x0028, 0x0010), "US", 2, bytes({0, 0x28, 0, 0x10, 'U', 'S', 0, 2})},
        {eb, Tag(0x0029, 0x1010), "OB", 4, bytes({0, 0x29, 0x10, 0x10, 'O', 'B', 0, 0, 0, 0, 0, 4})},
        {il, Tag(0x0028, 0x0010), "US", 2, bytes({0x28, 0, 0x10, 0, 2, 0, 0, 0})},
        {il, Tag(0x0010, 0x0010), "PN", 0x10000, bytes({0x10, 0, 0x10, 0, 0, 0, 1, 0})},
    };
    for (const auto& c : cases) {
        // Names the syntax and VR of the failing row, since all rows share one EXPECT line.
        SCOPED_TRACE(testing::Message() << c.uid << " " << c.vr);
        EXPECT_EQ(header(c.uid, HeaderOnly(c.tag, c.vr, c.vl)), c.expected);
    }
}

TEST(Attribute, ValueTooLongForA16BitLengthIsRefused) {
    std::ostringstream os;
    DicomOutputStream out(os, "1.2.840.10008.1.2.1", false);
    // The smallest length that does not fit; cut to 16 bits it would be written as 0 and a reader
    // would take the value for the next element.
    HeaderOnly big(Tag(0x0008, 0x0005), "LO", 0x10000);
    out << big;
    EXPECT_TRUE(out.fail());
    EXPECT_EQ(os.str(), "");  // nothing, not a cut length
}

TEST(Attribute, TextHeader) {
    HeaderOnly pn(Tag(0x0010, 0x0010), "PN", 10);
    // 300 is 0x12c, which the dump shows padded to eight digits.
    pn.setByteOffset(300);
    EXPECT_EQ(pn.getByteOffset(), 300u);
    {
        std::ostringstream os;
        TextOutputStream text(os);
        pn.write(text, nullptr, true);
        EXPECT_EQ(os.str(), "@0x0000012c: (0x0010,0x0010)  ? \t VR=<PN>   VL=<0x000a>  ");
    }
    {
        std::ostringstream os;
        TextOutputStream text(os);
        // Group 0x0029 is odd and element 0x0010 lies in the creator range, so the name appears
        // although no dictionary is passed.
        HeaderOnly(Tag(0x0029, 0x0010), "LO", 0xFFFFFFFF).write(text, nullptr, false);
        // The stream's formatting is left as it was found.
        text << 26 << ' ' << std::hex << 26;
        // The decimal 26 right after the header shows that its hexadecimal output did not stick;
        // the 0x1a shows that the stream still puts a base prefix on hex numbers.
        EXPECT_EQ(os.str(), "(0x0029,0x0010) LO PrivateCreator \t VR=<LO>   VL=<0xffffffff>  26 0x1a");
    }
    {
        std::ostringstream os;
        TextOutputStream text(os);
        // No setByteOffset call, so the verbose dump must show the constructor's 0xffffffff.
        HeaderOnly fresh(Tag(0x0008, 0x0000), "UL", 0);
        EXPECT_EQ(fresh.getByteOffset(), 0xFFFFFFFFu);
        fresh.write(text, nullptr, true);
        EXPECT_EQ(os.str(), "@0xffffffff: (0x0008,0x0000)  ? \t VR=<UL>   VL=<0x0000>  ");
    }
    {
        // A stream left in hexadecimal, zero fill and left adjustment: the
        // values after the header start from the defaults again.
        std::ostringstream os;
        TextOutputStream text(os);
        text << std::hex << std::left << std::setfill('0');
        HeaderOnly(Tag(0x0028, 0x0010), "US", 2).write(text, nullptr, false);
        // With decimal, space fill and right adjustment restored, this prints two spaces and 26.
        // Together with the two spaces that end the header, that makes the four in the expected
        // string.
        text << std::setw(4) << 26;
        EXPECT_EQ(os.str(), "(0x0028,0x0010)  ? \t VR=<US>   VL=<0x0002>    26");
    }
}

TEST(Attribute, TextHeaderNamesTheElementFromTheDictionary) {
    // Nothing is loaded into it here: a default-constructed dictionary already knows the standard
    // elements.
    ElementDictionary dict;
    HeaderOnly pn(Tag(0x0010, 0x0010), "PN", 10);
    std::ostringstream os;
    TextOutputStream text(os);
    pn.write(text, &dict, false);
    EXPECT_EQ(os.str(), "(0x0010,0x0010) PN Patient's Name \t VR=<PN>   VL=<0x000a>  ");

    // A standard element, an unknown private one, a private creator, and an overlay in group
    // 0x6002, which shows that the dictionary also resolves repeating overlay groups.
    const struct {
        Tag tag;
        const char* text;
    } cases[] = {
        {Tag(0x0028, 0x0010), "(0x0028,0x0010) US Rows "},
        {Tag(0x0009, 0x1234), "(0x0009,0x1234)  ? "},  // private, no owner registered
        {Tag(0x0009, 0x0010), "(0x0009,0x0010) LO PrivateCreator "},
        {Tag(0x6002, 0x3000), "(0x6002,0x3000) OW Overlay Data "},
    };
    for (const auto& c : cases) {
        std::ostringstream one;
        TextOutputStream t(one);
        // Writes the tag alone, so a failure here points to the naming and not to the rest of the
        // header.
        c.tag.write(t, &dict);
        EXPECT_EQ(one.str(), c.text);
    }
}

TEST(Attribute, BaseDefaults) {
    // Zero values, so this one object serves for the empty case and for the getters that have
    // nothing to return.
    HeaderOnly a(Tag(0x0028, 0x0010), "US", 0, 0);
    EXPECT_TRUE(a.isEmpty());
    EXPECT_FALSE(a.isOne());
    EXPECT_FALSE(a.isMultiple());
    EXPECT_TRUE(HeaderOnly(Tag(), "US", 2, 1).isOne());
    EXPECT_TRUE(HeaderOnly(Tag(), "US", 4, 2).isMultiple());
    EXPECT_EQ(a.getTag(), Tag(0x0028, 0x0010));
    EXPECT_FALSE(a.isNumeric() || a.isNumericBinary() || a.isNumericString() || a.isString() || a.isTag() ||
                 a.isOtherData() || a.isOtherByteNonPixel() || a.isOtherWordNonPixel() || a.isUnknown());

    // Getters answer false and leave the output alone.
    Uint16 us = 7;
    // 7 is a marker: a getter that cleared or set its output before answering false would be
    // caught by the comparison below.
    Uint32 ul = 7;
    Int16 ss = 7;
    Int32 sl = 7;
    float f = 7;
    double d = 7;
    Tag t(1, 2);
    char* s = nullptr;
    const unsigned char* pb = nullptr;
    const Uint16* pw = nullptr;
    Uint32 len = 7;
    EXPECT_FALSE(a.getValue(0, us));
    EXPECT_FALSE(a.getValue(0, ul, 0));
    EXPECT_FALSE(a.getValue(0, ss));
    EXPECT_FALSE(a.getValue(0, sl));
    EXPECT_FALSE(a.getValue(0, f));
    EXPECT_FALSE(a.getValue(0, d));
    EXPECT_FALSE(a.getValue(0, t));
    EXPECT_FALSE(a.getValue(0, s));
    EXPECT_FALSE(a.getValue(pb, len));
    EXPECT_FALSE(a.getValue(pw, len));
    // The tag and the three pointers are compared too, so each overload's output is covered,
    // including the length shared by the two array getters.
    EXPECT_TRUE(us == 7 && ul == 7 && ss == 7 && sl == 7 && f == 7 && d == 7 && t == Tag(1, 2) && !s && !pb &&
                !pw && len == 7);

    std::ostringstream os;
    TextOutputStream log(os);
    // The log must stay empty as well, since a message without a failure would still show up in a
    // validation report.
    EXPECT_TRUE(a.validateVR(log, nullptr));
    EXPECT_EQ(os.str(), "");

    // addValues hands each element to addValue, first to last.
    const Uint16 words[] = {3, 1, 2};
    const double reals[] = {0.5, 1.5};
    // The Uint16 array must arrive at the Uint16 override and the double array at the double one;
    // both append to the same vector.
    a.addValues(3, words);
    a.addValues(2, reals);
    // A count of zero must add nothing, even with a valid array.
    a.addValues(0, words);
    EXPECT_EQ(a.added, (std::vector<double>{3, 1, 2, 0.5, 1.5}));
}

// GoogleTest runs suites whose names end in DeathTest first. Each statement runs in a child
// process, so the attribute here is unchanged between checks, and the text is matched against what
// the child prints to stderr.
TEST(AttributeDeathTest, UnsupportedOperationsAreProgrammingErrors) {
    HeaderOnly a(Tag(0x0028, 0x0010), "US", 2);
    std::ostringstream os;
    EXPECT_DEATH(a.setValue(0, Uint16(1)), "not supported");
    // HeaderOnly overrides addValue for Uint16 and double only, so a string still falls through to
    // the base.
    EXPECT_DEATH(a.addValue("x"), "not supported");
    EXPECT_DEATH(a.addValues("x\\y"), "not supported");
    EXPECT_DEATH(a.getLists(nullptr), "not supported");
    EXPECT_DEATH(a.castToOtherData(), "not supported");
    // The arguments carry no meaning, because the base asserts without looking at them.
    EXPECT_DEATH(a.setOutputEncoding(nullptr, 2, 16, 16, 15, 0), "not supported");
    // The stream is built inside the statement, so it exists only in the child process.
    EXPECT_DEATH(
        {
            BinaryOutputStream bin(os, LittleEndian);
            a.write(bin);
        },
        "not supported");
    // A three-character VR trips the length check in writeBase. The pattern is "strlen" because
    // the message quotes the failed condition, which tells this assertion apart from the others.
    EXPECT_DEATH(
        {
            std::ostringstream o2;
            DicomOutputStream out(o2, nullptr, false);
            HeaderOnly bad(Tag(0x0028, 0x0010), "USX", 2);
            out << bad;
        },
        "strlen");
}

namespace {

// An attribute with a fixed value: text bytes, or numbers of 2 or 4 bytes
// written in the stream's byte order.
class RawAttribute : public Attribute {
    const char* vr;
    std::string text;
    std::vector<Uint32> numbers;
    // 1 for text, 2 or 4 for numbers; it decides both the reported length and how each number is
    // written.
    int width;

public:
    // Takes a std::string so that embedded and trailing null bytes count towards the length.
    RawAttribute(Tag t, const char* v, std::string s) : Attribute(t), vr(v), text(std::move(s)), width(1) {}
    RawAttribute(Tag t, const char* v, std::vector<Uint32> n, int w)
        : Attribute(t), vr(v), numbers(std::move(n)), width(w) {}
    TextOutputStream& write(TextOutputStream& s, ElementDictionary* d, bool verbose) override {
        return writeBase(s, d, verbose);
    }
    BinaryOutputStream& write(BinaryOutputStream& s) override { return writeBase(s); }
    DicomOutputStream& write(DicomOutputStream& s) override {
        // The header must come first, as a reader needs its length to find the value. One of text
        // and numbers is empty, so the two steps below need no case distinction.
        writeBase(s);
        s.write(text.data(), std::streamsize(text.size()));
        // Goes through the stream's integer writers so that the byte order follows the syntax: 513
        // is 01 02 in little endian and 02 01 in big endian.
        for (Uint32 n : numbers) width == 2 ? s.write16(Uint16(n)) : s.write32(n);
        return s;
    }
    DicomInputStream& read(DicomInputStream& s, Uint32) override { return s; }
    const char* getVR() const override { return vr; }
    Uint16 getVM() const override { return 1; }
    // Must equal the bytes that write puts out, or the reader loses its place: two numbers of
    // width 2 give 4.
    Uint32 getVL() const override { return width == 1 ? Uint32(text.size()) : Uint32(numbers.size() * width); }
};

}  // namespace

// A file written through the DICOM output stream, read back by an independent tool.
TEST(Attribute, FileWrittenInEachSyntaxIsReadByAnIndependentTool) {
    // Without the tool there is nothing to compare with, so the test is skipped, not failed.
    if (std::system("command -v dcmdump >/dev/null 2>&1") != 0) GTEST_SKIP() << "dcmdump not installed";
    const std::string dir = qxtest::tempDir("attribute_oracle");
    for (const char* uid : {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"}) {
        SCOPED_TRACE(uid);
        std::string ts = uid;
        // DICOM values have even length and UIDs are padded with a null: the 17 characters of the
        // implicit syntax become 18, the 19 of the others become 20.
        if (ts.size() % 2) ts.push_back('\0');
        RawAttribute meta[] = {
            RawAttribute(Tag(0x0002, 0x0001), "OB", std::string("\0\1", 2)),
            RawAttribute(Tag(0x0002, 0x0002), "UI", std::string("1.2.840.10008.5.1.4.1.1.7", 26)),
            RawAttribute(Tag(0x0002, 0x0003), "UI", std::string("1.2.3.4\0", 8)),
            RawAttribute(Tag(0x0002, 0x0010), "UI", ts),
        };
        Uint32 groupLength = 0;
        // Counts the bytes that follow the group length element, itself excluded: a 12-byte header
        // for OB, 8 for UI, plus each value. For the implicit syntax that is 14 + 34 + 16 + 26 =
        // 90, for the other two 92.
        for (RawAttribute& a : meta) groupLength += (std::string(a.getVR()) == "OB" ? 12 : 8) + a.getVL();

        const std::string path = dir + "/written.dcm";
        {
            // The inner block closes and flushes the file before dcmdump opens it.
            std::ofstream file(path, std::ios::binary);
            DicomOutputStream out(file, uid, true);
            // Written first, which is why the sum had to be known before any meta element went
            // out.
            RawAttribute length(Tag(0x0002, 0x0000), "UL", {groupLength}, 4);
            out << length;
            for (RawAttribute& a : meta) out << a;
            // Stands between the meta group and the data set: the elements above describe the
            // file, those below are written in the syntax under test.
            out.writingDataSet();
            // The UID has 25 characters; a count of 26 takes in the literal's terminator as
            // padding.
            RawAttribute sop(Tag(0x0008, 0x0016), "UI", std::string("1.2.840.10008.5.1.4.1.1.7", 26));
            RawAttribute name(Tag(0x0010, 0x0010), "PN", "Doe^Jane");
            // 513 is 0x0201, two different bytes, so a swap would show up as 258.
            RawAttribute rows(Tag(0x0028, 0x0010), "US", {513}, 2);
            RawAttribute pixels(Tag(0x7FE0, 0x0010), "OW", {0x0102, 0x0304}, 2);
            out << sop << name << rows << pixels;
            ASSERT_TRUE(out.good());
        }
        int status = 0;
        // stderr is merged into the captured text so that the last two checks see warnings and
        // errors as well.
        const std::string dump = qxtest::runCommand("dcmdump -Un +L '" + path + "' 2>&1", status);
        EXPECT_NE(dump.find("(0002,0010) UI [" + std::string(uid) + "]"), std::string::npos) << dump;
        EXPECT_NE(dump.find("(0002,0000) UL " + std::to_string(groupLength) + " "), std::string::npos) << dump;
        EXPECT_NE(dump.find("(0010,0010) PN [Doe^Jane]"), std::string::npos) << dump;
        EXPECT_NE(dump.find("(0028,0010) US 513"), std::string::npos) << dump;
        // Two words, each with unequal bytes, show that OW data is swapped word by word and keeps
        // its order.
        EXPECT_NE(dump.find("(7fe0,0010) OW 0102\\0304"), std::string::npos) << dump;
        // dcmdump marks log lines with W: and E:, so a file that is readable but malformed fails
        // here too.
        EXPECT_EQ(dump.find("W: "), std::string::npos) << dump;
        EXPECT_EQ(dump.find("E: "), std::string::npos) << dump;
    }
}
