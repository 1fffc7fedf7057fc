// Raw pixel sources: sample sizes, byte orders and progress.
#include "dicom/attributes/pixelsource.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the raw pixel sources by reading small in-memory images to their end and comparing the
// rows or the percentages reported. The progress tests pass record() as the callback; it appends
// to the shared reports vector, which has to be cleared before each pass, and expects the value 77
// given to the constructor.
std::vector<int> reports;

Int16 record(Int16 percent, Int32 value) {
    EXPECT_EQ(value, 77);
    reports.push_back(percent);
    return 1;
}

// Copies the samples out, since the source's next read overwrites the same buffer.
std::vector<Uint16> row(SourceBase<Uint16>& s) {
    const unsigned n = s.read();
    EXPECT_EQ(n, s.getBufferCount());
    return std::vector<Uint16>(s.getBuffer(), s.getBuffer() + n);
}

}  // namespace

// Rows of all frames come one per read, from off bytes into the memory.
TEST(RawPixelSource, SampleSizesAndByteOrders) {
    // Offset 2 skips the two leading 9s; they would show up in the first row if it were ignored.
    char memory[] = {9, 9, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    {
        Raw_PixelDataSource_Byte s(memory, 2, 1, 2, 2, 2, nullptr, 0);  // 2 frames of 1 row of 2 pixels, 2 samples
        EXPECT_EQ(row(s), (std::vector<Uint16>{1, 2, 3, 4}));
        EXPECT_EQ(row(s), (std::vector<Uint16>{5, 6, 7, 8}));
        // Reading the last row does not end the source; the next read, which returns 0, does.
        EXPECT_TRUE(s.good());
        EXPECT_EQ(s.read(), 0u);
        EXPECT_FALSE(s.good());
        EXPECT_EQ(s.read(), 0u);
    }
    {
        Raw_PixelDataSource_LittleEndian s(memory, 2, 2, 2, 1, 1, nullptr, 0);
        EXPECT_EQ(row(s), (std::vector<Uint16>{0x0201, 0x0403}));
        EXPECT_EQ(row(s), (std::vector<Uint16>{0x0605, 0x0807}));
        EXPECT_EQ(s.read(), 0u);
    }
    {
        Raw_PixelDataSource_BigEndian s(memory, 2, 1, 4, 1, 1, nullptr, 0);
        EXPECT_EQ(row(s), (std::vector<Uint16>{0x0102, 0x0304, 0x0506, 0x0708}));
        EXPECT_EQ(s.read(), 0u);
    }
    unsigned char high[] = {0xFF, 0x80};
    Raw_PixelDataSource_Byte s(reinterpret_cast<char*>(high), 0, 1, 2, 1, 1, nullptr, 0);
    EXPECT_EQ(row(s), (std::vector<Uint16>{255, 128}));  // bytes are unsigned values
}

TEST(RawPixelSource, ProgressAboutTwentyTimes) {
    struct Case {
        Uint16 rows, frames;
        std::vector<int> expected;
    } cases[] = {
        {100, 1, {6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 66, 72, 78, 84, 90, 96, 100}},
        {5, 2, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows * c.frames);
        std::vector<char> memory(c.rows * c.frames);
        Raw_PixelDataSource_Byte s(memory.data(), 0, c.rows, 1, c.frames, 1, record, 77);
        reports.clear();
        while (s.read()) {
        }
        // For 100 rows the countdown is 5, so rows 6, 12 and so on to 96 report, and the end adds
        // 100. For 10 rows it is 0, so each row reports and 100 comes twice.
        EXPECT_EQ(reports, c.expected);
    }
}

// 65536 rows in all: the low 16 bits of the count are 0, so every row reports.
TEST(RawPixelSource, ProgressOnEveryRowOfLargeCounts) {
    std::vector<char> memory(65536);
    Raw_PixelDataSource_Byte s(memory.data(), 0, 256, 1, 256, 1, record, 77);
    reports.clear();
    while (s.read()) {
    }
    ASSERT_EQ(reports.size(), 65537u);
    EXPECT_EQ(reports[0], 0);
    // Row 65535 gives 6553500 / 65536, truncated to 99.
    EXPECT_EQ(reports[65534], 99);
    EXPECT_EQ(reports[65535], 100);
    EXPECT_EQ(reports[65536], 100);
}
