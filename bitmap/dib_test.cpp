// DIB accessors, the check of a DIB against its block, drawing, DIB/DDB
// conversion, the palette copy and the warning boxes of the two builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitmap/test_dibs.h"
#include "bitmap/dib.h"
#include "bitmap/toolkit.h"
#include "platform/plat.h"
#ifdef QX_BITMAP_TIF
#include "tiff/showerror.h"
#endif

using namespace qxbmptest;

namespace {

// Builds DIBs and device bitmaps with known colours, passes them through the toolkit calls and
// compares the results, pixel by pixel where colours matter. The fixture sets a 32-bit screen, so
// a bitmap compatible with it keeps the eight bits of each channel and colours can be compared
// exactly. pattern() is the shared reference: patternDib() fills a DIB from it, and Canvas gives
// the drawing tests a target to read back. Message boxes are compared as strings of caption, text
// and flags. Counts of live blocks and handles, compared around or after the calls, show what a
// call left behind. The tests under QX_BITMAP_DCM use entries of that build; the others are
// compiled for both.
class bitmapDib : public UiTest {
protected:
    // The base set-up runs first, so the depth chosen here is the one in force when the test body
    // starts.
    void SetUp() override {
        UiTest::SetUp();
        PlatSetScreenDepth(32);
    }
};

// A 24-bit DIB of distinct colours: pixel (x, y), y counted from the top.
COLORREF pattern(int x, int yTop) { return RGB(40 * x + 10, 50 * yTop + 5, (x * 7 + yTop * 13) % 256); }

// The callback's y counts rows from the bottom, as the DIB stores them, while pattern() counts
// from the top, hence h - 1 - y. With h = 3, stored row 0 gets the colours of picture row 2.
HGLOBAL patternDib(int w, int h) {
    return makeRgb(w, h, [h](int x, int y) { return pattern(x, h - 1 - y); });
}

// A memory DC holding a w x h bitmap of the screen's depth, cleared to black.
struct Canvas {
    // Members are initialised in the order they are declared, so screen and dc exist before the
    // constructor's list uses them for bmp and old. Reordering these four fields would break that.
    HDC screen = GetDC(0);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp;
    HGDIOBJ old;
    // The bitmap is made compatible with the screen DC, not with dc: a new memory DC holds a 1 x 1
    // monochrome bitmap, and a bitmap compatible with it would be monochrome too.
    Canvas(int w, int h) : bmp(CreateCompatibleBitmap(screen, w, h)), old(SelectObject(dc, bmp)) {}
    // The order matters: GDI does not delete a bitmap that is still selected into a DC, so the old
    // one goes back in first. The screen DC came from GetDC and is therefore released, not
    // deleted.
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
        ReleaseDC(0, screen);
    }
    COLORREF at(int x, int y) const { return PlatGetBitmapPixel(bmp, x, y); }
};

// LOGPALETTE already contains one entry, so the buffer has room for one more than needed and is
// large enough for an empty list as well. The callers are all in the QX_BITMAP_DCM part, hence
// maybe_unused for the other build.
[[maybe_unused]] HPALETTE paletteOf(const std::vector<COLORREF>& colours) {
    std::vector<BYTE> buf(sizeof(LOGPALETTE) + 4 * colours.size());
    auto* log = reinterpret_cast<LOGPALETTE*>(buf.data());
    log->palVersion = 0x300;
    log->palNumEntries = static_cast<WORD>(colours.size());
    for (size_t i = 0; i < colours.size(); ++i)
        log->palPalEntry[i] = PALETTEENTRY{GetRValue(colours[i]), GetGValue(colours[i]), GetBValue(colours[i]), 0};
    return CreatePalette(log);
}

}  // namespace

// ---- the check of a DIB against its block ---------------------------------------------

TEST_F(bitmapDib, CheckRefusesDibsThatDoNotFitTheirBlock) {
    // Each case starts from a sound header, changes it, and measures it against a block sized for
    // the unchanged 5 x 4 picture. A blockDelta of DWORD(-1) is a marker for "one byte short", not
    // an amount to add. The case with 257 entries gets 2000 spare bytes, so that its table would
    // fit (40 + 1028 + 32 = 1100 of 2100) and only the limit of 256 entries can refuse it.
    struct Case {
        const char* what;
        int bits;
        std::function<void(BITMAPINFOHEADER&)> change;
        DWORD blockDelta;  // added to the block size the DIB needs
        bool sound;
    } cases[] = {
        {"24 bits", 24, [](BITMAPINFOHEADER&) {}, 0, true},
        {"8 bits with 7 entries", 8, [](BITMAPINFOHEADER& b) { b.biClrUsed = 7; }, 0, true},
        {"32 bits", 32, [](BITMAPINFOHEADER&) {}, 0, true},
        {"larger header size", 24, [](BITMAPINFOHEADER& b) { b.biSize = 108; }, 0, true},
        {"124-byte header with a table", 8, [](BITMAPINFOHEADER& b) { b.biSize = 124; }, 0, true},
        {"124-byte header one byte short", 8, [](BITMAPINFOHEADER& b) { b.biSize = 124; }, DWORD(-1), false},
        {"header beyond the block", 24, [](BITMAPINFOHEADER& b) { b.biSize = 0xFFFFFF00u; }, 0, false},
        {"one byte short", 24, [](BITMAPINFOHEADER&) {}, DWORD(-1), false},
        {"header size 12", 24, [](BITMAPINFOHEADER& b) { b.biSize = 12; }, 0, false},
        {"2 bits", 24, [](BITMAPINFOHEADER& b) { b.biBitCount = 2; }, 0, false},
        {"0 bits", 24, [](BITMAPINFOHEADER& b) { b.biBitCount = 0; }, 0, false},
        {"257 entries", 8, [](BITMAPINFOHEADER& b) { b.biClrUsed = 257; }, 2000, false},
        {"table beyond the block", 8, [](BITMAPINFOHEADER& b) { b.biClrUsed = 0; }, 0, false},
        {"width 0", 24, [](BITMAPINFOHEADER& b) { b.biWidth = 0; }, 0, false},
        {"negative width", 24, [](BITMAPINFOHEADER& b) { b.biWidth = -5; }, 0, false},
        {"top-down rows", 24, [](BITMAPINFOHEADER& b) { b.biHeight = -4; }, 0, false},
        {"height 0", 24, [](BITMAPINFOHEADER& b) { b.biHeight = 0; }, 0, false},
        {"rows beyond the block", 24, [](BITMAPINFOHEADER& b) { b.biHeight = 5; }, 0, false},
        {"width overflowing 32 bits", 32, [](BITMAPINFOHEADER& b) { b.biWidth = 0x7FFFFFFF; }, 0, false},
        {"stride times height overflowing", 24,
         [](BITMAPINFOHEADER& b) {
             // The stride is 65536 * 3 = 196608 bytes, and times 65536 rows that is exactly 3 *
             // 2^32. In 32 bits the product would be 0 and the DIB would seem to fit, so this case
             // needs the 64-bit sum.
             b.biWidth = 0x10000;
             b.biHeight = 0x10000;
         },
         0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 5 x 4 pixels; an 8-bit DIB gets a table of 7 entries.
        DWORD entries = c.bits == 8 ? 7 : 0;
        BITMAPINFOHEADER bi{40, 5, 4, 1, static_cast<WORD>(c.bits), BI_RGB, 0, 0, 0, entries, 0};
        // The change comes before the block size is worked out, because a changed biSize must
        // enlarge the block. Changed dimensions, depth or entry counts do not: the size below uses
        // the original values.
        c.change(bi);
        // The block fits the header the DIB declares, up to 124 bytes.
        DWORD header = bi.biSize >= 40 && bi.biSize <= 124 ? bi.biSize : 40;
        // For 24 bits a row of 5 pixels takes 16 bytes, so 40 + 16 * 4 = 104. For 8 bits a row
        // takes 8 bytes, so 40 + 28 + 32 = 100, or 184 with the 124-byte header.
        DWORD need = header + 4 * entries + strideOf(5, c.bits) * 4;
        // The vector is at least four bytes longer than the size passed to the check. The "one
        // byte short" cases therefore differ only in the size that is stated, not in the memory
        // behind it.
        std::vector<BYTE> block(need + (c.blockDelta == DWORD(-1) ? 0 : c.blockDelta) + 4);
        std::memcpy(block.data(), &bi, sizeof bi);
        DWORD size = c.blockDelta == DWORD(-1) ? need - 1 : need + c.blockDelta;
        DibInfo info;
        EXPECT_EQ(checkDib(block.data(), size, &info), c.sound);
        // The offsets must follow the declared header size: with 124 bytes and 7 entries the table
        // begins at 124 and the rows at 124 + 28 = 152. The sound cases all keep the height of 4,
        // hence the fixed factor.
        if (c.sound) {
            EXPECT_EQ(info.tableOffset, bi.biSize);
            EXPECT_EQ(info.bitsOffset, bi.biSize + 4 * info.entries);
            EXPECT_EQ(info.stride, strideOf(5, bi.biBitCount));
            EXPECT_EQ(info.imageBytes, info.stride * 4);
        }
    }
    EXPECT_FALSE(checkDib(nullptr, 1000, nullptr));
    // One byte less than the 40-byte header, so the check must give up before it reads any field.
    BYTE tiny[39] = {};
    EXPECT_FALSE(checkDib(tiny, sizeof tiny, nullptr));
}

// The size of a global block says how far a DIB may reach only when the DIB begins where the block
// begins. A pointer four bytes into the block and a header on the stack must both be refused, the
// second although its fields are a copy of a sound header.
TEST_F(bitmapDib, CheckOfAPointerNeedsTheStartOfItsBlock) {
    HGLOBAL h = makeRgb(3, 3, [](int, int) { return 0u; });
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    EXPECT_TRUE(checkDibPointer(p, nullptr));
    EXPECT_FALSE(checkDibPointer(p + 4, nullptr));
    BITMAPINFOHEADER onStack = *reinterpret_cast<BITMAPINFOHEADER*>(p);
    EXPECT_FALSE(checkDibPointer(&onStack, nullptr)) << "no block to bound it";
    GlobalUnlock(h);
    GlobalFree(h);
}

// These two functions work from the header fields alone. The pixel start is 40 bytes plus the
// table, even with a biSize of 108, which differs from checkDib, where the offsets follow biSize.
// A biClrUsed other than 0 counts at any depth: 24 bits with 5 entries puts the pixels at 40 + 20
// = 60.
TEST_F(bitmapDib, ColourCountAndPixelStartFollowTheHeader) {
    struct Case {
        WORD bits;
        DWORD clrUsed;
        DWORD size;
        DWORD entries;
    } cases[] = {{1, 0, 40, 2},  {4, 0, 40, 16}, {8, 0, 40, 256}, {8, 7, 40, 7},
                 {16, 0, 40, 0}, {24, 0, 108, 0}, {32, 0, 40, 0}, {24, 5, 40, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, biClrUsed " + std::to_string(c.clrUsed));
        // The block holds just the header. That is enough, because the address from GetDIBBits is
        // only compared and never read through.
        HGLOBAL h = GlobalAlloc(GHND, 40);
        auto* bi = static_cast<BITMAPINFOHEADER*>(GlobalLock(h));
        *bi = BITMAPINFOHEADER{c.size, 2, 2, 1, c.bits, BI_RGB, 0, 0, 0, c.clrUsed, 0};
        EXPECT_EQ(GetColorsInPalette(bi), c.entries);
        EXPECT_EQ(GetDIBBits(bi), reinterpret_cast<BYTE*>(bi) + 40 + 4 * c.entries) << "whatever biSize says";
        GlobalUnlock(h);
        GlobalFree(h);
    }
    // Fewer than 40 readable bytes.
    HGLOBAL small = GlobalAlloc(GHND, 20);
    void* p = GlobalLock(small);
    EXPECT_EQ(GetColorsInPalette(p), 0u);
    EXPECT_EQ(GetDIBBits(p), nullptr);
    EXPECT_EQ(GetColorsInPalette(nullptr), 0u);
    EXPECT_EQ(dibEntriesOrZero(nullptr), 0u);
    GlobalUnlock(small);
    GlobalFree(small);
    // Short blocks and null pointers are answered with 0 or null and without a box.
    EXPECT_TRUE(boxes().empty());
}

// ---- accessors, copy and the boxes ------------------------------------------------------

TEST_F(bitmapDib, AccessorsAndCopy) {
    HGLOBAL h = patternDib(5, 3);
    EXPECT_EQ(GetDIBBitPerPixel(h), 24);
#ifdef QX_BITMAP_DCM
    EXPECT_EQ(GetDIBWidth(h), 5u);
    EXPECT_EQ(GetDIBHeight(h), 3u);
    EXPECT_EQ(DIBGetVersion(), 4096);
#endif
    // The copy must be a block of its own with the same bytes; both handles are freed separately
    // below.
    HGLOBAL c = CopyDIB(h);
    ASSERT_NE(c, 0u);
    EXPECT_NE(c, h);
    EXPECT_EQ(bytesOf(c), bytesOf(h));
    EXPECT_TRUE(boxes().empty());
    GlobalFree(c);
    GlobalFree(h);
}

#ifdef QX_BITMAP_DCM
TEST_F(bitmapDib, MissingInputsShowTheirBoxAndGiveNothing) {
    const std::string caption = "QXNAVU16-32.DLL|";
    const std::string type = "|0x00002030";  // task-modal, exclamation
    HDC screen = GetDC(0);
    // The results are widened to uint64_t so that sizes, handles and BOOL values can share one
    // table and one test for 0.
    struct Case {
        const char* text;
        std::function<uint64_t()> call;
    } cases[] = {
        {"GetDIBWidth: No dib present!", [] { return uint64_t(GetDIBWidth(0)); }},
        {"GetDIBHeight: No dib present!", [] { return uint64_t(GetDIBHeight(0)); }},
        {"GetDIBBitPerPixel: No dib present!", [] { return uint64_t(GetDIBBitPerPixel(0)); }},
        {"CreateDIBPalette: No dib present!", [] { return uint64_t(CreateDIBPalette(0)); }},
        {"DrawDIB: No dib present!", [screen] { return uint64_t(DrawDIB(screen, 0, 0, 0, 0)); }},
        {"DrawDIB: No dib present!", [screen] { return uint64_t(StretchDIB(screen, 0, 0, 0, 0, 4, 4)); }},
        {"DrawDDB: No ddb present!", [screen] { return uint64_t(DrawDDB(screen, 0, 0, 0, 0)); }},
        {"StretchDDB: No ddb present!", [screen] { return uint64_t(StretchDDB(screen, 0, 0, 0, 0, 4, 4)); }},
        {"DIBtoDDB: No dib present!", [] { return uint64_t(IDIBtoDDB(0, 0)); }},
        {"DDBtoDIB: No ddb present!", [] { return uint64_t(IDDBtoDIB(0, 0, 24)); }},
        {"CopyDIB: No dib present!", [] { return uint64_t(CopyDIB(0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The boxes are cleared before each call, so comparing with a list of one string also
        // proves that no second box appeared.
        clearUi();
        EXPECT_EQ(c.call(), 0u);
        EXPECT_EQ(boxes(), std::vector<std::string>{caption + c.text + type});
    }
    // A DC that no memory DC can be made for.
    HBITMAP ddb = CreateBitmap(2, 2, 1, 8, nullptr);
    // A deleted DC keeps its handle value but is no longer valid, so making a compatible memory DC
    // from it fails. That drives both functions into their failure path while the bitmap itself is
    // sound.
    HDC gone = CreateCompatibleDC(screen);
    DeleteDC(gone);
    struct DcCase {
        const char* text;
        std::function<BOOL()> call;
    } dcCases[] = {
        {"DrawDDB: out of resources!", [&] { return DrawDDB(gone, ddb, 0, 0, 0); }},
        {"StretchDDB: out of resources!", [&] { return StretchDDB(gone, ddb, 0, 0, 0, 4, 4); }},
    };
    for (const DcCase& c : dcCases) {
        SCOPED_TRACE(c.text);
        clearUi();
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(boxes(), std::vector<std::string>{caption + c.text + type});
    }
    DeleteObject(ddb);
    // The failed draws must not leave a memory DC behind.
    EXPECT_EQ(PlatLiveHandleCount(OBJ_MEMDC), 0);
    // Silent ones.
    clearUi();
    // For a null handle these three calls report through their result alone: 0 from the first two
    // and kStatusNoBits from the third. No box may appear.
    EXPECT_EQ(DibtoDdb2(0, 0), 0u);
    PALETTEENTRY pal[256];
    EXPECT_EQ(GetPalette(0, pal), 0);
    HGLOBAL out = 0;
    EXPECT_EQ(DdbtoDib(0, 0, 24, 1, &out, 0, nullptr, 1, 0, nullptr), kStatusNoBits);
    EXPECT_TRUE(boxes().empty());
    ReleaseDC(0, screen);
}

TEST_F(bitmapDib, MalformedDibsAreRefusedByEveryFunction) {
    HGLOBAL good = patternDib(4, 4);
    // Sound, the 4 x 4 picture takes 40 + 12 * 4 = 88 bytes. Fifty rows would need 640 bytes, and
    // 200 table entries alone take 800. A negative height means top-down rows, which the check
    // refuses. The RLE8 header passes checkDib, which does not look at the compression, so each
    // function has to refuse that one itself.
    std::vector<HGLOBAL> bad = {
        cloneWith(good, [](BITMAPINFOHEADER& b) { b.biHeight = 50; }),
        cloneWith(good, [](BITMAPINFOHEADER& b) { b.biBitCount = 8; b.biClrUsed = 200; }),
        cloneWith(good, [](BITMAPINFOHEADER& b) { b.biHeight = -4; }),
        cloneWith(good, [](BITMAPINFOHEADER& b) { b.biCompression = BI_RLE8; }),
    };
    HDC screen = GetDC(0);
    // Counted after the malformed blocks are made, so any difference later on comes from the calls
    // under test.
    int live = liveBlocks();
    for (HGLOBAL h : bad) {
        EXPECT_EQ(DrawDIB(screen, h, 0, 0, 0), 0);
        EXPECT_EQ(StretchDIB(screen, h, 0, 0, 0, 8, 8), 0);
        EXPECT_EQ(IDIBtoDDB(h, 0), 0u);
        EXPECT_EQ(DibtoDdb2(h, 0), 0u);
    }
    EXPECT_EQ(CreateDIBPalette(bad[0]), 0u);
    EXPECT_EQ(CreateDIBPalette(bad[1]), 0u);
    EXPECT_EQ(liveBlocks(), live);
    EXPECT_EQ(PlatLiveHandleCount(OBJ_BITMAP), 0);
    ReleaseDC(0, screen);
    for (HGLOBAL h : bad) GlobalFree(h);
    GlobalFree(good);
}

// ---- palettes ----------------------------------------------------------------------------------

TEST_F(bitmapDib, PaletteOfADib) {
    // A table of three colours.
    HGLOBAL eight = makeIndexed(2, 2, 8, {{1, 2, 3, 0}, {40, 50, 60, 0}, {200, 100, 0, 0}}, [](int, int) { return 0; });
    HPALETTE pal = CreateDIBPalette(eight);
    ASSERT_NE(pal, 0u);
    PALETTEENTRY e[256];
    // An RGBQUAD stores blue first and a PALETTEENTRY red first, so the table entry {40, 50, 60}
    // must come out as red 60, green 50, blue 40.
    ASSERT_EQ(GetPalette(pal, e), 3);
    EXPECT_EQ(RGB(e[1].peRed, e[1].peGreen, e[1].peBlue), RGB(60, 50, 40));
    EXPECT_EQ(RGB(e[2].peRed, e[2].peGreen, e[2].peBlue), RGB(0, 100, 200));
    DeleteObject(pal);
    // 24 bits: the 8 x 8 x 4 colour cube.
    HGLOBAL rgb = patternDib(2, 2);
    pal = CreateDIBPalette(rgb);
    // Red takes the lowest three bits of the index, green the next three and blue the top two, in
    // steps of 32, 32 and 64. Index 77 = 5 + 1 * 8 + 1 * 64 gives (160, 32, 64), and 255 gives the
    // largest levels, 7 * 32 = 224 and 3 * 64 = 192.
    ASSERT_EQ(GetPalette(pal, e), 256);
    EXPECT_EQ(RGB(e[255].peRed, e[255].peGreen, e[255].peBlue), RGB(224, 224, 192));
    EXPECT_EQ(RGB(e[77].peRed, e[77].peGreen, e[77].peBlue), RGB(5 * 32, 1 * 32, 1 * 64));
    DeleteObject(pal);
    // 16 bits without a table: no palette, no box.
    HGLOBAL sixteen = makeDibOf(2, 2, 16);
    EXPECT_EQ(CreateDIBPalette(sixteen), 0u);
    EXPECT_TRUE(boxes().empty());
    // A header size other than 40 gives no palette here and shows a box, unlike the missing table
    // above. The text is compared letter by letter, spelling included.
    HGLOBAL v4 = cloneWith(rgb, [](BITMAPINFOHEADER& b) { b.biSize = 108; });
    EXPECT_EQ(CreateDIBPalette(v4), 0u);
    EXPECT_EQ(boxes(), std::vector<std::string>{
                           "QXNAVU16-32.DLL|CreateDIBPalette: Invallid BITMAPINFOHEADER size!|0x00002030"});
    for (HGLOBAL h : {eight, rgb, sixteen, v4}) GlobalFree(h);
    EXPECT_EQ(PlatLiveHandleCount(OBJ_PAL), 0);
}

TEST_F(bitmapDib, GetPaletteCopiesUpTo256Entries) {
    std::vector<COLORREF> colours;
    // 300 entries are more than the 256 the caller's array can hold. The expected result is 0, not
    // 256.
    for (int i = 0; i < 300; ++i) colours.push_back(RGB(i % 256, i / 2, 7));
    HPALETTE big = paletteOf(colours);
    HPALETTE small = paletteOf({RGB(1, 2, 3), RGB(4, 5, 6)});
    PALETTEENTRY e[256] = {};
    EXPECT_EQ(GetPalette(big, e), 0);
    EXPECT_EQ(GetPalette(small, e), 2);
    EXPECT_EQ(RGB(e[1].peRed, e[1].peGreen, e[1].peBlue), RGB(4, 5, 6));
    DeleteObject(big);
    DeleteObject(small);
}

// ---- drawing -------------------------------------------------------------------------------------

TEST_F(bitmapDib, DrawsDibsAndDdbsWholeOrStretched) {
    HGLOBAL dib = patternDib(2, 2);
    HBITMAP ddb = IDIBtoDDB(dib, 0);
    ASSERT_NE(ddb, 0u);
    // scale is the number of canvas pixels per source pixel along each side: 1 for the plain draws
    // and 2 where the 2 x 2 picture is stretched to 4 x 4.
    struct Case {
        const char* what;
        std::function<BOOL(HDC)> draw;
        int scale;
    } cases[] = {
        {"DrawDIB", [dib](HDC dc) { return DrawDIB(dc, dib, 0, 1, 1); }, 1},
        {"StretchDIB", [dib](HDC dc) { return StretchDIB(dc, dib, 0, 1, 1, 4, 4); }, 2},
        {"DrawDDB", [ddb](HDC dc) { return DrawDDB(dc, ddb, 0, 1, 1); }, 1},
        {"StretchDDB", [ddb](HDC dc) { return StretchDDB(dc, ddb, 0, 1, 1, 4, 4); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new canvas for each case, so pixels left by one function cannot make the next one
        // pass.
        Canvas canvas(6, 6);
        EXPECT_EQ(c.draw(canvas.dc), 1);
        EXPECT_EQ(canvas.at(0, 0), 0u) << "outside stays black";
        // Each canvas pixel is traced back to its source by whole division. At scale 2, canvas (3,
        // 2) has x = 2 and y = 1, so it shows source pixel (1, 0), which is RGB(50, 5, 7).
        for (int y = 0; y < 2 * c.scale; ++y)
            for (int x = 0; x < 2 * c.scale; ++x)
                EXPECT_EQ(canvas.at(1 + x, 1 + y), pattern(x / c.scale, y / c.scale)) << x << "," << y;
    }
    EXPECT_TRUE(boxes().empty());
    DeleteObject(ddb);
    GlobalFree(dib);
    // The canvases went out of scope with the loop, so a DC still counted here would be one that a
    // draw or the conversion did not delete.
    EXPECT_EQ(PlatLiveHandleCount(OBJ_MEMDC), 0);
}

// SelectPalette returns the palette that was selected until then, so the last call in the loop
// shows what the two draws left in the DC. It must be "before", both when no palette is passed and
// when one is passed and selected for the draw. It also takes "before" out of the DC ahead of its
// deletion.
TEST_F(bitmapDib, DrawingSelectsBackThePaletteItFound) {
    HGLOBAL dib = patternDib(2, 2);
    HPALETTE before = paletteOf({RGB(1, 1, 1)});
    HPALETTE given = paletteOf({RGB(9, 9, 9)});
    for (HPALETTE pal : {HPALETTE(0), given}) {
        Canvas canvas(4, 4);
        HPALETTE original = SelectPalette(canvas.dc, before, FALSE);
        EXPECT_EQ(DrawDIB(canvas.dc, dib, pal, 0, 0), 1);
        EXPECT_EQ(StretchDIB(canvas.dc, dib, pal, 0, 0, 3, 3), 1);
        EXPECT_EQ(SelectPalette(canvas.dc, original, FALSE), before);
    }
    DeleteObject(before);
    DeleteObject(given);
    GlobalFree(dib);
}

// ---- DIB and DDB --------------------------------------------------------------------------------

TEST_F(bitmapDib, DdbRoundTripKeepsThePixels) {
    HGLOBAL dib = patternDib(5, 3);
    HBITMAP ddb = IDIBtoDDB(dib, 0);
    ASSERT_NE(ddb, 0u);
    HGLOBAL back = IDDBtoDIB(ddb, 0, 24);
    ASSERT_NE(back, 0u);
    // The header is checked as well as the colours. A row of 5 pixels at 24 bits is padded from 15
    // to 16 bytes, so the block must be exactly 40 + 48 = 88 bytes.
    DibFacts f = facts(back);
    EXPECT_EQ(f.bi.biBitCount, 24);
    EXPECT_EQ(f.bi.biXPelsPerMeter, 2953);
    EXPECT_EQ(f.bi.biYPelsPerMeter, 2953);
    EXPECT_EQ(f.bi.biSizeImage, f.stride * 3);
    EXPECT_EQ(GlobalSize(back), 40 + f.stride * 3);
    // Both DIBs are read with the same row order, so a flip made by only one of the two
    // conversions would show up here.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(colourAt(back, x, y), colourAt(dib, x, y));
    GlobalFree(back);
    DeleteObject(ddb);
    GlobalFree(dib);
}

TEST_F(bitmapDib, DdbToDibWithoutBitsFreesItsBlock) {
    HBITMAP bmp = CreateBitmap(3, 2, 1, 8, nullptr);
    // Taken after the bitmap is made. The conversion has to free its result block when the bits
    // cannot be delivered, or the count below would be higher.
    int live = liveBlocks();
    EXPECT_EQ(IDDBtoDIB(bmp, 0, 7), 0u) << "no 7-bit DIBs";
    EXPECT_EQ(boxes(), std::vector<std::string>{
                           "QXNAVU16-32.DLL|DDBtoDIB: Error in GetDIBits data tranfer!|0x00002030"});
    EXPECT_EQ(liveBlocks(), live);
    DeleteObject(bmp);
}

TEST_F(bitmapDib, DdbToDibAtTheBitmapsOwnDepth) {
    HBITMAP eight = CreateBitmap(3, 2, 1, 8, nullptr);
    ASSERT_NE(eight, 0u);
    // A depth of 0 asks for the bitmap's own depth, here 8 bits, which brings a full table of 256
    // entries. Three pixels are padded to a 4-byte row, so the block is 40 + 1024 + 8 = 1072
    // bytes.
    HGLOBAL h = IDDBtoDIB(eight, 0, 0);
    ASSERT_NE(h, 0u);
    DibFacts f = facts(h);
    EXPECT_EQ(f.bi.biBitCount, 8);
    EXPECT_EQ(f.bi.biClrUsed, 256u);
    EXPECT_EQ(f.bi.biXPelsPerMeter, 2953);
    EXPECT_EQ(GlobalSize(h), 40 + 1024 + 4 * 2u);
    GlobalFree(h);
    DeleteObject(eight);
}

TEST_F(bitmapDib, DibtoDdb2KeepsWithinItsBudget) {
    // Both sides shrink by the whole ratio and are cut to whole pixels: 4000 * 8 / 36 = 888 and
    // 3000 * 8 / 36 = 666. The 1632 x 1632 case stays just under 8,000,000 bytes and must keep its
    // size. Colour results have the screen's 32 bits, whatever the depth of the DIB.
    struct Case {
        int w, h, bits;
        int wantW, wantH, wantBits;
    } cases[] = {
        {4000, 3000, 24, 888, 666, 32},    // 36,000,000 bytes: one shrink by 8/36
        {1632, 1632, 24, 1632, 1632, 32},  // 7,990,272 bytes fit
        {40, 30, 1, 40, 30, 1},            // two colours: a monochrome bitmap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        // The two-colour picture alternates index 0 and 1 along each row, so the first two pixels
        // of the bitmap must be black and white. Swapped colours would be caught below.
        HGLOBAL dib = c.bits == 1 ? makeIndexed(c.w, c.h, 1, {{0, 0, 0, 0}, {255, 255, 255, 0}},
                                                [](int x, int) { return x & 1; })
                                  : makeDibOf(c.w, c.h, c.bits);
        HBITMAP bmp = DibtoDdb2(dib, 0);
        ASSERT_NE(bmp, 0u);
        BITMAP bm;
        ASSERT_EQ(GetObjectA(bmp, sizeof bm, &bm), static_cast<int>(sizeof bm));
        EXPECT_EQ(bm.bmWidth, c.wantW);
        EXPECT_EQ(bm.bmHeight, c.wantH);
        EXPECT_EQ(bm.bmBitsPixel, c.wantBits);
        if (c.bits == 1) {
            EXPECT_EQ(PlatGetBitmapPixel(bmp, 0, 0), RGB(0, 0, 0));
            EXPECT_EQ(PlatGetBitmapPixel(bmp, 1, 0), RGB(255, 255, 255));
        }
        DeleteObject(bmp);
        GlobalFree(dib);
    }
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(PlatLiveHandleCount(OBJ_MEMDC), 0);
}
#endif  // QX_BITMAP_DCM

// ---- the internal DDB-to-DIB conversion ---------------------------------------------------

TEST_F(bitmapDib, DdbtoDibChoosesTheDepthByResolution) {
    // The resolution asked for decides the result, not the depth of the bitmap: 1, 4 and 8 give
    // that depth with a full table, while 16, 24 and 32 give 24 bits without one. A 32-bit bitmap
    // asked for 8 bits is reduced, and an 8-bit one asked for 24 is widened.
    struct Case {
        int bitmapBits;
        Int16 resolution;
        WORD dibBits;
        DWORD entries;
    } cases[] = {
        {8, 8, 8, 256},  {8, 4, 4, 16},  {8, 1, 1, 2},  {24, 24, 24, 0},
        {16, 16, 24, 0}, {4, 4, 4, 16},  {32, 32, 24, 0}, {32, 8, 8, 256},
        {1, 1, 1, 2},    {8, 24, 24, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitmapBits) + " bits asked for " + std::to_string(c.resolution));
        HBITMAP bmp = CreateBitmap(6, 4, 1, static_cast<UINT>(c.bitmapBits), nullptr);
        ASSERT_NE(bmp, 0u);
        HGLOBAL out = 0;
        // One more block than this is expected after the call: the result itself. Working memory
        // must be gone by then.
        int live = liveBlocks();
        ASSERT_EQ(DdbtoDib(bmp, 0, c.resolution, 1, &out, 0, nullptr, 0, 0, nullptr), kStatusDone);
        ASSERT_NE(out, 0u);
        EXPECT_EQ(liveBlocks(), live + 1);
        DibFacts f = facts(out);
        EXPECT_EQ(f.bi.biBitCount, c.dibBits);
        EXPECT_EQ(f.bi.biClrUsed, c.entries);
        EXPECT_EQ(f.bi.biSize, 40u);
        EXPECT_EQ(f.bi.biPlanes, 1);
        EXPECT_EQ(f.bi.biSizeImage, f.stride * 4);
        // For 6 x 4 pixels at 8 bits a row takes 8 bytes, so the block is 40 + 1024 + 32 = 1096
        // bytes. The exact size shows that nothing lies between header, table and rows or behind
        // them.
        EXPECT_EQ(GlobalSize(out), 40 + 4 * c.entries + f.stride * 4);
        GlobalFree(out);
        DeleteObject(bmp);
    }
}

TEST_F(bitmapDib, DdbtoDibOfA32BitBitmapKeepsItsColours) {
    HDC screen = GetDC(0);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 3, 2);
    ReleaseDC(0, screen);
    HDC dc = CreateCompatibleDC(0);
    HGDIOBJ old = SelectObject(dc, bmp);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) SetPixel(dc, x, y, pattern(x, y));
    // The bitmap leaves the DC before the conversion, because GetDIBits requires a bitmap that is
    // not selected into a DC.
    SelectObject(dc, old);
    DeleteDC(dc);
    HGLOBAL out = 0;
    ASSERT_EQ(DdbtoDib(bmp, 0, 32, 1, &out, 0, nullptr, 0, 0, nullptr), kStatusDone);
    EXPECT_EQ(facts(out).bi.biBitCount, 24);
    // SetPixel counts y from the top, while the rows of the DIB are counted from the bottom, so
    // bitmap row 0 is found in DIB row 1.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(colourAt(out, x, 1 - y), pattern(x, y));
    GlobalFree(out);
    DeleteObject(bmp);
}

TEST_F(bitmapDib, DdbtoDibFailuresReportTheirStatus) {
#ifdef QX_BITMAP_TIF
    RegisterTiffModule();
#endif
    // A recognisable value that is no result: the failing calls must leave the caller's handle as
    // it was, which is checked below.
    HGLOBAL out = 0x77;
    int live = liveBlocks();
    EXPECT_EQ(DdbtoDib(0, 0, 24, 1, &out, 0, nullptr, 1, 0, nullptr), kStatusNoBits);
    HBITMAP bmp = CreateBitmap(4, 4, 1, 8, nullptr);
    // Asked for 2 bits: reduced from 24 bits, which has no 2-bit result.
    EXPECT_EQ(DdbtoDib(bmp, 0, 2, 1, &out, 0, nullptr, 0, 0, nullptr), kStatusReduceFailed);
    // A negative resolution has no matching depth either and ends with the same status as 2 bits.
    EXPECT_EQ(DdbtoDib(bmp, 0, -1, 1, &out, 0, nullptr, 0, 0, nullptr), kStatusReduceFailed);
    EXPECT_EQ(out, 0x77u);
    EXPECT_EQ(liveBlocks(), live);
#ifdef QX_BITMAP_TIF
    // One box is expected for the three failing calls. The first passes 1 as its eighth argument,
    // the other two pass 0.
    EXPECT_EQ(boxes(), std::vector<std::string>{"Error|The bitmap's pixels could not be read.|0x00000000"});
#else
    EXPECT_TRUE(boxes().empty());
#endif
    DeleteObject(bmp);
}
