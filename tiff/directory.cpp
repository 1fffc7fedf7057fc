// The directory reader: header, IFD chain, page rule and directory values.
// Every offset and count comes from the file and is bounded by the stream's
// size before it is followed or allocated.
#include "tiff/directory.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "tiff/byteops.h"
#include "tiff/codec.h"
#include "tiff/knownchains.h"
#include "tiff/owned.h"

namespace {

TifEntry parseEntry(const BYTE* p, bool motorola) {
    TifEntry e;
    e.tag = TifGet16(p, motorola);
    e.type = TifGet16(p + 2, motorola);
    e.count = TifGet32(p + 4, motorola);
    for (int i = 0; i < 4; ++i) e.raw[i] = p[8 + i];
    if (motorola && e.type == kTypeShort && e.count == 1)
        e.value = Uint32(TifGet16(p + 8, true)) | Uint32(TifGet16(p + 10, false)) << 16;
    else
        e.value = TifGet32(p + 8, motorola);
    return e;
}

Uint32 value16(const TifEntry& e) { return e.value & 0xFFFF; }

bool readAt(TTIF& engine, MemStream* s, Uint32 offset, void* buffer, Uint32 count) {
    if (uint64_t(offset) + count > engine.Size(s)) return false;
    engine.Seek(s, Int32(offset), kSeekBegin);
    return engine.Read(s, buffer, count) == count;
}

// The bytes of an IFD as one read brought them: its count, its entries and
// its next offset, and mostly the values that follow (writers put the strip
// offsets and counts and the resolutions there), which are then taken from
// here without a read of their own.
class DirectoryBytes {
public:
    static constexpr Uint32 kBytes = 1024;

    // Reads up to kBytes from `offset`, within the stream's size. A file
    // whose chain was taken by its stamps keeps the bytes read at its IFDs
    // with the chain (or those of them that the IFD takes), and gives them
    // again while the stamps stay.
    void load(TTIF& engine, MemStream* s, Uint32 offset) {
        const Uint32 size = engine.Size(s);
        start_ = offset;
        held_ = 0;
        if (offset >= size) return;
        const Uint32 ask = size - offset < kBytes ? size - offset : kBytes;
        if (engine.chainByStamp) {
            const Uint32 kept = KnownChainDirectory(engine.chainStamp, offset, bytes_, ask);
            if (kept) {
                held_ = kept;
                return;
            }
        }
        engine.Seek(s, Int32(offset), kSeekBegin);
        held_ = engine.Read(s, bytes_, ask);
        if (engine.chainByStamp && held_ == ask && !engine.readFailed)
            KnownChainKeepDirectory(engine.chainStamp, offset, bytes_, held_);
    }
    // The `count` bytes at `offset`, or null when they are not all held.
    const BYTE* at(Uint32 offset, uint64_t count) const {
        if (offset < start_ || uint64_t(offset) + count > uint64_t(start_) + held_) return nullptr;
        return bytes_ + (offset - start_);
    }
    // Like readAt, from the held bytes where they are there.
    bool read(TTIF& engine, MemStream* s, Uint32 offset, void* buffer, Uint32 count) const {
        if (const BYTE* p = at(offset, count)) {
            if (uint64_t(offset) + count > engine.Size(s)) return false;
            std::memcpy(buffer, p, count);
            return true;
        }
        Uint32 keep = engine.Seek(s, 0, kSeekCurrent);
        bool ok = readAt(engine, s, offset, buffer, count);
        engine.Seek(s, Int32(keep), kSeekBegin);
        return ok;
    }

private:
    Uint32 start_ = 0;
    Uint32 held_ = 0;
    BYTE bytes_[kBytes];
};

// The stream read for a walk of the chain. A file is mapped whole for the
// walk, so that it makes no system call per IFD; where it cannot be mapped
// (an empty file, a pipe, a handle without read access) or in memory mode, a
// window of up to kWindowBytes is read at an IFD, so that its count, first
// entry and next offset mostly come from one read. The stream's size is
// taken once per walk.
class ChainWindow {
public:
    static constexpr Uint32 kWindowBytes = 1024;

    ChainWindow(TTIF& engine, MemStream* s) : engine_(engine), s_(s), size_(engine.Size(s)) {
        if (engine.memoryMode || !s || size_ == 0) return;
        // Sized to the walk's view of the file: a file cut since cannot be mapped.
        HANDLE mapping = CreateFileMappingA(s->hFile, nullptr, PAGE_READONLY, 0, size_, nullptr);
        if (!mapping) return;
        view_ = static_cast<const BYTE*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size_));
        CloseHandle(mapping);
    }
    ~ChainWindow() {
        if (view_) UnmapViewOfFile(view_);
    }
    ChainWindow(const ChainWindow&) = delete;
    ChainWindow& operator=(const ChainWindow&) = delete;

    // The whole file, or null where it is read a window at a time.
    const BYTE* view() const { return view_; }
    Uint32 size() const { return size_; }

    bool read(Uint32 offset, void* buffer, Uint32 count) {
        if (uint64_t(offset) + count > size_) return false;
        if (view_) {
            std::memcpy(buffer, view_ + offset, count);
            return true;
        }
        if (!held_ || offset < start_ || uint64_t(offset) + count > uint64_t(start_) + held_) {
            Uint32 ask = size_ - offset < kWindowBytes ? size_ - offset : kWindowBytes;
            if (ask < count) ask = count;
            engine_.Seek(s_, Int32(offset), kSeekBegin);
            start_ = offset;
            held_ = engine_.Read(s_, window_, ask);
            if (held_ < count) return false;
        }
        std::memcpy(buffer, window_ + (offset - start_), count);
        return true;
    }

private:
    TTIF& engine_;
    MemStream* s_;
    Uint32 size_;
    const BYTE* view_ = nullptr;
    Uint32 start_ = 0;
    Uint32 held_ = 0;
    BYTE window_[kWindowBytes];
};

// The IFD offsets a walk has visited. Chains mostly run forward through the
// file, so an offset beyond every one seen is new without a search; the set
// is built only when an offset falls behind.
class VisitedOffsets {
public:
    // True when offset was not visited before (it is now).
    bool insert(Uint32 offset) {
        if (set_.empty()) {
            if (order_.empty() || offset > order_.back()) {
                order_.push_back(offset);
                return true;
            }
            set_.insert(order_.begin(), order_.end());
            order_.clear();
        }
        return set_.insert(offset).second;
    }

private:
    std::vector<Uint32> order_;  // ascending, while set_ is empty
    std::set<Uint32> set_;
};

// The header's byte-order word and first IFD offset; false on a short read.
bool readHeader(ChainWindow& window, Uint16* order, Uint32* first) {
    BYTE h[8];
    if (!window.read(0, h, 8)) return false;
    *order = Uint16(h[0] | h[1] << 8);
    *first = TifGet32(h + 4, *order == kMotorolaOrder);
    // A header of another version (BigTIFF's 43, for one) has no chain that
    // this reader can follow.
    return TifGet16(h + 2, *order == kMotorolaOrder) == 42;
}

// Walks the IFD chain from the header to its end and returns the IFDs
// visited with whether each holds a reduced-resolution image; null when the
// header cannot be read. The walk ends at a next offset of 0, one that cannot
// be read, or one that leads back into the chain; selfLoop tells whether the
// last IFD visited pointed to itself. A chain walked before over a mapped
// file is taken as it was while the file's stamps are those it had then, or
// else while its bytes are all as they were.
std::shared_ptr<const KnownChain> walkChain(TTIF& engine, MemStream* s, bool* selfLoop) {
    *selfLoop = false;
    engine.chainByStamp = 0;
    // A stream that only reads takes the file as its open found it: the
    // chain is the one the reads that follow the open see, as long as the
    // file stays as it was then. One that writes may have changed it since.
    PlatFileStamp before{};
    const bool stamped = engine.OpenedStamp(s, &before);
    // A stream that only reads holds the size its first query finds: the
    // stamp's, taken just now.
    if (stamped && s->readOnly && !s->sizeHeld) {
        s->heldSize = before.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : Uint32(before.size);
        s->sizeHeld = 1;
    }
    if (stamped)
        if (std::shared_ptr<const KnownChain> known = KnownChainByStamp(before, engine.Size(s), selfLoop)) {
            engine.chainByStamp = 1;
            engine.chainStamp = before;
            return known;
        }
    // The stamps stand for the chain found if the walk saw none change.
    // So do the pages' IFD bytes, which the view holds.
    auto stampWith = [&](const std::shared_ptr<const KnownChain>& chain, const BYTE* view, Uint32 size) {
        PlatFileStamp after{};
        if (stamped && PlatGetHandleStamp(s->hFile, &after) && PlatSameFileStamp(before, after) &&
            KnownChainStamp(chain, before, *selfLoop))
            KnownChainKeepPages(chain, before, view, size);
    };
    ChainWindow window(engine, s);
    if (window.view())
        if (std::shared_ptr<const KnownChain> known = KnownChainFor(window.view(), window.size(), selfLoop)) {
            stampWith(known, window.view(), window.size());
            return known;
        }
    auto chain = std::make_shared<KnownChain>();
    Uint32 offset = 0;
    if (!readHeader(window, &chain->order, &offset)) return nullptr;
    chain->size = window.size();
    bool motorola = chain->order == kMotorolaOrder;
    VisitedOffsets visited;
    while (offset != 0 && visited.insert(offset)) {
        BYTE countBytes[2];
        if (!window.read(offset, countBytes, 2)) break;
        Uint32 entries = TifGet16(countBytes, motorola);
        bool reduced = false;
        if (entries > 0) {
            BYTE first[12];
            if (!window.read(offset + 2, first, 12)) break;
            reduced = TifGet16(first, motorola) == kTagNewSubfileType && TifGet32(first + 8, motorola) == 1;
        }
        chain->offsets.push_back(offset);
        chain->reduced.push_back(reduced);
        if (!reduced) chain->pages.push_back(offset);
        BYTE nextBytes[4];
        uint64_t nextAt = uint64_t(offset) + 2 + uint64_t(entries) * 12;
        if (nextAt > 0xFFFFFFFFu || !window.read(Uint32(nextAt), nextBytes, 4)) break;
        Uint32 next = TifGet32(nextBytes, motorola);
        if (next == offset) {
            *selfLoop = true;
            break;
        }
        offset = next;
    }
    if (engine.readFailed) return nullptr;  // the walk ended at a failed read, not the chain's end
    if (window.view()) {
        KnownChainKeep(chain);
        stampWith(chain, window.view(), window.size());
    }
    return chain;
}

// Reads `count` values of `elementSize` bytes (4, else 2) from `offset` into a
// new block of 32-bit numbers, from the IFD's bytes where they are held; the
// stream position is kept. 0 on failure.
HGLOBAL readArray(TTIF& engine, MemStream* s, const DirectoryBytes& held, bool motorola, Uint32 offset, Uint32 count,
                  Uint32 elementSize) {
    uint64_t bytes = uint64_t(count) * elementSize;
    if (count == 0 || uint64_t(offset) + bytes > engine.Size(s)) return 0;
    HGLOBAL h = GlobalAlloc(GHND, DWORD(uint64_t(count) * 4));
    if (!h) return 0;
    auto* values = static_cast<BYTE*>(GlobalLock(h));
    bool ok = values && held.read(engine, s, offset, values, Uint32(bytes));
    if (!ok) {
        if (values) GlobalUnlock(h);
        GlobalFree(h);
        return 0;
    }
    auto* out = reinterpret_cast<Uint32*>(values);
    // Widened in place, last first.
    for (Uint32 i = count; i-- > 0;) {
        const BYTE* p = values + uint64_t(i) * elementSize;
        out[i] = elementSize == 4 ? TifGet32(p, motorola) : TifGet16(p, motorola);
    }
    GlobalUnlock(h);
    return h;
}

Uint32 elementSizeOf(const TifEntry& e) { return e.type == kTypeLong ? 4 : 2; }

void freeBlock(HGLOBAL& h) {
    if (h) GlobalFree(h);
    h = 0;
}

void setDefaults(TifDirectory& d) {
    Uint16 order = d.byteOrder;
    Uint32 pages = d.pageCount;
    d = TifDirectory{};
    d.byteOrder = order;
    d.pageCount = pages;
    d.subfileType = 1;
    d.imageWidth = 100;
    d.imageLength = 100;
    d.bitsPerSample = 1;
    d.compression = kCompressNone;
    d.stripsPerImage = 1;
    d.rowsPerStrip = 0xFFFFFFFFu;
    d.maxSampleValue = 1;
    d.threshholding = 1;
    d.fillOrder = 1;
    d.xResNum = d.yResNum = 300;
    d.xResDen = d.yResDen = 1;
    d.samplesPerPixel = 1;
    d.planarConfig = 1;
    d.rowBytes = 1;
    d.resolutionUnit = 2;
    d.predictor = 1;
}

bool readRational(TTIF& engine, MemStream* s, const DirectoryBytes& held, bool motorola, const TifEntry& e,
                  Uint32* num, Uint32* den) {
    BYTE r[8];
    if (!held.read(engine, s, e.value, r, 8)) return false;
    *num = TifGet32(r, motorola);
    *den = TifGet32(r + 4, motorola);
    if (*den == 0) *den = 1;
    return true;
}

// Takes one entry into the directory: kTifOk, kTifNoMemory (values that cannot
// be had, in memory or from the file) or kTifUnsupported.
Int16 takeEntry(TTIF& engine, MemStream* s, const DirectoryBytes& held, bool motorola, const TifEntry& e,
                TifDirectory& d, bool* hadRows) {
    switch (e.tag) {
        case kTagSubfileType: d.subfileType = value16(e); break;
        case kTagImageWidth: d.imageWidth = e.type == kTypeShort ? value16(e) : e.value; break;
        case kTagImageLength: d.imageLength = e.type == kTypeShort ? value16(e) : e.value; break;
        case kTagBitsPerSample:
            if (e.count == 1 || e.count == 2) {
                d.bitsPerSample = value16(e);
            } else if (e.count >= 3) {
                Uint32 size = elementSizeOf(e);
                if (uint64_t(e.value) + uint64_t(e.count) * size > engine.Size(s)) return kTifNoMemory;
                HGLOBAL h = readArray(engine, s, held, motorola, e.value, 3, size);
                if (!h) return kTifNoMemory;
                auto* v = static_cast<Uint32*>(GlobalLock(h));
                bool same = v[0] == v[1] && v[1] == v[2];
                Uint32 bits = v[0];
                GlobalUnlock(h);
                GlobalFree(h);
                if (!same) return kTifUnsupported;
                d.bitsPerSample = bits;
            }
            break;
        case kTagCompression: {
            Uint32 c = value16(e);
            const StripCodec* codec = FindStripCodec(c);
            if (!codec || !codec->decode) return kTifUnsupported;  // a compression no codec reads
            d.compression = c;
            break;
        }
        case kTagPhotometric:
            if (value16(e) >= 6) return kTifUnsupported;
            d.photometric = value16(e);
            break;
        case kTagThreshholding: d.threshholding = Uint16(value16(e)); break;
        case kTagFillOrder: d.fillOrder = value16(e); break;
        case kTagStripOffsets: {
            freeBlock(d.hStripOffsets);
            d.hasStripOffsets = 1;
            Uint32 size = elementSizeOf(e);
            if (e.count == 1) {
                d.stripOffset = e.type == kTypeLong ? e.value : value16(e);
            } else if (e.count == 2 && size == 2) {
                // Two SHORT offsets fit into the value field itself.
                HGLOBAL h = GlobalAlloc(GHND, 8);
                if (!h) return kTifNoMemory;
                auto* v = static_cast<Uint32*>(GlobalLock(h));
                v[0] = TifGet16(e.raw, motorola);
                v[1] = TifGet16(e.raw + 2, motorola);
                GlobalUnlock(h);
                d.hStripOffsets = h;
            } else if (e.count > 1) {
                d.hStripOffsets = readArray(engine, s, held, motorola, e.value, e.count, size);
                if (!d.hStripOffsets) return kTifNoMemory;
            }
            break;
        }
        case kTagSamplesPerPixel: d.samplesPerPixel = value16(e); break;
        case kTagRowsPerStrip:
            d.rowsPerStrip = e.type == kTypeLong ? e.value : value16(e);
            if (d.rowsPerStrip > d.imageLength) d.rowsPerStrip = d.imageLength;
            *hadRows = true;
            break;
        case kTagMinSampleValue: d.minSampleValue = value16(e); break;
        case kTagMaxSampleValue: d.maxSampleValue = value16(e); break;
        case kTagXResolution:
            if (!readRational(engine, s, held, motorola, e, &d.xResNum, &d.xResDen)) return kTifNoMemory;
            break;
        case kTagYResolution:
            if (!readRational(engine, s, held, motorola, e, &d.yResNum, &d.yResDen)) return kTifNoMemory;
            break;
        case kTagPlanarConfig:
            if (d.bitsPerSample > 1) {
                if (value16(e) != 1 && value16(e) != 2) return kTifUnsupported;
                d.planarConfig = value16(e);
            }
            break;
        case kTagT4Options: d.t4Options = e.value; break;
        case kTagT6Options: d.t6Options = e.value; break;
        case kTagResolutionUnit: d.resolutionUnit = value16(e); break;
        case kTagPredictor:
            if (value16(e) != 1 && value16(e) != 2) return kTifUnsupported;
            d.predictor = value16(e);
            break;
        case kTagColorMap:
            freeBlock(d.hColorMap);
            // A map that cannot be read, or not of the page's size, leaves the page without one.
            if (d.bitsPerSample <= 16 && e.count == (3u << d.bitsPerSample))
                d.hColorMap = readArray(engine, s, held, motorola, e.value, 3u << d.bitsPerSample, 2);
            break;
        case kTagExtraSamples: d.extraSamples = value16(e); break;
        case kTagTileWidth:
        case kTagTileLength:
        case kTagTileOffsets:
        case kTagTileByteCounts: d.tiled = 1; break;
        default: break;
    }
    return kTifOk;
}

}  // namespace

Uint32 TifDirectoryExtent(const BYTE* at, Uint32 left, bool motorola, Uint32 offset, bool* whole) {
    *whole = false;
    const Uint32 read = left < DirectoryBytes::kBytes ? left : DirectoryBytes::kBytes;
    if (read < 2) return read;
    const uint64_t entries = TifGet16(at, motorola);
    uint64_t end = 2 + entries * 12 + 4;
    if (end > read) return read;
    bool all = true;
    for (uint64_t i = 0; i < entries; ++i) {
        const BYTE* p = at + 2 + i * 12;
        const Uint16 type = TifGet16(p + 2, motorola);
        // A value of a type without a known size may lie anywhere in the read.
        const Uint32 size = TifTypeBytes(type);
        if (!size) return read;
        const uint64_t bytes = uint64_t(TifGet32(p + 4, motorola)) * size;
        if (bytes <= 4) continue;
        const Uint32 value = TifGet32(p + 8, motorola);
        const uint64_t valueEnd = uint64_t(value) - offset + bytes;
        if (value < offset || valueEnd > read) {
            all = false;
            continue;
        }
        if (valueEnd > end) end = valueEnd;
    }
    *whole = all;
    return Uint32(end);
}

void TifFreeDirectoryBlocks(TifDirectory& dir) {
    freeBlock(dir.hStripOffsets);
    freeBlock(dir.hColorMap);
}

Int16 TifFindPage(TTIF& engine, MemStream* stream, Int16 page, TifDirectory& dir) {
    // The chain that the page count of this call has just walked over the
    // same stream, else a walk.
    std::shared_ptr<const KnownChain> chain = engine.chainRecord;
    if (!chain || chain->size != engine.Size(stream)) {
        bool selfLoop = false;
        chain = walkChain(engine, stream, &selfLoop);
    }
    dir.byteOrder = chain ? chain->order : 0;
    if (!chain || page < 0 || size_t(page) >= chain->pages.size()) {
        engine.Seek(stream, 0, kSeekEnd);
        return kTifFailed;
    }
    engine.Seek(stream, Int32(chain->pages[size_t(page)]), kSeekBegin);
    return kTifOk;
}

Int16 TifReadDirectory(TTIF& engine, MemStream* stream, TifDirectory& dir) {
    setDefaults(dir);
    DirectoryBlocks blocks(dir);  // kept only for a directory read
    bool motorola = TifIsMotorola(dir);
    const Uint32 offset = engine.Seek(stream, 0, kSeekCurrent);
    DirectoryBytes held;
    held.load(engine, stream, offset);
    const BYTE* countBytes = held.at(offset, 2);
    if (!countBytes) return kTifUnreadable;
    Uint32 entries = TifGet16(countBytes, motorola);
    const uint64_t at = uint64_t(offset) + 2;
    if (at + uint64_t(entries) * 12 > engine.Size(stream)) return kTifUnreadable;
    // Entries past the held bytes are read on their own.
    const BYTE* raw = held.at(Uint32(at), uint64_t(entries) * 12);
    std::vector<BYTE> rest;
    if (!raw && entries) {
        rest.resize(size_t(entries) * 12);
        engine.Seek(stream, Int32(Uint32(at)), kSeekBegin);
        if (engine.Read(stream, rest.data(), Uint32(rest.size())) != rest.size()) return kTifUnreadable;
        raw = rest.data();
    }

    bool hadRows = false;
    for (Uint32 i = 0; i < entries; ++i) {
        TifEntry e = parseEntry(raw + size_t(i) * 12, motorola);
        if (takeEntry(engine, stream, held, motorola, e, dir, &hadRows) != kTifOk) return kTifUnreadable;
    }
    // RowsPerStrip ahead of ImageLength in a badly ordered IFD.
    if (hadRows && dir.rowsPerStrip > dir.imageLength) dir.rowsPerStrip = dir.imageLength;
    uint64_t rowBits = uint64_t(dir.imageWidth) * dir.bitsPerSample * dir.samplesPerPixel;
    if (dir.imageWidth == 0 || dir.imageLength == 0 || dir.rowsPerStrip == 0 || (rowBits + 7) / 8 > 0xFFFFFFF0u)
        return kTifUnreadable;
    dir.rowBytes = Uint32((rowBits + 7) / 8);
    uint64_t strips = (uint64_t(dir.imageLength) + dir.rowsPerStrip - 1) / dir.rowsPerStrip;
    dir.stripsPerImage = strips ? Uint32(strips) : 1;
    blocks.keep();
    return kTifOk;
}

Int16 TifCountPages(TTIF& engine, const char* fileName, Int16* pages, Int16* reduced) {
    if (!engine.Exists(fileName)) return kTifFailed;
    {
        OwnedStream s(engine);
        if (engine.Open(fileName, 0, s.put()) != kTifOk) return kTifFailed;
        TifCountPagesOf(engine, s.get(), pages, reduced);
    }
    return engine.readFailed ? kTifFailed : kTifOk;
}

void TifCountPagesOf(TTIF& engine, MemStream* s, Int16* pages, Int16* reduced) {
    bool selfLoop = false;
    std::shared_ptr<const KnownChain> chain = walkChain(engine, s, &selfLoop);
    engine.chainRecord = chain;
    Int32 full = 0, small = 0;
    if (chain) {
        full = Int32(chain->pages.size());
        small = Int32(chain->offsets.size()) - full;
        // An IFD that points to itself counts neither way.
        if (selfLoop && !chain->reduced.empty()) (chain->reduced.back() ? small : full) -= 1;
    }
    if (pages) *pages = Int16(full);
    if (reduced) *reduced = Int16(small);
}
