// Device-independent bitmaps in the GDI model: CreateDIBitmap, GetDIBits,
// SetDIBitsToDevice and StretchDIBits. Every header and pixel block handed
// in is checked (against the global block it lies in, where it lies in one)
// before a pixel is read or written.
#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/gdi_model.h"

namespace plat {
namespace gdi {

namespace {

using Guard = plat::TableGuard;

constexpr DWORD kMaxHeaderSize = 124;  // the largest header Windows defines
constexpr uint64_t kMaxImageBytes = 0x7FFFFFFFu;

bool bad(DWORD err = ERROR_INVALID_PARAMETER) {
    SetLastError(err);
    return false;
}

bool validBitCount(int bpp) {
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

uint64_t dibStride(uint64_t width, int bpp) { return (width * static_cast<uint64_t>(bpp) + 31) / 32 * 4; }

// False when [p, p+bytes) runs outside the layer's block that holds p, or
// when p points just past the end of a block (rows cut off a packed DIB).
// Memory that the layer does not own is the caller's to vouch for.
bool readable(const void* p, uint64_t bytes) {
    if (bytes == 0) return true;
    if (!p || bytes > 0xFFFFFFFFu) return false;
    if (IsBadReadPtr(p, static_cast<DWORD>(bytes))) return false;
    const BYTE* before = static_cast<const BYTE*>(p) - 1;
    bool endOfBlock = !IsBadReadPtr(before, 1) && IsBadReadPtr(before, 2);
    return !endOfBlock;
}

// A checked DIB: header, colour table and the rows that the bits hold.
struct DibView {
    BITMAPINFOHEADER h{};
    int width = 0;
    int height = 0;  // rows of the picture
    bool topDown = false;
    int bpp = 0;
    size_t stride = 0;
    UINT usage = DIB_RGB_COLORS;
    std::vector<COLORREF> rgbTable;  // DIB_RGB_COLORS
    std::vector<WORD> palTable;      // DIB_PAL_COLORS
    const BYTE* bits = nullptr;
    int firstRow = 0;  // stored row (scan line) of the first row in bits
    int rowCount = 0;
};

// Reads and checks a header at info: size, dimensions, bit count,
// compression and colour count, and that header and (withTable) colour
// table lie in its block.
// entries is the size of the colour table (0 above 8 bits).
bool readHeader(const void* info, UINT usage, BITMAPINFOHEADER& h, int& entries, bool withTable = true) {
    if (!readable(info, sizeof(BITMAPINFOHEADER))) return bad();
    std::memcpy(&h, info, sizeof h);
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > kMaxHeaderSize) return bad();
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return bad();
    if (!validBitCount(h.biBitCount) || h.biCompression != BI_RGB) return bad();
    if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return bad();
    entries = 0;
    if (h.biBitCount <= 8) {
        DWORD most = 1u << h.biBitCount;
        if (h.biClrUsed > most) return bad();
        entries = static_cast<int>(h.biClrUsed ? h.biClrUsed : most);
    }
    uint64_t tableBytes = uint64_t(entries) * (usage == DIB_PAL_COLORS ? sizeof(WORD) : sizeof(RGBQUAD));
    if (withTable && !readable(info, h.biSize + tableBytes)) return bad();
    return true;
}

// Checks a DIB whose bits hold rowCount stored rows from firstRow on.
bool parseDib(const BITMAPINFO* info, UINT usage, const void* bits, int firstRow, int rowCount,
              DibView& v) {
    int entries = 0;
    if (!readHeader(info, usage, v.h, entries)) return false;
    v.width = v.h.biWidth;
    v.topDown = v.h.biHeight < 0;
    v.height = v.topDown ? -v.h.biHeight : v.h.biHeight;
    v.bpp = v.h.biBitCount;
    v.usage = usage;
    uint64_t stride = dibStride(static_cast<uint64_t>(v.width), v.bpp);
    uint64_t bytes = stride * static_cast<uint64_t>(rowCount);
    if (bytes > kMaxImageBytes) return bad();
    if (!bits || !readable(bits, bytes)) return bad();
    v.stride = static_cast<size_t>(stride);
    v.bits = static_cast<const BYTE*>(bits);
    v.firstRow = firstRow;
    v.rowCount = rowCount;
    const BYTE* table = reinterpret_cast<const BYTE*>(info) + v.h.biSize;
    for (int i = 0; i < entries; ++i) {
        if (usage == DIB_PAL_COLORS) {
            WORD w;
            std::memcpy(&w, table + 2 * i, sizeof w);
            v.palTable.push_back(w);
        } else {
            RGBQUAD q;
            std::memcpy(&q, table + 4 * i, sizeof q);
            v.rgbTable.push_back(rgbOfQuad(q));
        }
    }
    return true;
}

// Pixel x of a stored DIB row: a table index at up to 8 bits, else a colour.
inline uint32_t dibPixel(const BYTE* row, int bpp, int x) {
    switch (bpp) {
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
        case 8: return row[x];
        case 16: {
            uint32_t w = row[2 * x] | (row[2 * x + 1] << 8);
            return pixelColor(16, w & 0x7FFF);
        }
        case 24: return RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
        default: return RGB(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    }
}

// Rows of a DIB, top-down, as pixel values of a destination drawn through a DC.
class DibSource : public BltSource {
public:
    DibSource(const DibView& v, Bitmap& dst, Palette* pal) : v_(v), match_(dst.bpp, pal) {
        width = v.width;
        height = v.height;
        uint32_t black = match_(RGB(0, 0, 0));
        if (v.bpp <= 8) {
            size_t n = size_t(1) << v.bpp;
            table_.assign(n, black);  // indices beyond the table show black
            if (v.usage == DIB_RGB_COLORS) {
                for (size_t i = 0; i < v.rgbTable.size() && i < n; ++i) table_[i] = match_(v.rgbTable[i]);
            } else {
                // Indices into the DC's logical palette.
                if (!pal) pal = paletteOf(stockPalette());
                for (size_t i = 0; pal && i < v.palTable.size() && i < n; ++i) {
                    size_t k = v.palTable[i];
                    if (k >= pal->entries.size()) k = 0;
                    table_[i] = (dst.bpp == 8 && paletteDevice()) ? systemIndices(*pal)[k]
                                                                  : match_(rgbOfEntry(pal->entries[k]));
                }
            }
        }
    }
    bool hasRow(int y) const override {
        int s = stored(y);
        return s >= v_.firstRow && s < v_.firstRow + v_.rowCount;
    }
    void row(int y, int x0, int x1, uint32_t* out) override {
        const BYTE* line = v_.bits + static_cast<size_t>(stored(y) - v_.firstRow) * v_.stride;
        if (v_.bpp <= 8) {
            for (int x = x0; x < x1; ++x) *out++ = table_[dibPixel(line, v_.bpp, x)];
        } else {
            for (int x = x0; x < x1; ++x) *out++ = match_(dibPixel(line, v_.bpp, x));
        }
    }

private:
    int stored(int y) const { return v_.topDown ? y : v_.height - 1 - y; }
    const DibView& v_;
    ColorMatcher match_;
    std::vector<uint32_t> table_;
};

// Draws the DIB's source rectangle onto the rectangle of a surface. The
// source's vertical origin counts from the bottom row whatever the DIB's row
// order: its rows run from row height - ySrc - hSrc of the picture (top-down),
// in the direction of hSrc's sign.
void drawDib(Bitmap& target, Palette* pal, const DibView& v, int xDest, int yDest, int wDest, int hDest,
             int xSrc, int ySrc, int wSrc, int hSrc, DWORD rop, int mode) {
    DibSource source(v, target, pal);
    stretchBlit(target, xDest, yDest, wDest, hDest, &source, xSrc, int64_t(v.height) - ySrc - hSrc, wSrc, hSrc,
                rop, mode, pal);
}

// Whether a run of extent steps from origin (backwards for a negative
// extent) meets [0, limit).
bool runMeets(int64_t origin, int64_t extent, int64_t limit) {
    int64_t lo = extent > 0 ? origin : origin + extent + 1, hi = extent > 0 ? origin + extent : origin + 1;
    return lo < limit && hi > 0;
}

void writeHeader(void* info, const BITMAPINFOHEADER& h) { std::memcpy(info, &h, sizeof h); }

// The colour table GetDIBits gives for a DIB of bpp bits and `entries` entries.
std::vector<COLORREF> outputTable(int bpp, int entries, DC& dc, UINT usage) {
    std::vector<COLORREF> table;
    Palette* pal = paletteOf(dc.palette);
    if (usage == DIB_PAL_COLORS) {
        if (!pal) pal = paletteOf(stockPalette());
        for (int i = 0; pal && i < entries && i < static_cast<int>(pal->entries.size()); ++i)
            table.push_back(rgbOfEntry(pal->entries[i]));
        return table;
    }
    if (bpp == 1 || !pal || pal->stock) {
        defaultTable(bpp, table);
    } else {
        for (const PALETTEENTRY& e : pal->entries) table.push_back(rgbOfEntry(e));
    }
    table.resize(static_cast<size_t>(entries), RGB(0, 0, 0));
    return table;
}

// The table GetDIBits gives for bitmap b at bpp bits. An 8-bit bitmap on a
// device of more than 8 bits gives its values as they are, with the table of
// its colours, whatever the DC's palette (ownValues).
std::vector<COLORREF> tableFor(const Bitmap& b, int bpp, int entries, DC& dc, UINT usage, bool& ownValues) {
    ownValues = b.bpp == 8 && bpp == 8 && usage == DIB_RGB_COLORS && !paletteDevice();
    if (!ownValues) return outputTable(bpp, entries, dc, usage);
    std::vector<COLORREF> table;
    deviceBitmapTable8(table);
    table.resize(static_cast<size_t>(entries), RGB(0, 0, 0));
    return table;
}

void writeTable(void* info, const BITMAPINFOHEADER& h, const std::vector<COLORREF>& table, int entries,
                UINT usage) {
    BYTE* out = static_cast<BYTE*>(info) + h.biSize;
    for (int i = 0; i < entries; ++i) {
        if (usage == DIB_PAL_COLORS) {
            WORD w = static_cast<WORD>(i);
            std::memcpy(out + 2 * i, &w, sizeof w);
        } else {
            COLORREF c = table[static_cast<size_t>(i)];
            RGBQUAD q{GetBValue(c), GetGValue(c), GetRValue(c), 0};
            std::memcpy(out + 4 * i, &q, sizeof q);
        }
    }
}

void packPixel(BYTE* row, int bpp, int x, uint32_t v) {
    switch (bpp) {
        case 1: {
            BYTE bit = static_cast<BYTE>(0x80 >> (x & 7));
            row[x >> 3] = static_cast<BYTE>(v ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit));
            break;
        }
        case 4: {
            int shift = (x & 1) ? 0 : 4;
            row[x >> 1] = static_cast<BYTE>((row[x >> 1] & ~(15 << shift)) | ((v & 15) << shift));
            break;
        }
        case 8: row[x] = static_cast<BYTE>(v); break;
        case 16: {
            uint32_t w = ((GetRValue(v) >> 3) << 10) | ((GetGValue(v) >> 3) << 5) | (GetBValue(v) >> 3);
            row[2 * x] = static_cast<BYTE>(w);
            row[2 * x + 1] = static_cast<BYTE>(w >> 8);
            break;
        }
        case 24:
            row[3 * x] = GetBValue(v);
            row[3 * x + 1] = GetGValue(v);
            row[3 * x + 2] = GetRValue(v);
            break;
        default:
            row[4 * x] = GetBValue(v);
            row[4 * x + 1] = GetGValue(v);
            row[4 * x + 2] = GetRValue(v);
            row[4 * x + 3] = 0;
            break;
    }
}

int getDibits(HDC hdc, HBITMAP hbmp, UINT startScan, UINT scanLines, LPVOID bits, LPBITMAPINFO info,
              UINT usage) {
    Guard guard(tableLock());
    DC* dc = dcOf(hdc);
    Bitmap* b = bitmapOf(hbmp);
    if (!dc || !b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!readable(info, sizeof(BITMAPINFOHEADER))) return bad(), 0;
    BITMAPINFOHEADER h;
    std::memcpy(&h, info, sizeof h);
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > kMaxHeaderSize) return bad(), 0;
    uint64_t bmpStride = dibStride(static_cast<uint64_t>(b->width), b->bpp);
    if (!bits && h.biBitCount == 0) {
        // The bitmap's own format, without a colour table.
        h.biWidth = b->width;
        h.biHeight = b->height;
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(b->bpp);
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<DWORD>(bmpStride * b->height);
        h.biClrUsed = 0;
        h.biClrImportant = 0;
        writeHeader(info, h);
        return b->height;
    }
    if (!bits) {
        // Header query: the bitmap's size, the image size and the colour table
        // for the depth asked for, with the caller's row order.
        BITMAPINFOHEADER q = h;
        q.biWidth = b->width;
        q.biHeight = h.biHeight < 0 ? -b->height : b->height;
        int entries = 0;
        BITMAPINFOHEADER checked;
        if (!readHeader(&q, usage, checked, entries)) return 0;
        // readHeader checked a copy on the stack; the table goes into info.
        uint64_t tableBytes = uint64_t(entries) * (usage == DIB_PAL_COLORS ? 2 : 4);
        if (!readable(info, h.biSize + tableBytes)) return bad(), 0;
        q.biPlanes = 1;
        q.biSizeImage = static_cast<DWORD>(dibStride(static_cast<uint64_t>(b->width), q.biBitCount) *
                                           static_cast<uint64_t>(b->height));
        writeHeader(info, q);
        bool ownValues = false;
        if (entries > 0)
            writeTable(info, q, tableFor(*b, q.biBitCount, entries, *dc, usage, ownValues), entries, usage);
        return b->height;
    }
    int entries = 0;
    if (!readHeader(info, usage, h, entries)) return 0;
    int width = h.biWidth;
    bool topDown = h.biHeight < 0;
    int height = topDown ? -h.biHeight : h.biHeight;
    int bpp = h.biBitCount;
    if (startScan >= static_cast<UINT>(height)) return 0;
    int first = static_cast<int>(startScan);
    int lines = static_cast<int>(std::min<uint64_t>(scanLines, uint64_t(height) - first));
    uint64_t stride = dibStride(static_cast<uint64_t>(width), bpp);
    if (stride * static_cast<uint64_t>(lines) > kMaxImageBytes) return bad(), 0;
    if (!readable(bits, stride * static_cast<uint64_t>(lines))) return bad(), 0;

    std::vector<COLORREF> table;
    bool ownValues = false;
    if (entries > 0) table = tableFor(*b, bpp, entries, *dc, usage, ownValues);
    std::unordered_map<uint32_t, uint32_t> indexOf;  // bitmap value -> table index
    auto dibValue = [&](uint32_t px) -> uint32_t {
        if (ownValues) return px;
        COLORREF c = pixelColor(b->bpp, px);
        if (bpp > 8) return c;
        auto it = indexOf.find(px);
        if (it != indexOf.end()) return it->second;
        uint32_t k = table.empty() ? 0
                                   : static_cast<uint32_t>(nearestIndex(table.data(),
                                                                        static_cast<int>(table.size()), c));
        indexOf.emplace(px, k);
        return k;
    };
    int copied = 0;
    int columns = std::min(width, b->width);
    for (int i = 0; i < lines; ++i) {
        int s = first + i;
        // Bottom-up scan line 0 is the bitmap's bottom row.
        int y = topDown ? s : b->height - 1 - s;
        if (y < 0 || y >= b->height) continue;
        BYTE* out = static_cast<BYTE*>(bits) + static_cast<size_t>(i) * stride;
        for (int x = 0; x < columns; ++x) packPixel(out, bpp, x, dibValue(b->get(x, y)));
        ++copied;
    }
    h.biSizeImage = static_cast<DWORD>(stride * static_cast<uint64_t>(height));
    writeHeader(info, h);
    if (entries > 0) writeTable(info, h, table, entries, usage);
    return copied;
}

}  // namespace

}  // namespace gdi
}  // namespace plat

using namespace plat;
using namespace plat::gdi;

extern "C" {

HBITMAP WINAPI CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, LPCVOID bits,
                              const BITMAPINFO* info, UINT usage) {
    Guard guard(tableLock());
    DC* dc = nullptr;
    if (hdc != 0 && !(dc = dcOf(hdc))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    BITMAPINFOHEADER h;
    int entries = 0;
    if (!readHeader(header, DIB_RGB_COLORS, h, entries, false)) return 0;  // only its size counts
    DibView v;
    if (init & CBM_INIT) {
        BITMAPINFOHEADER ih;
        if (!info || !readHeader(info, usage, ih, entries)) return bad(), 0;
        int rows = ih.biHeight < 0 ? -ih.biHeight : ih.biHeight;
        if (!parseDib(info, usage, bits, 0, rows, v)) return 0;
    }
    int width = h.biWidth;
    int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    // The bitmap is of the DC's format: mono for a memory DC that holds a
    // mono bitmap, else the device's.
    HBITMAP result = newBitmap(width, height, dc ? compatibleDepth(*dc) : screenDepth());
    if (!result || !(init & CBM_INIT)) return result;
    // A null DC draws as the screen does, through the default palette.
    Palette* pal = paletteOf(dc ? dc->palette : stockPalette());
    Bitmap& b = *bitmapOf(result);
    // Scan line 0 of a bottom-up DIB is the bitmap's bottom row.
    int yd = v.topDown ? 0 : b.height - v.height;
    drawDib(b, pal, v, 0, yd, v.width, v.height, 0, 0, v.width, v.height, SRCCOPY, COLORONCOLOR);
    return result;
}

int WINAPI GetDIBits(HDC dc, HBITMAP bitmap, UINT startScan, UINT scanLines, LPVOID bits, LPBITMAPINFO info,
                     UINT usage) {
    return getDibits(dc, bitmap, startScan, scanLines, bits, info, usage);
}

int WINAPI SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                             UINT startScan, UINT scanLines, LPCVOID bits, const BITMAPINFO* info,
                             UINT usage) {
    Guard guard(tableLock());
    DC* dc = nullptr;
    Bitmap* target = drawingSurface(hdc, dc);
    if (!target) return 0;
    BITMAPINFOHEADER h;
    int entries = 0;
    if (!readHeader(info, usage, h, entries)) return 0;
    int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (startScan >= static_cast<UINT>(rows) || scanLines == 0) return 0;
    int lines = static_cast<int>(std::min<uint64_t>(scanLines, uint64_t(rows) - startScan));
    DibView v;
    if (!parseDib(info, usage, bits, static_cast<int>(startScan), lines, v)) return 0;
    int w = static_cast<int>(std::min<DWORD>(width, INT_MAX));
    int hgt = static_cast<int>(std::min<DWORD>(height, INT_MAX));
    drawDib(*target, paletteOf(dc->palette), v, xDest, yDest, w, hgt, xSrc, ySrc, w, hgt, SRCCOPY,
            COLORONCOLOR);
    return lines;
}

int WINAPI StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                         int srcWidth, int srcHeight, LPCVOID bits, const BITMAPINFO* info, UINT usage,
                         DWORD rop) {
    Guard guard(tableLock());
    DC* dc = nullptr;
    Bitmap* target = drawingSurface(hdc, dc);
    if (!target) return 0;
    if (!ropKnown(rop)) return bad(), 0;
    BITMAPINFOHEADER h;
    int entries = 0;
    if (!readHeader(info, usage, h, entries)) return 0;
    int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    DibView v;
    if (!parseDib(info, usage, bits, 0, rows, v)) return 0;
    if (srcHeight == 0 || srcWidth == 0 || destWidth == 0 || destHeight == 0) return 0;
    drawDib(*target, paletteOf(dc->palette), v, xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth,
            srcHeight, rop, dc->stretchMode);
    // The DIB's height once the source rectangle meets the DIB, wherever the
    // destination lies; 0 when it misses.
    bool meets = runMeets(xSrc, srcWidth, v.width) &&
                 runMeets(int64_t(v.height) - ySrc - srcHeight, srcHeight, v.height);
    return meets ? rows : 0;
}

}  // extern "C"
