/* A shim for tests, loaded with LD_PRELOAD: makes the n-th write or rename of
 * the process fail, or ends the process right before it. QX_FAULT names the
 * call, its number and what happens ("write:2:fail", "rename:1:kill");
 * QX_FAULT_MATCH, when set, counts only writes to files whose names hold it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int seen[2];

/* Whether this call is the one to fail (1) or to end the process at (kill). */
static int faulty(int which, int fd) {
    const char* fault = getenv("QX_FAULT");
    const char* names[2] = {"write", "rename"};
    size_t len = strlen(names[which]);
    if (!fault || strncmp(fault, names[which], len) != 0 || fault[len] != ':') return 0;
    const char* match = getenv("QX_FAULT_MATCH");
    if (which == 0 && match && *match) {
        char link[64], target[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) return 0;
        target[n] = 0;
        if (!strstr(target, match)) return 0;
    }
    int nth = atoi(fault + len + 1);
    if (++seen[which] != nth) return 0;
    if (strstr(fault, ":kill")) kill(getpid(), SIGKILL);
    return 1;
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* buf, size_t count) {
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (faulty(0, fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, buf, count);
}

__attribute__((visibility("default"))) int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    if (faulty(1, -1)) {
        errno = EIO;
        return -1;
    }
    return real(from, to);
}
