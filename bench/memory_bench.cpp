// Cost of the layer's global memory calls, which every DIB passes through.
#include <benchmark/benchmark.h>

#include "platform/win32.h"

static void BM_GlobalAllocLockFree(benchmark::State& state) {
    const DWORD size = static_cast<DWORD>(state.range(0));
    for (auto _ : state) {
        // GHND asks for a movable, zero-filled block, so the handle needs GlobalLock to give an
        // address, and the time per size covers the clearing too.
        HGLOBAL h = GlobalAlloc(GHND, size);
        void* p = GlobalLock(h);
        benchmark::DoNotOptimize(p);
        GlobalUnlock(h);
        GlobalFree(h);
    }
}
BENCHMARK(BM_GlobalAllocLockFree)->Arg(64)->Arg(64 * 1024)->Arg(4 * 1024 * 1024);

static void BM_GlobalHandleLookup(benchmark::State& state) {
    const int blocks = static_cast<int>(state.range(0));
    HGLOBAL* hs = new HGLOBAL[blocks];
    for (int i = 0; i < blocks; ++i) hs[i] = GlobalAlloc(GHND, 256);
    // The middle block, index 8 of 16 or 2048 of 4096, stays locked through the loop because a
    // movable block's address holds only while locked.
    void* p = GlobalLock(hs[blocks / 2]);
    for (auto _ : state) benchmark::DoNotOptimize(GlobalHandle(p));
    GlobalUnlock(hs[blocks / 2]);
    for (int i = 0; i < blocks; ++i) GlobalFree(hs[i]);
    delete[] hs;
}
BENCHMARK(BM_GlobalHandleLookup)->Arg(16)->Arg(4096);
