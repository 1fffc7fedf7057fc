// DIBs written as DICOM files: QXDCM32 through its exports beside GDCM's
// ImageWriter in the same process (200 grey frames of 512 x 512 and one RGB
// frame of 2048 x 2048, explicit VR little endian; GDCM given the same DIBs,
// which its host turns into rows first, and given rows already in its
// order), and whole processes side
// by side: the example host bmp2dcm against img2dcm (the RGB frame), gdcmimg
// (the 200 frames, from a raw file) and, for JPEG baseline at quality 75,
// dcmcjpeg and gdcmconv on the native file, with each process's peak memory
// (GNU time's report). The ratios are printed at the end: ours / the peer's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdcmDataElement.h>
#include <gdcmImage.h>
#include <gdcmImageWriter.h>
#include <gdcmPhotometricInterpretation.h>
#include <gdcmPixelFormat.h>
#include <gdcmTrace.h>
#include <gdcmTransferSyntax.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "bench/recorder.h"
#include "qxdcm32.h"

namespace {

// The grey frames hold 200 * 512 * 512 = 52,428,800 bytes (50 MiB) and the RGB frame 2048 * 2048 *
// 3 = 12,582,912 (12 MiB).
const int kFrames = 200, kSide = 512, kBig = 2048;
const char* const kExplicitLE = "1.2.840.10008.1.2.1";

// Named at the first call. makeFiles makes that call before it forks, so that parent and child
// agree on the folder.
std::string folder() {
    static const std::string dir = benchproc::tempFolder("dicomwrite");
    return dir;
}
std::string path(const std::string& name) { return folder() + "/" + name; }

// The frame number f shifts the horizontal wave by 3 pixels a frame, so the frames differ from one
// another. The noise comes from a state kept between calls and therefore depends on their order.
unsigned char sample(int x, int y, int s, int f) {
    static unsigned r = 12345;
    r = r * 1103515245u + 12345u;
    // The noise lies in -8..8 and the sum in 10..246 for s from 0 to 2, so the clamp below is not
    // reached with these amplitudes.
    const double v = 128 + 60 * std::sin((x + 3 * f) / (37.0 + 9 * s)) + 50 * std::cos(y / (53.0 - 7 * s)) +
                     int((r >> 16) % 17) - 8;
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// A packed DIB of width x height at 8 (grey table) or 24 bits; rows top first in `top`.
HGLOBAL makeDib(int width, int height, int bits, const unsigned char* top) {
    // Gives 1 sample for 8 bits and 3 for 24, the two depths that the layout below covers.
    const int samples = bits / 8;
    // Rows are rounded up to 4 bytes: 512 at 8 bits stay 512, and 2048 at 24 bits take 6144. The
    // table of an 8-bit DIB has 256 entries of 4 bytes.
    const size_t stride = (size_t(width) * bits + 31) / 32 * 4, table = bits == 8 ? 1024 : 0;
    // GHND clears the block, so the header fields that are not set below are 0: no compression,
    // and the full colour table for 8 bits. Any row padding is 0 as well.
    HGLOBAL h = GlobalAlloc(GHND, DWORD(40 + table + stride * height));
    auto* bi = static_cast<BITMAPINFOHEADER*>(GlobalLock(h));
    bi->biSize = 40;
    bi->biWidth = width;
    // A positive height means that the rows are stored bottom first, which the copy loop has to
    // honour.
    bi->biHeight = height;
    bi->biPlanes = 1;
    bi->biBitCount = WORD(bits);
    bi->biSizeImage = DWORD(stride * height);
    auto* p = reinterpret_cast<unsigned char*>(bi) + 40;
    // Entry i is the grey i in blue, green and red, so a pixel's index is also its brightness. The
    // fourth byte stays 0.
    for (size_t i = 0; i < table / 4; ++i) p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = (unsigned char)i;
    p += table;
    for (int y = 0; y < height; ++y) {
        // Turns the rows over: for a height of 512, DIB row 0 takes source row 511. The source is
        // packed, so it advances by width * samples, whereas the DIB advances by its stride.
        const unsigned char* src = top + size_t(height - 1 - y) * width * samples;
        unsigned char* dst = p + size_t(y) * stride;
        for (int x = 0; x < width; ++x)
            for (int s = 0; s < samples; ++s)  // R,G,B into B,G,R
                dst[x * samples + s] = src[x * samples + (samples == 3 ? 2 - s : s)];
    }
    // The caller owns the handle. Its pixels are a copy, so the source buffer need not be kept for
    // it.
    GlobalUnlock(h);
    return h;
}

// A BMP file is the packed DIB behind a 14-byte file header, so the block is written as it stands.
void writeBmp(const std::string& file, HGLOBAL dib) {
    const DWORD size = GlobalSize(dib);
    const auto* bi = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
    // Where the pixels begin: 14 + 40 + 1024 = 1078 for 8 bits, 54 for 24.
    const DWORD offset = 14 + 40 + (bi->biBitCount == 8 ? 1024 : 0);
    unsigned char header[14] = {'B', 'M'};
    const DWORD total = 14 + size;
    // The file size goes to byte 2 and the pixel offset to byte 10. memcpy is used because a DWORD
    // at byte 2 is not aligned; the bytes come out in the machine's order, which has to be little
    // endian for a BMP. The reserved bytes between them stay 0.
    std::memcpy(header + 2, &total, 4);
    std::memcpy(header + 10, &offset, 4);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), 14);
    out.write(reinterpret_cast<const char*>(bi), long(size));
    GlobalUnlock(dib);
}

// The same pictures in each form that the writers take: packed rows for GDCM, DIBs for the exports
// and, on request, files for the whole processes.
struct Fixtures {
    std::vector<unsigned char> grey;  // the 200 frames, rows top first
    std::vector<unsigned char> rgb;   // the big frame, R,G,B
    std::vector<HGLOBAL> greyDibs;
    HGLOBAL rgbDib = 0;
    std::vector<std::string> greyBmps;

    // The child of makeFiles passes true and the parent false. The child is forked before the
    // parent has drawn a sample, so both start from the same generator state and fill in the same
    // order: the files and the parent's memory hold equal pixels. Changing the order of these
    // loops changes the pictures.
    explicit Fixtures(bool writeFiles) {
        grey.resize(size_t(kFrames) * kSide * kSide);
        for (int f = 0; f < kFrames; ++f)
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x) grey[(size_t(f) * kSide + y) * kSide + x] = sample(x, y, 0, f);
        rgb.resize(size_t(kBig) * kBig * 3);
        for (int y = 0; y < kBig; ++y)
            for (int x = 0; x < kBig; ++x)
                for (int s = 0; s < 3; ++s) rgb[(size_t(y) * kBig + x) * 3 + s] = sample(x, y, s, 0);
        for (int f = 0; f < kFrames; ++f) {
            greyDibs.push_back(makeDib(kSide, kSide, 8, grey.data() + size_t(f) * kSide * kSide));
            // The names are recorded whether or not the files are written, so the list alone does
            // not show that they exist.
            greyBmps.push_back(path("g" + std::to_string(f) + ".bmp"));
            if (writeFiles) writeBmp(greyBmps.back(), greyDibs.back());
        }
        rgbDib = makeDib(kBig, kBig, 24, rgb.data());
        if (!writeFiles) return;
        writeBmp(path("rgb.bmp"), rgbDib);
        // Bare pixels without any header; gdcmimg is told the size and depth on its command line.
        std::ofstream(path("grey.raw"), std::ios::binary).write(reinterpret_cast<const char*>(grey.data()), long(grey.size()));
    }
};

// Built in memory only, at the first call. main makes that call before the benchmarks start, so
// the filling is not timed.
Fixtures& fixtures() {
    static Fixtures f(false);
    return f;
}

// The files are made by a child, so that this process stays small while the
// peers run: a process started from it begins with its peak memory.
bool makeFiles() {
    folder();  // named by this process
    const pid_t pid = fork();
    if (pid == 0) {
        Fixtures f(true);
        // Leaves without running exit handlers or static destructors and without flushing stdio
        // buffers inherited from the parent, which would otherwise act or print twice. The files
        // are closed by now, since each stream is local to its statement or function.
        std::_Exit(0);
    }
    int status = 0;
    // A failed fork, a child ended by a signal and a status other than 0 all give false.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The full sequence through the exports: create a handle, set the transfer syntax, append the
// frames in the order of dibs, save, commit to the named file and destroy the handle.
bool oursWrite(const std::vector<HGLOBAL>& dibs, const char* syntax, const std::string& out) {
    HDICOM h = handlecreate_stream();
    if (!h) return false;
    bool ok = handlesetvaluestring(h, 0x0002, 0x0010, syntax) >= 0;
    // After a failure, ok keeps the remaining calls from being made while the loop runs out.
    // Setting and appending succeed with 0 or more, but saving and committing with exactly 1.
    for (HGLOBAL dib : dibs) ok = ok && writeframedib(h, 0, QXDCM_APPEND_FRAME, dib) >= 0;
    ok = ok && saveframes(h) == 1 && handlecommit_file(h, out.c_str()) == 1;
    // Reached on success and on failure alike, so a handle that was created does not outlive the
    // call.
    handledestroy(h);
    return ok;
}

// The save alone, into the handle's work file: the file is not committed.
bool oursSave(const std::vector<HGLOBAL>& dibs, const char* syntax) {
    // The same steps as oursWrite up to saveframes, so the difference between the two benchmarks
    // is the cost of the commit.
    HDICOM h = handlecreate_stream();
    if (!h) return false;
    bool ok = handlesetvaluestring(h, 0x0002, 0x0010, syntax) >= 0;
    for (HGLOBAL dib : dibs) ok = ok && writeframedib(h, 0, QXDCM_APPEND_FRAME, dib) >= 0;
    ok = ok && saveframes(h) == 1;
    handledestroy(h);
    return ok;
}

bool gdcmWrite(const unsigned char* pixels, size_t bytes, int width, int height, int frames, bool colour,
               const std::string& out) {
    // The smart pointer holds a reference and releases the image on return, whichever way Write
    // ends.
    gdcm::SmartPointer<gdcm::Image> image = new gdcm::Image;
    // Always three dimensions, the last being the number of frames; the single RGB frame passes 1.
    image->SetNumberOfDimensions(3);
    image->SetDimension(0, unsigned(width));
    image->SetDimension(1, unsigned(height));
    image->SetDimension(2, unsigned(frames));
    gdcm::PixelFormat format(gdcm::PixelFormat::UINT8);
    format.SetSamplesPerPixel(colour ? 3 : 1);
    image->SetPixelFormat(format);
    image->SetPhotometricInterpretation(colour ? gdcm::PhotometricInterpretation::RGB
                                               : gdcm::PhotometricInterpretation::MONOCHROME2);
    // The syntax that kExplicitLE names for our side, so both write uncompressed pixels in the
    // same encoding.
    image->SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    gdcm::DataElement data(gdcm::Tag(0x7fe0, 0x0010));
    // The length must be that of all frames together, width * height * frames * samples.
    // 52,428,800 fits the 32 bits.
    data.SetByteValue(reinterpret_cast<const char*>(pixels), uint32_t(bytes));
    image->SetDataElement(data);
    gdcm::ImageWriter writer;
    writer.SetImage(*image);
    writer.SetFileName(out.c_str());
    return writer.Write();
}

// What a host of GDCM holding the same DIBs does first: the rows top first,
// grey through the table, colour turned from B,G,R to R,G,B.
std::vector<unsigned char> rowsOfDibs(const std::vector<HGLOBAL>& dibs) {
    // All frames go one behind another into a single buffer. It grows by one frame at a time, and
    // that growth is part of the cost measured in the benchmarks that convert from DIBs.
    std::vector<unsigned char> out;
    for (HGLOBAL dib : dibs) {
        const auto* bi = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
        const int width = bi->biWidth, height = bi->biHeight, samples = bi->biBitCount / 8;
        const size_t stride = (size_t(width) * bi->biBitCount + 31) / 32 * 4;
        // Assumes the 40-byte header that makeDib writes. An 8-bit DIB has its table next, 1024
        // bytes, and then the pixels; at 24 bits the pixels start here.
        const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const unsigned char*>(bi) + 40);
        const unsigned char* bits = reinterpret_cast<const unsigned char*>(table) + (samples == 1 ? 1024 : 0);
        size_t at = out.size();
        out.resize(at + size_t(width) * height * samples);
        // From the last stored row to the first, because the DIB is stored bottom first and the
        // output starts with the top row.
        for (int y = height - 1; y >= 0; --y) {
            const unsigned char* src = bits + size_t(y) * stride;
            unsigned char* dst = &out[at];
            if (samples == 1) {
                // One component is enough, as the three are equal in makeDib's table.
                for (int x = 0; x < width; ++x) dst[x] = table[src[x]].rgbRed;
            } else {
                for (int x = 0; x < width; ++x) {
                    dst[3 * x] = src[3 * x + 2];
                    dst[3 * x + 1] = src[3 * x + 1];
                    dst[3 * x + 2] = src[3 * x];
                }
            }
            // Moves on by the packed row and not by the stride, which drops any padding.
            at += size_t(width) * samples;
        }
        GlobalUnlock(dib);
    }
    return out;
}

// Each run starts with the files of the runs before it on the disk, so that
// their write-back does not fall into its time.
void settle() { sync(); }

void BM_Native200_Ours(benchmark::State& state) {
    // Before the loop, so the flush itself is not timed.
    settle();
    for (auto _ : state)
        if (!oursWrite(fixtures().greyDibs, kExplicitLE, path("ours200.dcm"))) return state.SkipWithError("write failed");
    // Counts the bytes of pixels, not of the file, so the rates of all writers of the same frames
    // can be compared.
    state.SetBytesProcessed(state.iterations() * int64_t(fixtures().grey.size()));
}
void BM_Native200_OursSave(benchmark::State& state) {
    settle();
    for (auto _ : state)
        if (!oursSave(fixtures().greyDibs, kExplicitLE)) return state.SkipWithError("save failed");
    state.SetBytesProcessed(state.iterations() * int64_t(fixtures().grey.size()));
}
void BM_NativeRGB_OursSave(benchmark::State& state) {
    settle();
    for (auto _ : state)
        if (!oursSave({fixtures().rgbDib}, kExplicitLE)) return state.SkipWithError("save failed");
    state.SetBytesProcessed(state.iterations() * int64_t(fixtures().rgb.size()));
}
void BM_Native200_Gdcm(benchmark::State& state) {
    settle();
    // The packed rows go in as they are, without a conversion, so this is the shortest way through
    // ImageWriter here.
    for (auto _ : state)
        if (!gdcmWrite(fixtures().grey.data(), fixtures().grey.size(), kSide, kSide, kFrames, false,
                       path("gdcm200.dcm")))
            return state.SkipWithError("ImageWriter failed");
    state.SetBytesProcessed(state.iterations() * int64_t(fixtures().grey.size()));
}
void BM_NativeRGB_Ours(benchmark::State& state) {
    settle();
    for (auto _ : state)
        if (!oursWrite({fixtures().rgbDib}, kExplicitLE, path("oursrgb.dcm"))) return state.SkipWithError("write failed");
    state.SetBytesProcessed(state.iterations() * int64_t(fixtures().rgb.size()));
}
void BM_NativeRGB_Gdcm(benchmark::State& state) {
    settle();
    for (auto _ : state)
        if (!gdcmWrite(fixtures().rgb.data(), fixtures().rgb.size(), kBig, kBig, 1, true, path("gdcmrgb.dcm")))
            return state.SkipWithError("ImageWriter failed");
    state.SetBytesProcessed(state.iterations() * int64_t(fixtures().rgb.size()));
}

void BM_Native200_GdcmFromDibs(benchmark::State& state) {
    settle();
    for (auto _ : state) {
        // The conversion is inside the loop on purpose of the comparison: both sides then start
        // from the same DIBs and finish with a file.
        const std::vector<unsigned char> rows = rowsOfDibs(fixtures().greyDibs);
        if (!gdcmWrite(rows.data(), rows.size(), kSide, kSide, kFrames, false, path("gdcm200d.dcm")))
            return state.SkipWithError("ImageWriter failed");
    }
    state.SetBytesProcessed(state.iterations() * int64_t(fixtures().grey.size()));
}
void BM_NativeRGB_GdcmFromDib(benchmark::State& state) {
    settle();
    for (auto _ : state) {
        const std::vector<unsigned char> rows = rowsOfDibs({fixtures().rgbDib});
        if (!gdcmWrite(rows.data(), rows.size(), kBig, kBig, 1, true, path("gdcmrgbd.dcm")))
            return state.SkipWithError("ImageWriter failed");
    }
    state.SetBytesProcessed(state.iterations() * int64_t(fixtures().rgb.size()));
}

// Wall-clock time, because waiting for the disk does not show in CPU time.
BENCHMARK(BM_Native200_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Native200_OursSave)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_NativeRGB_OursSave)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Native200_Gdcm)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_NativeRGB_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_NativeRGB_Gdcm)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Native200_GdcmFromDibs)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_NativeRGB_GdcmFromDib)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

using benchproc::Recorder;

// Whole processes in pairs, ours first; medians of the times and peaks.
benchproc::Run measured(const std::vector<std::string>& argv) { return benchproc::runMeasured(argv, path("peak.txt")); }

// The median peaks, ours and the peer's (0 when the runs failed).
std::vector<double> pairs(const char* what, const std::vector<std::string>& ours, const std::vector<std::string>& peer,
                          double pixelMiB, int count = 5) {
    // A missing tool is reported and skipped. The result still has two elements, so callers can
    // index it.
    if (!benchproc::haveTool(peer[0])) {
        std::printf("%-34s skipped: %s not installed\n", what, peer[0].c_str());
        return {0, 0};
    }
    benchproc::Pairs p;
    // Each pass adds one run of either side, which spreads slow spells of the machine over both.
    for (int i = 0; i < count; ++i) p.add(measured(ours), measured(peer));
    // A single failed run discards the figures, since a run that broke off early would look fast
    // and small.
    if (p.failures) {
        std::printf("%-34s %d failed runs\n", what, p.failures);
        return {0, 0};
    }
    const double oursPeak = benchproc::median(p.oursPeak), peerPeak = benchproc::median(p.peerPeak);
    // The time ratio is the median of p.ratio and need not equal the quotient of the two medians
    // beside it. Ratios are ours over the peer's, so below 1 favours ours. A peak of 75 MiB for 50
    // MiB of pixels prints as 1.50 times.
    std::printf("%-34s time %5.2fx %s (%.0f ms vs %.0f ms); peak %5.2fx (%.0f MiB vs %.0f MiB; %.2f vs %.2f "
                "times the %.0f MiB of pixels)\n",
                what, benchproc::median(p.ratio), peer[0].c_str(), 1000 * benchproc::median(p.ours),
                1000 * benchproc::median(p.peer), oursPeak / peerPeak, oursPeak, peerPeak, oursPeak / pixelMiB,
                peerPeak / pixelMiB, pixelMiB);
    return {oursPeak, peerPeak};
}

// The whole processes in pairs: ours (the example host bmp2dcm) first.
void wholeProcesses() {
    // The example host is found relative to this program's own folder, so it does not depend on
    // the current directory.
    const std::string host = benchproc::ownFolder() + "/../examples/bmp2dcm";
    std::vector<std::string> native200 = {host, "-syntax", "explicit", path("p200.dcm")};
    std::vector<std::string> jpeg200 = {host, "-syntax", "jpeg", path("pj200.dcm")};
    // The BMPs are listed in frame order behind the output name, the same list for both syntaxes.
    for (int f = 0; f < kFrames; ++f) {
        native200.push_back(path("g" + std::to_string(f) + ".bmp"));
        jpeg200.push_back(native200.back());
    }
    // In MiB: 50 for the grey frames and 12 for the RGB frame.
    const double greyMiB = double(kFrames) * kSide * kSide / (1 << 20), rgbMiB = double(kBig) * kBig * 3 / (1 << 20);
    std::printf("Whole processes, ours (bmp2dcm) / the peer's; peaks are the processes' largest resident sizes:\n");
    pairs("RGB 2048 x 2048 BMP, explicit:", {host, "-syntax", "explicit", path("prgb.dcm"), path("rgb.bmp")},
          {"img2dcm", "-i", "BMP", path("rgb.bmp"), path("irgb.dcm")}, rgbMiB);
    pairs("200 grey frames, explicit:", native200,
          {"gdcmimg", "-i", path("grey.raw"), "-o", path("g200.dcm"), "-d", "8", "--spp", "1", "-s",
           std::to_string(kSide) + "," + std::to_string(kSide) + "," + std::to_string(kFrames)},
          greyMiB);
    // dcmcjpeg codes the native file that ours wrote: the same frames in, baseline JPEG out.
    benchproc::run(native200);
    const std::vector<double> jpegPeaks = pairs("200 grey frames, JPEG baseline:", jpeg200,
                                                {"dcmcjpeg", "+eb", path("p200.dcm"), path("dj200.dcm")}, greyMiB);
    pairs("200 grey frames, JPEG baseline:", jpeg200,
          {"gdcmconv", "-J", "-Y", "-q", "75", path("p200.dcm"), path("gj200.dcm")}, greyMiB);
    // Neither process is given a picture, so their peaks show what the programs and their
    // libraries take by themselves. Subtracting that leaves the memory due to the pixels: a peak
    // of 70 MiB over a start of 20 is 1.00 times 50 MiB.
    const benchproc::Run rest = measured({host}), peerRest = measured({"dcmcjpeg", "--version"});
    std::printf("%-34s ours %.0f MiB, dcmcjpeg %.0f MiB: the JPEG peaks above them are %.2f and %.2f times the "
                "pixels\n",
                "resident size at start:", rest.peakMiB, peerRest.peakMiB, (jpegPeaks[0] - rest.peakMiB) / greyMiB,
                (jpegPeaks[1] - peerRest.peakMiB) / greyMiB);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Must come before anything that builds the fixtures in this process.
    if (!makeFiles()) {
        std::fprintf(stderr, "dicomwrite_bench: cannot make the input files in %s\n", folder().c_str());
        return 1;
    }
    // QX_BENCH_IN_PROCESS=1 leaves out the whole processes (for profiling).
    const char* inProcessOnly = std::getenv("QX_BENCH_IN_PROCESS");
    // Must run ahead of fixtures(): the rows and DIBs together take about 124 MiB, which would
    // show up in the peaks of the processes started from here.
    if (!(inProcessOnly && *inProcessOnly == '1')) wholeProcesses();

    // In process: the frames are made before the clock runs; the libraries'
    // messages to the standard error stream are thrown away.
    fixtures();
    gdcm::Trace::WarningOff();
    // Redirecting the descriptor also catches what libraries write directly, beyond std::cerr. The
    // copy in savedErr is what allows the stream to be restored.
    const int savedErr = dup(2), devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    // Flushed while descriptor 2 still leads to /dev/null, so leftover text does not appear after
    // the restoration.
    std::cerr.flush();
    dup2(savedErr, 2);
    close(devnull);
    close(savedErr);
    auto& ms = recorder.ms;
    std::cout.flush();
    std::printf("\nIn process, ours / GDCM's ImageWriter (explicit VR little endian), both from the same DIBs (the\n"
                "GDCM host turns them into rows top first, R,G,B, as ours does):\n");
    // Ours over the peer's time, so below 1 means that ours is faster. The line is left out when
    // either benchmark was filtered out.
    auto ratio = [&](const char* what, const char* oursName, const char* peerName) {
        if (ms.count(oursName) && ms.count(peerName) && ms[peerName] > 0)
            std::printf("%-34s time %5.2fx (%.1f ms vs %.1f ms)\n", what, ms[oursName] / ms[peerName], ms[oursName],
                        ms[peerName]);
    };
    ratio("200 grey frames of 512 x 512:", "BM_Native200_Ours", "BM_Native200_GdcmFromDibs");
    ratio("one RGB frame of 2048 x 2048:", "BM_NativeRGB_Ours", "BM_NativeRGB_GdcmFromDib");
    std::printf("Against ImageWriter given rows already in its order:\n");
    ratio("200 grey frames of 512 x 512:", "BM_Native200_Ours", "BM_Native200_Gdcm");
    ratio("one RGB frame of 2048 x 2048:", "BM_NativeRGB_Ours", "BM_NativeRGB_Gdcm");
    std::printf("The save alone, into the work file, without the commit:\n");
    // Our side stops before the commit, while GDCM's time includes writing its finished file.
    ratio("200 grey frames of 512 x 512:", "BM_Native200_OursSave", "BM_Native200_Gdcm");
    ratio("one RGB frame of 2048 x 2048:", "BM_NativeRGB_OursSave", "BM_NativeRGB_Gdcm");
    std::fflush(stdout);
    benchmark::Shutdown();
    // Comes last, as the inputs and outputs of all runs lie in this one folder.
    std::system(("rm -rf '" + folder() + "'").c_str());
    return 0;
}
