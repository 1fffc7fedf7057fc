/*
 * Tests the engine's DIB and DDB operations by building small DIBs in global memory, running TDCM
 * methods on them and reading the results back byte by byte. View locks a block and finds its
 * header, table and rows, and the other helpers build inputs or work out what to expect. The
 * fixture compares live block counts around a test, so a test that uses it has to free inputs and
 * results alike. DIB rows count from the bottom of the picture, DDB pixels from the top.
 */
#include "dicom/engine/tdcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/plat.h"
#include "platform/win32.h"
#include "tests/support/dibfile.h"

namespace {

// A locked view of a DIB made by the code under test.
struct View {
    HGLOBAL h;
    BYTE* p;
    // p is null when the lock fails, and the accessors read through it unchecked. View does not
    // own the block, so the test still frees it.
    explicit View(HGLOBAL handle) : h(handle), p(static_cast<BYTE*>(GlobalLock(handle))) {}
    ~View() {
        if (p) GlobalUnlock(h);
    }
    const BITMAPINFOHEADER& bi() const { return *reinterpret_cast<const BITMAPINFOHEADER*>(p); }
    // A biClrUsed of 0 stands for a full table at 8 bits or fewer: 256 entries at 8 bits, 2 at 1
    // bit.
    DWORD entries() const {
        if (bi().biClrUsed) return bi().biClrUsed;
        return bi().biBitCount <= 8 ? 1u << bi().biBitCount : 0u;
    }
    // Rounded up to whole 4 bytes: 5 pixels of 24 bits take 15 bytes, so the stride is 16.
    DWORD stride() const { return WIDTHBYTES(DWORD(bi().biWidth) * bi().biBitCount); }
    // Row 0 follows the 40-byte header and the table and is the bottom of the picture; the top is
    // row(biHeight - 1).
    BYTE* row(int y) const { return p + 40 + entries() * 4 + y * stride(); }
    const RGBQUAD* table() const { return reinterpret_cast<const RGBQUAD*>(p + 40); }
};

// The bits of pixel x of a row as an integer (1 to 4 bytes, or an index of 1 or 4 bits).
unsigned pixelAt(const BYTE* row, int x, int bits) {
    // The leftmost pixel sits in the high bits. At 4 bits, x = 2 is in byte 1 with a shift of 4,
    // and x = 3 in the same byte with a shift of 0.
    if (bits < 8) {
        const int perByte = 8 / bits;
        return (row[x / perByte] >> ((perByte - 1 - x % perByte) * bits)) & ((1u << bits) - 1);
    }
    unsigned v = 0;
    for (int i = 0; i < bits / 8; ++i) v |= unsigned(row[x * (bits / 8) + i]) << (8 * i);
    return v;
}

// A DIB whose pixel bytes run through all byte values in a scrambled order,
// so no two bytes of a small DIB are alike.
HGLOBAL countingDib(int w, int h, int bits) {
    HGLOBAL d = qxtest::makeDib(w, h, bits);
    View v(d);
    // The multiplier is odd, so the formula takes 256 different byte values before it repeats; n
    // wraps as a BYTE on larger DIBs.
    BYTE n = 1;
    for (int y = 0; y < h; ++y)
        for (DWORD x = 0; x < (DWORD(w) * bits + 7) / 8; ++x, ++n) v.row(y)[x] = BYTE(n * 0x9D + 0x5A);
    return d;
}

// A copy of a DIB with its header changed, in a block of `extra` bytes more or less.
HGLOBAL cloneWith(HGLOBAL src, const std::function<void(BITMAPINFOHEADER&)>& edit, long extra = 0) {
    // A negative extra cuts the block short while the header still promises the full rows. GHND
    // zeroes the block, so bytes added by a positive extra are 0.
    const DWORD size = GlobalSize(src);
    HGLOBAL d = GlobalAlloc(GHND, DWORD(long(size) + extra));
    auto* q = static_cast<BYTE*>(GlobalLock(d));
    auto* s = static_cast<BYTE*>(GlobalLock(src));
    std::memcpy(q, s, std::min<DWORD>(size, DWORD(long(size) + extra)));
    edit(*reinterpret_cast<BITMAPINFOHEADER*>(q));
    GlobalUnlock(src);
    GlobalUnlock(d);
    return d;
}

class EngineDibHelpers : public ::testing::Test {
protected:
    // Made before SetUp and destroyed after TearDown, so blocks it holds from construction are in
    // both counts.
    TDCM engine;
    int blocksBefore = 0;
    void SetUp() override { blocksBefore = PlatLiveHandleCount(0); }
    void TearDown() override {
        // Some tests switch the screen to 8 or 24 bits, which would carry over into the next test.
        PlatSetScreenDepth(32);
        EXPECT_EQ(PlatLiveHandleCount(0), blocksBefore) << "a block was leaked";
    }
};

// ---- Make_A_DIB2 -----------------------------------------------------------------------------

TEST_F(EngineDibHelpers, FrameToDibFlipsRowsAndTakesThePalette) {
    struct Case {
        const char* name;
        int bitsAllocated, samples;
        bool palette;
        WORD dibBits;
        DWORD entries;
    };
    const Case cases[] = {
        {"8-bit indexed", 8, 1, true, 8, 256},
        {"24-bit colour", 8, 3, false, 24, 0},
        {"16-bit with a palette: one index per row start", 16, 1, true, 8, 256},
        {"16-bit without a palette", 16, 1, false, 16, 0},
    };
    std::vector<RGBQUAD> palette(256);
    for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{BYTE(i), BYTE(255 - i), BYTE(i / 2), 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int rows = 3, cols = 3;
        // Source rows are padded too. Three 16-bit pixels fill 8 bytes, but the 8-bit DIB made
        // from them has a stride of 4, so the compare below takes the first 4 bytes of each source
        // row.
        const DWORD srcStride = WIDTHBYTES(DWORD(cols) * c.bitsAllocated * c.samples);
        std::vector<BYTE> data(srcStride * rows);
        for (size_t i = 0; i < data.size(); ++i) data[i] = BYTE(i + 1);
        DicomFrameShape shape{rows, cols, c.samples, c.bitsAllocated};
        HGLOBAL d = engine.Make_A_DIB2(shape, data.data(), data.size(), c.palette ? palette.data() : nullptr,
                                       c.dibBits, 0, 0);
        ASSERT_NE(d, 0u);
        {
            View v(d);
            EXPECT_EQ(v.bi().biSize, 40u);
            EXPECT_EQ(v.bi().biWidth, cols);
            EXPECT_EQ(v.bi().biHeight, rows);
            EXPECT_EQ(v.bi().biBitCount, c.dibBits);
            EXPECT_EQ(v.bi().biCompression, DWORD(BI_RGB));
            EXPECT_EQ(v.bi().biClrUsed, c.entries);
            const DWORD stride = v.stride();
            EXPECT_EQ(GlobalSize(d), 40 + c.entries * 4 + rows * stride);
            if (c.entries) {
                EXPECT_EQ(std::memcmp(v.table(), palette.data(), c.entries * 4), 0);
            }
            // The first source row is the top of the picture: the last DIB row.
            for (int i = 0; i < rows; ++i)
                EXPECT_EQ(std::memcmp(v.row(rows - 1 - i), &data[i * srcStride], stride), 0) << "row " << i;
        }
        GlobalFree(d);
    }
}

// The shapes are set against 256 bytes of data. 17 rows of 16 bytes need 272, just too many. 30000
// * 30000 * 3 is 2,700,000,000, beyond a signed 32-bit integer, so a size worked out in that type
// could not be compared correctly.
TEST_F(EngineDibHelpers, FrameToDibRefusesWhatItCannotLayOut) {
    std::vector<BYTE> data(64 * 4);
    struct Case {
        const char* name;
        DicomFrameShape shape;
        const void* data;
        size_t bytes;
    };
    const Case cases[] = {
        {"12 bits allocated", {2, 2, 1, 12}, data.data(), data.size()},
        {"32 bits a pixel", {2, 2, 4, 8}, data.data(), data.size()},
        {"no rows", {0, 2, 1, 8}, data.data(), data.size()},
        {"negative columns", {2, -2, 1, 8}, data.data(), data.size()},
        {"no data", {2, 2, 1, 8}, nullptr, 0},
        {"data shorter than the rows", {17, 16, 1, 8}, data.data(), data.size()},
        {"huge frame, little data", {30000, 30000, 3, 8}, data.data(), data.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine.Make_A_DIB2(c.shape, c.data, c.bytes, nullptr, 8, 0, 0), 0u);
    }
}

// Both calls ask for 24 bits and differ in the sixth argument. With 0 the DIB keeps the 8 bits of
// the frame; with 1 its indexes are turned into colours through the palette.
TEST_F(EngineDibHelpers, FrameToDibConvertsToTheResolutionOnlyWhenDithering) {
    std::vector<RGBQUAD> palette(256);
    for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    palette[7] = RGBQUAD{10, 20, 30, 0};
    std::vector<BYTE> data(4 * 2, 7);
    DicomFrameShape shape{2, 4, 1, 8};
    HGLOBAL kept = engine.Make_A_DIB2(shape, data.data(), data.size(), palette.data(), 24, 0, 0);
    HGLOBAL wide = engine.Make_A_DIB2(shape, data.data(), data.size(), palette.data(), 24, 1, 0);
    ASSERT_NE(kept, 0u);
    ASSERT_NE(wide, 0u);
    EXPECT_EQ(View(kept).bi().biBitCount, 8);
    {
        View v(wide);
        ASSERT_EQ(v.bi().biBitCount, 24);
        EXPECT_EQ(v.row(1)[9], 10);  // B, G, R of the palette entry
        EXPECT_EQ(v.row(1)[10], 20);
        EXPECT_EQ(v.row(1)[11], 30);
    }
    GlobalFree(kept);
    GlobalFree(wide);
}

// ---- depth changes ---------------------------------------------------------------------------

// A 16-bit DIB of one row holding the given pixel values.
HGLOBAL sixteenBitRow(std::initializer_list<Uint16> values) {
    HGLOBAL d = qxtest::makeDib(int(values.size()), 1, 16);
    View v(d);
    int x = 0;
    for (Uint16 value : values) {
        v.row(0)[2 * x] = BYTE(value);
        v.row(0)[2 * x + 1] = BYTE(value >> 8);
        ++x;
    }
    return d;
}

// The field positions come from the engine's bit members, not from the DIB, so they are set before
// the conversion. Fields are divided by 32, not 31, which is why a full field gives 247 and not
// 255.
TEST_F(EngineDibHelpers, SixteenBitsWidenByTheDatasetsBits) {
    engine.m_Bits_Allocated = 16;
    engine.m_Bits_Stored = 15;
    engine.m_High_Bit = 14;
    // Fields at bits 10-14, 5-9 and 0-4 give the first, second and third byte.
    HGLOBAL src = sixteenBitRow({Uint16(31 << 10), Uint16(31 << 5 | 16), 0x7FFF});
    HGLOBAL wide = engine.convert16to24(src);
    ASSERT_NE(wide, 0u);
    {
        View v(wide);
        EXPECT_EQ(v.bi().biBitCount, 24);
        EXPECT_EQ(v.bi().biClrUsed, 0u);
        const BYTE expected[9] = {247, 0, 0, 0, 247, 127, 247, 247, 247};  // trunc(31/32*255), trunc(16/32*255)
        EXPECT_EQ(std::memcmp(v.row(0), expected, 9), 0);
    }
    // An engine that has read no dataset gives black pixels.
    TDCM fresh;
    HGLOBAL black = fresh.convert16to24(src);
    ASSERT_NE(black, 0u);
    {
        View v(black);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(v.row(0)[i], 0) << i;
    }
    // Nonsense bit values never shift out of range.
    TDCM odd;
    odd.m_Bits_Allocated = 8;
    odd.m_Bits_Stored = 32767;
    odd.m_High_Bit = -5;
    HGLOBAL oddResult = odd.convert16to24(src);
    EXPECT_NE(oddResult, 0u);
    for (HGLOBAL h : {src, wide, black, oddResult}) GlobalFree(h);
}

// The weights are 11 for blue, 59 for green and 30 for red, so the second pixel is 2190 / 100 =
// 21. White gets index 255, but the table holds 254 there, as it holds 127 at 128.
TEST_F(EngineDibHelpers, TwentyFourBitsToGrey) {
    HGLOBAL src = qxtest::makeDib(2, 1, 24);
    {
        View v(src);
        const BYTE px[6] = {255, 255, 255, 10, 20, 30};
        std::memcpy(v.row(0), px, 6);
    }
    HGLOBAL grey = TDCM::create24bitGrayDIB(src);
    ASSERT_NE(grey, 0u);
    {
        View v(grey);
        EXPECT_EQ(v.bi().biBitCount, 8);
        EXPECT_EQ(v.bi().biClrUsed, 256u);
        EXPECT_EQ(v.table()[255].rgbRed, 254);
        EXPECT_EQ(v.table()[128].rgbGreen, 127);
        EXPECT_EQ(v.table()[0].rgbBlue, 0);
        EXPECT_EQ(v.row(0)[0], 255);
        EXPECT_EQ(v.row(0)[1], (10 * 11 + 20 * 59 + 30 * 30) / 100);
        EXPECT_EQ(v.row(0)[2], 0);  // padding
    }
    HGLOBAL eight = qxtest::makeDib(2, 1, 8);
    EXPECT_EQ(TDCM::create24bitGrayDIB(eight), 0u);
    GlobalFree(eight);
    GlobalFree(src);
    GlobalFree(grey);
}

TEST_F(EngineDibHelpers, DepthChanges) {
    engine.m_Bits_Allocated = 16;
    engine.m_Bits_Stored = 15;
    engine.m_High_Bit = 14;
    struct Case {
        const char* name;
        int srcBits;
        Int16 dst;
        DWORD flags;
        WORD resultBits;  // 0: no DIB made
    };
    // A flags value of 8 asks for grey and wins over the target depth, so 16 to 24 gives 8 bits.
    // Equal depths with flags 0 give null, as a malformed DIB does.
    const Case cases[] = {
        {"same depth", 8, 8, 0, 0},
        {"16 to 24 widens", 16, 24, 0, 24},
        {"16 to 8 widens, then greys", 16, 8, 0, 8},
        {"16 to 24 grey", 16, 24, 8, 8},
        {"8 to 24", 8, 24, 0, 24},
        {"1 to 8", 1, 8, 0, 8},
        {"24 to 8", 24, 8, 0, 8},
        {"24 to 1", 24, 1, 0, 1},
        {"24 grey", 24, 8, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HGLOBAL src = countingDib(5, 3, c.srcBits);
        HGLOBAL out = engine.CVTDIB(src, c.dst, c.flags);
        if (c.resultBits == 0) {
            EXPECT_EQ(out, 0u);
        } else {
            ASSERT_NE(out, 0u);
            EXPECT_NE(out, src);
            EXPECT_EQ(View(out).bi().biBitCount, c.resultBits);
            GlobalFree(out);
        }
        EXPECT_NE(GlobalSize(src), 0u);  // the input stays the caller's
        GlobalFree(src);
    }
}

// ---- malformed DIBs ---------------------------------------------------------------------------

TEST_F(EngineDibHelpers, MalformedDibsGiveNoResult) {
    // Each clone has one thing wrong. A 24-bit row is 12 bytes, so losing 10 bytes cuts into the
    // last one; 100000 table entries would need 400000 bytes; the last clone keeps 20 bytes, half
    // a header.
    HGLOBAL good24 = qxtest::makeDib(4, 4, 24);
    HGLOBAL good16 = qxtest::makeDib(4, 4, 16);
    std::vector<HGLOBAL> bad = {
        cloneWith(good24, [](BITMAPINFOHEADER&) {}, -10),                          // rows cut short
        cloneWith(good24, [](BITMAPINFOHEADER& b) { b.biBitCount = 7; }),          // no such depth
        cloneWith(good24, [](BITMAPINFOHEADER& b) { b.biHeight = 0x7FFFFFFF; }),  // rows far beyond the block
        cloneWith(good24, [](BITMAPINFOHEADER& b) { b.biWidth = -4; }),
        cloneWith(good24, [](BITMAPINFOHEADER& b) { b.biCompression = BI_RLE8; }),
        cloneWith(good16, [](BITMAPINFOHEADER& b) { b.biClrUsed = 100000; }),     // table beyond the block
        cloneWith(good24, [](BITMAPINFOHEADER&) {}, -(long(GlobalSize(good24)) - 20)),  // a cut header
    };
    engine.m_Bits_Allocated = 16;
    engine.m_Bits_Stored = 12;
    engine.m_High_Bit = 11;
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(engine.CVTDIB(bad[i], 8, 0), 0u);
        EXPECT_EQ(engine.convert16to24(bad[i]), 0u);
        EXPECT_EQ(TDCM::create24bitGrayDIB(bad[i]), 0u);
        EXPECT_EQ(TDCM::ScaleDIB(3, 200, 200, bad[i]), 0u);
        // Starting at 99 shows that DibtoDdb sets both outputs to 0 on failure and does not leave
        // them untouched.
        DWORD ddb = 99, pal = 99;
        {
            View v(bad[i]);
            EXPECT_EQ(engine.DibtoDdb(&v.bi(), &ddb, &pal), -1);
        }
        EXPECT_EQ(ddb, 0u);
        EXPECT_EQ(pal, 0u);
        GlobalFree(bad[i]);
    }
    EXPECT_EQ(engine.CVTDIB(0, 8, 0), 0u);
    EXPECT_EQ(TDCM::ScaleDIB(0, 0, 0, 0), 0u);
    GlobalFree(good24);
    GlobalFree(good16);
}

// ---- scaling ------------------------------------------------------------------------------------

TEST(EngineScaling, NewRectDimensions) {
    // applyX and applyY are sizes in mode 1 and percentages in mode 3. Mode 2 sets the longer side
    // to applyX, so 480 x 640 with 320 becomes 240 x 320, and mode 4 applies one percentage to
    // both sides; these two ignore applyY.
    struct Case {
        Int16 oldX, oldY, mode, applyX, applyY, newX, newY;
    };
    const Case cases[] = {
        {640, 480, 1, 100, 50, 100, 50},
        {640, 480, 2, 320, 0, 320, 240},
        {480, 640, 2, 320, 999, 240, 320},
        {640, 480, 3, 50, 25, 320, 120},
        {640, 480, 4, 50, 999, 320, 240},
        {640, 480, 0, 7, 7, 640, 480},
        {640, 480, 9, 7, 7, 640, 480},
        {640, 480, -1, 7, 7, 640, 480},
        // Edge values: nothing, negative, beyond 16 bits, no extent.
        {640, 480, 3, 0, 0, 0, 0},
        {640, 480, 4, -50, 0, -320, -240},
        {640, 480, 3, 32767, 32767, 32767, 32767},
        {640, 480, 4, 32767, 0, 32767, 32767},
        {0, 0, 2, 320, 0, 0, 0},
        {0, 0, 4, 50, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The return is 1 even for empty or negative sizes, so callers have to check the extents.
        // 640 at 32767 percent is about 209,708 and is held at 32767.
        Int16 nx = -7, ny = -7;
        EXPECT_EQ(TDCM::ComputeNewRectDimensions(c.oldX, c.oldY, c.mode, c.applyX, c.applyY, &nx, &ny), 1);
        EXPECT_EQ(nx, c.newX) << c.oldX << "x" << c.oldY << " mode " << c.mode << " " << c.applyX;
        EXPECT_EQ(ny, c.newY) << c.oldX << "x" << c.oldY << " mode " << c.mode << " " << c.applyY;
    }
}

// The source index whose spread covers destination index d last: each source
// index i covers [trunc(i * ratio), trunc(i * ratio) + run).
int lastWriter(int d, int srcCount, double ratio) {
    // Growing by 11 / 5 = 2.2 gives a run of ceil(2.7) = 3. Source 0 covers 0 to 2 and source 1
    // covers 2 to 4, so both reach destination 2 and the later one wins.
    const int run = ratio > 1 ? int(std::ceil(ratio + 0.5)) : 1;
    int found = -1;
    double sum = 0;
    // When shrinking by 2 / 5 = 0.4, the sums 0, 0.4 and 0.8 truncate to 0, so destination 0 ends
    // up with source 2. The result is -1 when no source covers d.
    for (int i = 0; i < srcCount; ++i, sum += ratio) {
        const int start = int(sum);
        if (start <= d && d < start + run) found = i;
    }
    return found;
}

// Sizes are truncated: 150 percent of 5 is 7.5, giving 7. Row and column are mapped separately
// through lastWriter, and the depths cover packed indexes as well as whole-byte pixels.
TEST_F(EngineDibHelpers, ScalingModesMatchNearestPixelSpreading) {
    struct Case {
        const char* name;
        Int16 mode, x, y;
        int w, h;  // expected size
    };
    const Case modes[] = {
        {"mode 0 copies", 0, 1, 1, 5, 3},
        {"mode 1 exact size", 1, 11, 2, 11, 2},
        {"mode 2 longer side", 2, 10, 0, 10, 6},
        {"mode 3 per axis percent", 3, 150, 300, 7, 9},
        {"mode 4 percent, aspect kept", 4, 40, 0, 2, 1},
    };
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        for (const Case& c : modes) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + " bits");
            HGLOBAL src = countingDib(5, 3, bits);
            HGLOBAL out = TDCM::ScaleDIB(c.mode, c.x, c.y, src);
            ASSERT_NE(out, 0u);
            View s(src), d(out);
            ASSERT_EQ(d.bi().biWidth, c.w);
            ASSERT_EQ(d.bi().biHeight, c.h);
            EXPECT_EQ(d.bi().biBitCount, bits);
            EXPECT_EQ(d.bi().biSizeImage, s.bi().biSizeImage);  // kept from the source
            // The block size follows the new stride and height, not biSizeImage, which still
            // describes the source.
            EXPECT_EQ(GlobalSize(out), 40 + s.entries() * 4 + c.h * d.stride());
            EXPECT_EQ(std::memcmp(d.table(), s.table(), s.entries() * 4), 0);
            for (int y = 0; y < c.h; ++y) {
                // The ratio uses the truncated height: 3 rows at 40 percent become 1, so it is 1 /
                // 3, not 0.4.
                const int sy = lastWriter(y, 3, double(c.h) / 3);
                for (int x = 0; x < c.w; ++x) {
                    const int sx = lastWriter(x, 5, double(c.w) / 5);
                    ASSERT_GE(sx, 0);
                    ASSERT_GE(sy, 0);
                    ASSERT_EQ(pixelAt(d.row(y), x, bits), pixelAt(s.row(sy), sx, bits)) << "pixel " << x << "," << y;
                }
            }
            GlobalFree(src);
            GlobalFree(out);
        }
    }
}

// By lastWriter's rule a ratio of 2 gives runs of ceil(2.5) = 3. Pixel 1 spreads over columns 0 to
// 2 and pixel 2 then overwrites column 2, so the even blocks depend on writing sources in
// ascending order.
TEST_F(EngineDibHelpers, ScalingDoublesATwoByTwoIntoBlocks) {
    HGLOBAL src = qxtest::makeDib(2, 2, 8);
    {
        View v(src);
        const BYTE rows[2][2] = {{1, 2}, {3, 4}};
        std::memcpy(v.row(0), rows[0], 2);
        std::memcpy(v.row(1), rows[1], 2);
    }
    HGLOBAL out = TDCM::ScaleDIB(3, 200, 200, src);
    ASSERT_NE(out, 0u);
    View d(out);
    const BYTE expected[4][4] = {{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 4, 4}, {3, 3, 4, 4}};
    for (int y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(d.row(y), expected[y], 4), 0) << "row " << y;
    GlobalFree(src);
    GlobalFree(out);
}

// ComputeNewRectDimensions lets zero and negative sizes through, so ScaleDIB has to turn them into
// null itself. One percent of 5 x 3 truncates to 0 x 0.
TEST_F(EngineDibHelpers, ScalingEdgeValues) {
    HGLOBAL src = countingDib(5, 3, 24);
    struct Case {
        const char* name;
        Int16 mode, x, y;
        int w, h;  // 0: null
    };
    const Case cases[] = {
        {"zero percent", 3, 0, 100, 0, 0},
        {"negative size", 1, -5, 3, 0, 0},
        {"negative percent", 4, -100, 0, 0, 0},
        {"shrunk below a pixel", 4, 1, 0, 0, 0},
        {"huge width", 1, 32767, 1, 32767, 1},
        {"unknown mode", 77, 1, 1, 5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HGLOBAL out = TDCM::ScaleDIB(c.mode, c.x, c.y, src);
        if (c.w == 0) {
            EXPECT_EQ(out, 0u);
            continue;
        }
        ASSERT_NE(out, 0u);
        EXPECT_EQ(View(out).bi().biWidth, c.w);
        EXPECT_EQ(View(out).bi().biHeight, c.h);
        GlobalFree(out);
    }
    GlobalFree(src);
}

// ---- DIB to DDB and back -----------------------------------------------------------------------

BITMAP bitmapOf(DWORD ddb) {
    BITMAP bm{};
    GetObjectA(ddb, sizeof bm, &bm);
    return bm;
}

// pal starts at 7 to show that it is cleared when there is no palette. DIB row 1 is the top and is
// read back at y = 0, so a flipped picture would fail here.
TEST_F(EngineDibHelpers, DdbOfATrueColourDibShowsItsPixels) {
    HGLOBAL src = qxtest::makeDib(3, 2, 24);
    {
        View v(src);
        const BYTE top[9] = {255, 0, 0, 0, 255, 0, 0, 0, 255};  // blue, green, red
        std::memcpy(v.row(1), top, 9);
    }
    const int bitmaps = PlatLiveHandleCount(OBJ_BITMAP), palettes = PlatLiveHandleCount(OBJ_PAL);
    DWORD ddb = 0, pal = 7;
    {
        View v(src);
        ASSERT_EQ(engine.DibtoDdb(&v.bi(), &ddb, &pal), 1);
    }
    EXPECT_EQ(pal, 0u);
    EXPECT_EQ(bitmapOf(ddb).bmWidth, 3);
    EXPECT_EQ(bitmapOf(ddb).bmHeight, 2);
    EXPECT_EQ(PlatGetBitmapPixel(ddb, 0, 0), RGB(0, 0, 255));
    EXPECT_EQ(PlatGetBitmapPixel(ddb, 1, 0), RGB(0, 255, 0));
    EXPECT_EQ(PlatGetBitmapPixel(ddb, 2, 0), RGB(255, 0, 0));
    EXPECT_EQ(PlatGetBitmapPixel(ddb, 2, 1), RGB(0, 0, 0));
    DeleteObject(ddb);
    EXPECT_EQ(PlatLiveHandleCount(OBJ_BITMAP), bitmaps);
    EXPECT_EQ(PlatLiveHandleCount(OBJ_PAL), palettes);
    GlobalFree(src);
}

// The DDB holds palette indexes here, and the caller deletes the returned palette too. Table
// entries start with blue and PALETTEENTRY with red, so {30, 20, 200} has to become peRed 200 and
// peBlue 30.
TEST_F(EngineDibHelpers, DdbOnAPaletteScreenRealisesTheTable) {
    ASSERT_TRUE(PlatSetScreenDepth(8));
    HGLOBAL src = qxtest::makeDib(4, 1, 8);
    {
        View v(src);
        auto* table = reinterpret_cast<RGBQUAD*>(v.p + 40);
        table[1] = RGBQUAD{30, 20, 200, 0};
        table[2] = RGBQUAD{10, 180, 90, 0};
        const BYTE px[4] = {1, 2, 1, 0};
        std::memcpy(v.row(0), px, 4);
    }
    DWORD ddb = 0, pal = 0;
    {
        View v(src);
        ASSERT_EQ(engine.DibtoDdb(&v.bi(), &ddb, &pal), 1);
    }
    ASSERT_NE(pal, 0u);
    PALETTEENTRY entries[256];
    EXPECT_EQ(GetPaletteEntries(pal, 0, 256, entries), 256u);
    EXPECT_EQ(entries[1].peRed, 200);
    EXPECT_EQ(entries[1].peBlue, 30);
    EXPECT_EQ(bitmapOf(ddb).bmBitsPixel, 8);
    EXPECT_EQ(PlatGetBitmapPixel(ddb, 0, 0), RGB(200, 20, 30));
    EXPECT_EQ(PlatGetBitmapPixel(ddb, 1, 0), RGB(90, 180, 10));
    EXPECT_EQ(PlatGetBitmapPixel(ddb, 3, 0), RGB(0, 0, 0));
    DeleteObject(ddb);
    DeleteObject(pal);
    GlobalFree(src);
}

// The estimate counts 3 bytes a pixel at 24 bits and 1 at 8 bits. 9,000,000 bytes are over the
// budget, so the size drops to 1777 * 1333 * 3 = 7,106,223 with the aspect kept; half scale needs
// 2,250,000 and stays. The scale is a percentage: 4 percent of 20 x 10 is under a pixel and fails.
TEST_F(EngineDibHelpers, DdbWithinTheBudget) {
    struct Case {
        const char* name;
        int w, h, bits;
        Int16 scale;
        int ddbW, ddbH;  // 0: no bitmap
    };
    const Case cases[] = {
        {"over budget: 9,000,000 estimated", 2000, 1500, 24, 100, 1777, 1333},
        {"over budget at twice the scale", 2000, 1500, 24, 200, 1777, 1333},
        {"within budget, half scale", 2000, 1500, 24, 50, 1000, 750},
        {"8 bits fit whole", 2000, 1500, 8, 100, 2000, 1500},
        {"scale 0", 20, 10, 24, 0, 0, 0},
        {"negative scale", 20, 10, 24, -100, 0, 0},
        {"huge scale: the largest size within the budget", 20, 10, 24, 32767, -1, -1},
        {"shrunk below a pixel", 20, 10, 24, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.m_ddbScale = c.scale;
        HGLOBAL src = qxtest::makeDib(c.w, c.h, c.bits);
        const int palettes = PlatLiveHandleCount(OBJ_PAL), bitmaps = PlatLiveHandleCount(OBJ_BITMAP);
        DWORD ddb = 5, pal = 5;
        Int16 status;
        {
            View v(src);
            status = engine.DibtoDdb(&v.bi(), &ddb, &pal);
        }
        // On failure both outputs go from 5 to 0, and no palette or bitmap made on the way is
        // left.
        if (c.ddbW == 0) {
            EXPECT_EQ(status, -1);
            EXPECT_EQ(ddb, 0u);
            EXPECT_EQ(pal, 0u);
            EXPECT_EQ(PlatLiveHandleCount(OBJ_PAL), palettes);
            EXPECT_EQ(PlatLiveHandleCount(OBJ_BITMAP), bitmaps);
        } else {
            ASSERT_EQ(status, 1);
            BITMAP bm = bitmapOf(ddb);
            if (c.ddbW > 0) {
                EXPECT_EQ(bm.bmWidth, c.ddbW);
                EXPECT_EQ(bm.bmHeight, c.ddbH);
            } else {
                // The exact size is left open here; it has to be wider than 2000 and keep the 2 to
                // 1 shape.
                EXPECT_GT(bm.bmWidth, 100 * c.w);
                EXPECT_EQ(bm.bmHeight, bm.bmWidth / 2);
            }
            const double f = c.bits == 8 ? 1.0 : 3.0;
            EXPECT_LE(double(bm.bmWidth) * bm.bmHeight * f, kDdbBudgetBytes);
            DeleteObject(ddb);
            if (pal) DeleteObject(pal);
        }
        GlobalFree(src);
    }
}

// DIB row 0 is read at y = 1. The top two bits of 0xA0 are 1 and 0, so x = 0 and x = 1 have to
// differ, while x = 1 matches the untouched row above.
TEST_F(EngineDibHelpers, DdbOfABlackAndWhiteDibIsMonochrome) {
    HGLOBAL src = qxtest::makeDib(8, 2, 1);  // table black, white
    {
        View v(src);
        v.row(0)[0] = 0xA0;  // 1 0 1 0 0 0 0 0, the bottom row
    }
    DWORD ddb = 0, pal = 0;
    {
        View v(src);
        ASSERT_EQ(engine.DibtoDdb(&v.bi(), &ddb, &pal), 1);
    }
    EXPECT_EQ(bitmapOf(ddb).bmBitsPixel, 1);
    EXPECT_NE(pal, 0u);
    EXPECT_NE(PlatGetBitmapPixel(ddb, 0, 1), PlatGetBitmapPixel(ddb, 1, 1));
    EXPECT_EQ(PlatGetBitmapPixel(ddb, 1, 1), PlatGetBitmapPixel(ddb, 1, 0));
    DeleteObject(ddb);
    DeleteObject(pal);
    GlobalFree(src);
}

// The 24-bit screen gives the DDB the depth of the source, so the bytes can come back unchanged. 9
// of the 12 bytes of a row are compared; the rest is padding.
TEST_F(EngineDibHelpers, DibOfAHostsDdb) {
    ASSERT_TRUE(PlatSetScreenDepth(24));
    HGLOBAL src = qxtest::makeDib(3, 2, 24);
    {
        View v(src);
        const BYTE px[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
        std::memcpy(v.row(0), px, 9);
    }
    DWORD ddb = 0, pal = 0;
    {
        View v(src);
        ASSERT_EQ(engine.DibtoDdb(&v.bi(), &ddb, &pal), 1);
    }
    ASSERT_EQ(bitmapOf(ddb).bmBitsPixel, 24);
    HGLOBAL back = engine.CDIB(ddb, 0);
    ASSERT_NE(back, 0u);
    {
        View v(back), s(src);
        EXPECT_EQ(v.bi().biBitCount, 24);
        EXPECT_EQ(v.bi().biWidth, 3);
        EXPECT_EQ(v.bi().biHeight, 2);
        for (int y = 0; y < 2; ++y) EXPECT_EQ(std::memcmp(v.row(y), s.row(y), 9), 0) << "row " << y;
    }
    GlobalFree(back);
    DeleteObject(ddb);

    // A 1-bit DDB comes back as a grey DIB.
    HBITMAP mono = CreateBitmap(8, 2, 1, 1, nullptr);
    // CreateBitmap with null bits leaves the contents undefined, so the depth alone is checked.
    HGLOBAL grey = engine.CDIB(mono, 0);
    ASSERT_NE(grey, 0u);
    EXPECT_EQ(View(grey).bi().biBitCount, 8);
    GlobalFree(grey);
    DeleteObject(mono);

    EXPECT_EQ(engine.CDIB(0, 0), 0u);
    EXPECT_EQ(engine.CDIB(0x7FFF1234u, 0), 0u);
    GlobalFree(src);
}

// ---- small helpers --------------------------------------------------------------------------------

TEST(EngineBitMask, RunsAndEdges) {
    // The mask is run ones shifted up by pos: 0x1F << 10 = 0x7C00. Ones pushed past bit 15 are
    // dropped. A run outside 1 to 16 or a position outside 0 to 15 gives 0.
    struct Case {
        Int16 pos, run;
        Uint16 mask;
    };
    const Case cases[] = {
        {0, 5, 0x001F}, {10, 5, 0x7C00}, {0, 16, 0xFFFF}, {4, 16, 0xFFF0},  // kept to 16 bits
        {0, 17, 0},     {3, 0, 0},       {0, -1, 0},      {-1, 4, 0},  {16, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDCM::CreateBitMask(c.pos, c.run), c.mask) << c.pos << "," << c.run;
}

}  // namespace
