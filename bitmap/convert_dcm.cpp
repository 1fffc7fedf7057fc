// The depth conversions only QXDCM32 has: to 16 colours from 24 and 8 bits,
// 24 to 8 bits, and the 1-to-4-bit conversion under its spelling.
#include "bitmap/convert.h"
#include "bitmap/dibcheck.h"
#include "bitmap/toolkit.h"

extern "C" QX_EXPORT HGLOBAL WINAPI DIB1To4(HGLOBAL hDIB1) { return dib1To4(hDIB1); }

extern "C" QX_EXPORT HGLOBAL WINAPI DIB24To4(HGLOBAL hDIB24) {
    return copyThen(hDIB24, "DIB24To4", _DIB24To4);
}

extern "C" QX_EXPORT HGLOBAL WINAPI DIB8To4(HGLOBAL hDIB8) {
    return chain<ConvertStep>(hDIB8, "DIB8To4", dib8To24, _DIB24To4);
}

extern "C" QX_EXPORT HGLOBAL WINAPI DIB24To8(HGLOBAL hDIB24, Int16 bGrayscale) {
    DibLock lock;
    if (!hDIB24 || !lock.lock(hDIB24) || lock.size() < 40) {
        toolkitWarning("DIB24to8", "No dib present!");
        return 0;
    }
    if (static_cast<const BITMAPINFOHEADER*>(lock.ptr())->biBitCount != 24) {
        toolkitWarning("DIB24to8", "No 24 dib present!");
        return 0;
    }
    lock.unlock();
    return bGrayscale ? GrayDIB(hDIB24) : ReduceColors(hDIB24, 8, 3);
}
