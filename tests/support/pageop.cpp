// A host that runs one page operation of QXTIF32 on a file and ends with
// status 0 when it answered 1, else 1: the process the fault tests kill or
// fail at one of its writes.
//   qx_pageop LIBRARY swap|move FILE A B
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/qxbase.h"
#include "platform/win32.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: qx_pageop LIBRARY swap|move FILE A B\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) return 2;
    typedef Int32(WINAPI * PageOp)(const char*, Int16, Int16);
    const char* name = std::strcmp(argv[2], "swap") == 0 ? "swappages" : "movepage";
    auto op = reinterpret_cast<PageOp>(dlsym(lib, name));
    if (!op) return 2;
    Int32 r = op(argv[3], Int16(std::atoi(argv[4])), Int16(std::atoi(argv[5])));
    return r == 1 ? 0 : 1;
}
