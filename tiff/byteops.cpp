// Byte swapping, bit reversal and rounding.
#include "tiff/byteops.h"

namespace {

// Reverses bits by table, swaps byte order in place and rounds doubles. The table is computed at
// compile time and copied into the exported array, which ReverseBits indexes with each byte of the
// buffer. The array swaps step through packed values and hand each to the single-value swap, which
// works bytewise and so needs no alignment.
struct ReversedTable {
    BYTE v[256];
    constexpr ReversedTable() : v() {
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            // Bit b moves to bit 7 - b: i = 6 has bits 1 and 2 set and gives 0x40 | 0x20 = 0x60.
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b)) r |= 0x80 >> b;
            v[i] = BYTE(r);
        }
    }
};

constexpr ReversedTable kTable;

}  // namespace

const BYTE kReversedBits[256] = {
#define R(i) kTable.v[i]
#define R4(i) R(i), R(i + 1), R(i + 2), R(i + 3)
#define R16(i) R4(i), R4(i + 4), R4(i + 8), R4(i + 12)
#define R64(i) R16(i), R16(i + 16), R16(i + 32), R16(i + 48)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R4
#undef R
};

void Swap16(void* value) {
    BYTE* p = static_cast<BYTE*>(value);
    BYTE t = p[0];
    p[0] = p[1];
    p[1] = t;
}

void Swap32(void* value) {
    BYTE* p = static_cast<BYTE*>(value);
    BYTE t = p[0];
    p[0] = p[3];
    p[3] = t;
    t = p[1];
    p[1] = p[2];
    p[2] = t;
}

void Swap16Array(void* values, Uint32 count) {
    BYTE* p = static_cast<BYTE*>(values);
    for (Uint32 i = 0; i < count; ++i) Swap16(p + 2 * i);
}

void Swap32Array(void* values, Uint32 count) {
    BYTE* p = static_cast<BYTE*>(values);
    for (Uint32 i = 0; i < count; ++i) Swap32(p + 4 * i);
}

void ReverseBits(BYTE* buffer, Uint32 length) {
    for (Uint32 i = 0; i < length; ++i) buffer[i] = kReversedBits[buffer[i]];
}

Int32 RoundHalfUp(double value) {
    double whole = value < 0 ? -double(int64_t(-value)) : double(int64_t(value));
    Int32 result = Int32(whole);
    // 2.5 leaves 0.5 and gives 3; a negative value leaves zero or less, so -2.7 stays at -2.
    if (value - whole >= 0.5) ++result;
    return result;
}
