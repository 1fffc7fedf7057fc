// Decoding speed of QXTIF32's strip decoders beside libtiff's on the same
// files, in one process: LZW on pages that do not compress (noise) at 24, 8
// and 1 bits, and on a 4000 x 4000 RGB picture with the horizontal
// predictor; PackBits, Group 3 and Group 4 on a 10000 x 10000 bilevel page
// like a scanned one; and LZW on a 4000 x 4000 RGB picture drawn by
// ImageMagick and compressed by tiffcp (its own strips), without and with the
// predictor, where libtiff's rows go into a bottom-up BGR DIB as ours do.
// Each pair decodes the whole page into one new buffer (ours a DIB through
// the engine, libtiff its strips), the two in turn; the pixels of both are
// checked equal, and the counters give the medians, the fastest and the
// median pair's ratio (ours / libtiff's; below 1 is faster).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bench_process.h"
#include "bench/pairs.h"
#include "tiff/engine.h"

namespace {

struct Page {
    uint32_t width, height, rowsPerStrip;
    uint16_t bits, samples, compression, predictor, photometric;
    uint32_t t4;
    bool noise;  // random bytes: LZW finds nothing to shorten
    // Made by ImageMagick (a plasma picture) and compressed by tiffcp with
    // this -c argument, else written by libtiff; the peer of such a page puts
    // the rows it decodes into a bottom-up BGR DIB.
    const char* tiffcp = nullptr;
};

// ImageMagick's picture of the page's size, compressed by tiffcp as the
// page says (its own rows per strip).
std::string toolFixture(const char* name, const Page& p) {
    const std::string path = std::string("/tmp/qxtif_bench_") + name + "_" + std::to_string(getpid()) + ".tif";
    const std::string picture = path + ".none.tif";
    const std::string size = std::to_string(p.width) + "x" + std::to_string(p.height);
    const bool made = benchproc::run({"convert", "-size", size, "-seed", "7", "plasma:fractal", "-depth", "8",
                                      "-compress", "none", picture})
                              .status == 0 &&
                      benchproc::run({"tiffcp", "-c", p.tiffcp, picture, path}).status == 0;
    unlink(picture.c_str());
    return made ? path : std::string();
}

std::string fixture(const char* name, const Page& p) {
    std::string path = std::string("/tmp/qxtif_bench_") + name + "_" + std::to_string(getpid()) + ".tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    if (p.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, p.t4);
    if (p.predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, p.predictor);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
    const uint32_t w = p.width;
    std::vector<uint8_t> row((size_t(w) * p.bits * p.samples + 7) / 8);
    uint32_t seed = 7;
    auto rnd = [&] { return (seed = seed * 1103515245 + 12345) >> 16; };
    for (uint32_t y = 0; y < p.height; ++y) {
        if (p.noise) {
            for (auto& b : row) b = uint8_t(rnd());
        } else if (p.samples == 3) {
            for (uint32_t x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k)
                    row[3 * x + k] = uint8_t((x * (k + 1) + y * 2 + (x * y >> 9) + (rnd() & 7)) & 255);
        } else if (y % 40 == 0 || y % 40 > 24) {
            // Text lines: short black strokes between white gaps; margins white.
            std::fill(row.begin(), row.end(), 0);
        } else {
            std::fill(row.begin(), row.end(), 0);
            for (uint32_t x = 600; x < w - 600;) {
                x += 4 + rnd() % 30;
                uint32_t run = 1 + rnd() % 9;
                for (uint32_t k = 0; k < run && x + k < w; ++k) row[(x + k) / 8] |= uint8_t(0x80 >> ((x + k) % 8));
                x += run;
            }
        }
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
    return path;
}

const Page& page(const std::string& name) {
    static const std::map<std::string, Page> pages = {
        {"lzw24_noise", {2048, 2048, 16, 8, 3, COMPRESSION_LZW, 1, PHOTOMETRIC_RGB, 0, true}},
        {"lzw8_noise", {4096, 4096, 16, 8, 1, COMPRESSION_LZW, 1, PHOTOMETRIC_MINISBLACK, 0, true}},
        {"lzw1_noise", {8192, 8192, 64, 1, 1, COMPRESSION_LZW, 1, PHOTOMETRIC_MINISBLACK, 0, true}},
        {"lzw24_predictor", {4000, 4000, 16, 8, 3, COMPRESSION_LZW, 2, PHOTOMETRIC_RGB, 0, false}},
        {"packbits", {10000, 10000, 64, 1, 1, COMPRESSION_PACKBITS, 1, PHOTOMETRIC_MINISWHITE, 0, false}},
        {"g3", {10000, 10000, 64, 1, 1, COMPRESSION_CCITTFAX3, 1, PHOTOMETRIC_MINISWHITE, GROUP3OPT_2DENCODING, false}},
        {"g4", {10000, 10000, 64, 1, 1, COMPRESSION_CCITTFAX4, 1, PHOTOMETRIC_MINISWHITE, 0, false}},
        {"lzw24_tiffcp", {4000, 4000, 0, 8, 3, COMPRESSION_LZW, 1, PHOTOMETRIC_RGB, 0, false, "lzw"}},
        {"lzw24_tiffcp_predictor", {4000, 4000, 0, 8, 3, COMPRESSION_LZW, 2, PHOTOMETRIC_RGB, 0, false, "lzw:2"}},
    };
    return pages.at(name);
}

const std::string& file(const std::string& name) {
    static std::map<std::string, std::string> files;
    auto it = files.find(name);
    if (it != files.end()) return it->second;
    const Page& p = page(name);
    return files[name] = p.tiffcp ? toolFixture(name.c_str(), p) : fixture(name.c_str(), p);
}

// libtiff's strips of the whole page in one new buffer.
double libtiffSeconds(const std::string& path, std::vector<uint8_t>* keep) {
    TIFFSetWarningHandler(nullptr);
    auto start = std::chrono::steady_clock::now();
    TIFF* t = TIFFOpen(path.c_str(), "r");
    tmsize_t stripSize = TIFFStripSize(t);
    tstrip_t strips = TIFFNumberOfStrips(t);
    uint8_t* image = static_cast<uint8_t*>(std::malloc(size_t(stripSize) * strips));
    for (tstrip_t s = 0; s < strips; ++s) TIFFReadEncodedStrip(t, s, image + size_t(s) * stripSize, -1);
    TIFFClose(t);
    const double seconds = benchpairs::seconds(start);
    if (keep) keep->assign(image, image + size_t(stripSize) * strips);
    std::free(image);
    return seconds;
}

// libtiff's strips one at a time, their rows put into a new bottom-up
// 24-bit DIB as B, G, R; the rows top-down as decoded kept on request.
double libtiffDibSeconds(const std::string& path, std::vector<uint8_t>* keep) {
    TIFFSetWarningHandler(nullptr);
    auto start = std::chrono::steady_clock::now();
    TIFF* t = TIFFOpen(path.c_str(), "r");
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip > height) rowsPerStrip = height;
    const size_t rowBytes = size_t(width) * 3, stride = (rowBytes + 3) / 4 * 4;
    auto* strip = static_cast<uint8_t*>(std::malloc(size_t(TIFFStripSize(t))));
    auto* dib = static_cast<uint8_t*>(std::malloc(40 + stride * height));
    if (keep) keep->resize(rowBytes * height);
    for (uint32_t y = 0; y < height; y += rowsPerStrip) {
        const uint32_t rows = std::min(rowsPerStrip, height - y);
        TIFFReadEncodedStrip(t, TIFFComputeStrip(t, y, 0), strip, tmsize_t(rows * rowBytes));
        for (uint32_t k = 0; k < rows; ++k) {
            const uint8_t* from = strip + k * rowBytes;
            uint8_t* to = dib + 40 + size_t(height - 1 - y - k) * stride;
            for (uint32_t x = 0; x < width; ++x) {
                to[3 * x] = from[3 * x + 2];
                to[3 * x + 1] = from[3 * x + 1];
                to[3 * x + 2] = from[3 * x];
            }
            if (stride > rowBytes) std::memset(to + rowBytes, 0, stride - rowBytes);
            if (keep) std::memcpy(&(*keep)[size_t(y + k) * rowBytes], from, rowBytes);
        }
    }
    TIFFClose(t);
    std::free(strip);
    std::free(dib);
    return benchpairs::seconds(start);
}

// The page as a DIB through the engine, as the export reads it.
double ourSeconds(const std::string& path, HGLOBAL* keep) {
    auto start = std::chrono::steady_clock::now();
    HGLOBAL dib = 0;
    {
        TTIF engine;
        engine.ReadDIB(path.c_str(), 0, 0, 0, &dib, 0, nullptr);
    }
    const double seconds = benchpairs::seconds(start);
    if (keep && !*keep) {
        *keep = dib;
    } else if (dib) {
        GlobalFree(dib);
    }
    return seconds;
}

// The DIB's pixels against libtiff's rows: the DIB's level (through its
// table for up to 8 bits) of every sample, its rows bottom up, B,G,R.
bool samePixels(const Page& p, HGLOBAL dib, const std::vector<uint8_t>& rows) {
    if (!dib) return false;
    const auto* bi = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
    bool same = bi->biWidth == LONG(p.width) && std::abs(bi->biHeight) == LONG(p.height) &&
                bi->biBitCount == p.bits * p.samples;
    const DWORD entries = bi->biBitCount <= 8 ? (bi->biClrUsed ? bi->biClrUsed : 1u << bi->biBitCount) : 0;
    const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(bi) + bi->biSize);
    const BYTE* bits = reinterpret_cast<const BYTE*>(table + entries);
    const size_t stride = (size_t(p.width) * bi->biBitCount + 31) / 32 * 4;
    const size_t rowBytes = (size_t(p.width) * p.bits * p.samples + 7) / 8;
    const bool white0 = p.photometric == PHOTOMETRIC_MINISWHITE;
    for (uint32_t y = 0; same && y < p.height; ++y) {
        const BYTE* d = bits + size_t(bi->biHeight > 0 ? p.height - 1 - y : y) * stride;
        const uint8_t* t = &rows[size_t(y) * rowBytes];
        if (p.samples == 3) {
            for (uint32_t x = 0; same && x < p.width; ++x)
                same = d[3 * x] == t[3 * x + 2] && d[3 * x + 1] == t[3 * x + 1] && d[3 * x + 2] == t[3 * x];
        } else if (p.bits == 8) {
            for (uint32_t x = 0; same && x < p.width; ++x) same = table[d[x]].rgbGreen == t[x];
        } else {
            for (uint32_t x = 0; same && x < p.width; ++x) {
                const unsigned index = (d[x / 8] >> (7 - x % 8)) & 1, bit = (t[x / 8] >> (7 - x % 8)) & 1;
                same = table[index].rgbGreen == ((bit != 0) != white0 ? 255 : 0);
            }
        }
    }
    GlobalUnlock(dib);
    return same;
}

// The two decoders in turn; the first pair's outputs are compared.
void decode(benchmark::State& state, const char* name) {
    const std::string& path = file(name);
    if (path.empty()) return state.SkipWithError("the page could not be made");
    const bool toDib = page(name).tiffcp != nullptr;
    benchpairs::Timings t;
    HGLOBAL dib = 0;
    std::vector<uint8_t> rows;
    for (auto _ : state) {
        std::vector<uint8_t>* keep = rows.empty() ? &rows : nullptr;
        const double a = ourSeconds(path, &dib), b = toDib ? libtiffDibSeconds(path, keep) : libtiffSeconds(path, keep);
        t.add(a, b);
        state.SetIterationTime(a);
    }
    const bool same = samePixels(page(name), dib, rows);
    if (dib) GlobalFree(dib);
    if (!same) return state.SkipWithError("the decoded pixels differ");
    benchpairs::report(state, t, std::string("TIFF decode ") + name + ": ours / libtiff (in process)");
}

}  // namespace

BENCHMARK_CAPTURE(decode, lzw24_noise_2048, "lzw24_noise")->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, lzw8_noise_4096, "lzw8_noise")->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, lzw1_noise_8192, "lzw1_noise")->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, lzw24_predictor_4000, "lzw24_predictor")->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, lzw24_tiffcp_4000, "lzw24_tiffcp")->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, lzw24_tiffcp_predictor_4000, "lzw24_tiffcp_predictor")
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, packbits_1bit_10000, "packbits")->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, g3_2d_1bit_10000, "g3")->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, g4_1bit_10000, "g4")->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
