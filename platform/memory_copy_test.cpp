// Copies of global blocks (PlatGlobalCopy) and reads without a lock
// (PlatGlobalPeek): whatever is done to either block afterwards, in whatever
// order, the copy holds what the source held when it was made, and the
// source what its owner wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/plat.h"
#include "platform/win32.h"

namespace {

std::vector<BYTE> pattern(DWORD n, BYTE seed) {
    std::vector<BYTE> v(n);
    for (DWORD i = 0; i < n; ++i) v[i] = BYTE(i * 7 + seed + i / 4099);
    return v;
}

HGLOBAL blockOf(const std::vector<BYTE>& bytes) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, DWORD(bytes.size()));
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

// The block's bytes, read through a lock; the lock is undone.
std::vector<BYTE> locked(HGLOBAL h) {
    const DWORD n = GlobalSize(h);
    auto* p = static_cast<const BYTE*>(GlobalLock(h));
    if (!p) return {};
    std::vector<BYTE> v(p, p + n);
    EXPECT_EQ(GlobalHandle(p), h);
    GlobalUnlock(h);
    return v;
}

void overwrite(HGLOBAL h, BYTE value) {
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    std::memset(p, value, GlobalSize(h));
    GlobalUnlock(h);
}

std::vector<BYTE> prefix(const std::vector<BYTE>& v, DWORD n) { return std::vector<BYTE>(v.begin(), v.begin() + n); }

// What happens after the copy, and what each block then holds. source and
// copy are the handles; done() frees whatever the step left alive.
struct Order {
    const char* name;
    std::function<void(HGLOBAL& source, HGLOBAL& copy, const std::vector<BYTE>& was, DWORD n)> run;
};

const Order orders[] = {
    {"the source freed at once",
     [](HGLOBAL& s, HGLOBAL& c, const std::vector<BYTE>& was, DWORD n) {
         ASSERT_EQ(GlobalFree(s), 0u);
         s = 0;
         EXPECT_EQ(GlobalSize(c), n);
         EXPECT_EQ(locked(c), prefix(was, n));
     }},
    {"the source written, then freed",
     [](HGLOBAL& s, HGLOBAL& c, const std::vector<BYTE>& was, DWORD n) {
         overwrite(s, 0x5A);
         EXPECT_EQ(locked(s), std::vector<BYTE>(was.size(), 0x5A));
         ASSERT_EQ(GlobalFree(s), 0u);
         s = 0;
         EXPECT_EQ(locked(c), prefix(was, n));
     }},
    {"the copy written first",
     [](HGLOBAL& s, HGLOBAL& c, const std::vector<BYTE>& was, DWORD n) {
         overwrite(c, 0xA5);
         EXPECT_EQ(locked(s), was);
         EXPECT_EQ(locked(c), std::vector<BYTE>(n, 0xA5));
     }},
    {"the copy freed first",
     [](HGLOBAL& s, HGLOBAL& c, const std::vector<BYTE>& was, DWORD) {
         ASSERT_EQ(GlobalFree(c), 0u);
         c = 0;
         EXPECT_EQ(locked(s), was);
         overwrite(s, 1);
     }},
    {"the source grown",
     [](HGLOBAL& s, HGLOBAL& c, const std::vector<BYTE>& was, DWORD n) {
         ASSERT_EQ(GlobalReAlloc(s, DWORD(was.size()) + 5000, GMEM_MOVEABLE), s);
         overwrite(s, 3);
         EXPECT_EQ(locked(c), prefix(was, n));
     }},
    {"the source discarded",
     [](HGLOBAL& s, HGLOBAL& c, const std::vector<BYTE>& was, DWORD n) {
         ASSERT_EQ(GlobalReAlloc(s, 0, GMEM_MOVEABLE), s);
         EXPECT_EQ(GlobalSize(s), 0u);
         EXPECT_EQ(locked(c), prefix(was, n));
     }},
    {"a copy of the copy, then the source written and freed",
     [](HGLOBAL& s, HGLOBAL& c, const std::vector<BYTE>& was, DWORD n) {
         HGLOBAL second = PlatGlobalCopy(c, n / 2);
         ASSERT_NE(second, 0u);
         overwrite(s, 9);
         ASSERT_EQ(GlobalFree(s), 0u);
         s = 0;
         EXPECT_EQ(locked(second), prefix(was, n / 2));
         overwrite(c, 8);
         EXPECT_EQ(locked(second), prefix(was, n / 2));
         EXPECT_EQ(GlobalFree(second), 0u);
     }},
    {"two copies, the source freed, then the larger one",
     [](HGLOBAL& s, HGLOBAL& c, const std::vector<BYTE>& was, DWORD n) {
         HGLOBAL whole = PlatGlobalCopy(s, DWORD(was.size()));
         ASSERT_NE(whole, 0u);
         ASSERT_EQ(GlobalFree(s), 0u);
         s = 0;
         ASSERT_EQ(GlobalFree(whole), 0u);
         EXPECT_EQ(locked(c), prefix(was, n));
     }},
};

// Small blocks are copied at once, large ones share their bytes: each order
// gives the same result for both.
TEST(platformMemoryCopy, EveryOrderOfUseKeepsBothBlocksApart) {
    for (DWORD size : {DWORD(4096), DWORD(3 << 20)}) {
        for (DWORD n : {size, size - 1000}) {
            for (const Order& o : orders) {
                SCOPED_TRACE(testing::Message() << size << " bytes, copy of " << n << ": " << o.name);
                const std::vector<BYTE> was = pattern(size, BYTE(n));
                HGLOBAL s = blockOf(was);
                HGLOBAL c = PlatGlobalCopy(s, n);
                ASSERT_NE(c, 0u);
                EXPECT_EQ(GlobalSize(c), n);
                EXPECT_EQ(GlobalFlags(c) & GMEM_LOCKCOUNT, 0u);
                std::vector<BYTE> head(64);
                ASSERT_TRUE(PlatGlobalPeek(c, 0, head.data(), 64));
                EXPECT_EQ(head, prefix(was, 64));
                o.run(s, c, was, n);
                if (s) {
                    EXPECT_EQ(GlobalFree(s), 0u);
                }
                if (c) {
                    EXPECT_EQ(GlobalFree(c), 0u);
                }
            }
        }
    }
}

// A block that is locked when it is copied may be written through the
// pointer its owner holds: the copy is made at once.
TEST(platformMemoryCopy, ALockedSourceIsCopiedAtOnce) {
    const std::vector<BYTE> was = pattern(3 << 20, 1);
    HGLOBAL s = blockOf(was);
    auto* p = static_cast<BYTE*>(GlobalLock(s));
    ASSERT_NE(p, nullptr);
    HGLOBAL c = PlatGlobalCopy(s, DWORD(was.size()));
    ASSERT_NE(c, 0u);
    std::memset(p, 0, was.size());
    GlobalUnlock(s);
    EXPECT_EQ(locked(c), was);
    GlobalFree(s);
    GlobalFree(c);
}

TEST(platformMemoryCopy, RefusedSizesHandlesAndRanges) {
    HGLOBAL s = blockOf(pattern(100, 2));
    EXPECT_EQ(PlatGlobalCopy(s, 0), 0u);
    EXPECT_EQ(PlatGlobalCopy(s, 101), 0u);
    EXPECT_EQ(PlatGlobalCopy(0, 1), 0u);
    HLOCAL local = LocalAlloc(LPTR, 16);
    EXPECT_EQ(PlatGlobalCopy(HGLOBAL(local), 1), 0u);
    BYTE b[8];
    EXPECT_TRUE(PlatGlobalPeek(s, 92, b, 8));
    EXPECT_EQ(b[7], pattern(100, 2)[99]);
    EXPECT_FALSE(PlatGlobalPeek(s, 93, b, 8));
    EXPECT_FALSE(PlatGlobalPeek(s, 0xFFFFFFFFu, b, 8));
    EXPECT_FALSE(PlatGlobalPeek(s, 0, nullptr, 8));
    EXPECT_FALSE(PlatGlobalPeek(HGLOBAL(local), 0, b, 8));
    ASSERT_EQ(GlobalReAlloc(s, 0, GMEM_MOVEABLE), s);
    EXPECT_FALSE(PlatGlobalPeek(s, 0, b, 0));  // discarded
    LocalFree(local);
    GlobalFree(s);
    EXPECT_FALSE(PlatGlobalPeek(s, 0, b, 1));
}

}  // namespace
