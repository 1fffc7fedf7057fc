// The TIFF reader over a memory image in a block of exactly the input's size
// and over a file: page count, every page's directory, the image handle with
// its strip reader and header, and page selection.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tiff/directory.h"
#include "tiff/engine.h"
#include "tiff/imagehandle.h"

namespace {

std::string fileName;

void readAll(TTIF& engine, const char* name) {
    Int16 pages = 0, reduced = 0;
    if (TifCountPages(engine, name, &pages, &reduced) != 1) pages = 0;
    if (pages > 8) pages = 8;
    for (Int16 page = 0; page < pages; ++page) {
        MemStream* s = nullptr;
        if (engine.Open(name, 0, &s) != 1) break;
        TifDirectory dir{};
        if (TifFindPage(engine, s, page, dir) == 1 && TifReadDirectory(engine, s, dir) == 1)
            TifFreeDirectoryBlocks(dir);
        engine.Close(s);
    }
    HGLOBAL h = ImgOpen(engine, name, "fuzz");
    if (!h) return;
    for (Int16 page = Int16(pages); page >= -1; --page) engine.SelectPage(h, page);
    ImgClose(engine, h, true, true, true);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxfuzz::quiet();
    fileName = "/tmp/qxfuzz_tiff_" + std::to_string(getpid()) + ".tif";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (HGLOBAL block = qxfuzz::blockOf(data, size)) {
        {
            TTIF engine;
            if (engine.AttachMemory(block, Uint32(size)) == 1) readAll(engine, "memory.tif");
        }
        GlobalFree(block);
    }
    if (FILE* f = std::fopen(fileName.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        TTIF engine;
        readAll(engine, fileName.c_str());
        std::remove(fileName.c_str());
    }
    return 0;
}
