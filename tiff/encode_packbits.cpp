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

}  // namespace

Uint32 PackBitsEncodeRow(TTIF&, TifPageWriter&, BYTE* out, const BYTE* row, Uint32 rowBytes) {
    Uint32 k = 0, i = 0;
    while (i < rowBytes) {
        // The literal run ends at the first pair of equal neighbours.
        Uint32 j = i;
        while (j + 1 < rowBytes && row[j] != row[j + 1]) ++j;
        if (j + 1 >= rowBytes) {
            k += putLiteral(out + k, row + i, rowBytes - i);
            break;
        }
        if (j > i) k += putLiteral(out + k, row + i, j - i);
        BYTE b = row[j];
        Uint32 end = j + 2;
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
