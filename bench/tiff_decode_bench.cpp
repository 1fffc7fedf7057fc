// Decoding speed of QXTIF32's strip decoders beside libtiff's on the same
// files: LZW on a 4000 x 4000 RGB picture, PackBits, Group 3 and Group 4 on
// a 10000 x 10000 bilevel page like a scanned one. Each pair runs in one
// process; the ratio (libtiff's time / ours) is printed as a counter.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tiff/engine.h"

namespace {

std::string fixture(const char* name, uint16_t compression, bool rgb, uint32_t t4) {
    std::string path = std::string("/tmp/qxtif_bench_") + name + ".tif";
    const uint32_t w = rgb ? 4000 : 10000, h = rgb ? 4000 : 10000;
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, rgb ? 8 : 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, rgb ? 3 : 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, t4);
    if (compression == COMPRESSION_LZW) TIFFSetField(t, TIFFTAG_PREDICTOR, 2);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rgb ? 16 : 64);
    std::vector<uint8_t> row(rgb ? w * 3 : w / 8);
    uint32_t seed = 7;
    auto rnd = [&] { return (seed = seed * 1103515245 + 12345) >> 16; };
    for (uint32_t y = 0; y < h; ++y) {
        if (rgb) {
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

const std::string& file(const std::string& name) {
    static std::map<std::string, std::string> files;
    auto it = files.find(name);
    if (it != files.end()) return it->second;
    std::string path;
    if (name == "lzw") path = fixture("lzw", COMPRESSION_LZW, true, 0);
    if (name == "packbits") path = fixture("packbits", COMPRESSION_PACKBITS, false, 0);
    if (name == "g3") path = fixture("g3", COMPRESSION_CCITTFAX3, false, GROUP3OPT_2DENCODING);
    if (name == "g4") path = fixture("g4", COMPRESSION_CCITTFAX4, false, 0);
    return files[name] = path;
}

double libtiffSeconds(const std::string& path) {
    TIFFSetWarningHandler(nullptr);
    auto start = std::chrono::steady_clock::now();
    // Like ours, the whole image lands in one new buffer.
    TIFF* t = TIFFOpen(path.c_str(), "r");
    tmsize_t stripSize = TIFFStripSize(t);
    tstrip_t strips = TIFFNumberOfStrips(t);
    uint8_t* image = static_cast<uint8_t*>(std::calloc(size_t(stripSize) * strips, 1));
    for (tstrip_t s = 0; s < strips; ++s) TIFFReadEncodedStrip(t, s, image + size_t(s) * stripSize, -1);
    std::free(image);
    TIFFClose(t);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ourSeconds(const std::string& path) {
    auto start = std::chrono::steady_clock::now();
    TTIF engine;
    HGLOBAL dib = 0;
    engine.ReadDIB(path.c_str(), 0, 0, 0, &dib, 0, nullptr);
    if (dib) GlobalFree(dib);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Alternates the two decoders and keeps each one's best time.
void decode(benchmark::State& state, const char* name) {
    const std::string& path = file(name);
    double ours = 1e9, theirs = 1e9;
    for (auto _ : state) {
        double a = ourSeconds(path), b = libtiffSeconds(path);
        ours = std::min(ours, a);
        theirs = std::min(theirs, b);
        state.SetIterationTime(a);
    }
    state.counters["ours_ms"] = ours * 1000;
    state.counters["libtiff_ms"] = theirs * 1000;
    state.counters["ratio"] = theirs / ours;  // above 1: faster than libtiff
}

}  // namespace

BENCHMARK_CAPTURE(decode, lzw_rgb_4000, "lzw")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, packbits_1bit_10000, "packbits")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, g3_2d_1bit_10000, "g3")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, g4_1bit_10000, "g4")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
