// CCITT pages one to three pixels wide, coded by tiffcp (G4, G3 2-D) and by
// the write export (G4, G3), read through the exports: every row as libtiff
// reads it, each row the reference of the next.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/dibfile.h"
#include "tiff/test_hostlib.h"
#include "tiff/test_tiffbuilder.h"

using namespace tifftest;

namespace {

enum : Int16 { kGroup3 = 3, kGroup4 = 4 };

// Rows top first, a letter a pixel: B black, W white.
using Rows = std::vector<std::string>;

// The rows as top-down RGB bytes.
std::vector<BYTE> rgbOf(const Rows& rows) {
    std::vector<BYTE> rgb;
    for (const std::string& row : rows)
        for (char c : row) rgb.insert(rgb.end(), 3, c == 'B' ? 0 : 255);
    return rgb;
}

// An uncompressed bilevel file of the rows (WhiteIsZero, one strip).
std::vector<BYTE> plainTiff(const Rows& rows) {
    const Uint32 width = Uint32(rows[0].size()), height = Uint32(rows.size());
    std::vector<BYTE> strip;
    for (const std::string& row : rows) {
        std::vector<BYTE> bytes((width + 7) / 8, 0);
        for (Uint32 x = 0; x < width; ++x)
            if (row[x] == 'B') bytes[x / 8] |= BYTE(0x80 >> (x % 8));
        strip.insert(strip.end(), bytes.begin(), bytes.end());
    }
    return withStrip(false,
                     {longEntry(256, width), longEntry(257, height), shortEntry(258, 1), shortEntry(259, 1),
                      shortEntry(262, 0), longEntry(278, height)},
                     strip);
}

// A 1-bit DIB of the rows: index 0 black, 1 white.
HGLOBAL dibOf(const Rows& rows) {
    const int width = int(rows[0].size()), height = int(rows.size());
    const DWORD stride = DWORD((width + 31) / 32 * 4);
    HGLOBAL h = GlobalAlloc(GHND, 40 + 8 + stride * DWORD(height));
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    BITMAPINFOHEADER bi{};
    bi.biSize = 40;
    bi.biWidth = width;
    bi.biHeight = height;
    bi.biPlanes = 1;
    bi.biBitCount = 1;
    bi.biCompression = BI_RGB;
    bi.biSizeImage = stride * DWORD(height);
    bi.biClrUsed = 2;
    std::memcpy(p, &bi, 40);
    const RGBQUAD table[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    std::memcpy(p + 40, table, sizeof table);
    BYTE* bits = p + 48;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (rows[size_t(y)][size_t(x)] == 'W') bits[size_t(height - 1 - y) * stride + size_t(x / 8)] |= BYTE(0x80 >> (x % 8));
    GlobalUnlock(h);
    return h;
}

}  // namespace

TEST(NarrowFax, RowsReadAsLibtiffReadsThem) {
    Qxtif lib;
    ASSERT_TRUE(lib.library.loaded()) << lib.library.error();
    if (!haveTiffTools()) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
    const std::string dir = qxtest::tempDir("tiff_narrowfax");
    struct Case {
        const char* name;
        Rows rows;
    } cases[] = {
        // A black row below a black row; a row starting black below one that does.
        {"1: white black black", {"W", "B", "B"}},
        {"1: 0 1 1 1 0 1", {"W", "B", "B", "B", "W", "B"}},
        {"2: white black black", {"WW", "BB", "BB"}},
        {"2: 0 1 1 1 0 1", {"WW", "BB", "BB", "BB", "WW", "BB"}},
        {"2: each pair", {"BB", "BB", "BW", "BW", "WB", "BB", "WW", "BW", "WB", "WB"}},
        {"3: white black black", {"WWW", "BBB", "BBB"}},
        {"3: 0 1 1 1 0 1", {"WWW", "BBB", "BBB", "BBB", "WWW", "BBB"}},
        // Rows of four changes, the most three pixels have, below each other.
        {"3: alternating", {"BWB", "BWB", "WBW", "BWB", "BBW", "WBB", "BWW", "WWB", "BWB"}},
    };
    struct Coder {
        const char* name;
        const char* tiffcp;  // tiffcp's -c, or null: the write export with `compression`
        Int16 compression;
    } coders[] = {{"tiffcp g4", "g4", 0}, {"tiffcp g3:2d", "g3:2d", 0}, {"kit G4", nullptr, kGroup4},
                  {"kit G3", nullptr, kGroup3}};
    int n = 0;
    for (const Case& c : cases) {
        for (const Coder& coder : coders) {
            SCOPED_TRACE(std::string(c.name) + ", " + coder.name);
            const std::string file = dir + "/page" + std::to_string(n++) + ".tif";
            if (coder.tiffcp) {
                const std::string plain = file + ".plain.tif";
                const std::vector<BYTE> bytes = plainTiff(c.rows);
                std::ofstream(plain, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                ASSERT_TRUE(run(std::string("tiffcp -c ") + coder.tiffcp + " '" + plain + "' '" + file + "'"));
            } else {
                HGLOBAL dib = dibOf(c.rows);
                ASSERT_EQ(lib.writetiffiledib(file.c_str(), coder.compression, 1, 0, dib, 0, nullptr, 0), 1);
                GlobalFree(dib);
            }
            const std::vector<BYTE> want = libtiffPixels(file, 0);
            ASSERT_EQ(want, rgbOf(c.rows)) << "libtiff's reading";
            HGLOBAL dib = 0;
            ASSERT_EQ(lib.readtiffiledib(file.c_str(), 0, 0, 0, &dib, 0, nullptr, 0), 1);
            EXPECT_EQ(dibPixels(dib), want);
            GlobalFree(dib);
        }
    }
}
