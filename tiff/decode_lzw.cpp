// LZW rows: the strings of one strip run on across its rows; bytes of a
// string that pass a row's end are carried into the next row.
#include <cstring>

#include "tiff/codec.h"
#include "tiff/imagehandle.h"

namespace {

constexpr Uint32 kClear = 256;
constexpr Uint32 kEnd = 257;
constexpr Uint32 kFirstFree = 258;
constexpr Uint32 kTableSize = 4096;
constexpr Uint32 kMaxWidth = 12;

void freshTable(LzwTable* t) {
    t->minimumBits = 8;
    t->nextCode = kFirstFree;
    t->previousCode = kLzwNoCode;
    t->codeWidth = 9;
    t->maxCode = 511;
    t->carryCount = 0;
    t->top = 0;
    t->accumulator = 0;
    t->accumulatorBits = 0;
    t->resetPending = 0;
}

}  // namespace

Int16 LzwDecodeRow(TTIF& engine, StripReader& r, BYTE* row) {
    LzwTable* t = r.lzw;
    if (!t) return 6;
    if (t->resetPending) freshTable(t);
    BYTE* out = row;
    BYTE* const end = row + r.dir.rowBytes;

    if (t->carryCount) {
        Uint32 n = t->carryCount < Uint32(end - out) ? t->carryCount : Uint32(end - out);
        std::memcpy(out, t->stack + t->top, n);
        out += n;
        t->top += n;
        t->carryCount -= n;
    }

    Uint32 acc = t->accumulator, bits = t->accumulatorBits;
    Uint32 width = t->codeWidth, next = t->nextCode, prev = t->previousCode;
    Uint32 limit = (1u << width) - 1;  // the next code at which the width grows
    Uint32 pos = r.bufferPos, fill = r.bufferFill;
    const BYTE* buf = r.buffer;
    LzwTable::Code* const codes = t->codes;
    Int16 result = 1;

    while (out < end) {
        if (bits < width) {
            if (pos + 2 <= fill) {
                acc |= (Uint32(buf[pos]) << 8 | buf[pos + 1]) << (16 - bits);
                pos += 2;
                bits += 16;
            } else {
                while (bits < width) {
                    if (pos >= fill) {
                        r.bufferPos = pos;
                        if (!StripFill(engine, r)) {
                            result = 3;  // the strip ended inside the row
                            goto done;
                        }
                        pos = r.bufferPos;
                        fill = r.bufferFill;
                    }
                    acc |= Uint32(buf[pos++]) << (24 - bits);
                    bits += 8;
                }
            }
        }
        const Uint32 code = acc >> (32 - width);
        acc <<= width;
        bits -= width;

        if (code < 256 && prev != kLzwNoCode && next < kTableSize) {
            // The most frequent case: a single byte after a string.
            LzwTable::Code& added = codes[next];
            added.prefix = Uint16(prev);
            added.length = Uint16(codes[prev].length + 1);
            added.first = codes[prev].first;
            added.suffix = BYTE(code);
            if (++next == limit && width < kMaxWidth) limit = (1u << ++width) - 1;
            *out++ = BYTE(code);
            prev = code;
            continue;
        }
        if (code == kClear) {
            width = 9;
            limit = 511;
            next = kFirstFree;
            prev = kLzwNoCode;
            continue;
        }
        if (code == kEnd) {
            result = 3;
            break;
        }
        if (prev == kLzwNoCode) {
            // The first code after a clear must be a byte.
            if (code > 255) {
                result = 3;
                break;
            }
            *out++ = BYTE(code);
            prev = code;
            continue;
        }
        if (code > next || (code == next && next >= kTableSize)) {
            result = 3;  // a code past the table
            break;
        }
        if (next < kTableSize) {
            const Uint32 fromLength = codes[prev].length;
            const BYTE fromFirst = codes[prev].first;
            LzwTable::Code& added = codes[next];
            added.prefix = Uint16(prev);
            added.length = Uint16(fromLength + 1);
            added.first = fromFirst;
            added.suffix = code < next ? codes[code].first : fromFirst;
            if (++next == limit && width < kMaxWidth) limit = (1u << ++width) - 1;
        }
        const Uint32 len = codes[code].length;
        BYTE* target = len <= Uint32(end - out) ? out : t->stack + (kLzwCodes - len);
        BYTE* p = target + len - 1;
        Uint32 c = code;
        while (c > 255) {
            const LzwTable::Code& e = codes[c];
            *p-- = e.suffix;
            c = e.prefix;
        }
        *p = BYTE(c);
        if (target == out) {
            out += len;
        } else {
            Uint32 n = Uint32(end - out);
            std::memcpy(out, target, n);
            out = end;
            t->top = kLzwCodes - len + n;
            t->carryCount = len - n;
        }
        prev = code;
    }
done:
    r.bufferPos = pos;
    t->accumulator = acc;
    t->accumulatorBits = bits;
    t->codeWidth = width;
    t->maxCode = (1u << width) - 1;
    t->nextCode = next;
    t->previousCode = prev;
    if (prev != kLzwNoCode) t->firstChar = t->codes[prev].first;
    return result;
}
