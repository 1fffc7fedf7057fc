// Zenrolt's search and strip command on trees of 10,000 matching files (one
// folder, and 100 folders of 100) and of 100,000 in one folder, beside a plain C walk doing the same work:
// every entry of every folder read and stat'ed, folders walked, and the
// files whose names end in ".txt" behind another extension renamed without
// that ending. The two run in turn on the same tree, which is put back
// between runs; the names renamed on both sides are checked equal, and the
// counters give the medians, the fastest and the median pair's ratio (ours
// / the walk's; below 1 is faster).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/pairs.h"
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

// `count` files in `folders` folders.
const Tree& tree(int folders, int count) {
    static std::map<std::pair<int, int>, Tree> trees;
    Tree& t = trees[{folders, count}];
    if (!t.root.empty()) return t;
    t.root = benchRoot() + "/tree" + std::to_string(folders) + "_" + std::to_string(count);
    const int perFolder = count / folders;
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

// Gives the renamed files their ".txt" back.
bool putBack(const std::vector<std::string>& files) {
    for (const std::string& f : files)
        if (std::rename(stripped(f).c_str(), f.c_str()) != 0) return false;
    return true;
}

// A name the strip command takes: ".txt" in any case at its end, behind
// another extension.
bool txtBehindExtension(const char* name) {
    const size_t n = std::strlen(name);
    if (n < 5 || strcasecmp(name + n - 4, ".txt") != 0) return false;
    const void* dot = std::memchr(name, '.', n - 4);
    return dot != nullptr;
}

// The plain walk: the new names of the files it renamed.
std::vector<std::string> walkAndRename(const std::string& root) {
    std::vector<std::string> found, renamed;
    std::deque<std::string> folders{root};
    while (!folders.empty()) {
        const std::string dir = folders.front();
        folders.pop_front();
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            std::string path = dir + "/" + e->d_name;
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode))
                folders.push_back(path);
            else if (S_ISREG(st.st_mode) && txtBehindExtension(e->d_name))
                found.push_back(path);
        }
        ::closedir(d);
    }
    for (const std::string& f : found)
        if (std::rename(f.c_str(), stripped(f).c_str()) == 0) renamed.push_back(stripped(f));
    return renamed;
}

// Zenrolt's search into the main window's sorted list, then its strip
// command over the list: the new names, as host paths.
std::vector<std::string> searchAndStrip(const AnsiString& mask) {
    TStringList items;
    items.Sorted = true;  // as the main window's list
    SearchTxtFiles(mask, true, items);
    bool reloadSpent = false;
    std::vector<std::string> renamed;
    if (!StripFileList(items, reloadSpent)) return renamed;
    for (int i = 0; i < items.Count(); ++i) renamed.push_back(WindowsToHostPath(items.Get(i)));
    return renamed;
}

void BM_SearchAndStripBesideWalk(benchmark::State& state) {
    const Tree& t = tree(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const AnsiString mask = HostToWindowsPath(t.root) + "\\*.*";
    std::vector<std::string> expected;
    for (const std::string& f : t.files) expected.push_back(stripped(f));
    std::sort(expected.begin(), expected.end());
    benchpairs::Timings timings;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::string> ours = searchAndStrip(mask);
        const double a = benchpairs::seconds(start);
        if (!putBack(t.files)) return state.SkipWithError("the strip command left files behind");
        start = std::chrono::steady_clock::now();
        std::vector<std::string> theirs = walkAndRename(t.root);
        const double b = benchpairs::seconds(start);
        if (!putBack(t.files)) return state.SkipWithError("the walk left files behind");
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        if (ours != expected || theirs != expected) return state.SkipWithError("the renamed names differ");
        timings.add(a, b);
        state.SetIterationTime(a);
    }
    benchpairs::report(state, timings,
                       "Zenrolt search + strip, " + std::to_string(state.range(1)) + " files in " +
                           std::to_string(state.range(0)) + " folder(s): ours / C walk");
}
BENCHMARK(BM_SearchAndStripBesideWalk)
    ->Args({1, 10000})
    ->Args({100, 10000})
    ->Args({1, 100000})
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    fs::remove_all(benchRoot(), ec);
    return 0;
}
