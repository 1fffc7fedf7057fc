// The writer's grey copy, crop and format identity.
#include "tiff/writerextras.h"

#include <cstring>

#include "bitmap/dibcheck.h"

// Both public functions follow one path: lock and check the source, get a zeroed, locked block
// from newDib, fill the colour table and then the rows in stored order, unlock and return the
// handle. The source is only read, and the returned block belongs to the caller. A source or
// rectangle that fails the checks yields 0 before anything is allocated.
const TifFormatIdentity kTifFormatIdentity = {252, "TIF;Tag Image File Format (*.tif)", "1.00", "tif"};

namespace {

// A new locked DIB block of the toolkit's header with the source's
// resolution; 0 when it would be too large or no memory is left.
HGLOBAL newDib(const BITMAPINFOHEADER& source, LONG width, LONG height, WORD bits, DWORD entries, BYTE** out) {
    // The size is computed in 64 bits so that a huge width or height can't wrap to a small number
    // and pass the limit below.
    const uint64_t bytes = dibBytes64(width, height, bits, entries);
    // GHND zeroes the block; the reserved palette bytes, the row padding and the OR-ing of packed
    // pixels in CropDIB rely on that.
    HGLOBAL h = bytes <= 0x7FFFFFFF ? GlobalAlloc(GHND, DWORD(bytes)) : 0;
    if (!h) return 0;
    *out = static_cast<BYTE*>(GlobalLock(h));
    BITMAPINFOHEADER header = newDibHeader(width, height, bits, entries);
    header.biXPelsPerMeter = source.biXPelsPerMeter;
    header.biYPelsPerMeter = source.biYPelsPerMeter;
    std::memcpy(*out, &header, sizeof header);
    return h;
}

// Repeats the top bits in the low ones so the full range is reached: 31 gives 248 | 7 = 255, 16
// gives 128 | 4 = 132, and 0 stays 0.
BYTE widen5(Uint32 v) { return BYTE((v << 3) | (v >> 2)); }

}  // namespace

HGLOBAL DibToGray8(HGLOBAL hDIB) {
    DibLock lock(hDIB);
    DibInfo info;
    // Requiring BI_RGB rules out 16-bit DIBs with their own bit masks, so the fixed 5-5-5 shifts
    // below hold.
    if (!lock.ptr() || !checkDib(lock.ptr(), lock.size(), &info) || (info.bits != 16 && info.bits != 24) ||
        lock.header()->biCompression != BI_RGB)
        return 0;
    BYTE* d = nullptr;
    HGLOBAL h = newDib(*lock.header(), info.width, info.height, 8, 256, &d);
    if (!h) return 0;
    for (int i = 0; i < 256; ++i) d[40 + 4 * i] = d[41 + 4 * i] = d[42 + 4 * i] = BYTE(i);
    const DWORD stride = DWORD(dibStride64(info.width, 8));
    for (LONG y = 0; y < info.height; ++y) {
        const BYTE* s = lock.bytes() + info.bitsOffset + DWORD(y) * info.stride;
        BYTE* t = d + 40 + 1024 + DWORD(y) * stride;
        for (LONG x = 0; x < info.width; ++x) {
            Uint32 r, g, b;
            if (info.bits == 24) {
                b = s[3 * x];
                g = s[3 * x + 1];
                r = s[3 * x + 2];
            } else {
                const Uint32 v = Uint32(s[2 * x] | s[2 * x + 1] << 8);
                r = widen5((v >> 10) & 31);
                g = widen5((v >> 5) & 31);
                b = widen5(v & 31);
            }
            // The weights add up to 100, so the result never exceeds 255; pure red 255 gives 7650
            // / 100 = 76.
            t[x] = BYTE((g * 59 + b * 11 + r * 30) / 100);
        }
    }
    GlobalUnlock(h);
    return h;
}

HGLOBAL CropDIB(HGLOBAL hDIB, Int32 x, Int32 y, Int32 width, Int32 height) {
    DibLock lock(hDIB);
    DibInfo info;
    if (!lock.ptr() || !checkDib(lock.ptr(), lock.size(), &info)) return 0;
    const BITMAPINFOHEADER* src = lock.header();
    if (src->biSize != sizeof(BITMAPINFOHEADER) || src->biCompression != BI_RGB) return 0;
    const WORD bits = info.bits;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return 0;
    // The sums are taken in 64 bits because x + width could overflow an Int32 and slip past the
    // bound.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || int64_t(x) + width > info.width ||
        int64_t(y) + height > info.height)
        return 0;
    BYTE* d = nullptr;
    HGLOBAL h = newDib(*src, width, height, bits, info.entries, &d);
    if (!h) return 0;
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(d);
    // Replaces the source resolution that newDib copied.
    header->biXPelsPerMeter = header->biYPelsPerMeter = 2953;
    std::memcpy(d + 40, lock.bytes() + info.tableOffset, 4 * info.entries);
    const DWORD stride = DWORD(dibStride64(width, bits));
    BYTE* rows = d + 40 + 4 * info.entries;
    for (Int32 r = 0; r < height; ++r) {
        const BYTE* s = lock.bytes() + info.bitsOffset + DWORD(y + r) * info.stride;
        BYTE* t = rows + DWORD(r) * stride;
        if (bits >= 8) {
            std::memcpy(t, s + size_t(x) * (bits / 8), size_t(width) * (bits / 8));
            continue;
        }
        // Pixels of 1 or 4 bits, most significant first.
        const Uint32 perByte = 8 / bits, mask = (1u << bits) - 1;
        for (Int32 i = 0; i < width; ++i) {
            const Uint32 from = Uint32(x + i);
            // Pixel 0 of a byte sits in its highest bits. With 4 bits, column 3 is in byte 1 with
            // shift 0; with 1 bit, column 10 is in byte 1 with shift 5.
            const Uint32 shiftFrom = (perByte - 1 - from % perByte) * bits;
            const Uint32 v = (s[from / perByte] >> shiftFrom) & mask;
            const Uint32 shiftTo = (perByte - 1 - Uint32(i) % perByte) * bits;
            t[Uint32(i) / perByte] = BYTE(t[Uint32(i) / perByte] | v << shiftTo);
        }
    }
    GlobalUnlock(h);
    return h;
}
