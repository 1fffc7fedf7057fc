// The LZW decoding table of one page.
#ifndef TIFF_LZW_H
#define TIFF_LZW_H

#include "platform/qxbase.h"
#include "platform/win32.h"

constexpr Uint32 kLzwCodes = 8192;
constexpr Uint32 kLzwNoCode = 4096;

// Lives in a zero-filled movable global block, locked while it exists.
struct LzwTable {
    Uint32 prefix[kLzwCodes];  // codes 0 to 255 hold kLzwNoCode
    BYTE suffix[kLzwCodes];    // entry i holds i below 256
    BYTE stack[kLzwCodes];     // a string, last byte first
    BYTE* out;
    Uint32 top;
    Uint32 codeWidth;
    Uint32 minimumBits;
    Uint32 maxCode;
    Uint32 nextCode;
    Uint32 resetPending;
    Uint32 previousCode;
    uint64_t accumulator;  // the bits not yet taken, first bit highest
    Uint32 accumulatorBits;
    BYTE firstChar;
    Uint32 carryCount;  // the carried bytes wait in stack from index top
    BYTE carry[512];
    // Each code's prefix, string length, last and first byte side by side,
    // so that following a string touches one entry per byte.
    struct Code {
        Uint16 prefix;
        Uint16 length;
        BYTE suffix;
        BYTE first;
        Uint16 unused;
    } codes[kLzwCodes];
    // A strip decoded whole, when it fits: its bytes, their count, the next
    // row's start, and each code's string: its first 8 bytes (first byte
    // lowest, 0 past the string's end), where it lies in strip and its
    // length (0 for the clear and end codes); one entry more than the table
    // has codes.
    BYTE* strip;
    Uint32 stripCapacity;
    Uint32 stripBytes;
    Uint32 stripRead;
    Uint32 stripMode;  // 1 while rows come from strip
    struct Span {
        uint64_t head;
        Uint32 start;
        Uint32 length;
    } spans[kLzwNoCode + 1];
};

// A new table marked for reset, or null without memory.
LzwTable* LzwNew();
// Marks the table for reset: the next row starts from a fresh table.
void LzwReset(LzwTable* table);
// Frees a table made by LzwNew; null does nothing.
void LzwFree(LzwTable* table);

#endif  // TIFF_LZW_H
