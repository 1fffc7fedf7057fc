// Memory calls while the C++ heap is out of memory: every operator new of
// the process throws while failNew is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "platform/win32.h"

namespace {
// Replaces the program's global operator new with one that can be told to throw, then runs global
// memory calls under that condition. A test builds its blocks first, passes the calls to
// withoutHeap, and checks the results once the flag is cleared, because the assertions may need
// the heap themselves. Results leave the failing stretch through plain variables and arrays
// captured by reference.
bool failNew = false;
}  // namespace

void* operator new(std::size_t n) {
    if (failNew) throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhaustion here, so a request for 0 bytes
    // asks for 1.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Must pair with the malloc above, and does not look at failNew, so memory can be given back while
// allocation fails.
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
    // Reached on both paths, since the catch swallows the exception; a flag left set would make
    // later allocations throw too.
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
    HGLOBAL before[4] = {};
    for (HGLOBAL& b : before) ASSERT_NE(b = GlobalAlloc(GHND, 64), 0u);
    HGLOBAL during[4] = {};
    DWORD errors[4] = {};
    ASSERT_TRUE(withoutHeap([&] {
        for (int i = 0; i < 4; ++i) {
            during[i] = GlobalAlloc(GHND, 64);
            // Read straight after the call, before the next round can replace the thread's error
            // code.
            errors[i] = during[i] ? 0 : GetLastError();
        }
        // A failure aborts here because reporting one through gtest could itself allocate.
        for (HGLOBAL b : before)
            if (GlobalFree(b) != 0) std::abort();
    })) << "an exception left GlobalAlloc or GlobalFree";
    for (HGLOBAL b : before) EXPECT_EQ(GlobalSize(b), 0u) << "freed";
    // A block made then is whole, or there is none.
    for (int i = 0; i < 4; ++i) {
        const HGLOBAL b = during[i];
        if (!b) {
            EXPECT_EQ(errors[i], ERROR_NOT_ENOUGH_MEMORY);
            continue;
        }
        EXPECT_EQ(GlobalSize(b), 64u);
        auto* p = static_cast<BYTE*>(GlobalLock(b));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(GlobalHandle(p), b);
        GlobalUnlock(b);
        EXPECT_EQ(GlobalFree(b), 0u);
    }
}

}  // namespace
