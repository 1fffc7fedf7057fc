#include "dicom/attributes/pixelfilters.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

typedef std::vector<Uint16> Words;

// Hands out the words in chunks of the given sizes (the last size repeats).
class ChunkSource : public SourceBase<Uint16> {
    Words words;
    std::vector<unsigned> sizes;
    std::size_t pos = 0, turn = 0;
    unsigned count = 0;

public:
    ChunkSource(Words w, std::vector<unsigned> s) : words(std::move(w)), sizes(std::move(s)) {}
    unsigned int read() override {
        const unsigned want = sizes[turn < sizes.size() ? turn : sizes.size() - 1];
        ++turn;
        count = unsigned(std::min<std::size_t>(want, words.size() - pos));
        pos += count;
        return count;
    }
    const Uint16* getBuffer() override { return words.data() + pos - count; }
    unsigned int getBufferCount() override { return count; }
    int good() override { return 1; }
};

Words drain(SourceBase<Uint16>& s) {
    Words out;
    while (unsigned n = s.read()) {
        EXPECT_EQ(n, s.getBufferCount());
        out.insert(out.end(), s.getBuffer(), s.getBuffer() + n);
    }
    return out;
}

}  // namespace

// The packed layouts of the DICOM standard: samples one after the other from
// the least significant bit of every word.
TEST(PixelFilters, PackAndUnpackLayouts) {
    struct Case {
        Uint16 bits;
        Words samples;
        Words packed;
    } cases[] = {
        {8, {0x12, 0x34, 0x56, 0x78}, {0x3412, 0x7856}},
        {12, {0x123, 0x456, 0x789, 0xABC}, {0x6123, 0x8945, 0xABC7}},
        {16, {0x1234, 0xFFFF}, {0x1234, 0xFFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        ChunkSource in(c.samples, {unsigned(c.samples.size())});
        PackUint16 pack(in, c.bits);
        EXPECT_EQ(drain(pack), c.packed);
        ChunkSource back(c.packed, {unsigned(c.packed.size())});
        UnpackUint16 unpack(back, c.bits);
        EXPECT_EQ(drain(unpack), c.samples);
    }
}

// Chunks that do not hold whole groups (one row of an odd width, the last
// chunk of a value) are carried on; the last group is completed with zeros.
TEST(PixelFilters, GroupsSpanChunksAndTheLastIsPadded) {
    Words samples;
    for (Uint16 k = 0; k < 9; ++k) samples.push_back(Uint16(0x101 * (k + 1) & 0xFFF));
    struct Case {
        Uint16 bits;
        std::vector<unsigned> chunks;
        std::size_t packedWords;
    } cases[] = {
        {12, {3}, 7}, {12, {1, 5, 2}, 7}, {12, {9}, 7}, {8, {3}, 5}, {8, {1}, 5}, {16, {2, 7}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, first chunk " << c.chunks[0]);
        Words in = samples;
        if (c.bits == 8)
            for (Uint16& s : in) s &= 0xFF;
        ChunkSource src(in, c.chunks);
        PackUint16 pack(src, c.bits);
        const Words packed = drain(pack);
        ASSERT_EQ(packed.size(), c.packedWords);

        ChunkSource words(packed, {c.chunks[0] == 1 ? 1u : 2u});
        UnpackUint16 unpack(words, c.bits);
        Words back = drain(unpack);
        ASSERT_GE(back.size(), in.size());
        // Padding yields at most one extra zero sample.
        EXPECT_LE(back.size(), in.size() + 1);
        for (std::size_t k = in.size(); k < back.size(); ++k) EXPECT_EQ(back[k], 0);
        back.resize(in.size());
        EXPECT_EQ(back, in);
    }
    // 9 samples of 12 bits fill 7 words, the last holding only its low 12 bits.
    ChunkSource src(samples, {9});
    PackUint16 pack(src, 12);
    EXPECT_EQ(drain(pack).back(), samples[8]);
}

TEST(PixelFilters, ShiftToHighBitAndBack) {
    struct Case {
        Uint16 allocated, stored, high;
        Uint16 value, shifted;
    } cases[] = {
        {16, 12, 11, 0xFABC, 0x0ABC},  // bits above bits stored are dropped
        {16, 12, 15, 0x0ABC, 0xABC0},
        {16, 16, 15, 0xFFFF, 0xFFFF},
        {8, 8, 7, 0x1FF, 0xFF},
        {12, 10, 10, 0x3FF, 0x7FE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.allocated << "/" << c.stored << "/" << c.high);
        ChunkSource in({c.value}, {1});
        ShiftUint16 shift(in, c.allocated, c.stored, c.high);
        EXPECT_EQ(drain(shift), Words{c.shifted});
        ChunkSource back({c.shifted}, {1});
        UnshiftUint16 unshift(back, c.allocated, c.stored, c.high);
        EXPECT_EQ(drain(unshift), Words{Uint16(c.value & ((1u << c.stored) - 1))});
    }
    // Reading: a stored word with other bits set comes out as the stored value alone.
    ChunkSource stored({0xF123}, {1});
    UnshiftUint16 unshift(stored, 16, 12, 11);
    EXPECT_EQ(drain(unshift), Words{0x123});
}

TEST(PixelFilters, ConvertBitsStored) {
    struct Case {
        Uint16 src, dst, value, result;
    } cases[] = {
        {8, 12, 0xFF, 0xFF0}, {12, 8, 0xABC, 0xAB}, {16, 8, 0xFFFF, 0xFF}, {8, 16, 0x81, 0x8100}, {12, 12, 0xFFF, 0xFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.src << " to " << c.dst);
        ChunkSource in({c.value, 0}, {2});
        ConvertBitUint16 convert(in, c.src, c.dst);
        EXPECT_EQ(drain(convert), (Words{c.result, 0}));
    }
}

// Filters that change nothing hand the upstream's buffer on.
TEST(PixelFilters, PassThroughDoesNotCopy) {
    ChunkSource in({1, 2, 3}, {3});
    ConvertBitUint16 same(in, 12, 12);
    PackUint16 pack(same, 16);
    ASSERT_EQ(pack.read(), 3u);
    EXPECT_EQ(pack.getBuffer(), in.getBuffer());
    EXPECT_EQ(pack.read(), 0u);
}

// Shifting 16 stored bits changes nothing, so the buffer is handed on; other
// encodings map every word of a long chunk.
TEST(PixelFilters, ShiftsOfSixteenStoredBitsPassTheBufferOn) {
    Words words;
    for (unsigned k = 0; k < 1000; ++k) words.push_back(Uint16(k * 977));
    ChunkSource in(words, {1000});
    ShiftUint16 shift(in, 16, 16, 15);
    UnshiftUint16 unshift(shift, 16, 16, 15);
    ASSERT_EQ(unshift.read(), 1000u);
    EXPECT_EQ(unshift.getBuffer(), in.getBuffer());

    ChunkSource again(words, {600, 400});
    UnshiftUint16 low(again, 16, 12, 15);
    Words want;
    for (Uint16 w : words) want.push_back(Uint16(w >> 4));
    EXPECT_EQ(drain(low), want);
}

TEST(PixelFilters, UsableBitCounts) {
    EXPECT_TRUE(pixelBitsUsable(16, 12, 11));
    EXPECT_TRUE(pixelBitsUsable(16, 12, 15));
    EXPECT_FALSE(pixelBitsUsable(32, 32, 31));   // more than 16 bits allocated
    EXPECT_FALSE(pixelBitsUsable(16, 17, 16));   // bits stored above bits allocated
    EXPECT_FALSE(pixelBitsUsable(16, 12, 16));   // high bit outside the word
    EXPECT_FALSE(pixelBitsUsable(16, 12, 5));    // stored bits below bit 0
    EXPECT_FALSE(pixelBitsUsable(0, 0, 0));
}
