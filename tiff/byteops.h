// Byte helpers of the TIFF format: in-place byte swapping for Motorola data,
// bit reversal for FillOrder 2 and half-up rounding.
#ifndef TIFF_BYTEOPS_H
#define TIFF_BYTEOPS_H

#include "platform/qxbase.h"
#include "platform/win32.h"

// A 16- or 32-bit number of the file, in Motorola or Intel order.
inline Uint16 TifGet16(const BYTE* p, bool motorola) {
    return motorola ? Uint16(p[0] << 8 | p[1]) : Uint16(p[1] << 8 | p[0]);
}
inline Uint32 TifGet32(const BYTE* p, bool motorola) {
    return motorola ? Uint32(p[0]) << 24 | Uint32(p[1]) << 16 | Uint32(p[2]) << 8 | p[3]
                    : Uint32(p[3]) << 24 | Uint32(p[2]) << 16 | Uint32(p[1]) << 8 | p[0];
}

// The bytes of one value of a TIFF field type (BYTE to DOUBLE, 1-12); 0
// for a type of no size known here.
inline Uint32 TifTypeBytes(Uint16 type) {
    static const BYTE kBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < sizeof kBytes ? kBytes[type] : 0;
}

void Swap16(void* value);
void Swap32(void* value);
void Swap16Array(void* values, Uint32 count);
void Swap32Array(void* values, Uint32 count);

// Entry i holds i with its eight bits in reverse order.
extern const BYTE kReversedBits[256];
// Replaces every byte by its bit-reversed value.
void ReverseBits(BYTE* buffer, Uint32 length);

// The whole part (truncated towards zero) plus 1 when the fraction left is
// 0.5 or more.
Int32 RoundHalfUp(double value);

#endif  // TIFF_BYTEOPS_H
