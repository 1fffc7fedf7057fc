// LZW rows: the strings of one strip run on across its rows. A strip that
// fits into 8 MB is decoded whole at its first row, each string copied from
// where its code's string was put before; a larger one row by row, bytes of
// a string that pass a row's end carried into the next row.
#include <cstdint>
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

constexpr Uint32 kWholeStripLimit = 8u << 20;
constexpr Uint32 kStripSlack = 16;

// The strip buffer of at least `bytes`; false without memory.
bool stripBuffer(LzwTable* t, Uint32 bytes) {
    if (t->strip && t->stripCapacity >= bytes) return true;
    if (t->strip) {
        HGLOBAL old = GlobalHandle(t->strip);
        GlobalUnlock(old);
        GlobalFree(old);
        t->strip = nullptr;
        t->stripCapacity = 0;
    }
    // Room behind the strip for the short strings' fixed-size moves.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes + kStripSlack);
    t->strip = h ? static_cast<BYTE*>(GlobalLock(h)) : nullptr;
    if (!t->strip) {
        if (h) GlobalFree(h);
        return false;
    }
    t->stripCapacity = bytes;
    return true;
}

// Decodes the strip from the reader's position into t->strip, up to `total`
// bytes; t->stripBytes receives how many came. 1, or 3 when the data broke
// off or broke the rules before the end. Kept out of the row decoder, and
// with few live values (no previous string is a previous length of 0), so
// that its loop has the registers to itself.
__attribute__((noinline)) Int16 decodeStrip(TTIF& engine, StripReader& r, LzwTable* t, Uint32 total) {
    BYTE* const base = t->strip;
    Uint32 at = 0;  // bytes put so far: where the next string goes
    // Where each code's string was put, over the table's start array: a
    // code's string ends one byte past where the string after it was put,
    // which is the next code's start. Adding a code stores both starts in
    // one move, so that the string that follows needs no store of its own.
    Uint32* const starts = t->start;
    static_assert(sizeof t->start >= 4 * (kTableSize + 1), "room for every code's start and the one after");
    auto add = [starts](Uint32 code, Uint32 from, Uint32 after) {
        const uint64_t e = from | uint64_t(after) << 32;
        std::memcpy(starts + code, &e, 8);
    };
    // The bits not yet taken, first bit highest; bits below the count are
    // the stream's next bits already, so that a load may overlap them.
    uint64_t acc = 0;
    Uint32 bits = 0, width = 9, next = kFirstFree;
    // The next code at which the width grows; none once it is the widest.
    Uint32 limit = 511;
    auto grow = [&width, &limit] { limit = ++width < kMaxWidth ? (1u << width) - 1 : 0xFFFFFFFFu; };

    Uint32 prevStart = 0, prevLength = 0;
    const BYTE* in = r.buffer + r.bufferPos;
    // 8-byte loads may start up to here (0: none may).
    auto fastEnd = [&r] { return r.bufferFill >= 8 ? uintptr_t(r.buffer + r.bufferFill - 8) : uintptr_t(0); };
    uintptr_t fast = fastEnd();
    Int16 result = 1;
    while (at < total) {
        if (uintptr_t(in) <= fast) {
            // As many whole bytes as fit, from one 8-byte load, before every
            // code: no branch to guess.
            uint64_t v;
            std::memcpy(&v, in, 8);
            acc |= __builtin_bswap64(v) >> bits;
            in += 7 - (bits >> 3);
            bits |= 56;
        } else if (bits < width) {
            {
                while (bits < width) {
                    if (in >= r.buffer + r.bufferFill) {
                        r.bufferPos = Uint32(in - r.buffer);
                        if (!StripFill(engine, r)) {
                            result = 3;
                            goto done;
                        }
                        in = r.buffer + r.bufferPos;
                        fast = fastEnd();
                    }
                    acc |= uint64_t(*in++) << (56 - bits);
                    bits += 8;
                }
            }
        }
        const Uint32 code = Uint32(acc >> (64 - width));
        acc <<= width;
        bits -= width;
        if (code < 256 && prevLength != 0) {
            // The most frequent case: a single byte after a string.
            if (next < kTableSize) {
                add(next, prevStart, at);
                if (++next == limit) grow();
            }
            base[at] = BYTE(code);
            prevStart = at++;
            prevLength = 1;
            // The next codes, while they are bytes too, from the same load.
            for (Uint32 more; bits >= width && (more = Uint32(acc >> (64 - width))) < 256 && at < total;) {
                acc <<= width;
                bits -= width;
                if (next < kTableSize) {
                    add(next, prevStart, at);
                    if (++next == limit) grow();
                }
                base[at] = BYTE(more);
                prevStart = at++;
            }
            continue;
        }
        if (code == kClear) {
            width = 9;
            limit = 511;
            next = kFirstFree;
            prevLength = 0;
            continue;
        }
        if (code == kEnd) {
            result = 3;
            break;
        }
        if (prevLength == 0) {
            if (code > 255) {
                result = 3;
                break;
            }
            base[at] = BYTE(code);
            prevStart = at++;
            prevLength = 1;
            continue;
        }
        if (code > next || (code == next && next >= kTableSize)) {
            result = 3;
            break;
        }
        if (next < kTableSize) {
            // The new string is the previous one and the next byte: it
            // starts where the previous one was put.
            add(next, prevStart, at);
            if (++next == limit) grow();
        }
        uint64_t e;
        std::memcpy(&e, starts + code, 8);
        Uint32 length = Uint32(e >> 32) - Uint32(e) + 1;
        if (length > total - at) length = total - at;
        BYTE* const o = base + at;
        const BYTE* from = base + Uint32(e);
        if (length <= 16 && from + 16 <= o) {
            // A short string in one fixed-size move; the spare bytes
            // behind it are overwritten by the strings that follow.
            std::memcpy(o, from, 16);
        } else if (from + length <= o) {
            std::memcpy(o, from, length);
        } else {
            for (Uint32 k = 0; k < length; ++k) o[k] = from[k];  // overlaps its own start
        }
        prevStart = at;
        prevLength = length;
        at += length;
    }
done:
    r.bufferPos = Uint32(in - r.buffer);
    t->stripBytes = at;
    return result;
}

}  // namespace

Int16 LzwDecodeRow(TTIF& engine, StripReader& r, BYTE* row) {
    LzwTable* t = r.lzw;
    if (!t) return 6;
    const Uint32 rowBytes = r.dir.rowBytes;
    if (t->resetPending) {
        freshTable(t);
        t->stripMode = 0;
        // The rows left in this strip from the current one.
        Uint32 rps = r.dir.rowsPerStrip;
        Uint32 left = rps - r.currentRow % rps;
        if (left > r.dir.imageLength - r.currentRow) left = r.dir.imageLength - r.currentRow;
        uint64_t total = uint64_t(left) * rowBytes;
        if (left > 1 && total <= kWholeStripLimit && stripBuffer(t, Uint32(total))) {
            decodeStrip(engine, r, t, Uint32(total));
            t->stripRead = 0;
            t->stripMode = 1;
        }
    }
    if (t->stripMode) {
        if (t->stripBytes - t->stripRead < rowBytes) return 3;  // the strip ended before this row
        std::memcpy(row, t->strip + t->stripRead, rowBytes);
        t->stripRead += rowBytes;
        return 1;
    }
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
