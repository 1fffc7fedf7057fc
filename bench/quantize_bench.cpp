// The two-pass quantizer beside libjpeg-turbo's, the same well-known design:
// ReduceDib2 to 8 bits with Floyd-Steinberg dithering in process, against
// the time that djpeg's quantizer adds (djpeg -colors 256 -dither fs minus
// plain djpeg, whole processes, on the same 2048 x 2048 picture: the one
// plain djpeg gives). Both map the rows in the same order: ours in the
// DIB's order, so its DIB holds the top row first, djpeg's from the top.
// The colour of every pixel of ours is checked against djpeg's 256-colour
// BMP; reports the medians, the fastest and the median pair's ratio ours /
// djpeg's (below 1 is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "bench/pairs.h"
#include "bitmap/toolkit.h"
#include "platform/win32.h"

namespace {

using benchproc::run;

// A photograph-like picture: smooth colour fields, soft shading and some
// fine texture.
void writePicture(const std::string& path, int w, int h) {
    std::ofstream ppm(path, std::ios::binary);
    ppm << "P6\n" << w << " " << h << "\n255\n";
    std::vector<unsigned char> row(size_t(w) * 3);
    unsigned seed = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int((seed >> 16) & 15) - 8;
            const int r = (x * 255 / w + ((x / 97 + y / 131) % 3) * 40) % 256;
            const int g = (y * 255 / h + ((x * y) >> 14)) % 256;
            const int b = ((x + y) * 255 / (w + h) + ((x / 211) % 2) * 90) % 256;
            auto clip = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
            row[3 * size_t(x)] = clip(r + noise);
            row[3 * size_t(x) + 1] = clip(g + noise / 2);
            row[3 * size_t(x) + 2] = clip(b - noise);
        }
        ppm.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
    }
}

std::vector<char> fileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct Picture {
    std::string dir, jpeg;
    HGLOBAL dib = 0;
    std::vector<char> reduced;  // djpeg's 256-colour BMP
    std::string error;

    Picture() {
        if (!benchproc::haveTool("djpeg") || !benchproc::haveTool("cjpeg")) {
            error = "djpeg or cjpeg not installed";
            return;
        }
        dir = benchproc::tempFolder("quantize");
        const std::string ppm = dir + "/picture.ppm", bmp = dir + "/picture.bmp";
        jpeg = dir + "/picture.jpg";
        writePicture(ppm, 2048, 2048);
        const std::string reducedBmp = dir + "/reduced.bmp";
        if (run({"cjpeg", "-quality", "90", "-outfile", jpeg, ppm}).status != 0 ||
            run({"djpeg", "-bmp", "-outfile", bmp, jpeg}).status != 0 ||
            run({"djpeg", "-colors", "256", "-dither", "fs", "-bmp", "-outfile", reducedBmp, jpeg}).status != 0) {
            error = "cjpeg or djpeg failed";
            return;
        }
        reduced = fileBytes(reducedBmp);
        // The packed DIB is the BMP file without its 14-byte file header.
        std::vector<char> bytes = fileBytes(bmp);
        if (bytes.size() <= 14) {
            error = "no picture";
            return;
        }
        dib = GlobalAlloc(GHND, DWORD(bytes.size() - 14));
        auto* packed = static_cast<BYTE*>(GlobalLock(dib));
        std::memcpy(packed, bytes.data() + 14, bytes.size() - 14);
        // The rows turned over: the top row first in memory.
        const auto* hdr = reinterpret_cast<const BITMAPINFOHEADER*>(packed);
        const size_t stride = (size_t(hdr->biWidth) * 3 + 3) / 4 * 4;
        BYTE* rows = packed + hdr->biSize;
        for (LONG y = 0; y < hdr->biHeight / 2; ++y)
            std::swap_ranges(rows + size_t(y) * stride, rows + size_t(y + 1) * stride,
                             rows + size_t(hdr->biHeight - 1 - y) * stride);
        GlobalUnlock(dib);
    }
    ~Picture() {
        if (dib) GlobalFree(dib);
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
};

// Every pixel of our 8-bit DIB, its rows turned over, has the colour of
// djpeg's BMP's pixel.
bool sameColours(HGLOBAL ours, const std::vector<char>& bmp) {
    if (bmp.size() < 54) return false;
    const auto* theirs = reinterpret_cast<const BITMAPINFOHEADER*>(bmp.data() + 14);
    DWORD offset;
    std::memcpy(&offset, bmp.data() + 10, 4);
    const auto* mine = static_cast<const BITMAPINFOHEADER*>(GlobalLock(ours));
    bool same = theirs->biBitCount == 8 && mine->biBitCount == 8 && theirs->biWidth == mine->biWidth &&
                theirs->biHeight == mine->biHeight && theirs->biHeight > 0;
    const LONG w = mine->biWidth, h = mine->biHeight;
    const size_t stride = (size_t(w) + 3) / 4 * 4;
    if (same) same = size_t(offset) + stride * size_t(h) <= bmp.size();
    const auto* theirTable = reinterpret_cast<const RGBQUAD*>(bmp.data() + 14 + theirs->biSize);
    const auto* myTable = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(mine) + mine->biSize);
    const DWORD theirColours = theirs->biClrUsed ? theirs->biClrUsed : 256;
    const BYTE* theirRows = reinterpret_cast<const BYTE*>(bmp.data()) + offset;
    const BYTE* myRows = reinterpret_cast<const BYTE*>(myTable + 256);
    for (LONG y = 0; same && y < h; ++y)
        for (LONG x = 0; same && x < w; ++x) {
            const BYTE a = myRows[size_t(h - 1 - y) * stride + size_t(x)], b = theirRows[size_t(y) * stride + size_t(x)];
            same = b < theirColours && myTable[a].rgbRed == theirTable[b].rgbRed &&
                   myTable[a].rgbGreen == theirTable[b].rgbGreen && myTable[a].rgbBlue == theirTable[b].rgbBlue;
        }
    GlobalUnlock(ours);
    return same;
}

Picture& picture() {
    static Picture p;
    return p;
}

void BM_ReduceDib2BesideDjpeg(benchmark::State& state) {
    Picture& p = picture();
    if (!p.dib) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    state.SetLabel("2048x2048 24-bit to 256 colours, Floyd-Steinberg");
    auto* hdr = static_cast<BITMAPINFOHEADER*>(GlobalLock(p.dib));
    benchpairs::Timings t;
    bool checked = false, same = false;
    for (auto _ : state) {
        HGLOBAL out = 0;
        const auto start = std::chrono::steady_clock::now();
        const Int16 status = ReduceDib2(hdr, &out, 8, 1, 0, 0, nullptr);
        const double ours = benchpairs::seconds(start);
        if (status == 1 && !checked) {
            same = sameColours(out, p.reduced);
            checked = true;
        }
        if (out) GlobalFree(out);
        if (status != 1) {
            state.SkipWithError("ReduceDib2 failed");
            break;
        }
        const benchproc::Run q = run({"djpeg", "-colors", "256", "-dither", "fs", "-outfile", "/dev/null", p.jpeg});
        const benchproc::Run plain = run({"djpeg", "-outfile", "/dev/null", p.jpeg});
        t.add(ours, q.wall - plain.wall);
        state.SetIterationTime(ours);
    }
    GlobalUnlock(p.dib);
    if (checked && !same) return state.SkipWithError("the colours differ from djpeg's");
    benchpairs::report(state, t, "Quantizer 2048x2048 to 256 colours, FS: ours / djpeg's");
}
BENCHMARK(BM_ReduceDib2BesideDjpeg)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
