// Growing global blocks step by step, as the writers grow their outputs:
// every step keeps what was written, zero-fills what GMEM_ZEROINIT asks for,
// and leaves the block known by its handle and its new address only.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/win32.h"

namespace {

TEST(platformMemoryGrowth, StepwiseGrowthKeepsContentsAndZeroFillsEachStep) {
    for (UINT allocFlags : {UINT(GHND), UINT(GMEM_MOVEABLE)}) {
        HGLOBAL h = GlobalAlloc(allocFlags, 32768);
        ASSERT_NE(h, 0u);
        DWORD size = 32768;
        auto* p = static_cast<BYTE*>(GlobalLock(h));
        for (DWORD i = 0; i < size; ++i) p[i] = BYTE(i * 13 + 1);
        for (int step = 0; step < 40; ++step) {
            // Unlocked, as the encapsulation grows its block, and locked but allowed to move.
            const bool locked = step % 2 == 1;
            if (!locked) GlobalUnlock(h);
            const DWORD grown = size + 32768 + DWORD(step) * 4099;
            ASSERT_EQ(GlobalReAlloc(h, grown, GMEM_MOVEABLE | GMEM_ZEROINIT), h) << "step " << step;
            if (locked) GlobalUnlock(h);
            ASSERT_EQ(GlobalSize(h), grown);
            p = static_cast<BYTE*>(GlobalLock(h));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(GlobalHandle(p), h);
            for (DWORD i = 0; i < size; ++i) ASSERT_EQ(p[i], BYTE(i * 13 + 1)) << "step " << step << " at " << i;
            for (DWORD i = size; i < grown; ++i) ASSERT_EQ(p[i], 0) << "step " << step << " at " << i;
            for (DWORD i = size; i < grown; ++i) p[i] = BYTE(i * 13 + 1);
            size = grown;
        }
        EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 1u) << "the lock count is kept";
        GlobalUnlock(h);
        EXPECT_EQ(GlobalFree(h), 0u);
    }
}

TEST(platformMemoryGrowth, GrowingWithoutZeroInitKeepsContents) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 70000);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    for (DWORD i = 0; i < 70000; ++i) p[i] = BYTE(i ^ (i >> 8));
    GlobalUnlock(h);
    ASSERT_EQ(GlobalReAlloc(h, 5000000, GMEM_MOVEABLE), h);
    p = static_cast<BYTE*>(GlobalLock(h));
    for (DWORD i = 0; i < 70000; ++i) ASSERT_EQ(p[i], BYTE(i ^ (i >> 8))) << i;
    p[4999999] = 1;  // the new bytes are the block's
    EXPECT_FALSE(IsBadReadPtr(p + 4999000, 1000));
    EXPECT_TRUE(IsBadReadPtr(p + 4999000, 1001));
    GlobalUnlock(h);
    // Shrinking keeps the front, also after growth.
    ASSERT_EQ(GlobalReAlloc(h, 100, GMEM_MOVEABLE), h);
    p = static_cast<BYTE*>(GlobalLock(h));
    for (DWORD i = 0; i < 100; ++i) ASSERT_EQ(p[i], BYTE(i ^ (i >> 8))) << i;
    GlobalUnlock(h);
    GlobalFree(h);
}

}  // namespace
