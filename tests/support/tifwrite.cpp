// A host that runs one writing operation of QXTIF32 on a file and ends with
// status 0 when it answered 1, else 1: the process that the commit tests
// kill, fail, trace or start twice at once.
//   qx_tifwrite LIBRARY new|append FILE WIDTH SEED       (writetiffiledib, append 0 or 1)
//   qx_tifwrite LIBRARY insert|replace FILE PAGE WIDTH SEED
//   qx_tifwrite LIBRARY swap|move FILE A B
//   qx_tifwrite LIBRARY delete FILE PAGE
//   qx_tifwrite LIBRARY pack FILE
//   qx_tifwrite LIBRARY tag FILE PAGE TAG VALUE
// Pages are 24-bit, 8 rows high, of the width given, with a pattern made
// from the seed.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "qxtif32.h"

namespace {

HGLOBAL patternDib(int width, int seed) {
    const int height = 8, stride = (width * 3 + 3) / 4 * 4;
    HGLOBAL h = GlobalAlloc(GHND, DWORD(sizeof(BITMAPINFOHEADER) + stride * height));
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    auto* bi = reinterpret_cast<BITMAPINFOHEADER*>(p);
    bi->biSize = sizeof(BITMAPINFOHEADER);
    bi->biWidth = width;
    bi->biHeight = height;
    bi->biPlanes = 1;
    bi->biBitCount = 24;
    bi->biSizeImage = DWORD(stride * height);
    for (int i = 0; i < stride * height; ++i) p[sizeof(BITMAPINFOHEADER) + i] = BYTE(i * 31 + seed * 57);
    GlobalUnlock(h);
    return h;
}

int arg(char** argv, int argc, int i) { return i < argc ? std::atoi(argv[i]) : 0; }

}  // namespace

// An export of the library `lib`, typed as the public header declares it.
#define EXPORT(name) reinterpret_cast<decltype(&::name)>(dlsym(lib, #name))

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: qx_tifwrite LIBRARY OPERATION FILE [NUMBERS]\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) return 2;
    const std::string op = argv[2];
    const char* file = argv[3];
    Int32 r = -1;
    if (op == "new" || op == "append" || op == "insert" || op == "replace") {
        const bool paged = op == "insert" || op == "replace";
        auto f = paged ? (op == "insert" ? EXPORT(writetiffiledibpage) : EXPORT(writetiffiledibpagereplace))
                       : EXPORT(writetiffiledib);
        if (!f) return 2;
        const int first = paged ? 5 : 4;
        HGLOBAL dib = patternDib(arg(argv, argc, first), arg(argv, argc, first + 1));
        const Int16 where = paged ? Int16(arg(argv, argc, 4)) : Int16(op == "append" ? 1 : 0);
        r = f(file, 1, 24, where, dib, 0, nullptr, 0);
        GlobalFree(dib);
    } else if (op == "swap" || op == "move") {
        auto f = op == "swap" ? EXPORT(swappages) : EXPORT(movepage);
        if (!f) return 2;
        r = f(file, Int16(arg(argv, argc, 4)), Int16(arg(argv, argc, 5)));
    } else if (op == "delete") {
        auto f = EXPORT(deletepage);
        if (!f) return 2;
        r = f(file, Int16(arg(argv, argc, 4)));
    } else if (op == "pack") {
        auto f = EXPORT(packtiff);
        if (!f) return 2;
        r = f(file, 0, nullptr);
    } else if (op == "tag") {
        auto f = EXPORT(writetag);
        if (!f) return 2;
        r = f(file, Int16(arg(argv, argc, 4)), Int16(arg(argv, argc, 5)), arg(argv, argc, 6));
    } else {
        return 2;
    }
    return r == 1 ? 0 : 1;
}
