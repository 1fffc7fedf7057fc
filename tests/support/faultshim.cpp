// Preloaded into a host process (LD_PRELOAD) to inject faults into its file
// writes and renames, so that tests can show that a file is either complete
// or as it was. Only writes to regular files count, standard output and
// standard error excepted.
//
//   QX_FAULT_WRITE=n   the n-th write fails (errno QX_FAULT_ERRNO, default ENOSPC)
//   QX_FAULT_RENAME=n  the n-th rename fails with EIO
//   QX_FAULT_KILL=1    the process is killed before that call instead
//   QX_FAULT_COUNT=f   at exit, "writes renames" counted are written to f
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

long writes = 0, renames = 0;

long envNumber(const char* name) {
    const char* v = getenv(name);
    return v && *v ? atol(v) : 0;
}

bool countedFile(int fd) {
    if (fd <= 2) return false;
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// True when this call is the one to fail; kills the process when asked.
bool strike(long& counter, const char* which) {
    ++counter;
    if (counter != envNumber(which)) return false;
    if (envNumber("QX_FAULT_KILL")) raise(SIGKILL);
    return true;
}

template <class F>
F next(F, const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Report {
    ~Report() {
        const char* f = getenv("QX_FAULT_COUNT");
        if (!f || !*f) return;
        if (FILE* out = fopen(f, "w")) {
            fprintf(out, "%ld %ld\n", writes, renames);
            fclose(out);
        }
    }
} report;

int failWith() {
    const long e = envNumber("QX_FAULT_ERRNO");
    errno = e ? int(e) : ENOSPC;
    return -1;
}

}  // namespace

// The calls replaced, visible to the dynamic linker.
#define SHIM extern "C" __attribute__((visibility("default")))

SHIM ssize_t write(int fd, const void* buf, size_t n) {
    static auto real = next(&write, "write");
    if (countedFile(fd) && strike(writes, "QX_FAULT_WRITE")) return failWith();
    return real(fd, buf, n);
}

SHIM ssize_t writev(int fd, const struct iovec* iov, int count) {
    static auto real = next(&writev, "writev");
    if (countedFile(fd) && strike(writes, "QX_FAULT_WRITE")) return failWith();
    return real(fd, iov, count);
}

SHIM ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
    static auto real = next(&pwrite, "pwrite");
    if (countedFile(fd) && strike(writes, "QX_FAULT_WRITE")) return failWith();
    return real(fd, buf, n, offset);
}

SHIM int rename(const char* from, const char* to) {
    static auto real = next(&rename, "rename");
    if (strike(renames, "QX_FAULT_RENAME")) {
        errno = EIO;
        return -1;
    }
    return real(from, to);
}

SHIM int renameat(int fromdir, const char* from, int todir, const char* to) {
    static auto real = next(&renameat, "renameat");
    if (strike(renames, "QX_FAULT_RENAME")) {
        errno = EIO;
        return -1;
    }
    return real(fromdir, from, todir, to);
}

SHIM int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
    static auto real = next(&renameat2, "renameat2");
    if (strike(renames, "QX_FAULT_RENAME")) {
        errno = EIO;
        return -1;
    }
    return real(fromdir, from, todir, to, flags);
}
