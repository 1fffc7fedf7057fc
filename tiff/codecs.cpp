// The table of strip codecs and the strip buffer that the decoders share.
#include <cstring>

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
    if (r.bufferPos < r.bufferFill && r.bufferPos < r.bufferSize) return r.bufferFill - r.bufferPos;
    Uint32 got = r.stream ? engine.Read(r.stream, r.buffer, r.bufferSize) : 0;
    // A short read leaves zeros behind the data, never an earlier strip's bytes.
    if (got < r.bufferSize) std::memset(r.buffer + got, 0, r.bufferSize - got);
    r.bufferPos = 0;
    r.bufferFill = got;
    return got;
}

void FaxResetLines(StripReader& r, Uint32 width) {
    r.refOffset = 0;
    r.changeLines[0] = r.changeLines[1] = r.changeLines[2] = Int32(width);
}
