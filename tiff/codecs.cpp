// The table of strip codecs and the strip buffer that the decoders share.
#include <cstring>

#include "tiff/byteops.h"
#include "tiff/codec.h"
#include "tiff/encoders.h"
#include "tiff/imagehandle.h"

namespace {

const StripCodec kStripCodecs[] = {
    // compression, decoder, row filters, encoder, strip start, strip end, page end
    {kCompressNone, NoneDecodeRow, true, NoneEncodeRow, nullptr, nullptr, nullptr},
    {kCompressHuffman, HuffmanDecodeRow, false, HuffmanEncodeRow, nullptr, nullptr, nullptr},
    {kCompressGroup3, Group3DecodeRow, false, Group3EncodeRow, nullptr, nullptr, Group3PageEnd},
    {kCompressGroup4, Group4DecodeRow, false, Group4EncodeRow, Group4StripStart, Group4StripEnd, nullptr},
    {kCompressLzw, LzwDecodeRow, true, LzwEncodeRow, LzwStripStart, LzwStripEnd, nullptr},
    {kCompressPackBits, PackBitsDecode, true, PackBitsEncodeRow, nullptr, nullptr, nullptr},
};

}  // namespace

const StripCodec* FindStripCodec(Uint32 compression) {
    for (const StripCodec& c : kStripCodecs)
        if (c.compression == compression) return &c;
    return nullptr;
}

Uint32 StripFill(TTIF& engine, StripReader& r) {
    if (r.bufferPos < r.bufferFill) return r.bufferFill - r.bufferPos;
    r.fillAsked = r.dir.compression == kCompressNone ? r.bufferRoom : r.bufferSize;
    // The fill's bytes handed over in one call.
    const PlatPiece all{r.buffer, r.fillAsked};
    Uint32 got = r.stream ? engine.ReadPieces(r.stream, &all, 1) : 0;
    // A short read leaves zeros behind the data up to what was asked, never
    // an earlier strip's bytes; only what earlier fills put there (or the
    // buffer held when it was made) needs clearing, and nothing past what was
    // asked is read before a fill asks for it. A read that failed sets the
    // engine's readFailed, which fails the page.
    const Uint32 clearTo = r.bufferHigh < r.fillAsked ? r.bufferHigh : r.fillAsked;
    if (got < clearTo) std::memset(r.buffer + got, 0, clearTo - got);
    // FillOrder 2: the bytes as stored, bit-reversed (the CCITT decoders
    // reverse them as they take them).
    if (r.dir.fillOrder == 2 && (r.dir.compression == kCompressLzw || r.dir.compression == kCompressPackBits))
        ReverseBits(r.buffer, got);
    if (r.bufferHigh <= r.fillAsked) r.bufferHigh = got;
    r.bufferPos = 0;
    r.bufferFill = got;
    r.bufferStart = r.nextRead;
    r.nextRead += got;
    return got;
}

void StripSeek(TTIF& engine, StripReader& r, Uint32 offset) {
    if (r.windowKnown && r.bufferFill && offset >= r.bufferStart && offset - r.bufferStart < r.bufferFill) {
        uint64_t end = r.bufferStart + r.bufferFill;
        bool there;
        if (engine.memoryMode) {
            // A memory image's reads move by what they copy; a seek past the
            // image's length would have stopped short when the block cannot grow.
            there = r.stream->growable || offset < r.stream->length;
        } else {
            // After a short fill a file may stand elsewhere than behind the
            // bytes; it is put there again.
            there = r.bufferFill == r.fillAsked ||
                    (end < 0xFFFFFFFFu && engine.Seek(r.stream, Int32(Uint32(end)), kSeekBegin) == end);
        }
        if (there) {
            r.bufferPos = Uint32(offset - r.bufferStart);
            r.nextRead = end;
            return;
        }
    }
    Uint32 at = engine.Seek(r.stream, Int32(offset), kSeekBegin);
    r.bufferPos = r.bufferSize;
    r.bufferFill = 0;
    // A failed seek leaves the stream where it was.
    r.windowKnown = r.stream && at == offset && offset != 0xFFFFFFFFu ? 1 : 0;
    r.nextRead = offset;
}

void StripForget(StripReader& r) {
    r.bufferPos = r.bufferSize;
    r.bufferFill = 0;
    r.windowKnown = 0;
}

void FaxResetLines(StripReader& r, Uint32 width) {
    r.refOffset = 0;
    // Without arrays the reference line is all white already: the first
    // array is made so when it is needed.
    if (Int32* line = r.changeLines[0]) line[0] = line[1] = line[2] = Int32(width);
}
