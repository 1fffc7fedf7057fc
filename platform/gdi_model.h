// The GDI software model: device contexts, bitmaps and palettes of one screen
// device, shared by the gdi*.cpp sources. Every function here expects the
// caller to hold plat::tableLock().
#ifndef PLATFORM_GDI_MODEL_H
#define PLATFORM_GDI_MODEL_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/handles.h"
#include "platform/win32.h"

namespace plat {
namespace gdi {

// A device-dependent bitmap (or the screen's surface): one value per pixel in
// the bitmap's own format, rows top-down.
//   1 bit: 0 black, 1 white; 4 bits: index into the standard 16 colours;
//   8 bits: index into the system palette on a palette device, else into
//   the fixed table of deviceBitmapTable8; 16 bits: 5-5-5 RGB;
//   24 and 32 bits: the colour as 0x00BBGGRR.
// Values take 1 byte up to 8 bits, 2 at 16 bits and 4 above.
struct Bitmap : Object {
    int width = 0;
    int height = 0;
    int bpp = 1;
    std::vector<uint8_t> data;
    HDC selectedInto = 0;  // the memory DC holding it, 0 when free
    bool stock = false;    // the 1x1 default bitmap of every memory DC

    size_t bytesPerPixel() const { return bpp <= 8 ? 1 : bpp == 16 ? 2 : 4; }
    // Sizes the pixels for width x height, all 0; may throw std::bad_alloc.
    void allocate() { data.assign(static_cast<size_t>(width) * height * bytesPerPixel(), 0); }
    uint32_t get(int x, int y) const {
        size_t i = static_cast<size_t>(y) * width + x;
        switch (bytesPerPixel()) {
            case 1: return data[i];
            case 2: return data[2 * i] | (data[2 * i + 1] << 8);
            default:
                return data[4 * i] | (data[4 * i + 1] << 8) | (data[4 * i + 2] << 16) |
                       (uint32_t(data[4 * i + 3]) << 24);
        }
    }
    void set(int x, int y, uint32_t v) {
        size_t i = static_cast<size_t>(y) * width + x;
        switch (bytesPerPixel()) {
            case 1: data[i] = static_cast<uint8_t>(v); break;
            case 2:
                data[2 * i] = static_cast<uint8_t>(v);
                data[2 * i + 1] = static_cast<uint8_t>(v >> 8);
                break;
            default:
                for (int k = 0; k < 4; ++k) data[4 * i + k] = static_cast<uint8_t>(v >> (8 * k));
                break;
        }
    }
};

struct Palette : Object {
    std::vector<PALETTEENTRY> entries;
    // System palette index of each entry, from the last realization on a
    // palette device; empty until then.
    std::vector<uint8_t> sysIndex;
    unsigned sysGeneration = 0;  // the system palette's generation sysIndex belongs to
    int selections = 0;  // DCs that hold it
    bool stock = false;
};

struct DC : Object {
    bool memory = false;
    HBITMAP bitmap = 0;  // memory DCs only
    HPALETTE palette = 0;
    COLORREF bkColor = RGB(255, 255, 255);
    COLORREF textColor = RGB(0, 0, 0);
    int bkMode = OPAQUE;
    int stretchMode = BLACKONWHITE;
    ~DC() override;
};

// Limits of the model: a bitmap holds at most this many pixels.
constexpr uint64_t kMaxPixels = uint64_t(1) << 26;

// ---- the device ------------------------------------------------------------
int screenDepth();
bool paletteDevice();  // 8 bits: the system palette is realized into
int screenWidth();
int screenHeight();
Bitmap& screenSurface();

// ---- objects ---------------------------------------------------------------
DC* dcOf(HDC dc);
Bitmap* bitmapOf(HBITMAP bmp);
Palette* paletteOf(HPALETTE pal);
HPALETTE stockPalette();
HBITMAP stockBitmap();
// The surface a DC draws on (the screen, or a memory DC's bitmap).
Bitmap* surfaceOf(DC& dc);
// The DC of a handle and its surface; null (last error set) for a bad handle.
Bitmap* drawingSurface(HDC handle, DC*& dc);
// Depth of the bitmaps CreateCompatibleBitmap makes for a DC.
int compatibleDepth(DC& dc);
// A new bitmap of the given size and depth (pixels 0); 0 when too large.
HBITMAP newBitmap(int width, int height, int bpp);
// Supported bitmap depth at or above bits (1, 4, 8, 16, 24, 32), 0 above 32.
int roundDepth(int bits);

// ---- colours ---------------------------------------------------------------
extern const RGBQUAD kVga16[16];
const PALETTEENTRY* systemPalette();  // 256 entries
void resetSystemPalette();
// The standard table a DIB of 4 or 8 bits gets with the default palette.
void defaultTable(int bpp, std::vector<COLORREF>& out);
// The colours of an 8-bit bitmap's values on a device of more than 8 bits,
// the same whatever palette a DC holds (256 entries).
void deviceBitmapTable8(std::vector<COLORREF>& out);
COLORREF rgbOfQuad(const RGBQUAD& q);
COLORREF rgbOfEntry(const PALETTEENTRY& e);
// The colour of a pixel value of a bitmap of that depth.
COLORREF pixelColor(int bpp, uint32_t value);
uint32_t depthMask(int bpp);
// Index of the entry nearest to c (squared distance; the lowest index wins ties).
int nearestIndex(const COLORREF* table, int count, COLORREF c);
// Realizes a palette into the system palette (palette device); returns the
// number of system entries that changed.
UINT realize(Palette& pal);
// System indices of the palette's entries: those of the last realization,
// else the nearest system entries.
const std::vector<uint8_t>& systemIndices(Palette& pal);

// Turns colours (COLORREF, PALETTEINDEX, PALETTERGB) into pixel values of a
// bitmap of depth bpp drawn through a DC whose palette is pal (may be null).
class ColorMatcher {
public:
    ColorMatcher(int bpp, Palette* pal);
    uint32_t operator()(COLORREF c);
    int bpp() const { return bpp_; }

private:
    int bpp_;
    Palette* pal_;
    std::vector<COLORREF> candColors_;
    std::vector<uint32_t> candValues_;
    std::unordered_map<COLORREF, uint32_t> cache_;
};

// ---- drawing ---------------------------------------------------------------
// Rows of a blit's source, already turned into the destination's pixel values.
class BltSource {
public:
    virtual ~BltSource() = default;
    int width = 0;
    int height = 0;
    // Whether source row y (top-down) can be read.
    virtual bool hasRow(int y) const { return y >= 0 && y < height; }
    // Columns [x0, x1) of source row y into out[0, x1 - x0); 0 <= x0 < x1 <= width.
    virtual void row(int y, int x0, int x1, uint32_t* out) = 0;
};

// Copies the source rectangle (xs, ys, ws, hs) onto the destination
// rectangle (xd, yd, wd, hd) of dst, stretching by the stretch mode when the
// sizes differ; a negative extent runs from its origin backwards, and
// differing signs mirror. Extents lie in the 32-bit range; origins may lie
// beyond it. On an axis of s source steps over n destination steps, step i
// covers the source steps [b(i), b(i+1)), b(i) = i*s/n rounded half up.
// Shrinking, BLACKONWHITE ANDs and WHITEONBLACK ORs the pixels of the block,
// HALFTONE averages them, and COLORONCOLOR takes the span's last step across
// and its first down; otherwise a step takes the source step under its
// centre (a tie goes to the lower). Only the source columns sampled are read.
// rop is one of the raster operations of win32.h; src may be null for those
// that take no source. Halftoned colours are matched through dstPalette.
// Returns false for an unknown raster operation.
bool stretchBlit(Bitmap& dst, int64_t xd, int64_t yd, int64_t wd, int64_t hd, BltSource* src, int64_t xs,
                 int64_t ys, int64_t ws, int64_t hs, DWORD rop, int stretchMode, Palette* dstPalette);
bool ropNeedsSource(DWORD rop);
bool ropKnown(DWORD rop);

}  // namespace gdi
}  // namespace plat

#endif  // PLATFORM_GDI_MODEL_H
