// LZW encoding: 9- to 12-bit codes, most significant bit first, the width
// growing one code early as TIFF readers expect, Clear when the table is full.
#include <cstring>

#include "tiff/encoders.h"

namespace {

constexpr Uint32 kClear = 256;
constexpr Uint32 kEndOfInformation = 257;
constexpr Uint32 kFirstCode = 258;
constexpr Uint32 kLastLimit = 4095;

inline Uint32 slotOf(Uint32 key) { return (key * 2654435761u) >> (32 - LzwEncodeTable::kBits); }

void resetTable(TifPageWriter& w) {
    if (w.lzwTable.empty()) {
        w.lzwTable.resize(1);
        std::memset(w.lzwTable[0].keys, 0, sizeof w.lzwTable[0].keys);
        w.lzwTable[0].generation = 0;
    }
    LzwEncodeTable& t = w.lzwTable[0];
    if (++t.generation >> (32 - LzwEncodeTable::kGenerationShift)) {
        std::memset(t.keys, 0, sizeof t.keys);
        t.generation = 1;
    }
    w.lzwNextCode = kFirstCode;
    w.lzwWidth = 9;
    w.lzwLimit = 512;
}

// One code more in the table: the width grows at the limit, and at the last
// limit the table starts again behind a Clear.
inline void grow(TifPageWriter& w, BitSink& sink) {
    if (++w.lzwNextCode != w.lzwLimit) return;
    if (w.lzwWidth == 12) {
        sink.put(kClear, 12);
        resetTable(w);
    } else {
        ++w.lzwWidth;
        w.lzwLimit = w.lzwWidth == 12 ? kLastLimit : w.lzwLimit * 2;
    }
}

}  // namespace

Uint32 LzwStripStart(TTIF&, TifPageWriter& w, BYTE* out) {
    BitSink sink(out, w);
    sink.put(kClear, 9);
    resetTable(w);
    w.lzwPrefix = -1;
    return sink.finish(w);
}

Uint32 LzwEncodeRow(TTIF&, TifPageWriter& w, BYTE* out, const BYTE* row, Uint32 rowBytes) {
    BitSink sink(out, w);
    if (w.lzwTable.empty()) resetTable(w);
    LzwEncodeTable& t = w.lzwTable[0];
    Uint32 i = 0;
    Int32 prefix = w.lzwPrefix;
    if (prefix < 0 && rowBytes) prefix = row[i++];
    for (; i < rowBytes; ++i) {
        const Uint32 c = row[i];
        const Uint32 generation = t.generation << LzwEncodeTable::kGenerationShift;
        const Uint32 key = generation | ((Uint32(prefix) << 8 | c) + 1);
        Uint32 s = slotOf(key & ((1u << LzwEncodeTable::kGenerationShift) - 1));
        for (;;) {
            const Uint32 k = t.keys[s];
            if (k == key) {
                prefix = t.codes[s];
                goto next;
            }
            if ((k & ~((1u << LzwEncodeTable::kGenerationShift) - 1)) != generation) break;  // free
            s = (s + 1) & (LzwEncodeTable::kSize - 1);
        }
        sink.put(Uint32(prefix), w.lzwWidth);
        t.keys[s] = key;
        t.codes[s] = Uint16(w.lzwNextCode);
        prefix = Int32(c);
        grow(w, sink);
    next:;
    }
    w.lzwPrefix = prefix;
    return sink.finish(w);
}

Uint32 LzwStripEnd(TTIF&, TifPageWriter& w, BYTE* out) {
    BitSink sink(out, w);
    if (w.lzwPrefix >= 0) {
        sink.put(Uint32(w.lzwPrefix), w.lzwWidth);
        // A reader adds a string for this code too and may widen before the
        // end of information.
        if (++w.lzwNextCode == w.lzwLimit && w.lzwWidth < 12) ++w.lzwWidth;
    }
    sink.put(kEndOfInformation, w.lzwWidth);
    sink.align();
    w.lzwPrefix = -1;
    return sink.finish(w);
}
