// The strip encoders of the writer, one file each, and the bit sink that the
// bit-oriented ones share. Each row encoder appends behind `out` and returns
// the complete bytes it produced; bits of a partial byte stay in the page
// writer (bitAcc, bitCount) until the next row or the strip's end.
#ifndef TIFF_ENCODERS_H
#define TIFF_ENCODERS_H

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "tiff/engine.h"
#include "tiff/writer.h"

Uint32 NoneEncodeRow(TTIF& engine, TifPageWriter& writer, BYTE* out, const BYTE* row, Uint32 rowBytes);

// Every row is packed on its own.
Uint32 PackBitsEncodeRow(TTIF& engine, TifPageWriter& writer, BYTE* out, const BYTE* row, Uint32 rowBytes);

// Strings run on across the rows of a strip; each strip starts with Clear
// and ends with the pending string's code and end of information.
Uint32 LzwEncodeRow(TTIF& engine, TifPageWriter& writer, BYTE* out, const BYTE* row, Uint32 rowBytes);
Uint32 LzwStripStart(TTIF& engine, TifPageWriter& writer, BYTE* out);
Uint32 LzwStripEnd(TTIF& engine, TifPageWriter& writer, BYTE* out);

// CCITT coders over 1-bit rows, a bit of 1 being white. Modified Huffman
// rows and Group 3 rows start and end on a byte boundary; every Group 3 row
// starts with an EOL whose fill bits end it on a byte boundary, and the page
// ends with the six EOLs of the return to control. Group 4 rows follow each
// other without alignment; each strip starts from an all-white reference
// line and ends with its partial byte.
Uint32 HuffmanEncodeRow(TTIF& engine, TifPageWriter& writer, BYTE* out, const BYTE* row, Uint32 rowBytes);
Uint32 Group3EncodeRow(TTIF& engine, TifPageWriter& writer, BYTE* out, const BYTE* row, Uint32 rowBytes);
Uint32 Group3PageEnd(TTIF& engine, TifPageWriter& writer, BYTE* out);
Uint32 Group4EncodeRow(TTIF& engine, TifPageWriter& writer, BYTE* out, const BYTE* row, Uint32 rowBytes);
Uint32 Group4StripStart(TTIF& engine, TifPageWriter& writer, BYTE* out);
Uint32 Group4StripEnd(TTIF& engine, TifPageWriter& writer, BYTE* out);

// The most bytes that one row of rowBytes bytes, with a strip's start and
// end, can produce in the compression.
Uint32 EncodedRowBound(Uint32 compression, Uint32 rowBytes);

// Appends codes most significant bit first behind out; the partial byte's
// bits stay in the accumulator.
struct BitSink {
    BYTE* out;
    Uint32 n;       // complete bytes written
    uint64_t acc;   // pending bits, right-aligned
    Uint32 bits;    // number of pending bits

    BitSink(BYTE* o, const TifPageWriter& w) : out(o), n(0), acc(w.bitAcc), bits(w.bitCount) {}
    void put(Uint32 code, Uint32 length) {
        acc = (acc << length) | code;
        bits += length;
        while (bits >= 8) {
            bits -= 8;
            out[n++] = BYTE(acc >> bits);
        }
    }
    // Completes the partial byte with zero bits.
    void align() {
        if (bits) put(0, 8 - bits);
    }
    // Hands the pending bits back to the writer; the complete bytes.
    Uint32 finish(TifPageWriter& w) {
        w.bitAcc = Uint32(acc & ((1u << bits) - 1));
        w.bitCount = bits;
        return n;
    }
};

#endif  // TIFF_ENCODERS_H
