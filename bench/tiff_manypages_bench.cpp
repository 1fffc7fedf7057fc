// Every page of a many-page TIFF, in process: QXTIF32 loaded as a host loads
// it, a getinfo and a readtiffiledib call per page (each call opens the file,
// finds the page and reads it, the second into a new DIB), against libtiff
// opening the file once and decoding each directory's strips in turn, their
// rows put bottom-up into a DIB's rows. Files: light Group 4 pages of
// 400 x 300 (an ellipse and a line of text drawn by ImageMagick, joined and
// compressed by tiffcp: 100, 1,000, 10,000 and 30,000 pages), dense Group 4
// pages of the same size written by libtiff (100 to 30,000 pages) and
// uncompressed 8-bit grey pages of 256 x 256 (1,000 pages) written by
// libtiff, a strip a page, and the same copied by tiffcp into strips of
// 8 KiB. Before the timed runs every page is read both ways once and the
// pixels compared (ours through the DIB's colour table, libtiff's by the
// photometric interpretation); a difference fails the benchmark. The
// pairs run in alternating order; the counters give the minimum and median
// of the ratios ours / libtiff (below 1 is faster) and our time per page,
// which stays level while the work grows with the count alone.
//
// The files are left to age for a few seconds after they are written, as a
// host's files are: the library takes a kept IFD chain on the file's stamps
// only once they lie far enough in the past that a rewrite could not carry
// the same ones; a younger file is checked against its chain at every call.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "bench/pairs.h"
#include "platform/qxbase.h"
#include "platform/win32.h"
#include "qxtif32.h"

namespace {

using benchpairs::seconds;

struct Library {
    void* lib = nullptr;
    decltype(&::readtiffiledib) read = nullptr;
    decltype(&::getinfo) info = nullptr;
    Library() {
        lib = dlopen(QX_LIBRARY_DIR "/libQXTIF32.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return;
        read = reinterpret_cast<decltype(&::readtiffiledib)>(dlsym(lib, "readtiffiledib"));
        info = reinterpret_cast<decltype(&::getinfo)>(dlsym(lib, "getinfo"));
    }
};

Library& library() {
    static Library l;
    return l;
}

// How a kind's file is made.
enum Made { kWritten, kDrawn, kCopied };

struct Kind {
    const char* name;
    uint32_t width, height;
    uint16_t bits, compression;
    // kWritten: by libtiff, a strip a page; kDrawn: by ImageMagick and joined
    // by tiffcp; kCopied: written, then copied by tiffcp (its strips of 8 KiB)
    Made made;
};
const Kind kG4Light{"g4light_400x300", 400, 300, 1, COMPRESSION_CCITTFAX4, kDrawn};
const Kind kG4{"g4_400x300", 400, 300, 1, COMPRESSION_CCITTFAX4, kWritten};
const Kind kGrey{"grey_256x256", 256, 256, 8, COMPRESSION_NONE, kWritten};
const Kind kGreyCopied{"greycp_256x256", 256, 256, 8, COMPRESSION_NONE, kCopied};

// A page's rows, top-down: lines of text strokes (1 bit, 1 = black) or a
// grey pattern of the page's own.
std::vector<uint8_t> pageRows(const Kind& k, uint32_t seed) {
    const size_t rowBytes = (size_t(k.width) * k.bits + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * k.height, 0);
    auto rnd = [&] { return (seed = seed * 1103515245 + 12345) >> 16; };
    for (uint32_t y = 0; y < k.height; ++y) {
        uint8_t* row = &rows[y * rowBytes];
        if (k.bits == 1) {
            if (y % 30 == 0 || y % 30 > 18) continue;
            for (uint32_t x = k.width / 12; x < k.width - k.width / 12;) {
                x += 3 + rnd() % 24;
                const uint32_t run = 1 + rnd() % 7;
                for (uint32_t i = 0; i < run && x + i < k.width; ++i) row[(x + i) / 8] |= uint8_t(0x80 >> ((x + i) % 8));
                x += run;
            }
        } else {
            for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t((i * 3 + y * 5 + (i * y >> 7) + (rnd() & 3)) & 255);
        }
    }
    return rows;
}

std::string fileName(const Kind& k, int pages) {
    return std::string("/tmp/qxtif_bench_manypages_") + k.name + "_" + std::to_string(pages) + "_" +
           std::to_string(getpid()) + ".tif";
}

bool writePages(const std::string& path, const Kind& k, int pages) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    const size_t rowBytes = (size_t(k.width) * k.bits + 7) / 8;
    for (int page = 0; page < pages; ++page) {
        std::vector<uint8_t> rows = pageRows(k, uint32_t(page * 7919 + 1));
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, k.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, k.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, k.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, k.bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, k.compression);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, k.height);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(page), uint16_t(pages));
        if (TIFFWriteEncodedStrip(t, 0, rows.data(), tmsize_t(rowBytes * k.height)) < 0) {
            TIFFClose(t);
            return false;
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return true;
}

// The pages writePages writes, copied by tiffcp as it copies a file.
bool copyPages(const std::string& path, const Kind& k, int pages) {
    const std::string written = path + ".written.tif";
    const bool ok = writePages(written, k, pages) && benchproc::run({"tiffcp", "-c", "none", written, path}).status == 0;
    unlink(written.c_str());
    return ok;
}

// Ten bilevel pages of their own, each an ellipse and a line of text, drawn
// by ImageMagick and repeated in turn to `pages` (a multiple of 100), which
// tiffcp joins into one Group 4 file.
bool drawPages(const std::string& path, const Kind& k, int pages) {
    std::vector<std::string> drawn, join{"tiffcp", "-c", "g4"};
    bool ok = true;
    for (int i = 0; i < 10 && ok; ++i) {
        drawn.push_back(path + ".p" + std::to_string(i) + ".tif");
        const std::string ellipse = "ellipse " + std::to_string(k.width / 2) + "," + std::to_string(k.height / 2) +
                                    " " + std::to_string(k.width * 2 / 5 - 4 * i) + "," +
                                    std::to_string(k.height / 3 + 3 * i) + " 0,360";
        const std::string text = "text " + std::to_string(90 + 5 * i) + "," + std::to_string(140 + 4 * i) +
                                 " 'Page " + std::to_string(i + 1) + " of the many'";
        ok = benchproc::run({"convert", "-size", std::to_string(k.width) + "x" + std::to_string(k.height),
                             "xc:white", "-fill", "none", "-stroke", "black", "-strokewidth", "2", "-draw", ellipse,
                             "-fill", "black", "-stroke", "none", "-pointsize", "22", "-draw", text, "-threshold",
                             "50%", "-type", "Bilevel", "-depth", "1", "-compress", "none", drawn.back()})
                 .status == 0;
    }
    // A hundred pages first, then as many of those as make the count (which
    // keeps the command line short).
    const std::string hundred = path + ".100.tif";
    for (int page = 0; page < 100; ++page) join.push_back(drawn[size_t(page) % drawn.size()]);
    join.push_back(hundred);
    ok = ok && benchproc::run(join).status == 0;
    join.resize(3);
    for (int page = 0; page < pages; page += 100) join.push_back(hundred);
    join.push_back(path);
    ok = ok && pages % 100 == 0 && benchproc::run(join).status == 0;
    for (const std::string& d : drawn) unlink(d.c_str());
    unlink(hundred.c_str());
    return ok;
}

// The files, made once, removed when the program ends.
struct Files {
    std::map<std::string, std::string> made;
    std::string error;

    Files() {
        TIFFSetWarningHandler(nullptr);
        const std::vector<std::pair<const Kind*, int>> all = {
            {&kG4Light, 100}, {&kG4Light, 1000}, {&kG4Light, 10000}, {&kG4Light, 30000}, {&kG4, 100},
            {&kG4, 1000},     {&kG4, 10000},     {&kG4, 30000},      {&kGrey, 1000}, {&kGreyCopied, 1000}};
        for (const auto& f : all) {
            const std::string path = fileName(*f.first, f.second);
            if (!(f.first->made == kDrawn    ? drawPages(path, *f.first, f.second)
                  : f.first->made == kCopied ? copyPages(path, *f.first, f.second)
                                             : writePages(path, *f.first, f.second))) {
                error = "cannot write " + path;
                return;
            }
            made[key(*f.first, f.second)] = path;
        }
        // Old enough for their stamps to be trusted (see the head comment).
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    ~Files() {
        for (const auto& f : made) unlink(f.second.c_str());
    }
    static std::string key(const Kind& k, int pages) { return std::string(k.name) + std::to_string(pages); }
};

Files& files() {
    static Files f;
    return f;
}

// ---- one page each way, as grey bytes top-down ----

std::vector<uint8_t> oursPixels(HGLOBAL dib, uint32_t* width, uint32_t* height) {
    std::vector<uint8_t> grey;
    auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
    if (!h) return grey;
    const int w = h->biWidth, ht = h->biHeight, bc = h->biBitCount;
    *width = uint32_t(w);
    *height = uint32_t(ht);
    const Uint32 colours = h->biClrUsed ? h->biClrUsed : (bc <= 8 ? 1u << bc : 0);
    const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(h) + h->biSize);
    const BYTE* pixels = reinterpret_cast<const BYTE*>(table + colours);
    const size_t stride = (size_t(w) * bc + 31) / 32 * 4;
    for (int y = 0; y < ht && bc <= 8; ++y) {
        const BYTE* row = pixels + size_t(ht - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            const Uint32 index = bc == 8 ? row[x] : (row[x / 8] >> (7 - x % 8)) & 1;
            grey.push_back(index < colours ? table[index].rgbRed : 0);
        }
    }
    GlobalUnlock(dib);
    return grey;
}

std::vector<uint8_t> libtiffPixels(TIFF* t, const Kind& k) {
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &photometric);
    const int black = photometric == PHOTOMETRIC_MINISWHITE ? 1 : 0;
    const size_t rowBytes = (size_t(k.width) * k.bits + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * k.height), grey;
    // libtiff may cut one uncompressed strip into several of its own.
    const tmsize_t size = TIFFStripSize(t);
    for (tstrip_t s = 0, n = TIFFNumberOfStrips(t); s < n; ++s)
        if (size_t(s) * size_t(size) >= rows.size() ||
            TIFFReadEncodedStrip(t, s, &rows[size_t(s) * size_t(size)], tmsize_t(rows.size() - size_t(s) * size_t(size))) < 0)
            return grey;
    for (uint32_t y = 0; y < k.height; ++y)
        for (uint32_t x = 0; x < k.width; ++x) {
            const uint8_t* row = &rows[y * rowBytes];
            grey.push_back(k.bits == 8 ? row[x] : ((row[x / 8] >> (7 - x % 8)) & 1) == black ? 0 : 255);
        }
    return grey;
}

// Every page both ways; false at the first that differs.
bool sameEveryPage(const std::string& path, const Kind& k, int pages) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return false;
    bool same = true;
    for (int page = 0; page < pages && same; ++page) {
        HGLOBAL dib = 0;
        uint32_t w = 0, h = 0;
        Int32 infoWidth = 0, infoHeight = 0, colorMap = 0;
        Int16 compression = 0, count = 0, bitCount = 0;
        same = library().info(path.c_str(), Int16(page), &infoWidth, &infoHeight, &compression, &colorMap, &count,
                              &bitCount) == 1 &&
               infoWidth == Int32(k.width) && infoHeight == Int32(k.height) && count == pages &&
               bitCount == k.bits;
        same = same && library().read(path.c_str(), 0, 0, Int16(page), &dib, 0, nullptr, 0) == 1 && dib;
        if (same) same = oursPixels(dib, &w, &h) == libtiffPixels(t, k) && w == k.width && h == k.height;
        if (dib) GlobalFree(dib);
        if (same && page + 1 < pages) same = TIFFReadDirectory(t) == 1;
    }
    TIFFClose(t);
    return same;
}

// ---- the timed reads ----

double oursEveryPage(const std::string& path, int pages, int* read) {
    const auto start = std::chrono::steady_clock::now();
    *read = 0;
    for (int page = 0; page < pages; ++page) {
        HGLOBAL dib = 0;
        Int32 width = 0, height = 0, colorMap = 0;
        Int16 compression = 0, count = 0, bitCount = 0;
        if (library().info(path.c_str(), Int16(page), &width, &height, &compression, &colorMap, &count, &bitCount) ==
                1 &&
            library().read(path.c_str(), 0, 0, Int16(page), &dib, 0, nullptr, 0) == 1 && dib)
            ++*read;
        if (dib) GlobalFree(dib);
    }
    return seconds(start);
}

double libtiffEveryPage(const std::string& path, int* read) {
    const auto start = std::chrono::steady_clock::now();
    TIFF* t = TIFFOpen(path.c_str(), "r");
    *read = 0;
    if (!t) return seconds(start);
    do {
        // The strips, then their rows bottom-up into a DIB's rows of whole
        // 32-bit words, a bilevel page's bits as its colour table (0 black)
        // needs them.
        uint32_t width = 0, height = 0;
        uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &photometric);
        const size_t rowBytes = (size_t(width) * bits * samples + 7) / 8;
        const size_t stride = (size_t(width) * bits * samples + 31) / 32 * 4;
        const tmsize_t size = TIFFStripSize(t);
        const tstrip_t strips = TIFFNumberOfStrips(t);
        auto* image = static_cast<uint8_t*>(std::malloc(size_t(size) * strips));
        auto* dib = static_cast<uint8_t*>(std::calloc(40 + 4 * 256 + stride * height, 1));
        bool ok = image && dib;
        for (tstrip_t s = 0; s < strips && ok; ++s) ok = TIFFReadEncodedStrip(t, s, image + size_t(s) * size, -1) > 0;
        const bool invert = bits == 1 && photometric == PHOTOMETRIC_MINISWHITE;
        for (uint32_t y = 0; y < height && ok; ++y) {
            const uint8_t* from = image + y * rowBytes;
            uint8_t* to = dib + 40 + 4 * 256 + (height - 1 - y) * stride;
            if (invert)
                for (size_t i = 0; i < rowBytes; ++i) to[i] = uint8_t(~from[i]);
            else
                std::memcpy(to, from, rowBytes);
        }
        std::free(image);
        std::free(dib);
        if (ok) ++*read;
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return seconds(start);
}

void everyPage(benchmark::State& state, const Kind* k) {
    if (!files().error.empty()) return state.SkipWithError(files().error.c_str());
    if (!library().read || !library().info) return state.SkipWithError("libQXTIF32.so lacks readtiffiledib or getinfo");
    const int pages = int(state.range(0));
    const std::string& path = files().made[Files::key(*k, pages)];
    if (!sameEveryPage(path, *k, pages)) return state.SkipWithError("the pages differ from libtiff's");
    std::vector<double> ours, theirs, ratio;
    int oursRead = 0, theirsRead = 0, turn = 0;
    for (auto _ : state) {
        double a, b;
        if (turn++ % 2 == 0) {
            a = oursEveryPage(path, pages, &oursRead);
            b = libtiffEveryPage(path, &theirsRead);
        } else {
            b = libtiffEveryPage(path, &theirsRead);
            a = oursEveryPage(path, pages, &oursRead);
        }
        ours.push_back(a);
        theirs.push_back(b);
        ratio.push_back(a / b);
        state.SetIterationTime(a);
    }
    if (oursRead != pages || theirsRead != pages) return state.SkipWithError("not every page was read");
    state.counters["ratio"] = benchproc::median(ratio);
    state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["ours_ms"] = benchproc::median(ours) * 1e3;
    state.counters["libtiff_ms"] = benchproc::median(theirs) * 1e3;
    state.counters["ours_us_per_page"] = *std::min_element(ours.begin(), ours.end()) / pages * 1e6;
    state.counters["libtiff_us_per_page"] = *std::min_element(theirs.begin(), theirs.end()) / pages * 1e6;
}

// The page counts of the fax files.
void faxCounts(benchmark::internal::Benchmark* b) {
    for (int pages : {100, 1000, 10000, 30000}) b->Arg(pages);
}

}  // namespace

BENCHMARK_CAPTURE(everyPage, g4light_400x300, &kG4Light)
    ->Apply(faxCounts)
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(everyPage, g4_400x300, &kG4)
    ->Apply(faxCounts)
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(everyPage, grey_256x256, &kGrey)->Arg(1000)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(everyPage, greycp_256x256, &kGreyCopied)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);
