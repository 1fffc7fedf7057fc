// Two-pass quantizer: histogram, median cut, lazily filled inverse colour
// map, plain or Floyd-Steinberg mapping; and its entries ReduceDib and
// ReduceDib2.
#include "bitmap/quantize.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "bitmap/toolkit.h"

namespace {

// Histogram cells: red / 8, green / 4, blue / 8.
constexpr int kRedCells = 32;
constexpr int kGreenCells = 64;
constexpr int kBlueCells = 32;
constexpr size_t kCells = size_t(kRedCells) * kGreenCells * kBlueCells;

inline size_t cellIndex(int r, int g, int b) { return (size_t(r) * kGreenCells + g) * kBlueCells + b; }

// Groups of 4 x 8 x 4 cells, in which the inverse map is filled: one per
// (red / 32, green / 32, blue / 32) of a colour.
constexpr size_t kGroups = 8 * 8 * 8;

inline size_t groupOf(int r, int g, int b) { return (size_t(r >> 5) * 8 + size_t(g >> 5)) * 8 + size_t(b >> 5); }

struct Colour {
    BYTE red, green, blue;
};

struct Box {
    int rmin, rmax, gmin, gmax, bmin, bmax;
    Int32 volume;
    Uint32 colorcnt;
};

inline int clampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

class Quantizer {
public:
    explicit Quantizer(Uint32* hist) : hist_(hist) {}

    // Pass one: counts every pixel of a row of width 24-bit pixels.
    void count(const BYTE* row, LONG width) {
        for (LONG x = 0; x < width; ++x, row += 3) {
            Uint32& c = hist_[cellIndex(row[2] >> 3, row[1] >> 2, row[0] >> 3)];
            if (c != 0xFFFFFFFFu) ++c;  // stops at its maximum
        }
    }

    // Median cut into at most n boxes; their colours go to map (the rest
    // stays as it is).
    void medianCut(std::vector<Box>& boxes, DWORD n, Colour* map) {
        boxes.clear();
        boxes.push_back(Box{0, kRedCells - 1, 0, kGreenCells - 1, 0, kBlueCells - 1, 0, 0});
        update(boxes[0]);
        while (boxes.size() < n) {
            Box* pick = boxes.size() * 2 <= n ? byCount(boxes) : byVolume(boxes);
            if (!pick) break;
            Box& b1 = *pick;
            Box b2 = b1;
            int lr = (b1.rmax - b1.rmin) * 16;
            int lg = (b1.gmax - b1.gmin) * 12;
            int lb = (b1.bmax - b1.bmin) * 8;
            if (lb > lr && lb > lg) {
                int m = (b1.bmin + b1.bmax) / 2;
                b1.bmax = m;
                b2.bmin = m + 1;
            } else if (lg >= lr) {
                int m = (b1.gmin + b1.gmax) / 2;
                b1.gmax = m;
                b2.gmin = m + 1;
            } else {
                int m = (b1.rmin + b1.rmax) / 2;
                b1.rmax = m;
                b2.rmin = m + 1;
            }
            update(b1);
            update(b2);
            boxes.push_back(b2);
        }
        for (size_t i = 0; i < boxes.size(); ++i) map[i] = average(boxes[i]);
    }

    // Turns the histogram's memory into the inverse map for the colours of
    // map, no group of it filled yet: a cell holds its entry's index and
    // colour as packed_ does, so that mapping a pixel reads one value.
    void startMapping(const Colour* map, int colours) {
        inverse_ = hist_;
        std::memset(filled_, 0, sizeof filled_);
        for (int i = 0; i < colours; ++i)
            packed_[i] = Uint32(i) | Uint32(map[i].red) << 8 | Uint32(map[i].green) << 16 | Uint32(map[i].blue) << 24;
    }

    // For a colour: its palette index in the low byte, then the index's red,
    // green and blue; the inverse map of its group of cells is filled when it
    // is not yet known.
    Uint32 cell(int r, int g, int b, const Colour* map, int colours) {
        if (!filled_[groupOf(r, g, b)]) fillGroup(r >> 3, g >> 2, b >> 3, map, colours);
        return inverse_[cellIndex(r >> 3, g >> 2, b >> 3)];
    }

    // Maps one row with Floyd-Steinberg dithering in the direction Dir (1 or
    // -1), from the pixel at p, whose index goes to o. err points at the
    // error row's position behind that pixel; the row holds 16 times the
    // error meant for each column of the next row. Components go in blue,
    // green, red order as the pixels hold them.
    //
    // Every error lies in -255..255, so the sixteen sixteenths that reach a
    // pixel keep the rounded sum within the limit table.
    template <int Dir>
    void diffuseRow(const BYTE* p, BYTE* o, Int16* err, LONG width, const Int16* limited, const Colour* map,
                    int colours) {
        const Uint32* inverse = inverse_;
        const BYTE* filled = filled_;
        int cur0 = 0, cur1 = 0, cur2 = 0;
        int below0 = 0, below1 = 0, below2 = 0;
        int prev0 = 0, prev1 = 0, prev2 = 0;
        const BYTE* const end = o + Dir * width;
        for (; o != end; o += Dir, err += 3 * Dir, p += 3 * Dir) {
            const int v0 = clampByte(limited[(cur0 + err[3 * Dir + 0] + 8) >> 4] + p[0]);
            const int v1 = clampByte(limited[(cur1 + err[3 * Dir + 1] + 8) >> 4] + p[1]);
            const int v2 = clampByte(limited[(cur2 + err[3 * Dir + 2] + 8) >> 4] + p[2]);
            if (__builtin_expect(!filled[groupOf(v2, v1, v0)], 0)) fillGroup(v2 >> 3, v1 >> 2, v0 >> 3, map, colours);
            const Uint32 c = inverse[cellIndex(v2 >> 3, v1 >> 2, v0 >> 3)];
            *o = static_cast<BYTE>(c);
            // e to 1/16 of the next position of the next row, 3/16 of the one
            // behind, 5/16 below and 7/16 of the next pixel.
            const int e0 = v0 - int(c >> 24), e1 = v1 - int((c >> 16) & 0xFF), e2 = v2 - int((c >> 8) & 0xFF);
            err[0] = static_cast<Int16>(prev0 + 3 * e0);
            err[1] = static_cast<Int16>(prev1 + 3 * e1);
            err[2] = static_cast<Int16>(prev2 + 3 * e2);
            prev0 = below0 + 5 * e0;
            prev1 = below1 + 5 * e1;
            prev2 = below2 + 5 * e2;
            below0 = e0;
            below1 = e1;
            below2 = e2;
            cur0 = 7 * e0;
            cur1 = 7 * e1;
            cur2 = 7 * e2;
        }
        err[0] = static_cast<Int16>(prev0);
        err[1] = static_cast<Int16>(prev1);
        err[2] = static_cast<Int16>(prev2);
    }

private:
    Uint32 at(int r, int g, int b) const { return hist_[cellIndex(r, g, b)]; }

    bool planeR(const Box& b, int r) const {
        for (int g = b.gmin; g <= b.gmax; ++g)
            for (int x = b.bmin; x <= b.bmax; ++x)
                if (at(r, g, x)) return true;
        return false;
    }
    bool planeG(const Box& b, int g) const {
        for (int r = b.rmin; r <= b.rmax; ++r)
            for (int x = b.bmin; x <= b.bmax; ++x)
                if (at(r, g, x)) return true;
        return false;
    }
    bool planeB(const Box& b, int x) const {
        for (int r = b.rmin; r <= b.rmax; ++r)
            for (int g = b.gmin; g <= b.gmax; ++g)
                if (at(r, g, x)) return true;
        return false;
    }

    // Shrinks the box to its non-empty cells; volume and colour count.
    void update(Box& b) const {
        while (b.rmin < b.rmax && !planeR(b, b.rmin)) ++b.rmin;
        while (b.rmax > b.rmin && !planeR(b, b.rmax)) --b.rmax;
        while (b.gmin < b.gmax && !planeG(b, b.gmin)) ++b.gmin;
        while (b.gmax > b.gmin && !planeG(b, b.gmax)) --b.gmax;
        while (b.bmin < b.bmax && !planeB(b, b.bmin)) ++b.bmin;
        while (b.bmax > b.bmin && !planeB(b, b.bmax)) --b.bmax;
        Int32 dr = (b.rmax - b.rmin) * 16, dg = (b.gmax - b.gmin) * 12, db = (b.bmax - b.bmin) * 8;
        b.volume = dr * dr + dg * dg + db * db;
        Uint32 cnt = 0;
        for (int r = b.rmin; r <= b.rmax; ++r)
            for (int g = b.gmin; g <= b.gmax; ++g)
                for (int x = b.bmin; x <= b.bmax; ++x)
                    if (at(r, g, x)) ++cnt;
        b.colorcnt = cnt;
    }

    static Box* byCount(std::vector<Box>& boxes) {
        Box* best = nullptr;
        Uint32 most = 0;
        for (Box& b : boxes)
            if (b.colorcnt > most && b.volume > 0) {
                best = &b;
                most = b.colorcnt;
            }
        return best;
    }
    static Box* byVolume(std::vector<Box>& boxes) {
        Box* best = nullptr;
        Int32 most = 0;
        for (Box& b : boxes)
            if (b.volume > most) {
                best = &b;
                most = b.volume;
            }
        return best;
    }

    // Count-weighted mean of the box's cell centres; sums in 64 bits.
    Colour average(const Box& b) const {
        uint64_t total = 0, sr = 0, sg = 0, sb = 0;
        for (int r = b.rmin; r <= b.rmax; ++r)
            for (int g = b.gmin; g <= b.gmax; ++g)
                for (int x = b.bmin; x <= b.bmax; ++x) {
                    uint64_t c = at(r, g, x);
                    if (!c) continue;
                    total += c;
                    sr += c * uint64_t(r * 8 + 4);
                    sg += c * uint64_t(g * 4 + 2);
                    sb += c * uint64_t(x * 8 + 4);
                }
        if (!total) return Colour{0, 0, 0};
        return Colour{static_cast<BYTE>((sr + total / 2) / total), static_cast<BYTE>((sg + total / 2) / total),
                      static_cast<BYTE>((sb + total / 2) / total)};
    }

    // Fills the 4 x 8 x 4 cells of the group that holds cell (cr, cg, cb).
    void fillGroup(int cr, int cg, int cb, const Colour* map, int colours) {
        const int gr = cr & ~3, gg = cg & ~7, gb = cb & ~3;
        const int minR = (cr >> 2) * 32 + 4, maxR = minR + 24, cenR = (minR + maxR) / 2;
        const int minG = (cg >> 3) * 32 + 2, maxG = minG + 28, cenG = (minG + maxG) / 2;
        const int minB = (cb >> 2) * 32 + 4, maxB = minB + 24, cenB = (minB + maxB) / 2;

        // Candidates: colours whose nearest point can beat every colour's
        // farthest point.
        auto axis = [](int v, int lo, int hi, int centre, int scale, Int32& mind, Int32& maxd) {
            Int32 t;
            if (v < lo) {
                t = (v - lo) * scale;
                mind += t * t;
                t = (v - hi) * scale;
                maxd += t * t;
            } else if (v > hi) {
                t = (v - hi) * scale;
                mind += t * t;
                t = (v - lo) * scale;
                maxd += t * t;
            } else {
                t = (v <= centre ? v - hi : v - lo) * scale;
                maxd += t * t;
            }
        };
        std::vector<Int32> mindist(colours);
        Int32 minmax = 0x7FFFFFFF;
        for (int i = 0; i < colours; ++i) {
            Int32 mind = 0, maxd = 0;
            axis(map[i].red, minR, maxR, cenR, 2, mind, maxd);
            axis(map[i].green, minG, maxG, cenG, 3, mind, maxd);
            axis(map[i].blue, minB, maxB, cenB, 1, mind, maxd);
            mindist[i] = mind;
            if (maxd < minmax) minmax = maxd;
        }

        Int32 best[4][8][4];
        int index[4][8][4] = {};
        for (auto& a : best)
            for (auto& b : a)
                for (auto& c : b) c = 0x7FFFFFFF;
        for (int i = 0; i < colours; ++i) {
            if (mindist[i] > minmax) continue;
            Int32 d0r = 2 * (minR - map[i].red);
            Int32 d0g = 3 * (minG - map[i].green);
            Int32 d0b = minB - map[i].blue;
            Int32 dist0 = d0r * d0r + d0g * d0g + d0b * d0b;
            Int32 xr = d0r * 32 + 256;
            for (int ir = 0; ir < 4; ++ir) {
                Int32 dist1 = dist0;
                Int32 xg = d0g * 24 + 144;
                for (int ig = 0; ig < 8; ++ig) {
                    Int32 dist2 = dist1;
                    Int32 xb = d0b * 16 + 64;
                    for (int ib = 0; ib < 4; ++ib) {
                        if (dist2 < best[ir][ig][ib]) {
                            best[ir][ig][ib] = dist2;
                            index[ir][ig][ib] = i;
                        }
                        dist2 += xb;
                        xb += 128;
                    }
                    dist1 += xg;
                    xg += 288;
                }
                dist0 += xr;
                xr += 512;
            }
        }
        for (int ir = 0; ir < 4; ++ir)
            for (int ig = 0; ig < 8; ++ig)
                for (int ib = 0; ib < 4; ++ib)
                    inverse_[cellIndex(gr + ir, gg + ig, gb + ib)] = packed_[index[ir][ig][ib]];
        filled_[size_t(gr >> 2) * 64 + size_t(gg >> 3) * 8 + size_t(gb >> 2)] = 1;
    }

    Uint32* hist_;             // counts of pass one
    Uint32* inverse_ = nullptr;  // pass two: the inverse map, over the counts' memory
    Uint32 packed_[256] = {};  // index and colour of every palette entry, as cell() gives them
    BYTE filled_[kGroups] = {};
};

// The error-limit table over -255..255 (index + 255).
void makeErrorLimit(Int16* table) {
    for (int e = 0; e <= 255; ++e) {
        int out = e < 16 ? e : e < 48 ? 16 + (e - 16) / 2 : 32;
        table[255 + e] = static_cast<Int16>(out);
        table[255 - e] = static_cast<Int16>(-out);
    }
}


// Calls the progress callback; false when it asks to stop.
bool progress(QxProgressProc pf, int64_t done, int64_t total, Int32 v_object) {
    if (!pf) return true;
    return pf(static_cast<Int16>(done * 100 / total), v_object) != 0;
}

}  // namespace

Int16 convert256(const BITMAPINFOHEADER* in, const DibInfo& info, BYTE* out, WORD bitsPerPixel, DWORD n,
                 bool dither, PaletteMode mode, DWORD callerColours, const PALETTEENTRY* pal, Int16 errormode,
                 Int32 v_object, QxProgressProc pf) {
    if (info.bits != 24) return reportStatus(kStatusNot24Bits, errormode);
    const LONG width = info.width, height = info.height;
    const BYTE* inBits = reinterpret_cast<const BYTE*>(in) + info.bitsOffset;
    const DWORD outStride = static_cast<DWORD>(dibStride64(width, bitsPerPixel));

    std::unique_ptr<Uint32[]> hist(new (std::nothrow) Uint32[kCells]);
    std::unique_ptr<Int16[]> errors(dither ? new (std::nothrow) Int16[size_t(width + 2) * 3] : nullptr);
    std::unique_ptr<BYTE[]> indices(new (std::nothrow) BYTE[size_t(width)]);
    std::vector<Box> boxes;
    if (!hist || (dither && !errors) || !indices) return reportStatus(kStatusQuantizerMemory, errormode);
    try {
        if (mode == PaletteMode::Chosen) boxes.reserve(n);
    } catch (const std::bad_alloc&) {
        return reportStatus(kStatusQuantizerMemory, errormode);
    }
    std::memset(hist.get(), 0, kCells * sizeof(Uint32));
    if (dither) std::memset(errors.get(), 0, size_t(width + 2) * 3 * sizeof(Int16));
    Int16 limit[511];
    makeErrorLimit(limit);
    Colour map[256] = {};
    Quantizer q(hist.get());

    const LONG step = height * 3 / 25 < 1 ? 1 : height * 3 / 25 > 32767 ? 32767 : height * 3 / 25;
    const int64_t total = int64_t(3) * height;
    int colours = static_cast<int>(n);

    switch (mode) {
        case PaletteMode::Chosen:
            for (LONG i = 0; i < height; ++i) {
                q.count(inBits + size_t(i) * info.stride, width);
                if (i % step == 0 && !progress(pf, int64_t(i) + height, total, v_object)) return kStatusCancelled;
            }
            q.medianCut(boxes, n, map);
            break;
        case PaletteMode::System:
            for (int i = 0; i < 16; ++i)
                map[i] = Colour{SystemPalette[i].rgbRed, SystemPalette[i].rgbGreen, SystemPalette[i].rgbBlue};
            break;
        case PaletteMode::Caller:
            for (DWORD i = 0; i < callerColours; ++i) map[i] = Colour{pal[i].peRed, pal[i].peGreen, pal[i].peBlue};
            colours = static_cast<int>(callerColours);
            break;
    }

    BITMAPINFOHEADER hdr = newDibHeader(width, height, bitsPerPixel, n);
    hdr.biClrImportant = mode == PaletteMode::Caller ? callerColours : 0;
    std::memcpy(out, &hdr, sizeof hdr);
    auto* table = reinterpret_cast<RGBQUAD*>(out + 40);
    for (DWORD i = 0; i < n; ++i) table[i] = RGBQUAD{map[i].blue, map[i].green, map[i].red, 0};
    q.startMapping(map, colours);

    BYTE* outBits = out + 40 + 4 * n;
    const Int16* limited = limit + 255;
    for (LONG i = 0; i < height; ++i) {
        const BYTE* px = inBits + size_t(i) * info.stride;
        BYTE* idx = indices.get();
        if (!dither) {
            for (LONG x = 0; x < width; ++x, px += 3)
                idx[x] = static_cast<BYTE>(q.cell(px[2], px[1], px[0], map, colours));
        } else if ((i & 1) == 0) {
            // Serpentine: even rows left to right, odd rows right to left;
            // entry 0 and width + 1 of the error row are the margins.
            q.diffuseRow<1>(px, idx, errors.get(), width, limited, map, colours);
        } else {
            const size_t last = width > 0 ? size_t(width - 1) : 0;
            q.diffuseRow<-1>(px + last * 3, idx + last, errors.get() + size_t(width + 1) * 3, width, limited, map,
                             colours);
        }
        BYTE* o = outBits + size_t(i) * outStride;
        if (bitsPerPixel == 8) {
            std::memcpy(o, idx, size_t(width));
        } else {
            for (LONG x = 0; x < width; ++x)
                o[x >> 1] = static_cast<BYTE>(o[x >> 1] | ((x & 1) ? (idx[x] & 0x0F) : (idx[x] << 4)));
        }
        if (i % step == 0 && !progress(pf, int64_t(i) + 2 * int64_t(height), total, v_object)) return kStatusCancelled;
    }
    return kStatusDone;
}

namespace {

// The common part of both entries: checks, the result block and the worker.
// The new block's handle in *result on success.
Int16 reduce(const BITMAPINFOHEADER* indib, Int16 resolution, Int16 dither, Int16 numclrs, const PALETTEENTRY* pal,
             Int16 errormode, Int32 v_object, QxProgressProc pf, HGLOBAL* result) {
    DibInfo info;
    if (!checkDibPointer(indib, &info) || indib->biCompression != BI_RGB)
        return reportStatus(kStatusReduceFailed, errormode);
    if (info.bits != 24) {
        reportStatus(kStatusNot24Bits, errormode);
        return reportStatus(kStatusReduceFailed, errormode);
    }
    // Results exist only at 4 and 8 bits.
    if (resolution != 0 && resolution != 4 && resolution != 8) return reportStatus(kStatusReduceFailed, errormode);
    const DWORD n = resolution == 8 ? 256 : 16;
    const WORD bpp = resolution == 8 ? 8 : 4;
    PaletteMode mode = resolution == 0 ? PaletteMode::System : PaletteMode::Chosen;
    bool diffuse = resolution == 0 || dither != 0;
    DWORD callerColours = 0;
    if (numclrs > 0 && pal) {
        mode = PaletteMode::Caller;
        callerColours = static_cast<DWORD>(numclrs) < n ? static_cast<DWORD>(numclrs) : n;
    }
    uint64_t size = dibBytes64(info.width, info.height, bpp, n);
    HGLOBAL h = size > 0xFFFFFFFFull ? 0 : GlobalAlloc(GHND, static_cast<DWORD>(size));
    if (!h) return reportStatus(kStatusNoMemory, errormode);
    auto* out = static_cast<BYTE*>(GlobalLock(h));
    Int16 status = convert256(indib, info, out, bpp, n, diffuse, mode, callerColours, pal, errormode, v_object, pf);
    GlobalUnlock(h);
    if (status != kStatusDone) {
        GlobalFree(h);
        return reportStatus(kStatusReduceFailed, errormode);
    }
    *result = h;
    return kStatusDone;
}

// reduce() where its working memory runs out on the way: the toolkit's
// status for no memory, never an exception out of the export.
Int16 reduceOrNoMemory(LPBITMAPINFOHEADER indib, Int16 resolution, Int16 dither, Int16 numclrs, LPPALETTEENTRY pal,
                       Int16 errormode, Int32 v_object, QxProgressProc pf, HGLOBAL* result) {
    try {
        return reduce(indib, resolution, dither, numclrs, pal, errormode, v_object, pf, result);
    } catch (const std::bad_alloc&) {
        return reportStatus(kStatusNoMemory, errormode);
    }
}

}  // namespace

TOOLKIT_EXPORT Int16 WINAPI ReduceDib(LPBITMAPINFOHEADER outdib, Int16 resolution, Int16 dither, Int16 numclrs,
                                      LPPALETTEENTRY pal, Int16 errormode, Int32 v_object, QxProgressProc pf) {
    HGLOBAL reduced = 0;
    Int16 status = reduceOrNoMemory(outdib, resolution, dither, numclrs, pal, errormode, v_object, pf, &reduced);
    if (status != kStatusDone) return status;
    HGLOBAL target = GlobalHandle(outdib);
    DWORD need = GlobalSize(reduced);
    BYTE* dst = reinterpret_cast<BYTE*>(outdib);
    if (need > GlobalSize(target)) {
        // Grows the caller's block under the same handle; it may move.
        if (!GlobalReAlloc(target, need, GMEM_MOVEABLE)) {
            GlobalFree(reduced);
            return reportStatus(kStatusNoMemory, errormode);
        }
        dst = static_cast<BYTE*>(GlobalLock(target));
        GlobalUnlock(target);
    }
    const void* src = GlobalLock(reduced);
    std::memcpy(dst, src, need);
    GlobalUnlock(reduced);
    GlobalFree(reduced);
    // A smaller result leaves the block at the result's size, in place.
    if (GlobalSize(target) > need) GlobalReAlloc(target, need, 0);
    return kStatusDone;
}

TOOLKIT_EXPORT Int16 WINAPI ReduceDib2(LPBITMAPINFOHEADER indib, HGLOBAL* outdib, Int16 resolution, Int16 dither,
                                       Int16 errormode, Int32 v_object, QxProgressProc pf) {
    if (!outdib) return reportStatus(kStatusReduceFailed, errormode);
    return reduceOrNoMemory(indib, resolution, dither, 0, nullptr, errormode, v_object, pf, outdib);
}
