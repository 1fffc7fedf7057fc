// Zenrolt's strip command as the Windows build runs it under Wine, beside a
// plain Windows program that renames the same names with MoveFileA: each a
// whole process under Wine (the win32 preset's zenrolt_stripdriver.exe, the
// strip over renamer_core, and moveloop.exe), in turn, on the same tree of
// 10,000 listed files in 8 folders, which is put back between runs. After
// each run the tree must hold the same names, every file without its
// ".txt". The names are listed as their folders store them, or through a
// link to the tree's folder (names that are not their files' own final
// paths). The counters give the medians and the fastest and the median
// pair's ratio (the strip / the loop; below 1 is faster).
//
// QX_WIN32_BUILD names the Windows build (by default build/win32 of this
// source tree), QX_STRIP_DRIVER another driver to time in its place (an
// older build's), WINEPREFIX the prefix to run in (by default one of the
// bench build's own, made on first use).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/pairs.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 8;
constexpr int kPerFolder = 1250;

std::string env(const char* name, const std::string& otherwise) {
    const char* v = std::getenv(name);
    return v && *v ? v : otherwise;
}

// A Unix path as Wine's drive Z: shows it.
std::string windowsPath(const std::string& path) {
    std::string out = "Z:" + path;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

struct Programs {
    std::string driver, loop, error;
};

// The two Windows programs, and Wine set up to run them: its prefix (made
// once), no display, no messages, one server for all the runs.
const Programs& programs() {
    static const Programs p = [] {
        Programs r;
        const std::string build = env("QX_WIN32_BUILD", QX_WIN32_BUILD_DEFAULT);
        r.driver = env("QX_STRIP_DRIVER", build + "/bin/zenrolt_stripdriver.exe");
        r.loop = build + "/bin/moveloop.exe";
        if (!fs::exists(r.driver) || !fs::exists(r.loop)) {
            r.error = "no " + r.driver + " or " + r.loop + ": build the win32 preset first";
            return r;
        }
        const std::string prefix = env("WINEPREFIX", QX_BENCH_BINARY_DIR "/wineprefix");
        setenv("WINEPREFIX", prefix.c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (!fs::exists(prefix + "/system.reg") && benchproc::run({"wineboot", "-i"}).status != 0)
            r.error = "cannot make the Wine prefix " + prefix;
        // Its server kept between the runs (it may run already), so that no
        // run starts one.
        benchproc::run({"wineserver", "-p", "60"});
        return r;
    }();
    return p;
}

struct Tree {
    std::string root;                  // holds tree/ and via -> tree
    std::vector<std::string> folders;  // host paths of tree/d0 ... d7
    std::vector<std::string> names;    // each folder's names, sorted
};

std::string treeRoot() { return env("TMPDIR", "/tmp") + "/zenrolt-stripwine-" + std::to_string(::getpid()); }

const Tree& tree() {
    static const Tree t = [] {
        Tree r;
        r.root = treeRoot();
        for (int f = 0; f < kFolders; ++f) {
            r.folders.push_back(r.root + "/tree/d" + std::to_string(f));
            fs::create_directories(r.folders.back());
        }
        for (int i = 0; i < kPerFolder; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "p%04d.jpg", i);
            r.names.push_back(name);
        }
        for (const std::string& folder : r.folders)
            for (const std::string& n : r.names) std::ofstream(folder + "/" + n + ".txt") << "x";
        fs::create_directory_symlink("tree", r.root + "/via");
        return r;
    }();
    return t;
}

// The list of the tree's files in Windows form, as its folders store them
// or through the link; its own name in Windows form.
std::string listFile(bool throughLink) {
    const Tree& t = tree();
    const std::string list = t.root + (throughLink ? "/list-via.txt" : "/list.txt");
    std::ofstream out(list);
    for (int f = 0; f < kFolders; ++f)
        for (const std::string& n : t.names)
            out << windowsPath(t.root + (throughLink ? "/via/d" : "/tree/d") + std::to_string(f) + "/" + n + ".txt")
                << "\n";
    return windowsPath(list);
}

// Whether every folder holds the names without ".txt", and nothing else.
bool allStripped() {
    const Tree& t = tree();
    for (const std::string& folder : t.folders) {
        std::vector<std::string> seen;
        DIR* d = ::opendir(folder.c_str());
        if (!d) return false;
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') seen.push_back(e->d_name);
        ::closedir(d);
        std::sort(seen.begin(), seen.end());
        if (seen != t.names) return false;
    }
    return true;
}

// Gives the files their ".txt" back.
bool putBack() {
    const Tree& t = tree();
    for (const std::string& folder : t.folders)
        for (const std::string& n : t.names)
            if (std::rename((folder + "/" + n).c_str(), (folder + "/" + n + ".txt").c_str()) != 0) return false;
    return true;
}

// One run of the program on the list, its result checked and the tree put
// back; the wall time, or a negative one where it failed.
double timedRun(const std::string& program, const std::string& list) {
    const benchproc::Run r = benchproc::run({"wine", program, list});
    const bool done = r.status == 0 && allStripped();
    return putBack() && done ? r.wall : -1;
}

void BM_StripUnderWineBesideMoveFileLoop(benchmark::State& state) {
    const Programs& p = programs();
    if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
    const bool throughLink = state.range(0) != 0;
    const std::string list = listFile(throughLink);
    // Once each unmeasured: the files' pages and Wine's own in memory.
    if (timedRun(p.driver, list) < 0 || timedRun(p.loop, list) < 0)
        return state.SkipWithError("a program left the tree otherwise than all stripped");
    benchpairs::Timings timings;
    for (auto _ : state) {
        const double a = timedRun(p.driver, list);
        const double b = timedRun(p.loop, list);
        if (a < 0 || b < 0) return state.SkipWithError("a program left the tree otherwise than all stripped");
        timings.add(a, b);
        state.SetIterationTime(a);
    }
    benchpairs::report(state, timings,
                       std::string("strip under Wine, 10,000 files in 8 folders") +
                           (throughLink ? " named through a folder link" : "") + ": ours / MoveFileA loop");
}
BENCHMARK(BM_StripUnderWineBesideMoveFileLoop)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    fs::remove_all(treeRoot(), ec);
    return 0;
}
