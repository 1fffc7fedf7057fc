// The write workers: a DIB (or a bitmap made into one) brought to the asked
// depth and written with its option list as a new page, an appended page, a
// page put at a given place or one that replaces a page; in files and in
// memory images. Each is all or nothing: a failure leaves the file or the
// caller's image as it was.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "bitmap/dibcheck.h"
#include "bitmap/toolkit.h"
#include "tiff/codec.h"
#include "tiff/depth.h"
#include "tiff/directory.h"
#include "tiff/engine.h"
#include "tiff/optionlist.h"
#include "tiff/owned.h"
#include "tiff/pages.h"
#include "tiff/rows.h"
#include "tiff/workcopy.h"
#include "tiff/writer.h"

namespace {

const char kMemoryName[] = "Pluvo";

// The DIB checked against its block, and, when its header is a later
// version (108 or 124 bytes), a copy of it behind a 40-byte header, so that
// every conversion reads the colour table and rows where the DIB has them.
// False for a DIB that fails the check.
bool plainDib(HGLOBAL hDIB, HGLOBAL* twin) {
    *twin = 0;
    DibLock lock(hDIB);
    DibInfo info;
    if (!lock.ptr() || !checkDib(lock.ptr(), lock.size(), &info)) return false;
    const BITMAPINFOHEADER* h = lock.header();
    if (h->biSize == sizeof(BITMAPINFOHEADER)) return true;
    const DWORD table = 4 * info.entries;
    HGLOBAL copy = GlobalAlloc(GHND, sizeof(BITMAPINFOHEADER) + table + info.imageBytes);
    BYTE* d = copy ? static_cast<BYTE*>(GlobalLock(copy)) : nullptr;
    if (!d) {
        if (copy) GlobalFree(copy);
        return false;
    }
    std::memcpy(d, h, sizeof(BITMAPINFOHEADER));
    reinterpret_cast<BITMAPINFOHEADER*>(d)->biSize = sizeof(BITMAPINFOHEADER);
    std::memcpy(d + sizeof(BITMAPINFOHEADER), lock.bytes() + info.tableOffset, table);
    std::memcpy(d + sizeof(BITMAPINFOHEADER) + table, lock.bytes() + info.bitsOffset, info.imageBytes);
    GlobalUnlock(copy);
    *twin = copy;
    return true;
}

// Whether the writer has the depth asked of a DIB of `bits` bits: grey, 1,
// 4, 8 or 24 bits, or the DIB's own depth.
bool depthWritable(Int16 bitCount, WORD bits) {
    if (bitCount <= 0 || bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 24) return true;
    return bitCount == Int16(bits) || (bitCount == kDepthGrey16 && bits == 16);
}

WORD dibBitCount(HGLOBAL hDIB) {
    const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(hDIB));
    if (!h) return 0;
    WORD bits = GlobalSize(hDIB) >= sizeof(BITMAPINFOHEADER) ? h->biBitCount : 0;
    GlobalUnlock(hDIB);
    return bits;
}

// The writer's list for a compression (0 as none; a number of no other
// compression as PackBits) and the append choice.
HGLOBAL makeList(Int16 compression, Int16 append) {
    OwnedBlock made(OptionListNew(nullptr));
    const HGLOBAL list = made.get();
    if (!list) return 0;
    OptionListSet(list, "EXTENSION", "TIF");
    if (compression == 0 || compression == kCompressNone) {
        OptionListSet(list, "COMPRESS", "OFF");
    } else {
        OptionListSet(list, "COMPRESS", "ON");
        const char* name = compression == kCompressHuffman ? "MODCCITT"
                           : compression == kCompressGroup3 ? "GROUP3"
                           : compression == kCompressGroup4 ? "GROUP4"
                           : compression == kCompressLzw    ? "LZW"
                                                            : "PACKBITS";
        OptionListSet(list, "TIFF_COMPRESS", name);
    }
    OptionListSet(list, append ? "APPEND" : "OVERWRITE", "ON");
    return made.release();
}

// Appends the page and moves it in front of page `page` when that exists;
// with `replace` the old page is then marked as deleted.
Int16 placePage(TTIF& engine, const char* name, Int16 compression, Int16 bitCount, Int16 page, HGLOBAL hDIB,
                Int32 value, TifProgress callback, bool replace) {
    Int16 result = engine.WriteDIB(name, compression, bitCount, 1, hDIB, value, callback);
    if (result < 0) return result;
    Int16 pages = 0, reduced = 0;
    if (TifCountPages(engine, name, &pages, &reduced) != kTifOk) return kTifFailed;
    if (pages < 2 || page < 0 || page >= pages - 1) return kTifOk;  // it stays the last page
    if (TifMovePageInPlace(engine, name, page, Int16(pages - 1)) != kTifOk) return kTifFailed;
    if (replace && TifDeletePageInPlace(engine, name, Int16(page + 1), true) != kTifOk) return kTifFailed;
    return kTifOk;
}

// The bitmap as a DIB for the DIB workers; kTifOk, kTifFailed or the
// conversion's negative status.
Int16 bitmapToDib(HBITMAP hBitmap, HPALETTE hPalette, Int32 value, TifProgress callback, Int16 errorMode,
                  HGLOBAL* dib) {
    *dib = 0;
    BITMAP bm{};
    if (!hBitmap || GetObjectA(hBitmap, sizeof bm, &bm) == 0) return kTifFailed;
    HGLOBAL made = 0;
    const Int16 r = DdbtoDib(HandleValue(hBitmap), HandleValue(hPalette), Int16(bm.bmBitsPixel), 1, &made, 0,
                             nullptr, errorMode, value, callback);
    OwnedBlock converted(made);
    if (r != kStatusDone) return r < 0 ? r : kTifFailed;
    *dib = converted.release();
    return kTifOk;
}

// The smallest multiple of the block step that holds `bytes`.
uint64_t stepsFor(uint64_t bytes) { return (bytes + kMemoryBlockStep - 1) / kMemoryBlockStep * kMemoryBlockStep; }

// Runs a memory worker over a private copy of the caller's image, so that a
// failure leaves the image as it was, and hands the result back in the
// caller's block (grown as needed) or in a new one.
Int16 onMemoryCopy(TTIF& engine, BYTE** ppImage, Int32* pImageLength, bool keepImage, HGLOBAL hDIB,
                   const std::function<Int16()>& step) {
    if (!ppImage || !pImageLength) return kTifFailed;
    HGLOBAL caller = *ppImage ? GlobalHandle(*ppImage) : 0;
    Uint32 length = 0;
    if (caller && keepImage && *pImageLength > 0) {
        length = Uint32(*pImageLength);
        if (length > GlobalSize(caller)) length = GlobalSize(caller);
    }
    // Room for the page up front, so that the image need not grow step by
    // step; the block handed back is cut to the steps' size again.
    const uint64_t room = uint64_t(length) + 2ull * (hDIB ? GlobalSize(hDIB) : 0) + 0x10000;
    const uint64_t size = stepsFor(room > 0x7FFF0000 ? uint64_t(length) + 1 : room);
    if (size > 0x7FFFFFFF) return kTifFailed;
    // The call's own until the image is the caller's (a block grows in place).
    OwnedImageBlock work(engine, GlobalAlloc(GHND, DWORD(size)));
    if (!work) return kTifFailed;
    if (length) {
        std::memcpy(GlobalLock(work.get()), GlobalLock(caller), length);
        GlobalUnlock(caller);
        GlobalUnlock(work.get());
    }
    if (engine.AttachMemory(work.get(), length) != kTifOk) return kTifFailed;
    Int16 result = step();
    MemStream* m = engine.memStream;
    const Uint32 newLength = m->length;
    if (result != kTifOk || !m->hBlock) return result == kTifOk ? kTifFailed : result;
    const DWORD need = DWORD(stepsFor(uint64_t(newLength) + 1));
    if (caller) {
        if (GlobalSize(caller) < need && !GlobalReAlloc(caller, need, GMEM_MOVEABLE | GMEM_ZEROINIT))
            return kTifFailed;
        BYTE* to = static_cast<BYTE*>(GlobalLock(caller));
        std::memcpy(to, GlobalLock(work.get()), newLength);
        GlobalUnlock(work.get());
        *ppImage = to;  // locked once more for the caller
    } else {
        if (GlobalSize(work.get()) > need) GlobalReAlloc(work.get(), need, GMEM_MOVEABLE);
        *ppImage = static_cast<BYTE*>(GlobalLock(work.release()));
    }
    *pImageLength = Int32(newLength);
    return kTifOk;
}

}  // namespace

Int16 TTIF::WriteDIB(const char* fileName, Int16 compression, Int16 bitCount, Int16 append, HGLOBAL hDIB,
                     Int32 value, TifProgress callback) {
    HGLOBAL plain = 0;
    if (!hDIB || !plainDib(hDIB, &plain)) return kTifFailed;
    const OwnedBlock twin(plain);
    HGLOBAL dib = twin ? twin.get() : hDIB;
    const WORD bits = dibBitCount(dib);
    if (!bits) return kTifFailed;
    progress = callback;
    userValue = value;
    if (IsFaxCompression(Uint16(compression))) bitCount = 1;
    // A depth the writer has not (16 or 12 bits of a 24-bit DIB) is refused,
    // not replaced by another.
    if (packMode == 0 && !depthWritable(bitCount, bits)) return kTifFailed;
    // A host's 32-bit DIB holds blue, green, red and a spare byte.
    const OwnedBlock rgb(bits == 32 ? Dib32ToRgb24(dib) : 0);
    HGLOBAL source = rgb ? rgb.get() : dib;
    const WORD sourceBits = rgb ? 24 : bits;
    OwnedBlock converted;
    if (packMode == 0 && bitCount != Int16(sourceBits) && !(rgb && bitCount == 32))
        converted.reset(ConvertDibDepth(*this, source, bitCount, bitCount > 0 ? kDepthNoDither : kDepthGrey));
    // 16-bit DIBs go out as 24-bit colour.
    if ((converted ? dibBitCount(converted.get()) : sourceBits) == 16)
        converted.reset(ConvertDibDepth(*this, converted ? converted.get() : source, 24, kDepthNoDither));
    const OwnedBlock list(makeList(compression, append));
    Int16 result =
        list ? WriteImage(fileName, "tif", converted ? converted.get() : source, list.get(), 0) : kTifNotDone;
    return result == kTifOk ? kTifOk : kTifFailed;
}

Int16 TTIF::SaveImagePage(HGLOBAL image, const char* fileName, Int16 append, Int16 compression, Int16 convert,
                          Int16 bitCount) {
    const OwnedBlock dib(ImgGetDIB(*this, image, convert, bitCount));
    if (!dib) return kTifFailed;
    const OwnedBlock list(makeList(compression == kCompressNone ? Int16(kCompressPackBits) : compression, append));
    Int16 result = list ? WriteImage(fileName, "tif", dib.get(), list.get(), 0) : kTifNotDone;
    return result == kTifOk ? kTifOk : kTifFailed;
}

Int16 TTIF::WriteDIBPage(const char* fileName, Int16 compression, Int16 bitCount, Int16 page, HGLOBAL hDIB,
                         Int32 value, TifProgress callback) {
    return OnWorkCopy(*this, fileName, [&](const char* name) {
        return placePage(*this, name, compression, bitCount, page, hDIB, value, callback, false);
    });
}

Int16 TTIF::WriteDIBPageReplace(const char* fileName, Int16 compression, Int16 bitCount, Int16 page, HGLOBAL hDIB,
                                Int32 value, TifProgress callback) {
    return OnWorkCopy(*this, fileName, [&](const char* name) {
        return placePage(*this, name, compression, bitCount, page, hDIB, value, callback, true);
    });
}

Int16 TTIF::WriteDDB(const char* fileName, Int16 compression, Int16 bitCount, Int16 append, HBITMAP hBitmap,
                     HPALETTE hPalette, Int32 value, TifProgress callback, Int16 errorMode) {
    HGLOBAL made = 0;
    const Int16 r = bitmapToDib(hBitmap, hPalette, value, callback, errorMode, &made);
    if (r != kTifOk) return r;
    const OwnedBlock dib(made);
    return WriteDIB(fileName, compression, bitCount, append, dib.get(), value, callback);
}

Int16 TTIF::WriteDDBPage(const char* fileName, Int16 compression, Int16 bitCount, Int16 page, HBITMAP hBitmap,
                         HPALETTE hPalette, Int32 value, TifProgress callback, Int16 errorMode) {
    HGLOBAL made = 0;
    const Int16 r = bitmapToDib(hBitmap, hPalette, value, callback, errorMode, &made);
    if (r != kTifOk) return r;
    const OwnedBlock dib(made);
    return WriteDIBPage(fileName, compression, bitCount, page, dib.get(), value, callback);
}

Int16 TTIF::WriteDDBPageReplace(const char* fileName, Int16 compression, Int16 bitCount, Int16 page,
                                HBITMAP hBitmap, HPALETTE hPalette, Int32 value, TifProgress callback,
                                Int16 errorMode) {
    HGLOBAL made = 0;
    const Int16 r = bitmapToDib(hBitmap, hPalette, value, callback, errorMode, &made);
    if (r != kTifOk) return r;
    const OwnedBlock dib(made);
    return WriteDIBPageReplace(fileName, compression, bitCount, page, dib.get(), value, callback);
}

Int16 TTIF::WriteDIBStream(BYTE** ppImage, Int32* pImageLength, Int16 compression, Int16 bitCount, Int16 append,
                           HGLOBAL hDIB, Int32 value, TifProgress callback) {
    return onMemoryCopy(*this, ppImage, pImageLength, append != 0, hDIB, [&] {
        return WriteDIB(kMemoryName, compression, bitCount, append, hDIB, value, callback);
    });
}

Int16 TTIF::WriteDIBPageStream(BYTE** ppImage, Int32* pImageLength, Int16 compression, Int16 bitCount, Int16 page,
                               HGLOBAL hDIB, Int32 value, TifProgress callback) {
    return onMemoryCopy(*this, ppImage, pImageLength, true, hDIB, [&] {
        return WriteDIBPage(kMemoryName, compression, bitCount, page, hDIB, value, callback);
    });
}

Int16 TTIF::WriteDIBPageReplaceStream(BYTE** ppImage, Int32* pImageLength, Int16 compression, Int16 bitCount,
                                      Int16 page, HGLOBAL hDIB, Int32 value, TifProgress callback) {
    return onMemoryCopy(*this, ppImage, pImageLength, true, hDIB, [&] {
        return WriteDIBPageReplace(kMemoryName, compression, bitCount, page, hDIB, value, callback);
    });
}

Int16 TTIF::WriteDDBStream(BYTE** ppImage, Int32* pImageLength, Int16 compression, Int16 bitCount, Int16 append,
                           HBITMAP hBitmap, HPALETTE hPalette, Int32 value, TifProgress callback, Int16 errorMode) {
    HGLOBAL made = 0;
    const Int16 r = bitmapToDib(hBitmap, hPalette, value, callback, errorMode, &made);
    if (r != kTifOk) return r;
    const OwnedBlock dib(made);
    return WriteDIBStream(ppImage, pImageLength, compression, bitCount, append, dib.get(), value, callback);
}

Int16 TTIF::WriteDDBPageStream(BYTE** ppImage, Int32* pImageLength, Int16 compression, Int16 bitCount, Int16 page,
                               HBITMAP hBitmap, HPALETTE hPalette, Int32 value, TifProgress callback,
                               Int16 errorMode) {
    HGLOBAL made = 0;
    const Int16 r = bitmapToDib(hBitmap, hPalette, value, callback, errorMode, &made);
    if (r != kTifOk) return r;
    const OwnedBlock dib(made);
    return WriteDIBPageStream(ppImage, pImageLength, compression, bitCount, page, dib.get(), value, callback);
}

Int16 TTIF::WriteDDBPageReplaceStream(BYTE** ppImage, Int32* pImageLength, Int16 compression, Int16 bitCount,
                                      Int16 page, HBITMAP hBitmap, HPALETTE hPalette, Int32 value,
                                      TifProgress callback, Int16 errorMode) {
    HGLOBAL made = 0;
    const Int16 r = bitmapToDib(hBitmap, hPalette, value, callback, errorMode, &made);
    if (r != kTifOk) return r;
    const OwnedBlock dib(made);
    return WriteDIBPageReplaceStream(ppImage, pImageLength, compression, bitCount, page, dib.get(), value, callback);
}
