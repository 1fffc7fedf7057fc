// The memory stream: reads, skips and byte access cut at the logical end,
// seeks, growth of its global block, and memory that cannot grow.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "jpeg/test_jpeg.h"
#include "jpeg/memaccess.h"
#include "platform/plat.h"

using qxjpegtest::Bytes;
using qxjpegtest::LockedBlock;

namespace {

Bytes counting(size_t n) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), 0);
    return b;
}

Int32 logicalSize(TMemAccess& m) {
    Int32 at = m.tellp();
    m.seekg(0, 1);
    Int32 size = m.tellp();
    m.seekg(at, 0);
    return size;
}

}  // namespace

TEST(jpegMemAccess, ReadsAndSkipsAreCutAtTheLogicalEnd) {
    Bytes data = counting(10);
    TMemAccess m(data.data(), 10);
    unsigned char buf[16] = {};
    EXPECT_EQ(m.read(buf, 4), 4);
    EXPECT_EQ(buf[3], 3);
    EXPECT_EQ(m.ignore(2), 2);
    EXPECT_EQ(m.get(), 6);
    EXPECT_EQ(m.read(buf, 16), 3);  // cut: 7, 8, 9
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(buf[2], 9);
    EXPECT_EQ(m.tellp(), 10);
    EXPECT_EQ(m.getstatus(), 1);  // a cut read is no refusal
    EXPECT_EQ(m.read(buf, 1), 0);
    EXPECT_EQ(m.ignore(5), 0);
    EXPECT_EQ(m.get(), -1);  // at the end: refused
    EXPECT_EQ(m.getstatus(), -1);
    EXPECT_EQ(m.read(buf, -1), -1);
}

TEST(jpegMemAccess, GetStopsAtTheEndAndAnEmptyStreamHasNoByte) {
    Bytes data = {0xFF, 0x00};
    TMemAccess m(data.data(), 2);
    EXPECT_EQ(m.get(), 0xFF);  // bytes come out unsigned
    EXPECT_EQ(m.get(), 0x00);
    EXPECT_EQ(m.get(), -1);
    EXPECT_EQ(m.getstatus(), -1);

    unsigned char none = 0x55;
    TMemAccess empty(&none, 0);
    EXPECT_EQ(empty.get(), -1);
    EXPECT_EQ(empty.getstatus(), -1);
}

TEST(jpegMemAccess, Seeks) {
    struct Case {
        Int32 off;
        Int16 mode;
        int result;
        Int32 position;  // after the seek
        Int16 status;
        bool atEnd;  // get() refuses
    };
    const Case cases[] = {
        {3, 0, 1, 3, 1, false},    {0, 1, 1, 8, 1, true},     {-2, 1, 1, 6, 1, false},
        {8, 0, 1, 8, 1, true},     {9, 0, 1, 8, -1, true},    {5, 1, 1, 8, -1, true},
        {-1, 0, -1, 2, -1, false}, {-9, 1, -1, 2, -1, false}, {4, 7, 1, 4, 1, false},  // other modes: from the start
    };
    Bytes data = counting(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seekg(" << c.off << ", " << c.mode << ")");
        TMemAccess m(data.data(), 8);
        m.ignore(2);
        EXPECT_EQ(m.seekg(c.off, c.mode), c.result);
        EXPECT_EQ(m.tellp(), c.position);
        EXPECT_EQ(m.getstatus(), c.status);
        EXPECT_EQ(m.get() == -1, c.atEnd);
    }
    // A seek back from the end clears the end flag.
    TMemAccess m(data.data(), 8);
    m.seekg(0, 1);
    EXPECT_EQ(m.get(), -1);
    m.seekg(7, 0);
    EXPECT_EQ(m.get(), 7);
}

TEST(jpegMemAccess, WritingPastTheEndGrowsTheBlock) {
    LockedBlock block({}, 1);
    TMemAccess m(block.p, 1);
    Bytes data = counting(4096);
    EXPECT_EQ(m.write(data.data(), 4096), 4096);
    HGLOBAL h = GlobalHandle(m.getbuffer());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(GlobalSize(h), 32769u);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 1u);  // still locked once
    EXPECT_EQ(m.tellp(), 4096);
    EXPECT_EQ(m.byteswrote(), 4096);
    EXPECT_EQ(m.getstatus(), 1);
    // The logical size grew by the whole write: one zero byte lies beyond the data.
    EXPECT_EQ(logicalSize(m), 4097);
    EXPECT_EQ(m.get(), 0);
    EXPECT_EQ(m.get(), -1);
    m.getbuffer();

    // Many more writes: the contents survive every move of the block.
    m.seekg(4096, 0);
    Bytes more = counting(1000);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(m.write(more.data(), 1000), 1000);
    EXPECT_EQ(m.byteswrote(), 104096);
    EXPECT_EQ(logicalSize(m), 104097);
    EXPECT_GE(GlobalSize(GlobalHandle(m.getbuffer())), 104097u);
    Bytes back(104096);
    m.seekg(0, 0);
    EXPECT_EQ(m.read(back.data(), 104096), 104096);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(std::equal(more.begin(), more.end(), back.begin() + 4096 + 1000 * i)) << i;
    block.release(m.getbuffer());
}

TEST(jpegMemAccess, OverwritingInsideTheDataKeepsTheSize) {
    LockedBlock block(counting(100));
    TMemAccess m(block.p, 100);
    m.seekg(10, 0);
    Bytes x(20, 0xAA);
    EXPECT_EQ(m.write(x.data(), 20), 20);
    EXPECT_EQ(m.byteswrote(), 30);
    EXPECT_EQ(logicalSize(m), 100);
    EXPECT_EQ(m.getbuffer(), block.p);  // no growth, no move
    // A write that passes the end grows the logical size by its whole length.
    m.seekg(90, 0);
    EXPECT_EQ(m.write(x.data(), 20), 20);
    EXPECT_EQ(logicalSize(m), 120);
    EXPECT_EQ(m.byteswrote(), 110);
    block.release(m.getbuffer());
}

TEST(jpegMemAccess, ABlockLargerThanTheStreamIsUsedNotShrunk) {
    LockedBlock block(counting(200), 100000);
    TMemAccess m(block.p, 10);
    m.seekg(0, 1);
    Bytes x(50, 0xEE);
    EXPECT_EQ(m.write(x.data(), 50), 50);
    EXPECT_EQ(m.getbuffer(), block.p);
    EXPECT_EQ(GlobalSize(GlobalHandle(m.getbuffer())), 100000u);
    EXPECT_EQ(logicalSize(m), 60);
    EXPECT_EQ(block.p[60], 60);  // the block's own bytes behind the stream stay
    block.release(m.getbuffer());
}

TEST(jpegMemAccess, PutAppendsByteAfterByte) {
    LockedBlock block({}, 1);
    TMemAccess m(block.p, 0);
    for (int i = 0; i < 40000; ++i) ASSERT_EQ(m.put(static_cast<unsigned char>(i)), 1) << i;
    EXPECT_EQ(m.byteswrote(), 40000);
    EXPECT_EQ(m.getstatus(), 1);
    m.seekg(39999, 0);
    EXPECT_EQ(m.get(), 39999 & 0xFF);
    block.release(m.getbuffer());
}

TEST(jpegMemAccess, MemoryThatCannotGrowCutsWrites) {
    // Memory of the caller's own, not a global block: nothing to reallocate.
    Bytes data(8, 0);
    TMemAccess m(data.data(), 8);
    Bytes x(10, 0x11);
    m.seekg(3, 0);
    EXPECT_EQ(m.write(x.data(), 10), 5);
    EXPECT_EQ(m.getstatus(), -1);
    EXPECT_EQ(m.tellp(), 8);
    EXPECT_EQ(m.byteswrote(), 8);
    EXPECT_EQ(data[7], 0x11);
    EXPECT_EQ(m.put(1), -1);

    // A global block whose growth is refused stays as it was.
    LockedBlock block(counting(4));
    TMemAccess g(block.p, 4);
    g.seekg(0, 1);
    g.extend(0x7FFF0000);
    EXPECT_EQ(g.getbuffer(), block.p);
    EXPECT_EQ(logicalSize(g), 4);
    EXPECT_EQ(g.write(x.data(), 10), 10);  // a later, smaller growth still works
    block.release(g.getbuffer());
}
