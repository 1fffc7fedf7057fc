// The engine's file and memory streams.
#include "tiff/engine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/dibfile.h"

namespace {

// Runs the engine's streams against real temporary files and against memory blocks. Each file test
// names its own temporary folder through this helper, so tests do not meet each other's files. The
// memory tests attach a block, open it and then check cursor, length, capacity and lock count as
// separate things, since reads follow the capacity and seeks from the end follow the length. The
// last test covers the number and byte helpers.
std::string tempFile(const std::string& test, const std::string& name) {
    return qxtest::tempDir("tiff_stream_" + test) + "/" + name;
}

bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

TEST(tiffStream, OpeningAMissingNameCreatesAnEmptyFile) {
    std::string path = tempFile("missing", "new.tif");
    TTIF engine;
    EXPECT_EQ(engine.Exists(path.c_str()), 0);
    MemStream* s = nullptr;
    ASSERT_EQ(engine.Open(path.c_str(), 0, &s), 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->state, 1u);
    BYTE buf[8];
    EXPECT_EQ(engine.Read(s, buf, 8), 0u);
    // Reaching the end of the file marks the stream short, and it must still close normally from
    // that state.
    EXPECT_EQ(s->state, 3u);
    EXPECT_EQ(engine.Close(s), 1);
    EXPECT_TRUE(fileExists(path));
    EXPECT_EQ(engine.Exists(path.c_str()), 1);
    EXPECT_EQ(engine.Delete(path.c_str()), 1);
    EXPECT_EQ(engine.Exists(path.c_str()), 0);
    EXPECT_EQ(engine.Close(nullptr), 1);
}

TEST(tiffStream, FileOpenFailsInAMissingFolder) {
    TTIF engine;
    // Starts as a non-null value to show that a failed open clears the caller's pointer.
    MemStream* s = reinterpret_cast<MemStream*>(1);
    EXPECT_EQ(engine.Open("/no/such/folder/x.tif", 0, &s), 4);
    EXPECT_EQ(s, nullptr);
}

TEST(tiffStream, FileWriteSeekReadInChunks) {
    std::string path = tempFile("chunks", "data.bin");
    // Two full chunks of 0x8000 bytes and a rest of 123, so the chunk loops run three times.
    std::vector<BYTE> data(0x10000 + 123);
    // Adding i >> 8 keeps the pattern from repeating every 256 bytes; bytes one chunk apart differ
    // by 0x80, so a misplaced chunk would show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = BYTE(i * 7 + (i >> 8));
    TTIF engine;
    MemStream* s = nullptr;
    ASSERT_EQ(engine.Open(path.c_str(), kOpenReadWrite, &s), 1);
    EXPECT_EQ(engine.Write(s, data.data(), Uint32(data.size())), data.size());
    EXPECT_EQ(engine.Write(s, data.data(), 0), 0u);
    EXPECT_EQ(engine.Size(s), data.size());
    EXPECT_EQ(engine.Seek(s, 0, kSeekEnd), data.size());
    EXPECT_EQ(engine.Seek(s, -23, kSeekCurrent), data.size() - 23);
    EXPECT_EQ(engine.Seek(s, 5, kSeekBegin), 5u);
    std::vector<BYTE> back(0x10000);
    EXPECT_EQ(engine.Read(s, back.data(), 0x10000), 0x10000u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 5));
    // A read past the end returns what there is.
    EXPECT_EQ(engine.Read(s, back.data(), 0x10000), data.size() - 5 - 0x10000);
    EXPECT_EQ(s->state, 3u);
    engine.Close(s);

    // Bit 12 deletes the file before the open.
    ASSERT_EQ(engine.Open(path.c_str(), kOpenWrite | kOpenDeleteFirst, &s), 1);
    // Open itself does not truncate, so size 0 shows that the old file was deleted.
    EXPECT_EQ(engine.Size(s), 0u);
    engine.Close(s);
}

TEST(tiffStream, MemoryImageOfTheCaller) {
    HGLOBAL block = GlobalAlloc(GHND, 64);
    auto* p = static_cast<BYTE*>(GlobalLock(block));
    for (int i = 0; i < 64; ++i) p[i] = BYTE(i);
    GlobalUnlock(block);

    TTIF engine;
    // The length of 40 is smaller than the 64-byte block, which lets the checks below tell the two
    // bounds apart.
    ASSERT_EQ(engine.AttachMemory(block, 40), 1);
    EXPECT_EQ(engine.memoryMode, 1);
    EXPECT_EQ(engine.Exists("ignored"), 1);
    MemStream* s = nullptr;
    ASSERT_EQ(engine.Open("ignored", 0, &s), 1);
    EXPECT_EQ(s, engine.memStream);
    EXPECT_EQ(engine.Seek(s, 0, kSeekEnd), 40u);   // from the image's end
    // In memory mode a distance from the end counts backwards: 40 - 10 = 30.
    EXPECT_EQ(engine.Seek(s, 10, kSeekEnd), 30u);
    EXPECT_EQ(engine.Seek(s, -100, kSeekCurrent), 0u);  // negative becomes 0
    EXPECT_EQ(engine.Seek(s, 60, kSeekBegin), 60u);
    BYTE buf[16] = {};
    // Reads stop at the block's end, not at the image's length.
    EXPECT_EQ(engine.Read(s, buf, 16), 4u);
    EXPECT_EQ(buf[0], 60);
    EXPECT_EQ(buf[3], 63);
    EXPECT_EQ(engine.Read(s, buf, 16), 0u);
    engine.Seek(s, 0x7FFFFFF0, kSeekBegin);
    EXPECT_EQ(engine.Read(s, buf, 16), 0u);
    // Every open of the engine hands out the same record and restarts at 0.
    MemStream* again = nullptr;
    ASSERT_EQ(engine.Open(nullptr, 0, &again), 1);
    EXPECT_EQ(again, s);
    EXPECT_EQ(engine.Read(s, buf, 2), 2u);
    EXPECT_EQ(buf[1], 1);
    // Without growth, seeks stop at the image's last byte.
    s->growable = 0;
    EXPECT_EQ(engine.Seek(s, 50, kSeekBegin), 39u);
    EXPECT_EQ(engine.Seek(s, 5, kSeekBegin), 5u);
    engine.Close(again);
    engine.Close(s);
    // Two opens and two closes must leave no lock behind.
    EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);
    EXPECT_EQ(engine.Delete("ignored"), 1);  // nothing deleted in memory mode
    // The block is the caller's to free. The engine is destroyed after this, and with both opens
    // closed it has no lock left to take off.
    GlobalFree(block);
}

TEST(tiffStream, MemoryImageOfLengthZeroExistsOnlyAfterAnOpen) {
    HGLOBAL block = GlobalAlloc(GHND, 16);
    TTIF engine;
    ASSERT_EQ(engine.AttachMemory(block, 0), 1);
    EXPECT_EQ(engine.Exists("x"), 0);
    EXPECT_EQ(engine.Delete("x"), 0);
    MemStream* s = nullptr;
    engine.Open("x", 0, &s);
    EXPECT_EQ(engine.Exists("x"), 1);
    engine.Close(s);
    GlobalFree(block);
}

TEST(tiffStream, MemoryWritesGrowTheBlockInSteps) {
    TTIF engine;
    // With no block given, the length 99 is ignored and the image starts empty.
    ASSERT_EQ(engine.AttachMemory(0, 99), 1);
    HGLOBAL block = engine.memStream->hBlock;
    EXPECT_EQ(GlobalSize(block), kMemoryBlockStep);
    EXPECT_EQ(engine.memStream->length, 0u);
    MemStream* s = nullptr;
    // Writes without an open write nothing.
    BYTE one = 1;
    EXPECT_EQ(engine.Write(engine.memStream, &one, 1), 0u);
    ASSERT_EQ(engine.Open("Pluvo", 1, &s), 1);

    // One byte short of a step: with the spare byte the write needs exactly 0x40000, so the block
    // does not grow.
    std::vector<BYTE> data(0x3FFFF, 0xAB);
    EXPECT_EQ(engine.Write(s, data.data(), Uint32(data.size())), data.size());
    EXPECT_EQ(s->capacity, kMemoryBlockStep);  // ends at 0x3FFFF: fits
    EXPECT_EQ(s->length, 0x3FFFFu);
    EXPECT_EQ(engine.Write(s, &one, 1), 1u);  // ends at 0x40000: grows
    EXPECT_EQ(s->capacity, 2 * kMemoryBlockStep);
    EXPECT_EQ(GlobalSize(s->hBlock), 2 * kMemoryBlockStep);
    EXPECT_EQ(s->length, 0x40000u);
    // A write far past the end grows by whole steps; the gap reads as zeros.
    engine.Seek(s, 0x100000, kSeekBegin);
    // The write needs 0x100002 bytes and the block has 0x80000. The missing 0x80002 round up to
    // three steps, giving 0x140000.
    EXPECT_EQ(engine.Write(s, &one, 1), 1u);
    EXPECT_EQ(s->capacity, 0x140000u);
    EXPECT_EQ(s->length, 0x100001u);
    engine.Seek(s, 0x3FFFE, kSeekBegin);
    BYTE back[4] = {};
    EXPECT_EQ(engine.Read(s, back, 4), 4u);
    EXPECT_EQ(back[0], 0xAB);
    EXPECT_EQ(back[1], 1);
    EXPECT_EQ(back[2], 0);
    EXPECT_EQ(back[3], 0);
    engine.Close(s);
    EXPECT_EQ(GlobalFlags(s->hBlock) & GMEM_LOCKCOUNT, 0u);
    // Freed through the record, because growing may have replaced the first handle.
    GlobalFree(s->hBlock);
}

TEST(tiffStream, MemoryWriteThatCannotGrowEmptiesTheRecord) {
    TTIF engine;
    ASSERT_EQ(engine.AttachMemory(0, 0), 1);
    // Kept here because the failing write clears the handle in the record.
    HGLOBAL block = engine.memStream->hBlock;
    MemStream* s = nullptr;
    engine.Open("Pluvo", 1, &s);
    // The position becomes 0xFFFFFF00. Rounded up to whole steps the block would need 0x100000000
    // bytes, one more than 32 bits can hold, so the write gives up without asking for memory.
    engine.Seek(s, -0x100, kSeekBegin);  // about 4 GB: no block that large
    BYTE one = 1;
    EXPECT_EQ(engine.Write(s, &one, 1), 0u);
    EXPECT_EQ(s->base, nullptr);
    EXPECT_EQ(s->hBlock, 0u);
    EXPECT_EQ(s->capacity, 0u);
    EXPECT_EQ(s->growable, 0);
    EXPECT_EQ(engine.Write(s, &one, 1), 0u);
    EXPECT_EQ(engine.Read(s, &one, 1), 0u);
    engine.Close(s);
    // Close found no block in the record, so the lock from the open is still held and is taken off
    // here.
    GlobalUnlock(block);
    GlobalFree(block);
}

TEST(tiffStream, DecimalValueAndByteLoops) {
    struct Case {
        const char* text;
        Int32 value;
    };
    // The colon comes right after 9 in the character set and counts as ten, so the last case gives
    // 1 * 10 + 10 = 20.
    for (const Case& c : {Case{"", 0}, Case{"0", 0}, Case{"32773", 32773}, Case{"007", 7}, Case{"1:", 20}}) {
        EXPECT_EQ(DecimalValue(c.text), c.value) << c.text;
    }
    BYTE a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {};
    CopyBytes(b, a, 5);
    FillBytes(a, 3, 9);
    EXPECT_EQ(b[4], 5);
    // The byte just past the count must stay untouched.
    EXPECT_EQ(b[5], 0);
    EXPECT_EQ(a[2], 9);
    EXPECT_EQ(a[3], 4);
}
