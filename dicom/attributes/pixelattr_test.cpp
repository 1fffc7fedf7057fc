// Pixel data attributes: descriptions, sources and the written bytes.
#include "dicom/attributes/pixelattr.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/pixelsource.h"
#include "dicom/attributes/test_streams.h"
#include "dicom/attributes/textstream.h"
#include "dicom/attributes/transfersyntax.h"

using streamtest::bytes;

namespace {

// Writes pixel data attributes from small in-memory images, compares the element with bytes built
// by hand, and reads such bytes back through the Copied and Encapsulated attributes. writePixels
// gives the actual side of a comparison and header the start of the expected one. Input makes a
// stream of the bytes, and a SupplySourceFromAttribute gives the source that drain or pieces
// empties. Nothing here parses the element header, so a test must itself pass the offset at which
// the value begins. A refused write is recognised by a failed stream together with empty output.
const Tag kPixelData(0x7FE0, 0x0010);
const char* const kImplicitLE = ImplicitVRLittleEndianTransferSyntaxUID;
const char* const kExplicitLE = ExplicitVRLittleEndianTransferSyntaxUID;
const char* const kExplicitBE = ExplicitVRBigEndianTransferSyntaxUID;

// One frame, with rows x columns x samples entries in values. A value may have bits set above
// stored on purpose, to show that the write cuts them off; high is the bit number at which the
// written value's top bit lands.
struct Image {
    Uint16 rows, columns, samples;
    Uint16 allocated, stored, high;
    std::vector<Uint16> values;
};

// The samples as the write engine holds them: one byte each up to 8 bits,
// else two bytes low first.
std::string frameMemory(const Image& im) {
    std::string m;
    for (Uint16 v : im.values) {
        m.push_back(char(v & 0xFF));
        // Samples of 12 bits allocated also take two bytes here; packing them is the work of the
        // write chain.
        if (im.allocated > 8) m.push_back(char(v >> 8));
    }
    return m;
}

// What the attribute says of itself (vr, vl) is kept apart from the bytes in out, so a test can
// check that the two agree.
struct Written {
    std::string vr;
    Uint32 vl;
    std::string out;
    bool good;
};

// Writes the image as the only element of a stream in the syntax uid. Both sources are built over
// the same bytes, but only the one that fits the bits allocated is handed to the attribute.
Written writePixels(const Image& im, const char* uid) {
    std::string memory = frameMemory(im);
    Raw_PixelDataSource_Byte bytesource(&memory[0], 0, im.rows, im.columns, 1, im.samples, nullptr, 0);
    Raw_PixelDataSource_LittleEndian wordsource(&memory[0], 0, im.rows, im.columns, 1, im.samples, nullptr, 0);
    SourceBase<Uint16>* source = im.allocated > 8 ? static_cast<SourceBase<Uint16>*>(&wordsource) : &bytesource;
    TransferSyntax ts(uid);
    // Zero bytes per word and the undefined length ask the encoding rules to decide. For 3 x 3
    // samples of 8 bits in explicit little endian they settle on single bytes and a length of 10,
    // the pad byte included.
    OtherUnspecifiedLargeAttribute a(kPixelData, source, im.rows, im.columns, 1, im.samples, &ts, 0, im.allocated,
                                     im.stored, im.high, 0xFFFFFFFF);
    std::ostringstream os;
    DicomOutputStream out(os, uid, false);
    out << a;
    return {a.getVR(), a.getVL(), os.str(), out.good()};
}

// Builds the expected element header: tag, then for explicit VR the two letters and two reserved
// bytes, then a 32-bit length. That makes 12 bytes in explicit and 8 in implicit VR, and its size
// is also the offset of the value for the attributes that read back.
std::string header(const char* uid, const std::string& vr, Uint32 vl) {
    const TransferSyntax ts(uid);
    std::string h;
    const bool big = ts.isBigEndian();
    auto put16 = [&](Uint16 v) {
        h.push_back(char(big ? v >> 8 : v & 0xFF));
        h.push_back(char(big ? v & 0xFF : v >> 8));
    };
    auto put32 = [&](Uint32 v) {
        // Big endian puts the high half first as well as the high byte of each half: a length of
        // 10 is 00 00 00 0A there and 0A 00 00 00 in little endian.
        big ? (put16(Uint16(v >> 16)), put16(Uint16(v))) : (put16(Uint16(v)), put16(Uint16(v >> 16)));
    };
    put16(0x7FE0);
    put16(0x0010);
    if (ts.isExplicitVR()) {
        h += vr;
        put16(0);
    }
    put32(vl);
    return h;
}

// Collects words until read() returns 0. The buffer belongs to the source, so each piece is copied
// out before the next read.
std::vector<Uint16> drain(SourceBase<Uint16>* s) {
    std::vector<Uint16> out;
    while (unsigned n = s->read()) out.insert(out.end(), s->getBuffer(), s->getBuffer() + n);
    return out;
}

// An input stream over written bytes, read in the given syntax.
struct Input {
    // Must be declared before the DICOM stream: members are built in order of declaration, and
    // that stream is constructed over this one.
    std::istringstream is;
    DicomInputStream in;
    Input(const std::string& data, const char* uid) : is(data), in(is) {
        // The bytes carry no file meta group to name their syntax, so it is set by hand before the
        // stream is switched to the data set.
        in.setTransferSyntaxToReadDataSet(new TransferSyntax(uid));
        in.readingDataSet();
    }
};

// The values a reader should get: cut to Bits Stored, so 0xFABC with 12 bits stored becomes 0xABC.
// The high bit plays no part, because reading shifts the value down again. The shift is done in
// unsigned int, so 16 bits stored still give the mask 0xFFFF.
std::vector<Uint16> storedValues(const Image& im) {
    std::vector<Uint16> v;
    for (Uint16 s : im.values) v.push_back(Uint16(s & ((1u << im.stored) - 1)));
    return v;
}

// Nine samples of one byte are an odd count, so the written value needs a pad byte; the 3 x 4
// image below needs none.
const Image k8Bit3x3{3, 3, 1, 8, 8, 7, {1, 2, 3, 4, 5, 6, 7, 8, 0xFF}};
const Image k8Bit4x3{3, 4, 1, 8, 8, 7, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFF}};
// Four samples of 12 bits fill three 16-bit words exactly.
const Image k12Bit1x4{1, 4, 1, 12, 12, 11, {0x123, 0x456, 0x789, 0xABC}};
// Each row has 36 bits and so ends inside a word, where the next row goes on. All 108 bits take
// seven words, with the last 4 bits left zero.
const Image k12Bit3x3{3, 3, 1, 12, 12, 11, {0x111, 0x222, 0x333, 0x444, 0x555, 0x666, 0x777, 0x888, 0xFFF}};
const Image k16Bit{1, 2, 1, 16, 16, 15, {0x1234, 0xABCD}};
// Both values have bits set above the 12 stored, which the write must clear: 0x1234 goes out as
// 0x0234.
const Image k16Bit12Stored{1, 2, 1, 16, 12, 11, {0x1234, 0xFABC}};
// With the high bit at 15 and 12 bits stored, values move up by 4 bits when written: 0x0234 goes
// out as 0x2340.
const Image k16BitHigh15{1, 2, 1, 16, 12, 15, {0x0234, 0x0ABC}};
const Image kRgb8{1, 2, 3, 8, 8, 7, {1, 2, 3, 4, 5, 6}};

}  // namespace

// VR, length, byte order and packing of written pixel data follow the encoding
// rules; reading the value back as a Copied attribute yields the stored values.
TEST(PixelDataAttribute, WriteAndReadBack) {
    struct Case {
        const char* name;
        const Image* image;
        const char* uid;
        const char* vr;
        std::string value;
    } cases[] = {
        {"8 bits explicit LE: OB, odd count padded", &k8Bit3x3, kExplicitLE, "OB",
         bytes({1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0})},
        {"8 bits implicit: OW", &k8Bit4x3, kImplicitLE, "OW", bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFF})},
        {"8 bits explicit BE: OB", &k8Bit4x3, kExplicitBE, "OB", bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFF})},
        {"8 bits implicit, odd count: OW padded", &k8Bit3x3, kImplicitLE, "OW",
         bytes({1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0})},
        {"8 bits, 3 samples, explicit LE", &kRgb8, kExplicitLE, "OB", bytes({1, 2, 3, 4, 5, 6})},
        {"12 bits implicit", &k12Bit1x4, kImplicitLE, "OW", bytes({0x23, 0x61, 0x45, 0x89, 0xC7, 0xAB})},
        {"12 bits explicit BE", &k12Bit1x4, kExplicitBE, "OW", bytes({0x61, 0x23, 0x89, 0x45, 0xAB, 0xC7})},
        {"12 bits, rows not whole groups", &k12Bit3x3, kImplicitLE, "OW",
         bytes({0x11, 0x21, 0x22, 0x33, 0x43, 0x44, 0x55, 0x65, 0x66, 0x77, 0x87, 0x88, 0xFF, 0x0F})},
        {"16 bits explicit LE", &k16Bit, kExplicitLE, "OW", bytes({0x34, 0x12, 0xCD, 0xAB})},
        {"16 bits explicit BE", &k16Bit, kExplicitBE, "OW", bytes({0x12, 0x34, 0xAB, 0xCD})},
        {"16 allocated, 12 stored: masked", &k16Bit12Stored, kImplicitLE, "OW", bytes({0x34, 0x02, 0xBC, 0x0A})},
        {"16 allocated, high bit 15: shifted up", &k16BitHigh15, kImplicitLE, "OW", bytes({0x40, 0x23, 0xC0, 0xAB})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image& im = *c.image;
        const Written w = writePixels(im, c.uid);
        ASSERT_TRUE(w.good);
        EXPECT_EQ(w.vr, c.vr);
        EXPECT_EQ(w.vl, c.value.size());
        const std::string h = header(c.uid, c.vr, Uint32(c.value.size()));
        EXPECT_EQ(w.out, h + c.value);

        Input input(w.out, c.uid);
        // The value starts right behind the header. The length is that of the stored value,
        // padding included, and the word size follows from the VR: one byte for OB, two for OW.
        OtherUnspecifiedLargeAttributeCopied copied(kPixelData, input.in, Int32(h.size()), im.rows, im.columns, 1,
                                                    im.samples, std::string(c.vr) == "OB" ? 1 : 2, im.allocated,
                                                    im.stored, im.high, Uint32(c.value.size()));
        EXPECT_STREQ(copied.getVR(), c.vr);
        EXPECT_EQ(copied.getVL(), c.value.size());
        SupplySourceFromAttribute supply(&copied);
        for (int pass = 0; pass < 2; ++pass) {  // every source starts at the first sample
            SourceBase<Uint16>* s = supply.getSource();
            ASSERT_NE(s, nullptr);
            std::vector<Uint16> got = drain(s);
            const std::vector<Uint16> want = storedValues(im);
            // A source may hand out the padding as further samples, as a value of 10 bytes has
            // room for one more than the nine samples of a 3 x 3 image. Such extras must be zero
            // and are cut off before the comparison.
            ASSERT_GE(got.size(), want.size());
            for (std::size_t k = want.size(); k < got.size(); ++k) EXPECT_EQ(got[k], 0) << "padding";
            got.resize(want.size());
            EXPECT_EQ(got, want);
        }
    }
}

// An element that cannot be written fails the stream and writes nothing.
TEST(PixelDataAttribute, UnwritableEncodingWritesNothing) {
    struct Case {
        const char* name;
        Image image;
        const char* uid;
    } cases[] = {
        {"32 bits allocated", {1, 1, 1, 32, 32, 31, {1}}, kExplicitLE},
        {"bits stored above bits allocated", {1, 1, 1, 16, 17, 16, {1}}, kImplicitLE},
        {"high bit outside the word", {1, 1, 1, 16, 12, 16, {1}}, kImplicitLE},
        {"no rows", {0, 1, 1, 8, 8, 7, {1}}, kImplicitLE},
        {"12 bits as bytes", {1, 2, 1, 12, 12, 11, {1, 2}}, JPEGProcess1TransferSyntaxUID},
        {"pixel byte order unlike the data's", {1, 1, 1, 16, 16, 15, {1}},
         GEImplicitVRLEExceptBEPixelsTransferSyntaxUID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image im = c.image;
        // The source is given one row and only the attribute has none, so the refusal can come
        // only from the attribute's own dimensions. This case also checks that no source is
        // supplied, which the others leave out.
        if (im.rows == 0) {
            std::string memory = "x";
            Raw_PixelDataSource_Byte s(&memory[0], 0, 1, 1, 1, 1, nullptr, 0);
            TransferSyntax ts(c.uid);
            OtherUnspecifiedLargeAttribute a(kPixelData, &s, 0, 1, 1, 1, &ts, 0, 8, 8, 7, 0xFFFFFFFF);
            std::ostringstream os;
            DicomOutputStream out(os, c.uid, false);
            out << a;
            EXPECT_TRUE(out.fail());
            EXPECT_EQ(os.str(), "");
            SupplySourceFromAttribute supply(&a);
            EXPECT_EQ(supply.getSource(), nullptr);
            continue;
        }
        const Written w = writePixels(im, c.uid);
        EXPECT_FALSE(w.good);
        // Even the tag and length must be absent: a header without its value would make a reader
        // take the following elements for pixel data.
        EXPECT_EQ(w.out, "");
    }
}

// A value read in one syntax is written back in it as it was; another syntax
// needs a new output encoding, which converts the byte order.
TEST(PixelDataAttribute, CopiedValueWrittenInItsOwnOrAnotherSyntax) {
    // The two words 0x1234 and 0xABCD, low byte first.
    const std::string value = bytes({0x34, 0x12, 0xCD, 0xAB});
    const std::string file = header(kExplicitLE, "OW", 4) + value;
    Input input(file, kExplicitLE);
    // The value begins at offset 12, behind tag, VR, reserved bytes and length. It holds one row
    // of two 16-bit samples in two-byte words, 4 bytes in all.
    OtherUnspecifiedLargeAttributeCopied copied(kPixelData, input.in, 12, 1, 2, 1, 1, 2, 16, 16, 15, 4);
    {
        std::ostringstream os;
        DicomOutputStream out(os, kExplicitLE, false);
        out << copied;
        EXPECT_TRUE(out.good());
        EXPECT_EQ(os.str(), file);
    }
    {
        std::ostringstream os;
        DicomOutputStream out(os, kExplicitBE, false);
        out << copied;
        // The attribute still describes little-endian words, which do not suit this stream. The
        // refusal must leave it usable, because the same object is written again below.
        EXPECT_TRUE(out.fail());
        EXPECT_EQ(os.str(), "");
    }
    TransferSyntax big(kExplicitBE);
    // Bytes per word and length are left to the rules again, which give two-byte words and a
    // length of 4; only the byte order of the output differs from the stored value.
    copied.setOutputEncoding(&big, 0, 16, 16, 15, 0xFFFFFFFF);
    std::ostringstream os;
    DicomOutputStream out(os, kExplicitBE, false);
    out << copied;
    EXPECT_TRUE(out.good());
    EXPECT_EQ(os.str(), header(kExplicitBE, "OW", 4) + bytes({0x12, 0x34, 0xAB, 0xCD}));
}

// Source encodings the filters cannot read, and lengths the file does not
// hold, give no source and no write; the stream stays usable.
TEST(PixelDataAttribute, CopiedValueWithoutSource) {
    struct Case {
        const char* name;
        Uint16 bytesinword, allocated, stored, high;
        Uint32 length;
    } cases[] = {
        {"OB with 16 bits allocated", 1, 16, 16, 15, 8},
        {"OW with 10 bits allocated", 2, 10, 10, 9, 8},
        {"bits stored above bits allocated", 2, 16, 20, 15, 8},
        {"high bit above bits allocated", 2, 16, 16, 16, 8},
        {"length beyond the end of the data", 2, 16, 16, 15, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored element is the same sound one in each case, with 2 x 2 samples of 16 bits in
        // 8 bytes. Only the description passed to the attribute is at odds with it.
        const std::string file = header(kExplicitLE, "OW", 8) + bytes({1, 2, 3, 4, 5, 6, 7, 8});
        Input input(file, kExplicitLE);
        OtherUnspecifiedLargeAttributeCopied copied(kPixelData, input.in, 12, 2, 2, 1, 1, c.bytesinword, c.allocated,
                                                    c.stored, c.high, c.length);
        SupplySourceFromAttribute supply(&copied);
        EXPECT_EQ(supply.getSource(), nullptr);
        std::ostringstream os;
        DicomOutputStream out(os, kExplicitLE, false);
        out << copied;
        EXPECT_TRUE(out.fail());
        EXPECT_EQ(os.str(), "");
        // The attempts above may have left the input in a failed state, so the flags are cleared
        // before seeking. The seek must then reach the value's offset again rather than return
        // 0xFFFFFFFF.
        input.in.clear();
        EXPECT_NE(input.in.diseek(12, 0), 0xFFFFFFFFu);  // the input goes on being read
    }
}

namespace {

// The 8 bytes that open an item or delimiter: group FFFE, element and 32-bit length, all little
// endian and without a VR. An item of 40000 bytes is FE FF 00 E0 40 9C 00 00.
std::string item(Uint16 element, Uint32 length) {
    return bytes({0xFE, 0xFF, element & 0xFF, element >> 8, int(length & 0xFF), int((length >> 8) & 0xFF),
                  int((length >> 16) & 0xFF), int(length >> 24)});
}

// Records the size of each read and, if asked, joins the data. Fragment sources count bytes
// although their buffer is typed as 16-bit words, so n bytes are appended and not 2 * n.
std::vector<unsigned> pieces(SourceBase<Uint16>* s, std::string* data = nullptr) {
    std::vector<unsigned> out;
    while (unsigned n = s->read()) {
        out.push_back(n);
        if (data) data->append(reinterpret_cast<const char*>(s->getBuffer()), n);
    }
    return out;
}

}  // namespace

// Encapsulated pixel data yields the bytes of its fragments, joined, in pieces
// that never cross a fragment's end; getVL() is the size of the decoded samples.
TEST(PixelDataAttribute, EncapsulatedFragmentsReadBack) {
    std::string fragment1(40000, '\x11');
    // A different last byte shows whether the end of the long fragment arrives, and in its right
    // place.
    fragment1[39999] = '\x22';
    const std::string fragment2 = "JPEG";
    // An offset table with one entry of 0, two fragments and the sequence delimiter.
    const std::string data = item(0xE000, 4) + bytes({0, 0, 0, 0}) + item(0xE000, 40000) + fragment1 +
                             item(0xE000, 4) + fragment2 + item(0xE0DD, 0);
    Input input(data, JPEGProcess1TransferSyntaxUID);
    // Position 0 is the offset table's item, since no element header precedes it. The size
    // expected below is that of the decoded frame, 256 x 255 samples of one byte, and has nothing
    // to do with the fragments.
    OtherUnspecifiedLargeAttributeEncapsulated a(kPixelData, input.in, 0, 256, 255, 1, 1, 8, 8, 7);
    EXPECT_STREQ(a.getVR(), "OB");
    EXPECT_EQ(a.getVL(), 65280u);
    SupplySourceFromAttribute supply(&a);
    for (int pass = 0; pass < 2; ++pass) {
        SourceBase<Uint16>* s = supply.getSource();
        ASSERT_NE(s, nullptr);
        std::string joined;
        // The first fragment is split at 32768, leaving 7232 of its 40000 bytes. The 4 bytes of
        // the second come on their own, though the buffer would have had room for them.
        EXPECT_EQ(pieces(s, &joined), (std::vector<unsigned>{32768, 7232, 4}));
        EXPECT_EQ(joined, fragment1 + fragment2);
        // A source that stops at a proper delimiter stays good, and further reads go on returning
        // 0.
        EXPECT_TRUE(s->good());
        EXPECT_EQ(s->read(), 0u);
    }
}

// Each case breaks the item list at one point. A source is still supplied, and the fault shows
// only when it is read: read() returns 0 as at a normal end, so a caller has to ask good() to tell
// the two apart.
TEST(PixelDataAttribute, MalformedFragmentsEndTheSource) {
    struct Case {
        const char* name;
        std::string data;
        // Pieces handed out before the break. A fragment that was whole is delivered even if the
        // delimiter after it is bad, while one cut short, with 3 of its 10 bytes present, yields
        // nothing.
        std::vector<unsigned> pieces;
    } cases[] = {
        {"bad group", item(0xE000, 0) + bytes({0x08, 0, 0, 0xE0, 2, 0, 0, 0, 1, 2}), {}},
        {"bad element", item(0xE000, 0) + item(0xE00D, 0), {}},
        {"offset table not in 32-bit numbers", item(0xE000, 3) + bytes({0, 0, 0}), {}},
        {"empty fragment", item(0xE000, 0) + item(0xE000, 0), {}},
        {"delimiter with a length", item(0xE000, 0) + item(0xE000, 2) + "ab" + item(0xE0DD, 4), {2}},
        {"truncated fragment", item(0xE000, 0) + item(0xE000, 10) + "abc", {}},
        {"truncated header", item(0xE000, 0) + bytes({0xFE, 0xFF}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Input input(c.data, JPEGProcess1TransferSyntaxUID);
        OtherUnspecifiedLargeAttributeEncapsulated a(kPixelData, input.in, 0, 1, 2, 1, 1, 8, 8, 7);
        SupplySourceFromAttribute supply(&a);
        SourceBase<Uint16>* s = supply.getSource();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(pieces(s), c.pieces);
        EXPECT_FALSE(s->good());
    }
}

// Lengths from the encoding rules: twice the words that hold all sample bits.
TEST(PixelDataAttribute, LengthOfTheEncodingRules) {
    // Worked through: 9 samples of 12 bits are 108 bits, hence 7 words and 14 bytes; 255 x 255
    // bytes are 65025, rounded up to 65026. The frame count enters too, so 65535 frames of one
    // byte give 65536.
    struct Case {
        Uint16 rows, columns, frames, samples, allocated;
        Uint32 length;
    } cases[] = {
        {3, 3, 1, 1, 12, 14},        {255, 255, 1, 1, 8, 65026},      {512, 512, 1, 1, 16, 524288},
        {512, 512, 1, 3, 8, 786432}, {1, 1, 65535, 1, 8, 65536},
    };
    // A single byte is enough behind all these sizes, because the loop only asks for lengths and
    // never reads the source.
    std::string memory = "x";
    Raw_PixelDataSource_Byte s(&memory[0], 0, 1, 1, 1, 1, nullptr, 0);
    TransferSyntax ts(kImplicitLE);
    for (const Case& c : cases) {
        OtherUnspecifiedLargeAttribute a(kPixelData, &s, c.rows, c.columns, c.frames, c.samples, &ts, 0, c.allocated,
                                         c.allocated, Uint16(c.allocated - 1), 0xFFFFFFFF);
        EXPECT_EQ(a.getVL(), c.length) << c.rows << "x" << c.columns;
    }
    // Sizes beyond a 32-bit length make the encoding unusable instead of wrapping.
    OtherUnspecifiedLargeAttribute huge(kPixelData, &s, 65535, 65535, 65535, 3, &ts, 0, 16, 16, 15, 0xFFFFFFFF);
    // Three samples of 2 bytes for 65535 x 65535 x 65535 pixels come to about 1.7e15 bytes, far
    // beyond 32 bits. The VR then is neither OB nor OW, and the write is refused like other
    // unusable encodings.
    EXPECT_STREQ(huge.getVR(), "OX");
    std::ostringstream os;
    DicomOutputStream out(os, kImplicitLE, false);
    out << huge;
    EXPECT_TRUE(out.fail());
    EXPECT_EQ(os.str(), "");
}

// In an encapsulated syntax the samples go out as OB of undefined length,
// JPEG-coded in fragments, which the fragment reader hands back.
TEST(PixelDataAttribute, EncapsulatedSyntaxWritesJpegFragments) {
    const char* uid = JPEGProcess1TransferSyntaxUID;
    std::string memory;
    // Sample k has the value k, so the 256 samples use each 8-bit value once, rising along the
    // rows.
    for (int k = 0; k < 16 * 16; ++k) memory.push_back(char(k));
    Raw_PixelDataSource_Byte s(&memory[0], 0, 16, 16, 1, 1, nullptr, 0);
    TransferSyntax ts(uid);
    OtherUnspecifiedLargeAttribute a(kPixelData, &s, 16, 16, 1, 1, &ts, 0, 8, 8, 7, 0xFFFFFFFF);
    EXPECT_STREQ(a.getVR(), "OB");
    // In an encapsulated syntax the undefined length is kept instead of being computed, since the
    // items end with a delimiter.
    EXPECT_EQ(a.getVL(), 0xFFFFFFFFu);
    std::ostringstream os;
    DicomOutputStream out(os, uid, false);
    out << a;
    ASSERT_TRUE(out.good());
    const std::string written = os.str();
    const std::string h = header(uid, "OB", 0xFFFFFFFF);
    ASSERT_GT(written.size(), h.size());
    // Only the header is compared byte for byte. The coded data depends on the JPEG coder, so the
    // checks below look at its start and end markers alone.
    EXPECT_EQ(written.substr(0, h.size()), h);

    Input input(written, uid);
    // The position behind the header is that of the first item, where the fragment reader has to
    // begin.
    OtherUnspecifiedLargeAttributeEncapsulated back(kPixelData, input.in, Int32(h.size()), 16, 16, 1, 1, 8, 8, 7);
    SupplySourceFromAttribute supply(&back);
    SourceBase<Uint16>* fragments = supply.getSource();
    ASSERT_NE(fragments, nullptr);
    std::string jpeg;
    pieces(fragments, &jpeg);
    EXPECT_TRUE(fragments->good());
    // Room for both two-byte markers, start and end of image.
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg.substr(0, 2), bytes({0xFF, 0xD8}));
    // The end-of-image marker, followed by nothing but padding.
    const std::size_t eoi = jpeg.rfind(bytes({0xFF, 0xD9}));
    ASSERT_NE(eoi, std::string::npos);
    // Fragments have an even length, so a zero byte may follow the end marker of a JPEG stream
    // with an odd one. If only such zeros follow, the search finds nothing and returns npos.
    EXPECT_EQ(jpeg.find_first_not_of('\0', eoi + 2), std::string::npos);
}

// The text form is the header alone: the samples are never dumped.
TEST(PixelDataAttribute, TextFormIsTheHeaderAlone) {
    std::string memory(4, '\1');
    Raw_PixelDataSource_Byte s(&memory[0], 0, 2, 2, 1, 1, nullptr, 0);
    TransferSyntax ts(kExplicitLE);
    OtherUnspecifiedLargeAttribute a(kPixelData, &s, 2, 2, 1, 1, &ts, 0, 8, 8, 7, 0xFFFFFFFF);
    std::ostringstream os;
    TextOutputStream text(os);
    a.write(text, nullptr, false);
    // Flushed before os is looked at, so that no text is still held back in the stream on top of
    // it.
    text.flush();
    EXPECT_NE(os.str().find("VR=<OB>"), std::string::npos) << os.str();
    // Four samples of one byte each give the length 4, which needs no padding.
    EXPECT_NE(os.str().find("VL=<0x0004>"), std::string::npos) << os.str();
    EXPECT_EQ(os.str().find("["), std::string::npos) << os.str();
    EXPECT_EQ(s.read(), 2u);  // the first row: nothing was pulled from the source
}
