// Bit-depth conversions, grey scaling, widening and the conversion dispatchers,
// checked pixel by pixel against the input, with the boxes and cursors of each build.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bitmap/convert.h"
#include "bitmap/test_dibs.h"
#include "bitmap/toolkit.h"
#include "platform/plat.h"
#include "tests/support/dibfile.h"
#include "tests/support/tools.h"

using namespace qxbmptest;

namespace {

#ifdef QX_BITMAP_DCM
// The spelling of the export differs between the builds, so the tests go through this wrapper.
// Inside the unnamed namespace it hides the helper dib1To4 that convert.h declares, so an
// unqualified call from a test runs the exported entry and not the shared helper directly.
HGLOBAL dib1To4(HGLOBAL h) { return DIB1To4(h); }
#else
// The same wrapper over the lower-case spelling, which keeps the test bodies free of build
// switches.
HGLOBAL dib1To4(HGLOBAL h) { return DIB1to4(h); }
#endif

// Fixture for the conversion tests that look at boxes and cursor events. These gather until
// clearUi drops them, so a test that makes several calls clears them before the call it judges;
// otherwise boxes of an earlier case would be counted again.
class bitmapConvert : public UiTest {
protected:
    // The one warning box of a refusal in QXDCM32's build; none in QXTIF32's.
    static void expectOneBox(const std::string& text) {
#ifdef QX_BITMAP_DCM
        // A recorded box is one string of caption, text and flags joined by bars. Comparing the
        // whole list, and not just searching it, also fails when a second box follows the expected
        // one.
        EXPECT_EQ(boxes(), std::vector<std::string>{"QXNAVU16-32.DLL|" + text + "|0x00002030"});
#else
        // The refusal itself is checked by the caller through the null result; here the text only
        // labels the failure message.
        EXPECT_TRUE(boxes().empty()) << text;
#endif
    }
};

// A 1-, 4- or 8-bit fixture whose pixel (x, y) is index (x * 3 + y * 5) mod
// 2^bits over a table of distinct colours.
HGLOBAL indexedFixture(int w, int h, int bits) {
    // The number of colours at this depth: 2, 16 or 256.
    int n = 1 << bits;
    // Green is 255 - i and so differs for each i up to 255, which alone keeps the entries
    // distinct; blue and red wrap through the BYTE casts. Entry 255, for instance, has blue 1785
    // mod 256 = 249 and green 0. Because no two entries share a colour, a wrong index shows up as
    // a wrong colour.
    std::vector<RGBQUAD> table(n);
    for (int i = 0; i < n; ++i)
        table[i] = RGBQUAD{BYTE(i * 7), BYTE(255 - i), BYTE(i * 13 + 1), 0};
    // Neighbouring pixels and neighbouring rows get different indices, so a slip by one pixel or
    // one row is noticed. Pixel (2, 1) has 6 + 5 = 11: index 11 at 4 bits, but 11 mod 2 = 1 at 1
    // bit.
    return makeIndexed(w, h, bits, table, [n](int x, int y) { return (x * 3 + y * 5) % n; });
}

// Runs the single widenings and the chained ones through the same checks: header, colours, then
// indices and table. The chained cases matter for the block count and for biClrImportant, which
// comes from the last step and not from the caller's DIB.
TEST_F(bitmapConvert, WideningsKeepEveryColourAndWriteTheirHeader) {
    struct Case {
        const char* name;
        int from, to;
        // Holding the converters in std::function lets exports and the wrapper above share one
        // table whatever their calling conventions are.
        std::function<HGLOBAL(HGLOBAL)> convert;
    } cases[] = {
        {"DIB1To4", 1, 4, dib1To4},    {"DIB4To8", 4, 8, DIB4To8},   {"DIB8To24", 8, 24, DIB8To24},
        {"DIB1To8", 1, 8, DIB1To8},    {"DIB1To24", 1, 24, DIB1To24}, {"DIB4To24", 4, 24, DIB4To24},
    };
    for (const auto& c : cases) {
        // Odd widths make a 4-bit row end in the middle of a byte, and 9 and 17 leave a single
        // pixel in the last byte of a 1-bit row. At 24 bits the rows take 3, 21, 27 and 51 bytes,
        // none a multiple of 4, so padding is needed at each width.
        for (int w : {1, 7, 9, 17}) {
            SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(w));
            HGLOBAL in = indexedFixture(w, 5, c.from);
            setResolution(in, 1111, 2222);
            std::vector<BYTE> before = bytesOf(in);
            // Taken after the input exists, so the result is the one block that may be added.
            // DIB1To24 makes intermediate DIBs on its way, and one that was not freed would raise
            // the count further.
            int live = liveBlocks();
            HGLOBAL out = c.convert(in);
            ASSERT_NE(out, 0u);
            EXPECT_EQ(liveBlocks(), live + 1) << "intermediates are freed";
            EXPECT_EQ(bytesOf(in), before) << "the input stays as it was";
            DibFacts f = facts(out);
            EXPECT_EQ(f.bi.biSize, 40u);
            EXPECT_EQ(f.bi.biBitCount, c.to);
            EXPECT_EQ(f.bi.biPlanes, 1);
            EXPECT_EQ(f.bi.biCompression, BI_RGB);
            // The image size includes the row padding: at 24 bits and width 9 a row of 27 bytes
            // takes 28, which gives 140 for the five rows.
            EXPECT_EQ(f.bi.biSizeImage, f.stride * 5);
            EXPECT_EQ(f.bi.biXPelsPerMeter, 1111);
            EXPECT_EQ(f.bi.biYPelsPerMeter, 2222);
            // The widened table is declared at its full size, 16 or 256, even where the input had
            // just two colours; a 24-bit result has no table and states 0.
            EXPECT_EQ(f.bi.biClrUsed, c.to == 24 ? 0u : (1u << c.to));
            // The entry count of the last step's input: 2 for 1 to 4 bits, 16 for 4 to 8.
            EXPECT_EQ(f.bi.biClrImportant, c.to == 24 ? 0u : c.to == 4 ? 2u : 16u);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < w; ++x) ASSERT_EQ(colourAt(out, x, y), colourAt(in, x, y)) << x << "," << y;
            if (c.to != 24) {
                // The table holds the input's entries, then zeros, and the indices stay.
                for (int y = 0; y < 5; ++y)
                    for (int x = 0; x < w; ++x) ASSERT_EQ(indexAt(out, x, y), indexAt(in, x, y));
                // For 1 to 8 bits this covers entries 2 to 255.
                for (DWORD i = 1u << c.from; i < (1u << c.to); ++i) ASSERT_EQ(entry(out, i), 0u) << i;
            }
            GlobalFree(out);
            GlobalFree(in);
        }
    }
}

// The RGB bytes (top row first) of a .bmp file as ImageMagick decodes it;
// empty when ImageMagick is missing.
std::vector<BYTE> decodeWithImageMagick(const std::string& bmp) {
    // The rgb output is raw, three bytes per pixel without a header or padding. The file name is
    // put in single quotes for the shell, so it must not contain one itself. Copying by iterators
    // keeps the zero bytes of black pixels, which a C string would end at.
    std::string out = qxtest::runTool("convert '" + bmp + "' -depth 8 rgb:-");
    return std::vector<BYTE>(out.begin(), out.end());
}

// Compares with an outside decoder, so that a mistake shared by the converters and the test
// helpers, such as swapped colour components, cannot cancel itself out.
TEST_F(bitmapConvert, WideningsTo24BitsAgreeWithImageMagick) {
    // A machine without the tool skips the test instead of failing it; the redirection keeps the
    // probe's output away from the test log.
    if (std::system("convert -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is missing";
    std::string dir = qxtest::tempDir("bitmap-widen");
    const std::pair<int, std::function<HGLOBAL(HGLOBAL)>> cases[] = {{1, DIB1To24}, {4, DIB4To24}, {8, DIB8To24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        HGLOBAL in = indexedFixture(13, 6, c.first);
        std::string bmp = dir + "/in" + std::to_string(c.first) + ".bmp";
        ASSERT_TRUE(qxtest::saveDibAsBmp(in, bmp));
        std::vector<BYTE> rgb = decodeWithImageMagick(bmp);
        // 13 x 6 pixels give 234 bytes. The assertion must come before the loop, because a failed
        // decode returns an empty vector that the loop would read beyond.
        ASSERT_EQ(rgb.size(), 13u * 6 * 3);
        HGLOBAL out = c.second(in);
        ASSERT_NE(out, 0u);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 13; ++x) {
                // DIB rows are stored bottom row first, the decoded bytes top row first. Memory
                // row 0 is therefore decoded row 5 and starts at byte (5 * 13) * 3 = 195.
                const BYTE* px = &rgb[((5 - y) * 13 + x) * 3];
                // The decoded bytes come as red, green, blue, the order of the RGB arguments,
                // while the pixels of a DIB are stored blue first.
                ASSERT_EQ(colourAt(out, x, y), RGB(px[0], px[1], px[2])) << x << "," << y;
            }
        GlobalFree(out);
        GlobalFree(in);
    }
}

// Looks at the raw bytes, because a reader and a writer that both took the low bits first would
// still agree with each other in the pixel tests.
TEST_F(bitmapConvert, WideningsPackHighBitsFirst) {
    // A 1-bit row starting 1, 0 gives the byte 0x10; the 4-bit byte 0x3A gives 3 and 10.
    HGLOBAL one = makeIndexed(2, 1, 1, {{0, 0, 0, 0}, {255, 255, 255, 0}}, [](int x, int) { return x == 0; });
    HGLOBAL four = dib1To4(one);
    ASSERT_NE(four, 0u);
    EXPECT_EQ(bitsOf(four)[0], 0x10);
    EXPECT_EQ(facts(four).bi.biClrImportant, 2u);
    // 104 is the header of 40 bytes plus 16 entries of 4, followed by one row padded to 4 bytes.
    // The size is exact: the 32 spare bytes that AllocBitmap adds do not remain in the finished
    // DIB.
    EXPECT_EQ(GlobalSize(four), 104u + 4);
    HGLOBAL nibbles = makeIndexed(2, 1, 4, greyTable(16), [](int x, int) { return x == 0 ? 3 : 10; });
    // Checks the fixture first, so that a failure below points at the conversion and not at the
    // way the input was packed.
    EXPECT_EQ(bitsOf(nibbles)[0], 0x3A);
    HGLOBAL eight = DIB4To8(nibbles);
    ASSERT_NE(eight, 0u);
    EXPECT_EQ(bitsOf(eight)[0], 3);
    EXPECT_EQ(bitsOf(eight)[1], 10);
    // The same sum with 256 entries: 40 + 1024 = 1064, plus one padded row.
    EXPECT_EQ(GlobalSize(eight), 1064u + 4);
    for (HGLOBAL h : {one, four, nibbles, eight}) GlobalFree(h);
}

// A short table is legal at 8 bits, while the pixel bytes can still hold any value up to 255. Such
// a pixel must not read the image bytes that follow the table; black is also what ColourTable pads
// with.
TEST_F(bitmapConvert, IndexBeyondTheTableReadsBlack) {
    // An 8-bit DIB with a table of two entries whose pixels use index 200.
    HGLOBAL in = makeIndexed(3, 1, 8, {{10, 20, 30, 0}, {40, 50, 60, 0}}, [](int x, int) { return x == 1 ? 200 : x; });
    HGLOBAL out = DIB8To24(in);
    ASSERT_NE(out, 0u);
    // The entry is written in the order of RGBQUAD, blue 10, green 20, red 30, hence the reversed
    // arguments of RGB.
    EXPECT_EQ(colourAt(out, 0, 0), RGB(30, 20, 10));
    EXPECT_EQ(colourAt(out, 1, 0), 0u);
    GlobalFree(out);
    GlobalFree(in);
}

// ---- reductions of 24-bit DIBs --------------------------------------------------------

struct Reduction {
    const char* name;
    std::function<HGLOBAL(HGLOBAL)> convert;
    // Depth of the result; it also selects which of the two expected indices a case uses.
    int bits;
};

// The reductions that the current build exports. They are the entries that leave their input
// alone, unlike the underscore workers, which diffuse into the pixels they are given.
std::vector<Reduction> reductions() {
    std::vector<Reduction> v = {{"DIB24To1", DIB24To1, 1}};
#ifdef QX_BITMAP_DCM
    v.push_back({"DIB24To4", DIB24To4, 4});
#endif
    return v;
}

// With one colour over the whole picture, a colour that the palette matches closely enough must
// come out as a plain area, so the result can be stated without following the diffusion.
TEST_F(bitmapConvert, UniformColoursReduceToTheirEntry) {
    struct Case {
        COLORREF colour;
        // Expected index in the black-and-white table and in the 16-colour table.
        int index1, index4;
    } cases[] = {
        // -1: grey diffuses into a pattern at 1 bit.
        {RGB(255, 255, 255), 1, 15}, {RGB(0, 0, 0), 0, 0},        {RGB(255, 0, 0), 0, 12},
        {RGB(0, 0, 255), 0, 9},     {RGB(128, 128, 128), -1, 7}, {RGB(192, 192, 192), -1, 8},
    };
    for (const auto& r : reductions()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(r.name) + " colour " + std::to_string(c.colour));
            HGLOBAL in = makeRgb(9, 4, [&](int, int) { return c.colour; });
            setResolution(in, 3000, 4000);
            // The worker writes its error terms into the 24-bit pixels it reads. This snapshot
            // shows that the export gave it a copy and not the caller's block.
            std::vector<BYTE> before = bytesOf(in);
            HGLOBAL out = r.convert(in);
            ASSERT_NE(out, 0u);
            EXPECT_EQ(bytesOf(in), before) << "the caller's DIB is unchanged";
            DibFacts f = facts(out);
            EXPECT_EQ(f.bi.biBitCount, r.bits);
            EXPECT_EQ(f.bi.biClrUsed, 1u << r.bits);
            EXPECT_EQ(f.bi.biClrImportant, 1u << r.bits);
            EXPECT_EQ(f.bi.biXPelsPerMeter, 3000);
            // Header, table and four padded rows with nothing to spare. At width 9 that is 40 + 8
            // + 16 = 64 bytes at 1 bit, and 40 + 64 + 32 = 136 at 4 bits.
            EXPECT_EQ(GlobalSize(out), f.stride * 4 + 40 + 4 * (1u << r.bits));
            int want = r.bits == 1 ? c.index1 : c.index4;
            // For a pattern only the header and size checks above apply. The blocks are freed here
            // because continue passes over the frees at the end of the loop.
            if (want < 0) {
                GlobalFree(out);
                GlobalFree(in);
                continue;
            }
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 9; ++x) ASSERT_EQ(indexAt(out, x, y), want) << x << "," << y;
            GlobalFree(out);
            GlobalFree(in);
        }
    }
}

TEST_F(bitmapConvert, BlackAndWhiteDiffusionRunsInMemoryOrder) {
    // 3 x 2 pixels of grey 100, worked by hand: rows in memory order, 3/8 of
    // the error to the right, 3/8 below, 1/4 below right (truncated).
    // Row 0: 100 black (e 100), 137 white (e -118), 100 - 44 = 56 black.
    // Row 1: 137 white, 100 + 25 - 44 - 44 = 37 black, 100 - 29 + 21 + 13 = 105 black.
    HGLOBAL in = makeRgb(3, 2, [](int, int) { return RGB(100, 100, 100); });
    HGLOBAL out = DIB24To1(in);
    ASSERT_NE(out, 0u);
    // The rows are in memory order and index 1 is white. Diffusion that began at the top of the
    // picture, the last row in memory, would give the same two rows exchanged.
    const int want[2][3] = {{0, 1, 0}, {1, 0, 0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(indexAt(out, x, y), want[y][x]) << x << "," << y;
    GlobalFree(out);
    GlobalFree(in);
}

// Checks the average over many pixels, which holds only if the error is passed on; the exact
// pattern is left to the small hand-worked case.
TEST_F(bitmapConvert, BlackAndWhiteDiffusionKeepsTheMeanGrey) {
    // Grey 127 lies just below the threshold: alone it is black, diffused
    // about half of the pixels turn white; a ramp keeps its brightness order.
    HGLOBAL grey = makeRgb(64, 64, [](int, int) { return RGB(127, 127, 127); });
    HGLOBAL out = DIB24To1(grey);
    ASSERT_NE(out, 0u);
    // At 1 bit the index is 0 or 1, so adding the indices counts the white pixels.
    int white = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) white += indexAt(out, x, y);
    // The expected share is 127 / 255, about 0.498. With the tolerance of 0.03, roughly 1918 to
    // 2162 of the 4096 pixels may be white.
    EXPECT_NEAR(white / 4096.0, 127 / 255.0, 0.03);
    GlobalFree(out);
    GlobalFree(grey);

    // The grey rises from 0 to 252 in steps of 4 across the columns. Its mean is 62 in the left
    // half and 190 in the right, so the right half must have more white; over the whole picture
    // the mean is 126.
    HGLOBAL ramp = makeRgb(64, 32, [](int x, int) { return RGB(x * 4, x * 4, x * 4); });
    out = DIB24To1(ramp);
    ASSERT_NE(out, 0u);
    int left = 0, right = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) left += indexAt(out, x, y), right += indexAt(out, x + 32, y);
    EXPECT_LT(left, right);
    EXPECT_NEAR((left + right) / 2048.0, 126 / 255.0, 0.05);
    GlobalFree(out);
    GlobalFree(ramp);
}

#ifdef QX_BITMAP_DCM
TEST_F(bitmapConvert, SixteenColourReductionUsesTheSystemPalette) {
    HGLOBAL in = makeRgb(5, 3, [](int x, int) { return x < 2 ? RGB(255, 0, 0) : RGB(0, 128, 128); });
    // The first step, dib8To24, refuses the 24-bit DIB, so the chain returns null before _DIB24To4
    // could diffuse into the caller's pixels.
    EXPECT_EQ(DIB8To4(in), 0u) << "DIB8To4 takes 8 bits";
    HGLOBAL four = DIB24To4(in);
    ASSERT_NE(four, 0u);
    // The table must hold the 16 fixed colours in their fixed order, including those the picture
    // does not use, since the expected indices below rely on that order.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(entry(four, i), entryOf(SystemPalette[i])) << i;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(indexAt(four, x, y), x < 2 ? 12 : 3);
    // Both handles are used again for the ties below, so the blocks must be freed before they are
    // overwritten.
    GlobalFree(four);
    GlobalFree(in);

    // Equally near entries: the lower index wins. A colour is matched by its
    // cell's corner: red 67 lies in the cell of 64, halfway between 0 and 128.
    const std::pair<COLORREF, int> ties[] = {
        {RGB(64, 0, 0), 0}, {RGB(64, 64, 64), 0}, {RGB(160, 160, 160), 7}, {RGB(67, 0, 0), 0}};
    // Grey 160 lies 32 away from both 128, entry 7, and 192, entry 8, so 7 is expected. A search
    // that replaced its best entry on an equal distance would give 8. The pictures have one pixel,
    // so no diffused error can shift the colour off the tie.
    for (const auto& t : ties) {
        SCOPED_TRACE(t.second);
        in = makeRgb(1, 1, [&](int, int) { return t.first; });
        four = DIB24To4(in);
        ASSERT_NE(four, 0u);
        EXPECT_EQ(indexAt(four, 0, 0), t.second);
        GlobalFree(four);
        GlobalFree(in);
    }
}

// Goes through both branches of the flag and then both refusals of DIB24To8 itself, which come
// before either branch is taken.
TEST_F(bitmapConvert, DIB24To8GreysOrReduces) {
    HGLOBAL in = makeRgb(6, 4, [](int x, int) { return x < 3 ? RGB(255, 0, 0) : RGB(0, 0, 255); });
    HGLOBAL grey = DIB24To8(in, 1);
    ASSERT_NE(grey, 0u);
    // The input was given no such resolution. GrayDIB writes this value into the result of a
    // 24-bit DIB, so it tells which branch ran.
    EXPECT_EQ(facts(grey).bi.biXPelsPerMeter, 2953) << "the grey conversion";
    // Red 255 at weight 77 is 19635, and shifted right by 8 that is 76.
    EXPECT_EQ(indexAt(grey, 0, 0), 76);
    HGLOBAL reduced = DIB24To8(in, 0);
    ASSERT_NE(reduced, 0u);
    EXPECT_EQ(facts(reduced).bi.biBitCount, 8);
    // Two colours fit the table: each pixel keeps its colour's cell.
    for (int x = 0; x < 6; ++x) EXPECT_EQ(colourAt(reduced, x, 0), x < 3 ? RGB(248, 0, 0) : RGB(0, 0, 248)) << x;
    HGLOBAL eight = makeIndexed(2, 2, 8, greyTable(256), [](int, int) { return 1; });
    clearUi();
    // The depth is checked before the flag is looked at, so an 8-bit DIB is refused even though
    // GrayDIB alone would accept it.
    EXPECT_EQ(DIB24To8(eight, 1), 0u);
    EXPECT_EQ(boxes(), std::vector<std::string>{"QXNAVU16-32.DLL|DIB24to8: No 24 dib present!|0x00002030"});
    // A block too short for a header holds no DIB.
    HGLOBAL tiny = GlobalAlloc(GHND, 20);
    clearUi();
    EXPECT_EQ(DIB24To8(tiny, 0), 0u);
    EXPECT_EQ(boxes(), std::vector<std::string>{"QXNAVU16-32.DLL|DIB24to8: No dib present!|0x00002030"});
    for (HGLOBAL h : {in, grey, reduced, eight, tiny}) GlobalFree(h);
}
#endif

// ---- grey --------------------------------------------------------------------------------

TEST_F(bitmapConvert, GrayDibOfIndexedDibsGreysTheTable) {
    // For these depths grey is a matter of the table alone: the block keeps its size, the indices
    // stay, and only the entries change.
    for (int bits : {1, 4, 8}) {
        SCOPED_TRACE(bits);
        HGLOBAL in = indexedFixture(6, 3, bits);
        HGLOBAL out = GrayDIB(in);
        ASSERT_NE(out, 0u);
        EXPECT_EQ(GlobalSize(out), GlobalSize(in));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x) ASSERT_EQ(indexAt(out, x, y), indexAt(in, x, y));
        for (int i = 0; i < (1 << bits); ++i) {
            COLORREF c = entry(in, i);
            // The weights 77, 151 and 28 add up to 256, so the shift by 8 keeps white at 255.
            // Entry 1 of the fixture has red 14, green 254 and blue 7: 1078 + 38354 + 196 = 39628,
            // which gives 154.
            int g = (77 * GetRValue(c) + 151 * GetGValue(c) + 28 * GetBValue(c)) >> 8;
            ASSERT_EQ(entry(out, i), RGB(g, g, g)) << i;
        }
        GlobalFree(out);
        GlobalFree(in);
    }
}

TEST_F(bitmapConvert, GrayDibOf24BitsMakesAnEightBitRamp) {
    const COLORREF colours[] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255), RGB(10, 20, 30)};
    // The same weights with the fraction dropped: green 151 * 255 = 38505 gives 150, blue 28 * 255
    // = 7140 gives 27, and (10, 20, 30) gives 4630, hence 18.
    const int greys[] = {76, 150, 27, 255, 18};
    HGLOBAL in = makeRgb(5, 2, [&](int x, int) { return colours[x]; });
    // A resolution unlike the expected one shows that the 24-bit path writes its own value and
    // does not carry over the input's.
    setResolution(in, 100, 100);
    HGLOBAL out = GrayDIB(in);
    ASSERT_NE(out, 0u);
    DibFacts f = facts(out);
    EXPECT_EQ(f.bi.biBitCount, 8);
    EXPECT_EQ(f.bi.biClrUsed, 256u);
    EXPECT_EQ(f.bi.biXPelsPerMeter, 2953);
    EXPECT_EQ(f.bi.biYPelsPerMeter, 2953);
    // Entry i of the ramp is the grey i, so the index of a pixel is at once its grey level.
    EXPECT_EQ(entry(out, 200), RGB(200, 200, 200));
    // Reads the second row, so the step from row to row is tested too; both rows hold the same
    // five colours.
    for (int x = 0; x < 5; ++x) EXPECT_EQ(indexAt(out, x, 1), greys[x]) << x;
    GlobalFree(out);
    GlobalFree(in);
}

// ---- refused inputs, boxes and cursors ------------------------------------------------------

struct Refusal {
    const char* name;
    // For the 24-bit reductions this is the worker itself and not its export, because the boxes
    // expected here carry the worker's name.
    std::function<HGLOBAL(HGLOBAL)> convert;
    int depth;            // the depth the function takes
    const char* noDib;    // box texts of the QXDCM32 build
    const char* badSize;
    const char* badDepth;
    const char* rle;
};

// The texts are compared letter for letter, including the differences in wording and capitals
// between the functions. In the other build they only label the cases, as no box appears there.
std::vector<Refusal> refusals() {
    std::vector<Refusal> v = {
#ifdef QX_BITMAP_DCM
        {"DIB1To4", dib1To4, 1, "DIB1To4: No dib present!", "DIB1To4: Invallid BITMAPINFOHEADER size!",
         "DIB1To4: No 1 bit dib present!", "DIB1To4: RLE-DIB not supported!"},
#endif
        {"DIB4To8", DIB4To8, 4, "DIB4To8: No dib present!", "DIB4To8: No valid BITMAPINFOHEADER size!",
         "DIB4To8: No 4 dib present!", "DIB4to8: RLE-DIB not supported!"},
        {"DIB8To24", DIB8To24, 8, "DIB8To24: No dib present!", "DIB8To24: Invallid BITMAPINFOHEADER size!",
         "DIB8To24: No 8 dib present!", "DIB8To24: No RLE-DIB supported!"},
        {"_DIB24To1", _DIB24To1, 24, "_DIB24To1: No dib present!", "_DIB24To1: Invallid BITMAPINFOHEADER size!",
         "_DIB24To1: No 24 dib present!", "_DIB24To1: RLE-DIB not supported!"},
#ifdef QX_BITMAP_DCM
        {"_DIB24To4", _DIB24To4, 24, "_DIB24To4: No dib present!", "_DIB24To4: Invallid BITMAPINFOHEADER size!",
         "_DIB24To4: No 24 dib present!", "_DIB24To4: RLE-DIB not supported!"},
#endif
    };
    return v;
}

// Each input departs from a sound DIB in one respect only, so the box tells which check caught it,
// whatever order the checks run in.
TEST_F(bitmapConvert, RefusedInputsShowOneBoxAndGiveNull) {
    for (const auto& r : refusals()) {
        SCOPED_TRACE(r.name);
        HGLOBAL good = r.depth == 24 ? makeRgb(4, 4, [](int, int) { return 0u; }) : indexedFixture(4, 4, r.depth);
        // Any supported depth other than the right one will do: 4 bits for the function that takes
        // 8, and 8 bits for the rest.
        HGLOBAL wrongDepth = r.depth == 8 ? indexedFixture(4, 4, 4) : indexedFixture(4, 4, 8);
        // cloneWith leaves good as it is and gives a separate block with the changed header, so
        // the spoiled inputs do not affect one another.
        HGLOBAL smallHeader = cloneWith(good, [](BITMAPINFOHEADER& bi) { bi.biSize = 12; });
        HGLOBAL rle = cloneWith(good, [](BITMAPINFOHEADER& bi) { bi.biCompression = BI_RLE8; });
        // A sound header whose rows run past the block gets the header-size box.
        HGLOBAL tall = cloneWith(good, [](BITMAPINFOHEADER& bi) { bi.biHeight = 1000; });
        struct Input {
            HGLOBAL dib;
            const char* box;
        } inputs[] = {{0, r.noDib}, {smallHeader, r.badSize}, {wrongDepth, r.badDepth}, {rle, r.rle}, {tall, r.badSize}};
        for (const auto& in : inputs) {
            SCOPED_TRACE(in.box);
            clearUi();
            // Counted after the inputs were made and before the call, so a result or working block
            // left behind by a refusal shows up as a difference.
            int live = liveBlocks();
            EXPECT_EQ(r.convert(in.dib), 0u);
            EXPECT_EQ(liveBlocks(), live);
            EXPECT_TRUE(cursorEvents().empty()) << "refused before a result block exists";
            expectOneBox(in.box);
        }
        for (HGLOBAL h : {good, wrongDepth, smallHeader, rle, tall}) GlobalFree(h);
    }
}

// A chain has to test for a missing DIB before its first step. Otherwise the box would name that
// step: DIB8To4 would report DIB8To24.
TEST_F(bitmapConvert, ChainsNameThemselvesWithoutADib) {
    struct Case {
        std::function<HGLOBAL(HGLOBAL)> convert;
        const char* box;
    } cases[] = {
        {DIB1To8, "DIB1To8: No dib present!"},   {DIB1To24, "DIB1To24: No dib present!"},
        {DIB4To24, "DIB4To24: No dib present!"}, {DIB24To1, "DIB24To1: No dib present!"},
        {DIB8To1, "DIB8To1: No dib present!"},   {DIB4To1, "DIB4To1: No dib present!"},
#ifdef QX_BITMAP_DCM
        {DIB24To4, "DIB24To4: No dib present!"}, {DIB8To4, "DIB8To4: No dib present!"},
        {[](HGLOBAL h) { return DIB24To8(h, 0); }, "DIB24to8: No dib present!"},
        {[](HGLOBAL h) { return GrayDIB(h); }, "GrayDIB: No dib present!"},
#endif
    };
    for (const auto& c : cases) {
        clearUi();
        EXPECT_EQ(c.convert(0), 0u);
        expectOneBox(c.box);
    }
}

TEST_F(bitmapConvert, AFailingStepEndsTheChainWithItsOwnBox) {
    // DIB8To1 of a 4-bit DIB: DIB8To24 refuses it and nothing else runs.
    HGLOBAL four = indexedFixture(3, 3, 4);
    // When the first step fails, the current handle is still the caller's input, and chain must
    // not free it. An unchanged count shows this, and the input is freed below by its owner.
    int live = liveBlocks();
    EXPECT_EQ(DIB8To1(four), 0u);
    EXPECT_EQ(liveBlocks(), live);
#ifdef QX_BITMAP_DCM
    // The one box carries the name of the step that refused; the chain adds none of its own.
    EXPECT_EQ(boxes(), std::vector<std::string>{"QXNAVU16-32.DLL|DIB8To24: No 8 dib present!|0x00002030"});
#endif
    GlobalFree(four);
}

TEST_F(bitmapConvert, MalformedBlocksAreRefusedBeforeAnyPixelIsRead) {
    struct Case {
        const char* what;
        // Changes the header only. The block keeps its real size, so the header now claims more
        // than is there or holds values outside their range.
        std::function<void(BITMAPINFOHEADER&)> spoil;
    } cases[] = {
        {"rows beyond the block", [](BITMAPINFOHEADER& bi) { bi.biHeight = 1000; }},
        {"width beyond the block", [](BITMAPINFOHEADER& bi) { bi.biWidth = 100000; }},
        {"huge width and height", [](BITMAPINFOHEADER& bi) { bi.biWidth = 0x40000000; bi.biHeight = 0x40000000; }},
        {"negative width", [](BITMAPINFOHEADER& bi) { bi.biWidth = -4; }},
        {"negative height", [](BITMAPINFOHEADER& bi) { bi.biHeight = -4; }},
        {"table larger than the depth", [](BITMAPINFOHEADER& bi) { bi.biClrUsed = 100000; }},
    };
    // For the huge sizes, 64-bit arithmetic is needed to notice the problem: at 8 bits the rows
    // take 2^30 * 2^30 = 2^60 bytes, and the low 32 bits of that are 0, which would seem to fit
    // into any block.
    for (int depth : {1, 4, 8, 24}) {
        HGLOBAL good = depth == 24 ? makeRgb(4, 4, [](int, int) { return 0u; }) : indexedFixture(4, 4, depth);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(depth) + " bits");
            HGLOBAL bad = cloneWith(good, c.spoil);
            clearUi();
            int live = liveBlocks();
            // The cases 1, 4 and 8 try a single step and a chain that begins with the same input,
            // so the refusal is also seen to pass through the chain.
            switch (depth) {
                case 1: EXPECT_EQ(dib1To4(bad), 0u); EXPECT_EQ(DIB1To24(bad), 0u); break;
                case 4: EXPECT_EQ(DIB4To8(bad), 0u); EXPECT_EQ(DIB4To1(bad), 0u); break;
                case 8: EXPECT_EQ(DIB8To24(bad), 0u); EXPECT_EQ(DIB8To1(bad), 0u); break;
                default: EXPECT_EQ(DIB24To1(bad), 0u); EXPECT_EQ(GrayDIB(bad), 0u); break;
            }
            // The 24-bit case has already called GrayDIB in the switch above.
            if (depth != 24) {
                EXPECT_EQ(GrayDIB(bad), 0u);
            }
            EXPECT_EQ(liveBlocks(), live);
#ifdef QX_BITMAP_DCM
            // Several calls were made since the boxes were cleared, so only their presence is
            // checked; the exact texts belong to the other tests.
            EXPECT_FALSE(boxes().empty());
#else
            EXPECT_TRUE(boxes().empty());
#endif
            GlobalFree(bad);
        }
        GlobalFree(good);
    }
}

// 16 bits is a legal DIB depth, but it has neither a colour table nor the three-byte pixels that
// the two grey paths work on.
TEST_F(bitmapConvert, GrayDibRefusesDepthsItCannotGrey) {
    HGLOBAL sixteen = makeDibOf(4, 4, 16);
    clearUi();
    EXPECT_EQ(GrayDIB(sixteen), 0u);
#ifdef QX_BITMAP_DCM
    EXPECT_EQ(boxes(), std::vector<std::string>{"QXNAVU16-32.DLL|GrayDIB: No 1, 4, 8 or 24 bit dib present!|0x00002030"});
#endif
    GlobalFree(sixteen);
}

TEST_F(bitmapConvert, ConvertersShowTheWaitCursorInTheDcmBuildOnly) {
    struct Case {
        const char* name;
        int depth;
        std::function<HGLOBAL(HGLOBAL)> convert;
        // GrayDIB, ColorToGrayscale and ImgIncreaseColors leave the cursor alone in both builds.
        bool waits;  // in QXDCM32's build
    } cases[] = {
        {"DIB1To4", 1, dib1To4, true},
        {"DIB4To8", 4, DIB4To8, true},
        {"DIB8To24", 8, DIB8To24, true},
        {"_DIB24To1", 24, _DIB24To1, true},
#ifdef QX_BITMAP_DCM
        {"_DIB24To4", 24, _DIB24To4, true},
#endif
        {"GrayDIB", 24, GrayDIB, false},
        {"ColorToGrayscale", 8, ColorToGrayscale, false},
        {"ImgIncreaseColors", 8, [](HGLOBAL h) { return ImgIncreaseColors(h, 24); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HGLOBAL in = c.depth == 24 ? makeRgb(4, 4, [](int x, int) { return RGB(x * 60, 9, 200); })
                                   : indexedFixture(4, 4, c.depth);
        // Cleared after the input is built, so the events read below come from the conversion.
        clearUi();
        HGLOBAL out = c.convert(in);
        ASSERT_NE(out, 0u);
#ifdef QX_BITMAP_DCM
        // Both events and their order are required: a converter that returned without setting the
        // arrow again would leave the user with the wait cursor.
        if (c.waits)
            EXPECT_EQ(cursorEvents(), (std::vector<std::string>{"SetCursor IDC_WAIT", "SetCursor IDC_ARROW"}));
        else
            EXPECT_TRUE(cursorEvents().empty());
#else
        EXPECT_TRUE(cursorEvents().empty());
#endif
        GlobalFree(out);
        GlobalFree(in);
    }
}

TEST_F(bitmapConvert, GrayDibBoxesNameTheProblem) {
    // 24 bits and the other depths word their compression box differently;
    // a copy that is refused is freed again.
    HGLOBAL rgb = makeRgb(4, 4, [](int, int) { return RGB(1, 2, 3); });
    HGLOBAL eight = indexedFixture(4, 4, 8);
    struct Case {
        const char* what;
        // The sound DIB that the case starts from. It is shared between cases, so each one spoils
        // a clone and the two originals are freed after the loop.
        HGLOBAL base;
        std::function<void(BITMAPINFOHEADER&)> spoil;
        const char* box;
    } cases[] = {
        {"24 bits, short header", rgb, [](BITMAPINFOHEADER& bi) { bi.biSize = 12; },
         "GrayDIB: Invallid BITMAPINFOHEADER size!"},
        {"24 bits, compressed", rgb, [](BITMAPINFOHEADER& bi) { bi.biCompression = BI_RLE8; },
         "GrayDIB: Keine RLE-Bitmaps are not supported!"},
        {"24 bits, rows past the block", rgb, [](BITMAPINFOHEADER& bi) { bi.biHeight = 100; },
         "GrayDIB: Invallid BITMAPINFOHEADER size!"},
        {"8 bits, short header", eight, [](BITMAPINFOHEADER& bi) { bi.biSize = 12; },
         "GrayDIB: Invallid BITMAPINFOHEADER size!"},
        {"8 bits, compressed", eight, [](BITMAPINFOHEADER& bi) { bi.biCompression = BI_RLE8; },
         "GrayDIB: RLE-Bitmaps are not supported!"},
        {"8 bits, rows past the block", eight, [](BITMAPINFOHEADER& bi) { bi.biHeight = 100; },
         "GrayDIB: Invallid BITMAPINFOHEADER size!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HGLOBAL bad = cloneWith(c.base, c.spoil);
        clearUi();
        int live = liveBlocks();
        // The live count was taken with the clone already made, so GrayDIB has to give back
        // whatever it allocated before it refused.
        EXPECT_EQ(GrayDIB(bad), 0u);
        EXPECT_EQ(liveBlocks(), live);
        expectOneBox(c.box);
        GlobalFree(bad);
    }
    GlobalFree(rgb);
    GlobalFree(eight);
}

TEST(bitmapConvertTables, AllocBitmapAndGreymap) {
    // AllocBitmap: depth and table by colour count, 32 spare bytes, and only
    // the size, dimensions, planes and depth written.
    struct Case {
        // The pairs 16 and 17, and 256 and 257, sit on both sides of the limits where the depth
        // changes.
        DWORD colours;
        WORD bits;
        DWORD entries;
    } cases[] = {{2, 4, 16}, {16, 4, 16}, {17, 8, 256}, {256, 8, 256}, {257, 24, 0}, {0x10000, 24, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colours);
        HGLOBAL h = AllocBitmap(c.colours, 5, 3);
        ASSERT_NE(h, 0u);
        // Five pixels at 4 bits take 3 bytes, padded to 4. With 2 colours the block is therefore
        // 40 + 64 + 12 + 32 = 148 bytes; at 24 bits it is 40 + 48 + 32 = 120.
        EXPECT_EQ(GlobalSize(h), 40 + 4 * c.entries + strideOf(5, c.bits) * 3 + 32);
        // The fields after the bit count must be 0, among them the image size, the resolutions and
        // the colour counts. Filling them is left to finishHeader and the converters.
        BITMAPINFOHEADER want{40, 5, 3, 1, c.bits, 0, 0, 0, 0, 0, 0};
        std::vector<BYTE> all = bytesOf(h);
        EXPECT_EQ(std::memcmp(all.data(), &want, 40), 0);
        // putIndex ORs its bits into the row at 1 and 4 bits, so pixels that did not start as zero
        // would mix with the new indices.
        for (size_t i = 40; i < all.size(); ++i) ASSERT_EQ(all[i], 0) << i;
        GlobalFree(h);
    }
    // The tone table at the ends of its ramps and on a few steps between.
    const std::pair<int, int> tones[] = {{0, 1},     {38, 1},    {39, 2},    {64, 27},   {69, 32},  {70, 32},
                                         {127, 88},  {128, 89},  {155, 128}, {191, 202}, {211, 251}, {212, 254},
                                         {255, 254}};
    // Even the ends are moved inwards: level 0 becomes 1 and level 255 becomes 254. Neighbouring
    // pairs such as 38 and 39, or 211 and 212, pin down where the table steps.
    for (const auto& t : tones) EXPECT_EQ(greymap[t.first], t.second) << t.first;
}

}  // namespace

// ---- grey, more colours and the dispatchers over host resources ---------------------

namespace {

// Fixture that also clears the host resources on both sides of a test, so that none set up
// elsewhere reaches it and none stays behind for the next.
class bitmapConvertDib : public UiTest {
protected:
    // The base is set up first and torn down last, so the resources are cleared while the base
    // fixture is in place.
    void SetUp() override {
        UiTest::SetUp();
        PlatClearResources(0);
    }
    void TearDown() override {
        PlatClearResources(0);
        UiTest::TearDown();
    }
};

// ---- grey through the tone table ------------------------------------------------------------

TEST_F(bitmapConvertDib, ColorToGrayscale) {
    HGLOBAL one = makeIndexed(4, 4, 1, greyTable(2), [](int, int) { return 0; });
    // A 1-bit DIB is not accepted here, unlike in GrayDIB, and gives null just as a missing DIB
    // does.
    EXPECT_EQ(ColorToGrayscale(one), 0u);
    EXPECT_EQ(ColorToGrayscale(0), 0u);

    // 8 bits: the block is copied, each entry toned; black becomes (1, 1, 1).
    std::vector<RGBQUAD> table = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 255, 0}, {40, 200, 90, 0}};
    HGLOBAL eight = makeIndexed(5, 2, 8, table, [](int x, int) { return x % 4; });
    HGLOBAL g = ColorToGrayscale(eight);
    ASSERT_NE(g, 0u);
    EXPECT_EQ(GlobalSize(g), GlobalSize(eight));
    // Only the table is toned. The pixel bytes are the same, so each pixel reaches its grey
    // through its old index.
    EXPECT_EQ(bitsOf(g), bitsOf(eight));
    // The grey level is (30 * red + 59 * green + 11 * blue) / 100, cut to a whole number, and then
    // goes through greymap. Entry 2 is pure red, 7650 / 100 = 76; entry 3 gives 14940 / 100 = 149.
    const int tones[] = {greymap[0], greymap[255], greymap[76], greymap[(30 * 90 + 59 * 200 + 11 * 40) / 100]};
    EXPECT_EQ(tones[0], 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(entry(g, i), RGB(tones[i], tones[i], tones[i])) << i;
    GlobalFree(g);

    // 24 bits: a new 8-bit DIB over a plain grey ramp.
    HGLOBAL rgb = makeRgb(3, 2, [](int x, int) { return x == 0 ? RGB(255, 0, 0) : x == 1 ? RGB(0, 255, 0) : RGB(0, 0, 255); });
    setResolution(rgb, 1234, 4321);
    g = ColorToGrayscale(rgb);
    ASSERT_NE(g, 0u);
    DibFacts f = facts(g);
    EXPECT_EQ(f.bi.biBitCount, 8);
    EXPECT_EQ(f.bi.biXPelsPerMeter, 1234);
    EXPECT_EQ(f.bi.biYPelsPerMeter, 4321);
    // The ramp is not toned: greymap is applied to the tables of indexed DIBs, while here the
    // level itself is the index.
    EXPECT_EQ(entry(g, 77), RGB(77, 77, 77));
    EXPECT_EQ(indexAt(g, 0, 1), 76);
    EXPECT_EQ(indexAt(g, 1, 1), 150);
    // 11 * 255 / 100 gives 28. GrayDIB, with its weights out of 256, makes 27 of the same blue, so
    // the two conversions cannot stand in for each other.
    EXPECT_EQ(indexAt(g, 2, 1), 28);
    GlobalFree(g);
    for (HGLOBAL h : {one, eight, rgb}) GlobalFree(h);
}

// ---- more colours ---------------------------------------------------------------------------

TEST_F(bitmapConvertDib, ImgIncreaseColorsWidensThroughTheTable) {
    struct Case {
        int from;
        // The depth asked for, which need not be a depth the result can have: 2 leads to 4 bits,
        // and 16 and 32 lead to 24.
        WORD target;
        int bits;
    } cases[] = {{1, 4, 4}, {1, 2, 4}, {1, 8, 8}, {1, 24, 24}, {4, 8, 8}, {4, 16, 24}, {8, 24, 24}, {8, 32, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.target));
        int n = 1 << c.from;
        std::vector<RGBQUAD> table(n);
        for (int i = 0; i < n; ++i) table[i] = RGBQUAD{BYTE(i * 3), BYTE(i * 5 + 1), BYTE(255 - i), 0};
        HGLOBAL in = makeIndexed(7, 3, c.from, table, [n](int x, int y) { return (x + 2 * y) % n; });
        // Set to something other than 0, so that the check below shows the input's resolution is
        // not carried over, in contrast to the DIBxToy conversions.
        setResolution(in, 999, 999);
        HGLOBAL out = ImgIncreaseColors(in, c.target);
        ASSERT_NE(out, 0u);
        DibFacts f = facts(out);
        EXPECT_EQ(f.bi.biBitCount, c.bits);
        EXPECT_EQ(f.bi.biXPelsPerMeter, 0) << "resolutions stay 0";
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x) ASSERT_EQ(colourAt(out, x, y), colourAt(in, x, y)) << x << "," << y;
        GlobalFree(out);
        GlobalFree(in);
    }
}

TEST_F(bitmapConvertDib, ImgIncreaseColorsLimits) {
    HGLOBAL eight = makeIndexed(2, 2, 8, greyTable(256), [](int, int) { return 0; });
    // A target must be deeper than the input; the same depth counts as no increase and is refused
    // too.
    for (WORD t : {WORD(1), WORD(4), WORD(8)}) EXPECT_EQ(ImgIncreaseColors(eight, t), 0u) << t;
    GlobalFree(eight);
    EXPECT_EQ(ImgIncreaseColors(0, 24), 0u);
    // 4000 x 1333 x 3 bytes is within the limit, 4000 x 1334 x 3 is not.
    HGLOBAL big = makeIndexed(4000, 1333, 8, greyTable(256), [](int, int) { return 0; });
    // 4000 * 1333 * 3 is 15,996,000 bytes and one more row makes 16,008,000, so the two sizes
    // enclose the limit closely.
    HGLOBAL out = ImgIncreaseColors(big, 24);
    EXPECT_NE(out, 0u);
    GlobalFree(out);
    GlobalFree(big);
    big = makeIndexed(4000, 1334, 8, greyTable(256), [](int, int) { return 0; });
    EXPECT_EQ(ImgIncreaseColors(big, 24), 0u);
    GlobalFree(big);
}

}  // namespace

// ---- the conversion dispatchers -----------------------------------------------------------

namespace dispatch {

// Builds the input of a dispatcher case. A negative depth calls the function once more with the
// positive one and marks a clone of that DIB, so the plain DIB must be freed here.
HGLOBAL fixture(int bits) {
    if (bits < 0) {  // the same, marked as run-length coded
        HGLOBAL plain = fixture(-bits);
        HGLOBAL rle = cloneWith(plain, [](BITMAPINFOHEADER& bi) { bi.biCompression = BI_RLE8; });
        GlobalFree(plain);
        return rle;
    }
    // Two colours that every depth can hold, in stripes.
    if (bits == 24) return makeRgb(7, 5, [](int x, int) { return x % 2 ? RGB(255, 255, 255) : RGB(0, 0, 0); });
    // The stripes use the first and the last index of the table, at 4 bits 0 and 15. These are the
    // ends of the grey ramp, so the picture is the same at each depth.
    return makeIndexed(7, 5, bits, greyTable(1 << bits), [bits](int x, int) { return x % 2 ? (1 << bits) - 1 : 0; });
}

// Progress callback that returns 0, which asks the reduction to stop at its first report.
Int16 CDECL_CB stopAtOnce(Int16, Int32) { return 0; }

struct Case {
    const char* what;
    int bits;              // the DIB's own depth
    // The depth the caller states and the depth wanted. The stated one is compared with the DIB's
    // own, and a mismatch gives -103.
    Int16 inres, outres;
    Int16 numclrs;         // ConvertDib only
    // 1 also stands for a request with nothing to do, so the status alone does not tell whether a
    // new DIB was made; resultBits does.
    Int16 status;
    int resultBits;        // 0: the DIB stays as it was
};

// Shared by the tests of ConvertDib and ConvertDib2, which must agree on status and depth although
// one works in place and the other hands out a new block. The entry with a stated depth of 16 uses
// an 8-bit block, so it too is refused for the mismatch.
const Case kCases[] = {
    {"1 to 8: nothing", 1, 1, 8, 0, 1, 0},
    {"4 to 1", 4, 4, 1, 0, 1, 1},
    {"4 to 0: system palette", 4, 4, 0, 0, 1, 4},
    {"4 to 4: nothing", 4, 4, 4, 0, 1, 0},
    {"4 to 8: nothing", 4, 4, 8, 0, 1, 0},
    {"8 to 1", 8, 8, 1, 0, 1, 1},
    {"8 to 4", 8, 8, 4, 0, 1, 4},
    {"8 to 8: nothing", 8, 8, 8, 0, 1, 0},
    {"8 to 24: nothing", 8, 8, 24, 0, 1, 0},
    {"24 to 1", 24, 24, 1, 0, 1, 1},
    {"24 to 8", 24, 24, 8, 0, 1, 8},
    {"24 to 4", 24, 24, 4, 0, 1, 4},
    {"24 to 24: nothing", 24, 24, 24, 0, 1, 0},
    {"stated 8 bits of a 24-bit DIB", 24, 8, 1, 0, -103, 0},
    {"stated 24 bits of an 8-bit DIB", 8, 24, 8, 0, -103, 0},
    {"16-bit input", 8, 16, 8, 0, -103, 0},
    {"compressed 8-bit DIB", -8, 8, 1, 0, -102, 0},
};

// Colours of every pixel, to compare a result with its input.
std::vector<COLORREF> colours(HGLOBAL h) {
    DibFacts f = facts(h);
    std::vector<COLORREF> v;
    for (int y = 0; y < f.bi.biHeight; ++y)
        for (int x = 0; x < f.bi.biWidth; ++x) v.push_back(colourAt(h, x, y));
    return v;
}

// Whether two pictures agree within tol per component (a chosen palette
// holds cell centres, not the exact colours).
::testing::AssertionResult near(const std::vector<COLORREF>& a, const std::vector<COLORREF>& b, int tol = 8) {
    // The sizes must be equal before the loop reads b at the indices of a. With the default
    // tolerance, a white component of 255 that comes back as 248 differs by 7 and still passes.
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < a.size(); ++i) {
        int d[3] = {GetRValue(a[i]) - GetRValue(b[i]), GetGValue(a[i]) - GetGValue(b[i]), GetBValue(a[i]) - GetBValue(b[i])};
        for (int v : d)
            if (std::abs(v) > tol) return ::testing::AssertionFailure() << "pixel " << i << ": " << a[i] << " vs " << b[i];
    }
    return ::testing::AssertionSuccess();
}

}  // namespace dispatch

// ConvertDib receives only the pointer to the locked block, yet the caller goes on using the same
// handle. The result is therefore read through h, and p is not used again, as the block may have
// changed its size.
TEST_F(bitmapConvertDib, ConvertDibConvertsTheCallersBlockInPlace) {
    for (const auto& c : dispatch::kCases) {
        SCOPED_TRACE(c.what);
        HGLOBAL h = dispatch::fixture(c.bits);
        std::vector<BYTE> before = bytesOf(h);
        std::vector<COLORREF> pixels = dispatch::colours(h);
        auto* p = static_cast<LPBITMAPINFOHEADER>(GlobalLock(h));
        int live = liveBlocks();
        EXPECT_EQ(ConvertDib(p, c.inres, c.outres, 1, 0, nullptr, 0, 0, nullptr), c.status);
        EXPECT_EQ(liveBlocks(), live) << "no block is left behind";
        GlobalUnlock(h);
        if (c.resultBits == 0) {
            EXPECT_EQ(bytesOf(h), before);
        } else {
            DibFacts f = facts(h);
            EXPECT_EQ(f.bi.biBitCount, c.resultBits);
            // A larger or smaller result must resize the block exactly. From 24 to 1 bit, 7 x 5
            // pixels shrink from 160 bytes to 40 + 8 + 20 = 68.
            EXPECT_EQ(GlobalSize(h), 40 + 4 * f.entries + f.stride * 5) << "the block fits the new DIB";
            EXPECT_TRUE(dispatch::near(dispatch::colours(h), pixels)) << "black and white survive every conversion";
        }
        GlobalFree(h);
    }
}

// The results are larger than the blocks they go into, so writing them without growing the block
// first would run past its end.
TEST_F(bitmapConvertDib, ConvertDibGrowsTheBlockForALargerResult) {
    // A tiny 24-bit DIB is smaller than its 8-bit form with 256 entries, and a
    // 4-bit DIB of two entries smaller than its 16-entry form.
    PALETTEENTRY pal[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    HGLOBAL rgb = dispatch::fixture(24);
    HGLOBAL four = makeIndexed(7, 5, 4, {{0, 0, 0, 0}, {255, 255, 255, 0}}, [](int x, int) { return x % 2; });
    // At the same depth only a caller's palette makes ConvertDib work.
    HGLOBAL eight = makeIndexed(7, 5, 8, {{0, 0, 0, 0}, {255, 255, 255, 0}}, [](int x, int) { return x % 2; });
    struct Case {
        HGLOBAL h;
        Int16 inres, outres, numclrs;
        int bits;
    } cases[] = {{rgb, 24, 8, 0, 8}, {four, 4, 4, 2, 4}, {eight, 8, 8, 2, 8}};
    for (const auto& c : cases) {
        // By their layout the inputs take 160, 68 and 88 bytes. The results need 1104, 124 and
        // 1104, since their tables have 256, 16 and 256 entries.
        DWORD size = GlobalSize(c.h);
        std::vector<COLORREF> pixels = dispatch::colours(c.h);
        auto* p = static_cast<LPBITMAPINFOHEADER>(GlobalLock(c.h));
        EXPECT_EQ(ConvertDib(p, c.inres, c.outres, 0, c.numclrs, pal, 0, 0, nullptr), 1);
        GlobalUnlock(c.h);
        EXPECT_GT(GlobalSize(c.h), size);
        DibFacts f = facts(c.h);
        EXPECT_EQ(f.bi.biBitCount, c.bits);
        EXPECT_TRUE(dispatch::near(dispatch::colours(c.h), pixels));
        // With a palette from the caller, biClrImportant counts the colours given and not the
        // entries of the full table. The 24-bit case passes a count of 0, so it is left out.
        if (c.numclrs) {
            EXPECT_EQ(f.bi.biClrImportant, 2u);
        }
        GlobalFree(c.h);
    }
}

TEST_F(bitmapConvertDib, ConvertDibLeavesTheDibWhenTheReductionStops) {
    for (int bits : {8, 24}) {
        HGLOBAL h = dispatch::fixture(bits);
        std::vector<BYTE> before = bytesOf(h);
        auto* p = static_cast<LPBITMAPINFOHEADER>(GlobalLock(h));
        // A stopped reduction gives -102. The caller's block must hold its old bytes, so the
        // result can be copied into it only once the reduction is complete.
        EXPECT_EQ(ConvertDib(p, static_cast<Int16>(bits), 4, 0, 0, nullptr, 0, 0, dispatch::stopAtOnce), -102);
        GlobalUnlock(h);
        EXPECT_EQ(bytesOf(h), before);
        GlobalFree(h);
    }
}

TEST_F(bitmapConvertDib, ConvertDib2HandsOutANewDib) {
    for (const auto& c : dispatch::kCases) {
        SCOPED_TRACE(c.what);
        HGLOBAL h = dispatch::fixture(c.bits);
        std::vector<BYTE> before = bytesOf(h);
        std::vector<COLORREF> pixels = dispatch::colours(h);
        // A marker that is no real handle. It shows that ConvertDib2 leaves the output alone when
        // it refuses and also when there is nothing to do, where the status is still 1; a caller
        // therefore has to initialise the variable itself.
        const HGLOBAL untouched = 0xABCDu;
        HGLOBAL out = untouched;
        int live = liveBlocks();
        int wantBits = c.resultBits;
        EXPECT_EQ(ConvertDib2(h, &out, c.inres, c.outres, 1, 0, 0, nullptr), c.status);
        EXPECT_EQ(bytesOf(h), before) << "the input stays as it was";
        if (wantBits == 0) {
            EXPECT_EQ(out, untouched);
            EXPECT_EQ(liveBlocks(), live);
        } else {
            ASSERT_NE(out, untouched);
            // Exactly one block more, the result, which now belongs to the caller. Working blocks
            // of the conversion must be gone by then.
            EXPECT_EQ(liveBlocks(), live + 1);
            EXPECT_EQ(facts(out).bi.biBitCount, wantBits);
            EXPECT_TRUE(dispatch::near(dispatch::colours(out), pixels));
            GlobalFree(out);
        }
        GlobalFree(h);
    }
}

TEST_F(bitmapConvertDib, DispatcherFailuresShowTheTiffErrorBoxWhenAsked) {
    // A 24-bit DIB stated as 8 bits is refused (-103) by the dispatchers
    // themselves: QXTIF32's build reports it in one "Error" box with error
    // mode 1 only; QXDCM32's build shows nothing.
    HGLOBAL h = dispatch::fixture(24);
    for (Int16 mode : {Int16(0), Int16(1)}) {
        SCOPED_TRACE(mode);
        // Cleared once for each mode, so the two calls below add their boxes to one list.
        clearUi();
        auto* p = static_cast<LPBITMAPINFOHEADER>(GlobalLock(h));
        EXPECT_EQ(ConvertDib(p, 8, 1, 0, 0, nullptr, mode, 0, nullptr), -103);
        GlobalUnlock(h);
        HGLOBAL out = 0;
        EXPECT_EQ(ConvertDib2(h, &out, 8, 1, 0, mode, 0, nullptr), -103);
        std::vector<std::string> seen = boxes();
#ifdef QX_BITMAP_TIF
        if (mode == 1) {
            // One box from ConvertDib and one from ConvertDib2. Only the caption is compared, up
            // to the bar that ends it.
            ASSERT_EQ(seen.size(), 2u);
            for (const auto& b : seen) EXPECT_EQ(b.substr(0, 6), "Error|") << b;
        } else {
            EXPECT_TRUE(seen.empty());
        }
#else
        EXPECT_TRUE(seen.empty());
#endif
    }
    GlobalFree(h);
}

TEST_F(bitmapConvertDib, ConvertDibRefusesAPointerThatIsNoBlock) {
    // A header copied 40 bytes into a block is no DIB block of its own; nor
    // is memory the layer does not know.
    HGLOBAL dib = dispatch::fixture(8);
    std::vector<BYTE> bytes = bytesOf(dib);
    // Zero-filled and large enough for the whole DIB behind a gap of 40 bytes, so a reader that
    // accepted the pointer would stay inside the block.
    HGLOBAL outer = GlobalAlloc(GHND, static_cast<DWORD>(bytes.size() + 40));
    auto* p = static_cast<BYTE*>(GlobalLock(outer));
    std::memcpy(p + 40, bytes.data(), bytes.size());
    // The bytes at this address are a sound 8-bit DIB, so the refusal can come only from the
    // address. ConvertDib has to find the block that starts at the pointer in order to resize it,
    // and there is none.
    EXPECT_EQ(ConvertDib(reinterpret_cast<LPBITMAPINFOHEADER>(p + 40), 8, 1, 0, 0, nullptr, 0, 0, nullptr), -102);
    // Memory of a std::vector does not come from GlobalAlloc, so it cannot be resized as a block
    // either.
    EXPECT_EQ(ConvertDib(reinterpret_cast<LPBITMAPINFOHEADER>(bytes.data()), 8, 1, 0, 0, nullptr, 0, 0, nullptr), -102);
    // A null pointer gets the same status as an address that starts no block.
    EXPECT_EQ(ConvertDib(nullptr, 8, 1, 0, 0, nullptr, 0, 0, nullptr), -102);
    GlobalUnlock(outer);
    GlobalFree(outer);
    GlobalFree(dib);
}
