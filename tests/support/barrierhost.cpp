// A host of both libraries for the export barrier's test: it makes its files
// with the exports, runs the calls of one kind, each with the fault shim
// armed (when one is loaded), and prints each call's result; then it reads
// the file back and prints whether it read. It ends with status 0 whenever
// it gets that far.
// With "saves" it tries, in this one process, every new of the calls that
// end a save (writefiledib, writefiledibstream, handledestroy after a save,
// handlecommit_file, first and later) and of readfiledib, which makes and
// destroys a handle of its own too, in turn, and prints a line "fault ..."
// for each try that leaves a live block, a work file, a sibling of the
// target or a target other than the frames (success) or as it was (failure),
// or that fails handledestroy without the frames kept in the work file that
// its message names; the kept files go to FOLDER/kept, a line per call
// counts the tries.
//   qx_barrierhost LIBDIR FOLDER dicom|tiff|saves
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "include/qxdcm32.h"
#include "include/qxtif32.h"
#include "platform/plat.h"
#include "tests/support/faulthosts.h"
#include "tests/support/hostfiles.h"

namespace {

using qxtest::greyDib;

void* dcmLibrary = nullptr;
void* tifLibrary = nullptr;

// The export NAME of a library as a pointer of the type of the header's f.
#define EXPORT(lib, f) reinterpret_cast<decltype(&::f)>(dlsym(lib, #f))

void arm(int on) {
    typedef void (*Arm)(int);
    if (Arm a = reinterpret_cast<Arm>(dlsym(RTLD_DEFAULT, "qx_fault_arm"))) a(on);
}

std::string results;
void note(const char* name, long r) { results += std::string(name) + "=" + std::to_string(r) + " "; }

template <class F>
long armed(F call) {
    return qxtest::armedCall(arm, call);
}
#define CALL(name, expression) note(name, armed([&] { return (expression); }))

void freeDib(HGLOBAL h) {
    if (h) GlobalFree(h);
}

// A DICOM file of three frames, then under the shim: a read, a load with a
// frame handed out, a replace saved over the file and a new file committed.
// (The handle's frames are its own: nothing frees them.)
int dicom(const std::string& folder) {
    const std::string file = folder + "/image.dcm", made = folder + "/made.dcm";
    {
        HDICOM h = EXPORT(dcmLibrary, handlecreate_file)(file.c_str());
        for (int f = 0; f < 3; ++f) {
            HGLOBAL dib = greyDib(24, 16, f);
            EXPORT(dcmLibrary, handlewritedib)(h, dib, int16_t(f));
            GlobalFree(dib);
        }
        const bool ok =
            EXPORT(dcmLibrary, saveframes)(h) == 1 && EXPORT(dcmLibrary, handlecommit_file)(h, file.c_str()) == 1;
        EXPORT(dcmLibrary, handledestroy)(h);
        if (!ok) return 2;
    }
    HGLOBAL dib = 0;
    CALL("readfiledib", EXPORT(dcmLibrary, readfiledib)(file.c_str(), 0, 0, 0, &dib, 0, nullptr, 0));
    freeDib(dib);
    HDICOM h = 0;
    CALL("open", (h = EXPORT(dcmLibrary, handlefromfile)(file.c_str())) ? 1 : -1);
    if (h) {
        char photometric[32] = "";
        int16_t w = 0, ht = 0, bits = 0, planes = 0, colours = 0, frames = 0;
        CALL("info", EXPORT(dcmLibrary, handlereturninfo)(h, photometric, &w, &ht, &bits, &planes, &colours, &frames,
                                                          0));
        CALL("load", EXPORT(dcmLibrary, loadframes)(h));
        CALL("frame", EXPORT(dcmLibrary, handlereaddib)(h, 1, 0) ? 1 : -1);
        HGLOBAL grey = greyDib(24, 16, 99);
        CALL("replace", EXPORT(dcmLibrary, replaceframedib)(h, 0, 0, grey));
        GlobalFree(grey);
        CALL("save", EXPORT(dcmLibrary, saveframes)(h));
        CALL("destroy", EXPORT(dcmLibrary, handledestroy)(h));
    }
    HDICOM n = 0;
    CALL("create", (n = EXPORT(dcmLibrary, handlecreate_file)(made.c_str())) ? 1 : -1);
    if (n) {
        CALL("name", EXPORT(dcmLibrary, handlesetvaluestring)(n, 0x0010, 0x0010, "Barrier^Host"));
        HGLOBAL grey = greyDib(24, 16, 5);
        CALL("add", EXPORT(dcmLibrary, handlewritedib)(n, grey, 0));
        GlobalFree(grey);
        CALL("savenew", EXPORT(dcmLibrary, saveframes)(n));
        CALL("commit", EXPORT(dcmLibrary, handlecommit_file)(n, made.c_str()));
        CALL("destroynew", EXPORT(dcmLibrary, handledestroy)(n));
    }
    std::printf("%s\n", results.c_str());
    dib = 0;
    std::printf("after=%d\n", EXPORT(dcmLibrary, readfiledib)(file.c_str(), 0, 0, 0, &dib, 0, nullptr, 0));
    freeDib(dib);
    return 0;
}

void CDECL_CB onTag(uint16_t, uint16_t, int32_t, BYTE*, int32_t) {}

// A TIFF file of two pages, then under the shim: reads, the tags, an
// appended page, a swap and a new file in memory.
int tiff(const std::string& folder) {
    const std::string file = folder + "/image.tif";
    for (int page = 0; page < 2; ++page) {
        HGLOBAL dib = greyDib(24, 16, page);
        const int32_t r = EXPORT(tifLibrary, writetiffiledib)(file.c_str(), QXTIF_COMPRESS_LZW, 8, 1, dib, 0,
                                                             nullptr, 0);
        GlobalFree(dib);
        if (r != 1) return 2;
    }
    int32_t w = 0, h = 0, colours = 0;
    int16_t compression = 0, pages = 0, bits = 0;
    CALL("getinfo", EXPORT(tifLibrary, getinfo)(file.c_str(), 1, &w, &h, &compression, &colours, &pages, &bits));
    HGLOBAL dib = 0;
    CALL("read", EXPORT(tifLibrary, readtiffiledib)(file.c_str(), 8, 0, 1, &dib, 0, nullptr, 0));
    freeDib(dib);
    CALL("tags", EXPORT(tifLibrary, returntags)(file.c_str(), 0, 0, onTag));
    int16_t count = 0;
    int32_t value = 0;
    CALL("readtag", EXPORT(tifLibrary, readtag)(file.c_str(), 0, 256, &count, &value, nullptr));
    HGLOBAL grey = greyDib(24, 16, 7);
    CALL("append", EXPORT(tifLibrary, writetiffiledib)(file.c_str(), int16_t(QXTIF_COMPRESS_PACKBITS), 8, 1, grey, 0,
                                                         nullptr, 0));
    CALL("swap", EXPORT(tifLibrary, swappages)(file.c_str(), 0, 1));
    LPVOID image = nullptr;
    int32_t length = 0;
    CALL("stream", EXPORT(tifLibrary, writetiffiledibstream)(&image, &length, QXTIF_COMPRESS_GROUP4, 1, 0, grey, 0,
                                                             nullptr, 0));
    // The toolkit's exports: a colour DIB reduced to 256 colours.
    HGLOBAL colour = EXPORT(tifLibrary, DIB8To24)(grey);
    CALL("colour", colour ? 1 : -1);
    if (colour) {
        HGLOBAL reduced = 0;
        auto* header = static_cast<LPBITMAPINFOHEADER>(GlobalLock(colour));
        CALL("reduce", EXPORT(tifLibrary, ReduceDib2)(header, &reduced, 8, 1, 0, 0, nullptr) == 1 ? 1 : -1);
        GlobalUnlock(colour);
        freeDib(reduced);
        GlobalFree(colour);
    }
    GlobalFree(grey);
    std::printf("%s\n", results.c_str());
    std::printf("after=%d\n", EXPORT(tifLibrary, getinfo)(file.c_str(), 0, &w, &h, &compression, &colours, &pages,
                                                          &bits));
    return 0;
}

// ---- every new of the calls that end a save, in turn ----

using qxtest::bytesOf;
using qxtest::namesIn;
using qxtest::putBytes;

bool endsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The pixels of two DIBs are the same.
bool samePixels(HGLOBAL a, HGLOBAL b) {
    const auto* x = static_cast<const BITMAPINFOHEADER*>(GlobalLock(a));
    const auto* y = static_cast<const BITMAPINFOHEADER*>(GlobalLock(b));
    const auto bits = [](const BITMAPINFOHEADER* h) {
        const DWORD colours = h->biClrUsed ? h->biClrUsed : h->biBitCount <= 8 ? 1u << h->biBitCount : 0;
        return reinterpret_cast<const BYTE*>(h) + h->biSize + 4 * colours;
    };
    const bool same = x && y && x->biWidth == y->biWidth && x->biHeight == y->biHeight &&
                      x->biBitCount == y->biBitCount &&
                      std::memcmp(bits(x), bits(y), ((DWORD(x->biWidth) * x->biBitCount + 31) / 32) * 4 *
                                                        DWORD(x->biHeight)) == 0;
    if (x) GlobalUnlock(a);
    if (y) GlobalUnlock(b);
    return same;
}

// The file holds exactly these frames.
bool holdsFrames(const std::string& file, const std::vector<HGLOBAL>& frames) {
    HDICOM h = EXPORT(dcmLibrary, handlefromfile)(file.c_str());
    int16_t count = 0;
    if (!h) return false;
    EXPORT(dcmLibrary, handlereturninfo)(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, 0);
    EXPORT(dcmLibrary, handledestroy)(h);
    bool same = count == int16_t(frames.size());
    for (size_t k = 0; same && k < frames.size(); ++k) {
        HGLOBAL dib = 0;
        same = EXPORT(dcmLibrary, readfiledib)(file.c_str(), 0, 0, int16_t(k), &dib, 0, nullptr, 0) == 1 &&
               samePixels(dib, frames[k]);
        freeDib(dib);
    }
    return same;
}

struct SaveFaults {
    std::string folder, tmp, out, target, before, errors;
    std::vector<HGLOBAL> frames;  // the handles' frames
    HGLOBAL single = 0;           // writefiledib's
    int blocks = 0;               // the live blocks between two tries
    size_t files = 0;             // the open files between two tries
    int problems = 0, shown = 0;  // shown: those of the current call printed
    long at = 0;                  // the new that throws in the current try (0: none)

    void problem(const char* call, const std::string& what) {
        ++problems;
        if (++shown <= 10) std::printf("fault %s new %ld: %s\n", call, at, what.c_str());
        std::fflush(stdout);
    }

    // The call made with standard error in a file, whose text it leaves in `errors`.
    long caught(const std::function<long()>& call) {
        const std::string file = folder + "/errors.txt";
        std::fflush(stderr);
        const int saved = dup(2), to = open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        dup2(to, 2);
        close(to);
        const long r = call();
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        errors = bytesOf(file);
        return r;
    }

    // What a try left, against what its result says (a call of no frames
    // leaves the target as it was); the target and the temporary folder are
    // made as before for the next one.
    void check(const char* call, long r, const std::vector<HGLOBAL>& saved, bool mayKeep, int& kept) {
        if (PlatLiveHandleCount(0) != blocks) {
            problem(call, "live blocks " + std::to_string(PlatLiveHandleCount(0)) + ", not " +
                              std::to_string(blocks));
            blocks = PlatLiveHandleCount(0);  // each leak once
        }
        if (namesIn("/proc/self/fd").size() != files) {
            problem(call, "open files " + std::to_string(namesIn("/proc/self/fd").size()) + ", not " +
                              std::to_string(files));
            files = namesIn("/proc/self/fd").size();
        }
        if (at == 0 && r != 1) problem(call, "failed without a fault");
        std::string keptName;
        for (const std::string& name : namesIn(tmp)) {
            if (name.compare(0, 9, "QXDCMWRK.") == 0 && endsWith(name, ".dcm")) {
                keptName = tmp + "/" + name;
            } else {
                problem(call, "left in the temporary folder: " + name);
                std::remove((tmp + "/" + name).c_str());
            }
        }
        for (const std::string& name : namesIn(out))
            if (name != "target.dcm" && name != "first.dcm") {
                problem(call, "left beside the target: " + name);
                std::remove((out + "/" + name).c_str());
            }
        if (r == 1 && !saved.empty() && !holdsFrames(target, saved))
            problem(call, "success, and the target lacks the frames");
        if ((r != 1 || saved.empty()) && bytesOf(target) != before) problem(call, "the target changed");
        if (r != 1 && mayKeep) {
            // The frames are in the file kept, and its name in the message.
            if (keptName.empty() || errors.find("kept in \"" + keptName + "\"") == std::string::npos)
                problem(call, "failure, and no work file named as kept: " +
                                  errors.substr(errors.size() > 200 ? errors.size() - 200 : 0));
            else if (!holdsFrames(keptName, saved)) problem(call, "the kept work file lacks the frames");
        } else if (!keptName.empty()) {
            problem(call, "a work file kept: " + keptName);
        }
        if (!keptName.empty()) {
            ++kept;
            std::rename(keptName.c_str(), (folder + "/kept/" + call + "-" + std::to_string(at) + ".dcm").c_str());
        }
        if (bytesOf(target) != before) putBytes(target, before);
    }

    // A write handle of the frames, saved.
    HDICOM savedHandle(const char* file) {
        HDICOM h = file ? EXPORT(dcmLibrary, handlecreate_file)(file) : EXPORT(dcmLibrary, handlecreate_stream)();
        for (size_t k = 0; h && k < frames.size(); ++k) EXPORT(dcmLibrary, handlewritedib)(h, frames[k], int16_t(k));
        if (h && EXPORT(dcmLibrary, saveframes)(h) != 1) problem("setup", "saveframes failed");
        return h;
    }

    // Each new of one try in turn, until a try sees no more; the count of
    // the first, clean try's news.
    void everyNew(const char* call, const std::vector<HGLOBAL>& saved, bool mayKeep,
                  const std::function<long()>& attempt) {
        typedef void (*NewAt)(long);
        typedef long (*News)();
        const auto newAt = reinterpret_cast<NewAt>(dlsym(RTLD_DEFAULT, "qx_fault_new_at"));
        const auto news = reinterpret_cast<News>(dlsym(RTLD_DEFAULT, "qx_fault_news"));
        if (!newAt || !news) {
            problem(call, "no fault shim");
            return;
        }
        at = 0;
        shown = 0;
        newAt(0);
        int kept = 0;
        check(call, caught(attempt), saved, false, kept);
        const long clean = news();
        long failed = 0;
        for (at = 1;; ++at) {
            newAt(at);
            const long r = caught(attempt);
            const bool struck = news() >= at;
            check(call, r, saved, mayKeep, kept);
            if (r != 1) ++failed;
            if (!struck) break;
        }
        newAt(0);
        std::printf("%s news=%ld tries=%ld failed=%ld kept=%d\n", call, clean, at, failed, kept);
        std::fflush(stdout);
    }
};

int saves(const std::string& folder) {
    SaveFaults s;
    s.folder = folder;
    s.tmp = folder + "/tmp";
    s.out = folder + "/out";
    s.target = s.out + "/target.dcm";
    const std::string first = s.out + "/first.dcm";
    mkdir(s.out.c_str(), 0755);
    mkdir((folder + "/kept").c_str(), 0755);
    // A host with files of its own open: the library's descriptors have two
    // digits, as in most hosts.
    for (int fd = open("/dev/null", O_RDONLY); fd >= 0 && fd < 12; fd = open("/dev/null", O_RDONLY)) {
    }
    s.frames = {greyDib(24, 16, 11), greyDib(24, 16, 12)};
    s.single = greyDib(24, 16, 21);
    HGLOBAL old = greyDib(24, 16, 1);
    if (EXPORT(dcmLibrary, writefiledib)(s.target.c_str(), 0, old, 0, nullptr, 0) != 1) return 2;
    s.before = bytesOf(s.target);
    const std::vector<HGLOBAL> single{s.single}, none;

    const auto writeDib = [&] {
        return armed([&] { return EXPORT(dcmLibrary, writefiledib)(s.target.c_str(), 0, s.single, 0, nullptr, 0); });
    };
    const auto writeStream = [&] {
        void* block = nullptr;
        int32_t size = 0;
        const long r = armed([&] {
            return EXPORT(dcmLibrary, writefiledibstream)(&block, &size, 0, s.single, 0, nullptr, 0);
        });
        // The data handed over reads back; a failure hands nothing over.
        if (r == 1) {
            HGLOBAL dib = 0;
            if (EXPORT(dcmLibrary, readfiledibstream)(block, size, 0, 0, 0, &dib, 0, nullptr, 0) != 1 ||
                !samePixels(dib, s.single))
                s.problem("writefiledibstream", "the data handed over lacks the frame");
            freeDib(dib);
        } else if (block) {
            s.problem("writefiledibstream", "failure, and a block handed over");
        }
        if (block) {
            GlobalUnlock(GlobalHandle(block));
            GlobalFree(GlobalHandle(block));
        }
        return r;
    };
    const auto read = [&] {
        HGLOBAL dib = 0;
        const long r = armed([&] {
            return EXPORT(dcmLibrary, readfiledib)(s.target.c_str(), 0, 0, 0, &dib, 0, nullptr, 0);
        });
        if (r == 1 && !samePixels(dib, old)) s.problem("readfiledib", "the frame read differs");
        freeDib(dib);
        return r;
    };
    const auto destroy = [&] {
        HDICOM h = s.savedHandle(s.target.c_str());
        return armed([&] { return EXPORT(dcmLibrary, handledestroy)(h); });
    };
    const auto commit = [&] {
        HDICOM h = s.savedHandle(nullptr);
        const long r = armed([&] { return EXPORT(dcmLibrary, handlecommit_file)(h, s.target.c_str()); });
        if (EXPORT(dcmLibrary, handledestroy)(h) != 1) s.problem("handlecommit_file", "handledestroy failed");
        return r;
    };
    const auto commitAgain = [&] {
        HDICOM h = s.savedHandle(nullptr);
        if (EXPORT(dcmLibrary, handlecommit_file)(h, first.c_str()) != 1)
            s.problem("commitagain", "first commit failed");
        const long r = armed([&] { return EXPORT(dcmLibrary, handlecommit_file)(h, s.target.c_str()); });
        if (EXPORT(dcmLibrary, handledestroy)(h) != 1) s.problem("commitagain", "handledestroy failed");
        if (!holdsFrames(first, s.frames)) s.problem("commitagain", "the first target lacks the frames");
        return r;
    };
    // Once each before counting: what the library makes once is made.
    for (const std::function<long()>& attempt :
         std::vector<std::function<long()>>{writeDib, writeStream, read, destroy, commit, commitAgain}) {
        s.caught(attempt);
        putBytes(s.target, s.before);
    }
    s.blocks = PlatLiveHandleCount(0);
    s.files = namesIn("/proc/self/fd").size();
    s.everyNew("writefiledib", single, false, writeDib);
    s.everyNew("writefiledibstream", none, false, writeStream);
    s.everyNew("readfiledib", none, false, read);
    s.everyNew("handledestroy", s.frames, true, destroy);
    s.everyNew("handlecommit_file", s.frames, false, commit);
    s.everyNew("commitagain", s.frames, false, commitAgain);
    std::printf("problems=%d\n", s.problems);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string dir = argv[1];
    dcmLibrary = dlopen((dir + "/libQXDCM32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    tifLibrary = dlopen((dir + "/libQXTIF32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dcmLibrary || !tifLibrary) return 2;
    if (std::strcmp(argv[3], "dicom") == 0) return dicom(argv[2]);
    if (std::strcmp(argv[3], "tiff") == 0) return tiff(argv[2]);
    if (std::strcmp(argv[3], "saves") == 0) return saves(argv[2]);
    return 2;
}
