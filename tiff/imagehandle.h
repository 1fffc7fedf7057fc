// The strip reader, the decoding state of one page, and the image handle
// through which the read workers open an image, select a page and get the
// page's bitmap header and colour table.
#ifndef TIFF_IMAGEHANDLE_H
#define TIFF_IMAGEHANDLE_H

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "tiff/directory.h"
#include "tiff/engine.h"
#include "tiff/lzw.h"

// One zero-filled movable global block, followed in the same block by the
// strip buffer and the two change-line arrays; locked while in use (lock it
// with LockStripReader, which points buffer and changeLines into the block).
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
    Uint32 refOffset;  // 0 or lineBytes
    Uint32 bufferPos;
    Uint32 bufferSize;  // bufferPos == bufferSize: the buffer is empty
    BYTE* buffer;
    Int32* changeLines;  // two arrays of 2 * imageWidth + 2 positions
    Uint32 bufferFill;   // bytes of the buffer that the last fill delivered
};

// The image handle, a zero-filled movable global block, unlocked between
// operations.
struct ImageHandle {
    char signature[4];  // "QW10"
    BITMAPINFOHEADER* header;  // locked block: header and colour table
    Uint32 flags;              // bit 4: ImgUnload leaves hDIB and hAux alone
    Uint32 width, height;
    HGLOBAL hStripReader;
    HGLOBAL hDIB;
    HBITMAP hDDB;
    HGLOBAL hAux;
    DWORD rasterOp;
    Uint32 pageCount;
    char* displayName;  // locked blocks
    char* fileName;
};

constexpr Uint32 kHandleKeepsDib = 0x10;

// Locks a strip reader block; null when it cannot be locked.
StripReader* LockStripReader(HGLOBAL reader);

// The handle, or null on any failure.
HGLOBAL ImgOpen(TTIF& engine, const char* fileName, const char* displayName);
// 1, or -1 when the handle cannot be locked.
Int16 ImgClose(TTIF& engine, HGLOBAL handle, bool freeDIB, bool freeDDB, bool freeAux);
// 1, or 0 for a null handle or one that cannot be locked.
Int16 ImgUnload(TTIF& engine, HGLOBAL handle, bool freeDIB, bool freeDDB, bool freeAux);

// Makes the reader of page `page` over the open stream, which it takes over:
// it is closed on failure. 1, -1 (no such page), 3 (bad directory), 6 (no
// memory).
Int16 StripReaderCreate(TTIF& engine, const char* fileName, HGLOBAL* reader, MemStream* stream, Int16 page);
// 1, or 8 for a null reader or one that cannot be locked.
Int16 StripReaderFree(TTIF& engine, HGLOBAL reader);
// Closes the reader's stream and forgets it; 1 or 8.
Int16 StripReaderCloseFile(TTIF& engine, HGLOBAL reader);

// The file offset of strip i of the reader's page.
Uint32 TifStripOffset(Uint32 strip, const StripReader& reader);

// Makes the handle's header block for the reader's page; 1, 8 or 6.
Int16 TifBuildHeader(TTIF& engine, HGLOBAL reader, ImageHandle& handle);
// Fills the colour table behind the header.
void TifBuildPalette(TTIF& engine, BITMAPINFOHEADER* header, const StripReader& reader);

#endif  // TIFF_IMAGEHANDLE_H
