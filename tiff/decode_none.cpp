// Uncompressed rows, read straight from the stream.
#include "tiff/codec.h"
#include "tiff/imagehandle.h"

Int16 NoneDecodeRow(TTIF& engine, StripReader& r, BYTE* row) {
    return engine.Read(r.stream, row, r.dir.rowBytes) == r.dir.rowBytes ? 1 : 3;
}
