// Zenrolt's strip command in the window against the same strip headless:
// the real program on an X display (run the benchmark under xvfb-run),
// driven with xdotool on a folder of 10,000 x.jpg.txt files, timed from the
// first file's new name (after the click on Zenrolt) until the last's; beside it the same
// names stripped in this process without a display. Both leave the same
// names on disk. The min and median ratios are printed at the end.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench/renamer_window_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "renamer/mainform.h"
#include "renamer/startup.h"
#include "renamer/strip.h"
#include "vcl/forms.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const int kFiles = 10000;

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

template <class F>
bool waitFor(F condition, double seconds, int pollMs = 100) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (pollMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

struct Point {
    int x, y;
};

// The folder, the program's copy and where its controls are on a first start.
struct Setup {
    std::string root, prog, data;
    std::vector<std::string> files;  // host paths, in the list's order
    Point comboText{}, reloadButton{}, zenroltButton{}, zenroltLabel{}, listSpot{};
    bool ok = false;
};

Point at(TControl* c, int dx, int dy) {
    TCustomForm* f = c->ParentForm();
    return {c->FormLeft() + dx, c->FormTop() + f->MenuHeight() + dy};
}

std::string stripped(const std::string& name) { return name.substr(0, name.size() - 4); }

Setup& setup() {
    static Setup s = [] {
        Setup t;
        const char* tmp = std::getenv("TMPDIR");
        t.root = std::string(tmp && *tmp ? tmp : "/tmp") + "/zenrolt-window-bench-" + std::to_string(::getpid());
        t.prog = t.root + "/prog";
        t.data = t.root + "/data";
        fs::create_directories(t.prog);
        fs::create_directories(t.data);
        std::error_code ec;
        fs::copy_file(ZENROLT_BIN_DIR "/zenrolt", t.prog + "/zenrolt", ec);
        fs::copy_file(ZENROLT_BIN_DIR "/4Quibbs.bmp", t.prog + "/4Quibbs.bmp", ec);
        for (int i = 0; i < kFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/p%05d.jpg.txt", i);
            t.files.push_back(t.data + name);
            std::ofstream(t.files.back()) << "x";
        }
        // The layout of the same forms made headless, in a folder of their own.
        fs::create_directories(t.root + "/layout");
        AnsiString saved = Application->ExeName;
        Application->ExeName = HostToWindowsPath(t.root + "/layout/zenrolt.exe");
        CreateZenroltForms();
        Application->Run();
        t.comboText = at(Form1->ComboBox1, 20, Form1->ComboBox1->Height() / 2);
        t.reloadButton = at(Form1->BitBtn3, Form1->BitBtn3->Width() / 2, Form1->BitBtn3->Height() / 2);
        t.zenroltButton = at(Form1->BitBtn2, Form1->BitBtn2->Width() / 2, Form1->BitBtn2->Height() / 2);
        t.zenroltLabel = at(Form1->BitBtn2, Form1->BitBtn2->Width() / 2 - 30, 6);
        t.listSpot = at(Form1->ListBox1, 4, 3);
        DestroyZenroltForms();
        Application->ExeName = saved;
        t.ok = std::getenv("DISPLAY") && *std::getenv("DISPLAY") && !run("command -v xdotool").empty() &&
               !run("command -v import").empty() && fs::exists(t.prog + "/zenrolt");
        return t;
    }();
    return s;
}

bool allStripped(const Setup& s) {
    for (const std::string& f : s.files)
        if (!fs::exists(stripped(f)) || fs::exists(f)) return false;
    return true;
}

void renameBack(const Setup& s) {
    for (const std::string& f : s.files)
        if (std::rename(stripped(f).c_str(), f.c_str()) != 0) std::abort();
}

// The darkest grey level of a strip of the window.
int darkest(const std::string& window, Point p, int w, int h) {
    std::string out = run("import -window " + window + " -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                          std::to_string(p.x) + "+" + std::to_string(p.y) +
                          " +repage -colorspace Gray -format '%[fx:int(255*minima)]' info: 2>/dev/null");
    return out.empty() ? 256 : std::atoi(out.c_str());
}

void xdo(const std::string& args) { run("timeout 10 xdotool " + args + " >/dev/null 2>&1"); }
void click(const std::string& w, Point p) {
    xdo("mousemove --window " + w + " " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1");
}

class Program {
public:
    explicit Program(const Setup& s) {
        std::string exe = s.prog + "/zenrolt";
        char* argv[] = {exe.data(), nullptr};
        std::string cwd = fs::current_path().string();
        fs::current_path(s.data);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        started_ = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        fs::current_path(cwd);
    }
    ~Program() {
        if (!started_) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool started() const { return started_; }

private:
    pid_t pid_ = 0;
    bool started_ = false;
};

void BM_WindowStrip(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("needs an X display (xvfb-run), xdotool and ImageMagick's import");
        return;
    }
    for (auto _ : state) {
        Program program(s);
        std::string w = run("timeout 20 xdotool search --sync --onlyvisible --name '^Vornic Tessaloon$' | head -1");
        if (!program.started() || w.empty()) {
            state.SkipWithError("the main window did not appear");
            return;
        }
        w.erase(w.find_last_not_of("\n") + 1);
        // Loaded through the combo: the path typed, then Reload; the list
        // is there once the command's label is dark.
        waitFor([&] { return darkest(w, s.listSpot, 2, 2) < 256; }, 20);
        click(w, s.comboText);
        xdo("type --window " + w + " --delay 5 '" + s.data + "/'");
        click(w, s.reloadButton);
        if (!waitFor([&] { return darkest(w, s.zenroltLabel, 60, 14) < 80 && darkest(w, s.listSpot, 200, 14) < 80; }, 60)) {
            state.SkipWithError("the files were not listed");
            return;
        }
        // Timed from the first file's new name to the last's: xdotool (a
        // process or two, and its own waits, as long as the strip or longer)
        // clicks beside the clock, and is no part of the strip.
        const std::string first = stripped(s.files.front()), last = stripped(s.files.back());
        std::thread clicker([&] { click(w, s.zenroltButton); });
        const bool started = waitFor([&] { return fs::exists(first); }, 20, 0);
        const auto start = std::chrono::steady_clock::now();
        const bool ended = started && waitFor([&] { return fs::exists(last); }, 120, 1);
        const auto end = std::chrono::steady_clock::now();
        clicker.join();
        if (!ended) {
            state.SkipWithError(started ? "the strip did not end" : "the strip did not start");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!allStripped(s)) state.SkipWithError("not every file was renamed");
        renameBack(s);
    }
}

void BM_HeadlessStrip(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        TStringList items;
        items.Sorted = true;  // as the main window's list
        for (const std::string& f : s.files) items.Add(HostToWindowsPath(f));
        const auto start = std::chrono::steady_clock::now();
        bool reloadSpent = false;
        if (!StripFileList(items, reloadSpent)) state.SkipWithError("the strip command failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!allStripped(s)) state.SkipWithError("not every file was renamed");
        renameBack(s);
    }
}

BENCHMARK(BM_WindowStrip)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadlessStrip)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Keeps every run's time beside the usual report.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred)
                times[r.run_name.function_name].push_back(r.real_accumulated_time * 1e3 / static_cast<double>(r.iterations));
    }
    std::map<std::string, std::vector<double>> times;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::vector<double>& win = reporter.times["BM_WindowStrip"];
    const std::vector<double>& head = reporter.times["BM_HeadlessStrip"];
    if (!win.empty() && !head.empty()) {
        const double wMin = *std::min_element(win.begin(), win.end()), hMin = *std::min_element(head.begin(), head.end());
        std::printf("\nstrip of %d files (goal: the window within 1.5 x headless)\n", kFiles);
        std::printf("window   min %8.1f ms, median %8.1f ms\n", wMin, median(win));
        std::printf("headless min %8.1f ms, median %8.1f ms\n", hMin, median(head));
        std::printf("ratio    min %8.2f x,  median %8.2f x\n", wMin / hMin, median(win) / median(head));
    }
    std::error_code ec;
    fs::remove_all(setup().root, ec);
    return 0;
}
