// The strip reader: the decoding state of one page, its life cycle and the
// offsets of the page's strips.
#ifndef TIFF_STRIPREADER_H
#define TIFF_STRIPREADER_H

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "tiff/directory.h"
#include "tiff/engine.h"
#include "tiff/lzw.h"
#include "tiff/owned.h"

// One zero-filled movable global block, followed in the same block by the
// strip buffer; locked while in use (lock it with LockStripReader, which
// points buffer into the block). The change-line arrays live apart and grow
// as two-dimensional fax rows record changing elements.
struct StripReader {
    const char* fileName;  // the handle's name block, which the reader reopens
    MemStream* stream;     // null while the file is closed
    TifDirectory dir;
    Uint32 dibBitCount;
    Uint32 currentRow;
    LzwTable* lzw;
    Uint32 dibRowBytes;
    Uint32 bitBuffer;
    Uint32 bitCount;
    Uint32 lineBytes;  // 8 * imageWidth + 8
    Uint32 refOffset;  // 0 or lineBytes: which change-line array is the reference
    Uint32 bufferPos;
    // 4096, or 4 * imageWidth when larger, but never more than the stream
    // holds; bufferPos == bufferSize: the buffer is empty.
    Uint32 bufferSize;
    BYTE* buffer;
    // The two change-line arrays (null until needed) and the positions each
    // has room for: at most 2 * imageWidth + 2.
    Int32* changeLines[2];
    Uint32 lineCapacity[2];
    Uint32 bufferFill;  // bytes of the buffer that the last fill delivered
    Uint32 bufferHigh;  // bytes of the buffer that may hold something other than 0
    // While windowKnown is 1, nextRead is the stream's position and the
    // buffer's bufferFill bytes are the file's bytes from bufferStart on, so
    // that a strip beginning among them is taken from the buffer.
    Uint32 windowKnown;
    uint64_t bufferStart;
    uint64_t nextRead;
    // The buffer's room, at least bufferSize: uncompressed rows fill all of
    // it at once, coded strips bufferSize bytes.
    Uint32 bufferRoom;
    Uint32 fillAsked;  // the bytes that the last fill asked for
};

// Locks a strip reader block; null when it cannot be locked.
StripReader* LockStripReader(HGLOBAL reader);

// Makes the reader of page `page` over the open stream, which it takes over:
// it is closed on failure (where the making throws, by the engine's end).
// kTifOk, kTifFailed (no such page), kTifUnreadable (bad directory) or
// kTifNoMemory.
Int16 StripReaderCreate(TTIF& engine, const char* fileName, HGLOBAL* reader, MemStream* stream, Int16 page);
// StripReaderCreate; but when page is 0 and the file's kept chain vouches
// that page 0 reads as a page (as the same call would have found it), the
// reader is made for page `wanted` instead, and *atWanted is set.
Int16 StripReaderCreateFor(TTIF& engine, const char* fileName, HGLOBAL* reader, MemStream* stream, Int16 page,
                           Int16 wanted, bool* atWanted);
// kTifOk, or kTifNoHandle for a null reader or one that cannot be locked.
Int16 StripReaderFree(TTIF& engine, HGLOBAL reader);
// Closes the reader's stream and forgets it; kTifOk or kTifNoHandle.
Int16 StripReaderCloseFile(TTIF& engine, HGLOBAL reader);

// A strip reader owned by a scope: freed with its stream when the scope is
// left, also by an exception, unless handed on.
inline void freeStripReader(TTIF& engine, HGLOBAL reader) { StripReaderFree(engine, reader); }
using OwnedStripReader = EngineOwned<freeStripReader>;

// The file offset of strip i of the reader's page.
Uint32 TifStripOffset(Uint32 strip, const StripReader& reader);

// The strip offsets of the reader's page, their block held locked while this
// lives: TifStripOffset's values, without a lock and an unlock each. The
// reader's directory must stay while it lives.
class StripOffsets {
public:
    explicit StripOffsets(const StripReader& reader);
    ~StripOffsets();
    StripOffsets(const StripOffsets&) = delete;
    StripOffsets& operator=(const StripOffsets&) = delete;
    Uint32 at(Uint32 strip) const;

private:
    const TifDirectory& dir_;
    uint64_t strips_ = 1;
    Uint32 held_ = 0;
    const Uint32* offsets_ = nullptr;
};

#endif  // TIFF_STRIPREADER_H
