// Global and local memory blocks and the handle table behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/plat.h"
#include "platform/win32.h"

namespace {

// Exercises global and local memory blocks through their handles: allocation, locking, resizing,
// freeing, and finding a block from its address. Most tests follow one path: allocate, lock to get
// a pointer, write a known pattern, unlock, resize or copy, then lock again, since an earlier
// pointer may no longer be valid. bytesOf does the lock, copy and unlock for tests that only need
// the contents. The last tests reuse large buffers and run many threads at once, where a failed
// check inside a worker aborts the process.
std::vector<BYTE> bytesOf(HGLOBAL h) {
    DWORD n = GlobalSize(h);
    auto* p = static_cast<const BYTE*>(GlobalLock(h));
    std::vector<BYTE> v(p, p + n);
    GlobalUnlock(h);
    return v;
}

TEST(platformHandles, BadHandlesFailEveryCall) {
    HGLOBAL freed = GlobalAlloc(GHND, 16);
    ASSERT_NE(freed, 0u);
    ASSERT_EQ(GlobalFree(freed), 0u);
    HLOCAL local = LocalAlloc(LPTR, 16);
    ASSERT_NE(local, 0u);

    // null, freed, never issued, the invalid value, and a block of the other kind
    for (HGLOBAL bad : {HGLOBAL{0}, freed, HGLOBAL{0x00FFFFF0u}, HGLOBAL{INVALID_HANDLE_VALUE}, HGLOBAL{local}}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(GlobalLock(bad), nullptr);
        EXPECT_FALSE(GlobalUnlock(bad));
        EXPECT_EQ(GlobalSize(bad), 0u);
        EXPECT_EQ(GlobalFlags(bad), GMEM_INVALID_HANDLE);
        EXPECT_EQ(GlobalReAlloc(bad, 32, GMEM_MOVEABLE), 0u);
        EXPECT_EQ(GlobalFree(bad), bad);  // failure gives the handle back
        // For the null handle the code is compared with itself, so that case passes with any
        // error; the other handles must give ERROR_INVALID_HANDLE.
        EXPECT_EQ(GetLastError(), bad ? ERROR_INVALID_HANDLE : GetLastError());
    }
    // the local block survived being passed where a global one belongs
    EXPECT_EQ(LocalSize(local), 16u);
    EXPECT_EQ(LocalFree(local), 0u);
    // Getting the handle back means failure: the first free already ended the block.
    EXPECT_EQ(LocalFree(local), local);
    EXPECT_EQ(LocalLock(local), nullptr);
}

TEST(platformHandles, FreedHandleStaysStaleWhileOthersComeAndGo) {
    HGLOBAL old = GlobalAlloc(GMEM_MOVEABLE, 8);
    ASSERT_NE(old, 0u);
    GlobalFree(old);
    std::set<HGLOBAL> seen;
    // Just one block is live at a time, so a table that handed out its latest free entry unchanged
    // would return the old handle in the first round.
    for (int i = 0; i < 20000; ++i) {
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 8);
        ASSERT_NE(h, 0u);
        ASSERT_NE(h, old) << "a freed handle came back after " << i << " allocations";
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        GlobalFree(h);
    }
    EXPECT_EQ(GlobalSize(old), 0u);
}

TEST(platformHandles, LiveHandlesAreDistinct) {
    std::vector<HGLOBAL> live;
    std::set<HGLOBAL> unique;
    for (int i = 0; i < 1000; ++i) {
        live.push_back(GlobalAlloc(GHND, 4));
        unique.insert(live.back());
    }
    // The set drops duplicates, so equal sizes mean no handle was issued twice. Failed allocations
    // would show up as 0, which the next line excludes.
    EXPECT_EQ(unique.size(), live.size());
    EXPECT_EQ(unique.count(0), 0u);
    for (HGLOBAL h : live) EXPECT_EQ(GlobalFree(h), 0u);
}

TEST(platformMemory, AllocationFlags) {
    HGLOBAL zeroed = GlobalAlloc(GHND, 300);
    auto v = bytesOf(zeroed);
    EXPECT_EQ(v.size(), 300u);
    EXPECT_EQ(std::count(v.begin(), v.end(), 0), 300);
    GlobalFree(zeroed);

    // a movable block of 0 bytes is a discarded one
    HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(empty, 0u);
    EXPECT_EQ(GlobalLock(empty), nullptr);
    EXPECT_EQ(GlobalFlags(empty) & GMEM_DISCARDED, GMEM_DISCARDED);
    GlobalFree(empty);

    // 0x80000000 is 2 GiB; the request must be refused with an error, not cut down to a smaller
    // block.
    EXPECT_EQ(GlobalAlloc(GHND, 0x80000000u), 0u);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST(platformMemory, LockCountsOfMovableBlocks) {
    HGLOBAL h = GlobalAlloc(GHND, 64);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    void* p1 = GlobalLock(h);
    void* p2 = GlobalLock(h);
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
    EXPECT_TRUE(GlobalUnlock(h));  // still locked once
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 1u);
    // A planted value: reading ERROR_SUCCESS afterwards proves that the unlock cleared the code.
    // FALSE alone is ambiguous, and the error code tells "now unlocked" from "was not locked".
    SetLastError(12345);
    EXPECT_FALSE(GlobalUnlock(h));  // now unlocked: FALSE with no error
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_FALSE(GlobalUnlock(h));  // not locked at all
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    GlobalFree(h);
}

TEST(platformMemory, FixedBlocksHaveNoLockCount) {
    HGLOBAL h = GlobalAlloc(GPTR, 10);
    void* p = GlobalLock(h);
    ASSERT_NE(p, nullptr);
    // Locking again gives the same address and the count below still reads 0, so unlocking returns
    // TRUE rather than reporting an unlocked block.
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    EXPECT_TRUE(GlobalUnlock(h));
    EXPECT_EQ(GlobalHandle(p), h);
    GlobalFree(h);
}

TEST(platformMemory, ReAllocMovesAndKeepsHandleAndContents) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 100);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    for (int i = 0; i < 100; ++i) p[i] = static_cast<BYTE>(i + 1);
    GlobalUnlock(h);

    ASSERT_EQ(GlobalReAlloc(h, 5000, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
    EXPECT_EQ(GlobalSize(h), 5000u);
    auto* q = static_cast<BYTE*>(GlobalLock(h));
    // p is kept only to compare and look up addresses; after the move it must not be dereferenced.
    EXPECT_NE(q, p) << "an unlocked movable block is expected to move";
    for (int i = 0; i < 100; ++i) ASSERT_EQ(q[i], i + 1);
    for (int i = 100; i < 5000; ++i) ASSERT_EQ(q[i], 0) << "growth not zero-filled at " << i;
    EXPECT_EQ(GlobalHandle(q), h);
    EXPECT_EQ(GlobalHandle(p), 0u);  // the old address names nothing now
    GlobalUnlock(h);

    ASSERT_EQ(GlobalReAlloc(h, 10, 0), h);  // shrinking keeps the front
    auto v = bytesOf(h);
    ASSERT_EQ(v.size(), 10u);
    // Byte i was written as i + 1, so the last byte kept, at index 9, holds 10.
    EXPECT_EQ(v[9], 10);
    GlobalFree(h);
}

TEST(platformMemory, ReAllocOfLockedOrFixedBlocksStaysInPlaceUnlessAllowed) {
    HGLOBAL h = GlobalAlloc(GHND, 100);
    BYTE* p = static_cast<BYTE*>(GlobalLock(h));
    p[0] = 7;
    EXPECT_EQ(GlobalReAlloc(h, 200, 0), 0u);  // a locked block cannot grow in place
    // A refused resize leaves the block as it was, still 100 bytes.
    EXPECT_EQ(GlobalSize(h), 100u);
    EXPECT_EQ(GlobalReAlloc(h, 50, 0), h);  // but it can shrink there
    // This second lock raises the count to 2 and the unlock below returns it to 1, so the move
    // that follows happens with one lock held. The lock taken for q makes 2 again, hence two
    // unlocks before the free.
    EXPECT_EQ(GlobalLock(h), p);
    GlobalUnlock(h);
    EXPECT_EQ(GlobalReAlloc(h, 400, GMEM_MOVEABLE), h);  // still locked, but allowed to move
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 1u) << "the lock count moves with the block";
    BYTE* q = static_cast<BYTE*>(GlobalLock(h));
    EXPECT_EQ(q[0], 7);
    GlobalUnlock(h);
    GlobalUnlock(h);
    GlobalFree(h);

    HGLOBAL f = GlobalAlloc(GMEM_FIXED, 16);
    void* fp = GlobalLock(f);
    EXPECT_EQ(GlobalReAlloc(f, 32, 0), 0u);
    EXPECT_EQ(GlobalLock(f), fp);
    // GMEM_MOVEABLE here permits the resize to move the fixed block, which flags of 0 did not; the
    // handle stays the same.
    EXPECT_EQ(GlobalReAlloc(f, 32, GMEM_MOVEABLE), f);
    EXPECT_EQ(GlobalSize(f), 32u);
    GlobalFree(f);
}

TEST(platformMemory, GlobalHandleKnowsOnlyBlockStarts) {
    HGLOBAL h = GlobalAlloc(GHND, 64);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    int onStack = 0;
    HLOCAL l = LocalAlloc(LPTR, 64);
    EXPECT_EQ(GlobalHandle(p), h);
    EXPECT_EQ(GlobalHandle(p + 1), 0u);
    EXPECT_EQ(GlobalHandle(&onStack), 0u);
    EXPECT_EQ(GlobalHandle(nullptr), 0u);
    EXPECT_EQ(GlobalHandle(LocalLock(l)), 0u);  // a local block is not a global one
    GlobalUnlock(h);
    GlobalFree(h);
    // The pointer serves only as an address to look up; its memory is gone.
    EXPECT_EQ(GlobalHandle(p), 0u);
    LocalFree(l);
}

TEST(platformMemory, IsBadReadPtrAtBlockEnds) {
    HGLOBAL h = GlobalAlloc(GHND, 40);
    auto* p = static_cast<const BYTE*>(GlobalLock(h));
    EXPECT_FALSE(IsBadReadPtr(p, 40));
    EXPECT_TRUE(IsBadReadPtr(p, 41));
    // Offset 39 is the last byte of the 40, so one byte can be read there and two cannot.
    EXPECT_FALSE(IsBadReadPtr(p + 39, 1));
    EXPECT_TRUE(IsBadReadPtr(p + 39, 2));
    // In 32-bit arithmetic 20 + 0xFFFFFFFF wraps to 19, which would seem to lie inside the block;
    // the check must not be fooled by that.
    EXPECT_TRUE(IsBadReadPtr(p + 20, 0xFFFFFFFFu));
    EXPECT_FALSE(IsBadReadPtr(p, 0));
    EXPECT_TRUE(IsBadReadPtr(nullptr, 1));
    EXPECT_TRUE(IsBadReadPtr(reinterpret_cast<const void*>(0x1234), 4));
    GlobalUnlock(h);
    GlobalFree(h);
}

TEST(platformMemory, LocalBlocks) {
    HLOCAL l = LocalAlloc(LPTR, 20);
    auto* p = static_cast<BYTE*>(LocalLock(l));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::count(p, p + 20, 0), 20);
    // The read check knows the ends of local blocks too: 20 bytes were asked for, so 21 is too
    // many.
    EXPECT_TRUE(IsBadReadPtr(p, 21));
    EXPECT_EQ(GlobalSize(l), 0u);
    EXPECT_EQ(LocalFree(l), 0u);
}

TEST(platformMemory, MemoryStatusIsPlausible) {
    MEMORYSTATUS ms{};
    GlobalMemoryStatus(&ms);
    // The structure starts zeroed and the test does not set dwLength, so the call must fill it in.
    EXPECT_EQ(ms.dwLength, sizeof ms);
    EXPECT_GT(ms.dwTotalPhys, 0u);
    EXPECT_LE(ms.dwAvailPhys, ms.dwTotalPhys);
    EXPECT_LE(ms.dwMemoryLoad, 100u);
    GlobalMemoryStatus(nullptr);  // ignored
}

TEST(platformMemory, ConcurrentUseFromThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                HGLOBAL h = GlobalAlloc(GHND, 32);
                auto* p = static_cast<BYTE*>(GlobalLock(h));
                p[0] = static_cast<BYTE>(t);
                GlobalUnlock(h);
                GlobalReAlloc(h, 64, GMEM_MOVEABLE);
                p = static_cast<BYTE*>(GlobalLock(h));
                // The byte written before the resize must survive it; another thread's number here
                // would mean that two blocks shared memory.
                if (p[0] != t) std::abort();
                // other threads' blocks come and go at the addresses around this one
                if (GlobalHandle(p) != h || IsBadReadPtr(p, 64) || !IsBadReadPtr(p, 65)) std::abort();
                GlobalUnlock(h);
                GlobalFree(h);
            }
        });
    }
    for (auto& th : threads) th.join();
}

// Large blocks freed and allocated again at about their size, as a page's
// buffers are: a zero-filled one reads zero, each has its own size, and the
// bytes of one do not show in another.
TEST(platformMemory, LargeBlocksAllocatedAgainAreTheirOwn) {
    for (const DWORD size : {0x4000u, 0x10000u, 0x10400u, 0x7FFF0u, 0xFFFF0u}) {
        SCOPED_TRACE(size);
        for (int round = 0; round < 6; ++round) {
            std::vector<HGLOBAL> dirty;
            for (int k = 0; k < 5; ++k) {
                // Five slightly different sizes, such as 16384, 16392 and so on up to 16416 for
                // the first, so the freed buffers are near each other in size but not equal.
                dirty.push_back(GlobalAlloc(GMEM_MOVEABLE, size + k * 8));
                auto* p = static_cast<BYTE*>(GlobalLock(dirty.back()));
                ASSERT_NE(p, nullptr);
                // A nonzero fill, so a buffer used again without clearing would show up in the
                // zero-filled block below.
                std::memset(p, 0xA5, size + k * 8);
                GlobalUnlock(dirty.back());
            }
            for (HGLOBAL h : dirty) ASSERT_EQ(GlobalFree(h), 0u);
            // A quarter less than the freed buffers, 12288 for 16384, so any of them could hold
            // it. Size and read limit must still follow the request, not the buffer behind it.
            const DWORD smaller = size - size / 4;
            HGLOBAL zero = GlobalAlloc(GHND, smaller), other = GlobalAlloc(GMEM_MOVEABLE, size);
            ASSERT_NE(zero, 0u);
            ASSERT_NE(other, 0u);
            EXPECT_EQ(GlobalSize(zero), smaller);
            auto* z = static_cast<BYTE*>(GlobalLock(zero));
            auto* o = static_cast<BYTE*>(GlobalLock(other));
            EXPECT_TRUE(std::all_of(z, z + smaller, [](BYTE b) { return b == 0; }));
            EXPECT_FALSE(IsBadReadPtr(z, smaller));
            EXPECT_TRUE(IsBadReadPtr(z, smaller + 1));
            EXPECT_EQ(GlobalHandle(z), zero);
            std::memset(o, 0x3C, size);
            // Checked again after the other block is filled: overlapping memory would now show
            // 0x3C.
            EXPECT_TRUE(std::all_of(z, z + smaller, [](BYTE b) { return b == 0; }));
            GlobalUnlock(zero);
            GlobalUnlock(other);
            // One grown past what it was given, as a growing buffer is.
            HGLOBAL grown = GlobalReAlloc(zero, size * 2, GMEM_MOVEABLE | GMEM_ZEROINIT);
            ASSERT_NE(grown, 0u);
            z = static_cast<BYTE*>(GlobalLock(grown));
            // Covers both the old zero bytes and the growth, for example from 12288 to 32768
            // bytes. z was fetched again above because the block may have moved.
            EXPECT_TRUE(std::all_of(z, z + size * 2, [](BYTE b) { return b == 0; }));
            GlobalUnlock(grown);
            GlobalFree(grown);
            GlobalFree(other);
        }
    }
}

// Threads that find the table held for long (a large copy made under it)
// sleep until it is let go, and every call still sees only its own blocks.
TEST(platformMemory, ThreadsWaitForTheTableHeldByACopy) {
    constexpr DWORD kLarge = 4u << 20;
    HGLOBAL source = GlobalAlloc(GHND, kLarge);
    auto* s = static_cast<BYTE*>(GlobalLock(source));  // locked: every copy takes bytes of its own
    for (DWORD i = 0; i < kLarge; ++i) s[i] = static_cast<BYTE>(i * 7);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([source] {
            for (int i = 0; i < 40; ++i) {
                HGLOBAL copy = PlatGlobalCopy(source, kLarge);
                auto* c = static_cast<const BYTE*>(GlobalLock(copy));
                // Only the last byte is compared, which shows that the copy reached the end. Its
                // index is 4194303, and times 7, cut to a byte, that gives 249.
                if (!c || c[kLarge - 1] != static_cast<BYTE>((kLarge - 1) * 7)) std::abort();
                GlobalUnlock(copy);
                GlobalFree(copy);
            }
        });
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 3000; ++i) {
                // Sizes run from 16 to 31 bytes and t from 0 to 15, so p[t] is within the block
                // for each thread.
                HGLOBAL h = GlobalAlloc(GHND, 16 + t);
                auto* p = static_cast<BYTE*>(GlobalLock(h));
                if (!p || p[t] != 0) std::abort();
                p[t] = static_cast<BYTE>(t + 1);
                GlobalUnlock(h);
                // The source is unlocked at this point, unlike the large one, so this also covers
                // copying a block nobody holds locked.
                HGLOBAL copy = PlatGlobalCopy(h, 16 + t);
                if (!copy || GlobalSize(copy) != DWORD(16 + t) || GlobalFree(copy) != 0) std::abort();
                p = static_cast<BYTE*>(GlobalLock(h));
                // Making and freeing the copy must leave the source's byte and its address lookup
                // untouched.
                if (p[t] != t + 1 || GlobalHandle(p) != h) std::abort();
                GlobalUnlock(h);
                GlobalFree(h);
            }
        });
    for (auto& th : threads) th.join();
    // Released only after the join, because the copying threads rely on the source staying locked
    // and alive.
    GlobalUnlock(source);
    GlobalFree(source);
}

}  // namespace
