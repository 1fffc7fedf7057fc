// Uncompressed rows, taken from the strip buffer, which the stream fills a
// block at a time.
#include <cstring>

#include "tiff/byteops.h"
#include "tiff/codec.h"
#include "tiff/imagehandle.h"

Int16 NoneDecodeRow(TTIF& engine, StripReader& r, BYTE* row) {
    const Uint32 n = r.dir.rowBytes;
    for (Uint32 done = 0; done < n;) {
        // Only the bytes that the stream delivered count: a row that runs
        // past them is short.
        Uint32 held = StripFill(engine, r);
        if (!held) return kTifUnreadable;
        Uint32 take = held < n - done ? held : n - done;
        std::memcpy(row + done, r.buffer + r.bufferPos, take);
        r.bufferPos += take;
        done += take;
    }
    if (r.dir.fillOrder == 2) ReverseBits(row, n);
    return kTifOk;
}
