/*
 * Moves bitmaps between packed DIBs in global memory, where header, colour table and pixels share
 * one block, and .bmp files, which hold the same bytes behind a BITMAPFILEHEADER. Saving puts that
 * header in front and loading strips it; a third function builds a grey-ramp DIB from nothing. The
 * handles returned belong to the caller. The remaining helpers choose the folders tests read from
 * and write to.
 */
#include "tests/support/dibfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

#if defined(_WIN32)
#include "tests/support/winhost.h"
#endif

namespace qxtest {

namespace {
// A biClrUsed of zero means the full table for the depth: 256 entries at 8 bits, none at 24.
DWORD colourCount(const BITMAPINFOHEADER& h) {
    if (h.biClrUsed != 0) return h.biClrUsed;
    return h.biBitCount <= 8 ? (1u << h.biBitCount) : 0u;
}
}  // namespace

bool saveDibAsBmp(HGLOBAL hDib, const std::string& path) {
    DWORD size = GlobalSize(hDib);
    auto* p = static_cast<const BYTE*>(GlobalLock(hDib));
    if (!p || size < sizeof(BITMAPINFOHEADER)) {
        if (p) GlobalUnlock(hDib);
        return false;
    }
    BITMAPINFOHEADER h;
    std::memcpy(&h, p, sizeof h);
    DWORD offBits = h.biSize + colourCount(h) * sizeof(RGBQUAD);
    DWORD stride = WIDTHBYTES(static_cast<DWORD>(h.biWidth) * h.biBitCount);
    // A negative height marks a top-down bitmap, so the row count needs its absolute value.
    DWORD rows = static_cast<DWORD>(h.biHeight < 0 ? -h.biHeight : h.biHeight);
    // GlobalSize may exceed the size asked for, so the length comes from the header: 10 x 2 pixels
    // at 8 bits give 1064 + 12 * 2 = 1088 bytes.
    DWORD total = offBits + stride * rows;
    if (total > size) total = size;
    BITMAPFILEHEADER f{};
    f.bfType = 0x4D42;
    f.bfSize = static_cast<DWORD>(sizeof f) + total;
    f.bfOffBits = static_cast<DWORD>(sizeof f) + offBits;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&f), sizeof f);
    out.write(reinterpret_cast<const char*>(p), total);
    GlobalUnlock(hDib);
    return static_cast<bool>(out);
}

HGLOBAL loadBmpAsDib(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that can't be opened leaves data empty and is turned away here too.
    if (data.size() < sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)) return 0;
    BITMAPFILEHEADER f;
    std::memcpy(&f, data.data(), sizeof f);
    if (f.bfType != 0x4D42) return 0;
    size_t n = data.size() - sizeof f;
    HGLOBAL h = GlobalAlloc(GHND, static_cast<DWORD>(n));
    if (!h) return 0;
    void* p = GlobalLock(h);
    std::memcpy(p, data.data() + sizeof f, n);
    GlobalUnlock(h);
    return h;
}

HGLOBAL makeDib(int width, int height, int bitCount) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bitCount);
    h.biCompression = BI_RGB;
    DWORD stride = WIDTHBYTES(static_cast<DWORD>(width) * bitCount);
    h.biSizeImage = stride * static_cast<DWORD>(height < 0 ? -height : height);
    DWORD colours = bitCount <= 8 ? (1u << bitCount) : 0u;
    // GHND zeroes the block, which is what makes the pixels zero.
    HGLOBAL hDib = GlobalAlloc(GHND, h.biSize + colours * 4 + h.biSizeImage);
    if (!hDib) return 0;
    auto* p = static_cast<BYTE*>(GlobalLock(hDib));
    std::memcpy(p, &h, sizeof h);
    auto* q = reinterpret_cast<RGBQUAD*>(p + sizeof h);
    for (DWORD i = 0; i < colours; ++i) {
        // Spreads the entries evenly from 0 to 255: 16 colours step by 17, two give black and
        // white.
        BYTE v = static_cast<BYTE>(colours > 1 ? i * 255 / (colours - 1) : 0);
        q[i] = RGBQUAD{v, v, v, 0};
    }
    GlobalUnlock(hDib);
    return hDib;
}

std::string sourceDir() {
    if (const char* s = std::getenv("QX_SOURCE_DIR")) return s;
#ifdef QX_SOURCE_DIR_DEFAULT
    return QX_SOURCE_DIR_DEFAULT;
#else
    return ".";
#endif
}

std::string tempDir(const std::string& name) {
    namespace fs = std::filesystem;
#if defined(_WIN32) && defined(QX_UNIX_SHELL)
    // A program that runs Unix tools (tests/support/winhost.h) names its
    // files by Unix paths, which those tools take too.
    const std::string p = unixTempFolder() + "/qxtest-" + std::to_string(GetCurrentProcessId()) + "-" + name;
    std::error_code ec;
    fs::remove_all(windowsPath(p), ec);
    fs::create_directories(windowsPath(p), ec);
    return p;
#else
    // The process id keeps parallel runs apart; within one process, repeating a name empties the
    // earlier folder.
    fs::path p = fs::temp_directory_path() / ("qxtest-" + std::to_string(::getpid()) + "-" + name);
    std::error_code ec;
    fs::remove_all(p, ec);
    fs::create_directories(p, ec);
    return p.string();
#endif
}

}  // namespace qxtest
