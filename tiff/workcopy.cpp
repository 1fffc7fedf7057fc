// Work files and work copies of the page operations and write workers, and
// the writers' lock.
#include "tiff/workcopy.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The writers' lock and a work file's hold: one byte far past the end of any
// file, where no read or write of a TIFF file ever reaches.
constexpr DWORD kLockOffsetHigh = 0x40000000u;
// How long a writer waits for another one before it gives up.
constexpr int kLockWaitMs = 10000;
// Free names in a row after which a sweep stops looking.
constexpr int kSweepGap = 8;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The writers' locks this thread holds: inside one, its work files are its own.
thread_local int writerLocks = 0;
// The steps of OnWorkCopy this thread runs.
thread_local int workCopySteps = 0;

bool lockRange(HANDLE h) {
    OVERLAPPED o{};
    o.OffsetHigh = kLockOffsetHigh;
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o) != 0;
}

// Whether the name still holds the file that h has open.
bool sameFile(HANDLE h, const char* name) {
    HANDLE other = CreateFileA(name, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (other == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    const bool same = GetFileInformationByHandle(h, &a) && GetFileInformationByHandle(other, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(other);
    return same;
}

HANDLE openForLock(const char* name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       0);
}

}  // namespace

WriterLock::WriterLock(TTIF& engine, const char* fileName) {
    held_ = true;
    if (engine.memoryMode || !fileName || writerLocks > 0) return;
    using namespace std::chrono;
    const auto giveUp = steady_clock::now() + milliseconds(kLockWaitMs);
    DWORD pause = 1;
    for (;;) {
        HANDLE h = openForLock(fileName);
        if (h == INVALID_HANDLE_VALUE) break;  // nothing this writer could change
        if (lockRange(h)) {
            if (sameFile(h, fileName)) {
                handle_ = h;
                break;
            }
            // Replaced while this writer waited: its successor is locked next.
            CloseHandle(h);
            continue;
        }
        const DWORD err = GetLastError();
        CloseHandle(h);
        if (err != ERROR_LOCK_VIOLATION) break;  // no locks on this file system
        if (steady_clock::now() >= giveUp) {
            held_ = false;
            return;
        }
        Sleep(pause);
        if (pause < 32) pause *= 2;
    }
    ++writerLocks;
    counted_ = true;
}

WriterLock::~WriterLock() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (counted_) --writerLocks;
}

bool WorkFile::take(const std::string& name, bool sweep, MemStream** record, bool* stop) {
    *stop = false;
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
            *stop = true;  // the folder refuses the name
            return false;
        }
        if (!sweep) return false;
        // A work file of the kit's that no one holds was left by a host that
        // ended in the middle of an operation: removed while locked, so that
        // no other sweep removes what takes its name next.
        HANDLE old = openForLock(name.c_str());
        if (old == INVALID_HANDLE_VALUE) return false;
        const bool stale = lockRange(old) && sameFile(old, name.c_str()) && DeleteFileA(name.c_str());
        CloseHandle(old);
        if (!stale) return false;
        h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, 0);
        if (h == INVALID_HANDLE_VALUE) return false;
    }
    // Held from here on; a file system without locks keeps the work file
    // unheld, and a later sweep may take it only once its host is done.
    lockRange(h);
    if (engine_.Open(name.c_str(), kOpenReadWrite, record) != 1) {
        CloseHandle(h);
        DeleteFileA(name.c_str());
        *record = nullptr;
        *stop = true;
        return false;
    }
    hold_ = h;
    name_ = name;
    return true;
}

bool WorkFile::create(const std::string& stem, const char* first, const char* format, bool sweep,
                      MemStream** record) {
    *record = nullptr;
    discard();
    // The names beside the target, then short ones in its folder.
    const size_t slash = stem.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string() : stem.substr(0, slash + 1);
    const char* ending = std::strrchr(format, '.');
    for (int form = 0; form < 2; ++form) {
        for (int i = 0; i < 1000; ++i) {
            char suffix[32];
            if (form == 1) std::snprintf(suffix, sizeof suffix, "~%d%s", i, ending ? ending : "");
            else if (i == 0) std::snprintf(suffix, sizeof suffix, "%s", first);
            else std::snprintf(suffix, sizeof suffix, format, i);
            const std::string name = (form == 0 ? stem : folder) + suffix;
            bool stop = false;
            if (take(name, sweep, record, &stop)) {
                if (sweep) sweepAfter(stem, folder, format, ending, form, i + 1);
                return true;
            }
            if (stop) break;
        }
    }
    return false;
}

void WorkFile::sweepAfter(const std::string& stem, const std::string& folder, const char* format,
                          const char* ending, int form, int from) {
    // The leftovers of other hosts stand behind the name taken, with gaps
    // where work files were placed.
    for (int i = from, missing = 0; i < 1000 && missing < kSweepGap; ++i) {
        char suffix[32];
        if (form == 1) std::snprintf(suffix, sizeof suffix, "~%d%s", i, ending ? ending : "");
        else std::snprintf(suffix, sizeof suffix, format, i);
        const std::string name = (form == 0 ? stem : folder) + suffix;
        HANDLE old = openForLock(name.c_str());
        if (old == INVALID_HANDLE_VALUE) {
            ++missing;
            continue;
        }
        missing = 0;
        if (lockRange(old) && sameFile(old, name.c_str())) DeleteFileA(name.c_str());
        CloseHandle(old);
    }
}

bool WorkFile::place(const std::string& target, bool replace) {
    if (hold_ == INVALID_HANDLE_VALUE) return false;
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0u);
    if (!FlushFileBuffers(hold_) || !MoveFileExA(name_.c_str(), target.c_str(), flags)) return false;
    name_.clear();
    release();
    return true;
}

void WorkFile::release() {
    if (hold_ != INVALID_HANDLE_VALUE) CloseHandle(hold_);
    hold_ = INVALID_HANDLE_VALUE;
}

void WorkFile::discard() {
    if (!name_.empty()) DeleteFileA(name_.c_str());
    name_.clear();
    release();
}

namespace {

// Copies a file to a new work file beside it; false on failure (no work
// file left). The copy is the file's size in bytes: a read that fails or
// stops short of it fails the copy.
bool copyToWorkFile(TTIF& engine, const char* fileName, WorkFile& work) {
    MemStream* in = nullptr;
    if (engine.Open(fileName, 0, &in) != 1) return false;
    MemStream* out = nullptr;
    if (!work.create(fileName, ".000.wtmp", ".%03d.wtmp", true, &out)) {
        engine.Close(in);
        return false;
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
    if (!ok) work.discard();
    return ok;
}

}  // namespace

Int16 OnWorkCopy(TTIF& engine, const char* fileName, const std::function<Int16(const char*)>& step) {
    if (engine.memoryMode || !fileName || engine.Exists(fileName) != 1) return step(fileName);
    WriterLock lock(engine, fileName);
    if (!lock.held()) return -1;
    // Under the lock the name may hold another file than before, or none.
    if (engine.Exists(fileName) != 1) return step(fileName);
    WorkFile work(engine);
    if (!copyToWorkFile(engine, fileName, work)) return -1;
    struct Step {
        Step() { ++workCopySteps; }
        ~Step() { --workCopySteps; }
    };
    Int16 result;
    {
        Step inStep;
        result = step(work.name().c_str());
    }
    // A step that met a failed read has not seen the file as it is.
    if (engine.readFailed) result = -1;
    if (result == 1 && work.place(fileName, true)) return 1;
    work.discard();
    return result == 1 ? -1 : result;
}

bool InWorkCopyStep() { return workCopySteps > 0; }
