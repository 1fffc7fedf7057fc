// QXDCM32's read exports as a host calls them, on a DICOM file held in a
// locked global block of exactly the input's size: the frame as a DIB and as
// a DDB, and a handle over the data with its description, frames and first
// frame. The library is loaded as hosts load it.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/qxbase.h"
#include "qxdcm32.h"

namespace {

// The exports' types come from the public header: a signature that drifts
// from it fails the build.
struct Dcm {
    decltype(&::readfiledibstream) readfiledibstream;
    decltype(&::readfilestream) readfilestream;
    decltype(&::handlecreate_stream) handlecreate_stream;
    decltype(&::handlesetvaluestring) handlesetvaluestring;
    decltype(&::handlefromstream) handlefromstream;
    decltype(&::handlereturninfo) handlereturninfo;
    decltype(&::loadframes) loadframes;
    decltype(&::handlereaddib) handlereaddib;
    decltype(&::handledestroy) handledestroy;
} dcm;

template <class F>
void bind(void* lib, F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    if (!f) __builtin_trap();
}

Int16 CDECL_CB progress(Int16, Int32) { return 1; }

HGLOBAL held = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxfuzz::quiet();
    const char* dir = std::getenv("QX_FUZZ_LIBRARY_DIR");  // a copy made for a long run
    void* lib = dlopen((std::string(dir ? dir : QX_LIBRARY_DIR) + "/libQXDCM32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) __builtin_trap();
    bind(lib, dcm.readfiledibstream, "readfiledibstream");
    bind(lib, dcm.readfilestream, "readfilestream");
    bind(lib, dcm.handlecreate_stream, "handlecreate_stream");
    bind(lib, dcm.handlesetvaluestring, "handlesetvaluestring");
    bind(lib, dcm.handlefromstream, "handlefromstream");
    bind(lib, dcm.handlereturninfo, "handlereturninfo");
    bind(lib, dcm.loadframes, "loadframes");
    bind(lib, dcm.handlereaddib, "handlereaddib");
    bind(lib, dcm.handledestroy, "handledestroy");
    // A handle with a value, held for the process, keeps the library's
    // dictionary indexes alive, as in a host that keeps a file open.
    // Destroyed at the end of the run, which removes its work file.
    held = dcm.handlecreate_stream();
    if (!held || dcm.handlesetvaluestring(held, 0x0010, 0x0010, "Held^Handle") != 1) __builtin_trap();
    std::atexit([] { dcm.handledestroy(held); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HGLOBAL block = qxfuzz::blockOf(data, size);
    if (!block) return 0;
    void* p = GlobalLock(block);
    if (p) {
        const Int32 n = Int32(size);
        static const Int16 resolutions[] = {0, 8, 24, 4};
        const Int16 resolution = resolutions[size % 4];
        const Int16 page = Int16((size >> 2) % 3) - 1;  // -1 for the last frame
        HGLOBAL dib = 0;
        if (dcm.readfiledibstream(p, n, resolution, Int16(size & 1), page, &dib, 0, progress, 0) == 1 && dib)
            GlobalFree(dib);
        Uint32 ddb = 0, pal = 0;
        if (dcm.readfilestream(p, n, resolution, 0, 0, &ddb, &pal, 0, nullptr, 0) == 1) {
            if (ddb) DeleteObject(ddb);
            if (pal) DeleteObject(pal);
        }
        if (HGLOBAL h = dcm.handlefromstream(p, n)) {
            Int16 w = 0, ht = 0, bits = 0, planes = 0, colours = 0, frames = 0;
            char photometric[17] = {};
            dcm.handlereturninfo(h, photometric, &w, &ht, &bits, &planes, &colours, &frames, 0);
            if (dcm.loadframes(h) > 0) dcm.handlereaddib(h, 1, 0);  // the handle keeps its frames
            dcm.handledestroy(h);
        }
        GlobalUnlock(block);
    }
    GlobalFree(block);
    PlatUiEventsClear();
    qxfuzz::drainStandardError();
    return 0;
}
