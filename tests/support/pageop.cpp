// A host that runs one page operation of QXTIF32 on a file and ends with
// status 0 when it answered 1, else 1: the process the fault tests kill or
// fail at one of its writes.
//   qx_pageop LIBRARY swap|move|delete|pack FILE A B   (delete: page A; pack: no pages)
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "qxtif32.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: qx_pageop LIBRARY swap|move FILE A B\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) return 2;
    // The exports' types from the public header.
    typedef decltype(&::swappages) PageOp;
    typedef decltype(&::deletepage) DeleteOp;
    typedef decltype(&::packtiff) PackOp;
    static_assert(std::is_same<PageOp, decltype(&::movepage)>::value, "swappages and movepage differ");
    const Int16 a = Int16(std::atoi(argv[4])), b = Int16(std::atoi(argv[5]));
    Int32 r = -1;
    if (std::strcmp(argv[2], "delete") == 0) {
        auto op = reinterpret_cast<DeleteOp>(dlsym(lib, "deletepage"));
        if (!op) return 2;
        r = op(argv[3], a);
    } else if (std::strcmp(argv[2], "pack") == 0) {
        auto op = reinterpret_cast<PackOp>(dlsym(lib, "packtiff"));
        if (!op) return 2;
        r = op(argv[3], 0, nullptr);
    } else {
        auto op = reinterpret_cast<PageOp>(dlsym(lib, std::strcmp(argv[2], "swap") == 0 ? "swappages" : "movepage"));
        if (!op) return 2;
        r = op(argv[3], a, b);
    }
    return r == 1 ? 0 : 1;
}
