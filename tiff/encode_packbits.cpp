// PackBits encoding of one row.
#include <cstring>

#include "tiff/encoders.h"

namespace {

// Puts a literal run of n bytes from p; returns the bytes produced.
Uint32 putLiteral(BYTE* out, const BYTE* p, Uint32 n) {
    Uint32 k = 0;
    while (n) {
        Uint32 take = n > 128 ? 128 : n;
        out[k++] = BYTE(take - 1);
        std::memcpy(out + k, p, take);
        k += take;
        p += take;
        n -= take;
    }
    return k;
}

// The first position at or after j whose byte equals the next one, or
// rowBytes - 1 (at least j) when no such pair follows. Eight positions at a
// time: a zero byte of (bytes ^ next bytes) marks a pair.
inline Uint32 firstPair(const BYTE* row, Uint32 j, Uint32 rowBytes) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    for (; j + 9 <= rowBytes; j += 8) {
        uint64_t a, b;
        std::memcpy(&a, row + j, 8);
        std::memcpy(&b, row + j + 1, 8);
        const uint64_t x = a ^ b;
        const uint64_t zero = (x - kOnes) & ~x & kHighs;
        if (zero) return j + Uint32(__builtin_ctzll(zero)) / 8;
    }
#endif
    while (j + 1 < rowBytes && row[j] != row[j + 1]) ++j;
    return j;
}

}  // namespace

Uint32 PackBitsEncodeRow(TTIF&, TifPageWriter&, BYTE* out, const BYTE* row, Uint32 rowBytes) {
    Uint32 k = 0, i = 0;
    while (i < rowBytes) {
        // The literal run ends at the first pair of equal neighbours.
        Uint32 j = firstPair(row, i, rowBytes);
        if (j + 1 >= rowBytes) {
            k += putLiteral(out + k, row + i, rowBytes - i);
            break;
        }
        if (j > i) k += putLiteral(out + k, row + i, j - i);
        BYTE b = row[j];
        Uint32 end = j + 2;
        const uint64_t same = 0x0101010101010101ull * b;
        for (uint64_t q; end + 8 <= rowBytes; end += 8) {
            std::memcpy(&q, row + end, 8);
            if (q != same) break;
        }
        while (end < rowBytes && row[end] == b) ++end;
        Uint32 r = end - j;
        while (r > 128) {
            out[k++] = 0x81;  // -127: 128 copies
            out[k++] = b;
            r -= 128;
        }
        out[k++] = BYTE(1 - Int32(r));  // a remainder of 1 gives the count 0
        out[k++] = b;
        i = end;
    }
    return k;
}
