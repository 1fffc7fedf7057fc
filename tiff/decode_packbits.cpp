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
