// What storing its files costs QXDCM32's commits and Zenrolt's INI writes.
// Each commit stores the file before the rename or link that puts it in
// place (FlushFileBuffers, fsync below) and the folder after; each INI write
// stores its new file before the rename and the folder after. Each case runs
// four ways in one process on the same input, in turn:
// - ours as built (stored);
// - ours with fsync made a no-op here (this program defines fsync, which the
//   services layer then calls): the same writes, nothing stored;
// - the peer giving the same promise: a new file written beside the target,
//   stored, renamed over it and its folder stored;
// - the peer as its hosts use it: written in place, nothing stored.
// The peers: GDCM's ImageWriter for the DICOM files (the same frames, its
// pixel data checked equal to ours), and for the INI file the bare system
// calls writing the text ours wrote (the bytes checked equal).
// Cases: one grey frame of 512 x 512 to a new name and over an existing file,
// on disk (under /tmp) and on tmpfs (/dev/shm), 200 such frames to a new
// name; one key of a 100-key INI file changed.
// Counters: the best times, the median cost of the stores (ours stored less
// ours unstored), the fsync calls per write, and the ratios the peer's stored
// time / ours, best and median (above 1: faster than the peer).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <gdcmImage.h>
#include <gdcmImageReader.h>
#include <gdcmImageWriter.h>
#include <gdcmPhotometricInterpretation.h>
#include <gdcmPixelFormat.h>
#include <gdcmTrace.h>
#include <gdcmTransferSyntax.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qxdcm32.h"
#include "vcl/inifiles.h"
#include "bench/outputs.h"
#include "bench/pairs.h"
#include "bench/storeswitch.h"

namespace {

using benchpairs::seconds;
using storeswitch::fsyncCalls;
using storeswitch::putInPlace;
using storeswitch::storing;

const int kSide = 512;
const char* const kExplicitLE = "1.2.840.10008.1.2.1";

// ---- DICOM ---------------------------------------------------------------------------

// Grey frames, rows top first, and the same frames as DIBs (bottom-up, grey table).
struct Frames {
    int count = 0;
    std::vector<unsigned char> rows;
    std::vector<HGLOBAL> dibs;
};

const Frames& frames(int count) {
    static std::vector<Frames*> made;
    for (Frames* f : made)
        if (f->count == count) return *f;
    auto* f = new Frames;
    f->count = count;
    f->rows.resize(size_t(count) * kSide * kSide);
    for (int k = 0; k < count; ++k)
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const double v = 128 + 60 * std::sin((x + 3 * k) / 37.0) + 50 * std::cos(y / 53.0) + (x * y + k) % 17 - 8;
                f->rows[(size_t(k) * kSide + y) * kSide + x] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    const size_t stride = kSide;
    for (int k = 0; k < count; ++k) {
        HGLOBAL h = GlobalAlloc(GHND, DWORD(40 + 1024 + stride * kSide));
        auto* bi = static_cast<BITMAPINFOHEADER*>(GlobalLock(h));
        bi->biSize = 40;
        bi->biWidth = kSide;
        bi->biHeight = kSide;
        bi->biPlanes = 1;
        bi->biBitCount = 8;
        bi->biSizeImage = DWORD(stride * kSide);
        auto* p = reinterpret_cast<unsigned char*>(bi) + 40;
        for (int i = 0; i < 256; ++i) p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = (unsigned char)i;
        p += 1024;
        for (int y = 0; y < kSide; ++y)
            std::memcpy(p + size_t(y) * stride, &f->rows[(size_t(k) * kSide + (kSide - 1 - y)) * kSide], kSide);
        GlobalUnlock(h);
        f->dibs.push_back(h);
    }
    made.push_back(f);
    return *f;
}

bool oursCommit(const Frames& f, const std::string& target) {
    HDICOM h = handlecreate_stream();
    if (!h) return false;
    bool ok = handlesetvaluestring(h, 0x0002, 0x0010, kExplicitLE) >= 0;
    for (HGLOBAL dib : f.dibs) ok = ok && writeframedib(h, 0, QXDCM_APPEND_FRAME, dib) >= 0;
    ok = ok && saveframes(h) == 1 && handlecommit_file(h, target.c_str()) == 1;
    return handledestroy(h) == 1 && ok;
}

bool gdcmWrite(const Frames& f, const std::string& out) {
    gdcm::SmartPointer<gdcm::Image> image = new gdcm::Image;
    image->SetNumberOfDimensions(3);
    image->SetDimension(0, unsigned(kSide));
    image->SetDimension(1, unsigned(kSide));
    image->SetDimension(2, unsigned(f.count));
    image->SetPixelFormat(gdcm::PixelFormat(gdcm::PixelFormat::UINT8));
    image->SetPhotometricInterpretation(gdcm::PhotometricInterpretation::MONOCHROME2);
    image->SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
    gdcm::DataElement data(gdcm::Tag(0x7fe0, 0x0010));
    data.SetByteValue(reinterpret_cast<const char*>(f.rows.data()), uint32_t(f.rows.size()));
    image->SetDataElement(data);
    gdcm::ImageWriter writer;
    writer.SetImage(*image);
    writer.SetFileName(out.c_str());
    return writer.Write();
}

void gdcmRun(const Frames& f, const std::string& target, bool stored) {
    if (!stored) {
        gdcmWrite(f, target);
        return;
    }
    const std::string work = target + ".new";
    gdcmWrite(f, work);
    putInPlace(work, target);
}

// The pixel data of a file as GDCM decodes it.
std::vector<char> pixelsOf(const std::string& path) {
    gdcm::ImageReader reader;
    reader.SetFileName(path.c_str());
    if (!reader.Read()) return {};
    std::vector<char> buffer(reader.GetImage().GetBufferLength());
    if (!reader.GetImage().GetBuffer(buffer.data())) return {};
    return buffer;
}

struct DicomCase {
    int frames;
    bool over;           // over an existing file, else to a new name
    bool tmpfs = false;  // in /dev/shm, else under /tmp
};

// The four ways of a case in turn, each from the same start with the disk
// settled; the check and the counters at the end.
template <class Ours, class Peer, class Fresh, class Same>
void fourWays(benchmark::State& state, const std::string& oursFile, const std::string& peerFile, Ours ours, Peer peer,
              Fresh fresh, Same same) {
    storeswitch::StoreTimes times;
    bool ok = true;
    // The libraries' messages to the standard error stream are thrown away.
    std::fflush(stderr);
    const int savedErr = ::dup(2), devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(devnull, 2);
    for (auto _ : state) {
        fresh(oursFile);
        storing = false;
        auto start = std::chrono::steady_clock::now();
        ok = ours() && ok;
        const double b = seconds(start);
        storing = true;
        fresh(oursFile);
        const long before = fsyncCalls;
        start = std::chrono::steady_clock::now();
        ok = ours() && ok;
        const double a = seconds(start);
        times.calls = fsyncCalls - before;
        fresh(peerFile);
        start = std::chrono::steady_clock::now();
        peer(true);
        const double p = seconds(start);
        fresh(peerFile);
        start = std::chrono::steady_clock::now();
        peer(false);
        const double q = seconds(start);
        times.add(a, b, p, q);
        state.SetIterationTime(a);
    }
    std::fflush(stderr);
    ::dup2(savedErr, 2);
    ::close(devnull);
    ::close(savedErr);
    if (!ok) state.SkipWithError("a write of ours failed");
    else if (!same()) state.SkipWithError("the two files differ");
    times.report(state, "peer");
}

std::string benchFolder(const char* what, bool tmpfs = false) {
    const std::string dir =
        std::string(tmpfs ? "/dev/shm" : "/tmp") + "/qx_bench_" + what + "_" + std::to_string(getpid());
    std::filesystem::create_directories(dir + "/work");
    return dir;
}

void dicomCommit(benchmark::State& state, DicomCase c) {
    gdcm::Trace::WarningOff();
    const std::string dir = benchFolder("commit", c.tmpfs);
    setenv("TMPDIR", (dir + "/work").c_str(), 1);
    const Frames& f = frames(c.frames);
    const std::string ours = dir + "/ours.dcm", peer = dir + "/gdcm.dcm", base = dir + "/base.dcm";
    if (c.over) gdcmWrite(frames(1), base);
    fourWays(
        state, ours, peer, [&] { return oursCommit(f, ours); }, [&](bool stored) { gdcmRun(f, peer, stored); },
        [&](const std::string& p) {
            std::filesystem::remove(p);
            if (c.over) std::filesystem::copy_file(base, p);
            ::sync();
        },
        [&] {
            const std::vector<char> a = pixelsOf(ours);
            return !a.empty() && a == pixelsOf(peer);
        });
    std::filesystem::remove_all(dir);
    unsetenv("TMPDIR");
}

// ---- Zenrolt's settings -----------------------------------------------------------------

// A settings file of 10 sections of 10 keys.
std::string settingsText(const std::string& changed) {
    std::string text;
    for (int s = 0; s < 10; ++s) {
        text += "[Section" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < 10; ++k)
            text += "Key" + std::to_string(k) + "=" +
                    (s == 4 && k == 7 && !changed.empty() ? changed : "C:\\Data\\Folder" + std::to_string(s * 10 + k)) +
                    "\r\n";
    }
    return text;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The same change with the bare system calls: the file read, the key's line
// changed, the whole text written (beside the file and put in place, stored,
// or in place).
void peerIniWrite(const std::string& path, const std::string& value, bool stored) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const size_t section = text.find("[Section4]");
    const size_t key = text.find("Key7=", section);
    const size_t end = text.find("\r\n", key);
    text.replace(key + 5, end - key - 5, value);
    const std::string out = stored ? path + ".new" : path;
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::write(fd, text.data(), text.size()) != ssize_t(text.size())) std::perror("write");
    ::close(fd);
    if (stored) putInPlace(out, path);
}

void iniWrite(benchmark::State& state) {
    const std::string dir = benchFolder("ini");
    const std::string ours = dir + "/ours.ini", peer = dir + "/peer.ini", value = "D:\\Other\\Place";
    fourWays(
        state, ours, peer,
        [&] {
            try {
                TIniFile(ours.c_str()).WriteString("Section4", "Key7", value.c_str());
                return true;
            } catch (...) {
                return false;
            }
        },
        [&](bool stored) { peerIniWrite(peer, value, stored); },
        [&](const std::string& p) {
            writeText(p, settingsText(""));
            ::sync();
        },
        [&] {
            const std::vector<unsigned char> a = benchout::fileBytes(ours);
            const std::string expected = settingsText(value);
            return a == benchout::fileBytes(peer) && a == std::vector<unsigned char>(expected.begin(), expected.end());
        });
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK_CAPTURE(dicomCommit, new_1_frame, DicomCase{1, false})
    ->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(dicomCommit, over_1_frame, DicomCase{1, true})
    ->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(dicomCommit, new_1_frame_tmpfs, DicomCase{1, false, true})
    ->UseManualTime()->Iterations(51)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(dicomCommit, over_1_frame_tmpfs, DicomCase{1, true, true})
    ->UseManualTime()->Iterations(51)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(dicomCommit, new_200_frames, DicomCase{200, false})
    ->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(iniWrite)->UseManualTime()->Iterations(25)->Unit(benchmark::kMillisecond);
