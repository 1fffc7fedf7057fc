// Writes in folders of many entries, against the build before: the host
// qx_sweephost loads this build's libraries and those of another build (the
// folder QX_BENCH_BASE_LIB names, its lib folder, e.g. build/bench/lib of a
// worktree of the earlier commit), each with its own services layer in a
// link namespace of its own, and times the same writes of both in turn, each
// build in a folder of its own with the same entries. Each run of the host
// makes the targets untimed, then times 50 writes of each build; a pair is a
// write of ours and the base's next to it, its ratio ours / base. Writes:
// writefiledib (over the target), handlecommit_file (one handle, its
// commits to the target), writetiffiledib of a new file (the target renamed
// aside first), writetiffiledibpage inserting page 0. Folders on tmpfs
// (/dev/shm) and on a disk (/var/tmp, or QX_BENCH_DISK), of 10, 1,000,
// 1,001, 10,000 and 100,000 entries as a sweep counts them: the target (for
// a new file, the one renamed aside) and other files, "." and ".." and the
// write's own work file not counted; 1,000 is the largest folder a sweep
// reads through, 1,001 the smallest it does not. Both builds must read back
// the same pixels and leave the same names.
// Counters: ours_us and base_us (medians), ratio_min and ratio_median of
// the pairs (below 1 is faster).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_process.h"

namespace {

constexpr int kWrites = 50;
constexpr int kRuns = 8;

const char* baseLibraries() {
    const char* base = std::getenv("QX_BENCH_BASE_LIB");
    return base && *base ? base : nullptr;
}

// What one run of the host said: each build's write times and pixel digest.
struct HostRun {
    std::vector<double> a, b;
    std::string pixelsA, pixelsB;
    int status = -1;
};

HostRun runHost(const std::string& op, const std::string& libsA, const std::string& folderA,
                const std::string& libsB, const std::string& folderB, const std::string& work) {
    int fds[2];
    HostRun r;
    if (pipe(fds) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // QXDCM32's reading trace goes to the standard error.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    setenv("TMPDIR", work.c_str(), 1);
    std::string out;
    const benchproc::Run run = benchproc::runWith(
        {QX_SWEEPHOST, op, std::to_string(kWrites), libsA, folderA, libsB, folderB}, actions, [&](bool started) {
            close(fds[1]);
            char buf[4096];
            ssize_t got;
            while (started && (got = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(got));
            close(fds[0]);
        });
    r.status = run.status;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string label, word;
        words >> label;
        if (label == "pixels_a") words >> r.pixelsA;
        if (label == "pixels_b") words >> r.pixelsB;
        if (label == "a" || label == "b")
            while (words >> word) (label == "a" ? r.a : r.b).push_back(std::atof(word.c_str()));
    }
    return r;
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d)) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// A folder of `others` empty files, made once for each build and kept for
// every write of its size.
struct Folders {
    std::string ours, base, work;
};

const Folders& foldersOf(const std::string& root, int others) {
    static std::map<std::string, Folders> made;
    const std::string key = root + "/qxsweep-" + std::to_string(getpid()) + "-" + std::to_string(others);
    auto it = made.find(key);
    if (it != made.end()) return it->second;
    Folders f{key + "-ours", key + "-base", key + "-work"};
    for (const std::string& dir : {f.ours, f.base, f.work}) {
        std::system(("rm -rf '" + dir + "'").c_str());
        mkdir(dir.c_str(), 0755);
    }
    for (const std::string& dir : {f.ours, f.base})
        for (int i = 0; i < others; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/IMG_%06d.dcm", i);
            const int fd = open((dir + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0) close(fd);
        }
    return made.emplace(key, f).first->second;
}

void removeFolders() {
    std::system(("rm -rf /dev/shm/qxsweep-" + std::to_string(getpid()) + "-*").c_str());
    const char* disk = std::getenv("QX_BENCH_DISK");
    std::system(("rm -rf '" + std::string(disk && *disk ? disk : "/var/tmp") + "'/qxsweep-" +
                 std::to_string(getpid()) + "-*")
                    .c_str());
}

void writesInAFolder(benchmark::State& state, const char* op, const char* fs) {
    const char* base = baseLibraries();
    if (!base) {
        state.SkipWithError("QX_BENCH_BASE_LIB names no build to compare against");
        return;
    }
    const char* disk = std::getenv("QX_BENCH_DISK");
    const std::string root = std::string(fs) == "tmpfs" ? "/dev/shm" : (disk && *disk ? disk : "/var/tmp");
    // The target, or for a new file the one renamed aside, is one of them.
    const int entries = int(state.range(0));
    const Folders& f = foldersOf(root, entries - 1);
    std::vector<double> ours, theirs, ratio;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            // Each build loaded first in turn.
            const bool oursFirst = run % 2 == 0;
            const HostRun r = oursFirst ? runHost(op, QX_LIBRARY_DIR, f.ours, base, f.base, f.work)
                                        : runHost(op, base, f.base, QX_LIBRARY_DIR, f.ours, f.work);
            const std::vector<double>& mine = oursFirst ? r.a : r.b;
            const std::vector<double>& before = oursFirst ? r.b : r.a;
            if (r.status != 0 || mine.size() != size_t(kWrites) || before.size() != size_t(kWrites)) {
                state.SkipWithError("a host failed");
                return;
            }
            if (r.pixelsA != r.pixelsB || r.pixelsA.empty() || r.pixelsA == std::string(16, '0')) {
                state.SkipWithError("the two builds read back other pixels");
                return;
            }
            for (size_t i = 0; i < mine.size(); ++i) {
                ours.push_back(mine[i]);
                theirs.push_back(before[i]);
                ratio.push_back(mine[i] / before[i]);
            }
        }
    }
    std::set<std::string> left = namesIn(f.ours), right = namesIn(f.base);
    if (left != right || int(left.size()) != entries + 1) {  // "." and ".." in, the target out
        state.SkipWithError("the two builds left other names");
        return;
    }
    state.counters["ours_us"] = benchproc::median(ours);
    state.counters["base_us"] = benchproc::median(theirs);
    state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["ratio_median"] = benchproc::median(ratio);
    std::fprintf(stderr, "%-18s %-6s %7d entries: ratio min %.3f median %.3f (ours %.0f us, base %.0f us)\n", op, fs,
                 entries, state.counters["ratio_min"].value, state.counters["ratio_median"].value,
                 state.counters["ours_us"].value, state.counters["base_us"].value);
}

void registerAll() {
    for (const char* fs : {"tmpfs", "disk"})
        for (const char* op : {"writefiledib", "commit", "tiffnew", "tiffinsert"}) {
            auto* b = benchmark::RegisterBenchmark((std::string("writes/") + op + "/" + fs).c_str(),
                                                   [op, fs](benchmark::State& s) { writesInAFolder(s, op, fs); });
            for (int entries : {10, 1000, 1001, 10000, 100000}) b->Arg(entries);
            b->Iterations(1)->Unit(benchmark::kMillisecond);
        }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeFolders();
    return 0;
}
