// The GDI model's device, device contexts and bitmaps: GetDC, memory DCs,
// SelectObject, DeleteObject, GetObjectA, GetDeviceCaps, DC attributes, and
// the layer's own screen and read-back controls.
#include <cstring>
#include <memory>
#include <new>

#include "platform/gdi_model.h"
#include "platform/plat.h"

namespace plat {
namespace gdi {

namespace {

using Guard = plat::TableGuard;

// The state of the one screen device, shared by the functions below and guarded by tableLock().
// The stock handles and the surface are made on first use. The two DC counts go up in GetDC and
// CreateCompatibleDC and down in the DC destructor, so code that makes a DC elsewhere has to count
// it too.
struct Device {
    int depth = 32;
    int width = 1024;
    int height = 768;
    std::unique_ptr<Bitmap> surface;
    HPALETTE stockPalette = 0;
    HBITMAP stockBitmap = 0;
    int memoryDCs = 0;
    int screenDCs = 0;
};

Device& device() {
    static Device* d = new Device();  // never destroyed: handles may be freed during exit
    return *d;
}

bool validDepth(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

void fail(DWORD err) { SetLastError(err); }

// Sets one attribute of a DC and gives its previous value, or failed for a bad DC.
template <class T>
T swapAttribute(HDC dc, T DC::*field, T value, T failed) {
    Guard guard(tableLock());
    DC* d = dcOf(dc);
    if (!d) {
        fail(ERROR_INVALID_HANDLE);
        return failed;
    }
    T previous = d->*field;
    d->*field = value;
    return previous;
}

// Unlike swapAttribute, this does not call fail for a bad DC; the caller sees nothing but the
// failed value.
template <class T>
T readAttribute(HDC dc, T DC::*field, T failed) {
    Guard guard(tableLock());
    DC* d = dcOf(dc);
    return d ? d->*field : failed;
}

// Copies the rows of a CreateBitmap bits block (rows padded to 2 bytes) in.
void loadDeviceBits(Bitmap& b, const BYTE* bits, size_t stride) {
    // Row 0 of the block is the top row, as in Bitmap, so no flip is needed. Nothing is checked
    // here: the caller must know that stride * height bytes can be read.
    for (int y = 0; y < b.height; ++y) {
        const BYTE* row = bits + static_cast<size_t>(y) * stride;
        for (int x = 0; x < b.width; ++x) {
            uint32_t v;
            switch (b.bpp) {
                // The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1 and
                // shifts it right by 5.
                case 1: v = (row[x >> 3] >> (7 - (x & 7))) & 1; break;
                // An even x takes the high half of the byte and an odd x the low half, so x = 3 is
                // the low half of byte 1.
                case 4: v = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15; break;
                case 8: v = row[x]; break;
                // The top bit is no part of a 5-5-5 value and is dropped, so that equal colours
                // have equal values.
                case 16: v = (row[2 * x] | (row[2 * x + 1] << 8)) & 0x7FFF; break;
                // Memory holds blue, green, red, while a COLORREF has red in its low byte: the
                // bytes 10 20 30 (hex) become 0x00102030. The 32-bit case below also drops the
                // fourth byte.
                case 24: v = RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]); break;
                default: v = RGB(row[4 * x + 2], row[4 * x + 1], row[4 * x]); break;
            }
            b.set(x, y, v);
        }
    }
}

}  // namespace

// Undoes what the DC holds on to. Clearing selectedInto lets its bitmap be selected or deleted
// again, and lowering selections does the same for its palette. Stock objects carry no such marks,
// so they are skipped here just as they are when a DC is made.
DC::~DC() {
    Device& d = device();
    if (memory) {
        --d.memoryDCs;
        if (Bitmap* b = bitmapOf(bitmap)) {
            if (!b->stock) b->selectedInto = 0;
        }
    } else {
        --d.screenDCs;
    }
    if (Palette* p = paletteOf(palette)) {
        if (!p->stock) --p->selections;
    }
}

int screenDepth() { return device().depth; }
bool paletteDevice() { return device().depth == 8; }
int screenWidth() { return device().width; }
int screenHeight() { return device().height; }

Bitmap& screenSurface() {
    Device& d = device();
    // Depth and size are compared on each call, so a change made by PlatSetScreenDepth or
    // PlatSetScreenSize takes effect at the next use. The old picture is then lost and the new
    // pixels are 0. A reference kept from before such a change would dangle.
    if (!d.surface || d.surface->bpp != d.depth || d.surface->width != d.width ||
        d.surface->height != d.height) {
        d.surface.reset(new Bitmap());
        d.surface->width = d.width;
        d.surface->height = d.height;
        d.surface->bpp = d.depth;
        d.surface->allocate();
    }
    return *d.surface;
}

DC* dcOf(HDC dc) { return handleAs<DC>(dc, Kind::DC); }
Bitmap* bitmapOf(HBITMAP bmp) { return handleAs<Bitmap>(bmp, Kind::Bitmap); }
Palette* paletteOf(HPALETTE pal) { return handleAs<Palette>(pal, Kind::Palette); }

HPALETTE stockPalette() {
    Device& d = device();
    if (!paletteOf(d.stockPalette)) {
        auto* p = new Palette();
        p->stock = true;
        const PALETTEENTRY* sys = systemPalette();
        // Takes the first ten and the last ten system colours, 20 entries in all, so entry 10 is
        // system entry 246. They are copies: later changes to the system palette do not reach
        // them.
        for (int i = 0; i < 10; ++i) p->entries.push_back(sys[i]);
        for (int i = 246; i < 256; ++i) p->entries.push_back(sys[i]);
        d.stockPalette = handleNew(Kind::Palette, p);
    }
    return d.stockPalette;
}

// One 1x1 mono bitmap serves all memory DCs at once. That works because stock bitmaps never get a
// selectedInto, which would tie them to a single DC.
HBITMAP stockBitmap() {
    Device& d = device();
    if (!bitmapOf(d.stockBitmap)) {
        auto* b = new Bitmap();
        b->width = b->height = 1;
        b->bpp = 1;
        b->allocate();
        b->stock = true;
        d.stockBitmap = handleNew(Kind::Bitmap, b);
    }
    return d.stockBitmap;
}

// Null when a memory DC's bitmap handle no longer resolves. Screen DCs all share the same surface.
Bitmap* surfaceOf(DC& dc) { return dc.memory ? bitmapOf(dc.bitmap) : &screenSurface(); }

Bitmap* drawingSurface(HDC handle, DC*& dc) {
    dc = dcOf(handle);
    Bitmap* s = dc ? surfaceOf(*dc) : nullptr;
    if (!s) fail(ERROR_INVALID_HANDLE);
    return s;
}

// A new memory DC still holds the mono stock bitmap, so this gives 1 for it even on a 32-bit
// screen, until a deeper bitmap is selected.
int compatibleDepth(DC& dc) {
    if (!dc.memory) return screenDepth();
    Bitmap* b = bitmapOf(dc.bitmap);
    return b ? b->bpp : 1;
}

int roundDepth(int bits) {
    for (int d : {1, 4, 8, 16, 24, 32})
        if (bits <= d) return d;
    return 0;
}

HBITMAP newBitmap(int width, int height, int bpp) {
    // The signs are tested first because a negative size would turn huge in the unsigned casts.
    // The product needs 64 bits: 65536 x 65536 would wrap to 0 in 32. A bitmap of 8192 x 8192 is
    // exactly at the limit and passes.
    if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kMaxPixels) {
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    auto* b = new (std::nothrow) Bitmap();
    if (!b) return 0;
    b->width = width;
    b->height = height;
    b->bpp = bpp;
    // No handle owns the bitmap yet, so a failed allocation has to delete it here. The exception
    // must not travel on into the C functions that call this.
    try {
        b->allocate();
    } catch (const std::bad_alloc&) {
        delete b;
        fail(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    return handleNew(Kind::Bitmap, b);
}

}  // namespace gdi
}  // namespace plat

using namespace plat;
using namespace plat::gdi;

extern "C" {

HDC WINAPI GetDC(HWND window) {
    Guard guard(tableLock());
    // Every window draws on the screen here.
    if (window != 0 && handleKind(window) != Kind::Window) {
        fail(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Each call makes a new DC with default attributes, so colours or modes set on an earlier one
    // do not carry over.
    auto* dc = new DC();
    dc->palette = stockPalette();
    ++device().screenDCs;  // the destructor counts it down, also when no handle is left
    return handleNew(Kind::DC, dc);
}

// The window is ignored. A memory DC is refused with 0 and stays alive, since it belongs to
// DeleteDC.
int WINAPI ReleaseDC(HWND, HDC dc) {
    Guard guard(tableLock());
    DC* d = dcOf(dc);
    if (!d || d->memory) return 0;
    handleFree(dc, Kind::DC);
    return 1;
}

// The given DC is only checked, and 0 is accepted; none of its attributes are copied.
HDC WINAPI CreateCompatibleDC(HDC dc) {
    Guard guard(tableLock());
    if (dc != 0 && !dcOf(dc)) {
        fail(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto* m = new DC();
    m->memory = true;
    m->bitmap = stockBitmap();
    m->palette = stockPalette();
    ++device().memoryDCs;
    return handleNew(Kind::DC, m);
}

BOOL WINAPI DeleteDC(HDC dc) {
    Guard guard(tableLock());
    DC* d = dcOf(dc);
    // A DC from GetDC goes back through ReleaseDC.
    if (!d || !d->memory) {
        fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    handleFree(dc, Kind::DC);
    return TRUE;
}

HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object) {
    Guard guard(tableLock());
    DC* d = dcOf(dc);
    Bitmap* b = bitmapOf(object);
    if (!d || !b) {
        // Palettes go through SelectPalette; nothing else can be selected.
        fail(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!d->memory) return 0;  // bitmaps go into memory DCs only
    // This has to come before the selectedInto test, which would refuse the bitmap this DC already
    // holds.
    if (d->bitmap == object) return object;
    if (!b->stock) {
        if (b->selectedInto != 0) return 0;                     // one DC at a time
        // Mono bitmaps fit a screen of any depth. Others must match it: an 8-bit bitmap is refused
        // while the screen has 32 bits.
        if (b->bpp != 1 && b->bpp != screenDepth()) return 0;  // not of this device's format
    }
    HBITMAP previous = d->bitmap;
    // All refusals lie above, so a refused call leaves the DC unchanged. From here the DC's bitmap
    // and the bitmap's selectedInto must change together, or DeleteObject could free a bitmap
    // still in use.
    if (Bitmap* old = bitmapOf(previous)) {
        if (!old->stock) old->selectedInto = 0;
    }
    d->bitmap = object;
    if (!b->stock) b->selectedInto = dc;
    return previous;
}

BOOL WINAPI DeleteObject(HGDIOBJ object) {
    Guard guard(tableLock());
    if (Bitmap* b = bitmapOf(object)) {
        // Deleting a stock object reports success but leaves it in place, because other DCs may
        // hold it.
        if (b->stock) return TRUE;
        // The caller has to select another bitmap into the DC, or delete the DC, before this one
        // can go.
        if (b->selectedInto != 0) return FALSE;
        return handleFree(object, Kind::Bitmap) ? TRUE : FALSE;
    }
    if (Palette* p = paletteOf(object)) {
        if (p->stock) return TRUE;
        if (p->selections > 0) return FALSE;
        return handleFree(object, Kind::Palette) ? TRUE : FALSE;
    }
    fail(ERROR_INVALID_HANDLE);
    return FALSE;
}

int WINAPI GetObjectA(HGDIOBJ object, int bufferSize, LPVOID buffer) {
    Guard guard(tableLock());
    if (Bitmap* b = bitmapOf(object)) {
        if (!buffer) return static_cast<int>(sizeof(BITMAP));
        if (bufferSize < static_cast<int>(sizeof(BITMAP))) return 0;
        BITMAP bm{};
        bm.bmType = 0;
        bm.bmWidth = b->width;
        bm.bmHeight = b->height;
        // Describes rows padded to 16 bits, as CreateBitmap takes them, not the layout of
        // Bitmap::data. At 24 bits a width of 13 is 312 bits, giving 20 words or 40 bytes.
        bm.bmWidthBytes = ((b->width * b->bpp + 15) / 16) * 2;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = static_cast<WORD>(b->bpp);
        bm.bmBits = nullptr;
        std::memcpy(buffer, &bm, sizeof bm);
        return static_cast<int>(sizeof(BITMAP));
    }
    // For a palette the result is its number of entries as one WORD, 20 for the stock palette.
    if (Palette* p = paletteOf(object)) {
        if (!buffer) return static_cast<int>(sizeof(WORD));
        if (bufferSize < static_cast<int>(sizeof(WORD))) return 0;
        WORD count = static_cast<WORD>(p->entries.size());
        std::memcpy(buffer, &count, sizeof count);
        return static_cast<int>(sizeof(WORD));
    }
    fail(ERROR_INVALID_HANDLE);
    return 0;
}

DWORD WINAPI GetObjectType(HGDIOBJ object) {
    Guard guard(tableLock());
    switch (handleKind(object)) {
        case Kind::Bitmap: return OBJ_BITMAP;
        case Kind::Palette: return OBJ_PAL;
        case Kind::Brush: return OBJ_BRUSH;
        case Kind::DC: return dcOf(object)->memory ? OBJ_MEMDC : OBJ_DC;
        default: break;
    }
    fail(ERROR_INVALID_HANDLE);
    return 0;
}

HGDIOBJ WINAPI GetStockObject(int object) {
    Guard guard(tableLock());
    if (object == DEFAULT_PALETTE) return stockPalette();
    return 0;
}

int WINAPI GetDeviceCaps(HDC dc, int index) {
    Guard guard(tableLock());
    if (!dcOf(dc)) {
        fail(ERROR_INVALID_HANDLE);
        return 0;
    }
    int depth = screenDepth();
    bool palette = paletteDevice();
    switch (index) {
        case BITSPIXEL: return depth;
        case PLANES: return 1;
        // Above 8 bits the answer is -1; a palette device reports its 20 reserved colours, not
        // 256.
        case NUMCOLORS: return depth == 1 ? 2 : depth == 4 ? 16 : palette ? 20 : -1;
        case RASTERCAPS:
            return RC_BITBLT | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB | (palette ? RC_PALETTE : 0);
        case SIZEPALETTE: return palette ? 256 : 0;
        case NUMRESERVED: return palette ? 20 : 0;
        case COLORRES: return palette ? 18 : depth >= 24 ? 24 : depth;
        case HORZRES: return screenWidth();
        case VERTRES: return screenHeight();
        case LOGPIXELSX:
        case LOGPIXELSY: return 96;
        default: return 0;
    }
}

HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bitCount, LPCVOID bits) {
    Guard guard(tableLock());
    if (width < 0 || height < 0 || planes == 0 || planes > 32 || bitCount == 0 || bitCount > 32) {
        fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Both factors are at most 32, so the product cannot overflow. Three planes of 1 bit round up
    // to depth 4, while 2 planes of 32 bits give 64 and are refused below.
    int bpp = roundDepth(static_cast<int>(planes * bitCount));
    if (bpp == 0) {
        fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // An empty size yields a 1x1 mono bitmap, and bits is not looked at.
    if (width == 0 || height == 0) return newBitmap(1, 1, 1);
    HBITMAP h = newBitmap(width, height, bpp);
    if (h && bits) {
        size_t stride = ((static_cast<size_t>(width) * bpp + 15) / 16) * 2;
        uint64_t bytes = uint64_t(stride) * height;
        // The size is compared in 64 bits before the cast, since IsBadReadPtr takes a DWORD and
        // would otherwise check too little. The bitmap already exists at this point, so a refusal
        // must free its handle.
        if (bytes > 0xFFFFFFFFu || IsBadReadPtr(bits, static_cast<DWORD>(bytes))) {
            handleFree(h, Kind::Bitmap);
            fail(ERROR_INVALID_PARAMETER);
            return 0;
        }
        loadDeviceBits(*bitmapOf(h), static_cast<const BYTE*>(bits), stride);
    }
    return h;
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height) {
    Guard guard(tableLock());
    DC* d = dcOf(dc);
    if (!d || width < 0 || height < 0) {
        fail(d ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return 0;
    }
    if (width == 0 || height == 0) return newBitmap(1, 1, 1);
    return newBitmap(width, height, compatibleDepth(*d));
}

int WINAPI SetStretchBltMode(HDC dc, int mode) {
    // The range test relies on the four modes being consecutive, from 1 to 4. As no mode is 0,
    // that value can stand for failure.
    if (mode < BLACKONWHITE || mode > HALFTONE) {
        fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return swapAttribute(dc, &DC::stretchMode, mode, 0);
}

int WINAPI GetStretchBltMode(HDC dc) { return readAttribute(dc, &DC::stretchMode, 0); }

// Failure is CLR_INVALID because 0 is a valid colour, black.
COLORREF WINAPI SetBkColor(HDC dc, COLORREF color) { return swapAttribute(dc, &DC::bkColor, color, CLR_INVALID); }

COLORREF WINAPI GetBkColor(HDC dc) { return readAttribute(dc, &DC::bkColor, CLR_INVALID); }

int WINAPI SetBkMode(HDC dc, int mode) {
    if (mode != TRANSPARENT && mode != OPAQUE) return 0;
    return swapAttribute(dc, &DC::bkMode, mode, 0);
}

COLORREF WINAPI SetTextColor(HDC dc, COLORREF color) {
    return swapAttribute(dc, &DC::textColor, color, CLR_INVALID);
}

COLORREF WINAPI GetTextColor(HDC dc) { return readAttribute(dc, &DC::textColor, CLR_INVALID); }

COLORREF WINAPI GetPixel(HDC dc, int x, int y) {
    Guard guard(tableLock());
    DC* d = nullptr;
    Bitmap* s = drawingSurface(dc, d);
    if (!s || x < 0 || y < 0 || x >= s->width || y >= s->height) return CLR_INVALID;
    return pixelColor(s->bpp, s->get(x, y));
}

COLORREF WINAPI SetPixel(HDC dc, int x, int y, COLORREF color) {
    Guard guard(tableLock());
    DC* d = nullptr;
    Bitmap* s = drawingSurface(dc, d);
    if (!s || x < 0 || y < 0 || x >= s->width || y >= s->height) return CLR_INVALID;
    // The DC's palette is needed to resolve colours given as palette indices. The return value is
    // read back from the stored pixel value, so it can differ from the colour asked for.
    ColorMatcher match(s->bpp, paletteOf(d->palette));
    uint32_t v = match(color);
    s->set(x, y, v);
    return pixelColor(s->bpp, v);
}

BOOL PlatSetScreenDepth(int bitsPerPixel) {
    Guard guard(tableLock());
    if (!validDepth(bitsPerPixel)) return FALSE;
    // Existing bitmaps keep their depth, so those neither mono nor of the new depth can no longer
    // be selected. The system palette is reset even when the depth stays the same.
    device().depth = bitsPerPixel;
    resetSystemPalette();
    return TRUE;
}

int PlatScreenDepth(void) {
    Guard guard(tableLock());
    return screenDepth();
}

void PlatSetScreenSize(int width, int height) {
    Guard guard(tableLock());
    // A size that is not positive or exceeds the pixel limit is ignored without notice, and the
    // old size stays.
    if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > kMaxPixels) return;
    device().width = width;
    device().height = height;
}

COLORREF PlatGetBitmapPixel(HBITMAP bitmap, int x, int y) {
    Guard guard(tableLock());
    Bitmap* b = bitmapOf(bitmap);
    if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height) return CLR_INVALID;
    return pixelColor(b->bpp, b->get(x, y));
}

int PlatLiveHandleCount(DWORD objectType) {
    Guard guard(tableLock());
    Device& d = device();
    switch (objectType) {
        case 0: return handleCount(Kind::Global);
        // The stock bitmap is left out if it exists. Otherwise the count would rise by one when
        // the first memory DC creates it, and comparisons of before and after would fail.
        case OBJ_BITMAP: return handleCount(Kind::Bitmap) - (bitmapOf(d.stockBitmap) ? 1 : 0);
        case OBJ_PAL: return handleCount(Kind::Palette) - (paletteOf(d.stockPalette) ? 1 : 0);
        // Screen and memory DCs share one handle kind, so the handle count cannot tell them apart
        // and the device's own counters are used.
        case OBJ_DC: return d.screenDCs;
        case OBJ_MEMDC: return d.memoryDCs;
        default: return 0;
    }
}

}  // extern "C"
