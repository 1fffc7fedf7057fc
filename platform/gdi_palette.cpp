// Logical palettes of the GDI model: CreatePalette, SelectPalette,
// RealizePalette and the entry queries.
#include <algorithm>
#include <cstring>

#include "platform/gdi_model.h"

using namespace plat;
using namespace plat::gdi;

namespace {
using Guard = plat::TableGuard;
}

extern "C" {

HPALETTE WINAPI CreatePalette(const LOGPALETTE* palette) {
    Guard guard(tableLock());
    // The two header words must be readable before the entry count can be fetched; the full length
    // is checked only once that count is known.
    if (!palette || IsBadReadPtr(palette, 2 * sizeof(WORD))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WORD count;
    std::memcpy(&count, &palette->palNumEntries, sizeof count);
    // Four header bytes plus four for each entry: 8 entries need 36 bytes and 9 need 40. The
    // largest count, 65535, gives 262144, so the sum cannot overflow.
    DWORD bytes = 2 * sizeof(WORD) + DWORD(count) * sizeof(PALETTEENTRY);
    if (count == 0 || IsBadReadPtr(palette, bytes)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto* p = new Palette();
    p->entries.resize(count);
    std::memcpy(p->entries.data(), palette->palPalEntry, DWORD(count) * sizeof(PALETTEENTRY));
    return handleNew(Kind::Palette, p);
}

HPALETTE WINAPI SelectPalette(HDC dc, HPALETTE palette, BOOL) {
    Guard guard(tableLock());
    // Always as a foreground palette.
    DC* d = dcOf(dc);
    Palette* p = paletteOf(palette);
    if (!d || !p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    HPALETTE previous = d->palette;
    // Selecting the palette already held must not touch the counts, as the DC holds it only once.
    if (previous == palette) return previous;
    // The selection count moves from the old palette to the new one, one for each DC holding it.
    // Stock palettes are left out on both sides so the count stays balanced.
    if (Palette* old = paletteOf(previous)) {
        if (!old->stock) --old->selections;
    }
    if (!p->stock) ++p->selections;
    d->palette = palette;
    return previous;
}

UINT WINAPI RealizePalette(HDC dc) {
    Guard guard(tableLock());
    DC* d = dcOf(dc);
    if (!d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return GDI_ERROR;
    }
    Palette* p = paletteOf(d->palette);
    // A device without a palette is not an error: nothing changes, so the count of changed entries
    // is 0.
    if (!p || !paletteDevice()) return 0;
    return realize(*p);
}

UINT WINAPI GetPaletteEntries(HPALETTE palette, UINT start, UINT count, LPPALETTEENTRY entries) {
    Guard guard(tableLock());
    Palette* p = paletteOf(palette);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    UINT size = static_cast<UINT>(p->entries.size());
    if (!entries) return size;
    if (start >= size) return 0;
    // The check above keeps size - start from wrapping, and no start + count is formed that could
    // overflow. With 3 entries, start 1 and count 4 give 2.
    UINT n = std::min(count, size - start);
    std::memcpy(entries, p->entries.data() + start, n * sizeof(PALETTEENTRY));
    return n;
}

UINT WINAPI GetSystemPaletteEntries(HDC dc, UINT start, UINT count, LPPALETTEENTRY entries) {
    Guard guard(tableLock());
    if (!dcOf(dc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!entries) return 256;
    if (start >= 256) return 0;
    UINT n = std::min<UINT>(count, 256 - start);
    const PALETTEENTRY* sys = systemPalette();
    for (UINT i = 0; i < n; ++i) {
        entries[i] = sys[start + i];
        // Only the caller's copy loses its flags; the system table keeps them.
        entries[i].peFlags = 0;
    }
    return n;
}

UINT WINAPI GetNearestPaletteIndex(HPALETTE palette, COLORREF color) {
    Guard guard(tableLock());
    Palette* p = paletteOf(palette);
    if (!p || p->entries.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return CLR_INVALID;
    }
    // A high byte of 1 marks an index: 0x01000002 returns 2 if the palette has at least 3 entries.
    // Any other high byte is masked off below and the rest is matched as a colour.
    if ((color >> 24) == 0x01) {
        // PALETTEINDEX names an entry itself.
        UINT i = color & 0xFFFFu;
        return i < p->entries.size() ? i : CLR_INVALID;
    }
    std::vector<COLORREF> colors;
    colors.reserve(p->entries.size());
    for (const PALETTEENTRY& e : p->entries) colors.push_back(rgbOfEntry(e));
    return static_cast<UINT>(nearestIndex(colors.data(), static_cast<int>(colors.size()), color & 0xFFFFFFu));
}

}  // extern "C"
