// The memory stream written in the JPEG destination's 4096-byte pieces, and
// the encapsulation of JPEG frames: both should grow linearly with the size.
// JPEG writing beside libjpeg on a 2048 x 2048 RGB picture, like with like:
// the example host bmp2dcm -syntax jpeg against cjpeg -quality 75 -smooth 10
// as whole processes on the same BMP file, and our encapsulation against
// libjpeg compressing the same rows into memory, in process. Each pair checks
// that both wrote the same JPEG stream.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "bench/outputs.h"
#include "bench/pairs.h"
#include "dicom/attributes/encapsulate.h"
#include "jpeg/memaccess.h"
#include "platform/win32.h"

namespace {

using benchout::fileBytes;

const int kSide = 2048;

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

// ---- JPEG write beside libjpeg ----------------------------------------------------------

// A photograph-like picture, R,G,B rows top first.
std::vector<unsigned char> picture() {
    std::vector<unsigned char> rgb(size_t(kSide) * kSide * 3);
    unsigned r = 12345;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            for (int s = 0; s < 3; ++s) {
                r = r * 1103515245u + 12345u;
                const double v = 128 + 60 * std::sin(x / (37.0 + 9 * s)) + 50 * std::cos(y / (53.0 - 7 * s)) +
                                 int((r >> 16) % 17) - 8;
                rgb[(size_t(y) * kSide + x) * 3 + s] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return rgb;
}

// The fragments that follow an offset table, joined; the zero byte that evens
// a stream's last fragment is dropped behind its end-of-image.
std::vector<unsigned char> joinFragments(const unsigned char* p, size_t n) {
    std::vector<unsigned char> out;
    auto le16 = [&](size_t at) { return unsigned(p[at] | p[at + 1] << 8); };
    auto le32 = [&](size_t at) { return size_t(le16(at)) | size_t(le16(at + 2)) << 16; };
    size_t at = 0;
    bool table = true;
    while (at + 8 <= n && le16(at) == 0xFFFE && le16(at + 2) == 0xE000) {
        const size_t len = le32(at + 4);
        if (at + 8 + len > n) return {};
        if (!table) out.insert(out.end(), p + at + 8, p + at + 8 + len);
        table = false;
        at += 8 + len;
    }
    if (out.size() >= 3 && out.back() == 0 && out[out.size() - 3] == 0xFF && out[out.size() - 2] == 0xD9)
        out.pop_back();
    return out;
}

// The JPEG stream of a one-frame DICOM file in explicit VR little endian.
std::vector<unsigned char> streamOfDicom(const std::string& path) {
    const std::vector<unsigned char> f = fileBytes(path);
    static const unsigned char pixelData[] = {0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const auto it = std::search(f.begin(), f.end(), std::begin(pixelData), std::end(pixelData));
    if (it == f.end()) return {};
    const size_t at = size_t(it - f.begin()) + sizeof pixelData;
    return joinFragments(f.data() + at, f.size() - at);
}

struct WriteFixture {
    std::string dir, bmp, host, error;
    std::vector<unsigned char> rgb;  // R,G,B rows top first, stride 3 x kSide (a multiple of 4)

    WriteFixture() {
        host = benchproc::ownFolder() + "/../examples/bmp2dcm";
        if (!benchproc::haveTool("cjpeg")) {
            error = "cjpeg not installed";
            return;
        }
        dir = benchproc::tempFolder("jpegwrite");
        bmp = dir + "/rgb.bmp";
        rgb = picture();
        // A bottom-up 24-bit BMP without a resolution, so that both JFIF
        // headers say the same.
        const unsigned stride = kSide * 3, image = stride * kSide;
        unsigned char header[54] = {'B', 'M'};
        auto put32 = [&](int at, unsigned v) {
            for (int k = 0; k < 4; ++k) header[at + k] = static_cast<unsigned char>(v >> (8 * k));
        };
        put32(2, 54 + image);
        put32(10, 54);
        put32(14, 40);
        put32(18, kSide);
        put32(22, kSide);
        header[26] = 1;
        header[28] = 24;
        put32(34, image);
        std::ofstream out(bmp, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        std::vector<unsigned char> row(stride);
        for (int y = kSide - 1; y >= 0; --y) {
            const unsigned char* src = &rgb[size_t(y) * stride];
            for (int x = 0; x < kSide; ++x) {
                row[3 * x] = src[3 * x + 2];
                row[3 * x + 1] = src[3 * x + 1];
                row[3 * x + 2] = src[3 * x];
            }
            out.write(reinterpret_cast<const char*>(row.data()), stride);
        }
        if (!out) error = "cannot write the BMP file";
    }
    ~WriteFixture() {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
};

WriteFixture& writeFixture() {
    static WriteFixture f;
    return f;
}

// Whole processes: bmp2dcm -syntax jpeg and cjpeg on the same BMP file.
void BM_JpegWriteProcess_Bmp2dcmVsCjpeg(benchmark::State& state) {
    WriteFixture& f = writeFixture();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const std::string ours = f.dir + "/ours.dcm", peer = f.dir + "/peer.jpg";
    benchpairs::Timings t;
    for (auto _ : state) {
        const benchproc::Run a = benchproc::run({f.host, "-syntax", "jpeg", ours, f.bmp});
        const benchproc::Run b =
            benchproc::run({"cjpeg", "-quality", "75", "-smooth", "10", "-outfile", peer, f.bmp});
        if (a.status != 0 || b.status != 0) return state.SkipWithError("a command failed");
        t.add(a.wall, b.wall);
        state.SetIterationTime(a.wall);
    }
    const std::vector<unsigned char> mine = streamOfDicom(ours), theirs = fileBytes(peer);
    if (mine.empty() || mine != theirs) return state.SkipWithError("the JPEG streams differ");
    benchpairs::report(state, t, "JPEG write 2048x2048 RGB: bmp2dcm -syntax jpeg / cjpeg (processes)");
}
BENCHMARK(BM_JpegWriteProcess_Bmp2dcmVsCjpeg)->UseManualTime()->Iterations(31)->Unit(benchmark::kMillisecond);

// libjpeg's compressor into memory, set as cjpeg sets it for these options.
std::vector<unsigned char> libjpegCompress(const unsigned char* rgb) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = kSide;
    cinfo.image_height = kSide;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    cinfo.smoothing_factor = 10;
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW rows[16];
    while (cinfo.next_scanline < cinfo.image_height) {
        const JDIMENSION n = std::min<JDIMENSION>(16, cinfo.image_height - cinfo.next_scanline);
        for (JDIMENSION k = 0; k < n; ++k)
            rows[k] = const_cast<JSAMPROW>(rgb + size_t(cinfo.next_scanline + k) * kSide * 3);
        jpeg_write_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<unsigned char> bytes(out, out + size);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

// In process: the encapsulation of the same R,G,B rows beside libjpeg.
void BM_JpegWriteInProcess_EncapsulateVsLibjpeg(benchmark::State& state) {
    WriteFixture& f = writeFixture();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    benchpairs::Timings t;
    std::vector<unsigned char> mine, theirs;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        {
            EncapsulatePixelData e(f.rgb.data(), kSide, kSide, 1, 24, 10, 75, true);
            const Uint32 n = e.write();
            if (mine.empty() && n) mine = joinFragments(e.getbuffer(), n);
            if (HGLOBAL h = e.getbuffer() ? GlobalHandle(e.getbuffer()) : 0) {
                GlobalUnlock(h);
                GlobalFree(h);
            }
        }
        const double a = benchpairs::seconds(start);
        start = std::chrono::steady_clock::now();
        std::vector<unsigned char> bytes = libjpegCompress(f.rgb.data());
        const double b = benchpairs::seconds(start);
        if (theirs.empty()) theirs.swap(bytes);
        t.add(a, b);
        state.SetIterationTime(a);
    }
    if (mine.empty() || mine != theirs) return state.SkipWithError("the JPEG streams differ");
    benchpairs::report(state, t, "JPEG write 2048x2048 RGB: encapsulation / libjpeg (in process)");
}
BENCHMARK(BM_JpegWriteInProcess_EncapsulateVsLibjpeg)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
