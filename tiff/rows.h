// Decoding a page's rows into a packed DIB, bottom-up, with progress calls.
#ifndef TIFF_ROWS_H
#define TIFF_ROWS_H

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "tiff/engine.h"
#include "tiff/imagehandle.h"

// The progress context of one read.
struct RowProgress {
    TifProgress callback;
    Int32 userValue;
    Uint32 done;
    Uint32 total;
    Uint32 step;
};

// A new packed DIB of the handle's selected page (converted as convert and
// bitCount ask), or null. The caller owns it.
HGLOBAL ImgGetDIB(TTIF& engine, HGLOBAL handle, Int16 convert, Int16 bitCount);
// Decodes the rectangle (null: the whole page) into a new DIB; kTifOk, or
// kTifTooLarge, kTifNoMemory, kTifNoHandle, kTifUnsupported (a page the
// decoders do not read), kTifBadRect, kTifCancelled or a decoder's code.
Int16 ImgLoadRect(TTIF& engine, ImageHandle& handle, const RECT* rect, HGLOBAL* dib, HGLOBAL* spare);

// kTifOk, or kTifUnsupported when the decoders cannot read the reader's page
// as it is described.
Int16 TifCheckReadable(const StripReader& reader);
// The samples of a pixel that the DIB shows: extra samples (alpha) dropped.
Uint32 TifColourSamples(const TifDirectory& dir);

// Whether uncompressed rows reach DIB rows of dibRowBytes (from leftByte on)
// exactly as the file stores them, each filling its DIB row but the padding.
bool TifRowsAsStored(const StripReader& reader, Uint32 dibRowBytes, Uint32 leftByte);

Int16 StripReaderRewind(TTIF& engine, StripReader& reader);
Int16 StripReaderSeekRow(TTIF& engine, StripReader& reader, Uint32 row);
Int16 TifReadRows(TTIF& engine, StripReader& reader, BYTE* bits, Uint32 rows, Uint32 dibRowBytes, Uint32 leftByte,
                  RowProgress& progress);
// Decodes the next image row into the DIB row: straight when scratch is
// null, else through scratch (rowBytes + 3 bytes), widened or cut to the
// DIB's samples from leftByte on. kTifOk or a decoder's code.
Int16 TifReadRow(TTIF& engine, StripReader& reader, BYTE* dibRow, BYTE* scratch, Uint32 dibRowBytes,
                 Uint32 leftByte);
// Decodes the next image row into row (rowBytes + 3 bytes of room) and
// brings it to the DIB's layout; kTifOk or a decoder's code.
Int16 TifDecodeRow(TTIF& engine, StripReader& reader, BYTE* row);

// Exchanges red and blue: 16-bit 5-5-5 fields, else bytes 0 and 2 of each
// group of 3 (n bytes).
void SwapRedBlue(BYTE* row, Uint32 n, Uint32 bits);

#endif  // TIFF_ROWS_H
