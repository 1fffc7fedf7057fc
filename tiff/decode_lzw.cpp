// LZW rows: the strings of one strip run on across its rows. A strip that
// fits into 8 MB is decoded whole at its first row, each string copied from
// where its code's string was put before; a larger one row by row, each
// string followed back through its prefixes, bytes of a string that pass a
// row's end carried into the next row. Both take their codes from one bit
// reader, CodeBits.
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

constexpr Uint32 kWholeStripLimit = 8u << 20;
constexpr Uint32 kStripSlack = 16;
constexpr Uint32 kStripValues = 256;  // the byte values ahead of a strip's bytes

// The next code at which a table of this code width grows; none once it is
// the widest.
Uint32 growthLimit(Uint32 width) { return width < kMaxWidth ? (1u << width) - 1 : 0xFFFFFFFFu; }

// What runs on from one call of decodeCodes to the next: the bits not yet
// taken, the code width and the next free code.
struct CodeState {
    uint64_t acc = 0;
    Uint32 bits = 0;
    Uint32 width = 9;
    Uint32 next = kFirstFree;
};

// The codes' bits from the reader's position: acc holds the bits not yet
// taken, first bit highest; bits below the count are the stream's next bits
// already, so that a load may overlap them.
struct CodeBits {
    StripReader& r;
    uint64_t acc;
    Uint32 bits;
    const BYTE* in;
    uintptr_t fast;  // 8-byte loads may start up to here (0: none may)

    CodeBits(StripReader& reader, uint64_t a, Uint32 n) : r(reader), acc(a), bits(n), in(r.buffer + r.bufferPos) {
        fastEnd();
    }
    void fastEnd() { fast = r.bufferFill >= 8 ? uintptr_t(r.buffer + r.bufferFill - 8) : uintptr_t(0); }
    // At least width bits in acc; false when the data broke off first.
    __attribute__((always_inline)) bool fill(TTIF& engine, Uint32 width) {
        if (uintptr_t(in) <= fast) {
            // As many whole bytes as fit, from one 8-byte load: no branch
            // to guess.
            uint64_t v;
            std::memcpy(&v, in, 8);
            acc |= __builtin_bswap64(v) >> bits;
            in += 7 - (bits >> 3);
            bits |= 56;
            return true;
        }
        while (bits < width) {
            if (in >= r.buffer + r.bufferFill) {
                r.bufferPos = Uint32(in - r.buffer);
                if (!StripFill(engine, r)) return false;
                in = r.buffer + r.bufferPos;
                fastEnd();
            }
            acc |= uint64_t(*in++) << (56 - bits);
            bits += 8;
        }
        return true;
    }
    Uint32 take(Uint32 width) {
        const Uint32 code = Uint32(acc >> (64 - width));
        acc <<= width;
        bits -= width;
        return code;
    }
    // The reader goes on behind the bytes taken into acc.
    void park() { r.bufferPos = Uint32(in - r.buffer); }
};

// Reads codes from the reader's position and hands each to out until out
// is full: out.room() while it takes more; out.hasPrevious() once a string
// follows a clear; out.add(next, code) to enter code's successor string as
// next; out.putByte(code), out.putString(code) to put a string out;
// out.clear() at a clear code. kTifOk, or kTifUnreadable when the data broke
// off or broke the rules first.
template <class Out>
__attribute__((always_inline)) inline Int16 decodeCodes(TTIF& engine, StripReader& r, CodeState& state, Out& out) {
    CodeBits b(r, state.acc, state.bits);
    Uint32 width = state.width, next = state.next;
    Uint32 limit = growthLimit(width);
    auto grow = [&width, &limit] { limit = growthLimit(++width); };
    Int16 result = kTifOk;
    while (out.room()) {
        if (!b.fill(engine, width)) {
            result = kTifUnreadable;
            break;
        }
        const Uint32 code = b.take(width);
        if (code < 256 && out.hasPrevious()) {
            // The most frequent case: a single byte after a string.
            if (next < kTableSize) {
                out.add(next, code);
                if (++next == limit) grow();
            }
            out.putByte(code);
            // The next codes, while they are bytes too, from the same load.
            for (Uint32 more; b.bits >= width && (more = Uint32(b.acc >> (64 - width))) < 256 && out.room();) {
                b.take(width);
                if (next < kTableSize) {
                    out.add(next, more);
                    if (++next == limit) grow();
                }
                out.putByte(more);
            }
            continue;
        }
        if (code == kClear) {
            width = 9;
            limit = 511;
            next = kFirstFree;
            out.clear();
            continue;
        }
        if (code == kEnd) {
            result = kTifUnreadable;
            break;
        }
        if (!out.hasPrevious()) {
            // The first code after a clear must be a byte.
            if (code > 255) {
                result = kTifUnreadable;
                break;
            }
            out.putByte(code);
            continue;
        }
        if (code > next || (code == next && next >= kTableSize)) {
            result = kTifUnreadable;  // a code past the table
            break;
        }
        if (next < kTableSize) {
            out.add(next, code);
            if (++next == limit) grow();
        }
        out.putString(code);
    }
    b.park();
    state.acc = b.acc;
    state.bits = b.bits;
    state.width = width;
    state.next = next;
    return result;
}

// ---- a strip decoded whole ----------------------------------------------------------------

// The strip buffer of the byte values and at least `bytes`; false without
// memory.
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
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, kStripValues + bytes + kStripSlack);
    t->strip = h ? static_cast<BYTE*>(GlobalLock(h)) : nullptr;
    if (!t->strip) {
        if (h) GlobalFree(h);
        return false;
    }
    for (Uint32 c = 0; c < kStripValues; ++c) t->strip[c] = BYTE(c);
    t->stripCapacity = bytes;
    return true;
}

// Decodes the strip from the reader's position into t->strip behind the
// byte values, up to `total` bytes; t->stripBytes receives how many came.
// Every code's string lies in the buffer, a byte's among the byte values, so
// that each code is one copy from where its string was put before. Adding a
// code enters the previous string and one byte more: the byte that the
// string which follows puts right behind it. A clear makes 257 the next
// code, whose entry is never read: the first code after it adds nothing
// that counts, and any code up to 257 is a byte or a clear or the end. 1,
// or 3 when the data broke off or broke the rules before the end.
__attribute__((noinline)) Int16 decodeStrip(TTIF& engine, StripReader& r, LzwTable* t, Uint32 total) {
    BYTE* const base = t->strip;
    uint64_t* const span = t->span;
    for (Uint32 c = 0; c < kStripValues; ++c) span[c] = c | uint64_t(1) << 32;
    const Uint32 end = kStripValues + total;
    Uint32 at = kStripValues, prevLength = 0;
    CodeBits b(r, 0, 0);
    Uint32 width = 9, next = kEnd;
    Int16 result = kTifOk;
    while (at < end) {
        if (b.bits < width && !b.fill(engine, width)) {
            result = kTifUnreadable;
            break;
        }
        const Uint32 code = b.take(width);
        if (code >= next || code - kClear < 2) {
            if (code == kClear) {
                width = 9;
                next = kEnd;
                continue;
            }
            // The end before the strip's bytes, or a code past the table.
            if (code == kEnd || code > next || next == kTableSize) {
                result = kTifUnreadable;
                break;
            }
        }
        // A full table takes no more; the entry past it is never read.
        span[next] = (at - prevLength) | uint64_t(prevLength + 1) << 32;
        if (next < kTableSize) {
            ++next;
            // The width grows as the next code reaches its largest value.
            if (((next + 1) >> width) != 0 && width < kMaxWidth) ++width;
        }
        const uint64_t e = span[code];
        const Uint32 from = Uint32(e);
        Uint32 length = Uint32(e >> 32);
        if (length > end - at) length = end - at;
        BYTE* const o = base + at;
        if (length <= 16 && from + 16 <= at) {
            // A short string in one fixed-size move; the spare bytes behind
            // it are overwritten by the strings that follow.
            std::memcpy(o, base + from, 16);
        } else if (from + length <= at) {
            std::memcpy(o, base + from, length);
        } else {
            for (Uint32 k = 0; k < length; ++k) o[k] = base[from + k];  // overlaps its own start
        }
        prevLength = length;
        at += length;
    }
    b.park();
    t->stripBytes = at - kStripValues;
    return result;
}

// Decodes the strip that begins at the current row whole into the strip
// buffer when it has more than one row and fits; the rows then come from
// there.
void startStrip(TTIF& engine, StripReader& r, LzwTable* t) {
    t->stripMode = 0;
    const Uint32 rps = r.dir.rowsPerStrip;
    // The rows left in this strip from the current one.
    Uint32 left = rps - r.currentRow % rps;
    if (left > r.dir.imageLength - r.currentRow) left = r.dir.imageLength - r.currentRow;
    const uint64_t total = uint64_t(left) * r.dir.rowBytes;
    if (left > 1 && total <= kWholeStripLimit && stripBuffer(t, Uint32(total))) {
        decodeStrip(engine, r, t, Uint32(total));
        t->stripRead = 0;
        t->stripMode = 1;
    }
}

// ---- a strip decoded row by row -------------------------------------------------------------

// Strings put into one row, each followed back through its prefixes; the
// bytes of a string past the row's end wait in the table's stack.
struct RowOut {
    LzwTable* const t;
    LzwTable::Code* const codes;
    BYTE* out;
    BYTE* const end;
    Uint32 prev;

    bool room() const { return out < end; }
    bool hasPrevious() const { return prev != kLzwNoCode; }
    void clear() { prev = kLzwNoCode; }
    void add(Uint32 next, Uint32 code) {
        LzwTable::Code& added = codes[next];
        const LzwTable::Code& from = codes[prev];
        added.prefix = Uint16(prev);
        added.length = Uint16(from.length + 1);
        added.first = from.first;
        added.suffix = code < next ? codes[code].first : from.first;
    }
    void putByte(Uint32 code) {
        *out++ = BYTE(code);
        prev = code;
    }
    void putString(Uint32 code) {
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
            const Uint32 n = Uint32(end - out);
            std::memcpy(out, target, n);
            out = end;
            t->top = kLzwCodes - len + n;
            t->carryCount = len - n;
        }
        prev = code;
    }
};

// Decodes one row of a strip decoded row by row: first the bytes carried
// from the string that passed the last row's end, then codes.
Int16 decodeRow(TTIF& engine, StripReader& r, LzwTable* t, BYTE* row) {
    BYTE* out = row;
    BYTE* const end = row + r.dir.rowBytes;
    if (t->carryCount) {
        const Uint32 n = t->carryCount < Uint32(end - out) ? t->carryCount : Uint32(end - out);
        std::memcpy(out, t->stack + t->top, n);
        out += n;
        t->top += n;
        t->carryCount -= n;
    }
    RowOut sink{t, t->codes, out, end, t->previousCode};
    CodeState state;
    state.acc = t->accumulator;
    state.bits = t->accumulatorBits;
    state.width = t->codeWidth;
    state.next = t->nextCode;
    const Int16 result = decodeCodes(engine, r, state, sink);
    t->accumulator = state.acc;
    t->accumulatorBits = state.bits;
    t->codeWidth = state.width;
    t->maxCode = (1u << state.width) - 1;
    t->nextCode = state.next;
    t->previousCode = sink.prev;
    if (sink.prev != kLzwNoCode) t->firstChar = t->codes[sink.prev].first;
    return result;
}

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

Int16 LzwDecodeRowAt(TTIF& engine, StripReader& r, BYTE* row, const BYTE** from) {
    *from = row;
    LzwTable* t = r.lzw;
    if (!t) return kTifNoMemory;
    if (t->resetPending) {
        freshTable(t);
        startStrip(engine, r, t);
    }
    if (!t->stripMode) return decodeRow(engine, r, t, row);
    const Uint32 rowBytes = r.dir.rowBytes;
    if (t->stripBytes - t->stripRead < rowBytes) return kTifUnreadable;  // the strip ended before this row
    *from = t->strip + kStripValues + t->stripRead;
    t->stripRead += rowBytes;
    return kTifOk;
}

Int16 LzwDecodeRow(TTIF& engine, StripReader& r, BYTE* row) {
    const BYTE* from = row;
    const Int16 result = LzwDecodeRowAt(engine, r, row, &from);
    if (result == kTifOk && from != row) std::memcpy(row, from, r.dir.rowBytes);
    return result;
}
