// Test helper of the writing tests: QXTIF32 loaded as a host loads it, DIBs
// with known pixels, and what libtiff's tools make of the files written.
#ifndef TIFF_TEST_WRITEHOST_H
#define TIFF_TEST_WRITEHOST_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "qxtif32.h"
#include "tests/support/hostlibrary.h"
#include "tests/support/tools.h"

namespace writetest {

// Loads the QXTIF32 library at run time, builds DIBs with known pixels for its writers, and judges
// the resulting files with libtiff's command-line tools. A test makes a block with newDib, paints
// it with fill and writes it through a pointer of Host. It can then compare expectedRgba, reckoned
// from the DIB, with the pixels of libtiffPixels, reckoned from the file; both are RGBA with the
// top row first. Host::ready and haveLibtiffTools belong before such a test, since the pointers
// start null and the comparisons run external programs.
typedef Int16(CDECL_CB* Progress)(Int16 percent, Int32 value);

// The library and the exports the writing tests call, typed as the public
// header declares them.
struct Host {
    qxtest::HostLibrary library{libraryFile()};
    // decltype does not evaluate its operand, so naming an export here takes its signature from
    // the header without linking to it. The address comes from bind at run time.
    decltype(&::writetiffiledib) writeDib = nullptr;
    decltype(&::writetiffiledibpage) writeDibPage = nullptr;
    decltype(&::writetiffiledibpagereplace) writeDibPageReplace = nullptr;
    decltype(&::writetiffile) writeDdb = nullptr;
    decltype(&::writetiffilepage) writeDdbPage = nullptr;
    decltype(&::writetiffilepagereplace) writeDdbPageReplace = nullptr;
    decltype(&::writetiffiledibstream) writeDibStream = nullptr;
    decltype(&::writetiffiledibpagestream) writeDibPageStream = nullptr;
    decltype(&::writetiffiledibpagereplacestream) writeDibPageReplaceStream = nullptr;
    decltype(&::writetiffilestream) writeDdbStream = nullptr;
    decltype(&::writetiffilepagestream) writeDdbPageStream = nullptr;
    decltype(&::writetiffilepagereplacestream) writeDdbPageReplaceStream = nullptr;
    decltype(&::ColorToGrayscale) colorToGrayscale = nullptr;
    decltype(&::ImgReduceColors) reduceColors = nullptr;
    decltype(&::readtiffiledib) readDib = nullptr;
    decltype(&::packtiff) pack = nullptr;

    // QX_BINARY_DIR names the build folder (the working folder by default).
    static std::string libraryFile() {
        const char* dir = std::getenv("QX_BINARY_DIR");
        // Without the variable the folder searched is "./lib", so the result then depends on the
        // working folder.
        return qxtest::HostLibrary::inFolder(std::string(dir ? dir : ".") + "/lib", "QXTIF32");
    }

    // The library member is initialized before this body runs. When it did not load, the pointers
    // keep their null defaults and ready() gives false.
    Host() {
        if (!library.loaded()) return;
        bind(writeDib, "writetiffiledib");
        bind(writeDibPage, "writetiffiledibpage");
        bind(writeDibPageReplace, "writetiffiledibpagereplace");
        bind(writeDdb, "writetiffile");
        bind(writeDdbPage, "writetiffilepage");
        bind(writeDdbPageReplace, "writetiffilepagereplace");
        bind(writeDibStream, "writetiffiledibstream");
        bind(writeDibPageStream, "writetiffiledibpagestream");
        bind(writeDibPageReplaceStream, "writetiffiledibpagereplacestream");
        bind(writeDdbStream, "writetiffilestream");
        bind(writeDdbPageStream, "writetiffilepagestream");
        bind(writeDdbPageReplaceStream, "writetiffilepagereplacestream");
        bind(colorToGrayscale, "ColorToGrayscale");
        bind(reduceColors, "ImgReduceColors");
        bind(readDib, "readtiffiledib");
        bind(pack, "packtiff");
    }
    template <class F>
    void bind(F& f, const char* name) {
        library.bind(f, name);
    }
    // Three pointers stand for the whole set here; a true result does not tell whether another
    // one, such as pack, is set.
    bool ready() const { return library.loaded() && writeDib && writeDibPageReplaceStream && writeDdbPageReplaceStream; }
};

inline bool haveLibtiffTools() {
    return qxtest::haveTool("tiffinfo") && qxtest::haveTool("tiff2rgba") && qxtest::haveTool("tiffcp");
}

// A file that cannot be opened gives an empty vector, the same as an empty file. The stream-buffer
// iterators take the bytes raw, without skipping white space.
inline std::vector<BYTE> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The temporary stream is destroyed at the end of the statement, so
// the file is closed before the function returns.
inline void writeFile(const std::string& path, const std::vector<BYTE>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A packed DIB with a colour table of `entries` colours (1, 4 and 8 bits).
inline HGLOBAL newDib(int width, int height, int bits, const std::vector<RGBQUAD>& table) {
    // Rows are padded to whole 32-bit units: 33 pixels of 1 bit give (33 + 31) / 32 * 4 = 8 bytes.
    const DWORD stride = DWORD((uint64_t(width) * bits + 31) / 32 * 4);
    const DWORD size = 40 + 4 * DWORD(table.size()) + stride * DWORD(height);
    // GHND zero-fills the block, so until fill is called each pixel is index 0, or black at 24
    // bits. The caller owns the returned handle.
    HGLOBAL h = GlobalAlloc(GHND, size);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    BITMAPINFOHEADER bi{};
    bi.biSize = 40;
    bi.biWidth = width;
    bi.biHeight = height;
    bi.biPlanes = 1;
    bi.biBitCount = WORD(bits);
    bi.biCompression = BI_RGB;
    bi.biSizeImage = stride * DWORD(height);
    bi.biXPelsPerMeter = bi.biYPelsPerMeter = 11811;
    // At 8 bits or fewer the table must not be empty: view and fill read a count of 0 as a full
    // palette, which at 8 bits would place the pixels 1024 bytes too far on.
    bi.biClrUsed = DWORD(table.size());
    std::memcpy(p, &bi, 40);
    if (!table.empty()) std::memcpy(p + 40, table.data(), 4 * table.size());
    GlobalUnlock(h);
    return h;
}

inline std::vector<RGBQUAD> greyTable(int n) {
    std::vector<RGBQUAD> t(n);
    for (int i = 0; i < n; ++i) {
        // Spreads the greys evenly from 0 to 255: with n = 16 the step is 17, with n = 256 entry i
        // is grey i. A table of one entry is outside the formula, which would divide by zero.
        BYTE v = BYTE(n == 2 ? i * 255 : i * 255 / (n - 1));
        t[i] = RGBQUAD{v, v, v, 0};
    }
    return t;
}

inline std::vector<RGBQUAD> colourTable(int n) {
    std::vector<RGBQUAD> t(n);
    // RGBQUAD lists blue, green, red, and BYTE wraps each value: entry 3 is blue 116, green 222,
    // red 319 - 256 = 63. As 37 is odd, the blues of up to 256 entries all differ, so a wrong
    // index shows up as a wrong colour.
    for (int i = 0; i < n; ++i) t[i] = RGBQUAD{BYTE(i * 37 + 5), BYTE(255 - i * 11), BYTE(i * 73 + 100), 0};
    return t;
}

// Holds copies, so it stays usable after the block is unlocked or freed. The rows in bits keep the
// DIB's order, bottom row first.
struct DibView {
    BITMAPINFOHEADER bi;
    std::vector<RGBQUAD> table;
    std::vector<BYTE> bits;
    DWORD stride;
};

inline DibView view(HGLOBAL h) {
    DibView v{};
    auto* p = static_cast<const BYTE*>(GlobalLock(h));
    std::memcpy(&v.bi, p, 40);
    // The pixels begin right after the table, so this count must match the one the DIB was built
    // with. Above 8 bits a biClrUsed of 0 means no table.
    DWORD entries = v.bi.biClrUsed ? v.bi.biClrUsed : v.bi.biBitCount <= 8 ? 1u << v.bi.biBitCount : 0;
    v.table.resize(entries);
    if (entries) std::memcpy(v.table.data(), p + 40, 4 * entries);
    v.stride = DWORD((uint64_t(v.bi.biWidth) * v.bi.biBitCount + 31) / 32 * 4);
    v.bits.assign(p + 40 + 4 * entries, p + 40 + 4 * entries + size_t(v.stride) * v.bi.biHeight);
    GlobalUnlock(h);
    return v;
}

// Fills every pixel of the DIB with f(x, y) (y = 0 the top row): an index
// below 8 bits, else 0xRRGGBB.
template <class F>
void fill(HGLOBAL h, F f) {
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    BITMAPINFOHEADER bi;
    std::memcpy(&bi, p, 40);
    DWORD entries = bi.biClrUsed ? bi.biClrUsed : bi.biBitCount <= 8 ? 1u << bi.biBitCount : 0;
    const DWORD stride = DWORD((uint64_t(bi.biWidth) * bi.biBitCount + 31) / 32 * 4);
    BYTE* bits = p + 40 + 4 * entries;
    for (LONG y = 0; y < bi.biHeight; ++y) {
        // Rows are stored bottom up, which needs a positive biHeight: with 3 rows, y = 0 goes to
        // the row at 2 * stride.
        BYTE* row = bits + size_t(bi.biHeight - 1 - y) * stride;
        for (LONG x = 0; x < bi.biWidth; ++x) {
            uint32_t v = f(int(x), int(y));
            switch (bi.biBitCount) {
                // The leftmost pixel is the highest bit, and the other seven keep their values: x
                // = 10 clears mask 0x20 in byte 1 and sets bit 5 from v.
                case 1: row[x / 8] = BYTE((row[x / 8] & ~(0x80 >> (x % 8))) | ((v & 1) << (7 - x % 8))); break;
                // An even x takes the high half of the byte, an odd x the low half; the
                // neighbour's half is kept.
                case 4: row[x / 2] = BYTE(x % 2 ? (row[x / 2] & 0xF0) | (v & 15) : (row[x / 2] & 0x0F) | (v & 15) << 4); break;
                case 8: row[x] = BYTE(v); break;
                default: {
                    // Meant for 24 and 32 bits, blue first: 0x112233 is stored as 33 22 11. The
                    // fourth byte of a 32-bit pixel is left as it was.
                    const size_t at = size_t(x) * (bi.biBitCount / 8);
                    row[at] = BYTE(v);
                    row[at + 1] = BYTE(v >> 8);
                    row[at + 2] = BYTE(v >> 16);
                }
            }
        }
    }
    GlobalUnlock(h);
}

// The DIB's pixels as RGBA, top row first, as libtiff shows them: 1-bit
// pixels black or white by the lightness of their table entry.
inline std::vector<BYTE> expectedRgba(HGLOBAL h) {
    DibView v = view(h);
    std::vector<BYTE> out;
    out.reserve(size_t(v.bi.biWidth) * v.bi.biHeight * 4);
    // The weights sum to 100 and are not divided out, as the values are just compared with each
    // other.
    auto grey = [](const RGBQUAD& q) { return q.rgbRed * 30u + q.rgbGreen * 59u + q.rgbBlue * 11u; };
    for (LONG y = 0; y < v.bi.biHeight; ++y) {
        const BYTE* row = v.bits.data() + size_t(v.bi.biHeight - 1 - y) * v.stride;
        for (LONG x = 0; x < v.bi.biWidth; ++x) {
            BYTE r, g, b;
            if (v.bi.biBitCount >= 24) {
                const size_t at = size_t(x) * (v.bi.biBitCount / 8);
                b = row[at], g = row[at + 1], r = row[at + 2];
            } else {
                unsigned i = v.bi.biBitCount == 8 ? row[x]
                             : v.bi.biBitCount == 4 ? (x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4)
                                                    : (row[x / 8] >> (7 - x % 8)) & 1;
                RGBQUAD q = v.table[i];
                if (v.bi.biBitCount == 1) {
                    // i ^ 1 is the other of the two entries, so the table needs both. With a light
                    // entry 0 and a dark entry 1, index 0 becomes white; with equal lightness,
                    // index 1 does.
                    bool light = grey(q) > grey(v.table[i ^ 1]) || (grey(q) == grey(v.table[i ^ 1]) && i == 1);
                    q.rgbRed = q.rgbGreen = q.rgbBlue = light ? 255 : 0;
                }
                r = q.rgbRed, g = q.rgbGreen, b = q.rgbBlue;
            }
            out.insert(out.end(), {r, g, b, 255});
        }
    }
    return out;
}

// The pixels of an uncompressed RGBA file written by tiff2rgba.
struct Rgba {
    uint32_t width = 0, height = 0;
    std::vector<BYTE> pixels;
};

// The first page of an Intel file: its tags' values and its strips' bytes.
struct Page {
    std::map<uint32_t, std::vector<uint32_t>> tags;  // RATIONAL: numerator, denominator pairs
    std::vector<BYTE> strips;
};

inline Page parsePage(const std::vector<BYTE>& f) {
    Page out;
    // Both readers give 0 for bytes past the end, so a truncated file yields zero values instead
    // of a read outside the vector.
    auto u16 = [&](size_t at) { return at + 2 <= f.size() ? uint32_t(f[at] | f[at + 1] << 8) : 0u; };
    auto u32 = [&](size_t at) { return at + 4 <= f.size() ? uint32_t(u16(at) | u16(at + 2) << 16) : 0u; };
    if (f.size() < 8 || f[0] != 'I') return out;
    size_t ifd = u32(4);
    uint32_t n = u16(ifd);
    for (uint32_t i = 0; i < n; ++i) {
        size_t e = ifd + 2 + 12 * i;
        uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
        // SHORT, LONG and RATIONAL have their own sizes; values of other types are taken byte by
        // byte.
        size_t size = type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 1;
        // Values of up to 4 bytes lie in the entry itself: two SHORTs are read at e + 8, three
        // take 6 bytes and are read at the offset stored there.
        size_t at = count * size <= 4 ? e + 8 : u32(e + 8);
        std::vector<uint32_t>& v = out.tags[tag];
        // The cap bounds the work when a damaged entry claims a huge count.
        for (uint32_t k = 0; k < count && k < 100000; ++k) {
            if (size == 1) v.push_back(at + k < f.size() ? f[at + k] : 0);
            if (size == 2) v.push_back(u16(at + 2 * k));
            if (size == 4) v.push_back(u32(at + 4 * k));
            if (size == 8) {
                v.push_back(u32(at + 8 * k));
                v.push_back(u32(at + 8 * k + 4));
            }
        }
    }
    // Tags 273 and 279 are StripOffsets and StripByteCounts. Indexing the map creates a missing
    // tag with no values, so test for emptiness, not presence, afterwards. The second insertion
    // leaves this reference valid, as std::map does not move its elements.
    const std::vector<uint32_t>& offsets = out.tags[273];
    const std::vector<uint32_t>& counts = out.tags[279];
    // Strips are joined in index order; one that reaches past the end of the file is left out,
    // which makes strips shorter than expected.
    for (size_t s = 0; s < offsets.size() && s < counts.size(); ++s)
        if (size_t(offsets[s]) + counts[s] <= f.size())
            out.strips.insert(out.strips.end(), f.begin() + offsets[s], f.begin() + offsets[s] + counts[s]);
    return out;
}

inline Rgba parseRgba(const std::vector<BYTE>& f) {
    Page p = parsePage(f);
    Rgba out;
    if (!p.tags[256].empty()) out.width = p.tags[256][0];
    if (!p.tags[257].empty()) out.height = p.tags[257][0];
    // Strip bytes are pixels just because the file is uncompressed, hence "-c none" in
    // libtiffPixels.
    out.pixels = p.strips;
    return out;
}

// libtiff's RGBA rendering of page `page` of a file.
inline Rgba libtiffPixels(const std::string& file, int page, const std::string& dir) {
    std::string one = dir + "/page.tif", rgba = dir + "/rgba.tif";
    // Stale results go first, so that a tool that fails leaves no file and the outcome is a 0 by 0
    // image, not the previous page.
    std::remove(one.c_str());
    std::remove(rgba.c_str());
    // tiffcp counts directories from 0, reduced-resolution ones included. The page is copied out
    // alone because tiff2rgba converts the first directory by default.
    qxtest::runTool("tiffcp -c none '" + file + "," + std::to_string(page) + "' '" + one + "'");
    qxtest::runTool("tiff2rgba -c none '" + one + "' '" + rgba + "'");
    return parseRgba(fileBytes(rgba));
}

// tiffinfo -D over the file: its exit status 0 and no message on the error
// stream; the report in `report`.
inline bool tiffinfoClean(const std::string& file, std::string* report = nullptr, std::string* errors = nullptr) {
    int status = 0;
    std::string err = file + ".err";
    std::string out = qxtest::runCommand("tiffinfo -D '" + file + "' 2>'" + err + "'", status);
    std::vector<BYTE> e = fileBytes(err);
    std::remove(err.c_str());
    if (report) *report = out;
    if (errors) errors->assign(e.begin(), e.end());
    // libtiff prints warnings on the error stream too, so a mere warning makes this false.
    return status == 0 && e.empty();
}

// Directories of the file that are pages (not reduced-resolution images), as tiffinfo shows them.
inline int tiffinfoPages(const std::string& file) {
    std::string out = qxtest::runTool("tiffinfo '" + file + "'");
    int dirs = 0, reduced = 0;
    for (size_t at = 0; (at = out.find("TIFF Directory at", at)) != std::string::npos; ++at) ++dirs;
    for (size_t at = 0; (at = out.find("reduced-resolution", at)) != std::string::npos; ++at) ++reduced;
    // A reduced-resolution directory is counted in both loops: three directories with one
    // thumbnail give 3 - 1 = 2.
    return dirs - reduced;
}

}  // namespace writetest

#endif  // TIFF_TEST_WRITEHOST_H
