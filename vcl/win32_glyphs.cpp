// The glyphs of the program's buttons, 16 by 16, kept in the program: the
// OK kind's check mark and the folder of the folder buttons.
#include "vcl/win32_peers.h"

namespace vcl_win32 {
namespace {

// One character a pixel: '.' lets the button show, the others are colours.
const char* const kOk[kGlyphSize] = {
    "................",
    "................",
    "..............g.",
    ".............gG.",
    "............gGG.",
    "...........gGG..",
    "..g.......gGG...",
    "..Gg.....gGG....",
    "..GGg...gGG.....",
    "...GGg.gGG......",
    "....GGgGG.......",
    ".....GGG........",
    "......G.........",
    "................",
    "................",
    "................",
};

const char* const kFolder[kGlyphSize] = {
    "................",
    "................",
    "................",
    ".kkkkk..........",
    "kYYYYYk.........",
    "kYYYYYYkkkkkkk..",
    "kYYYYYYYYYYYYk..",
    "kYkkkkkkkkkkkkkk",
    "kYkyyyyyyyyyyyyk",
    "kkyyyyyyyyyyyyk.",
    "kkyyyyyyyyyyyyk.",
    "kyyyyyyyyyyyyk..",
    "kyyyyyyyyyyyyk..",
    "kkkkkkkkkkkkkk..",
    "................",
    "................",
};

COLORREF colourOf(char c) {
    switch (c) {
        case 'g': return RGB(0, 192, 0);
        case 'G': return RGB(0, 128, 0);
        case 'Y': return RGB(255, 255, 0);
        case 'y': return RGB(192, 192, 0);
        default: return RGB(0, 0, 0);
    }
}

}  // namespace

void DrawGlyph(HDC dc, Glyph glyph, int x, int y, bool enabled) {
    const char* const* rows = glyph == Glyph::Ok ? kOk : glyph == Glyph::Folder ? kFolder : nullptr;
    if (!rows) return;
    // Disabled: the shape in the system's grey, lit below and right.
    const COLORREF grey = GetSysColor(COLOR_GRAYTEXT), light = GetSysColor(COLOR_BTNHIGHLIGHT);
    for (int pass = enabled ? 1 : 0; pass < 2; ++pass)
        for (int row = 0; row < kGlyphSize; ++row)
            for (int col = 0; col < kGlyphSize; ++col) {
                const char c = rows[row][col];
                if (c == '.') continue;
                if (pass == 0)
                    SetPixelV(dc, x + col + 1, y + row + 1, light);
                else
                    SetPixelV(dc, x + col, y + row, enabled ? colourOf(c) : grey);
            }
}

}  // namespace vcl_win32
