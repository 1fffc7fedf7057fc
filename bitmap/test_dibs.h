// Small DIB fixtures and readers for the tests of the conversions and colour
// operations: pixels are given and read back as colours or indices.
#ifndef BITMAP_TEST_DIBS_H
#define BITMAP_TEST_DIBS_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/plat.h"
#include "platform/win32.h"

namespace qxbmptest {

inline DWORD strideOf(LONG w, int bits) { return ((static_cast<DWORD>(w) * bits + 31) / 32) * 4; }

// A bottom-up DIB of the given depth with a table of `table.size()` entries
// (biClrUsed set when that is not the full table); pixel(x, y) gives the
// index, y counted in memory order.
inline HGLOBAL makeIndexed(int w, int h, int bits, const std::vector<RGBQUAD>& table,
                           const std::function<int(int, int)>& pixel) {
    DWORD n = static_cast<DWORD>(table.size());
    DWORD stride = strideOf(w, bits);
    HGLOBAL hDib = GlobalAlloc(GHND, 40 + 4 * n + stride * h);
    auto* p = static_cast<BYTE*>(GlobalLock(hDib));
    auto* bi = reinterpret_cast<BITMAPINFOHEADER*>(p);
    *bi = BITMAPINFOHEADER{40, w, h, 1, static_cast<WORD>(bits), BI_RGB, stride * h, 0, 0,
                           n == (1u << bits) ? 0u : n, 0};
    std::memcpy(p + 40, table.data(), 4 * n);
    BYTE* bitsPtr = p + 40 + 4 * n;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            BYTE* row = bitsPtr + y * stride;
            int v = pixel(x, y);
            if (bits == 8) row[x] = static_cast<BYTE>(v);
            else if (bits == 4) row[x / 2] |= static_cast<BYTE>((x & 1) ? v & 15 : v << 4);
            else row[x / 8] |= static_cast<BYTE>((v & 1) << (7 - x % 8));
        }
    GlobalUnlock(hDib);
    return hDib;
}

// A 24-bit DIB; colour(x, y) gives an RGB() value, y in memory order.
inline HGLOBAL makeRgb(int w, int h, const std::function<COLORREF(int, int)>& colour) {
    DWORD stride = strideOf(w, 24);
    HGLOBAL hDib = GlobalAlloc(GHND, 40 + stride * h);
    auto* p = static_cast<BYTE*>(GlobalLock(hDib));
    *reinterpret_cast<BITMAPINFOHEADER*>(p) = BITMAPINFOHEADER{40, w, h, 1, 24, BI_RGB, stride * h, 0, 0, 0, 0};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            BYTE* px = p + 40 + y * stride + 3 * x;
            COLORREF c = colour(x, y);
            px[0] = GetBValue(c);
            px[1] = GetGValue(c);
            px[2] = GetRValue(c);
        }
    GlobalUnlock(hDib);
    return hDib;
}

// A DIB of any depth without a table and with zero pixels.
inline HGLOBAL makeDibOf(int w, int h, int bits) {
    DWORD stride = strideOf(w, bits);
    HGLOBAL hDib = GlobalAlloc(GHND, 40 + stride * h);
    auto* p = static_cast<BYTE*>(GlobalLock(hDib));
    *reinterpret_cast<BITMAPINFOHEADER*>(p) =
        BITMAPINFOHEADER{40, w, h, 1, static_cast<WORD>(bits), BI_RGB, stride * h, 0, 0, 0, 0};
    GlobalUnlock(hDib);
    return hDib;
}

inline std::vector<RGBQUAD> greyTable(int n) {
    std::vector<RGBQUAD> t(n);
    for (int i = 0; i < n; ++i) {
        auto v = static_cast<BYTE>(n > 1 ? i * 255 / (n - 1) : 0);
        t[i] = RGBQUAD{v, v, v, 0};
    }
    return t;
}

inline std::vector<BYTE> bytesOf(HGLOBAL h) {
    std::vector<BYTE> v(GlobalSize(h));
    if (const void* p = GlobalLock(h)) {
        std::memcpy(v.data(), p, v.size());
        GlobalUnlock(h);
    }
    return v;
}

// A copy of a DIB with its header changed.
inline HGLOBAL cloneWith(HGLOBAL h, const std::function<void(BITMAPINFOHEADER&)>& change) {
    std::vector<BYTE> v = bytesOf(h);
    HGLOBAL c = GlobalAlloc(GHND, static_cast<DWORD>(v.size()));
    auto* p = static_cast<BYTE*>(GlobalLock(c));
    std::memcpy(p, v.data(), v.size());
    change(*reinterpret_cast<BITMAPINFOHEADER*>(p));
    GlobalUnlock(c);
    return c;
}

inline void setResolution(HGLOBAL h, LONG x, LONG y) {
    auto* bi = static_cast<BITMAPINFOHEADER*>(GlobalLock(h));
    bi->biXPelsPerMeter = x;
    bi->biYPelsPerMeter = y;
    GlobalUnlock(h);
}

struct DibFacts {
    BITMAPINFOHEADER bi;
    DWORD entries;
    DWORD stride;
};

inline DibFacts facts(HGLOBAL h) {
    DibFacts f{};
    auto* bi = static_cast<BITMAPINFOHEADER*>(GlobalLock(h));
    f.bi = *bi;
    GlobalUnlock(h);
    f.entries = f.bi.biClrUsed ? f.bi.biClrUsed : f.bi.biBitCount <= 8 ? (1u << f.bi.biBitCount) : 0u;
    f.stride = strideOf(f.bi.biWidth, f.bi.biBitCount);
    return f;
}

// The pixel rows (a copy), after the table.
inline std::vector<BYTE> bitsOf(HGLOBAL h) {
    DibFacts f = facts(h);
    std::vector<BYTE> all = bytesOf(h);
    size_t off = 40 + 4 * f.entries;
    return std::vector<BYTE>(all.begin() + static_cast<long>(off), all.end());
}

inline COLORREF entryOf(const RGBQUAD& q) { return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue); }

// Colour-table entry i as RGB().
inline COLORREF entry(HGLOBAL h, DWORD i) {
    std::vector<BYTE> all = bytesOf(h);
    RGBQUAD q;
    std::memcpy(&q, all.data() + 40 + 4 * i, 4);
    return entryOf(q);
}

inline int indexAt(HGLOBAL h, int x, int y) {
    DibFacts f = facts(h);
    std::vector<BYTE> b = bitsOf(h);
    const BYTE* row = b.data() + y * f.stride;
    switch (f.bi.biBitCount) {
        case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
        case 4: return (x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4;
        default: return row[x];
    }
}

// The colour of a pixel, through the table for 1, 4 and 8 bits (black for an
// index beyond it).
inline COLORREF colourAt(HGLOBAL h, int x, int y) {
    DibFacts f = facts(h);
    if (f.bi.biBitCount == 24) {
        std::vector<BYTE> b = bitsOf(h);
        const BYTE* px = b.data() + y * f.stride + 3 * x;
        return RGB(px[2], px[1], px[0]);
    }
    DWORD i = static_cast<DWORD>(indexAt(h, x, y));
    return i < f.entries ? entry(h, i) : 0u;
}

inline int liveBlocks() { return PlatLiveHandleCount(0); }

// Records the toolkit's boxes and cursor changes; every box is answered OK.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatSetMessageBoxHandler([](HWND, const char*, const char*, UINT, void*) { return IDOK; }, nullptr);
        PlatUiEventsClear();
    }
    void TearDown() override { PlatSetMessageBoxHandler(nullptr, nullptr); }
    static void clearUi() { PlatUiEventsClear(); }
    static std::vector<std::string> eventsStartingWith(const std::string& prefix) {
        std::vector<std::string> v;
        for (int i = 0; i < PlatUiEventCount(); ++i) {
            std::string e = PlatUiEvent(i);
            if (e.compare(0, prefix.size(), prefix) == 0) v.push_back(e.substr(prefix.size()));
        }
        return v;
    }
    // "caption|text|0xTYPE" of every box since the last clear.
    static std::vector<std::string> boxes() { return eventsStartingWith("MessageBox "); }
    static std::vector<std::string> cursorEvents() {
        std::vector<std::string> v;
        for (const auto& e : eventsStartingWith("SetCursor ")) v.push_back("SetCursor " + e);
        return v;
    }
};

}  // namespace qxbmptest

#endif  // BITMAP_TEST_DIBS_H
