// Reading DICOM files into DIBs through QXDCM32's exports, as a host loads the
// library, beside DCMTK's dcm2pnm and dcmj2pnm doing the same work on the same
// files (2048 x 2048: 12 bits stored MONOCHROME2 into an 8-bit DIB; baseline
// JPEG grey and RGB 4:2:2), and JPEG decoding beside libjpeg-turbo's tjbench
// on the same JPEG streams. The files are made with DCMTK in a temporary
// folder; the ratios are printed at the end.
// Whole processes too: the example host dcm2bmp writing the 8-bit BMP of a
// 4096 x 4096 frame of 12 bits stored in 16, beside dcm2pnm +ob writing
// the same pixels, in pairs (ours / peer, min and median); with
// QX_PREVIOUS_DCM2BMP naming the dcm2bmp of an earlier build, that one runs
// in each round too, paired with ours the same way.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/dictionary.h"
#include "dicom/attributes/pixelattr.h"
#include "dicom/dataset/reader.h"
#include "dicom/engine/readable.h"
#include "bench/bench_process.h"
#include "bench/outputs.h"
#include "bench/pairs.h"
#include "bench/recorder.h"
#include "tests/support/dicombytes.h"
#include "platform/qxbase.h"
#include "platform/win32.h"
#include "qxdcm32.h"

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawnp, so the
// tools run with this process's environment.
extern char** environ;

namespace {

// Width and height of every file that Files makes. The DIB checks, the strides and the pixel
// counts all rest on it: one read is 2048 * 2048 = 4,194,304 items.
const int kSize = 2048;

// The export's type from the public header.
typedef decltype(&::readfiledib) ReadFileDib;

// The folder is made at the first call and remembered, so all the paths of one run share it.
// mkdtemp writes over the X's in place, hence the local array rather than a pointer to a literal.
// When it fails, the files go straight into /tmp.
std::string folder() {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/dicomread_bench_XXXXXX";
        const char* made = mkdtemp(tmpl);
        dir = made ? made : "/tmp";
    }
    return dir;
}

std::string path(const std::string& name) { return folder() + "/" + name; }

// Runs a program with its output thrown away; its exit status, -1 when it
// could not be started.
int runProgram(const std::vector<std::string>& args) {
    // The pointers borrow the strings of args, which outlive the child because this function waits
    // for it before returning. posix_spawnp takes non-const pointers and finds the end of the list
    // by the null pointer.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions are carried out in the child alone, so descriptors 1 and 2 of the benchmark
    // keep their targets and its report is not mixed with the tools' messages.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The p variant looks argv[0] up in PATH. It returns an error number, 0 for success, instead
    // of setting errno.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // Waiting here makes a timed call cover the child's whole life, from start-up to exit. A child
    // ended by a signal has no exit status and also gives -1, so callers need only compare with 0.
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the command through the shell, so redirections inside it work, and collects its standard
// output. The exit status is dropped: callers must judge by the text, which is empty when the pipe
// could not be opened.
std::string output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
}

// The stream is a temporary, closed at the end of the statement, so the file is complete on return
// and another process can read it at once.
void writeBytes(const std::string& file, const std::vector<unsigned char>& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

// Reads in binary, zero bytes included. A file that cannot be opened gives an empty string, which
// extractJpeg then rejects because it finds no markers.
std::string readBytes(const std::string& file) {
    std::ifstream f(file, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A photograph-like picture: smooth waves and a little noise.
unsigned char sample(int x, int y, int s) {
    // The generator's state is shared by all calls, so the noise depends on the order of the calls
    // and not on x and y: two calls with the same arguments differ. The fixed seed repeats the
    // same sequence in every run. The unsigned product wraps, which is well defined.
    static unsigned r = 12345;
    r = r * 1103515245u + 12345u;
    // The noise is 0..16 less 8, so -8..8, taken from the upper bits because the low bits of such
    // a generator repeat quickly. With s from 0 to 2 the sum stays between 128 - 60 - 50 - 8 = 10
    // and 128 + 60 + 50 + 8 = 246; the clamp below matters only if the amplitudes grow.
    const double v = 128 + 60 * std::sin(x / (37.0 + 9 * s)) + 50 * std::cos(y / (53.0 - 7 * s)) +
                     int((r >> 16) % 17) - 8;
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Builds the text that dump2dcm turns into a dataset, one element a line. The pixel element
// carries "=" and the name of a raw file, so that file must exist, in the layout described here,
// when the tool runs.
std::string dump(const char* photometric, int samples, int ba, int bs, const char* vr, const std::string& raw) {
    std::ostringstream d;
    // The instance UID ends in samples and ba run together, which keeps the three files apart: 1
    // and 16 give 116, 1 and 8 give 18, 3 and 8 give 38.
    d << "(0008,0016) UI =SecondaryCaptureImageStorage\n"
      << "(0008,0018) UI [1.2.826.0.1.3680043.9.7777." << samples << ba << "]\n"
      << "(0028,0002) US " << samples << "\n"
      << "(0028,0004) CS [" << photometric << "]\n";
    // Planar configuration belongs only to pixels of several samples. The value 0 says that they
    // are interleaved, as rgb.raw holds them.
    if (samples > 1) d << "(0028,0006) US 0\n";
    // The high bit is derived from the bits stored: 12 stored gives 11, 8 gives 7. The pixels are
    // declared unsigned.
    d << "(0028,0010) US " << kSize << "\n(0028,0011) US " << kSize << "\n"
      << "(0028,0100) US " << ba << "\n(0028,0101) US " << bs << "\n(0028,0102) US " << bs - 1 << "\n"
      << "(0028,0103) US 0\n(7fe0,0010) " << vr << " =" << raw << "\n";
    return d.str();
}

// The JPEG stream of a one-frame file that holds it in one fragment.
bool extractJpeg(const std::string& dcm, const std::string& jpg) {
    const std::string data = readBytes(dcm);
    // The first start-of-image marker that is followed by another marker opens the stream. The
    // third byte lowers the chance of matching a stray pair in the header elements.
    const size_t start = data.find("\xFF\xD8\xFF");
    // Searching from the back finds the closing marker and leaves out any padding byte or sequence
    // delimiter after it. The marker is two bytes long, hence end + 2 below: start 1000 and end
    // 5000 write 4002 bytes.
    const size_t end = data.rfind("\xFF\xD9");
    if (start == std::string::npos || end == std::string::npos || end < start) return false;
    std::ofstream(jpg, std::ios::binary).write(data.data() + start, long(end + 2 - start));
    return true;
}

// The inputs of the 2048 x 2048 benchmarks, made as a side effect of construction. ok becomes true
// only after the last step; before that, why holds the reason, which the benchmarks pass on as
// their skip message.
struct Files {
    bool ok = false;
    std::string why;
    double tjGrey = 0, tjColour = 0;  // tjbench's decompression, megapixels per second

    Files() {
        std::vector<unsigned char> g16(size_t(kSize) * kSize * 2), g8(size_t(kSize) * kSize),
            rgb(size_t(kSize) * kSize * 3);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const size_t i = size_t(y) * kSize + x;
                // The sample gives the upper 8 bits and x ^ y the lower 4, so the values use all
                // 12 bits: at most 255 * 16 + 15 = 4095. At x = 5, y = 3 the low bits are 6.
                const unsigned v = unsigned(sample(x, y, 0)) * 16 + unsigned((x ^ y) & 15);  // 12 bits
                // Low byte first, as the little endian file needs: 0xABC is stored as BC 0A.
                g16[2 * i] = static_cast<unsigned char>(v & 0xFF);
                g16[2 * i + 1] = static_cast<unsigned char>(v >> 8);
                g8[i] = sample(x, y, 0);
                // Each component has its own wave lengths and its own noise, so the colour picture
                // is not grey in disguise and its chroma carries real work for the decoder.
                for (int s = 0; s < 3; ++s) rgb[3 * i + s] = sample(x, y, s);
            }
        writeBytes(path("g16.raw"), g16);
        writeBytes(path("g8.raw"), g8);
        writeBytes(path("rgb.raw"), rgb);
        std::ofstream(path("g16.dump")) << dump("MONOCHROME2", 1, 16, 12, "OW", path("g16.raw"));
        std::ofstream(path("g8.dump")) << dump("MONOCHROME2", 1, 8, 8, "OB", path("g8.raw"));
        std::ofstream(path("rgb.dump")) << dump("RGB", 3, 8, 8, "OB", path("rgb.raw"));
        // The order matters: dcmcjpeg reads the native files that the dump2dcm steps write. +te
        // asks for explicit VR little endian, +eb for baseline JPEG and +s2 for 4:2:2 subsampling.
        const std::vector<std::vector<std::string>> make = {
            {"dump2dcm", "+te", path("g16.dump"), path("mono16.dcm")},
            {"dump2dcm", "+te", path("g8.dump"), path("grey8.dcm")},
            {"dump2dcm", "+te", path("rgb.dump"), path("rgb.dcm")},
            {"dcmcjpeg", "+eb", path("grey8.dcm"), path("jpeggrey.dcm")},
            {"dcmcjpeg", "+eb", "+s2", path("rgb.dcm"), path("jpegrgb.dcm")},
        };
        // Stops at the first tool that is absent or fails, since the later steps need its output.
        for (const auto& m : make)
            if (runProgram(m) != 0) {
                why = "cannot run " + m[0] + " (DCMTK)";
                return;
            }
        if (!extractJpeg(path("jpeggrey.dcm"), path("grey.jpg")) || !extractJpeg(path("jpegrgb.dcm"), path("rgb.jpg"))) {
            why = "no JPEG stream in DCMTK's files";
            return;
        }
        // tjbench runs once for each stream, while the files are made, and outside any timed loop.
        // A rate of 0 means that no figure was found, and main then leaves out the comparison.
        tjGrey = tjbench(path("grey.jpg"));
        tjColour = tjbench(path("rgb.jpg"));
        ok = true;
    }

    static double tjbench(const std::string& jpg) {
        const std::string out = output("tjbench " + jpg + " -benchtime 1 -warmup 0.3 -nowrite 2>/dev/null");
        // The search for the throughput starts at the word "Decompress", so a figure printed
        // before it is not taken. The 11 added below is the length of "Throughput:", and atof
        // skips the blanks that follow.
        const size_t d = out.find("Decompress");
        if (d == std::string::npos) return 0;
        const size_t t = out.find("Throughput:", d);
        return t == std::string::npos ? 0 : std::atof(out.c_str() + t + 11);
    }
};

// Built at the first call. The benchmarks call this before their loops, where the clock is not yet
// running, so making the files is not measured.
Files& files() {
    static Files f;
    return f;
}

// Loads the library at run time and looks its export up by name. RTLD_NOW resolves the symbols
// here rather than inside a timed loop, and RTLD_LOCAL keeps them out of the lookup of objects
// loaded later. readfiledib stays null if either step fails, which is what ours tests.
struct Library {
    void* lib = nullptr;
    ReadFileDib readfiledib = nullptr;
    Library() {
        lib = dlopen(QX_LIBRARY_DIR "/libQXDCM32.so", RTLD_NOW | RTLD_LOCAL);
        if (lib) readfiledib = reinterpret_cast<ReadFileDib>(dlsym(lib, "readfiledib"));
    }
};

Library& library() {
    static Library l;
    return l;
}

// One iteration is a whole read: open the file by name, receive a DIB, check its header and free
// it. resolution and dither go to the export unchanged, while bits is only the depth that the
// result must have.
void ours(benchmark::State& state, const char* file, Int16 resolution, Int16 dither, int bits) {
    if (!files().ok) return state.SkipWithError(files().why.c_str());
    if (!library().readfiledib) return state.SkipWithError("libQXDCM32.so has no readfiledib");
    const std::string name = path(file);
    for (auto _ : state) {
        // Cleared on each pass, so a handle left from the pass before cannot be taken for a new
        // result.
        HGLOBAL dib = 0;
        const Int16 result = library().readfiledib(name.c_str(), resolution, dither, 0, &dib, 0, nullptr, 0);
        if (result != 1 || !dib) return state.SkipWithError("readfiledib failed");
        const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
        // Worked out while the block is locked, because h must not be used after GlobalUnlock. A
        // DIB of the wrong size or depth would make the timing meaningless, so it ends the
        // benchmark.
        const bool right = h->biWidth == kSize && h->biHeight == kSize && h->biBitCount == bits;
        GlobalUnlock(dib);
        // The handle belongs to the caller. Without this, each pass would leave at least 4 MiB
        // behind.
        GlobalFree(dib);
        if (!right) return state.SkipWithError("unexpected DIB");
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

// Times one complete process for each iteration, including start-up and the writing of its output
// file. Any exit status other than 0 ends the benchmark.
void peer(benchmark::State& state, const std::vector<std::string>& args) {
    if (!files().ok) return state.SkipWithError(files().why.c_str());
    for (auto _ : state)
        if (runProgram(args) != 0) return state.SkipWithError("the DCMTK tool failed");
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

// Passes 8 for the resolution, where the JPEG reads pass 0, and expects 8 bits from the 12-bit
// file.
void BM_Mono16To8_Ours(benchmark::State& s) { ours(s, "mono16.dcm", 8, 0, 8); }
void BM_Mono16To8_Dcm2pnm(benchmark::State& s) {
    // +Wm takes the window from the smallest and largest pixel, and +ob writes an 8-bit BMP.
    peer(s, {"dcm2pnm", "+Wm", "+ob", path("mono16.dcm"), path("mono16.bmp")});
}
void BM_JpegGrey_Ours(benchmark::State& s) { ours(s, "jpeggrey.dcm", 0, 0, 8); }
void BM_JpegGrey_Dcmj2pnm(benchmark::State& s) {
    peer(s, {"dcmj2pnm", "+ob", path("jpeggrey.dcm"), path("jpeggrey.bmp")});
}
void BM_JpegRGB_Ours(benchmark::State& s) { ours(s, "jpegrgb.dcm", 0, 0, 24); }
void BM_JpegRGB_Dcmj2pnm(benchmark::State& s) {
    peer(s, {"dcmj2pnm", "+ob", path("jpegrgb.dcm"), path("jpegrgb.bmp")});
}
// The JPEG frame alone: the readable image over a dataset read once, as the
// read engine drives it, into a pixel buffer made once.
void decodeOnly(benchmark::State& state, const char* file, bool colour) {
    if (!files().ok) return state.SkipWithError(files().why.c_str());
    std::ifstream in(path(file), std::ios::binary);
    // The dataset is parsed once, before the clock starts. The streams, the list and the supply
    // are declared outside the loop and so stay alive for as long as the images draw on them.
    DicomInputStream din(in);
    ElementDictionary dict;
    ReadableAttributeList list;
    list.read(din, dict, nullptr, false, 0xFFFFFFFF);
    Attribute* pixels = list[Tag(0x7FE0, 0x0010)];
    if (!pixels || !pixels->isOtherData()) return state.SkipWithError("no pixel data");
    SupplySourceFromAttribute supply(pixels);
    // DIB rows are padded to 4 bytes: 2048 * 24 bits give 6144 bytes and 2048 * 8 give 2048, so at
    // this width there is no padding.
    const Uint32 stride = colour ? (kSize * 24 + 31) / 32 * 4 : (kSize * 8 + 31) / 32 * 4;
    std::vector<char> buffer(size_t(stride) * kSize);
    // An identity table, one entry for each value of an 8-bit index, so the cell numbers handed to
    // the image equal their positions.
    std::vector<Uint32> cells(256);
    for (unsigned i = 0; i < 256; ++i) cells[i] = i;
    for (auto _ : state) {
        bool ok;
        if (colour) {
            // A new image for each pass, so nothing it may keep from an earlier decode can shorten
            // the next one. Its construction is part of the measured time.
            ReadableInterleaved24BitRGBImage image(&supply, kSize, kSize, 1, 8, 8, 7);
            image.setJPEG(24, 1);
            ok = image.put24BitPixels(buffer.data(), stride, 0, 0, kSize - 1, kSize - 1);
        } else {
            ReadableWindowed8BitGrayImage image(&supply, kSize, kSize, 1, 8, 8, 7, 0, false);
            image.setJPEG(8, 1);
            unsigned n = 0, m = 0;
            Uint16 *r, *g, *b;
            // The calls are chained in the order the grey image is driven: ask how many cells it
            // wants, hand them over, fetch their values, then put the pixels. The first one to
            // fail stops the rest. The values in r, g and b are not looked at here.
            ok = image.getColorCellsWanted(n, m) && image.setColorCellsAvailable(n, cells.data()) &&
                 image.getColorCellValues(n, r, g, b) &&
                 image.put8BitIndexedPixels(buffer.data(), stride, 0, 0, kSize - 1, kSize - 1);
        }
        if (!ok) return state.SkipWithError("decoding failed");
        // Tells the compiler that the buffer is used, so the decoding cannot be dropped as dead
        // work.
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void BM_JpegGreyDecode_Ours(benchmark::State& s) { decodeOnly(s, "jpeggrey.dcm", false); }
void BM_JpegRGBDecode_Ours(benchmark::State& s) { decodeOnly(s, "jpegrgb.dcm", true); }

// What every peer run spends on starting the process and loading DCMTK.
void BM_Dcmj2pnm_Startup(benchmark::State& s) { peer(s, {"dcmj2pnm", "--version"}); }

// A 4096 x 4096 frame of 12 bits stored in 16 (smooth waves and noise over
// the whole range, which dcm2pnm maps as the library does), explicit VR
// little endian.
const int kLarge = 4096;

// Writes the file at the first call and returns its path from then on. The path is remembered
// last, once the file has been written and closed.
std::string largeFrame() {
    static std::string made;
    if (!made.empty()) return made;
    // The elements are added in ascending tag order, as a DICOM dataset requires. The pixel
    // element comes last because d receives only its header, and the pixel bytes are streamed
    // right behind d.b.
    dicombytes::Bytes d;
    d.text(0x0008, 0x0016, "UI", dicombytes::kSecondaryCapture);
    d.text(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.2.1143.9");
    d.us(0x0028, 0x0002, 1);
    d.text(0x0028, 0x0004, "CS", "MONOCHROME2");
    d.us(0x0028, 0x0010, kLarge);
    d.us(0x0028, 0x0011, kLarge);
    d.us(0x0028, 0x0100, 16);
    d.us(0x0028, 0x0101, 12);
    d.us(0x0028, 0x0102, 11);
    d.us(0x0028, 0x0103, 0);
    // The length counts bytes: 4096 * 4096 * 2 = 33,554,432. It must equal the size of pixels
    // below.
    d.header(0x7FE0, 0x0010, "OW", uint32_t(kLarge) * kLarge * 2);
    std::string pixels(size_t(kLarge) * kLarge * 2, '\0');
    unsigned r = 987654321u;
    for (int y = 0; y < kLarge; ++y)
        for (int x = 0; x < kLarge; ++x) {
            r = r * 1103515245u + 12345u;
            // Unlike sample(), this sum can leave the range: 2048 + 1200 + 1000 + 32 = 4280 and
            // 2048 - 1200 - 1000 - 32 = -184. The clamp to 0..4095 is therefore needed to stay
            // within the 12 bits declared.
            const double v = 2048 + 1200 * std::sin(x / 211.0) + 1000 * std::cos(y / 157.0) + int((r >> 16) % 65) - 32;
            const unsigned w = unsigned(v < 0 ? 0 : v > 4095 ? 4095 : v);
            const size_t i = (size_t(y) * kLarge + x) * 2;
            pixels[i] = char(w & 0xFF);
            pixels[i + 1] = char(w >> 8);
        }
    std::ofstream(path("frame16.dcm"), std::ios::binary) << dicombytes::metaHeader("1.2.840.10008.1.2.1") << d.b
                                                          << pixels;
    made = path("frame16.dcm");
    return made;
}

// dcm2bmp -bits 8 against dcm2pnm +ob (and an earlier dcm2bmp where
// QX_PREVIOUS_DCM2BMP names one), the same BMP pixels required.
void BM_Frame16ToBmp(benchmark::State& state) {
    // Tested before largeFrame() so that nothing is made when the peer is absent.
    if (!benchproc::haveTool("dcm2pnm")) return state.SkipWithError("dcm2pnm not installed");
    const std::string in = largeFrame();
    const std::string dcm2bmp = QX_EXAMPLES_DIR "/dcm2bmp";
    const char* previous = std::getenv("QX_PREVIOUS_DCM2BMP");
    const std::string ours = path("ours16.bmp"), peer = path("peer16.bmp"), older = path("older16.bmp");
    benchpairs::Timings vsPeer, vsPrevious;
    // A failed command does not end the loop; it is remembered and turns the whole result into an
    // error afterwards. The timings gathered until then are not reported.
    bool ran = true;
    for (auto _ : state) {
        // The programs of one round run back to back, so a slow spell of the machine tends to
        // touch both halves of a pair rather than one side only.
        const benchproc::Run a = benchproc::run({dcm2bmp, "-bits", "8", in, ours});
        const benchproc::Run b = benchproc::run({"dcm2pnm", "+ob", in, peer});
        ran = ran && a.status == 0 && b.status == 0;
        vsPeer.add(a.wall, b.wall);
        // A variable that is unset and one that is empty both mean that there is no earlier build.
        // The same a.wall serves both comparisons.
        if (previous && *previous) {
            const benchproc::Run c = benchproc::run({previous, "-bits", "8", in, older});
            ran = ran && c.status == 0;
            vsPrevious.add(a.wall, c.wall);
        }
        // Only our process counts as the iteration's time; the peer's would otherwise be added to
        // it. This works together with UseManualTime in the registration.
        state.SetIterationTime(a.wall);
    }
    if (!ran) return state.SkipWithError("a command failed");
    const std::string pixels = benchout::bmpPixels(ours);
    // The size test asks for one byte a pixel, 16,777,216 in all, and so also keeps two empty
    // results from passing as equal. Each round writes over the same names, so the files compared
    // are those of the last round.
    const bool same = pixels.size() == size_t(kLarge) * kLarge && pixels == benchout::bmpPixels(peer) &&
                      (!previous || !*previous || pixels == benchout::bmpPixels(older));
    state.counters["same_bmp_pixels"] = same;
    if (!same) return state.SkipWithError("the BMP pixels differ");
    benchpairs::report(state, vsPeer, "4096 x 4096, 12 of 16 bits, to an 8-bit BMP vs dcm2pnm +ob");
    // Empty when no earlier build was named. The ratios are ours over the previous one's, so a
    // value below 1 means that this build is faster; the times are in seconds, hence the 1e3.
    if (!vsPrevious.ratio.empty()) {
        state.counters["previous_ratio_min"] = vsPrevious.minRatio();
        state.counters["previous_ratio_median"] = vsPrevious.medianRatio();
        std::fprintf(stderr, "%-60s ratio min %.2f median %.2f (%zu pairs; previous %.1f ms, median)\n",
                     "the same vs the previous build's dcm2bmp", vsPrevious.minRatio(), vsPrevious.medianRatio(),
                     vsPrevious.ratio.size(), benchproc::median(vsPrevious.peer) * 1e3);
    }
}

BENCHMARK(BM_Mono16To8_Ours)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// The work happens in a child process while this one waits. CPU time would be close to nothing, so
// the peers are timed by the wall clock.
BENCHMARK(BM_Mono16To8_Dcm2pnm)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_JpegGrey_Ours)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_JpegGrey_Dcmj2pnm)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_JpegRGB_Ours)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_JpegRGB_Dcmj2pnm)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Dcmj2pnm_Startup)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_JpegGreyDecode_Ours)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_JpegRGBDecode_Ours)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Takes its time from SetIterationTime. The count is fixed at 15, which gives 15 pairs for the
// minimum and the median.
BENCHMARK(BM_Frame16ToBmp)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

using benchproc::Recorder;

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Stands in for the default reporter and keeps a time in milliseconds under each benchmark's
    // name, from which the summary below is computed.
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    auto& ms = recorder.ms;
    // The peer's time over ours, so above 1 means that ours is faster. A benchmark that was
    // filtered out has no entry, and its line is left out; count() is asked first because [] would
    // add an entry. With 100 ms for the peer, 20 for ours and a start-up of 10, it prints 5.00x
    // and 4.50x.
    auto ratio = [&](const char* what, const char* peerName, const char* oursName) {
        if (!ms.count(peerName) || !ms.count(oursName) || ms[oursName] <= 0) return;
        const double startup = ms.count("BM_Dcmj2pnm_Startup") ? ms["BM_Dcmj2pnm_Startup"] : 0;
        std::printf("%-44s %6.2fx DCMTK's throughput (%.1f ms vs %.1f ms; %.2fx without its %.1f ms start-up)\n",
                    what, ms[peerName] / ms[oursName], ms[oursName], ms[peerName],
                    (ms[peerName] - startup) / ms[oursName], startup);
    };
    // Both the C and the C++ stream are flushed, so the benchmark table comes out ahead of the
    // summary.
    std::fflush(stdout);
    std::cout.flush();
    std::printf("\n");
    ratio("12-bit MONOCHROME2 into an 8-bit DIB:", "BM_Mono16To8_Dcm2pnm", "BM_Mono16To8_Ours");
    ratio("baseline JPEG grey into a DIB:", "BM_JpegGrey_Dcmj2pnm", "BM_JpegGrey_Ours");
    ratio("baseline JPEG RGB 4:2:2 into a DIB:", "BM_JpegRGB_Dcmj2pnm", "BM_JpegRGB_Ours");
    const double mpix = double(kSize) * kSize / 1e6;
    // Turns milliseconds into megapixels per second to match tjbench's unit: 4.19 Mpixels in 10 ms
    // are about 419 Mpixels/s, and against 400 that prints 1.05x.
    auto decode = [&](const char* what, const char* oursName, double tj, const char* how) {
        if (!ms.count(oursName) || tj <= 0) return;
        const double rate = mpix / (ms[oursName] / 1000);
        std::printf("%-44s %6.2fx tjbench's decompression (%.0f vs %.0f Mpixels/s, %s)\n", what, rate / tj, rate, tj,
                    how);
    };
    // files() is evaluated here whatever benchmarks ran, so if none of them has asked for the
    // files, they are made at this point.
    decode("JPEG decoding, grey:", "BM_JpegGreyDecode_Ours", files().tjGrey, "the frame");
    decode("JPEG decoding, RGB 4:2:2:", "BM_JpegRGBDecode_Ours", files().tjColour, "the frame");
    decode("JPEG read, grey:", "BM_JpegGrey_Ours", files().tjGrey, "whole read of the file into a DIB");
    decode("JPEG read, RGB 4:2:2:", "BM_JpegRGB_Ours", files().tjColour, "whole read of the file into a DIB");
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}
