// A host that times one kind of write with the libraries of two builds in
// one process, each build loaded with its own services layer into a link
// namespace of its own (dlmopen), so that neither sees the other's:
//   qx_sweephost writefiledib|commit|tiffnew|tiffinsert WRITES LIBDIR_A FOLDER_A LIBDIR_B FOLDER_B
// Each build writes into its folder's target.dcm or target.tif: an untimed
// first write makes the target, then WRITES timed ones, the two builds in
// turn (a then b, then b then a), so that both meet the machine alike.
// tiffnew renames the target to previous.tif before each write, untimed, so
// that the folder holds as many entries at each write. Prints each build's
// microseconds a write on a line ("a ...", "b ..."), then a digest of the
// pixels of its target as its own library reads them back ("pixels_a ...",
// "pixels_b ..."), and removes what it made; status 0 where every call
// answered 1. QXDCM32's handles keep their work files in the temporary
// folder (TMPDIR).
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qxdcm32.h"
#include "qxtif32.h"

namespace {

template <class F>
bool bind(void* lib, F& f, const char* name) {
    f = lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
    return f != nullptr;
}

// One build's libraries, loaded into a namespace of their own, and its writes.
struct Build {
    decltype(&::GlobalAlloc) alloc = nullptr;
    decltype(&::GlobalLock) lock = nullptr;
    decltype(&::GlobalUnlock) unlock = nullptr;
    decltype(&::GlobalSize) size = nullptr;
    decltype(&::GlobalFree) free = nullptr;
    decltype(&::writefiledib) dcmWrite = nullptr;
    decltype(&::readfiledib) dcmRead = nullptr;
    decltype(&::handlecreate_file) create = nullptr;
    decltype(&::handlewritedib) add = nullptr;
    decltype(&::saveframes) save = nullptr;
    decltype(&::handlecommit_file) commit = nullptr;
    decltype(&::handledestroy) destroy = nullptr;
    decltype(&::writetiffiledib) tifNew = nullptr;
    decltype(&::writetiffiledibpage) tifInsert = nullptr;
    decltype(&::readtiffiledib) tifRead = nullptr;
    std::string op, target, previous;
    HGLOBAL dib = 0;
    HDICOM handle = 0;
    std::vector<double> us;

    bool load(const std::string& libs) {
        void* win = dlmopen(LM_ID_NEWLM, (libs + "/libqxwin.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        Lmid_t space = 0;
        if (!win || dlinfo(win, RTLD_DI_LMID, &space) != 0) return false;
        void* dcm = dlmopen(space, (libs + "/libQXDCM32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        void* tif = dlmopen(space, (libs + "/libQXTIF32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        return bind(win, alloc, "GlobalAlloc") && bind(win, lock, "GlobalLock") && bind(win, unlock, "GlobalUnlock") &&
               bind(win, size, "GlobalSize") && bind(win, free, "GlobalFree") && bind(dcm, dcmWrite, "writefiledib") &&
               bind(dcm, dcmRead, "readfiledib") && bind(dcm, create, "handlecreate_file") &&
               bind(dcm, add, "handlewritedib") && bind(dcm, save, "saveframes") &&
               bind(dcm, commit, "handlecommit_file") && bind(dcm, destroy, "handledestroy") &&
               bind(tif, tifNew, "writetiffiledib") && bind(tif, tifInsert, "writetiffiledibpage") &&
               bind(tif, tifRead, "readtiffiledib");
    }

    // A grey 8-bit DIB of 64 x 32 with a pattern, in this build's memory.
    void makeDib() {
        const int width = 64, height = 32;
        dib = alloc(GHND, DWORD(40 + 1024 + width * height));
        auto* p = static_cast<BYTE*>(lock(dib));
        auto* bi = reinterpret_cast<BITMAPINFOHEADER*>(p);
        bi->biSize = 40;
        bi->biWidth = width;
        bi->biHeight = height;
        bi->biPlanes = 1;
        bi->biBitCount = 8;
        bi->biClrUsed = 256;
        for (int i = 0; i < 256; ++i) p[40 + 4 * i] = p[40 + 4 * i + 1] = p[40 + 4 * i + 2] = BYTE(i);
        for (int i = 0; i < width * height; ++i) p[40 + 1024 + i] = BYTE(i * 7 + i / width);
        unlock(dib);
    }

    bool begin(const std::string& kind, const std::string& folder) {
        op = kind;
        const bool tiff = op == "tiffnew" || op == "tiffinsert";
        target = folder + (tiff ? "/target.tif" : "/target.dcm");
        previous = folder + "/previous.tif";
        makeDib();
        if (op == "commit") {
            handle = create(target.c_str());
            if (!handle || add(handle, dib, 0) != 1 || save(handle) != 1) return false;
            return commit(handle, target.c_str()) == 1;
        }
        return tiff ? tifNew(target.c_str(), 1, 8, 0, dib, 0, nullptr, 0) == 1
                    : dcmWrite(target.c_str(), 0, dib, 0, nullptr, 0) == 1;
    }

    // One timed write.
    bool write() {
        if (op == "tiffnew") ::rename(target.c_str(), previous.c_str());
        const auto start = std::chrono::steady_clock::now();
        bool ok = false;
        if (op == "writefiledib") ok = dcmWrite(target.c_str(), 0, dib, 0, nullptr, 0) == 1;
        else if (op == "commit") ok = commit(handle, target.c_str()) == 1;
        else if (op == "tiffnew") ok = tifNew(target.c_str(), 1, 8, 0, dib, 0, nullptr, 0) == 1;
        else if (op == "tiffinsert") ok = tifInsert(target.c_str(), 1, 8, 0, dib, 0, nullptr, 0) == 1;
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        return ok;
    }

    // FNV-1a of the target's pixels as read back, after the header and colours; 0 where none.
    uint64_t pixels() {
        HGLOBAL back = 0;
        const bool tiff = op == "tiffnew" || op == "tiffinsert";
        const bool read = tiff ? tifRead(target.c_str(), 8, 0, 0, &back, 0, nullptr, 0) == 1
                               : dcmRead(target.c_str(), 0, 0, 0, &back, 0, nullptr, 0) == 1;
        uint64_t d = 0;
        if (read && back) {
            d = 1469598103934665603ull;
            const auto* p = static_cast<const BYTE*>(lock(back));
            const auto* bi = reinterpret_cast<const BITMAPINFOHEADER*>(p);
            const DWORD colours = bi->biBitCount <= 8 ? (bi->biClrUsed ? bi->biClrUsed : 1u << bi->biBitCount) : 0;
            for (DWORD i = bi->biSize + 4 * colours; i < size(back); ++i) d = (d ^ p[i]) * 1099511628211ull;
            unlock(back);
        }
        if (back) free(back);
        return d;
    }

    bool end() {
        const bool destroyed = !handle || destroy(handle) == 1;
        free(dib);
        ::unlink(target.c_str());
        ::unlink(previous.c_str());
        return destroyed;
    }
};

void print(const char* label, const std::vector<double>& us) {
    std::printf("%s", label);
    for (double t : us) std::printf(" %.1f", t);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: qx_sweephost writefiledib|commit|tiffnew|tiffinsert WRITES LIBDIR_A FOLDER_A "
                     "LIBDIR_B FOLDER_B\n");
        return 2;
    }
    const std::string op = argv[1];
    const int writes = std::atoi(argv[2]);
    Build a, b;
    if (!a.load(argv[3]) || !b.load(argv[5])) {
        std::fprintf(stderr, "qx_sweephost: %s\n", dlerror());
        return 2;
    }
    bool ok = a.begin(op, argv[4]) && b.begin(op, argv[6]);
    for (int i = 0; ok && i < writes; ++i) ok = i % 2 ? b.write() && a.write() : a.write() && b.write();
    print("a", a.us);
    print("b", b.us);
    std::printf("pixels_a %016llx\npixels_b %016llx\n", static_cast<unsigned long long>(a.pixels()),
                static_cast<unsigned long long>(b.pixels()));
    const bool endedA = a.end(), endedB = b.end();
    return ok && endedA && endedB ? 0 : 1;
}
