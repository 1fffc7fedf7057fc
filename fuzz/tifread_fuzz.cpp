// QXTIF32's read exports as a host calls them, on a memory image held in a
// locked global block of exactly the input's size: the description, every
// page (up to a few, and up to a size) as a DIB at several depths, the first
// (up to 2 M pixels) as a DDB, and the tags. The same bytes as a file must
// give the memory image's page count: the file form keeps the chains it
// walked and takes one again for a later file of the same size only when its
// bytes are unchanged, which inputs of one size in turn put to the test. The
// library is loaded as hosts load it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/qxbase.h"
#include "qxtif32.h"

namespace {

// The exports' types come from the public header: a signature that drifts
// from it fails the build.
struct Tif {
    decltype(&::readtiffiledibstream) readtiffiledibstream;
    decltype(&::readtiffilestream) readtiffilestream;
    decltype(&::getinfostream) getinfostream;
    decltype(&::returntagsstream) returntagsstream;
    decltype(&::getinfo) getinfo;
} tif;

std::string& filePath() {
    static std::string path = "/tmp/qx_tifread_fuzz_" + std::to_string(getpid()) + ".tif";
    return path;
}

// The page count of the bytes written to a file, or -1.
Int16 filePages(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(filePath().c_str(), "wb");
    if (!f) return -1;
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return -1;
    Int32 width = 0, height = 0, colormap = 0;
    Int16 compression = 0, pages = 0, bits = 0;
    return tif.getinfo(filePath().c_str(), 0, &width, &height, &compression, &colormap, &pages, &bits) == 1 ? pages
                                                                                                            : -1;
}

template <class F>
void bind(void* lib, F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    if (!f) __builtin_trap();
}

constexpr int64_t kDdbPixels = int64_t(1) << 21;

// Reading a page costs time in proportion to its rows and pixels, however
// little data the file holds: pages of up to a million rows and 16 M pixels
// are read as DIBs, which keeps an input within seconds under the sanitizers.
bool withinDibBounds(Int32 width, Int32 height) {
    return height <= (1 << 20) && int64_t(width) * height <= (int64_t(1) << 24);
}

Int16 CDECL_CB progress(Int16, Int32) { return 1; }
void CDECL_CB onTag(Uint16, Uint16, Int32, BYTE*, Int32) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxfuzz::quiet();
    const char* dir = std::getenv("QX_FUZZ_LIBRARY_DIR");  // a copy made for a long run
    void* lib = dlopen((std::string(dir ? dir : QX_LIBRARY_DIR) + "/libQXTIF32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) __builtin_trap();
    bind(lib, tif.readtiffiledibstream, "readtiffiledibstream");
    bind(lib, tif.readtiffilestream, "readtiffilestream");
    bind(lib, tif.getinfostream, "getinfostream");
    bind(lib, tif.returntagsstream, "returntagsstream");
    bind(lib, tif.getinfo, "getinfo");
    std::atexit([] { std::remove(filePath().c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HGLOBAL block = qxfuzz::blockOf(data, size);
    if (!block) return 0;
    if (const void* image = GlobalLock(block)) {
        const Int32 n = Int32(size);
        Int32 width = 0, height = 0, colormap = 0;
        Int16 compression = 0, pages = 0, bits = 0;
        const Int32 info = tif.getinfostream(image, n, 0, &width, &height, &compression, &colormap, &pages, &bits);
        const Int16 fromFile = filePages(data, size);
        if (fromFile != (info == 1 ? pages : -1) && size > 0) __builtin_trap();
        static const Int16 depths[] = {0, 1, 4, 8, 24};
        const int last = pages < 1 ? 1 : (pages > 4 ? 4 : pages);
        for (int page = 0; page < last; ++page) {
            Int32 w = width, h = height;
            if (page > 0) tif.getinfostream(image, n, Int16(page), &w, &h, &compression, &colormap, &pages, &bits);
            if (!withinDibBounds(w, h)) continue;
            const Int16 depth = depths[(size + page) % 5];
            HGLOBAL dib = 0;
            if (tif.readtiffiledibstream(image, n, depth, Int16((size >> 3) & 1), Int16(page), &dib, 0, progress,
                                         0) == 1 &&
                dib)
                GlobalFree(dib);
        }
        // Drawing a DDB costs time in proportion to the page's pixels, which
        // the sanitizers make seconds for a page of millions: larger first
        // pages are only read as DIBs.
        HBITMAP ddb = 0;
        HPALETTE pal = 0;
        if (int64_t(width) * height <= kDdbPixels &&
            tif.readtiffilestream(image, n, 0, 0, 0, Int16((size & 1) ? 50 : 100), &ddb, &pal, 0, nullptr, 0) == 1) {
            if (ddb) DeleteObject(ddb);
            if (pal) DeleteObject(pal);
        }
        tif.returntagsstream(image, n, 0, 0, onTag);
        GlobalUnlock(block);
    }
    GlobalFree(block);
    PlatUiEventsClear();
    return 0;
}
