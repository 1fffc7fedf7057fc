// File mappings: views of a file's bytes, their lifetime, and the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/win32.h"
#include "tests/support/dibfile.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bytes that differ at every position of a 64 KiB view.
std::string pattern(size_t n) {
    // The 7 * i part repeats after 256 bytes, so i / 251 is added to tell distant blocks apart:
    // bytes 65536 apart differ by 5 or 6 (s[0] is 0, s[65536] is 261 & 0xFF = 5). A view taken at
    // the wrong 64 KiB step therefore cannot compare equal.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
    return s;
}

// Gives each test its own file of known bytes; data is the expected content, so a test that
// changes the file on disk has to change data, or build its own expectation, as well.
class platformFileMapping : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qxtest::tempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        path = dir + "/f.bin";
        // 196708 bytes: three whole 64 KiB steps, the only offsets a view may start at, and a tail
        // of 100 bytes that fills no page.
        data = pattern(3 * 65536 + 100);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // it, so the file is complete before a test opens it.
        std::ofstream(path, std::ios::binary) << data;
    }
    void TearDown() override {
        // With an error code, remove_all reports a file system failure there instead of throwing
        // out of the clean-up.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    HANDLE open(DWORD access, DWORD creation = OPEN_EXISTING) {
        return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, creation,
                           FILE_ATTRIBUTE_NORMAL, 0);
    }
    std::string dir, path, data;
};

TEST_F(platformFileMapping, ViewHoldsTheFileAndOutlivesItsHandles) {
    HANDLE f = open(GENERIC_READ);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(m, 0u);
    // A byte count of 0 means up to the mapping's end: 196708 bytes here, and 196708 - 131072 =
    // 65636 for the tail.
    auto* whole = static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
    auto* tail = static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 2 * 65536, 0));
    auto* part = static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 65536, 10));
    ASSERT_TRUE(whole && tail && part);
    // Both handles go before the bytes are compared: the mapping owns a duplicate descriptor, and
    // the views stay mapped without either.
    EXPECT_TRUE(CloseHandle(m));
    EXPECT_TRUE(CloseHandle(f));
    EXPECT_FALSE(CloseHandle(m));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(std::memcmp(whole, data.data(), data.size()), 0);
    EXPECT_EQ(std::memcmp(tail, data.data() + 2 * 65536, data.size() - 2 * 65536), 0);
    EXPECT_EQ(std::memcmp(part, data.data() + 65536, 10), 0);
    for (const char* v : {whole, tail, part}) EXPECT_TRUE(UnmapViewOfFile(v));
    // The address may still be mapped, since a read-only view is kept after its unmap, but it has
    // left the table of live views, and that table decides the answer.
    EXPECT_FALSE(UnmapViewOfFile(whole));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    EXPECT_FALSE(UnmapViewOfFile(nullptr));
}

TEST_F(platformFileMapping, MappingsThatCannotBeMade) {
    std::string empty = dir + "/empty.bin";
    std::ofstream(empty, std::ios::binary).close();
    HANDLE none = CreateFileA(empty.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, 0);
    HANDLE device = CreateFileA("/dev/null", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, 0);
    HANDLE reader = open(GENERIC_READ), writer = open(GENERIC_WRITE);
    // Nothing opens a handle between this close and the cases, so the stale value cannot have been
    // given out again.
    HANDLE stale = open(GENERIC_READ);
    ASSERT_TRUE(CloseHandle(stale));
    // One byte past the end is enough: a read-only mapping may not grow the file.
    const DWORD bigger = DWORD(data.size() + 1);
    struct Case {
        const char* what;
        HANDLE file;
        DWORD protect, high, low;
        const char* name;
        DWORD error;
    } cases[] = {
        {"empty file", none, PAGE_READONLY, 0, 0, nullptr, ERROR_FILE_INVALID},
        {"device", device, PAGE_READONLY, 0, 0, nullptr, ERROR_INVALID_HANDLE},
        {"stale handle", stale, PAGE_READONLY, 0, 0, nullptr, ERROR_INVALID_HANDLE},
        {"no file", INVALID_HANDLE_VALUE, PAGE_READONLY, 0, 4096, nullptr, ERROR_INVALID_PARAMETER},
        {"named", reader, PAGE_READONLY, 0, 0, "Local\\m", ERROR_INVALID_PARAMETER},
        {"other protection", reader, 0x40, 0, 0, nullptr, ERROR_INVALID_PARAMETER},
        {"write-only handle", writer, PAGE_READONLY, 0, 0, nullptr, ERROR_ACCESS_DENIED},
        {"read-write of a reader", reader, PAGE_READWRITE, 0, 0, nullptr, ERROR_ACCESS_DENIED},
        {"read-only beyond the file", reader, PAGE_READONLY, 0, bigger, nullptr, ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Case& c : cases) {
        // Clears the code left by the case before, which could otherwise pass for this one's.
        SetLastError(0);
        EXPECT_EQ(CreateFileMappingA(c.file, nullptr, c.protect, c.high, c.low, c.name), 0u) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    for (HANDLE h : {none, device, reader, writer}) CloseHandle(h);
    // The refused mappings, above all the one larger than the file, must not have changed its
    // length or bytes.
    EXPECT_EQ(slurp(path), data);
}

TEST_F(platformFileMapping, ViewsThatCannotBeMade) {
    HANDLE f = open(GENERIC_READ);
    HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(m, 0u);
    const DWORD size = DWORD(data.size());
    // Each row passes the checks made before the one it aims at: 4 * 65536 is aligned, so it
    // reaches the range check, while 4096 lies within the file and fails on alignment alone.
    struct Case {
        const char* what;
        HANDLE mapping;
        DWORD access, low;
        SIZE_T bytes;
        DWORD error;
    } cases[] = {
        {"file handle", f, FILE_MAP_READ, 0, 0, ERROR_INVALID_HANDLE},
        {"unaligned", m, FILE_MAP_READ, 4096, 0, ERROR_MAPPED_ALIGNMENT},
        {"at the end", m, FILE_MAP_READ, 4 * 65536, 0, ERROR_ACCESS_DENIED},
        {"past the end", m, FILE_MAP_READ, 0, size + 1, ERROR_ACCESS_DENIED},
        {"write of read-only", m, FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
        {"all access of read-only", m, FILE_MAP_ALL_ACCESS, 0, 0, ERROR_ACCESS_DENIED},
        {"no access", m, 0, 0, 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(MapViewOfFile(c.mapping, c.access, 0, c.low, c.bytes), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    CloseHandle(m);
    CloseHandle(f);
}

TEST_F(platformFileMapping, WritableViewWritesTheFileAndGrowsIt) {
    HANDLE f = open(GENERIC_READ | GENERIC_WRITE);
    const DWORD grown = DWORD(4 * 65536);
    // Asking for 262144 bytes of a 196708-byte file makes the mapping call itself extend the file,
    // before any view exists.
    HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READWRITE, 0, grown, nullptr);
    ASSERT_NE(m, 0u);
    EXPECT_EQ(GetFileSize(f, nullptr), grown);
    auto* v = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 65536, 0));
    ASSERT_NE(v, nullptr);
    // The view starts at 65536, so this lands at file offset 65541.
    std::memcpy(v + 5, "mapped", 6);
    EXPECT_TRUE(UnmapViewOfFile(v));
    CloseHandle(m);
    CloseHandle(f);
    // The extension reads as zeros: 262144 - 196708 = 65436 of them.
    std::string expect = data + std::string(grown - data.size(), '\0');
    std::memcpy(&expect[65536 + 5], "mapped", 6);
    EXPECT_EQ(slurp(path), expect);
}

TEST_F(platformFileMapping, MappedFileIsNotCut) {
    HANDLE f = open(GENERIC_READ | GENERIC_WRITE);
    HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(m, 0u);
    void* v = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(v, nullptr);
    // A second handle with its own descriptor: the refusal has to come from comparing device and
    // inode, not descriptors.
    HANDLE other = open(GENERIC_WRITE);
    // Cutting fails while the mapping or its view lives; growing does not.
    for (int step = 0; step < 2; ++step) {
        SetFilePointer(other, 100, nullptr, FILE_BEGIN);
        EXPECT_FALSE(SetEndOfFile(other)) << step;
        EXPECT_EQ(GetLastError(), ERROR_USER_MAPPED_FILE) << step;
        // The first pass closes the mapping, so the second is refused on account of the view
        // alone; the second close merely fails and is ignored.
        CloseHandle(m);
    }
    SetFilePointer(other, LONG(data.size() + 10), nullptr, FILE_BEGIN);
    EXPECT_TRUE(SetEndOfFile(other));
    EXPECT_TRUE(UnmapViewOfFile(v));
    // The unmapped view may still be kept for reuse, but only live views and mapping objects block
    // a cut.
    SetFilePointer(other, 100, nullptr, FILE_BEGIN);
    EXPECT_TRUE(SetEndOfFile(other));
    EXPECT_EQ(slurp(path), data.substr(0, 100));
    CloseHandle(other);
    CloseHandle(f);
}

// An unmapped read-only view may be kept and given out again: each new view
// still shows the file's bytes as they are then.
TEST_F(platformFileMapping, LaterViewsShowTheFileAsItIsNow) {
    // Opens everything anew each time, so a kept view can only be found by file, offset and
    // length. The bytes are copied out before the unmap, which leaves the view to be kept for the
    // next call.
    auto view = [&](std::string* out) {
        HANDLE f = open(GENERIC_READ);
        HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
        auto* v = m ? static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0)) : nullptr;
        DWORD size = GetFileSize(f, nullptr);
        if (v) *out = std::string(v, size);
        CloseHandle(m);
        CloseHandle(f);
        return v && UnmapViewOfFile(v);
    };
    auto rewrite = [&](size_t at, const std::string& bytes, bool cut) {
        HANDLE f = open(GENERIC_READ | GENERIC_WRITE);
        SetFilePointer(f, LONG(at), nullptr, FILE_BEGIN);
        DWORD put = 0;
        if (cut) {
            EXPECT_TRUE(SetEndOfFile(f));
        }
        // data still holds the old content here, as the steps update it only after this returns;
        // its size is the file's size when nothing was cut.
        EXPECT_EQ(GetFileSize(f, nullptr), cut ? at : data.size());
        EXPECT_TRUE(WriteFile(f, bytes.data(), DWORD(bytes.size()), &put, nullptr));
        CloseHandle(f);
    };
    std::string seen;
    ASSERT_TRUE(view(&seen));
    EXPECT_EQ(seen, data);
    struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"written", [&] { rewrite(70000, "new bytes", false); data.replace(70000, 9, "new bytes"); }},
        {"cut and grown back", [&] {
             // The new tail restarts the pattern at 0, so it differs from the old bytes at every
             // position, while the length returns to 196708 and the kept view still fits.
             std::string tail = pattern(data.size() - 65536);
             rewrite(65536, tail, true);
             data.replace(65536, tail.size(), tail);
         }},
        {"replaced by a new file", [&] {
             // Same length but shifted by one byte, so neither the size nor the content can hide a
             // view of the old file. The removed file has no links left, which is what gets its
             // kept view dropped.
             data = pattern(data.size() + 1).substr(1);
             std::filesystem::remove(path);
             std::ofstream(path, std::ios::binary) << data;
         }},
    };
    // The steps build on one another: each starts from the file, and the kept view, that the one
    // before left.
    for (const Step& step : steps) {
        step.change();
        ASSERT_TRUE(view(&seen)) << step.what;
        EXPECT_EQ(seen, data) << step.what;
    }
}

}  // namespace
