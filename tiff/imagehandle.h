// The image handle through which the read workers open an image, select a
// page and get the page's bitmap header and colour table (the decoding state
// of a page is the strip reader of tiff/stripreader.h).
#ifndef TIFF_IMAGEHANDLE_H
#define TIFF_IMAGEHANDLE_H

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "tiff/directory.h"
#include "tiff/engine.h"
#include "tiff/owned.h"
#include "tiff/stripreader.h"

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

// The handle, or null on any failure.
HGLOBAL ImgOpen(TTIF& engine, const char* fileName, const char* displayName);
// ImgOpen; but where the file's kept chain spares page 0 (see
// StripReaderCreateFor), the handle is opened at `page` itself, as
// SelectPage would leave it, and *atPage is set.
HGLOBAL ImgOpenAt(TTIF& engine, const char* fileName, const char* displayName, Int16 page, bool* atPage);
// True when the stream's file is as it was when its chain was kept, as its
// stamps show: its first bytes are known, and ImgOpen reads none of them.
bool ImgStartKnown(TTIF& engine, MemStream* stream);
// kTifOk, or kTifFailed when the handle cannot be locked.
Int16 ImgClose(TTIF& engine, HGLOBAL handle, bool freeDIB, bool freeDDB, bool freeAux);
// kTifOk, or kTifNotDone for a null handle or one that cannot be locked.
Int16 ImgUnload(TTIF& engine, HGLOBAL handle, bool freeDIB, bool freeDDB, bool freeAux);

// An image handle owned by a scope: closed with all it holds when the scope
// is left, also by an exception.
inline void closeImage(TTIF& engine, HGLOBAL handle) { ImgClose(engine, handle, true, true, true); }
using OwnedImage = EngineOwned<closeImage>;

// Makes the handle's header block for the reader's page; kTifOk, kTifNoHandle
// or kTifNoMemory.
Int16 TifBuildHeader(TTIF& engine, HGLOBAL reader, ImageHandle& handle);
// Fills the colour table behind the header.
void TifBuildPalette(TTIF& engine, BITMAPINFOHEADER* header, const StripReader& reader);

#endif  // TIFF_IMAGEHANDLE_H
