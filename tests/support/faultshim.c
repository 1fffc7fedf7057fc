/* A fault for the tests that a file is either complete or as it was: loaded
 * with LD_PRELOAD into a host, it counts the write, rename and link calls on
 * files below QX_FAULT_DIR (a copy_file_range counts as a write, and as a read
 * of its source) and, at call number QX_FAULT_AT, kills the process
 * before the call (QX_FAULT_MODE "kill") or fails it with EIO ("fail").
 * With QX_FAULT_KIND "read" it counts the read calls (read, pread, readv, preadv)
 * on those files instead, and leaves writes, renames and links alone; with
 * "foldersync" it counts the stores (fsync, fdatasync) of folders below
 * QX_FAULT_DIR, and fails one with EIO, or ENOSPC where QX_FAULT_ERRNO says
 * "ENOSPC"; with "rename" the renames alone; with "access" the changes of a
 * file's mode or owner (chmod, fchmod, fchown), failed with EPERM.
 * QX_FAULT_AT may list several numbers ("2,3"): each of those calls strikes.
 * QX_FAULT_MODE "end" makes a struck read answer 0, as at the file's end.
 * QX_FAULT_COPY, whatever the kind, gives the answers of the successive
 * copy_file_range calls on files below QX_FAULT_DIR ("1000,0"): a number N
 * copies at most N bytes (0: nothing, and answers 0), "-" copies as the
 * system does; the last one stands for every later call. Where it answers
 * other than "-" it creates the file QX_FAULT_DIR/fault.copy.
 * When it strikes it creates the file QX_FAULT_DIR/fault.hit. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static long calls;

/* 1 when QX_FAULT_KIND names the calls counted. */
static int countingKind(const char* name) {
    const char* kind = getenv("QX_FAULT_KIND");
    return kind && strcmp(kind, name) == 0;
}

/* The reads; the stores of folders; the renames alone; the changes of a file's access. */
static int countingReads(void) { return countingKind("read"); }
static int countingFolderStores(void) { return countingKind("foldersync"); }
static int countingRenames(void) { return countingKind("rename"); }
static int countingAccess(void) { return countingKind("access"); }

/* 1 when the writes, renames and links are the calls counted (the default). */
static int countingWrites(void) {
    return !countingReads() && !countingFolderStores() && !countingRenames() && !countingAccess();
}

static int below(const char* path) {
    const char* dir = getenv("QX_FAULT_DIR");
    size_t n = dir ? strlen(dir) : 0;
    return n && strncmp(path, dir, n) == 0 && strstr(path, "fault.hit") == NULL && strstr(path, "fault.copy") == NULL;
}

static int fdBelow(int fd) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = 0;
    return below(path);
}

/* Creates QX_FAULT_DIR/name, which tells a test that the shim acted. */
static void mark(const char* name) {
    char hit[4096];
    snprintf(hit, sizeof hit, "%s/%s", getenv("QX_FAULT_DIR"), name);
    int fd = open(hit, O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) close(fd);
}

/* 1 when this call is the one to fail; kills instead in kill mode. */
static int strike(void) {
    const char* at = getenv("QX_FAULT_AT");
    if (!at) return 0;
    ++calls;
    int listed = 0;
    for (const char* p = at; p && !listed; p = strchr(p, ',')) {
        if (*p == ',') ++p;
        listed = atol(p) == calls;
    }
    if (!listed) return 0;
    mark("fault.hit");
    const char* mode = getenv("QX_FAULT_MODE");
    if (mode && strcmp(mode, "kill") == 0) kill(getpid(), SIGKILL);
    return 1;
}

/* A struck read: -1 with EIO, or 0 in mode "end". */
static ssize_t struckRead(void) {
    const char* mode = getenv("QX_FAULT_MODE");
    if (mode && strcmp(mode, "end") == 0) return 0;
    errno = EIO;
    return -1;
}

/* 1 when this read of fd is one to strike. */
static int readStrikes(int fd) { return countingReads() && fdBelow(fd) && strike(); }

static long copyCalls;

/* QX_FAULT_COPY's answer for this copy_file_range: the bytes it may copy,
 * or -1 for as many as the system does. */
static long copyAnswer(void) {
    const char* list = getenv("QX_FAULT_COPY");
    if (!list || !*list) return -1;
    const char* p = list;
    for (long i = 0; i < copyCalls; ++i) {
        const char* next = strchr(p, ',');
        if (!next) break;
        p = next + 1;
    }
    ++copyCalls;
    if (*p == '-') return -1;
    mark("fault.copy");
    return atol(p);
}

#define SHIM_EXPORT __attribute__((visibility("default")))

SHIM_EXPORT ssize_t write(int fd, const void* buffer, size_t count) {
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (countingWrites() && fdBelow(fd) && strike()) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count);
}

/* The C++ streams write through writev as well. */
SHIM_EXPORT ssize_t writev(int fd, const struct iovec* vector, int count) {
    static ssize_t (*real)(int, const struct iovec*, int);
    if (!real) real = (ssize_t(*)(int, const struct iovec*, int))dlsym(RTLD_NEXT, "writev");
    if (countingWrites() && fdBelow(fd) && strike()) {
        errno = EIO;
        return -1;
    }
    return real(fd, vector, count);
}

/* The layer copies files in the kernel: a write of `to` and a read of `from`. */
SHIM_EXPORT ssize_t copy_file_range(int in, off_t* inAt, int out, off_t* outAt, size_t count, unsigned int flags) {
    static ssize_t (*real)(int, off_t*, int, off_t*, size_t, unsigned int);
    if (!real) real = (ssize_t(*)(int, off_t*, int, off_t*, size_t, unsigned int))dlsym(RTLD_NEXT, "copy_file_range");
    if (countingWrites() && fdBelow(out) && strike()) {
        errno = EIO;
        return -1;
    }
    if (readStrikes(in)) return struckRead();
    if (fdBelow(in) || fdBelow(out)) {
        const long most = copyAnswer();
        if (most == 0) return 0;
        if (most > 0 && count > (size_t)most) count = (size_t)most;
    }
    return real(in, inAt, out, outAt, count, flags);
}

SHIM_EXPORT int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    if ((countingWrites() || countingRenames()) && (below(from) || below(to)) && strike()) {
        errno = EIO;
        return -1;
    }
    return real(from, to);
}

SHIM_EXPORT int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    static int (*real)(int, const char*, int, const char*, unsigned int);
    if (!real) real = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    if ((countingWrites() || countingRenames()) && (below(from) || below(to)) && strike()) {
        errno = EIO;
        return -1;
    }
    return real(fromDir, from, toDir, to, flags);
}

/* A commit may put the work file in place by a second name. */
SHIM_EXPORT int link(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "link");
    if (countingWrites() && (below(from) || below(to)) && strike()) {
        errno = EIO;
        return -1;
    }
    return real(from, to);
}

SHIM_EXPORT int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    static int (*real)(int, const char*, int, const char*, int);
    if (!real) real = (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    if (countingWrites() && (below(from) || below(to)) && strike()) {
        errno = EIO;
        return -1;
    }
    return real(fromDir, from, toDir, to, flags);
}

/* A work file takes the access of the file it replaces. */
SHIM_EXPORT int chmod(const char* path, mode_t mode) {
    static int (*real)(const char*, mode_t);
    if (!real) real = (int (*)(const char*, mode_t))dlsym(RTLD_NEXT, "chmod");
    if (countingAccess() && below(path) && strike()) {
        errno = EPERM;
        return -1;
    }
    return real(path, mode);
}

SHIM_EXPORT int fchmod(int fd, mode_t mode) {
    static int (*real)(int, mode_t);
    if (!real) real = (int (*)(int, mode_t))dlsym(RTLD_NEXT, "fchmod");
    if (countingAccess() && fdBelow(fd) && strike()) {
        errno = EPERM;
        return -1;
    }
    return real(fd, mode);
}

SHIM_EXPORT int fchown(int fd, uid_t owner, gid_t group) {
    static int (*real)(int, uid_t, gid_t);
    if (!real) real = (int (*)(int, uid_t, gid_t))dlsym(RTLD_NEXT, "fchown");
    if (countingAccess() && fdBelow(fd) && strike()) {
        errno = EPERM;
        return -1;
    }
    return real(fd, owner, group);
}

/* 1 when fd is a folder below QX_FAULT_DIR. */
static int folderBelow(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && fdBelow(fd);
}

static int folderStoreFails(int fd) {
    if (!countingFolderStores() || !folderBelow(fd) || !strike()) return 0;
    const char* code = getenv("QX_FAULT_ERRNO");
    errno = code && strcmp(code, "ENOSPC") == 0 ? ENOSPC : EIO;
    return 1;
}

SHIM_EXPORT int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return folderStoreFails(fd) ? -1 : real(fd);
}

SHIM_EXPORT int fdatasync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    return folderStoreFails(fd) ? -1 : real(fd);
}

SHIM_EXPORT ssize_t read(int fd, void* buffer, size_t count) {
    static ssize_t (*real)(int, void*, size_t);
    if (!real) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    if (readStrikes(fd)) return struckRead();
    return real(fd, buffer, count);
}

SHIM_EXPORT ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static ssize_t (*real)(int, void*, size_t, off_t);
    if (!real) real = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    if (readStrikes(fd)) return struckRead();
    return real(fd, buffer, count, offset);
}

SHIM_EXPORT ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    static ssize_t (*real)(int, void*, size_t, off_t);
    if (!real) real = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
    if (readStrikes(fd)) return struckRead();
    return real(fd, buffer, count, offset);
}

/* The C++ streams read through readv as well. */
SHIM_EXPORT ssize_t readv(int fd, const struct iovec* vector, int count) {
    static ssize_t (*real)(int, const struct iovec*, int);
    if (!real) real = (ssize_t(*)(int, const struct iovec*, int))dlsym(RTLD_NEXT, "readv");
    if (readStrikes(fd)) return struckRead();
    return real(fd, vector, count);
}

SHIM_EXPORT ssize_t preadv(int fd, const struct iovec* vector, int count, off_t offset) {
    static ssize_t (*real)(int, const struct iovec*, int, off_t);
    if (!real) real = (ssize_t(*)(int, const struct iovec*, int, off_t))dlsym(RTLD_NEXT, "preadv");
    if (readStrikes(fd)) return struckRead();
    return real(fd, vector, count, offset);
}

SHIM_EXPORT ssize_t preadv64(int fd, const struct iovec* vector, int count, off_t offset) {
    static ssize_t (*real)(int, const struct iovec*, int, off_t);
    if (!real) real = (ssize_t(*)(int, const struct iovec*, int, off_t))dlsym(RTLD_NEXT, "preadv64");
    if (readStrikes(fd)) return struckRead();
    return real(fd, vector, count, offset);
}

/* QX_FAULT_NEW_AT N (with QX_FAULT_DIR, and QX_FAULT_AT unset): the
 * throwing forms of operator new (the nothrow ones call them) count their
 * calls once the host has armed the shim with qx_fault_arm(1), and call
 * number N throws std::bad_alloc, as a new that finds no memory does. At exit
 * the shim writes the number of calls it counted to QX_FAULT_DIR/fault.count
 * (N 0 counts and never throws). A host that tries many calls in turn in
 * one process starts the count again with qx_fault_new_at(N), which takes
 * the place of QX_FAULT_NEW_AT's number, and reads it with qx_fault_news(). */
static int armed;
static long newCalls;
static long newAt = -1; /* -1: QX_FAULT_NEW_AT's number */

SHIM_EXPORT void qx_fault_arm(int on) { armed = on; }

SHIM_EXPORT void qx_fault_new_at(long n) {
    newAt = n;
    newCalls = 0;
}

SHIM_EXPORT long qx_fault_news(void) { return newCalls; }

static void* allocate(const char* name, size_t size) {
    typedef void* (*New)(size_t);
    static New realNew, realNewArray;
    New* real = strcmp(name, "_Znwm") == 0 ? &realNew : &realNewArray;
    if (!*real) *real = (New)dlsym(RTLD_NEXT, name);
    if (!*real) {
        /* A host that is no C++ program meets the C++ library only in a
         * library it loaded on its own, out of RTLD_NEXT's sight. */
        void* cxx = dlopen("libstdc++.so.6", RTLD_NOW | RTLD_NOLOAD);
        if (cxx) *real = (New)dlsym(cxx, name);
    }
    const char* at = getenv("QX_FAULT_NEW_AT");
    if (armed && at && ++newCalls == (newAt >= 0 ? newAt : atol(at))) {
        mark("fault.hit");
        typedef void (*Thrower)(void);
        Thrower badAlloc = (Thrower)dlsym(RTLD_NEXT, "_ZSt17__throw_bad_allocv");
        if (badAlloc) badAlloc();
        abort();
    }
    return (*real)(size);
}

SHIM_EXPORT void* _Znwm(size_t size) { return allocate("_Znwm", size); }
SHIM_EXPORT void* _Znam(size_t size) { return allocate("_Znam", size); }

__attribute__((destructor)) static void reportNews(void) {
    const char* dir = getenv("QX_FAULT_DIR");
    if (!getenv("QX_FAULT_NEW_AT") || !dir) return;
    char name[4096];
    snprintf(name, sizeof name, "%s/fault.count", dir);
    FILE* f = fopen(name, "w");
    if (!f) return;
    fprintf(f, "%ld\n", newCalls);
    fclose(f);
}
