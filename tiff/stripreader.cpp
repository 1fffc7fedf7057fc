// The strip reader's life cycle and the strips' offsets.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tiff/codec.h"
#include "tiff/knownchains.h"
#include "tiff/stripreader.h"

namespace {

constexpr Uint32 kMinimumBuffer = 4096;
// Uncompressed rows are read through this much of the buffer, a fill in one
// file read.
constexpr Uint32 kUncompressedFill = 0x10000;

uint64_t align8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

void pointIntoBlock(StripReader* r) { r->buffer = reinterpret_cast<BYTE*>(r) + align8(sizeof(StripReader)); }

}  // namespace

StripReader* LockStripReader(HGLOBAL reader) {
    if (!reader) return nullptr;
    auto* r = static_cast<StripReader*>(GlobalLock(reader));
    if (r) pointIntoBlock(r);
    return r;
}

Int16 StripReaderCreate(TTIF& engine, const char* fileName, HGLOBAL* reader, MemStream* stream, Int16 page) {
    return StripReaderCreateFor(engine, fileName, reader, stream, page, -1, nullptr);
}

Int16 StripReaderCreateFor(TTIF& engine, const char* fileName, HGLOBAL* reader, MemStream* stream, Int16 page,
                           Int16 wanted, bool* atWanted) {
    if (reader) *reader = 0;
    if (atWanted) *atWanted = false;
    TifDirectory dir{};
    // The page count first: its walk of the chain serves the page search too.
    Int16 pages = 0, reduced = 0;
    if (reader) TifCountPagesOf(engine, stream, &pages, &reduced);
    // A chain taken by the file's stamps, under which page 0 was found to
    // read as a page: the reader is made for the wanted page at once, its
    // buffer sized by page 0's width as it is when made for page 0.
    Uint32 firstWidth = 0;
    const bool skipFirst = page == 0 && wanted > 0 && atWanted && engine.chainByStamp &&
                           KnownChainFirstPageVouched(engine.chainStamp, &firstWidth);
    if (skipFirst) page = wanted;
    if (!reader || TifFindPage(engine, stream, page, dir) != kTifOk) {
        engine.Close(stream);
        return kTifFailed;
    }
    if (TifReadDirectory(engine, stream, dir) != kTifOk) {
        engine.Close(stream);
        return kTifUnreadable;
    }
    DirectoryBlocks dirBlocks(dir);  // until the reader holds them
    // The buffer follows the page's width, which the file gives, but it never
    // holds more than the stream can deliver: a fill reads the rest of the
    // stream either way. A page whose full-width buffer and change lines
    // could not be one block of a 32-bit size is refused for want of memory.
    uint64_t width = skipFirst ? firstWidth : dir.imageWidth;
    uint64_t bufferSize = std::max<uint64_t>(kMinimumBuffer, (4 * width + 3) & ~uint64_t(3));
    uint64_t fullWidth = align8(sizeof(StripReader)) + align8(bufferSize) + 2 * (2 * width + 2) * sizeof(Int32);
    uint64_t held = std::max<uint64_t>(kMinimumBuffer, (uint64_t(engine.Size(stream)) + 3) & ~uint64_t(3));
    bufferSize = std::min(bufferSize, held);
    const uint64_t room = std::max(bufferSize, std::min<uint64_t>(kUncompressedFill, held));
    uint64_t total = align8(sizeof(StripReader)) + room;
    // Only the record is cleared: the buffer's bytes count as written until
    // the first fill clears what it does not deliver.
    HGLOBAL h = fullWidth <= 0xFFFFFFFFu ? GlobalAlloc(GMEM_MOVEABLE, DWORD(total)) : 0;
    StripReader* r = h ? static_cast<StripReader*>(GlobalLock(h)) : nullptr;
    if (!r) {
        if (h) GlobalFree(h);
        engine.Close(stream);
        return kTifNoMemory;
    }
    std::memset(static_cast<void*>(r), 0, size_t(align8(sizeof(StripReader))));
    // The reader holds the directory's blocks and the stream from here.
    OwnedStripReader made(engine, h);
    r->bufferHigh = Uint32(room);
    r->bufferSize = Uint32(bufferSize);
    r->bufferRoom = Uint32(room);
    pointIntoBlock(r);
    r->dir = dir;
    dirBlocks.keep();
    r->stream = stream;
    r->fileName = fileName;
    r->currentRow = 0;
    r->lineBytes = Uint32(8 * width + 8);
    r->bufferPos = r->bufferSize;

    r->dir.pageCount = Uint16(pages);
    engine.Seek(stream, Int32(TifStripOffset(0, *r)), kSeekBegin);
    if (r->dir.compression == kCompressLzw) {
        r->lzw = LzwNew();
        if (!r->lzw) {
            GlobalUnlock(h);
            return kTifNoMemory;
        }
    }
    GlobalUnlock(h);
    if (!skipFirst && page == 0 && engine.chainByStamp && !engine.readFailed) {
        // Page 0 read as a page: so it does while the stamps stay as they were.
        PlatFileStamp now{};
        if (PlatGetHandleStamp(stream->hFile, &now) && PlatSameFileStamp(now, engine.chainStamp))
            KnownChainVouchFirstPage(engine.chainStamp, Uint32(width));
    }
    if (skipFirst) *atWanted = true;
    *reader = made.release();
    return kTifOk;
}

Int16 StripReaderFree(TTIF& engine, HGLOBAL reader) {
    if (StripReaderCloseFile(engine, reader) != kTifOk) return kTifNoHandle;
    StripReader* r = LockStripReader(reader);
    TifFreeDirectoryBlocks(r->dir);
    LzwFree(r->lzw);
    r->lzw = nullptr;
    for (int k = 0; k < 2; ++k) {
        std::free(r->changeLines[k]);
        r->changeLines[k] = nullptr;
        r->lineCapacity[k] = 0;
    }
    GlobalUnlock(reader);
    GlobalFree(reader);
    return kTifOk;
}

Int16 StripReaderCloseFile(TTIF& engine, HGLOBAL reader) {
    StripReader* r = LockStripReader(reader);
    if (!r) return kTifNoHandle;
    engine.Close(r->stream);
    r->stream = nullptr;
    StripForget(*r);
    GlobalUnlock(reader);
    return kTifOk;
}

Uint32 TifStripOffset(Uint32 strip, const StripReader& reader) { return StripOffsets(reader).at(strip); }

StripOffsets::StripOffsets(const StripReader& reader) : dir_(reader.dir) {
    strips_ = dir_.stripsPerImage ? dir_.stripsPerImage : 1;
    if (dir_.planarConfig == 2) strips_ *= 3;
    if (strips_ <= 1 || !dir_.hStripOffsets) return;
    held_ = GlobalSize(dir_.hStripOffsets) / sizeof(Uint32);
    offsets_ = held_ ? static_cast<const Uint32*>(GlobalLock(dir_.hStripOffsets)) : nullptr;
}

StripOffsets::~StripOffsets() {
    if (offsets_) GlobalUnlock(dir_.hStripOffsets);
}

Uint32 StripOffsets::at(Uint32 strip) const {
    if (!offsets_) return dir_.stripOffset;
    return offsets_[(strip < strips_ && strip < held_) ? strip : 0];
}
