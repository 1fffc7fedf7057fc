// Dithering to black and white, and reduction to a fixed or an optimised
// palette with or without Floyd-Steinberg dithering.
#include "bitmap/palettereduce.h"

#include <algorithm>
#include <cstring>

#include "bitmap/convert.h"
#include "bitmap/dibcheck.h"
#include "bitmap/toolkit.h"

// Blue, green, red, reserved.
const RGBQUAD Win16Palette[16] = {
    {0, 0, 0, 0},     {128, 0, 0, 0},   {0, 128, 0, 0},     {128, 128, 0, 0},
    {0, 0, 128, 0},   {128, 0, 128, 0}, {0, 128, 128, 0},   {192, 192, 192, 0},
    {128, 128, 128, 0}, {255, 0, 0, 0}, {0, 255, 0, 0},     {255, 255, 0, 0},
    {0, 0, 255, 0},   {255, 0, 255, 0}, {0, 255, 255, 0},   {255, 255, 255, 0},
};

namespace {

RGBQUAD rgb(BYTE r, BYTE g, BYTE b) { return RGBQUAD{b, g, r, 0}; }

struct Std256 {
    RGBQUAD e[256];
    Std256() {
        static const BYTE dark[10][3] = {{0, 0, 0},     {192, 0, 0},   {0, 192, 0},     {192, 192, 0},
                                         {0, 0, 192},   {192, 0, 192}, {0, 192, 192},   {192, 192, 192},
                                         {192, 220, 192}, {164, 200, 240}};
        static const BYTE light[10][3] = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},
                                          {0, 255, 0},     {255, 255, 0},   {0, 0, 255},     {255, 0, 255},
                                          {0, 255, 255},   {255, 255, 255}};
        static const BYTE primaries[6][3] = {{128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                             {0, 0, 128},   {128, 0, 128}, {0, 128, 128}};
        for (int i = 0; i < 10; ++i) {
            e[i] = rgb(dark[i][0], dark[i][1], dark[i][2]);
            // The ten light colours are stored twice, at 236..245 and again at 246..255. The
            // nearest-entry search keeps the lower index on equal distances, so a map it builds
            // refers to the first copy.
            e[246 + i] = e[236 + i] = rgb(light[i][0], light[i][1], light[i][2]);
        }
        for (int i = 0; i < 6; ++i) e[10 + i] = rgb(primaries[i][0], primaries[i][1], primaries[i][2]);
        // 16..231: a 6 x 6 x 6 cube of red, green and blue levels; 232..235 greys between its levels.
        for (int i = 0; i < 216; ++i)
            e[16 + i] = rgb(static_cast<BYTE>(51 * (i / 36)), static_cast<BYTE>(51 * ((i / 6) % 6)),
                            static_cast<BYTE>(51 * (i % 6)));
        static const BYTE greys[4] = {34, 68, 187, 221};
        for (int i = 0; i < 4; ++i) e[232 + i] = rgb(greys[i], greys[i], greys[i]);
    }
};

const Std256 kStd256;

}  // namespace

const RGBQUAD* const Std256Palette = kStd256.e;

namespace {

// The ordered-dither matrix, [column mod 8][row mod 8], rows from the top.
const BYTE bayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Keeps the top five bits of each component, so (200, 100, 50) becomes 25 * 1024 + 12 * 32 + 6 =
// 25990. The arguments must lie in 0..255; otherwise the result could index outside the 32768
// cells of a map or histogram.
inline WORD colour15(int r, int g, int b) { return static_cast<WORD>((r / 8) * 1024 + (g / 8) * 32 + b / 8); }

// Zero-filled scratch memory of n plain values for a scope; empty when the
// memory cannot be had.
template <typename T>
class Scratch {
public:
    // The size is checked by division before it is narrowed to a DWORD, as a wrapped product would
    // give a block shorter than n elements. No constructors run on the elements: T has to be valid
    // when it is all zero bytes.
    explicit Scratch(size_t n) {
        if (n == 0 || n > 0xFFFFFFFFu / sizeof(T)) return;
        h_ = GlobalAlloc(GHND, static_cast<DWORD>(n * sizeof(T)));
        p_ = h_ ? static_cast<T*>(GlobalLock(h_)) : nullptr;
    }
    ~Scratch() {
        if (p_) GlobalUnlock(h_);
        if (h_) GlobalFree(h_);
    }
    // A copy would hold the same handle, and both destructors would free it.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    explicit operator bool() const { return p_ != nullptr; }
    T* get() const { return p_; }
    T& operator[](size_t i) const { return p_[i]; }

private:
    HGLOBAL h_ = 0;
    T* p_ = nullptr;
};

}  // namespace

// ---- lookup blocks ------------------------------------------------------------------

void MakeFixedPaletteMap(DWORD nColors, BYTE* map) {
    const RGBQUAD* pal = nColors <= 16 ? Win16Palette : Std256Palette;
    int n = nColors <= 16 ? 16 : 256;
    for (int cell = 0; cell < 32768; ++cell) {
        // Each cell covers eight levels per component and is measured from its middle: component
        // value 0 stands for 4, and 31 for 252.
        int r = ((cell >> 10) & 31) * 8 + 4, g = ((cell >> 5) & 31) * 8 + 4, b = (cell & 31) * 8 + 4;
        int best = 0, bestDist = 0x7FFFFFFF;
        for (int i = 0; i < n; ++i) {
            int dr = pal[i].rgbRed - r, dg = pal[i].rgbGreen - g, db = pal[i].rgbBlue - b;
            int d = dr * dr + dg * dg + db * db;
            // Strictly less, so that the first of several equally near entries stays chosen.
            if (d < bestDist) {
                bestDist = d;
                best = i;
            }
        }
        // Written low byte first, because the map is later read back as 16-bit words.
        map[2 * cell] = static_cast<BYTE>(best);
        map[2 * cell + 1] = static_cast<BYTE>(best >> 8);
    }
}

HGLOBAL LoadFixedPalette(DWORD nColors) {
    bool small = nColors <= 16;
    HRSRC res = FindResourceA(0, small ? "LKUP16" : "LKUP256", "RAWDATA");
    // The size is checked first because the copy below reads kLookupMapBytes bytes whatever the
    // resource holds.
    if (!res || SizeofResource(0, res) < kLookupMapBytes) return 0;
    HGLOBAL data = LoadResource(0, res);
    const void* map = data ? LockResource(data) : nullptr;
    if (!map) return 0;
    // The caller gets a private, writable copy rather than the resource itself, as DitherToColor
    // stores newly found indices in the map. With the 16-colour palette the other 240 entries stay
    // zero.
    HGLOBAL block = GlobalAlloc(GHND, kLookupBlockBytes);
    if (block) {
        auto* p = static_cast<BYTE*>(GlobalLock(block));
        std::memcpy(p, map, kLookupMapBytes);
        if (small)
            std::memcpy(p + kLookupMapBytes, Win16Palette, sizeof Win16Palette);
        else
            std::memcpy(p + kLookupMapBytes, Std256Palette, 256 * sizeof(RGBQUAD));
        GlobalUnlock(block);
    }
    FreeResource(data);
    return block;
}

namespace {

// One box of the population median cut over a range of the colour list.
struct ColorRect {
    // The boxes split the colour list into ranges that do not overlap. Sorting one box's range
    // therefore leaves the other boxes' colours where they are.
    int first, last;  // inclusive positions in the colour list
    DWORD histSum;
    // Inclusive bounds in 5-bit units, 0..31, fitted to the colours present in the range.
    int redMin, redMax, greenMin, greenMax, blueMin, blueMax;
    char widestColor;
    BYTE red, green, blue;
};

// The boxes, sorted by pixel count, largest first.
struct RectList {
    // insert does not check this capacity. GenOptimizedPalette keeps within it by asking for at
    // most 256 boxes and by removing a box before it inserts the two halves.
    ColorRect r[256];
    size_t count;  // zero in scratch memory
    // Inserts before the first rect with a smaller pixel count.
    void insert(const ColorRect& cr) {
        size_t at = 0;
        while (at < count && r[at].histSum >= cr.histSum) ++at;
        std::memmove(r + at + 1, r + at, (count - at) * sizeof(ColorRect));
        r[at] = cr;
        ++count;
    }
    void remove(size_t at) {
        std::memmove(r + at, r + at + 1, (count - at - 1) * sizeof(ColorRect));
        --count;
    }
};

inline int component(WORD c, char which) {
    return which == 'R' ? (c >> 10) & 31 : which == 'G' ? (c >> 5) & 31 : c & 31;
}

// Recomputes everything derived from first and last, so it has to run after each change of the
// range and before insert, which sorts by histSum. The range must hold at least one colour, or the
// bounds stay inverted at 31 and 0.
void ProcColorRect(ColorRect& r, const WORD* list, const DWORD* hist) {
    r.redMin = r.greenMin = r.blueMin = 31;
    r.redMax = r.greenMax = r.blueMax = 0;
    r.histSum = 0;
    for (int i = r.first; i <= r.last; ++i) {
        WORD c = list[i];
        int R = component(c, 'R'), G = component(c, 'G'), B = component(c, 'B');
        r.redMin = std::min(r.redMin, R), r.redMax = std::max(r.redMax, R);
        r.greenMin = std::min(r.greenMin, G), r.greenMax = std::max(r.greenMax, G);
        r.blueMin = std::min(r.blueMin, B), r.blueMax = std::max(r.blueMax, B);
        r.histSum += hist[c];
    }
    int dr = r.redMax - r.redMin, dg = r.greenMax - r.greenMin, db = r.blueMax - r.blueMin;
    // Red wins ties, then green: spans of 5, 5 and 3 give 'R', spans of 2, 6 and 6 give 'G'.
    r.widestColor = (dr >= dg && dr >= db) ? 'R' : (dg >= dr && dg >= db) ? 'G' : 'B';
}

// Sets the box's colour to the mean of its colours weighted by pixel count. The division happens
// in 5-bit units before scaling, so results are multiples of 8: three pixels of red 10 and one of
// red 13 give 43 / 4 = 10, stored as 80. histSum is not zero here, because only colours that occur
// are listed.
void CalcColor(ColorRect& r, const WORD* list, const DWORD* hist) {
    uint64_t sr = 0, sg = 0, sb = 0;
    for (int i = r.first; i <= r.last; ++i) {
        WORD c = list[i];
        sr += uint64_t(component(c, 'R')) * hist[c];
        sg += uint64_t(component(c, 'G')) * hist[c];
        sb += uint64_t(component(c, 'B')) * hist[c];
    }
    r.red = static_cast<BYTE>(sr / r.histSum * 8);
    r.green = static_cast<BYTE>(sg / r.histSum * 8);
    r.blue = static_cast<BYTE>(sb / r.histSum * 8);
}

}  // namespace

// Counts every pixel of a 1-, 4-, 8- or 24-bit image by its 15-bit colour.
static void GenHistogram(const BITMAPINFOHEADER* bi, const BYTE* bits, DWORD stride, DWORD entries, DWORD* hist) {
    ColourTable table(bi, entries);
    for (LONG y = 0; y < bi->biHeight; ++y) {
        const BYTE* row = bits + static_cast<size_t>(y) * stride;
        for (LONG x = 0; x < bi->biWidth; ++x) {
            const BYTE* c = pixelColour(row, x, bi->biBitCount, table);
            // The colour bytes come in blue, green, red order, hence the reversed indices.
            ++hist[colour15(c[2], c[1], c[0])];
        }
    }
}

HGLOBAL GenOptimizedPalette(const BITMAPINFOHEADER* lpbi, const BYTE* lpInBits, DWORD stride, DWORD entries,
                            DWORD nColors) {
    Scratch<DWORD> hist(32768);
    Scratch<WORD> list(32768);
    Scratch<RectList> rects(1);
    if (!hist || !list || !rects) return 0;
    GenHistogram(lpbi, lpInBits, stride, entries, hist.get());
    size_t count = 0;
    for (DWORD c = 0; c < 32768; ++c)
        if (hist[c]) list[count++] = static_cast<WORD>(c);
    RectList& rl = rects[0];
    if (count) {
        // There cannot be more boxes than distinct colours, since each box needs at least one.
        // With nColors 0 the box inserted below still remains, giving a palette of one entry.
        size_t n = std::min<size_t>(std::min<DWORD>(nColors, 256), count);
        ColorRect all{};
        all.last = static_cast<int>(count) - 1;
        ProcColorRect(all, list.get(), hist.get());
        rl.insert(all);
        while (rl.count < n) {
            // The list is sorted by pixel count, so this finds the most populated box that still
            // holds two or more colours; a box of one colour cannot be split.
            size_t at = 0;
            while (at < rl.count && rl.r[at].last == rl.r[at].first) ++at;
            if (at == rl.count) break;
            ColorRect r = rl.r[at];
            rl.remove(at);
            char which = r.widestColor;
            // SortColors: by the widest component; the whole colour breaks ties.
            std::sort(list.get() + r.first, list.get() + r.last + 1, [which](WORD a, WORD b) {
                int ca = component(a, which), cb = component(b, which);
                return ca != cb ? ca < cb : a < b;
            });
            DWORD sum = 0;
            int k = r.first;
            // Looks for the colour at which the running count passes half the box's pixels; that
            // colour stays in the lower part. Counts of 5, 1 and 4 have a half of 5: the sum
            // passes it at the second colour, so the split is {5, 1} and {4}.
            for (; k < r.last; ++k) {
                sum += hist[list[k]];
                if (sum > r.histSum / 2) break;
            }
            ColorRect upper{};
            if (k < r.last) {
                upper.first = k + 1;
                upper.last = r.last;
                r.last = k;
            } else {
                // The half was not passed before the last colour, as with counts of 1 and 9. The
                // last colour then gets a box of its own, and the lower part keeps at least one
                // colour because the box had two or more.
                upper.first = r.last;
                upper.last = r.last;
                r.last = r.last - 1;
            }
            ProcColorRect(r, list.get(), hist.get());
            ProcColorRect(upper, list.get(), hist.get());
            rl.insert(r);
            rl.insert(upper);
        }
    }
    HGLOBAL block = GlobalAlloc(GHND, kLookupBlockBytes);
    if (!block) return 0;
    auto* p = static_cast<BYTE*>(GlobalLock(block));
    auto* map = reinterpret_cast<WORD*>(p);
    // Cells outside all boxes keep this mark. DitherToColor takes any value not below the number
    // of entries as unknown and searches for the colour itself.
    std::fill(map, map + 32768, WORD(0xFFFF));
    auto* pal = reinterpret_cast<RGBQUAD*>(p + kLookupMapBytes);
    for (size_t i = 0; i < rl.count; ++i) {
        ColorRect& r = rl.r[i];
        CalcColor(r, list.get(), hist.get());
        // Fills the whole extent of the box, including colours the image does not use, so that
        // nearby colours made by dithering often find an index at once. A split between colours of
        // equal widest component can leave two boxes with common cells; the later box in the list
        // then takes them.
        for (int R = r.redMin; R <= r.redMax; ++R)
            for (int G = r.greenMin; G <= r.greenMax; ++G)
                for (int B = r.blueMin; B <= r.blueMax; ++B) map[R * 1024 + G * 32 + B] = static_cast<WORD>(i);
        // The box's position is both the map value and the palette index, so the most frequent
        // boxes come first. Entries beyond the last box stay zero, which is black.
        pal[i] = RGBQUAD{r.blue, r.green, r.red, 0};
    }
    GlobalUnlock(block);
    return block;
}

// ---- writing the pixels -------------------------------------------------------------

namespace {

// A result DIB opened for writing its pixels.
struct Output {
    BITMAPINFOHEADER* bi;
    BYTE* bits;
    DWORD stride;
    DWORD entries;  // 16 or 256
};

Output outputOf(BYTE* p) {
    auto* bi = reinterpret_cast<BITMAPINFOHEADER*>(p);
    // The palette follows the 40-byte header, so pixels start at 40 + 64 = 104 in a 4-bit DIB and
    // at 40 + 1024 = 1064 in an 8-bit one. The bit count must be set before this is called.
    DWORD entries = bi->biBitCount == 4 ? 16 : 256;
    return Output{bi, p + 40 + 4 * entries, static_cast<DWORD>(dibStride64(bi->biWidth, bi->biBitCount)), entries};
}

}  // namespace

static void RemapPixels(const ConvertInput& in, BYTE* outDib, BYTE* lpLookup) {
    Output out = outputOf(outDib);
    const auto* map = reinterpret_cast<const WORD*>(lpLookup);
    ColourTable table(in.bi, in.entries);
    for (LONG y = 0; y < in.bi->biHeight; ++y) {
        const BYTE* row = in.row(y);
        BYTE* o = out.bits + static_cast<size_t>(y) * out.stride;
        for (LONG x = 0; x < in.bi->biWidth; ++x) {
            const BYTE* c = pixelColour(row, x, in.bi->biBitCount, table);
            // No search is made here for unknown cells; just the low byte of the map value is
            // used. A map from GenOptimizedPalette has an index for each colour of its own image,
            // since every colour found lies inside some box.
            putIndex(o, x, out.bi->biBitCount, static_cast<BYTE>(map[colour15(c[2], c[1], c[0])]));
        }
    }
}

namespace {

// Palette entries sorted by red, with the start position for each red value.
struct TransPal {
    struct Entry {
        // num is the entry's index in the original palette, kept because sorting moves the
        // entries.
        int num, red, green, blue;
    };
    int nColors;
    int redindex[256];
    Entry pals[256];

    void init(const RGBQUAD* table, int n) {
        nColors = n;
        for (int i = 0; i < n; ++i) pals[i] = Entry{i, table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue};
        std::sort(pals, pals + n, [](const Entry& a, const Entry& b) {
            return a.red != b.red ? a.red < b.red : a.num < b.num;
        });
        int pos = 0;
        for (int r = 0; r < 256; ++r) {
            while (pos < n && pals[pos].red < r) ++pos;
            // The first entry whose red is at least r, or the last entry when there is none. With
            // sorted reds 0, 128, 192 and 255, red 100 starts at position 1. pos only moves
            // forward, so one pass serves all 256 values.
            redindex[r] = pos < n ? pos : n - 1;
        }
    }

    static int dist(const Entry& e, int r, int g, int b) {
        return (r - e.red) * (r - e.red) + (g - e.green) * (g - e.green) + (b - e.blue) * (b - e.blue);
    }

    // The nearest entry, searched outward in red order from the red value's
    // start; a direction ends once the red difference alone is too far.
    int closest(int r, int g, int b) const {
        int start = redindex[r];
        int best = dist(pals[start], r, g, b);
        int bestNum = pals[start].num;
        int down = start - 1, up = start + 1;
        bool downOn = down >= 0, upOn = up < nColors;
        auto visit = [&](int pos, bool& on) {
            const Entry& e = pals[pos];
            int dr = r - e.red;
            // Entries further on in this direction differ in red by at least as much, so none of
            // them can be nearer either. If the start has red 128 and matches 100 in all but red,
            // best is 784; an entry with red 0 is 10000 away by red alone and ends the downward
            // search.
            if (dr * dr > best) {
                on = false;
                return;
            }
            int d = dist(e, r, g, b);
            if (d < best) {
                best = d;
                bestNum = e.num;
            }
        };
        while (downOn || upOn) {
            if (downOn) {
                visit(down, downOn);
                if (downOn && --down < 0) downOn = false;
            }
            if (upOn) {
                visit(up, upOn);
                if (upOn && ++up >= nColors) upOn = false;
            }
        }
        return bestNum;
    }
};

}  // namespace

static bool DitherToColor(const ConvertInput& in, BYTE* outDib, BYTE* lpLookup) {
    Output out = outputOf(outDib);
    auto* map = reinterpret_cast<WORD*>(lpLookup);
    // The colours are read from the result DIB, so its palette has to be filled in before this
    // function runs.
    const auto* table = reinterpret_cast<const RGBQUAD*>(outDib + 40);
    LONG w = in.bi->biWidth;
    Scratch<TransPal> tp(1);
    // Three components for each column, with a spare column at both ends: column x starts at (x +
    // 1) * 3. The spare columns take the shares that fall beside the picture, so the pixel loop
    // needs no edge tests.
    Scratch<int> err((static_cast<size_t>(w) + 2) * 3);
    if (!tp || !err) return false;
    TransPal& pal = tp[0];
    pal.init(table, static_cast<int>(out.entries));
    ColourTable inTable(in.bi, in.entries);
    for (LONG top = 0; top < in.bi->biHeight; ++top) {
        // Rows are stored bottom up, while the error has to travel down the picture from its top
        // row.
        LONG y = in.bi->biHeight - 1 - top;
        const BYTE* row = in.row(y);
        BYTE* o = out.bits + static_cast<size_t>(y) * out.stride;
        // One error row serves two picture rows. Ahead of the current column err still holds the
        // sums from the row above; at and behind it, it gathers sums for the row below. carry
        // holds the total, in sixteenths, for the pixel about to be handled.
        int carry[3];
        for (int c = 0; c < 3; ++c) {
            carry[c] = err[3 + c];
            err[3 + c] = 0;
            err[c] = 0;  // the column left of the picture is never read
        }
        for (LONG x = 0; x < w; ++x) {
            const BYTE* px = pixelColour(row, x, in.bi->biBitCount, inTable);
            int v[3];  // blue, green, red
            // The shift rounds downwards, so -20 >> 4 is -2 where a division would give -1.
            // Clamping keeps the value inside the map's range, and because the error is later
            // measured from the clamped value, anything cut off is not passed on.
            for (int c = 0; c < 3; ++c) v[c] = clamp255(px[c] + (carry[c] >> 4));
            WORD& cell = map[colour15(v[2], v[1], v[0])];
            // The index found is stored in the map, so later colours in the same cell reuse it
            // without a search, even if their exact values differ a little.
            if (cell >= out.entries) cell = static_cast<WORD>(pal.closest(v[2], v[1], v[0]));
            BYTE index = static_cast<BYTE>(cell);
            putIndex(o, x, out.bi->biBitCount, index);
            // The members of RGBQUAD lie in the order blue, green, red, which matches v and lets
            // one loop handle all three.
            const BYTE* chosen = &table[index].rgbBlue;
            size_t at = static_cast<size_t>(x + 1) * 3;
            for (int c = 0; c < 3; ++c) {
                int e = v[c] - chosen[c];
                err[at - 3 + c] += 3 * e;
                err[at + c] += 5 * e;
                // The shares are 7 to the right, and 3, 5 and 1 below. The sum that the row above
                // left for the next column must be added to carry before the following line
                // overwrites that slot with the first share for the row below.
                carry[c] = 7 * e + err[at + 3 + c];
                err[at + 3 + c] = e;
            }
        }
    }
    return true;
}

// ---- ordered, error-diffused and threshold black and white ----------------------------

TOOLKIT_EXPORT HGLOBAL WINAPI DitherToBW(HGLOBAL hDIB, DWORD nFlags) {
    ConvertInput in;
    if (!in.open(hDIB)) return 0;
    LONG w = in.bi->biWidth, hgt = in.bi->biHeight;
    uint64_t stride = dibStride64(w, 1);
    // The 48 bytes are the header of 40 and two palette entries of 4. The sum is made in 64 bits
    // so that the test below can refuse a size that would not fit the DWORD passed to GlobalAlloc.
    uint64_t size = stride * static_cast<uint64_t>(hgt) + 48;
    Scratch<int> rows(2 * (static_cast<size_t>(w) + 6));
    if (size > 0xFFFFFFFFull || !rows) return 0;
    HGLOBAL h = GlobalAlloc(GHND, static_cast<DWORD>(size));
    if (!h) return 0;
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    *reinterpret_cast<BITMAPINFOHEADER*>(p) =
        BITMAPINFOHEADER{40, w, hgt, 1, 1, BI_RGB, 0, in.bi->biXPelsPerMeter, in.bi->biYPelsPerMeter, 0, 0};
    // Entry 1 becomes white; entry 0 is already black because the block is zero-filled.
    std::memset(p + 44, 0xFF, 4);
    ColourTable table(in.bi, in.entries);
    int* cur = rows.get() + 2;  // column x at cur[x]; two spare columns each side
    int* next = cur + w + 6;
    // When several flags are set, 1 goes before 2 and 2 before 4. With none of them, each pixel is
    // simply compared with 128.
    int mode = (nFlags & 1) ? 1 : (nFlags & 2) ? 2 : (nFlags & 4) ? 4 : 0;
    // The divisor equals the sum of the weights used below: 8 + 4 + 2 + 4 + 8 + 4 + 2 = 32, and 7
    // + 3 + 5 + 1 = 16.
    int d = mode == 2 ? 32 : 16;
    for (LONG top = 0; top < hgt; ++top) {
        LONG y = hgt - 1 - top;
        const BYTE* row = in.row(y);
        BYTE* o = p + 48 + static_cast<size_t>(y) * stride;
        for (LONG x = 0; x < w; ++x) {
            const BYTE* c = pixelColour(row, x, in.bi->biBitCount, table);
            // The weights add up to 100, so the index into greymap stays within 0..255.
            int l = greymap[(30 * c[2] + 59 * c[1] + 11 * c[0]) / 100];
            bool white;
            if (mode == 1) {
                // Rounded, so that pure white (254 in greymap) leaves no
                // dot of the matrix's top value black; 128 still whitens half.
                white = bayer[x % 8][top % 8] < ((l + 2) >> 2);
            } else if (mode == 0) {
                white = l >= 128;
            } else {
                // This division truncates towards zero, unlike the shift in DitherToColor: -889 /
                // 16 gives -55, not -56.
                int v = clamp255(l + cur[x] / d);
                white = v >= 128;
                // The error is the tone minus what was drawn. Tone 200 drawn white leaves -55,
                // which darkens the neighbours; tone 100 drawn black leaves 100, which lightens
                // them.
                int e = white ? v - 255 : v;
                if (mode == 2) {
                    cur[x + 1] += 8 * e;
                    cur[x + 2] += 4 * e;
                    next[x - 2] += 2 * e;
                    next[x - 1] += 4 * e;
                    next[x] += 8 * e;
                    next[x + 1] += 4 * e;
                    next[x + 2] += 2 * e;
                } else {
                    cur[x + 1] += 7 * e;
                    next[x - 1] += 3 * e;
                    next[x] += 5 * e;
                    next[x + 1] += e;
                }
            }
            // Black needs no write, as the pixel memory starts out zero.
            if (white) putIndex(o, x, 1, 1);
        }
        // The sums gathered for the row below become current, and the used row is cleared with its
        // spare columns, so that old errors are not counted again.
        std::swap(cur, next);
        std::fill(next - 2, next + w + 4, 0);
    }
    GlobalUnlock(h);
    return h;
}

// ---- palette reduction ------------------------------------------------------------------

TOOLKIT_EXPORT HGLOBAL WINAPI ReduceColorToColor(HGLOBAL hDIB, DWORD nColors, DWORD nFlags) {
    // The grey conversion is chosen before any check of nColors, which has no effect on it here.
    if (nFlags & 8) return ColorToGrayscale(hDIB);
    ConvertInput in;
    if (!in.open(hDIB) || nColors > 256) return 0;
    WORD depth = in.bi->biBitCount;
    // An image with fewer than 8 bits cannot be asked for more colours than its depth can index: a
    // 4-bit input allows 16 at most.
    if (depth < 8 && nColors > (1u << depth)) return 0;
    HGLOBAL block = (nFlags & 0x10) ? LoadFixedPalette(nColors)
                                    : GenOptimizedPalette(in.bi, in.bits, in.stride, in.entries, nColors);
    if (!block) return 0;
    HGLOBAL h = AllocBitmap(nColors, in.bi->biWidth, in.bi->biHeight);
    auto* lookup = static_cast<BYTE*>(GlobalLock(block));
    bool done = false;
    if (h) {
        auto* p = static_cast<BYTE*>(GlobalLock(h));
        finishHeader(reinterpret_cast<BITMAPINFOHEADER*>(p), in.bi);
        Output out = outputOf(p);
        // Has to come before the pixels are written, since DitherToColor measures its errors
        // against this copy of the palette.
        std::memcpy(p + 40, lookup + kLookupMapBytes, 4 * out.entries);
        // Flags 2 and 4 select the same error diffusion here, unlike in DitherToBW. Flag 1 is not
        // looked at, so on its own it gives plain mapping.
        if (nFlags & 6) {
            done = DitherToColor(in, p, lookup);
        } else {
            RemapPixels(in, p, lookup);
            done = true;
        }
        GlobalUnlock(h);
    }
    GlobalUnlock(block);
    GlobalFree(block);
    // Dithering fails when its scratch memory cannot be had; the half-made result is then freed
    // and 0 returned.
    if (!done && h) {
        GlobalFree(h);
        h = 0;
    }
    return h;
}

// Exactly 2 colours go to DitherToBW, where just flags 1, 2 and 4 count, so the grey and
// fixed-palette flags have no effect there. Other counts up to 256 go to ReduceColorToColor. The
// caller keeps hDIB and receives a new handle, or 0.
TOOLKIT_EXPORT HGLOBAL WINAPI ImgReduceColors(HGLOBAL hDIB, DWORD nColors, DWORD lFlags) {
    if (!hDIB) return 0;
    if (nColors == 2) {
        DibLock lock;
        // The size is checked before the bit count is read, as a shorter block would not hold a
        // whole header.
        if (!lock.lock(hDIB) || lock.size() < 40) return 0;
        if (static_cast<const BITMAPINFOHEADER*>(lock.ptr())->biBitCount == 1) return 0;
        lock.unlock();
        return DitherToBW(hDIB, lFlags);
    }
    if (nColors > 256) return 0;
    return ReduceColorToColor(hDIB, nColors, lFlags);
}
