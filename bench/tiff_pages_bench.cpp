// Work that grows with the page count and plain writes, QXTIF32 beside
// libtiff in one process on the same files:
// - every page of a 1,000-page TIFF read one call at a time (ours: one
//   ReadDIB per page, as a host calls readtiffiledib) against libtiff opening
//   the file once and reading each directory's strips in turn, and against
//   libtiff opening the file and setting the directory for each page;
// - an uncompressed page written to a new file (ours: WriteDIB) against
//   libtiff writing the same strips from its own top-down rows, and from the
//   same DIB turned into strips as a host of libtiff would;
// - every page of the same 1,000-page files as whole processes: the example
//   host tif2bmp -all (one readtiffiledib per page, each page to a BMP file)
//   against tiffcp -c none (each page decoded once, into one TIFF file).
// The ratio counters are libtiff's best time / ours: above 1, we are faster.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "bench/pairs.h"
#include "tiff/engine.h"

namespace {

using benchpairs::seconds;

constexpr int kPages = 1000;

// A page's rows, top-down as libtiff takes them.
std::vector<uint8_t> pageRows(uint32_t width, uint32_t height, uint16_t bits, uint32_t seed) {
    const size_t rowBytes = (size_t(width) * bits + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * height, 0);
    auto rnd = [&] { return (seed = seed * 1103515245 + 12345) >> 16; };
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = &rows[y * rowBytes];
        if (bits == 1) {
            // Lines of text: short strokes between wider gaps, margins white.
            if (y % 40 == 0 || y % 40 > 24) continue;
            for (uint32_t x = width / 12; x < width - width / 12;) {
                x += 4 + rnd() % 30;
                const uint32_t run = 1 + rnd() % 9;
                for (uint32_t k = 0; k < run && x + k < width; ++k) row[(x + k) / 8] |= uint8_t(0x80 >> ((x + k) % 8));
                x += run;
            }
        } else {
            for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t((i * 3 + y * 5 + (i * y >> 7) + (rnd() & 3)) & 255);
        }
    }
    return rows;
}

// ---- every page of a many-page file ----------------------------------------------

struct PagesFile {
    const char* name;
    uint32_t width, height;
    uint16_t bits, compression;
};

// Scanned documents (bilevel, Group 4, A4 at 200 dpi) and small grey pages
// (uncompressed), where finding the page weighs most.
const PagesFile kFax{"fax_g4", 1728, 2200, 1, COMPRESSION_CCITTFAX4};
const PagesFile kGrey{"grey_none", 256, 256, 8, COMPRESSION_NONE};

// The files made, removed when the program ends.
struct MadeFiles : std::map<std::string, std::string> {
    ~MadeFiles() {
        for (const auto& f : *this) unlink(f.second.c_str());
    }
};

const std::string& pagesFile(const PagesFile& f) {
    static MadeFiles made;
    auto it = made.find(f.name);
    if (it != made.end()) return it->second;
    std::string path = std::string("/tmp/qxtif_bench_pages_") + f.name + "_" + std::to_string(getpid()) + ".tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    const size_t rowBytes = (size_t(f.width) * f.bits + 7) / 8;
    const uint32_t rowsPerStrip = f.bits == 1 ? 128 : 32;
    for (int page = 0; page < kPages; ++page) {
        std::vector<uint8_t> rows = pageRows(f.width, f.height, f.bits, uint32_t(page * 7919 + 1));
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, f.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, f.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, f.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, f.bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, f.compression);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(page), uint16_t(kPages));
        for (uint32_t y = 0, s = 0; y < f.height; y += rowsPerStrip, ++s) {
            const uint32_t n = std::min(rowsPerStrip, f.height - y);
            TIFFWriteEncodedStrip(t, s, &rows[y * rowBytes], tmsize_t(n * rowBytes));
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return made[f.name] = path;
}

// Each page's strips decoded into one buffer of the page's size, as ours
// decodes each page into a new DIB.
size_t libtiffReadPage(TIFF* t) {
    const tmsize_t stripSize = TIFFStripSize(t);
    const tstrip_t strips = TIFFNumberOfStrips(t);
    auto* image = static_cast<uint8_t*>(std::calloc(size_t(stripSize) * strips, 1));
    size_t got = 0;
    for (tstrip_t s = 0; s < strips; ++s) {
        const tmsize_t n = TIFFReadEncodedStrip(t, s, image + size_t(s) * stripSize, -1);
        if (n > 0) got += size_t(n);
    }
    std::free(image);
    return got;
}

double libtiffSequential(const std::string& path, int* pages) {
    TIFFSetWarningHandler(nullptr);
    const auto start = std::chrono::steady_clock::now();
    TIFF* t = TIFFOpen(path.c_str(), "r");
    *pages = 0;
    do {
        if (libtiffReadPage(t)) ++*pages;
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return seconds(start);
}

double libtiffPerPage(const std::string& path, int* pages) {
    TIFFSetWarningHandler(nullptr);
    const auto start = std::chrono::steady_clock::now();
    *pages = 0;
    for (int page = 0; page < kPages; ++page) {
        TIFF* t = TIFFOpen(path.c_str(), "r");
        if (TIFFSetDirectory(t, tdir_t(page)) && libtiffReadPage(t)) ++*pages;
        TIFFClose(t);
    }
    return seconds(start);
}

double oursEveryPage(const std::string& path, int* pages) {
    const auto start = std::chrono::steady_clock::now();
    *pages = 0;
    for (int page = 0; page < kPages; ++page) {
        TTIF engine;
        HGLOBAL dib = 0;
        if (engine.ReadDIB(path.c_str(), 0, 0, Int16(page), &dib, 0, nullptr) == 1 && dib) ++*pages;
        if (dib) GlobalFree(dib);
    }
    return seconds(start);
}

void everyPage(benchmark::State& state, const PagesFile* f) {
    const std::string& path = pagesFile(*f);
    double ours = 1e9, sequential = 1e9, perPage = 1e9;
    int oursPages = 0, theirPages = 0, perPages = 0;
    for (auto _ : state) {
        const double a = oursEveryPage(path, &oursPages);
        const double b = libtiffSequential(path, &theirPages);
        const double c = libtiffPerPage(path, &perPages);
        ours = std::min(ours, a);
        sequential = std::min(sequential, b);
        perPage = std::min(perPage, c);
        state.SetIterationTime(a);
    }
    if (oursPages != kPages || theirPages != kPages || perPages != kPages)
        state.SkipWithError("not every page was read");
    state.counters["ours_ms"] = ours * 1000;
    state.counters["libtiff_ms"] = sequential * 1000;
    state.counters["libtiff_perpage_ms"] = perPage * 1000;
    state.counters["ratio"] = sequential / ours;
    state.counters["ratio_perpage"] = perPage / ours;
}

// ---- uncompressed writes ----------------------------------------------------------

struct Picture {
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t bits = 0;
    std::vector<uint8_t> rows;  // top-down; RGB, grey, or 1 bit with 1 = black
    size_t rowBytes = 0;
    HGLOBAL dib = 0;            // the same picture, bottom-up
};

// The DIB as our writer takes it: BGR, a grey ramp, or 1 bit with 1 = white.
HGLOBAL makeDib(const Picture& p) {
    const DWORD entries = p.bits == 24 ? 0 : 1u << p.bits;
    const size_t stride = (size_t(p.width) * p.bits + 31) / 32 * 4;
    HGLOBAL h = GlobalAlloc(GHND, DWORD(40 + 4 * entries + stride * p.height));
    auto* d = static_cast<BYTE*>(GlobalLock(h));
    BITMAPINFOHEADER bi{};
    bi.biSize = 40;
    bi.biWidth = LONG(p.width);
    bi.biHeight = LONG(p.height);
    bi.biPlanes = 1;
    bi.biBitCount = p.bits;
    bi.biCompression = BI_RGB;
    bi.biClrUsed = entries;
    std::memcpy(d, &bi, 40);
    auto* table = reinterpret_cast<RGBQUAD*>(d + 40);
    for (DWORD i = 0; i < entries; ++i) {
        const BYTE v = BYTE(entries == 2 ? (i ? 0 : 255) : i);  // 1 bit: entry 0 white
        table[i] = RGBQUAD{v, v, v, 0};
    }
    BYTE* bits = d + 40 + 4 * entries;
    for (uint32_t y = 0; y < p.height; ++y) {
        const uint8_t* in = &p.rows[y * p.rowBytes];
        BYTE* out = bits + size_t(p.height - 1 - y) * stride;
        if (p.bits == 24) {
            for (uint32_t x = 0; x < p.width; ++x) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
        } else {
            std::memcpy(out, in, p.rowBytes);
        }
    }
    GlobalUnlock(h);
    return h;
}

const Picture& picture(uint16_t bits) {
    static std::map<uint16_t, Picture> pictures;
    auto it = pictures.find(bits);
    if (it != pictures.end()) return it->second;
    Picture p;
    p.bits = bits;
    p.width = p.height = bits == 1 ? 10000 : 4000;
    p.rowBytes = (size_t(p.width) * bits + 7) / 8;
    // 24 bits: the samples of three grey rows side by side.
    p.rows = bits == 24 ? pageRows(p.width * 3, p.height, 8, 11) : pageRows(p.width, p.height, bits, 11);
    // The writer's own strip rule: at most 200 strips of about 8 KB.
    const uint64_t strips = std::min<uint64_t>(200, (p.rowBytes * p.height + 8095) / 8096);
    p.rowsPerStrip = uint32_t((p.height + strips - 1) / strips);
    p.dib = makeDib(p);
    return pictures[bits] = std::move(p);
}

std::string writePath(const char* who) {
    return std::string("/tmp/qxtif_bench_write_") + who + "_" + std::to_string(getpid()) + ".tif";
}

// A new file for libtiff with the picture's fields, uncompressed.
TIFF* openForWrite(const Picture& p, const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits == 24 ? 8 : p.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.bits == 24 ? 3 : 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 p.bits == 24 ? PHOTOMETRIC_RGB : p.bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
    return t;
}

double libtiffWrite(const Picture& p, const std::string& path) {
    TIFFSetWarningHandler(nullptr);
    unlink(path.c_str());
    const auto start = std::chrono::steady_clock::now();
    TIFF* t = openForWrite(p, path);
    for (uint32_t y = 0, s = 0; y < p.height; y += p.rowsPerStrip, ++s) {
        const uint32_t n = std::min(p.rowsPerStrip, p.height - y);
        TIFFWriteEncodedStrip(t, s, const_cast<uint8_t*>(&p.rows[y * p.rowBytes]), tmsize_t(n * p.rowBytes));
    }
    TIFFClose(t);
    return seconds(start);
}

// libtiff writing the DIB as a host of it would: each strip's rows turned
// top-down (and RGB) into one buffer, then written.
double libtiffWriteDib(const Picture& p, const std::string& path) {
    TIFFSetWarningHandler(nullptr);
    unlink(path.c_str());
    const auto* d = static_cast<const BYTE*>(GlobalLock(p.dib));
    const DWORD entries = p.bits == 24 ? 0 : 1u << p.bits;
    const BYTE* bits = d + 40 + 4 * entries;
    const size_t stride = (size_t(p.width) * p.bits + 31) / 32 * 4;
    const auto start = std::chrono::steady_clock::now();
    TIFF* t = openForWrite(p, path);
    std::vector<uint8_t> strip(p.rowBytes * p.rowsPerStrip);
    for (uint32_t y = 0, s = 0; y < p.height; y += p.rowsPerStrip, ++s) {
        const uint32_t n = std::min(p.rowsPerStrip, p.height - y);
        for (uint32_t k = 0; k < n; ++k) {
            const BYTE* in = bits + size_t(p.height - 1 - y - k) * stride;
            uint8_t* out = &strip[k * p.rowBytes];
            if (p.bits != 24) {
                std::memcpy(out, in, p.rowBytes);
                continue;
            }
            for (uint32_t x = 0; x < p.width; ++x, in += 3, out += 3) {
                const BYTE b = in[0], g = in[1], r = in[2];
                out[0] = r;
                out[1] = g;
                out[2] = b;
            }
        }
        TIFFWriteEncodedStrip(t, s, strip.data(), tmsize_t(n * p.rowBytes));
    }
    TIFFClose(t);
    const double elapsed = seconds(start);
    GlobalUnlock(p.dib);
    return elapsed;
}

double oursWrite(const Picture& p, const std::string& path) {
    unlink(path.c_str());
    const auto start = std::chrono::steady_clock::now();
    TTIF engine;
    engine.WriteDIB(path.c_str(), 1, Int16(p.bits), 0, p.dib, 0, nullptr);
    return seconds(start);
}

long fileSize(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fclose(f);
    return n;
}

void writeNone(benchmark::State& state, uint16_t bits) {
    const Picture& p = picture(bits);
    const std::string ourPath = writePath("ours"), theirPath = writePath("libtiff");
    double ours = 1e9, theirs = 1e9, fromDib = 1e9;
    for (auto _ : state) {
        const double c = libtiffWriteDib(p, theirPath), b = libtiffWrite(p, theirPath), a = oursWrite(p, ourPath);
        ours = std::min(ours, a);
        theirs = std::min(theirs, b);
        fromDib = std::min(fromDib, c);
        state.SetIterationTime(a);
    }
    const long ourBytes = fileSize(ourPath), theirBytes = fileSize(theirPath);
    if (ourBytes < long(p.rows.size())) state.SkipWithError("our file is short");
    state.counters["ours_ms"] = ours * 1000;
    state.counters["libtiff_ms"] = theirs * 1000;
    state.counters["libtiff_dib_ms"] = fromDib * 1000;
    state.counters["ratio"] = theirs / ours;
    state.counters["ratio_dib"] = fromDib / ours;
    state.counters["ours_KB"] = double(ourBytes) / 1024;
    state.counters["libtiff_KB"] = double(theirBytes) / 1024;
    unlink(ourPath.c_str());
    unlink(theirPath.c_str());
}

// ---- every page, whole processes ---------------------------------------------------

void everyPageProcess(benchmark::State& state, const PagesFile* f) {
    const std::string& path = pagesFile(*f);
    const std::string host = std::string(QX_EXAMPLES_DIR) + "/tif2bmp";
    if (!benchproc::haveTool("tiffcp") || access(host.c_str(), X_OK) != 0) {
        state.SkipWithError("tif2bmp or tiffcp is missing");
        return;
    }
    const std::string dir = benchproc::tempFolder(std::string("pages_") + f->name);
    benchproc::Pairs pairs;
    for (auto _ : state) {
        const benchproc::Run ours = benchproc::runMeasured({host, "-all", path, dir + "/page.bmp"}, dir + "/peak");
        const benchproc::Run peer =
            benchproc::runMeasured({"tiffcp", "-c", "none", path, dir + "/pages.tif"}, dir + "/peak");
        std::remove((dir + "/pages.tif").c_str());
        pairs.add(ours, peer);
        state.SetIterationTime(ours.wall);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    if (pairs.failures) state.SkipWithError("a run failed");
    const double ours = *std::min_element(pairs.ours.begin(), pairs.ours.end());
    const double peer = *std::min_element(pairs.peer.begin(), pairs.peer.end());
    state.counters["ours_ms"] = ours * 1000;
    state.counters["tiffcp_ms"] = peer * 1000;
    state.counters["ratio"] = peer / ours;
    state.counters["ours_MiB"] = benchproc::median(pairs.oursPeak);
    state.counters["tiffcp_MiB"] = benchproc::median(pairs.peerPeak);
}

}  // namespace

BENCHMARK_CAPTURE(everyPage, fax_g4_1000_pages, &kFax)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(everyPage, grey_256_1000_pages, &kGrey)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeNone, rgb_4000, uint16_t(24))->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeNone, grey_4000, uint16_t(8))->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeNone, bilevel_10000, uint16_t(1))->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(everyPageProcess, fax_g4_1000_pages, &kFax)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(everyPageProcess, grey_256_1000_pages, &kGrey)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
