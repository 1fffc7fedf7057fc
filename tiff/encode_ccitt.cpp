// CCITT encoding of 1-bit rows: modified Huffman, Group 3 one-dimensional
// with EOLs, and Group 4 (two-dimensional against the previous row).
#include <algorithm>
#include <cstring>

#include "tiff/encoders.h"
#include "tiff/faxcodes.h"

namespace {

// The first pixel at or after x that is not of the given colour (a white
// pixel is a 1 bit), or width.
inline Uint32 nextChange(const BYTE* row, Uint32 x, Uint32 width, bool white) {
    if (x >= width) return width;
    const Uint32 flip = white ? 0xFF : 0x00;
    Uint32 at = x >> 3;
    Uint32 v = (row[at] ^ flip) & (0xFFu >> (x & 7));
    if (v) return std::min(width, (at << 3) + Uint32(__builtin_clz(v)) - 24);
    const Uint32 end = (width + 7) >> 3;
    ++at;
    const uint64_t flip64 = white ? ~uint64_t(0) : 0;
    while (at + 8 <= end) {
        uint64_t q;
        std::memcpy(&q, row + at, 8);
        q ^= flip64;
        if (q) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            q = __builtin_bswap64(q);
#endif
            return std::min(width, (at << 3) + Uint32(__builtin_clzll(q)));
        }
        at += 8;
    }
    for (; at < end; ++at) {
        v = row[at] ^ flip;
        if (v) return std::min(width, (at << 3) + Uint32(__builtin_clz(v)) - 24);
    }
    return width;
}

// A run: make-up codes of 2560 while more than 2623 remain, one make-up
// code for the multiple of 64, then the terminating code.
inline void putRun(BitSink& sink, Uint32 run, bool black) {
    const FaxCode* codes = black ? kBlackCodes : kWhiteCodes;
    while (run >= 2624) {
        sink.put(codes[103].bits, codes[103].length);
        run -= 2560;
    }
    if (run >= 64) {
        const FaxCode& c = codes[63 + run / 64];
        sink.put(c.bits, c.length);
        run &= 63;
    }
    sink.put(codes[run].bits, codes[run].length);
}

void putRuns1D(BitSink& sink, const BYTE* row, Uint32 width) {
    Uint32 x = 0;
    bool white = true;
    while (x < width) {
        Uint32 y = nextChange(row, x, width, white);
        putRun(sink, y - x, !white);
        x = y;
        white = !white;
    }
}

constexpr Uint32 kEolWithFill = 0x0001;  // four fill bits, then 000000000001

// Two-dimensional mode codes.
struct ModeCode {
    Uint32 bits, length;
};
constexpr ModeCode kPass{0x1, 4};
constexpr ModeCode kHorizontal{0x1, 3};
constexpr ModeCode kVertical[7] = {{0x02, 7}, {0x02, 6}, {0x2, 3}, {0x1, 1}, {0x3, 3}, {0x03, 6}, {0x03, 7}};  // VL3 .. VR3

// The changing elements of a row: positions where the colour differs from
// the pixel before (the row starts after a white pixel), then width 3 times.
Uint32 rowChanges(const BYTE* row, Uint32 width, Uint32* changes) {
    Uint32 n = 0, x = 0;
    bool white = true;
    for (;;) {
        x = nextChange(row, x, width, white);
        if (x >= width) break;
        changes[n++] = x;
        white = !white;
    }
    changes[n] = changes[n + 1] = changes[n + 2] = width;
    return n;
}

void whiteLine(std::vector<Uint32>& changes, Uint32 width) {
    changes[0] = changes[1] = changes[2] = width;
}

}  // namespace

Uint32 HuffmanEncodeRow(TTIF&, TifPageWriter& w, BYTE* out, const BYTE* row, Uint32) {
    BitSink sink(out, w);
    putRuns1D(sink, row, w.width);
    sink.align();
    return sink.finish(w);
}

Uint32 Group3EncodeRow(TTIF&, TifPageWriter& w, BYTE* out, const BYTE* row, Uint32) {
    BitSink sink(out, w);
    sink.align();
    sink.put(kEolWithFill, 16);
    putRuns1D(sink, row, w.width);
    sink.align();
    return sink.finish(w);
}

Uint32 Group3PageEnd(TTIF&, TifPageWriter& w, BYTE* out) {
    static const BYTE kReturnToControl[9] = {0x00, 0x10, 0x01, 0x00, 0x10, 0x01, 0x00, 0x10, 0x01};
    BitSink sink(out, w);
    sink.align();
    Uint32 n = sink.finish(w);
    std::memcpy(out + n, kReturnToControl, sizeof kReturnToControl);
    return n + Uint32(sizeof kReturnToControl);
}

Uint32 Group4StripStart(TTIF&, TifPageWriter& w, BYTE*) {
    const size_t entries = size_t(w.width) + 3;
    if (w.refChanges.size() != entries) w.refChanges.assign(entries, w.width);
    if (w.curChanges.size() != entries) w.curChanges.assign(entries, w.width);
    whiteLine(w.refChanges, w.width);
    w.bitAcc = w.bitCount = 0;
    return 0;
}

Uint32 Group4EncodeRow(TTIF& engine, TifPageWriter& w, BYTE* out, const BYTE* row, Uint32) {
    if (w.refChanges.size() != size_t(w.width) + 3) Group4StripStart(engine, w, out);
    const Int32 width = Int32(w.width);
    const Uint32* ref = w.refChanges.data();
    Uint32* cur = w.curChanges.data();
    rowChanges(row, w.width, cur);
    BitSink sink(out, w);
    Int32 a0 = -1;
    bool black = false;
    Uint32 ai = 0, bi = 0;
    while (a0 < width) {
        while (bi > 0 && Int32(ref[bi - 1]) > a0) --bi;
        while (Int32(ref[bi]) <= a0 && Int32(ref[bi]) < width) ++bi;
        if ((bi & 1) != (black ? 1u : 0u)) ++bi;
        const Int32 b1 = Int32(ref[bi]), b2 = Int32(ref[bi + 1]);
        const Int32 a1 = Int32(cur[ai]);
        if (b2 < a1) {
            sink.put(kPass.bits, kPass.length);
            a0 = b2;
            continue;
        }
        const Int32 d = a1 - b1;
        if (d >= -3 && d <= 3) {
            sink.put(kVertical[d + 3].bits, kVertical[d + 3].length);
            a0 = a1;
            black = !black;
            ++ai;
            continue;
        }
        const Int32 a2 = Int32(cur[ai + 1]);
        sink.put(kHorizontal.bits, kHorizontal.length);
        putRun(sink, Uint32(a1 - std::max(a0, 0)), black);
        putRun(sink, Uint32(a2 - a1), !black);
        a0 = a2;
        ai += 2;
    }
    w.refChanges.swap(w.curChanges);
    return sink.finish(w);
}

Uint32 Group4StripEnd(TTIF&, TifPageWriter& w, BYTE* out) {
    BitSink sink(out, w);
    sink.align();
    Uint32 n = sink.finish(w);
    whiteLine(w.refChanges, w.width);
    return n;
}

Uint32 EncodedRowBound(Uint32 compression, Uint32 rowBytes) {
    switch (compression) {
        case kCompressHuffman:
        case kCompressGroup3:
        case kCompressGroup4:
            // Runs of one pixel cost at most 9 bits per pixel pair, pass
            // codes at most 2 bits a pixel: 8 bits a pixel, 64 a byte.
            return rowBytes * 8 + 64;
        case kCompressLzw:
            // At most one 12-bit code per byte, with a Clear now and then.
            return rowBytes * 2 + 16;
        case kCompressPackBits:
            // Two equal bytes behind one other cost 4 bytes for 3.
            return rowBytes + rowBytes / 2 + 8;
        default:
            return rowBytes;
    }
}
