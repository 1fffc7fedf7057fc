// Colour rows turned: every length across the wide, the word and the pixel
// steps, into another row and in place, against the plain exchange.
#include "bitmap/swaprgb.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SwapRedBlueRow, EveryLengthIntoAnotherRowAndInPlace) {
    for (Uint32 pixels = 0; pixels <= 70; ++pixels) {
        SCOPED_TRACE(pixels);
        std::vector<BYTE> in(3 * size_t(pixels) + 16), out(in.size(), 0xEE), expected(in.size(), 0xEE);
        for (size_t i = 0; i < in.size(); ++i) in[i] = BYTE(i * 37 + 11);
        for (Uint32 p = 0; p < pixels; ++p)
            for (int k = 0; k < 3; ++k) expected[3 * p + k] = in[3 * p + 2 - k];
        SwapRedBlueRow(out.data(), in.data(), pixels);
        EXPECT_EQ(out, expected);  // nothing written past the row
        std::vector<BYTE> same = in;
        SwapRedBlueRow(same.data(), same.data(), pixels);
        for (size_t i = 3 * size_t(pixels); i < in.size(); ++i) expected[i] = in[i];
        EXPECT_EQ(same, expected);
    }
}

}  // namespace
