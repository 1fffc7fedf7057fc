// Dithering to black and white and palette reduction with fixed and chosen
// palettes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bitmap/palettereduce.h"
#include "bitmap/convert.h"
#include "bitmap/test_dibs.h"
#include "bitmap/toolkit.h"
#include "platform/plat.h"

using namespace qxbmptest;

namespace {

class bitmapPaletteReduce : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        PlatClearResources(0);
    }
    void TearDown() override {
        PlatClearResources(0);
        UiTest::TearDown();
    }
    // A host map of 32768 palette indices: index(cell) for each 15-bit cell.
    static void addMap(const char* name, const std::function<WORD(int)>& index, DWORD bytes = 65536) {
        std::vector<WORD> map(bytes / 2 + 1);
        for (size_t i = 0; i < map.size(); ++i) map[i] = index(static_cast<int>(i & 0x7FFF));
        ASSERT_TRUE(PlatAddResource(0, name, "RAWDATA", map.data(), bytes));
    }
    // The toolkit's own contents for the host resource.
    static void addStandardMap(const char* name, DWORD colours) {
        std::vector<BYTE> map(kLookupMapBytes);
        MakeFixedPaletteMap(colours, map.data());
        ASSERT_TRUE(PlatAddResource(0, name, "RAWDATA", map.data(), kLookupMapBytes));
    }
};

int cellOf(COLORREF c) { return (GetRValue(c) / 8) * 1024 + (GetGValue(c) / 8) * 32 + GetBValue(c) / 8; }

COLORREF floor8(COLORREF c) { return RGB(GetRValue(c) & ~7, GetGValue(c) & ~7, GetBValue(c) & ~7); }

int whiteCount(HGLOBAL h) {
    DibFacts f = facts(h);
    int n = 0;
    for (int y = 0; y < f.bi.biHeight; ++y)
        for (int x = 0; x < f.bi.biWidth; ++x) n += indexAt(h, x, y);
    return n;
}

// ---- black and white ---------------------------------------------------------------------

TEST_F(bitmapPaletteReduce, DitherToBWHeaderAndUniformPictures) {
    struct Case {
        const char* what;
        COLORREF colour;
        DWORD flags;
        int white;  // of 64 pixels
    } cases[] = {
        {"threshold grey 128 (tone 89)", RGB(128, 128, 128), 0, 0},
        {"threshold white", RGB(255, 255, 255), 0, 64},
        {"threshold black", RGB(0, 0, 0), 0, 0},
        {"ordered tone 128 sets bayer < 32", RGB(155, 155, 155), 1, 32},
        {"ordered white stays white (tone 254)", RGB(255, 255, 255), 1, 64},
        {"ordered black", RGB(0, 0, 0), 1, 0},
        {"error diffusion 8/4 white", RGB(255, 255, 255), 2, 64},
        {"error diffusion 8/4 black", RGB(0, 0, 0), 2, 0},
        {"Floyd-Steinberg white", RGB(255, 255, 255), 4, 64},
        {"Floyd-Steinberg black", RGB(0, 0, 0), 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HGLOBAL in = makeRgb(8, 8, [&](int, int) { return c.colour; });
        setResolution(in, 500, 600);
        HGLOBAL out = DitherToBW(in, c.flags);
        ASSERT_NE(out, 0u);
        DibFacts f = facts(out);
        EXPECT_EQ(f.bi.biBitCount, 1);
        EXPECT_EQ(f.bi.biClrUsed, 0u);
        EXPECT_EQ(f.bi.biSizeImage, 0u);
        EXPECT_EQ(f.bi.biXPelsPerMeter, 500);
        EXPECT_EQ(f.bi.biYPelsPerMeter, 600);
        EXPECT_EQ(GlobalSize(out), 8u * 4 + 48);
        EXPECT_EQ(entry(out, 0), 0u);
        EXPECT_EQ(bytesOf(out)[47], 255) << "white's reserved byte";
        EXPECT_EQ(whiteCount(out), c.white);
        GlobalFree(out);
        GlobalFree(in);
    }
}

TEST_F(bitmapPaletteReduce, OrderedDitherCountsRowsFromTheTop) {
    // 3 rows: the top row (last in memory) uses the matrix's row 0, where
    // column 0 is 0 < 32 (white) and column 1 (bayer[1][0] = 48) is black.
    HGLOBAL in = makeRgb(8, 3, [](int, int) { return RGB(155, 155, 155); });
    HGLOBAL out = DitherToBW(in, 1);
    ASSERT_NE(out, 0u);
    EXPECT_EQ(indexAt(out, 0, 2), 1);
    EXPECT_EQ(indexAt(out, 1, 2), 0);
    GlobalFree(out);
    GlobalFree(in);

    // Tone 13 (grey 50) whitens where bayer[column][row] < 3: (0, 0), (0, 4)
    // and (4, 4) of 5 x 5, rows from the top. A transposed matrix or rows in
    // memory order would whiten (4, 0) instead of one of them.
    in = makeRgb(5, 5, [](int, int) { return RGB(50, 50, 50); });
    out = DitherToBW(in, 1);
    ASSERT_NE(out, 0u);
    for (int top = 0; top < 5; ++top)
        for (int x = 0; x < 5; ++x) {
            bool white = (x == 0 && top == 0) || (x == 0 && top == 4) || (x == 4 && top == 4);
            EXPECT_EQ(indexAt(out, x, 4 - top), white ? 1 : 0) << x << "," << top;
        }
    GlobalFree(out);
    GlobalFree(in);
}

TEST_F(bitmapPaletteReduce, ErrorDiffusionWorkedByHand) {
    // 3 x 2 pixels of tone 128 (grey 155), from the top row down; errors
    // divided by 16 (Floyd-Steinberg) or 32 (8/4 kernel), truncated.
    // Floyd-Steinberg, top row: 128 white (e -127), 128 - 55 = 73 black,
    // 128 + 31 white; next row: 128 - 26 black, 128 + 41 white, 128 - 63 black.
    // 8/4: 128 white, 128 - 31 black, 128 + 8 white; 128 - 27 black, 128 + 18
    // white, 128 - 40 black.
    for (DWORD flags : {2u, 4u}) {
        SCOPED_TRACE(flags);
        HGLOBAL in = makeRgb(3, 2, [](int, int) { return RGB(155, 155, 155); });
        HGLOBAL out = DitherToBW(in, flags);
        ASSERT_NE(out, 0u);
        const int top[3] = {1, 0, 1}, below[3] = {0, 1, 0};
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(indexAt(out, x, 1), top[x]) << x;
            EXPECT_EQ(indexAt(out, x, 0), below[x]) << x;
        }
        GlobalFree(out);
        GlobalFree(in);
    }
}

TEST_F(bitmapPaletteReduce, ErrorDiffusionKeepsTheMeanTone) {
    // Tone 128 (grey 155): both kernels whiten about half of a large area.
    for (DWORD flags : {2u, 4u}) {
        SCOPED_TRACE(flags);
        HGLOBAL in = makeRgb(64, 64, [](int, int) { return RGB(155, 155, 155); });
        HGLOBAL out = DitherToBW(in, flags);
        ASSERT_NE(out, 0u);
        EXPECT_NEAR(whiteCount(out) / 4096.0, 128 / 255.0, 0.03);
        GlobalFree(out);
        GlobalFree(in);
    }
}

TEST_F(bitmapPaletteReduce, DitherToBWReadsIndexedPixelsThroughTheirTable) {
    // Index 1 is white in the table, whatever its value.
    for (int bits : {1, 4, 8}) {
        SCOPED_TRACE(bits);
        std::vector<RGBQUAD> table(1u << bits, RGBQUAD{0, 0, 0, 0});
        table[1] = RGBQUAD{255, 255, 255, 0};
        HGLOBAL in = makeIndexed(9, 2, bits, table, [](int x, int) { return x % 2; });
        HGLOBAL out = DitherToBW(in, 0);
        ASSERT_NE(out, 0u);
        for (int x = 0; x < 9; ++x) EXPECT_EQ(indexAt(out, x, 1), x % 2);
        GlobalFree(out);
        GlobalFree(in);
    }
}

// ---- reduction to few colours ------------------------------------------------------------

TEST_F(bitmapPaletteReduce, ChosenPaletteTakesTheColoursMostFrequentFirst) {
    // 3 colours, asked for 16: a 4-bit DIB whose first entries are the colours
    // rounded down to multiples of 8, by frequency, then black.
    const COLORREF blue = RGB(10, 20, 250), red = RGB(250, 3, 9), green = RGB(33, 200, 66);
    HGLOBAL in = makeRgb(10, 3, [&](int x, int) { return x < 6 ? blue : x < 9 ? red : green; });
    setResolution(in, 77, 88);
    for (DWORD flags : {0u, 2u, 4u}) {
        SCOPED_TRACE(flags);
        HGLOBAL out = ReduceColorToColor(in, 16, flags);
        ASSERT_NE(out, 0u);
        DibFacts f = facts(out);
        EXPECT_EQ(f.bi.biBitCount, 4);
        EXPECT_EQ(f.bi.biXPelsPerMeter, 77);
        EXPECT_EQ(entry(out, 0), floor8(blue));
        EXPECT_EQ(entry(out, 1), floor8(red));
        EXPECT_EQ(entry(out, 2), floor8(green));
        for (int i = 3; i < 16; ++i) EXPECT_EQ(entry(out, i), 0u) << i;
        // Dithered too: the small rounding errors never reach another colour.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 10; ++x) EXPECT_EQ(indexAt(out, x, y), x < 6 ? 0 : x < 9 ? 1 : 2) << x << "," << y;
        GlobalFree(out);
    }
    GlobalFree(in);
}

TEST_F(bitmapPaletteReduce, ChosenPaletteCountsBeyondSixteenBits) {
    // 65536 pixels of one colour and 256 of another: a 16-bit counter would
    // wrap to 0 and lose the commonest colour.
    HGLOBAL in = makeRgb(257, 256, [](int x, int) { return x < 256 ? RGB(200, 0, 0) : RGB(0, 0, 200); });
    HGLOBAL out = ReduceColorToColor(in, 16, 0);
    ASSERT_NE(out, 0u);
    EXPECT_EQ(entry(out, 0), RGB(200, 0, 0));
    EXPECT_EQ(entry(out, 1), RGB(0, 0, 200));
    EXPECT_EQ(indexAt(out, 0, 0), 0);
    EXPECT_EQ(indexAt(out, 256, 255), 1);
    GlobalFree(out);
    GlobalFree(in);
}

TEST_F(bitmapPaletteReduce, ChosenPaletteSplitsManyColoursIntoDistinctEntries) {
    // 64 distinct colours into 16 and into 256 entries; 8-bit and 4-bit inputs
    // are read through their tables.
    auto colour = [](int i) { return RGB((i % 4) * 64, ((i / 4) % 4) * 64, (i / 16) * 64); };
    HGLOBAL rgb = makeRgb(16, 8, [&](int x, int y) { return colour((x + y * 16) % 64); });
    std::vector<RGBQUAD> table(256);
    for (int i = 0; i < 64; ++i) table[i] = RGBQUAD{GetBValue(colour(i)), GetGValue(colour(i)), GetRValue(colour(i)), 0};
    HGLOBAL eight = makeIndexed(16, 8, 8, table, [](int x, int y) { return (x + y * 16) % 64; });
    for (HGLOBAL in : {rgb, eight}) {
        HGLOBAL few = ReduceColorToColor(in, 16, 0);
        ASSERT_NE(few, 0u);
        std::set<COLORREF> used;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) used.insert(colourAt(few, x, y));
        EXPECT_EQ(used.size(), 16u);
        HGLOBAL all = ReduceColorToColor(in, 256, 0);
        ASSERT_NE(all, 0u);
        EXPECT_EQ(facts(all).bi.biBitCount, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) ASSERT_EQ(colourAt(all, x, y), colourAt(in, x, y)) << x << "," << y;
        GlobalFree(few);
        GlobalFree(all);
    }
    GlobalFree(rgb);
    GlobalFree(eight);
}

TEST_F(bitmapPaletteReduce, FixedPaletteMapsThroughTheHostResource) {
    // A map that sends every cell to (cell mod n) shows that each pixel's index
    // is the host map's entry for its colour.
    addMap("LKUP16", [](int cell) { return static_cast<WORD>(cell % 16); });
    addMap("LKUP256", [](int cell) { return static_cast<WORD>(cell % 256); });
    HGLOBAL in = makeRgb(11, 4, [](int x, int y) { return RGB(x * 23, y * 60, (x * y * 7) % 256); });
    for (DWORD colours : {16u, 200u}) {
        SCOPED_TRACE(colours);
        HGLOBAL out = ReduceColorToColor(in, colours, 0x10);
        ASSERT_NE(out, 0u);
        int n = colours <= 16 ? 16 : 256;
        EXPECT_EQ(facts(out).bi.biBitCount, n == 16 ? 4 : 8);
        const RGBQUAD* pal = n == 16 ? Win16Palette : Std256Palette;
        for (int i = 0; i < n; ++i) ASSERT_EQ(entry(out, i), entryOf(pal[i])) << i;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 11; ++x) ASSERT_EQ(indexAt(out, x, y), cellOf(colourAt(in, x, y)) % n);
        GlobalFree(out);
    }
    GlobalFree(in);
}

TEST_F(bitmapPaletteReduce, FixedPaletteNeedsAWholeResource) {
    HGLOBAL in = makeRgb(4, 4, [](int, int) { return RGB(1, 2, 3); });
    EXPECT_EQ(ReduceColorToColor(in, 256, 0x10), 0u) << "no LKUP256";
    EXPECT_EQ(ReduceColorToColor(in, 16, 0x12), 0u) << "no LKUP16";
    addMap("LKUP256", [](int) { return WORD(0); }, 65534);
    EXPECT_EQ(ReduceColorToColor(in, 256, 0x10), 0u) << "a map one entry short";
    GlobalFree(in);
}

TEST_F(bitmapPaletteReduce, FloydSteinbergToAFixedPaletteKeepsTheMeanColour) {
    addStandardMap("LKUP16", 16);
    // Palette colours themselves map exactly; grey 100 lies between black and
    // grey 128 and is mixed from palette entries with about its mean.
    const COLORREF exact[] = {RGB(255, 0, 0), RGB(0, 128, 128), RGB(192, 192, 192), RGB(0, 0, 0)};
    HGLOBAL pure = makeRgb(8, 4, [&](int x, int) { return exact[x % 4]; });
    HGLOBAL out = ReduceColorToColor(pure, 16, 0x12);
    ASSERT_NE(out, 0u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(colourAt(out, x, y), exact[x % 4]);
    GlobalFree(out);
    GlobalFree(pure);

    HGLOBAL grey = makeRgb(48, 48, [](int, int) { return RGB(100, 100, 100); });
    out = ReduceColorToColor(grey, 16, 0x14);
    ASSERT_NE(out, 0u);
    double sum[3] = {};
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            COLORREF c = colourAt(out, x, y);
            sum[0] += GetRValue(c), sum[1] += GetGValue(c), sum[2] += GetBValue(c);
        }
    for (double s : sum) EXPECT_NEAR(s / (48 * 48), 100, 4);
    GlobalFree(out);
    GlobalFree(grey);
}

TEST_F(bitmapPaletteReduce, FloydSteinbergShiftsTheCarriedErrorArithmetically) {
    // Red 127 takes (128, 0, 0) with an error of -1, carried as -7; -7 >> 4 is
    // -1, so red 64 becomes 63 and black (a division would give 0 and 128).
    addStandardMap("LKUP16", 16);
    HGLOBAL in = makeRgb(2, 1, [](int x, int) { return x == 0 ? RGB(127, 0, 0) : RGB(64, 0, 0); });
    HGLOBAL out = ReduceColorToColor(in, 16, 0x14);
    ASSERT_NE(out, 0u);
    EXPECT_EQ(indexAt(out, 0, 0), 4);
    EXPECT_EQ(indexAt(out, 1, 0), 0);
    GlobalFree(out);
    GlobalFree(in);
}

TEST_F(bitmapPaletteReduce, StandardMapsSendEveryPaletteColourToItself) {
    // Every colour of both fixed palettes comes back as itself (as an entry of
    // the same colour), mapped plainly and dithered.
    addStandardMap("LKUP16", 16);
    addStandardMap("LKUP256", 256);
    for (DWORD colours : {16u, 256u}) {
        SCOPED_TRACE(colours);
        const RGBQUAD* pal = colours == 16 ? Win16Palette : Std256Palette;
        HGLOBAL in = makeRgb(16, static_cast<int>(colours / 16), [&](int x, int y) { return entryOf(pal[y * 16 + x]); });
        for (DWORD flags : {0x10u, 0x12u}) {
            HGLOBAL out = ReduceColorToColor(in, colours, flags);
            ASSERT_NE(out, 0u);
            for (int y = 0; y < static_cast<int>(colours / 16); ++y)
                for (int x = 0; x < 16; ++x) ASSERT_EQ(colourAt(out, x, y), colourAt(in, x, y)) << x << "," << y;
            GlobalFree(out);
        }
        GlobalFree(in);
    }
}

TEST_F(bitmapPaletteReduce, UnknownMapCellsAreSearchedWhenDithering) {
    // A host map without a single known entry: dithering finds every colour's
    // nearest entry itself, plain mapping writes the unknown index as 15.
    addMap("LKUP16", [](int) { return WORD(0xFFFF); });
    HGLOBAL in = makeRgb(6, 2, [](int x, int) { return x < 3 ? RGB(255, 255, 0) : RGB(0, 0, 128); });
    HGLOBAL dithered = ReduceColorToColor(in, 16, 0x12);
    ASSERT_NE(dithered, 0u);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(indexAt(dithered, x, 0), x < 3 ? 14 : 1) << x;
    HGLOBAL plain = ReduceColorToColor(in, 16, 0x10);
    ASSERT_NE(plain, 0u);
    EXPECT_EQ(indexAt(plain, 0, 0), 15);
    GlobalFree(dithered);
    GlobalFree(plain);
    GlobalFree(in);
}

TEST_F(bitmapPaletteReduce, ImgReduceColorsDispatchesAndRefuses) {
    HGLOBAL one = makeIndexed(4, 4, 1, greyTable(2), [](int x, int) { return x & 1; });
    HGLOBAL four = makeIndexed(4, 4, 4, greyTable(16), [](int x, int) { return x; });
    HGLOBAL rgb = makeRgb(4, 4, [](int x, int) { return RGB(x * 60, 0, 0); });
    struct Case {
        const char* what;
        HGLOBAL dib;
        DWORD colours, flags;
        int bits;  // 0: null
    } cases[] = {
        {"no DIB", 0, 16, 0, 0},
        {"2 colours of a 1-bit DIB", one, 2, 0, 0},
        {"300 colours", rgb, 300, 0, 0},
        {"2 colours dither", rgb, 2, 1, 1},
        {"256 colours of a 4-bit DIB", four, 256, 0, 0},
        {"16 colours of a 4-bit DIB", four, 16, 0, 4},
        {"3 colours of a 1-bit DIB", one, 3, 0, 0},
        {"1 colour of a 1-bit DIB, read through its table", one, 1, 0, 4},
        {"grey flag", four, 16, 8, 4},
        {"100 colours", rgb, 100, 0, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HGLOBAL out = ImgReduceColors(c.dib, c.colours, c.flags);
        if (c.bits == 0) {
            EXPECT_EQ(out, 0u);
        } else {
            ASSERT_NE(out, 0u);
            EXPECT_EQ(facts(out).bi.biBitCount, c.bits);
            GlobalFree(out);
        }
    }
    EXPECT_TRUE(boxes().empty()) << "the colour operations show no boxes";
    for (HGLOBAL h : {one, four, rgb}) GlobalFree(h);
}

TEST_F(bitmapPaletteReduce, ColourOperationsRefuseWhatTheyCannotRead) {
    HGLOBAL rgb = makeRgb(4, 4, [](int, int) { return RGB(9, 9, 9); });
    HGLOBAL sixteen = makeDibOf(4, 4, 16);
    HGLOBAL thirtyTwo = makeDibOf(4, 4, 32);
    HGLOBAL tall = cloneWith(rgb, [](BITMAPINFOHEADER& bi) { bi.biHeight = 5000; });
    HGLOBAL rle = cloneWith(rgb, [](BITMAPINFOHEADER& bi) { bi.biCompression = BI_RLE8; });
    HGLOBAL table = cloneWith(rgb, [](BITMAPINFOHEADER& bi) { bi.biClrUsed = 0x40000000; });
    addMap("LKUP16", [](int) { return WORD(0); });
    for (HGLOBAL bad : {sixteen, thirtyTwo, tall, rle, table}) {
        int live = liveBlocks();
        EXPECT_EQ(DitherToBW(bad, 0), 0u);
        EXPECT_EQ(DitherToBW(bad, 4), 0u);
        EXPECT_EQ(ReduceColorToColor(bad, 16, 0), 0u);
        EXPECT_EQ(ReduceColorToColor(bad, 16, 0x12), 0u);
        EXPECT_EQ(ColorToGrayscale(bad), 0u);
        EXPECT_EQ(ImgIncreaseColors(bad, 24), 0u);
        EXPECT_EQ(liveBlocks(), live);
    }
    EXPECT_TRUE(boxes().empty());
    for (HGLOBAL h : {rgb, sixteen, thirtyTwo, tall, rle, table}) GlobalFree(h);
}

}  // namespace
