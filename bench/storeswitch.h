// The store switch of the store-cost benchmarks: this program's own fsync,
// which the layer calls for every flush, counted and skipped while
// `storing` is off, so that one run times the same writes stored and not.
// Include it in one source of a benchmark program only.
#ifndef BENCH_STORESWITCH_H
#define BENCH_STORESWITCH_H

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_process.h"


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

// One run's times: ours stored and not, the peer's stored and not (seconds).
struct StoreTimes {
    std::vector<double> stored, unstored, peerStored, peerPlain, cost, ratio;
    long calls = 0;  // fsync calls of one write of ours

    void add(double ours, double oursUnstored, double peer, double peerUnstored) {
        stored.push_back(ours);
        unstored.push_back(oursUnstored);
        peerStored.push_back(peer);
        peerPlain.push_back(peerUnstored);
        cost.push_back(ours - oursUnstored);
        ratio.push_back(peer / ours);
    }

    // The best times, the median store cost and the ratios (the peer's
    // stored time over ours, and ours over the peer's) as counters, the
    // peer's under its name.
    template <class State>
    void report(State& state, const std::string& peer) const {
        const auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
        state.counters["ours_ms"] = best(stored) * 1000;
        state.counters["ours_unstored_ms"] = best(unstored) * 1000;
        state.counters["store_cost_ms"] = benchproc::median(cost) * 1000;
        state.counters["fsyncs"] = double(calls);
        state.counters[peer + "_stored_ms"] = best(peerStored) * 1000;
        state.counters[peer + "_ms"] = best(peerPlain) * 1000;
        state.counters["ratio_min"] = best(peerStored) / best(stored);
        state.counters["ratio_median"] = benchproc::median(ratio);
        // The same pairs the other way round: ours / the peer's stored time.
        std::vector<double> inverse;
        for (double r : ratio) inverse.push_back(r > 0 ? 1 / r : 0);
        state.counters["ours_over_peer_min"] = *std::min_element(inverse.begin(), inverse.end());
        state.counters["ours_over_peer_median"] = benchproc::median(inverse);
    }
};
}  // namespace storeswitch

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    ++storeswitch::fsyncCalls;
    if (!storeswitch::storing) return 0;
    return int(::syscall(SYS_fsync, fd));
}

#endif  // BENCH_STORESWITCH_H
