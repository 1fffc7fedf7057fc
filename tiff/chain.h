// The IFD chain as the page and tag operations see it: each IFD's offset,
// the position that links to it, its entry count and first entry, and the
// raw byte-order helpers of the output.
#ifndef TIFF_CHAIN_H
#define TIFF_CHAIN_H

#include <vector>

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "tiff/engine.h"

struct ChainIfd {
    Uint32 offset;    // the IFD's position
    Uint32 linkPos;   // the position of the offset that points to it
    Uint32 nextPos;   // the position of its next-IFD offset
    Uint32 entries;   // its entry count
    BYTE first[12];   // its first entry as stored (zeros when it has none)
    bool reduced;     // a reduced-resolution image: no page
};

struct Chain {
    bool motorola = false;
    Uint32 size = 0;  // the bytes the stream can deliver
    std::vector<ChainIfd> ifds;
    bool overlapping = false;  // an IFD lies within the header or another IFD
    // The index in ifds of page `page`, or -1.
    int pageIndex(int page) const;
};

// Reads the header ("II" or "MM", 42) and follows the chain until a next
// offset of 0, one that leads back into the chain or one whose IFD does not
// lie within the stream; false for a header it cannot read or when a read
// failed. IFDs that overlap one another or the header set `overlapping`.
bool ReadChain(TTIF& engine, MemStream* stream, Chain& chain);

Uint16 ChainGet16(const BYTE* p, bool motorola);
Uint32 ChainGet32(const BYTE* p, bool motorola);
void ChainPut16(BYTE* p, Uint16 v, bool motorola);
void ChainPut32(BYTE* p, Uint32 v, bool motorola);

// Reads or writes count bytes at a position; false when they are not all done.
bool ChainReadAt(TTIF& engine, MemStream* stream, Uint32 position, void* buffer, Uint32 count);
bool ChainWriteAt(TTIF& engine, MemStream* stream, Uint32 position, const void* buffer, Uint32 count);

// Opens an existing output (memory: an attached image of some length); null
// when it does not exist or cannot be opened. Never creates a file.
MemStream* OpenExisting(TTIF& engine, const char* fileName, Uint32 flags);

#endif  // TIFF_CHAIN_H
