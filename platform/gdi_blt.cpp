// Block transfers of the GDI model: the stretching core shared with the DIB
// calls, and BitBlt and StretchBlt between device contexts.
#include <algorithm>
#include <cstdlib>

#include "platform/gdi_model.h"

namespace plat {
namespace gdi {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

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

// One axis of a stretch: destination step i covers source steps
// [first[i], last[i]); positions run backwards for a negative extent.
struct Axis {
    int count = 0;
    std::vector<int> dest, srcFirst, srcLast;
    int srcOrigin = 0, srcDir = 1;
    void build(int d0, int dExtent, int s0, int sExtent) {
        count = std::abs(dExtent);
        int sCount = std::abs(sExtent);
        int dDir = dExtent < 0 ? -1 : 1;
        srcDir = sExtent < 0 ? -1 : 1;
        srcOrigin = s0;
        dest.resize(count);
        srcFirst.resize(count);
        srcLast.resize(count);
        for (int i = 0; i < count; ++i) {
            dest[i] = d0 + dDir * i;
            int64_t a = int64_t(i) * sCount / count;
            int64_t b = int64_t(i + 1) * sCount / count;
            srcFirst[i] = static_cast<int>(a);
            srcLast[i] = static_cast<int>(std::max(a + 1, b));
        }
    }
    int srcPos(int step) const { return srcOrigin + srcDir * step; }
};

// The source rows turned into destination values, one row kept at a time.
class RowCache {
public:
    explicit RowCache(BltSource& s) : src_(s), row_(static_cast<size_t>(std::max(s.width, 1))) {}
    const uint32_t* get(int y) {
        if (y != current_) {
            src_.row(y, row_.data());
            current_ = y;
        }
        return row_.data();
    }

private:
    BltSource& src_;
    std::vector<uint32_t> row_;
    int current_ = -1;
};

// Source rows of another bitmap, by the rules of a blit between formats.
class BitmapSource : public BltSource {
public:
    BitmapSource(Bitmap& src, COLORREF srcBk, Bitmap& dst, DC& dstDc)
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
            ColorMatcher srcMatch(src.bpp, nullptr);
            bk_ = pixelColor(src.bpp, srcMatch(srcBk & 0xFFFFFFu));
        } else if (src.bpp != dst.bpp) {
            mode_ = Mode::ByColor;
        }
    }
    void row(int y, uint32_t* out) override {
        const uint32_t* in = &src_.px[static_cast<size_t>(y) * src_.width];
        for (int x = 0; x < width; ++x) {
            uint32_t v = in[x];
            switch (mode_) {
                case Mode::Raw: out[x] = v; break;
                case Mode::FromMono: out[x] = (v & 1) ? one_ : zero_; break;
                case Mode::ToMono: out[x] = pixelColor(src_.bpp, v) == bk_ ? 1 : 0; break;
                case Mode::ByColor: out[x] = match_(pixelColor(src_.bpp, v)); break;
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
    DC* d = dcOf(dest);
    Bitmap* target = d ? surfaceOf(*d) : nullptr;
    if (!target || !ropKnown(rop)) {
        SetLastError(target ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!ropNeedsSource(rop)) return stretchBlit(*target, xd, yd, wd, hd, nullptr, 0, 0, wd, hd, rop, 0, nullptr);
    DC* s = dcOf(src);
    Bitmap* from = s ? surfaceOf(*s) : nullptr;
    if (!from) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The source may be the destination itself: blit from a copy.
    Bitmap copy;
    if (from == target) {
        copy.width = from->width;
        copy.height = from->height;
        copy.bpp = from->bpp;
        copy.px = from->px;
        from = &copy;
    }
    BitmapSource source(*from, s->bkColor, *target, *d);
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

bool stretchBlit(Bitmap& dst, int xd, int yd, int wd, int hd, BltSource* src, int xs, int ys, int ws,
                 int hs, DWORD rop, int stretchMode, Palette* dstPalette) {
    if (!ropKnown(rop)) return false;
    if (wd == 0 || hd == 0 || ws == 0 || hs == 0) return true;
    uint32_t mask = depthMask(dst.bpp);
    // Only the part of the destination that lies on the bitmap is worked on.
    auto clip = [](int origin, int extent, int limit, int& first, int& last) {
        int step = extent < 0 ? -1 : 1, n = std::abs(extent);
        // steps whose position origin + step * i lies in [0, limit)
        int64_t lo, hi;
        if (step > 0) {
            lo = std::max<int64_t>(0, -int64_t(origin));
            hi = std::min<int64_t>(n, int64_t(limit) - origin);
        } else {
            lo = std::max<int64_t>(0, int64_t(origin) - (limit - 1));
            hi = std::min<int64_t>(n, int64_t(origin) + 1);
        }
        first = static_cast<int>(lo);
        last = static_cast<int>(std::max(lo, hi));
    };
    int x0, x1, y0, y1;
    clip(xd, wd, dst.width, x0, x1);
    clip(yd, hd, dst.height, y0, y1);
    if (x0 >= x1 || y0 >= y1) return true;
    if (!src) {
        uint32_t v = applyRop(rop, 0, 0, mask);
        for (int j = y0; j < y1; ++j) {
            int y = yd + (hd < 0 ? -j : j);
            for (int i = x0; i < x1; ++i) dst.at(xd + (wd < 0 ? -i : i), y) = v;
        }
        return true;
    }
    Axis ax, ay;
    ax.build(xd, wd, xs, ws);
    ay.build(yd, hd, ys, hs);
    bool shrinkX = std::abs(ws) > std::abs(wd), shrinkY = std::abs(hs) > std::abs(hd);
    int mode = (shrinkX || shrinkY) ? stretchMode : COLORONCOLOR;
    if (mode != BLACKONWHITE && mode != WHITEONBLACK && mode != HALFTONE) mode = COLORONCOLOR;
    RowCache rows(*src);
    std::vector<uint32_t> acc(static_cast<size_t>(x1 - x0));
    std::vector<uint32_t> sumR, sumG, sumB, count(static_cast<size_t>(x1 - x0));
    if (mode == HALFTONE) {
        sumR.resize(acc.size());
        sumG.resize(acc.size());
        sumB.resize(acc.size());
    }
    ColorMatcher toDevice(dst.bpp, dstPalette);
    for (int j = y0; j < y1; ++j) {
        int y = ay.dest[j];
        std::fill(count.begin(), count.end(), 0u);
        if (mode == HALFTONE) {
            std::fill(sumR.begin(), sumR.end(), 0u);
            std::fill(sumG.begin(), sumG.end(), 0u);
            std::fill(sumB.begin(), sumB.end(), 0u);
        }
        int kFirst = ay.srcFirst[j];
        int kLast = mode == COLORONCOLOR ? kFirst + 1 : ay.srcLast[j];
        for (int k = kFirst; k < kLast; ++k) {
            int sy = ay.srcPos(k);
            if (sy < 0 || sy >= src->height || !src->hasRow(sy)) continue;
            const uint32_t* line = rows.get(sy);
            for (int i = x0; i < x1; ++i) {
                size_t a = static_cast<size_t>(i - x0);
                int cFirst = ax.srcFirst[i];
                int cLast = mode == COLORONCOLOR ? cFirst + 1 : ax.srcLast[i];
                for (int c = cFirst; c < cLast; ++c) {
                    int sx = ax.srcPos(c);
                    if (sx < 0 || sx >= src->width) continue;
                    uint32_t v = line[sx];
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
        for (int i = x0; i < x1; ++i) {
            size_t a = static_cast<size_t>(i - x0);
            if (count[a] == 0) continue;
            uint32_t v = acc[a];
            if (mode == HALFTONE) {
                uint32_t n = count[a];
                v = toDevice(RGB((sumR[a] + n / 2) / n, (sumG[a] + n / 2) / n, (sumB[a] + n / 2) / n));
            }
            uint32_t& px = dst.at(ax.dest[i], y);
            px = applyRop(rop, v, px, mask);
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
