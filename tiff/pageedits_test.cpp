// Page operations through the exports on files that other writers made
// (tiffcp, netpbm, ImageMagick, Pillow, a page with an Exif IFD), with
// libtiff as the judge of every file changed: memory images edited in place,
// swap and move whole or nothing under an injected kill or write failure,
// overlapping IFDs refused, and packing that keeps a user's work-file name.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/dibfile.h"
#include "tiff/test_hostlib.h"
#include "tiff/test_tiffbuilder.h"

using namespace tifftest;

namespace {

using Pixels = std::vector<BYTE>;

// The pixels of every page libtiff decodes, reduced-resolution images left out.
std::vector<Pixels> visiblePages(const std::string& path) {
    // The error stream is dropped here, so that the text searched below is the listing alone;
    // complaints() looks at the errors.
    std::string info = qxtest::runTool("tiffinfo '" + path + "' 2>/dev/null");
    const std::string start = "TIFF Directory at offset";
    std::vector<bool> reduced;
    // Each round cuts the text from one directory heading up to the next. At the last heading
    // `next` is npos: substr then stops at the end of the text, and `pos = next` ends the loop.
    for (size_t pos = info.find(start); pos != std::string::npos;) {
        size_t next = info.find(start, pos + 1);
        const std::string block = info.substr(pos, next - pos);
        // Exif and GPS IFDs are listed too: images have a width.
        if (block.find("Image Width:") != std::string::npos)
            reduced.push_back(block.find("reduced-resolution") != std::string::npos);
        pos = next;
    }
    std::vector<Pixels> out;
    std::string rgba = path + ".rgba.tif";
    // The copy holds plain RGBA pages in the order of the chain, so entry k of `reduced` speaks of
    // page k of it. A failed conversion gives an empty list, which no caller expecting pages takes
    // for a match.
    if (!run("tiff2rgba -c none '" + path + "' '" + rgba + "'")) return out;
    for (size_t k = 0; k < reduced.size(); ++k) {
        if (reduced[k]) continue;
        // Raw RGB has no header, so a page is width * height * 3 bytes: 198 for an 11x6 page. Grey
        // and palette pages come out in the same form and compare byte for byte with colour ones.
        std::string p = qxtest::runTool("convert '" + rgba + "[" + std::to_string(k) + "]' -depth 8 rgb:-");
        out.emplace_back(p.begin(), p.end());
    }
    std::remove(rgba.c_str());
    return out;
}

// What libtiff's reader complains of (nothing for a sound file).
std::string complaints(const std::string& path) {
    // The order of the redirections matters: the error stream first takes over the pipe, then the
    // normal output goes to /dev/null. The other way round both would be lost and every file would
    // look sound.
    return qxtest::runTool("tiffinfo -D '" + path + "' 2>&1 >/dev/null");
}

// A 24-bit DIB with a pattern of its own.
HGLOBAL patternDib(int width, int height, int seed) {
    // The pixels start 40 bytes in, right behind the BITMAPINFOHEADER, as a 24-bit DIB made here
    // has no colour table.
    HGLOBAL dib = qxtest::makeDib(width, height, 24);
    auto* bits = static_cast<BYTE*>(GlobalLock(dib)) + 40;
    // DIB rows are padded to whole 4 bytes: 14 pixels take 42 bytes of colour, and (336 + 31) / 32
    // * 4 gives a row of 44.
    const int stride = (width * 24 + 31) / 32 * 4;
    // The padding is filled too. Values wrap at 256, and the seed shifts the whole pattern: seeds
    // 0, 1 and 2 start at 0, 71 and 142.
    for (int i = 0; i < height * stride; ++i) bits[i] = BYTE(i * 29 + seed * 71);
    GlobalUnlock(dib);
    return dib;
}

void copyFile(const std::string& from, const std::string& to) {
    // Overwriting lets a test take the same working name again for each case and start from the
    // untouched fixture.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// The widths of a memory image's pages, as getinfostream gives them.
std::vector<int> streamWidths(Qxtif& lib, const BYTE* image, Int32 length) {
    std::vector<int> out;
    // The page count isn't asked for: the loop runs until a page number is refused, so an image
    // whose first page can't be read gives an empty list.
    for (Int16 k = 0;; ++k) {
        Int32 w = 0, h = 0, map = 0;
        Int16 c = 0, pages = 0, bits = 0;
        if (lib.getinfostream(image, length, k, &w, &h, &c, &map, &pages, &bits) != 1) break;
        out.push_back(w);
    }
    return out;
}

// The fixture files are made once for the suite and only read afterwards; what a test changes is a
// copy. An empty dir_ stands for "fixtures not available" and makes each test skip.
class PageEdits : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaving here keeps dir_ empty, which SetUp turns into a skip.
        if (!haveTiffTools() || !qxtest::haveTool("tiffinfo") || !qxtest::haveTool("pamtotiff") ||
            !qxtest::haveTool(QX_PYTHON))
            return;
        dir_ = qxtest::tempDir("tiff_pageedits");
        const std::string cd = "cd '" + dir_ + "' && ";
        // Three pages told apart by size and kind: colour, grey, palette.
        bool ok = run(cd + "convert -size 11x6 plasma:fractal -seed 1 -depth 8 -type truecolor a.tif") &&
                  run(cd + "convert -size 12x6 plasma:fractal -seed 2 -depth 8 -colorspace gray b.tif") &&
                  run(cd + "convert -size 13x6 plasma:fractal -seed 3 -depth 8 -colors 16 -type Palette c.tif") &&
                  run(cd + "tiffcp -c lzw a.tif b.tif c.tif tiffcp.tif") &&
                  run(cd + "convert a.tif a.ppm && convert b.tif b.pgm && convert c.tif c.ppm") &&
                  run(cd + "pamtotiff a.ppm > netpbm.tif && pamtotiff -append -output netpbm.tif < b.pgm && "
                           "pamtotiff -append -output netpbm.tif < c.ppm") &&
                  run(cd + "convert a.tif b.tif c.tif -compress lzw magick.tif") &&
                  run(cd + QX_PYTHON " -c \"from PIL import Image\n"
                           "p=[Image.open(n) for n in ('a.tif','b.tif','c.tif')]\n"
                           "p[0].save('pillow.tif', save_all=True, append_images=p[1:])\"") &&
                  // The Exif page: Pillow writes the Exif IFD, netpbm appends two pages.
                  run(cd + QX_PYTHON " -c \"from PIL import Image\n"
                           "e=Image.Exif(); e[0x8769]={0x9003:'2020:01:02 03:04:05'}\n"
                           "Image.open('a.tif').save('exif.tif', exif=e.tobytes())\" && "
                           "pamtotiff -append -output exif.tif < b.pgm && "
                           "pamtotiff -append -output exif.tif < c.ppm");
        // The commands are chained by &&, so one that fails stops the rest. A half-made set of
        // fixtures then counts as none.
        if (!ok) dir_.clear();
    }
    void SetUp() override {
        // The skip returns from SetUp at once, so the library is not checked, and googletest
        // doesn't run the test's body.
        if (dir_.empty()) GTEST_SKIP() << "libtiff tools, netpbm, ImageMagick or Pillow missing";
        ASSERT_TRUE(lib.library.loaded()) << lib.library.error();
    }
    static std::string fixture(const char* name) { return dir_ + "/" + name; }
    // A fresh copy of a fixture to change.
    static std::string work(const char* name) {
        // The prefix keeps the copy apart from its fixture in the same folder. The test of
        // work-file names spells out "work-tiffcp" and relies on it.
        std::string path = dir_ + "/work-" + name;
        copyFile(fixture(name), path);
        return path;
    }

    // Not static: googletest makes a new fixture object for each test, and so a new Qxtif.
    Qxtif lib;
    // Static, as SetUpTestSuite runs before any fixture object exists and the tests share the
    // folder.
    static std::string dir_;
};

std::string PageEdits::dir_;

// Every one of these holds three pages, 11, 12 and 13 pixels wide in that order. Page 0 of
// exif.tif also has tag 34665 (0x8769), one of those isForeignPointer() names, so packing has to
// decode that page instead of copying it raw.
const char* const kWriters[] = {"tiffcp.tif", "netpbm.tif", "magick.tif", "pillow.tif", "exif.tif"};

TEST_F(PageEdits, EveryOperationWorksOnFilesOfOtherWriters) {
    // A width of 14 occurs in no fixture, so the new page can't be taken for an original one. The
    // block is used by all the cases below: the calls read it and leave it to the test to free.
    HGLOBAL dib = patternDib(14, 6, 5);
    const Pixels fresh = dibPixels(dib);
    // The new page is -1; the others are the original pages' numbers.
    struct Case {
        const char* what;
        // True only when every call the case makes answers 1. The cases that pack join two calls
        // by &&, so packing is not tried on a file whose edit failed.
        std::function<bool(Qxtif&, const char*, HGLOBAL)> op;
        std::vector<int> pages;
    } cases[] = {
        {"insert before page 1",
         [](Qxtif& l, const char* f, HGLOBAL d) { return l.writetiffiledibpage(f, 5, 24, 1, d, 0, nullptr, 0) == 1; },
         {0, -1, 1, 2}},
        {"replace page 0",
         [](Qxtif& l, const char* f, HGLOBAL d) {
             return l.writetiffiledibpagereplace(f, 5, 24, 0, d, 0, nullptr, 0) == 1;
         },
         {-1, 1, 2}},
        {"swap 0 and 2", [](Qxtif& l, const char* f, HGLOBAL) { return l.swappages(f, 0, 2) == 1; }, {2, 1, 0}},
        {"move 2 before 0", [](Qxtif& l, const char* f, HGLOBAL) { return l.movepage(f, 0, 2) == 1; }, {2, 0, 1}},
        {"delete 1", [](Qxtif& l, const char* f, HGLOBAL) { return l.deletepage(f, 1) == 1; }, {0, 2}},
        {"delete 1 and pack",
         [](Qxtif& l, const char* f, HGLOBAL) { return l.deletepage(f, 1) == 1 && l.packtiff(f, 0, nullptr) == 1; },
         {0, 2}},
        {"replace 1 and pack",
         [](Qxtif& l, const char* f, HGLOBAL d) {
             return l.writetiffiledibpagereplace(f, 5, 24, 1, d, 0, nullptr, 0) == 1 && l.packtiff(f, 0, nullptr) == 1;
         },
         {0, -1, 2}},
    };
    for (const char* writer : kWriters) {
        SCOPED_TRACE(writer);
        const std::vector<Pixels> original = visiblePages(fixture(writer));
        // The cases index `original` up to 2, so a shorter list has to stop the test here.
        ASSERT_EQ(original.size(), 3u);
        // A fixture that libtiff already complains of would make the same check after an operation
        // meaningless.
        ASSERT_EQ(complaints(fixture(writer)), "");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::string path = work(writer);
            ASSERT_TRUE(c.op(lib, path.c_str(), dib));
            std::vector<Pixels> expected;
            // For "insert before page 1" the list {0, -1, 1, 2} becomes original 0, the new page,
            // original 1 and original 2.
            for (int k : c.pages) expected.push_back(k < 0 ? fresh : original[size_t(k)]);
            EXPECT_TRUE(visiblePages(path) == expected) << "pages differ from libtiff's";
            EXPECT_EQ(complaints(path), "");
            Int32 w = 0, h = 0, map = 0;
            Int16 compression = 0, pages = 0, bits = 0;
            EXPECT_EQ(lib.getinfo(path.c_str(), 0, &w, &h, &compression, &map, &pages, &bits), 1);
            // The library's own count has to agree with what libtiff shows: 4 after the insertion,
            // 2 after a deletion, whether or not the file was packed.
            EXPECT_EQ(pages, Int16(c.pages.size()));
        }
    }
    GlobalFree(dib);
}

TEST_F(PageEdits, StreamEditsOnExactBlocksStayInPlace) {
    // Our own three pages: the last IFD, and so its next offset, ends the image.
    std::string ours = dir_ + "/ours.tif";
    // The first write starts the file and the next two append to it, as k > 0 is the append flag.
    // The widths 11, 12 and 13 identify the pages in the checks below.
    for (int k = 0; k < 3; ++k) {
        HGLOBAL dib = patternDib(11 + k, 4, k);
        ASSERT_EQ(lib.writetiffiledib(ours.c_str(), 1, 24, k > 0, dib, 0, nullptr, 0), 1);
        GlobalFree(dib);
    }
    // A page whose ImageDescription text is the image's last 12 bytes.
    std::vector<uint32_t> text = {'d', 'e', 's', 'c', 'r', 'i', 'p', 't', 'i', 'o', 'n', 0};
    // With 12 bytes the text is too long for the 4 bytes inside an entry and is stored outside it.
    // "changed" and its closing zero take 8, so the new text fits where the old one was.
    const std::vector<BYTE> described =
        buildTiff(false, {page(4, 4, {tifftest::Entry{270, 2, 12, text}})}, 0);

    struct Case {
        const char* what;
        std::vector<BYTE> image;
        // Gets the locked image and its length, and returns the library's answer, 1 for success.
        std::function<Int32(Qxtif&, BYTE*, Int32)> op;
        std::function<void(Qxtif&, BYTE*, Int32)> check;
    } cases[] = {
        {"move the last page first", fileBytes(ours),
         [](Qxtif& l, BYTE* p, Int32 n) { return l.movepagestream(p, n, 0, 2); },
         [](Qxtif& l, BYTE* p, Int32 n) { EXPECT_EQ(streamWidths(l, p, n), (std::vector<int>{13, 11, 12})); }},
        {"swap the last two pages", fileBytes(ours),
         [](Qxtif& l, BYTE* p, Int32 n) { return l.swappagesstream(p, n, 1, 2); },
         [](Qxtif& l, BYTE* p, Int32 n) { EXPECT_EQ(streamWidths(l, p, n), (std::vector<int>{11, 13, 12})); }},
        {"change the closing text", described,
         [](Qxtif& l, BYTE* p, Int32 n) { return l.writetagstringstream(p, n, 0, 270, "changed"); },
         [](Qxtif& l, BYTE* p, Int32 n) {
             Int16 count = 0;
             Int32 value = 0;
             BYTE marker = 0;
             // `data` starts at a local byte, so that a call which answers 1 without setting the
             // pointer is found out before the string is read.
             BYTE* data = &marker;
             ASSERT_EQ(l.readtagstream(p, n, 0, 270, &count, &value, &data), 1);
             ASSERT_NE(data, &marker);
             EXPECT_STREQ(reinterpret_cast<char*>(data), "changed");
             // The text comes back in a locked global block that is now the caller's. Only its
             // pointer is known, so the handle is looked up before unlocking and freeing.
             HGLOBAL h = GlobalHandle(data);
             GlobalUnlock(h);
             GlobalFree(h);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DWORD size = DWORD(c.image.size());
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
        auto* image = static_cast<BYTE*>(GlobalLock(block));
        // The block must have no spare bytes at its end: with slack there, an edit that writes
        // past the image could go unnoticed.
        ASSERT_EQ(GlobalSize(block), size);
        std::memcpy(image, c.image.data(), size);
        EXPECT_EQ(c.op(lib, image, Int32(size)), 1);
        // The host's pointer still names its block, of its size, with the change.
        EXPECT_EQ(GlobalHandle(image), block);
        EXPECT_EQ(GlobalSize(block), size);
        c.check(lib, image, Int32(size));
        GlobalUnlock(block);
        GlobalFree(block);
    }
}

// Runs swap or move in a host of its own under the fault shim, striking at
// write or rename number `at` below `faultDir`; the host's status and whether
// the fault struck.
int faultedRun(const std::string& faultDir, long at, const char* mode, const char* op, const std::string& file,
               int a, int b, bool* struck) {
    const std::string bin = std::string(QX_LIBRARY_DIR) + "/../bin/qx_pageop";
    const std::string shim = std::string(QX_LIBRARY_DIR) + "/libqx_faultshim.so";
    const std::string hit = faultDir + "/fault.hit";
    // A marker left by an earlier run would be taken for a strike of this one.
    std::remove(hit.c_str());
    // The variables stand before the command and so hold for the host alone, not for the test
    // process. Preloading the shim puts it ahead of the ASan runtime, hence the link order check
    // is off; leak reports are off so that they don't turn a good run's status into a failure.
    std::string command = "QX_FAULT_DIR='" + faultDir + "' QX_FAULT_AT=" + std::to_string(at) + " QX_FAULT_MODE=" +
                          mode + " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 LD_PRELOAD='" + shim +
                          "' '" + bin + "' '" + std::string(QX_LIBRARY_DIR) + "/libQXTIF32.so' " + op + " '" +
                          file + "' " + std::to_string(a) + " " + std::to_string(b) + " >/dev/null 2>&1";
    // This is the wait status from std::system, not a plain exit code. Callers only tell zero, a
    // normal end with exit code 0, from anything else.
    int status = std::system(command.c_str());
    *struck = std::filesystem::exists(hit);
    return status;
}

TEST_F(PageEdits, SwapMoveDeleteAndPackAreWholeOrNothingAtEveryWrite) {
    struct Case {
        const char* op;
        // For "move", a is the place and b the page moved there: 0 and 2 turn pages 0, 1, 2 into
        // 2, 0, 1. "delete" is given its page in a; for "pack" both are just 0.
        int a, b;
        std::vector<int> pages;
        bool deletedFirst;  // page 1 deleted before the operation
    } cases[] = {{"swap", 0, 2, {2, 1, 0}, false},
                 {"move", 0, 2, {2, 0, 1}, false},
                 {"swap", 0, 1, {1, 0, 2}, false},
                 {"delete", 1, 0, {0, 2}, false},
                 {"pack", 0, 0, {0, 2}, true}};
    const std::string faultDir = dir_ + "/fault";
    for (const char* writer : {"tiffcp.tif", "magick.tif"}) {
        SCOPED_TRACE(writer);
        const std::vector<Pixels> original = visiblePages(fixture(writer));
        for (const Case& c : cases) {
            // The starting file lies outside the fault folder and is copied in for each round, so
            // every strike meets the same bytes.
            const std::string start = dir_ + "/fault-start.tif";
            copyFile(fixture(writer), start);
            if (c.deletedFirst) {
                ASSERT_EQ(lib.deletepage(start.c_str(), 1), 1);
            }
            // Taken after the deletion, where there is one. For "pack" the visible pages are the
            // same before and after, so only the bytes can show that a struck run left the file
            // alone.
            const std::vector<BYTE> before = fileBytes(start);
            const std::vector<Pixels> startPages = visiblePages(start);
            for (const char* mode : {"kill", "fail"}) {
                SCOPED_TRACE(std::string(c.op) + " " + mode);
                // Declared outside the loop because its last value is checked after it.
                long at = 1;
                for (;; ++at) {
                    // A bound for a run that is struck however high the number gets; without it
                    // the loop would not end.
                    ASSERT_LT(at, 200) << "the operation never ended";
                    // A killed run can't tidy up after itself. Emptying the folder keeps its
                    // leftovers from changing the next round.
                    std::filesystem::remove_all(faultDir);
                    std::filesystem::create_directories(faultDir);
                    const std::string file = faultDir + "/f.tif";
                    copyFile(start, file);
                    bool struck = false;
                    int status = faultedRun(faultDir, at, mode, c.op, file, c.a, c.b, &struck);
                    SCOPED_TRACE("fault at call " + std::to_string(at));
                    std::vector<Pixels> expected;
                    for (int k : c.pages) expected.push_back(original[size_t(k)]);
                    // With, say, 7 calls to strike at, rounds 1 to 7 are struck and round 8 runs
                    // through. That round checks the finished result and ends the loop.
                    if (!struck) {
                        // Past the last write: the change is whole.
                        EXPECT_EQ(status, 0);
                        EXPECT_TRUE(visiblePages(file) == expected);
                        EXPECT_EQ(complaints(file), "");
                        break;
                    }
                    // Compared as text, since `mode` is a plain pointer. Only a host that lives on
                    // after the fault can report it, so nothing is asked of a killed one's status.
                    if (std::string(mode) == "fail") {
                        EXPECT_NE(status, 0) << "a failed write answered 1";
                    }
                    // Killed or failed: the file is as it was, every page reads.
                    EXPECT_TRUE(fileBytes(file) == before) << "the file changed";
                    EXPECT_TRUE(visiblePages(file) == startPages);
                }
                // If even the first round wasn't struck, `at` is still 1 and no fault has been
                // tested at all.
                EXPECT_GT(at, 1) << "the operation wrote nothing to strike at";
            }
        }
    }
    std::filesystem::remove_all(faultDir);
}

TEST_F(PageEdits, ChainsWhoseIfdsOverlapAreRefusedUnchanged) {
    // The first IFD links to a second that lies inside its own entry table.
    std::vector<BYTE> bytes = fileBytes(fixture("tiffcp.tif"));
    // The offset of the first IFD, low byte first, so the fixture has to be in the "II" byte
    // order. The top byte is widened before the shift, as a set high bit would not fit an int.
    const uint32_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
    const uint32_t n = bytes[ifd] | bytes[ifd + 1] << 8;
    // Four bytes into the third entry from the end. With the IFD at 8 and 12 entries, the table
    // covers 10 to 153 and this gives 122: an even offset within the file, so the overlap is what
    // is wrong with it.
    const uint32_t inside = ifd + 2 + 12 * (n - 3) + 4;
    // The four bytes behind the last entry are the link to the next IFD; the old link to page 1 is
    // overwritten.
    for (int i = 0; i < 4; ++i) bytes[ifd + 2 + 12 * n + i] = BYTE(inside >> (8 * i));
    const std::string path = dir_ + "/overlap.tif";
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the library opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    HGLOBAL dib = patternDib(5, 5, 1);
    struct Case {
        const char* what;
        std::function<Int32(Qxtif&, const char*)> op;
    } cases[] = {
        {"swap", [](Qxtif& l, const char* f) { return l.swappages(f, 0, 1); }},
        {"move", [](Qxtif& l, const char* f) { return l.movepage(f, 0, 1); }},
        {"delete the first", [](Qxtif& l, const char* f) { return l.deletepage(f, 0); }},
        {"delete the second", [](Qxtif& l, const char* f) { return l.deletepage(f, 1); }},
        {"append", [&](Qxtif& l, const char* f) { return l.writetiffiledib(f, 5, 24, 1, dib, 0, nullptr, 0); }},
        {"insert", [&](Qxtif& l, const char* f) { return l.writetiffiledibpage(f, 5, 24, 0, dib, 0, nullptr, 0); }},
    };
    // The cases share one file without a new copy, which works because each has to leave it as it
    // was. If one changes it, the first trace that fails names the culprit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.op(lib, path.c_str()), -1);
        EXPECT_TRUE(fileBytes(path) == bytes) << "the file changed";
    }
    // The memory form alike.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, DWORD(bytes.size()));
    auto* image = static_cast<BYTE*>(GlobalLock(block));
    std::memcpy(image, bytes.data(), bytes.size());
    EXPECT_EQ(lib.swappagesstream(image, Int32(bytes.size()), 0, 1), -1);
    EXPECT_EQ(lib.deletepagestream(image, Int32(bytes.size()), 1), -1);
    // One comparison after both calls is enough, as neither may change a byte.
    EXPECT_EQ(std::memcmp(image, bytes.data(), bytes.size()), 0);
    GlobalUnlock(block);
    GlobalFree(block);
    GlobalFree(dib);
}

TEST_F(PageEdits, PackingDecodesPagesARawCopyCannotCarry) {
    // A grey page without StripByteCounts, then a deleted copy of it.
    std::vector<BYTE> strip(6 * 4);
    // One byte for each of the 6 x 4 grey pixels, from 0 to 230, so none wraps.
    for (size_t i = 0; i < strip.size(); ++i) strip[i] = BYTE(i * 10);
    // The strip's offset is a parameter because it isn't known until the file has been built once.
    // Tag 279 is left out: without byte counts Copier::page() answers CannotCarry, and the page
    // goes through decodePage().
    auto entries = [](uint32_t at) {
        return std::vector<tifftest::Entry>{shortEntry(256, 6), shortEntry(257, 4), shortEntry(258, 8),
                                            shortEntry(259, 1), shortEntry(262, 1), longEntry(273, at),
                                            shortEntry(277, 1), shortEntry(278, 4)};
    };
    // This first round, with offset 0, serves only to measure the file. The offset is stored
    // inside its entry, so the real value doesn't change the size, and the strip can be appended
    // exactly at `at`.
    Ifd first, deleted;
    first.entries = entries(0);
    deleted.entries = entries(0);
    // Tag 254 with value 1 marks the reduced-resolution image, which is how a deleted page looks.
    // It goes in front because entries are kept in ascending order of tag.
    deleted.entries.insert(deleted.entries.begin(), longEntry(254, 1));
    const uint32_t at = uint32_t(buildTiff(false, {first, deleted}, 0).size());
    first.entries = entries(at);
    deleted.entries = entries(at);
    deleted.entries.insert(deleted.entries.begin(), longEntry(254, 1));
    std::vector<BYTE> bytes = buildTiff(false, {first, deleted}, 0);
    bytes.insert(bytes.end(), strip.begin(), strip.end());
    const std::string counts = dir_ + "/nocounts.tif";
    std::ofstream(counts, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const std::vector<Pixels> before = visiblePages(counts);
    // Two IFDs, but one visible page. The marked one is needed as well: packing answers success at
    // once, with nothing rewritten, when there is no reduced image.
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(lib.packtiff(counts.c_str(), 0, nullptr), 1);
    EXPECT_TRUE(visiblePages(counts) == before);
    EXPECT_EQ(complaints(counts), "");

    // The Exif page in memory: decoded and written anew, the others copied.
    const std::string exif = work("exif.tif");
    const std::vector<Pixels> original = visiblePages(exif);
    HGLOBAL dib = patternDib(5, 5, 2);
    // A fourth page is appended and deleted again, which leaves a reduced image to pack away while
    // the visible pages stay those of `original`.
    ASSERT_EQ(lib.writetiffiledib(exif.c_str(), 1, 24, 1, dib, 0, nullptr, 0), 1);
    GlobalFree(dib);
    ASSERT_EQ(lib.deletepage(exif.c_str(), 3), 1);
    std::vector<BYTE> image = fileBytes(exif);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, DWORD(image.size()));
    void* p = GlobalLock(block);
    std::memcpy(p, image.data(), image.size());
    Int32 length = Int32(image.size());
    // Pointer and length are both replaced. The old block is freed by the call, so `block` must
    // not be used from here on; p points into the new, locked block.
    ASSERT_EQ(lib.packtiffstream(&p, &length, 0, nullptr), 1);
    const std::string packed = dir_ + "/exif-packed.tif";
    std::ofstream(packed, std::ios::binary).write(static_cast<const char*>(p), length);
    EXPECT_TRUE(visiblePages(packed) == original);
    EXPECT_EQ(complaints(packed), "");
    // The new block is now the test's to free, and its handle is found through the pointer.
    HGLOBAL result = GlobalHandle(p);
    GlobalUnlock(result);
    GlobalFree(result);
}

TEST_F(PageEdits, PackingLeavesAUsersWorkFileNameAlone) {
    const std::string path = work("tiffcp.tif");
    const std::vector<Pixels> original = visiblePages(path);
    // Without a deleted page packing would return before it needs a work file, and the names would
    // not be put to the test.
    ASSERT_EQ(lib.deletepage(path.c_str(), 1), 1);
    // Files of the names a work file could take, that are not the call's.
    const std::vector<std::string> users = {path + ".WRK", dir_ + "/work-tiffcp.WRK"};
    // One name adds .WRK to the whole file name, the other puts it in place of the extension. The
    // text is no TIFF, so a work file written over it would show.
    for (const std::string& u : users) std::ofstream(u) << "a user's notes\n";
    // Listed after the notes are written. Packing puts its result under the old name, so the
    // number of files should not change.
    const auto before = std::vector<std::filesystem::path>(std::filesystem::directory_iterator(dir_), {});
    ASSERT_EQ(lib.packtiff(path.c_str(), 0, nullptr), 1);
    for (const std::string& u : users) {
        std::ifstream in(u);
        std::string line;
        // getline drops the line end, so the text is compared without it.
        EXPECT_TRUE(std::getline(in, line) && line == "a user's notes") << u;
    }
    EXPECT_TRUE(visiblePages(path) == (std::vector<Pixels>{original[0], original[2]}));
    EXPECT_EQ(complaints(path), "");
    // No work file is left behind.
    const auto after = std::vector<std::filesystem::path>(std::filesystem::directory_iterator(dir_), {});
    EXPECT_EQ(after.size(), before.size());
}

}  // namespace
