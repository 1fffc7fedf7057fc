// DIB accessors both libraries have, the copy of a DIB, the palette copy and
// the DDB-to-DIB conversion behind the reductions.
#include "bitmap/dib.h"

#include <cstring>

#include "bitmap/dibcheck.h"
#include "bitmap/toolkit.h"

// A handle that cannot be locked and a block shorter than a header end in the same warning, given
// under the caller's name fn. Only after true may the caller read lock.header().
bool lockHeader(DibLock& lock, HGLOBAL h, const char* fn) {
    if (!lock.lock(h) || lock.size() < sizeof(BITMAPINFOHEADER)) {
        toolkitWarning(fn, "No dib present!");
        return false;
    }
    return true;
}

// The header is copied out before its fields are read, so lpBI need not be aligned.
DWORD dibEntriesOrZero(LPCVOID lpBI) {
    if (!lpBI || IsBadReadPtr(lpBI, sizeof(BITMAPINFOHEADER))) return 0;
    BITMAPINFOHEADER bi;
    std::memcpy(&bi, lpBI, sizeof bi);
    return dibTableEntries(&bi);
}

// ---- accessors -------------------------------------------------------------------

TOOLKIT_DCM_EXPORT WORD WINAPI GetDIBBitPerPixel(HGLOBAL hDIB) {
    DibLock lock;
    if (!lockHeader(lock, hDIB, "GetDIBBitPerPixel")) return 0;
    return lock.header()->biBitCount;
}

TOOLKIT_EXPORT DWORD WINAPI GetColorsInPalette(LPCVOID lpBI) { return dibEntriesOrZero(lpBI); }

TOOLKIT_DCM_EXPORT LPBYTE WINAPI GetDIBBits(LPVOID lpBI) {
    if (!lpBI || IsBadReadPtr(lpBI, sizeof(BITMAPINFOHEADER))) return nullptr;
    // The pixels follow the 40-byte header and 4 bytes for each table entry: 16 entries put them
    // at byte 104, none at byte 40.
    return static_cast<LPBYTE>(lpBI) + 40 + 4 * static_cast<size_t>(dibEntriesOrZero(lpBI));
}

// Copies the whole block at the size the lock reports, without looking at the header. The caller
// owns the new handle.
TOOLKIT_DCM_EXPORT HGLOBAL WINAPI CopyDIB(HGLOBAL hDIB) {
    DibLock src;
    if (!src.lock(hDIB)) {
        toolkitWarning("CopyDIB", "No dib present!");
        return 0;
    }
    HGLOBAL copy = GlobalAlloc(GHND, src.size());
    void* dst = copy ? GlobalLock(copy) : nullptr;
    if (!dst) {
        if (copy) GlobalFree(copy);
        toolkitWarning("CopyDIB", "out of memory!");
        return 0;
    }
    std::memcpy(dst, src.ptr(), src.size());
    GlobalUnlock(copy);
    return copy;
}

TOOLKIT_EXPORT WORD WINAPI GetPalette(HPALETTE hpal, LPPALETTEENTRY pal) {
    if (!hpal || !pal) return 0;
    WORD count = 0;
    // For a palette, GetObject yields just its entry count, as a WORD. No buffer size is passed
    // in, so pal needs room for that many entries, up to 256.
    if (GetObjectA(hpal, sizeof count, &count) == 0) return 0;
    if (count == 0 || count > 256) return 0;
    if (GetPaletteEntries(hpal, 0, count, pal) != count) return 0;
    return count;
}

Int16 DdbtoDib(DWORD hddb, DWORD hpal, Int16 resolution, Int16 dither, HGLOBAL* outdib, Int16 numclrs,
               LPPALETTEENTRY pal, Int16 errormode, Int32 v_object, QxProgressProc pf) {
    BITMAP bm;
    if (!outdib || !hddb || GetObjectA(ValueHandle<HBITMAP>(hddb), sizeof bm, &bm) != static_cast<int>(sizeof bm) || bm.bmWidth <= 0 ||
        bm.bmHeight <= 0)
        return reportStatus(kStatusNoBits, errormode);
    // A 32-bit bitmap asked for at 8 bits gives d = 24 and is reduced below; an 8-bit one asked
    // for at 8 keeps d = 8 and skips the reduction. For resolution 1, GDI itself converts to one
    // bit.
    int d = bm.bmBitsPixel == resolution ? bm.bmBitsPixel : resolution == 1 ? 1 : 24;
    WORD depth;
    DWORD entries;
    switch (d) {
        case 32: case 24: case 16: depth = 24; entries = 0; break;  // 32 keeps its colour too
        case 8: depth = 8; entries = 256; break;
        case 4: case 0: depth = 4; entries = 16; break;
        default: depth = 1; entries = 2; break;
    }
    // Computed in 64 bits so that a huge bitmap fails as out of memory instead of wrapping round
    // to a small block.
    uint64_t size = dibBytes64(bm.bmWidth, bm.bmHeight, depth, entries);
    HGLOBAL h = size > 0xFFFFFFFFull ? 0 : GlobalAlloc(GHND, static_cast<DWORD>(size));
    if (!h) return reportStatus(kStatusNoMemory, errormode);
    // The DIB and the screen's DC go however the conversion ends, also when
    // a call throws (memory), unless the DIB is handed out.
    struct MadeDib {
        HGLOBAL h;
        ~MadeDib() {
            if (!h) return;
            GlobalUnlock(h);
            GlobalFree(h);
        }
    } made{h};
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    BITMAPINFOHEADER hdr = newDibHeader(bm.bmWidth, bm.bmHeight, depth, entries);
    std::memcpy(p, &hdr, sizeof hdr);
    int lines = 0;
    {
        const WindowDc screen(0);
        PaletteSelection sel(screen.get(), ValueHandle<HPALETTE>(hpal));
        lines = GetDIBits(screen.get(), ValueHandle<HBITMAP>(hddb), 0, static_cast<UINT>(bm.bmHeight),
                          p + 40 + 4 * entries, reinterpret_cast<LPBITMAPINFO>(p), DIB_RGB_COLORS);
    }
    // GetDIBits may write to the header it is given, so the prepared one is put back before
    // anything reads it.
    std::memcpy(p, &hdr, sizeof hdr);
    if (lines <= 0) return reportStatus(kStatusNoBits, errormode);
    // Depths above 8 bits cannot be reduced to; the 24-bit DIB serves them.
    // Any other depth goes to ReduceDib, which refuses what it cannot make.
    if (d != resolution && resolution <= 8) {
        // The reduction works on the locked block itself, the one handed out below. If it fails,
        // made frees the block and *outdib stays untouched.
        Int16 status = ReduceDib(reinterpret_cast<LPBITMAPINFOHEADER>(p), resolution, dither, numclrs, pal,
                                 errormode, v_object, pf);
        if (status != kStatusDone) return status;
    }
    GlobalUnlock(h);
    // From here the caller owns the block; with h still set, made would free it on return.
    made.h = 0;
    *outdib = h;
    return kStatusDone;
}
