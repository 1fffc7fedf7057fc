// The toolkit's colour reductions on a packed DIB in a movable global block
// of exactly the input's size: the quantizer, the popularity and median-cut
// reductions and the in-place reduction, one variant per input chosen by its
// size, each result freed.
#include "bitmap/dibcheck.h"
#include "bitmap/toolkit.h"
#include "fuzz/fuzz_support.h"

namespace {

void freeBlock(HGLOBAL h) {
    if (h) GlobalFree(h);
}

Int16 CDECL_CB progress(Int16, Int32) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxfuzz::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HGLOBAL dib = qxfuzz::blockOf(data, size);
    if (!dib) return 0;
    const size_t variant = size;
    const Int16 bits = Int16(GetDIBBitPerPixel(dib));
    switch (variant % 4) {
        case 0:
            freeBlock(DIB24To8(dib, 0));
            break;
        case 1:
            freeBlock(ImgReduceColors(dib, (variant & 4) ? 16 : 256, (variant >> 3) & 3));
            break;
        case 2:
            freeBlock(ReduceColorToColor(dib, (variant & 4) ? 16 : 256, (variant >> 3) & 1));
            break;
        default: {
            HGLOBAL result = 0;
            if (ConvertDib2(dib, &result, bits, 8, Int16((variant >> 2) & 1), 0, 0, progress) == kStatusDone)
                freeBlock(result);
        }
    }
    if (void* p = GlobalLock(dib)) {
        static const Int16 resolutions[] = {0, 4, 8};
        HGLOBAL result = 0;
        if (ReduceDib2(static_cast<LPBITMAPINFOHEADER>(p), &result, resolutions[(variant >> 1) % 3],
                       Int16(variant & 1), 0, 0, progress) == kStatusDone)
            freeBlock(result);
        // In place last: the block may grow and move, its handle stays.
        ConvertDib(static_cast<LPBITMAPINFOHEADER>(p), bits, Int16((variant & 2) ? 4 : 8), Int16(variant & 1), 0,
                   nullptr, 0, 0, progress);
        GlobalUnlock(dib);
    }
    GlobalFree(dib);
    PlatUiEventsClear();
    return 0;
}
