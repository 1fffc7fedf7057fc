// PackBits rows: literal and repeat packets, each row packed on its own.
#include <cstring>

#include "tiff/codec.h"
#include "tiff/imagehandle.h"

namespace {

inline void store16(BYTE* to, uint64_t word) {
    std::memcpy(to, &word, 8);
    std::memcpy(to + 8, &word, 8);
}

// 16 bytes from `from` to `to`, each XORed with flip.
inline void copy16(BYTE* to, const BYTE* from, uint64_t flip) {
    uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + 8, 8);
    a ^= flip;
    b ^= flip;
    std::memcpy(to, &a, 8);
    std::memcpy(to + 8, &b, 8);
}

// Invert: every byte of the row comes out inverted (flipped while stored).
template <bool Invert>
Int16 decodeRow(TTIF& engine, StripReader& r, BYTE* row) {
    const Uint32 count = r.dir.rowBytes;
    const uint64_t flip = Invert ? ~uint64_t(0) : 0;
    // The buffer's state in locals: stores into the row may not alias them.
    const BYTE* buf = r.buffer;
    Uint32 pos = r.bufferPos, fill = r.bufferFill;
    Uint32 out = 0;
    Int16 result = kTifOk;
    auto refill = [&]() -> bool {
        r.bufferPos = pos;
        if (!StripFill(engine, r)) return false;
        pos = r.bufferPos;
        fill = r.bufferFill;
        return true;
    };
    while (out < count) {
        // Whole packets while the buffer holds any packet whole and the row
        // has 16 bytes of room: no refill checks, and a short packet of
        // either kind is one 16-byte move, chosen without a branch.
        if (pos + 130 <= fill && count - out >= 16) {
            const BYTE* in = buf + pos;
            BYTE* to = row + out;
            const BYTE* const inLast = buf + fill - 130;
            BYTE* const toLast = row + count - 16;
            while (in <= inLast && to <= toLast) {
                const int n = static_cast<signed char>(in[0]);
                // Lengths and steps by arithmetic: which kind a packet is
                // follows no pattern that a branch could learn.
                const int negative = n >> 31;  // -1 for a repeat packet, else 0
                const Uint32 len = Uint32(1 + ((n ^ negative) - negative));
                const uint64_t fillWord = (uint64_t(in[1]) * 0x0101010101010101u) ^ flip;
                if (len <= 16) {
                    // It fits; the spare bytes are overwritten by what follows in the row.
                    const uint64_t keep = uint64_t(int64_t(negative));
                    uint64_t a, b;
                    std::memcpy(&a, in + 1, 8);
                    std::memcpy(&b, in + 9, 8);
                    a = ((a ^ flip) & ~keep) | (fillWord & keep);
                    b = ((b ^ flip) & ~keep) | (fillWord & keep);
                    std::memcpy(to, &a, 8);
                    std::memcpy(to + 8, &b, 8);
                    in += 2 + (n & ~negative);
                    to += len;
                    continue;
                }
                if (n == -128) {
                    in += 1;
                    continue;
                }
                if (len > Uint32(row + count - to)) {
                    result = kTifOverrun;
                    break;
                }
                if (negative) {
                    // 16-byte moves, the last one ending at the run's end.
                    for (Uint32 k = 0; k + 16 < len; k += 16) store16(to + k, fillWord);
                    store16(to + len - 16, fillWord);
                    in += 2;
                } else {
                    for (Uint32 k = 0; k + 16 < len; k += 16) copy16(to + k, in + 1 + k, flip);
                    copy16(to + len - 16, in + 1 + len - 16, flip);
                    in += len + 1;
                }
                to += len;
            }
            pos = Uint32(in - buf);
            out = Uint32(to - row);
        }
        if (result != kTifOk || out >= count) break;
        if (pos >= fill && !refill()) {
            result = kTifUnreadable;
            break;
        }
        int n = static_cast<signed char>(buf[pos++]);
        if (n >= 0) {
            Uint32 len = Uint32(n) + 1;
            if (len > count - out) {
                result = kTifOverrun;
                break;
            }
            while (len) {
                if (pos >= fill && !refill()) {
                    result = kTifUnreadable;
                    break;
                }
                Uint32 take = fill - pos < len ? fill - pos : len;
                if (Invert)
                    for (Uint32 k = 0; k < take; ++k) row[out + k] = BYTE(~buf[pos + k]);
                else
                    std::memcpy(row + out, buf + pos, take);
                pos += take;
                out += take;
                len -= take;
            }
            if (result != kTifOk) break;
        } else if (n != -128) {
            Uint32 len = Uint32(1 - n);
            if (len > count - out) {
                result = kTifOverrun;
                break;
            }
            if (pos >= fill && !refill()) {
                result = kTifUnreadable;
                break;
            }
            std::memset(row + out, Invert ? BYTE(~buf[pos]) : buf[pos], len);
            ++pos;
            out += len;
        }
    }
    r.bufferPos = pos;
    return result;
}

}  // namespace

Int16 PackBitsDecode(TTIF& engine, StripReader& r, BYTE* row) { return decodeRow<false>(engine, r, row); }

Int16 PackBitsDecodeInverted(TTIF& engine, StripReader& r, BYTE* row) { return decodeRow<true>(engine, r, row); }
