// A host that runs one reading or changing export of QXTIF32 on a file and
// prints what it answered, with a digest of what it handed back: the process
// that the read fault tests run under the fault shim.
//   qx_tiffop LIBRARY OP FILE [ARG...]
//     read PAGE BITS | ddb PAGE | info PAGE
//     append COMPRESSION | insert PAGE COMPRESSION | replace PAGE COMPRESSION
//     swap A B | move TO FROM | delete PAGE | pack
//     tags PAGE | readtag PAGE TAG | writetag PAGE TAG VALUE | writetagstring PAGE TAG TEXT
// The line starts with the export's result; writes end with the digest of the
// caller's DIB after the call. Status 0, or 2 for a bad command line.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "qxtif32.h"

namespace {

void* lib = nullptr;

template <class F>
F bound(const char* name) {
    F f = reinterpret_cast<F>(dlsym(lib, name));
    if (!f) {
        std::fprintf(stderr, "no export %s\n", name);
        std::exit(2);
    }
    return f;
}

// An export of the loaded library, typed as the public header declares it.
#define EXPORT(name) bound<decltype(&::name)>(#name)

uint64_t fnv(const BYTE* p, size_t n, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// "none", or the block's size and digest.
std::string blockDigest(HGLOBAL h) {
    if (!h) return "none";
    const auto* p = static_cast<const BYTE*>(GlobalLock(h));
    if (!p) return "unlocked";
    char text[64];
    std::snprintf(text, sizeof text, "%lu:%016llx", static_cast<unsigned long>(GlobalSize(h)),
                  static_cast<unsigned long long>(fnv(p, GlobalSize(h))));
    GlobalUnlock(h);
    return text;
}

// A 24-bit DIB of 9 by 5 pixels with a pattern.
HGLOBAL patternDib() {
    const int width = 9, height = 5, stride = (width * 24 + 31) / 32 * 4;
    HGLOBAL h = GlobalAlloc(GHND, DWORD(40 + stride * height));
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    auto* bh = reinterpret_cast<BITMAPINFOHEADER*>(p);
    bh->biSize = 40;
    bh->biWidth = width;
    bh->biHeight = height;
    bh->biPlanes = 1;
    bh->biBitCount = 24;
    for (int i = 0; i < stride * height; ++i) p[40 + i] = BYTE(i * 37 + 11);
    GlobalUnlock(h);
    return h;
}

std::string tagLines;

void CDECL_CB onTag(Uint16 tag, Uint16 count, Int32 value, BYTE* data, Int32) {
    char text[96];
    std::snprintf(text, sizeof text, " %u/%u/%ld", tag, count, static_cast<long>(value));
    tagLines += text;
    if (data) {
        tagLines += "/" + std::string(reinterpret_cast<char*>(data), strnlen(reinterpret_cast<char*>(data), count));
        HGLOBAL h = GlobalHandle(data);
        GlobalUnlock(h);
        GlobalFree(h);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: qx_tiffop LIBRARY OP FILE [ARG...]\n");
        return 2;
    }
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) return 2;
    const std::string op = argv[2];
    const char* file = argv[3];
    auto arg = [&](int i) { return i + 4 < argc ? std::atoi(argv[i + 4]) : 0; };
    const Int16 a = Int16(arg(0)), b = Int16(arg(1)), c = Int16(arg(2));
    Int32 r = -9;
    std::string out;
    if (op == "read") {
        HGLOBAL dib = HGLOBAL(1);  // never a block: the export clears it first
        r = EXPORT(readtiffiledib)(file, b, b ? 1 : 0, a, &dib, 0, nullptr, 0);
        out = " dib=" + blockDigest(dib);
        if (dib) GlobalFree(dib);
    } else if (op == "ddb") {
        HBITMAP bitmap = 0;
        HPALETTE palette = 0;
        r = EXPORT(readtiffile)(file, 0, 0, a, 100, &bitmap, &palette, 0, nullptr, 0);
        BITMAP bm{};
        if (bitmap) GetObjectA(bitmap, sizeof bm, &bm);
        char text[64];
        std::snprintf(text, sizeof text, " bitmap=%ldx%ld", static_cast<long>(bm.bmWidth), static_cast<long>(bm.bmHeight));
        out = text;
        if (bitmap) DeleteObject(bitmap);
        if (palette) DeleteObject(palette);
    } else if (op == "info") {
        Int32 w = 0, h = 0, map = 0;
        Int16 compression = 0, pages = 0, bits = 0;
        r = EXPORT(getinfo)(file, a, &w, &h, &compression, &map, &pages, &bits);
        char text[96];
        std::snprintf(text, sizeof text, " %ldx%ld c%d map%ld pages%d bits%d", static_cast<long>(w),
                      static_cast<long>(h), compression, static_cast<long>(map), pages, bits);
        out = text;
    } else if (op == "append" || op == "insert" || op == "replace") {
        HGLOBAL dib = patternDib();
        if (op == "append")
            r = EXPORT(writetiffiledib)(file, a, 24, 1, dib, 0, nullptr, 0);
        else
            r = (op == "insert" ? EXPORT(writetiffiledibpage) : EXPORT(writetiffiledibpagereplace))(file, b, 24, a, dib, 0, nullptr, 0);
        out = " src=" + blockDigest(dib);
        GlobalFree(dib);
    } else if (op == "swap" || op == "move") {
        r = (op == "swap" ? EXPORT(swappages) : EXPORT(movepage))(file, a, b);
    } else if (op == "delete") {
        r = EXPORT(deletepage)(file, a);
    } else if (op == "pack") {
        r = EXPORT(packtiff)(file, 0, nullptr);
    } else if (op == "tags") {
        r = EXPORT(returntags)(file, a, 0, onTag);
        out = tagLines;
    } else if (op == "readtag") {
        Int16 count = 0;
        Int32 value = 0;
        BYTE marker = 0;
        BYTE* data = &marker;
        r = EXPORT(readtag)(file, a, b, &count, &value, &data);
        char text[64];
        std::snprintf(text, sizeof text, " count=%d value=%ld", count, static_cast<long>(value));
        out = text;
        if (data != &marker && data) {
            out += " text=" + std::string(reinterpret_cast<char*>(data), strnlen(reinterpret_cast<char*>(data),
                                                                                 size_t(count > 0 ? count : 0)));
            HGLOBAL h = GlobalHandle(data);
            GlobalUnlock(h);
            GlobalFree(h);
        }
    } else if (op == "writetag") {
        r = EXPORT(writetag)(file, a, b, c);
    } else if (op == "writetagstring") {
        r = EXPORT(writetagstring)(file, a, b, argc > 6 ? argv[6] : "");
    } else {
        std::fprintf(stderr, "unknown operation %s\n", op.c_str());
        return 2;
    }
    std::printf("%ld%s\n", static_cast<long>(r), out.c_str());
    return 0;
}
