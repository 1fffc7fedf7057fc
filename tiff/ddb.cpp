// A decoded DIB as a device-dependent bitmap with its palette, scaled so
// that the bitmap stays within the budget of bitmap/ddb.h.
#include "bitmap/ddb.h"
#include "bitmap/toolkit.h"
#include "tiff/engine.h"

Int16 TTIF::DibToDdb(const BITMAPINFOHEADER* dib, HBITMAP* phBitmap, HPALETTE* phPalette) {
    if (phBitmap) *phBitmap = 0;
    if (phPalette) *phPalette = 0;
    if (!dib) return kTifFailed;
    const DWORD colours = GetColorsInPalette(dib) & 0xFFFF;
    const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(dib) + dib->biSize);
    // The palette is handed out once the bitmap is made, or could not be;
    // a fit left by an exception deletes it.
    struct OwnedPalette {
        HPALETTE h;
        ~OwnedPalette() {
            if (h) DeleteObject(h);
        }
    } palette{createTablePalette(table, colours)};

    DdbFit fit;
    fit.scale = scalePercent * 0.01;
    fit.budgetReplacesScale = true;
    fit.mono = colours == 2 && tableIsBlackAndWhite(table, colours);
    const BYTE* bits = reinterpret_cast<const BYTE*>(table) + colours * sizeof(RGBQUAD);
    HBITMAP bitmap = fitDdb(dib, dib->biWidth, dib->biHeight, colours, bits, palette.h, fit);
    if (phPalette) {
        *phPalette = palette.h;
        palette.h = 0;
    }
    if (phBitmap)
        *phBitmap = bitmap;
    else if (bitmap)
        DeleteObject(bitmap);
    return bitmap ? kTifOk : kTifFailed;
}
