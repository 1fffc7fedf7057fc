// The strip codecs behind one table: each compression is one row, its
// decoder and encoder living in a file of their own, so that a new codec
// adds one file and one row of kStripCodecs (codecs.cpp).
#ifndef TIFF_CODEC_H
#define TIFF_CODEC_H

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "tiff/engine.h"

struct StripReader;
struct TifPageWriter;

// Compression values.
enum : Uint16 {
    kCompressNone = 1,
    kCompressHuffman = 2,  // CCITT modified Huffman
    kCompressGroup3 = 3,   // CCITT T.4
    kCompressGroup4 = 4,   // CCITT T.6
    kCompressLzw = 5,
    kCompressPackBits = 32773
};

// Whether a compression is one of the CCITT codings, which take 1-bit rows.
inline bool IsFaxCompression(Uint32 compression) {
    return compression >= kCompressHuffman && compression <= kCompressGroup4;
}

// Decodes the reader's next image row, rowBytes of reader.dir, into row,
// which has room for rowBytes + 3 bytes. kTifOk, or a failure code:
// kTifUnreadable the strip's data ended or is broken, kTifOverrun a PackBits
// run passed the row, kTifNoMemory no memory for the decoder's state.
typedef Int16 (*RowDecoder)(TTIF& engine, StripReader& reader, BYTE* row);

// Appends the encoded form of one row of rowBytes bytes behind out (the strip
// buffer at its fill position)
// and returns the number of complete bytes produced.
typedef Uint32 (*RowEncoder)(TTIF& engine, TifPageWriter& writer, BYTE* out, const BYTE* row, Uint32 rowBytes);
// Called at a strip's start and end, and once after the page's last row:
// puts what the codec needs there behind out and returns the complete bytes
// produced (null: nothing to do).
typedef Uint32 (*StripHook)(TTIF& engine, TifPageWriter& writer, BYTE* out);

struct StripCodec {
    Uint16 compression;
    // Reading. rowFilters: the decoded row still goes through the photometric
    // inversion, the red-blue exchange and the predictor.
    RowDecoder decode;
    bool rowFilters;
    // Writing (null: the codec is not written).
    RowEncoder encode;
    StripHook stripStart;
    StripHook stripEnd;
    StripHook pageEnd;
};

// The row of a compression, or null for one that no codec handles.
const StripCodec* FindStripCodec(Uint32 compression);

// Decoders (one file each).
Int16 NoneDecodeRow(TTIF& engine, StripReader& reader, BYTE* row);
Int16 LzwDecodeRow(TTIF& engine, StripReader& reader, BYTE* row);
// LzwDecodeRow, but a row that lies decoded in the strip buffer stays there:
// *from receives where the row is (row itself, or the buffer until the next
// call).
Int16 LzwDecodeRowAt(TTIF& engine, StripReader& reader, BYTE* row, const BYTE** from);
Int16 PackBitsDecode(TTIF& engine, StripReader& reader, BYTE* row);
// PackBitsDecode with every byte of the row inverted, as WhiteIsZero rows
// without a predictor end up.
Int16 PackBitsDecodeInverted(TTIF& engine, StripReader& reader, BYTE* row);
Int16 HuffmanDecodeRow(TTIF& engine, StripReader& reader, BYTE* row);
Int16 Group3DecodeRow(TTIF& engine, StripReader& reader, BYTE* row);
Int16 Group4DecodeRow(TTIF& engine, StripReader& reader, BYTE* row);

// The reader's next strip bytes: fills the strip buffer from the stream when
// it is used up (bytes past a short read are 0) and gives the number of
// unread bytes, 0 at the data's end.
Uint32 StripFill(TTIF& engine, StripReader& reader);
// Starts the strip at offset: the strip buffer is emptied and the stream
// put there, or, when the buffer holds the file's byte at offset, the buffer
// goes on from that byte and the stream stays: no byte is read twice.
void StripSeek(TTIF& engine, StripReader& reader, Uint32 offset);
// Forgets what the buffer holds and where the stream stands, after the
// stream was reopened or moved by others.
void StripForget(StripReader& reader);

// The CCITT reference-line reset: an all-white line of `width`.
void FaxResetLines(StripReader& reader, Uint32 width);

#endif  // TIFF_CODEC_H
