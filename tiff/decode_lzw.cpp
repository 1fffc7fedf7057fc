// LZW rows: the strings of one strip run on across its rows. A strip that
// fits into 8 MB is decoded whole at its first row, each string copied from
// where its code's string was put before; a larger one row by row, each
// string followed back through its prefixes, bytes of a string that pass a
// row's end carried into the next row. Both read the codes and grow the
// table in one loop, decodeCodes, with what they put out as its parameter.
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

// The next code at which a table of this code width grows; none once it is
// the widest.
Uint32 growthLimit(Uint32 width) { return width < kMaxWidth ? (1u << width) - 1 : 0xFFFFFFFFu; }

// What runs on from one call of decodeCodes to the next: the bits not yet
// taken (first bit highest; bits below the count are the stream's next bits
// already, so that a load may overlap them), the code width and the next
// free code.
struct CodeState {
    uint64_t acc = 0;
    Uint32 bits = 0;
    Uint32 width = 9;
    Uint32 next = kFirstFree;
};

// Reads codes from the reader's position and hands each to out until out
// is full: out.room() while it takes more; out.hasPrevious() once a string
// follows a clear; out.add(next, code) to enter code's successor string as
// next; out.putByte(code), out.putString(code) to put a string out;
// out.clear() at a clear code. kTifOk, or kTifUnreadable when the data broke
// off or broke the rules first.
template <class Out>
__attribute__((always_inline)) inline Int16 decodeCodes(TTIF& engine, StripReader& r, CodeState& state, Out& out) {
    uint64_t acc = state.acc;
    Uint32 bits = state.bits, width = state.width, next = state.next;
    Uint32 limit = growthLimit(width);
    auto grow = [&width, &limit] { limit = growthLimit(++width); };
    const BYTE* in = r.buffer + r.bufferPos;
    // 8-byte loads may start up to here (0: none may).
    auto fastEnd = [&r] { return r.bufferFill >= 8 ? uintptr_t(r.buffer + r.bufferFill - 8) : uintptr_t(0); };
    uintptr_t fast = fastEnd();
    Int16 result = kTifOk;
    while (out.room()) {
        if (uintptr_t(in) <= fast) {
            // As many whole bytes as fit, from one 8-byte load, before every
            // code: no branch to guess.
            uint64_t v;
            std::memcpy(&v, in, 8);
            acc |= __builtin_bswap64(v) >> bits;
            in += 7 - (bits >> 3);
            bits |= 56;
        } else {
            while (bits < width) {
                if (in >= r.buffer + r.bufferFill) {
                    r.bufferPos = Uint32(in - r.buffer);
                    if (!StripFill(engine, r)) {
                        result = kTifUnreadable;
                        goto done;
                    }
                    in = r.buffer + r.bufferPos;
                    fast = fastEnd();
                }
                acc |= uint64_t(*in++) << (56 - bits);
                bits += 8;
            }
        }
        const Uint32 code = Uint32(acc >> (64 - width));
        acc <<= width;
        bits -= width;
        if (code < 256 && out.hasPrevious()) {
            // The most frequent case: a single byte after a string.
            if (next < kTableSize) {
                out.add(next, code);
                if (++next == limit) grow();
            }
            out.putByte(code);
            // The next codes, while they are bytes too, from the same load.
            for (Uint32 more; bits >= width && (more = Uint32(acc >> (64 - width))) < 256 && out.room();) {
                acc <<= width;
                bits -= width;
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
done:
    r.bufferPos = Uint32(in - r.buffer);
    state.acc = acc;
    state.bits = bits;
    state.width = width;
    state.next = next;
    return result;
}

// ---- a strip decoded whole ----------------------------------------------------------------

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

// Strings put into the strip buffer, each copied from where its code's
// string was put before. Where each code's string was put lies over the
// table's start array: a code's string ends one byte past where the string
// after it was put, which is the next code's start. Adding a code stores
// both starts in one move, so that the string that follows needs no store
// of its own. No previous string is a previous length of 0.
struct StripOut {
    BYTE* const base;
    Uint32* const starts;
    const Uint32 total;
    Uint32 at = 0;  // bytes put so far: where the next string goes
    Uint32 prevStart = 0, prevLength = 0;

    bool room() const { return at < total; }
    bool hasPrevious() const { return prevLength != 0; }
    void clear() { prevLength = 0; }
    // The new string is the previous one and the next byte: it starts
    // where the previous one was put.
    void add(Uint32 code, Uint32) {
        const uint64_t e = prevStart | uint64_t(at) << 32;
        std::memcpy(starts + code, &e, 8);
    }
    void putByte(Uint32 code) {
        base[at] = BYTE(code);
        prevStart = at++;
        prevLength = 1;
    }
    void putString(Uint32 code) {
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
};

static_assert(sizeof LzwTable::start >= 4 * (kTableSize + 1), "room for every code's start and the one after");

// Decodes the strip from the reader's position into t->strip, up to `total`
// bytes; t->stripBytes receives how many came. 1, or 3 when the data broke
// off or broke the rules before the end. Kept out of the row decoder so
// that its loop has the registers to itself.
__attribute__((noinline)) Int16 decodeStrip(TTIF& engine, StripReader& r, LzwTable* t, Uint32 total) {
    StripOut out{t->strip, t->start, total};
    CodeState state;
    const Int16 result = decodeCodes(engine, r, state, out);
    t->stripBytes = out.at;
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
    *from = t->strip + t->stripRead;
    t->stripRead += rowBytes;
    return kTifOk;
}

Int16 LzwDecodeRow(TTIF& engine, StripReader& r, BYTE* row) {
    const BYTE* from = row;
    const Int16 result = LzwDecodeRowAt(engine, r, row, &from);
    if (result == kTifOk && from != row) std::memcpy(row, from, r.dir.rowBytes);
    return result;
}
