// Files held while in use: a lock on one byte far past the end of any file,
// taken on a handle open for reading only, so that the hold stands in the
// way of no read, write or open of the file. Another handle or process that
// finds the byte locked knows the file is in use; a file of a library's own
// names that no one holds was left by a host that ended half way, and the
// library's next work removes it. Each library holds its files at a byte of
// its own.
#ifndef PLATFORM_HELDFILE_H
#define PLATFORM_HELDFILE_H

#include <functional>
#include <string>

#include "platform/ownfiles.h"
#include "platform/plat.h"

// Where a kind of file is held: the byte at offsetHigh * 2^32 + offset.
struct PlatHoldByte {
    DWORD offsetHigh;
    DWORD offset;
};

// Opens an existing file for reading only, shared every way, for a hold.
inline HANDLE PlatOpenForHold(const char* name) {
    return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
}

// Holds the file of h at `at`, without waiting. False with
// ERROR_LOCK_VIOLATION where another handle holds it, with another error
// where the file system has no locks. The hold ends when h is closed.
inline bool PlatHoldFile(HANDLE h, PlatHoldByte at) {
    OVERLAPPED o{};
    o.Offset = at.offset;
    o.OffsetHigh = at.offsetHigh;
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o) != 0;
}

// A handle closed when it goes out of scope, unless handed on: a call that
// throws half way (memory) leaves no hold behind.
class PlatScopedHandle {
    HANDLE h_;

public:
    explicit PlatScopedHandle(HANDLE h) : h_(h) {}
    ~PlatScopedHandle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    PlatScopedHandle(const PlatScopedHandle&) = delete;
    PlatScopedHandle& operator=(const PlatScopedHandle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        const HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
};

// Removes the file `name` if it is a regular file that no one holds at
// `at`, whatever access it took, never through a link and without changing
// it (PlatRemoveUnheldFile): held by this process meanwhile, so that no
// other sweep removes a file that takes the name next. A file that cannot
// be opened or held (no locks there, no access) stays, and so does a link,
// a pipe, a device or a folder of the name (unopened; but see ownfiles.h
// for one put under the name in a race).
inline bool PlatRemoveUnheld(const char* name, PlatHoldByte at) {
    return PlatRemoveUnheldFile(name, at.offsetHigh, at.offset) != 0;
}

// Creates the file `name` exclusively, owner-only, held at `at`; where `leftovers` says
// that a file of that name is the library's own, one that no one holds is
// removed first and the name taken. Gives the hold's handle, or
// INVALID_HANDLE_VALUE, with *stop set where the folder refuses the name
// (not where another file has it). On a file system without locks the file
// is made unheld and its handle given all the same. A call that throws
// (memory) leaves no file made.
inline HANDLE PlatCreateHeld(const char* name, PlatHoldByte at, bool leftovers, bool* stop) {
    *stop = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Its owner's alone until it takes the access of the file it replaces.
        PlatScopedHandle h(CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, CREATE_NEW, PLAT_WORK_FILE_ATTRIBUTES, 0));
        if (!h.valid()) {
            // Another file has the name, a folder too (refused as denied).
            const DWORD err = GetLastError();
            if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS && !PlatNameTaken(name)) {
                *stop = true;
                return INVALID_HANDLE_VALUE;
            }
            if (attempt > 0 || !leftovers || !PlatRemoveUnheld(name, at)) return INVALID_HANDLE_VALUE;
            continue;
        }
        if (!PlatHoldFile(h.get(), at)) {
            if (GetLastError() != ERROR_LOCK_VIOLATION) return h.release();  // no locks on this file system: unheld
            return INVALID_HANDLE_VALUE;  // a sweep holds it and removes it
        }
        bool same = false;
        try {
            same = PlatNameHoldsFile(h.get(), name);
            // A name still there may have failed to open (memory): asked
            // once more. A file that is not this one stays, as a killed
            // host's would, for the next sweep.
            if (!same && GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) same = PlatNameHoldsFile(h.get(), name);
        } catch (...) {
            // Held by this process, the name is still its own: removed
            // before the hold goes.
            for (int tries = 0; tries < 2; ++tries) {
                try {
                    PlatDeleteWorkFile(name);
                    break;
                } catch (...) {
                }
            }
            throw;
        }
        // Otherwise a sweep held and removed it first: another name.
        return same ? h.release() : INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

// A folder of more entries than this ("." and ".." and the sweeping
// caller's own new file not counted) is not read through by a sweep: its
// names are asked one by one, as far as a run of kPlatSweepGap missing ones.
constexpr DWORD kPlatSweepReadMost = 1000;
constexpr int kPlatSweepGap = 8;

// What a sweep's folder reading takes for a leftover: prefix, a number i
// below count in decimal, and the rest, where nameOf(i) is that very name;
// never the caller's own file, numbered `own` (held, it would stay).
struct PlatNumberedNames {
    const std::string* folder;
    size_t prefix;
    int count;
    const std::function<std::string(int)>* nameOf;
    int own;
};

inline BOOL PlatIsNumberedName(const char* entry, void* context) {
    const auto& names = *static_cast<const PlatNumberedNames*>(context);
    const char* digits = entry + names.prefix;
    int i = 0, n = 0;
    for (; n < 9 && digits[n] >= '0' && digits[n] <= '9'; ++n) i = i * 10 + (digits[n] - '0');
    if (n == 0 || i >= names.count || i == names.own) return FALSE;
    try {
        return (*names.nameOf)(i) == *names.folder + entry;
    } catch (...) {
        return FALSE;  // no memory for the name: it stays
    }
}

// Removes the files among a library's own names nameOf(0) ... nameOf(count
// - 1) (an empty name: none of that number), each `prefix`, the number and
// an ending, that no one holds at `at` (PlatRemoveUnheld): every one, from
// one reading of their folder; where the folder holds more than
// kPlatSweepReadMost entries or cannot be read, those from nameOf(from) on
// up to a run of kPlatSweepGap names that are missing. `from` is the number
// after the one of the file the caller has just made in that folder (held,
// and not counted), or 0 where it made none.
inline void PlatSweepUnheld(const std::string& prefix, int count, const std::function<std::string(int)>& nameOf,
                            int from, PlatHoldByte at) {
    const size_t slash = prefix.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string() : prefix.substr(0, slash + 1);
    PlatNumberedNames names{&folder, prefix.size() - folder.size(), count, &nameOf, from - 1};
    const DWORD most = kPlatSweepReadMost + (from > 0 ? 1 : 0);
    if (PlatSweepFolder(folder.c_str(), prefix.c_str() + folder.size(), PlatIsNumberedName, &names, at.offsetHigh,
                        at.offset, most))
        return;
    for (int i = from, run = 0; run < kPlatSweepGap && i < count; ++i) {
        const std::string name = nameOf(i);
        if (name.empty()) break;
        if (!PlatNameTaken(name.c_str())) {
            ++run;
            continue;
        }
        run = 0;
        PlatRemoveUnheld(name.c_str(), at);
    }
}

#endif  // PLATFORM_HELDFILE_H
