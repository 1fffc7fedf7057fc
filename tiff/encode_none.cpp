// Rows written as they are.
#include <cstring>

#include "tiff/encoders.h"

Uint32 NoneEncodeRow(TTIF&, TifPageWriter&, BYTE* out, const BYTE* row, Uint32 rowBytes) {
    std::memcpy(out, row, rowBytes);
    return rowBytes;
}
