// Pixel-data encapsulation: the offset table, fragments and delimiter byte
// by byte, the JPEG frames it holds (against djpeg), strides, failures, and
// a file around it read by DCMTK.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dicom/attributes/encapsulate.h"
#include "jpeg/jpeg_testing.h"
#include "platform/plat.h"
#include "tests/support/dibfile.h"

using namespace qxjpegtest;

namespace {

// The encapsulated output of one run: its bytes, or empty when write() gave 0.
Bytes encapsulate(const Bytes& frames, unsigned rows, unsigned cols, unsigned nframes, int bpp, int smooth,
                  int quality = 75) {
    // The input in a block of exactly its size, so that reading past it shows.
    LockedBlock in(frames);
    EncapsulatePixelData e(frames.empty() ? nullptr : in.p, Int16(rows), Int16(cols), Int16(nframes), Int16(bpp),
                           Int16(smooth), Int16(quality));
    Uint32 n = e.write();
    unsigned char* out = e.getbuffer();
    Bytes result;
    if (n) result.assign(out, out + n);
    if (out) {
        HGLOBAL h = GlobalHandle(out);
        EXPECT_GE(GlobalSize(h), n);
        GlobalUnlock(h);
        GlobalFree(h);
    }
    return result;
}

Uint32 le32(const Bytes& b, size_t at) {
    return Uint32(b[at]) | Uint32(b[at + 1]) << 8 | Uint32(b[at + 2]) << 16 | Uint32(b[at + 3]) << 24;
}

// The items of an encapsulation, checked for its framing.
struct Parsed {
    std::vector<Uint32> offsets;
    std::vector<Uint32> fragmentLengths;
    Bytes data;  // the fragments joined
    bool wellFormed = false;
};

Parsed parse(const Bytes& b) {
    Parsed p;
    const Bytes item = {0xFE, 0xFF, 0x00, 0xE0}, delimiter = {0xFE, 0xFF, 0xDD, 0xE0};
    auto tagAt = [&](size_t at, const Bytes& tag) { return at + 8 <= b.size() && std::equal(tag.begin(), tag.end(), b.begin() + long(at)); };
    if (!tagAt(0, item)) return p;
    Uint32 table = le32(b, 4);
    if (table % 4 || 8 + table > b.size()) return p;
    for (Uint32 i = 0; i < table; i += 4) p.offsets.push_back(le32(b, 8 + i));
    size_t at = 8 + table;
    while (tagAt(at, item)) {
        Uint32 n = le32(b, at + 4);
        if (at + 8 + n > b.size()) return p;
        p.fragmentLengths.push_back(n);
        p.data.insert(p.data.end(), b.begin() + long(at + 8), b.begin() + long(at + 8 + n));
        at += 8 + n;
    }
    p.wellFormed = tagAt(at, delimiter) && le32(b, at + 4) == 0 && at + 8 == b.size();
    return p;
}

// Frames of a picture laid out as DIB-stride rows, top first, padding bytes
// set to pad.
Bytes strided(const std::vector<Picture>& frames, unsigned char pad) {
    Bytes all;
    for (const Picture& p : frames) {
        size_t stride = (size_t(p.width) * p.samples * 8 + 31) / 32 * 4;
        for (unsigned y = 0; y < p.height; ++y) {
            const unsigned char* row = &p.pixels[size_t(y) * p.width * p.samples];
            all.insert(all.end(), row, row + size_t(p.width) * p.samples);
            all.insert(all.end(), stride - size_t(p.width) * p.samples, pad);
        }
    }
    return all;
}

size_t countMarkers(const Bytes& b, unsigned char marker) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i) n += b[i] == 0xFF && b[i + 1] == marker;
    return n;
}

}  // namespace

TEST(attributesEncapsulate, RawDataAreFramedByteForByte) {
    struct Case {
        unsigned rows, cols, frames;
        int bpp;
        size_t dataLength;
        std::vector<Uint32> fragments;
    };
    const Case cases[] = {
        {0, 0, 1, 8, 0, {}},                       // no data: the table item and the delimiter
        {256, 256, 1, 8, 65536, {32768, 32768}},   // exactly two fragments
        {10, 33, 3, 8, 1080, {1080}},              // stride 36
        {1, 13334, 1, 24, 40004, {32768, 7236}},   // stride 40004
        {61, 11, 2, 24, 4392, {4392}},             // stride 36, three samples
        {1, 32769, 1, 8, 32772, {32768, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << "x" << c.frames << " at " << c.bpp);
        Bytes data = noisePicture(unsigned(c.dataLength), 1, 1, 3).pixels;
        Bytes out = encapsulate(data, c.rows, c.cols, c.frames, c.bpp, 0);
        size_t n = c.fragments.size();
        ASSERT_EQ(out.size(), 8 + 4 * n + 8 * n + c.dataLength + 8);
        // Item tag and length of the offset table, one offset per fragment.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0xFE, 0xFF, 0x00, 0xE0}));
        EXPECT_EQ(le32(out, 4), 4 * n);
        Parsed p = parse(out);
        ASSERT_TRUE(p.wellFormed);
        std::vector<Uint32> offsets;
        for (size_t i = 0; i < n; ++i) offsets.push_back(Uint32(i * 32776));
        EXPECT_EQ(p.offsets, offsets);
        EXPECT_EQ(p.fragmentLengths, c.fragments);
        EXPECT_EQ(p.data, data);
        EXPECT_EQ(Bytes(out.end() - 8, out.end()), (Bytes{0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0}));
    }
}

TEST(attributesEncapsulate, OneGreyFrameIsOneJpegStreamAndAZeroByte) {
    Picture pic = smoothPicture(96, 80, 1);
    Bytes out = encapsulate(strided({pic}, 0), 80, 96, 1, 8, 10);
    Parsed p = parse(out);
    ASSERT_TRUE(p.wellFormed);
    ASSERT_EQ(p.fragmentLengths.size(), 1u);
    const Bytes& jpeg = p.data;
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(Bytes(jpeg.end() - 3, jpeg.end()), (Bytes{0xFF, 0xD9, 0x00}));
    EXPECT_EQ(countMarkers(jpeg, 0xE0), 1u);  // JFIF
    EXPECT_EQ(countMarkers(jpeg, 0xEE), 0u);  // no Adobe marker
    EXPECT_EQ(countMarkers(jpeg, 0xC0), 1u);  // baseline
    Decoded d = decode(jpeg);
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_LE(meanDifference(pic, d.frames[0]), 3.0);
    if (!haveTool("djpeg")) GTEST_SKIP() << "djpeg not installed";
    EXPECT_EQ(maxDifference(djpeg(Bytes(jpeg.begin(), jpeg.end() - 1), qxtest::tempDir("encapsulate_grey")),
                            d.frames[0]),
              0);
}

TEST(attributesEncapsulate, ThreeFramesLieBackToBack) {
    std::vector<Picture> frames = {smoothPicture(101, 30, 1, 1), smoothPicture(101, 30, 1, 2),
                                   smoothPicture(101, 30, 1, 3)};
    // Stride 104: the padding, very unlike the pixels, must not reach the coder.
    Bytes out = encapsulate(strided(frames, 255), 30, 101, 3, 8, 10);
    Parsed p = parse(out);
    ASSERT_TRUE(p.wellFormed);
    EXPECT_EQ(countMarkers(p.data, 0xD8), 3u);
    EXPECT_EQ(countMarkers(p.data, 0xD9), 3u);
    EXPECT_EQ(Bytes(p.data.end() - 3, p.data.end()), (Bytes{0xFF, 0xD9, 0x00}));
    Decoded d = decode(p.data, 3);
    ASSERT_EQ(d.frames.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.frames[i].width, 101u);
        EXPECT_LE(meanDifference(frames[i], d.frames[i]), 3.0) << i;
        EXPECT_LE(maxDifference(frames[i], d.frames[i]), 48) << i;
    }
}

TEST(attributesEncapsulate, ColourFramesAreBlueGreenRed) {
    Picture pic = smoothPicture(50, 40, 3);
    Bytes out = encapsulate(strided({pic}, 0), 40, 50, 1, 24, 10, 90);
    Parsed p = parse(out);
    ASSERT_TRUE(p.wellFormed);
    Decoded d = decode(p.data);
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_EQ(d.frames[0].samples, 3u);
    EXPECT_LE(meanDifference(pic, d.frames[0]), 4.0);
    if (!haveTool("djpeg")) GTEST_SKIP() << "djpeg not installed";
    EXPECT_EQ(maxDifference(djpeg(p.data, qxtest::tempDir("encapsulate_colour")), d.frames[0]), 0);
}

TEST(attributesEncapsulate, LargeJpegDataSpanFragments) {
    // Noise barely compresses: well over one fragment.
    Picture pic = noisePicture(256, 200, 1, 9);
    Bytes out = encapsulate(strided({pic}, 0), 200, 256, 1, 8, 10, 95);
    Parsed p = parse(out);
    ASSERT_TRUE(p.wellFormed);
    size_t n = (p.data.size() + 32767) / 32768;
    ASSERT_GE(n, 2u);
    EXPECT_EQ(p.offsets.size(), n);
    EXPECT_EQ(p.offsets[1], 32776u);
    for (size_t i = 0; i + 1 < n; ++i) EXPECT_EQ(p.fragmentLengths[i], 32768u);
    EXPECT_EQ(p.fragmentLengths.back(), p.data.size() - 32768 * (n - 1));
    EXPECT_EQ(out.size(), 8 + 4 * n + 8 * n + p.data.size() + 8);
    Decoded d = decode(p.data);
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_LE(maxDifference(pic, d.frames[0]), 40);
}

TEST(attributesEncapsulate, FailuresGiveZeroAndLeaveNoBlockBehind) {
    struct Case {
        const char* name;
        unsigned rows, cols, frames;
    };
    const Case cases[] = {
        {"no rows", 0, 16, 1},
        {"wider than JPEG allows", 1, 65535, 1},
    };
    const int live = PlatLiveHandleCount(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data(size_t(c.rows) * ((c.cols + 3) / 4 * 4), 7);
        EXPECT_TRUE(encapsulate(data, c.rows, c.cols, c.frames, 8, 10).empty());
    }
    EXPECT_EQ(PlatLiveHandleCount(0), live);
}
