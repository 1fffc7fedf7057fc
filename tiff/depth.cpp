// ConvertDibDepth and the pixel conversions of 16- and 32-bit DIBs.
#include "tiff/depth.h"

#include <cstring>

#include "bitmap/dibcheck.h"
#include "bitmap/toolkit.h"
#include "tiff/owned.h"

namespace {

// A locked DIB that passed the toolkit's check; unlocks on destruction.
struct LockedDib {
    HGLOBAL h;
    // Null when there is no handle, the lock fails or the check refuses the block; the conversions
    // test it before they touch info or a row.
    BYTE* p = nullptr;
    DibInfo info;
    explicit LockedDib(HGLOBAL handle) : h(handle) {
        if (!h) return;
        p = static_cast<BYTE*>(GlobalLock(h));
        // A refused block is unlocked here and p cleared, so that the destructor doesn't unlock it
        // a second time.
        if (p && !checkDib(p, GlobalSize(h), &info)) {
            GlobalUnlock(h);
            p = nullptr;
        }
    }
    ~LockedDib() {
        if (p) GlobalUnlock(h);
    }
    const BITMAPINFOHEADER* header() const { return reinterpret_cast<const BITMAPINFOHEADER*>(p); }
    // Counts rows in the order they are stored. The conversions write row y to row y, so the
    // picture keeps its orientation.
    const BYTE* row(LONG y) const { return p + info.bitsOffset + DWORD(y) * info.stride; }
};

// A new DIB block with the source header, biBitCount bits and `entries`
// colour-table entries; 0 without memory or when it would be too large.
HGLOBAL newDib(const BITMAPINFOHEADER& source, WORD bits, DWORD entries, BYTE** out) {
    // Worked out in 64 bits, so that a huge width or height meets the limit below instead of
    // wrapping to a small allocation.
    uint64_t bytes = dibBytes64(source.biWidth, source.biHeight, bits, entries);
    if (bytes > 0x7FFFFFFF) return 0;
    // GHND clears the block, which leaves the padding at the row ends zero. The block is returned
    // still locked, with its address in *out, and the caller unlocks it when the pixels are
    // written.
    HGLOBAL h = GlobalAlloc(GHND, DWORD(bytes));
    if (!h) return 0;
    *out = static_cast<BYTE*>(GlobalLock(h));
    BITMAPINFOHEADER header = source;
    // The copied header keeps the source's size and resolution, but its length is set anew because
    // the callers place the table or pixels right after a plain BITMAPINFOHEADER.
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biBitCount = bits;
    header.biClrUsed = entries;
    header.biSizeImage = DWORD(dibStride64(source.biWidth, bits)) * DWORD(source.biHeight);
    std::memcpy(*out, &header, sizeof header);
    return h;
}

}  // namespace

HGLOBAL Dib32To24(HGLOBAL hDIB) {
    LockedDib src(hDIB);
    if (!src.p || src.info.bits != 32) return 0;
    BYTE* d = nullptr;
    HGLOBAL h = newDib(*src.header(), 24, 0, &d);
    if (!h) return 0;
    reinterpret_cast<BITMAPINFOHEADER*>(d)->biClrImportant = src.header()->biClrImportant;
    const DWORD stride = DWORD(dibStride64(src.info.width, 24));
    for (LONG y = 0; y < src.info.height; ++y) {
        const BYTE* s = src.row(y);
        BYTE* t = d + sizeof(BITMAPINFOHEADER) + DWORD(y) * stride;
        for (LONG x = 0; x < src.info.width; ++x, s += 4, t += 3) {
            // Black scales what the other ink leaves: cyan 55 and black 51 give red (255 - 55) *
            // 204 / 255 = 160. Full black gives 0 whatever the other inks are.
            const Uint32 k = 255u - s[3];
            // Cyan takes red, magenta green, yellow blue.
            t[0] = BYTE((255u - s[2]) * k / 255);
            t[1] = BYTE((255u - s[1]) * k / 255);
            t[2] = BYTE((255u - s[0]) * k / 255);
        }
    }
    GlobalUnlock(h);
    return h;
}

HGLOBAL Dib32ToRgb24(HGLOBAL hDIB) {
    LockedDib src(hDIB);
    if (!src.p || src.info.bits != 32) return 0;
    BYTE* d = nullptr;
    HGLOBAL h = newDib(*src.header(), 24, 0, &d);
    if (!h) return 0;
    const DWORD stride = DWORD(dibStride64(src.info.width, 24));
    for (LONG y = 0; y < src.info.height; ++y) {
        const BYTE* s = src.row(y);
        BYTE* t = d + sizeof(BITMAPINFOHEADER) + DWORD(y) * stride;
        for (LONG x = 0; x < src.info.width; ++x, s += 4, t += 3) {
            // The colour bytes are already in DIB order and are copied unscaled; the fourth is
            // dropped.
            t[0] = s[0];
            t[1] = s[1];
            t[2] = s[2];
        }
    }
    GlobalUnlock(h);
    return h;
}

HGLOBAL DibToGray(HGLOBAL hDIB, Int16 target) {
    LockedDib src(hDIB);
    if (!src.p || (src.info.bits != 16 && src.info.bits != 24)) return 0;
    if (target != 8 && target != 16 && target != 24 && target != kDepthGrey16) return 0;
    if (target == kDepthGrey16) {
        if (src.info.bits != 16) return 0;
        // The whole block is copied, header included, so the samples keep their byte order.
        const DWORD size = GlobalSize(hDIB);
        HGLOBAL h = GlobalAlloc(GHND, size);
        if (!h) return 0;
        std::memcpy(GlobalLock(h), src.p, size);
        GlobalUnlock(h);
        return h;
    }
    const DWORD entries = target == 8 ? 256 : 0;
    BYTE* d = nullptr;
    HGLOBAL h = newDib(*src.header(), WORD(target), entries, &d);
    if (!h) return 0;
    reinterpret_cast<BITMAPINFOHEADER*>(d)->biSizeImage = 0;
    RGBQUAD* table = reinterpret_cast<RGBQUAD*>(d + sizeof(BITMAPINFOHEADER));
    // A grey ramp makes the index equal to the grey level, so 8-bit pixels can be stored as g
    // itself.
    for (DWORD i = 0; i < entries; ++i) table[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), BYTE(i)};
    // With 256 entries the pixels start at 40 + 1024 = 1064, without a table at 40.
    const DWORD offset = sizeof(BITMAPINFOHEADER) + 4 * entries;
    const DWORD stride = DWORD(dibStride64(src.info.width, WORD(target)));
    for (LONG y = 0; y < src.info.height; ++y) {
        const BYTE* s = src.row(y);
        BYTE* t = d + offset + DWORD(y) * stride;
        for (LONG x = 0; x < src.info.width; ++x) {
            Uint32 g;
            if (src.info.bits == 24) {
                // The weights add up to 100, so white stays 255. Blue 10, green 20, red 30 give
                // 2190 / 100 = 21.
                g = (s[0] * 11u + s[1] * 59u + s[2] * 30u) / 100;
                s += 3;
            } else {
                // High byte first, unlike the 5-5-5 pixels of Dib16To24. The sample 0x8000 scales
                // to 127.5 and is cut to 127.
                const double v = double(Uint32(s[0]) << 8 | s[1]);
                double r = v / 65535.0 * 255.0;
                g = r >= 255.0 ? 255u : r <= 0 ? 0u : Uint32(r);
                s += 2;
            }
            if (target == 8) {
                *t++ = BYTE(g);
            } else if (target == 24) {
                t[0] = t[1] = t[2] = BYTE(g);
                t += 3;
            } else {
                // The grey level is cut to five bits and repeated in the three fields: 200 gives f
                // = 25 and w = 26425 (0x6739), stored as 0x39, 0x67.
                const Uint32 f = g / 8;
                const Uint32 w = f * 1024 + f * 32 + f;
                *t++ = BYTE(w);
                *t++ = BYTE(w >> 8);
            }
        }
    }
    GlobalUnlock(h);
    return h;
}

HGLOBAL Dib16To24(TTIF&, HGLOBAL hDIB) {
    LockedDib src(hDIB);
    if (!src.p || src.info.bits != 16) return 0;
    BYTE* d = nullptr;
    HGLOBAL h = newDib(*src.header(), 24, 0, &d);
    if (!h) return 0;
    const DWORD stride = DWORD(dibStride64(src.info.width, 24));
    // The top bits are repeated at the bottom so that the range is filled: 31 becomes 255, 16
    // becomes 132, 0 stays 0.
    auto wide = [](Uint32 five) { return BYTE(five << 3 | five >> 2); };
    for (LONG y = 0; y < src.info.height; ++y) {
        const BYTE* s = src.row(y);
        BYTE* t = d + sizeof(BITMAPINFOHEADER) + DWORD(y) * stride;
        for (LONG x = 0; x < src.info.width; ++x, s += 2, t += 3) {
            // Low byte first; blue is in the lowest five bits and the top bit is ignored.
            const Uint32 v = Uint32(s[0]) | Uint32(s[1]) << 8;
            t[0] = wide(v & 31);
            t[1] = wide((v >> 5) & 31);
            t[2] = wide((v >> 10) & 31);
        }
    }
    GlobalUnlock(h);
    return h;
}

HGLOBAL ConvertDibDepth(TTIF& engine, HGLOBAL hDIB, Int16 target, Uint32 flags) {
    WORD bits;
    {
        LockedDib src(hDIB);
        if (!src.p) return 0;
        bits = src.info.bits;
    }
    if (target == kDepthGrey16) target = 16;
    // Tested before the grey flag, so a DIB already at the target depth gives 0 even with
    // kDepthGrey. The caller's DIB is never returned as the result.
    if (target == Int16(bits)) return 0;
    HGLOBAL dib = hDIB;
    OwnedBlock step;  // an intermediate DIB of ours
    if (bits == 32) {
        // 32-bit pixels are taken as inks here, not as the blue, green, red of Dib32ToRgb24.
        step.reset(Dib32To24(hDIB));
        if (!step) return 0;
        dib = step.get();
        bits = 24;
    }
    if (bits == 16) {
        OwnedBlock wide(Dib16To24(engine, dib));
        if (wide) {
            const bool grey = (flags & kDepthGrey) != 0;
            if (target == 24 && !grey) return wide.release();
            // DibToGray gets the widened 24-bit DIB and so weighs the colours; given the 16-bit
            // one it would read the pixels as big-endian grey samples. Target 8 comes out grey
            // even without the flag, and with the flag the result has 8 bits whatever the target.
            if (grey || target == 8 || target == 16) return DibToGray(wide.get(), grey ? 8 : target);
            // 1 and 4 bits: reduced from the colour DIB below.
            step.reset(wide.release());
            dib = step.get();
            bits = 24;
        }
    }
    if (flags & kDepthGrey) return ColorToGrayscale(dib);
    if (Int32(bits) < target) return ImgIncreaseColors(dib, WORD(target));
    if (Int32(bits) > target) {
        // The palette size for the target depth, 0 where the result has no palette, as from 24 to
        // 16 bits.
        const DWORD colours = target == 1 ? 2 : target == 4 ? 16 : target == 8 ? 256 : 0;
        return ImgReduceColors(dib, colours, flags);
    }
    // Equal depths of the source itself have left above, so step holds the result, and release
    // hands it to the caller instead of freeing it.
    return step.release();  // a 32-bit DIB asked for 24 bits
}
