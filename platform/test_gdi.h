// Helpers of the GDI model's tests: packed DIBs in global blocks, and a
// fixture that sets the screen depth and checks that no GDI object leaks.
#ifndef PLATFORM_TEST_GDI_H
#define PLATFORM_TEST_GDI_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/plat.h"
#include "platform/win32.h"

namespace gditest {

inline int stride(int width, int bpp) { return ((width * bpp + 31) / 32) * 4; }

// A packed DIB in a locked movable global block; rows bottom-up as stored,
// but addressed top-down (y = 0 is the top row) by pixel() and set().
struct Dib {
    HGLOBAL block = 0;
    BITMAPINFO* info = nullptr;
    BYTE* bits = nullptr;
    int width = 0, height = 0, bpp = 0;
    bool topDown = false;

    Dib(int w, int h, int bitCount, const std::vector<COLORREF>& table = {}, bool topDownRows = false)
        : width(w), height(h), bpp(bitCount), topDown(topDownRows) {
        size_t entries = table.size();
        size_t bytes = sizeof(BITMAPINFOHEADER) + 4 * entries + size_t(stride(w, bitCount)) * h;
        block = GlobalAlloc(GHND, static_cast<DWORD>(bytes));
        info = static_cast<BITMAPINFO*>(GlobalLock(block));
        BITMAPINFOHEADER& hd = info->bmiHeader;
        hd.biSize = sizeof(BITMAPINFOHEADER);
        hd.biWidth = w;
        hd.biHeight = topDownRows ? -h : h;
        hd.biPlanes = 1;
        hd.biBitCount = static_cast<WORD>(bitCount);
        hd.biCompression = BI_RGB;
        hd.biSizeImage = static_cast<DWORD>(stride(w, bitCount) * h);
        hd.biClrUsed = static_cast<DWORD>(entries);
        RGBQUAD* q = reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(info) + sizeof(BITMAPINFOHEADER));
        for (size_t i = 0; i < entries; ++i)
            q[i] = RGBQUAD{GetBValue(table[i]), GetGValue(table[i]), GetRValue(table[i]), 0};
        bits = reinterpret_cast<BYTE*>(q) + 4 * entries;
    }
    ~Dib() {
        GlobalUnlock(block);
        GlobalFree(block);
    }
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;

    RGBQUAD* table() {
        return reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(info) + sizeof(BITMAPINFOHEADER));
    }
    int entries() const { return static_cast<int>(info->bmiHeader.biClrUsed); }
    BYTE* row(int y) { return bits + size_t(stride(width, bpp)) * (topDown ? y : height - 1 - y); }

    // A table index at up to 8 bits, else a colour.
    void set(int x, int y, uint32_t v) {
        BYTE* r = row(y);
        switch (bpp) {
            case 1: r[x / 8] = BYTE((r[x / 8] & ~(0x80 >> (x % 8))) | ((v & 1) << (7 - x % 8))); break;
            case 4: r[x / 2] = BYTE((r[x / 2] & (x % 2 ? 0xF0 : 0x0F)) | ((v & 15) << (x % 2 ? 0 : 4))); break;
            case 8: r[x] = BYTE(v); break;
            case 24: r[3 * x] = GetBValue(v), r[3 * x + 1] = GetGValue(v), r[3 * x + 2] = GetRValue(v); break;
            case 32:
                r[4 * x] = GetBValue(v), r[4 * x + 1] = GetGValue(v), r[4 * x + 2] = GetRValue(v);
                r[4 * x + 3] = 0;
                break;
            default: FAIL() << "depth " << bpp;
        }
    }
    uint32_t raw(int x, int y) {
        BYTE* r = row(y);
        switch (bpp) {
            case 1: return (r[x / 8] >> (7 - x % 8)) & 1;
            case 4: return (r[x / 2] >> (x % 2 ? 0 : 4)) & 15;
            case 8: return r[x];
            case 16: {
                unsigned v = r[2 * x] | (r[2 * x + 1] << 8);
                auto five = [](unsigned c) { return BYTE((c << 3) | (c >> 2)); };
                return RGB(five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31));
            }
            case 24: return RGB(r[3 * x + 2], r[3 * x + 1], r[3 * x]);
            default: return RGB(r[4 * x + 2], r[4 * x + 1], r[4 * x]);
        }
    }
    // The colour of a pixel, through the colour table at up to 8 bits.
    COLORREF color(int x, int y) {
        uint32_t v = raw(x, y);
        if (bpp > 8) return v;
        RGBQUAD q = table()[v];
        return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
};

// Sets the screen depth for one test and back to 32 after it; fails the test
// when a bitmap, palette or DC made during it is still alive.
class GdiTest : public ::testing::Test {
protected:
    void useDepth(int depth) { ASSERT_TRUE(PlatSetScreenDepth(depth)); }
    void SetUp() override {
        PlatSetScreenDepth(32);
        for (int i = 0; i < 4; ++i) before_[i] = PlatLiveHandleCount(kTypes[i]);
    }
    void TearDown() override {
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(PlatLiveHandleCount(kTypes[i]), before_[i]) << "live objects of type " << kTypes[i];
        PlatSetScreenDepth(32);
    }
    static constexpr DWORD kTypes[4] = {OBJ_BITMAP, OBJ_PAL, OBJ_DC, OBJ_MEMDC};
    int before_[4] = {};
};

// A logical palette of the given colours.
inline HPALETTE makePalette(const std::vector<COLORREF>& colors, BYTE flags = 0) {
    std::vector<BYTE> buf(sizeof(LOGPALETTE) + colors.size() * sizeof(PALETTEENTRY));
    auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = static_cast<WORD>(colors.size());
    for (size_t i = 0; i < colors.size(); ++i)
        lp->palPalEntry[i] = PALETTEENTRY{GetRValue(colors[i]), GetGValue(colors[i]), GetBValue(colors[i]), flags};
    return CreatePalette(lp);
}

// A memory DC holding a new bitmap of the device's depth; cleans up after itself.
struct MemoryCanvas {
    HDC dc = 0;
    HBITMAP bitmap = 0;
    HGDIOBJ previous = 0;
    MemoryCanvas(int w, int h, int bpp = 0) {
        HDC screen = GetDC(0);
        dc = CreateCompatibleDC(screen);
        bitmap = bpp == 1 ? CreateBitmap(w, h, 1, 1, nullptr) : CreateCompatibleBitmap(screen, w, h);
        ReleaseDC(0, screen);
        previous = SelectObject(dc, bitmap);
    }
    ~MemoryCanvas() {
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    MemoryCanvas(const MemoryCanvas&) = delete;
    MemoryCanvas& operator=(const MemoryCanvas&) = delete;
};

}  // namespace gditest

#endif  // PLATFORM_TEST_GDI_H
