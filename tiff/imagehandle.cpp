// The image handle: opening, page selection, the page's bitmap header and
// colour table, and closing.
#include "tiff/imagehandle.h"

#include <cstring>
#include <memory>

#include "tiff/codec.h"
#include "tiff/knownchains.h"
#include "tiff/owned.h"
#include "tiff/rows.h"

namespace {

// Opens a TIFF as an image handle, moves it between pages and closes it. ImgOpenAt checks the byte
// order mark, or skips that when the file's kept chain vouches for it, then makes a strip reader
// and has TifBuildHeader produce the bitmap header, whose colours TifBuildPalette fills in.
// SelectPage swaps the reader's directory and builds the header again. The handle owns the reader,
// the header and both names; it is unlocked between calls, while the header and name blocks stay
// locked so that their pointers hold until freeLocked releases them.
constexpr Uint32 kProbeBytes = 100;

// A copy of text in a new locked block; null without memory.
char* copyText(const char* text) {
    // A null text is stored as an empty string, so null comes back only when memory fails. The
    // block stays locked and must go to freeLocked.
    if (!text) text = "";
    size_t n = std::strlen(text) + 1;
    HGLOBAL h = GlobalAlloc(GHND, DWORD(n));
    char* p = h ? static_cast<char*>(GlobalLock(h)) : nullptr;
    if (!p) {
        if (h) GlobalFree(h);
        return nullptr;
    }
    std::memcpy(p, text, n);
    return p;
}

void freeLocked(void* p) {
    if (!p) return;
    // The handle is found again from the pointer, so only the pointer has to be kept. One unlock
    // matches the single lock taken when the block was made.
    HGLOBAL h = GlobalHandle(p);
    if (!h) return;
    GlobalUnlock(h);
    GlobalFree(h);
}

// A copyText block owned by a scope.
struct FreeLocked {
    void operator()(char* p) const { freeLocked(p); }
};
using OwnedText = std::unique_ptr<char, FreeLocked>;

Uint32 roundedBits(Uint32 bits) {
    // The result is a depth that a DIB can have: 2 bits become 4, 12 become 16, and 48 are held to
    // 32. Values of 0 and 1 pass unchanged.
    if (bits > 24) return 32;
    if (bits > 16) return 24;
    if (bits > 8) return 16;
    if (bits > 4) return 8;
    if (bits > 1) return 4;
    return bits;
}

// Pixels per metre from a TIFF resolution.
LONG pelsPerMeter(Uint32 num, Uint32 den, Uint32 unit) {
    uint64_t v;
    if (unit == 2) {
        // The largest whole number below num * 39.37, divided by den.
        uint64_t scaled = uint64_t(num) * 3937;
        // 300 dots an inch give 1181100, then 1181099 / 100 = 11810, one below the exact 11811.
        // The test for 0 keeps the subtraction from wrapping; den must not be 0.
        v = (scaled ? (scaled - 1) / 100 : 0) / den;
    } else {
        // Every unit other than the inch is taken as the centimetre.
        v = uint64_t(num) * 100 / den;
    }
    return LONG(Uint32(v));
}

// The colour map's values when it holds 3 * n of them, else null (the caller
// unlocks dir.hColorMap when the result is not null).
const Uint32* colorMapOf(const TifDirectory& dir, Uint32 n) {
    // An 8-bit map needs 3 * 256 values of 4 bytes, 3072 bytes in all. A shorter block is refused
    // here, so the palette loop cannot read past it.
    if (!dir.hColorMap || GlobalSize(dir.hColorMap) / sizeof(Uint32) < uint64_t(3) * n) return nullptr;
    return static_cast<const Uint32*>(GlobalLock(dir.hColorMap));
}

}  // namespace

bool ImgStartKnown(TTIF& engine, MemStream* stream) {
    // A file that its stamps show as it was when its chain was kept begins
    // as it did then: the probe's bytes are known.
    PlatFileStamp stamp{};
    bool selfLoop = false;
    // A file under 100 bytes must go through the probe, which refuses it, and a size above 32 bits
    // would be cut by the cast below.
    if (!engine.OpenedStamp(stream, &stamp) || stamp.size < kProbeBytes || stamp.size > 0xFFFFFFFFu) return false;
    std::shared_ptr<const KnownChain> chain = KnownChainByStamp(stamp, Uint32(stamp.size), &selfLoop);
    return chain && (chain->order == kIntelOrder || chain->order == kMotorolaOrder);
}

HGLOBAL ImgOpen(TTIF& engine, const char* fileName, const char* displayName) {
    return ImgOpenAt(engine, fileName, displayName, -1, nullptr);
}

HGLOBAL ImgOpenAt(TTIF& engine, const char* fileName, const char* displayName, Int16 page, bool* atPage) {
    if (atPage) *atPage = false;
    // Reading never creates the file that it was asked for, nor opens a folder.
    OwnedText name(copyText(fileName));
    if (!name) return 0;
    MemStream* s = nullptr;
    if (engine.Open(name.get(), kOpenExisting, &s) != kTifOk) return 0;
    const bool known = ImgStartKnown(engine, s);
    BYTE probe[kProbeBytes];
    // These starting values pass the check further down, so a known file is accepted without a
    // read.
    Uint32 got = kProbeBytes;
    Uint16 order = kIntelOrder;
    if (!known) {
        engine.Seek(s, 0, kSeekBegin);
        got = engine.Read(s, probe, kProbeBytes);
        order = Uint16(probe[0] | probe[1] << 8);
    }
    // A short read means a file under 100 bytes; it is refused like one with a wrong byte order
    // mark. No reader exists yet, so the stream is closed by hand.
    if (got < kProbeBytes || (order != kIntelOrder && order != kMotorolaOrder)) {
        engine.Close(s);
        return 0;
    }
    HGLOBAL made = 0;
    bool at = false;
    // A reader that cannot be made closes the stream.
    if (StripReaderCreateFor(engine, name.get(), &made, s, 0, page, atPage ? &at : nullptr) != kTifOk) return 0;
    // From here the owners free everything on an early return. They let go only at the end, when
    // nothing can fail any more.
    OwnedStripReader reader(engine, made);
    OwnedBlock h(GlobalAlloc(GHND, sizeof(ImageHandle)));
    auto* handle = h ? static_cast<ImageHandle*>(GlobalLock(h.get())) : nullptr;
    OwnedText shown(handle ? copyText(displayName) : nullptr);
    // The header is built last of all that can fail, and TifBuildHeader stores it only on success,
    // so a failure leaves none behind in the handle.
    if (!shown || TifBuildHeader(engine, reader.get(), *handle) != kTifOk) return 0;
    // The stream stays open for the page that the caller selects next; the
    // handle closes it.
    std::memcpy(handle->signature, "QW10", 4);
    handle->flags = 0;
    handle->hStripReader = reader.release();
    handle->hDIB = 0;
    handle->hDDB = 0;
    handle->hAux = 0;
    handle->rasterOp = SRCCOPY;
    handle->displayName = shown.release();
    handle->fileName = name.release();
    GlobalUnlock(h.get());
    if (atPage) *atPage = at;
    return h.release();
}

Int16 ImgUnload(TTIF&, HGLOBAL handle, bool freeDIB, bool freeDDB, bool freeAux) {
    auto* img = handle ? static_cast<ImageHandle*>(GlobalLock(handle)) : nullptr;
    if (!img) return kTifNotDone;
    // The flag protects hDIB and hAux only; hDDB is a GDI object and is deleted whatever the flag
    // says.
    if (!(img->flags & kHandleKeepsDib)) {
        if (freeDIB && img->hDIB) {
            GlobalFree(img->hDIB);
            // Clearing the field lets ImgClose or a second unload run without freeing the block
            // twice.
            img->hDIB = 0;
        }
        if (freeAux && img->hAux) {
            GlobalFree(img->hAux);
            img->hAux = 0;
        }
    }
    if (freeDDB && img->hDDB) {
        DeleteObject(img->hDDB);
        img->hDDB = 0;
    }
    GlobalUnlock(handle);
    return kTifOk;
}

Int16 ImgClose(TTIF& engine, HGLOBAL handle, bool freeDIB, bool freeDDB, bool freeAux) {
    auto* img = handle ? static_cast<ImageHandle*>(GlobalLock(handle)) : nullptr;
    if (!img) return kTifFailed;
    GlobalUnlock(handle);
    ImgUnload(engine, handle, freeDIB, freeDDB, freeAux);
    img = static_cast<ImageHandle*>(GlobalLock(handle));
    // ImgOpenAt sets the reader and both names together, so a reader shows that the names are
    // blocks of this handle.
    if (img->hStripReader) {
        freeLocked(img->displayName);
        freeLocked(img->fileName);
    }
    freeLocked(img->header);
    if (img->hStripReader) StripReaderFree(engine, img->hStripReader);
    GlobalUnlock(handle);
    // A DIB that ImgUnload left alone outlives the handle, so whoever wants it must have taken
    // hDIB before.
    GlobalFree(handle);
    return kTifOk;
}

Int16 TTIF::SelectPage(HGLOBAL handle, Int16 page) {
    auto* img = handle ? static_cast<ImageHandle*>(GlobalLock(handle)) : nullptr;
    if (!img) return kTifFailed;
    StripReader* r = LockStripReader(img->hStripReader);
    Int16 result = kTifFailed;
    // Pages count from 0, so in a file of 3 pages 2 is the last. The sign is tested first because
    // the cast would turn -1 into a huge number.
    if (r && page >= 0 && Uint32(page) < r->dir.pageCount) {
        currentPage = page;
        // A reopen never creates the file.
        if (!r->stream && (memoryMode || Exists(r->fileName)) && Open(r->fileName, 0, &r->stream) != kTifOk)
            r->stream = nullptr;
        if (r->stream) {
            result = kTifOk;
            TifDirectory next{};
            if (TifFindPage(*this, r->stream, page, next) == kTifOk) {
                // Read aside, so that a bad directory leaves the page in force.
                next.pageCount = r->dir.pageCount;
                if (TifReadDirectory(*this, r->stream, next) == kTifOk) {
                    // The old blocks must go before the assignment overwrites their handles;
                    // afterwards the reader owns those of the new directory.
                    TifFreeDirectoryBlocks(r->dir);
                    r->dir = next;
                    if (TifBuildHeader(*this, img->hStripReader, *img) != kTifOk) result = kTifFailed;
                } else {
                    result = kTifFailed;
                }
            }
        }
        if (result == kTifOk) {
            r->currentRow = 0;
            // The decoder's state belongs to the page just left, so it is dropped even when the
            // new page is LZW too.
            LzwFree(r->lzw);
            r->lzw = nullptr;
            if (r->dir.compression == kCompressLzw) {
                r->lzw = LzwNew();
                if (!r->lzw) result = kTifFailed;
            }
            StripForget(*r);
            // This DIB shows the former page and would otherwise be taken for the new one.
            if (img->hDIB) {
                GlobalFree(img->hDIB);
                img->hDIB = 0;
            }
        }
    }
    // The reader's handle is read through img, so the image handle is unlocked last.
    if (r) GlobalUnlock(img->hStripReader);
    GlobalUnlock(handle);
    return result;
}

Int16 TifBuildHeader(TTIF& engine, HGLOBAL reader, ImageHandle& handle) {
    StripReader* r = LockStripReader(reader);
    if (!r) return kTifNoHandle;
    const TifDirectory& d = r->dir;
    // Extra samples (alpha) do not reach the DIB.
    Uint32 bits = roundedBits(d.bitsPerSample * TifColourSamples(d));
    r->dibBitCount = bits;
    Uint32 colours = bits <= 8 ? 1u << bits : 0;
    // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, 8 words, 32 bytes. The 64-bit
    // product keeps wide pages from wrapping.
    uint64_t rowBytes = (uint64_t(d.imageWidth) * bits + 31) / 32 * 4;
    r->dibRowBytes = Uint32(rowBytes);

    HGLOBAL h = GlobalAlloc(GHND, 40 + 4 * colours);
    auto* header = h ? static_cast<BITMAPINFOHEADER*>(GlobalLock(h)) : nullptr;
    if (!header) {
        if (h) GlobalFree(h);
        GlobalUnlock(reader);
        return kTifNoMemory;
    }
    uint64_t image = rowBytes * d.imageLength;
    header->biSize = 40;
    header->biWidth = LONG(d.imageWidth);
    header->biHeight = LONG(d.imageLength);
    header->biPlanes = 1;
    header->biBitCount = WORD(bits);
    header->biCompression = BI_RGB;
    // An uncompressed DIB may carry 0 here, which stands in for a size that does not fit.
    header->biSizeImage = image <= 0xFFFFFFFFu ? DWORD(image) : 0;
    header->biXPelsPerMeter = pelsPerMeter(d.xResNum, d.xResDen, d.resolutionUnit);
    header->biYPelsPerMeter = pelsPerMeter(d.yResNum, d.yResDen, d.resolutionUnit);
    header->biClrUsed = colours;
    header->biClrImportant = 0;
    TifBuildPalette(engine, header, *r);

    handle.width = d.imageWidth;
    handle.height = d.imageLength;
    handle.pageCount = d.pageCount;
    // This also clears kHandleKeepsDib, so after a page change ImgUnload frees the DIB again.
    handle.flags = 0;
    // The old header goes only once the new one is complete, so running out of memory leaves it in
    // place. Pointers to it end here.
    freeLocked(handle.header);
    handle.header = header;
    GlobalUnlock(reader);
    return kTifOk;
}

void TifBuildPalette(TTIF&, BITMAPINFOHEADER* header, const StripReader& reader) {
    const TifDirectory& d = reader.dir;
    auto* table = reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(header) + 40);
    auto set = [&](Uint32 i, Uint32 red, Uint32 green, Uint32 blue) {
        table[i].rgbRed = BYTE(red);
        table[i].rgbGreen = BYTE(green);
        table[i].rgbBlue = BYTE(blue);
        table[i].rgbReserved = 0;
    };
    Uint32 colours = header->biClrUsed;
    Uint32 n = d.bitsPerSample < 16 ? 1u << d.bitsPerSample : 0;
    // Two colours are fixed as black and white, whatever the photometric value or colour map says.
    if (colours == 2) {
        set(0, 0, 0, 0);
        set(1, 255, 255, 255);
    } else if (colours == 16 || colours == 256) {
        // With 256 colours a complete map is used whatever the photometric value; with 16 it must
        // be 3. Samples of 16 bits or more make n 0 and get no map.
        const Uint32* map = (colours == 256 || d.photometric == 3) && n ? colorMapOf(d, n) : nullptr;
        if (map) {
            Uint32 entries = n < colours ? n : colours;
            // The map holds all reds, then all greens, then all blues, as 16-bit values: 65535
            // becomes 255. A 2-bit page sets 4 of 16 entries, and the rest stay black from the
            // zeroed block.
            for (Uint32 i = 0; i < entries; ++i) set(i, map[i] / 256, map[n + i] / 256, map[2 * n + i] / 256);
            GlobalUnlock(d.hColorMap);
        } else {
            // The grey ramp, an entry a word: blue, green, red, then 0.
            const Uint32 step = colours == 16 ? 0x101010u : 0x010101u;
            for (Uint32 i = 0; i < colours; ++i) {
                const Uint32 entry = step * i;
                std::memcpy(&table[i], &entry, 4);
            }
        }
    }
}
