// Bit-depth conversions: widenings, error-diffusing reductions, their chains,
// the grey conversions, widening to more colours and the conversion
// dispatchers ConvertDib and ConvertDib2.
#include "bitmap/convert.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "bitmap/dibcheck.h"
#include "bitmap/toolkit.h"

// ColorToGrayscale looks up the palette entries of 4- and 8-bit input here, with the weighted
// luminance 0..255 as index. Its 24-bit path does not use the table. The numbers in the comments
// are the index of the first entry in each group.
const BYTE greymap[256] = {
    // 0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 32
    1, 1, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
    25, 26,
    // 64
    27, 28, 29, 30, 31, 32, 32, 33, 34, 35, 35, 36, 37, 39, 39, 40, 41, 42, 43, 44, 45, 46, 47, 47, 48, 49,
    50, 51, 52, 53, 54, 55,
    // 96
    56, 57, 58, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 80, 81,
    82, 83, 85, 86, 87, 88,
    // 128
    89, 90, 91, 93, 94, 95, 96, 97, 99, 100, 101, 102, 103, 105, 106, 107, 108, 110, 112, 114, 115, 116,
    118, 120, 122, 124, 126, 128, 130, 132, 134, 136,
    // 160
    138, 140, 143, 145, 147, 149, 152, 154, 156, 159, 161, 164, 166, 169, 171, 174, 176, 178, 179, 181,
    183, 185, 186, 188, 189, 190, 192, 194, 196, 198, 200, 202,
    // 192
    204, 206, 208, 210, 212, 214, 217, 219, 221, 224, 227, 230, 232, 235, 237, 239, 242, 245, 248, 251,
    254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254,
    // 224
    254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254,
    254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254};

// The full 256 entries are cleared first, so a pixel index beyond the DIB's own table reads as
// black and not as stray memory. Entries beyond 256 are ignored.
ColourTable::ColourTable(const BITMAPINFOHEADER* bi, DWORD entries) {
    std::memset(e, 0, sizeof e);
    // The table follows the header the DIB declares (checked by checkDib).
    std::memcpy(e, reinterpret_cast<const BYTE*>(bi) + bi->biSize, 4 * (entries < 256 ? entries : 256));
}

// Picks the smallest of 4, 8 and 24 bits that holds lColors: 16 gives 4, 17 gives 8, 257 gives 24.
// There is no 1-bit result; 2 colours also give 4 bits. The block is zeroed, and the caller still
// has to fill the colour table and run finishHeader. The caller owns the handle.
HGLOBAL AllocBitmap(DWORD lColors, LONG nWidth, LONG nHeight) {
    WORD bits = lColors <= 16 ? 4 : lColors <= 256 ? 8 : 24;
    DWORD entries = bits == 24 ? 0 : (1u << bits);
    // Computed in 64 bits so that large dimensions cannot wrap before the limit test. 100 by 50 at
    // 8 bits needs 40 + 1024 + 5000 + 32 = 6096 bytes. A negative dimension gives a meaningless
    // size here, but the next line refuses it before the size is used.
    uint64_t size = 40 + 4ull * entries + dibStride64(nWidth, bits) * static_cast<uint64_t>(nHeight) + 32;
    if (nWidth < 0 || nHeight < 0 || size > 0xFFFFFFFFull) return 0;
    HGLOBAL h = GlobalAlloc(GHND, static_cast<DWORD>(size));
    if (!h) return 0;
    auto* bi = static_cast<BITMAPINFOHEADER*>(GlobalLock(h));
    bi->biSize = 40;
    bi->biWidth = nWidth;
    bi->biHeight = nHeight;
    bi->biPlanes = 1;
    bi->biBitCount = bits;
    GlobalUnlock(h);
    return h;
}

// Width, height and bit count must already be set in out, since the image size is derived from
// them. With a null in the resolutions keep the value they have, which is 0 after AllocBitmap.
void finishHeader(BITMAPINFOHEADER* out, const BITMAPINFOHEADER* in) {
    out->biCompression = BI_RGB;
    out->biSizeImage =
        static_cast<DWORD>(dibStride64(out->biWidth, out->biBitCount) * static_cast<uint64_t>(out->biHeight));
    if (in) {
        out->biXPelsPerMeter = in->biXPelsPerMeter;
        out->biYPelsPerMeter = in->biYPelsPerMeter;
    }
}

namespace {

// Everything a converter needs of its input once the checks are done.
struct Source {
    // bi and bits point into the block this lock holds, so they are valid only while it is locked.
    DibLock lock;
    const BITMAPINFOHEADER* bi = nullptr;
    BYTE* bits = nullptr;
    DWORD stride = 0;
    DWORD entries = 0;
};

// The checks of the primitive converters, in their order: no DIB, header
// size, depth, compression, then the block itself. Shows the matching box and
// gives false on the first that fails.
bool openSource(Source& s, HGLOBAL hDib, const char* fn, WORD depth, const char* depthText,
                const char* rleText) {
    if (!hDib || !s.lock.lock(hDib)) {
        toolkitWarning(fn, "No dib present!");
        return false;
    }
    const auto* bi = static_cast<const BITMAPINFOHEADER*>(s.lock.ptr());
    // DIB4To8 words its header-size box differently.
    const char* sizeText = depth == 4 ? "No valid BITMAPINFOHEADER size!" : "Invallid BITMAPINFOHEADER size!";
    // The block size is tested first, because reading biSize from a shorter block would run past
    // its end. The header must be exactly the 40-byte form; longer header versions are refused,
    // which lets the converters use fixed offsets for their output.
    if (s.lock.size() < sizeof(BITMAPINFOHEADER) || bi->biSize != sizeof(BITMAPINFOHEADER)) {
        toolkitWarning(fn, sizeText);
        return false;
    }
    if (bi->biBitCount != depth) {
        toolkitWarning(fn, depthText);
        return false;
    }
    if (bi->biCompression != BI_RGB) {
        if (rleText)
            toolkitWarningText(rleText);
        else
            toolkitWarning(fn, "RLE-DIB not supported!");
        return false;
    }
    // Comes last so that a wrong depth or compression gets its own message. A block that fails
    // here shows the header-size message again.
    DibInfo info;
    if (!checkDib(s.lock.ptr(), s.lock.size(), &info)) {
        toolkitWarning(fn, sizeText);
        return false;
    }
    s.bi = bi;
    s.bits = static_cast<BYTE*>(s.lock.ptr()) + info.bitsOffset;
    s.stride = info.stride;
    s.entries = info.entries;
    return true;
}

// A new DIB of the input's size at newBits with the converters' header (the
// input's resolutions); the box oomText when it cannot be had.
HGLOBAL newResult(const Source& s, WORD newBits, DWORD entries, DWORD clrUsed, DWORD clrImportant,
                  DWORD extra, const char* oomText, BYTE** out) {
    // Stride, image and total are kept in 64 bits and compared with the 32-bit limit before the
    // cast; a truncated size would give a block smaller than the rows written to it. Too large a
    // picture ends in the same message as a failed allocation.
    uint64_t stride = dibStride64(s.bi->biWidth, newBits);
    uint64_t image = stride * static_cast<uint64_t>(s.bi->biHeight);
    uint64_t size = 40 + 4ull * entries + image + extra;
    HGLOBAL h = size <= 0xFFFFFFFFull ? GlobalAlloc(GHND, static_cast<DWORD>(size)) : 0;
    if (!h) {
        toolkitWarningText(oomText);
        return 0;
    }
    // The block is returned locked, with its address in *out; the caller unlocks it when the
    // pixels are written. The colour table and pixels are still zero.
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    auto* bi = reinterpret_cast<BITMAPINFOHEADER*>(p);
    bi->biSize = 40;
    bi->biWidth = s.bi->biWidth;
    bi->biHeight = s.bi->biHeight;
    bi->biPlanes = 1;
    bi->biBitCount = newBits;
    bi->biCompression = BI_RGB;
    bi->biSizeImage = static_cast<DWORD>(image);
    bi->biXPelsPerMeter = s.bi->biXPelsPerMeter;
    bi->biYPelsPerMeter = s.bi->biYPelsPerMeter;
    bi->biClrUsed = clrUsed;
    bi->biClrImportant = clrImportant;
    *out = p;
    return h;
}

// The input's colour table followed by zero entries up to `entries`.
void copyTable(const Source& s, BYTE* p, DWORD entries) {
    // The smaller count bounds the copy on both sides. From 4 to 8 bits at most 16 entries are
    // copied, and the other 240 stay zero from the allocation.
    DWORD n = s.entries < entries ? s.entries : entries;
    std::memcpy(p + 40, reinterpret_cast<const BYTE*>(s.bi) + s.bi->biSize, 4 * n);
}

HGLOBAL widen(HGLOBAL hDib, const char* fn, WORD from, WORD to, const char* depthText, const char* rleText,
              const char* oomText) {
    Source s;
    if (!openSource(s, hDib, fn, from, depthText, rleText)) return 0;
    // A 24-bit result has no colour table, so its pixels start at offset 40; at 4 bits they start
    // at 104 and at 8 bits at 1064.
    DWORD entries = to == 24 ? 0 : (1u << to);
    BYTE* p = nullptr;
    HGLOBAL h = newResult(s, to, entries, entries, to == 24 ? 0 : s.entries, 0, oomText, &p);
    if (!h) return 0;
    WaitCursor wait;
    if (entries) copyTable(s, p, entries);
    ColourTable table(s.bi, s.entries);
    BYTE* outBits = p + 40 + 4 * entries;
    DWORD outStride = static_cast<DWORD>(dibStride64(s.bi->biWidth, to));
    LONG w = s.bi->biWidth;
    for (LONG y = 0; y < s.bi->biHeight; ++y) {
        const BYTE* in = s.bits + static_cast<size_t>(y) * s.stride;
        BYTE* out = outBits + static_cast<size_t>(y) * outStride;
        for (LONG x = 0; x < w; ++x) {
            // Between palette depths the index keeps its value, because the table was copied in
            // the same order. Only a 24-bit result needs the colour itself, stored blue, green,
            // red.
            BYTE index = pixelIndex(in, x, from);
            if (to == 24) {
                const RGBQUAD& c = table[index];
                out[3 * x] = c.rgbBlue;
                out[3 * x + 1] = c.rgbGreen;
                out[3 * x + 2] = c.rgbRed;
            } else {
                putIndex(out, x, to, index);
            }
        }
    }
    GlobalUnlock(h);
    return h;
}

// Error diffusion of _DIB24To1 and _DIB24To4 into the input's own pixels:
// 3/8 to the next pixel, 3/8 below in the next row in memory, 1/4 to the next
// pixel of that row; each component separately, clamped to 0..255.
void diffuse(BYTE* px, BYTE* next, LONG x, LONG width, int c, int e) {
    // Clamping matters because a byte would otherwise wrap: 250 plus an error share of 37 would
    // become 31, a dark speck in a bright area, instead of 255.
    auto add = [](BYTE& v, int d) {
        int n = v + d;
        v = static_cast<BYTE>(n < 0 ? 0 : n > 255 ? 255 : n);
    };
    // px is the start of the row, not the pixel. Shares that would fall outside the picture are
    // dropped. Division truncates toward zero, so a little error is lost: 100 is split into 37, 37
    // and 25, which makes 99.
    if (x + 1 < width) add(px[3 * (x + 1) + c], e * 3 / 8);
    if (next) {
        add(next[3 * x + c], e * 3 / 8);
        if (x + 1 < width) add(next[3 * (x + 1) + c], e / 4);
    }
}

// Both reductions: per pixel, choose() gives the palette index; the error
// against that entry is diffused and the index packed at `bits`.
template <typename Choose>
void reduce24(const Source& s, BYTE* outBits, WORD bits, const RGBQUAD* pal, Choose choose) {
    DWORD outStride = static_cast<DWORD>(dibStride64(s.bi->biWidth, bits));
    LONG w = s.bi->biWidth;
    LONG hgt = s.bi->biHeight;
    for (LONG y = 0; y < hgt; ++y) {
        BYTE* row = s.bits + static_cast<size_t>(y) * s.stride;
        // The last row has no row below it; the null pointer tells diffuse to skip both downward
        // shares, which would otherwise be written past the pixels.
        BYTE* next = y + 1 < hgt ? row + s.stride : nullptr;
        BYTE* out = outBits + static_cast<size_t>(y) * outStride;
        for (LONG x = 0; x < w; ++x) {
            BYTE* px = row + 3 * x;
            // The pixel already carries the error of its earlier neighbours, so both the choice
            // and the new error use the adjusted value. This fixes the order: left to right, row
            // by row in memory. The input's pixels are overwritten on the way.
            BYTE index = choose(px[2], px[1], px[0]);
            putIndex(out, x, bits, index);
            const RGBQUAD& c = pal[index];
            diffuse(row, next, x, w, 0, px[0] - c.rgbBlue);
            diffuse(row, next, x, w, 1, px[1] - c.rgbGreen);
            diffuse(row, next, x, w, 2, px[2] - c.rgbRed);
        }
    }
}

}  // namespace

// Overwrites the pixels of hDIB24 while diffusing, so a caller that still needs them must pass a
// copy, as DIB24To1 does through copyThen.
HGLOBAL _DIB24To1(HGLOBAL hDIB24) {
    Source s;
    if (!openSource(s, hDIB24, "_DIB24To1", 24, "No 24 dib present!", nullptr)) return 0;
    BYTE* p = nullptr;
    HGLOBAL h = newResult(s, 1, 2, 2, 2, 0, "_DIB24To1: out of memory!", &p);
    if (!h) return 0;
    WaitCursor wait;
    static const RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    std::memcpy(p + 40, bw, sizeof bw);
    reduce24(s, p + 48, 1, bw, [](BYTE r, BYTE g, BYTE b) {
        // The weights add up to 256, so the sum is the grey value times 256 and white gives 65280,
        // which still fits 16 bits. The threshold is grey 128: a pixel of 127 in each component
        // gives 32512 and turns black, 128 gives 32768 and turns white.
        auto sum = static_cast<uint16_t>(77 * r + 151 * g + 28 * b);
        return static_cast<BYTE>(sum >= 32768 ? 1 : 0);
    });
    GlobalUnlock(h);
    return h;
}

// Like _DIB24To1 this one diffuses into the input's own pixels. The palette is fixed to the 16
// entries of SystemPalette, whatever colours the picture has.
HGLOBAL _DIB24To4(HGLOBAL hDIB24) {
    Source s;
    if (!openSource(s, hDIB24, "_DIB24To4", 24, "No 24 dib present!", nullptr)) return 0;
    BYTE* p = nullptr;
    HGLOBAL h = newResult(s, 4, 16, 16, 16, 0, "_DIB24to4: out of memory!", &p);
    if (!h) return 0;
    WaitCursor wait;
    // One DWORD for each of the 32768 colours that five bits per component can form. Filling the
    // table costs 16 distance computations per entry once, and each pixel then needs a single
    // lookup.
    HGLOBAL hLookup = GlobalAlloc(GHND, 0x20000);
    if (!hLookup) {
        // The result is already allocated and locked at this point, so it has to be unlocked and
        // freed before giving up.
        GlobalUnlock(h);
        GlobalFree(h);
        wait.release();
        toolkitWarningText("_DIB24To4: out of memory!");
        return 0;
    }
    auto* lookup = static_cast<DWORD*>(GlobalLock(hLookup));
    for (DWORD i = 0; i < 32768; ++i) {
        // The bits of i are red, green, blue from high to low, and each component stands for the
        // lower edge of its cell of eight values. The lookup below must build its index the same
        // way.
        int r = ((i >> 10) & 31) * 8, g = ((i >> 5) & 31) * 8, b = (i & 31) * 8;
        DWORD best = 0;
        int bestDist = 0x7FFFFFFF;
        for (DWORD k = 0; k < 16; ++k) {
            const RGBQUAD& c = SystemPalette[k];
            int dr = c.rgbRed - r, dg = c.rgbGreen - g, db = c.rgbBlue - b;
            int d = dr * dr + dg * dg + db * db;
            // The strict comparison keeps the first of several equally near entries.
            if (d < bestDist) {
                bestDist = d;
                best = k;
            }
        }
        lookup[i] = best;
    }
    std::memcpy(p + 40, SystemPalette, 64);
    // The 16 table entries end at 40 + 64 = 104. Red 200, green 100 and blue 50 give index 25 *
    // 1024 + 12 * 32 + 6 = 25990, the cell computed for 200, 96, 48.
    reduce24(s, p + 104, 4, SystemPalette, [lookup](BYTE r, BYTE g, BYTE b) {
        return static_cast<BYTE>(lookup[(r / 8) * 1024 + (g / 8) * 32 + b / 8]);
    });
    GlobalUnlock(hLookup);
    GlobalFree(hLookup);
    GlobalUnlock(h);
    return h;
}

// ---- exports ---------------------------------------------------------------------

HGLOBAL dib1To4(HGLOBAL hDIB1) {
    return widen(hDIB1, "DIB1To4", 1, 4, "No 1 bit dib present!", nullptr, "DIB1To4: out of memory!");
}

namespace {

HGLOBAL dib4To8(HGLOBAL hDIB4) {
    return widen(hDIB4, "DIB4To8", 4, 8, "No 4 dib present!", "DIB4to8: RLE-DIB not supported!",
                 "DIB4To8: out of memory!");
}

}  // namespace

HGLOBAL copyThen(HGLOBAL h, const char* fn, ConvertStep worker) {
    if (!h) {
        toolkitWarning(fn, "No dib present!");
        return 0;
    }
    // The worker may overwrite its input, so it gets a copy and the caller's DIB stays as it was.
    // The copy is freed whether or not the worker succeeds; the caller owns the result and keeps
    // h.
    HGLOBAL copy = CopyDIB(h);
    if (!copy) return 0;
    HGLOBAL result = worker(copy);
    GlobalFree(copy);
    return result;
}

extern "C" QX_EXPORT HGLOBAL WINAPI DIB4To8(HGLOBAL hDIB4) { return dib4To8(hDIB4); }

extern "C" QX_EXPORT HGLOBAL WINAPI DIB8To24(HGLOBAL hDIB8) {
    return widen(hDIB8, "DIB8To24", 8, 24, "No 8 dib present!", "DIB8To24: No RLE-DIB supported!",
                 "DIB8To24: out of memory!");
}

HGLOBAL dib8To24(HGLOBAL h) { return DIB8To24(h); }

extern "C" QX_EXPORT HGLOBAL WINAPI DIB1To8(HGLOBAL hDIB1) {
    // The steps are listed in the order they are needed, each taking the depth that the one before
    // it produces: 1 to 4, then 4 to 8.
    return chain<ConvertStep>(hDIB1, "DIB1To8", dib1To4, dib4To8);
}

extern "C" QX_EXPORT HGLOBAL WINAPI DIB1To24(HGLOBAL hDIB1) {
    return chain<ConvertStep>(hDIB1, "DIB1To24", dib1To4, dib4To8, dib8To24);
}

extern "C" QX_EXPORT HGLOBAL WINAPI DIB4To24(HGLOBAL hDIB4) {
    return chain<ConvertStep>(hDIB4, "DIB4To24", dib4To8, dib8To24);
}

extern "C" QX_EXPORT HGLOBAL WINAPI DIB24To1(HGLOBAL hDIB24) {
    return copyThen(hDIB24, "DIB24To1", _DIB24To1);
}

extern "C" QX_EXPORT HGLOBAL WINAPI DIB8To1(HGLOBAL hDIB8) {
    // The palette picture is widened first because the error diffusion needs room for full colour
    // values. _DIB24To1 can be used without copyThen here, since it only overwrites the 24-bit
    // intermediate and not hDIB8.
    return chain<ConvertStep>(hDIB8, "DIB8To1", dib8To24, _DIB24To1);
}

extern "C" QX_EXPORT HGLOBAL WINAPI DIB4To1(HGLOBAL hDIB4) {
    return chain<ConvertStep>(hDIB4, "DIB4To1", dib4To8, dib8To24, _DIB24To1);
}


// Grey of a 24-bit DIB: a new 8-bit DIB with a grey ramp.
static HGLOBAL gray24(DibLock& lock) {
    // The caller has checked that the block holds at least 40 bytes and is 24 bits deep, and it
    // keeps the lock while this runs. Unlike the reductions, this reads the input without changing
    // it.
    const auto* bi = static_cast<const BITMAPINFOHEADER*>(lock.ptr());
    if (bi->biSize != 40) {
        toolkitWarning("GrayDIB", "Invallid BITMAPINFOHEADER size!");
        return 0;
    }
    if (bi->biCompression != BI_RGB) {
        toolkitWarning("GrayDIB", "Keine RLE-Bitmaps are not supported!");
        return 0;
    }
    DibInfo info;
    if (!checkDib(lock.ptr(), lock.size(), &info)) {
        toolkitWarning("GrayDIB", "Invallid BITMAPINFOHEADER size!");
        return 0;
    }
    uint64_t outStride = dibStride64(bi->biWidth, 8);
    uint64_t image = outStride * static_cast<uint64_t>(bi->biHeight);
    // The pixels start at 1064: 40 bytes of header and 256 table entries of four bytes.
    uint64_t size = 1064 + image;
    HGLOBAL h = size <= 0xFFFFFFFFull ? GlobalAlloc(GHND, static_cast<DWORD>(size)) : 0;
    if (!h) {
        toolkitWarningText("DIB24to8: out of memory!");
        return 0;
    }
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    // The resolutions are fixed values here and are not taken from the input as in newResult.
    auto* out = reinterpret_cast<BITMAPINFOHEADER*>(p);
    *out = BITMAPINFOHEADER{40, bi->biWidth, bi->biHeight, 1, 8, BI_RGB, static_cast<DWORD>(image),
                            2953, 2953, 256, 0};
    auto* table = reinterpret_cast<RGBQUAD*>(p + 40);
    for (int i = 0; i < 256; ++i) table[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    const BYTE* inBits = static_cast<const BYTE*>(lock.ptr()) + info.bitsOffset;
    for (LONG y = 0; y < bi->biHeight; ++y) {
        const BYTE* in = inBits + static_cast<size_t>(y) * info.stride;
        BYTE* o = p + 1064 + static_cast<size_t>(y) * outStride;
        // The weights add up to 256, so the shift by 8 brings the sum back to 0..255. Red 200,
        // green 100, blue 50 give 15400 + 15100 + 1400 = 31900, which becomes 124.
        for (LONG x = 0; x < bi->biWidth; ++x)
            o[x] = static_cast<BYTE>((77 * in[3 * x + 2] + 151 * in[3 * x + 1] + 28 * in[3 * x]) >> 8);
    }
    GlobalUnlock(h);
    return h;
}

TOOLKIT_DCM_EXPORT HGLOBAL WINAPI GrayDIB(HGLOBAL hDIB) {
    DibLock lock;
    if (!hDIB || !lock.lock(hDIB)) {
        toolkitWarning("GrayDIB", "No dib present!");
        return 0;
    }
    // Must come before the bit count is read, since a shorter block does not hold a whole header.
    if (lock.size() < 40) {
        toolkitWarning("GrayDIB", "Invallid BITMAPINFOHEADER size!");
        return 0;
    }
    const auto* bi = static_cast<const BITMAPINFOHEADER*>(lock.ptr());
    if (bi->biBitCount == 24) return gray24(lock);
    if (bi->biBitCount != 1 && bi->biBitCount != 4 && bi->biBitCount != 8) {
        toolkitWarning("GrayDIB", "No 1, 4, 8 or 24 bit dib present!");
        return 0;
    }
    // bi is no longer valid after this. The remaining header checks therefore read the copy
    // through cbi.
    lock.unlock();
    HGLOBAL copy = CopyDIB(hDIB);
    if (!copy) return 0;
    DibLock c;
    c.lock(copy);
    auto* cbi = static_cast<BITMAPINFOHEADER*>(c.ptr());
    DibInfo info;
    const char* problem = nullptr;
    if (cbi->biSize != 40) problem = "Invallid BITMAPINFOHEADER size!";
    else if (cbi->biCompression != BI_RGB) problem = "RLE-Bitmaps are not supported!";
    else if (!checkDib(c.ptr(), c.size(), &info)) problem = "Invallid BITMAPINFOHEADER size!";
    // The copy is unlocked and freed before the message appears, so nothing is left behind on a
    // refusal.
    if (problem) {
        c.unlock();
        GlobalFree(copy);
        toolkitWarning("GrayDIB", problem);
        return 0;
    }
    auto* table = reinterpret_cast<RGBQUAD*>(static_cast<BYTE*>(c.ptr()) + 40);
    // Only the colour table turns grey; the pixels keep their indices. The depth therefore stays
    // 1, 4 or 8 bits, and no ramp is built as for 24 bits.
    for (DWORD i = 0; i < info.entries; ++i) {
        auto g = static_cast<BYTE>((77 * table[i].rgbRed + 151 * table[i].rgbGreen + 28 * table[i].rgbBlue) >> 8);
        table[i].rgbRed = table[i].rgbGreen = table[i].rgbBlue = g;
    }
    return copy;
}

// ---- grey and more colours ----------------------------------------------------------------

TOOLKIT_EXPORT HGLOBAL WINAPI ColorToGrayscale(HGLOBAL hDIB) {
    ConvertInput in;
    // Refusals in this function show no message; the caller sees only the 0. A 1-bit DIB is among
    // them.
    if (!in.open(hDIB) || in.bi->biBitCount == 1) return 0;
    LONG w = in.bi->biWidth, hgt = in.bi->biHeight;
    if (in.bi->biBitCount == 24) {
        HGLOBAL h = AllocBitmap(256, w, hgt);
        if (!h) return 0;
        auto* p = static_cast<BYTE*>(GlobalLock(h));
        finishHeader(reinterpret_cast<BITMAPINFOHEADER*>(p), in.bi);
        BYTE* outBits = p + 40 + 4 * 256;
        auto outStride = static_cast<DWORD>(dibStride64(w, 8));
        auto* table = reinterpret_cast<RGBQUAD*>(p + 40);
        for (int i = 0; i < 256; ++i) table[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
        // These weights are per cent and differ from GrayDIB's: red 200, green 100, blue 50 give
        // (550 + 5900 + 6000) / 100 = 124. The sum cannot exceed 255, so the cast loses nothing.
        for (LONG y = 0; y < hgt; ++y) {
            const BYTE* row = in.row(y);
            BYTE* o = outBits + static_cast<size_t>(y) * outStride;
            for (LONG x = 0; x < w; ++x)
                o[x] = static_cast<BYTE>((11 * row[3 * x] + 59 * row[3 * x + 1] + 30 * row[3 * x + 2]) / 100);
        }
        GlobalUnlock(h);
        return h;
    }
    // 4 and 8 bits: the same pixels over a toned grey table.
    DWORD size = in.lock.size();
    // The whole block is duplicated, header included, so the table is found by the header's own
    // biSize and not at a fixed 40.
    HGLOBAL h = GlobalAlloc(GHND, size);
    if (!h) return 0;
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    std::memcpy(p, in.lock.ptr(), size);
    auto* table = reinterpret_cast<RGBQUAD*>(p + in.bi->biSize);
    for (DWORD i = 0; i < in.entries; ++i) {
        int l = (30 * table[i].rgbRed + 59 * table[i].rgbGreen + 11 * table[i].rgbBlue) / 100;
        BYTE g = greymap[l > 255 ? 255 : l];
        table[i].rgbRed = table[i].rgbGreen = table[i].rgbBlue = g;
    }
    GlobalUnlock(h);
    return h;
}

TOOLKIT_EXPORT HGLOBAL WINAPI ImgIncreaseColors(HGLOBAL hDIB, WORD nBitsPerPixel) {
    ConvertInput in;
    if (!in.open(hDIB)) return 0;
    WORD from = in.bi->biBitCount;
    // Works only upward and only from palette depths: 8 to 8 or 8 to 4 gives 0, and so does a
    // 24-bit input.
    if (from > 8 || nBitsPerPixel <= from) return 0;
    LONG w = in.bi->biWidth, hgt = in.bi->biHeight;
    double perPixel = nBitsPerPixel == 1 ? 0.125 : nBitsPerPixel == 4 ? 0.5 : nBitsPerPixel == 8 ? 1.0
                    : nBitsPerPixel == 16 ? 2.0 : 3.0;
    // Limits the estimated pixel data, without row padding, to 16000000 bytes: 4000 by 4000 at 8
    // bits just passes.
    if (static_cast<uint64_t>(static_cast<double>(w) * hgt * perPixel) >= 16000001ull) return 0;
    // Anything from 9 bits up asks for more than 256 colours, which AllocBitmap turns into 24
    // bits.
    DWORD colours = nBitsPerPixel >= 9 ? 0x10000u : (1u << nBitsPerPixel);
    HGLOBAL h = AllocBitmap(colours, w, hgt);
    if (!h) return 0;
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    auto* bi = reinterpret_cast<BITMAPINFOHEADER*>(p);
    finishHeader(bi, nullptr);
    // The depth is read back because AllocBitmap may have rounded it up: a request for 2 bits
    // yields 4, and one for 6 yields 8. The table size, stride and packing below must follow the
    // real depth.
    WORD to = bi->biBitCount;
    DWORD entries = to == 24 ? 0 : (1u << to);
    std::memcpy(p + 40, reinterpret_cast<const BYTE*>(in.bi) + in.bi->biSize, 4 * std::min(entries, in.entries));
    ColourTable table(in.bi, in.entries);
    BYTE* bits = p + 40 + 4 * entries;
    auto stride = static_cast<DWORD>(dibStride64(w, to));
    for (LONG y = 0; y < hgt; ++y) {
        const BYTE* row = in.row(y);
        BYTE* o = bits + static_cast<size_t>(y) * stride;
        for (LONG x = 0; x < w; ++x) {
            BYTE index = pixelIndex(row, x, from);
            if (to == 24) {
                // An RGBQUAD begins with blue, green, red, the order of a 24-bit pixel, so its
                // first three bytes are the pixel.
                std::memcpy(o + 3 * x, &table[index], 3);
            } else {
                putIndex(o, x, to, index);
            }
        }
    }
    GlobalUnlock(h);
    return h;
}

// ---- conversion dispatchers ---------------------------------------------------------------

namespace {

enum class Plan { Nothing, ToOneBit, Through24, Reduce, Unsupported };

// What a conversion from inres to outres bits does; withColours when the
// caller gives a palette of its own (ConvertDib's numclrs).
Plan planFor(int inres, int outres, bool withColours) {
    // Equal depths are still worked on when the caller brings colours: 8 to 8 goes through 24 bits
    // to be reduced to the new palette. For 24 to 24 the switch still ends in Nothing.
    if (inres == outres && !withColours) return Plan::Nothing;
    switch (inres) {
        // A 1-bit input is left as it is for every target. Widening is likewise no task of the
        // dispatchers: 4 to 8 is Nothing, and the caller gets kStatusDone with the DIB unchanged.
        case 1: return Plan::Nothing;
        case 4: return outres == 1 ? Plan::ToOneBit : (outres == 0 || outres == 4) ? Plan::Through24 : Plan::Nothing;
        case 8:
            return outres == 1 ? Plan::ToOneBit
                   : (outres == 0 || outres == 4 || outres == 8) ? Plan::Through24
                                                                 : Plan::Nothing;
        case 24: return outres == 1 ? Plan::ToOneBit : (outres == 0 || outres == 4 || outres == 8) ? Plan::Reduce : Plan::Nothing;
        default: return Plan::Unsupported;
    }
}

// The input as the caller states it: a sound DIB of inres bits, or the status
// that refuses it.
Int16 checkStated(const void* dib, int inres) {
    DibInfo info;
    // Validity is tested before biCompression is read. A sound DIB whose depth differs from inres
    // gets kStatusNot24Bits, even when inres is 4 or 8.
    if (!checkDibPointer(dib, &info) || static_cast<const BITMAPINFOHEADER*>(dib)->biCompression != BI_RGB)
        return kStatusReduceFailed;
    if (info.bits != inres) return kStatusNot24Bits;
    return kStatusDone;
}

HGLOBAL toOneBit(HGLOBAL h, int inres) {
    // planFor lets only 4, 8 and 24 reach this point, so the last branch means 24. Each of the
    // three leaves h unchanged and returns a new DIB.
    return inres == 4 ? DIB4To1(h) : inres == 8 ? DIB8To1(h) : DIB24To1(h);
}

// A 24-bit copy of a 4- or 8-bit DIB reduced in place to outres bits; its
// handle in *out, or the failure status.
Int16 through24(HGLOBAL h, int inres, Int16 outres, Int16 dither, Int16 numclrs, LPPALETTEENTRY pal,
                Int16 errormode, Int32 v_object, QxProgressProc pf, HGLOBAL* out) {
    HGLOBAL wide = inres == 4 ? DIB4To24(h) : DIB8To24(h);
    // A failed widening is reported as lack of memory whatever its cause. A failure of ReduceDib
    // is returned as it comes, without a second reportStatus, since errormode was already passed
    // to it.
    if (!wide) return reportStatus(kStatusNoMemory, errormode);
    auto* p = static_cast<LPBITMAPINFOHEADER>(GlobalLock(wide));
    Int16 status = ReduceDib(p, outres, dither, numclrs, pal, errormode, v_object, pf);
    GlobalUnlock(wide);
    if (status != kStatusDone) {
        GlobalFree(wide);
        return status;
    }
    *out = wide;
    return kStatusDone;
}

// Puts the DIB of `from` into the caller's block `to` and frees `from`. The
// handle stays; a larger result grows the block, which may then move (the
// caller locks its handle again), a smaller one shrinks it in place.
Int16 replaceContents(HGLOBAL to, HGLOBAL from) {
    DWORD need = GlobalSize(from);
    // When growing fails, GlobalReAlloc leaves the old block intact, so the caller still has its
    // original DIB. from is freed on this path as well.
    if (GlobalSize(to) < need && !GlobalReAlloc(to, need, GMEM_MOVEABLE)) {
        GlobalFree(from);
        return kStatusNoMemory;
    }
    void* dst = GlobalLock(to);
    const void* src = GlobalLock(from);
    std::memcpy(dst, src, need);
    GlobalUnlock(from);
    GlobalUnlock(to);
    GlobalFree(from);
    // The result can be ignored: if shrinking fails, the DIB is complete and the block merely
    // stays larger than needed.
    if (GlobalSize(to) > need) GlobalReAlloc(to, need, 0);
    return kStatusDone;
}

}  // namespace

TOOLKIT_EXPORT Int16 WINAPI ConvertDib(LPBITMAPINFOHEADER pdib, Int16 inres, Int16 outres, Int16 dither,
                                       Int16 numclrs, LPPALETTEENTRY pal, Int16 errormode, Int32 v_object,
                                       QxProgressProc pf) {
    Plan plan = planFor(inres, outres, numclrs != 0);
    // Decided before pdib is looked at, so even a null pointer gives kStatusDone when there is
    // nothing to do.
    if (plan == Plan::Nothing) return kStatusDone;
    if (plan == Plan::Unsupported) return reportStatus(kStatusNot24Bits, errormode);
    // The handle is needed to resize the block later, so pdib must be the start of a global memory
    // block, as GlobalLock returns it.
    HGLOBAL h = pdib ? GlobalHandle(pdib) : 0;
    if (!h) return reportStatus(kStatusReduceFailed, errormode);
    Int16 status = checkStated(pdib, inres);
    if (status != kStatusDone) return reportStatus(status, errormode);
    // A 24-bit input is reduced directly in the caller's block, so it needs no intermediate DIB
    // and no replaceContents.
    if (plan == Plan::Reduce) return ReduceDib(pdib, outres, dither, numclrs, pal, errormode, v_object, pf);
    HGLOBAL result = 0;
    if (plan == Plan::ToOneBit) {
        result = toOneBit(h, inres);
        if (!result) return reportStatus(kStatusNoMemory, errormode);
    } else {
        status = through24(h, inres, outres, dither, numclrs, pal, errormode, v_object, pf, &result);
        if (status != kStatusDone) return status;
    }
    // result is freed inside, on success and on failure alike, and must not be used afterwards.
    status = replaceContents(h, result);
    return status == kStatusDone ? status : reportStatus(status, errormode);
}

TOOLKIT_EXPORT Int16 WINAPI ConvertDib2(HGLOBAL hindib, HGLOBAL* houtdib, Int16 inres, Int16 outres,
                                        Int16 dither, Int16 errormode, Int32 v_object, QxProgressProc pf) {
    Plan plan = planFor(inres, outres, false);
    // *houtdib is written only after a conversion succeeded. Here the status is kStatusDone
    // without any new DIB, so a caller should preset its handle to 0 to tell the cases apart.
    if (plan == Plan::Nothing) return kStatusDone;
    if (plan == Plan::Unsupported) return reportStatus(kStatusNot24Bits, errormode);
    DibLock lock;
    // The lock is held through the conversion because ReduceDib2 works on the pointer. The helpers
    // lock the same handle again, which is fine since GlobalLock counts its locks.
    if (!houtdib || !hindib || !lock.lock(hindib)) return reportStatus(kStatusReduceFailed, errormode);
    Int16 status = checkStated(lock.ptr(), inres);
    if (status != kStatusDone) return reportStatus(status, errormode);
    HGLOBAL result = 0;
    switch (plan) {
        case Plan::ToOneBit:
            result = toOneBit(hindib, inres);
            if (!result) return reportStatus(kStatusNoMemory, errormode);
            break;
        case Plan::Through24:
            status = through24(hindib, inres, outres, dither, 0, nullptr, errormode, v_object, pf, &result);
            if (status != kStatusDone) return status;
            break;
        default:
            // Only Plan::Reduce is left here. Unlike ConvertDib this uses ReduceDib2, which hands
            // its result back in a separate handle.
            status = ReduceDib2(static_cast<LPBITMAPINFOHEADER>(lock.ptr()), &result, outres, dither, errormode,
                                v_object, pf);
            if (status != kStatusDone) return status;
            break;
    }
    *houtdib = result;
    return kStatusDone;
}
