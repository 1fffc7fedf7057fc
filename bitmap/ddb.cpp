// A DIB as a DDB within a memory budget, and the palette of a colour table.
#include "bitmap/ddb.h"

#include <cmath>

#include "bitmap/dib.h"

double ddbBytesPerPixel(DWORD entries) {
    switch (entries) {
        case 2: return 0.125;
        case 16: return 0.5;
        case 256: return 1.0;
        default: return 3.0;
    }
}

HPALETTE createTablePalette(const RGBQUAD* table, DWORD count, bool* outOfMemory) {
    if (outOfMemory) *outOfMemory = false;
    if (!table || count == 0 || count > 256) return 0;
    HGLOBAL block = GlobalAlloc(GHND, sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * count);
    auto* log = block ? static_cast<LOGPALETTE*>(GlobalLock(block)) : nullptr;
    if (!log) {
        if (block) GlobalFree(block);
        if (outOfMemory) *outOfMemory = true;
        return 0;
    }
    log->palVersion = 0x300;
    log->palNumEntries = static_cast<WORD>(count);
    for (DWORD i = 0; i < count; ++i)
        log->palPalEntry[i] = PALETTEENTRY{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
    // The table's block goes also when the palette's making throws (memory).
    struct Free {
        HGLOBAL h;
        ~Free() {
            GlobalUnlock(h);
            GlobalFree(h);
        }
    } free{block};
    return CreatePalette(log);
}

bool tableIsBlackAndWhite(const RGBQUAD* table, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        const RGBQUAD& q = table[i];
        const bool black = q.rgbRed == 0 && q.rgbGreen == 0 && q.rgbBlue == 0;
        const bool white = q.rgbRed == 255 && q.rgbGreen == 255 && q.rgbBlue == 255;
        if (!black && !white) return false;
    }
    return true;
}

namespace {

// A new bitmap of w x h for the DIB: one bit deep, or like the screen.
HBITMAP newDdb(HDC screen, const BITMAPINFOHEADER* dib, int w, int h, bool mono) {
    if (mono) return CreateBitmap(w, h, 1, 1, nullptr);
    BITMAPINFOHEADER header = *dib;
    header.biWidth = w;
    header.biHeight = h;
    if (header.biBitCount == 16) header.biBitCount = 24;
    return CreateDIBitmap(screen, &header, 0, nullptr, nullptr, DIB_RGB_COLORS);
}

}  // namespace

HBITMAP fitDdb(const BITMAPINFOHEADER* dib, LONG width, LONG height, DWORD entries, const BYTE* bits,
               HPALETTE palette, const DdbFit& fit) {
    if (!dib || !bits || width < 1 || height < 1) return 0;
    const double f = ddbBytesPerPixel(entries);
    double s = fit.scale;
    const double estimate = std::trunc(std::trunc(double(width) * height * f) * s);
    if (estimate > kDdbBudgetBytes)
        s = fit.budgetReplacesScale ? kDdbBudgetBytes / estimate : s * (kDdbBudgetBytes / estimate);

    // The device contexts, the palette's selection and the bitmap being
    // tried go however the fit ends, also when a call throws (memory).
    const WindowDc screenDc(GetActiveWindow());
    HDC screen = screenDc.get();
    if (!screen) return 0;
    HDC mem = CreateCompatibleDC(screen);
    if (!mem) return 0;
    struct MemoryDc {
        HDC dc;
        ~MemoryDc() { DeleteDC(dc); }
    } memoryDc{mem};
    SetStretchBltMode(mem, entries == 2 ? BLACKONWHITE : COLORONCOLOR);
    if (fit.mono) {
        SetBkColor(mem, fit.monoBackground);
        if (fit.monoGreenText) {
            SetTextColor(mem, RGB(0, 255, 0));
            SetBkMode(mem, OPAQUE);
        }
    }
    PaletteSelection selection(mem, palette);
    // The DC's own bitmap goes back in before a bitmap tried is deleted,
    // and before the DC goes.
    struct Trial {
        HDC dc;
        HGDIOBJ original = 0;
        bool replaced = false;
        HBITMAP bitmap = 0;
        void drop() {
            if (replaced) SelectObject(dc, original);
            if (bitmap) DeleteObject(bitmap);
            bitmap = 0;
        }
        ~Trial() { drop(); }
    } trial{mem};
    HBITMAP result = 0;
    for (; s > 0 && !result; s -= 0.05) {
        const double hd = std::trunc(height * s), wd = std::trunc(width * s);
        // Sizes beyond 16 bits or below one pixel are not tried.
        if (hd < 1 || wd < 1 || hd > 32767 || wd > 32767) continue;
        const int h = static_cast<int>(hd), w = static_cast<int>(wd);
        if (std::trunc(double(w) * h * f) > kDdbBudgetBytes) continue;
        HBITMAP bmp = newDdb(screen, dib, w, h, fit.mono);
        if (!bmp) continue;
        trial.bitmap = bmp;
        HGDIOBJ prev = SelectObject(mem, bmp);
        if (!trial.replaced && prev && prev != HGDI_ERROR) {
            trial.original = prev;
            trial.replaced = true;
        }
        const int lines = StretchDIBits(mem, 0, 0, w, h, 0, 0, width, height, bits,
                                        reinterpret_cast<const BITMAPINFO*>(dib), DIB_RGB_COLORS, SRCCOPY);
        if (lines <= 0 || lines < height - 1) {
            trial.drop();
        } else {
            result = bmp;
            trial.bitmap = 0;
        }
    }
    return result;
}
