// Walking the IFD chain of an output for the page and tag operations.
#include "tiff/chain.h"

#include <cstring>
#include <iterator>
#include <map>
#include <set>

// Turns a TIFF's linked directories into a flat list and moves bytes at given positions. ReadChain
// takes the byte order from the header, then follows the next-IFD offsets, noting where each link
// is stored as well as where it leads. Its reads go through ChainReadAt, which checks the range
// and moves the stream's cursor. pageIndex works on the finished list alone.
Uint16 ChainGet16(const BYTE* p, bool motorola) {
    return motorola ? Uint16(p[0] << 8 | p[1]) : Uint16(p[1] << 8 | p[0]);
}

Uint32 ChainGet32(const BYTE* p, bool motorola) {
    return motorola ? Uint32(p[0]) << 24 | Uint32(p[1]) << 16 | Uint32(p[2]) << 8 | p[3]
                    : Uint32(p[3]) << 24 | Uint32(p[2]) << 16 | Uint32(p[1]) << 8 | p[0];
}

void ChainPut16(BYTE* p, Uint16 v, bool motorola) {
    p[motorola ? 0 : 1] = BYTE(v >> 8);
    p[motorola ? 1 : 0] = BYTE(v);
}

void ChainPut32(BYTE* p, Uint32 v, bool motorola) {
    // Byte i counts from the low end, so it lands at p[3 - i] in Motorola order and at p[i] in
    // Intel order.
    for (int i = 0; i < 4; ++i) p[motorola ? 3 - i : i] = BYTE(v >> (8 * i));
}

bool ChainReadAt(TTIF& engine, MemStream* s, Uint32 position, void* buffer, Uint32 count) {
    // The sum is taken in 64 bits, as a position near 4 GB would wrap in 32 and pass the check.
    if (uint64_t(position) + count > engine.Size(s)) return false;
    if (engine.Seek(s, Int32(position), kSeekBegin) != position) return false;
    return engine.Read(s, buffer, count) == count;
}

bool ChainWriteAt(TTIF& engine, MemStream* s, Uint32 position, const void* buffer, Uint32 count) {
    if (engine.memoryMode) {
        // An edit in place: it never grows, and so never moves, the
        // caller's block.
        if (!s || !s->base || uint64_t(position) + count > s->capacity) return false;
        std::memcpy(s->base + position, buffer, count);
        s->cursor = position + count;
        if (s->cursor > s->length) s->length = s->cursor;
        return true;
    }
    if (engine.Seek(s, Int32(position), kSeekBegin) != position) return false;
    return engine.Write(s, buffer, count) == count;
}

MemStream* OpenExisting(TTIF& engine, const char* fileName, Uint32 flags) {
    if (!engine.Exists(fileName)) return nullptr;
    MemStream* s = nullptr;
    if (engine.Open(fileName, flags, &s) != kTifOk) return nullptr;
    return s;
}

int Chain::pageIndex(int page) const {
    if (page < 0) return -1;
    int counter = 0;
    for (size_t i = 0; i < ifds.size(); ++i) {
        // Reduced images keep their place in ifds but use up no page number: with page, reduced,
        // page, page 1 is index 2.
        if (ifds[i].reduced) continue;
        if (counter == page) return int(i);
        ++counter;
    }
    return -1;
}

bool ReadChain(TTIF& engine, MemStream* s, Chain& chain) {
    chain.ifds.clear();
    chain.size = engine.Size(s);
    BYTE header[8];
    if (!ChainReadAt(engine, s, 0, header, 8)) return false;
    // Both valid marks are two equal bytes, so this read works before the order is known.
    Uint16 order = Uint16(header[0] | header[1] << 8);
    chain.motorola = order == 0x4D4D;
    if ((order != 0x4949 && order != 0x4D4D) || ChainGet16(header + 2, chain.motorola) != 42) return false;
    Uint32 offset = ChainGet32(header + 4, chain.motorola);
    Uint32 linkPos = 4;
    std::set<Uint32> seen;
    std::map<Uint32, uint64_t> spans;  // the IFDs' first and end positions
    // A repeated offset fails to insert, which ends a chain that loops.
    while (offset != 0 && seen.insert(offset).second) {
        ChainIfd ifd{};
        ifd.offset = offset;
        ifd.linkPos = linkPos;
        BYTE countBytes[2];
        if (!ChainReadAt(engine, s, offset, countBytes, 2)) break;
        ifd.entries = ChainGet16(countBytes, chain.motorola);
        // Two count bytes, then 12 per entry: 3 entries at offset 8 put the next offset at 46 and
        // the end at 50.
        uint64_t nextPos = uint64_t(offset) + 2 + uint64_t(ifd.entries) * 12;
        // The IFD's bytes, from its count to its next offset.
        const uint64_t end = nextPos + 4;
        if (offset < 8) chain.overlapping = true;
        // Spans are sorted by start, so the neighbours on either side are enough to find the first
        // overlap.
        auto after = spans.lower_bound(offset);
        if (after != spans.end() && after->first < end) chain.overlapping = true;
        if (after != spans.begin() && std::prev(after)->second > offset) chain.overlapping = true;
        spans.emplace(offset, end);
        // Past this check nextPos is below the 32-bit size, so narrowing it loses nothing.
        if (end > chain.size) break;
        ifd.nextPos = Uint32(nextPos);
        if (ifd.entries && !ChainReadAt(engine, s, offset + 2, ifd.first, 12)) break;
        ifd.reduced = ifd.entries && ChainGet16(ifd.first, chain.motorola) == 254 &&
                      ChainGet32(ifd.first + 8, chain.motorola) == 1;
        BYTE next[4];
        if (!ChainReadAt(engine, s, ifd.nextPos, next, 4)) break;
        // Added only once all its reads succeeded, so the list holds no half-read IFD.
        chain.ifds.push_back(ifd);
        linkPos = ifd.nextPos;
        offset = ChainGet32(next, chain.motorola);
    }
    // A read that failed ended the walk early, not the chain.
    return !engine.readFailed;
}
