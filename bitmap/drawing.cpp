// What only QXDCM32's toolkit has of DIBs and DDBs: width, height and
// version, the palette of a DIB, drawing, and DIB/DDB conversion.
#include <cstring>

#include "bitmap/ddb.h"
#include "bitmap/dib.h"
#include "bitmap/dibcheck.h"
#include "bitmap/toolkit.h"

namespace {

// A locked, checked, uncompressed DIB for the drawing and conversion calls.
bool lockDib(DibLock& lock, HGLOBAL h, DibInfo& info) {
    // The tests run left to right: the block is checked only once it is locked, and the
    // compression field is read only after checkDib has accepted the block. checkDib also fills
    // info, so callers may use info only when this returns true.
    return lock.lock(h) && checkDib(lock.ptr(), lock.size(), &info) && lock.header()->biCompression == BI_RGB;
}

// The result points into the block that lock holds, so it is for use while that lock is still in
// place.
const BITMAPINFO* infoOf(const DibLock& lock) { return static_cast<const BITMAPINFO*>(lock.ptr()); }

}  // namespace

// ---- accessors -------------------------------------------------------------------

TOOLKIT_EXPORT DWORD WINAPI GetDIBWidth(HGLOBAL hDIB) {
    DibLock lock;
    if (!lockHeader(lock, hDIB, "GetDIBWidth")) return 0;
    // The signed field is cast as it stands, so a caller that needs the sign has to cast the
    // result back to LONG. The value 0 doubles as the failure result.
    return static_cast<DWORD>(lock.header()->biWidth);
}

TOOLKIT_EXPORT DWORD WINAPI GetDIBHeight(HGLOBAL hDIB) {
    DibLock lock;
    if (!lockHeader(lock, hDIB, "GetDIBHeight")) return 0;
    return static_cast<DWORD>(lock.header()->biHeight);
}

TOOLKIT_EXPORT WORD WINAPI DIBGetVersion(void) { return 0x1000; }

// ---- palettes and drawing ----------------------------------------------------------

TOOLKIT_EXPORT HPALETTE WINAPI CreateDIBPalette(HGLOBAL hDIB) {
    // The locking and checking are done here rather than through lockDib, because the two failures
    // have their own warnings and because this function itself does not ask for BI_RGB.
    DibLock lock;
    if (!lock.lock(hDIB)) {
        toolkitWarning("CreateDIBPalette", "No dib present!");
        return 0;
    }
    DibInfo info;
    // The size test has to come first, as biSize lies inside the header. Requiring exactly 40
    // bytes is also what makes the fixed table offset further down correct.
    if (lock.size() < sizeof(BITMAPINFOHEADER) || lock.header()->biSize != sizeof(BITMAPINFOHEADER) ||
        !checkDib(lock.ptr(), lock.size(), &info)) {
        toolkitWarning("CreateDIBPalette", "Invallid BITMAPINFOHEADER size!");
        return 0;
    }
    DWORD n = info.entries;
    // Without a table only a 24-bit DIB goes on to the colour cube; other depths get 0 with no
    // warning.
    if (n == 0 && info.bits != 24) return 0;
    const auto* table = reinterpret_cast<const RGBQUAD*>(lock.bytes() + 40);
    // A DIB without a table gets a cube of 8 reds, 8 greens and 4 blues.
    RGBQUAD cube[256];
    if (!n) {
        // The low three bits of k give red, the next three green and the top two blue; RGBQUAD
        // lists blue first. For k = 77 that is blue 1 * 64 = 64, green (9 % 8) * 32 = 32 and red 5
        // * 32 = 160.
        for (DWORD k = 0; k < 256; ++k)
            cube[k] = RGBQUAD{static_cast<BYTE>((k / 64) * 64), static_cast<BYTE>(((k / 8) % 8) * 32),
                              static_cast<BYTE>((k % 8) * 32), 0};
        table = cube;
        n = 256;
    }
    bool outOfMemory = false;
    HPALETTE pal = createTablePalette(table, n, &outOfMemory);
    // The flag separates lack of memory from other results; pal goes back to the caller in either
    // case.
    if (outOfMemory) toolkitWarning("CreateDIBPalette", "out of memory!");
    return pal;
}

namespace {

// Serves DrawDIB and StretchDIB; uWidth and uHeight are read only when stretch is set. A result of
// 1 says that the DIB was accepted, and does not include what the GDI calls returned.
BOOL drawDib(HDC hDC, HGLOBAL hDIB, HPALETTE hPal, int nX, int nY, bool stretch, UINT uWidth, UINT uHeight) {
    DibLock lock;
    DibInfo info;
    if (!hDIB || !lockDib(lock, hDIB, info)) {
        toolkitWarning("DrawDIB", "No dib present!");
        return 0;
    }
    // The palette has to be selected before drawing, since GDI maps colours through the palette
    // the DC holds at that moment. Being declared after lock, sel is destroyed before it.
    PaletteSelection sel(hDC, hPal);
    const BYTE* bits = lock.bytes() + info.bitsOffset;
    if (stretch) {
        // COLORONCOLOR drops surplus rows and columns when shrinking; the default mode would
        // combine them with AND and darken the picture.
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
    // GetObject returns the number of bytes it wrote, so comparing with the full size also turns
    // away handles of other GDI objects, such as a palette, which fills just two bytes.
    if (!hDDB || GetObjectA(hDDB, sizeof bm, &bm) != static_cast<int>(sizeof bm)) {
        toolkitWarning(fn, "No ddb present!");
        return 0;
    }
    // Blits copy from one DC to another, so the bitmap needs a memory DC of its own to be selected
    // into.
    HDC mem = CreateCompatibleDC(hDC);
    if (!mem) {
        toolkitWarning(fn, "out of resources!");
        return 0;
    }
    {
        // The inner block makes both palette selections end before DeleteDC destroys mem.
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
        // The bitmap belongs to the caller and can be selected into one DC at a time, so it is
        // taken out again before mem goes away.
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
    // The name is passed down so that the warnings of the shared code carry the exported
    // function's name.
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
    // The DC of the screen decides the format of the new bitmap, which makes it compatible with
    // the display.
    HDC dc = GetDC(0);
    if (!dc) return 0;
    HBITMAP bmp;
    {
        // The block ends the palette selection before ReleaseDC gives the DC back.
        PaletteSelection sel(dc, hPal);
        // CBM_INIT has the pixels copied in; without it the bitmap would be created with undefined
        // contents.
        bmp = CreateDIBitmap(dc, lock.header(), CBM_INIT, lock.bytes() + info.bitsOffset, infoOf(lock),
                             DIB_RGB_COLORS);
    }
    ReleaseDC(0, dc);
    return bmp;
}

TOOLKIT_EXPORT HBITMAP WINAPI DibtoDdb2(HGLOBAL hDIB, HPALETTE hpal) {
    // Unlike IDIBtoDDB, this function shows no warning of its own when it refuses the handle.
    if (!hDIB) return 0;
    DibLock lock;
    DibInfo info;
    if (!lockDib(lock, hDIB, info)) return 0;
    DdbFit fit;
    // The choice of a monochrome bitmap rests on the number of table entries, not on the bit
    // count.
    fit.mono = info.entries == 2;
    fit.monoBackground = RGB(255, 255, 255);
    fit.monoGreenText = false;
    return fitDdb(lock.header(), info.width, info.height, info.entries, lock.bytes() + info.bitsOffset, hpal, fit);
}

// ---- DDB to DIB ----------------------------------------------------------------------------

TOOLKIT_EXPORT HGLOBAL WINAPI IDDBtoDIB(HBITMAP hDDB, HPALETTE hPal, UINT uBPP) {
    BITMAP bm;
    if (!hDDB || GetObjectA(hDDB, sizeof bm, &bm) != static_cast<int>(sizeof bm)) {
        toolkitWarning("DDBtoDIB", "No ddb present!");
        return 0;
    }
    if (!hPal) hPal = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    // A uBPP of 0 asks for the depth of the bitmap itself.
    WORD bits = static_cast<WORD>(uBPP ? uBPP : bm.bmBitsPixel);
    DWORD entries = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
    BITMAPINFOHEADER hdr = newDibHeader(bm.bmWidth, bm.bmHeight, bits, entries);
    hdr.biXPelsPerMeter = 2953;
    hdr.biYPelsPerMeter = 2953;
    // For 8 bits this is 40 + 4 * 256 = 1064 bytes, for 24 bits just the 40 of the header.
    const DWORD headBytes = 40 + 4 * entries;
    // The first block has room for header and table alone, enough to ask for the image size; it
    // grows once that is known.
    HGLOBAL h = GlobalAlloc(GHND, headBytes);
    if (!h) {
        toolkitWarning("DDBtoDIB", "out of memory!");
        return 0;
    }
    HDC dc = GetDC(0);
    PaletteSelection sel(dc, hPal);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    std::memcpy(p, &hdr, sizeof hdr);
    // With a null bits pointer GetDIBits copies no pixels and fills in the header, including
    // biSizeImage.
    GetDIBits(dc, hDDB, 0, static_cast<UINT>(bm.bmHeight), nullptr, reinterpret_cast<LPBITMAPINFO>(p),
              DIB_RGB_COLORS);
    // Only the image size is taken from the platform's answer; the block is
    // never smaller than the rows the header describes.
    DWORD reported = reinterpret_cast<BITMAPINFOHEADER*>(p)->biSizeImage;
    // The block has to be unlocked before GlobalReAlloc, which may need to move it.
    GlobalUnlock(h);
    // The product is formed in 64 bits so that a large bitmap cannot wrap round to a small size
    // before the limit test below.
    uint64_t image = dibStride64(hdr.biWidth, bits) * static_cast<uint64_t>(hdr.biHeight < 0 ? 0 : hdr.biHeight);
    if (reported > image) image = reported;
    HGLOBAL grown = headBytes + image > 0xFFFFFFFFull
                        ? 0
                        : GlobalReAlloc(h, static_cast<DWORD>(headBytes + image), GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!grown) {
        // sel would otherwise be restored by its destructor, after the DC has been released. The
        // old block is still valid when growing fails, so it is freed here.
        sel.restore();
        ReleaseDC(0, dc);
        GlobalFree(h);
        toolkitWarning("DDBtoDIB", "out of memory!");
        return 0;
    }
    h = grown;
    // Growing may have moved the block, so the earlier pointer is void.
    p = static_cast<BYTE*>(GlobalLock(h));
    // The size query wrote into the header, and the second GetDIBits reads the wanted format from
    // it.
    std::memcpy(p, &hdr, sizeof hdr);
    int lines = GetDIBits(dc, hDDB, 0, static_cast<UINT>(bm.bmHeight), p + headBytes,
                          reinterpret_cast<LPBITMAPINFO>(p), DIB_RGB_COLORS);
    // The header stays as made here, whatever the platform wrote into it.
    std::memcpy(p, &hdr, sizeof hdr);
    GlobalUnlock(h);
    sel.restore();
    ReleaseDC(0, dc);
    // Tested only after unlocking and releasing, so that success and failure share that clean-up.
    // On success the caller owns the block.
    if (lines <= 0) {
        GlobalFree(h);
        toolkitWarning("DDBtoDIB", "Error in GetDIBits data tranfer!");
        return 0;
    }
    return h;
}

