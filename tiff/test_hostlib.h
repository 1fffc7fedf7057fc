// Test helper: QXTIF32 loaded as a host loads it, with its exports bound by
// name, and the independent tools' view of a TIFF file's pixels.
#ifndef TIFF_TEST_HOSTLIB_H
#define TIFF_TEST_HOSTLIB_H

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "qxtif32.h"
#include "tests/support/hostlibrary.h"
#include "tests/support/tools.h"

namespace tifftest {

// Gives tests two independent routes to a TIFF page's pixels: the library's exports, bound at run
// time through Qxtif and followed by dibPixels, and the command-line tools, through libtiffPixels.
// Both end in top-down RGB bytes without padding, so results compare with a plain ==. A test first
// asks haveTiffTools and library.loaded(), since without them the commands fail and the export
// pointers stay null.
typedef Int16(CDECL_CB* Progress)(Int16 percent, Int32 userValue);
// In the calls that TifEnumTags makes, data is null for an entry with a count of 4 or less;
// otherwise it is a locked global block that the callback must keep or free.
typedef void(CDECL_CB* TagProc)(Uint16 tag, Uint16 count, Int32 value, BYTE* data, Int32 userValue);

// The exports, typed as the public header declares them.
struct Qxtif {
    // Initialised before the constructor's body runs, which binds the pointers below from it.
    qxtest::HostLibrary library{qxtest::HostLibrary::inFolder(QX_LIBRARY_DIR, "QXTIF32")};
    // The operand of decltype is not evaluated: the header lends its type, and the test needs no
    // link-time reference to the export.
    decltype(&::readtiffiledib) readtiffiledib = nullptr;
    decltype(&::readtiffiledibstream) readtiffiledibstream = nullptr;
    decltype(&::readtiffile) readtiffile = nullptr;
    decltype(&::getinfo) getinfo = nullptr;
    decltype(&::getinfostream) getinfostream = nullptr;
    decltype(&::swappages) swappages = nullptr;
    decltype(&::movepage) movepage = nullptr;
    decltype(&::movepagestream) movepagestream = nullptr;
    decltype(&::deletepage) deletepage = nullptr;
    decltype(&::deletepagestream) deletepagestream = nullptr;
    decltype(&::packtiff) packtiff = nullptr;
    decltype(&::packtiffstream) packtiffstream = nullptr;
    decltype(&::returntags) returntags = nullptr;
    decltype(&::readtag) readtag = nullptr;
    decltype(&::writetag) writetag = nullptr;
    decltype(&::writetagstring) writetagstring = nullptr;
    decltype(&::writetiffiledib) writetiffiledib = nullptr;
    decltype(&::writetiffiledibpage) writetiffiledibpage = nullptr;
    decltype(&::writetiffiledibpagereplace) writetiffiledibpagereplace = nullptr;
    decltype(&::swappagesstream) swappagesstream = nullptr;
    decltype(&::readtagstream) readtagstream = nullptr;
    decltype(&::writetagstringstream) writetagstringstream = nullptr;

    Qxtif() {
        // Leaves every pointer null; a test checks library.loaded() before it calls one.
        if (!library.loaded()) return;
        bind(readtiffiledib, "readtiffiledib");
        bind(readtiffiledibstream, "readtiffiledibstream");
        bind(readtiffile, "readtiffile");
        bind(getinfo, "getinfo");
        bind(getinfostream, "getinfostream");
        bind(swappages, "swappages");
        bind(movepage, "movepage");
        bind(movepagestream, "movepagestream");
        bind(deletepage, "deletepage");
        bind(deletepagestream, "deletepagestream");
        bind(packtiff, "packtiff");
        bind(packtiffstream, "packtiffstream");
        bind(returntags, "returntags");
        bind(readtag, "readtag");
        bind(writetag, "writetag");
        bind(writetagstring, "writetagstring");
        bind(writetiffiledib, "writetiffiledib");
        bind(writetiffiledibpage, "writetiffiledibpage");
        bind(writetiffiledibpagereplace, "writetiffiledibpagereplace");
        bind(swappagesstream, "swappagesstream");
        bind(readtagstream, "readtagstream");
        bind(writetagstringstream, "writetagstringstream");
    }
    // F comes from the pointer's declaration, but the compiler cannot check the name against it:
    // pointer and string must be kept in step by hand.
    template <class F>
    void bind(F& f, const char* name) {
        library.bind(f, name);
    }
};

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<BYTE> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

#if defined(_WIN32)
// The Unix tools run in the Unix shell (see tests/support/tools.h).
inline bool run(const std::string& command) {
    int status = 0;
    qxtest::runCommand(command + " >/dev/null 2>&1", status);
    return status == 0;
}
#else
// True only when the shell reports 0, so a chain joined by && fails with its first failing
// command. The redirection appended here covers the last command of such a chain.
inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
#endif

inline bool haveTiffTools() {
    return qxtest::haveTool("tiffcp") && qxtest::haveTool("tiff2rgba") && qxtest::haveTool("convert") &&
           qxtest::haveTool("tiffset");
}

// Page `page` of the file as libtiff decodes it: top-down RGB bytes.
inline std::vector<BYTE> libtiffPixels(const std::string& path, int page) {
    // An intermediate file beside the source, removed again below. tiff2rgba decodes with libtiff,
    // and -n drops the alpha channel; convert then just picks the page, counted from 0, and emits
    // raw bytes.
    std::string rgba = path + ".rgba.tif";
    if (!run("tiff2rgba -c none -n '" + path + "' '" + rgba + "'")) return {};
    std::string out = qxtest::runTool("convert '" + rgba + "[" + std::to_string(page) + "]' -depth 8 rgb:-");
    std::remove(rgba.c_str());
    return std::vector<BYTE>(out.begin(), out.end());
}

// A packed DIB's pixels as top-down RGB bytes (its colour table applied).
inline std::vector<BYTE> dibPixels(HGLOBAL dib, int* width = nullptr, int* height = nullptr, int* bits = nullptr) {
    // Handles 1, 4, 8 and 24 bits a pixel. The DIB stays the caller's: it is locked here for
    // reading and not freed.
    std::vector<BYTE> rgb;
    auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
    if (!h) return rgb;
    int w = h->biWidth, ht = h->biHeight, bc = h->biBitCount;
    if (width) *width = w;
    if (height) *height = ht;
    if (bits) *bits = bc;
    // A biClrUsed of 0 means a full table up to 8 bits: at 8 bits with a 40-byte header the pixels
    // start at 40 + 256 * 4 = 1064. Deeper DIBs then have no table.
    Uint32 colours = h->biClrUsed ? h->biClrUsed : (bc <= 8 ? 1u << bc : 0);
    const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(h) + h->biSize);
    const BYTE* pixels = reinterpret_cast<const BYTE*>(table + colours);
    // Rows are padded to 4 bytes: 4099 pixels of 8 bits take 4100 bytes, 300 pixels of 1 bit take
    // 40.
    size_t stride = (size_t(w) * bc + 31) / 32 * 4;
    for (int y = 0; y < ht; ++y) {
        // A DIB with a positive height stores its bottom row first, so y = 0 reads the last stored
        // row.
        const BYTE* row = pixels + size_t(ht - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            if (bc == 24) {
                rgb.push_back(row[3 * x + 2]);
                rgb.push_back(row[3 * x + 1]);
                rgb.push_back(row[3 * x]);
                continue;
            }
            // The leftmost pixel is in the high bits: at 4 bits an even x takes the upper half of
            // its byte, at 1 bit x = 10 is bit 5 of row[1].
            Uint32 index = bc == 8 ? row[x] : bc == 4 ? (row[x / 2] >> (x & 1 ? 0 : 4)) & 15
                                                       : (row[x / 8] >> (7 - x % 8)) & 1;
            // An index beyond the table falls back to entry 0, so a short table is not read past
            // its end.
            const RGBQUAD& q = table[index < colours ? index : 0];
            rgb.push_back(q.rgbRed);
            rgb.push_back(q.rgbGreen);
            rgb.push_back(q.rgbBlue);
        }
    }
    GlobalUnlock(dib);
    return rgb;
}

}  // namespace tifftest

#endif  // TIFF_TEST_HOSTLIB_H
