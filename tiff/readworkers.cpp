// The read workers: a page of a file or memory image into a DIB or a
// device-dependent bitmap, and a page's key values.
#include "tiff/imagehandle.h"
#include "tiff/knownchains.h"
#include "tiff/owned.h"
#include "tiff/rows.h"

namespace {

const char* const kReadName = "Vup";
const char* const kInfoName = "Mavel";

// The image handle of a file (or the attached image) with page `page`
// selected, or 0 with nothing left open. The handle is opened at the page
// where it can be, which spares the reading of page 0's directory.
HGLOBAL openPage(TTIF& engine, const char* fileName, Int16 page) {
    bool atPage = false;
    OwnedImage handle(engine, ImgOpenAt(engine, fileName, fileName, page, &atPage));
    if (!handle.get()) return 0;
    auto* img = static_cast<ImageHandle*>(GlobalLock(handle.get()));
    const bool ready = img && img->header && img->hStripReader;
    const Uint32 pageCount = img ? img->pageCount : 0;
    if (img) GlobalUnlock(handle.get());
    Int16 selected = kTifFailed;
    if (ready && !atPage) {
        selected = engine.SelectPage(handle.get(), page);
    } else if (ready && Uint32(page) < pageCount) {
        // Opened at the page: what SelectPage would do to a fresh reader is done.
        engine.currentPage = page;
        selected = kTifOk;
    }
    return selected == kTifOk ? handle.release() : 0;
}

// What getinfo gives of a page's directory.
void storeKeyValues(const TifDirectory& d, Int32* pWidth, Int32* pHeight, Int16* pCompression, Int32* pColorMap,
                    Int16* pPages, Int16* pBitCount) {
    if (pWidth) *pWidth = Int32(d.imageWidth);
    if (pHeight) *pHeight = Int32(d.imageLength);
    if (pCompression) *pCompression = Int16(d.compression);
    if (pColorMap) *pColorMap = d.hColorMap ? 1 : 0;
    if (pPages) *pPages = Int16(d.pageCount);
    if (pBitCount) *pBitCount = Int16(d.bitsPerSample * d.samplesPerPixel);
}

// The page's key values as GetInfoOf finds them, for an engine whose next
// open is detached, without the image handle that GetInfoOf builds and frees:
// where page 0 is vouched for under the stamps, the handle would be opened at
// the page, whose directory gives the values. kTifFailed, nothing set, where
// that is not so or anything fails; GetInfoOf then answers.
Int16 knownKeyValues(TTIF& engine, const char* fileName, Int16 page, Int32* pWidth, Int32* pHeight,
                     Int16* pCompression, Int32* pColorMap, Int16* pPages, Int16* pBitCount) {
    Int16 pages = 0, reduced = 0;
    Uint32 firstWidth = 0;
    TifDirectory d{};
    bool found = false;
    {
        OwnedStream s(engine);
        if (engine.Open(fileName, kOpenExisting, s.put()) != kTifOk) return kTifFailed;
        if (ImgStartKnown(engine, s.get())) {
            TifCountPagesOf(engine, s.get(), &pages, &reduced);
            found = page >= 0 && page < pages && engine.chainByStamp &&
                    KnownChainFirstPageVouched(engine.chainStamp, &firstWidth) &&
                    TifFindPage(engine, s.get(), page, d) == kTifOk;
            d.pageCount = Uint16(pages);
            found = found && TifReadDirectory(engine, s.get(), d) == kTifOk;
        }
    }
    if (!found) return kTifFailed;  // a directory that failed holds no blocks
    const bool known = !engine.readFailed && !engine.needsFile;
    if (known) storeKeyValues(d, pWidth, pHeight, pCompression, pColorMap, pPages, pBitCount);
    TifFreeDirectoryBlocks(d);
    return known ? kTifOk : kTifFailed;
}

}  // namespace

Int16 TTIF::AttachImage(const void* pImage, Int32 imageLength) {
    HGLOBAL block = pImage ? GlobalHandle(pImage) : 0;
    if (!block) return kTifFailed;
    // Never past the block: a length larger than the block is cut to it.
    Uint32 length = imageLength > 0 ? Uint32(imageLength) : 0;
    if (length > GlobalSize(block)) length = GlobalSize(block);
    return AttachMemory(block, length) == kTifOk ? kTifOk : kTifFailed;
}

Int16 TTIF::ReadDIB(const char* fileName, Int16 bitCount, Int16 convert, Int16 page, HGLOBAL* phDIB, Int32 value,
                    TifProgress callback) {
    if (phDIB) *phDIB = 0;
    OwnedBlock dib;
    {
        OwnedImage handle(*this, openPage(*this, fileName, page));
        if (!handle.get()) return kTifFailed;
        progress = callback;
        userValue = value;
        dib.reset(ImgGetDIB(*this, handle.get(), convert, bitCount));
    }
    if (!dib || readFailed) return kTifFailed;
    if (phDIB) *phDIB = dib.release();
    return kTifOk;
}

Int16 TTIF::ReadDDB(const char* fileName, Int16 bitCount, Int16 convert, Int16 page, Int16 percent,
                    HBITMAP* phBitmap, HPALETTE* phPalette, Int32 value, TifProgress callback) {
    if (phBitmap) *phBitmap = 0;
    if (phPalette) *phPalette = 0;
    HGLOBAL read = 0;
    if (ReadDIB(fileName, bitCount, convert, page, &read, value, callback) != kTifOk || !read) return kTifFailed;
    const OwnedBlock dib(read);
    scalePercent = percent;
    auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib.get()));
    HBITMAP bitmap = 0;
    HPALETTE palette = 0;
    Int16 result = h ? DibToDdb(h, &bitmap, &palette) : kTifFailed;
    if (h) GlobalUnlock(dib.get());
    if (phPalette)
        *phPalette = palette;
    else if (palette)
        DeleteObject(palette);
    if (phBitmap)
        *phBitmap = bitmap;
    else if (bitmap)
        DeleteObject(bitmap);
    return result;
}

Int16 TTIF::GetInfo(const char* fileName, Int16 page, Int32* pWidth, Int32* pHeight, Int16* pCompression,
                    Int32* pColorMap, Int16* pPages, Int16* pBitCount) {
    // A file asked for by this name before, whose chain and the page's IFD
    // and values are kept under the stamps the name shows now, is answered
    // without opening it, by an engine of its own. Where that needs a byte
    // of the file, or fails, the call goes the usual way.
    if (!memoryMode && KnownChainNamedPage(fileName, page)) {
        PlatFileStamp stamp{};
        if (PlatGetFileStamp(fileName, &stamp) && stamp.settled) {
            TTIF detached;
            detached.OpenDetached(stamp);
            if (knownKeyValues(detached, fileName, page, pWidth, pHeight, pCompression, pColorMap, pPages,
                               pBitCount) == kTifOk)
                return kTifOk;
        }
    }
    const Int16 result = GetInfoOf(fileName, page, pWidth, pHeight, pCompression, pColorMap, pPages, pBitCount);
    if (result == kTifOk && !memoryMode && chainByStamp) KnownChainName(chainStamp, fileName);
    return result;
}

Int16 TTIF::GetInfoOf(const char* fileName, Int16 page, Int32* pWidth, Int32* pHeight, Int16* pCompression,
                      Int32* pColorMap, Int16* pPages, Int16* pBitCount) {
    auto clear = [&] {
        if (pWidth) *pWidth = 0;
        if (pHeight) *pHeight = 0;
        if (pCompression) *pCompression = 0;
        if (pColorMap) *pColorMap = 0;
        if (pPages) *pPages = 0;
        if (pBitCount) *pBitCount = 0;
    };
    clear();
    Int16 result = kTifFailed;
    {
        const OwnedImage handle(*this, openPage(*this, fileName, page));
        if (!handle.get()) return kTifFailed;
        auto* img = static_cast<ImageHandle*>(GlobalLock(handle.get()));
        HGLOBAL hReader = img ? img->hStripReader : 0;
        if (img) GlobalUnlock(handle.get());
        if (StripReader* r = LockStripReader(hReader)) {
            storeKeyValues(r->dir, pWidth, pHeight, pCompression, pColorMap, pPages, pBitCount);
            GlobalUnlock(hReader);
            result = kTifOk;
        }
    }
    // A directory value or a chain read short by a failed read is not the page's.
    if (readFailed) result = kTifFailed;
    if (result != kTifOk) clear();
    return result;
}

Int16 TTIF::ReadDIBStream(const void* pImage, Int32 imageLength, Int16 bitCount, Int16 convert, Int16 page,
                          HGLOBAL* phDIB, Int32 value, TifProgress callback) {
    if (phDIB) *phDIB = 0;
    if (AttachImage(pImage, imageLength) != kTifOk) return kTifFailed;
    return ReadDIB(kReadName, bitCount, convert, page, phDIB, value, callback);
}

Int16 TTIF::ReadDDBStream(const void* pImage, Int32 imageLength, Int16 bitCount, Int16 convert, Int16 page,
                          Int16 percent, HBITMAP* phBitmap, HPALETTE* phPalette, Int32 value, TifProgress callback) {
    if (phBitmap) *phBitmap = 0;
    if (phPalette) *phPalette = 0;
    if (AttachImage(pImage, imageLength) != kTifOk) return kTifFailed;
    return ReadDDB(kReadName, bitCount, convert, page, percent, phBitmap, phPalette, value, callback);
}

Int16 TTIF::GetInfoStream(const void* pImage, Int32 imageLength, Int16 page, Int32* pWidth, Int32* pHeight,
                          Int16* pCompression, Int32* pColorMap, Int16* pPages, Int16* pBitCount) {
    if (AttachImage(pImage, imageLength) != kTifOk) {
        GetInfo(nullptr, -1, pWidth, pHeight, pCompression, pColorMap, pPages, pBitCount);
        return kTifFailed;
    }
    return GetInfo(kInfoName, page, pWidth, pHeight, pCompression, pColorMap, pPages, pBitCount);
}
