// PackBits rows: literal and repeat packets, each row packed on its own.
#include <cstring>

#include "tiff/codec.h"
#include "tiff/imagehandle.h"

namespace {

// The next strip byte; false at the data's end.
inline bool nextByte(TTIF& engine, StripReader& r, BYTE* b) {
    if (r.bufferPos >= r.bufferFill && !StripFill(engine, r)) return false;
    *b = r.buffer[r.bufferPos++];
    return true;
}

}  // namespace

Int16 PackBitsDecodeRow(TTIF& engine, StripReader& r, BYTE* row) {
    const Uint32 count = r.dir.rowBytes;
    Uint32 out = 0;
    while (out < count) {
        if (r.bufferFill - r.bufferPos >= 130 && r.bufferPos < r.bufferFill) {
            // A whole packet is in the buffer: no refill checks.
            const BYTE* in = r.buffer + r.bufferPos;
            int n = static_cast<signed char>(in[0]);
            if (n >= 0) {
                Uint32 len = Uint32(n) + 1;
                if (len > count - out) return 10;
                if (len <= 8) {
                    for (Uint32 k = 0; k < len; ++k) row[out + k] = in[1 + k];
                } else {
                    std::memcpy(row + out, in + 1, len);
                }
                r.bufferPos += len + 1;
                out += len;
            } else if (n != -128) {
                Uint32 len = Uint32(1 - n);
                if (len > count - out) return 10;
                std::memset(row + out, in[1], len);
                r.bufferPos += 2;
                out += len;
            } else {
                r.bufferPos += 1;
            }
            continue;
        }
        BYTE code;
        if (!nextByte(engine, r, &code)) return 3;
        int n = static_cast<signed char>(code);
        if (n >= 0) {
            Uint32 len = Uint32(n) + 1;
            if (len > count - out) return 10;
            while (len) {
                if (r.bufferPos >= r.bufferFill && !StripFill(engine, r)) return 3;
                Uint32 take = r.bufferFill - r.bufferPos;
                if (take > len) take = len;
                std::memcpy(row + out, r.buffer + r.bufferPos, take);
                r.bufferPos += take;
                out += take;
                len -= take;
            }
        } else if (n != -128) {
            Uint32 len = Uint32(1 - n);
            if (len > count - out) return 10;
            BYTE value;
            if (!nextByte(engine, r, &value)) return 3;
            std::memset(row + out, value, len);
            out += len;
        }
    }
    return 1;
}
