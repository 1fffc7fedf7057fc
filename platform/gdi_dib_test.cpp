// DIBs through the GDI model: DIB -> DDB -> DIB round trips, the header
// query, the mono rules of CreateDIBitmap, and refused malformed headers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/test_gdi.h"

using namespace gditest;

namespace {

// Distinct colours, none of them a static colour of the system palette.
std::vector<COLORREF> pictureColors(int count) {
    std::vector<COLORREF> c;
    for (int i = 0; i < count; ++i) c.push_back(RGB(10 + 37 * (i % 7), 20 + 23 * (i % 11), 5 + 13 * i % 250));
    return c;
}

struct RoundTripCase {
    int deviceDepth;
    int bpp;
    bool topDown;
};

std::string caseName(const ::testing::TestParamInfo<RoundTripCase>& p) {
    return "device" + std::to_string(p.param.deviceDepth) + "_dib" + std::to_string(p.param.bpp) +
           (p.param.topDown ? "_topdown" : "");
}

// The 16 colours that a 4-bit DIB gets through the default palette.
std::vector<COLORREF> standardColors(HDC dc) {
    HBITMAP probe = CreateBitmap(1, 1, 1, 1, nullptr);
    Dib q(1, 1, 4, std::vector<COLORREF>(16));
    EXPECT_NE(GetDIBits(dc, probe, 0, 1, nullptr, q.info, DIB_RGB_COLORS), 0);
    DeleteObject(probe);
    std::vector<COLORREF> c;
    for (int i = 0; i < 16; ++i) c.push_back(RGB(q.table()[i].rgbRed, q.table()[i].rgbGreen, q.table()[i].rgbBlue));
    return c;
}

class platformGdiRoundTrip : public GdiTest, public ::testing::WithParamInterface<RoundTripCase> {};

// A picture of 13 x 7 pixels (odd sizes exercise row padding) goes into a DDB
// of the device with its palette realized and comes back through GetDIBits
// at the same depth with the same colours at every pixel.
TEST_P(platformGdiRoundTrip, KeepsEveryPixel) {
    const RoundTripCase& c = GetParam();
    useDepth(c.deviceDepth);
    const int w = 13, h = 7;
    std::vector<COLORREF> colors = c.bpp == 1 ? std::vector<COLORREF>{RGB(0, 0, 0), RGB(255, 255, 255)}
                                              : pictureColors(c.bpp == 4 ? 16 : c.bpp == 8 ? 200 : 12);
    HDC screen = GetDC(0);
    if (c.deviceDepth == 4) colors = standardColors(screen);  // all a 4-bit device shows
    std::vector<COLORREF> table = c.bpp <= 8 ? colors : std::vector<COLORREF>{};
    Dib in(w, h, c.bpp, table);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t k = (size_t(x) * 5 + size_t(y) * 3) % colors.size();
            in.set(x, y, c.bpp <= 8 ? uint32_t(k) : colors[k]);
        }

    HPALETTE pal = makePalette(colors);
    ASSERT_NE(pal, 0u);
    HPALETTE old = SelectPalette(screen, pal, FALSE);
    RealizePalette(screen);
    HBITMAP ddb = CreateDIBitmap(screen, &in.info->bmiHeader, CBM_INIT, in.bits, in.info, DIB_RGB_COLORS);
    ASSERT_NE(ddb, 0u);
    BITMAP bm{};
    ASSERT_EQ(GetObjectA(ddb, sizeof bm, &bm), int(sizeof bm));
    EXPECT_EQ(bm.bmBitsPixel, c.deviceDepth);
    EXPECT_EQ(bm.bmWidth, w);
    EXPECT_EQ(bm.bmHeight, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(PlatGetBitmapPixel(ddb, x, y), in.color(x, y)) << x << "," << y;

    Dib out(w, h, c.bpp, std::vector<COLORREF>(table.size(), RGB(1, 2, 3)), c.topDown);
    EXPECT_EQ(GetDIBits(screen, ddb, 0, h, out.bits, out.info, DIB_RGB_COLORS), h);
    EXPECT_EQ(out.info->bmiHeader.biSizeImage, DWORD(stride(w, c.bpp) * h));
    for (int i = 0; i < out.entries(); ++i) {
        RGBQUAD q = out.table()[i];
        EXPECT_EQ(RGB(q.rgbRed, q.rgbGreen, q.rgbBlue), colors[i]) << "entry " << i;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(out.color(x, y), in.color(x, y)) << x << "," << y;

    SelectPalette(screen, old, FALSE);
    EXPECT_TRUE(DeleteObject(ddb));
    EXPECT_TRUE(DeleteObject(pal));
    ReleaseDC(0, screen);
}

INSTANTIATE_TEST_SUITE_P(Depths, platformGdiRoundTrip,
                         ::testing::Values(RoundTripCase{32, 1, false}, RoundTripCase{32, 4, false},
                                           RoundTripCase{32, 8, false}, RoundTripCase{32, 24, false},
                                           RoundTripCase{32, 24, true}, RoundTripCase{24, 8, false},
                                           RoundTripCase{8, 1, false}, RoundTripCase{8, 4, false},
                                           RoundTripCase{8, 8, true}, RoundTripCase{8, 24, false},
                                           RoundTripCase{4, 4, false}, RoundTripCase{4, 24, false},
                                           RoundTripCase{1, 1, false}),
                         caseName);

using platformGdiDib = GdiTest;

// A true-colour picture read back at other depths: 16 bits keep 5 bits a
// component, 4 bits take the nearest of the 16 standard colours, 1 bit the
// nearer of black and white.
TEST_F(platformGdiDib, GetDIBitsConvertsToOtherDepths) {
    const COLORREF px[6] = {RGB(0, 0, 0),       RGB(255, 255, 255), RGB(255, 0, 0),
                            RGB(200, 200, 200), RGB(40, 40, 40),    RGB(13, 100, 250)};
    struct Want {
        int bpp;
        COLORREF colors[6];
    };
    const Want wants[] = {
        {32, {px[0], px[1], px[2], px[3], px[4], px[5]}},
        {24, {px[0], px[1], px[2], px[3], px[4], px[5]}},
        {16, {px[0], px[1], px[2], RGB(206, 206, 206), RGB(41, 41, 41), RGB(8, 99, 255)}},
        {4, {px[0], px[1], px[2], RGB(192, 192, 192), RGB(0, 0, 0), RGB(0, 0, 255)}},
        {1, {px[0], px[1], px[0], px[1], px[0], px[0]}},
    };
    Dib in(3, 2, 24);
    for (int i = 0; i < 6; ++i) in.set(i % 3, i / 3, px[i]);
    HDC screen = GetDC(0);
    HBITMAP ddb = CreateDIBitmap(screen, &in.info->bmiHeader, CBM_INIT, in.bits, in.info, DIB_RGB_COLORS);
    ASSERT_NE(ddb, 0u);
    for (const Want& want : wants) {
        SCOPED_TRACE(want.bpp);
        Dib out(3, 2, want.bpp, std::vector<COLORREF>(want.bpp <= 8 ? 1 << want.bpp : 0));
        ASSERT_EQ(GetDIBits(screen, ddb, 0, 2, out.bits, out.info, DIB_RGB_COLORS), 2);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(out.color(i % 3, i / 3), want.colors[i]) << "pixel " << i;
    }
    DeleteObject(ddb);
    ReleaseDC(0, screen);
}

// With bits null, GetDIBits fills in the image size and, at up to 8 bits,
// the colour table; with a bit count of 0 it describes the bitmap itself.
TEST_F(platformGdiDib, HeaderQuery) {
    HDC screen = GetDC(0);
    HBITMAP ddb = CreateCompatibleBitmap(screen, 10, 3);
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD table[256];
    } q{};
    q.h.biSize = sizeof q.h;
    q.h.biWidth = 10;
    q.h.biHeight = 3;
    q.h.biPlanes = 1;
    q.h.biBitCount = 8;
    ASSERT_NE(GetDIBits(screen, ddb, 0, 3, nullptr, reinterpret_cast<BITMAPINFO*>(&q), DIB_RGB_COLORS), 0);
    EXPECT_EQ(q.h.biSizeImage, 12u * 3);
    // The default palette gives the standard table: static colours at both ends.
    EXPECT_EQ(RGB(q.table[1].rgbRed, q.table[1].rgbGreen, q.table[1].rgbBlue), RGB(128, 0, 0));
    EXPECT_EQ(RGB(q.table[255].rgbRed, q.table[255].rgbGreen, q.table[255].rgbBlue), RGB(255, 255, 255));

    q.h.biBitCount = 1;
    q.h.biHeight = -3;
    ASSERT_NE(GetDIBits(screen, ddb, 0, 3, nullptr, reinterpret_cast<BITMAPINFO*>(&q), DIB_RGB_COLORS), 0);
    EXPECT_EQ(q.h.biSizeImage, 4u * 3);
    EXPECT_EQ(q.h.biHeight, -3);
    EXPECT_EQ(q.table[1].rgbGreen, 255);

    BITMAPINFOHEADER zero{};
    zero.biSize = sizeof zero;
    ASSERT_NE(GetDIBits(screen, ddb, 0, 0, nullptr, reinterpret_cast<BITMAPINFO*>(&zero), DIB_RGB_COLORS), 0);
    EXPECT_EQ(zero.biWidth, 10);
    EXPECT_EQ(zero.biHeight, 3);
    EXPECT_EQ(zero.biBitCount, 32);
    EXPECT_EQ(zero.biSizeImage, 40u * 3);
    DeleteObject(ddb);
    ReleaseDC(0, screen);
}

// An 8-bit bitmap of the host's on a true-colour device: its values come out
// as they are, with the table of their fixed colours, whatever palette the DC
// holds; at 24 bits, and pixel by pixel, as those colours.
TEST_F(platformGdiDib, EightBitBitmapOnATrueColourDevice) {
    const int w = 4, h = 2;
    BYTE bits[w * h] = {0, 5, 11, 200, 250, 255, 128, 9};
    HBITMAP ddb = CreateBitmap(w, h, 1, 8, bits);
    ASSERT_NE(ddb, 0u);
    std::vector<COLORREF> greys;
    for (int i = 0; i < 256; ++i) greys.push_back(RGB(i, i, i));
    HPALETTE pal = makePalette(greys);
    HDC screen = GetDC(0);
    HPALETTE old = SelectPalette(screen, pal, FALSE);
    RealizePalette(screen);
    // Static colours at both ends; between them red in bits 0-2, green in
    // bits 3-5 and blue in bits 6-7.
    const COLORREF want[w * h] = {RGB(0, 0, 0),   RGB(128, 0, 128),   RGB(0x60, 0x20, 0), RGB(0, 0x20, 0xC0),
                                  RGB(0, 255, 0), RGB(255, 255, 255), RGB(0, 0, 0x80),    RGB(166, 202, 240)};
    Dib out(w, h, 8, std::vector<COLORREF>(256, RGB(1, 2, 3)));
    ASSERT_EQ(GetDIBits(screen, ddb, 0, h, out.bits, out.info, DIB_RGB_COLORS), h);
    Dib wide(w, h, 24);
    ASSERT_EQ(GetDIBits(screen, ddb, 0, h, wide.bits, wide.info, DIB_RGB_COLORS), h);
    for (int i = 0; i < w * h; ++i) {
        SCOPED_TRACE(int(bits[i]));
        const int x = i % w, y = i / w;
        EXPECT_EQ(out.raw(x, y), bits[i]);
        EXPECT_EQ(out.color(x, y), want[i]);
        EXPECT_EQ(wide.color(x, y), want[i]);
        EXPECT_EQ(PlatGetBitmapPixel(ddb, x, y), want[i]);
    }
    SelectPalette(screen, old, FALSE);
    DeleteObject(ddb);
    DeleteObject(pal);
    ReleaseDC(0, screen);
}

// A DIB with a colour table made on a memory DC that holds its first, mono
// bitmap becomes a mono bitmap (colours to the nearer of black and white);
// on the screen DC it becomes a bitmap of the device's depth.
TEST_F(platformGdiDib, CreateDIBitmapTakesTheFormatOfTheDC) {
    Dib in(3, 1, 8, {RGB(250, 250, 250), RGB(10, 10, 10), RGB(0, 0, 255)});
    in.set(0, 0, 0), in.set(1, 0, 1), in.set(2, 0, 2);
    HDC screen = GetDC(0);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP mono = CreateDIBitmap(mem, &in.info->bmiHeader, CBM_INIT, in.bits, in.info, DIB_RGB_COLORS);
    HBITMAP colour = CreateDIBitmap(screen, &in.info->bmiHeader, CBM_INIT, in.bits, in.info, DIB_RGB_COLORS);
    BITMAP bm{};
    GetObjectA(mono, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    EXPECT_EQ(bm.bmWidthBytes, 2);
    EXPECT_EQ(PlatGetBitmapPixel(mono, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(PlatGetBitmapPixel(mono, 1, 0), RGB(0, 0, 0));
    EXPECT_EQ(PlatGetBitmapPixel(mono, 2, 0), RGB(0, 0, 0));
    GetObjectA(colour, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    EXPECT_EQ(PlatGetBitmapPixel(colour, 2, 0), RGB(0, 0, 255));
    // Without CBM_INIT the bitmap has the header's size and black pixels.
    HBITMAP blank = CreateDIBitmap(screen, &in.info->bmiHeader, 0, nullptr, nullptr, DIB_RGB_COLORS);
    GetObjectA(blank, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 3);
    EXPECT_EQ(PlatGetBitmapPixel(blank, 1, 0), RGB(0, 0, 0));
    for (HBITMAP b : {mono, colour, blank}) EXPECT_TRUE(DeleteObject(b));
    DeleteDC(mem);
    ReleaseDC(0, screen);
}

// DIB_PAL_COLORS tables index the DC's logical palette.
TEST_F(platformGdiDib, PaletteIndexTable) {
    struct {
        BITMAPINFOHEADER h;
        WORD index[4];
    } info{};
    info.h.biSize = sizeof info.h;
    info.h.biWidth = 2;
    info.h.biHeight = 1;
    info.h.biPlanes = 1;
    info.h.biBitCount = 1;
    info.h.biClrUsed = 2;
    info.index[0] = 2;
    info.index[1] = 0;
    BYTE bits[4] = {0x40, 0, 0, 0};  // pixel 0 uses entry 0, pixel 1 entry 1
    HPALETTE pal = makePalette({RGB(9, 9, 9), RGB(1, 1, 1), RGB(200, 100, 50)});
    HDC screen = GetDC(0);
    HPALETTE old = SelectPalette(screen, pal, FALSE);
    HBITMAP ddb = CreateDIBitmap(screen, &info.h, CBM_INIT, bits, reinterpret_cast<BITMAPINFO*>(&info),
                                 DIB_PAL_COLORS);
    EXPECT_EQ(PlatGetBitmapPixel(ddb, 0, 0), RGB(200, 100, 50));
    EXPECT_EQ(PlatGetBitmapPixel(ddb, 1, 0), RGB(9, 9, 9));
    SelectPalette(screen, old, FALSE);
    DeleteObject(ddb);
    DeleteObject(pal);
    ReleaseDC(0, screen);
}

// Headers that do not describe a DIB, or that claim more than their block
// holds, are refused by every call before a pixel is read or written.
TEST_F(platformGdiDib, MalformedHeadersAreRefused) {
    struct Case {
        const char* name;
        void (*spoil)(BITMAPINFOHEADER&);
        DWORD blockBytes;  // 0: the DIB's own size
    };
    const Case cases[] = {
        {"core header size", [](BITMAPINFOHEADER& h) { h.biSize = 12; }, 0},
        {"oversized header", [](BITMAPINFOHEADER& h) { h.biSize = 4000; }, 0},
        {"zero width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }, 0},
        {"negative width", [](BITMAPINFOHEADER& h) { h.biWidth = -8; }, 0},
        {"zero height", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }, 0},
        {"most negative height", [](BITMAPINFOHEADER& h) { h.biHeight = INT32_MIN; }, 0},
        {"bit count 3", [](BITMAPINFOHEADER& h) { h.biBitCount = 3; }, 0},
        {"bit count 0", [](BITMAPINFOHEADER& h) { h.biBitCount = 0; }, 0},
        {"run-length coded", [](BITMAPINFOHEADER& h) { h.biCompression = BI_RLE8; }, 0},
        {"bit fields", [](BITMAPINFOHEADER& h) { h.biCompression = BI_BITFIELDS; }, 0},
        {"more colours than 8 bits", [](BITMAPINFOHEADER& h) { h.biClrUsed = 257; }, 0},
        {"huge width", [](BITMAPINFOHEADER& h) { h.biWidth = 0x7FFFFFFF; }, 0},
        {"taller than its block", [](BITMAPINFOHEADER& h) { h.biHeight = 5000; }, 0},
        {"top-down taller than its block", [](BITMAPINFOHEADER& h) { h.biHeight = -5000; }, 0},
        {"wider than its block", [](BITMAPINFOHEADER& h) { h.biWidth = 4000; }, 0},
        {"table beyond its block", [](BITMAPINFOHEADER&) {}, 40 + 16},
        {"header cut short", [](BITMAPINFOHEADER&) {}, 20},
        {"no rows after the table", [](BITMAPINFOHEADER&) {}, 40 + 1024},
    };
    HDC screen = GetDC(0);
    MemoryCanvas canvas(8, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = 8, h = 8;
        DWORD full = 40 + 1024 + DWORD(stride(w, 8)) * h;
        DWORD bytes = c.blockBytes ? c.blockBytes : full;
        HGLOBAL block = GlobalAlloc(GHND, bytes);
        BYTE* p = static_cast<BYTE*>(GlobalLock(block));
        BITMAPINFOHEADER hd{};
        hd.biSize = 40, hd.biWidth = w, hd.biHeight = h, hd.biPlanes = 1, hd.biBitCount = 8;
        c.spoil(hd);
        std::memcpy(p, &hd, std::min<DWORD>(bytes, sizeof hd));
        auto* info = reinterpret_cast<BITMAPINFO*>(p);
        // The bits follow the table; when the block is cut short they point at its end.
        BYTE* bits = p + std::min<DWORD>(bytes, 40 + 1024);
        EXPECT_EQ(CreateDIBitmap(screen, &info->bmiHeader, CBM_INIT, bits, info, DIB_RGB_COLORS), 0u);
        // The band calls read or write every row that the header claims.
        UINT rows = hd.biHeight == 0 || hd.biHeight == INT32_MIN ? h : std::abs(hd.biHeight);
        EXPECT_EQ(StretchDIBits(canvas.dc, 0, 0, 8, 8, 0, 0, w, h, bits, info, DIB_RGB_COLORS, SRCCOPY), 0);
        EXPECT_EQ(SetDIBitsToDevice(canvas.dc, 0, 0, w, h, 0, 0, 0, rows, bits, info, DIB_RGB_COLORS), 0);
        EXPECT_EQ(GetDIBits(screen, canvas.bitmap, 0, rows, bits, info, DIB_RGB_COLORS), 0);
        GlobalUnlock(block);
        GlobalFree(block);
    }
    EXPECT_EQ(PlatLiveHandleCount(OBJ_BITMAP), before_[0] + 1);  // only the canvas
    // Without CBM_INIT only the header's size is read: a block of 40 bytes will do.
    HGLOBAL block = GlobalAlloc(GHND, 40);
    auto* alone = static_cast<BITMAPINFOHEADER*>(GlobalLock(block));
    *alone = BITMAPINFOHEADER{40, 3, 2, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
    HBITMAP blank = CreateDIBitmap(screen, alone, 0, nullptr, nullptr, DIB_RGB_COLORS);
    EXPECT_NE(blank, 0u);
    DeleteObject(blank);
    GlobalUnlock(block);
    GlobalFree(block);
    ReleaseDC(0, screen);
}

// Bits that lie in a global block must hold every row the call reads or writes.
TEST_F(platformGdiDib, BitsShorterThanTheRowsAreRefused) {
    Dib in(16, 4, 24);
    HGLOBAL shortBlock = GlobalAlloc(GHND, DWORD(stride(16, 24) * 3));  // one row short
    void* bits = GlobalLock(shortBlock);
    HDC screen = GetDC(0);
    MemoryCanvas canvas(16, 4);
    EXPECT_EQ(CreateDIBitmap(screen, &in.info->bmiHeader, CBM_INIT, bits, in.info, DIB_RGB_COLORS), 0u);
    EXPECT_EQ(GetDIBits(screen, canvas.bitmap, 0, 4, bits, in.info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(SetDIBitsToDevice(canvas.dc, 0, 0, 16, 4, 0, 0, 0, 4, bits, in.info, DIB_RGB_COLORS), 0);
    // Three rows of a band fit.
    EXPECT_EQ(SetDIBitsToDevice(canvas.dc, 0, 0, 16, 4, 0, 0, 1, 3, bits, in.info, DIB_RGB_COLORS), 3);
    EXPECT_EQ(GetDIBits(screen, canvas.bitmap, 1, 3, bits, in.info, DIB_RGB_COLORS), 3);
    GlobalUnlock(shortBlock);
    GlobalFree(shortBlock);
    ReleaseDC(0, screen);
}

// SetDIBitsToDevice draws a band of scan lines at its place in the picture.
TEST_F(platformGdiDib, SetDIBitsToDeviceBand) {
    Dib in(2, 4, 24);
    const COLORREF rows[4] = {RGB(1, 0, 0), RGB(2, 0, 0), RGB(3, 0, 0), RGB(4, 0, 0)};  // top to bottom
    for (int y = 0; y < 4; ++y) in.set(0, y, rows[y]), in.set(1, y, rows[y]);
    MemoryCanvas canvas(2, 4);
    // Scan lines 1 and 2 counted from the bottom: picture rows 2 and 1.
    BYTE* band = in.row(2);
    EXPECT_EQ(SetDIBitsToDevice(canvas.dc, 0, 0, 2, 4, 0, 0, 1, 2, band, in.info, DIB_RGB_COLORS), 2);
    EXPECT_EQ(GetPixel(canvas.dc, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(canvas.dc, 0, 1), rows[1]);
    EXPECT_EQ(GetPixel(canvas.dc, 1, 2), rows[2]);
    EXPECT_EQ(GetPixel(canvas.dc, 0, 3), RGB(0, 0, 0));
}

}  // namespace

namespace {

// Coordinates and extents at the ends of the 32-bit range draw what lies on
// the bitmap and nothing else, without overflowing anything.
TEST_F(platformGdiDib, ExtremeCoordinates) {
    Dib in(2, 2, 24, {}, true);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) in.set(x, y, RGB(50 + x, 60 + y, 70));
    MemoryCanvas canvas(4, 4);
    // The source rectangle rises from the bottom row, so the picture lands at
    // the foot of the destination rectangle, far below the bitmap.
    EXPECT_EQ(SetDIBitsToDevice(canvas.dc, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0, 2, in.bits, in.info,
                                DIB_RGB_COLORS),
              2);
    EXPECT_EQ(GetPixel(canvas.dc, 1, 1), RGB(0, 0, 0));
    EXPECT_EQ(SetDIBitsToDevice(canvas.dc, 0, 0, 3, 3, 0, 0, 0, 2, in.bits, in.info, DIB_RGB_COLORS), 2);
    EXPECT_EQ(GetPixel(canvas.dc, 1, 2), RGB(51, 61, 70));
    EXPECT_EQ(GetPixel(canvas.dc, 1, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(canvas.dc, 2, 2), RGB(0, 0, 0));
    const int big = INT32_MAX, small = INT32_MIN;
    const int rects[][8] = {
        {big, big, small, small, 0, 0, 2, 2},       {small, small, big, big, 0, 0, 2, 2},
        {0, 0, 2, 2, small, small, big, big},       {0, 0, 1, 1, 0, 0, big, big},
        {big, 0, big, 1, big, 0, small, 1},         {-1, -1, small + 1, small + 1, 1, 1, -2, -2},
    };
    SetStretchBltMode(canvas.dc, HALFTONE);
    for (const auto& r : rects) {
        StretchDIBits(canvas.dc, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], in.bits, in.info,
                      DIB_RGB_COLORS, SRCCOPY);
        StretchBlt(canvas.dc, r[0], r[1], r[2], r[3], canvas.dc, r[4], r[5], r[6], r[7], SRCCOPY);
    }
    // Shrinking from a source extent far beyond the DIB averages only its pixels.
    StretchDIBits(canvas.dc, 3, 3, 1, 1, 0, 0, big, big, in.bits, in.info, DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(GetPixel(canvas.dc, 3, 3), RGB(51, 61, 70)) << "the rounded mean of the four pixels";
}

}  // namespace
