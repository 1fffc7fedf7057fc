// Files of the caller's own told from what others put under their names:
// each looked at relative to its folder's descriptor without following a
// link (fstatat, openat with O_NOFOLLOW), held for reading only, and
// removed with unlinkat while the name still names the very file.
#include "platform/ownfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "platform/internal.h"

namespace {

// The kernel's highest limit of process ids (PID_MAX_LIMIT): none is as high.
constexpr DWORD kProcessIdLimit = 1u << 22;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A host path split into its folder, opened as a descriptor for the look-ups
// (a path without a folder: the working folder), and its last part; not
// valid (the last error set) where nothing has the name, which spares the
// folder's open for the names that are asked in turn.
class Entry {
public:
    explicit Entry(const char* name) {
        std::string path;
        if (!plat::mappedName(name, &path)) return;
        struct stat st {};
        if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            plat::setLastErrorFromErrno(errno);
            return;
        }
        const size_t slash = path.find_last_of('/');
        leaf_ = slash == std::string::npos ? path : path.substr(slash + 1);
        if (leaf_.empty() || leaf_ == "." || leaf_ == "..") {
            plat::setLastError(ERROR_INVALID_NAME);
            return;
        }
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder_ < 0) plat::setLastErrorFromErrno(errno == ENOENT ? ENOTDIR : errno);
    }
    ~Entry() {
        if (folder_ >= 0) ::close(folder_);
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    bool valid() const { return folder_ >= 0; }
    int folder() const { return folder_; }
    const char* leaf() const { return leaf_.c_str(); }

private:
    std::string leaf_;
    int folder_ = -1;
};

// The regular file that the entry `leaf` of the folder dirFd itself is,
// opened for reading only; -1 (errno set, 0 where something else is there)
// otherwise. A link, a pipe, a device or a folder is not opened.
int openRegular(int dirFd, const char* leaf, struct stat* st) {
    struct stat seen {};
    if (::fstatat(dirFd, leaf, &seen, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    errno = 0;
    if (!S_ISREG(seen.st_mode)) return -1;
    const int fd = ::openat(dirFd, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || !sameFile(*st, seen)) {
        ::close(fd);
        errno = 0;  // another file came in its place
        return -1;
    }
    return fd;
}

// The byte's lock record of the given type.
struct flock byteLock(short type, off_t at) {
    struct flock lk {};
    lk.l_type = type;
    lk.l_whence = SEEK_SET;
    lk.l_start = at;
    lk.l_len = 1;
    return lk;
}

off_t byteAt(DWORD offsetHigh, DWORD offset) {
    return static_cast<off_t>((static_cast<uint64_t>(offsetHigh) << 32) | offset);
}

// Whether the entry still names the file of status st, and is removed.
bool unlinkSame(int dirFd, const char* leaf, const struct stat& st) {
    struct stat now {};
    if (::fstatat(dirFd, leaf, &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, st)) return false;
    return ::unlinkat(dirFd, leaf, 0) == 0;
}

// PlatRemoveUnheldFile's work on the entry leaf of the folder dirFd.
bool removeUnheldAt(int dirFd, const char* leaf, off_t at) {
    struct stat st {};
    const int fd = openRegular(dirFd, leaf, &st);
    if (fd < 0) return false;
    // A shared lock, which any holder's exclusive one refuses (it needs no
    // write access); an exclusive flock, so that two sweeps never both
    // find the name theirs.
    struct flock lk = byteLock(F_RDLCK, at);
    const bool removed = ::fcntl(fd, F_OFD_SETLK, &lk) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         unlinkSame(dirFd, leaf, st);
    ::close(fd);
    return removed;
}

// f's answer, or `failed` (last error ERROR_NOT_ENOUGH_MEMORY) where it
// ran out of memory: no export throws.
template <class R, class F>
R withMemory(R failed, F f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return failed;
    }
}

// The descriptor and status of an open file's handle; -1 otherwise.
int statusOf(HANDLE file, struct stat* st) {
    plat::TableGuard guard(plat::tableLock());
    bool canRead = false, canWrite = false;
    const int fd = plat::fileDescriptor(file, &canRead, &canWrite);
    return fd >= 0 && ::fstat(fd, st) == 0 && S_ISREG(st->st_mode) ? fd : -1;
}

}  // namespace

extern "C" {

BOOL PlatNameIsFile(HANDLE file, const char* name) {
    return withMemory(FALSE, [&]() -> BOOL {
        std::string path;
        struct stat open {}, named {};
        return plat::mappedName(name, &path) && statusOf(file, &open) >= 0 &&
               ::fstatat(AT_FDCWD, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
               sameFile(named, open);
    });
}

HANDLE PlatOpenOwnFile(const char* name) {
    return withMemory(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
        const Entry entry(name);
        if (!entry.valid()) return INVALID_HANDLE_VALUE;
        struct stat st {};
        const int fd = openRegular(entry.folder(), entry.leaf(), &st);
        if (fd < 0) {
            if (errno == 0) plat::setLastError(ERROR_FILE_EXISTS);
            else plat::setLastErrorFromErrno(errno);
            return INVALID_HANDLE_VALUE;
        }
        // A handle of the layer's on that very file.
        char self[40];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        HANDLE h = CreateFileA(self, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
        ::close(fd);
        if (h != INVALID_HANDLE_VALUE && !PlatNameIsFile(h, name)) {
            CloseHandle(h);
            plat::setLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        return h;
    });
}

BOOL PlatDeleteOpenFile(HANDLE file, const char* name) {
    return withMemory(FALSE, [&]() -> BOOL {
        struct stat open {};
        if (statusOf(file, &open) < 0) return FALSE;
        const Entry entry(name);
        return entry.valid() && unlinkSame(entry.folder(), entry.leaf(), open);
    });
}

BOOL PlatRemoveUnheldFile(const char* name, DWORD offsetHigh, DWORD offset) {
    return withMemory(FALSE, [&]() -> BOOL {
        const Entry entry(name);
        return entry.valid() && removeUnheldAt(entry.folder(), entry.leaf(), byteAt(offsetHigh, offset));
    });
}

BOOL PlatFileHeldAt(const char* name, DWORD offsetHigh, DWORD offset) {
    return withMemory(FALSE, [&]() -> BOOL {
        const Entry entry(name);
        if (!entry.valid()) return FALSE;
        struct stat st {};
        const int fd = openRegular(entry.folder(), entry.leaf(), &st);
        if (fd < 0) {
            plat::setLastErrorFromErrno(errno);
            return FALSE;
        }
        struct flock lk = byteLock(F_RDLCK, byteAt(offsetHigh, offset));
        const bool held = ::fcntl(fd, F_OFD_GETLK, &lk) == 0 && lk.l_type != F_UNLCK;
        ::close(fd);
        plat::setLastError(ERROR_SUCCESS);
        return held;
    });
}

BOOL PlatSweepFolder(const char* folder, const char* prefix, PlatLeftoverTest ours, void* context, DWORD offsetHigh,
                     DWORD offset, DWORD most) {
    if (!folder || !prefix || !ours) {
        plat::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return withMemory(FALSE, [&]() -> BOOL {
        std::string path = ".";
        if (*folder && !plat::mappedName(folder, &path)) return FALSE;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
        if (!dir) {
            plat::setLastErrorFromErrno(errno);
            if (fd >= 0) ::close(fd);
            return FALSE;
        }
        const size_t length = std::strlen(prefix);
        std::vector<std::string> found;
        bool whole = true;
        try {
            DWORD entries = 0;
            errno = 0;
            while (const dirent* e = ::readdir(dir)) {
                if (++entries > most) {
                    whole = false;
                    break;
                }
                // The entry's type where the folder tells it, spares a look.
                if ((e->d_type == DT_REG || e->d_type == DT_UNKNOWN) && std::strncmp(e->d_name, prefix, length) == 0 &&
                    ours(e->d_name, context))
                    found.push_back(e->d_name);
                errno = 0;
            }
            if (errno != 0) whole = false;
        } catch (...) {
            ::closedir(dir);
            throw;
        }
        if (whole)
            for (const std::string& leaf : found)
                removeUnheldAt(::dirfd(dir), leaf.c_str(), byteAt(offsetHigh, offset));
        ::closedir(dir);
        return whole;
    });
}

BOOL PlatProcessEnded(DWORD id) {
    if (id == 0 || id >= kProcessIdLimit) return FALSE;
    return ::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

}  // extern "C"

// A name moved or removed itself: the system's rename and unlink act on a
// link, never through it.
extern "C" BOOL PlatMoveNameItself(const char* name, const char* newName) {
    return newName ? MoveFileA(name, newName) : DeleteFileA(name);
}
