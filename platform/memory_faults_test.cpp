// Memory calls while the C++ heap is out of memory: every operator new of
// the process throws while failNew is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "platform/win32.h"

namespace {
bool failNew = false;
}  // namespace

void* operator new(std::size_t n) {
    if (failNew) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Runs call with the C++ heap failing; false when an exception left it.
template <class Call>
bool withoutHeap(Call call) {
    failNew = true;
    bool returned = true;
    try {
        call();
    } catch (...) {
        returned = false;
    }
    failNew = false;
    return returned;
}

TEST(platformMemoryFaults, ReAllocMovesABlockWithoutTheHeap) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 100);
    ASSERT_NE(h, 0u);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    for (int i = 0; i < 100; ++i) p[i] = static_cast<BYTE>(i + 1);
    GlobalUnlock(h);

    HGLOBAL moved = 0;
    ASSERT_TRUE(withoutHeap([&] { moved = GlobalReAlloc(h, 5000, GMEM_MOVEABLE); })) << "an exception left GlobalReAlloc";
    ASSERT_EQ(moved, h);
    auto* q = static_cast<BYTE*>(GlobalLock(h));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(GlobalHandle(q), h) << "the moved block's address names it";
    EXPECT_FALSE(IsBadReadPtr(q, 5000));
    EXPECT_TRUE(IsBadReadPtr(q, 5001));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(q[i], i + 1);
    GlobalUnlock(h);
    EXPECT_EQ(GlobalFree(h), 0u);
}

TEST(platformMemoryFaults, AllocationFailsCleanlyAndFreeingAlwaysWorks) {
    // Blocks freed before may be had again without the heap; either way a
    // block is whole or there is none, and every block can be freed.
    HGLOBAL earlier = GlobalAlloc(GHND, 64);
    ASSERT_NE(earlier, 0u);
    ASSERT_EQ(GlobalFree(earlier), 0u);
    HGLOBAL blocks[8] = {};
    DWORD errors[8] = {};
    ASSERT_TRUE(withoutHeap([&] {
        for (int i = 0; i < 8; ++i) {
            blocks[i] = GlobalAlloc(GHND, 64);
            errors[i] = blocks[i] ? 0 : GetLastError();
        }
    })) << "an exception left GlobalAlloc";
    for (int i = 0; i < 8; ++i) {
        const HGLOBAL b = blocks[i];
        if (!b) {
            EXPECT_EQ(errors[i], ERROR_NOT_ENOUGH_MEMORY);
            continue;
        }
        EXPECT_EQ(GlobalSize(b), 64u);
        EXPECT_EQ(GlobalFlags(b) & GMEM_LOCKCOUNT, 0u);
        auto* p = static_cast<BYTE*>(GlobalLock(b));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(GlobalHandle(p), b);
        GlobalUnlock(b);
    }
    ASSERT_TRUE(withoutHeap([&] {
        for (HGLOBAL b : blocks)
            if (b && GlobalFree(b) != 0) std::abort();
    })) << "an exception left GlobalFree";
}

}  // namespace
