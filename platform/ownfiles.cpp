// Files of the caller's own told from what others put under their names:
// each looked at relative to its folder's descriptor through a descriptor
// that opens nothing (O_PATH, no link followed), opened for reading only
// through that descriptor where it is a regular file, and removed with
// unlinkat while the name still names the very file.
#include "platform/ownfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/foldercount.h"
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

// The entry `leaf` of the folder dirFd as it is now, looked at through a
// descriptor that opens nothing (O_PATH, no link followed): a pipe, a
// device, a folder or a link there is neither opened nor followed. The
// descriptor where it is a regular file (its status in *st); -1 otherwise
// (errno set, 0 where something else is there).
int lookAtRegular(int dirFd, const char* leaf, struct stat* st) {
    const int fd = ::openat(dirFd, leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        errno = 0;
        return -1;
    }
    return fd;
}

// The regular file that the entry `leaf` of the folder dirFd itself is,
// opened for reading only: the file looked at, opened through its look's
// descriptor, never anything that took the name in between; -1 (errno set,
// 0 where something else is there) otherwise.
int openRegular(int dirFd, const char* leaf, struct stat* st) {
    const int look = lookAtRegular(dirFd, leaf, st);
    if (look < 0) return -1;
    const int fd = ::open(plat::SelfPath(look).text, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int err = errno;
    ::close(look);
    errno = err;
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

// Whether the entry still names the file of status st, and is removed. The
// kernel removes by name only: one who may rename entries of the folder
// can put another entry under the name between the look and the removal,
// which then goes instead; only an entry that user may remove or rename
// itself (in a sticky folder, its own).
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

// The entries of a folder for a sweep, "." and ".." not counted: whether
// the folder at `path` was read through with at most `most` entries, each
// that begins with prefix and that `ours` accepts in *found; its
// descriptor, open for the removals, in *fd (-1 where none is open). A
// folder known to hold more is not opened (its file system's count, or one
// kept since an earlier read); one that may hold more is read as far as a
// count worth keeping goes.
bool readFolder(const std::string& path, DWORD most, const char* prefix, PlatLeftoverTest ours, void* context,
                std::vector<std::string>* found, int* fd) {
    // One read's bytes: some 200 to 400 entries of names of common lengths.
    constexpr size_t kReadBytes = 8192;
    *fd = -1;
    const plat::FolderLook look = plat::lookAtFolder(path);
    if (!look.found) {
        plat::setLastErrorFromErrno(errno);
        return false;
    }
    if (plat::folderHoldsMore(path, look, most)) return false;
    *fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*fd < 0) {
        plat::setLastErrorFromErrno(errno);
        return false;
    }
    plat::FolderCountRead kept(*fd, look, most);
    const uint64_t last = kept.wanted() > most ? kept.wanted() : uint64_t(most) + 1;
    const size_t length = std::strlen(prefix);
    std::vector<char> buffer(kReadBytes);
    uint64_t count = 0;
    ssize_t got = 0;
    while (count < last && (got = ::getdents64(*fd, buffer.data(), buffer.size())) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
            at += e->d_reclen;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            // The entry's type where the folder tells it spares a look.
            if (++count <= most && (e->d_type == DT_REG || e->d_type == DT_UNKNOWN) &&
                std::strncmp(name, prefix, length) == 0 && ours(name, context))
                found->push_back(name);
        }
    }
    if (got < 0) {
        plat::setLastErrorFromErrno(errno);
        return false;
    }
    kept.done(count);
    return count <= most;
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
        const int look = lookAtRegular(entry.folder(), entry.leaf(), &st);
        if (look < 0) {
            if (errno == 0) plat::setLastError(ERROR_FILE_EXISTS);
            else plat::setLastErrorFromErrno(errno);
            return INVALID_HANDLE_VALUE;
        }
        // A handle of the layer's on that very file.
        HANDLE h = CreateFileA(plat::SelfPath(look).text, GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, 0);
        ::close(look);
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
        std::vector<std::string> found;
        int fd = -1;
        bool whole = false;
        try {
            whole = readFolder(path, most, prefix, ours, context, &found, &fd);
        } catch (...) {
            if (fd >= 0) ::close(fd);
            throw;
        }
        if (whole)
            for (const std::string& leaf : found) removeUnheldAt(fd, leaf.c_str(), byteAt(offsetHigh, offset));
        if (fd >= 0) ::close(fd);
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
