// Timings of pairs taken in turn, ours then the peer's, and their ratios
// (ours / the peer's; below 1 is faster): the fastest and the median pair,
// as a benchmark's counters and as one printed line.
#ifndef BENCH_PAIRS_H
#define BENCH_PAIRS_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_process.h"

namespace benchpairs {

inline double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Timings {
    std::vector<double> ours, peer, ratio;

    void add(double a, double b) {
        ours.push_back(a);
        peer.push_back(b);
        ratio.push_back(b > 0 ? a / b : 0);
    }
    double minRatio() const { return ratio.empty() ? 0 : *std::min_element(ratio.begin(), ratio.end()); }
    double medianRatio() const { return benchproc::median(ratio); }
};

// The counters of a benchmark that ran its pairs in its loop, and one line
// on standard error for the closing figures.
template <class State>
void report(State& state, const Timings& t, const std::string& what) {
    state.counters["ours_ms"] = benchproc::median(t.ours) * 1e3;
    state.counters["peer_ms"] = benchproc::median(t.peer) * 1e3;
    state.counters["ratio_min"] = t.minRatio();
    state.counters["ratio_median"] = t.medianRatio();
    std::fprintf(stderr, "%-60s ratio min %.2f median %.2f (%zu pairs; ours %.1f ms, peer %.1f ms, medians)\n",
                 what.c_str(), t.minRatio(), t.medianRatio(), t.ratio.size(), benchproc::median(t.ours) * 1e3,
                 benchproc::median(t.peer) * 1e3);
}

}  // namespace benchpairs

#endif  // BENCH_PAIRS_H
