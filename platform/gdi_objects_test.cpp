// GDI objects of the model: DCs, bitmaps and their selection, object
// descriptions, DC attributes, live counts, and calls with handles that are
// null, stale or of another kind.
#include <gtest/gtest.h>

#include <string>

#include "platform/test_gdi.h"

using namespace gditest;

namespace {

using platformGdiObjects = GdiTest;

// Every call given a handle that names nothing of the kind it needs fails
// (0, FALSE or CLR_INVALID) and changes nothing.
TEST_F(platformGdiObjects, BadHandlesFail) {
    // The dead handles are made and deleted before the live objects below. The table relies on
    // their values not being handed out again: if livePal took the value of deadPal, the "deleted"
    // row would name a live palette and its calls would succeed.
    HDC screen = GetDC(0);
    HDC deadDc = CreateCompatibleDC(screen);
    DeleteDC(deadDc);
    HBITMAP deadBmp = CreateCompatibleBitmap(screen, 2, 2);
    DeleteObject(deadBmp);
    HPALETTE deadPal = makePalette({RGB(1, 1, 1)});
    DeleteObject(deadPal);
    HGLOBAL block = GlobalAlloc(GHND, 64);
    HPALETTE livePal = makePalette({RGB(1, 1, 1)});
    HBITMAP liveBmp = CreateCompatibleBitmap(screen, 2, 2);
    HWND window = PlatCreateWindow("gdi");
    HDC otherDc = CreateCompatibleDC(0);

    // One row gives a wrong handle for each kind of parameter. The same row serves calls that need
    // a DC, a bitmap or a palette, so each field must be wrong for its own kind only.
    struct Bad {
        const char* name;
        uint32_t dc, bitmap, palette;
    };
    // The "other GDI kinds" row uses live objects in the wrong places: a palette as the DC, a
    // memory DC as the bitmap and a bitmap as the palette. A lookup that checked only that a
    // handle is live would let these through.
    const Bad cases[] = {
        {"null", 0, 0, 0},
        {"deleted", deadDc, deadBmp, deadPal},
        {"global block", block, block, block},
        {"other GDI kinds", livePal, otherDc, liveBmp},
        {"window", window, window, window},
        {"made up", 0x12345678u, 0xFFFFFFFFu, 0x00000001u},
    };
    // The DIB is a real 2x2 image at 24 bits, so the transfer calls below have valid bits and
    // header and can fail only because of the handle.
    Dib dib(2, 2, 24);
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.name);
        BITMAP bm{};
        EXPECT_EQ(GetObjectA(b.bitmap, sizeof bm, &bm), 0);
        // GetObjectType accepts every GDI kind, so the memory DC in the bitmap column is still
        // described. The other rows give 0, including the window and the global block, which are
        // not GDI objects.
        EXPECT_EQ(GetObjectType(b.bitmap), b.bitmap == otherDc ? DWORD(OBJ_MEMDC) : 0u);
        // For otherDc this also shows that DeleteObject does not delete a DC; it stays alive until
        // the DeleteDC near the end.
        EXPECT_FALSE(DeleteObject(b.bitmap));
        EXPECT_FALSE(DeleteDC(b.dc));
        EXPECT_EQ(ReleaseDC(0, b.dc), 0);
        EXPECT_EQ(SelectObject(b.dc, liveBmp), 0u);
        EXPECT_EQ(SelectObject(screen, b.bitmap), 0u);
        EXPECT_EQ(SelectPalette(b.dc, livePal, FALSE), 0u);
        EXPECT_EQ(SelectPalette(screen, b.palette, FALSE), 0u);
        EXPECT_EQ(RealizePalette(b.dc), GDI_ERROR);
        // A null buffer asks for the number of entries, which is never 0 for a live palette, so 0
        // here can only mean failure. The system palette query below works the same way and would
        // give 256 for a live DC.
        EXPECT_EQ(GetPaletteEntries(b.palette, 0, 0, nullptr), 0u);
        EXPECT_EQ(GetSystemPaletteEntries(b.dc, 0, 0, nullptr), 0u);
        EXPECT_EQ(GetDeviceCaps(b.dc, BITSPIXEL), 0);
        EXPECT_EQ(GetPixel(b.dc, 0, 0), CLR_INVALID);
        EXPECT_EQ(SetPixel(b.dc, 0, 0, 0), CLR_INVALID);
        EXPECT_EQ(SetBkColor(b.dc, 0), CLR_INVALID);
        EXPECT_EQ(GetTextColor(b.dc), CLR_INVALID);
        EXPECT_EQ(SetStretchBltMode(b.dc, COLORONCOLOR), 0);
        EXPECT_EQ(PlatGetBitmapPixel(b.bitmap, 0, 0), CLR_INVALID);
        EXPECT_EQ(CreateCompatibleBitmap(b.dc, 2, 2), 0u);
        EXPECT_EQ(GetDIBits(b.dc, liveBmp, 0, 2, dib.bits, dib.info, DIB_RGB_COLORS), 0);
        EXPECT_EQ(GetDIBits(screen, b.bitmap, 0, 2, dib.bits, dib.info, DIB_RGB_COLORS), 0);
        EXPECT_EQ(StretchDIBits(b.dc, 0, 0, 2, 2, 0, 0, 2, 2, dib.bits, dib.info, DIB_RGB_COLORS, SRCCOPY), 0);
        EXPECT_EQ(SetDIBitsToDevice(b.dc, 0, 0, 2, 2, 0, 0, 0, 2, dib.bits, dib.info, DIB_RGB_COLORS), 0);
        EXPECT_FALSE(BitBlt(b.dc, 0, 0, 1, 1, screen, 0, 0, SRCCOPY));
        EXPECT_FALSE(StretchBlt(screen, 0, 0, 1, 1, b.dc, 0, 0, 1, 1, SRCCOPY));
        EXPECT_EQ(GetNearestPaletteIndex(b.palette, 0), CLR_INVALID);
    }
    // No DC or bitmap is made from a handle that is not a DC.
    EXPECT_EQ(CreateCompatibleDC(deadDc), 0u);
    EXPECT_EQ(GetDC(livePal), 0u);
    EXPECT_EQ(CreateDIBitmap(deadDc, &dib.info->bmiHeader, 0, nullptr, nullptr, DIB_RGB_COLORS), 0u);
    // A window's DC draws on the screen.
    HDC windowDc = GetDC(window);
    EXPECT_NE(windowDc, 0u);
    EXPECT_EQ(GetObjectType(windowDc), DWORD(OBJ_DC));
    ReleaseDC(window, windowDc);
    DestroyWindow(window);
    // These deletes succeed only if none of the failed selections above took hold, since an object
    // that is selected into a DC cannot be deleted.
    EXPECT_TRUE(DeleteObject(liveBmp));
    EXPECT_TRUE(DeleteObject(livePal));
    DeleteDC(otherDc);
    GlobalFree(block);
    ReleaseDC(0, screen);
}

// A memory DC starts with a 1x1 mono bitmap; a bitmap lives in one DC at a
// time and cannot be deleted while it is selected.
TEST_F(platformGdiObjects, SelectingBitmaps) {
    HDC screen = GetDC(0);
    HDC a = CreateCompatibleDC(screen), b = CreateCompatibleDC(0);
    EXPECT_EQ(GetObjectType(a), DWORD(OBJ_MEMDC));
    EXPECT_EQ(GetObjectType(screen), DWORD(OBJ_DC));
    HBITMAP bmp = CreateCompatibleBitmap(screen, 4, 4);
    // Selecting returns the bitmap held before, here the initial one. It has to be kept, because
    // putting it back is how bmp is released from the DC.
    HGDIOBJ first = SelectObject(a, bmp);
    ASSERT_NE(first, 0u);
    BITMAP bm{};
    GetObjectA(first, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 1);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    EXPECT_EQ(SelectObject(b, bmp), 0u) << "already in a";
    EXPECT_EQ(SelectObject(screen, bmp), 0u) << "only memory DCs hold bitmaps";
    EXPECT_FALSE(DeleteObject(bmp));
    EXPECT_EQ(SelectObject(a, first), bmp);
    // DC b returns the same handle that a started with, while a is holding it. The initial bitmap
    // is therefore shared by memory DCs and is exempt from the rule of one DC at a time.
    EXPECT_EQ(SelectObject(b, bmp), first);
    // Deleting the DC frees its bitmap for deletion.
    EXPECT_FALSE(DeleteObject(bmp));
    EXPECT_TRUE(DeleteDC(b));
    EXPECT_TRUE(DeleteObject(bmp));
    // A colour bitmap of another depth than the device's is not selected; mono always is.
    HBITMAP other = CreateBitmap(4, 4, 1, 8, nullptr);
    HBITMAP mono = CreateBitmap(4, 4, 1, 1, nullptr);
    // The refused selection leaves a unchanged, which is why the next call still returns first.
    EXPECT_EQ(SelectObject(a, other), 0u);
    EXPECT_EQ(SelectObject(a, mono), first);
    EXPECT_EQ(SelectObject(a, first), mono);
    DeleteObject(other);
    DeleteObject(mono);
    EXPECT_FALSE(DeleteDC(screen)) << "a GetDC DC goes back through ReleaseDC";
    EXPECT_EQ(ReleaseDC(0, a), 0) << "a memory DC is deleted, not released";
    DeleteDC(a);
    EXPECT_EQ(ReleaseDC(0, screen), 1);
    EXPECT_EQ(ReleaseDC(0, screen), 0) << "released twice";
}

TEST_F(platformGdiObjects, CompatibleAndCreatedBitmaps) {
    HDC screen = GetDC(0);
    HDC mem = CreateCompatibleDC(screen);
    // Holds a bitmap with the depth and width that GetObjectA should report for it.
    struct Case {
        const char* name;
        HBITMAP bitmap;
        int depth, width;
    };
    // A memory DC passes on the depth of the bitmap it holds, not that of the screen. At this
    // point mem holds its mono bitmap, so the result has 1 bit per pixel.
    HBITMAP fromMem = CreateCompatibleBitmap(mem, 5, 5);
    HBITMAP fromScreen = CreateCompatibleBitmap(screen, 5, 5);
    // With the 32-bit bitmap selected, the same call on mem now yields 32 bits. The old bitmap is
    // put back afterwards because the loop deletes fromScreen, which would fail while it is
    // selected.
    HGDIOBJ old = SelectObject(mem, fromScreen);
    HBITMAP fromColourMem = CreateCompatibleBitmap(mem, 5, 5);
    SelectObject(mem, old);
    const Case cases[] = {
        {"memory DC with its first bitmap", fromMem, 1, 5},
        {"screen", fromScreen, 32, 5},
        {"memory DC holding a colour bitmap", fromColourMem, 32, 5},
        {"zero size", CreateCompatibleBitmap(screen, 0, 5), 1, 1},
        {"1 bit", CreateBitmap(3, 3, 1, 1, nullptr), 1, 3},
        {"2 bits round up to 4", CreateBitmap(3, 3, 1, 2, nullptr), 4, 3},
        {"planes times bits", CreateBitmap(3, 3, 3, 8, nullptr), 24, 3},
        {"32 bits", CreateBitmap(3, 3, 1, 32, nullptr), 32, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.bitmap, 0u);
        BITMAP bm{};
        EXPECT_EQ(GetObjectA(c.bitmap, sizeof bm, &bm), int(sizeof bm));
        EXPECT_EQ(bm.bmBitsPixel, c.depth);
        EXPECT_EQ(bm.bmWidth, c.width);
        EXPECT_EQ(bm.bmPlanes, 1);
        // Rows are rounded up to whole 16-bit words. A width of 3 at 24 bits is 72 bits, and (72 +
        // 15) / 16 * 2 gives 10 bytes; a width of 3 at 1 bit still takes 2 bytes.
        EXPECT_EQ(bm.bmWidthBytes, (c.width * c.depth + 15) / 16 * 2);
        EXPECT_EQ(GetObjectA(c.bitmap, sizeof bm - 1, &bm), 0) << "buffer too small";
        // A null buffer returns the size needed, whatever size is passed.
        EXPECT_EQ(GetObjectA(c.bitmap, 0, nullptr), int(sizeof bm));
        EXPECT_TRUE(DeleteObject(c.bitmap));
    }
    EXPECT_EQ(CreateBitmap(3, 3, 1, 33, nullptr), 0u);
    EXPECT_EQ(CreateBitmap(-1, 3, 1, 1, nullptr), 0u);
    EXPECT_EQ(CreateCompatibleBitmap(screen, 3, -3), 0u);
    // A row of 100000 mono pixels takes 12500 bytes, so the whole bitmap would need 1.25 billion
    // bytes.
    EXPECT_EQ(CreateBitmap(100000, 100000, 1, 1, nullptr), 0u) << "too large";
    // Initial bits: rows padded to 2 bytes, 1 bits white.
    const BYTE rows[4] = {0xA0, 0x00, 0x40, 0x00};
    // The leftmost pixel is the highest bit. 0xA0 is binary 10100000, so row 0 reads white, black,
    // white; 0x40 is 01000000, so row 1 has only its middle pixel white.
    HBITMAP mono = CreateBitmap(3, 2, 1, 1, rows);
    EXPECT_EQ(PlatGetBitmapPixel(mono, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(PlatGetBitmapPixel(mono, 1, 0), RGB(0, 0, 0));
    EXPECT_EQ(PlatGetBitmapPixel(mono, 2, 0), RGB(255, 255, 255));
    EXPECT_EQ(PlatGetBitmapPixel(mono, 1, 1), RGB(255, 255, 255));
    // The padded row has bits for x = 3, but the bitmap is 3 wide, so the padding cannot be read
    // as pixels.
    EXPECT_EQ(PlatGetBitmapPixel(mono, 3, 0), CLR_INVALID);
    DeleteObject(mono);
    // Initial bits in a global block must hold every row.
    HGLOBAL block = GlobalAlloc(GHND, 2);
    // Two rows of 2 bytes need 4 bytes and the block has 2.
    EXPECT_EQ(CreateBitmap(3, 2, 1, 1, GlobalLock(block)), 0u);
    GlobalUnlock(block);
    GlobalFree(block);
    DeleteDC(mem);
    ReleaseDC(0, screen);
}

TEST_F(platformGdiObjects, DcAttributes) {
    HDC dc = CreateCompatibleDC(0);
    EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255));
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
    // Each setter returns the value it replaces, so a pair of calls checks both the old state and
    // the new.
    EXPECT_EQ(SetBkColor(dc, RGB(1, 2, 3)), RGB(255, 255, 255));
    EXPECT_EQ(GetBkColor(dc), RGB(1, 2, 3));
    EXPECT_EQ(SetTextColor(dc, RGB(4, 5, 6)), RGB(0, 0, 0));
    EXPECT_EQ(GetTextColor(dc), RGB(4, 5, 6));
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
    // An unknown mode returns 0 and is not stored: the next call still reports TRANSPARENT as the
    // previous mode.
    EXPECT_EQ(SetBkMode(dc, 7), 0);
    EXPECT_EQ(SetBkMode(dc, OPAQUE), TRANSPARENT);
    EXPECT_EQ(GetStretchBltMode(dc), BLACKONWHITE);
    EXPECT_EQ(SetStretchBltMode(dc, 9), 0);
    EXPECT_EQ(GetStretchBltMode(dc), BLACKONWHITE);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
    // The DC was created before this change, so its HORZRES and VERTRES must follow the current
    // screen and not a copy taken at creation.
    PlatSetScreenSize(800, 600);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 800);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 600);
    PlatSetScreenSize(1024, 768);
    DeleteDC(dc);
}

TEST_F(platformGdiObjects, LiveCountsFollowEachKind) {
    // Counts are compared with these starting values, so objects that are already alive do not
    // disturb the test. Kind 0 counts global blocks.
    int bitmaps = PlatLiveHandleCount(OBJ_BITMAP), pals = PlatLiveHandleCount(OBJ_PAL);
    int dcs = PlatLiveHandleCount(OBJ_DC), mems = PlatLiveHandleCount(OBJ_MEMDC);
    int blocks = PlatLiveHandleCount(0);
    HDC screen = GetDC(0);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 1, 1);
    HPALETTE pal = makePalette({RGB(1, 1, 1)});
    HGLOBAL block = GlobalAlloc(GHND, 8);
    EXPECT_EQ(PlatLiveHandleCount(OBJ_DC), dcs + 1);
    EXPECT_EQ(PlatLiveHandleCount(OBJ_MEMDC), mems + 1);
    // The rise is exactly one although a memory DC was made too, so that DC's initial bitmap is
    // not counted.
    EXPECT_EQ(PlatLiveHandleCount(OBJ_BITMAP), bitmaps + 1);
    EXPECT_EQ(PlatLiveHandleCount(OBJ_PAL), pals + 1);
    EXPECT_EQ(PlatLiveHandleCount(0), blocks + 1);
    GetStockObject(DEFAULT_PALETTE);
    EXPECT_EQ(PlatLiveHandleCount(OBJ_PAL), pals + 1) << "stock objects are not counted";
    GlobalFree(block);
    DeleteObject(pal);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(0, screen);
    EXPECT_EQ(PlatLiveHandleCount(0), blocks);
    EXPECT_EQ(GetStockObject(0), 0u) << "only the default palette is a stock object here";
}

}  // namespace
