// LZW rows: the strings of one strip run on across its rows. A strip that
// fits into 8 MB is decoded whole at its first row, each short string put
// from its code's entry, a longer one copied from where it was put before
// (decodeStrip); a larger one row by
// row, each string followed back through its prefixes, bytes of a string
// that pass a row's end carried into the next row (decodeCodes). Both take
// their bits through holdBits.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "tiff/codec.h"
#include "tiff/imagehandle.h"

namespace {

constexpr Uint32 kClear = 256;
constexpr Uint32 kEnd = 257;
constexpr Uint32 kFirstFree = 258;
constexpr Uint32 kTableSize = 4096;
constexpr Uint32 kMaxWidth = 12;

constexpr Uint32 kWholeStripLimit = 8u << 20;

// The next code at which a table of this code width grows; none once it is
// the widest.
Uint32 growthLimit(Uint32 width) { return width < kMaxWidth ? (1u << width) - 1 : 0xFFFFFFFFu; }

// Where 8-byte loads of the strip buffer may start up to (0: none may).
uintptr_t fastLoads(const StripReader& r) {
    return r.bufferFill >= 8 ? uintptr_t(r.buffer + r.bufferFill - 8) : uintptr_t(0);
}

// Puts as many whole bytes as fit into acc from one 8-byte load at in, no
// branch to guess: at least 56 bits are then held. acc holds `bits` not yet
// taken, first bit highest; bits below the count are the stream's next bits
// already, so that a load may overlap them.
__attribute__((always_inline)) inline void loadBits(uint64_t& acc, Uint32& bits, const BYTE*& in) {
    uint64_t v;
    std::memcpy(&v, in, 8);
    acc |= __builtin_bswap64(v) >> bits;
    in += 7 - (bits >> 3);
    bits |= 56;
}

// Puts at least `width` bits into acc from the strip buffer at in: with
// loadBits while the buffer holds 8 more bytes, else byte by byte, refilling
// the buffer. False when the data broke off.
__attribute__((always_inline)) inline bool holdBits(TTIF& engine, StripReader& r, uint64_t& acc, Uint32& bits,
                                                    const BYTE*& in, uintptr_t& fast, Uint32 width) {
    if (uintptr_t(in) <= fast) {
        loadBits(acc, bits, in);
        return true;
    }
    while (bits < width) {
        if (in >= r.buffer + r.bufferFill) {
            r.bufferPos = Uint32(in - r.buffer);
            if (!StripFill(engine, r)) return false;
            in = r.buffer + r.bufferPos;
            fast = fastLoads(r);
        }
        acc |= uint64_t(*in++) << (56 - bits);
        bits += 8;
    }
    return true;
}

// What runs on from one row's codes to the next: the bits not yet taken,
// the code width and the next free code.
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
    uintptr_t fast = fastLoads(r);
    Int16 result = kTifOk;
    while (out.room()) {
        if (!holdBits(engine, r, acc, bits, in, fast, width)) {
            result = kTifUnreadable;
            break;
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
    r.bufferPos = Uint32(in - r.buffer);
    state.acc = acc;
    state.bits = bits;
    state.width = width;
    state.next = next;
    return result;
}

// ---- a strip decoded whole ----------------------------------------------------------------

// Strings up to this long are put from their entry's head; longer ones are
// moved from where they were put before, in pieces of kPiece bytes. Either
// may write spare bytes behind the string, which the strings that follow
// overwrite.
constexpr Uint32 kHead = 8;
constexpr Uint32 kPiece = 16;
// Codes taken from one 8-byte load: at least 56 bits.
constexpr Uint32 kRun = 4;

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
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes);
    t->strip = h ? static_cast<BYTE*>(GlobalLock(h)) : nullptr;
    if (!t->strip) {
        if (h) GlobalFree(h);
        return false;
    }
    t->stripCapacity = bytes;
    return true;
}

// Decodes the strip from the reader's position into t->strip, up to `total`
// bytes; t->stripBytes receives how many came. Each code's entry (t->spans)
// keeps its string's first bytes, so that a short string is one store with
// no load of what was just put; a long one is moved from where it was put.
// The code entered before a string is put is the previous string and the
// first byte of this one, which lie side by side in the strip. 1, or 3 when
// the data broke off or broke the rules before the end. Kept out of the row
// decoder so that its loop has the registers to itself.
__attribute__((noinline)) Int16 decodeStrip(TTIF& engine, StripReader& r, LzwTable* t, Uint32 total) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a head's first byte is its lowest");
    BYTE* const base = t->strip;
    LzwTable::Span* const spans = t->spans;
    Uint32 at = 0;  // where the next string goes
    // The previous string: its head and length; it ends at `at`.
    uint64_t prevHead = 0;
    Uint32 prevLength = 0;
    // The next code is kEnd while no string follows a clear.
    Uint32 width = 9, limit = growthLimit(width), next = kEnd;
    uint64_t acc = 0;
    Uint32 bits = 0;
    const BYTE* in = r.buffer + r.bufferPos;
    uintptr_t fast = fastLoads(r);
    // The entry of a code that follows the previous string and begins with
    // `first`.
    auto made = [&](uint64_t first) {
        return LzwTable::Span{prevLength < kHead ? prevHead | first << 8 * prevLength : prevHead, at - prevLength,
                              prevLength + 1};
    };
    Int16 result = kTifOk;
    while (at < total) {
        // Codes that need no check but the two in the loop below, as long as
        // no code can meet a width change, a full table, the buffer's last 8
        // bytes or the strip's end: a code takes at most 2 bytes of the
        // buffer (and an 8-byte load no more than 16 ahead of them), a
        // short string at most kHead bytes of the strip.
        const uintptr_t ahead = uintptr_t(in) < fast ? fast - uintptr_t(in) : 0;
        Uint32 stop = limit - 1 < kTableSize ? limit - 1 : kTableSize;
        if (ahead < 2 * uintptr_t(stop - next) + 16) stop = next + (ahead > 16 ? Uint32((ahead - 16) / 2) : 0);
        if ((total - at) / kHead < stop - next) stop = next + (total - at) / kHead;
        if (next == kEnd) stop = next;
        // Runs of kRun codes of one width, the shifts fixed; true when a code
        // for the checked path was met (in `code`).
        Uint32 code = 0;
        auto run = [&](auto fixed) __attribute__((always_inline)) {
            constexpr Uint32 w = decltype(fixed)::value;
            while (stop - next >= kRun) {
                loadBits(acc, bits, in);
#pragma GCC unroll 4
                for (Uint32 k = 0; k < kRun; ++k) {
                    code = Uint32(acc >> (64 - w));
                    acc <<= w;
                    bits -= w;
                    // A clear, the end and long strings are the checked
                    // path's; so is a code met as it is made, or past the
                    // table.
                    if (code >= next) return true;
                    const LzwTable::Span e = spans[code];
                    if (e.length - 1 >= kHead) return true;
                    std::memcpy(base + at, &e.head, kHead);
                    spans[next++] = made(e.head & 0xFF);
                    prevHead = e.head;
                    prevLength = e.length;
                    at += e.length;
                }
            }
            return false;
        };
        const bool met = width == 9    ? run(std::integral_constant<Uint32, 9>())
                         : width == 10 ? run(std::integral_constant<Uint32, 10>())
                         : width == 11 ? run(std::integral_constant<Uint32, 11>())
                                       : run(std::integral_constant<Uint32, kMaxWidth>());
        if (!met) {
            if (!holdBits(engine, r, acc, bits, in, fast, width)) {
                result = kTifUnreadable;
                break;
            }
            code = Uint32(acc >> (64 - width));
            acc <<= width;
            bits -= width;
        }
        // The checked path: one code.
        if (code - kClear < 2 || code > next || next == kEnd) {
            if (code == kClear) {
                width = 9;
                limit = growthLimit(width);
                next = kEnd;
                continue;
            }
            // The end, a code past the table, or a first code not a byte.
            if (code == kEnd || code > next || code > 255) {
                result = kTifUnreadable;
                break;
            }
            base[at] = BYTE(code);
            prevHead = code;
            prevLength = 1;
            ++at;
            next = kFirstFree;
            continue;
        }
        // A code met as it is made is the previous string and its own first
        // byte. A full table takes no more.
        const bool justMade = code == next;
        LzwTable::Span e = spans[code];
        if (next < kTableSize) {
            spans[next] = made((justMade ? prevHead : e.head) & 0xFF);
            if (justMade) e = spans[next];
            if (++next == limit) limit = growthLimit(++width);
        }
        BYTE* const o = base + at;
        const BYTE* const from = base + e.start;
        Uint32 length = e.length;
        const Uint32 room = total - at;
        if (length <= kHead && room >= kHead) {
            std::memcpy(o, &e.head, kHead);
        } else if (length > kHead && room >= length + kPiece) {
            // The string's bytes lie before `at`, but the last of a string
            // just made, which is its first. A piece may reach past `at`
            // into what it writes: each is loaded whole before it is stored,
            // and the bytes of the string it moves lie before `at`.
            for (Uint32 k = 0; k < length; k += kPiece) std::memmove(o + k, from + k, kPiece);
            if (justMade) o[length - 1] = *from;
        } else {
            // Near the strip's end: byte by byte, as far as the strip goes.
            if (length > room) length = room;
            for (Uint32 k = 0; k < length; ++k) o[k] = k < kHead ? BYTE(e.head >> 8 * k) : from[k];
        }
        prevHead = e.head;
        prevLength = length;
        at += length;
    }
    r.bufferPos = Uint32(in - r.buffer);
    t->stripBytes = at;
    return result;
}

static_assert(sizeof LzwTable::spans / sizeof(LzwTable::Span) > kTableSize, "room for the entry past a full table");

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
