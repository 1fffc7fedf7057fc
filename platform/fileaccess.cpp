// What a new file put in another's place takes from it: the file behind a
// name's symbolic links, and the owner, group and permissions; the work
// file's own access again where it does not take the place after all; and
// the removal of the kit's own work files, whatever access they took.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/internal.h"
#include "platform/plat.h"

namespace {

// Links followed before a name counts as a loop, as the system's own limit.
constexpr int kMaxLinks = 40;

// The mode a plain create gives under the process's umask, read without
// changing it.
mode_t plainCreateMode() {
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

// The folder that holds path ("." for a bare name).
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whether the link at path, of status link, may be followed: a link in a
// sticky folder that everyone may write (as /tmp) only by its owner or the
// folder's owner, as the system's own rule for such links has it, so that
// no other user can lead a write of the caller's to a file of their choice.
// The rule holds whatever the system is set to. False with errno set.
bool mayFollow(const std::string& path, const struct stat& link) {
    if (link.st_uid == ::geteuid()) return true;
    struct stat folder {};
    if (::stat(folderOf(path).c_str(), &folder) != 0) return false;
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) || link.st_uid == folder.st_uid) return true;
    errno = EACCES;
    return false;
}

}  // namespace

namespace plat {

int followLinks(const std::string& path, std::string* file, struct stat* st, bool* found) {
    std::string at = path;
    for (int hops = 0;; ++hops) {
        *found = ::lstat(at.c_str(), st) == 0;
        if (!*found || !S_ISLNK(st->st_mode)) break;
        if (hops == kMaxLinks) return ELOOP;
        if (!mayFollow(at, *st)) return errno;
        char target[4096];
        const ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
        if (n <= 0) return n < 0 ? errno : ENOENT;
        const std::string to(target, static_cast<size_t>(n));
        const size_t slash = at.find_last_of('/');
        // A relative target stands in the link's own folder.
        at = to[0] == '/' || slash == std::string::npos ? to : at.substr(0, slash + 1) + to;
    }
    *file = at;
    return 0;
}

}  // namespace plat

extern "C" {

DWORD PlatFileBehindName(const char* name, char* buffer, DWORD bufferSize) {
    std::string path;
    if (!plat::mappedName(name, &path)) return 0;
    std::string file;
    struct stat st {};
    bool found = false;
    if (const int err = plat::followLinks(path, &file, &st, &found)) {
        plat::setLastErrorFromErrno(err);
        return 0;
    }
    // The name as given where it is no link.
    const std::string result = file == path ? std::string(name) : file;
    path = file;
    // A file the caller may not write is not replaced: refused before any
    // work file is made, as an open for writing would refuse it.
    if (found && plat::readOnlyFile(path, st)) {
        plat::setLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (!buffer || result.size() + 1 > bufferSize) return static_cast<DWORD>(result.size() + 1);
    std::memcpy(buffer, result.c_str(), result.size() + 1);
    plat::setLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(result.size());
}

BOOL PlatTakeAccessOf(const char* madeName, const char* targetName) {
    std::string made, target;
    if (!plat::mappedName(madeName, &made) || !plat::mappedName(targetName, &target)) return FALSE;
    const int fd = ::open(made.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        plat::setLastErrorFromErrno(errno);
        return FALSE;
    }
    struct stat own {}, st {};
    bool ok = ::fstat(fd, &own) == 0 && S_ISREG(own.st_mode);
    int err = ok ? 0 : errno ? errno : EINVAL;
    if (ok && ::stat(target.c_str(), &st) == 0) {
        err = plat::takeAccess(fd, made, own, target, st);
    } else if (ok) {
        // A new name: as a plain create there would have made it.
        err = errno;
        if (err == ENOENT || err == ENOTDIR) {
            const mode_t mode = plainCreateMode();
            err = (own.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0 ? errno : 0;
        }
    }
    ::close(fd);
    if (err) {
        plat::setLastErrorFromErrno(err);
        return FALSE;
    }
    plat::setLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL PlatDeleteWorkFile(const char* name) {
    std::string path;
    if (!plat::mappedName(name, &path)) return FALSE;
    // Whatever access it took; a folder stays.
    if (::unlink(path.c_str()) != 0) {
        plat::setLastErrorFromErrno(errno);
        return FALSE;
    }
    plat::setLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL PlatMakeOwnerOnly(const char* name) {
    std::string path;
    if (!plat::mappedName(name, &path)) return FALSE;
    if (::chmod(path.c_str(), 0600) != 0) {
        plat::setLastErrorFromErrno(errno);
        return FALSE;
    }
    plat::setLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // extern "C"
