// Palettes in the GDI model: logical palettes and their entries, the default
// palette, realization into the system palette of an 8-bit device, and the
// colours that pixels of that device take.
#include <gtest/gtest.h>

#include "platform/test_gdi.h"

using namespace gditest;

namespace {

using platformGdiPalette = GdiTest;

COLORREF colorOf(const PALETTEENTRY& e) { return RGB(e.peRed, e.peGreen, e.peBlue); }

std::vector<PALETTEENTRY> systemEntries(HDC dc) {
    std::vector<PALETTEENTRY> sys(256);
    EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 256, sys.data()), 256u);
    return sys;
}

TEST_F(platformGdiPalette, EntriesOfALogicalPalette) {
    HPALETTE pal = makePalette({RGB(1, 2, 3), RGB(4, 5, 6), RGB(7, 8, 9)});
    ASSERT_NE(pal, 0u);
    EXPECT_EQ(GetObjectType(pal), DWORD(OBJ_PAL));
    WORD count = 0;
    EXPECT_EQ(GetObjectA(pal, sizeof count, &count), 2);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(GetPaletteEntries(pal, 0, 0, nullptr), 3u);
    PALETTEENTRY e[4] = {};
    EXPECT_EQ(GetPaletteEntries(pal, 1, 4, e), 2u);
    EXPECT_EQ(colorOf(e[0]), RGB(4, 5, 6));
    EXPECT_EQ(colorOf(e[1]), RGB(7, 8, 9));
    EXPECT_EQ(GetPaletteEntries(pal, 3, 1, e), 0u);
    EXPECT_EQ(GetNearestPaletteIndex(pal, RGB(6, 8, 9)), 2u);
    EXPECT_EQ(GetNearestPaletteIndex(pal, RGB(0, 0, 0)), 0u);
    EXPECT_TRUE(DeleteObject(pal));
    EXPECT_EQ(GetNearestPaletteIndex(pal, RGB(0, 0, 0)), CLR_INVALID);

    // More than 256 entries are allowed; none are not.
    std::vector<COLORREF> many(300, RGB(9, 9, 9));
    HPALETTE big = makePalette(many);
    EXPECT_EQ(GetPaletteEntries(big, 0, 0, nullptr), 300u);
    DeleteObject(big);
    EXPECT_EQ(makePalette({}), 0u);
}

// A LOGPALETTE in a global block must hold the entries it counts.
TEST_F(platformGdiPalette, LogicalPaletteLongerThanItsBlockIsRefused) {
    HGLOBAL block = GlobalAlloc(GHND, 4 + 4 * 8);
    auto* lp = static_cast<LOGPALETTE*>(GlobalLock(block));
    lp->palVersion = 0x300;
    lp->palNumEntries = 9;
    EXPECT_EQ(CreatePalette(lp), 0u);
    lp->palNumEntries = 8;
    HPALETTE pal = CreatePalette(lp);
    EXPECT_NE(pal, 0u);
    DeleteObject(pal);
    GlobalUnlock(block);
    GlobalFree(block);
}

// The default palette holds the 20 static colours of the system palette,
// 10 at each end; deleting it does nothing.
TEST_F(platformGdiPalette, DefaultPalette) {
    HPALETTE def = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    ASSERT_NE(def, 0u);
    EXPECT_EQ(GetPaletteEntries(def, 0, 0, nullptr), 20u);
    PALETTEENTRY e[20];
    ASSERT_EQ(GetPaletteEntries(def, 0, 20, e), 20u);
    HDC screen = GetDC(0);
    std::vector<PALETTEENTRY> sys = systemEntries(screen);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(colorOf(e[i]), colorOf(sys[i]));
        EXPECT_EQ(colorOf(e[10 + i]), colorOf(sys[246 + i]));
    }
    EXPECT_EQ(colorOf(e[0]), RGB(0, 0, 0));
    EXPECT_EQ(colorOf(e[7]), RGB(192, 192, 192));
    EXPECT_EQ(colorOf(e[19]), RGB(255, 255, 255));
    EXPECT_TRUE(DeleteObject(def));
    EXPECT_EQ(GetPaletteEntries(def, 0, 0, nullptr), 20u);
    // A new DC holds the default palette.
    HPALETTE mine = makePalette({RGB(1, 1, 1)});
    EXPECT_EQ(SelectPalette(screen, mine, FALSE), def);
    EXPECT_EQ(SelectPalette(screen, def, FALSE), mine);
    DeleteObject(mine);
    ReleaseDC(0, screen);
}

TEST_F(platformGdiPalette, DeviceCapsOfEachDepth) {
    struct Case {
        int depth, numColors, sizePalette, reserved;
        bool palette;
    };
    const Case cases[] = {
        {1, 2, 0, 0, false},   {4, 16, 0, 0, false},  {8, 20, 256, 20, true},
        {16, -1, 0, 0, false}, {24, -1, 0, 0, false}, {32, -1, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        useDepth(c.depth);
        EXPECT_EQ(PlatScreenDepth(), c.depth);
        HDC screen = GetDC(0);
        HDC mem = CreateCompatibleDC(screen);
        for (HDC dc : {screen, mem}) {
            EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), c.depth);
            EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
            EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), c.numColors);
            EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), c.sizePalette);
            EXPECT_EQ(GetDeviceCaps(dc, NUMRESERVED), c.reserved);
            EXPECT_EQ((GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0, c.palette);
            EXPECT_NE(GetDeviceCaps(dc, RASTERCAPS) & RC_STRETCHDIB, 0);
        }
        DeleteDC(mem);
        ReleaseDC(0, screen);
    }
    EXPECT_FALSE(PlatSetScreenDepth(2));
    EXPECT_FALSE(PlatSetScreenDepth(0));
}

// Realizing a palette on the 8-bit device puts its new colours into free
// system entries and reports how many changed; a second realization, and
// colours that the system palette already holds, change nothing.
TEST_F(platformGdiPalette, RealizeOnThePaletteDevice) {
    useDepth(8);
    HDC screen = GetDC(0);
    const std::vector<COLORREF> colors = {RGB(11, 22, 33), RGB(255, 0, 0), RGB(44, 55, 66), RGB(11, 22, 33)};
    HPALETTE pal = makePalette(colors);
    HPALETTE old = SelectPalette(screen, pal, FALSE);
    EXPECT_EQ(RealizePalette(screen), 2u) << "red is static; the repeated colour shares its entry";
    std::vector<PALETTEENTRY> sys = systemEntries(screen);
    int found = 0;
    for (int i = 10; i < 246; ++i)
        if (colorOf(sys[i]) == colors[0] || colorOf(sys[i]) == colors[2]) ++found;
    EXPECT_EQ(found, 2);
    EXPECT_EQ(RealizePalette(screen), 0u);

    // An 8-bit DDB holds system indices: each palette colour comes back exactly,
    // other colours become the nearest realized colour.
    MemoryCanvas canvas(4, 1);
    SelectPalette(canvas.dc, pal, FALSE);
    for (int x = 0; x < 3; ++x) SetPixel(canvas.dc, x, 0, colors[x]);
    SetPixel(canvas.dc, 3, 0, RGB(40, 60, 60));
    for (int x = 0; x < 3; ++x) EXPECT_EQ(PlatGetBitmapPixel(canvas.bitmap, x, 0), colors[x]);
    EXPECT_EQ(GetPixel(canvas.dc, 3, 0), colors[2]);
    SetPixel(canvas.dc, 0, 0, PALETTEINDEX(1));
    EXPECT_EQ(GetPixel(canvas.dc, 0, 0), RGB(255, 0, 0));

    // Through the default palette only the 20 static colours are drawn.
    SelectPalette(canvas.dc, old, FALSE);
    EXPECT_EQ(SetPixel(canvas.dc, 0, 0, RGB(11, 22, 33)), RGB(0, 0, 0));
    EXPECT_EQ(SetPixel(canvas.dc, 0, 0, RGB(250, 250, 240)), RGB(255, 251, 240));

    EXPECT_FALSE(DeleteObject(pal)) << "still selected into the screen DC";
    SelectPalette(screen, old, FALSE);
    EXPECT_TRUE(DeleteObject(pal));
    ReleaseDC(0, screen);
}

// The free part of the system palette holds 236 colours; the rest of a larger
// palette maps to the nearest colour already there.
TEST_F(platformGdiPalette, RealizeMoreColoursThanFit) {
    useDepth(8);
    std::vector<COLORREF> colors;
    for (int i = 0; i < 300; ++i) colors.push_back(RGB(1 + i % 250, 3 + i / 250, 100));
    HPALETTE pal = makePalette(colors);
    HDC screen = GetDC(0);
    HPALETTE old = SelectPalette(screen, pal, FALSE);
    EXPECT_EQ(RealizePalette(screen), 236u);
    std::vector<PALETTEENTRY> sys = systemEntries(screen);
    EXPECT_EQ(colorOf(sys[10]), colors[0]);
    EXPECT_EQ(colorOf(sys[245]), colors[235]);
    EXPECT_EQ(colorOf(sys[246]), RGB(255, 251, 240)) << "static colours stay";
    MemoryCanvas canvas(1, 1);
    SelectPalette(canvas.dc, pal, FALSE);
    SetPixel(canvas.dc, 0, 0, PALETTEINDEX(236));
    EXPECT_EQ(GetPixel(canvas.dc, 0, 0), colors[235]) << "nearest to " << colors[236];
    SelectPalette(canvas.dc, old, FALSE);
    SelectPalette(screen, old, FALSE);
    DeleteObject(pal);
    // A new depth starts with a fresh system palette.
    useDepth(8);
    EXPECT_EQ(colorOf(systemEntries(screen)[10]), RGB(0, 0, 0));
    ReleaseDC(0, screen);
}

TEST_F(platformGdiPalette, TrueColourDeviceRealizesNothing) {
    HDC screen = GetDC(0);
    HPALETTE pal = makePalette({RGB(11, 22, 33)});
    HPALETTE old = SelectPalette(screen, pal, TRUE);
    std::vector<PALETTEENTRY> before = systemEntries(screen);
    EXPECT_EQ(RealizePalette(screen), 0u);
    std::vector<PALETTEENTRY> after = systemEntries(screen);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(colorOf(after[i]), colorOf(before[i]));
    // Colours are drawn as they are, whatever the palette.
    EXPECT_EQ(SetPixel(screen, 0, 0, RGB(12, 23, 34)), RGB(12, 23, 34));
    SelectPalette(screen, old, FALSE);
    DeleteObject(pal);
    ReleaseDC(0, screen);
}

}  // namespace
