// Work files and work copies of the page operations and write workers.
#include "tiff/workcopy.h"

#include <cstdio>
#include <vector>

std::string CreateWorkFile(TTIF& engine, const std::string& stem, const char* first, const char* format,
                           MemStream** record) {
    *record = nullptr;
    for (int i = 0; i < 1000; ++i) {
        char suffix[32];
        if (i == 0) std::snprintf(suffix, sizeof suffix, "%s", first);
        else std::snprintf(suffix, sizeof suffix, format, i);
        std::string name = stem + suffix;
        if (engine.CreateNew(name.c_str(), record) == 1) return name;
        if (engine.Exists(name.c_str()) != 1) break;  // the folder refuses it
    }
    *record = nullptr;
    return std::string();
}

namespace {

// Copies a file to a new work file beside it; its name, or empty on failure
// (no work file left). The copy is the file's size in bytes: a read that
// fails or stops short of it fails the copy.
std::string copyToWorkFile(TTIF& engine, const char* fileName) {
    MemStream* in = nullptr;
    if (engine.Open(fileName, 0, &in) != 1) return std::string();
    MemStream* out = nullptr;
    std::string work = CreateWorkFile(engine, fileName, ".000.wtmp", ".%03d.wtmp", &out);
    if (!out) {
        engine.Close(in);
        return std::string();
    }
    std::vector<BYTE> buffer(0x10000);
    bool ok = true;
    for (Uint32 left = engine.Size(in); ok && left;) {
        const Uint32 ask = left < buffer.size() ? left : Uint32(buffer.size());
        ok = engine.Read(in, buffer.data(), ask) == ask && engine.Write(out, buffer.data(), ask) == ask;
        left -= ask;
    }
    if (engine.readFailed) ok = false;
    engine.Close(in);
    engine.Close(out);
    if (!ok) {
        DeleteFileA(work.c_str());
        return std::string();
    }
    return work;
}

}  // namespace

Int16 OnWorkCopy(TTIF& engine, const char* fileName, const std::function<Int16(const char*)>& step) {
    if (engine.memoryMode || !fileName || engine.Exists(fileName) != 1) return step(fileName);
    std::string work = copyToWorkFile(engine, fileName);
    if (work.empty()) return -1;
    Int16 result = step(work.c_str());
    // A step that met a failed read has not seen the file as it is.
    if (engine.readFailed) result = -1;
    if (result == 1 && MoveFileExA(work.c_str(), fileName, MOVEFILE_REPLACE_EXISTING)) return 1;
    DeleteFileA(work.c_str());
    return result == 1 ? -1 : result;
}
