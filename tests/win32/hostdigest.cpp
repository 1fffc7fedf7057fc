// A host of both libraries that prints one line per call: results, image
// sizes and a hash of every DIB's header, colours and pixels. Built for Linux
// against the shared objects and for 32-bit Windows against the DLLs, it must
// print the same lines on the same fixtures; it also checks that every
// function's ordinal gives the address its name gives.
//
//   hostdigest <library folder> <file>...    files ending in .tif or .dcm
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "qxdcm32.h"
#include "qxtif32.h"
#include "tests/support/hostlibrary.h"

#if defined(_WIN32)
// The folder argument carries no trailing separator, because the macro adds one. For QXDCM32 it
// yields "\QXDCM32.DLL" here and "/libQXDCM32.so" in the other branch. It builds a std::string so
// that argv[1], a plain char pointer, can be joined to it with +.
#define QX_LIBRARY_FILE(name) (std::string("\\") + name + ".DLL")
#else
#define QX_LIBRARY_FILE(name) (std::string("/lib") + name + ".so")
#endif

namespace {

// ---- loading -----------------------------------------------------------------
struct Library {
    // Empty until load() runs, so the lookups below must not be called before it. main keeps both
    // Library objects until it returns, which covers each use of the function pointers taken from
    // them.
    std::unique_ptr<qxtest::HostLibrary> lib;
    bool load(const std::string& path) {
        lib.reset(new qxtest::HostLibrary(path));
        return lib->loaded();
    }
    void* byName(const char* name) const { return lib->symbol(name); }
    // The function of an ordinal; on Linux there are none, so the name's.
    void* byOrdinal(int ordinal, const char* name) const {
#if defined(_WIN32)
        (void)name;
        return lib->ordinal(ordinal);
#else
        (void)ordinal;
        return lib->symbol(name);
#endif
    }
    // F is deduced as the function type behind the pointer member, so the untyped address gets the
    // signature that the header declares. The member is assigned before the checks and is null
    // when the name is missing. Ordinal 0 means that only the name is looked up.
    template <typename F>
    bool get(F*& f, const char* name, int ordinal) const {
        void* p = byName(name);
        f = reinterpret_cast<F*>(p);
        if (!p) {
            std::printf("missing %s\n", name);
            return false;
        }
        // Without _WIN32, byOrdinal repeats the lookup by name, so this comparison only tests
        // something in the Windows build.
        if (ordinal && byOrdinal(ordinal, name) != p) {
            std::printf("ordinal %d is not %s\n", ordinal, name);
            return false;
        }
        return true;
    }
};

// The exports, typed as the public headers declare them.
struct Tif {
    decltype(&::getinfo) getinfo;
    decltype(&::readtiffiledib) readtiffiledib;
    decltype(&::readtiffile) readtiffile;
    decltype(&::writetiffiledib) writetiffiledib;
    decltype(&::DIB8To24) DIB8To24;
    decltype(&::DIB24To1) DIB24To1;
    // The && chain stops at the first export that fails, so one run reports one problem. Members
    // after that point keep the null that main gave them, and main then exits before any call is
    // made through them.
    bool load(const Library& l) {
        return l.get(getinfo, "getinfo", 8) && l.get(readtiffiledib, "readtiffiledib", 3) &&
               l.get(readtiffile, "readtiffile", 2) && l.get(writetiffiledib, "writetiffiledib", 6) &&
               l.get(DIB8To24, "DIB8To24", 39) && l.get(DIB24To1, "DIB24To1", 43);
    }
};

struct Dcm {
    decltype(&::handlefromfile) handlefromfile;
    decltype(&::handledestroy) handledestroy;
    decltype(&::handlereturninfo) handlereturninfo;
    decltype(&::readfiledib) readfiledib;
    decltype(&::readfile) readfile;
    decltype(&::writefiledib) writefiledib;
    decltype(&::writefile) writefile;
    decltype(&::IDDBtoDIB) IDDBtoDIB;
    decltype(&::GrayDIB) GrayDIB;
    decltype(&::CreateDIBPalette) CreateDIBPalette;
    decltype(&::DrawDIB) DrawDIB;
    decltype(&::StretchDIB) StretchDIB;
    decltype(&::IDIBtoDDB) IDIBtoDDB;
    decltype(&::StretchDDB) StretchDDB;
    // The exports passed with 0 are checked by name alone; the others must also match their
    // ordinal.
    bool load(const Library& l) {
        return l.get(handlefromfile, "handlefromfile", 46) && l.get(handledestroy, "handledestroy", 48) &&
               l.get(handlereturninfo, "handlereturninfo", 50) && l.get(readfiledib, "readfiledib", 85) &&
               l.get(readfile, "readfile", 74) && l.get(writefiledib, "writefiledib", 66) &&
               l.get(writefile, "writefile", 65) &&
               l.get(IDDBtoDIB, "IDDBtoDIB", 0) && l.get(GrayDIB, "GrayDIB", 0) &&
               l.get(CreateDIBPalette, "CreateDIBPalette", 0) && l.get(DrawDIB, "DrawDIB", 0) &&
               l.get(StretchDIB, "StretchDIB", 0) && l.get(IDIBtoDDB, "IDIBtoDDB", 0) &&
               l.get(StretchDDB, "StretchDDB", 0);
    }
};

// ---- digests -------------------------------------------------------------------
Uint32 fnv(const BYTE* p, size_t n) {
    // This is 32-bit FNV-1a: the xor comes before the multiplication, and the product wraps modulo
    // 2^32. An empty range returns this start value. Changing either constant or the order changes
    // each hash printed.
    Uint32 h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// "<width>x<height>x<bits> colours=<n> #<hash of header, colours and rows>"
std::string dibDigest(HGLOBAL dib) {
    if (!dib) return "no DIB";
    const auto* bi = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
    if (!bi) return "no lock";
    // A biClrUsed of 0 means a full table for depths up to 8 bits: 8 bits give 256 colours, 1 bit
    // gives 2, and 24 bits give none.
    DWORD colours = bi->biClrUsed ? bi->biClrUsed : bi->biBitCount <= 8 ? (1u << bi->biBitCount) : 0;
    // A negative height marks a DIB stored top row first. The row count needs its absolute value,
    // while the printed text keeps the sign.
    LONG height = bi->biHeight < 0 ? -bi->biHeight : bi->biHeight;
    // The length comes from the header and not from GlobalSize, so slack at the end of the block
    // stays out of the hash. Padding at the row ends is included. A 24-bit DIB of 9 by 5 pixels
    // without colours has rows of 28 bytes, so 40 + 0 + 28 * 5 = 180 bytes are hashed.
    size_t bytes = bi->biSize + 4 * colours + size_t(WIDTHBYTES(bi->biWidth * bi->biBitCount)) * height;
    char text[160];
    std::snprintf(text, sizeof text, "%ldx%ldx%d colours=%lu #%08lx", long(bi->biWidth), long(bi->biHeight),
                  int(bi->biBitCount), static_cast<unsigned long>(colours),
                  static_cast<unsigned long>(fnv(reinterpret_cast<const BYTE*>(bi), bytes)));
    GlobalUnlock(dib);
    return text;
}

// A bitmap's size and its pixels as a 24-bit DIB that GetDIBits gives.
std::string ddbDigest(HBITMAP bitmap, HPALETTE palette) {
    BITMAP bm{};
    if (!bitmap || GetObjectA(bitmap, sizeof bm, &bm) != int(sizeof bm)) return "no DDB";
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = bm.bmWidth;
    bi.biHeight = bm.bmHeight;
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    // The vector starts zeroed, so if GetDIBits fails, the hash is that of zero bytes and the line
    // shows lines=0.
    std::vector<BYTE> rows(size_t(WIDTHBYTES(bm.bmWidth * 24)) * bm.bmHeight);
    HDC dc = GetDC(0);
    // The palette has to be in the DC before GetDIBits, which resolves the indices of a palette
    // bitmap through the DC's current palette.
    HPALETTE old = palette ? SelectPalette(dc, palette, FALSE) : 0;
    if (palette) RealizePalette(dc);
    int lines = GetDIBits(dc, bitmap, 0, UINT(bm.bmHeight), rows.data(), reinterpret_cast<BITMAPINFO*>(&bi),
                          DIB_RGB_COLORS);
    // The caller's palette must leave the DC before the caller deletes it.
    if (old) SelectPalette(dc, old, FALSE);
    ReleaseDC(0, dc);
    char text[160];
    std::snprintf(text, sizeof text, "%ldx%ld lines=%d palette=%d #%08lx", long(bm.bmWidth), long(bm.bmHeight),
                  lines, palette ? 1 : 0, static_cast<unsigned long>(fnv(rows.data(), rows.size())));
    return text;
}

// What the toolkit draws into a screen-compatible bitmap of w by h pixels.
template <typename Draw>
std::string drawn(int w, int h, Draw draw) {
    HDC screen = GetDC(0);
    HDC mem = CreateCompatibleDC(screen);
    // The canvas is made from the screen DC, because a new memory DC holds a 1 by 1 monochrome
    // bitmap and a canvas compatible with that would be monochrome too.
    HBITMAP canvas = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(mem, canvas);
    BOOL ok = draw(mem);
    // The canvas must be out of the DC before ddbDigest, since GetDIBits requires a bitmap that is
    // not selected, and before DeleteObject.
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(0, screen);
    std::string text = std::string(ok ? "drawn " : "not drawn ") + ddbDigest(canvas, 0);
    DeleteObject(canvas);
    return text;
}

// Either handle may be 0, as after a read that produced no bitmap or no palette.
void freeDdb(HBITMAP bitmap, HPALETTE palette) {
    if (bitmap) DeleteObject(bitmap);
    if (palette) DeleteObject(palette);
}

// ---- the calls -----------------------------------------------------------------
void tiffFile(const Tif& t, const std::string& path) {
    Int32 w = 0, h = 0, map = 0;
    Int16 compression = 0, pages = 0, bits = 0;
    Int32 r = t.getinfo(path.c_str(), 0, &w, &h, &compression, &map, &pages, &bits);
    std::printf("getinfo %ld %ldx%ld compression=%d map=%ld pages=%d bits=%d\n", long(r), long(w), long(h),
                compression, long(map), pages, bits);
    // Only the first four pages are digested: a file of ten pages gives lines for pages 0 to 3. If
    // pages is still 0 after getinfo, there are none.
    for (Int16 page = 0; page < pages && page < 4; ++page) {
        HGLOBAL dib = 0;
        r = t.readtiffiledib(path.c_str(), 0, 0, page, &dib, 0, nullptr, 0);
        std::printf("readtiffiledib page %d: %ld %s\n", page, long(r), dibDigest(dib).c_str());
        if (dib) GlobalFree(dib);
    }
    HGLOBAL dib = 0;
    // The write, conversion and bitmap steps below are skipped when page 0 cannot be read as a
    // DIB.
    if (t.readtiffiledib(path.c_str(), 0, 0, 0, &dib, 0, nullptr, 0) != 1 || !dib) return;
    const Int16 depth = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib))->biBitCount;
    GlobalUnlock(dib);
    // 32773 does not fit a signed 16-bit value and becomes 32773 - 65536 = -32763. That number
    // appears both in the printed line and in the name of the temporary file.
    for (Int16 c : {Int16(1), Int16(5), Int16(32773)}) {
        // The copy is written beside the fixture, so its folder must be writable. It is deleted
        // after the read back.
        std::string out = path + ".w" + std::to_string(c) + ".tif";
        r = t.writetiffiledib(out.c_str(), c, depth, 0, dib, 0, nullptr, 0);
        HGLOBAL back = 0;
        Int32 rb = t.readtiffiledib(out.c_str(), 0, 0, 0, &back, 0, nullptr, 0);
        std::printf("writetiffiledib %d: %ld, read back %ld %s\n", c, long(r), long(rb), dibDigest(back).c_str());
        if (back) GlobalFree(back);
        DeleteFileA(out.c_str());
    }
    // Despite its name, this is the widened copy for 8 bits but a two-colour one for 24. Other
    // depths give 0 and print no conversion line.
    HGLOBAL wide = depth == 8 ? t.DIB8To24(dib) : depth == 24 ? t.DIB24To1(dib) : 0;
    if (wide) {
        std::printf("%s: %s\n", depth == 8 ? "DIB8To24" : "DIB24To1", dibDigest(wide).c_str());
        GlobalFree(wide);
    }
    GlobalFree(dib);
    HBITMAP bitmap = 0;
    HPALETTE palette = 0;
    r = t.readtiffile(path.c_str(), 0, 0, 0, 100, &bitmap, &palette, 0, nullptr, 0);
    std::printf("readtiffile: %ld %s\n", long(r), ddbDigest(bitmap, palette).c_str());
    freeDdb(bitmap, palette);
    // Shrunk on the way: black-on-white for two colours, else colour-on-colour.
    bitmap = 0;
    // Both handles were just deleted. Without the reset, a call that leaves them unset would have
    // the old ones digested and deleted again.
    palette = 0;
    r = t.readtiffile(path.c_str(), 0, 0, 0, 40, &bitmap, &palette, 0, nullptr, 0);
    std::printf("readtiffile 40%%: %ld %s\n", long(r), ddbDigest(bitmap, palette).c_str());
    freeDdb(bitmap, palette);
}

void dicomFile(const Dcm& d, const std::string& path) {
    HGLOBAL handle = d.handlefromfile(path.c_str());
    char photometric[64] = {0};
    Int16 w = 0, h = 0, bits = 0, planes = 0, colours = 0, frames = 0;
    // When the file gives no handle, the line shows -2 with zero sizes. The reads by path below
    // still run, but the drawing sizes then stay 0.
    Int16 r = handle ? d.handlereturninfo(handle, photometric, &w, &h, &bits, &planes, &colours, &frames, 0) : -2;
    std::printf("handlereturninfo %d %s %dx%d bits=%d planes=%d colours=%d frames=%d\n", r, photometric, w, h, bits,
                planes, colours, frames);
    for (Int16 resolution : {Int16(0), Int16(8), Int16(24)}) {
        HGLOBAL dib = 0;
        r = d.readfiledib(path.c_str(), resolution, 0, 0, &dib, 0, nullptr, 0);
        std::printf("readfiledib %d: %d %s\n", resolution, r, dibDigest(dib).c_str());
        // The write, grey and drawing steps run once, on the DIB read with resolution 0; 8 and 24
        // only get a digest.
        if (resolution == 0 && dib) {
            std::string out = path + ".w.dcm";
            Int16 rw = d.writefiledib(out.c_str(), 0, dib, 0, nullptr, 0);
            HGLOBAL back = 0;
            Int16 rb = d.readfiledib(out.c_str(), 0, 0, 0, &back, 0, nullptr, 0);
            std::printf("writefiledib: %d, read back %d %s\n", rw, rb, dibDigest(back).c_str());
            if (back) GlobalFree(back);
            DeleteFileA(out.c_str());
            HGLOBAL grey = d.GrayDIB(dib);
            std::printf("GrayDIB: %s\n", dibDigest(grey).c_str());
            if (grey) GlobalFree(grey);
            // This palette serves the drawing calls and the bitmap made below, so it is released
            // only after the last of them.
            HPALETTE pal = d.CreateDIBPalette(dib);
            std::printf("DrawDIB: %s\n", drawn(w, h, [&](HDC dc) { return d.DrawDIB(dc, dib, pal, 0, 0); }).c_str());
            // The axes have different factors: a 16 by 4 image fills 32 by 12 here, so width and
            // height cannot be exchanged unnoticed.
            std::printf("StretchDIB x2 x3: %s\n", drawn(2 * w, 3 * h, [&](HDC dc) {
                            return d.StretchDIB(dc, dib, pal, 0, 0, UINT(2 * w), UINT(3 * h));
                        }).c_str());
            // Shrunk to about half on each axis longer than 2 pixels.
            const int sw = w > 2 ? (w + 1) / 2 : w, sh = h > 2 ? (h + 1) / 2 : h;
            // For w = 5 and h = 2 the target is 3 by 2: (5 + 1) / 2 is 3, and an axis of 2 pixels
            // is kept.
            std::printf("StretchDIB to %dx%d: %s\n", sw, sh, drawn(sw, sh, [&](HDC dc) {
                            return d.StretchDIB(dc, dib, pal, 0, 0, UINT(sw), UINT(sh));
                        }).c_str());
            HBITMAP ddb = d.IDIBtoDDB(dib, pal);
            std::printf("IDIBtoDDB: %s\n", ddbDigest(ddb, pal).c_str());
            std::printf("StretchDDB x3 x2: %s\n", drawn(3 * w, 2 * h, [&](HDC dc) {
                            return d.StretchDDB(dc, ddb, pal, 0, 0, UINT(3 * w), UINT(2 * h));
                        }).c_str());
            std::printf("StretchDDB to %dx%d: %s\n", sw, sh, drawn(sw, sh, [&](HDC dc) {
                            return d.StretchDDB(dc, ddb, pal, 0, 0, UINT(sw), UINT(sh));
                        }).c_str());
            freeDdb(ddb, pal);
        }
        if (dib) GlobalFree(dib);
    }
    if (handle) {
        // readfile hands back its handles as 32-bit numbers, which ValueHandle turns into handle
        // types for the GDI calls.
        Uint32 bitmap = 0, palette = 0;
        r = d.readfile(handle, 0, 0, 0, &bitmap, &palette, 0, nullptr, 0);
        HBITMAP b = ValueHandle<HBITMAP>(bitmap);
        HPALETTE p = ValueHandle<HPALETTE>(palette);
        std::printf("readfile: %d %s\n", r, ddbDigest(b, p).c_str());
        HGLOBAL dib = b ? d.IDDBtoDIB(b, p, 24) : 0;
        std::printf("IDDBtoDIB: %s\n", dibDigest(dib).c_str());
        if (dib) GlobalFree(dib);
        freeDdb(b, p);
        // The handle is still needed by readfile above, so it is destroyed last.
        d.handledestroy(handle);
    }
}

// An 8-bit DDB of the host's own with a palette of 256 greys, of a depth
// other than the screen's: as DDB, as DIB, and written as a DICOM file.
void greyDdb(const Dcm& d, const std::string& folder) {
    const int w = 16, h = 4;
    BYTE bits[w * h];  // rows of 16 bytes: word-aligned as CreateBitmap wants them
    // The values wrap modulo 256: 11, 48, 85 and so on up to 233 at i = 6, then 14 at i = 7. As 37
    // is odd, all 64 pixels differ.
    for (int i = 0; i < w * h; ++i) bits[i] = BYTE(i * 37 + 11);
    HBITMAP ddb = CreateBitmap(w, h, 1, 8, bits);
    // LOGPALETTE already contains one entry, so 255 more make 256.
    std::vector<BYTE> block(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
    LOGPALETTE* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = 256;
    // Entry i is the grey of level i, so a pixel's index is also its brightness.
    for (int i = 0; i < 256; ++i) lp->palPalEntry[i] = PALETTEENTRY{BYTE(i), BYTE(i), BYTE(i), 0};
    HPALETTE pal = CreatePalette(lp);
    std::printf("grey DDB: %s\n", ddbDigest(ddb, pal).c_str());
    HGLOBAL dib = ddb ? d.IDDBtoDIB(ddb, pal, 8) : 0;
    std::printf("grey DDB IDDBtoDIB 8: %s\n", dibDigest(dib).c_str());
    if (dib) GlobalFree(dib);
    const std::string out = folder + "greyddb.dcm";
    // The handles travel as 32-bit numbers, going through uintptr_t first because a pointer cannot
    // be cast straight to a narrower integer on a 64-bit build.
    const Int16 r = d.writefile(out.c_str(), 0, Uint32(uintptr_t(ddb)), Uint32(uintptr_t(pal)), 0, nullptr, 0);
    HGLOBAL back = 0;
    const Int16 rb = d.readfiledib(out.c_str(), 0, 0, 0, &back, 0, nullptr, 0);
    std::printf("grey DDB writefile: %d, read back %d %s\n", r, rb, dibDigest(back).c_str());
    if (back) {
        // The top row's grey levels, as the DICOM file holds them.
        const auto* bi = static_cast<const BITMAPINFOHEADER*>(GlobalLock(back));
        const BYTE* p = reinterpret_cast<const BYTE*>(bi);
        const DWORD colours = bi->biClrUsed ? bi->biClrUsed : bi->biBitCount <= 8 ? (1u << bi->biBitCount) : 0;
        const BYTE* table = p + bi->biSize;
        // In a DIB of positive height the top row is stored last. For 16 by 4 pixels at 8 bits
        // with 256 colours it starts at 40 + 1024 + 16 * 3 = 1112.
        const BYTE* top = table + 4 * colours + size_t(WIDTHBYTES(bi->biWidth * bi->biBitCount)) * (bi->biHeight - 1);
        std::printf("grey DDB levels:");
        // A colour entry holds blue, green, red and a reserved byte, so + 2 reads red, which is
        // the level when the entry is grey. For depths other than 8 the line ends after its label.
        for (int x = 0; x < bi->biWidth && bi->biBitCount == 8; ++x) std::printf(" %d", table[4 * top[x] + 2]);
        std::printf("\n");
        GlobalUnlock(back);
        GlobalFree(back);
    }
    DeleteFileA(out.c_str());
    freeDdb(ddb, pal);
}

bool endsWith(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    // The size test must come first: for a shorter string, s.size() - n would wrap around. The
    // match is case-sensitive, so a name ending in ".TIF" gets its heading line but no calls.
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hostdigest <library folder> <file>...\n");
        return 2;
    }
    Library dcmLib, tifLib;
    Dcm dcm{};
    Tif tif{};
    if (!dcmLib.load(argv[1] + QX_LIBRARY_FILE("QXDCM32")) || !tifLib.load(argv[1] + QX_LIBRARY_FILE("QXTIF32"))) {
        std::printf("the libraries do not load from %s\n", argv[1]);
        return 1;
    }
    if (!dcm.load(dcmLib) || !tif.load(tifLib)) return 1;
    for (int i = 2; i < argc; ++i) {
        std::string path = argv[i];
        // Only the bare name is printed, so the output does not depend on the folder. Without a
        // separator, find_last_of returns npos, and npos + 1 is 0, which keeps the whole string.
        std::string name = path.substr(path.find_last_of("\\/") + 1);
        std::printf("== %s\n", name.c_str());
        if (endsWith(path, ".tif")) tiffFile(tif, path);
        if (endsWith(path, ".dcm")) dicomFile(dcm, path);
    }
    if (argc > 2) {
        const std::string first = argv[2];
        std::printf("== 8-bit DDB\n");
        // The folder keeps its trailing separator, as greyDdb appends the file name directly. A
        // bare first name gives "", meaning the current folder.
        greyDdb(dcm, first.substr(0, first.find_last_of("\\/") + 1));
    }
    std::fflush(stdout);
    return 0;
}
