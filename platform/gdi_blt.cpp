// Block transfers of the GDI model: the stretching core shared with the DIB
// calls, and BitBlt and StretchBlt between device contexts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/gdi_model.h"

namespace plat {
namespace gdi {

namespace {

using Guard = plat::TableGuard;

uint32_t applyRop(DWORD rop, uint32_t s, uint32_t d, uint32_t mask) {
    switch (rop) {
        case SRCCOPY: return s & mask;
        case SRCPAINT: return (s | d) & mask;
        case SRCAND: return (s & d) & mask;
        case SRCINVERT: return (s ^ d) & mask;
        case NOTSRCCOPY: return ~s & mask;
        case BLACKNESS: return 0;
        case WHITENESS: return mask;
        default: return d;
    }
}

// One axis of a stretch: destination step i (of count) reads source steps
// [first(i), last(i)) (of sourceCount); positions run backwards from the
// origin for a negative extent.
struct Axis {
    int64_t count = 0, sourceCount = 0;
    int64_t d0 = 0, dDir = 1, s0 = 0, sDir = 1;
    bool combine = false;     // shrinking in a mode that merges the block
    bool lastOfSpan = false;  // colour-on-colour shrinking takes the span's last step
    Axis(int64_t dOrigin, int64_t dExtent, int64_t sOrigin, int64_t sExtent)
        : count(dExtent < 0 ? -dExtent : dExtent),
          sourceCount(sExtent < 0 ? -sExtent : sExtent),
          d0(dOrigin),
          dDir(dExtent < 0 ? -1 : 1),
          s0(sOrigin),
          sDir(sExtent < 0 ? -1 : 1) {}
    bool shrinks() const { return sourceCount > count; }
    // Start of the span of step i (0 <= i <= count): i * sourceCount / count
    // rounded half up. Both counts are at most 2^31, so this fits 64 bits unsigned.
    int64_t bound(int64_t i) const {
        uint64_t s = static_cast<uint64_t>(sourceCount), d = static_cast<uint64_t>(count);
        return static_cast<int64_t>((2 * static_cast<uint64_t>(i) * s + d) / (2 * d));
    }
    int64_t first(int64_t i) const {
        if (!shrinks()) {
            // The source step under the centre of step i; a tie goes to the lower.
            uint64_t s = static_cast<uint64_t>(sourceCount), d = static_cast<uint64_t>(count);
            return static_cast<int64_t>(((2 * static_cast<uint64_t>(i) + 1) * s - 1) / (2 * d));
        }
        if (combine) return bound(i);
        return lastOfSpan ? bound(i + 1) - 1 : bound(i);
    }
    int64_t last(int64_t i) const { return shrinks() && combine ? bound(i + 1) : first(i) + 1; }
    int64_t dest(int64_t i) const { return d0 + dDir * i; }
    int64_t source(int64_t step) const { return s0 + sDir * step; }
};

// The steps [lo, hi) of a run of n steps from origin in direction dir whose
// positions lie in [0, limit).
void stepsInside(int64_t origin, int64_t dir, int64_t n, int64_t limit, int64_t& lo, int64_t& hi) {
    if (dir > 0) {
        lo = std::max<int64_t>(0, -origin);
        hi = std::min<int64_t>(n, limit - origin);
    } else {
        lo = std::max<int64_t>(0, origin - (limit - 1));
        hi = std::min<int64_t>(n, origin + 1);
    }
    if (hi < lo) hi = lo;
}

// The source rows turned into destination values over the columns
// [x0, x1) only, one row kept at a time.
class RowCache {
public:
    RowCache(BltSource& s, int x0, int x1)
        : src_(s), x0_(x0), x1_(x1), row_(static_cast<size_t>(std::max(x1 - x0, 1))) {}
    // The pixel of column x of the row is at [x - x0()].
    const uint32_t* get(int y) {
        if (y != current_) {
            if (x0_ < x1_) src_.row(y, x0_, x1_, row_.data());
            current_ = y;
        }
        return row_.data();
    }
    int x0() const { return x0_; }

private:
    BltSource& src_;
    int x0_, x1_;
    std::vector<uint32_t> row_;
    int current_ = -1;
};

// Source rows of another bitmap, by the rules of a blit between formats.
class BitmapSource : public BltSource {
public:
    BitmapSource(Bitmap& src, DC& srcDc, Bitmap& dst, DC& dstDc)
        : src_(src), match_(dst.bpp, paletteOf(dstDc.palette)) {
        width = src.width;
        height = src.height;
        mode_ = Mode::Raw;
        if (src.bpp == 1 && dst.bpp != 1) {
            // Mono to colour: 0 bits take the text colour, 1 bits the background.
            mode_ = Mode::FromMono;
            zero_ = match_(dstDc.textColor);
            one_ = match_(dstDc.bkColor);
        } else if (src.bpp != 1 && dst.bpp == 1) {
            // Colour to mono: the source's background colour becomes 1, all else 0.
            mode_ = Mode::ToMono;
            ColorMatcher srcMatch(src.bpp, paletteOf(srcDc.palette));
            bk_ = pixelColor(src.bpp, srcMatch(srcDc.bkColor));
        } else if (src.bpp != dst.bpp) {
            mode_ = Mode::ByColor;
        }
    }
    void row(int y, int x0, int x1, uint32_t* out) override {
        for (int x = x0; x < x1; ++x, ++out) {
            uint32_t v = src_.get(x, y);
            switch (mode_) {
                case Mode::Raw: *out = v; break;
                case Mode::FromMono: *out = (v & 1) ? one_ : zero_; break;
                case Mode::ToMono: *out = pixelColor(src_.bpp, v) == bk_ ? 1 : 0; break;
                case Mode::ByColor: *out = match_(pixelColor(src_.bpp, v)); break;
            }
        }
    }

private:
    enum class Mode { Raw, FromMono, ToMono, ByColor };
    Bitmap& src_;
    ColorMatcher match_;
    Mode mode_;
    uint32_t zero_ = 0, one_ = 0, bk_ = 0;
};

BOOL blit(HDC dest, int xd, int yd, int wd, int hd, HDC src, int xs, int ys, int ws, int hs, DWORD rop) {
    Guard guard(tableLock());
    DC* d = nullptr;
    Bitmap* target = drawingSurface(dest, d);
    if (!target) return FALSE;
    if (!ropKnown(rop)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!ropNeedsSource(rop)) return stretchBlit(*target, xd, yd, wd, hd, nullptr, 0, 0, wd, hd, rop, 0, nullptr);
    DC* s = nullptr;
    Bitmap* from = drawingSurface(src, s);
    if (!from) return FALSE;
    // The source may be the destination itself: blit from a copy.
    Bitmap copy;
    if (from == target) {
        copy.width = from->width;
        copy.height = from->height;
        copy.bpp = from->bpp;
        copy.data = from->data;
        from = &copy;
    }
    BitmapSource source(*from, *s, *target, *d);
    bool done = stretchBlit(*target, xd, yd, wd, hd, &source, xs, ys, ws, hs, rop, d->stretchMode,
                            paletteOf(d->palette));
    return done ? TRUE : FALSE;
}

}  // namespace

bool ropKnown(DWORD rop) {
    switch (rop) {
        case SRCCOPY:
        case SRCPAINT:
        case SRCAND:
        case SRCINVERT:
        case NOTSRCCOPY:
        case BLACKNESS:
        case WHITENESS: return true;
        default: return false;
    }
}

bool ropNeedsSource(DWORD rop) { return rop != BLACKNESS && rop != WHITENESS; }

bool stretchBlit(Bitmap& dst, int64_t xd, int64_t yd, int64_t wd, int64_t hd, BltSource* src, int64_t xs,
                 int64_t ys, int64_t ws, int64_t hs, DWORD rop, int stretchMode, Palette* dstPalette) {
    if (!ropKnown(rop)) return false;
    if (wd == 0 || hd == 0 || ws == 0 || hs == 0) return true;
    uint32_t mask = depthMask(dst.bpp);
    Axis ax(xd, wd, xs, ws), ay(yd, hd, ys, hs);
    // Only the steps that land on the bitmap are worked on.
    int64_t x0, x1, y0, y1;
    stepsInside(ax.d0, ax.dDir, ax.count, dst.width, x0, x1);
    stepsInside(ay.d0, ay.dDir, ay.count, dst.height, y0, y1);
    if (x0 >= x1 || y0 >= y1) return true;
    if (!src) {
        uint32_t v = applyRop(rop, 0, 0, mask);
        for (int64_t j = y0; j < y1; ++j)
            for (int64_t i = x0; i < x1; ++i) dst.set(int(ax.dest(i)), int(ay.dest(j)), v);
        return true;
    }
    bool shrink = ax.shrinks() || ay.shrinks();
    int mode = shrink ? stretchMode : COLORONCOLOR;
    if (mode != BLACKONWHITE && mode != WHITEONBLACK && mode != HALFTONE) mode = COLORONCOLOR;
    ax.combine = ay.combine = mode != COLORONCOLOR;
    ax.lastOfSpan = true;
    // Source steps that lie on the source at all.
    int64_t cIn0, cIn1, rIn0, rIn1;
    stepsInside(ax.s0, ax.sDir, ax.sourceCount, src->width, cIn0, cIn1);
    stepsInside(ay.s0, ay.sDir, ay.sourceCount, src->height, rIn0, rIn1);
    size_t columns = static_cast<size_t>(x1 - x0);
    std::vector<int64_t> cFirst(columns), cLast(columns);
    // The source columns the blit reads: the only ones turned into pixel values.
    int64_t stepLo = INT64_MAX, stepHi = INT64_MIN;
    for (size_t a = 0; a < columns; ++a) {
        int64_t i = x0 + static_cast<int64_t>(a);
        cFirst[a] = std::max(ax.first(i), cIn0);
        cLast[a] = std::min(ax.last(i), cIn1);
        if (cFirst[a] < cLast[a]) {
            stepLo = std::min(stepLo, cFirst[a]);
            stepHi = std::max(stepHi, cLast[a] - 1);
        }
    }
    if (stepLo > stepHi) return true;
    int64_t colA = ax.source(stepLo), colB = ax.source(stepHi);
    RowCache rows(*src, static_cast<int>(std::min(colA, colB)), static_cast<int>(std::max(colA, colB)) + 1);
    std::vector<uint32_t> acc(columns), count(columns);
    std::vector<uint64_t> sumR, sumG, sumB;
    if (mode == HALFTONE) {
        sumR.resize(columns);
        sumG.resize(columns);
        sumB.resize(columns);
    }
    ColorMatcher toDevice(dst.bpp, dstPalette);
    for (int64_t j = y0; j < y1; ++j) {
        int y = static_cast<int>(ay.dest(j));
        std::fill(count.begin(), count.end(), 0u);
        if (mode == HALFTONE) {
            std::fill(sumR.begin(), sumR.end(), 0);
            std::fill(sumG.begin(), sumG.end(), 0);
            std::fill(sumB.begin(), sumB.end(), 0);
        }
        int64_t kFirst = std::max(ay.first(j), rIn0);
        int64_t kLast = std::min(ay.last(j), rIn1);
        for (int64_t k = kFirst; k < kLast; ++k) {
            int sy = static_cast<int>(ay.source(k));
            if (!src->hasRow(sy)) continue;
            const uint32_t* line = rows.get(sy);
            for (size_t a = 0; a < columns; ++a) {
                for (int64_t c = cFirst[a]; c < cLast[a]; ++c) {
                    uint32_t v = line[ax.source(c) - rows.x0()];
                    if (mode == HALFTONE) {
                        COLORREF rgb = pixelColor(dst.bpp, v);
                        sumR[a] += GetRValue(rgb);
                        sumG[a] += GetGValue(rgb);
                        sumB[a] += GetBValue(rgb);
                    } else if (count[a] == 0) {
                        acc[a] = v;
                    } else if (mode == BLACKONWHITE) {
                        acc[a] &= v;
                    } else if (mode == WHITEONBLACK) {
                        acc[a] |= v;
                    }
                    ++count[a];
                }
            }
        }
        for (size_t a = 0; a < columns; ++a) {
            if (count[a] == 0) continue;
            uint32_t v = acc[a];
            if (mode == HALFTONE) {
                uint64_t n = count[a];
                v = toDevice(RGB((sumR[a] + n / 2) / n, (sumG[a] + n / 2) / n, (sumB[a] + n / 2) / n));
            }
            int x = static_cast<int>(ax.dest(x0 + static_cast<int64_t>(a)));
            dst.set(x, y, applyRop(rop, v, dst.get(x, y), mask));
        }
    }
    return true;
}

}  // namespace gdi
}  // namespace plat

using namespace plat::gdi;

extern "C" {

BOOL WINAPI BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop) {
    return blit(dest, x, y, width, height, src, xSrc, ySrc, width, height, rop);
}

BOOL WINAPI StretchBlt(HDC dest, int xDest, int yDest, int destWidth, int destHeight, HDC src, int xSrc,
                       int ySrc, int srcWidth, int srcHeight, DWORD rop) {
    return blit(dest, xDest, yDest, destWidth, destHeight, src, xSrc, ySrc, srcWidth, srcHeight, rop);
}

}  // extern "C"
