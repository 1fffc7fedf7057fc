// Reading and writing whole files, timed as whole processes against DCMTK in
// one run: our driver (transcode, built beside this program) and dcmconv
// convert the same files between the native transfer syntaxes; our JPEG
// encapsulation and fragment reading beside dcmcjpeg and dcmdjpeg. Every
// benchmark runs the two commands in turn and reports the median times, the
// median of the pairwise ratios (ours / peer; below 1 is faster) and the peak
// memory of a run against the pixel data length. The fixtures are made with
// DCMTK's dump2dcm.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_process.h"

namespace {

using benchproc::Pairs;
using benchproc::run;

struct Syntax {
    const char* name;
    const char* uid;
    const char* dcmconv;  // dcmconv's option for it
};

const Syntax kSyntaxes[] = {
    {"ImplicitLE", "1.2.840.10008.1.2", "+ti"},
    {"ExplicitLE", "1.2.840.10008.1.2.1", "+te"},
    {"ExplicitBE", "1.2.840.10008.1.2.2", "+tb"},
};

struct Image {
    const char* name;
    int rows, columns, frames, bits;
};

const Image kImages[] = {
    {"2048x2048x1", 2048, 2048, 1, 16},
    {"512x512x100", 512, 512, 100, 16},
    {"512x512x100x8bit", 512, 512, 100, 8},
};

// The fixtures, made once: every image in every native syntax.
class Fixtures {
public:
    std::string dir;
    std::string driver;
    bool ready = false;
    std::string error;

    Fixtures() {
        driver = benchproc::ownFolder() + "/transcode";
        for (const char* tool : {"dump2dcm", "dcmconv", "dcmcjpeg", "dcmdjpeg"})
            if (!benchproc::haveTool(tool)) {
                error = std::string(tool) + " not installed";
                return;
            }
        dir = benchproc::tempFolder("transcode");
        for (const Image& im : kImages)
            if (!make(im)) {
                error = std::string("cannot make ") + im.name;
                return;
            }
        ready = true;
    }
    ~Fixtures() {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }

    std::string file(const Image& im, const Syntax& s) const { return dir + "/" + im.name + "_" + s.name + ".dcm"; }
    std::string out(const char* what) const { return dir + "/" + what; }

    static uint64_t pixelBytes(const Image& im) {
        return uint64_t(im.rows) * im.columns * im.frames * (im.bits / 8);
    }

private:
    bool make(const Image& im) {
        const std::string raw = dir + "/" + im.name + ".raw";
        {
            std::ofstream f(raw, std::ios::binary);
            std::vector<unsigned char> row(size_t(im.columns) * (im.bits / 8));
            for (int fr = 0; fr < im.frames; ++fr)
                for (int y = 0; y < im.rows; ++y) {
                    for (int x = 0; x < im.columns; ++x) {
                        if (im.bits == 16) {
                            const unsigned v = ((x * 7 + y * 13 + fr * 97) ^ (x * y)) & 0xFFFF;
                            row[2 * size_t(x)] = static_cast<unsigned char>(v);
                            row[2 * size_t(x) + 1] = static_cast<unsigned char>(v >> 8);
                        } else {
                            // Smooth with some edges, as pictures are.
                            row[size_t(x)] = static_cast<unsigned char>(((x + fr * 3) / 2 + y / 3) ^ ((x / 64 + y / 64) & 1 ? 0x40 : 0));
                        }
                    }
                    f.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
                }
            if (!f) return false;
        }
        const std::string dump = dir + "/" + im.name + ".dump";
        {
            std::ofstream d(dump);
            d << "(0002,0002) UI =SecondaryCaptureImageStorage\n"
              << "(0002,0003) UI [1.2.826.0.1.3680043.2.1143.1]\n"
              << "(0008,0016) UI =SecondaryCaptureImageStorage\n"
              << "(0008,0018) UI [1.2.826.0.1.3680043.2.1143.1]\n"
              << "(0008,0060) CS [OT]\n"
              << "(0010,0010) PN [Bench^Pixels]\n"
              << "(0010,0020) LO [B1]\n"
              << "(0020,000d) UI [1.2.826.0.1.3680043.2.1143.2]\n"
              << "(0020,000e) UI [1.2.826.0.1.3680043.2.1143.3]\n"
              << "(0028,0002) US 1\n"
              << "(0028,0004) CS [MONOCHROME2]\n";
            if (im.frames > 1) d << "(0028,0008) IS [" << im.frames << "]\n";
            d << "(0028,0010) US " << im.rows << "\n"
              << "(0028,0011) US " << im.columns << "\n"
              << "(0028,0100) US " << im.bits << "\n"
              << "(0028,0101) US " << im.bits << "\n"
              << "(0028,0102) US " << im.bits - 1 << "\n"
              << "(0028,0103) US 0\n"
              << "(7fe0,0010) " << (im.bits == 16 ? "OW" : "OB") << " =" << raw << "\n";
        }
        const std::string first = file(im, kSyntaxes[1]);
        if (run({"dump2dcm", "+te", dump, first}).status != 0) return false;
        for (const Syntax& s : kSyntaxes)
            if (s.uid != kSyntaxes[1].uid && run({"dcmconv", s.dcmconv, first, file(im, s)}).status != 0) return false;
        std::remove(raw.c_str());
        return true;
    }
};

Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

void report(benchmark::State& state, const Pairs& p, uint64_t pixelBytes) {
    const double mib = double(pixelBytes) / (1024.0 * 1024.0);
    state.counters["pixels_MiB"] = mib;
    state.counters["peak_per_pixels"] = benchproc::median(p.oursPeak) / mib;
    benchproc::reportPairs(state, p);
}

// Args: image, input syntax, output syntax.
void BM_Transcode(benchmark::State& state) {
    Fixtures& f = fixtures();
    if (!f.ready) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const Image& im = kImages[state.range(0)];
    const Syntax& from = kSyntaxes[state.range(1)];
    const Syntax& to = kSyntaxes[state.range(2)];
    state.SetLabel(std::string(im.name) + " " + from.name + " -> " + to.name);
    const std::string in = f.file(im, from), ours = f.out("ours.dcm"), peer = f.out("peer.dcm");
    Pairs pairs;
    for (auto _ : state) {
        const benchproc::Run a = run({f.driver, in, ours, to.uid});
        const benchproc::Run b = run({"dcmconv", to.dcmconv, in, peer});
        pairs.add(a, b);
        state.SetIterationTime(a.wall);
    }
    report(state, pairs, Fixtures::pixelBytes(im));
}

void transcodeArgs(benchmark::internal::Benchmark* b) {
    for (int image = 0; image < 2; ++image)
        for (int from = 0; from < 3; ++from)
            for (int to = 0; to < 3; ++to) b->Args({image, from, to});
}
BENCHMARK(BM_Transcode)->Apply(transcodeArgs)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The 8-bit frames compressed as JPEG baseline, quality 75 and smoothing 10,
// in 32 KiB fragments, as our encapsulation writes them.
void BM_JpegEncapsulate(benchmark::State& state) {
    Fixtures& f = fixtures();
    if (!f.ready) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const Image& im = kImages[2];
    state.SetLabel(std::string(im.name) + " vs dcmcjpeg");
    const std::string in = f.file(im, kSyntaxes[1]), ours = f.out("ours_jpeg.dcm"), peer = f.out("peer_jpeg.dcm");
    Pairs pairs;
    for (auto _ : state) {
        const benchproc::Run a = run({f.driver, in, ours, "1.2.840.10008.1.2.4.50"});
        const benchproc::Run b = run({"dcmcjpeg", "+eb", "+q", "75", "+sm", "10", "+fs", "32", in, peer});
        pairs.add(a, b);
        state.SetIterationTime(a.wall);
    }
    report(state, pairs, Fixtures::pixelBytes(im));
}
BENCHMARK(BM_JpegEncapsulate)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The fragments of DCMTK's JPEG file read back: our fragment reader hands out
// the compressed bytes, dcmdjpeg also decodes them (arg 0); dcmconv copies
// the fragments into a new file of the same syntax (arg 1).
void BM_JpegDecapsulate(benchmark::State& state) {
    Fixtures& f = fixtures();
    if (!f.ready) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const Image& im = kImages[2];
    const std::string jpeg = f.out("decapsulate_in.dcm");
    if (run({"dcmcjpeg", "+eb", "+q", "75", "+fs", "32", f.file(im, kSyntaxes[1]), jpeg}).status != 0) {
        state.SkipWithError("dcmcjpeg failed");
        return;
    }
    const bool decode = state.range(0) == 0;
    state.SetLabel(std::string(im.name) + (decode ? " vs dcmdjpeg (decodes too)" : " vs dcmconv (copies fragments)"));
    const std::string ours = f.out("fragments.jpg"), peer = f.out("peer_plain.dcm");
    Pairs pairs;
    for (auto _ : state) {
        const benchproc::Run a = run({f.driver, "-fragments", jpeg, ours});
        const benchproc::Run b = decode ? run({"dcmdjpeg", jpeg, peer}) : run({"dcmconv", jpeg, peer});
        pairs.add(a, b);
        state.SetIterationTime(a.wall);
    }
    report(state, pairs, Fixtures::pixelBytes(im));
}
BENCHMARK(BM_JpegDecapsulate)->Arg(0)->Arg(1)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
