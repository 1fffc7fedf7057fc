// Whole-process timings for the benchmarks that compare our command-line
// driver with the independent tools: spawning, the operating system's
// accounting of each finished run, pairs of runs and their ratios.
#ifndef BENCH_BENCH_PROCESS_H
#define BENCH_BENCH_PROCESS_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace benchproc {

struct Run {
    double wall = 0;    // seconds
    double cpu = 0;     // user and system seconds
    double peakMiB = 0;  // largest resident size
    int status = -1;
};

// Runs argv with the file actions given (which it destroys); whileRunning
// is called once the program has started. Status -1 when it could not start.
template <class F>
inline Run runWith(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions, F whileRunning) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Run r;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    whileRunning(started);
    if (started) {
        int status = 0;
        struct rusage usage {};
        if (wait4(pid, &status, 0, &usage) == pid) {
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            r.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            r.peakMiB = double(usage.ru_maxrss) / 1024.0;
        }
    }
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

// Runs argv with its output thrown away; status -1 when it could not start.
inline Run run(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    return runWith(argv, actions, [](bool) {});
}

// Runs argv with its standard output and error on one pipe that is read to
// its end, each piece read handed to take(data, size).
template <class Take>
inline Run runPipedInto(const std::vector<std::string>& argv, Take take) {
    int fds[2];
    if (pipe(fds) != 0) return Run();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    return runWith(argv, actions, [&](bool started) {
        close(fds[1]);
        char buf[65536];
        ssize_t got;
        while (started && (got = read(fds[0], buf, sizeof buf)) > 0) take(buf, size_t(got));
        close(fds[0]);
    });
}

// Runs argv with its standard output and error on a pipe that is read to its end.
inline Run runPiped(const std::vector<std::string>& argv) {
    return runPipedInto(argv, [](const char*, size_t) {});
}

// Runs argv as run() does, its peak taken from GNU time: a process spawned
// straight from a large one reports that one's peak as its own. peakFile is
// where time writes it.
inline Run runMeasured(const std::vector<std::string>& argv, const std::string& peakFile) {
    if (access("/usr/bin/time", X_OK) != 0) return run(argv);
    std::vector<std::string> wrapped = {"/usr/bin/time", "-f", "%M", "-o", peakFile};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    Run r = run(wrapped);
    std::ifstream peak(peakFile);
    double kib = 0;
    r.peakMiB = peak >> kib ? kib / 1024 : 0;
    return r;
}

inline bool haveTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The figures of runs taken in pairs, ours then the peer's, so that a drift
// of the machine's speed hits both alike.
struct Pairs {
    std::vector<double> ours, peer, ratio, oursCpu, peerCpu, oursPeak, peerPeak;
    int failures = 0;

    void add(const Run& a, const Run& b) {
        if (a.status != 0 || b.status != 0) ++failures;
        ours.push_back(a.wall);
        peer.push_back(b.wall);
        ratio.push_back(b.wall > 0 ? a.wall / b.wall : 0);
        oursCpu.push_back(a.cpu);
        peerCpu.push_back(b.cpu);
        oursPeak.push_back(a.peakMiB);
        peerPeak.push_back(b.peakMiB);
    }
};

// The medians of the pairs as a benchmark's counters (ratio: ours / peer;
// below 1 is faster); a failed command fails the benchmark.
template <class State>
void reportPairs(State& state, const Pairs& p) {
    state.counters["ours_ms"] = median(p.ours) * 1e3;
    state.counters["peer_ms"] = median(p.peer) * 1e3;
    state.counters["ratio"] = median(p.ratio);
    state.counters["cpu_ratio"] = median(p.oursCpu) / std::max(1e-9, median(p.peerCpu));
    state.counters["ours_peak_MiB"] = median(p.oursPeak);
    state.counters["peer_peak_MiB"] = median(p.peerPeak);
    if (p.failures) state.SkipWithError("a command failed");
}

// This program's folder, where the driver is built.
inline std::string ownFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string s(path, size_t(n));
    return s.substr(0, s.rfind('/'));
}

inline std::string tempFolder(const std::string& name) {
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/qxbench_" + name + "_" + std::to_string(getpid());
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    return dir;
}

}  // namespace benchproc

#endif  // BENCH_BENCH_PROCESS_H
