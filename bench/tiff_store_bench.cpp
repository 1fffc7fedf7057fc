// What storing its files costs QXTIF32's writes. Every write to a file
// stores it before a rename or a link puts it in place (FlushFileBuffers,
// fsync below) and stores the folder after a rename. Each case runs four
// ways in one process on the same pages, in turn:
// - ours as built (stored);
// - ours with fsync made a no-op here (this program defines fsync, which the
//   services layer then calls): the same writes, nothing stored;
// - libtiff giving the same promise: a new file written beside the target,
//   stored, renamed over it and its folder stored; an append stored;
// - libtiff as its hosts use it: written in place, nothing stored.
// Cases: a new Group 4 fax page (A4, 200 dpi) and a new 10000 x 10000
// uncompressed bilevel page (12 MB), a fax page appended to a 3-page file and
// inserted as its second page. Both files are checked to hold the same pages.
// Counters: the best times, the median cost of the stores (ours stored less
// ours unstored), the fsync calls per write, and the ratios libtiff's stored
// time / ours, best and median (above 1: faster than libtiff).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tiff/engine.h"
#include "bench/pairs.h"
#include "bench/storeswitch.h"

namespace {

using benchpairs::seconds;
using storeswitch::fsyncCalls;
using storeswitch::putInPlace;
using storeswitch::storeFd;
using storeswitch::storing;

// A bilevel page: top-down rows, 1 = black, and the same picture as our
// writer takes it (bottom-up DIB, entry 0 white).
struct Page {
    uint32_t width = 0, height = 0;
    size_t rowBytes = 0;
    std::vector<uint8_t> rows;
    HGLOBAL dib = 0;
};

Page makePage(uint32_t width, uint32_t height, uint32_t seed) {
    Page p;
    p.width = width;
    p.height = height;
    p.rowBytes = (width + 7) / 8;
    p.rows.assign(p.rowBytes * height, 0);
    auto rnd = [&] { return (seed = seed * 1103515245 + 12345) >> 16; };
    for (uint32_t y = 0; y < height; ++y) {
        // Lines of text: short strokes between wider gaps, margins white.
        if (y % 40 == 0 || y % 40 > 24) continue;
        uint8_t* row = &p.rows[y * p.rowBytes];
        for (uint32_t x = width / 12; x < width - width / 12;) {
            x += 4 + rnd() % 30;
            const uint32_t run = 1 + rnd() % 9;
            for (uint32_t k = 0; k < run && x + k < width; ++k) row[(x + k) / 8] |= uint8_t(0x80 >> ((x + k) % 8));
            x += run;
        }
    }
    const size_t stride = (size_t(width) + 31) / 32 * 4;
    p.dib = GlobalAlloc(GHND, DWORD(40 + 8 + stride * height));
    auto* d = static_cast<BYTE*>(GlobalLock(p.dib));
    BITMAPINFOHEADER bi{};
    bi.biSize = 40;
    bi.biWidth = LONG(width);
    bi.biHeight = LONG(height);
    bi.biPlanes = 1;
    bi.biBitCount = 1;
    bi.biCompression = BI_RGB;
    bi.biClrUsed = 2;
    std::memcpy(d, &bi, 40);
    const RGBQUAD table[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    std::memcpy(d + 40, table, sizeof table);
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(d + 48 + size_t(height - 1 - y) * stride, &p.rows[y * p.rowBytes], p.rowBytes);
    GlobalUnlock(p.dib);
    return p;
}

const Page& faxPage(int k) {
    static std::vector<Page> pages;
    while (int(pages.size()) <= k) pages.push_back(makePage(1728, 2200, uint32_t(pages.size() * 7919 + 3)));
    return pages[size_t(k)];
}

const Page& largePage() {
    static const Page p = makePage(10000, 10000, 11);
    return p;
}

// ---- libtiff --------------------------------------------------------------------

// One page written by libtiff: our writer's strip rule (about 8 KB of rows a
// strip, at most 200 strips).
void libtiffPage(TIFF* t, const Page& p, uint16_t compression) {
    const uint64_t strips = std::min<uint64_t>(200, (p.rowBytes * p.height + 8095) / 8096);
    const uint32_t rowsPerStrip = uint32_t((p.height + strips - 1) / strips);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    for (uint32_t y = 0, s = 0; y < p.height; y += rowsPerStrip, ++s) {
        const uint32_t n = std::min(rowsPerStrip, p.height - y);
        TIFFWriteEncodedStrip(t, s, const_cast<uint8_t*>(&p.rows[y * p.rowBytes]), tmsize_t(n * p.rowBytes));
    }
    TIFFWriteDirectory(t);
}

// A page of one TIFF copied into another as stored, strips undecoded.
void libtiffCopyPage(TIFF* in, TIFF* out) {
    uint32_t width = 0, height = 0, rows = 0;
    uint16_t bits = 1, samples = 1, photometric = 0, compression = 1, fill = 1, planar = 1;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(in, TIFFTAG_FILLORDER, &fill);
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rows);
    TIFFSetField(out, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(out, TIFFTAG_FILLORDER, fill);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rows);
    std::vector<uint8_t> strip;
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(in); ++s) {
        uint64_t* counts = nullptr;
        TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &counts);
        strip.resize(size_t(counts[s]));
        const tmsize_t n = TIFFReadRawStrip(in, s, strip.data(), tmsize_t(strip.size()));
        TIFFWriteRawStrip(out, s, strip.data(), n);
    }
    TIFFWriteDirectory(out);
}

enum class Op { New, Append, Insert };

struct Case {
    Op op;
    bool large;  // the 12 MB uncompressed page, else a Group 4 fax page
};

void libtiffRun(const Case& c, const std::string& path, bool stored) {
    TIFFSetWarningHandler(nullptr);
    const Page& page = c.large ? largePage() : faxPage(3);
    const uint16_t compression = c.large ? COMPRESSION_NONE : COMPRESSION_CCITTFAX4;
    const std::string work = stored ? path + ".new" : path;
    if (c.op == Op::New) {
        TIFF* t = TIFFOpen(work.c_str(), "w");
        libtiffPage(t, page, compression);
        TIFFClose(t);
        if (stored) putInPlace(work, path);
    } else if (c.op == Op::Append) {
        TIFF* t = TIFFOpen(path.c_str(), "a");
        libtiffPage(t, page, compression);
        TIFFClose(t);
        if (stored) storeFd(path, O_RDWR);
    } else {
        // Inserting: the pages copied into a new file with the new one second.
        const std::string out = path + ".new";
        TIFF* in = TIFFOpen(path.c_str(), "r");
        TIFF* t = TIFFOpen(out.c_str(), "w");
        int k = 0;
        do {
            if (k++ == 1) libtiffPage(t, page, compression);
            libtiffCopyPage(in, t);
        } while (TIFFReadDirectory(in));
        TIFFClose(in);
        TIFFClose(t);
        if (stored) putInPlace(out, path);
        else std::rename(out.c_str(), path.c_str());
    }
}

void oursRun(const Case& c, const std::string& path) {
    const Page& page = c.large ? largePage() : faxPage(3);
    const Int16 compression = c.large ? 1 : 4;
    TTIF engine;
    if (c.op == Op::Insert) engine.WriteDIBPage(path.c_str(), compression, 1, 1, page.dib, 0, nullptr);
    else engine.WriteDIB(path.c_str(), compression, 1, c.op == Op::Append ? 1 : 0, page.dib, 0, nullptr);
}

// Every page's rows, top-down with 1 = black, as libtiff decodes them.
std::vector<std::vector<uint8_t>> pagesOf(const std::string& path) {
    std::vector<std::vector<uint8_t>> pages;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return pages;
    do {
        uint32_t width = 0, height = 0;
        uint16_t photometric = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        std::vector<uint8_t> rows(size_t((width + 7) / 8) * height);
        const tmsize_t stripSize = TIFFStripSize(t);
        std::vector<uint8_t> strip(static_cast<size_t>(stripSize));
        size_t at = 0;
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(t) && at < rows.size(); ++s) {
            const tmsize_t n = TIFFReadEncodedStrip(t, s, strip.data(), stripSize);
            if (n <= 0) break;
            const size_t take = std::min(rows.size() - at, size_t(n));
            std::memcpy(&rows[at], strip.data(), take);
            at += take;
        }
        if (photometric == PHOTOMETRIC_MINISBLACK)
            for (uint8_t& b : rows) b = uint8_t(~b);
        pages.push_back(std::move(rows));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

void store(benchmark::State& state, Case c) {
    const std::string dir = "/tmp/qxtif_bench_store_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string ours = dir + "/ours.tif", peer = dir + "/libtiff.tif", base = dir + "/base.tif";
    if (c.op != Op::New) {
        TIFF* t = TIFFOpen(base.c_str(), "w");
        for (int k = 0; k < 3; ++k) libtiffPage(t, faxPage(k), COMPRESSION_CCITTFAX4);
        TIFFClose(t);
    }
    auto fresh = [&](const std::string& path) {
        std::filesystem::remove(path);
        if (c.op != Op::New) std::filesystem::copy_file(base, path);
        ::sync();
    };
    storeswitch::StoreTimes times;
    for (auto _ : state) {
        fresh(ours);
        storing = false;
        auto start = std::chrono::steady_clock::now();
        oursRun(c, ours);
        const double b = seconds(start);
        storing = true;
        fresh(ours);
        const long before = fsyncCalls;
        start = std::chrono::steady_clock::now();
        oursRun(c, ours);
        const double a = seconds(start);
        times.calls = fsyncCalls - before;
        fresh(peer);
        start = std::chrono::steady_clock::now();
        libtiffRun(c, peer, true);
        const double p = seconds(start);
        fresh(peer);
        start = std::chrono::steady_clock::now();
        libtiffRun(c, peer, false);
        const double q = seconds(start);
        times.add(a, b, p, q);
        state.SetIterationTime(a);
    }
    const auto ourPages = pagesOf(ours), theirPages = pagesOf(peer);
    if (ourPages.empty() || ourPages != theirPages) state.SkipWithError("the two files hold different pages");
    std::filesystem::remove_all(dir);
    times.report(state, "libtiff");
}

}  // namespace

BENCHMARK_CAPTURE(store, new_g4_fax, Case{Op::New, false})->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(store, new_none_10000, Case{Op::New, true})->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(store, append_g4_fax, Case{Op::Append, false})->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(store, insert_g4_fax, Case{Op::Insert, false})->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
