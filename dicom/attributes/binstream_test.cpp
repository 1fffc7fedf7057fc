// Byte-ordered streams: both orders, short reads and failures.
#include "dicom/attributes/binstream.h"

#include <gtest/gtest.h>

#include <sstream>

#include "dicom/attributes/test_streams.h"

using streamtest::bytes;

// Checks the binary streams against hand-written byte sequences held in string streams. Numbers
// are written and read back in each usable byte order, then come sign handling, swapped halves and
// short input. The last two tests separate a failed output stream, which drops numbers quietly,
// from a good stream without a byte order, which must abort.
TEST(BinaryStreams, NumbersInEachByteOrder) {
    const struct {
        Endian e;
        std::string b16, b32;
    } cases[] = {
        {LittleEndian, bytes({0x34, 0x12}), bytes({0x78, 0x56, 0x34, 0x12})},
        {ByteEndian, bytes({0x34, 0x12}), bytes({0x78, 0x56, 0x34, 0x12})},
        {BigEndian, bytes({0x12, 0x34}), bytes({0x12, 0x34, 0x56, 0x78})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.e));
        std::ostringstream os;
        BinaryOutputStream out(os, c.e);
        out << Uint16(0x1234) << Uint32(0x12345678) << (unsigned char)0xAB << "DICM" << 'x';
        // The literal is split because a hex escape takes in every hex digit that follows, and the
        // D of DICM is one.
        EXPECT_EQ(os.str(), c.b16 + c.b32 + "\xAB" "DICMx");

        std::istringstream is(os.str());
        BinaryInputStream in(is, c.e);
        Uint16 v16 = 0;
        Uint32 v32 = 0;
        unsigned char v8 = 0;
        in >> v16 >> v32 >> v8;
        EXPECT_TRUE(in.good());
        EXPECT_EQ(v16, 0x1234);
        EXPECT_EQ(v32, 0x12345678u);
        EXPECT_EQ(v8, 0xAB);
    }
}

TEST(BinaryStreams, HighBytesAreUnsigned) {
    std::istringstream is(bytes({0xFF, 0xFE, 0xFD, 0xFC, 0x80, 0x81}));
    BinaryInputStream in(is, LittleEndian);
    // Signed bytes would spread their sign bits over the higher bytes when combined.
    EXPECT_EQ(in.read32(), 0xFCFDFEFFu);
    // A new order applies from the next read on; the four bytes already taken are unaffected.
    in.setEndian(BigEndian);
    EXPECT_TRUE(in.isBigEndian());
    EXPECT_EQ(in.read16(), 0x8081);
}

TEST(BinaryStreams, SwappedBigEndianReadsHalvesLowFirst) {
    std::istringstream is(bytes({0x00, 0x1A, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78}));
    BinaryInputStream in(is, BigEndian);
    EXPECT_FALSE(in.isSwapped32Big());
    in.setSwapped32Big();
    EXPECT_TRUE(in.isSwapped32Big());
    // The low half 0x001A comes first, so the result is 26; plain big-endian order would give
    // 0x001A0000.
    EXPECT_EQ(in.read32(), 26u);
    EXPECT_EQ(in.read32(), 0x56781234u);
    std::istringstream is2(bytes({0x01, 0x02, 0x03, 0x04}));
    BinaryInputStream le(is2, LittleEndian);
    le.setSwapped32Big();
    EXPECT_EQ(le.read32(), 0x04030201u);
}

TEST(BinaryStreams, ShortReadFailsTheStream) {
    std::istringstream is(bytes({0x01, 0x02, 0x03}));
    BinaryInputStream in(is, LittleEndian);
    in.read32();
    EXPECT_TRUE(in.fail());
}

TEST(BinaryStreams, FailedOutputSwallowsNumbers) {
    std::ostringstream os;
    BinaryOutputStream out(os, NoEndian);
    // Sets the flag on out only; os shares its buffer but keeps its own state.
    out.setstate(std::ios::badbit);
    out << Uint16(1) << Uint32(2) << (unsigned char)3;  // no assertion on an already failed stream
    EXPECT_EQ(os.str(), "");
}

TEST(BinaryStreamsDeathTest, NumberWithoutByteOrderIsAProgrammingError) {
    std::ostringstream os;
    BinaryOutputStream out(os, NoEndian);
    // The pattern must match the asserted condition as it is spelled in the source, so adding
    // spaces there breaks these tests. Each statement runs in a child process, which leaves the
    // streams here untouched.
    EXPECT_DEATH(out.write16(1), "endian!=NoEndian");
    EXPECT_DEATH(out << (unsigned char)1, "endian!=NoEndian");
    std::istringstream is(bytes({1, 2}));
    BinaryInputStream in(is, NoEndian);
    EXPECT_DEATH(in.read16(), "endian!=NoEndian");
    EXPECT_DEATH(in.read8(), "endian!=NoEndian");
}
