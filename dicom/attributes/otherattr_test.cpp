// OB, OW and UN attributes: Small and Large forms, byte orders, dumps and failures.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/otherattr.h"
#include "dicom/attributes/test_streams.h"
#include "dicom/attributes/textstream.h"
#include "dicom/attributes/transfersyntax.h"

namespace {

using streamtest::bytes;

const char* const kImplicitLE = ImplicitVRLittleEndianTransferSyntaxUID;
const char* const kExplicitLE = ExplicitVRLittleEndianTransferSyntaxUID;
const char* const kExplicitBE = ExplicitVRBigEndianTransferSyntaxUID;

// Both halves show their byte order in the encoding: 09 00 10 10 in little endian, 00 09 10 10 in
// big endian.
const Tag kTag(0x0009, 0x1010);

// Value bytes behind an input stream in the given syntax, positioned at 0.
struct Input {
    // Must stay declared before the DICOM stream, which is constructed over it; members are
    // initialised in order of declaration.
    std::istringstream is;
    DicomInputStream in;
    Input(const std::string& b, const char* uid) : is(b), in(is) { setUp(in, uid); }
    // Static so that a test with a stream of its own, such as the pipe test, can prepare it in the
    // same way.
    static void setUp(DicomInputStream& in, const char* uid) {
        in.setTransferSyntaxToReadDataSet(new TransferSyntax(uid));
        in.readingDataSet();
        in.diseek(0, 0);
    }
    Uint32 position() { return in.diseek(0, 1); }
};

struct Written {
    std::string bytes;
    bool good;
};

// Writes the attribute alone into memory and reports the stream's state with the bytes, since the
// failure tests need to see what was written before the stream failed.
Written encode(Attribute& a, const char* uid) {
    std::ostringstream os;
    DicomOutputStream out(os, uid, false);
    a.write(out);
    return {os.str(), out.good()};
}

// The encoding less its 12-byte explicit VR (or 8-byte implicit VR) header.
std::string value(Attribute& a, const char* uid) {
    const std::string all = encode(a, uid).bytes;
    const std::size_t header = TransferSyntax(uid).isExplicitVR() ? 12 : 8;
    // A failed write may leave less than a header; the size test then yields an empty string where
    // substr would throw.
    return all.size() < header ? std::string() : all.substr(header);
}

std::string dump(Attribute& a) {
    std::ostringstream os;
    TextOutputStream t(os);
    a.writeData(t);
    return os.str();
}

using Maker = std::function<Attribute*(DicomInputStream&)>;

// The Small makers ignore the stream; they take it so that they share a signature with the Large
// makers and fit the same table.
Attribute* smallOB(DicomInputStream&) { return new OtherByteSmallNonPixelAttribute(kTag); }
Attribute* smallOW(DicomInputStream&) { return new OtherWordSmallNonPixelAttribute(kTag); }
Attribute* smallUN(DicomInputStream&) { return new UnknownSmallAttribute(kTag); }
// The Large makers record the stream's position at the moment of the call, so they have to be
// called before the value is read.
Attribute* largeOB(DicomInputStream& in) { return new OtherByteLargeNonPixelAttribute(kTag, in, Int32(in.diseek(0, 1))); }
Attribute* largeOW(DicomInputStream& in) { return new OtherWordLargeNonPixelAttribute(kTag, in, Int32(in.diseek(0, 1))); }
Attribute* largeUN(DicomInputStream& in) { return new UnknownLargeAttribute(kTag, in, Int32(in.diseek(0, 1))); }

// One attribute class under test. The words flag tells whether byte order matters to its value,
// and tests pick out the Large forms by the start of the name.
struct Kind {
    const char* name;
    Maker make;
    const char* vr;
    bool words;
};

const Kind kKinds[] = {
    {"small OB", smallOB, "OB", false}, {"small OW", smallOW, "OW", true}, {"small UN", smallUN, "UN", false},
    {"large OB", largeOB, "OB", false}, {"large OW", largeOW, "OW", true}, {"large UN", largeUN, "UN", false},
};

// Neighbouring bytes differ by 13, so a pair that is swapped, or wrongly left unswapped, cannot go
// unnoticed.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char(i * 13 + 5);
    return s;
}

std::string swapPairs(std::string s) {
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    return s;
}

}  // namespace

// Each form read from one byte order and written in another: bytes pass
// unchanged, words follow the output's byte order; the header carries the VR
// and the 32-bit length.
TEST(OtherAttributes, WriteInTheOutputByteOrder) {
    struct Syntaxes {
        const char* in;
        const char* out;
    };
    const Syntaxes orders[] = {{kExplicitLE, kExplicitBE}, {kExplicitBE, kExplicitLE}, {kExplicitLE, kExplicitLE},
                               {kExplicitBE, kExplicitBE}, {kImplicitLE, kExplicitBE}, {kExplicitBE, kImplicitLE}};
    for (const Kind& k : kKinds) {
        for (const Syntaxes& s : orders) {
            // The form is chosen by the maker, not by the length, so Small and Large classes both
            // meet a short and a longer value.
            for (std::size_t n : {std::size_t(4), std::size_t(3000)}) {
                SCOPED_TRACE(testing::Message() << k.name << " " << s.in << " -> " << s.out << " n=" << n);
                const std::string data = n == 4 ? bytes({0x34, 0x12, 0x78, 0x56}) : pattern(n);
                Input src(data, s.in);
                std::unique_ptr<Attribute> a(k.make(src.in));
                a->read(src.in, Uint32(n));
                ASSERT_TRUE(src.in.good());
                // This holds for the Large forms too: they leave the stream just after the value,
                // ready for the next element.
                EXPECT_EQ(src.position(), n);
                EXPECT_EQ(a->getVL(), n);
                EXPECT_EQ(a->getVM(), 1);
                EXPECT_STREQ(a->getVR(), k.vr);
                // For OW read as little endian and written as big endian, 34 12 78 56 must become
                // 12 34 56 78.
                const bool swap = k.words && TransferSyntax(s.in).getEndian() != TransferSyntax(s.out).getEndian();
                const std::string expected = swap ? swapPairs(data) : data;
                const Written w = encode(*a, s.out);
                EXPECT_TRUE(w.good);
                const bool big = TransferSyntax(s.out).isBigEndian();
                // Group and element are two separate 16-bit numbers, each in the output's byte
                // order.
                std::string header = big ? bytes({0x00, 0x09, 0x10, 0x10}) : bytes({0x09, 0x00, 0x10, 0x10});
                // An explicit header has the VR and two zero bytes here, 12 bytes in total with
                // the length; an implicit one goes straight from tag to length and has 8.
                if (TransferSyntax(s.out).isExplicitVR()) header += std::string(k.vr) + bytes({0, 0});
                const Uint32 len = Uint32(n);
                // For 3000, which is 0x0BB8, this gives 00 00 0B B8 in big endian and B8 0B 00 00
                // in little endian.
                header += big ? bytes({int(len >> 24), int((len >> 16) & 0xFF), int((len >> 8) & 0xFF), int(len & 0xFF)})
                              : bytes({int(len & 0xFF), int((len >> 8) & 0xFF), int((len >> 16) & 0xFF), int(len >> 24)});
                EXPECT_EQ(w.bytes, header + expected);
                // A Large value is read again from its position on every write.
                EXPECT_EQ(value(*a, s.out), expected);
            }
        }
    }
}

TEST(OtherAttributes, SmallWordsHoldHostValues) {
    struct Case {
        const char* uid;
        std::string data;
    };
    // The two inputs encode the same words, 0x1234 and 0x01FF, so the values in memory must not
    // depend on the syntax they were read from.
    const Case cases[] = {{kExplicitLE, bytes({0x34, 0x12, 0xFF, 0x01})}, {kExplicitBE, bytes({0x12, 0x34, 0x01, 0xFF})}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        Input src(c.data, c.uid);
        OtherWordSmallNonPixelAttribute a(kTag);
        a.read(src.in, 4);
        const Uint16* w = nullptr;
        Uint32 n = 0;
        ASSERT_TRUE(a.getValue(w, n));
        // The count is in words, two for the four bytes read, whereas getVL() counts bytes.
        ASSERT_EQ(n, 2u);
        EXPECT_EQ(w[0], 0x1234);
        EXPECT_EQ(w[1], 0x01FF);
        EXPECT_EQ(dump(a), "0x1234,0x01ff");
    }
}

TEST(OtherAttributes, SetAndGetValues) {
    OtherByteSmallNonPixelAttribute ob(kTag);
    const unsigned char b[] = {0x00, 0x01};
    ob.setValue(b, 2);
    const unsigned char* pb = nullptr;
    Uint32 n = 0;
    ASSERT_TRUE(ob.getValue(pb, n));
    EXPECT_EQ(n, 2u);
    EXPECT_NE(pb, b);  // a copy
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pb), 2), bytes({0, 1}));
    const Uint16* pw = nullptr;
    // The pointer type selects the overload, and asking a byte attribute for words is refused
    // rather than converted.
    EXPECT_FALSE(ob.getValue(pw, n));

    OtherWordSmallNonPixelAttribute ow(kTag);
    const Uint16 w[] = {0x1234, 0xABCD, 7};
    ow.setValue(w, 3);
    EXPECT_EQ(ow.getVL(), 6u);
    ASSERT_TRUE(ow.getValue(pw, n));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(pw[1], 0xABCD);
    EXPECT_FALSE(ow.getValue(pb, n));
    EXPECT_EQ(value(ow, kExplicitBE), bytes({0x12, 0x34, 0xAB, 0xCD, 0x00, 0x07}));

    UnknownSmallAttribute un(kTag);
    // Setting zero bytes still gives a value that can be fetched: the call succeeds with a count
    // of zero.
    un.setValue(b, 0);
    ASSERT_TRUE(un.getValue(pb, n));
    EXPECT_EQ(n, 0u);

    // A Large attribute holds a position and not the bytes, so neither overload of getValue has
    // anything to hand out.
    Input src(pattern(40000), kExplicitLE);
    OtherByteLargeNonPixelAttribute large(kTag, src.in, 0);
    large.read(src.in, 40000);
    EXPECT_FALSE(large.getValue(pb, n));
    EXPECT_FALSE(large.getValue(pw, n));
}

TEST(OtherAttributes, EmptyValueWritesItsHeaderAlone) {
    Input src("", kExplicitLE);
    OtherByteSmallNonPixelAttribute a(kTag);
    a.read(src.in, 0);
    EXPECT_TRUE(src.in.good());
    EXPECT_EQ(encode(a, kExplicitLE).bytes, bytes({0x09, 0x00, 0x10, 0x10, 'O', 'B', 0, 0, 0, 0, 0, 0}));
    std::ostringstream os;
    TextOutputStream t(os);
    a.write(t, nullptr, false);
    const std::string text = os.str();
    ASSERT_GE(text.size(), 3u);
    // Just the end of the line is compared: the empty value between its brackets and the space
    // that follows.
    EXPECT_EQ(text.substr(text.size() - 3), "[] ");

    OtherWordSmallNonPixelAttribute w(kTag);
    w.read(src.in, 0);
    // Starts as an arbitrary non-null address that is not read through. Together with n = 1 it
    // proves that getValue sets both results for an empty value instead of leaving them untouched.
    const Uint16* pw = reinterpret_cast<const Uint16*>(&w);
    Uint32 n = 1;
    ASSERT_TRUE(w.getValue(pw, n));
    EXPECT_EQ(pw, nullptr);
    EXPECT_EQ(n, 0u);
}

TEST(OtherAttributes, DumpsBreakLinesFromTheEnd) {
    std::string twenty;
    // The bytes are 0x1F and then 0xA1 to 0xB3, so that position and digits can be told apart in
    // the dump.
    for (int i = 0; i < 20; ++i) twenty.push_back(char(i == 0 ? 0x1F : 0xA0 + i));
    Input src(twenty, kExplicitLE);
    OtherByteSmallNonPixelAttribute ob(kTag);
    ob.read(src.in, 20);
    // The last line is the full one, with 16 bytes, and the remainder comes first: 20 bytes split
    // into 4 and 16.
    std::string expected = "0x1f,0xa1,0xa2,0xa3,\n\t";
    for (int i = 4; i < 20; ++i) {
        char v[8];
        std::snprintf(v, sizeof v, "0x%02x", 0xA0 + i);
        expected += v;
        if (i != 19) expected += ",";
    }
    EXPECT_EQ(dump(ob), expected);

    const Uint16 nine[] = {0x01FF, 0x1234, 0x1234, 0x1234, 0x1234, 0x1234, 0x1234, 0x1234, 0xABCD};
    OtherWordSmallNonPixelAttribute ow(kTag);
    ow.setValue(nine, 9);
    // Words go eight to a line, so nine split into 1 and 8.
    EXPECT_EQ(dump(ow), "0x01ff,\n\t0x1234,0x1234,0x1234,0x1234,0x1234,0x1234,0x1234,0xabcd");

    Input big(pattern(40000), kExplicitLE);
    UnknownLargeAttribute large(kTag, big.in, 0);
    large.read(big.in, 40000);
    EXPECT_EQ(dump(large), "...");

    // The dump leaves the stream as it found it, but for the base prefix.
    std::ostringstream os;
    TextOutputStream t(os);
    ob.writeData(t);
    // Were the stream still in hexadecimal after the dump, this would end in "ff".
    t << 255;
    EXPECT_EQ(os.str().substr(os.str().size() - 3), "255");
    EXPECT_EQ(t.fill(), ' ');
}

// Lengths from the data that are odd or beyond the bytes that remain fail
// the stream, store nothing and allocate nothing.
TEST(OtherAttributes, MalformedLengthsFailTheRead) {
    // Against ten bytes of data, 3 is odd and 12 is two too many. The rest are huge: 0x7FFFFFF0 is
    // near the top of the signed range, while 0xFFFFFFFE would be -2 as a signed offset.
    const Uint32 lengths[] = {3, 12, 0x7FFFFFF0, 0xFFFFFFFE, 0xFFFFFFFF};
    for (const Kind& k : kKinds) {
        for (Uint32 length : lengths) {
            // Odd lengths are refused by the Small forms; the Large forms pass over them.
            if (length == 3 && std::string(k.name).find("large") == 0) continue;
            SCOPED_TRACE(testing::Message() << k.name << " length " << length);
            Input src(pattern(10), kExplicitLE);
            std::unique_ptr<Attribute> a(k.make(src.in));
            a->read(src.in, length);
            EXPECT_TRUE(src.in.fail());
            EXPECT_EQ(a->getVL(), 0u);
            // The failure has to be cleared before the stream can be asked for its position.
            src.in.clear();
            EXPECT_EQ(src.position(), 0u);  // nothing read
        }
    }
}

TEST(OtherAttributes, LargeValueNoLongerWholeFailsTheWrite) {
    struct Case {
        const char* name;
        Int32 pos;
        Uint32 length;
    };
    // The read passes over the length from where the stream stands; the write
    // copies it from the attribute's own position.
    const Case cases[] = {{"past the end", 10, 40000}, {"negative position", -4, 40000}, {"beyond the data", 50000, 2}};
    for (const Case& c : cases) {
        for (const Kind& k : kKinds) {
            if (std::string(k.name).find("large") != 0) continue;
            SCOPED_TRACE(testing::Message() << c.name << " " << k.name);
            Input src(pattern(40000), kExplicitLE);
            std::unique_ptr<Attribute> a;
            // Constructed directly because the makers would take the stream's true position
            // instead of the case's.
            if (std::string(k.vr) == "OB")
                a.reset(new OtherByteLargeNonPixelAttribute(kTag, src.in, c.pos));
            else if (std::string(k.vr) == "OW")
                a.reset(new OtherWordLargeNonPixelAttribute(kTag, src.in, c.pos));
            else
                a.reset(new UnknownLargeAttribute(kTag, src.in, c.pos));
            a->read(src.in, c.length);
            // The read succeeds in each case, since the length is available from position 0 where
            // the stream stands; the bad position shows up at the write.
            ASSERT_TRUE(src.in.good());
            const Written w = encode(*a, kExplicitLE);
            EXPECT_FALSE(w.good);
            EXPECT_EQ(w.bytes.size(), 12u);  // the header, no value bytes
        }
    }
}

TEST(OtherAttributes, OddLargeWordValueIsNotWritten) {
    // All 40001 bytes are present, so the odd length is the one thing that can stop the write. The
    // read accepts it, and the failure comes after the 12-byte header.
    Input src(pattern(40001), kExplicitLE);
    OtherWordLargeNonPixelAttribute a(kTag, src.in, 0);
    a.read(src.in, 40001);
    ASSERT_TRUE(src.in.good());
    const Written w = encode(a, kExplicitBE);
    EXPECT_FALSE(w.good);
    EXPECT_EQ(w.bytes.size(), 12u);
}

// A Large value over an input that cannot seek is copied from what the
// stream kept; the input is left after the value.
TEST(OtherAttributes, LargeValueFromAPipe) {
    // Four bytes before the value and four after it make a copy that starts or stops at the wrong
    // place visible.
    const std::string data = bytes({0, 0, 0, 0}) + pattern(40000) + "tail";
    streamtest::PipeBuffer pipe(data);
    DicomInputStream in(&pipe);
    Input::setUp(in, kExplicitLE);
    // The stream must stand at the value before the read, at the same position as the attribute is
    // given.
    in.diseek(4, 0);
    OtherWordLargeNonPixelAttribute a(kTag, in, 4);
    a.read(in, 40000);
    ASSERT_TRUE(in.good());
    EXPECT_EQ(in.diseek(0, 1), 40004u);
    EXPECT_EQ(value(a, kExplicitBE), swapPairs(pattern(40000)));
    // Writing goes back to the value and must then return the stream to 4 + 40000, or the next
    // element would be read from the wrong place. The second write below shows that the kept bytes
    // can be used again.
    EXPECT_EQ(in.diseek(0, 1), 40004u);
    EXPECT_EQ(value(a, kExplicitLE), pattern(40000));
}
