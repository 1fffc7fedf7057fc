// DICOM reads whose work grows with a count, timed as whole processes against
// DCMTK in one run: the example host dcm2bmp beside dcm2pnm writing the same
// BMP of one frame of 1,000 (time and peak memory), beside dcmj2pnm on the
// same frames coded as JPEG baseline by dcmcjpeg, and beside dcmdump on
// datasets of 30,000 and 100,000 top-level elements and of a sequence of
// 30,000 items, with standard output and standard error on a pipe that this
// program drains. Every benchmark runs the two commands in turn and reports
// the median times, the median of the pairwise ratios (ours / peer; below 1
// is faster) and the peak resident sizes. The fixtures are written here.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "tests/support/dicombytes.h"
#include "bench/outputs.h"

namespace {

using benchproc::Pairs;
using benchproc::Run;
using benchproc::runPiped;

using dicombytes::Bytes;
using dicombytes::kSecondaryCapture;
using dicombytes::metaHeader;
using benchout::bmpPixels;

// Grey image attributes of an 8-bit MONOCHROME2 image.
void imageAttributes(Bytes& d, int rows, int columns, int frames) {
    d.us(0x0028, 0x0002, 1);
    d.text(0x0028, 0x0004, "CS", "MONOCHROME2");
    if (frames > 1) d.text(0x0028, 0x0008, "IS", std::to_string(frames));
    d.us(0x0028, 0x0010, unsigned(rows));
    d.us(0x0028, 0x0011, unsigned(columns));
    d.us(0x0028, 0x0100, 8);
    d.us(0x0028, 0x0101, 8);
    d.us(0x0028, 0x0102, 7);
    d.us(0x0028, 0x0103, 0);
}

void patientAndStudy(Bytes& d) {
    d.text(0x0008, 0x0016, "UI", kSecondaryCapture);
    d.text(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.2.1143.9");
    d.text(0x0008, 0x0060, "CS", "OT");
    d.text(0x0010, 0x0010, "PN", "Bench^Count");
    d.text(0x0010, 0x0020, "LO", "C1");
}

unsigned char pixel(int frame, int y, int x) { return static_cast<unsigned char>((x + 3 * y + 7 * frame) ^ (y / 16)); }

// An explicit VR little endian file of frames x rows x columns 8-bit pixels.
bool writeFrames(const std::string& file, int rows, int columns, int frames) {
    Bytes d;
    patientAndStudy(d);
    imageAttributes(d, rows, columns, frames);
    const uint64_t length = uint64_t(rows) * columns * frames;
    d.header(0x7FE0, 0x0010, "OB", uint32_t(length + (length & 1)));
    std::ofstream f(file, std::ios::binary);
    f << metaHeader("1.2.840.10008.1.2.1") << d.b;
    std::vector<unsigned char> frame(size_t(rows) * columns);
    for (int k = 0; k < frames; ++k) {
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) frame[size_t(y) * columns + x] = pixel(k, y, x);
        f.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
    }
    if (length & 1) f.put('\0');
    return bool(f);
}

// An implicit VR little endian file of a 64 x 64 image with `elements`
// private elements at the top level (blocks of 255 behind their creators),
// or with a Directory Record Sequence of `items` records.
bool writeCounted(const std::string& file, int elements, int items) {
    Bytes d;
    d.implicit = true;
    if (items) {
        d.header(0x0004, 0x1220, "SQ", 0xFFFFFFFF);
        for (int i = 0; i < items; ++i) {
            Bytes item;
            item.implicit = true;
            item.text(0x0004, 0x1430, "CS", "IMAGE");
            item.text(0x0004, 0x1500, "CS", "IMG" + std::to_string(i));
            d.u16(0xFFFE);
            d.u16(0xE000);
            d.u32(uint32_t(item.b.size()));
            d.b += item.b;
        }
        d.u16(0xFFFE);
        d.u16(0xE0DD);
        d.u32(0);
    }
    patientAndStudy(d);
    imageAttributes(d, 64, 64, 1);
    for (int n = 0, group = 0x0029; n < elements; group += 2) {
        d.text(unsigned(group), 0x0010, "LO", "BENCH");
        ++n;
        for (unsigned e = 0x1000; e <= 0x10FE && n < elements; ++e, ++n)
            d.text(unsigned(group), e, "LO", "V" + std::to_string(1000000 + n));
    }
    d.header(0x7FE0, 0x0010, "OB", 64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) d.b += char(pixel(0, y, x));
    std::ofstream f(file, std::ios::binary);
    f << metaHeader("1.2.840.10008.1.2") << d.b;
    return bool(f);
}

const int kRows = 724, kColumns = 724, kFrames = 1000;  // 500 MiB of pixels

class Fixtures {
public:
    std::string dir, dcm2bmp;
    bool ready = false;
    std::string error;

    Fixtures() {
        dcm2bmp = QX_EXAMPLES_DIR "/dcm2bmp";
        for (const char* tool : {"dcm2pnm", "dcmdump"})
            if (!benchproc::haveTool(tool)) {
                error = std::string(tool) + " not installed";
                return;
            }
        dir = benchproc::tempFolder("dicomcount");
        if (!writeFrames(frames(), kRows, kColumns, kFrames) || !writeFrames(single(), kRows, kColumns, 1) ||
            !writeCounted(counted(30000), 30000, 0) || !writeCounted(counted(100000), 100000, 0) ||
            !writeCounted(items(30000), 0, 30000)) {
            error = "cannot write the fixtures in " + dir;
            return;
        }
        ready = true;
    }
    ~Fixtures() {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string frames() const { return dir + "/frames1000.dcm"; }
    std::string single() const { return dir + "/frame1.dcm"; }
    std::string counted(int n) const { return dir + "/elements" + std::to_string(n) + ".dcm"; }
    std::string items(int n) const { return dir + "/items" + std::to_string(n) + ".dcm"; }
    std::string jpegFrames() const { return dir + "/jpeg1000.dcm"; }
    std::string jpegSingle() const { return dir + "/jpeg1.dcm"; }
    // The JPEG files, made by dcmcjpeg once when first asked for.
    bool makeJpeg() {
        if (jpegtried) return jpegready;
        jpegtried = true;
        jpegready = benchproc::haveTool("dcmcjpeg") && benchproc::haveTool("dcmj2pnm") &&
                    benchproc::run({"dcmcjpeg", "+eb", frames(), jpegFrames()}).status == 0 &&
                    benchproc::run({"dcmcjpeg", "+eb", single(), jpegSingle()}).status == 0;
        return jpegready;
    }

private:
    bool jpegtried = false, jpegready = false;

public:
    std::string out(const std::string& name) const { return dir + "/" + name; }
};

Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

// Frame 500 of a 1,000-frame file (many) or the frame of a one-frame file of
// the same size as an 8-bit BMP: dcm2bmp -frame 500 against the peer's +F 501
// +ob. ours_peak_over_one_frame_file is our peak less that of the one-frame
// read, in frames' pixel data.
void timeOneFrame(benchmark::State& state, bool many, const std::string& manyFile, const std::string& singleFile,
                  const char* peerTool, const std::string& tag) {
    Fixtures& f = fixtures();
    const std::string in = many ? manyFile : singleFile;
    const std::string frame = many ? "500" : "0", peerFrame = many ? "501" : "1";
    state.SetLabel(many ? tag + "frame 500 of 1000, 724 x 724 x 8 bits, vs " + peerTool + " +F 501"
                        : tag + "one-frame file, vs " + peerTool);
    const std::string ours = f.out("ours.bmp"), peer = f.out("peer.bmp");
    Pairs pairs;
    for (auto _ : state) {
        const Run a = benchproc::run({f.dcm2bmp, "-frame", frame, in, ours});
        const Run b = benchproc::run({peerTool, "+F", peerFrame, "+ob", in, peer});
        pairs.add(a, b);
        state.SetIterationTime(a.wall);
    }
    benchproc::reportPairs(state, pairs);
    state.counters["same_bmp_pixels"] = bmpPixels(ours) == bmpPixels(peer) && !bmpPixels(ours).empty();
    const double frameMiB = double(kRows) * kColumns / (1024.0 * 1024.0);
    state.counters["frame_MiB"] = frameMiB;
    if (many) {
        Pairs base;
        for (int i = 0; i < 3; ++i)
            base.add(benchproc::run({f.dcm2bmp, "-frame", "0", singleFile, ours}),
                     benchproc::run({peerTool, "+F", "1", "+ob", singleFile, peer}));
        state.counters["ours_peak_over_one_frame_file"] =
            (benchproc::median(pairs.oursPeak) - benchproc::median(base.oursPeak)) / frameMiB;
    }
}

// Native frames (arg 0: frame 500 of 1,000; arg 1: the one-frame file)
// against dcm2pnm.
void BM_OneFrameOfMany(benchmark::State& state) {
    Fixtures& f = fixtures();
    if (!f.ready) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    timeOneFrame(state, state.range(0) == 0, f.frames(), f.single(), "dcm2pnm", "");
}
BENCHMARK(BM_OneFrameOfMany)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The same frames as JPEG baseline (dcmcjpeg +eb: a fragment per frame behind
// an offset table) against dcmj2pnm.
void BM_OneJpegFrameOfMany(benchmark::State& state) {
    Fixtures& f = fixtures();
    if (!f.ready || !f.makeJpeg()) {
        state.SkipWithError(f.ready ? "dcmcjpeg or dcmj2pnm missing, or failed" : f.error.c_str());
        return;
    }
    timeOneFrame(state, state.range(0) == 0, f.jpegFrames(), f.jpegSingle(), "dcmj2pnm", "JPEG ");
}
BENCHMARK(BM_OneJpegFrameOfMany)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Parsing 30,000 (arg 30000) or 100,000 top-level elements, or a sequence of
// 30,000 items (arg -30000): dcm2bmp reads the file, its reading trace on
// standard error, and writes the 64 x 64 image; dcmdump prints every element.
void BM_ParseElements(benchmark::State& state) {
    Fixtures& f = fixtures();
    if (!f.ready) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const int n = int(state.range(0));
    const std::string in = n > 0 ? f.counted(n) : f.items(-n);
    state.SetLabel(n > 0 ? std::to_string(n) + " elements vs dcmdump" : std::to_string(-n) + " items vs dcmdump");
    const std::string ours = f.out("parse.bmp");
    Pairs pairs;
    for (auto _ : state) {
        const Run a = runPiped({f.dcm2bmp, in, ours});
        const Run b = runPiped({"dcmdump", in});
        pairs.add(a, b);
        state.SetIterationTime(a.wall);
    }
    benchproc::reportPairs(state, pairs);
}
BENCHMARK(BM_ParseElements)
    ->Arg(30000)
    ->Arg(100000)
    ->Arg(-30000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
