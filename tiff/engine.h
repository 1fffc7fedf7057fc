// The TIFF library's per-call engine object: every byte read or written goes
// through TTIF's Open, Close, Read, Seek and Write, over a file or, after
// AttachMemory, over a memory image held in a movable global block (the
// stream record is in tiff/stream.h).
#ifndef TIFF_ENGINE_H
#define TIFF_ENGINE_H

#include <memory>
#include <utility>
#include <vector>

#include "platform/plat.h"
#include "platform/qxbase.h"
#include "platform/win32.h"
#include "tiff/status.h"
#include "tiff/stream.h"

// Progress callback: a percentage and the caller's value; 0 cancels.
typedef Int16(CDECL_CB* TifProgress)(Int16 percent, Int32 userValue);

struct KnownChain;  // tiff/knownchains.h

// The engine object, one per exported call. It owns the streams it opens:
// whatever a call leaves open when it is left by an exception (memory that
// cannot be had) is closed when the engine goes, its files closed and its
// records freed, and the memory image unlocked once for each open that no
// close matched.
class TTIF {
public:
    TTIF();
    ~TTIF();
    TTIF(const TTIF&) = delete;
    TTIF& operator=(const TTIF&) = delete;

    // Switches the engine to memory mode over hBlock (0: a new zero-filled
    // block of 0x40000 bytes) holding an image of `length` bytes; kTifOk, or
    // kTifFailed when the record cannot be allocated (the engine stays in
    // file mode).
    Int16 AttachMemory(HGLOBAL hBlock, Uint32 length);
    // Lets go of the memory image when its block is `block`, which its owner
    // frees: the engine's end unlocks nothing of it.
    void DropImage(HGLOBAL block);

    // kTifOk with *record set, kTifCannotOpen when the file cannot be opened,
    // kTifNoMemory without memory.
    // Files are opened so that a missing one is created empty.
    Int16 Open(const char* name, Uint32 flags, MemStream** record);
    // Makes the next Open of an existing file for reading give a detached
    // stream for the file that has this stamp, which is not opened: a call
    // whose every byte is known under the stamp runs without the file.
    void OpenDetached(const PlatFileStamp& stamp);
    // The stamp of a stream's file as its open found it (a detached stream's
    // own); FALSE in memory mode or for a handle that is no file.
    BOOL OpenedStamp(MemStream* record, PlatFileStamp* stamp);
    // kTifOk; a null record does nothing.
    Int16 Close(MemStream* record);
    // The number of bytes read or written. A file read that fails (an I/O
    // error, not the file's end) also sets readFailed.
    Uint32 Read(MemStream* record, void* buffer, Uint32 count);
    // Read into the pieces in turn, as a Read of their sizes' sum would
    // (at most 0x7FFFFFFF bytes), with a file's bytes handed over in one call.
    Uint32 ReadPieces(MemStream* record, const PlatPiece* pieces, Uint32 count);
    Uint32 Write(MemStream* record, const void* buffer, Uint32 count);
    // Write with a file's bytes handed over in one call, for large blocks;
    // the same result and state as Write.
    Uint32 WriteLarge(MemStream* record, const void* buffer, Uint32 count);
    // The new position from the start. A distance from the start is taken as
    // an unsigned 32-bit offset; from the current position or the end it is
    // signed.
    Uint32 Seek(MemStream* record, Int32 distance, Uint32 method);
    // The number of bytes the stream can deliver from its start: the file's
    // size, or the memory image block's size.
    Uint32 Size(MemStream* record);

    // 1 when the file exists (memory mode: memoryExists).
    Int16 Exists(const char* name);
    // File mode: the result of deleting the file; memory mode: memoryExists.
    Int16 Delete(const char* name);

    // Selects page `page` of an image handle (see imagehandle.h); kTifOk or kTifFailed.
    Int16 SelectPage(HGLOBAL handle, Int16 page);

    // ---- Reading, pages and tags ----
    // Read workers: kTifOk or kTifFailed (see readworkers.cpp).
    Int16 ReadDIB(const char* fileName, Int16 bitCount, Int16 convert, Int16 page, HGLOBAL* phDIB, Int32 value,
                  TifProgress callback);
    Int16 ReadDDB(const char* fileName, Int16 bitCount, Int16 convert, Int16 page, Int16 percent, HBITMAP* phBitmap,
                  HPALETTE* phPalette, Int32 value, TifProgress callback);
    Int16 GetInfo(const char* fileName, Int16 page, Int32* pWidth, Int32* pHeight, Int16* pCompression,
                  Int32* pColorMap, Int16* pPages, Int16* pBitCount);
    // GetInfo over the stream that this engine opens for the page.
    Int16 GetInfoOf(const char* fileName, Int16 page, Int32* pWidth, Int32* pHeight, Int16* pCompression,
                    Int32* pColorMap, Int16* pPages, Int16* pBitCount);
    // The memory forms: the block of pImage (none: -1) attached with imageLength.
    Int16 ReadDIBStream(const void* pImage, Int32 imageLength, Int16 bitCount, Int16 convert, Int16 page,
                        HGLOBAL* phDIB, Int32 value, TifProgress callback);
    Int16 ReadDDBStream(const void* pImage, Int32 imageLength, Int16 bitCount, Int16 convert, Int16 page,
                        Int16 percent, HBITMAP* phBitmap, HPALETTE* phPalette, Int32 value, TifProgress callback);
    Int16 GetInfoStream(const void* pImage, Int32 imageLength, Int16 page, Int32* pWidth, Int32* pHeight,
                        Int16* pCompression, Int32* pColorMap, Int16* pPages, Int16* pBitCount);
    // Attaches the caller's image found from pImage for a reading operation;
    // kTifOk or kTifFailed.
    Int16 AttachImage(const void* pImage, Int32 imageLength);
    // The DIB as a device-dependent bitmap scaled by scalePercent; kTifOk, or
    // kTifFailed when no bitmap could be made (*phPalette is set either way).
    Int16 DibToDdb(const BITMAPINFOHEADER* dib, HBITMAP* phBitmap, HPALETTE* phPalette);

    TifProgress progress = nullptr;
    TifProgress packProgress = nullptr;
    Int32 userValue = 0;
    MemStream* memStream = nullptr;
    Int16 memoryMode = 0;
    Int16 memoryExists = 0;
    Int16 packMode = 0;
    Int16 currentPage = 0;
    Int16 scalePercent = 100;
    // 1 once a file read of this call failed: the bytes it should have
    // brought are not the file's, so the call fails rather than take the
    // short count for the file's end, and changes nothing.
    Int16 readFailed = 0;
    // The chain as this call's last page count walked it (see directory.cpp):
    // a page search over a stream of the same size takes it from here.
    std::shared_ptr<const KnownChain> chainRecord;  // null when none was read
    // 1 when the last walk took its chain by the file's stamps, which
    // chainStamp holds as they were then.
    Int16 chainByStamp = 0;
    PlatFileStamp chainStamp{};
    // 1 once a detached stream was asked for what only the file can give
    // (a read, a seek from the end): what the call found does not stand.
    Int16 needsFile = 0;
    Int16 detachNext = 0;
    PlatFileStamp detachedStamp{};
    // ---- end of reading, pages and tags ----

    // ---- Writing ----
    // Write workers: kTifOk, or kTifFailed (another negative value, the
    // toolkit's status, for a DDB that cannot be converted); see
    // writeworkers.cpp. A failed write leaves the output and the caller's DIB
    // as they were.
    Int16 WriteDIB(const char* fileName, Int16 compression, Int16 bitCount, Int16 append, HGLOBAL hDIB, Int32 value,
                   TifProgress callback);
    Int16 WriteDIBPage(const char* fileName, Int16 compression, Int16 bitCount, Int16 page, HGLOBAL hDIB,
                       Int32 value, TifProgress callback);
    Int16 WriteDIBPageReplace(const char* fileName, Int16 compression, Int16 bitCount, Int16 page, HGLOBAL hDIB,
                              Int32 value, TifProgress callback);
    Int16 WriteDDB(const char* fileName, Int16 compression, Int16 bitCount, Int16 append, HBITMAP hBitmap,
                   HPALETTE hPalette, Int32 value, TifProgress callback, Int16 errorMode);
    Int16 WriteDDBPage(const char* fileName, Int16 compression, Int16 bitCount, Int16 page, HBITMAP hBitmap,
                       HPALETTE hPalette, Int32 value, TifProgress callback, Int16 errorMode);
    Int16 WriteDDBPageReplace(const char* fileName, Int16 compression, Int16 bitCount, Int16 page, HBITMAP hBitmap,
                              HPALETTE hPalette, Int32 value, TifProgress callback, Int16 errorMode);
    // Memory forms: *ppImage (a locked block, or null or foreign for a new
    // one) and *pImageLength receive the image only on success.
    Int16 WriteDIBStream(BYTE** ppImage, Int32* pImageLength, Int16 compression, Int16 bitCount, Int16 append,
                         HGLOBAL hDIB, Int32 value, TifProgress callback);
    Int16 WriteDIBPageStream(BYTE** ppImage, Int32* pImageLength, Int16 compression, Int16 bitCount, Int16 page,
                             HGLOBAL hDIB, Int32 value, TifProgress callback);
    Int16 WriteDIBPageReplaceStream(BYTE** ppImage, Int32* pImageLength, Int16 compression, Int16 bitCount,
                                    Int16 page, HGLOBAL hDIB, Int32 value, TifProgress callback);
    Int16 WriteDDBStream(BYTE** ppImage, Int32* pImageLength, Int16 compression, Int16 bitCount, Int16 append,
                         HBITMAP hBitmap, HPALETTE hPalette, Int32 value, TifProgress callback, Int16 errorMode);
    Int16 WriteDDBPageStream(BYTE** ppImage, Int32* pImageLength, Int16 compression, Int16 bitCount, Int16 page,
                             HBITMAP hBitmap, HPALETTE hPalette, Int32 value, TifProgress callback,
                             Int16 errorMode);
    Int16 WriteDDBPageReplaceStream(BYTE** ppImage, Int32* pImageLength, Int16 compression, Int16 bitCount,
                                    Int16 page, HBITMAP hBitmap, HPALETTE hPalette, Int32 value,
                                    TifProgress callback, Int16 errorMode);
    // Decodes the current page of an image handle (ImgGetDIB with convert
    // and bitCount) and writes it as WriteDIB does, compression 1 counting as
    // PackBits; kTifOk or kTifFailed. Nothing in the library calls it.
    Int16 SaveImagePage(HGLOBAL image, const char* fileName, Int16 append, Int16 compression, Int16 convert,
                        Int16 bitCount);
    // The writer: one DIB as one page, as the option list says (null: a list
    // from flags, 2 overwrite, 4 compress). kTifOk, kTifNotDone on failure,
    // kTifCancelled.
    Int16 WriteImage(const char* fileName, const char* extension, HGLOBAL hDIB, HGLOBAL list, Uint32 flags);
    // Creates a file that must not exist yet and opens it for writing; kTifOk,
    // kTifCannotOpen (it exists or cannot be made) or kTifNoMemory.
    Int16 CreateNew(const char* name, MemStream** record);
    // Cuts the output back to `length` bytes; kTifOk, or kTifNotDone when that
    // fails.
    Int16 Truncate(MemStream* record, Uint32 length);
    // ---- end of writing ----

private:
    // A new file record, zero-filled and among the engine's open streams
    // until FreeFileRecord; null without memory.
    MemStream* NewFileRecord();
    void FreeFileRecord(MemStream* record);

    MemStream* openFiles_ = nullptr;  // the file streams open, linked
    Uint32 memoryOpens_ = 0;          // the opens of the memory image that locked it, less its closes
};

// Starting from 0, each character c makes the value value * 10 + (c - '0');
// no sign, no check of the characters.
Int32 DecimalValue(const char* text);
void CopyBytes(void* destination, const void* source, Uint32 count);
void FillBytes(void* destination, Uint32 count, BYTE value);

#endif  // TIFF_ENGINE_H
