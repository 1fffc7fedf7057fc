// PackBits rows: literal and repeat packets, each row packed on its own.
#include <cstring>

#include "tiff/codec.h"
#include "tiff/imagehandle.h"

Int16 PackBitsDecode(TTIF& engine, StripReader& r, BYTE* row) {
    const Uint32 count = r.dir.rowBytes;
    // The buffer's state in locals: stores into the row may not alias them.
    const BYTE* buf = r.buffer;
    Uint32 pos = r.bufferPos, fill = r.bufferFill;
    Uint32 out = 0;
    Int16 result = 1;
    auto refill = [&]() -> bool {
        r.bufferPos = pos;
        if (!StripFill(engine, r)) return false;
        pos = r.bufferPos;
        fill = r.bufferFill;
        return true;
    };
    while (out < count) {
        if (pos < fill && fill - pos >= 130) {
            // A whole packet is in the buffer: no refill checks.
            const BYTE* in = buf + pos;
            int n = static_cast<signed char>(in[0]);
            if (n >= 0) {
                Uint32 len = Uint32(n) + 1;
                if (len > count - out) {
                    result = 10;
                    break;
                }
                if (len <= 16 && count - out >= 16) {
                    // Fixed-size moves; the spare bytes are overwritten by what follows in the row.
                    std::memcpy(row + out, in + 1, 16);
                } else {
                    std::memcpy(row + out, in + 1, len);
                }
                pos += len + 1;
                out += len;
            } else if (n != -128) {
                Uint32 len = Uint32(1 - n);
                if (len > count - out) {
                    result = 10;
                    break;
                }
                if (len <= 16 && count - out >= 16)
                    std::memset(row + out, in[1], 16);
                else
                    std::memset(row + out, in[1], len);
                pos += 2;
                out += len;
            } else {
                pos += 1;
            }
            continue;
        }
        if (pos >= fill && !refill()) {
            result = 3;
            break;
        }
        int n = static_cast<signed char>(buf[pos++]);
        if (n >= 0) {
            Uint32 len = Uint32(n) + 1;
            if (len > count - out) {
                result = 10;
                break;
            }
            while (len) {
                if (pos >= fill && !refill()) {
                    result = 3;
                    break;
                }
                Uint32 take = fill - pos < len ? fill - pos : len;
                std::memcpy(row + out, buf + pos, take);
                pos += take;
                out += take;
                len -= take;
            }
            if (result != 1) break;
        } else if (n != -128) {
            Uint32 len = Uint32(1 - n);
            if (len > count - out) {
                result = 10;
                break;
            }
            if (pos >= fill && !refill()) {
                result = 3;
                break;
            }
            std::memset(row + out, buf[pos++], len);
            out += len;
        }
    }
    r.bufferPos = pos;
    return result;
}
