// The writer's helpers that no export reaches, tested directly: saving the
// current page of an image handle (libtiff as the judge), the 8-bit grey
// copy, cropping and the format identity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/dibfile.h"
#include "tiff/engine.h"
#include "tiff/imagehandle.h"
#include "tiff/test_hostlib.h"
#include "tiff/writerextras.h"

namespace {

// Pixel (x, stored row y) of a DIB as its raw value: an index or 0xRRGGBB.
Uint32 pixel(HGLOBAL dib, int x, int y) {
    // The block stays locked while the row pointer is in use and is unlocked once the value has
    // been copied into v.
    const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
    const int bits = h->biBitCount;
    // A biClrUsed of 0 stands for the full table, 2 to the power of the depth at up to 8 bits. A
    // deeper DIB then has no table and its rows follow the header directly.
    const DWORD entries = h->biClrUsed ? h->biClrUsed : bits <= 8 ? 1u << bits : 0;
    // Rows are padded to whole 32-bit words: 23 pixels take (23 + 31) / 32 * 4 = 4 bytes at 1 bit
    // and 24 bytes at 8 bits.
    const BYTE* row = reinterpret_cast<const BYTE*>(h) + h->biSize + 4 * entries +
                      size_t(y) * ((h->biWidth * bits + 31) / 32 * 4);
    Uint32 v;
    // Colour bytes lie blue, green, red. In the packed depths the left pixel has the high bits: at
    // 4 bits x = 0 is the upper half of the byte, at 1 bit it is bit 7.
    if (bits == 24) v = Uint32(row[3 * x + 2]) << 16 | row[3 * x + 1] << 8 | row[3 * x];
    else if (bits == 8) v = row[x];
    else if (bits == 4) v = (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
    else v = (row[x / 8] >> (7 - x % 8)) & 1;
    GlobalUnlock(dib);
    return v;
}

// Fills table and rows with values that depend on their position, so that a crop from the wrong
// place or with a lost table shows. The caller frees the DIB.
HGLOBAL patterned(int width, int height, int bits) {
    HGLOBAL dib = qxtest::makeDib(width, height, bits);
    auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    const DWORD entries = bits <= 8 ? 1u << bits : 0;
    BYTE* p = reinterpret_cast<BYTE*>(h) + 40;
    for (DWORD i = 0; i < entries; ++i) p[4 * i] = BYTE(i * 7);  // a table told apart from a ramp
    BYTE* rows = p + 4 * entries;
    const int stride = (width * bits + 31) / 32 * 4;
    // The padding at the row ends is filled as well, which is why the crop is compared by pixels
    // and not by whole rows.
    for (int i = 0; i < height * stride; ++i) rows[i] = BYTE(i * 53 + 17);
    GlobalUnlock(dib);
    return dib;
}

// The crop starts at column 3, which is inside a byte at 1 and 4 bits, so those depths need their
// pixels shifted and not just copied by bytes.
TEST(tiffWriterExtras, CropCopiesTheRectangleAndTheTable) {
    for (int bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(bits);
        HGLOBAL dib = patterned(23, 9, bits);
        HGLOBAL crop = CropDIB(dib, 3, 2, 13, 5);
        ASSERT_NE(crop, 0u);
        const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(crop));
        EXPECT_EQ(h->biSize, 40u);
        EXPECT_EQ(h->biWidth, 13);
        EXPECT_EQ(h->biHeight, 5);
        EXPECT_EQ(h->biBitCount, bits);
        EXPECT_EQ(h->biXPelsPerMeter, 2953);
        EXPECT_EQ(h->biYPelsPerMeter, 2953);
        const DWORD entries = bits <= 8 ? 1u << bits : 0;
        const BYTE* src = static_cast<const BYTE*>(GlobalLock(dib));
        // The pixel loop below compares raw indices, so the colours behind them need this check of
        // their own. At 24 bits it compares 0 bytes.
        EXPECT_EQ(std::memcmp(reinterpret_cast<const BYTE*>(h) + 40, src + 40, 4 * entries), 0);
        GlobalUnlock(dib);
        GlobalUnlock(crop);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x) ASSERT_EQ(pixel(crop, x, y), pixel(dib, x + 3, y + 2)) << x << "," << y;
        GlobalFree(crop);
        // Rectangles that do not lie within the DIB.
        EXPECT_EQ(CropDIB(dib, 11, 0, 13, 5), 0u);
        // Row 5 + 5 = 10 passes the height of 9, as column 11 + 13 = 24 above passes the width of
        // 23. A negative origin and an empty width are refused too.
        EXPECT_EQ(CropDIB(dib, 0, 5, 13, 5), 0u);
        EXPECT_EQ(CropDIB(dib, -1, 0, 3, 3), 0u);
        EXPECT_EQ(CropDIB(dib, 0, 0, 0, 3), 0u);
        GlobalFree(dib);
    }
    EXPECT_EQ(CropDIB(0, 0, 0, 1, 1), 0u);
}

TEST(tiffWriterExtras, GreyCopiesOfSixteenAndTwentyFourBitDibs) {
    HGLOBAL rgb = qxtest::makeDib(3, 1, 24);
    BYTE* p = static_cast<BYTE*>(GlobalLock(rgb)) + 40;
    const BYTE pixels[9] = {255, 255, 255, 0, 0, 200, 10, 100, 0};  // blue, green, red each
    std::memcpy(p, pixels, 9);
    GlobalUnlock(rgb);
    // A 16-bit pixel has five bits each for red, green and blue, from bit 14 down.
    HGLOBAL hi = qxtest::makeDib(3, 1, 16);
    auto* q = reinterpret_cast<Uint16*>(static_cast<BYTE*>(GlobalLock(hi)) + 40);
    q[0] = 0x7FFF;  // white
    q[1] = 0x7C00;  // red
    q[2] = 0x001F;  // blue
    GlobalUnlock(hi);
    struct Case {
        HGLOBAL dib;
        // Expected levels weigh red 30, green 59 and blue 11 in whole-number arithmetic. Red 200
        // gives 60, and green 100 with blue 10 gives 6010 / 100 = 60. Five-bit values are first
        // widened so that 31 becomes 255: pure red is then 76, where a plain shift to 248 would
        // give 74.
        Uint32 grey[3];
    } cases[] = {{rgb, {255, 200 * 30 / 100, (100 * 59 + 10 * 11) / 100}}, {hi, {255, 255 * 30 / 100, 255 * 11 / 100}}};
    for (const Case& c : cases) {
        HGLOBAL grey = DibToGray8(c.dib);
        ASSERT_NE(grey, 0u);
        const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(grey));
        EXPECT_EQ(h->biBitCount, 8);
        EXPECT_EQ(h->biClrUsed, 256u);
        const auto* table = reinterpret_cast<const RGBQUAD*>(h + 1);
        // One entry from the middle stands for the ramp in which index and grey level are the
        // same, so that the indices read below can be compared as levels.
        EXPECT_EQ(table[77].rgbRed, 77);
        EXPECT_EQ(table[77].rgbGreen, 77);
        EXPECT_EQ(table[77].rgbBlue, 77);
        GlobalUnlock(grey);
        for (int x = 0; x < 3; ++x) EXPECT_EQ(pixel(grey, x, 0), c.grey[x]) << x;
        GlobalFree(grey);
    }
    HGLOBAL eight = qxtest::makeDib(3, 1, 8);
    // A DIB that already has 8 bits is refused with 0, not copied.
    EXPECT_EQ(DibToGray8(eight), 0u);
    GlobalFree(eight);
    GlobalFree(rgb);
    GlobalFree(hi);
}

TEST(tiffWriterExtras, FormatIdentity) {
    EXPECT_EQ(kTifFormatIdentity.id, 252);
    EXPECT_STREQ(kTifFormatIdentity.filter, "TIF;Tag Image File Format (*.tif)");
    EXPECT_STREQ(kTifFormatIdentity.version, "1.00");
    EXPECT_STREQ(kTifFormatIdentity.extension, "tif");
}

TEST(tiffWriterExtras, SaveImagePageWritesTheHandlesCurrentPage) {
    // The sources are made and the results judged by command-line tools, so without them the test
    // is skipped, not failed.
    if (!tifftest::haveTiffTools() || !qxtest::haveTool("tiffinfo")) GTEST_SKIP() << "libtiff tools missing";
    const std::string dir = qxtest::tempDir("tiff_writerextras");
    const std::string src = dir + "/two.tif", out = dir + "/saved.tif";
    // The two pages differ in size and content, so a save of the wrong page cannot pass the pixel
    // comparison.
    ASSERT_TRUE(tifftest::run("cd '" + dir + "' && convert -size 11x6 plasma:fractal -seed 1 -depth 8 -type truecolor a.tif && "
                              "convert -size 12x5 plasma:fractal -seed 2 -depth 8 -type truecolor b.tif && "
                              "tiffcp -c lzw a.tif b.tif two.tif"));
    TTIF engine;
    HGLOBAL image = ImgOpen(engine, src.c_str(), "two");
    ASSERT_NE(image, 0u);
    // Pages count from 0, so this selects the 12 by 5 page. The saves below name no page and
    // depend on this choice.
    ASSERT_EQ(engine.SelectPage(image, 1), 1);
    // Compression 1 counts as PackBits here.
    ASSERT_EQ(engine.SaveImagePage(image, out.c_str(), 0, 1, 0, 0), 1);
    EXPECT_NE(qxtest::runTool("tiffinfo " + out).find("PackBits"), std::string::npos);
    // PackBits loses nothing, so the only page of the new file must match the second page of the
    // source exactly.
    EXPECT_EQ(tifftest::libtiffPixels(out, 0), tifftest::libtiffPixels(src, 1));
    // Appended, converted to grey, LZW.
    ASSERT_EQ(engine.SaveImagePage(image, out.c_str(), 1, 5, 1, 0), 1);
    const std::string info = qxtest::runTool("tiffinfo " + out);
    EXPECT_NE(info.find("Image Width: 12 Image Length: 5"), std::string::npos);
    // The first page was saved as PackBits, so LZW can only come from the appended one.
    EXPECT_NE(info.find("Compression Scheme: LZW"), std::string::npos);
    EXPECT_NE(info.find("palette color"), std::string::npos);  // 8-bit pages carry a grey ColorMap
    // The order of the redirections matters: errors go to the captured output first, then the
    // normal output is dropped. An empty result thus means that libtiff read the data of both
    // pages without a warning.
    EXPECT_EQ(qxtest::runTool("tiffinfo -D " + out + " 2>&1 >/dev/null"), "");
    // With no image there is no DIB to write, and the call reports -1.
    EXPECT_EQ(engine.SaveImagePage(0, out.c_str(), 1, 5, 0, 0), -1);
    ImgClose(engine, image, true, true, true);
}

}  // namespace
