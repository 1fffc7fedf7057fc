// The bitmap toolkit on a packed DIB that a host hands in: a movable global
// block of exactly the input's size, checked, inspected, drawn and converted
// between depths, each result freed. The colour reductions, whose quantizer
// passes cost far more, have their own harness (dibreduce).
#include "bitmap/dibcheck.h"
#include "bitmap/toolkit.h"
#include "fuzz/fuzz_support.h"

namespace {

void freeBlock(HGLOBAL h) {
    if (h) GlobalFree(h);
}

Int16 CDECL_CB progress(Int16, Int32) { return 1; }

void convertAll(HGLOBAL dib) {
    typedef HGLOBAL(WINAPI * Conversion)(HGLOBAL);
    static const Conversion conversions[] = {DIB1To4, DIB4To8,  DIB8To24, DIB1To8,  DIB1To24, DIB4To24, DIB24To1,
                                             DIB8To1, DIB4To1,  DIB24To4, DIB8To4,  GrayDIB,  ColorToGrayscale,
                                             CopyDIB};
    for (Conversion c : conversions) freeBlock(c(dib));
    freeBlock(DIB24To8(dib, 1));
    for (WORD bits : {1, 4, 8, 24}) freeBlock(ImgIncreaseColors(dib, bits));
    freeBlock(DitherToBW(dib, 0));
    for (Int16 out : {1, 4, 24}) {
        HGLOBAL result = 0;
        if (ConvertDib2(dib, &result, Int16(GetDIBBitPerPixel(dib)), out, Int16(out & 1), 0, 0, progress) ==
            kStatusDone)
            freeBlock(result);
    }
}

void draw(HGLOBAL dib) {
    HDC dc = CreateCompatibleDC(0);
    HPALETTE pal = CreateDIBPalette(dib);
    DrawDIB(dc, dib, pal, 0, 0);
    StretchDIB(dc, dib, pal, 1, 1, 3, 2);
    if (HBITMAP ddb = IDIBtoDDB(dib, pal)) DeleteObject(ddb);
    if (HBITMAP ddb = DibtoDdb2(dib, pal)) DeleteObject(ddb);
    if (pal) DeleteObject(pal);
    DeleteDC(dc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxfuzz::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HGLOBAL dib = qxfuzz::blockOf(data, size);
    if (!dib) return 0;
    {
        DibLock lock(dib);
        DibInfo info;
        checkDib(lock.ptr(), lock.size(), &info);
        GetColorsInPalette(lock.ptr());
        GetDIBBits(lock.ptr());
    }
    GetDIBWidth(dib);
    GetDIBHeight(dib);
    convertAll(dib);
    draw(dib);
    // In place last: the block may grow and move, its handle stays.
    if (void* p = GlobalLock(dib)) {
        ConvertDib(static_cast<LPBITMAPINFOHEADER>(p), Int16(GetDIBBitPerPixel(dib)), 24, 0, 0, nullptr, 0, 0,
                   progress);
        GlobalUnlock(dib);
    }
    GlobalFree(dib);
    PlatUiEventsClear();
    return 0;
}
