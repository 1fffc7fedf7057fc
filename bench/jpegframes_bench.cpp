// One JPEG frame of a many-frame file, timed as whole processes against
// DCMTK in one run: the example host dcm2bmp -frame N beside dcmj2pnm +F N+1
// +ob, both writing the same 8-bit BMP, on files of 100, 1,000 and 5,000
// frames of 512 x 512 grey baseline JPEG (cjpeg's streams, one fragment a
// frame), with a basic offset table and with an empty one. The frame asked
// for is the middle one. Each benchmark runs the pairs in alternating order,
// checks after every pair that both BMPs hold the same pixels, and reports
// the minimum and median of the pairwise ratios (ours / peer; below 1 is
// faster) and both sides' median times, so that the cost per frame count
// shows beside the peer's. Once the files of 100 and 5,000 frames have run,
// the cost of a fragment header prints: the growth of the minimum time per
// frame of the file without a table, less the same growth with one (where
// no header is walked), for both sides.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "tests/support/dicombytes.h"
#include "bench/outputs.h"

namespace {

using benchproc::Pairs;
using benchproc::Run;

const int kSide = 512;
const int kPictures = 61;  // distinct frames, taken in turn

using dicombytes::Bytes;
using dicombytes::kSecondaryCapture;
using benchout::bmpPixels;

const char* kBaseline = "1.2.840.10008.1.2.4.50";

// A grey picture of waves and noise, as a PGM file.
bool writePicture(const std::string& file, int k) {
    std::string p = "P5\n" + std::to_string(kSide) + " " + std::to_string(kSide) + "\n255\n";
    unsigned r = 7919u * unsigned(k + 1);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            r = r * 1103515245u + 12345u;
            const double v = 128 + 55 * std::sin((x + 13 * k) / (19.0 + k % 7)) + 45 * std::cos((y - 5 * k) / 23.0) +
                             int((r >> 16) % 33) - 16;
            p += char(v < 0 ? 0 : v > 255 ? 255 : int(v));
        }
    std::ofstream(file, std::ios::binary) << p;
    return true;
}

// A file of `frames` frames, picture f % kPictures as frame f, each JPEG
// stream in one fragment (padded to even length with a zero byte), behind a
// basic offset table of every frame or an empty one.
bool writeFrames(const std::string& file, const std::vector<std::string>& jpegs, int frames, bool table) {
    Bytes d;
    d.text(0x0008, 0x0016, "UI", kSecondaryCapture);
    d.text(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.2.1143.37");
    d.text(0x0008, 0x0060, "CS", "OT");
    d.text(0x0010, 0x0010, "PN", "Bench^Frames");
    d.us(0x0028, 0x0002, 1);
    d.text(0x0028, 0x0004, "CS", "MONOCHROME2");
    d.text(0x0028, 0x0008, "IS", std::to_string(frames));
    d.us(0x0028, 0x0010, kSide);
    d.us(0x0028, 0x0011, kSide);
    d.us(0x0028, 0x0100, 8);
    d.us(0x0028, 0x0101, 8);
    d.us(0x0028, 0x0102, 7);
    d.us(0x0028, 0x0103, 0);
    d.header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
    d.u16(0xFFFE);
    d.u16(0xE000);
    d.u32(table ? uint32_t(4 * frames) : 0);
    uint32_t at = 0;
    for (int f = 0; f < frames && table; ++f) {
        d.u32(at);
        const size_t n = jpegs[size_t(f % kPictures)].size();
        at += uint32_t(8 + n + (n & 1));
    }
    std::ofstream out(file, std::ios::binary);
    out << dicombytes::metaHeader(kBaseline, "1.2.826.0.1.3680043.2.1143.37") << d.b;
    for (int f = 0; f < frames; ++f) {
        const std::string& j = jpegs[size_t(f % kPictures)];
        Bytes item;
        item.u16(0xFFFE);
        item.u16(0xE000);
        item.u32(uint32_t(j.size() + (j.size() & 1)));
        out << item.b << j;
        if (j.size() & 1) out.put('\0');
    }
    Bytes end;
    end.u16(0xFFFE);
    end.u16(0xE0DD);
    end.u32(0);
    out << end.b;
    return bool(out);
}

class Fixtures {
public:
    std::string dir, dcm2bmp = QX_EXAMPLES_DIR "/dcm2bmp";
    std::string error;
    size_t frameBytes = 0;

    Fixtures() {
        for (const char* tool : {"dcmj2pnm", "cjpeg"})
            if (!benchproc::haveTool(tool)) {
                error = std::string(tool) + " not installed";
                return;
            }
        dir = benchproc::tempFolder("jpegframes");
        std::vector<std::string> jpegs;
        for (int k = 0; k < kPictures; ++k) {
            const std::string pgm = out("p.pgm"), jpg = out("p.jpg");
            writePicture(pgm, k);
            if (benchproc::run({"cjpeg", "-quality", "90", "-outfile", jpg, pgm}).status != 0) {
                error = "cjpeg failed";
                return;
            }
            jpegs.push_back(benchout::fileText(jpg));
            frameBytes += jpegs.back().size();
        }
        frameBytes /= kPictures;
        for (int n : {100, 1000, 5000})
            for (bool table : {true, false})
                if (!writeFrames(file(n, table), jpegs, n, table)) {
                    error = "cannot write " + file(n, table);
                    return;
                }
    }
    ~Fixtures() {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string file(int frames, bool table) const {
        return dir + "/jpeg" + std::to_string(frames) + (table ? "_table" : "_notable") + ".dcm";
    }
    std::string out(const std::string& name) const { return dir + "/" + name; }
};

Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

// Arg 0: frames; arg 1: 1 with a basic offset table, 0 with an empty one.
void BM_OneJpegFrame(benchmark::State& state) {
    Fixtures& f = fixtures();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const int frames = int(state.range(0));
    const bool table = state.range(1) != 0;
    const std::string in = f.file(frames, table), frame = std::to_string(frames / 2),
                      peerFrame = std::to_string(frames / 2 + 1);
    state.SetLabel("frame " + frame + " of " + std::to_string(frames) + (table ? ", offset table" : ", no table") +
                   ", vs dcmj2pnm +F " + peerFrame + " +ob");
    const std::string ours = f.out("ours.bmp"), peer = f.out("peer.bmp");
    Pairs pairs;
    bool same = true;
    int turn = 0;
    for (auto _ : state) {
        std::remove(ours.c_str());
        std::remove(peer.c_str());
        Run a, b;
        if (turn++ % 2 == 0) {
            a = benchproc::run({f.dcm2bmp, "-frame", frame, in, ours});
            b = benchproc::run({"dcmj2pnm", "+F", peerFrame, "+ob", in, peer});
        } else {
            b = benchproc::run({"dcmj2pnm", "+F", peerFrame, "+ob", in, peer});
            a = benchproc::run({f.dcm2bmp, "-frame", frame, in, ours});
        }
        const std::string p = bmpPixels(ours);
        same = same && !p.empty() && p == bmpPixels(peer);
        pairs.add(a, b);
        state.SetIterationTime(a.wall);
    }
    benchproc::reportPairs(state, pairs);
    state.counters["ratio_min"] = *std::min_element(pairs.ratio.begin(), pairs.ratio.end());
    state.counters["ours_min_ms"] = *std::min_element(pairs.ours.begin(), pairs.ours.end()) * 1e3;
    state.counters["peer_min_ms"] = *std::min_element(pairs.peer.begin(), pairs.peer.end()) * 1e3;
    state.counters["frame_KB"] = double(f.frameBytes) / 1024;
    if (!same) return state.SkipWithError("the BMPs differ");
    // The minimum times by frames and table, ours and the peer's, in seconds.
    static std::map<std::pair<int, bool>, std::pair<double, double>> best;
    best[{frames, table}] = {*std::min_element(pairs.ours.begin(), pairs.ours.end()),
                             *std::min_element(pairs.peer.begin(), pairs.peer.end())};
    const auto at = [&](int n, bool t) { return best.find({n, t}); };
    if (at(100, true) != best.end() && at(100, false) != best.end() && at(5000, true) != best.end() &&
        at(5000, false) != best.end() && (frames == 5000 || frames == 100)) {
        const auto slope = [&](bool t, bool ours) {
            const auto& a = at(100, t)->second;
            const auto& b = at(5000, t)->second;
            return ((ours ? b.first - a.first : b.second - a.second) / 4900) * 1e6;
        };
        const double oursHeader = slope(false, true) - slope(true, true);
        const double peerHeader = slope(false, false) - slope(true, false);
        state.counters["ours_us_per_fragment_header"] = oursHeader;
        state.counters["peer_us_per_fragment_header"] = peerHeader;
        std::fprintf(stderr,
                     "per frame of the file, 100 to 5,000 frames (minimum times): ours %.2f us without a table, %.2f "
                     "us with one; dcmj2pnm %.2f and %.2f us; a fragment header: ours %.2f us, dcmj2pnm %.2f us\n",
                     slope(false, true), slope(true, true), slope(false, false), slope(true, false), oursHeader,
                     peerHeader);
    }
}
BENCHMARK(BM_OneJpegFrame)
    ->ArgsProduct({{100, 1000, 5000}, {1, 0}})
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

}  // namespace
