// Bit-depth conversions of packed DIBs: the widenings 1 to 4, 4 to 8 and 8 to
// 24 bits, the error-diffusing reductions of 24-bit DIBs to black and white and
// to 16 colours, their chains and the grey conversion. The exported entries are
// declared in bitmap/toolkit.h; these are the helpers the toolkit shares.
#ifndef BITMAP_CONVERT_H
#define BITMAP_CONVERT_H

#include <initializer_list>

#include "bitmap/dibcheck.h"
#include "bitmap/status.h"
#include "platform/win32.h"

// Grey level to the grey written into a palette entry by the tone-mapping
// grey conversions and the dithering to black and white.
extern const BYTE greymap[256];

// A new zero-filled movable DIB block for lColors colours: 4 bits and 16 table
// entries up to 16 colours, 8 bits and 256 entries up to 256, else 24 bits and
// no table. Only biSize, width, height, planes and bit count are written. 0
// when the size does not fit a block or memory runs out.
HGLOBAL AllocBitmap(DWORD lColors, LONG nWidth, LONG nHeight);

// 24-bit DIB to a new 1-bit black-and-white DIB; the error is diffused into
// the pixels of hDIB24 itself.
HGLOBAL _DIB24To1(HGLOBAL hDIB24);
// 24-bit DIB to a new 4-bit DIB of the toolkit's fixed 16 colours; the error
// is diffused into the pixels of hDIB24 itself.
HGLOBAL _DIB24To4(HGLOBAL hDIB24);

// 1-bit DIB to a new 4-bit DIB, behind both libraries' spellings of its
// export (DIB1To4, DIB1to4).
HGLOBAL dib1To4(HGLOBAL hDIB1);
// DIB8To24 as a plain function, as chain takes its steps (the export has
// the calling convention of the exports).
HGLOBAL dib8To24(HGLOBAL hDIB8);

// ---- inputs and results of the conversions ------------------------------------

// A validated, locked input of 1, 4, 8 or 24 bits.
struct ConvertInput {
    DibLock lock;
    BITMAPINFOHEADER* bi = nullptr;
    BYTE* bits = nullptr;
    DWORD stride = 0;
    DWORD entries = 0;
    bool open(HGLOBAL h) {
        if (!h || !lock.lock(h)) return false;
        DibInfo info;
        if (!checkDib(lock.ptr(), lock.size(), &info)) return false;
        bi = static_cast<BITMAPINFOHEADER*>(lock.ptr());
        WORD d = bi->biBitCount;
        if (bi->biCompression != BI_RGB || (d != 1 && d != 4 && d != 8 && d != 24)) return false;
        bits = static_cast<BYTE*>(lock.ptr()) + info.bitsOffset;
        stride = info.stride;
        entries = info.entries;
        return true;
    }
    const BYTE* row(LONG y) const { return bits + static_cast<size_t>(y) * stride; }
};

// Fills header fields of a result from AllocBitmap: compression, image size
// and the input's resolutions (when in is given).
void finishHeader(BITMAPINFOHEADER* out, const BITMAPINFOHEADER* in);

// ---- chains of conversions -----------------------------------------------------

using ConvertStep = HGLOBAL (*)(HGLOBAL);

// Runs the steps of a chain in order, freeing each intermediate DIB; null as
// soon as a step fails (that step has shown its box).
template <typename... Steps>
HGLOBAL chain(HGLOBAL h, const char* fn, Steps... steps) {
    if (!h) {
        toolkitWarning(fn, "No dib present!");
        return 0;
    }
    HGLOBAL cur = h;
    for (auto step : {steps...}) {
        HGLOBAL next = step(cur);
        if (cur != h) GlobalFree(cur);
        if (!next) return 0;
        cur = next;
    }
    return cur;
}

// A copy of the DIB, reduced by an in-place diffusing worker; the copy is freed.
HGLOBAL copyThen(HGLOBAL h, const char* fn, ConvertStep worker);

// ---- pixel access shared by the converters ------------------------------------

// Palette index of pixel x of a row at 1, 4 or 8 bits (most significant bits
// first).
inline BYTE pixelIndex(const BYTE* row, LONG x, WORD bits) {
    switch (bits) {
        case 1: return static_cast<BYTE>((row[x >> 3] >> (7 - (x & 7))) & 1);
        case 4: return static_cast<BYTE>((x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4);
        default: return row[x];
    }
}

// Writes index at pixel x of a zero-filled row at 1, 4 or 8 bits.
inline void putIndex(BYTE* row, LONG x, WORD bits, BYTE index) {
    switch (bits) {
        case 1: row[x >> 3] = static_cast<BYTE>(row[x >> 3] | ((index & 1) << (7 - (x & 7)))); break;
        case 4: row[x >> 1] = static_cast<BYTE>(row[x >> 1] | ((x & 1) ? (index & 0x0F) : (index << 4))); break;
        default: row[x] = index; break;
    }
}

// A DIB's colour table as 256 entries: the DIB's own `entries`, then black, so
// that no pixel index reads beyond the table.
struct ColourTable {
    RGBQUAD e[256];
    ColourTable(const BITMAPINFOHEADER* bi, DWORD entries);
    const RGBQUAD& operator[](BYTE i) const { return e[i]; }
};

// Blue, green, red of pixel x of a row at 1, 4, 8 (through table) or 24 bits.
inline const BYTE* pixelColour(const BYTE* row, LONG x, WORD bits, const ColourTable& table) {
    if (bits == 24) return row + 3 * x;
    return &table[pixelIndex(row, x, bits)].rgbBlue;
}

#endif  // BITMAP_CONVERT_H
