// Zenrolt's search and strip command on trees of 10,000 matching files (one
// folder, and 100 folders of 100), against the system's own cost: a loop of
// rename calls in one process over the same names. Each figure is the
// fastest of several runs; the ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "renamer/search.h"
#include "renamer/strip.h"
#include "vcl/forms.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
    std::string root;                // host path of the folder searched
    std::vector<std::string> files;  // host paths of the x.jpg.txt files
};

std::string benchRoot() {
    static std::string root = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string r = std::string(tmp && *tmp ? tmp : "/tmp") + "/zenrolt-bench-" + std::to_string(::getpid());
        fs::create_directories(r + "/prog");
        Application->ExeName = HostToWindowsPath(r + "/prog/zenrolt.exe");
        return r;
    }();
    return root;
}

// 10,000 files in `folders` folders.
const Tree& tree(int folders) {
    static std::map<int, Tree> trees;
    Tree& t = trees[folders];
    if (!t.root.empty()) return t;
    t.root = benchRoot() + "/tree" + std::to_string(folders);
    const int perFolder = 10000 / folders;
    for (int f = 0; f < folders; ++f) {
        std::string dir = folders == 1 ? t.root : t.root + "/d" + std::to_string(f);
        fs::create_directories(dir);
        for (int i = 0; i < perFolder; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/p%05d.jpg.txt", i);
            t.files.push_back(dir + name);
            std::ofstream(t.files.back()) << "x";
        }
    }
    return t;
}

std::string stripped(const std::string& name) { return name.substr(0, name.size() - 4); }

void renameAll(const std::vector<std::string>& files, bool strip) {
    for (const std::string& f : files) {
        bool ok = strip ? std::rename(f.c_str(), stripped(f).c_str()) == 0 : std::rename(stripped(f).c_str(), f.c_str()) == 0;
        if (!ok) std::abort();
    }
}

void BM_Search(benchmark::State& state) {
    const Tree& t = tree(static_cast<int>(state.range(0)));
    const AnsiString mask = HostToWindowsPath(t.root) + "\\*.*";
    for (auto _ : state) {
        TStringList found;
        found.Sorted = true;  // as the main window's list
        SearchTxtFiles(mask, true, found);
        if (found.Count() != 10000) state.SkipWithError("not every file was found");
    }
}

void BM_Strip(benchmark::State& state) {
    const Tree& t = tree(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        TStringList items;
        for (const std::string& f : t.files) items.Add(HostToWindowsPath(f));
        state.ResumeTiming();
        bool reloadSpent = false;
        if (!StripFileList(items, reloadSpent)) state.SkipWithError("the strip command failed");
        state.PauseTiming();
        renameAll(t.files, false);
        state.ResumeTiming();
    }
}

void BM_RenameLoop(benchmark::State& state) {
    const Tree& t = tree(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        renameAll(t.files, true);
        state.PauseTiming();
        renameAll(t.files, false);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_Search)->Arg(1)->Arg(100)->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Strip)->Arg(1)->Arg(100)->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenameLoop)->Arg(1)->Arg(100)->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);

// Keeps the fastest run of each benchmark beside the usual report.
class MinReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            double ms = r.real_accumulated_time * 1e3 / static_cast<double>(r.iterations);
            std::string name = r.run_name.function_name + "/" + r.run_name.args;
            if (!fastest.count(name) || ms < fastest[name]) fastest[name] = ms;
        }
    }
    std::map<std::string, double> fastest;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    MinReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nfastest runs, 10,000 files (goal: search and strip each within 3 x the rename loop)\n");
    for (const char* folders : {"1", "100"}) {
        double loop = reporter.fastest["BM_RenameLoop/" + std::string(folders)];
        double search = reporter.fastest["BM_Search/" + std::string(folders)];
        double strip = reporter.fastest["BM_Strip/" + std::string(folders)];
        if (loop <= 0) continue;
        std::printf("%3s folder(s): rename loop %7.1f ms, search %7.1f ms (%.2f x), strip %7.1f ms (%.2f x)\n", folders,
                    loop, search, search / loop, strip, strip / loop);
    }
    std::error_code ec;
    fs::remove_all(benchRoot(), ec);
    return 0;
}
