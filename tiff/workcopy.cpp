// Work files and work copies of the page operations and write workers, and
// the writers' lock.
#include "tiff/workcopy.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/heldfile.h"
#include "tiff/owned.h"

namespace {

// The writers' lock and a work file's hold: one byte far past the end of any
// file, where no read or write of a TIFF file ever reaches.
constexpr PlatHoldByte kLockByte{0x40000000u, 0};
// The byte after it: a work file being put in its target's place.
constexpr PlatHoldByte kPlacingByte{0x40000000u, 1};
// How long a writer waits for another one before it gives up.
constexpr int kLockWaitMs = 10000;
// How long a rename over a file waits for others to close it (Windows).
constexpr int kRenameWaitMs = 2000;
// The numbers of a file's work files: 000 to 999.
constexpr int kWorkNames = 1000;
// Free names in a row after which a look for a work file being placed stops.
constexpr int kSweepGap = 8;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The writers' locks this thread holds: inside one, its work files are its own.
thread_local int writerLocks = 0;
// The one of them that holds a handle.
thread_local HANDLE* lockHandle = nullptr;
// The steps of OnWorkCopy this thread runs.
thread_local int workCopySteps = 0;
// The file whose leftovers this thread's writers' lock swept: its work
// files sweep no more.
thread_local const std::string* sweptFile = nullptr;

// The i-th name of a work file of `stem`: beside it (`first`, then `format`
// with i) or, as form 1, short in its folder ("~i" and the format's ending).
std::string workName(const std::string& stem, const char* first, const char* format, int form, int i) {
    char suffix[32];
    if (form == 1) {
        const char* ending = std::strrchr(format, '.');
        std::snprintf(suffix, sizeof suffix, "~%d%s", i, ending ? ending : "");
        const size_t slash = stem.find_last_of("\\/");
        return (slash == std::string::npos ? std::string() : stem.substr(0, slash + 1)) + suffix;
    }
    if (i == 0) std::snprintf(suffix, sizeof suffix, "%s", first);
    else std::snprintf(suffix, sizeof suffix, format, i);
    return stem + suffix;
}

// Whether a writer is putting a work file in fileName's place, having let
// go of the file's lock for the rename.
bool workFilePlacing(const std::string& fileName) {
    const char* families[][2] = {{kWorkFirst, kWorkFormat}, {kPackFirst, kPackFormat}};
    for (const auto& family : families) {
        for (int form = 0; form < 2; ++form) {
            bool refused = false;
            for (int i = 0, missing = 0; i < kWorkNames && missing < kSweepGap; ++i) {
                const std::string name = workName(fileName, family[0], family[1], form, i);
                // Looked at as a sweep looks: a link, a pipe or a folder of
                // the name is no work file, and is opened by no one.
                if (PlatFileHeldAt(name.c_str(), kPlacingByte.offsetHigh, kPlacingByte.offset)) return true;
                const DWORD err = GetLastError();
                if (err == ERROR_FILE_NOT_FOUND) {
                    ++missing;
                    continue;
                }
                // A user's file open elsewhere is no work file being placed.
                if (err != ERROR_SUCCESS && err != ERROR_SHARING_VIOLATION) {
                    refused = true;  // the folder takes no such name
                    break;
                }
                missing = 0;
            }
            // Short names stand in only for names the folder refused.
            if (!refused) break;
        }
    }
    return false;
}

// Removes the leftovers of other hosts beside a file: its work files
// (`first`, then `format`) that no one holds, every number, or in a large
// folder those from `from` on (that of the one the caller took, and holds,
// and 1).
void sweepLeftovers(const std::string& file, const char* first, const char* format, int from) {
    PlatSweepUnheld(file + ".", kWorkNames, [&](int i) { return workName(file, first, format, 0, i); }, from,
                    kLockByte);
}

}  // namespace

WriterLock::WriterLock(TTIF& engine, const char* name) {
    held_ = true;
    if (engine.memoryMode || !name || writerLocks > 0) return;
    // Work files stand beside the file that a link names.
    file_ = PlatFileBehind(name);
    const char* fileName = file_.c_str();
    using namespace std::chrono;
    const auto giveUp = steady_clock::now() + milliseconds(kLockWaitMs);
    DWORD pause = 1;
    for (;;) {
        // Read access only, so that it never stands in the way of a reader's
        // open for shared reading.
        PlatScopedHandle h(PlatOpenForHold(fileName));
        if (!h.valid()) break;  // nothing this writer could change
        if (PlatHoldFile(h.get(), kLockByte)) {
            // Replaced while this writer waited: its successor is locked next.
            if (!PlatNameHoldsFile(h.get(), fileName)) continue;
            if (!workFilePlacing(fileName)) {
                handle_ = h.release();
                lockHandle = &handle_;
                // Every write and operation on the file, under its lock,
                // removes the work files that killed writers left.
                try {
                    sweepLeftovers(file_, kWorkFirst, kWorkFormat, 0);
                    sweptFile = &file_;
                } catch (const std::bad_alloc&) {
                    // no memory to ask names: they stay for the next
                }
                break;
            }
            // Another writer is putting its work file in the file's place.
        } else if (GetLastError() != ERROR_LOCK_VIOLATION) {
            break;  // no locks on this file system
        }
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
    if (lockHandle == &handle_) lockHandle = nullptr;
    if (sweptFile == &file_) sweptFile = nullptr;
    if (counted_) --writerLocks;
}

void WriterLock::LetGoForRename() {
    if (!lockHandle || *lockHandle == INVALID_HANDLE_VALUE) return;
    CloseHandle(*lockHandle);
    *lockHandle = INVALID_HANDLE_VALUE;
}

bool WorkFile::take(const std::string& name, bool sweep, MemStream** record, bool* stop) {
    // Held from its creation (by a handle open for reading, which stands in
    // the way of no open of the work file's). With `sweep`, a work file of
    // the kit's that no one holds was left by a host that ended in the
    // middle of an operation, and its name is taken. A file system without
    // locks keeps the work file unheld, and a later sweep may take it only
    // once its host is done.
    HANDLE h = PlatCreateHeld(name.c_str(), kLockByte, sweep, stop);
    if (h == INVALID_HANDLE_VALUE) return false;
    try {
        name_ = name;
    } catch (...) {
        CloseHandle(h);  // no memory for its name: no work file
        PlatDeleteWorkFile(name.c_str());
        throw;
    }
    hold_ = h;
    if (engine_.Open(name.c_str(), kOpenReadWrite, record) != kTifOk) {
        discard();
        *record = nullptr;
        *stop = true;
        return false;
    }
    return true;
}

bool WorkFile::create(const std::string& stem, const char* first, const char* format, bool sweep,
                      MemStream** record) {
    *record = nullptr;
    discard();
    // Beside the file that a link names, so that the link stays; none for a
    // name that no change may go through (a file the process may not write,
    // a link it may not follow).
    const std::string file = PlatFileBehind(stem);
    if (file.empty()) return false;
    // The names beside the target, then short ones in its folder. A short
    // name tells no file's work file from another's, nor from a user's own
    // file: none is ever swept.
    for (int form = 0; form < 2; ++form) {
        const bool ours = sweep && form == 0;
        for (int i = 0; i < kWorkNames; ++i) {
            bool stop = false;
            if (take(workName(file, first, format, form, i), ours, record, &stop)) {
                // Under a lock that swept the file's leftovers, none but its own are made.
                if (ours && !(sweptFile && *sweptFile == file)) sweepLeftovers(file, first, format, i + 1);
                return true;
            }
            if (stop) break;
        }
    }
    return false;
}

namespace {

// Stores a file's data through a handle of its own for writing.
bool storeFile(const std::string& name) {
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool stored = FlushFileBuffers(h) != 0;
    return CloseHandle(h) && stored;
}

}  // namespace

bool WorkFile::place(const std::string& name, bool replace) {
    // A link's file is replaced, and the link stays; the work file takes the
    // access of the file it replaces, or a new file's.
    const std::string target = PlatFileBehind(name);
    if (hold_ == INVALID_HANDLE_VALUE || target.empty() || !storeFile(name_) ||
        !PlatTakeAccessOf(name_.c_str(), target.c_str()))
        return false;
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0u);
    if (replace) {
        PlatHoldFile(hold_, kPlacingByte);
        WriterLock::LetGoForRename();
    }
    // A file open elsewhere (a reader's, a waiting writer's) cannot be
    // replaced on Windows until it is closed; a read-only one never.
    using namespace std::chrono;
    const auto giveUp = steady_clock::now() + milliseconds(kRenameWaitMs);
    DWORD pause = 1;
    while (!MoveFileExA(name_.c_str(), target.c_str(), flags)) {
        const DWORD err = GetLastError();
        const DWORD attributes = GetFileAttributesA(target.c_str());
        if (!replace || (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) ||
            attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ||
            steady_clock::now() >= giveUp)
            return false;
        Sleep(pause);
        if (pause < 32) pause *= 2;
    }
    name_.clear();
    release();
    return true;
}

void WorkFile::release() {
    if (hold_ != INVALID_HANDLE_VALUE) CloseHandle(hold_);
    hold_ = INVALID_HANDLE_VALUE;
}

void WorkFile::discard() {
    // Whatever access it took on the way.
    if (!name_.empty()) PlatDeleteWorkFile(name_.c_str());
    name_.clear();
    release();
}

namespace {

// Copies a file to a new work file beside it; false on failure (no work
// file left). The copy is the file's size in bytes: a read that fails or
// stops short of it fails the copy.
bool copyToWorkFile(TTIF& engine, const char* fileName, WorkFile& work) {
    // Both closed however the copy ends, the work file before it goes.
    OwnedStream in(engine), out(engine);
    if (engine.Open(fileName, 0, in.put()) != kTifOk) return false;
    if (!work.create(fileName, kWorkFirst, kWorkFormat, true, out.put())) return false;
    std::vector<BYTE> buffer(0x10000);
    bool ok = true;
    for (Uint32 left = engine.Size(in.get()); ok && left;) {
        const Uint32 ask = left < buffer.size() ? left : Uint32(buffer.size());
        ok = engine.Read(in.get(), buffer.data(), ask) == ask && engine.Write(out.get(), buffer.data(), ask) == ask;
        left -= ask;
    }
    if (engine.readFailed) ok = false;
    in.close();
    out.close();
    if (!ok) work.discard();
    return ok;
}

}  // namespace

Int16 OnWorkCopy(TTIF& engine, const char* fileName, const std::function<Int16(const char*)>& step) {
    if (engine.memoryMode || !fileName || engine.Exists(fileName) != 1) return step(fileName);
    WriterLock lock(engine, fileName);
    if (!lock.held()) return kTifFailed;
    // Under the lock the name may hold another file than before, or none.
    if (engine.Exists(fileName) != 1) return step(fileName);
    WorkFile work(engine);
    if (!copyToWorkFile(engine, fileName, work)) return kTifFailed;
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
    if (engine.readFailed) result = kTifFailed;
    if (result == kTifOk && work.place(fileName, true)) return kTifOk;
    work.discard();
    return result == kTifOk ? kTifFailed : result;
}

bool InWorkCopyStep() { return workCopySteps > 0; }
