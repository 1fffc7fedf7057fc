// Encoding speed of QXTIF32's writer beside libtiff's on the same pictures:
// LZW on a 4000 x 4000 RGB picture, PackBits, Group 3 and Group 4 on a
// 10000 x 10000 bilevel page like a scanned one. Both write a whole page
// into memory with the same rows per strip; each pair runs in one process
// and the ratio (libtiff's time / ours) is printed as a counter.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tiff/engine.h"

namespace {

// One picture: the DIB we write and libtiff's top-down rows of it.
struct Picture {
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    bool rgb = false;
    HGLOBAL dib = 0;
    // These rows are packed without padding between them, unlike the DIB's, whose rows end on
    // 32-bit boundaries.
    std::vector<uint8_t> rows;  // libtiff: RGB, or 1 bit with 1 = black (min-is-white)
    size_t rowBytes = 0;
};

Picture makePicture(bool rgb) {
    Picture p;
    p.rgb = rgb;
    p.width = p.height = rgb ? 4000 : 10000;
    const uint32_t bits = rgb ? 24 : 1;
    p.rowBytes = (size_t(p.width) * bits + 7) / 8;
    // DIB rows are rounded up to whole 32-bit words: a bilevel row of 1250 bytes takes 1252, while
    // an RGB row of 12000 needs no padding.
    const size_t stride = (size_t(p.width) * bits + 31) / 32 * 4;
    // The writer's own strip rule: at most 200 strips of about 8 KB.
    uint64_t strips = std::min<uint64_t>(200, (p.rowBytes * p.height + 8095) / 8096);
    // Rounded up so that the strips cover every row. RGB: 48,000,000 bytes would make 5929 strips,
    // capped at 200, so 4000 rows give 20 a strip; the bilevel page is capped too and gets 50.
    p.rowsPerStrip = uint32_t((p.height + strips - 1) / strips);
    const DWORD entries = rgb ? 0 : 2;
    // GHND zeroes the block, so the padding bytes that the row copies below leave untouched are 0.
    p.dib = GlobalAlloc(GHND, DWORD(40 + 4 * entries + stride * p.height));
    auto* d = static_cast<BYTE*>(GlobalLock(p.dib));
    BITMAPINFOHEADER bi{};
    bi.biSize = 40;
    bi.biWidth = LONG(p.width);
    bi.biHeight = LONG(p.height);
    bi.biPlanes = 1;
    bi.biBitCount = WORD(bits);
    bi.biCompression = BI_RGB;
    bi.biClrUsed = entries;
    std::memcpy(d, &bi, 40);
    if (!rgb) {
        const RGBQUAD table[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        std::memcpy(d + 40, table, sizeof table);
    }
    BYTE* bitsStart = d + 40 + 4 * entries;
    p.rows.resize(p.rowBytes * p.height);
    // A fixed seed gives the same picture in every run, so times and sizes can be compared between
    // runs.
    uint32_t seed = 7;
    auto rnd = [&] { return (seed = seed * 1103515245 + 12345) >> 16; };
    std::vector<uint8_t> row(p.rowBytes);
    for (uint32_t y = 0; y < p.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        if (rgb) {
            for (uint32_t x = 0; x < p.width; ++x)
                for (int k = 0; k < 3; ++k)
                    row[3 * x + k] = uint8_t((x * (k + 1) + y * 2 + (x * y >> 9) + (rnd() & 7)) & 255);
        } else if (!(y % 40 == 0 || y % 40 > 24)) {
            // Text lines: short black strokes between white gaps; margins white.
            for (uint32_t x = 600; x < p.width - 600;) {
                x += 4 + rnd() % 30;
                uint32_t run = 1 + rnd() % 9;
                // The leftmost pixel is the byte's top bit: pixel 605 sets 0x04 in byte 75.
                for (uint32_t k = 0; k < run && x + k < p.width; ++k) row[(x + k) / 8] |= uint8_t(0x80 >> ((x + k) % 8));
                x += run;
            }
        }
        std::memcpy(&p.rows[y * p.rowBytes], row.data(), p.rowBytes);
        // A positive biHeight means bottom-up rows, so the top row, y = 0, goes last in the block.
        BYTE* out = bitsStart + size_t(p.height - 1 - y) * stride;
        if (rgb) {
            for (uint32_t x = 0; x < p.width; ++x) {
                out[3 * x] = row[3 * x + 2];
                out[3 * x + 1] = row[3 * x + 1];
                out[3 * x + 2] = row[3 * x];
            }
        } else {
            for (size_t i = 0; i < p.rowBytes; ++i) out[i] = BYTE(~row[i]);  // 1 = white in the DIB
        }
    }
    GlobalUnlock(p.dib);
    return p;
}

// Each picture is built on first use and kept, so the three bilevel benchmarks share one page. A
// map's elements do not move when others are added, so the returned reference stays valid.
const Picture& picture(bool rgb) {
    static std::map<bool, Picture> pictures;
    auto it = pictures.find(rgb);
    if (it != pictures.end()) return it->second;
    return pictures[rgb] = makePicture(rgb);
}

// libtiff writing into memory.
struct MemoryFile {
    // The vector's size is the file's length, which memSize reports and the seek from the end
    // starts at.
    std::vector<uint8_t> bytes;
    toff_t at = 0;
};
tmsize_t memRead(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t memWrite(thandle_t h, void* data, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    // Grows only when the write passes the end. libtiff goes back to patch offsets it wrote
    // earlier, and those writes must replace bytes in place: 4 bytes at 4 in a file of 100 leave
    // it at 100.
    if (f->at + n > f->bytes.size()) f->bytes.resize(f->at + n);
    std::memcpy(f->bytes.data() + f->at, data, size_t(n));
    f->at += n;
    return n;
}
toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    // Moving past the end does not lengthen the file; the next write does, and resize fills the
    // gap with zeros.
    f->at = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->at + off : f->bytes.size() + off;
    return f->at;
}
// Nothing to release: the MemoryFile belongs to the caller, who reads its size after the close.
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
// Returning 0 tells libtiff that the file cannot be mapped.
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

double libtiffSeconds(const Picture& p, uint16_t compression, size_t* bytes) {
    TIFFSetWarningHandler(nullptr);
    MemoryFile f;
    // Reserved before the clock starts, so output up to half the size of the raw rows costs no
    // reallocation in the timed part.
    f.bytes.reserve(p.rows.size() / 2);
    auto start = std::chrono::steady_clock::now();
    TIFF* t = TIFFClientOpen("bench", "w", &f, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.rgb ? 8 : 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.rgb ? 3 : 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // Must follow the compression tag, since libtiff knows this field only once the Group 3 codec
    // is chosen. The 2-D option is not set, so the rows are coded one-dimensionally, with fill
    // bits that end each EOL on a byte boundary.
    if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
    for (uint32_t y = 0, s = 0; y < p.height; y += p.rowsPerStrip, ++s) {
        uint32_t n = std::min(p.rowsPerStrip, p.height - y);
        TIFFWriteEncodedStrip(t, s, const_cast<uint8_t*>(&p.rows[y * p.rowBytes]), tmsize_t(n * p.rowBytes));
    }
    // The close writes the directory, so it belongs inside the timing and before the size is
    // taken.
    TIFFClose(t);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *bytes = f.bytes.size();
    return seconds;
}

double ourSeconds(const Picture& p, Int16 compression, size_t* bytes) {
    auto start = std::chrono::steady_clock::now();
    BYTE* image = nullptr;
    Int32 length = 0;
    {
        // The inner scope puts the engine's construction and destruction inside the timed part, as
        // libtiff's open and close are in its own.
        TTIF engine;
        engine.WriteDIBStream(&image, &length, compression, p.rgb ? 24 : 1, 0, p.dib, 0, nullptr);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *bytes = size_t(length);
    if (image) {
        // The engine hands back a pointer into a global block that the caller must free, so its
        // handle is looked up first. This happens after the clock has stopped.
        HGLOBAL block = GlobalHandle(image);
        GlobalUnlock(block);
        GlobalFree(block);
    }
    return seconds;
}

// Alternates the two encoders and keeps each one's best time.
void encode(benchmark::State& state, bool rgb, Int16 ours, uint16_t theirs) {
    const Picture& p = picture(rgb);
    // Starting values in seconds, far above a real run, so the first pair replaces them.
    double a = 1e9, b = 1e9;
    size_t ourBytes = 0, theirBytes = 0;
    for (auto _ : state) {
        double x = ourSeconds(p, ours, &ourBytes), y = libtiffSeconds(p, theirs, &theirBytes);
        a = std::min(a, x);
        b = std::min(b, y);
        // Only our time goes to the benchmark as its iteration time; libtiff's shows up in the
        // counters alone.
        state.SetIterationTime(x);
    }
    state.counters["ours_ms"] = a * 1000;
    state.counters["libtiff_ms"] = b * 1000;
    // Taken from the two best times, which may come from different pairs: 100 ms for ours and 150
    // ms for libtiff give 1.5.
    state.counters["ratio"] = b / a;  // above 1: faster than libtiff
    state.counters["ours_KB"] = double(ourBytes) / 1024;
    state.counters["libtiff_KB"] = double(theirBytes) / 1024;
}

}  // namespace

BENCHMARK_CAPTURE(encode, lzw_rgb_4000, true, Int16(5), uint16_t(COMPRESSION_LZW))
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
// The TIFF tag value for PackBits, 32773, does not fit a signed 16-bit integer; -32763 has the
// same bits (32773 - 65536).
BENCHMARK_CAPTURE(encode, packbits_1bit_10000, false, Int16(-32763), uint16_t(COMPRESSION_PACKBITS))
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode, g3_1bit_10000, false, Int16(3), uint16_t(COMPRESSION_CCITTFAX3))
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode, g4_1bit_10000, false, Int16(4), uint16_t(COMPRESSION_CCITTFAX4))
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
