// The engine's file and memory streams.
#include <cstring>

#include "tiff/engine.h"
#include "tiff/status.h"
#include "tiff/stream.h"

namespace {

// Gives the TIFF engine one set of open, read, write, seek and close calls over disk files or one
// memory image. AttachMemory switches the engine to memory mode, where every open shares a single
// record and its cursor; Open locks the image block and Close unlocks it. In file mode each open
// gets its own record, kept on a linked list from which the destructor finds those still open. A
// stream may also be detached, with a known size but no file handle. Short transfers show in the
// returned count and the record's state, while failed reads and reads of detached streams also set
// flags on the engine.
constexpr Uint32 kFileChunk = 0x8000;
constexpr Uint32 kMemoryReadChunk = 0xFFFF;
constexpr Uint32 kMemoryWriteChunk = 32000;

MemStream* newRecord() {
    // The zero fill is relied on: state 0 makes Close skip CloseHandle, and null links are right
    // for a record not yet listed.
    HGLOBAL h = GlobalAlloc(GHND, sizeof(MemStream));
    if (!h) return nullptr;
    auto* record = static_cast<MemStream*>(GlobalLock(h));
    if (!record) GlobalFree(h);
    return record;
}

void freeRecord(MemStream* record) {
    // The handle is found from the locked address, so the record need not store its own.
    HGLOBAL h = GlobalHandle(record);
    if (!h) return;
    GlobalUnlock(h);
    GlobalFree(h);
}

// Copies in chunks of at most `chunk` bytes.
void copyChunked(BYTE* to, const BYTE* from, Uint32 count, Uint32 chunk) {
    while (count) {
        Uint32 n = count < chunk ? count : chunk;
        std::memcpy(to, from, n);
        to += n;
        from += n;
        count -= n;
    }
}

}  // namespace

TTIF::TTIF() = default;

TTIF::~TTIF() {
    // What a call left open when an exception ended it; nothing thrown
    // leaves here.
    try {
        while (openFiles_) Close(openFiles_);
        if (memStream) {
            // The block is unlocked once for each open not yet closed, but not freed here, even if
            // AttachMemory allocated it.
            if (memStream->hBlock)
                for (; memoryOpens_; --memoryOpens_) GlobalUnlock(memStream->hBlock);
            freeRecord(memStream);
        }
    } catch (...) {
    }
}

// Puts the record at the head of the list; its prevOpen stays null from the zero fill, which marks
// the head.
MemStream* TTIF::NewFileRecord() {
    MemStream* m = newRecord();
    if (!m) return nullptr;
    m->nextOpen = openFiles_;
    if (openFiles_) openFiles_->prevOpen = m;
    openFiles_ = m;
    return m;
}

// Unlinks the record and frees it, so the caller's pointer is dead afterwards.
void TTIF::FreeFileRecord(MemStream* record) {
    if (record->prevOpen) record->prevOpen->nextOpen = record->nextOpen;
    else if (openFiles_ == record) openFiles_ = record->nextOpen;
    if (record->nextOpen) record->nextOpen->prevOpen = record->prevOpen;
    freeRecord(record);
}

// Without a block, one of kMemoryBlockStep bytes is allocated and the given length is ignored. The
// new record is made before the old one is freed, so a failure leaves the earlier image attached.
Int16 TTIF::AttachMemory(HGLOBAL hBlock, Uint32 length) {
    HGLOBAL block = hBlock;
    bool made = false;
    if (!block) {
        block = GlobalAlloc(GHND, kMemoryBlockStep);
        if (!block) return kTifFailed;
        made = true;
        length = 0;
    }
    MemStream* record = newRecord();
    if (!record) {
        if (made) GlobalFree(block);
        return kTifFailed;
    }
    if (memStream) freeRecord(memStream);
    memoryOpens_ = 0;  // they were the old image's
    record->capacity = GlobalSize(block);
    record->length = length;
    // The block is not locked here; until an Open sets base, reads and writes give 0.
    record->base = nullptr;
    record->cursor = 0;
    record->hBlock = block;
    record->growable = 7;
    memStream = record;
    // An image of length 0 counts as missing until the first Open.
    memoryExists = length != 0 ? 1 : 0;
    memoryMode = 1;
    return kTifOk;
}

// Forgets the block without unlocking or freeing it, and only if it is the attached one. The
// engine stays in memory mode, where a null base makes reads and writes give 0.
void TTIF::DropImage(HGLOBAL block) {
    if (!memStream || !block || memStream->hBlock != block) return;
    memStream->hBlock = 0;
    memStream->base = nullptr;
    memoryOpens_ = 0;
}

Int16 TTIF::Open(const char* name, Uint32 flags, MemStream** record) {
    if (record) *record = nullptr;
    if (memoryMode) {
        MemStream* m = memStream;
        m->base = m->hBlock ? static_cast<BYTE*>(GlobalLock(m->hBlock)) : nullptr;
        // Counted because each open adds a lock, which Close or the destructor must take off
        // again.
        if (m->hBlock) ++memoryOpens_;
        // The record is shared, so a second open also rewinds the first.
        m->cursor = 0;
        memoryExists = 1;
        if (record) *record = m;
        return kTifOk;
    }
    DWORD access = GENERIC_READ;
    DWORD share = FILE_SHARE_READ;
    // Read-write wins when both write flags are given.
    if (flags & kOpenReadWrite) {
        access = GENERIC_READ | GENERIC_WRITE;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    } else if (flags & kOpenWrite) {
        access = GENERIC_WRITE;
        share = FILE_SHARE_WRITE;
    }
    if ((flags & kOpenDeleteFirst) && name) DeleteFileA(name);
    // Among the engine's open streams from here, also should the open throw.
    MemStream* m = NewFileRecord();
    if (!m) return kTifNoMemory;
    // Only an open with exactly kOpenExisting uses up the pending stamp; other file opens leave it
    // pending for a later one.
    if (detachNext && flags == kOpenExisting) {
        detachNext = 0;
        m->state = kStreamDetached;
        m->readOnly = 1;
        m->sizeHeld = 1;
        m->heldSize = detachedStamp.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : Uint32(detachedStamp.size);
        if (record) *record = m;
        return kTifOk;
    }
    // Without kOpenExisting a missing file is created, even for reading.
    const DWORD creation = (flags & kOpenExisting) ? OPEN_EXISTING : OPEN_ALWAYS;
    HANDLE h = name ? CreateFileA(name, access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, 0)
                    : INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE || h == 0) {
        FreeFileRecord(m);
        return kTifCannotOpen;
    }
    m->hFile = h;
    // Set before the type check, because Close closes the handle only in the open or short state.
    m->state = kStreamOpen;
    // Opened without waiting: a device or a pipe is refused at once.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        Close(m);
        return kTifCannotOpen;
    }
    m->readOnly = (flags & (kOpenWrite | kOpenReadWrite)) ? 0 : 1;
    if (record) *record = m;
    return kTifOk;
}

void TTIF::OpenDetached(const PlatFileStamp& stamp) {
    detachNext = 1;
    detachedStamp = stamp;
}

BOOL TTIF::OpenedStamp(MemStream* record, PlatFileStamp* stamp) {
    if (memoryMode || !record) return FALSE;
    if (record->state == kStreamDetached) {
        *stamp = detachedStamp;
        return TRUE;
    }
    return record->readOnly ? PlatGetOpenedStamp(record->hFile, stamp) : PlatGetHandleStamp(record->hFile, stamp);
}

// Takes null as already closed. In memory mode the record is kept for the next open; in file mode
// it is freed.
Int16 TTIF::Close(MemStream* record) {
    if (!record) return kTifOk;
    if (memoryMode && record == memStream) {
        if (record->hBlock) {
            GlobalUnlock(record->hBlock);
            if (memoryOpens_) --memoryOpens_;
        }
        return kTifOk;
    }
    // A record whose open did not come through holds no handle.
    if (record->state == kStreamOpen || record->state == kStreamShort) CloseHandle(record->hFile);
    FreeFileRecord(record);
    return kTifOk;
}

Uint32 TTIF::Read(MemStream* record, void* buffer, Uint32 count) {
    if (!record || !buffer) return 0;
    BYTE* to = static_cast<BYTE*>(buffer);
    if (memoryMode) {
        if (!record->base) return 0;
        // Bounded by the block, not by the image's length.
        Uint32 left = record->cursor < record->capacity ? record->capacity - record->cursor : 0;
        // Cut to what the block still holds: at cursor 60 of a 64-byte block, a request for 16
        // gives 4.
        if (count > left) count = left;
        copyChunked(to, record->base + record->cursor, count, kMemoryReadChunk);
        record->cursor += count;
        return count;
    }
    if (record->state == kStreamDetached) {
        needsFile = 1;
        return 0;
    }
    Uint32 done = 0;
    while (done < count) {
        Uint32 ask = count - done < kFileChunk ? count - done : kFileChunk;
        DWORD got = 0;
        BOOL ok = ReadFile(record->hFile, to + done, ask, &got, nullptr);
        // A failed read counts as 0 bytes and sets readFailed; the end of the file only gives a
        // short count, so the two can be told apart.
        if (!ok) {
            got = 0;
            readFailed = 1;
        }
        done += got;
        if (got < ask) {
            record->state = kStreamShort;
            break;
        }
    }
    return done;
}

// Fills the pieces in order and returns the total. In memory mode it stops at the first short
// piece, so no later piece is filled after a gap.
Uint32 TTIF::ReadPieces(MemStream* record, const PlatPiece* pieces, Uint32 count) {
    if (!record || !pieces) return 0;
    Uint32 done = 0;
    if (memoryMode) {
        for (Uint32 i = 0; i < count; ++i) {
            const Uint32 got = Read(record, pieces[i].data, pieces[i].size);
            done += got;
            if (got < pieces[i].size) break;
        }
        return done;
    }
    if (record->state == kStreamDetached) {
        needsFile = 1;
        return 0;
    }
    Uint32 asked = 0;
    for (Uint32 i = 0; i < count; ++i) asked += pieces[i].size;
    DWORD got = 0;
    if (!PlatReadPieces(record->hFile, pieces, count, &got)) readFailed = 1;
    done = got;
    if (done < asked) record->state = kStreamShort;
    return done;
}

Uint32 TTIF::Write(MemStream* record, const void* buffer, Uint32 count) {
    if (!record || (!buffer && count)) return 0;
    const BYTE* from = static_cast<const BYTE*>(buffer);
    if (memoryMode) {
        if (!record->base) return 0;
        // Room for the bytes and one spare byte.
        uint64_t need = uint64_t(record->cursor) + count + 1;
        if (need > record->capacity) {
            // Rounds the missing bytes up to whole steps. With capacity 0x40000, cursor 0x3FFFF
            // and count 1, need is 0x40001; one byte is missing, so one step is added and the
            // block becomes 0x80000.
            uint64_t steps = (need - record->capacity + kMemoryBlockStep - 1) / kMemoryBlockStep;
            uint64_t grown = record->capacity + steps * kMemoryBlockStep;
            HGLOBAL h = grown <= 0xFFFFFFFFu
                            ? GlobalReAlloc(record->hBlock, Uint32(grown), GMEM_MOVEABLE | GMEM_ZEROINIT)
                            : 0;
            // A size past 32 bits also ends here. The record lets go of the block, and with base
            // null and growable 0 later reads and writes give 0 and seeks stay at 0.
            if (!h) {
                record->base = nullptr;
                record->hBlock = 0;
                record->capacity = 0;
                record->length = 0;
                record->cursor = 0;
                record->growable = 0;
                return 0;
            }
            record->hBlock = h;
            // The block stays locked once, as the open left it.
            record->base = static_cast<BYTE*>(GlobalLock(h));
            GlobalUnlock(h);
            record->capacity = GlobalSize(h);
        }
        copyChunked(record->base + record->cursor, from, count, kMemoryWriteChunk);
        record->cursor += count;
        // Overwriting bytes inside the image leaves its length alone.
        if (record->cursor > record->length) record->length = record->cursor;
        return count;
    }
    Uint32 done = 0;
    while (done < count) {
        Uint32 ask = count - done < kFileChunk ? count - done : kFileChunk;
        DWORD put = 0;
        BOOL ok = WriteFile(record->hFile, from + done, ask, &put, nullptr);
        if (!ok && put > ask) put = 0;
        done += put;
        if (put < ask) {
            record->state = kStreamShort;
            break;
        }
    }
    return done;
}

// Hands the whole buffer to one WriteFile call instead of chunks; memory images and empty or null
// requests go through Write.
Uint32 TTIF::WriteLarge(MemStream* record, const void* buffer, Uint32 count) {
    if (memoryMode || !record || !buffer || !count) return Write(record, buffer, count);
    DWORD put = 0;
    BOOL ok = WriteFile(record->hFile, buffer, count, &put, nullptr);
    if (!ok && put > count) put = 0;
    if (put < count) record->state = kStreamShort;
    return put;
}

Uint32 TTIF::Seek(MemStream* record, Int32 distance, Uint32 method) {
    if (!record) return 0;
    if (memoryMode) {
        int64_t position;
        // Taken as unsigned, so positions above 2 GB can be reached: -0x100 means 0xFFFFFF00.
        if (method == kSeekBegin) position = Uint32(distance);
        else if (method == kSeekCurrent) position = int64_t(record->cursor) + distance;
        else position = int64_t(record->length) - distance;
        if (position < 0) position = 0;
        if (position > 0xFFFFFFFF) position = 0xFFFFFFFF;
        // A block that may not grow keeps the cursor on its last byte, or at 0 when the image is
        // empty.
        if (record->growable == 0 && position >= int64_t(record->length))
            position = record->length ? record->length - 1 : 0;
        record->cursor = Uint32(position);
        return record->cursor;
    }
    if (record->state == kStreamDetached) {
        // Only the position is noted. Seeking by 0 from the current place just asks for it; other
        // moves need the real file.
        if (method == kSeekBegin)
            record->cursor = Uint32(distance);
        else if (method != kSeekCurrent || distance != 0)
            needsFile = 1;
        return record->cursor;
    }
    // The high half extends the sign for relative moves, so -23 goes back 23 bytes. A seek from
    // the start keeps 0 there and reads the distance as unsigned.
    LONG high = (method == kSeekBegin || distance >= 0) ? 0 : -1;
    DWORD low = SetFilePointer(record->hFile, distance, &high, method);
    return low;
}

Uint32 TTIF::Size(MemStream* record) {
    if (!record) return 0;
    // Gives the block's size, not the image's length, which matches the bound that Read applies.
    if (memoryMode) return record->base ? record->capacity : 0;
    // A stream that only reads takes the file as its first query found it:
    // its reads are bounded by that size, and a directory read asks often.
    if (record->sizeHeld) return record->heldSize;
    DWORD high = 0;
    DWORD low = GetFileSize(record->hFile, &high);
    // 0xFFFFFFFF can also be the low half of a real size, so only the last error tells a failure.
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return 0;
    const Uint32 size = high ? 0xFFFFFFFFu : low;
    // A stream that can write is asked afresh each time, since its own writes change the size.
    if (record->readOnly) {
        record->heldSize = size;
        record->sizeHeld = 1;
    }
    return size;
}

Int16 TTIF::Exists(const char* name) {
    if (memoryMode) return memoryExists;
    if (!name) return 0;
    DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

// In memory mode nothing is deleted; the result only tells whether the image exists.
Int16 TTIF::Delete(const char* name) {
    if (memoryMode) return memoryExists;
    return name && DeleteFileA(name) ? 1 : 0;
}

// Characters are not checked to be digits, and null or empty text gives 0. The unsigned sum wraps
// on overflow.
Int32 DecimalValue(const char* text) {
    Uint32 value = 0;
    if (text)
        for (const char* p = text; *p; ++p) value = value * 10 + Uint32(*p - '0');
    return Int32(value);
}

// Copies upwards byte by byte, so overlapping ranges come out right only when the destination lies
// below the source.
void CopyBytes(void* destination, const void* source, Uint32 count) {
    BYTE* to = static_cast<BYTE*>(destination);
    const BYTE* from = static_cast<const BYTE*>(source);
    for (Uint32 i = 0; i < count; ++i) to[i] = from[i];
}

// The count comes before the value, unlike memset.
void FillBytes(void* destination, Uint32 count, BYTE value) {
    BYTE* to = static_cast<BYTE*>(destination);
    for (Uint32 i = 0; i < count; ++i) to[i] = value;
}
