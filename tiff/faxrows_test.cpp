// CCITT rows through the exports, each coded bit by bit: run codes, modes,
// the T.4 tag bit of each row, fill order and the photometric interpretation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tiff/test_hostlib.h"
#include "tiff/test_tiffbuilder.h"

using namespace tifftest;

namespace {

const std::string kEol = "000000000001";
// Eight horizontal codes of white 0 and black 0.
const std::string kEmptyRuns = [] {
    std::string codes;
    for (int i = 0; i < 8; ++i) codes += "001" "00110101" "0000110111";
    return codes;
}();

// The DIB's rows, top first, of a bilevel page read from a memory image.
std::vector<std::vector<BYTE>> readRows(Qxtif& lib, const std::vector<BYTE>& file) {
    std::vector<std::vector<BYTE>> rows;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, DWORD(file.size()));
    auto* image = static_cast<BYTE*>(GlobalLock(block));
    std::copy(file.begin(), file.end(), image);
    HGLOBAL dib = 0;
    if (lib.readtiffiledibstream(image, Int32(file.size()), 0, 0, 0, &dib, 0, nullptr, 0) == 1) {
        auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
        const BYTE* bits = reinterpret_cast<const BYTE*>(h) + 40 + 8;
        size_t stride = (size_t(h->biWidth) + 31) / 32 * 4;
        for (int y = h->biHeight - 1; y >= 0; --y)
            rows.emplace_back(bits + size_t(y) * stride, bits + size_t(y) * stride + (h->biWidth + 7) / 8);
        GlobalUnlock(dib);
        GlobalFree(dib);
    }
    GlobalUnlock(block);
    GlobalFree(block);
    return rows;
}

std::vector<BYTE> reversed(std::vector<BYTE> bytes) {
    for (BYTE& b : bytes) {
        BYTE r = 0;
        for (int i = 0; i < 8; ++i)
            if (b & (1 << i)) r |= BYTE(0x80 >> i);
        b = r;
    }
    return bytes;
}

TEST(FaxRows, RowsDecodeAsTheirCodesSay) {
    Qxtif lib;
    ASSERT_TRUE(lib.library.loaded()) << lib.library.error();
    using Rows = std::vector<std::vector<BYTE>>;
    struct Case {
        const char* name;
        Uint32 compression, width, height, photometric, t4Options, fillOrder;
        std::string bits;
        Rows expected;
    } cases[] = {
        // Modified Huffman: white 3, black 2, white 3; a 1 bit is white.
        {"white 3 black 2 white 3", 2, 8, 1, 0, 0, 1, "1000" "11" "1000", {{0xE7}}},
        {"same with fill order 2", 2, 8, 1, 0, 0, 2, "1000" "11" "1000", {{0xE7}}},
        // BlackIsZero shows the code's white as black, as libtiff does.
        {"BlackIsZero", 2, 8, 1, 1, 0, 1, "1000" "11" "1000", {{0x18}}},
        {"white 0 then black 8", 2, 8, 1, 0, 0, 1, "00110101" "000101", {{0x00}}},
        // Each modified Huffman row starts on a byte boundary.
        {"two aligned rows", 2, 8, 2, 0, 0, 1, "1000" "11" "1000" "0000" "10011", {{0xE7}, {0xFF}}},
        // T.6: V0 against a white reference line gives white rows.
        {"V0 rows", 4, 16, 3, 0, 0, 1, "111", {{0xFF, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF}}},
        // Horizontal white 0, black 1, then V0: one black pixel at pixel 0.
        {"one black pixel at 0", 4, 8, 1, 0, 0, 1, "001" "00110101" "010" "1", {{0x7F}}},
        // Vertical modes follow the row above: VR1 moves the black run's start one pixel right.
        {"vertical modes", 4, 8, 2, 0, 0, 1, "001" "1000" "11" "1" "011" "1" "1", {{0xE7}, {0xF7}}},
        // T.4 two-dimensional: each row's tag bit chooses its coding.
        {"tag bits", 3, 8, 2, 0, 1, 1, kEol + "1" "1000" "11" "1000" + kEol + "0" "111", {{0xE7}, {0xE7}}},
        {"tag bits, fill", 3, 8, 2, 0, 5, 1, "0000" + kEol + "1" "1000" "11" "1000" "00000" + kEol + "0" "111",
         {{0xE7}, {0xE7}}},
        // T.4 one-dimensional: an EOL before every row.
        {"G3 1-D rows", 3, 8, 2, 0, 0, 1, kEol + "1000" "11" "1000" + kEol + "10011", {{0xE7}, {0xFF}}},
        // Damaged rows end early and stay white; runs past the width are cut.
        {"run past the width", 2, 8, 1, 0, 0, 1, "10011" "000101", {{0xFF}}},
        {"missing data", 4, 8, 2, 0, 0, 1, "001" "1000" "11", {{0xE7}, {0xFF}}},
        // A row of 8 pixels records at most 17 changes; eight horizontal codes of
        // white 0 and black 0 record 16. The code that finds no room still paints.
        {"full line, horizontal", 4, 8, 1, 0, 0, 1, kEmptyRuns + "001" "1000" "11", {{0xE7}}},
        {"full line, vertical", 4, 8, 1, 0, 0, 1, kEmptyRuns + "0000010" "1", {{0xF8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Entry> entries = {longEntry(256, c.width), longEntry(257, c.height), shortEntry(259, c.compression),
                                      shortEntry(262, c.photometric), longEntry(292, c.t4Options),
                                      shortEntry(266, c.fillOrder)};
        std::vector<BYTE> strip = bitString(c.bits);
        if (c.fillOrder == 2) strip = reversed(strip);
        for (bool motorola : {false, true}) EXPECT_EQ(readRows(lib, withStrip(motorola, entries, strip)), c.expected);
    }
}

}  // namespace
