// DIB accessors, drawing of DIBs and DDBs, DIB/DDB conversion, the copy of a
// DIB, the version number and the palette copy.
#include "bitmap/dib.h"

#include <cstring>

#include "bitmap/dibcheck.h"
#include "bitmap/toolkit.h"

namespace {

// The fields of the header at the start of a locked block of at least 40
// bytes; false (after the box "<fn>: No dib present!") otherwise.
bool lockHeader(DibLock& lock, HGLOBAL h, const char* fn) {
    if (!lock.lock(h) || lock.size() < sizeof(BITMAPINFOHEADER)) {
        toolkitWarning(fn, "No dib present!");
        return false;
    }
    return true;
}

// A locked, checked, uncompressed DIB for the drawing and conversion calls.
[[maybe_unused]] bool lockDib(DibLock& lock, HGLOBAL h, DibInfo& info) {
    return lock.lock(h) && checkDib(lock.ptr(), lock.size(), &info) && lock.header()->biCompression == BI_RGB;
}

[[maybe_unused]] const BITMAPINFO* infoOf(const DibLock& lock) { return static_cast<const BITMAPINFO*>(lock.ptr()); }

// Selects and realises a palette in a DC for a scope, when one is given.
class PaletteSelection {
public:
    PaletteSelection(HDC dc, HPALETTE pal) : dc_(dc) {
        if (!pal) return;
        old_ = SelectPalette(dc, pal, FALSE);
        selected_ = true;
        RealizePalette(dc);
    }
    ~PaletteSelection() { restore(); }
    void reselect(HPALETTE pal) {
        if (!pal) return;
        HPALETTE prev = SelectPalette(dc_, pal, FALSE);
        if (!selected_) old_ = prev;
        selected_ = true;
        RealizePalette(dc_);
    }
    void restore() {
        if (selected_) SelectPalette(dc_, old_, FALSE);
        selected_ = false;
    }
    PaletteSelection(const PaletteSelection&) = delete;
    PaletteSelection& operator=(const PaletteSelection&) = delete;

private:
    HDC dc_;
    HPALETTE old_ = 0;
    bool selected_ = false;
};

}  // namespace

DWORD dibEntriesOrZero(LPCVOID lpBI) {
    if (!lpBI || IsBadReadPtr(lpBI, sizeof(BITMAPINFOHEADER))) return 0;
    BITMAPINFOHEADER bi;
    std::memcpy(&bi, lpBI, sizeof bi);
    return dibTableEntries(&bi);
}

// ---- accessors -------------------------------------------------------------------

#ifdef QX_BITMAP_DCM
TOOLKIT_EXPORT DWORD WINAPI GetDIBWidth(HGLOBAL hDIB) {
    DibLock lock;
    if (!lockHeader(lock, hDIB, "GetDIBWidth")) return 0;
    return static_cast<DWORD>(lock.header()->biWidth);
}

TOOLKIT_EXPORT DWORD WINAPI GetDIBHeight(HGLOBAL hDIB) {
    DibLock lock;
    if (!lockHeader(lock, hDIB, "GetDIBHeight")) return 0;
    return static_cast<DWORD>(lock.header()->biHeight);
}

TOOLKIT_EXPORT WORD WINAPI DIBGetVersion(void) { return 0x1000; }
#endif

TOOLKIT_DCM_EXPORT WORD WINAPI GetDIBBitPerPixel(HGLOBAL hDIB) {
    DibLock lock;
    if (!lockHeader(lock, hDIB, "GetDIBBitPerPixel")) return 0;
    return lock.header()->biBitCount;
}

TOOLKIT_EXPORT DWORD WINAPI GetColorsInPalette(LPCVOID lpBI) { return dibEntriesOrZero(lpBI); }

TOOLKIT_DCM_EXPORT LPBYTE WINAPI GetDIBBits(LPVOID lpBI) {
    if (!lpBI || IsBadReadPtr(lpBI, sizeof(BITMAPINFOHEADER))) return nullptr;
    return static_cast<LPBYTE>(lpBI) + 40 + 4 * static_cast<size_t>(dibEntriesOrZero(lpBI));
}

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
    if (GetObjectA(hpal, sizeof count, &count) == 0) return 0;
    if (count == 0 || count > 256) return 0;
    if (GetPaletteEntries(hpal, 0, count, pal) != count) return 0;
    return count;
}

// ---- palettes and drawing ----------------------------------------------------------

#ifdef QX_BITMAP_DCM

TOOLKIT_EXPORT HPALETTE WINAPI CreateDIBPalette(HGLOBAL hDIB) {
    DibLock lock;
    if (!lock.lock(hDIB)) {
        toolkitWarning("CreateDIBPalette", "No dib present!");
        return 0;
    }
    DibInfo info;
    if (lock.size() < sizeof(BITMAPINFOHEADER) || lock.header()->biSize != sizeof(BITMAPINFOHEADER) ||
        !checkDib(lock.ptr(), lock.size(), &info)) {
        toolkitWarning("CreateDIBPalette", "Invallid BITMAPINFOHEADER size!");
        return 0;
    }
    DWORD n = info.entries;
    if (n == 0 && info.bits != 24) return 0;
    DWORD count = n ? n : 256;
    HGLOBAL hLog = GlobalAlloc(GHND, sizeof(LOGPALETTE) + 4 * count);
    auto* log = hLog ? static_cast<LOGPALETTE*>(GlobalLock(hLog)) : nullptr;
    if (!log) {
        if (hLog) GlobalFree(hLog);
        toolkitWarning("CreateDIBPalette", "out of memory!");
        return 0;
    }
    log->palVersion = 0x300;
    log->palNumEntries = static_cast<WORD>(count);
    const auto* table = reinterpret_cast<const RGBQUAD*>(lock.bytes() + 40);
    for (DWORD k = 0; k < count; ++k) {
        PALETTEENTRY& e = log->palPalEntry[k];
        if (n) {
            e.peRed = table[k].rgbRed;
            e.peGreen = table[k].rgbGreen;
            e.peBlue = table[k].rgbBlue;
        } else {
            e.peRed = static_cast<BYTE>((k % 8) * 32);
            e.peGreen = static_cast<BYTE>(((k / 8) % 8) * 32);
            e.peBlue = static_cast<BYTE>((k / 64) * 64);
        }
        e.peFlags = 0;
    }
    HPALETTE pal = CreatePalette(log);
    GlobalUnlock(hLog);
    GlobalFree(hLog);
    return pal;
}

namespace {

BOOL drawDib(HDC hDC, HGLOBAL hDIB, HPALETTE hPal, int nX, int nY, bool stretch, UINT uWidth, UINT uHeight) {
    DibLock lock;
    DibInfo info;
    if (!hDIB || !lockDib(lock, hDIB, info)) {
        toolkitWarning("DrawDIB", "No dib present!");
        return 0;
    }
    PaletteSelection sel(hDC, hPal);
    const BYTE* bits = lock.bytes() + info.bitsOffset;
    if (stretch) {
        SetStretchBltMode(hDC, COLORONCOLOR);
        StretchDIBits(hDC, nX, nY, static_cast<int>(uWidth), static_cast<int>(uHeight), 0, 0, info.width,
                      info.height, bits, infoOf(lock), DIB_RGB_COLORS, SRCCOPY);
    } else {
        SetDIBitsToDevice(hDC, nX, nY, static_cast<DWORD>(info.width), static_cast<DWORD>(info.height), 0, 0, 0,
                          static_cast<UINT>(info.height), bits, infoOf(lock), DIB_RGB_COLORS);
    }
    return 1;
}

BOOL drawDdb(HDC hDC, HBITMAP hDDB, HPALETTE hPal, int nX, int nY, bool stretch, UINT uWidth, UINT uHeight,
             const char* fn) {
    BITMAP bm;
    if (!hDDB || GetObjectA(hDDB, sizeof bm, &bm) != static_cast<int>(sizeof bm)) {
        toolkitWarning(fn, "No ddb present!");
        return 0;
    }
    HDC mem = CreateCompatibleDC(hDC);
    if (!mem) {
        toolkitWarning(fn, "out of resources!");
        return 0;
    }
    {
        PaletteSelection memSel(mem, hPal);
        PaletteSelection sel(hDC, hPal);
        HGDIOBJ old = SelectObject(mem, hDDB);
        if (stretch) {
            SetStretchBltMode(hDC, COLORONCOLOR);
            StretchBlt(hDC, nX, nY, static_cast<int>(uWidth), static_cast<int>(uHeight), mem, 0, 0, bm.bmWidth,
                       bm.bmHeight, SRCCOPY);
        } else {
            BitBlt(hDC, nX, nY, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
        }
        if (old && old != HGDI_ERROR) SelectObject(mem, old);
    }
    DeleteDC(mem);
    return 1;
}

}  // namespace

TOOLKIT_EXPORT BOOL WINAPI DrawDIB(HDC hDC, HGLOBAL hDIB, HPALETTE hPal, int nX, int nY) {
    return drawDib(hDC, hDIB, hPal, nX, nY, false, 0, 0);
}

TOOLKIT_EXPORT BOOL WINAPI StretchDIB(HDC hDC, HGLOBAL hDIB, HPALETTE hPal, int nX, int nY, UINT uWidth,
                                      UINT uHeight) {
    return drawDib(hDC, hDIB, hPal, nX, nY, true, uWidth, uHeight);
}

TOOLKIT_EXPORT BOOL WINAPI DrawDDB(HDC hDC, HBITMAP hDDB, HPALETTE hPal, int nX, int nY) {
    return drawDdb(hDC, hDDB, hPal, nX, nY, false, 0, 0, "DrawDDB");
}

TOOLKIT_EXPORT BOOL WINAPI StretchDDB(HDC hDC, HBITMAP hDDB, HPALETTE hPal, int nX, int nY, UINT uWidth,
                                      UINT uHeight) {
    return drawDdb(hDC, hDDB, hPal, nX, nY, true, uWidth, uHeight, "StretchDDB");
}

// ---- DIB to DDB ------------------------------------------------------------------------

TOOLKIT_EXPORT HBITMAP WINAPI IDIBtoDDB(HGLOBAL hDIB, HPALETTE hPal) {
    DibLock lock;
    DibInfo info;
    if (!hDIB || !lockDib(lock, hDIB, info)) {
        toolkitWarning("DIBtoDDB", "No dib present!");
        return 0;
    }
    HDC dc = GetDC(0);
    if (!dc) return 0;
    HBITMAP bmp;
    {
        PaletteSelection sel(dc, hPal);
        bmp = CreateDIBitmap(dc, lock.header(), CBM_INIT, lock.bytes() + info.bitsOffset, infoOf(lock),
                             DIB_RGB_COLORS);
    }
    ReleaseDC(0, dc);
    return bmp;
}

namespace {

// Bytes per pixel of a DDB made from a DIB with this many table entries.
double ddbBytesPerPixel(DWORD entries) {
    switch (entries) {
        case 2: return 0.125;
        case 16: return 0.5;
        case 256: return 1.0;
        default: return 3.0;
    }
}

constexpr double kDdbBudget = 8000000.0;

}  // namespace

TOOLKIT_EXPORT HBITMAP WINAPI DibtoDdb2(HGLOBAL hDIB, HPALETTE hpal) {
    if (!hDIB) return 0;
    DibLock lock;
    DibInfo info;
    if (!lockDib(lock, hDIB, info)) return 0;
    HWND window = GetActiveWindow();
    HDC wdc = GetDC(window);
    if (!wdc) return 0;
    HDC mem = CreateCompatibleDC(wdc);
    if (!mem) {
        ReleaseDC(window, wdc);
        return 0;
    }
    const bool mono = info.entries == 2;
    const double f = ddbBytesPerPixel(info.entries);
    const double estimate = static_cast<double>(static_cast<uint64_t>(double(info.width) * info.height * f));
    double s = estimate > kDdbBudget ? kDdbBudget / estimate : 1.0;
    SetStretchBltMode(mem, mono ? BLACKONWHITE : COLORONCOLOR);
    PaletteSelection sel(mem, hpal);
    const BYTE* bits = lock.bytes() + info.bitsOffset;
    HBITMAP result = 0;
    HGDIOBJ original = 0;
    bool replaced = false;
    while (s > 0 && !result) {
        auto w = static_cast<Int16>(static_cast<Int32>(info.width * s));
        auto h = static_cast<Int16>(static_cast<Int32>(info.height * s));
        s -= 0.05;
        // A size that wrapped past 16 bits or shrank to nothing cannot be drawn.
        if (w <= 0 || h <= 0) continue;
        if (static_cast<double>(static_cast<uint64_t>(double(w) * h * f)) > kDdbBudget) continue;
        HBITMAP bmp;
        if (mono) {
            bmp = CreateBitmap(w, h, 1, 1, nullptr);
            SetBkColor(mem, 0xFFFFFF);
        } else {
            BITMAPINFOHEADER hdr = *lock.header();
            hdr.biWidth = w;
            hdr.biHeight = h;
            bmp = CreateDIBitmap(wdc, &hdr, 0, nullptr, nullptr, 0);
        }
        if (!bmp) continue;
        HGDIOBJ prev = SelectObject(mem, bmp);
        if (!replaced && prev && prev != HGDI_ERROR) {
            original = prev;
            replaced = true;
        }
        sel.reselect(hpal);
        int lines = StretchDIBits(mem, 0, 0, w, h, 0, 0, info.width, info.height, bits, infoOf(lock),
                                  DIB_RGB_COLORS, SRCCOPY);
        // No line drawn fails the attempt as a negative result does.
        if (lines <= 0) {
            if (replaced) SelectObject(mem, original);
            DeleteObject(bmp);
        } else {
            result = bmp;
        }
        sel.restore();
    }
    if (replaced) SelectObject(mem, original);
    DeleteDC(mem);
    ReleaseDC(window, wdc);
    return result;
}

// ---- DDB to DIB ----------------------------------------------------------------------------

TOOLKIT_EXPORT HGLOBAL WINAPI IDDBtoDIB(HBITMAP hDDB, HPALETTE hPal, UINT uBPP) {
    BITMAP bm;
    if (!hDDB || GetObjectA(hDDB, sizeof bm, &bm) != static_cast<int>(sizeof bm)) {
        toolkitWarning("DDBtoDIB", "No ddb present!");
        return 0;
    }
    if (!hPal) hPal = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    WORD bits = static_cast<WORD>(uBPP ? uBPP : bm.bmBitsPixel);
    DWORD entries = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
    BITMAPINFOHEADER hdr = newDibHeader(bm.bmWidth, bm.bmHeight, bits, entries);
    hdr.biXPelsPerMeter = 2953;
    hdr.biYPelsPerMeter = 2953;
    const DWORD headBytes = 40 + 4 * entries;
    HGLOBAL h = GlobalAlloc(GHND, headBytes);
    if (!h) {
        toolkitWarning("DDBtoDIB", "out of memory!");
        return 0;
    }
    HDC dc = GetDC(0);
    PaletteSelection sel(dc, hPal);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    std::memcpy(p, &hdr, sizeof hdr);
    GetDIBits(dc, hDDB, 0, static_cast<UINT>(bm.bmHeight), nullptr, reinterpret_cast<LPBITMAPINFO>(p),
              DIB_RGB_COLORS);
    // Only the image size is taken from the platform's answer; the block is
    // never smaller than the rows the header describes.
    DWORD reported = reinterpret_cast<BITMAPINFOHEADER*>(p)->biSizeImage;
    GlobalUnlock(h);
    uint64_t image = dibStride64(hdr.biWidth, bits) * static_cast<uint64_t>(hdr.biHeight < 0 ? 0 : hdr.biHeight);
    if (reported > image) image = reported;
    HGLOBAL grown = headBytes + image > 0xFFFFFFFFull
                        ? 0
                        : GlobalReAlloc(h, static_cast<DWORD>(headBytes + image), GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!grown) {
        sel.restore();
        ReleaseDC(0, dc);
        GlobalFree(h);
        toolkitWarning("DDBtoDIB", "out of memory!");
        return 0;
    }
    h = grown;
    p = static_cast<BYTE*>(GlobalLock(h));
    std::memcpy(p, &hdr, sizeof hdr);
    int lines = GetDIBits(dc, hDDB, 0, static_cast<UINT>(bm.bmHeight), p + headBytes,
                          reinterpret_cast<LPBITMAPINFO>(p), DIB_RGB_COLORS);
    // The header stays as made here, whatever the platform wrote into it.
    std::memcpy(p, &hdr, sizeof hdr);
    GlobalUnlock(h);
    sel.restore();
    ReleaseDC(0, dc);
    if (lines <= 0) {
        GlobalFree(h);
        toolkitWarning("DDBtoDIB", "Error in GetDIBits data tranfer!");
        return 0;
    }
    return h;
}

#endif  // QX_BITMAP_DCM

Int16 DdbtoDib(DWORD hddb, DWORD hpal, Int16 resolution, Int16 dither, HGLOBAL* outdib, Int16 numclrs,
               LPPALETTEENTRY pal, Int16 errormode, Int32 v_object, QxProgressProc pf) {
    BITMAP bm;
    if (!outdib || !hddb || GetObjectA(ValueHandle<HBITMAP>(hddb), sizeof bm, &bm) != static_cast<int>(sizeof bm) || bm.bmWidth <= 0 ||
        bm.bmHeight <= 0)
        return reportStatus(kStatusNoBits, errormode);
    int d = bm.bmBitsPixel == resolution ? bm.bmBitsPixel : resolution == 1 ? 1 : 24;
    WORD depth;
    DWORD entries;
    switch (d) {
        case 32: case 24: case 16: depth = 24; entries = 0; break;  // 32 keeps its colour too
        case 8: depth = 8; entries = 256; break;
        case 4: case 0: depth = 4; entries = 16; break;
        default: depth = 1; entries = 2; break;
    }
    uint64_t size = dibBytes64(bm.bmWidth, bm.bmHeight, depth, entries);
    HGLOBAL h = size > 0xFFFFFFFFull ? 0 : GlobalAlloc(GHND, static_cast<DWORD>(size));
    if (!h) return reportStatus(kStatusNoMemory, errormode);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    BITMAPINFOHEADER hdr = newDibHeader(bm.bmWidth, bm.bmHeight, depth, entries);
    std::memcpy(p, &hdr, sizeof hdr);
    HDC dc = GetDC(0);
    int lines = 0;
    {
        PaletteSelection sel(dc, ValueHandle<HPALETTE>(hpal));
        lines = GetDIBits(dc, ValueHandle<HBITMAP>(hddb), 0, static_cast<UINT>(bm.bmHeight), p + 40 + 4 * entries,
                          reinterpret_cast<LPBITMAPINFO>(p), DIB_RGB_COLORS);
    }
    if (dc) ReleaseDC(0, dc);
    std::memcpy(p, &hdr, sizeof hdr);
    if (lines <= 0) {
        GlobalUnlock(h);
        GlobalFree(h);
        return reportStatus(kStatusNoBits, errormode);
    }
    // Depths above 8 bits cannot be reduced to; the 24-bit DIB serves them.
    // Any other depth goes to ReduceDib, which refuses what it cannot make.
    if (d != resolution && resolution <= 8) {
        Int16 status = ReduceDib(reinterpret_cast<LPBITMAPINFOHEADER>(p), resolution, dither, numclrs, pal,
                                 errormode, v_object, pf);
        if (status != kStatusDone) {
            GlobalUnlock(h);
            GlobalFree(h);
            return status;
        }
    }
    GlobalUnlock(h);
    *outdib = h;
    return kStatusDone;
}
