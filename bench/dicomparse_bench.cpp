// Parsing DICOM datasets as hosts do, timed as whole processes against the
// independent tools on the same files, like with like:
// - the three-call host sequence (hostsequence: handlefromfile,
//   handlereturninfo, loadframes), which parses, prints the reading trace of
//   each call on standard error and decodes the frame, beside dcmdump and
//   gdcmdump, which parse and print every element. The library always
//   prints its trace, so the host's side does more (three traces and the
//   pixels against one dump). Timed with standard output and error thrown
//   away on both sides (dcmdump writes each line with a call of its own, which
//   costs it least there); one run of each before the timed ones has both on
//   a pipe, where the host's output must show every element's value three
//   times and the peer's once.
// - the example host dcm2bmp, which parses and writes the image as a BMP,
//   beside dcm2pnm +ob writing the same BMP (same pixels required), standard
//   output and error thrown away.
// The fixtures: a 64 x 64 grey image behind N private elements at the top
// level (blocks of 255 behind their creators, or 4,000 a group behind one
// creator, so that most blocks have none) in explicit or implicit VR, or
// behind a sequence of N items of two elements. They are written here and
// left to age three seconds, as a host's files have: a handle takes its read
// again in a later call only where the file's stamps are old enough to show
// any rewrite. Every benchmark runs the pair in turn, several times, and
// reports the minimum and median of the pairwise ratios (ours / peer; below
// 1 is faster), the medians of the times and the peak resident sizes (and
// ours over the file's size).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "tests/support/dicombytes.h"
#include "bench/outputs.h"

namespace {

using benchproc::Pairs;
using benchproc::Run;

using dicombytes::Bytes;
using dicombytes::kSecondaryCapture;
using dicombytes::metaHeader;
using benchout::bmpPixels;

// Every element and item carries a value "V" and seven digits, counted in
// both outputs.
std::string value(int n) { return "V" + std::to_string(1000000 + n); }

// Written in pieces of about a MiB: a spawned program's peak resident size
// as the system counts it is at least the peak of the program that spawned
// it, so this one stays small.
bool writeFixture(const std::string& file, int elements, int items, bool implicit, int perGroup = 255) {
    std::ofstream f(file, std::ios::binary);
    f << metaHeader(implicit ? "1.2.840.10008.1.2" : "1.2.840.10008.1.2.1");
    Bytes d;
    d.implicit = implicit;
    auto flush = [&](size_t above) {
        if (d.b.size() < above) return;
        f << d.b;
        d.b.clear();
    };
    if (items) {
        d.header(0x0004, 0x1220, "SQ", 0xFFFFFFFF);
        for (int i = 0; i < items; ++i) {
            Bytes item;
            item.implicit = implicit;
            item.text(0x0004, 0x1430, "CS", "IMAGE");
            item.text(0x0004, 0x1500, "CS", value(i));
            d.u16(0xFFFE);
            d.u16(0xE000);
            d.u32(uint32_t(item.b.size()));
            d.b += item.b;
            flush(1 << 20);
        }
        d.u16(0xFFFE);
        d.u16(0xE0DD);
        d.u32(0);
    }
    d.text(0x0008, 0x0016, "UI", kSecondaryCapture);
    d.text(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.2.1143.9");
    d.text(0x0008, 0x0060, "CS", "OT");
    d.text(0x0010, 0x0010, "PN", "Bench^Parse");
    d.text(0x0010, 0x0020, "LO", "P1");
    d.us(0x0028, 0x0002, 1);
    d.text(0x0028, 0x0004, "CS", "MONOCHROME2");
    d.us(0x0028, 0x0010, 64);
    d.us(0x0028, 0x0011, 64);
    d.us(0x0028, 0x0100, 8);
    d.us(0x0028, 0x0101, 8);
    d.us(0x0028, 0x0102, 7);
    d.us(0x0028, 0x0103, 0);
    int n = 0;
    for (unsigned group = 0x0029; n < elements; group += 2) {
        d.text(group, 0x0010, "LO", "BENCH");
        for (unsigned e = 0x1000; e < 0x1000u + unsigned(perGroup) && n < elements; ++e, ++n)
            d.text(group, e, "LO", value(n));
        flush(1 << 20);
    }
    d.header(0x7FE0, 0x0010, "OB", 64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) d.b += char(((x + 3 * y) ^ (y / 16)) & 0xFF);
    flush(0);
    return bool(f);
}

// Counts the values "V" and seven digits in a stream of chunks, shown as
// text or, where the value representation is unknown (private elements in
// implicit VR), as their eight bytes in hexadecimal: "56\31\30..." or
// "0x56,0x31,0x30...".
class ValueCounter {
    std::string tail;

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    static bool valueByte(int k, int v) { return k == 0 ? v == 'V' : k == 1 ? v == '1' : v >= '0' && v <= '9'; }
    // The length of a value at s[i], 0 when none starts there; 0 with more
    // needed when the text ends too soon to tell.
    static size_t valueAt(const std::string& s, size_t i, bool& more) {
        more = false;
        if (s[i] == 'V') {
            if (i + 9 > s.size()) return more = true, 0;
            if (s[i + 1] != '1') return 0;
            for (int k = 2; k < 8; ++k)
                if (s[i + k] < '0' || s[i + k] > '9') return 0;
            return s[i + 8] >= '0' && s[i + 8] <= '9' ? 0 : 8;
        }
        if (s[i] != '5' && s[i] != '0') return 0;
        // Eight hexadecimal bytes, each maybe after "0x", apart by "\\" or ",".
        size_t at = i;
        for (int k = 0; k < 8; ++k) {
            if (k > 0) {
                if (at >= s.size()) return more = true, 0;
                if (s[at] != '\\' && s[at] != ',') return 0;
                ++at;
            }
            if (at + 4 > s.size()) return more = true, 0;
            if (s[at] == '0' && s[at + 1] == 'x') at += 2;
            const int hi = hexDigit(s[at]), lo = hexDigit(s[at + 1]);
            if (hi < 0 || lo < 0 || !valueByte(k, hi * 16 + lo)) return 0;
            at += 2;
        }
        if (at >= s.size()) return more = true, 0;
        return s[at] == '\\' || s[at] == ',' ? 0 : at - i;
    }

public:
    uint64_t count = 0;
    void feed(const char* p, size_t n) {
        std::string s = tail;
        s.append(p, n);
        size_t i = 0;
        bool more = false;
        for (; i < s.size(); ++i) {
            const size_t length = valueAt(s, i, more);
            if (more) break;
            if (length) ++count, i += length - 1;
        }
        tail = s.substr(std::min(i, s.size()));
    }
    void finish() {
        tail += '\n';
        feed("", 0);
    }
};

// Runs argv with its standard output and error on one pipe, read to its end
// and counted.
Run runCounted(const std::vector<std::string>& argv, uint64_t& values) {
    ValueCounter counter;
    Run r = benchproc::runPipedInto(argv, [&](const char* p, size_t n) { counter.feed(p, n); });
    counter.finish();
    values = counter.count;
    return r;
}

class Fixtures {
public:
    std::string dir, dcm2bmp, hostsequence;
    std::string error;

    Fixtures() {
        dcm2bmp = QX_EXAMPLES_DIR "/dcm2bmp";
        hostsequence = QX_HOSTSEQUENCE;
        dir = benchproc::tempFolder("dicomparse");
    }
    ~Fixtures() {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    // The file of n elements (items: n items), made when first asked for.
    std::string file(int n, bool items, bool implicit, int perGroup = 255) {
        const std::string name = dir + "/" + (items ? "items" : "elements") + std::to_string(n) +
                                 (implicit ? "i" : "e") + (perGroup == 255 ? "" : "_" + std::to_string(perGroup)) +
                                 ".dcm";
        struct stat st {};
        if (stat(name.c_str(), &st) != 0) {
            if (!writeFixture(name, items ? 0 : n, items ? n : 0, implicit, perGroup)) return std::string();
            std::this_thread::sleep_for(std::chrono::seconds(3));
        }
        return name;
    }
    double fileMiB(const std::string& name) const {
        struct stat st {};
        return stat(name.c_str(), &st) == 0 ? double(st.st_size) / (1024.0 * 1024.0) : 0;
    }
    std::string out(const std::string& name) const { return dir + "/" + name; }
};

Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

double minimum(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

void report(benchmark::State& state, const Pairs& pairs, double fileMiB) {
    benchproc::reportPairs(state, pairs);
    state.counters["ratio_min"] = minimum(pairs.ratio);
    state.counters["file_MiB"] = fileMiB;
    state.counters["ours_peak_over_file"] = fileMiB > 0 ? benchproc::median(pairs.oursPeak) / fileMiB : 0;
    // The floor under both peaks (see writeFixture).
    struct rusage self {};
    getrusage(RUSAGE_SELF, &self);
    state.counters["bench_peak_MiB"] = double(self.ru_maxrss) / 1024.0;
}

// The three-call host sequence against a peer that prints every element:
// args: elements, implicit VR (1) or explicit (0), peer (0 dcmdump, 1
// gdcmdump), elements a group (255: every block has its creator; 4,000: one
// creator a group). The growth from a tenth of the elements, where that ran
// before, is printed as the exponent per 10x: log10 of the ratio of times.
void BM_HostSequence(benchmark::State& state) {
    Fixtures& f = fixtures();
    const int n = int(state.range(0));
    const bool implicit = state.range(1) != 0;
    const int perGroup = int(state.range(3));
    const char* peer = state.range(2) ? "gdcmdump" : "dcmdump";
    if (!benchproc::haveTool(peer)) {
        state.SkipWithError((std::string(peer) + " not installed").c_str());
        return;
    }
    const std::string in = f.file(n, false, implicit, perGroup);
    if (in.empty()) {
        state.SkipWithError("cannot write the fixture");
        return;
    }
    const std::string label = std::to_string(n) + " elements, " + std::to_string(perGroup) + " a group, " +
                              (implicit ? "implicit" : "explicit") + " VR, vs " + peer;
    state.SetLabel(label);
    uint64_t ours = 0, theirs = 0;
    const bool ran = runCounted({f.hostsequence, in}, ours).status == 0 && runCounted({peer, in}, theirs).status == 0;
    const bool same = ran && theirs == uint64_t(n) && ours == 3 * theirs;
    state.counters["every_value_shown"] = same;
    if (!same) {
        state.SkipWithError(("the outputs do not show the same values: " + std::to_string(ours) + " against " +
                             std::to_string(theirs) + " (" + std::to_string(n) + " elements)")
                                .c_str());
        return;
    }
    Pairs pairs;
    for (auto _ : state) {
        const Run a = benchproc::run({f.hostsequence, in});
        const Run b = benchproc::run({peer, in});
        pairs.add(a, b);
        state.SetIterationTime(a.wall);
    }
    report(state, pairs, f.fileMiB(in));
    std::fprintf(stderr, "%-60s ratio min %.2f median %.2f (ours %.1f ms, peer %.1f ms, medians)\n", label.c_str(),
                 minimum(pairs.ratio), benchproc::median(pairs.ratio), benchproc::median(pairs.ours) * 1e3,
                 benchproc::median(pairs.peer) * 1e3);
    // Ours and the peer's medians by case, for the growth per 10x.
    static std::map<std::string, std::pair<double, double>> medians;
    const std::string key = std::to_string(implicit) + peer + std::to_string(perGroup) + "/";
    medians[key + std::to_string(n)] = {benchproc::median(pairs.ours), benchproc::median(pairs.peer)};
    const auto tenth = medians.find(key + std::to_string(n / 10));
    if (n % 10 == 0 && tenth != medians.end() && tenth->second.first > 0 && tenth->second.second > 0) {
        const double ours = std::log10(benchproc::median(pairs.ours) / tenth->second.first);
        const double theirs = std::log10(benchproc::median(pairs.peer) / tenth->second.second);
        state.counters["ours_exponent"] = ours;
        state.counters["peer_exponent"] = theirs;
        std::fprintf(stderr, "%-60s exponent per 10x: ours %.2f, peer %.2f\n", label.c_str(), ours, theirs);
    }
}
BENCHMARK(BM_HostSequence)
    ->Args({30000, 1, 0, 255})
    ->Args({30000, 0, 0, 255})
    ->Args({1000000, 1, 1, 255})
    ->Args({1000000, 0, 1, 255})
    ->Args({100000, 0, 1, 4000})
    ->Args({1000000, 0, 1, 4000})
    ->Args({100000, 1, 1, 4000})
    ->Args({1000000, 1, 1, 4000})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// dcm2bmp against dcm2pnm +ob, both writing the BMP of the image behind a
// sequence of n items (args: n, implicit) or n elements (n negative).
void BM_ParseToBmp(benchmark::State& state) {
    Fixtures& f = fixtures();
    if (!benchproc::haveTool("dcm2pnm")) {
        state.SkipWithError("dcm2pnm not installed");
        return;
    }
    const int n = int(state.range(0));
    const bool items = n > 0;
    const bool implicit = state.range(1) != 0;
    const std::string in = f.file(items ? n : -n, items, implicit);
    if (in.empty()) {
        state.SkipWithError("cannot write the fixture");
        return;
    }
    const int count = items ? n : -n;
    state.SetLabel(std::to_string(count) + (items ? " items, " : " elements, ") + (implicit ? "implicit" : "explicit") +
                   " VR, vs dcm2pnm +ob");
    const std::string ours = f.out("ours.bmp"), peer = f.out("peer.bmp");
    Pairs pairs;
    for (auto _ : state) {
        const Run a = benchproc::run({f.dcm2bmp, in, ours});
        const Run b = benchproc::run({"dcm2pnm", "+ob", in, peer});
        pairs.add(a, b);
        state.SetIterationTime(a.wall);
    }
    report(state, pairs, f.fileMiB(in));
    state.counters["ours_us_per_count"] = benchproc::median(pairs.ours) * 1e6 / count;
    const bool same = !bmpPixels(ours).empty() && bmpPixels(ours) == bmpPixels(peer);
    state.counters["same_bmp_pixels"] = same;
    if (!same) state.SkipWithError("the BMP pixels differ");
}
BENCHMARK(BM_ParseToBmp)
    ->Args({30000, 1})
    ->Args({300000, 1})
    ->Args({30000, 0})
    ->Args({300000, 0})
    ->Args({-1000000, 1})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
