// A host of both libraries for the export barrier's test: it makes its files
// with the exports, runs the calls of one kind, each with the fault shim
// armed (when one is loaded), and prints each call's result; then it reads
// the file back and prints whether it read. It ends with status 0 whenever
// it gets that far.
//   qx_barrierhost LIBDIR FOLDER dicom|tiff
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "include/qxdcm32.h"
#include "include/qxtif32.h"

namespace {

void* dcmLibrary = nullptr;
void* tifLibrary = nullptr;

// The export NAME of a library as a pointer of the type of the header's f.
#define EXPORT(lib, f) reinterpret_cast<decltype(&::f)>(dlsym(lib, #f))

void arm(int on) {
    typedef void (*Arm)(int);
    if (Arm a = reinterpret_cast<Arm>(dlsym(RTLD_DEFAULT, "qx_fault_arm"))) a(on);
}

// A grey 8-bit DIB of w x h with a pattern.
HGLOBAL greyDib(int w, int h, int seed) {
    const DWORD stride = DWORD(w + 3) & ~3u;
    HGLOBAL d = GlobalAlloc(GHND, 40 + 1024 + stride * DWORD(h));
    BYTE* p = static_cast<BYTE*>(GlobalLock(d));
    *reinterpret_cast<BITMAPINFOHEADER*>(p) = BITMAPINFOHEADER{40, w, h, 1, 8, BI_RGB, 0, 0, 0, 256, 0};
    for (int i = 0; i < 256; ++i) p[40 + 4 * i] = p[41 + 4 * i] = p[42 + 4 * i] = BYTE(i);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[40 + 1024 + DWORD(y) * stride + DWORD(x)] = BYTE(x * 7 + y * 3 + seed);
    GlobalUnlock(d);
    return d;
}

std::string results;
void note(const char* name, long r) { results += std::string(name) + "=" + std::to_string(r) + " "; }

// The result of one export call, made with the shim armed: its news are the
// only ones that may throw, never the host's own.
template <class F>
long armed(F call) {
    arm(1);
    const long r = long(call());
    arm(0);
    return r;
}
#define CALL(name, expression) note(name, armed([&] { return (expression); }))

void freeDib(HGLOBAL h) {
    if (h) GlobalFree(h);
}

// A DICOM file of three frames, then under the shim: a read, a load with a
// frame handed out, a replace saved over the file and a new file committed.
// (The handle's frames are its own: nothing frees them.)
int dicom(const std::string& folder) {
    const std::string file = folder + "/image.dcm", made = folder + "/made.dcm";
    {
        HDICOM h = EXPORT(dcmLibrary, handlecreate_file)(file.c_str());
        for (int f = 0; f < 3; ++f) {
            HGLOBAL dib = greyDib(24, 16, f);
            EXPORT(dcmLibrary, handlewritedib)(h, dib, int16_t(f));
            GlobalFree(dib);
        }
        const bool ok =
            EXPORT(dcmLibrary, saveframes)(h) == 1 && EXPORT(dcmLibrary, handlecommit_file)(h, file.c_str()) == 1;
        EXPORT(dcmLibrary, handledestroy)(h);
        if (!ok) return 2;
    }
    HGLOBAL dib = 0;
    CALL("readfiledib", EXPORT(dcmLibrary, readfiledib)(file.c_str(), 0, 0, 0, &dib, 0, nullptr, 0));
    freeDib(dib);
    HDICOM h = 0;
    CALL("open", (h = EXPORT(dcmLibrary, handlefromfile)(file.c_str())) ? 1 : -1);
    if (h) {
        char photometric[32] = "";
        int16_t w = 0, ht = 0, bits = 0, planes = 0, colours = 0, frames = 0;
        CALL("info", EXPORT(dcmLibrary, handlereturninfo)(h, photometric, &w, &ht, &bits, &planes, &colours, &frames,
                                                          0));
        CALL("load", EXPORT(dcmLibrary, loadframes)(h));
        CALL("frame", EXPORT(dcmLibrary, handlereaddib)(h, 1, 0) ? 1 : -1);
        HGLOBAL grey = greyDib(24, 16, 99);
        CALL("replace", EXPORT(dcmLibrary, replaceframedib)(h, 0, 0, grey));
        GlobalFree(grey);
        CALL("save", EXPORT(dcmLibrary, saveframes)(h));
        CALL("destroy", EXPORT(dcmLibrary, handledestroy)(h));
    }
    HDICOM n = 0;
    CALL("create", (n = EXPORT(dcmLibrary, handlecreate_file)(made.c_str())) ? 1 : -1);
    if (n) {
        CALL("name", EXPORT(dcmLibrary, handlesetvaluestring)(n, 0x0010, 0x0010, "Barrier^Host"));
        HGLOBAL grey = greyDib(24, 16, 5);
        CALL("add", EXPORT(dcmLibrary, handlewritedib)(n, grey, 0));
        GlobalFree(grey);
        CALL("savenew", EXPORT(dcmLibrary, saveframes)(n));
        CALL("commit", EXPORT(dcmLibrary, handlecommit_file)(n, made.c_str()));
        CALL("destroynew", EXPORT(dcmLibrary, handledestroy)(n));
    }
    std::printf("%s\n", results.c_str());
    dib = 0;
    std::printf("after=%d\n", EXPORT(dcmLibrary, readfiledib)(file.c_str(), 0, 0, 0, &dib, 0, nullptr, 0));
    freeDib(dib);
    return 0;
}

void CDECL_CB onTag(uint16_t, uint16_t, int32_t, BYTE*, int32_t) {}

// A TIFF file of two pages, then under the shim: reads, the tags, an
// appended page, a swap and a new file in memory.
int tiff(const std::string& folder) {
    const std::string file = folder + "/image.tif";
    for (int page = 0; page < 2; ++page) {
        HGLOBAL dib = greyDib(24, 16, page);
        const int32_t r = EXPORT(tifLibrary, writetiffiledib)(file.c_str(), QXTIF_COMPRESS_LZW, 8, 1, dib, 0,
                                                             nullptr, 0);
        GlobalFree(dib);
        if (r != 1) return 2;
    }
    int32_t w = 0, h = 0, colours = 0;
    int16_t compression = 0, pages = 0, bits = 0;
    CALL("getinfo", EXPORT(tifLibrary, getinfo)(file.c_str(), 1, &w, &h, &compression, &colours, &pages, &bits));
    HGLOBAL dib = 0;
    CALL("read", EXPORT(tifLibrary, readtiffiledib)(file.c_str(), 8, 0, 1, &dib, 0, nullptr, 0));
    freeDib(dib);
    CALL("tags", EXPORT(tifLibrary, returntags)(file.c_str(), 0, 0, onTag));
    int16_t count = 0;
    int32_t value = 0;
    CALL("readtag", EXPORT(tifLibrary, readtag)(file.c_str(), 0, 256, &count, &value, nullptr));
    HGLOBAL grey = greyDib(24, 16, 7);
    CALL("append", EXPORT(tifLibrary, writetiffiledib)(file.c_str(), int16_t(QXTIF_COMPRESS_PACKBITS), 8, 1, grey, 0,
                                                         nullptr, 0));
    CALL("swap", EXPORT(tifLibrary, swappages)(file.c_str(), 0, 1));
    LPVOID image = nullptr;
    int32_t length = 0;
    CALL("stream", EXPORT(tifLibrary, writetiffiledibstream)(&image, &length, QXTIF_COMPRESS_GROUP4, 1, 0, grey, 0,
                                                             nullptr, 0));
    // The toolkit's exports: a colour DIB reduced to 256 colours.
    HGLOBAL colour = EXPORT(tifLibrary, DIB8To24)(grey);
    CALL("colour", colour ? 1 : -1);
    if (colour) {
        HGLOBAL reduced = 0;
        auto* header = static_cast<LPBITMAPINFOHEADER>(GlobalLock(colour));
        CALL("reduce", EXPORT(tifLibrary, ReduceDib2)(header, &reduced, 8, 1, 0, 0, nullptr) == 1 ? 1 : -1);
        GlobalUnlock(colour);
        freeDib(reduced);
        GlobalFree(colour);
    }
    GlobalFree(grey);
    std::printf("%s\n", results.c_str());
    std::printf("after=%d\n", EXPORT(tifLibrary, getinfo)(file.c_str(), 0, &w, &h, &compression, &colours, &pages,
                                                          &bits));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string dir = argv[1];
    dcmLibrary = dlopen((dir + "/libQXDCM32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    tifLibrary = dlopen((dir + "/libQXTIF32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dcmLibrary || !tifLibrary) return 2;
    if (std::strcmp(argv[3], "dicom") == 0) return dicom(argv[2]);
    if (std::strcmp(argv[3], "tiff") == 0) return tiff(argv[2]);
    return 2;
}
