// Files: names mapped from their Windows forms, handles over descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "platform/internal.h"
#include "platform/plat.h"

namespace {

using plat::Kind;
using plat::mappedName;

struct File : plat::Object {
    int fd = -1;
    bool canRead = false;
    bool canWrite = false;
    // The handle's file pointer, kept here for regular files (only this layer
    // moves it), so that a seek and a question for the position make no
    // system call: reads take their bytes from there (pread), and the
    // descriptor's own offset, kernelAt, is put there before a write or a
    // copy. -1 where lseek answers.
    int64_t position = -1;
    int64_t kernelAt = 0;
    // The file's status as the open found it, where it asked (type is 0
    // otherwise): a descriptor's file type never changes.
    struct stat opened {};
    mode_t type = 0;
    // A descriptor of the same file open for writing, made for the handle's
    // record locks when it has no write access of its own (an exclusive lock
    // needs one here; Windows takes it on a handle open for reading).
    int lockFd = -1;
    // fd itself is open for writing, though the handle may not write: a
    // file made new for reading alone, whose locks are then taken on fd.
    bool fdLocks = false;
    ~File() override {
        if (fd >= 0) ::close(fd);
        if (lockFd >= 0) ::close(lockFd);
    }
};

std::string mapPath(const char* name) {
    std::string out;
    if (!name) return out;
    size_t i = 0;
    if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':') i = 2;
    out.assign(name + i);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// ENOENT means a missing folder on the way when the parent folder is missing.
void setNotFoundError(const std::string& path, int err) {
    if (err == ENOENT) {
        size_t slash = path.find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
            struct stat st {};
            if (::stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                plat::setLastError(ERROR_PATH_NOT_FOUND);
                return;
            }
        }
    }
    plat::setLastErrorFromErrno(err);
}

bool exists(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st) == 0; }

// A folder search: the matching entries, handed out in turn.
struct Search : plat::Object {
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

FILETIME fileTime(time_t t, long nanoseconds = 0) {
    uint64_t v = static_cast<uint64_t>(static_cast<int64_t>(t) * 10000000 + nanoseconds / 100 + 116444736000000000LL);
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// A regular file with no write bit for anyone: read-only to Windows, also
// where the process (root) could write it.
bool noWriteBit(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0; }

// The attributes GetFileAttributesA gives for the entry name, taken from
// the folder dirFd (AT_FDCWD: the working folder), with status st.
// ownerWrites: st is known to be a regular file that this process may write
// (see ownerMayWrite), which spares the access check.
DWORD attributesAt(int dirFd, const char* name, const struct stat& st, bool ownerWrites = false) {
    DWORD a = 0;
    if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    // A device, a pipe or a socket: no file that Windows opens by such a name.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) a |= FILE_ATTRIBUTE_DEVICE;
    // As plat::readOnlyFile for a file.
    const bool readOnly = S_ISDIR(st.st_mode) ? ::faccessat(dirFd, name, W_OK, 0) != 0
                                              : noWriteBit(st) || (S_ISREG(st.st_mode) && !ownerWrites &&
                                                                   ::faccessat(dirFd, name, W_OK, 0) != 0);
    if (readOnly) a |= FILE_ATTRIBUTE_READONLY;
    const char* slash = std::strrchr(name, '/');
    const std::string base = slash ? slash + 1 : name;
    if (base.size() > 1 && base[0] == '.' && base != "..") a |= FILE_ATTRIBUTE_HIDDEN;
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

DWORD attributesOf(const std::string& path, const struct stat& st) { return attributesAt(AT_FDCWD, path.c_str(), st); }

// The status of the entry name of the folder dirFd, not following a link,
// as fstatat gives it (the fields the listing reads); immutable tells
// whether the file may not be changed at all. False as fstatat fails.
bool entryStatus(int dirFd, const char* name, struct stat* st, bool* immutable) {
    struct statx x {};
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &x) != 0) return false;
    *st = {};
    st->st_mode = x.stx_mode;
    st->st_uid = x.stx_uid;
    st->st_gid = x.stx_gid;
    st->st_size = static_cast<off_t>(x.stx_size);
    st->st_atime = x.stx_atime.tv_sec;
    st->st_mtime = x.stx_mtime.tv_sec;
    st->st_ctime = x.stx_ctime.tv_sec;
    // Where the file system cannot tell, the file may be immutable.
    *immutable = !(x.stx_attributes_mask & STATX_ATTR_IMMUTABLE) || (x.stx_attributes & STATX_ATTR_IMMUTABLE);
    return true;
}

// Whether access(W_OK) would let this process, of user `user`, write the
// regular file of status st, where the status tells it without asking: the
// file is the user's, its owner may write it, it is not immutable, and the
// file system is not read-only.
bool ownerMayWrite(const struct stat& st, uid_t user, bool immutable, bool readOnlyVolume) {
    return S_ISREG(st.st_mode) && st.st_uid == user && (st.st_mode & S_IWUSR) && !immutable && !readOnlyVolume;
}

File* fileOf(HANDLE h) {
    File* f = plat::handleAsHeld<File>(h, Kind::File);
    if (!f) plat::setLastError(ERROR_INVALID_HANDLE);
    return f;
}

// The file of a call that changes it, or null (with the last error set)
// when the handle is not one or was not opened for writing.
File* writableFile(HANDLE h) {
    File* f = fileOf(h);
    if (f && !f->canWrite) {
        plat::setLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return f;
}

// The file of a ReadFile or WriteFile call, or null (with the last error set)
// when the handle, the buffer or the access does not serve.
File* transferFile(HANDLE h, const void* buffer, DWORD count, LPVOID overlapped, bool writing) {
    File* f = fileOf(h);
    if (!f) return nullptr;
    if (overlapped || (!buffer && count)) {
        plat::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!(writing ? f->canWrite : f->canRead)) {
        plat::setLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return f;
}

// Puts the descriptor's offset at the handle's file pointer, where the
// layer keeps one; false with errno set.
bool placeDescriptor(File* f) {
    if (f->position < 0 || f->kernelAt == f->position) return true;
    if (::lseek(f->fd, static_cast<off_t>(f->position), SEEK_SET) < 0) return false;
    f->kernelAt = f->position;
    return true;
}

// ReadFile and WriteFile: all bytes, or on reading as many as the file has
// left; a failure reports the bytes moved before it.
BOOL transfer(HANDLE file, BYTE* data, DWORD count, LPDWORD moved, LPVOID overlapped, bool writing) {
    if (moved) *moved = 0;
    plat::TableGuard guard(plat::tableLock());
    File* f = transferFile(file, data, count, overlapped, writing);
    if (!f) return FALSE;
    if (writing && !placeDescriptor(f)) {
        plat::setLastErrorFromErrno(errno);
        return FALSE;
    }
    DWORD done = 0;
    while (done < count) {
        ssize_t n = writing               ? ::write(f->fd, data + done, count - done)
                    : f->position >= 0 ? ::pread(f->fd, data + done, count - done, static_cast<off_t>(f->position))
                                       : ::read(f->fd, data + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ESPIPE && f->position >= 0) {
            // Made by another in the name's place between its look-up and the open: no file pointer.
            f->position = -1;
            continue;
        }
        if (n == 0 && !writing) break;  // end of file: success with fewer bytes
        if (n <= 0) {
            plat::setLastErrorFromErrno(n < 0 ? errno : ENOSPC);
            if (moved) *moved = done;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
        if (f->position >= 0) f->position += n;
        if (writing) f->kernelAt += n;
    }
    if (moved) *moved = done;
    plat::setLastError(ERROR_SUCCESS);
    return TRUE;
}

// Copies every byte of in from its offset (`at`, where the caller knows it)
// to its end into out at its offset, in the kernel where the file systems
// allow it, else by reads and writes; *copied counts the bytes done. False
// with errno set, ENODATA where in ended before the size it has (a read
// that answered 0 early).
bool copyDescriptor(int in, int out, uint64_t* copied, off_t at = -1) {
    const off_t start = at >= 0 ? at : ::lseek(in, 0, SEEK_CUR);
    bool inKernel = true;
    char block[65536];
    for (;;) {
        ssize_t n = -1;
        if (inKernel) {
            n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
            // (EBADF: a file open for appending.) A kernel copy that answers
            // 0 does not prove the end, which some file systems answer for
            // files they cannot copy so: the reads go on and tell.
            if (n == 0 || (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                                     errno == EBADF))) {
                inKernel = false;
                continue;
            }
        } else {
            n = ::read(in, block, sizeof block);
            for (ssize_t put = 0; n > 0 && put < n;) {
                const ssize_t w = ::write(out, block + put, size_t(n - put));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    if (w == 0) errno = ENOSPC;
                    return false;
                }
                put += w;
                *copied += uint64_t(w);
            }
            if (n > 0) continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;  // the end of in
        *copied += uint64_t(n);
    }
    // Every byte of in from its offset, or the copy fails.
    struct stat st {};
    if (start < 0 || ::fstat(in, &st) != 0) return false;
    if (uint64_t(st.st_size) != uint64_t(start) + *copied) {
        errno = ENODATA;
        return false;
    }
    return true;
}

// Copies a regular file to a new name that must not exist, for moves across
// file systems; the source stays.
bool copyToNew(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        plat::setLastErrorFromErrno(errno);
        return false;
    }
    struct stat st {};
    ::fstat(in, &st);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        plat::setLastErrorFromErrno(errno);
        ::close(in);
        return false;
    }
    uint64_t copied = 0;
    bool ok = copyDescriptor(in, out, &copied);
    // Every byte of the file, or it stays where it was.
    if (!ok) plat::setLastErrorFromErrno(errno ? errno : EIO);
    ::close(in);
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlink(to.c_str());
    return ok;
}

}  // namespace

namespace plat {

std::string windowsPath(const std::string& hostPath) {
    std::string r = hostPath;
    std::replace(r.begin(), r.end(), '/', '\\');
    if (!r.empty() && r[0] == '\\') r = "C:" + r;
    return r;
}

DWORD copyCut(const std::string& text, LPSTR buffer, DWORD bufferSize) {
    if (!buffer || bufferSize == 0) {
        setLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (text.size() + 1 > bufferSize) {
        std::memcpy(buffer, text.c_str(), bufferSize - 1);
        buffer[bufferSize - 1] = 0;
        setLastError(ERROR_INSUFFICIENT_BUFFER);
        return bufferSize;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    setLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(text.size());
}

}  // namespace plat

bool plat::readOnlyFile(const std::string& path, const struct stat& st) {
    return noWriteBit(st) || (S_ISREG(st.st_mode) && ::access(path.c_str(), W_OK) != 0);
}

int plat::fileDescriptor(HANDLE file, bool* canRead, bool* canWrite) {
    plat::TableGuard guard(plat::tableLock());
    File* f = fileOf(file);
    if (!f) return -1;
    *canRead = f->canRead;
    *canWrite = f->canWrite;
    return f->fd;
}

bool plat::mappedName(const char* name, std::string* out) {
    *out = mapPath(name);
    if (out->empty()) {
        plat::setLastError(name ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

extern "C" {

DWORD PlatMapPath(const char* windowsPath, char* buffer, DWORD bufferSize) {
    if (!windowsPath || !buffer) return 0;
    std::string p = mapPath(windowsPath);
    if (p.size() + 1 > bufferSize) return 0;
    std::memcpy(buffer, p.c_str(), p.size() + 1);
    return static_cast<DWORD>(p.size());
}

DWORD WINAPI GetTempPathA(DWORD bufferLength, LPSTR buffer) {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env && *env ? env : "/tmp/";
    if (dir.back() != '/') dir += '/';
    // Like the system's: the length without the zero when it fits, else the
    // size needed with it; the buffer then holds an empty text, never stale bytes.
    if (!buffer || dir.size() + 1 > bufferLength) {
        if (buffer && bufferLength > 0) buffer[0] = 0;
        return static_cast<DWORD>(dir.size() + 1);
    }
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return static_cast<DWORD>(dir.size());
}

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD access, DWORD /*shareMode*/, LPVOID /*security*/,
                          DWORD creation, DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
    std::string path;
    if (!mappedName(fileName, &path)) return INVALID_HANDLE_VALUE;
    bool rd = (access & GENERIC_READ) != 0, wr = (access & GENERIC_WRITE) != 0;
    int flags = O_CLOEXEC | (rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY);
    struct stat st {};
    // An existing file opened for access is opened first and then asked what
    // it is, which needs no look-up by name and cannot be raced: a folder is
    // refused (or, with backup semantics, kept for reading) after the open.
    // A new file's name is looked at only where the open finds it taken.
    const bool openFirst = creation == OPEN_EXISTING && (rd || wr);
    bool existed = !openFirst && creation != CREATE_NEW && exists(path, &st);
    bool folder = existed && S_ISDIR(st.st_mode);
    if (folder && (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || creation != OPEN_EXISTING || wr)) {
        plat::setLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (folder) flags |= O_DIRECTORY;
    // Windows opens no read-only file for writing, nor empties one, whoever
    // asks (root too); a file opened first is asked after its open.
    if (existed && noWriteBit(st) && (wr || creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING)) {
        plat::setLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    switch (creation) {
        case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
        case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
        case OPEN_EXISTING: break;
        case OPEN_ALWAYS: flags |= O_CREAT; break;
        case TRUNCATE_EXISTING:
            if (!wr) {
                plat::setLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            flags |= O_TRUNC;
            break;
        default: plat::setLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    // O_TRUNC needs write access here; the system truncates a file opened for
    // reading alone as well.
    if ((flags & O_TRUNC) && !wr) flags = (flags & ~O_ACCMODE) | O_RDWR;
    // No access asked: a handle only for its information, as for any file the
    // caller may not read.
    if (!rd && !wr && creation == OPEN_EXISTING) flags = O_PATH | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
    // A work file is its owner's alone while it is written.
    mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    if (flagsAndAttributes & FILE_ATTRIBUTE_TEMPORARY) mode &= 0600;
    // Never waits for a pipe's other end; a file or a folder does not mind.
    if (!(flags & O_PATH)) flags |= O_NONBLOCK;
    // A file made new opens for writing whatever its mode, so the handle's
    // exclusive locks need no second descriptor (a hold is made so).
    const bool lockable = creation == CREATE_NEW && rd && !wr;
    if (lockable) flags = (flags & ~O_ACCMODE) | O_RDWR;
    // An open that may write or make a file follows a final link only as
    // the layer's own walk would (no link planted by another user in a
    // sticky folder everyone may write), whatever the system is set to: it
    // opens the name without following it, and only where that finds a link
    // opens, again without following, the file the allowed links lead to.
    const bool guarded = (wr || (flags & (O_CREAT | O_TRUNC))) && !(flags & (O_EXCL | O_PATH));
    int fd = ::open(path.c_str(), flags | (guarded ? O_NOFOLLOW : 0), mode);
    if (fd < 0 && guarded && errno == ELOOP) {
        std::string file;
        struct stat linked {};
        bool found = false;
        const int refused = plat::followLinks(path, &file, &linked, &found);
        if (refused) {
            plat::setLastErrorFromErrno(refused);
            return INVALID_HANDLE_VALUE;
        }
        fd = ::open(file.c_str(), flags | O_NOFOLLOW, mode);
    }
    if (fd < 0) {
        const int err = errno;
        if (err == EEXIST && creation == CREATE_NEW && exists(path, &st) && S_ISDIR(st.st_mode))
            plat::setLastError(ERROR_ACCESS_DENIED);  // a folder has the name
        else if (err == EEXIST) plat::setLastError(ERROR_FILE_EXISTS);
        else if (err == EISDIR) plat::setLastError(ERROR_ACCESS_DENIED);  // a folder opened for writing
        else setNotFoundError(path, err);
        return INVALID_HANDLE_VALUE;
    }
    // A work file made new is its owner's to read and write whatever the
    // umask took away: its maker writes, reopens and removes it.
    if (creation == CREATE_NEW && (flagsAndAttributes & FILE_ATTRIBUTE_TEMPORARY)) {
        struct stat made {};
        if (::fstat(fd, &made) == 0 && (made.st_mode & 07777) != mode) (void)::fchmod(fd, mode);
    }
    if (openFirst) {
        if (::fstat(fd, &st) != 0) {
            plat::setLastErrorFromErrno(errno);
            ::close(fd);
            return INVALID_HANDLE_VALUE;
        }
        existed = true;
        folder = S_ISDIR(st.st_mode);
        if ((folder && (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || wr)) ||
            (wr && noWriteBit(st))) {
            ::close(fd);
            plat::setLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
    }
    // No memory for the handle: no handle, and no file made by this call.
    File* f = new (std::nothrow) File();
    HANDLE h = 0;
    if (f) {
        f->fd = fd;
        f->canRead = rd && !folder;
        f->canWrite = wr;
        f->fdLocks = lockable;
        if ((rd || wr) && !folder && (!existed || S_ISREG(st.st_mode))) f->position = 0;
        if (openFirst) {
            f->opened = st;
            f->type = st.st_mode & S_IFMT;
        }
        try {
            plat::TableGuard guard(plat::tableLock());
            h = plat::handleNew(Kind::File, f);  // which deletes f when the table is full
        } catch (const std::bad_alloc&) {
            delete f;
        }
    } else {
        ::close(fd);
    }
    if (!h && (flags & O_EXCL)) ::unlink(path.c_str());  // made new by this call, surely
    if (!h) {
        plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    bool reportExisting = existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS);
    plat::setLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPVOID overlapped) {
    return transfer(file, static_cast<BYTE*>(buffer), toRead, read, overlapped, false);
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPVOID overlapped) {
    // Only read from: the buffer is the caller's constant one.
    return transfer(file, static_cast<BYTE*>(const_cast<void*>(buffer)), toWrite, written, overlapped, true);
}

BOOL PlatReadPieces(HANDLE file, const PlatPiece* pieces, DWORD count, LPDWORD read) {
    if (read) *read = 0;
    plat::TableGuard guard(plat::tableLock());
    File* f = transferFile(file, pieces, 0, nullptr, false);
    if (!f) return FALSE;
    if (count && !pieces) {
        plat::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A batch of the pieces at a time, the first from where the last read
    // stopped within it.
    constexpr DWORD kBatch = 1024;
    struct iovec batch[kBatch];
    DWORD done = 0, next = 0, within = 0;
    while (next < count) {
        DWORD n = 0;
        for (DWORD i = next; i < count && n < kBatch; ++i, ++n) {
            const DWORD skip = i == next ? within : 0;
            batch[n].iov_base = static_cast<BYTE*>(pieces[i].data) + skip;
            batch[n].iov_len = pieces[i].size - skip;
        }
        const ssize_t got = f->position >= 0 ? ::preadv(f->fd, batch, int(n), static_cast<off_t>(f->position))
                                             : ::readv(f->fd, batch, int(n));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == ESPIPE && f->position >= 0) {
            f->position = -1;  // as in transfer
            continue;
        }
        if (got < 0) {
            plat::setLastErrorFromErrno(errno);
            if (read) *read = done;
            return FALSE;
        }
        if (got == 0) break;  // the file's end
        done += static_cast<DWORD>(got);
        if (f->position >= 0) f->position += got;
        for (size_t left = size_t(got); left && next < count;) {
            const size_t rest = pieces[next].size - within;
            if (left < rest) {
                within += DWORD(left);
                left = 0;
            } else {
                left -= rest;
                ++next;
                within = 0;
            }
        }
        while (next < count && pieces[next].size == 0) ++next;
    }
    if (read) *read = done;
    plat::setLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL PlatCopyFileData(HANDLE from, HANDLE to) {
    plat::TableGuard guard(plat::tableLock());
    File* in = transferFile(from, nullptr, 0, nullptr, false);
    File* out = in ? transferFile(to, nullptr, 0, nullptr, true) : nullptr;
    if (!out) return FALSE;
    if (!placeDescriptor(in) || !placeDescriptor(out)) {
        plat::setLastErrorFromErrno(errno);
        return FALSE;
    }
    uint64_t copied = 0;
    // A kept pointer is where placeDescriptor put the descriptor.
    const bool ok = copyDescriptor(in->fd, out->fd, &copied, in->position >= 0 ? static_cast<off_t>(in->position) : -1);
    const int err = errno;
    // The descriptors' offsets may stand past the bytes copied after a failure.
    if (in->position >= 0) in->position += copied;
    if (out->position >= 0) out->position += copied;
    in->kernelAt = out->kernelAt = -1;
    if (!ok) {
        plat::setLastErrorFromErrno(err);
        return FALSE;
    }
    plat::setLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
    plat::TableGuard guard(plat::tableLock());
    File* f = fileOf(file);
    if (!f) return INVALID_SET_FILE_POINTER;
    int64_t move = distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                       static_cast<uint32_t>(distance))
                                : static_cast<int64_t>(distance);
    int64_t from;
    if (method == FILE_BEGIN) {
        from = 0;
    } else if (method == FILE_CURRENT) {
        from = f->position >= 0 ? f->position : ::lseek(f->fd, 0, SEEK_CUR);
    } else if (method == FILE_END) {
        struct stat st {};
        from = ::fstat(f->fd, &st) == 0 ? st.st_size : -1;
    } else {
        plat::setLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (from < 0) {
        plat::setLastErrorFromErrno(errno);
        return INVALID_SET_FILE_POINTER;
    }
    if ((move < 0 && from + move < 0) || (move > 0 && from > INT64_MAX - move)) {
        plat::setLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    int64_t to = from + move;
    // Without the high part the new position must fit in 32 bits.
    if (!distanceHigh && to > 0xFFFFFFFELL) {
        plat::setLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // A kept file pointer moves alone: the descriptor follows at a write.
    if (f->position >= 0) {
        f->position = to;
    } else if (::lseek(f->fd, static_cast<off_t>(to), SEEK_SET) < 0) {
        plat::setLastErrorFromErrno(errno);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(to) >> 32);
    plat::setLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<uint64_t>(to) & 0xFFFFFFFFu);
}

DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh) {
    plat::TableGuard guard(plat::tableLock());
    File* f = fileOf(file);
    struct stat st {};
    if (!f || ::fstat(f->fd, &st) != 0) {
        if (f) plat::setLastErrorFromErrno(errno);
        return INVALID_FILE_SIZE;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
    plat::setLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

DWORD WINAPI GetFileType(HANDLE file) {
    plat::TableGuard guard(plat::tableLock());
    File* f = fileOf(file);
    struct stat st {};
    st.st_mode = f ? f->type : 0;
    if (!f || (!f->type && ::fstat(f->fd, &st) != 0)) {
        if (f) plat::setLastErrorFromErrno(errno);
        return FILE_TYPE_UNKNOWN;
    }
    plat::setLastError(ERROR_SUCCESS);
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return FILE_TYPE_DISK;
    return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? FILE_TYPE_CHAR : FILE_TYPE_PIPE;
}

BOOL WINAPI CloseHandle(HANDLE object) {
    if (!plat::handleFree(object, Kind::File) && !plat::handleFree(object, Kind::Mapping)) {
        plat::setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE file) {
    plat::TableGuard guard(plat::tableLock());
    File* f = writableFile(file);
    if (!f) return FALSE;
    int r;
    do r = ::fsync(f->fd);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        plat::setLastErrorFromErrno(errno);
        return FALSE;
    }
    plat::setLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace {

// A byte range's lock or unlock through the open file description's record
// locks (held by the handle, not the process, and kept when another
// descriptor of the same file is closed).
BOOL rangeLock(HANDLE file, short type, bool wait, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
    if (!overlapped) {
        plat::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int fd;
    {
        plat::TableGuard guard(plat::tableLock());
        File* f = fileOf(file);
        if (!f) return FALSE;
        if (type == F_WRLCK && !f->canWrite && !f->fdLocks && f->lockFd < 0) {
            // Named without allocating: a hold taken just after a file was
            // made must not fail half way for want of memory.
            f->lockFd = ::open(plat::SelfPath(f->fd).text, O_RDWR | O_CLOEXEC);
            if (f->lockFd < 0) {
                plat::setLastErrorFromErrno(errno);
                return FALSE;
            }
        }
        // Once made, the handle's locks are all taken there.
        fd = f->lockFd >= 0 ? f->lockFd : f->fd;
    }
    const uint64_t start = (uint64_t(overlapped->OffsetHigh) << 32) | overlapped->Offset;
    const uint64_t length = (uint64_t(bytesHigh) << 32) | bytesLow;
    if (length == 0 || start > uint64_t(INT64_MAX) || length > uint64_t(INT64_MAX) - start) {
        plat::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct flock lk {};
    lk.l_type = type;
    lk.l_whence = SEEK_SET;
    lk.l_start = static_cast<off_t>(start);
    lk.l_len = static_cast<off_t>(length);
    int r;
    // A waiting lock holds no table lock: the holder must be able to unlock.
    do r = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lk);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        if (errno == EAGAIN || errno == EACCES) plat::setLastError(ERROR_LOCK_VIOLATION);
        else plat::setLastErrorFromErrno(errno);
        return FALSE;
    }
    plat::setLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                       LPOVERLAPPED overlapped) {
    if (reserved) {
        plat::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const short type = (flags & LOCKFILE_EXCLUSIVE_LOCK) ? F_WRLCK : F_RDLCK;
    return rangeLock(file, type, !(flags & LOCKFILE_FAIL_IMMEDIATELY), bytesLow, bytesHigh, overlapped);
}

BOOL WINAPI UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
    if (reserved) {
        plat::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return rangeLock(file, F_UNLCK, false, bytesLow, bytesHigh, overlapped);
}

BOOL WINAPI DeleteFileA(LPCSTR fileName) {
    std::string path;
    if (!mappedName(fileName, &path)) return FALSE;
    struct stat st {};
    // Windows deletes neither a folder nor a read-only file.
    if (exists(path, &st) && (S_ISDIR(st.st_mode) || plat::readOnlyFile(path, st))) {
        plat::setLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(path.c_str()) != 0) {
        setNotFoundError(path, errno);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"

namespace {

// The folder that holds path ("." for a bare name).
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Stores a folder's entries (fsync of the folder), so that a rename or link
// in it survives a power failure. Only asked once the move is done: a folder
// that cannot be opened (one the caller may enter but not list) or flushed
// takes nothing from the move, whose file was stored before it.
void syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int r;
    do r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    ::close(fd);
}

// The folders of a move's two names, named before anything moves, so that
// storing them after the move allocates nothing (a move that is done is
// never reported as failed for want of memory).
struct MoveFolders {
    std::string from, to;
    MoveFolders(const std::string& a, const std::string& b) : from(folderOf(a)), to(folderOf(b)) {}
    void sync() const {
        syncFolder(to);
        if (from != to) syncFolder(from);
    }
};

}  // namespace

extern "C" {

BOOL WINAPI MoveFileA(LPCSTR existingName, LPCSTR newName) {
    std::string from, to;
    if (!mappedName(existingName, &from) || !mappedName(newName, &to)) return FALSE;
    // Never replaces the target: the rename itself refuses an existing one,
    // so no other process can slip a file in between a test and the rename.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
    int err = errno;
    // Why it failed, from the file's status.
    struct stat st {};
    if (!exists(from, &st)) {
        setNotFoundError(from, errno);
        return FALSE;
    }
    if (err == EEXIST) {
        plat::setLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (err == EXDEV && S_ISREG(st.st_mode)) {
        // Across file systems a file is copied, then removed at its old place.
        if (!copyToNew(from, to)) return FALSE;
        ::unlink(from.c_str());
        return TRUE;
    }
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the no-replace rename: link and unlink refuse
        // an existing target too.
        if (S_ISREG(st.st_mode) && ::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return TRUE;
        }
        if (errno == EEXIST) {
            plat::setLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
    }
    setNotFoundError(to, err);
    return FALSE;
}

BOOL WINAPI MoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags) {
    std::string from, to;
    if (!mappedName(existingName, &from) || !mappedName(newName, &to)) return FALSE;
    const bool writeThrough = (flags & MOVEFILE_WRITE_THROUGH) != 0;
    const MoveFolders folders(writeThrough ? from : std::string(), writeThrough ? to : std::string());
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
        if (!MoveFileA(existingName, newName)) return FALSE;
        if (writeThrough) folders.sync();
        return TRUE;
    }
    struct stat st {};
    if (!exists(from, &st)) {
        setNotFoundError(from, errno);
        return FALSE;
    }
    struct stat target {};
    // Nor does it replace a folder, a device, a pipe or a read-only file.
    if (exists(to, &target) && (!S_ISREG(target.st_mode) || plat::readOnlyFile(to, target))) {
        plat::setLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        plat::setLastErrorFromErrno(errno);
        return FALSE;
    }
    if (writeThrough) folders.sync();
    plat::setLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE file) {
    plat::TableGuard guard(plat::tableLock());
    File* f = writableFile(file);
    if (!f) return FALSE;
    off_t at = f->position >= 0 ? static_cast<off_t>(f->position) : ::lseek(f->fd, 0, SEEK_CUR);
    struct stat st {};
    // A mapped file is not cut under its views.
    if (at >= 0 && ::fstat(f->fd, &st) == 0 && at < st.st_size && plat::fileIsMapped(f->fd)) {
        plat::setLastError(ERROR_USER_MAPPED_FILE);
        return FALSE;
    }
    if (at < 0 || ::ftruncate(f->fd, at) != 0) {
        plat::setLastErrorFromErrno(errno);
        return FALSE;
    }
    plat::setLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL PlatNameTaken(const char* fileName) {
    std::string path;
    struct stat st {};
    return mappedName(fileName, &path) && exists(path, &st);
}

DWORD WINAPI GetFileAttributesA(LPCSTR fileName) {
    std::string path;
    if (!mappedName(fileName, &path)) return INVALID_FILE_ATTRIBUTES;
    struct stat st {};
    if (!exists(path, &st)) {
        setNotFoundError(path, errno);
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributesOf(path, st);
}

BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
    plat::TableGuard guard(plat::tableLock());
    File* f = fileOf(file);
    if (!f) return FALSE;
    if (!info) {
        plat::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat st {};
    if (::fstat(f->fd, &st) != 0) {
        plat::setLastErrorFromErrno(errno);
        return FALSE;
    }
    uint64_t dev = static_cast<uint64_t>(st.st_dev), ino = static_cast<uint64_t>(st.st_ino);
    uint64_t size = static_cast<uint64_t>(st.st_size);
    *info = BY_HANDLE_FILE_INFORMATION{};
    info->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // To the 100 ns of a FILETIME; the creation time is the last status change.
    info->ftCreationTime = fileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    info->ftLastAccessTime = fileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    info->ftLastWriteTime = fileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    info->dwVolumeSerialNumber = static_cast<DWORD>(dev ^ (dev >> 32));
    info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    info->nFileSizeLow = static_cast<DWORD>(size);
    info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
    info->nFileIndexHigh = static_cast<DWORD>(ino >> 32);
    info->nFileIndexLow = static_cast<DWORD>(ino);
    return TRUE;
}

HANDLE WINAPI FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
    std::string path;
    if (!mappedName(fileName, &path)) return INVALID_HANDLE_VALUE;
    if (!findData) {
        plat::setLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string mask = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        int err = errno;
        if (err == ENOENT || err == ENOTDIR) plat::setLastError(ERROR_PATH_NOT_FOUND);
        else plat::setLastErrorFromErrno(err);
        return INVALID_HANDLE_VALUE;
    }
    auto* search = new Search();
    // Status and access asked of the open folder, by the entry's name.
    const int at = ::dirfd(dir);
    struct statvfs volume {};
    const bool readOnlyVolume = ::fstatvfs(at, &volume) != 0 || (volume.f_flag & ST_RDONLY);
    const uid_t user = ::geteuid();
    while (dirent* d = ::readdir(dir)) {
        if (std::strlen(d->d_name) >= MAX_PATH || !plat::maskMatches(d->d_name, mask.c_str())) continue;
        struct stat lst {}, st {};
        bool immutable = true;
        if (!entryStatus(at, d->d_name, &lst, &immutable)) {
            // A folder that can be listed but not entered cannot be searched.
            if (errno == EACCES) {
                ::closedir(dir);
                delete search;
                plat::setLastError(ERROR_ACCESS_DENIED);
                return INVALID_HANDLE_VALUE;
            }
            continue;
        }
        // A link reports its target (itself when dangling); anything else is
        // what lstat saw.
        if (!S_ISLNK(lst.st_mode) || ::fstatat(at, d->d_name, &st, 0) != 0) st = lst;
        WIN32_FIND_DATAA e{};
        e.dwFileAttributes =
            attributesAt(at, d->d_name, st, !S_ISLNK(lst.st_mode) && ownerMayWrite(st, user, immutable, readOnlyVolume));
        if (S_ISLNK(lst.st_mode)) {
            e.dwFileAttributes &= ~FILE_ATTRIBUTE_NORMAL;
            e.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        }
        e.ftCreationTime = fileTime(st.st_ctime);
        e.ftLastAccessTime = fileTime(st.st_atime);
        e.ftLastWriteTime = fileTime(st.st_mtime);
        uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
        e.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        e.nFileSizeLow = static_cast<DWORD>(size);
        std::memcpy(e.cFileName, d->d_name, std::strlen(d->d_name) + 1);
        search->entries.push_back(e);
    }
    ::closedir(dir);
    if (search->entries.empty()) {
        delete search;
        plat::setLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *findData = search->entries[0];
    search->next = 1;
    plat::TableGuard guard(plat::tableLock());
    HANDLE h = plat::handleNew(Kind::Find, search);
    if (!h) {
        plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    plat::setLastError(ERROR_SUCCESS);
    return h;
}

BOOL WINAPI FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findData) {
    plat::TableGuard guard(plat::tableLock());
    Search* search = plat::handleAs<Search>(findFile, Kind::Find);
    if (!search || !findData) {
        plat::setLastError(search ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (search->next >= search->entries.size()) {
        plat::setLastError(18);  // ERROR_NO_MORE_FILES
        return FALSE;
    }
    *findData = search->entries[search->next++];
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE findFile) {
    if (!plat::handleFree(findFile, Kind::Find)) {
        plat::setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
    std::vector<char> cwd(4096);
    if (!::getcwd(cwd.data(), cwd.size())) {
        plat::setLastErrorFromErrno(errno);
        return 0;
    }
    std::string w = plat::windowsPath(cwd.data());
    // The length without the zero when it fits, else the size needed with it.
    if (!buffer || w.size() + 1 > bufferLength) return static_cast<DWORD>(w.size() + 1);
    std::memcpy(buffer, w.c_str(), w.size() + 1);
    return static_cast<DWORD>(w.size());
}

DWORD WINAPI GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
    if (filePart) *filePart = nullptr;
    std::string path;
    if (!mappedName(fileName, &path)) return 0;
    if (path[0] != '/') {
        std::vector<char> cwd(4096);
        if (!::getcwd(cwd.data(), cwd.size())) {
            plat::setLastErrorFromErrno(errno);
            return 0;
        }
        path = std::string(cwd.data()) + "/" + path;
    }
    // The parts resolved as Windows resolves them: "." dropped, ".." takes
    // the part before it (none above the root), a separator at the end kept.
    const bool endsInSeparator = path.back() == '/';
    std::string full = "C:";
    full.reserve(path.size() + 3);
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const size_t length = end - start;
        if (length == 2 && path[start] == '.' && path[start + 1] == '.') {
            const size_t last = full.find_last_of('\\');  // where the part before it starts
            if (last != std::string::npos) full.resize(last);
        } else if (length > 0 && !(length == 1 && path[start] == '.')) {
            full += '\\';
            full.append(path, start, length);
        }
        start = end + 1;
    }
    if (full.size() == 2 || endsInSeparator) full += '\\';
    if (!buffer || full.size() + 1 > bufferLength) return static_cast<DWORD>(full.size() + 1);
    std::memcpy(buffer, full.c_str(), full.size() + 1);
    if (filePart && full.back() != '\\') *filePart = buffer + full.find_last_of('\\') + 1;
    return static_cast<DWORD>(full.size());
}

BOOL WINAPI GetDiskFreeSpaceA(LPCSTR rootPath, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                              LPDWORD freeClusters, LPDWORD totalClusters) {
    std::string path = rootPath ? mapPath(rootPath) : std::string(".");
    if (path.empty()) path = ".";
    struct statvfs vs {};
    if (::statvfs(path.c_str(), &vs) != 0) {
        setNotFoundError(path, errno);
        return FALSE;
    }
    // 512-byte sectors; clusters as large as needed for the counts to fit in
    // 32 bits, so that the product of the three stays the true free space.
    uint64_t unit = vs.f_frsize ? vs.f_frsize : vs.f_bsize;
    uint64_t sectors = unit >= 512 ? unit / 512 : 1;
    uint64_t freeCount = vs.f_bavail, total = vs.f_blocks;
    while (total > 0xFFFFFFFFull && sectors < 0x80000000ull) {
        sectors *= 2;
        total /= 2;
        freeCount /= 2;
    }
    if (sectorsPerCluster) *sectorsPerCluster = static_cast<DWORD>(sectors);
    if (bytesPerSector) *bytesPerSector = 512;
    if (freeClusters) *freeClusters = static_cast<DWORD>(std::min<uint64_t>(freeCount, 0xFFFFFFFFull));
    if (totalClusters) *totalClusters = static_cast<DWORD>(std::min<uint64_t>(total, 0xFFFFFFFFull));
    return TRUE;
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME now) {
    if (!now) return;
    struct timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    *now = fileTime(t.tv_sec, t.tv_nsec);
}

namespace {

// The kernel sets a status change from its clock at every write, rename,
// link or change of times, so it moves even where a last write is set back.
void stampOf(const struct stat& st, PlatFileStamp* stamp) {
    stamp->volume = static_cast<unsigned long long>(st.st_dev);
    stamp->index = static_cast<unsigned long long>(st.st_ino);
    stamp->size = static_cast<unsigned long long>(st.st_size);
    stamp->seconds = static_cast<long long>(st.st_mtim.tv_sec);
    stamp->nanoseconds = static_cast<long long>(st.st_mtim.tv_nsec);
    stamp->changeSeconds = static_cast<long long>(st.st_ctim.tv_sec);
    stamp->changeNanoseconds = static_cast<long long>(st.st_ctim.tv_nsec);
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long age = (static_cast<long long>(now.tv_sec) - stamp->changeSeconds) * 1000000000LL +
                          (static_cast<long long>(now.tv_nsec) - stamp->changeNanoseconds);
    stamp->settled = age >= 2000000000LL;
}

}  // namespace

BOOL PlatGetFileStamp(const char* fileName, PlatFileStamp* stamp) {
    if (!stamp) return FALSE;
    *stamp = PlatFileStamp{};
    std::string path;
    struct stat st {};
    if (!mappedName(fileName, &path)) return FALSE;
    if (!exists(path, &st)) {
        setNotFoundError(path, errno);
        return FALSE;
    }
    stampOf(st, stamp);
    return TRUE;
}

BOOL PlatGetOpenedStamp(HANDLE file, PlatFileStamp* stamp) {
    if (!stamp) return FALSE;
    {
        plat::TableGuard guard(plat::tableLock());
        File* f = fileOf(file);
        if (!f) {
            *stamp = PlatFileStamp{};
            return FALSE;
        }
        if (f->type) {
            stampOf(f->opened, stamp);
            return TRUE;
        }
    }
    return PlatGetHandleStamp(file, stamp);
}

BOOL PlatGetHandleStamp(HANDLE file, PlatFileStamp* stamp) {
    if (!stamp) return FALSE;
    *stamp = PlatFileStamp{};
    plat::TableGuard guard(plat::tableLock());
    File* f = fileOf(file);
    if (!f) return FALSE;
    struct stat st {};
    if (::fstat(f->fd, &st) != 0) {
        plat::setLastErrorFromErrno(errno);
        return FALSE;
    }
    stampOf(st, stamp);
    return TRUE;
}

namespace {

// Whether a file carries extended attributes (access lists, security labels),
// which a new file takes from its folder and a moved one does not.
bool hasExtendedAttributes(const std::string& path) {
    const ssize_t n = ::listxattr(path.c_str(), nullptr, 0);
    return n > 0 || (n < 0 && errno != ENOTSUP);
}

// Whether the empty file made at to shows what from would be once moved
// there and given its access: the same volume, owner and group.
bool movable(const std::string& from, const std::string& to) {
    struct stat source {}, made {};
    return exists(from, &source) && S_ISREG(source.st_mode) && exists(to, &made) && S_ISREG(made.st_mode) &&
           made.st_size == 0 && made.st_dev == source.st_dev && made.st_uid == source.st_uid &&
           made.st_gid == source.st_gid && !hasExtendedAttributes(from) && !hasExtendedAttributes(to);
}

}  // namespace

BOOL PlatMoveInPlaceOf(const char* existingName, const char* madeName) {
    std::string from, to;
    if (!mappedName(existingName, &from) || !mappedName(madeName, &to)) return FALSE;
    if (!movable(from, to)) {
        plat::setLastError(ERROR_NOT_SAME_DEVICE);
        return FALSE;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        plat::setLastErrorFromErrno(errno);
        return FALSE;
    }
    plat::setLastError(ERROR_SUCCESS);
    return TRUE;
}

HFILE WINAPI OpenFile(LPCSTR fileName, LPOFSTRUCT reOpenBuff, UINT style) {
    OFSTRUCT scratch{};
    OFSTRUCT* of = reOpenBuff ? reOpenBuff : &scratch;
    std::memset(of, 0, sizeof *of);
    of->cBytes = static_cast<BYTE>(sizeof *of);
    of->fFixedDisk = 1;
    std::string path;
    if (!mappedName(fileName, &path)) {
        of->nErrCode = static_cast<WORD>(GetLastError());
        return HFILE_ERROR;
    }
    // The full name, as far as it fits.
    std::string full = path;
    if (full[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) full = std::string(cwd) + "/" + path;
    }
    std::snprintf(of->szPathName, sizeof of->szPathName, "%s", full.c_str());

    auto fail = [of]() {
        of->nErrCode = static_cast<WORD>(GetLastError());
        return HFILE_ERROR;
    };
    struct stat st {};
    bool found = exists(path, &st) && !S_ISDIR(st.st_mode);
    if (style & OF_DELETE) return DeleteFileA(fileName) ? 1 : fail();
    if (style & OF_EXIST) {
        // Opens and closes the file: an existing file that cannot be opened
        // does not count.
        if (!found) {
            if (S_ISDIR(st.st_mode)) plat::setLastError(ERROR_ACCESS_DENIED);
            else setNotFoundError(path, errno);
            return fail();
        }
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            plat::setLastErrorFromErrno(errno);
            return fail();
        }
        ::close(fd);
        return 1;
    }
    DWORD access = (style & 3) == OF_WRITE ? GENERIC_WRITE
                   : (style & 3) == OF_READWRITE ? GENERIC_READ | GENERIC_WRITE
                                                 : GENERIC_READ;
    HANDLE h = CreateFileA(fileName, access, FILE_SHARE_READ, nullptr,
                           (style & OF_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (h == INVALID_HANDLE_VALUE) return fail();
    return static_cast<HFILE>(h);
}

}  // extern "C"
