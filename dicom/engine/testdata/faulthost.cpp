// A small host of QXDCM32 that the fault tests run in a process of its own,
// under the fault shim or with its standard streams taken over:
//   faulthost commit TARGET UID|- [COPY]
//                                   save a new frame, commit to TARGET, destroy;
//                                   with COPY, the target's bytes go there
//                                   between the commit and the destroy, and
//                                   the temporary folder's files and the
//                                   target's siblings as they were then follow
//                                   the results ("work=NAME:MODE,... beside=...")
//   faulthost write TARGET          writefiledib of a new frame to TARGET
//   faulthost destroy TARGET        save a new frame, destroy (its commit to
//                                   TARGET)
//   faulthost resave FILE           load FILE, delete frame 0, save over FILE
//   faulthost streams RESULTS       the calls that once read standard input or
//                                   wrote standard output, with standard input
//                                   an open pipe holding "DATA"
//   faulthost reads KIND FILE       the reads of FILE that a host makes (KIND:
//                                   read, load, save, resave, replace),
//                                   stopping at the first that fails
//   faulthost folder FILE           a read handle on FILE whose name becomes a
//                                   folder before the next calls
//   faulthost open NAME             a read handle and a whole read of NAME
//   faulthost hold TARGET READY GO  a saved write handle on TARGET that makes
//                                   READY and waits for GO before its commit
// Each prints its results as "name=value" words (streams: into RESULTS).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "qxdcm32.h"

namespace {

void* lib = nullptr;

template <class F>
F bind(const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
}

// An export of the loaded library, typed as the public header declares it.
#define EXPORT(name) bind<decltype(&::name)>(#name)

// A grey 8-bit DIB of w x h with a pattern.
HGLOBAL greyDib(int w, int h) {
    const DWORD stride = DWORD(w + 3) & ~3u;
    HGLOBAL d = GlobalAlloc(GHND, 40 + 1024 + stride * DWORD(h));
    BYTE* p = static_cast<BYTE*>(GlobalLock(d));
    *reinterpret_cast<BITMAPINFOHEADER*>(p) = BITMAPINFOHEADER{40, w, h, 1, 8, BI_RGB, 0, 0, 0, 256, 0};
    for (int i = 0; i < 256; ++i) p[40 + 4 * i] = p[41 + 4 * i] = p[42 + 4 * i] = BYTE(i);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[40 + 1024 + DWORD(y) * stride + DWORD(x)] = BYTE(x * 7 + y * 3);
    GlobalUnlock(d);
    return d;
}


// The files of `folder` whose names begin with `start`, with their modes:
// "NAME:MODE," each, in the folder's order.
std::string listing(const std::string& folder, const std::string& start) {
    std::string out;
    DIR* d = opendir(folder.c_str());
    if (!d) return out;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        struct stat st {};
        if (name.compare(0, start.size(), start) != 0 || name == "." || name == "..") continue;
        if (::stat((folder + "/" + name).c_str(), &st) != 0) continue;
        char mode[16];
        std::snprintf(mode, sizeof mode, "%o", unsigned(st.st_mode & 07777));
        out += name + ":" + mode + ",";
    }
    closedir(d);
    return out;
}

int commit(const char* target, const char* uid, const char* copy) {
    HGLOBAL h = EXPORT(handlecreate_file)(target);
    if (!h) return 2;
    if (std::strcmp(uid, "-") != 0) EXPORT(handlesetvaluestring)(h, 0x0002, 0x0010, uid);
    HGLOBAL dib = greyDib(200, 150);
    const int added = EXPORT(handlewritedib)(h, dib, 0);
    GlobalFree(dib);
    const int saved = EXPORT(saveframes)(h);
    const int committed = EXPORT(handlecommit_file)(h, target);
    std::string between;
    if (copy) {
        std::ofstream(copy, std::ios::binary) << std::ifstream(target, std::ios::binary).rdbuf();
        const std::string name = target, folder = name.substr(0, name.find_last_of('/'));
        const char* work = std::getenv("TMPDIR");
        between = " work=" + listing(work ? work : "/tmp", "") +
                  " beside=" + listing(folder, name.substr(folder.size() + 1) + ".");
    }
    const int destroyed = EXPORT(handledestroy)(h);
    std::printf("add=%d save=%d commit=%d destroy=%d%s\n", added, saved, committed, destroyed, between.c_str());
    return 0;
}

int destroy(const char* target) {
    HGLOBAL h = EXPORT(handlecreate_file)(target);
    if (!h) return 2;
    HGLOBAL dib = greyDib(60, 40);
    const int added = EXPORT(handlewritedib)(h, dib, 0);
    GlobalFree(dib);
    const int saved = EXPORT(saveframes)(h);
    std::printf("add=%d save=%d destroy=%d\n", added, saved, EXPORT(handledestroy)(h));
    return 0;
}

int writeFile(const char* target) {
    HGLOBAL dib = greyDib(60, 40);
    std::printf("write=%d\n", EXPORT(writefiledib)(target, 0, dib, 0, nullptr, 0));
    GlobalFree(dib);
    return 0;
}

int resave(const char* file) {
    HGLOBAL h = EXPORT(handlefromfile)(file);
    if (!h) return 2;
    const int loaded = EXPORT(loadframes)(h);
    const int left = EXPORT(deleteframe)(h, 0);
    const int saved = EXPORT(saveframes)(h);
    const int destroyed = EXPORT(handledestroy)(h);
    std::printf("load=%d left=%d save=%d destroy=%d\n", loaded, left, saved, destroyed);
    return 0;
}

int streams(const char* results) {
    // Standard input: a pipe that stays open, holding four bytes.
    int fds[2];
    if (pipe(fds) != 0 || write(fds[1], "DATA", 4) != 4 || dup2(fds[0], 0) < 0) return 2;
    FILE* out = std::fopen(results, "w");
    if (!out) return 2;
    HGLOBAL s = EXPORT(handlecreate_stream)();
    char pi[17] = {};
    Int16 w = 0, h = 0, bits = 0, planes = 0, colours = 0, frames = 0;
    auto info = EXPORT(handlereturninfo);
    auto value = EXPORT(handlereturnvalue);
    std::fprintf(out, "info-empty=%d ", info(s, pi, &w, &h, &bits, &planes, &colours, &frames, 0));
    Int32 number = 0;
    char text[65] = {};
    std::fprintf(out, "value-empty=%d ", value(s, 0x0028, 0x0010, 64, text, &number, nullptr));
    HGLOBAL dib = greyDib(30, 20);
    std::fprintf(out, "add=%d ", EXPORT(handlewritedib)(s, dib, 0));
    const int described = info(s, pi, &w, &h, &bits, &planes, &colours, &frames, 0);
    std::fprintf(out, "info=%d:%dx%d:%d:%s ", described, w, h, frames, pi);
    const int rows = value(s, 0x0028, 0x0010, 64, text, &number, nullptr);
    std::fprintf(out, "rows=%d:%d ", rows, int(number));
    const int photometric = value(s, 0x0028, 0x0004, 64, text, &number, nullptr);
    std::fprintf(out, "photometric=%d:%s ", photometric, text);
    HGLOBAL read = 0;
    std::fprintf(out, "read=%d ", EXPORT(readfiledib_handle)(s, 0, 0, 0, &read, 0, nullptr, 0));
    if (read) GlobalFree(read);
    EXPORT(handledestroy)(s);

    // A handle made from memory: its save is refused, nothing goes to standard output.
    void* block = nullptr;
    Int32 size = 0;
    const int made = EXPORT(writefiledibstream)(&block, &size, 0, dib, 0, nullptr, 0);
    HGLOBAL m = made == 1 ? EXPORT(handlefromstream)(block, size) : HGLOBAL(0);
    std::fprintf(out, "memory=%d ", m ? 1 : 0);
    if (m) {
        std::fprintf(out, "load=%d ", EXPORT(loadframes)(m));
        std::fprintf(out, "save=%d ", EXPORT(saveframes)(m));
        EXPORT(handledestroy)(m);
    }
    GlobalFree(dib);
    // What is still in the pipe.
    std::fflush(stdout);
    fcntl(0, F_SETFL, O_NONBLOCK);
    char left[8] = {};
    const ssize_t n = ::read(0, left, sizeof left);
    std::fprintf(out, "stdin=%s\n", n > 0 ? std::string(left, size_t(n)).c_str() : "(empty)");
    std::fclose(out);
    return 0;
}


// The read of a whole file, of a handle's description and values, a load, a
// save over the source and a replace, as a host makes them one after the
// other; each result is printed, and a host stops at the first failure.
int reads(const std::string& kind, const char* file) {
    HGLOBAL dib = 0;
    if (kind == "read") {
        const int r = EXPORT(readfiledib)(file, 0, 0, 0, &dib, 0, nullptr, 0);
        std::printf("read=%d\n", r);
        if (dib) GlobalFree(dib);
        return 0;
    }
    HGLOBAL h = EXPORT(handlefromfile)(file);
    std::printf("open=%d", h ? 1 : -1);
    if (!h) return std::printf("\n"), 0;
    // Loading answers its number of frames, 0 when it failed.
    auto done = [&](const char* name, int r) {
        std::printf(" %s=%d", name, r);
        return std::strcmp(name, "load") == 0 ? r > 0 : r >= 0;
    };
    char pi[17] = {};
    Int16 w = 0, ht = 0, bits = 0, planes = 0, colours = 0, frames = 0;
    char text[65] = {};
    Int32 number = 0;
    bool ok = done("info", EXPORT(handlereturninfo)(h, pi, &w, &ht, &bits, &planes, &colours, &frames, 0)) &&
              done("value", EXPORT(handlereturnvalue)(h, 0x0010, 0x0010, 64, text, &number, nullptr)) &&
              done("load", EXPORT(loadframes)(h));
    if (ok && kind == "save") ok = done("save", EXPORT(saveframes)(h));
    if (ok && kind == "resave") ok = done("left", EXPORT(deleteframe)(h, 0)) && done("save", EXPORT(saveframes)(h));
    if (ok && kind == "replace") {
        HGLOBAL grey = greyDib(w, ht);
        ok = done("replace", EXPORT(replaceframedib)(h, 0, 0, grey)) &&
             done("save", EXPORT(saveframes)(h));
        GlobalFree(grey);
    }
    std::printf(" destroy=%d\n", EXPORT(handledestroy)(h));
    return 0;
}

// A read handle whose file is replaced by a folder between two calls.
int folder(const char* file) {
    HGLOBAL h = EXPORT(handlefromfile)(file);
    if (!h) return 2;
    const std::string moved = std::string(file) + ".moved";
    if (std::rename(file, moved.c_str()) != 0 || mkdir(file, 0755) != 0) return 2;
    char pi[17] = {};
    Int16 w = 0, ht = 0, bits = 0, planes = 0, colours = 0, frames = 0;
    std::printf("info=%d", EXPORT(handlereturninfo)(h, pi, &w, &ht, &bits, &planes, &colours, &frames, 0));
    char text[65] = {};
    Int32 number = 0;
    std::printf(" value=%d", EXPORT(handlereturnvalue)(h, 0x0010, 0x0010, 64, text, &number, nullptr));
    std::printf(" load=%d", EXPORT(loadframes)(h));
    std::printf(" save=%d", EXPORT(saveframes)(h));
    HGLOBAL read = 0;
    std::printf(" read=%d", EXPORT(readfiledib_handle)(h, 0, 0, 0, &read, 0, nullptr, 0));
    if (read) GlobalFree(read);
    std::printf(" destroy=%d\n", EXPORT(handledestroy)(h));
    return 0;
}

// The two reads of a name that a host starts with.
int open(const char* name) {
    HGLOBAL h = EXPORT(handlefromfile)(name);
    std::printf("open=%d", h ? 1 : -1);
    if (h) EXPORT(handledestroy)(h);
    HGLOBAL dib = 0;
    std::printf(" read=%d\n", EXPORT(readfiledib)(name, 0, 0, 0, &dib, 0, nullptr, 0));
    if (dib) GlobalFree(dib);
    return 0;
}

// A host whose handle is in use while another one works: saved, then
// waiting (30 s at most) for the word to commit.
int hold(const char* target, const char* ready, const char* go) {
    HGLOBAL h = EXPORT(handlecreate_file)(target);
    if (!h) return 2;
    HGLOBAL dib = greyDib(20, 10);
    const int added = EXPORT(handlewritedib)(h, dib, 0);
    GlobalFree(dib);
    const int saved = EXPORT(saveframes)(h);
    FILE* f = std::fopen(ready, "w");
    if (!f) return 2;
    std::fclose(f);
    for (int i = 0; i < 3000 && access(go, F_OK) != 0; ++i) usleep(10000);
    const int committed = EXPORT(handlecommit_file)(h, target);
    const int destroyed = EXPORT(handledestroy)(h);
    std::printf("add=%d save=%d commit=%d destroy=%d\n", added, saved, committed, destroyed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    lib = dlopen(QX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const std::string what = argv[1];
    if (what == "commit" && argc >= 4) return commit(argv[2], argv[3], argc >= 5 ? argv[4] : nullptr);
    if (what == "write") return writeFile(argv[2]);
    if (what == "destroy") return destroy(argv[2]);
    if (what == "resave") return resave(argv[2]);
    if (what == "streams") return streams(argv[2]);
    if (what == "reads" && argc >= 4) return reads(argv[2], argv[3]);
    if (what == "folder") return folder(argv[2]);
    if (what == "open") return open(argv[2]);
    if (what == "hold" && argc >= 5) return hold(argv[2], argv[3], argv[4]);
    return 2;
}
