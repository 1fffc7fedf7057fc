// Which source pixels a stretched blit reads: per axis, shrinking and
// enlarging, mirrored, from sub-rectangles and onto rectangles partly off the
// bitmap, for StretchDIBits and StretchBlt in the stretch modes that pick or
// merge pixels (tables as a Windows GDI draws them); and wide sources read
// only over the columns the blit samples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/test_gdi.h"

using namespace gditest;

namespace {

using platformGdiStretch = GdiTest;

const COLORREF kUntouched = RGB(255, 255, 255);

// Source pixel k: its index in red (picking modes), or one bit of its own
// (merging modes: set in the pixel for WHITEONBLACK, clear for BLACKONWHITE).
COLORREF sourcePixel(int mode, int k) {
    if (mode == COLORONCOLOR) return RGB(k, 0, 200);
    COLORREF bit = 1u << k;
    return mode == BLACKONWHITE ? (~bit & 0xFFFFFFu) : bit;
}

// A drawn pixel as the source pixels it came from: "5", "2+3+4", or "." when
// nothing was drawn.
std::string sourcesOf(int mode, COLORREF c) {
    if (c == kUntouched) return ".";
    if (mode == COLORONCOLOR) return GetBValue(c) == 200 ? std::to_string(GetRValue(c)) : "?";
    if (mode == BLACKONWHITE) c = ~c & 0xFFFFFFu;
    std::string out;
    for (int k = 0; k < 24; ++k)
        if (c & (1u << k)) out += (out.empty() ? "" : "+") + std::to_string(k);
    return out;
}

struct AxisCase {
    const char* name;
    bool blit;  // StretchBlt from a bitmap, else StretchDIBits
    int mode;
    bool vertical;
    bool topDown;              // the DIB's row order
    int size, s0, sExtent;     // the source along the axis (1 pixel across it)
    int canvas, d0, dExtent;   // the destination along the axis
    const char* want;          // the source pixel of each destination pixel
};

// One axis at a time; the other is 1 pixel to 1 pixel. A DIB's vertical
// source origin counts up from its bottom row, top-down DIBs included; rows
// here are numbered top-down.
const AxisCase kAxisCases[] = {
    {"shrink 8 to 3", false, COLORONCOLOR, false, false, 8, 0, 8, 3, 0, 3, "2 4 7"},
    {"shrink 5 to 2", false, COLORONCOLOR, false, false, 5, 0, 5, 2, 0, 2, "2 4"},
    {"shrink 7 to 4", false, COLORONCOLOR, false, false, 7, 0, 7, 4, 0, 4, "1 3 4 6"},
    {"shrink 8 to 3 down", false, COLORONCOLOR, true, false, 8, 0, 8, 3, 0, 3, "0 3 5"},
    {"shrink 5 to 2 down", false, COLORONCOLOR, true, true, 5, 0, 5, 2, 0, 2, "0 3"},
    {"shrink 7 to 4 down", false, COLORONCOLOR, true, false, 7, 0, 7, 4, 0, 4, "0 2 4 5"},
    {"enlarge 3 to 5", false, COLORONCOLOR, false, false, 3, 0, 3, 5, 0, 5, "0 0 1 2 2"},
    {"enlarge 2 to 3", false, COLORONCOLOR, false, false, 2, 0, 2, 3, 0, 3, "0 0 1"},
    {"enlarge 4 to 7 down", false, COLORONCOLOR, true, true, 4, 0, 4, 7, 0, 7, "0 0 1 1 2 3 3"},
    {"enlarge 3 to 5 down", false, COLORONCOLOR, true, false, 3, 0, 3, 5, 0, 5, "0 0 1 2 2"},
    {"destination mirrored", false, COLORONCOLOR, false, false, 8, 0, 8, 3, 2, -3, "7 4 2"},
    {"source mirrored", false, COLORONCOLOR, false, false, 8, 7, -8, 3, 0, 3, "5 3 0"},
    {"both mirrored", false, COLORONCOLOR, false, false, 8, 7, -8, 3, 2, -3, "0 3 5"},
    {"destination mirrored down", false, COLORONCOLOR, true, false, 8, 0, 8, 3, 2, -3, "5 3 0"},
    {"source mirrored down", false, COLORONCOLOR, true, true, 8, 6, -5, 3, 0, 3, "7 5 4"},
    {"enlarged mirrored", false, COLORONCOLOR, false, false, 3, 0, 3, 5, 4, -5, "2 2 1 0 0"},
    {"sub-rectangle", false, COLORONCOLOR, false, false, 10, 3, 5, 4, 1, 2, ". 5 7 ."},
    {"sub-rectangle up from the bottom", false, COLORONCOLOR, true, false, 10, 2, 5, 4, 1, 2, ". 3 6 ."},
    {"sub-rectangle of a top-down DIB", false, COLORONCOLOR, true, true, 10, 2, 5, 4, 1, 2, ". 3 6 ."},
    {"partly left of the bitmap", false, COLORONCOLOR, false, false, 9, 0, 9, 3, -1, 4, "4 6 8"},
    {"partly right of the bitmap", false, COLORONCOLOR, false, false, 9, 0, 9, 3, 1, 4, ". 1 4"},
    {"partly above the bitmap", false, COLORONCOLOR, true, false, 9, 0, 9, 3, -2, 4, "5 7 ."},
    {"blit shrink 8 to 3", true, COLORONCOLOR, false, false, 8, 0, 8, 3, 0, 3, "2 4 7"},
    {"blit shrink 8 to 3 down", true, COLORONCOLOR, true, false, 8, 0, 8, 3, 0, 3, "0 3 5"},
    {"blit enlarge 3 to 5 down", true, COLORONCOLOR, true, false, 3, 0, 3, 5, 0, 5, "0 0 1 2 2"},
    {"blit source mirrored", true, COLORONCOLOR, false, false, 8, 7, -8, 3, 0, 3, "5 3 0"},
    {"blit sub-rectangle down", true, COLORONCOLOR, true, false, 10, 2, 5, 4, 1, 2, ". 2 5 ."},
    {"black on white 7 to 3", false, BLACKONWHITE, false, false, 7, 0, 7, 3, 0, 3, "0+1 2+3+4 5+6"},
    {"black on white 5 to 2 down", false, BLACKONWHITE, true, false, 5, 0, 5, 2, 0, 2, "0+1+2 3+4"},
    {"white on black 8 to 3", false, WHITEONBLACK, false, false, 8, 0, 8, 3, 0, 3, "0+1+2 3+4 5+6+7"},
    {"white on black enlarging", false, WHITEONBLACK, false, false, 3, 0, 3, 5, 0, 5, "0 0 1 2 2"},
    {"black on white mirrored", false, BLACKONWHITE, false, false, 7, 6, -7, 3, 0, 3, "5+6 2+3+4 0+1"},
    {"blit black on white 7 to 3", true, BLACKONWHITE, false, false, 7, 0, 7, 3, 0, 3, "0+1 2+3+4 5+6"},
    {"blit white on black 5 to 2 down", true, WHITEONBLACK, true, false, 5, 0, 5, 2, 0, 2, "0+1+2 3+4"},
};

TEST_F(platformGdiStretch, SourcePixelOfEveryDestinationPixel) {
    for (const AxisCase& c : kAxisCases) {
        SCOPED_TRACE(c.name);
        const int sw = c.vertical ? 1 : c.size, sh = c.vertical ? c.size : 1;
        const int dw = c.vertical ? 1 : c.canvas, dh = c.vertical ? c.canvas : 1;
        MemoryCanvas canvas(dw, dh);
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) SetPixel(canvas.dc, x, y, kUntouched);
        SetStretchBltMode(canvas.dc, c.mode);
        int xd = 0, yd = 0, wd = 1, hd = 1, xs = 0, ys = 0, ws = 1, hs = 1;
        (c.vertical ? yd : xd) = c.d0;
        (c.vertical ? hd : wd) = c.dExtent;
        (c.vertical ? ys : xs) = c.s0;
        (c.vertical ? hs : ws) = c.sExtent;
        if (c.blit) {
            MemoryCanvas from(sw, sh);
            for (int k = 0; k < c.size; ++k)
                SetPixel(from.dc, c.vertical ? 0 : k, c.vertical ? k : 0, sourcePixel(c.mode, k));
            ASSERT_TRUE(StretchBlt(canvas.dc, xd, yd, wd, hd, from.dc, xs, ys, ws, hs, SRCCOPY));
        } else {
            Dib in(sw, sh, 32, {}, c.topDown);
            for (int k = 0; k < c.size; ++k) in.set(c.vertical ? 0 : k, c.vertical ? k : 0, sourcePixel(c.mode, k));
            ASSERT_NE(StretchDIBits(canvas.dc, xd, yd, wd, hd, xs, ys, ws, hs, in.bits, in.info, DIB_RGB_COLORS,
                                    SRCCOPY),
                      0);
        }
        std::string got;
        for (int i = 0; i < c.canvas; ++i) {
            if (i) got += ' ';
            got += sourcesOf(c.mode, GetPixel(canvas.dc, c.vertical ? 0 : i, c.vertical ? i : 0));
        }
        EXPECT_EQ(got, c.want);
    }
}

// Both axes at once: each axis keeps its own rule, shrinking across while
// enlarging down and the other way round.
TEST_F(platformGdiStretch, AxesAreIndependent) {
    Dib in(8, 3, 32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x) in.set(x, y, RGB(x, y, 200));
    MemoryCanvas canvas(3, 5);
    SetStretchBltMode(canvas.dc, COLORONCOLOR);
    StretchDIBits(canvas.dc, 0, 0, 3, 5, 0, 0, 8, 3, in.bits, in.info, DIB_RGB_COLORS, SRCCOPY);
    const int columns[] = {2, 4, 7}, rows[] = {0, 0, 1, 2, 2};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(GetPixel(canvas.dc, x, y), RGB(columns[x], rows[y], 200)) << x << "," << y;

    Dib tall(3, 8, 32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 3; ++x) tall.set(x, y, RGB(x, y, 200));
    MemoryCanvas across(5, 3);
    SetStretchBltMode(across.dc, COLORONCOLOR);
    StretchDIBits(across.dc, 0, 0, 5, 3, 0, 0, 3, 8, tall.bits, tall.info, DIB_RGB_COLORS, SRCCOPY);
    const int columns2[] = {0, 0, 1, 2, 2}, rows2[] = {0, 3, 5};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(GetPixel(across.dc, x, y), RGB(columns2[x], rows2[y], 200)) << x << "," << y;
}

// StretchDIBits gives the DIB's height once any of the source rectangle lies
// on the DIB, and 0 when none does.
TEST_F(platformGdiStretch, StretchDIBitsResult) {
    Dib in(4, 6, 24);
    MemoryCanvas canvas(4, 4);
    struct Case {
        int xs, ys, ws, hs, want;
    };
    const Case cases[] = {
        {0, 0, 4, 6, 6},  {1, 2, 2, 2, 6},  {0, 0, 4, -3, 0}, {0, 5, 4, -3, 6}, {0, 1, 4, -1, 0},  {0, 7, 4, -1, 6},
        {4, 0, 3, 6, 0},  {-3, 0, 3, 6, 0}, {4, 0, -1, 6, 0}, {3, 0, -4, 6, 6}, {0, 6, 4, 2, 0},   {-2, -2, 3, 3, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xs << "," << c.ys << " " << c.ws << "x" << c.hs);
        EXPECT_EQ(StretchDIBits(canvas.dc, 0, 0, 4, 4, c.xs, c.ys, c.ws, c.hs, in.bits, in.info, DIB_RGB_COLORS,
                                SRCCOPY),
                  c.want);
    }
}

// SetDIBitsToDevice takes its source rectangle the same way: rising from
// the bottom row, top-down DIBs included.
TEST_F(platformGdiStretch, SetDIBitsToDeviceSourceRectangle) {
    struct Case {
        int ys, h;
        const char* want;  // the source row (top-down) of each destination row
    };
    const Case cases[] = {{0, 3, "7 8 9 . ."}, {2, 3, "5 6 7 . ."}, {5, 3, "2 3 4 . ."}, {5, 6, ". 0 1 2 3"}};
    for (bool topDown : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (topDown ? "top-down " : "bottom-up ") << c.ys << " " << c.h);
            Dib in(1, 10, 32, {}, topDown);
            for (int y = 0; y < 10; ++y) in.set(0, y, sourcePixel(COLORONCOLOR, y));
            MemoryCanvas canvas(1, 5);
            for (int y = 0; y < 5; ++y) SetPixel(canvas.dc, 0, y, kUntouched);
            SetDIBitsToDevice(canvas.dc, 0, 0, 1, DWORD(c.h), 0, c.ys, 0, 10, in.bits, in.info, DIB_RGB_COLORS);
            std::string got;
            for (int y = 0; y < 5; ++y) got += (y ? " " : "") + sourcesOf(COLORONCOLOR, GetPixel(canvas.dc, 0, y));
            EXPECT_EQ(got, c.want);
        }
}

// A 1-bit DIB far wider than the rectangle drawn from it, as a page of a
// damaged file gives: drawing 768 columns reads 768 columns of each row, not
// the whole row, whatever the mode and direction.
TEST_F(platformGdiStretch, WideSourceReadOnlyWhereSampled) {
    const int width = 50000000, height = 7, drawn = 768;
    Dib in(width, height, 1, {RGB(0, 0, 0), RGB(255, 255, 255)});
    auto white = [](int x, int y) { return (x * 7 + y * 3) % 5 != 0; };
    const int far = width - drawn;  // a rectangle at the far end of the rows
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < 2 * drawn; ++x) in.set(x, y, white(x, y));
        for (int x = 0; x < drawn; ++x) in.set(far + x, y, white(x, y + 1));
    }
    struct Case {
        const char* name;
        int mode, xs, ws, wd;
        bool nextRow;  // the far rectangle: the pattern one row on
    };
    const Case cases[] = {
        {"black on white", BLACKONWHITE, 0, drawn, drawn, false},
        {"colour on colour", COLORONCOLOR, 0, drawn, drawn, false},
        {"mirrored", BLACKONWHITE, 0, drawn, -drawn, false},
        {"halved, black on white", BLACKONWHITE, 0, 2 * drawn, drawn, false},
        {"halved, white on black, mirrored", WHITEONBLACK, 0, 2 * drawn, -drawn, false},
        {"halved, halftone", HALFTONE, 0, 2 * drawn, drawn, false},
        {"far end", COLORONCOLOR, far, drawn, drawn, true},
        {"far end mirrored", WHITEONBLACK, far, drawn, -drawn, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryCanvas mono(drawn, height, 1);
        SetStretchBltMode(mono.dc, c.mode);
        int xd = c.wd < 0 ? drawn - 1 : 0;
        EXPECT_EQ(StretchDIBits(mono.dc, xd, 0, c.wd, height, c.xs, 0, c.ws, height, in.bits, in.info,
                                DIB_RGB_COLORS, SRCCOPY),
                  height);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < drawn; ++x) {
                int sx = c.wd < 0 ? drawn - 1 - x : x, sy = y + (c.nextRow ? 1 : 0);
                bool want = white(sx, sy);
                if (c.ws == 2 * drawn) {
                    bool a = white(2 * sx, sy), b = white(2 * sx + 1, sy);
                    // A pair of columns: AND keeps black, OR keeps white; the
                    // mean of black and white is nearer white on a mono bitmap.
                    want = c.mode == BLACKONWHITE ? a && b : a || b;
                }
                COLORREF colour = want ? RGB(255, 255, 255) : RGB(0, 0, 0);
                if (PlatGetBitmapPixel(mono.bitmap, x, y) != colour) ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// The same for a bitmap source: StretchBlt from the far end of a wide
// mono bitmap into a colour one, plain and mirrored, shrinking and not.
TEST_F(platformGdiStretch, WideBitmapSourceReadOnlyWhereSampled) {
    const int width = 2000000, drawn = 300, at = width - 2 * drawn;
    auto white = [](int x, int y) { return (x + 2 * y) % 5 != 0; };
    MemoryCanvas wide(width, 2, 1);
    for (int x = 0; x < 2 * drawn; ++x)
        for (int y = 0; y < 2; ++y)
            SetPixel(wide.dc, at + x, y, white(x, y) ? RGB(255, 255, 255) : RGB(0, 0, 0));
    MemoryCanvas canvas(drawn, 2);
    SetBkColor(canvas.dc, RGB(255, 255, 255));
    SetTextColor(canvas.dc, RGB(0, 0, 0));
    for (int w : {drawn, -drawn}) {
        SCOPED_TRACE(w);
        SetStretchBltMode(canvas.dc, COLORONCOLOR);
        ASSERT_TRUE(StretchBlt(canvas.dc, w < 0 ? drawn - 1 : 0, 0, w, 2, wide.dc, at, 0, drawn, 2, SRCCOPY));
        for (int x = 0; x < drawn; ++x) {
            int sx = w < 0 ? drawn - 1 - x : x;
            for (int y = 0; y < 2; ++y)
                ASSERT_EQ(GetPixel(canvas.dc, x, y), white(sx, y) ? RGB(255, 255, 255) : RGB(0, 0, 0))
                    << x << "," << y;
        }
    }
    // Halved by BLACKONWHITE: a pair of source columns is white only when both are.
    SetStretchBltMode(canvas.dc, BLACKONWHITE);
    ASSERT_TRUE(StretchBlt(canvas.dc, 0, 0, drawn, 2, wide.dc, at, 0, 2 * drawn, 2, SRCCOPY));
    for (int x = 0; x < drawn; ++x)
        for (int y = 0; y < 2; ++y) {
            bool both = white(2 * x, y) && white(2 * x + 1, y);
            ASSERT_EQ(GetPixel(canvas.dc, x, y), both ? RGB(255, 255, 255) : RGB(0, 0, 0)) << x << "," << y;
        }
}

}  // namespace
