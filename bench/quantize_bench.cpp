// The two-pass quantizer beside libjpeg-turbo's, the same well-known design:
// ReduceDib2 to 8 bits with Floyd-Steinberg dithering in process, against
// the time that djpeg's quantizer adds (djpeg -colors 256 -dither fs minus
// plain djpeg, whole processes, on the same 2048 x 2048 picture). Reports
// the medians and the median ratio ours / djpeg's (below 1 is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_process.h"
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

struct Picture {
    std::string dir, jpeg;
    HGLOBAL dib = 0;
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
        if (run({"cjpeg", "-quality", "90", "-outfile", jpeg, ppm}).status != 0 ||
            run({"djpeg", "-bmp", "-outfile", bmp, jpeg}).status != 0) {
            error = "cjpeg or djpeg failed";
            return;
        }
        // The packed DIB is the BMP file without its 14-byte file header.
        std::ifstream f(bmp, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (bytes.size() <= 14) {
            error = "no picture";
            return;
        }
        dib = GlobalAlloc(GHND, DWORD(bytes.size() - 14));
        std::memcpy(GlobalLock(dib), bytes.data() + 14, bytes.size() - 14);
        GlobalUnlock(dib);
    }
    ~Picture() {
        if (dib) GlobalFree(dib);
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
};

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
    std::vector<double> ours, theirs, ratio;
    for (auto _ : state) {
        HGLOBAL out = 0;
        const auto start = std::chrono::steady_clock::now();
        const Int16 status = ReduceDib2(hdr, &out, 8, 1, 0, 0, nullptr);
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (out) GlobalFree(out);
        if (status != 1) {
            state.SkipWithError("ReduceDib2 failed");
            break;
        }
        const benchproc::Run q = run({"djpeg", "-colors", "256", "-dither", "fs", "-outfile", "/dev/null", p.jpeg});
        const benchproc::Run plain = run({"djpeg", "-outfile", "/dev/null", p.jpeg});
        const double quantizer = q.wall - plain.wall;
        ours.push_back(t);
        theirs.push_back(quantizer);
        ratio.push_back(quantizer > 0 ? t / quantizer : 0);
        state.SetIterationTime(t);
    }
    GlobalUnlock(p.dib);
    state.counters["ours_ms"] = benchproc::median(ours) * 1e3;
    state.counters["djpeg_quantizer_ms"] = benchproc::median(theirs) * 1e3;
    state.counters["ratio"] = benchproc::median(ratio);
}
BENCHMARK(BM_ReduceDib2BesideDjpeg)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
