// The store switch of the store-cost benchmarks: this program's own fsync,
// which the layer calls for every flush, counted and skipped while
// `storing` is off, so that one run times the same writes stored and not.
// Include it in one source of a benchmark program only.
#ifndef BENCH_STORESWITCH_H
#define BENCH_STORESWITCH_H

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>


namespace storeswitch {
inline bool storing = true;
inline long fsyncCalls = 0;

inline bool storeFd(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The promise ours gives, for a peer's file: stored, put in place by one
// rename, folder stored.
inline void putInPlace(const std::string& work, const std::string& target) {
    storeFd(work, O_RDWR);
    std::rename(work.c_str(), target.c_str());
    storeFd(std::filesystem::path(target).parent_path().string(), O_RDONLY | O_DIRECTORY);
}
}  // namespace storeswitch

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    ++storeswitch::fsyncCalls;
    if (!storeswitch::storing) return 0;
    return int(::syscall(SYS_fsync, fd));
}

#endif  // BENCH_STORESWITCH_H
