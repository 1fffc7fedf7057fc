// The writer's headers and depths through the exports, with libtiff as the
// judge: DIB headers of every version (and one larger than its block),
// pure black and white kept pure at 1 bit, depths the writer has not
// refused, and FillOrder 2 pages from tiffcp read as libtiff reads them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/dibfile.h"
#include "tiff/test_hostlib.h"

using namespace tifftest;

namespace {

// A DIB of `bits` bits whose pixel bytes follow a pattern, or, with
// `blackWhite`, a 24-bit picture of pure black and pure white.
HGLOBAL pattern(int width, int height, int bits, bool blackWhite = false) {
    HGLOBAL dib = qxtest::makeDib(width, height, bits);
    // 11811 pixels per metre is 300 dpi: 11811 x 0.0254 = 299.9994.
    auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    h->biXPelsPerMeter = h->biYPelsPerMeter = 11811;
    // Up to 8 bits a colour table of 4-byte entries stands between header and pixels (2, 16 or 256
    // entries for 1, 4 or 8 bits); a 24-bit DIB has none, so its pixels start at byte 40.
    const DWORD entries = bits <= 8 ? 1u << bits : 0;
    BYTE* p = reinterpret_cast<BYTE*>(h) + 40 + 4 * entries;
    // Rows are padded to whole 32-bit words: 19 pixels of 24 bits are 456 bits, which round up to
    // 15 words or 60 bytes, 3 of them padding.
    const int stride = (width * bits + 31) / 32 * 4;
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < stride; ++i) {
            BYTE v = BYTE(i * 37 + y * 11);
            // i / 3 is the pixel's column, so its three bytes agree and no colour but black or
            // white can arise. One pixel in three is black, and the pattern shifts by a column
            // every two rows: columns 0, 3, 6 in rows 0 and 1, then 2, 5, 8.
            if (blackWhite) v = ((i / 3 + y / 2) % 3 == 0) ? 0 : 255;
            p[y * stride + i] = v;
        }
    GlobalUnlock(dib);
    return dib;
}

// The same DIB behind a header of `size` bytes (108 or 124: the later
// versions, with their extra fields zero).
HGLOBAL withHeaderSize(HGLOBAL dib, DWORD size) {
    const BYTE* src = static_cast<const BYTE*>(GlobalLock(dib));
    const DWORD total = DWORD(GlobalSize(dib));
    // GHND zeroes the block, and nothing below writes bytes 40 to size - 1, which is what leaves
    // the extra fields zero. The source stays the caller's, and the new block is the caller's to
    // free too.
    HGLOBAL out = GlobalAlloc(GHND, total - 40 + size);
    BYTE* d = static_cast<BYTE*>(GlobalLock(out));
    std::memcpy(d, src, 40);
    reinterpret_cast<BITMAPINFOHEADER*>(d)->biSize = size;
    std::memcpy(d + size, src + 40, total - 40);
    GlobalUnlock(out);
    GlobalUnlock(dib);
    return out;
}

class WriteDepth : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveTiffTools() || !qxtest::haveTool("tiffinfo")) GTEST_SKIP() << "libtiff tools missing";
        ASSERT_TRUE(lib.library.loaded()) << lib.library.error();
        dir = qxtest::tempDir("tiff_writedepth");
    }
    std::string path(const std::string& name) { return dir + "/" + name; }
    // Gives 1 for a page written and -1 for a refusal. An earlier file is removed first because
    // the loops reuse one name: no write meets an existing file, and a file found after a refusal
    // can only come from that call.
    Int32 write(const std::string& file, Int16 compression, Int16 bits, HGLOBAL dib) {
        std::remove(file.c_str());
        return lib.writetiffiledib(file.c_str(), compression, bits, 0, dib, 0, nullptr, 0);
    }
    Qxtif lib;
    std::string dir;
};

TEST_F(WriteDepth, LaterHeaderVersionsGiveThePageOfTheirFortyByteTwin) {
    // 32773 does not fit in an Int16, so the cast is spelled out; it passes as -32763, the same 16
    // bits.
    struct Case {
        const char* what;
        int bits;
        Int16 compression, bitCount;
    } cases[] = {
        {"24 bits uncompressed", 24, 1, 24}, {"24 bits to 8-bit grey, LZW", 24, 5, 0},
        {"8 bits, PackBits", 8, Int16(32773), 8},   {"8 bits to Group 4", 8, 4, 1},
        {"4 bits, LZW", 4, 5, 4},            {"1 bit, Group 3", 1, 3, 1},
    };
    for (const Case& c : cases) {
        HGLOBAL twin = pattern(19, 7, c.bits);
        const std::string plain = path("plain.tif");
        ASSERT_EQ(write(plain, c.compression, c.bitCount, twin), 1);
        const std::vector<BYTE> expected = libtiffPixels(plain, 0);
        // Two empty results would compare equal below, so an unreadable reference must stop the
        // test here.
        ASSERT_FALSE(expected.empty());
        for (DWORD size : {108u, 124u}) {
            SCOPED_TRACE(std::string(c.what) + ", header of " + std::to_string(size) + " bytes");
            HGLOBAL later = withHeaderSize(twin, size);
            const std::string file = path("later.tif");
            ASSERT_EQ(write(file, c.compression, c.bitCount, later), 1);
            EXPECT_EQ(libtiffPixels(file, 0), expected);
            GlobalFree(later);
        }
        GlobalFree(twin);
    }
}

TEST_F(WriteDepth, HeadersThatDoNotFitTheirBlockAreRefused) {
    HGLOBAL dib = pattern(8, 8, 24);
    auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    // The first two would wrap a 32-bit sum (0xFFFFFFFF + 192 gives 191), and the third leaves no
    // room for pixels. At 41 the 8 rows of 24 bytes would end at byte 233, where the DIB needs
    // only 40 + 192 = 232; 39 is shorter than the header itself.
    const DWORD sizes[] = {0x7FFFFFF0u, 0xFFFFFFFFu, DWORD(GlobalSize(dib)), 41, 39};
    for (DWORD size : sizes) {
        SCOPED_TRACE(size);
        // Patched in place through the pointer locked above, so the block stays locked until the
        // loop ends.
        h->biSize = size;
        const std::string file = path("huge.tif");
        for (Int16 compression : {1, 5, 4}) {
            EXPECT_EQ(write(file, compression, 24, dib), -1);
            EXPECT_FALSE(std::filesystem::exists(file));
        }
    }
    GlobalUnlock(dib);
    GlobalFree(dib);
}

TEST_F(WriteDepth, PureBlackAndWhiteStaysPureAtOneBit) {
    // A width of 37 leaves the last byte of each 1-bit row partly used: 5 bytes hold 40 bits, 3 of
    // them padding.
    HGLOBAL dib = pattern(37, 21, 24, true);
    const std::vector<BYTE> expected = dibPixels(dib);
    // The fax compressions are asked for with 24 bits and must still give a 1-bit page.
    struct Case {
        const char* what;
        Int16 compression, bitCount;
    } cases[] = {{"modified Huffman", 2, 24}, {"Group 3", 3, 24}, {"Group 4", 4, 24},
                 {"uncompressed 1 bit", 1, 1}, {"LZW 1 bit", 5, 1}, {"PackBits 1 bit", Int16(32773), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path("bw.tif");
        ASSERT_EQ(write(file, c.compression, c.bitCount, dib), 1);
        // Equal pixels alone would not show the depth, since black and white survive at 24 bits as
        // well.
        EXPECT_NE(qxtest::runTool("tiffinfo " + file).find("Bits/Sample: 1"), std::string::npos);
        EXPECT_EQ(libtiffPixels(file, 0), expected);
    }
    GlobalFree(dib);
}

TEST_F(WriteDepth, DepthsTheWriterHasNotAreRefused) {
    HGLOBAL dib = pattern(9, 5, 24);
    for (Int16 bits : {16, 12, 1616, 2, 32}) {
        SCOPED_TRACE(bits);
        const std::string file = path("deep.tif");
        EXPECT_EQ(write(file, 5, bits, dib), -1);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    // The depths it has are written as asked.
    for (Int16 bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(bits);
        const std::string file = path("deep.tif");
        ASSERT_EQ(write(file, 5, bits, dib), 1);
        // tiffinfo gives the depth of one sample, so a 24-bit page, three samples of 8, reports 8.
        EXPECT_NE(qxtest::runTool("tiffinfo " + file).find(bits == 24 ? "Bits/Sample: 8" : "Bits/Sample: " +
                                                                                          std::to_string(bits)),
                  std::string::npos);
    }
    GlobalFree(dib);
}

TEST_F(WriteDepth, FillOrderTwoPagesReadAsLibtiffReadsThem) {
    // Every command carries its own cd, so that the bare file names resolve in the test's folder.
    const std::string cd = "cd '" + dir + "' && ";
    ASSERT_TRUE(run(cd + "convert -size 29x9 plasma:fractal -seed 4 -colorspace Gray -threshold 50% -type Bilevel bw.tif"));
    ASSERT_TRUE(run(cd + "convert -size 29x9 plasma:fractal -seed 5 -depth 8 -colorspace Gray grey.tif"));
    ASSERT_TRUE(run(cd + "convert -size 29x9 plasma:fractal -seed 6 -depth 8 -type truecolor rgb.tif"));
    for (const char* source : {"bw.tif", "grey.tif", "rgb.tif"})
        for (const char* compression : {"none", "lzw", "packbits"}) {
            SCOPED_TRACE(std::string(source) + " " + compression);
            const std::string file = path(std::string("lsb-") + compression + "-" + source);
            ASSERT_TRUE(run(cd + "tiffcp -f lsb2msb -c " + compression + " " + source + " '" + file + "'"));
            // Without this check a page left in the usual bit order would pass the comparison and
            // prove nothing about FillOrder 2.
            ASSERT_NE(qxtest::runTool("tiffinfo '" + file + "'").find("FillOrder: lsb-to-msb"), std::string::npos);
            HGLOBAL dib = 0;
            ASSERT_EQ(lib.readtiffiledib(file.c_str(), 0, 0, 0, &dib, 0, nullptr, 0), 1);
            EXPECT_EQ(dibPixels(dib), libtiffPixels(file, 0));
            GlobalFree(dib);
        }
}

}  // namespace
