// CCITT rows: modified Huffman, T.4 one- and two-dimensional (each row's tag
// bit choosing its coding) and T.6. Runs are painted black into a row that
// starts white; codes are found with one lookup of 12 (white), 13 (black) or
// 7 (mode) bits. Damaged data ends the row, its remainder left white.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tiff/codec.h"
#include "tiff/faxcodes.h"
#include "tiff/imagehandle.h"

namespace {

enum : Uint8 { kTerminating, kMakeUp, kEol, kInvalid };

constexpr Int16 kNoMemory = 6;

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
};

struct Tables {
    RunEntry white[4096];
    RunEntry black[8192];
    ModeEntry mode[128];
    BYTE reverse[256];
};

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
    struct ModeCode {
        Uint8 code, length, mode;
        Int8 offset;
    } modes[] = {{1, 1, kModeVertical, 0},   {3, 3, kModeVertical, 1},   {3, 6, kModeVertical, 2},
                 {3, 7, kModeVertical, 3},   {2, 3, kModeVertical, -1},  {2, 6, kModeVertical, -2},
                 {2, 7, kModeVertical, -3},  {1, 3, kModeHorizontal, 0}, {1, 4, kModePass, 0},
                 {1, 7, kModeExtension, 0}};
    for (auto& m : t.mode) m = ModeEntry{kModeNone, 0, 0};
    for (const ModeCode& m : modes) {
        unsigned first = unsigned(m.code) << (7 - m.length);
        for (unsigned k = 0; k < (1u << (7 - m.length)); ++k) t.mode[first + k] = ModeEntry{m.mode, m.length, m.offset};
    }
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        for (int b = 0; b < 8; ++b)
            if (v & (1u << b)) r |= 0x80u >> b;
        t.reverse[v] = BYTE(r);
    }
    return t;
}

const Tables& tables() {
    static const Tables t = buildTables();
    return t;
}

// The strip's bits, most significant first, through the reader's
// accumulator; zeros once the data has ended.
struct BitReader {
    TTIF& engine;
    StripReader& r;
    Uint32 acc, count;
    const Tables& t;
    const BYTE* reverse;
    bool ended = false;

    BitReader(TTIF& e, StripReader& reader)
        : engine(e), r(reader), acc(reader.bitBuffer), count(reader.bitCount), t(tables()),
          reverse(reader.dir.fillOrder == 2 ? t.reverse : nullptr) {}
    ~BitReader() {
        r.bitBuffer = acc;
        r.bitCount = count;
    }
    BYTE nextByte() {
        if (r.bufferPos >= r.bufferFill && !StripFill(engine, r)) {
            ended = true;
            return 0;
        }
        BYTE b = r.buffer[r.bufferPos++];
        return reverse ? reverse[b] : b;
    }
    // At least n bits (n <= 25) held.
    void need(Uint32 n) {
        if (count < n && count <= 16 && r.bufferPos + 2 <= r.bufferFill) {
            // Two bytes at once while the buffer holds them.
            BYTE a = r.buffer[r.bufferPos], b = r.buffer[r.bufferPos + 1];
            if (reverse) {
                a = reverse[a];
                b = reverse[b];
            }
            r.bufferPos += 2;
            acc |= (Uint32(a) << 8 | b) << (16 - count);
            count += 16;
        }
        while (count < n) {
            acc |= Uint32(nextByte()) << (24 - count);
            count += 8;
        }
    }
    void drop(Uint32 n) {
        acc <<= n;
        count -= n;
    }
    void align() { drop(count % 8); }
    Uint32 top(Uint32 n) const { return acc >> (32 - n); }

    // Drops fill bits and an EOL when the row starts with one; true when it did.
    bool skipEol() {
        need(16);
        if (top(8) != 0) return false;
        // Zeros a byte at a time, then the EOL's closing 1 bit.
        for (Uint32 guard = 0; top(8) == 0; ++guard) {
            if (ended && acc == 0) return true;
            if (guard > r.bufferSize + 16) return true;
            drop(8);
            need(16);
        }
        while (!(acc & 0x80000000u)) drop(1);
        drop(1);
        return true;
    }

    // The next run of the colour, or -1 for a code that is no run.
    Int32 FaxRunLength(bool black) {
        Int32 total = 0;
        for (;;) {
            need(13);
            const RunEntry& e = black ? t.black[top(13)] : t.white[top(12)];
            if (e.kind == kInvalid || e.kind == kEol) return -1;
            drop(e.length);
            total += e.run;
            if (e.kind == kTerminating) return total;
            if (total > (1 << 30)) return -1;
        }
    }
};

// Clears count bits of the row from pixel `first` on.
void FillBits(BYTE* row, Uint32 first, Uint32 count) {
    if (!count) return;
    Uint32 last = first + count;  // exclusive
    Uint32 fb = first >> 3, lb = last >> 3;
    if (fb == lb) {
        row[fb] &= BYTE(~((0xFFu >> (first & 7)) & ~(0xFFu >> (last & 7))));
        return;
    }
    row[fb] &= BYTE(~(0xFFu >> (first & 7)));
    if (lb > fb + 1) std::memset(row + fb + 1, 0, lb - fb - 1);
    if (last & 7) row[lb] &= BYTE(0xFFu >> (last & 7));
}

// Positions a change-line array starts with: more as a row records them.
constexpr Uint32 kFirstLineEntries = 1024;

// The positions a change-line array may need at the page's width.
Uint32 mostLineEntries(Uint32 width) {
    uint64_t most = 2 * uint64_t(width) + 2;
    return most > 0xFFFFFFFFu ? 0xFFFFFFFFu : Uint32(most);
}

// Room in change-line array k for at least `entries` positions, growing it
// by doubling up to `most`, keeping what it holds; false without memory.
bool lineRoom(StripReader& r, int k, Uint32 entries, Uint32 most) {
    if (r.lineCapacity[k] >= entries) return true;
    uint64_t grown = std::max<uint64_t>(2 * uint64_t(r.lineCapacity[k]), kFirstLineEntries);
    grown = std::max<uint64_t>(std::min<uint64_t>(grown, most), entries);
    auto* at = static_cast<Int32*>(std::realloc(r.changeLines[k], size_t(grown) * sizeof(Int32)));
    if (!at) return false;
    r.changeLines[k] = at;
    r.lineCapacity[k] = Uint32(grown);
    return true;
}

// The coding line of the row: changing elements recorded up to `limit`,
// with room for three end marks behind the last.
struct CodingLine {
    StripReader& r;
    int k;  // its change-line array
    Int32* at;
    Uint32 n = 0;
    Uint32 limit;
    Uint32 most;  // positions an array may need for the page's width
    bool noMemory = false;
    bool put(Int32 v) {
        if (n >= limit) return false;
        if (n + 4 > r.lineCapacity[k]) {
            if (!lineRoom(r, k, n + 4, most)) {
                noMemory = true;
                return false;
            }
            at = r.changeLines[k];
        }
        at[n++] = v;
        return true;
    }
};

// One row coded one-dimensionally; true when it reached the row's end.
bool Fax1DDecodeRow(BitReader& bits, BYTE* row, Uint32 width, CodingLine* line) {
    Uint32 pos = 0;
    bool black = false;
    for (;;) {
        bits.need(16);
        if (bits.top(8) == 0) return false;  // an EOL or the data's end
        Int32 run = bits.FaxRunLength(black);
        if (run < 0) return false;
        Uint32 n = Uint32(run) < width - pos ? Uint32(run) : width - pos;
        if (black) FillBits(row, pos, n);
        pos += n;
        if (line && !line->put(Int32(pos))) return false;
        if (pos >= width) return true;
        black = !black;
    }
}

// One row coded two-dimensionally against the reference line `ref` (ended by
// at least three entries of `width`); true when it reached the row's end.
bool Fax2DDecodeRow(BitReader& bits, BYTE* row, Uint32 width, const Int32* ref, CodingLine& line) {
    const Tables& t = bits.t;
    const Int32 w = Int32(width);
    Int32 a0 = -1;
    bool black = false;
    Uint32 b = 0;
    while (a0 < w) {
        while (b > 0 && ref[b] > a0) --b;
        while (ref[b] <= a0) ++b;
        if ((b & 1) != Uint32(black) && ref[b] < w) ++b;
        Int32 b1 = ref[b], b2 = ref[b + 1];
        if (a0 < 0) a0 = 0;
        bits.need(12);
        const ModeEntry& m = t.mode[bits.top(7)];
        switch (m.mode) {
            case kModePass: {
                bits.drop(m.length);
                if (b2 > w) b2 = w;
                if (black) FillBits(row, Uint32(a0), Uint32(b2 - a0));
                a0 = b2;
                break;
            }
            case kModeHorizontal: {
                bits.drop(m.length);
                Int32 r1 = bits.FaxRunLength(black);
                Int32 r2 = r1 < 0 ? -1 : bits.FaxRunLength(!black);
                if (r2 < 0) return false;
                int64_t a1 = int64_t(a0) + r1, a2 = a1 + r2;
                if (a1 > w) a1 = w;
                if (a2 > w) a2 = w;
                if (black)
                    FillBits(row, Uint32(a0), Uint32(a1 - a0));
                else
                    FillBits(row, Uint32(a1), Uint32(a2 - a1));
                if (!line.put(Int32(a1)) || !line.put(Int32(a2))) return false;
                a0 = Int32(a2);
                break;
            }
            case kModeVertical: {
                bits.drop(m.length);
                Int32 a1 = b1 + m.offset;
                if (a1 < a0 || a1 > w) return false;
                if (black) FillBits(row, Uint32(a0), Uint32(a1 - a0));
                if (!line.put(a1)) return false;
                black = !black;
                a0 = a1;
                break;
            }
            default:
                return false;  // an EOL, the data's end or an extension
        }
    }
    return true;
}

// The reference line: an all-white line until a row has completed.
const Int32* referenceLine(StripReader& r, Uint32 width) {
    int k = r.refOffset ? 1 : 0;
    if (!r.changeLines[k]) {
        if (!lineRoom(r, k, 4, mostLineEntries(width))) return nullptr;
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
CodingLine codingLine(StripReader& r, Uint32 width) {
    int k = r.refOffset ? 0 : 1;
    // Three entries stay free for the end marks.
    CodingLine line{r, k, nullptr, 0, 2 * width - 1, mostLineEntries(width)};
    if (lineRoom(r, k, 4, line.most)) line.at = r.changeLines[k];
    return line;
}

// BlackIsZero pages show the code's white as pixel value 0.
void finishRow(const StripReader& r, BYTE* row) {
    if (r.dir.photometric == 1)
        for (Uint32 i = 0; i < r.dir.rowBytes; ++i) row[i] = BYTE(~row[i]);
}

}  // namespace

Int16 HuffmanDecodeRow(TTIF& engine, StripReader& r, BYTE* row) {
    Uint32 width = r.dir.imageWidth;
    std::memset(row, 0xFF, r.dir.rowBytes);
    {
        BitReader bits(engine, r);
        bits.align();
        Fax1DDecodeRow(bits, row, width, nullptr);
    }
    finishRow(r, row);
    return 1;
}

Int16 Group3DecodeRow(TTIF& engine, StripReader& r, BYTE* row) {
    Uint32 width = r.dir.imageWidth;
    std::memset(row, 0xFF, r.dir.rowBytes);
    {
        BitReader bits(engine, r);
        bits.skipEol();
        if (r.dir.t4Options & 1) {
            // Each row's tag bit: 1 one-dimensional, 0 two-dimensional.
            bits.need(1);
            bool oneD = bits.top(1) != 0;
            bits.drop(1);
            CodingLine line = codingLine(r, width);
            const Int32* ref = referenceLine(r, width);
            if (!line.at || !ref) return kNoMemory;
            bool complete =
                oneD ? Fax1DDecodeRow(bits, row, width, &line) : Fax2DDecodeRow(bits, row, width, ref, line);
            if (line.noMemory) return kNoMemory;
            finishLine(r, line, width, complete);
        } else {
            Fax1DDecodeRow(bits, row, width, nullptr);
        }
    }
    finishRow(r, row);
    return 1;
}

Int16 Group4DecodeRow(TTIF& engine, StripReader& r, BYTE* row) {
    Uint32 width = r.dir.imageWidth;
    std::memset(row, 0xFF, r.dir.rowBytes);
    {
        BitReader bits(engine, r);
        CodingLine line = codingLine(r, width);
        const Int32* ref = referenceLine(r, width);
        if (!line.at || !ref) return kNoMemory;
        bool complete = Fax2DDecodeRow(bits, row, width, ref, line);
        if (line.noMemory) return kNoMemory;
        finishLine(r, line, width, complete);
    }
    finishRow(r, row);
    return 1;
}
