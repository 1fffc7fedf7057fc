// The store switch of the store-cost benchmarks: this program's own fsync,
// which the layer calls for every flush, counted and skipped while
// `storing` is off, so that one run times the same writes stored and not.
// Include it in one source of a benchmark program only.
#ifndef BENCH_STORESWITCH_H
#define BENCH_STORESWITCH_H

#include <sys/syscall.h>
#include <unistd.h>

namespace storeswitch {
inline bool storing = true;
inline long fsyncCalls = 0;
}  // namespace storeswitch

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    ++storeswitch::fsyncCalls;
    if (!storeswitch::storing) return 0;
    return int(::syscall(SYS_fsync, fd));
}

#endif  // BENCH_STORESWITCH_H
