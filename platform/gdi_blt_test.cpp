// Drawing in the GDI model: StretchDIBits scaling and mirroring against a
// reference computed here, the stretch modes, BitBlt and StretchBlt between
// memory DCs with their raster operations, and the mono colour rules.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/test_gdi.h"

using namespace gditest;

namespace {

using platformGdiBlt = GdiTest;

// A colour per pixel, so that every pixel of a result names its source.
COLORREF sourceColor(int x, int y) { return RGB(10 * x + 1, 10 * y + 1, 7); }

// Colour-on-colour reference: of s source steps over n destination steps,
// step i takes, shrinking, the last of the steps from round(i*s/n) to
// round((i+1)*s/n) across and the first down; enlarging, the step under its
// centre, a tie going to the lower. A negative extent runs from its origin
// backwards.
int pick(int i, int s, int n, bool across) {
    if (s > n) return across ? (2 * (i + 1) * s + n) / (2 * n) - 1 : (2 * i * s + n) / (2 * n);
    return ((2 * i + 1) * s - 1) / (2 * n);
}

struct Reference {
    int xd, yd, wd, hd, sw, sh;
    bool covers(int x, int y, int& sx, int& sy) const {
        int i = wd > 0 ? x - xd : xd - x, j = hd > 0 ? y - yd : yd - y;
        if (i < 0 || i >= std::abs(wd) || j < 0 || j >= std::abs(hd)) return false;
        sx = pick(i, sw, std::abs(wd), true);
        sy = pick(j, sh, std::abs(hd), false);
        return true;
    }
};

TEST_F(platformGdiBlt, StretchDIBitsScalesAndMirrors) {
    struct Case {
        const char* name;
        int sw, sh, xd, yd, wd, hd;
    };
    const Case cases[] = {
        {"same size", 4, 3, 1, 2, 4, 3},
        {"up", 3, 2, 0, 0, 7, 5},
        {"down", 8, 6, 2, 1, 3, 4},
        {"mirrored left-right", 4, 3, 3, 0, -4, 3},
        {"mirrored top-bottom", 4, 3, 0, 2, 4, -3},
        {"mirrored and scaled", 5, 2, 10, 6, -9, -4},
        {"partly off the canvas", 6, 6, -2, -3, 12, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dib in(c.sw, c.sh, 24);
        for (int y = 0; y < c.sh; ++y)
            for (int x = 0; x < c.sw; ++x) in.set(x, y, sourceColor(x, y));
        MemoryCanvas canvas(12, 8);
        SetStretchBltMode(canvas.dc, COLORONCOLOR);
        EXPECT_EQ(StretchDIBits(canvas.dc, c.xd, c.yd, c.wd, c.hd, 0, 0, c.sw, c.sh, in.bits, in.info,
                                DIB_RGB_COLORS, SRCCOPY),
                  c.sh);
        Reference ref{c.xd, c.yd, c.wd, c.hd, c.sw, c.sh};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x) {
                int sx, sy;
                COLORREF want = ref.covers(x, y, sx, sy) ? sourceColor(sx, sy) : RGB(0, 0, 0);
                ASSERT_EQ(GetPixel(canvas.dc, x, y), want) << x << "," << y;
            }
    }
}

// The source rectangle's vertical origin counts up from the bottom row, for
// a top-down DIB too.
TEST_F(platformGdiBlt, StretchDIBitsSourceRectangle) {
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        Dib in(4, 3, 24, {}, topDown);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) in.set(x, y, sourceColor(x, y));
        MemoryCanvas canvas(2, 1);
        StretchDIBits(canvas.dc, 0, 0, 2, 1, 1, 0, 2, 1, in.bits, in.info, DIB_RGB_COLORS, SRCCOPY);
        const int row = 2;
        EXPECT_EQ(GetPixel(canvas.dc, 0, 0), sourceColor(1, row));
        EXPECT_EQ(GetPixel(canvas.dc, 1, 0), sourceColor(2, row));
    }
}

// Shrinking combines the pixels of a block by the stretch mode: AND keeps
// black, OR keeps white, colour-on-colour keeps the last across, halftone
// averages.
TEST_F(platformGdiBlt, StretchModesWhenShrinking) {
    struct Case {
        int mode;
        COLORREF left, right;
    };
    const COLORREF white = RGB(255, 255, 255), black = RGB(0, 0, 0);
    const Case cases[] = {
        {BLACKONWHITE, black, white},
        {WHITEONBLACK, white, white},
        {COLORONCOLOR, black, white},
        {HALFTONE, RGB(128, 128, 128), white},
    };
    Dib in(4, 1, 1, {black, white});
    in.set(0, 0, 1), in.set(1, 0, 0), in.set(2, 0, 1), in.set(3, 0, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        MemoryCanvas canvas(2, 1);
        EXPECT_EQ(SetStretchBltMode(canvas.dc, c.mode), BLACKONWHITE);
        EXPECT_EQ(GetStretchBltMode(canvas.dc), c.mode);
        StretchDIBits(canvas.dc, 0, 0, 2, 1, 0, 0, 4, 1, in.bits, in.info, DIB_RGB_COLORS, SRCCOPY);
        EXPECT_EQ(GetPixel(canvas.dc, 0, 0), c.left);
        EXPECT_EQ(GetPixel(canvas.dc, 1, 0), c.right);
    }
}

TEST_F(platformGdiBlt, RasterOperations) {
    const COLORREF src = RGB(0xF0, 0x0F, 0x55), dst = RGB(0x33, 0xCC, 0x35);
    struct Case {
        DWORD rop;
        COLORREF want;
    };
    const Case cases[] = {
        {SRCCOPY, src},
        {SRCPAINT, RGB(0xF3, 0xCF, 0x75)},
        {SRCAND, RGB(0x30, 0x0C, 0x15)},
        {SRCINVERT, RGB(0xC3, 0xC3, 0x60)},
        {NOTSRCCOPY, RGB(0x0F, 0xF0, 0xAA)},
        {BLACKNESS, RGB(0, 0, 0)},
        {WHITENESS, RGB(255, 255, 255)},
    };
    MemoryCanvas from(1, 1), to(3, 1);
    SetPixel(from.dc, 0, 0, src);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rop);
        for (int x = 0; x < 3; ++x) SetPixel(to.dc, x, 0, dst);
        EXPECT_TRUE(BitBlt(to.dc, 1, 0, 1, 1, from.dc, 0, 0, c.rop));
        EXPECT_EQ(GetPixel(to.dc, 0, 0), dst);
        EXPECT_EQ(GetPixel(to.dc, 1, 0), c.want);
        EXPECT_EQ(GetPixel(to.dc, 2, 0), dst);
    }
    EXPECT_FALSE(BitBlt(to.dc, 0, 0, 1, 1, from.dc, 0, 0, 0x00AA0029u)) << "a raster operation not modelled";
}

TEST_F(platformGdiBlt, BitBltAndStretchBltBetweenMemoryDCs) {
    MemoryCanvas from(3, 2), to(8, 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) SetPixel(from.dc, x, y, sourceColor(x, y));
    EXPECT_TRUE(BitBlt(to.dc, 4, 1, 3, 2, from.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(to.dc, 4, 1), sourceColor(0, 0));
    EXPECT_EQ(GetPixel(to.dc, 6, 2), sourceColor(2, 1));
    EXPECT_EQ(GetPixel(to.dc, 3, 1), RGB(0, 0, 0));
    // Doubled and mirrored left-right: destination x 5 down to 0.
    SetStretchBltMode(to.dc, COLORONCOLOR);
    EXPECT_TRUE(StretchBlt(to.dc, 5, 0, -6, 4, from.dc, 0, 0, 3, 2, SRCCOPY));
    Reference ref{5, 0, -6, 4, 3, 2};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            int sx, sy;
            ASSERT_TRUE(ref.covers(x, y, sx, sy));
            EXPECT_EQ(GetPixel(to.dc, x, y), sourceColor(sx, sy)) << x << "," << y;
        }
    // Overlapping source and destination in one DC: the copy reads the old pixels.
    EXPECT_TRUE(BitBlt(to.dc, 1, 0, 5, 1, to.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(to.dc, 1, 0), sourceColor(2, 0));
    EXPECT_EQ(GetPixel(to.dc, 2, 0), sourceColor(2, 0));
    EXPECT_EQ(GetPixel(to.dc, 3, 0), sourceColor(1, 0));
    // A blit that needs a source fails without one; one that needs none works.
    EXPECT_FALSE(BitBlt(to.dc, 0, 0, 1, 1, 0, 0, 0, SRCCOPY));
    EXPECT_TRUE(BitBlt(to.dc, 0, 0, 1, 1, 0, 0, 0, WHITENESS));
    EXPECT_EQ(GetPixel(to.dc, 0, 0), RGB(255, 255, 255));
}

// Mono to colour: 0 bits take the destination's text colour, 1 bits its
// background colour. Colour to mono: pixels of the source DC's background
// colour become 1 (white), all others 0.
TEST_F(platformGdiBlt, MonoColourRules) {
    const COLORREF text = RGB(200, 0, 0), back = RGB(0, 0, 150);
    MemoryCanvas mono(2, 1, 1), colour(2, 1);
    SetPixel(mono.dc, 0, 0, RGB(0, 0, 0));
    SetPixel(mono.dc, 1, 0, RGB(255, 255, 255));
    SetTextColor(colour.dc, text);
    SetBkColor(colour.dc, back);
    SetTextColor(mono.dc, RGB(1, 2, 3));  // the source's colours do not count
    EXPECT_TRUE(BitBlt(colour.dc, 0, 0, 2, 1, mono.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(colour.dc, 0, 0), text);
    EXPECT_EQ(GetPixel(colour.dc, 1, 0), back);

    MemoryCanvas src(3, 1);
    SetPixel(src.dc, 0, 0, RGB(0, 255, 0));
    SetPixel(src.dc, 1, 0, RGB(255, 255, 255));
    SetPixel(src.dc, 2, 0, RGB(0, 254, 0));
    SetBkColor(src.dc, RGB(0, 255, 0));
    MemoryCanvas dst(3, 1, 1);
    EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 3, 1, src.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(dst.dc, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dst.dc, 1, 0), RGB(0, 0, 0)) << "white is not the background colour";
    EXPECT_EQ(GetPixel(dst.dc, 2, 0), RGB(0, 0, 0)) << "only the exact colour counts";
    // Mono to mono copies the bits, whatever the colours.
    MemoryCanvas mono2(2, 1, 1);
    BitBlt(mono2.dc, 0, 0, 2, 1, mono.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(PlatGetBitmapPixel(mono2.bitmap, 1, 0), RGB(255, 255, 255));
}

// A 16-bit device keeps 5 bits a component; the screen DC draws on the screen.
TEST_F(platformGdiBlt, SixteenBitScreen) {
    useDepth(16);
    HDC screen = GetDC(0);
    EXPECT_EQ(SetPixel(screen, 3, 4, RGB(255, 130, 7)), RGB(255, 132, 0));
    EXPECT_EQ(GetPixel(screen, 3, 4), RGB(255, 132, 0));
    MemoryCanvas canvas(2, 2);
    BITMAP bm{};
    GetObjectA(canvas.bitmap, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 16);
    EXPECT_EQ(bm.bmWidthBytes, 4);
    EXPECT_TRUE(BitBlt(canvas.dc, 0, 0, 1, 1, screen, 3, 4, SRCCOPY));
    EXPECT_EQ(PlatGetBitmapPixel(canvas.bitmap, 0, 0), RGB(255, 132, 0));
    EXPECT_EQ(GetPixel(screen, -1, 0), CLR_INVALID);
    ReleaseDC(0, screen);
}

}  // namespace

namespace {

// A black-and-white DIB drawn onto a mono bitmap keeps its picture whatever
// the DC's colours: DIB colours go to the nearer of black and white (the
// background rule is for blits from colour bitmaps only).
TEST_F(platformGdiBlt, MonoDibOntoMonoBitmap) {
    Dib in(3, 1, 1, {RGB(0, 0, 0), RGB(255, 255, 255)});
    in.set(0, 0, 0), in.set(1, 0, 1), in.set(2, 0, 0);
    MemoryCanvas mono(3, 1, 1);
    SetBkColor(mono.dc, RGB(0, 0, 0));
    SetTextColor(mono.dc, RGB(0, 255, 0));
    SetBkMode(mono.dc, OPAQUE);
    EXPECT_EQ(StretchDIBits(mono.dc, 0, 0, 3, 1, 0, 0, 3, 1, in.bits, in.info, DIB_RGB_COLORS, SRCCOPY), 1);
    EXPECT_EQ(PlatGetBitmapPixel(mono.bitmap, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(PlatGetBitmapPixel(mono.bitmap, 1, 0), RGB(255, 255, 255));
    EXPECT_EQ(PlatGetBitmapPixel(mono.bitmap, 2, 0), RGB(0, 0, 0));
    // Read back at other depths, a mono bitmap is black and white.
    HDC screen = GetDC(0);
    for (int bpp : {24, 8, 1}) {
        SCOPED_TRACE(bpp);
        Dib out(3, 1, bpp, std::vector<COLORREF>(bpp <= 8 ? 1 << bpp : 0));
        ASSERT_EQ(GetDIBits(screen, mono.bitmap, 0, 1, out.bits, out.info, DIB_RGB_COLORS), 1);
        EXPECT_EQ(out.color(0, 0), RGB(0, 0, 0));
        EXPECT_EQ(out.color(1, 0), RGB(255, 255, 255));
    }
    ReleaseDC(0, screen);
}

}  // namespace
