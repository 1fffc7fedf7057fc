// A decoded DIB as a device-dependent bitmap with its palette, scaled so
// that the bitmap stays within an estimated 8,000,000 bytes.
#include <cstring>
#include <vector>

#include "bitmap/toolkit.h"
#include "tiff/engine.h"

namespace {

constexpr double kLimit = 8000000.0;

// The whole part of a non-negative real, as the size arithmetic takes it.
int64_t wholePart(double v) { return v > 0 ? int64_t(v) : 0; }

}  // namespace

Int16 TTIF::DibToDdb(const BITMAPINFOHEADER* dib, HBITMAP* phBitmap, HPALETTE* phPalette) {
    if (phBitmap) *phBitmap = 0;
    if (phPalette) *phPalette = 0;
    if (!dib) return -1;
    Uint32 colours = GetColorsInPalette(dib) & 0xFFFF;
    double factor = colours == 2 ? 0.125 : colours == 16 ? 0.5 : colours == 256 ? 1.0 : 3.0;
    const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(dib) + dib->biSize);

    HPALETTE palette = 0;
    bool blackAndWhite = colours == 2;
    if (colours > 0) {
        std::vector<BYTE> store(sizeof(LOGPALETTE) + colours * sizeof(PALETTEENTRY));
        auto* lp = reinterpret_cast<LOGPALETTE*>(store.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = WORD(colours);
        for (Uint32 i = 0; i < colours; ++i) {
            lp->palPalEntry[i].peRed = table[i].rgbRed;
            lp->palPalEntry[i].peGreen = table[i].rgbGreen;
            lp->palPalEntry[i].peBlue = table[i].rgbBlue;
            lp->palPalEntry[i].peFlags = 0;
            bool black = !table[i].rgbRed && !table[i].rgbGreen && !table[i].rgbBlue;
            bool white = table[i].rgbRed == 255 && table[i].rgbGreen == 255 && table[i].rgbBlue == 255;
            if (!black && !white) blackAndWhite = false;
        }
        palette = CreatePalette(lp);
    }
    if (phPalette) *phPalette = palette;

    double scale = scalePercent * 0.01;
    double estimate = double(wholePart(double(dib->biWidth) * double(dib->biHeight) * factor)) * scale;
    estimate = double(wholePart(estimate));
    if (estimate > kLimit) scale = kLimit / estimate;

    HDC screen = GetDC(GetActiveWindow());
    HDC memory = CreateCompatibleDC(screen);
    SetStretchBltMode(memory, colours == 2 ? BLACKONWHITE : COLORONCOLOR);
    HPALETTE oldPalette = 0;
    if (palette) {
        oldPalette = SelectPalette(memory, palette, FALSE);
        RealizePalette(memory);
    }
    const BYTE* bits = reinterpret_cast<const BYTE*>(table) + colours * sizeof(RGBQUAD);
    Int16 height = Int16(dib->biHeight), width = Int16(dib->biWidth);
    HBITMAP bitmap = 0;
    while (scale > 0 && !bitmap) {
        Int16 newHeight = Int16(wholePart(height * scale)), newWidth = Int16(wholePart(width * scale));
        if (newHeight > 0 && newWidth > 0 && double(wholePart(double(newWidth) * newHeight * factor)) <= kLimit) {
            if (blackAndWhite) {
                bitmap = CreateBitmap(newWidth, newHeight, 1, 1, nullptr);
            } else {
                BITMAPINFOHEADER copy = *dib;
                copy.biWidth = newWidth;
                copy.biHeight = newHeight;
                if (copy.biBitCount == 16) copy.biBitCount = 24;
                bitmap = CreateDIBitmap(screen, &copy, 0, nullptr, nullptr, DIB_RGB_COLORS);
            }
            if (bitmap) {
                HGDIOBJ old = SelectObject(memory, bitmap);
                if (blackAndWhite) {
                    SetBkColor(memory, RGB(0, 0, 0));
                    SetTextColor(memory, RGB(0, 255, 0));
                    SetBkMode(memory, OPAQUE);
                }
                int lines = StretchDIBits(memory, 0, 0, newWidth, newHeight, 0, 0, width, height, bits,
                                          reinterpret_cast<const BITMAPINFO*>(dib), DIB_RGB_COLORS, SRCCOPY);
                SelectObject(memory, old);
                if (lines < height - 1) {
                    DeleteObject(bitmap);
                    bitmap = 0;
                }
            }
        }
        scale -= 0.05;
    }
    if (palette) SelectPalette(memory, oldPalette, FALSE);
    DeleteDC(memory);
    ReleaseDC(GetActiveWindow(), screen);
    if (phBitmap)
        *phBitmap = bitmap;
    else if (bitmap)
        DeleteObject(bitmap);
    return bitmap ? 1 : -1;
}
