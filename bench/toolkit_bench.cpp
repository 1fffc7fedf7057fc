// Speed of the toolkit's heavy paths: the two-pass quantizer and the
// 24-to-8-bit conversion, on a photo-sized picture.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bitmap/toolkit.h"
#include "platform/win32.h"

namespace {

// A 24-bit DIB with smooth gradients, like a photograph's.
HGLOBAL gradientDib(int w, int h) {
    // Rows are padded to four bytes, so every row offset uses stride and not w * 3. At 1024 pixels
    // the two agree: 24576 bits are 3072 bytes.
    const DWORD stride = WIDTHBYTES(DWORD(w) * 24);
    // GHND zeroes the block, which leaves biCompression at BI_RGB and the colour counts at 0
    // without setting them.
    HGLOBAL dib = GlobalAlloc(GHND, sizeof(BITMAPINFOHEADER) + stride * DWORD(h));
    auto* hdr = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    hdr->biSize = sizeof(BITMAPINFOHEADER);
    hdr->biWidth = w;
    hdr->biHeight = h;
    hdr->biPlanes = 1;
    hdr->biBitCount = 24;
    hdr->biSizeImage = stride * DWORD(h);
    BYTE* bits = reinterpret_cast<BYTE*>(hdr + 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            BYTE* p = bits + y * stride + x * 3;
            p[0] = BYTE(x * 255 / w);
            p[1] = BYTE(y * 255 / h);
            // Red runs along the diagonal from 64 up to 190 at 1024 by 768: 1790 * 127 / 1792 is
            // 126, plus 64.
            p[2] = BYTE((x + y) * 127 / (w + h) + 64);
        }
    GlobalUnlock(dib);
    return dib;
}

}  // namespace

static void BM_ReduceDib2To8Bits(benchmark::State& state) {
    HGLOBAL dib = gradientDib(1024, 768);
    auto* hdr = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    // The input stays locked for the whole loop because ReduceDib2 takes a pointer, not a handle.
    // Freeing each result is part of the measured time.
    for (auto _ : state) {
        HGLOBAL out = 0;
        Int16 status = ReduceDib2(hdr, &out, 8, Int16(state.range(0)), 0, 0, nullptr);
        benchmark::DoNotOptimize(status);
        if (out) GlobalFree(out);
    }
    GlobalUnlock(dib);
    GlobalFree(dib);
}
// The argument is passed on as the dither setting, so both settings are timed.
BENCHMARK(BM_ReduceDib2To8Bits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

static void BM_DIB24To8(benchmark::State& state) {
    HGLOBAL dib = gradientDib(1024, 768);
    for (auto _ : state) {
        HGLOBAL out = DIB24To8(dib, 0);
        benchmark::DoNotOptimize(out);
        if (out) GlobalFree(out);
    }
    GlobalFree(dib);
}
BENCHMARK(BM_DIB24To8)->Unit(benchmark::kMillisecond);
