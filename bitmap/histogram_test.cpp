// Histogram colour reduction (QXDCM32's build): the progress dialog and
// cursor sequence, popularity and median cut palettes, error diffusion and
// the refusals.
#include <gtest/gtest.h>

#ifdef QX_BITMAP_DCM

#include <set>
#include <string>
#include <vector>

#include "bitmap/test_dibs.h"
#include "bitmap/histogram.h"
#include "bitmap/toolkit.h"
#include "platform/plat.h"

using namespace qxbmptest;

namespace {

class bitmapHistogram : public UiTest {
protected:
    void TearDown() override {
        // The dialog registered by a test is removed here, so that it does not show up in the next
        // one.
        PlatClearResources(0);
        UiTest::TearDown();
    }
    static void registerDialog() {
        // The numbers have to match the template and controls the reduction writes to: template
        // 100, version 101, percent 102 and step text 103.
        const int ids[] = {101, 102, 103};
        ASSERT_TRUE(PlatRegisterDialog(0, MAKEINTRESOURCEA(100), ids, 3));
    }
    static std::vector<std::string> events() {
        std::vector<std::string> v;
        for (int i = 0; i < PlatUiEventCount(); ++i) v.push_back(PlatUiEvent(i));
        return v;
    }
};

// A set, so that tests can compare palettes without depending on the order of entries or on
// repeats.
std::set<COLORREF> tableOf(HGLOBAL h, DWORD n) {
    std::set<COLORREF> s;
    for (DWORD i = 0; i < n; ++i) s.insert(entry(h, i));
    return s;
}

// 0, 120 and 248 are multiples of 8 and pass the 15-bit step unchanged; 100 is looked up as 96.
const COLORREF kA = RGB(0, 0, 0), kB = RGB(248, 248, 248), kC = RGB(120, 120, 120), kC2 = RGB(100, 100, 100);

}  // namespace

TEST_F(bitmapHistogram, DialogShowsEachStepBetweenTheCursors) {
    registerDialog();
    HWND focus = PlatCreateWindow("host");
    PlatSetFocusWindow(focus);
    // Two colours of equal count, so the first cut leaves one in each half.
    HGLOBAL in = makeRgb(4, 2, [](int x, int) { return x < 2 ? RGB(8, 8, 8) : RGB(200, 100, 40); });
    clearUi();
    HGLOBAL out = ReduceColors(in, 1, 2);
    ASSERT_NE(out, 0u);
    std::vector<std::string> got = events();
    ASSERT_GE(got.size(), 2u);
    char owner[16];
    wsprintfA(owner, "0x%08X", focus);
    EXPECT_EQ(got[0].rfind("CreateDialog ", 0), 0u);
    EXPECT_NE(got[0].find(std::string("owner=") + owner), std::string::npos) << got[0];
    // The dialog's handle is not known beforehand, so its text is taken from the last event; the
    // check for two events above protects this access.
    const std::string dialog = got.back().substr(std::string("DestroyWindow ").size());
    std::vector<std::string> want = {
        got[0],
        "SetDlgItemText 101 1.4",
        "SetDlgItemInt 102 0",
        "SetCursor IDC_WAIT",
        "SetDlgItemText 103 to 15 bit",
        "SetDlgItemInt 102 0",
        "SetDlgItemInt 102 50",
        "SetDlgItemText 103 Schritt 2 von 4: Farbtabelle bestimmen",
        // Three median-cut calls for two colours: the cube, then its halves.
        "SetDlgItemInt 102 33",
        "SetDlgItemInt 102 66",
        "SetDlgItemInt 102 100",
        "SetDlgItemText 103 Schritt 3 von 4: Farbzuordnung",
    };
    // Repeats the rhythm of the third step, one update per 163 cells, which makes 201 events.
    for (DWORD k = 162; k < 32768; k += 163) want.push_back("SetDlgItemInt 102 " + std::to_string(k / 327));
    want.push_back("SetDlgItemText 103 Schritt 4 von 4: DIB anpassen");
    want.push_back("SetDlgItemInt 102 0");
    want.push_back("SetDlgItemInt 102 50");
    // The arrow comes before the window closes because the wait cursor is destroyed ahead of the
    // object that owns the dialog.
    want.push_back("SetCursor IDC_ARROW");
    want.push_back("DestroyWindow " + dialog);
    EXPECT_EQ(got, want);
    // Without the dialog resource: the same result, only the cursor shows.
    PlatClearResources(0);
    clearUi();
    HGLOBAL again = ReduceColors(in, 1, 2);
    EXPECT_EQ(events(), (std::vector<std::string>{"SetCursor IDC_WAIT", "SetCursor IDC_ARROW"}));
    // Compares whole blocks, which shows that the dialog has no influence on the result.
    EXPECT_EQ(bytesOf(again), bytesOf(out));
    GlobalFree(again);
    GlobalFree(out);
    GlobalFree(in);
    DestroyWindow(focus);
}

TEST_F(bitmapHistogram, ResultIsAnEightBitDibAtScreenResolution) {
    // A width of 5 makes the padding count: rows of 8 bytes, so 24 bytes of image.
    HGLOBAL in = makeRgb(5, 3, [](int x, int y) { return RGB(x * 50, y * 80, 3); });
    // Values other than 2953, to show that the resolution is set anew and not taken over from the
    // input.
    setResolution(in, 100, 200);
    HGLOBAL out = ReduceColors(in, 4, 2);
    ASSERT_NE(out, 0u);
    DibFacts f = facts(out);
    EXPECT_EQ(f.bi.biSize, 40u);
    EXPECT_EQ(f.bi.biBitCount, 8);
    EXPECT_EQ(f.bi.biClrUsed, 256u);
    EXPECT_EQ(f.bi.biClrImportant, 0u);
    EXPECT_EQ(f.bi.biXPelsPerMeter, 2953);
    EXPECT_EQ(f.bi.biYPelsPerMeter, 2953);
    EXPECT_EQ(f.bi.biSizeImage, 8u * 3);
    // 24 + 40 + 4 * 256 = 1088 bytes.
    EXPECT_EQ(GlobalSize(out), 8u * 3 + 1064);
    GlobalFree(out);
    GlobalFree(in);
}

TEST_F(bitmapHistogram, PaletteSizesFollowUbpp) {
    // Red and green alone give 32 * 32 = 1024 different 15-bit colours, more than the largest
    // palette can hold.
    HGLOBAL many = makeRgb(64, 64, [](int x, int y) { return RGB(x * 4, y * 4, (x + y) * 2); });
    struct Case {
        // Flags 0 is popularity, 2 median cut and 3 median cut with error diffusion; 0 bits is the
        // limit case of a single colour.
        UINT bpp, flags;
    } cases[] = {{1, 0}, {1, 2}, {1, 3}, {8, 0}, {8, 2}, {8, 3}, {0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpp) + " bits, flags " + std::to_string(c.flags));
        std::vector<BYTE> before = bytesOf(many);
        HGLOBAL out = ReduceColors(many, c.bpp, c.flags);
        ASSERT_NE(out, 0u);
        // Matters most for flags 3, where the reduction writes into pixels and must do so in its
        // copy.
        EXPECT_EQ(bytesOf(many), before) << "the input is never changed";
        std::set<int> used;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) used.insert(indexAt(out, x, y));
        EXPECT_LE(used.size(), size_t(1) << c.bpp);
        // The last element of a set is the greatest index used.
        EXPECT_LT(*used.rbegin(), 1 << c.bpp);
        if (c.bpp == 8) {
            // A lower bound, so that a palette collapsing to a few colours would not pass.
            EXPECT_GT(used.size(), 128u);
        }
        for (DWORD i = 1u << c.bpp; i < 256; ++i) EXPECT_EQ(entry(out, i), 0u);
        GlobalFree(out);
    }
    GlobalFree(many);
}

TEST_F(bitmapHistogram, PopularityOfOneColourRepeatsItsCell) {
    HGLOBAL in = makeRgb(6, 2, [](int, int) { return RGB(100, 61, 255); });
    HGLOBAL out = ReduceColors(in, 2, 0);
    ASSERT_NE(out, 0u);
    // Five bits remain of each colour: 100 becomes 12 * 8 = 96, 61 becomes 56 and 255 becomes 248.
    // The cell is chosen again for all four entries, as it stays at 1 after the first pick while
    // the others are 0.
    for (DWORD i = 0; i < 4; ++i) EXPECT_EQ(entry(out, i), RGB(96, 56, 248)) << i;
    EXPECT_EQ(entry(out, 4), 0u);
    // All four entries are equally near, and the first one wins.
    for (int x = 0; x < 6; ++x) EXPECT_EQ(indexAt(out, x, 1), 0);
    GlobalFree(out);
    GlobalFree(in);
}

TEST_F(bitmapHistogram, CountsPastSixteenBitsStayInOrder) {
    // 65540 pixels of one colour and 40 of another: the first stays the most
    // popular.
    HGLOBAL in = makeRgb(30, 2186, [](int x, int y) { return y * 30 + x < 40 ? RGB(200, 0, 0) : RGB(0, 0, 200); });
    // A 16-bit counter would wrap 65540 to 4 and let the 40 pixels win. With uBPP 0 the table has
    // one entry, so the winner is plain to see.
    HGLOBAL out = ReduceColors(in, 0, 0);
    ASSERT_NE(out, 0u);
    EXPECT_EQ(entry(out, 0), RGB(0, 0, 200));
    GlobalFree(out);
    GlobalFree(in);
}

TEST_F(bitmapHistogram, MedianCutOfFewColoursFillsFewEntries) {
    // All parts are multiples of 8, so the palette can match the input exactly.
    const COLORREF colours[] = {RGB(8, 8, 8), RGB(128, 64, 32), RGB(248, 200, 104)};
    HGLOBAL in = makeRgb(3, 3, [&](int x, int) { return colours[x]; });
    HGLOBAL out = ReduceColors(in, 3, 2);
    ASSERT_NE(out, 0u);
    // Compared as a set, because the order of the entries follows from the cuts.
    EXPECT_EQ(tableOf(out, 3), (std::set<COLORREF>{colours[0], colours[1], colours[2]}));
    // Three bits allow eight entries, yet three colours fill three; parts without pixels add
    // nothing.
    for (DWORD i = 3; i < 256; ++i) EXPECT_EQ(entry(out, i), 0u) << i;
    for (int x = 0; x < 3; ++x) EXPECT_EQ(colourAt(out, x, 2), colours[x]);
    GlobalFree(out);
    GlobalFree(in);
}

TEST_F(bitmapHistogram, ErrorDiffusionCarriesTheErrorToTheNextPixel) {
    // Popularity keeps A (3 pixels) and B (2). C maps to A with an error of
    // +120, of which 3/8 (45) lifts C2 from 100 to 145, nearer to B.
    const COLORREF row[] = {kC, kC2, kA, kA, kA, kB, kB};
    HGLOBAL in = makeRgb(7, 1, [&](int x, int) { return row[x]; });
    // Kept to show that error diffusion leaves the input alone.
    std::vector<BYTE> before = bytesOf(in);
    struct Case {
        UINT flags;
        COLORREF second;
    } cases[] = {{0, kA}, {1, kB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        HGLOBAL out = ReduceColors(in, 1, c.flags);
        ASSERT_NE(out, 0u);
        EXPECT_EQ(entry(out, 0), kA);
        EXPECT_EQ(entry(out, 1), kB);
        EXPECT_EQ(colourAt(out, 0, 0), kA);
        // Without diffusion 100 is looked up as 96, nearer to 0 than to 248. Lifted to 145 it is
        // looked up as 144, which is 104 from B and 144 from A.
        EXPECT_EQ(colourAt(out, 1, 0), c.second);
        // C2 mapped to B passes on (145 - 248) * 3 / 8 = -38, which is clamped to 0 on the black
        // neighbour, so the rest of the row comes out the same in both cases.
        EXPECT_EQ(colourAt(out, 6, 0), kB);
        GlobalFree(out);
    }
    EXPECT_EQ(bytesOf(in), before);
    GlobalFree(in);
}

TEST_F(bitmapHistogram, RefusalsShowTheirBoxBeforeAnyDialog) {
    // The dialog is made available so that opening it too early would show among the events.
    registerDialog();
    HGLOBAL rgb = makeRgb(4, 4, [](int, int) { return RGB(1, 2, 3); });
    HGLOBAL eight = makeIndexed(4, 4, 8, greyTable(256), [](int x, int) { return x; });
    HGLOBAL v4 = cloneWith(rgb, [](BITMAPINFOHEADER& b) { b.biSize = 108; });
    HGLOBAL rle = cloneWith(rgb, [](BITMAPINFOHEADER& b) { b.biCompression = BI_RLE8; });
    // The header now claims 90 rows of 12 bytes, 1080 in all, over a block made for 4 rows.
    HGLOBAL shortBlock = cloneWith(rgb, [](BITMAPINFOHEADER& b) { b.biHeight = 90; });
    struct Case {
        HGLOBAL dib;
        UINT bpp;
        const char* text;
    } cases[] = {
        {0, 8, "ReduceColors: No dib present!"},
        {rgb, 9, "ReduceColors: uBPP > 8!"},
        {v4, 8, "ReduceColors: Invallid BITMAPINFOHEADER size!"},
        {rle, 8, "ReduceColors: RLE-Bitmaps are not supported!"},
        {eight, 8, "ReduceColors: Bitmap is alreay reduced!"},
        {shortBlock, 8, "ReduceColors: Invallid BITMAPINFOHEADER size!"},
    };
    // Taken after the inputs are made, so a block left behind by a refusal changes the count.
    int live = liveBlocks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        clearUi();
        // Flags 3 would need a copy and a histogram, so this also covers that refusals come before
        // either is allocated.
        EXPECT_EQ(ReduceColors(c.dib, c.bpp, 3), 0u);
        EXPECT_EQ(events(), std::vector<std::string>{std::string("MessageBox QXNAVU16-32.DLL|") + c.text +
                                                     "|0x00002030"});
    }
    EXPECT_EQ(liveBlocks(), live);
    for (HGLOBAL h : {rgb, eight, v4, rle, shortBlock}) GlobalFree(h);
}

TEST_F(bitmapHistogram, DialogProcedureAndColourError) {
    registerDialog();
    // Created without a procedure, so that the events checked below come from the direct calls
    // alone.
    HWND dlg = CreateDialogParamA(0, MAKEINTRESOURCEA(100), 0, nullptr, 0);
    ASSERT_NE(dlg, 0u);
    clearUi();
    EXPECT_EQ(DlgConversion(dlg, WM_INITDIALOG, 0, 0), TRUE);
    // The list of events that follows also shows that this message wrote nothing to the dialog.
    EXPECT_EQ(DlgConversion(dlg, WM_COMMAND, 0, 0), FALSE);
    EXPECT_EQ(events(), (std::vector<std::string>{"SetDlgItemText 101 1.4", "SetDlgItemInt 102 0"}));
    DestroyWindow(dlg);
    // 9 + 16 + 144 = 169; the negative error counts like a positive one.
    EXPECT_EQ(GetColorError(3, -4, 12), 169);
}

#endif  // QX_BITMAP_DCM
