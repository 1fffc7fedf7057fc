// CCITT rows: modified Huffman, T.4 one- and two-dimensional (each row's tag
// bit choosing its coding) and T.6. One-dimensional rows paint their black
// runs into a row that starts white; two-dimensional ones are written word by
// word from the changes they record. Modes are found with one lookup of 7
// bits, run codes with one of 9 (white) or 8 (black) bits, and the rare
// longer ones with a second of 12 or 13. Damaged data ends the row, its
// remainder left white.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tiff/byteops.h"
#include "tiff/codec.h"
#include "tiff/faxcodes.h"
#include "tiff/imagehandle.h"

namespace {

// kLonger: a code longer than the first lookup's bits; the whole lookup decides.
enum : Uint8 { kTerminating, kMakeUp, kEol, kInvalid, kLonger };

struct RunEntry {
    Uint16 run;
    Uint8 length;
    Uint8 kind;
};

enum : Uint8 { kModeNone, kModePass, kModeHorizontal, kModeVertical, kModeExtension };

struct ModeEntry {
    Uint8 mode;
    Uint8 length;
    Int8 offset;  // vertical modes: a1 - b1
    Uint8 unused;
};

// Bits of the first run lookup: the common codes are no longer.
constexpr unsigned kWhiteFirstBits = 9, kBlackFirstBits = 8;

struct Tables {
    RunEntry white[4096];
    RunEntry black[8192];
    RunEntry whiteFirst[1 << kWhiteFirstBits];
    RunEntry blackFirst[1 << kBlackFirstBits];
    ModeEntry mode[128];
};

// The first lookup of `first` bits: the whole lookup's entry where all
// entries it covers agree, else kLonger.
void fillFirst(RunEntry* table, unsigned first, const RunEntry* whole, unsigned bits) {
    const Uint32 span = 1u << (bits - first);
    for (Uint32 i = 0; i < (1u << first); ++i) {
        const RunEntry* e = whole + i * span;
        bool same = true;
        for (Uint32 k = 1; k < span && same; ++k)
            same = e[k].run == e->run && e[k].length == e->length && e[k].kind == e->kind;
        table[i] = same ? *e : RunEntry{0, 0, kLonger};
    }
}

void fillRuns(RunEntry* table, unsigned bits, const FaxCode* codes) {
    for (unsigned i = 0; i < (1u << bits); ++i) table[i] = RunEntry{0, 0, kInvalid};
    auto put = [&](Uint32 code, unsigned length, RunEntry e) {
        Uint32 first = code << (bits - length);
        for (Uint32 k = 0; k < (1u << (bits - length)); ++k) table[first + k] = e;
    };
    for (int v = 0; v < kFaxCodeCount; ++v) {
        Uint16 run = Uint16(v < 64 ? v : (v - 63) * 64);
        put(codes[v].bits, codes[v].length, RunEntry{run, codes[v].length, Uint8(v < 64 ? kTerminating : kMakeUp)});
    }
    put(1, 12, RunEntry{0, 12, kEol});
}

Tables buildTables() {
    Tables t;
    fillRuns(t.white, 12, kWhiteCodes);
    fillRuns(t.black, 13, kBlackCodes);
    fillFirst(t.whiteFirst, kWhiteFirstBits, t.white, 12);
    fillFirst(t.blackFirst, kBlackFirstBits, t.black, 13);
    struct ModeCode {
        Uint8 code, length, mode;
        Int8 offset;
    } modes[] = {{1, 1, kModeVertical, 0},   {3, 3, kModeVertical, 1},   {3, 6, kModeVertical, 2},
                 {3, 7, kModeVertical, 3},   {2, 3, kModeVertical, -1},  {2, 6, kModeVertical, -2},
                 {2, 7, kModeVertical, -3},  {1, 3, kModeHorizontal, 0}, {1, 4, kModePass, 0},
                 {1, 7, kModeExtension, 0}};
    for (auto& m : t.mode) m = ModeEntry{kModeNone, 0, 0, 0};
    for (const ModeCode& m : modes) {
        unsigned first = unsigned(m.code) << (7 - m.length);
        for (unsigned k = 0; k < (1u << (7 - m.length)); ++k) t.mode[first + k] = ModeEntry{m.mode, m.length, m.offset, 0};
    }
    return t;
}

// Taken at every row: inlined, the table is built once behind the guard.
[[gnu::always_inline]] inline const Tables& tables() {
    static const Tables t = buildTables();
    return t;
}

// The strip's bits, most significant first: acc holds count of them at its
// top; bits behind them are 0 or the bits that follow in the buffer. The
// decoding loops keep a copy in locals and take bytes from the buffer eight
// at a time.
struct Bits {
    uint64_t acc;
    Uint32 count;
};

// Each byte of v with its bits in reverse order. Out of line, so that the
// common fill order does not pay for it.
[[gnu::noinline]] uint64_t reverseBytes(uint64_t v) {
    v = (v >> 1 & 0x5555555555555555u) | (v & 0x5555555555555555u) << 1;
    v = (v >> 2 & 0x3333333333333333u) | (v & 0x3333333333333333u) << 2;
    return (v >> 4 & 0x0F0F0F0F0F0F0F0Fu) | (v & 0x0F0F0F0F0F0F0F0Fu) << 4;
}

// Eight buffer bytes, the first at the top, bit-reversed for FillOrder 2.
inline uint64_t load64(const BYTE* p, bool reversed) {
    uint64_t v = 0;
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&v, p, 8);
    v = __builtin_bswap64(v);
#else
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
#endif
    return reversed ? reverseBytes(v) : v;
}

// The strip's bits: the reader's buffer, its next byte (pos) and its end
// (fill), and the bits it kept from the last row; zeros once the data has
// ended.
struct BitReader {
    TTIF& engine;
    StripReader& r;
    const Tables& t;
    const BYTE* buffer;
    bool reversed;
    bool ended = false;
    Uint32 pos;
    Uint32 fill;
    Bits b;

    BitReader(TTIF& e, StripReader& reader)
        : engine(e), r(reader), t(tables()), buffer(reader.buffer), reversed(reader.dir.fillOrder == 2),
          pos(reader.bufferPos), fill(reader.bufferFill), b{uint64_t(reader.bitBuffer) << 32, reader.bitCount} {}
    // The bits not taken go back: whole bytes to the buffer until at most 32
    // are held, as the reader keeps them between rows.
    ~BitReader() {
        if (b.count > 32) {
            Uint32 back = (b.count - 25) / 8;
            pos -= back;
            b.count -= 8 * back;
        }
        r.bufferPos = pos;
        r.bitCount = b.count;
        r.bitBuffer = b.count ? Uint32(b.acc >> 32) & ~(0xFFFFFFFFu >> (b.count - 1) >> 1) : 0;
    }
};

// At least n bits (n <= 25) held when the buffer has them, byte by byte,
// filling the buffer from the stream as it runs out; zeros past the data.
[[gnu::noinline]] Bits refill(BitReader& s, Bits b, Uint32 n) {
    StripReader& r = s.r;
    while (b.count < n) {
        if (s.pos >= s.fill) {
            r.bufferPos = s.pos;
            s.fill = StripFill(s.engine, r) ? r.bufferFill : 0;
            s.pos = r.bufferPos;
            if (!s.fill) {
                s.ended = true;
                b.count += 8;
                continue;
            }
        }
        BYTE v = s.buffer[s.pos++];
        if (s.reversed) v = kReversedBits[v];
        b.acc |= uint64_t(v) << (56 - b.count);
        b.count += 8;
    }
    return b;
}

inline void need(BitReader& s, Bits& b, Uint32 n) {
    if (b.count >= n) return;
    if (s.pos + 8 <= s.fill) {
        b.acc |= load64(s.buffer + s.pos, s.reversed) >> b.count;
        s.pos += (63 - b.count) >> 3;
        b.count |= 56;
    } else {
        b = refill(s, b, n);
    }
}
inline Uint32 top(const Bits& b, Uint32 n) { return Uint32(b.acc >> (64 - n)); }
inline void drop(Bits& b, Uint32 n) {
    b.acc <<= n;
    b.count -= n;
}

// Drops fill bits and an EOL when the row starts with one; true when it did.
bool skipEol(BitReader& s) {
    Bits& b = s.b;
    need(s, b, 16);
    if (top(b, 8) != 0) return false;
    // Zeros a byte at a time, then the EOL's closing 1 bit.
    for (Uint32 guard = 0; top(b, 8) == 0; ++guard) {
        if (s.ended && top(b, 32) == 0) return true;
        if (guard > s.r.bufferSize + 16) return true;
        drop(b, 8);
        need(s, b, 16);
    }
    while (!(b.acc >> 63)) drop(b, 1);
    drop(b, 1);
    return true;
}

// The next run of the colour, or -1 for a code that is no run.
inline Int32 runLength(BitReader& s, Bits& b, bool black) {
    Int32 total = 0;
    for (;;) {
        need(s, b, 13);
        RunEntry e = black ? s.t.blackFirst[top(b, kBlackFirstBits)] : s.t.whiteFirst[top(b, kWhiteFirstBits)];
        if (e.kind == kTerminating) {
            drop(b, e.length);
            return total + e.run;
        }
        if (e.kind == kLonger) e = black ? s.t.black[top(b, 13)] : s.t.white[top(b, 12)];
        if (e.kind == kInvalid || e.kind == kEol) return -1;
        drop(b, e.length);
        total += e.run;
        if (e.kind == kTerminating) return total;
        if (total > (1 << 30)) return -1;
    }
}

inline uint64_t rowWord(const BYTE* p) { return load64(p, false); }
inline void putRowWord(BYTE* p, uint64_t v) {
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
#else
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = BYTE(v);
#endif
}

// A row being painted: it starts all white, and black runs clear its bits,
// or set them where the row starts all 0 (BlackIsZero pages, whose DIB shows
// the code's white as 0).
template <bool kSet>
struct Row {
    BYTE* bytes;
    Uint32 size;  // the row's bytes; 3 more may be read and written back

    void white() const { std::memset(bytes, kSet ? 0 : 0xFF, size); }

    // Paints count pixels black from pixel `first` on.
    void black(Uint32 first, Uint32 count) const {
        if (!count) return;
        Uint32 fb = first >> 3, shift = first & 7;
        if (count <= 64 - shift && fb + 8 <= size + 3) {
            // Within one 64-bit word.
            const uint64_t mask = (~uint64_t(0) >> shift) & ~(~uint64_t(0) >> 1 >> (shift + count - 1));
            uint64_t w = rowWord(bytes + fb);
            putRowWord(bytes + fb, kSet ? w | mask : w & ~mask);
            return;
        }
        Uint32 last = first + count;  // exclusive
        Uint32 lb = last >> 3;
        auto apply = [&](Uint32 at, BYTE mask) { bytes[at] = kSet ? BYTE(bytes[at] | mask) : BYTE(bytes[at] & ~mask); };
        if (fb == lb) {
            apply(fb, BYTE((0xFFu >> shift) & ~(0xFFu >> (last & 7))));
            return;
        }
        apply(fb, BYTE(0xFFu >> shift));
        if (lb > fb + 1) std::memset(bytes + fb + 1, kSet ? 0xFF : 0, lb - fb - 1);
        if (last & 7) apply(lb, BYTE(~(0xFFu >> (last & 7))));
    }
};

// Positions a change-line array starts with: more as a row records them.
constexpr Uint32 kFirstLineEntries = 1024;

// The positions a change-line array may need at the page's width: up to
// 2 * width + 1 changes (a sound row records at most width + 2: one at 0
// when it starts black, two at the width when its last run is empty), then
// three end marks.
Uint32 mostLineEntries(Uint32 width) {
    uint64_t most = 2 * uint64_t(width) + 4;
    return most > 0xFFFFFFFFu ? 0xFFFFFFFFu : Uint32(most);
}

// Room in change-line array k for at least `entries` positions, growing it
// by doubling up to what the page's width may need, keeping what it holds;
// false without memory.
[[gnu::noinline]] bool growLine(StripReader& r, int k, Uint32 entries, Uint32 width) {
    const Uint32 most = mostLineEntries(width);
    uint64_t grown = std::max<uint64_t>(2 * uint64_t(r.lineCapacity[k]), kFirstLineEntries);
    grown = std::max<uint64_t>(std::min<uint64_t>(grown, most), entries);
    auto* at = static_cast<Int32*>(std::realloc(r.changeLines[k], size_t(grown) * sizeof(Int32)));
    if (!at) return false;
    r.changeLines[k] = at;
    r.lineCapacity[k] = Uint32(grown);
    return true;
}
inline bool lineRoom(StripReader& r, int k, Uint32 entries, Uint32 width) {
    return r.lineCapacity[k] >= entries || growLine(r, k, entries, width);
}

// The coding line of the row: changing elements recorded up to `limit`,
// with room for three end marks behind the last.
struct CodingLine {
    StripReader& r;
    int k;  // its change-line array
    Int32* at;
    Uint32 n = 0;
    Uint32 limit;
    Uint32 width;
    bool noMemory = false;
    Uint32 room = 0;  // below both limit and the array's room for n + 4

    void measure() { room = std::min(limit, r.lineCapacity[k] - 3); }
    bool put(Int32 v) {
        if (n < room) {
            at[n++] = v;
            return true;
        }
        return grow(v);
    }
    [[gnu::noinline]] bool grow(Int32 v) {
        if (n >= limit) return false;
        if (n + 4 > r.lineCapacity[k]) {
            if (!lineRoom(r, k, n + 4, width)) {
                noMemory = true;
                return false;
            }
            at = r.changeLines[k];
        }
        at[n++] = v;
        measure();
        return true;
    }
};

// One row coded one-dimensionally; true when it reached the row's end.
template <bool kSet>
bool Fax1DDecodeRow(BitReader& s, const Row<kSet>& row, Uint32 width, CodingLine* line) {
    Bits b = s.b;
    Uint32 pos = 0;
    bool black = false;
    bool complete = false;
    for (;;) {
        need(s, b, 16);
        if (top(b, 8) == 0) break;  // an EOL or the data's end
        Int32 run = runLength(s, b, black);
        if (run < 0) break;
        Uint32 n = Uint32(run) < width - pos ? Uint32(run) : width - pos;
        if (black) row.black(pos, n);
        pos += n;
        if (line && !line->put(Int32(pos))) break;
        if (pos >= width) {
            complete = true;
            break;
        }
        black = !black;
    }
    s.b = b;
    return complete;
}

// The bits of a word from bit b on, the first bit the top one.
struct FromBits {
    uint64_t bits[64];
    constexpr FromBits() : bits() {
        for (int b = 0; b < 64; ++b) bits[b] = ~uint64_t(0) >> b;
    }
    constexpr uint64_t operator[](Uint32 b) const { return bits[b]; }
};
constexpr FromBits kFrom;

// Writes the row's bytes from its coding line: changes start white, and an
// odd count's last run is black up to `end`. Each 64-bit word of the row is
// its colour at its start with every change in it flipping the bits from the
// change on; the bits past the last change are white. The line has room for
// two entries behind its n.
template <bool kSet>
void writeLine(BYTE* bytes, Uint32 rowBytes, Int32* at, Uint32 n, Int32 end) {
    if (n & 1) at[n++] = end;
    at[n] = -1;  // beyond every word
    const Uint32* next = reinterpret_cast<const Uint32*>(at);
    uint64_t black = 0;  // the colour at the word's start, 1 bits black
    Uint32 c = *next;
    BYTE* p = bytes;
    BYTE* const last = bytes + rowBytes / 8 * 8;
    for (Uint32 limit = 64;; limit += 64) {
        uint64_t v = black;
        for (; c < limit; c = *++next) v ^= kFrom[c & 63];
        black = 0 - (v & 1);
        v = kSet ? v : ~v;
        if (p == last) {
            for (Uint32 k = 0; k < rowBytes % 8; ++k) p[k] = BYTE(v >> (56 - 8 * k));
            return;
        }
        putRowWord(p, v);
        p += 8;
    }
}

// One row coded two-dimensionally against the reference line `ref` (ended by
// at least three entries of `width`); true when it reached the row's end.
// The row is painted from its coding line once its codes are read.
template <bool kSet>
bool Fax2DDecodeRow(BitReader& s, const Row<kSet>& row, Uint32 width, const Int32* ref, CodingLine& line) {
    const ModeEntry* modes = s.t.mode;
    const Int32 w = Int32(width);
    Bits b = s.b;
    bool complete = false;
    Int32 a0 = 0;
    // A run painted by a code whose changes found no room in the line.
    Uint32 lostFirst = 0, lostCount = 0;
    // b1, the reference line's first change past a0 of the colour opposite
    // a0's, is entry j: the first of j's parity past a0 (even entries start
    // black runs, odd ones white runs), sought after each code. The line
    // does not decrease and neither does a0, so j, kept at the colour's
    // parity, only moves forward. Where a vertical code's a1 lies at or past
    // b1, no change of the other parity before b1's successor lies past a1.
    // The first code's a0 lies before the row: b1 is entry 0.
    size_t j = 0;
    // The line's changes in locals; the line grows when they fill it. The
    // colour at a0 is black when their number is odd.
    Int32* at = line.at;
    Uint32 n = line.n, room = line.room;
    auto put = [&](Int32 v) {
        if (n < room) {
            at[n++] = v;
            return true;
        }
        line.n = n;
        const bool put = line.grow(v);
        at = line.at;
        n = line.n;
        room = line.room;
        return put;
    };
    // A width past 2^31 - 1 is complete at once.
    while (w >= 0) {
        need(s, b, 12);
        const ModeEntry m = modes[top(b, 7)];
        if (m.mode == kModeVertical) {
            drop(b, m.length);
            Int32 a1 = ref[j] + m.offset;
            if (a1 < a0 || a1 > w) break;
            if (!put(a1)) {
                if (n & 1) lostFirst = Uint32(a0), lostCount = Uint32(a1 - a0);
                break;
            }
            a0 = a1;
            // From entry 0 leftwards: the first odd entry.
            if (m.offset >= 0)
                ++j;
            else
                j = j ? j - 1 : 1;
        } else if (m.mode == kModeHorizontal) {
            drop(b, m.length);
            const bool black = n & 1;
            Int32 r1 = runLength(s, b, black);
            Int32 r2 = r1 < 0 ? -1 : runLength(s, b, !black);
            if (r2 < 0) break;
            int64_t a1 = int64_t(a0) + r1, a2 = a1 + r2;
            if (a1 > w) a1 = w;
            if (a2 > w) a2 = w;
            const Uint32 before = n;
            if (!put(Int32(a1)) || !put(Int32(a2))) {
                n = before;
                if (black)
                    lostFirst = Uint32(a0), lostCount = Uint32(a1 - a0);
                else
                    lostFirst = Uint32(a1), lostCount = Uint32(a2 - a1);
                break;
            }
            a0 = Int32(a2);
        } else if (m.mode == kModePass) {
            drop(b, m.length);
            Int32 b2 = ref[j + 1];
            a0 = b2 < w ? b2 : w;
        } else {
            break;  // an EOL, the data's end or an extension
        }
        if (a0 >= w) {
            complete = true;
            break;
        }
        while (ref[j] <= a0) j += 2;
    }
    s.b = b;
    line.n = n;
    writeLine<kSet>(row.bytes, row.size, at, n, a0);
    row.black(lostFirst, lostCount);
    return complete || w < 0;
}

// The reference line: an all-white line until a row has completed.
inline const Int32* referenceLine(StripReader& r, Uint32 width) {
    int k = r.refOffset ? 1 : 0;
    if (!r.changeLines[k]) {
        if (!lineRoom(r, k, 4, width)) return nullptr;
        r.changeLines[k][0] = r.changeLines[k][1] = r.changeLines[k][2] = Int32(width);
    }
    return r.changeLines[k];
}

// Makes the coding line the next row's reference when the row is complete.
void finishLine(StripReader& r, CodingLine& line, Uint32 width, bool complete) {
    if (!complete) return;
    for (int k = 0; k < 3; ++k) line.at[line.n + k] = Int32(width);
    r.refOffset = r.refOffset ? 0 : r.lineBytes;
}

// The coding line of a row, in the array that is not the reference; its
// `at` is null without memory.
inline CodingLine codingLine(StripReader& r, Uint32 width) {
    int k = r.refOffset ? 0 : 1;
    // Three of mostLineEntries stay free for the end marks (the sum wraps
    // only past a width of 2^31 - 1).
    CodingLine line{r, k, nullptr, 0, 2 * width + 1, width};
    if (lineRoom(r, k, 4, width)) {
        line.at = r.changeLines[k];
        line.measure();
    }
    return line;
}

// The row's decoding, once for each start colour: all white (1 bits), or
// all 0 for BlackIsZero pages, whose DIB shows the code's white as 0.
template <bool kSet>
Int16 decodeRow(TTIF& engine, StripReader& r, BYTE* bytes, Uint16 compression) {
    const Uint32 width = r.dir.imageWidth;
    const Row<kSet> row{bytes, r.dir.rowBytes};
    BitReader bits(engine, r);
    if (compression == kCompressHuffman) {
        row.white();
        drop(bits.b, bits.b.count % 8);
        Fax1DDecodeRow(bits, row, width, nullptr);
        return kTifOk;
    }
    bool twoD = compression == kCompressGroup4;
    if (!twoD) {
        skipEol(bits);
        if (!(r.dir.t4Options & 1)) {
            row.white();
            Fax1DDecodeRow(bits, row, width, nullptr);
            return kTifOk;
        }
        // Each row's tag bit: 1 one-dimensional, 0 two-dimensional.
        need(bits, bits.b, 1);
        twoD = top(bits.b, 1) == 0;
        drop(bits.b, 1);
    }
    CodingLine line = codingLine(r, width);
    const Int32* ref = twoD || compression == kCompressGroup3 ? referenceLine(r, width) : nullptr;
    if (!line.at || !ref) {
        row.white();
        return kTifNoMemory;
    }
    // A two-dimensional row writes all its bytes; a one-dimensional one paints
    // its black runs.
    if (!twoD) row.white();
    bool complete = twoD ? Fax2DDecodeRow(bits, row, width, ref, line) : Fax1DDecodeRow(bits, row, width, &line);
    if (line.noMemory) return kTifNoMemory;
    finishLine(r, line, width, complete);
    return kTifOk;
}

Int16 decodeRow(TTIF& engine, StripReader& r, BYTE* row, Uint16 compression) {
    return r.dir.photometric == 1 ? decodeRow<true>(engine, r, row, compression)
                                  : decodeRow<false>(engine, r, row, compression);
}

}  // namespace

Int16 HuffmanDecodeRow(TTIF& engine, StripReader& r, BYTE* row) { return decodeRow(engine, r, row, kCompressHuffman); }

Int16 Group3DecodeRow(TTIF& engine, StripReader& r, BYTE* row) { return decodeRow(engine, r, row, kCompressGroup3); }

Int16 Group4DecodeRow(TTIF& engine, StripReader& r, BYTE* row) { return decodeRow(engine, r, row, kCompressGroup4); }
