// Uncompressed rows, read straight from the stream.
#include "tiff/byteops.h"
#include "tiff/codec.h"
#include "tiff/imagehandle.h"

Int16 NoneDecodeRow(TTIF& engine, StripReader& r, BYTE* row) {
    if (engine.Read(r.stream, row, r.dir.rowBytes) != r.dir.rowBytes) return 3;
    if (r.dir.fillOrder == 2) ReverseBits(row, r.dir.rowBytes);
    return 1;
}
