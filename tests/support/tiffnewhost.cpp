// A host of QXTIF32 that makes every operator new of one export throw in
// turn, in this one process, under the fault shim (tests/support/faultshim.c,
// qx_fault_new_at), and prints a line "fault ..." for each try that leaves
// something behind: a live global block, bitmap, palette or device context,
// an open descriptor, a view of a file of FOLDER left mapped, a lock on the
// caller's memory image or DIB, a file beside the target or in the temporary
// folder; or that fails with its target or memory image changed or with
// something handed out, or after which the same call, made again without a
// fault, does not give what the fault-free call gave. It ends with a line
// "EXPORT news=N tries=N failed=N" and "problems=N".
//   qx_tiffnewhost LIBDIR FOLDER EXPORT
// FOLDER holds plain.tif, three pages with a text tag on the first, which
// the test made with libtiff's tools; the host adds its own file, kit.tif,
// and works in FOLDER/out.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "include/qxtif32.h"
#include "platform/plat.h"
#include "tests/support/faulthosts.h"
#include "tests/support/hostfiles.h"

namespace {

void* library = nullptr;

#define EXPORT(f) reinterpret_cast<decltype(&::f)>(dlsym(library, #f))

typedef void (*ArmFn)(int);
typedef void (*NewAtFn)(long);
typedef long (*NewsFn)();
ArmFn arm = nullptr;
NewAtFn newAt = nullptr;
NewsFn news = nullptr;

using qxtest::bytesOf;
using qxtest::greyDib;
using qxtest::namesIn;
using qxtest::putBytes;

// The process's mappings of files below the folder.
int viewsOf(const std::string& folder) {
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);)
        if (line.find(folder) != std::string::npos) ++n;
    return n;
}

UINT locksOf(HGLOBAL h) { return h ? GlobalFlags(h) & GMEM_LOCKCOUNT : 0; }

// The header, colour table and rows of a DIB, freed.
std::string takeDib(HGLOBAL dib) {
    if (!dib) return "";
    std::string made = "-";
    if (const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib))) {
        const DWORD colours = h->biClrUsed ? h->biClrUsed : h->biBitCount <= 8 ? 1u << h->biBitCount : 0;
        const size_t rows = size_t(h->biHeight < 0 ? -h->biHeight : h->biHeight);
        const size_t n = h->biSize + 4 * size_t(colours) + (size_t(h->biWidth) * h->biBitCount + 31) / 32 * 4 * rows;
        made = n <= GlobalSize(dib) ? std::string(reinterpret_cast<const char*>(h), n) : "too short";
        GlobalUnlock(dib);
    }
    GlobalFree(dib);
    return "dib:" + made;
}

// The size and pixels of a bitmap and the size of its palette, both deleted.
std::string takeBitmap(HBITMAP bitmap, HPALETTE palette) {
    std::string made;
    if (bitmap) {
        BITMAP bm{};
        GetObjectA(bitmap, sizeof bm, &bm);
        made += "bitmap:" + std::to_string(bm.bmWidth) + "x" + std::to_string(bm.bmHeight) + ":";
        for (int y = 0; y < bm.bmHeight; ++y)
            for (int x = 0; x < bm.bmWidth; ++x) made += std::to_string(PlatGetBitmapPixel(bitmap, x, y)) + ",";
        DeleteObject(bitmap);
    }
    if (palette) {
        WORD entries = 0;
        GetObjectA(palette, sizeof entries, &entries);
        made += " palette:" + std::to_string(entries);
        DeleteObject(palette);
    }
    return made;
}

// The bytes of a memory image handed back, its block freed.
std::string takeImage(void* image, int32_t length) {
    if (!image) return "";
    HGLOBAL h = GlobalHandle(image);
    std::string made = "image:" + std::string(static_cast<const char*>(image), size_t(length > 0 ? length : 0));
    GlobalUnlock(h);
    GlobalFree(h);
    return made;
}

std::string tagsSeen;
void CDECL_CB onTag(uint16_t tag, uint16_t count, int32_t value, BYTE* data, int32_t) {
    arm(0);  // the host's own news
    tagsSeen += std::to_string(tag) + ":" + std::to_string(count) + ":" + std::to_string(value);
    if (data) {
        tagsSeen += ":" + std::string(reinterpret_cast<const char*>(data));
        HGLOBAL h = GlobalHandle(data);
        GlobalUnlock(h);
        GlobalFree(h);
    }
    tagsSeen += ";";
    arm(1);
}

// What one call gave: its result, what it handed out (freed since), and the
// lock counts of the caller's image block and DIB right after it.
struct Outcome {
    long r = 0;
    std::string made;
    UINT imageLocks = 0, dibLocks = 0;
};

// A memory image of the caller's: a locked block holding a file's bytes.
struct CallerImage {
    HGLOBAL block = 0;
    void* image = nullptr;
    int32_t length = 0;
    explicit CallerImage(const std::string& bytes) {
        block = GlobalAlloc(GHND, DWORD(bytes.size()));
        image = GlobalLock(block);
        std::memcpy(image, bytes.data(), bytes.size());
        length = int32_t(bytes.size());
    }
    ~CallerImage() {
        HGLOBAL h = image ? GlobalHandle(image) : 0;
        if (h) {
            GlobalUnlock(h);
            GlobalFree(h);
        }
    }
    std::string bytes() const {
        return image ? std::string(static_cast<const char*>(image), size_t(length)) : std::string();
    }
};

// The problems of an export printed at most (QX_SHOW_PROBLEMS: another number).
long kShown = 10;

struct Host {
    std::string folder, out, tmp, target;
    std::string before;       // the target's or the memory image's bytes before each call
    bool onImage = false;     // the export works on a memory image of `before`
    HGLOBAL dib = 0;          // the DIB writers' page
    HBITMAP bitmap = 0;       // the DDB writers' page
    int problems = 0, shown = 0;
    long at = 0;
    const char* name = "";

    void problem(const std::string& what) {
        ++problems;
        if (++shown <= kShown) std::printf("fault %s new %ld: %s\n", name, at, what.c_str());
        std::fflush(stdout);
    }

    // What lives between two calls. The layer keeps up to four views that
    // were unmapped, each with a descriptor of its own, for a later view of
    // the same bytes (platform/filemapping.cpp), and drops them as it sees
    // fit: the descriptors are counted without them, and the views checked
    // apart (viewsKept).
    std::map<std::string, long> counts() const {
        const long views = viewsOf(folder);
        return {{"blocks", PlatLiveHandleCount(0)},
                {"bitmaps", PlatLiveHandleCount(OBJ_BITMAP)},
                {"palettes", PlatLiveHandleCount(OBJ_PAL)},
                {"device contexts", PlatLiveHandleCount(OBJ_DC) + PlatLiveHandleCount(OBJ_MEMDC)},
                {"open descriptors", long(namesIn("/proc/self/fd").size()) - views}};
    }
    // No more views than the layer keeps: none is left mapped.
    static constexpr long viewsKept = 4;
};

Host host;

#define ARMED(expression) qxtest::armedCall(arm, [&] { return (expression); })

// Runs the export's call on the target or on a caller's image, either made
// of `before` first; `after` receives their bytes after the call.
using Call = std::function<long(CallerImage* image, std::string& made)>;

Outcome run(const Call& call, std::string& after) {
    Outcome o;
    if (host.onImage) {
        CallerImage image(host.before);
        o.r = call(&image, o.made);
        // The host's own lock (a pack frees the block for another).
        o.imageLocks = image.image ? locksOf(GlobalHandle(image.image)) : 1;
        after = image.bytes();
    } else {
        putBytes(host.target, host.before);
        o.r = call(nullptr, o.made);
        after = bytesOf(host.target);
    }
    o.dibLocks = locksOf(host.dib);
    return o;
}

// Every new of the call in turn, each try checked against the fault-free one.
void everyNew(const Call& call) {
    std::string cleanAfter, after;
    newAt(0);
    const Outcome clean = run(call, cleanAfter);
    const long cleanNews = news();
    if (clean.r != 1) host.problem("failed without a fault: " + std::to_string(clean.r));
    if ((host.onImage && clean.imageLocks != 1) || clean.dibLocks != 0)
        host.problem("a block left locked without a fault");
    std::map<std::string, long> live = host.counts();
    long failed = 0;
    for (host.at = 1;; ++host.at) {
        newAt(host.at);
        const Outcome o = run(call, after);
        const bool struck = news() >= host.at;
        newAt(0);
        if (viewsOf(host.folder) > Host::viewsKept)
            host.problem("mapped views " + std::to_string(viewsOf(host.folder)));
        for (const auto& [what, count] : host.counts())
            if (count != live.at(what)) {
                host.problem(what + " " + std::to_string(count) + ", not " + std::to_string(live.at(what)));
                live[what] = count;  // each leak once
            }
        if (o.imageLocks != clean.imageLocks) host.problem("the memory image's block left locked");
        if (o.dibLocks != clean.dibLocks) host.problem("the DIB's block left locked");
        for (const std::string& n : namesIn(host.out))
            if (n != "image.tif") {
                host.problem("left beside the target: " + n);
                std::remove((host.out + "/" + n).c_str());
            }
        for (const std::string& n : namesIn(host.tmp)) {
            host.problem("left in the temporary folder: " + n);
            std::remove((host.tmp + "/" + n).c_str());
        }
        // A success may differ from the fault-free one where the library
        // makes do without the memory (a tag's text left out, a palette of
        // its own), so only a failure is held to what was there.
        if (o.r != 1) {
            ++failed;
            if (after != host.before) host.problem("failure, and the file or image changed");
            if (!o.made.empty()) host.problem("failure, and something handed out");
        }
        // The same call again, without a fault.
        const Outcome again = run(call, after);
        if (again.r != clean.r || again.made != clean.made || after != cleanAfter)
            host.problem("the call made again gives " + std::to_string(again.r) + ", not what it gave before");
        if (!struck) break;
    }
    newAt(0);
    std::printf("%s news=%ld tries=%ld failed=%ld\n", host.name, cleanNews, host.at, failed);
    std::fflush(stdout);
}

// The exports, each with its call on the target or the caller's image.
struct Export {
    const char* name;
    bool onImage;
    bool packed;  // on the file with page 1 deleted, whose pack has work to do
    bool kit;     // on the kit's own file, whose pages begin with NewSubfileType
    Call call;
};

std::vector<Export> exportsOf() {
    const char* t = host.target.c_str();
    const int16_t lzw = QXTIF_COMPRESS_LZW, packbits = QXTIF_COMPRESS_PACKBITS, g4 = QXTIF_COMPRESS_GROUP4,
                  huffman = QXTIF_COMPRESS_MODCCITT, none = QXTIF_COMPRESS_NONE, g3 = QXTIF_COMPRESS_GROUP3;
    auto info = [](long r, int32_t w, int32_t h, int16_t c, int32_t map, int16_t pages, int16_t bits,
                   std::string& made) {
        if (w || h || c || map || pages || bits)
            made = "info:" + std::to_string(w) + "," + std::to_string(h) + "," + std::to_string(c) + "," +
                   std::to_string(map) + "," + std::to_string(pages) + "," + std::to_string(bits);
        return r;
    };
    auto tag = [](long r, int16_t count, int32_t value, BYTE* data, std::string& made) {
        if (count != -1 || value != -1) made = "tag:" + std::to_string(count) + "," + std::to_string(value);
        if (data && data != reinterpret_cast<BYTE*>(1)) {
            made += std::string(":") + reinterpret_cast<const char*>(data);
            HGLOBAL h = GlobalHandle(data);
            GlobalUnlock(h);
            GlobalFree(h);
        }
        return r;
    };
    // A stream writer's call on the caller's image (or none), with what it
    // hands back; a failure must leave the caller's pointer and length.
    auto written = [](CallerImage* image, std::string& made, const std::function<long(void**, int32_t*)>& f) {
        void* pointer = image ? image->image : nullptr;
        int32_t length = image ? image->length : 0;
        const long r = f(&pointer, &length);
        if (r != 1) {
            if (pointer != (image ? image->image : nullptr) || length != (image ? image->length : 0))
                made = "pointer or length changed";
            return r;
        }
        // Locked once for the caller, the caller's own lock aside.
        const HGLOBAL block = GlobalHandle(pointer);
        const UINT locks = locksOf(block) - (image && block == image->block ? 1 : 0);
        if (locks != 1) host.problem("the image handed back locked " + std::to_string(locks) + " times");
        if (image && GlobalHandle(pointer) == image->block) {
            // The caller's block, grown: the pointer is locked once more for the caller.
            made = "image:" + std::string(static_cast<const char*>(pointer), size_t(length));
            GlobalUnlock(image->block);
            image->image = pointer;
        } else {
            made = takeImage(pointer, length);
            // A pack frees the caller's block for the one it hands back.
            if (image && GlobalFlags(image->block) == GMEM_INVALID_HANDLE) image->image = nullptr;
        }
        return r;
    };
    return {
        {"readtiffiledib", false, false, false,
         [=](CallerImage*, std::string& made) {
             HGLOBAL d = 0;
             const long r = ARMED(EXPORT(readtiffiledib)(t, 8, 0, 0, &d, 0, nullptr, 0));
             made = takeDib(d);
             return r;
         }},
        {"readtiffiledibstream", true, false, false,
         [=](CallerImage* image, std::string& made) {
             HGLOBAL d = 0;
             const long r =
                 ARMED(EXPORT(readtiffiledibstream)(image->image, image->length, 24, 1, 1, &d, 0, nullptr, 0));
             made = takeDib(d);
             return r;
         }},
        {"readtiffile", false, false, false,
         [=](CallerImage*, std::string& made) {
             HBITMAP b = 0;
             HPALETTE p = 0;
             const long r = ARMED(EXPORT(readtiffile)(t, 8, 0, 2, 100, &b, &p, 0, nullptr, 0));
             made = takeBitmap(b, p);
             return r;
         }},
        {"readtiffilestream", true, false, true,
         [=](CallerImage* image, std::string& made) {
             HBITMAP b = 0;
             HPALETTE p = 0;
             const long r =
                 ARMED(EXPORT(readtiffilestream)(image->image, image->length, 8, 0, 0, 50, &b, &p, 0, nullptr, 0));
             made = takeBitmap(b, p);
             return r;
         }},
        {"getinfo", false, false, false,
         [=](CallerImage*, std::string& made) {
             int32_t w = 0, h = 0, map = 0;
             int16_t c = 0, pages = 0, bits = 0;
             const long r = ARMED(EXPORT(getinfo)(t, 1, &w, &h, &c, &map, &pages, &bits));
             return info(r, w, h, c, map, pages, bits, made);
         }},
        {"getinfostream", true, false, false,
         [=](CallerImage* image, std::string& made) {
             int32_t w = 0, h = 0, map = 0;
             int16_t c = 0, pages = 0, bits = 0;
             const long r =
                 ARMED(EXPORT(getinfostream)(image->image, image->length, 2, &w, &h, &c, &map, &pages, &bits));
             return info(r, w, h, c, map, pages, bits, made);
         }},
        {"returntags", false, false, false,
         [=](CallerImage*, std::string& made) {
             tagsSeen.clear();
             const long r = ARMED(EXPORT(returntags)(t, 0, 0, onTag));
             made = tagsSeen;
             return r;
         }},
        {"returntagsstream", true, false, false,
         [=](CallerImage* image, std::string& made) {
             tagsSeen.clear();
             const long r = ARMED(EXPORT(returntagsstream)(image->image, image->length, 0, 0, onTag));
             made = tagsSeen;
             return r;
         }},
        {"readtag", false, false, false,
         [=](CallerImage*, std::string& made) {
             int16_t count = -1;
             int32_t value = -1;
             BYTE* data = reinterpret_cast<BYTE*>(1);  // the text asked for
             const long r = ARMED(EXPORT(readtag)(t, 0, 270, &count, &value, &data));
             return tag(r, count, value, data, made);
         }},
        {"readtagstream", true, false, false,
         [=](CallerImage* image, std::string& made) {
             int16_t count = -1;
             int32_t value = -1;
             BYTE* data = reinterpret_cast<BYTE*>(1);
             const long r = ARMED(EXPORT(readtagstream)(image->image, image->length, 0, 270, &count, &value, &data));
             return tag(r, count, value, data, made);
         }},
        {"writetag", false, false, false,
         [=](CallerImage*, std::string&) { return ARMED(EXPORT(writetag)(t, 0, 257, 8)); }},
        {"writetagstream", true, false, false,
         [=](CallerImage* image, std::string&) {
             return ARMED(EXPORT(writetagstream)(image->image, image->length, 1, 257, 8));
         }},
        {"writetagstring", false, false, false,
         [=](CallerImage*, std::string&) { return ARMED(EXPORT(writetagstring)(t, 0, 270, "Changed")); }},
        {"writetagstringstream", true, false, false,
         [=](CallerImage* image, std::string&) {
             return ARMED(EXPORT(writetagstringstream)(image->image, image->length, 0, 270, "Changed"));
         }},
        {"swappages", false, false, false,
         [=](CallerImage*, std::string&) { return ARMED(EXPORT(swappages)(t, 0, 2)); }},
        {"swappagesstream", true, false, false,
         [=](CallerImage* image, std::string&) {
             return ARMED(EXPORT(swappagesstream)(image->image, image->length, 0, 2));
         }},
        {"movepage", false, false, false,
         [=](CallerImage*, std::string&) { return ARMED(EXPORT(movepage)(t, 0, 2)); }},
        {"movepagestream", true, false, false,
         [=](CallerImage* image, std::string&) {
             return ARMED(EXPORT(movepagestream)(image->image, image->length, 0, 2));
         }},
        {"deletepage", false, false, false,
         [=](CallerImage*, std::string&) { return ARMED(EXPORT(deletepage)(t, 0)); }},
        {"deletepagestream", true, false, true,
         [=](CallerImage* image, std::string&) {
             return ARMED(EXPORT(deletepagestream)(image->image, image->length, 0));
         }},
        {"packtiff", false, true, false,
         [=](CallerImage*, std::string&) { return ARMED(EXPORT(packtiff)(t, 0, nullptr)); }},
        {"packtiffstream", true, true, false,
         [=](CallerImage* image, std::string& made) {
             return written(image, made, [&](void** p, int32_t* n) {
                 return ARMED(EXPORT(packtiffstream)(p, n, 0, nullptr));
             });
         }},
        {"writetiffiledib", false, false, false,
         [=](CallerImage*, std::string&) {
             return ARMED(EXPORT(writetiffiledib)(t, lzw, 8, 1, host.dib, 0, nullptr, 0));
         }},
        {"writetiffiledibpage", false, false, false,
         [=](CallerImage*, std::string&) {
             return ARMED(EXPORT(writetiffiledibpage)(t, packbits, 8, 1, host.dib, 0, nullptr, 0));
         }},
        {"writetiffiledibpagereplace", false, false, false,
         [=](CallerImage*, std::string&) {
             return ARMED(EXPORT(writetiffiledibpagereplace)(t, g4, 1, 1, host.dib, 0, nullptr, 0));
         }},
        {"writetiffile", false, false, false,
         [=](CallerImage*, std::string&) {
             return ARMED(EXPORT(writetiffile)(t, huffman, 1, 0, host.bitmap, 0, 0, nullptr, 0));
         }},
        {"writetiffilepage", false, false, false,
         [=](CallerImage*, std::string&) {
             return ARMED(EXPORT(writetiffilepage)(t, none, 24, 0, host.bitmap, 0, 0, nullptr, 0));
         }},
        {"writetiffilepagereplace", false, false, false,
         [=](CallerImage*, std::string&) {
             return ARMED(EXPORT(writetiffilepagereplace)(t, lzw, 8, 2, host.bitmap, 0, 0, nullptr, 0));
         }},
        {"writetiffiledibstream", false, false, false,
         [=](CallerImage*, std::string& made) {
             return written(nullptr, made, [&](void** p, int32_t* n) {
                 return ARMED(EXPORT(writetiffiledibstream)(p, n, g4, 1, 0, host.dib, 0, nullptr, 0));
             });
         }},
        {"writetiffiledibpagestream", true, false, false,
         [=](CallerImage* image, std::string& made) {
             return written(image, made, [&](void** p, int32_t* n) {
                 return ARMED(EXPORT(writetiffiledibpagestream)(p, n, packbits, 4, 1, host.dib, 0, nullptr, 0));
             });
         }},
        {"writetiffiledibpagereplacestream", true, false, false,
         [=](CallerImage* image, std::string& made) {
             return written(image, made, [&](void** p, int32_t* n) {
                 return ARMED(EXPORT(writetiffiledibpagereplacestream)(p, n, g3, 1, 0, host.dib, 0, nullptr, 0));
             });
         }},
        {"writetiffilestream", true, false, false,
         [=](CallerImage* image, std::string& made) {
             return written(image, made, [&](void** p, int32_t* n) {
                 return ARMED(EXPORT(writetiffilestream)(p, n, lzw, 24, 1, host.bitmap, 0, 0, nullptr, 0));
             });
         }},
        {"writetiffilepagestream", true, false, false,
         [=](CallerImage* image, std::string& made) {
             return written(image, made, [&](void** p, int32_t* n) {
                 return ARMED(EXPORT(writetiffilepagestream)(p, n, none, 8, 0, host.bitmap, 0, 0, nullptr, 0));
             });
         }},
        {"writetiffilepagereplacestream", true, false, false,
         [=](CallerImage* image, std::string& made) {
             return written(image, made, [&](void** p, int32_t* n) {
                 return ARMED(EXPORT(writetiffilepagereplacestream)(p, n, packbits, 8, 2, host.bitmap, 0, 0, nullptr,
                                                                   0));
             });
         }},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    if (const char* shown = std::getenv("QX_SHOW_PROBLEMS")) kShown = std::atol(shown);
    library = dlopen((std::string(argv[1]) + "/libQXTIF32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    arm = reinterpret_cast<ArmFn>(dlsym(RTLD_DEFAULT, "qx_fault_arm"));
    newAt = reinterpret_cast<NewAtFn>(dlsym(RTLD_DEFAULT, "qx_fault_new_at"));
    news = reinterpret_cast<NewsFn>(dlsym(RTLD_DEFAULT, "qx_fault_news"));
    if (!library || !arm || !newAt || !news) return 2;
    host.folder = argv[1 + 1];
    host.out = host.folder + "/out";
    host.tmp = host.folder + "/tmp";
    host.target = host.out + "/image.tif";
    mkdir(host.out.c_str(), 0755);
    mkdir(host.tmp.c_str(), 0755);

    // The pages to write: a DIB, and a bitmap made of another one.
    host.dib = greyDib(24, 16, 7);
    {
        HGLOBAL colour = EXPORT(DIB8To24)(host.dib);
        auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(colour));
        BITMAPINFO bi{};
        bi.bmiHeader = *h;
        HDC screen = GetDC(0);
        host.bitmap = CreateDIBitmap(screen, h, CBM_INIT, reinterpret_cast<BYTE*>(h) + h->biSize, &bi,
                                     DIB_RGB_COLORS);
        ReleaseDC(0, screen);
        GlobalUnlock(colour);
        GlobalFree(colour);
    }
    const std::string plain = bytesOf(host.folder + "/plain.tif");
    // The kit's own file of two pages.
    const std::string kitFile = host.folder + "/kit.tif";
    for (int page = 0; page < 2; ++page) {
        HGLOBAL d = greyDib(24, 16, page);
        const long r = EXPORT(writetiffiledib)(kitFile.c_str(), page ? QXTIF_COMPRESS_GROUP4 : QXTIF_COMPRESS_LZW,
                                                page ? 1 : 8, 1, d, 0, nullptr, 0);
        GlobalFree(d);
        if (r != 1) return 3;
    }
    const std::string kit = bytesOf(kitFile);
    // The plain file with page 1 deleted.
    putBytes(host.target, plain);
    if (EXPORT(deletepage)(host.target.c_str(), 1) != 1) return 3;
    const std::string packed = bytesOf(host.target);
    if (plain == "-" || plain.empty() || packed == plain) return 3;

    for (const Export& e : exportsOf()) {
        if (std::strcmp(e.name, argv[3]) != 0) continue;
        host.name = e.name;
        host.onImage = e.onImage;
        host.before = e.packed ? packed : e.kit ? kit : plain;
        // Once before counting: what the library makes once is made.
        std::string after;
        run(e.call, after);
        everyNew(e.call);
        std::printf("problems=%d\n", host.problems);
        return 0;
    }
    return 2;
}
