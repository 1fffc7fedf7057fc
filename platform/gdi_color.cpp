// Colours of the GDI model: the standard tables, the system palette and its
// realization, and the matching of colours to pixel values.
#include <algorithm>

#include "platform/gdi_model.h"

namespace plat {
namespace gdi {

namespace {

// The 20 static colours of the system palette: 10 at the start, 10 at the end.
const PALETTEENTRY kStaticLow[10] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
};
const PALETTEENTRY kStaticHigh[10] = {
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

constexpr int kFirstFree = 10;
constexpr int kLastFree = 245;

PALETTEENTRY gSystem[256];
bool gSystemReady = false;
unsigned gGeneration = 0;  // counts resets: mappings of an older system palette are stale

bool isStatic(int index) { return index < kFirstFree || index > kLastFree; }

// The default 8-bit table: the static colours, a 6x6x6 colour cube and a
// ramp of 20 greys between them.
PALETTEENTRY defaultEntry(int i) {
    if (i < kFirstFree) return kStaticLow[i];
    if (i > kLastFree) return kStaticHigh[i - kLastFree - 1];
    int k = i - kFirstFree;
    if (k < 216) {
        auto level = [](int v) { return static_cast<BYTE>(v * 51); };
        return {level(k / 36), level((k / 6) % 6), level(k % 6), 0};
    }
    BYTE grey = static_cast<BYTE>((k - 216 + 1) * 255 / 21);
    return {grey, grey, grey, 0};
}

// The colour of value i of an 8-bit bitmap on a device of more than 8 bits,
// as GDI reads such a bitmap, whatever palette the DC holds: the static
// colours at both ends, between them red in bits 0-2, green in bits 3-5 and
// blue in bits 6-7 of the value.
PALETTEENTRY deviceBitmapEntry(int i) {
    if (i < kFirstFree) return kStaticLow[i];
    if (i > kLastFree) return kStaticHigh[i - kLastFree - 1];
    return {static_cast<BYTE>((i & 0x07) << 5), static_cast<BYTE>((i & 0x38) << 2), static_cast<BYTE>(i & 0xC0), 0};
}

void ensureSystem() {
    if (!gSystemReady) resetSystemPalette();
}

inline int dist2(COLORREF a, COLORREF b) {
    int dr = int(GetRValue(a)) - int(GetRValue(b));
    int dg = int(GetGValue(a)) - int(GetGValue(b));
    int db = int(GetBValue(a)) - int(GetBValue(b));
    return dr * dr + dg * dg + db * db;
}

// System index of the static colours of the default palette's entry i (0..19).
uint8_t staticSlot(int i) { return static_cast<uint8_t>(i < 10 ? i : i - 10 + kLastFree + 1); }

int nearestSystem(COLORREF c) {
    int best = 0, bestD = 1 << 30;
    for (int i = 0; i < 256; ++i) {
        int d = dist2(c, rgbOfEntry(gSystem[i]));
        if (d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}

}  // namespace

const RGBQUAD kVga16[16] = {
    {0, 0, 0, 0},     {0, 0, 128, 0},     {0, 128, 0, 0},   {0, 128, 128, 0},
    {128, 0, 0, 0},   {128, 0, 128, 0},   {128, 128, 0, 0}, {128, 128, 128, 0},
    {192, 192, 192, 0}, {0, 0, 255, 0},   {0, 255, 0, 0},   {0, 255, 255, 0},
    {255, 0, 0, 0},   {255, 0, 255, 0},   {255, 255, 0, 0}, {255, 255, 255, 0},
};

const PALETTEENTRY* systemPalette() {
    ensureSystem();
    return gSystem;
}

void resetSystemPalette() {
    for (int i = 0; i < 256; ++i) gSystem[i] = defaultEntry(i);
    gSystemReady = true;
    ++gGeneration;
}

void defaultTable(int bpp, std::vector<COLORREF>& out) {
    out.clear();
    if (bpp == 1) {
        out = {RGB(0, 0, 0), RGB(255, 255, 255)};
    } else if (bpp == 4) {
        for (const RGBQUAD& q : kVga16) out.push_back(rgbOfQuad(q));
    } else if (bpp == 8) {
        for (int i = 0; i < 256; ++i) out.push_back(rgbOfEntry(defaultEntry(i)));
    }
}

void deviceBitmapTable8(std::vector<COLORREF>& out) {
    out.clear();
    for (int i = 0; i < 256; ++i) out.push_back(rgbOfEntry(deviceBitmapEntry(i)));
}

COLORREF rgbOfQuad(const RGBQUAD& q) { return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue); }
COLORREF rgbOfEntry(const PALETTEENTRY& e) { return RGB(e.peRed, e.peGreen, e.peBlue); }

uint32_t depthMask(int bpp) { return bpp >= 24 ? 0xFFFFFFu : bpp == 16 ? 0x7FFFu : (1u << bpp) - 1; }

COLORREF pixelColor(int bpp, uint32_t v) {
    switch (bpp) {
        case 1:
            return (v & 1) ? RGB(255, 255, 255) : RGB(0, 0, 0);
        case 4:
            return rgbOfQuad(kVga16[v & 15]);
        case 8:
            return rgbOfEntry(paletteDevice() ? systemPalette()[v & 255] : deviceBitmapEntry(int(v & 255)));
        case 16: {
            auto expand = [](uint32_t five) { return static_cast<BYTE>((five << 3) | (five >> 2)); };
            return RGB(expand((v >> 10) & 31), expand((v >> 5) & 31), expand(v & 31));
        }
        default:
            return v & 0xFFFFFFu;
    }
}

int nearestIndex(const COLORREF* table, int count, COLORREF c) {
    int best = 0, bestD = 1 << 30;
    for (int i = 0; i < count; ++i) {
        int d = dist2(c, table[i]);
        if (d < bestD) {
            bestD = d;
            best = i;
            if (d == 0) break;
        }
    }
    return best;
}

UINT realize(Palette& pal) {
    ensureSystem();
    size_t n = pal.entries.size();
    if (pal.stock) {
        pal.sysIndex.resize(n);
        for (size_t i = 0; i < n; ++i) pal.sysIndex[i] = staticSlot(static_cast<int>(i));
        pal.sysGeneration = gGeneration;
        return 0;
    }
    if (!paletteDevice()) return 0;
    // A foreground realization: the free entries belong to this palette.
    // Entries that already hold its colours are kept, so that realizing the
    // same palette again changes nothing.
    bool kept[256] = {};
    std::vector<int> index(n, -1);
    std::vector<uint8_t> previous;
    if (pal.sysGeneration == gGeneration) previous = pal.sysIndex;
    for (size_t i = 0; i < n; ++i) {
        const PALETTEENTRY& e = pal.entries[i];
        if (e.peFlags & PC_EXPLICIT) {
            index[i] = (e.peRed | (e.peGreen << 8)) & 0xFF;
            continue;
        }
        if (i < previous.size()) {
            int k = previous[i];
            if (!isStatic(k) && !kept[k] && rgbOfEntry(gSystem[k]) == rgbOfEntry(e)) {
                kept[k] = true;
                index[i] = k;
            }
        }
    }
    for (size_t i = 0; i < n; ++i) {
        const PALETTEENTRY& e = pal.entries[i];
        if (index[i] >= 0 || (e.peFlags & (PC_NOCOLLAPSE | PC_RESERVED))) continue;
        COLORREF c = rgbOfEntry(e);
        // The static colours first, then the free entries.
        for (int n = 0; n < 256 && index[i] < 0; ++n) {
            int k = n < 10 ? n : n < 20 ? n - 10 + kLastFree + 1 : n - 20 + kFirstFree;
            if (rgbOfEntry(gSystem[k]) == c) {
                index[i] = k;
                if (!isStatic(k)) kept[k] = true;
            }
        }
    }
    UINT changed = 0;
    int nextFree = kFirstFree;
    std::unordered_map<COLORREF, int> placed;  // colours given a free entry just now
    for (size_t i = 0; i < n; ++i) {
        if (index[i] >= 0) continue;
        COLORREF c = rgbOfEntry(pal.entries[i]);
        bool collapse = !(pal.entries[i].peFlags & (PC_NOCOLLAPSE | PC_RESERVED));
        auto same = placed.find(c);
        if (collapse && same != placed.end()) {
            index[i] = same->second;
            continue;
        }
        while (nextFree <= kLastFree && kept[nextFree]) ++nextFree;
        if (nextFree <= kLastFree) {
            if (collapse) placed.emplace(c, nextFree);
            PALETTEENTRY& slot = gSystem[nextFree];
            if (rgbOfEntry(slot) != c) ++changed;
            slot = {GetRValue(c), GetGValue(c), GetBValue(c), 0};
            kept[nextFree] = true;
            index[i] = nextFree;
            continue;
        }
        // The system palette is full: the nearest of the static and kept entries.
        int best = 0, bestD = 1 << 30;
        for (int k = 0; k < 256; ++k) {
            if (!isStatic(k) && !kept[k]) continue;
            int d = dist2(c, rgbOfEntry(gSystem[k]));
            if (d < bestD) {
                bestD = d;
                best = k;
            }
        }
        index[i] = best;
    }
    pal.sysIndex.resize(n);
    for (size_t i = 0; i < n; ++i) pal.sysIndex[i] = static_cast<uint8_t>(index[i]);
    pal.sysGeneration = gGeneration;
    return changed;
}

const std::vector<uint8_t>& systemIndices(Palette& pal) {
    ensureSystem();
    bool current = pal.sysGeneration == gGeneration && pal.sysIndex.size() == pal.entries.size();
    if (!current && pal.stock) realize(pal);
    if (!current && !pal.stock) {
        // Never realized on this system palette: the nearest entries.
        pal.sysIndex.resize(pal.entries.size());
        for (size_t i = 0; i < pal.entries.size(); ++i)
            pal.sysIndex[i] = static_cast<uint8_t>(nearestSystem(rgbOfEntry(pal.entries[i])));
        pal.sysGeneration = gGeneration;
    }
    return pal.sysIndex;
}

ColorMatcher::ColorMatcher(int bpp, Palette* pal) : bpp_(bpp), pal_(pal) {
    if (bpp == 1) {
        candColors_ = {RGB(0, 0, 0), RGB(255, 255, 255)};
        candValues_ = {0, 1};
    } else if (bpp == 4) {
        for (int i = 0; i < 16; ++i) {
            candColors_.push_back(rgbOfQuad(kVga16[i]));
            candValues_.push_back(static_cast<uint32_t>(i));
        }
    } else if (bpp == 8) {
        const PALETTEENTRY* sys = systemPalette();
        if (paletteDevice()) {
            // Colours go to the nearest entry realized for the DC's palette.
            if (!pal || pal->stock) {
                for (int i = 0; i < 20; ++i) {
                    uint8_t k = staticSlot(i);
                    candColors_.push_back(rgbOfEntry(sys[k]));
                    candValues_.push_back(k);
                }
            } else {
                const std::vector<uint8_t>& idx = systemIndices(*pal);
                for (uint8_t k : idx) {
                    candColors_.push_back(rgbOfEntry(sys[k]));
                    candValues_.push_back(k);
                }
            }
        } else {
            for (int i = 0; i < 256; ++i) {
                candColors_.push_back(rgbOfEntry(deviceBitmapEntry(i)));
                candValues_.push_back(static_cast<uint32_t>(i));
            }
        }
    }
}

uint32_t ColorMatcher::operator()(COLORREF c) {
    if ((c >> 24) == 0x01) {
        // PALETTEINDEX: an entry of the DC's logical palette.
        Palette* pal = pal_ ? pal_ : paletteOf(stockPalette());
        if (!pal || pal->entries.empty()) return 0;
        size_t i = c & 0xFFFFu;
        if (i >= pal->entries.size()) i = 0;
        if (bpp_ == 8 && paletteDevice()) return systemIndices(*pal)[i];
        c = rgbOfEntry(pal->entries[i]);
    }
    c &= 0xFFFFFFu;
    switch (bpp_) {
        case 16:
            return ((GetRValue(c) >> 3) << 10) | ((GetGValue(c) >> 3) << 5) | (GetBValue(c) >> 3);
        case 24:
        case 32:
            return c;
        default:
            break;
    }
    auto it = cache_.find(c);
    if (it != cache_.end()) return it->second;
    if (candColors_.empty()) return 0;
    uint32_t v = candValues_[nearestIndex(candColors_.data(), static_cast<int>(candColors_.size()), c)];
    cache_.emplace(c, v);
    return v;
}

}  // namespace gdi
}  // namespace plat
