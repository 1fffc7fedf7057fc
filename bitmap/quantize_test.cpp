// The two-pass quantizer through ReduceDib and ReduceDib2: palettes, mapping,
// progress, cancellation, the hand-over of the result, refusals, and a
// cross-check against an independent two-pass quantizer (djpeg).
#include <gtest/gtest.h>

#include "tests/support/tools.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bitmap/test_dibs.h"
#include "bitmap/toolkit.h"
#include "platform/plat.h"
#include "tests/support/dibfile.h"
#ifdef QX_BITMAP_TIF
#include "tiff/showerror.h"
#endif

using namespace qxbmptest;

namespace {

// Builds 24-bit DIBs, sends them through ReduceDib and ReduceDib2 and reads the results back as
// headers, table entries, indices and colours. The helpers reduce2 and reduceInPlace hold the lock
// around the call, so tests using them deal in handles. The progress tests share the recorder in
// namespace progress, whose list and stop position must be set before a run. The last test
// compares pixels with djpeg's output and is skipped where djpeg or cjpeg is not installed.
class bitmapQuantize : public UiTest {};

// ReduceDib2 of h; the new DIB (0 when the status is not 1).
HGLOBAL reduce2(HGLOBAL h, Int16 resolution, Int16 dither, Int16* status = nullptr, QxProgressProc pf = nullptr,
                Int16 errormode = 0) {
    // Starts at 0 because ReduceDib2 leaves it alone on failure, so callers can read a 0 handle as
    // a refusal.
    HGLOBAL out = 0;
    auto* p = static_cast<LPBITMAPINFOHEADER>(GlobalLock(h));
    Int16 s = ReduceDib2(p, &out, resolution, dither, errormode, 0, pf);
    GlobalUnlock(h);
    if (status) *status = s;
    return out;
}

Int16 reduceInPlace(HGLOBAL h, Int16 resolution, Int16 dither, Int16 numclrs = 0, LPPALETTEENTRY pal = nullptr,
                    QxProgressProc pf = nullptr, Int16 errormode = 0) {
    auto* p = static_cast<LPBITMAPINFOHEADER>(GlobalLock(h));
    Int16 s = ReduceDib(p, resolution, dither, numclrs, pal, errormode, 0, pf);
    // The reduction may have moved the block, so p may be stale here and only the handle is used
    // from now on.
    GlobalUnlock(h);
    return s;
}

std::set<COLORREF> usedColours(HGLOBAL h) {
    std::set<COLORREF> s;
    DibFacts f = facts(h);
    for (int y = 0; y < f.bi.biHeight; ++y)
        for (int x = 0; x < f.bi.biWidth; ++x) s.insert(colourAt(h, x, y));
    return s;
}

// The centre of the histogram cell a colour falls in: cells are 8 wide in red and blue and 4 in
// green. RGB(10, 20, 30) gives 10 / 8 * 8 + 4 = 12, 5 * 4 + 2 = 22 and 3 * 8 + 4 = 28.
COLORREF centreOf(COLORREF c) {
    return RGB(GetRValue(c) / 8 * 8 + 4, GetGValue(c) / 4 * 4 + 2, GetBValue(c) / 8 * 8 + 4);
}

}  // namespace

TEST_F(bitmapQuantize, ChosenPaletteOfFewCellsHoldsTheCellCentres) {
    // Five colours in five histogram cells, with different counts.
    const COLORREF colours[] = {RGB(10, 20, 30), RGB(200, 3, 90), RGB(255, 255, 255), RGB(0, 0, 0),
                                RGB(77, 140, 201)};
    HGLOBAL in = makeRgb(10, 7, [&](int x, int y) { return colours[(x + 3 * y) % 5]; });
    for (Int16 resolution : {4, 8}) {
        SCOPED_TRACE(resolution);
        Int16 status = 0;
        HGLOBAL out = reduce2(in, resolution, 0, &status);
        ASSERT_EQ(status, 1);
        DibFacts f = facts(out);
        const DWORD n = resolution == 8 ? 256 : 16;
        EXPECT_EQ(f.bi.biBitCount, resolution);
        EXPECT_EQ(f.bi.biClrUsed, n);
        EXPECT_EQ(f.bi.biClrImportant, 0u);
        EXPECT_EQ(f.bi.biSizeImage, f.stride * 7);
        // At 8 bits the stride is 12, so 40 + 1024 + 84 = 1148 bytes; at 4 bits it is 8, so 40 +
        // 64 + 56 = 160.
        EXPECT_EQ(GlobalSize(out), 40 + 4 * n + f.stride * 7);
        // Compared as sets, because the order in which the quantizer fills the first five entries
        // is not part of what is tested.
        std::set<COLORREF> table, want;
        for (DWORD i = 0; i < 5; ++i) table.insert(entry(out, i));
        for (COLORREF c : colours) want.insert(centreOf(c));
        EXPECT_EQ(table, want);
        // Plain 0 marks an unused entry and cannot be mistaken for the black pixels' colour, whose
        // cell centre is RGB(4, 2, 4).
        for (DWORD i = 5; i < n; ++i) EXPECT_EQ(entry(out, i), 0u) << i;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 10; ++x) EXPECT_EQ(colourAt(out, x, y), centreOf(colours[(x + 3 * y) % 5]));
        GlobalFree(out);
    }
    GlobalFree(in);
}

TEST_F(bitmapQuantize, ResolutionZeroDithersToTheSystemColours) {
    HGLOBAL red = makeRgb(8, 8, [](int, int) { return RGB(255, 0, 0); });
    HGLOBAL grey = makeRgb(8, 8, [](int, int) { return RGB(64, 64, 64); });
    Int16 status = 0;
    HGLOBAL out = reduce2(red, 0, 0, &status);
    ASSERT_EQ(status, 1);
    DibFacts f = facts(out);
    EXPECT_EQ(f.bi.biBitCount, 4);
    EXPECT_EQ(f.bi.biClrUsed, 16u);
    EXPECT_EQ(f.bi.biClrImportant, 0u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(entry(out, i), entryOf(SystemPalette[i])) << i;
    for (int x = 0; x < 8; ++x) EXPECT_EQ(indexAt(out, x, 3), 12);
    GlobalFree(out);
    // A grey between two system colours is dithered although dither is 0.
    out = reduce2(grey, 0, 0, &status);
    ASSERT_EQ(status, 1);
    // A uniform picture mapped to the nearest entry would use one colour; two or more show that
    // error was spread.
    EXPECT_GT(usedColours(out).size(), 1u);
    GlobalFree(out);
    GlobalFree(red);
    GlobalFree(grey);
}

TEST_F(bitmapQuantize, CallerPaletteIsCutToTheTableAndUsedAlone) {
    std::vector<PALETTEENTRY> pal(300, PALETTEENTRY{0, 0, 0, 0});
    pal[0] = PALETTEENTRY{255, 255, 255, 0};
    pal[1] = PALETTEENTRY{100, 100, 100, 0};
    struct Case {
        Int16 numclrs;
        DWORD important;
    } cases[] = {{2, 2}, {300, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numclrs);
        // Pure black: the table's black entries beyond the caller's colours
        // must not be chosen.
        HGLOBAL h = makeRgb(5, 3, [](int x, int) { return x == 0 ? RGB(250, 250, 250) : RGB(0, 0, 0); });
        ASSERT_EQ(reduceInPlace(h, 8, 0, c.numclrs, pal.data()), 1);
        DibFacts f = facts(h);
        EXPECT_EQ(f.bi.biBitCount, 8);
        EXPECT_EQ(f.bi.biClrUsed, 256u);
        EXPECT_EQ(f.bi.biClrImportant, c.important);
        EXPECT_EQ(entry(h, 0), RGB(255, 255, 255));
        EXPECT_EQ(entry(h, 1), RGB(100, 100, 100));
        // With two colours black goes to index 1, since 100 is nearer than 255. With 300 the
        // caller's own black entries fill 2 to 255, so many indices would be equally right and
        // none is asserted.
        if (c.numclrs == 2) {
            for (int y = 0; y < 3; ++y) {
                EXPECT_EQ(indexAt(h, 0, y), 0);
                for (int x = 1; x < 5; ++x) EXPECT_EQ(indexAt(h, x, y), 1);
            }
        }
        GlobalFree(h);
    }
}

namespace progress {
std::vector<int> seen;
int stopAt = -1;  // the call (counted from 0) that answers 0
Int16 CDECL_CB record(Int16 percent, Int32) {
    // Recorded before the answer is chosen, so the list includes the stopping call and its size
    // less 1 is the number of the current call. With stopAt at -1 no call matches.
    seen.push_back(percent);
    return static_cast<int>(seen.size()) - 1 == stopAt ? 0 : 1;
}
}  // namespace progress

TEST_F(bitmapQuantize, ProgressIsReportedEveryStepRowsOfBothPasses) {
    struct Case {
        int height;
        // Equals height / 8, raised to 1 where that gives 0: 100 / 8 = 12, 10 / 8 = 1, 5 / 8 = 0.
        int step;
    } cases[] = {{10, 1}, {100, 12}, {5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        HGLOBAL h = makeRgb(3, c.height, [](int x, int y) { return RGB(x * 40, y, 7); });
        std::vector<int> want;
        // The two passes count as the second and last thirds of the work, so reports begin at 33
        // and end below 100: for 10 rows the first is 10 * 100 / 30 = 33 and the last 29 * 100 /
        // 30 = 96.
        for (int pass = 1; pass <= 2; ++pass)
            for (int i = 0; i < c.height; i += c.step) want.push_back((i + pass * c.height) * 100 / (3 * c.height));
        progress::seen.clear();
        progress::stopAt = -1;
        Int16 status = 0;
        HGLOBAL out = reduce2(h, 8, 1, &status, progress::record);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(progress::seen, want);
        GlobalFree(out);
        // The system palette skips the first pass.
        progress::seen.clear();
        out = reduce2(h, 0, 0, &status, progress::record);
        EXPECT_EQ(status, 1);
        // Both passes add equally many values to want, so its second half is exactly the second
        // pass.
        EXPECT_EQ(progress::seen, std::vector<int>(want.begin() + static_cast<long>(want.size() / 2), want.end()));
        GlobalFree(out);
        GlobalFree(h);
    }
}

TEST_F(bitmapQuantize, StoppedReductionFailsAndChangesNothing) {
    // Stops in the first pass (call 0) and in the second (call 12 of 18).
    for (int stop : {0, 12}) {
        SCOPED_TRACE(stop);
        // 100 rows report every 12 rows, 9 times a pass: calls 0 to 8 are the first pass and 9 to
        // 17 the second, which puts call 12 in the second.
        HGLOBAL h = makeRgb(9, 100, [](int x, int y) { return RGB(x * 20, y * 2, 99); });
        std::vector<BYTE> before = bytesOf(h);
        // Counted while h exists, so an equal count later means that the stopped runs freed
        // whatever blocks they had allocated.
        int live = liveBlocks();
        progress::seen.clear();
        progress::stopAt = stop;
        EXPECT_EQ(reduceInPlace(h, 8, 1, 0, nullptr, progress::record), kStatusReduceFailed);
        EXPECT_EQ(progress::seen.size(), static_cast<size_t>(stop + 1)) << "nothing runs after the stop";
        EXPECT_EQ(bytesOf(h), before);
        // The stop position is compared with the list's size, so the list must be empty for the
        // second run to stop at the same call.
        progress::seen.clear();
        // A value other than 0 shows whether the failing call wrote to the handle, even if it
        // wrote 0.
        const HGLOBAL untouched = 0x1234;
        HGLOBAL out = untouched;
        auto* p = static_cast<LPBITMAPINFOHEADER>(GlobalLock(h));
        EXPECT_EQ(ReduceDib2(p, &out, 4, 0, 0, 0, progress::record), kStatusReduceFailed);
        GlobalUnlock(h);
        EXPECT_EQ(out, untouched);
        EXPECT_EQ(liveBlocks(), live);
        GlobalFree(h);
    }
    progress::stopAt = -1;
}

TEST_F(bitmapQuantize, FourBitRowsPackHighNibbleFirstAndPadWithZero) {
    // Width 3: two pixels in the first byte, the third in the high nibble of
    // the second; the rest of the row is zero.
    const COLORREF c[3] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};
    for (Int16 dither : {0, 1}) {
        HGLOBAL h = makeRgb(3, 2, [&](int x, int) { return c[x]; });
        HGLOBAL out = reduce2(h, 0, dither);
        ASSERT_NE(out, 0u);
        std::vector<BYTE> bits = bitsOf(out);
        // Three pixels of 4 bits need 12 bits, rounded up to a stride of 4 bytes, times 2 rows.
        // bitsOf reads to the end of the block, so a longer block fails here too.
        ASSERT_EQ(bits.size(), 8u);
        for (int y = 0; y < 2; ++y) {
            const BYTE* row = bits.data() + 4 * y;
            EXPECT_EQ(row[0], 0xCA) << "red 12, green 10";
            EXPECT_EQ(row[1], 0x90) << "blue 9, low nibble 0";
            EXPECT_EQ(row[2], 0);
            EXPECT_EQ(row[3], 0);
        }
        GlobalFree(out);
        GlobalFree(h);
    }
}

TEST_F(bitmapQuantize, InPlaceResultTakesTheCallersHandleAtItsOwnSize) {
    // 1 x 1 at 24 bits is 44 bytes, its 8-bit result 1068: the block grows.
    // 64 x 64 at 24 bits is 12328 bytes, its 4-bit result 2152: it shrinks.
    struct Case {
        int w, h;
        Int16 resolution;
    } cases[] = {{1, 1, 8}, {64, 64, 4}, {7, 5, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        HGLOBAL h = makeRgb(c.w, c.h, [](int x, int y) { return RGB(x * 4, y * 4, (x ^ y) * 4); });
        // The new-block result serves as the reference; ReduceDib2 leaves h as it was, so the
        // in-place run below starts from the same pixels.
        HGLOBAL expected = reduce2(h, c.resolution, 1);
        ASSERT_NE(expected, 0u);
        int live = liveBlocks();
        ASSERT_EQ(reduceInPlace(h, c.resolution, 1), 1);
        EXPECT_EQ(liveBlocks(), live);
        // bytesOf reads GlobalSize bytes, so this compares the block sizes as well as the
        // contents.
        EXPECT_EQ(bytesOf(h), bytesOf(expected));
        GlobalFree(expected);
        GlobalFree(h);
    }
}

TEST_F(bitmapQuantize, RefusedInputsGiveReductionFailedAndLeakNothing) {
    HGLOBAL eight = makeIndexed(4, 4, 8, greyTable(256), [](int x, int) { return x; });
    HGLOBAL good = makeRgb(4, 4, [](int, int) { return RGB(1, 2, 3); });
    // Each clone changes one header field of good, so a refusal can be traced to that field. Here
    // the header claims 400 rows of 12 bytes, 4800 in all, while the block holds 40 + 48 = 88
    // bytes.
    HGLOBAL shortBlock = cloneWith(good, [](BITMAPINFOHEADER& bi) { bi.biHeight = 400; });
    HGLOBAL topDown = cloneWith(good, [](BITMAPINFOHEADER& bi) { bi.biHeight = -4; });
    HGLOBAL rle = cloneWith(good, [](BITMAPINFOHEADER& bi) { bi.biCompression = BI_RLE8; });
    HGLOBAL noWidth = cloneWith(good, [](BITMAPINFOHEADER& bi) { bi.biWidth = 0; });
    struct Case {
        const char* what;
        HGLOBAL dib;
        Int16 resolution;
    } cases[] = {
        {"8 bits", eight, 8},           {"rows beyond the block", shortBlock, 8},
        {"top-down", topDown, 4},       {"compressed", rle, 8},
        {"no pixels", noWidth, 8},      {"resolution 2", good, 2},
        {"resolution 24", good, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> before = bytesOf(c.dib);
        int live = liveBlocks();
        EXPECT_EQ(reduceInPlace(c.dib, c.resolution, 1), kStatusReduceFailed);
        Int16 status = 0;
        EXPECT_EQ(reduce2(c.dib, c.resolution, 1, &status), 0u);
        EXPECT_EQ(status, kStatusReduceFailed);
        EXPECT_EQ(bytesOf(c.dib), before);
        EXPECT_EQ(liveBlocks(), live);
    }
    EXPECT_EQ(ReduceDib(nullptr, 8, 0, 0, nullptr, 0, 0, nullptr), kStatusReduceFailed);
    HGLOBAL out = 0;
    EXPECT_EQ(ReduceDib2(nullptr, &out, 8, 0, 0, 0, nullptr), kStatusReduceFailed);
    auto* p = static_cast<LPBITMAPINFOHEADER>(GlobalLock(good));
    EXPECT_EQ(ReduceDib2(p, nullptr, 8, 0, 0, 0, nullptr), kStatusReduceFailed);
    GlobalUnlock(good);
    EXPECT_TRUE(boxes().empty()) << "error mode 0 shows nothing in either build";
    for (HGLOBAL h : {eight, good, shortBlock, topDown, rle, noWidth}) GlobalFree(h);
}

TEST_F(bitmapQuantize, ErrorModeOneShowsTheTiffErrorBoxOnlyInQxtif32) {
#ifdef QX_BITMAP_TIF
    RegisterTiffModule();
#endif
    HGLOBAL eight = makeIndexed(4, 4, 8, greyTable(256), [](int x, int) { return x; });
    auto* p = static_cast<LPBITMAPINFOHEADER>(GlobalLock(eight));
    // The resolution is valid, so the 8-bit depth is the ground for refusal; the 1 is the error
    // mode.
    EXPECT_EQ(ReduceDib(p, 8, 0, 0, nullptr, 1, 0, nullptr), kStatusReduceFailed);
    GlobalUnlock(eight);
#ifdef QX_BITMAP_TIF
    // The worker's box, then the entry's.
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes()[0], "Error|The image does not have 24 bits per pixel.|0x00000000");
    EXPECT_EQ(boxes()[1], "Error|The colour reduction failed.|0x00000000");
#else
    EXPECT_TRUE(boxes().empty());
#endif
    GlobalFree(eight);
}

TEST_F(bitmapQuantize, WideSumsKeepTheColourOfALargeUniformPicture) {
    // 9,000,000 pixels of one colour: its weighted red sum passes 2^31.
    HGLOBAL h = makeRgb(3000, 3000, [](int, int) { return RGB(255, 255, 255); });
    HGLOBAL out = reduce2(h, 4, 0);
    ASSERT_NE(out, 0u);
    // Even at the cell centre's 252, 9,000,000 pixels sum to 2,268,000,000, beyond the
    // 2,147,483,647 of a signed 32-bit value; a wrapped sum would not average back to the centre
    // of white's cell.
    EXPECT_EQ(entry(out, 0), RGB(252, 254, 252));
    EXPECT_EQ(indexAt(out, 2999, 2999), 0);
    GlobalFree(out);
    GlobalFree(h);
}

// ---- cross-check against djpeg's two-pass quantizer ------------------------------------

namespace {

using qxtest::haveTool;

std::string run(const std::string& cmd) { return qxtest::runTool(cmd); }

// The DIB with its rows in reverse memory order (the quantizer dithers in
// memory order, djpeg from the top).
HGLOBAL flipped(HGLOBAL h) {
    HGLOBAL c = cloneWith(h, [](BITMAPINFOHEADER&) {});
    DibFacts f = facts(h);
    std::vector<BYTE> src = bytesOf(h);
    auto* p = static_cast<BYTE*>(GlobalLock(c));
    size_t off = 40 + 4 * f.entries;
    for (int y = 0; y < f.bi.biHeight; ++y)
        std::memcpy(p + off + size_t(y) * f.stride, src.data() + off + size_t(f.bi.biHeight - 1 - y) * f.stride,
                    f.stride);
    GlobalUnlock(c);
    return c;
}

}  // namespace

TEST_F(bitmapQuantize, MatchesAnIndependentTwoPassQuantizer) {
    if (!haveTool("djpeg") || !haveTool("cjpeg")) GTEST_SKIP() << "djpeg/cjpeg not installed";
    const std::string dir = qxtest::tempDir("quantize_djpeg");
    // A picture with many colours: smooth ramps and a few hard edges.
    const int w = 61, hgt = 47;
    {
        std::ofstream ppm(dir + "/in.ppm", std::ios::binary);
        ppm << "P6\n" << w << " " << hgt << "\n255\n";
        for (int y = 0; y < hgt; ++y)
            for (int x = 0; x < w; ++x) {
                // Red peaks at 60 * 4 = 240 and green at 46 * 5 = 230, so neither ramp wraps. Blue
                // alternates in 8 x 8 tiles between a flat 220 and an x * y pattern, which gives
                // the hard edges.
                unsigned char px[3] = {static_cast<unsigned char>(x * 4), static_cast<unsigned char>(y * 5),
                                       static_cast<unsigned char>(((x / 8 + y / 8) & 1) ? 220 : (x * y) % 256)};
                ppm.write(reinterpret_cast<char*>(px), 3);
            }
    }
    run("cjpeg -quality 90 -outfile " + dir + "/in.jpg " + dir + "/in.ppm");
    // Both sides start from the same JPEG decoded by djpeg, so its compression loss cannot appear
    // as a difference between the quantizers.
    run("djpeg -bmp -outfile " + dir + "/full.bmp " + dir + "/in.jpg");
    HGLOBAL full = qxtest::loadBmpAsDib(dir + "/full.bmp");
    ASSERT_NE(full, 0u);
    ASSERT_EQ(facts(full).bi.biBitCount, 24);
    HGLOBAL topFirst = flipped(full);
    struct Case {
        Int16 resolution;
        int colours;
        const char* dither;
    } cases[] = {{4, 16, "none"}, {8, 256, "none"}, {4, 16, "fs"}, {8, 256, "fs"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.colours) + " " + c.dither);
        const std::string ref = dir + "/ref.bmp";
        // Removing the previous case's file keeps a failed djpeg run from being compared against
        // an old picture.
        std::remove(ref.c_str());
        run("djpeg -bmp -colors " + std::to_string(c.colours) + " -dither " + c.dither + " -outfile " + ref + " " +
            dir + "/in.jpg");
        HGLOBAL want = qxtest::loadBmpAsDib(ref);
        ASSERT_NE(want, 0u);
        const bool fs = std::string(c.dither) == "fs";
        // Error diffusion depends on the order of the rows, so it needs the flipped copy; without
        // dithering a pixel's result does not depend on its neighbours and the DIB can be used as
        // loaded.
        HGLOBAL got = reduce2(fs ? topFirst : full, c.resolution, fs ? 1 : 0);
        ASSERT_NE(got, 0u);
        int differ = 0;
        for (int y = 0; y < hgt; ++y)
            for (int x = 0; x < w; ++x) {
                // djpeg's BMP is bottom-up: memory row y is picture row hgt-1-y.
                int gy = fs ? hgt - 1 - y : y;
                // Colours are compared, not indices, so the two tables may list the same colours
                // in different orders.
                if (colourAt(got, x, gy) != colourAt(want, x, y)) ++differ;
            }
        EXPECT_EQ(differ, 0);
        GlobalFree(got);
        GlobalFree(want);
    }
    GlobalFree(topFirst);
    GlobalFree(full);
}
