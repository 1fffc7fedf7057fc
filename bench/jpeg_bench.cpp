// The memory stream written in the JPEG destination's 4096-byte pieces, and
// the encapsulation of JPEG frames: both should grow linearly with the size.
#include <benchmark/benchmark.h>

#include <vector>

#include "dicom/attributes/encapsulate.h"
#include "jpeg/memaccess.h"
#include "platform/win32.h"

namespace {

void BM_MemAccessAppendPieces(benchmark::State& state) {
    const long total = state.range(0);
    std::vector<unsigned char> piece(4096, 0x5A);
    for (auto _ : state) {
        HGLOBAL h = GlobalAlloc(GHND, 1);
        TMemAccess m(GlobalLock(h), 1);
        for (long done = 0; done < total; done += 4096) m.write(piece.data(), 4096);
        benchmark::DoNotOptimize(m.byteswrote());
        h = GlobalHandle(m.getbuffer());
        GlobalUnlock(h);
        GlobalFree(h);
    }
    state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(BM_MemAccessAppendPieces)->RangeMultiplier(4)->Range(1 << 20, 64 << 20)->Unit(benchmark::kMillisecond);

void BM_EncapsulateGreyFrames(benchmark::State& state) {
    const int rows = 512, cols = 512, frames = int(state.range(0));
    std::vector<unsigned char> pixels(size_t(rows) * cols * frames);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>((i * 7) ^ (i >> 9));
    for (auto _ : state) {
        EncapsulatePixelData e(pixels.data(), rows, cols, Int16(frames), 8, 10, 75);
        benchmark::DoNotOptimize(e.write());
        HGLOBAL h = GlobalHandle(e.getbuffer());
        GlobalUnlock(h);
        GlobalFree(h);
    }
    state.SetBytesProcessed(state.iterations() * long(pixels.size()));
}
BENCHMARK(BM_EncapsulateGreyFrames)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
