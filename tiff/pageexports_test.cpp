// Page and tag operations through the exports, judged by libtiff's tools:
// the page orders and counts that tiffinfo shows, the tags that tiffdump
// shows, the pixels that libtiff decodes after packing.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/dibfile.h"
#include "tiff/test_hostlib.h"

using namespace tifftest;

namespace {

// The number behind `key` in text, or -1.
int numberAfter(const std::string& text, const std::string& key) {
    size_t at = text.find(key);
    // atoi stops at the first character that is not a digit, so "Image Width: 12 Image Length: 6"
    // gives 12. Only the first occurrence of the key counts, and a key with no number behind it
    // gives 0 rather than -1.
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
}

// The widths of the pages tiffinfo lists, reduced-resolution images marked negative.
std::vector<int> widths(const std::string& path) {
    std::string info = qxtest::runTool("tiffinfo '" + path + "'");
    const std::string start = "TIFF Directory at offset";
    std::vector<int> out;
    // The text is cut into one block per directory. Each block ends where the next start line
    // begins, so a directory without a width is skipped and cannot borrow the width of the page
    // behind it.
    for (size_t pos = info.find(start); pos != std::string::npos;) {
        size_t next = info.find(start, pos + 1);
        std::string block = info.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        int w = numberAfter(block, "Image Width: ");
        // deletepage marks a page by writing 1 into NewSubfileType, which tiffinfo prints as a
        // reduced-resolution image. A deleted page 12 wide therefore shows up as -12 and keeps its
        // place in the list.
        if (w >= 0) out.push_back(block.find("reduced-resolution") != std::string::npos ? -w : w);
        pos = next;
    }
    return out;
}

// Each test gets its own fixture object, so SetUp builds the sample files anew for it. The
// three*.tif files serve as templates: tests change copies of them from fresh(), or a copy in
// memory.
class PageExports : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveTiffTools() || !qxtest::haveTool("tiffinfo") || !qxtest::haveTool("tiffdump"))
            GTEST_SKIP() << "libtiff tools missing";
        // A fatal failure in SetUp keeps the test body from running, so the tests can call the
        // exports without checking the library again.
        ASSERT_TRUE(lib.library.loaded()) << lib.library.error();
        dir = qxtest::tempDir("tiff_pageexports");
        std::string cd = "cd " + dir + " && ";
        // Three pages told apart by their widths; each IFD begins with NewSubfileType.
        ASSERT_TRUE(run(cd + "convert -size 11x6 plasma:fractal -seed 1 -depth 8 -type truecolor a.tif"));
        ASSERT_TRUE(run(cd + "convert -size 12x6 plasma:fractal -seed 2 -depth 8 -colorspace gray -density 72 -units PixelsPerInch b.tif"));
        ASSERT_TRUE(run(cd + "convert -size 13x6 plasma:fractal -seed 3 -depth 8 -colors 16 -type Palette c.tif"));
        // L and B make tiffcp write little-endian and big-endian files. The tests run on both
        // because links, counts and tag values have to be read and written in the file's own byte
        // order.
        for (const char* order : {"L", "B"}) {
            std::string name = std::string("three") + order + ".tif";
            ASSERT_TRUE(run(cd + "tiffcp -c lzw -" + order + " a.tif b.tif c.tif " + name));
            // TIFF sorts IFD entries by tag, and 254 is lower than the other tags here, so it
            // becomes the first entry. deletepage can then overwrite those 12 bytes in place. The
            // plain files miss this step and so take the path that copies the IFD.
            for (int d = 0; d < 3; ++d)
                ASSERT_TRUE(run(cd + "tiffset -d " + std::to_string(d) + " -s 254 0 " + name));
            ASSERT_TRUE(run(cd + "cp " + name + " plain" + order + ".tif && tiffcp -c lzw -" + order +
                            " a.tif b.tif c.tif plain" + order + ".tif"));
        }
    }
    // Each call for the same byte order writes over the same work file, so a path returned earlier
    // sees its content reset to the three untouched pages.
    std::string fresh(const char* order) {
        std::string path = dir + "/work" + order + ".tif";
        EXPECT_TRUE(run("cp " + dir + "/three" + order + ".tif " + path));
        return path;
    }
    Qxtif lib;
    std::string dir;
};

TEST_F(PageExports, SwapMoveAndDeleteGiveTheOrdersTiffinfoShows) {
    for (const char* order : {"L", "B"}) {
        SCOPED_TRACE(order);
        // The lambdas capture nothing, which lets them convert to the plain function pointer op.
        // The widths are those expected after the call; for a refused call they are the starting
        // 11, 12, 13.
        struct Case {
            const char* name;
            int (*op)(Qxtif&, const char*);
            Int32 result;
            std::vector<int> widths;
        } cases[] = {
            {"swap 0 1", [](Qxtif& l, const char* f) { return int(l.swappages(f, 0, 1)); }, 1, {12, 11, 13}},
            {"swap 0 2", [](Qxtif& l, const char* f) { return int(l.swappages(f, 2, 0)); }, 1, {13, 12, 11}},
            {"move 2 before 0", [](Qxtif& l, const char* f) { return int(l.movepage(f, 0, 2)); }, 1, {13, 11, 12}},
            {"move 0 before 2", [](Qxtif& l, const char* f) { return int(l.movepage(f, 2, 0)); }, 1, {12, 11, 13}},
            {"move 0 before 1", [](Qxtif& l, const char* f) { return int(l.movepage(f, 1, 0)); }, 1, {11, 12, 13}},
            {"delete 1", [](Qxtif& l, const char* f) { return int(l.deletepage(f, 1)); }, 1, {11, -12, 13}},
            {"missing page", [](Qxtif& l, const char* f) { return int(l.deletepage(f, 3)); }, -1, {11, 12, 13}},
            {"swap missing", [](Qxtif& l, const char* f) { return int(l.swappages(f, 0, 5)); }, -1, {11, 12, 13}},
            {"move onto itself", [](Qxtif& l, const char* f) { return int(l.movepage(f, 1, 1)); }, -1, {11, 12, 13}},
        };
        // Pages count from zero, and movepage takes the target first: movepage(f, 0, 2) puts page
        // 2 in front of page 0 and gives 13, 11, 12. Moving page 0 before page 1 succeeds without
        // a write, because page 0 already links to page 1.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::string path = fresh(order);
            std::vector<BYTE> before = fileBytes(path);
            EXPECT_EQ(c.op(lib, path.c_str()), c.result);
            EXPECT_EQ(widths(path), c.widths);
            // A refused call has to leave the file byte for byte as it was, not merely with the
            // same page order.
            if (c.result != 1) {
                EXPECT_EQ(fileBytes(path), before);
            }
            // The size holds for successful calls too: swaps and moves rewrite 4-byte links, and
            // deleting overwrites the leading 12-byte entry, so nothing is appended.
            EXPECT_EQ(fileBytes(path).size(), before.size());
        }
        // IFDs without NewSubfileType first are changed all the same; the
        // deleted page's IFD is copied with the mark in front.
        std::string plain = dir + "/plain" + order + ".tif";
        // The calls on the plain file build on each other: the swap gives 12, 11, 13, so deleting
        // page 0 then marks the page of width 12.
        EXPECT_EQ(lib.swappages(plain.c_str(), 0, 1), 1);
        EXPECT_EQ(widths(plain), (std::vector<int>{12, 11, 13}));
        // Here the first in-place attempt reports that a copy is needed. The deletion is then
        // repeated on a work copy, where the longer IFD goes behind the data at an even offset and
        // the link that led to the old IFD is pointed at it.
        EXPECT_EQ(lib.deletepage(plain.c_str(), 0), 1);
        EXPECT_EQ(widths(plain), (std::vector<int>{-12, 11, 13}));
        // The order of the redirections matters: stderr goes to the captured output first, then
        // stdout is dropped. An empty result means that libtiff had no warning or error while
        // reading the file.
        EXPECT_EQ(qxtest::runTool("tiffinfo -D " + plain + " 2>&1 >/dev/null"), "");
        // A missing file is not created.
        std::string missing = dir + "/missing.tif";
        EXPECT_EQ(lib.deletepage(missing.c_str(), 0), -1);
        EXPECT_FALSE(std::ifstream(missing).good());
    }
}

TEST_F(PageExports, MemoryFormsChangeTheImageInPlace) {
    for (const char* order : {"L", "B"}) {
        SCOPED_TRACE(order);
        std::vector<BYTE> bytes = fileBytes(dir + "/three" + order + ".tif");
        // GHND gives a movable block, so it has to be locked to get a pointer. The stream calls
        // are handed that pointer and the length, and the block stays locked until the checks are
        // done.
        HGLOBAL block = GlobalAlloc(GHND, DWORD(bytes.size()));
        auto* image = static_cast<BYTE*>(GlobalLock(block));
        std::memcpy(image, bytes.data(), bytes.size());
        Int32 length = Int32(bytes.size());
        EXPECT_EQ(lib.movepagestream(image, length, 0, 2), 1);
        // The move gives 13, 11, 12, so page 1 is now the one of width 11, and the deletion marks
        // it without changing the length of the image.
        EXPECT_EQ(lib.deletepagestream(image, length, 1), 1);
        Int32 w = 0, h = 0, map = 0;
        Int16 compression = 0, pages = 0, bits = 0;
        // Deleted pages are neither counted nor numbered. With 13, -11, 12 in the chain, page 1 is
        // the image of width 12 and the page count is 2.
        EXPECT_EQ(lib.getinfostream(image, length, 1, &w, &h, &compression, &map, &pages, &bits), 1);
        EXPECT_EQ(pages, 2);
        EXPECT_EQ(w, 12);
        std::string out = dir + "/memory.tif";
        std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(image), length);
        EXPECT_EQ(widths(out), (std::vector<int>{13, -11, 12}));
        // A pointer that belongs to no block is refused.
        BYTE stray[16] = {};
        EXPECT_EQ(lib.deletepagestream(stray, 16, 0), -1);
        GlobalUnlock(block);
        GlobalFree(block);
    }
}

TEST_F(PageExports, PackingDropsDeletedPagesAndCopiesTheOthersAsTheyAre) {
    for (const char* order : {"L", "B"}) {
        SCOPED_TRACE(order);
        std::string path = fresh(order);
        // Without deleted pages nothing changes.
        std::vector<BYTE> before = fileBytes(path);
        EXPECT_EQ(lib.packtiff(path.c_str(), 0, nullptr), 1);
        EXPECT_EQ(fileBytes(path), before);

        // The pixels are decoded before the deletion because page numbers shift afterwards: what
        // is page 2 here is page 1 in the packed file.
        std::vector<BYTE> page0 = libtiffPixels(path, 0), page2 = libtiffPixels(path, 2);
        ASSERT_EQ(lib.deletepage(path.c_str(), 1), 1);
        ASSERT_EQ(lib.packtiff(path.c_str(), 0, nullptr), 1);
        EXPECT_EQ(widths(path), (std::vector<int>{11, 13}));
        // The file must really shrink; unlinking the deleted page while keeping its data would
        // pass the width check but fail here.
        EXPECT_LT(fileBytes(path).size(), before.size());
        EXPECT_EQ(libtiffPixels(path, 0), page0);
        EXPECT_EQ(libtiffPixels(path, 1), page2);
        // The strips were copied, not re-encoded: still LZW.
        EXPECT_NE(qxtest::runTool("tiffinfo " + path).find("Compression Scheme: LZW"), std::string::npos);
        // No work file may be left beside the packed one.
        EXPECT_FALSE(std::ifstream(path + ".WRK").good());

        // The memory form: a new block replaces the caller's.
        std::string again = fresh(order);
        ASSERT_EQ(lib.deletepage(again.c_str(), 0), 1);
        std::vector<BYTE> bytes = fileBytes(again);
        HGLOBAL block = GlobalAlloc(GHND, DWORD(bytes.size()));
        void* image = GlobalLock(block);
        std::memcpy(image, bytes.data(), bytes.size());
        Int32 length = Int32(bytes.size());
        // Both the pointer and the length are passed by address because the call replaces them.
        // From here on, image and length describe the packed file.
        ASSERT_EQ(lib.packtiffstream(&image, &length, 0, nullptr), 1);
        std::string out = dir + "/packed.tif";
        std::ofstream(out, std::ios::binary).write(static_cast<const char*>(image), length);
        EXPECT_EQ(widths(out), (std::vector<int>{12, 13}));
        // The handle has to come from the new pointer; block named the memory that the call
        // replaced.
        HGLOBAL packed = GlobalHandle(image);
        GlobalUnlock(packed);
        GlobalFree(packed);
    }
}

TEST_F(PageExports, TagsReadAndWrittenAsTiffdumpShowsThem) {
    for (const char* order : {"L", "B"}) {
        SCOPED_TRACE(order);
        std::string path = fresh(order);
        // Ten characters and the terminating zero give this entry a count of 11. The writes to tag
        // 270 further down have to fit into that room.
        ASSERT_TRUE(run("tiffset -d 1 -s 270 0123456789 " + path));
        ASSERT_TRUE(run("tiffset -d 1 -s 305 'Some software' " + path));
        Int16 count = 0;
        Int32 value = 0;
        BYTE* data = nullptr;
        EXPECT_EQ(lib.readtag(path.c_str(), 1, 256, &count, &value, &data), 1);
        EXPECT_EQ(value, 12);
        EXPECT_EQ(count, 1);
        // A text comes back only when the pointer behind ppData is not null.
        EXPECT_EQ(lib.readtag(path.c_str(), 1, 305, &count, &value, &data), 1);
        // With a null data pointer the call still succeeds, but a count of -1 tells that the text
        // was not handed over.
        EXPECT_EQ(count, -1);
        BYTE marker = 0;
        // The address of marker only serves as a pointer that is not null. The call must replace
        // it with a block of its own, which is checked before the text is read or the block freed.
        data = &marker;
        EXPECT_EQ(lib.readtag(path.c_str(), 1, 305, &count, &value, &data), 1);
        ASSERT_NE(data, &marker);
        EXPECT_STREQ(reinterpret_cast<char*>(data), "Some software");
        // "Some software" has 13 characters, and the count includes the terminating zero.
        EXPECT_EQ(count, 14);
        // The text block belongs to the caller and arrives locked, so its handle is looked up from
        // the pointer, unlocked and freed.
        HGLOBAL text = GlobalHandle(data);
        GlobalUnlock(text);
        GlobalFree(text);
        EXPECT_EQ(lib.readtag(path.c_str(), 1, 999, &count, &value, &data), -1);

        // Rationals get both numbers; texts keep their terminating zero.
        EXPECT_EQ(lib.writetag(path.c_str(), 1, 282, 200), 1);
        EXPECT_EQ(lib.readtag(path.c_str(), 1, 282, &count, &value, &data), 1);
        EXPECT_EQ(value, 200);
        // The entry keeps its count of 11: "abc" is followed by eight zeros, so nothing of the old
        // text remains.
        EXPECT_EQ(lib.writetagstring(path.c_str(), 1, 270, "abc"), 1);
        std::string dump = qxtest::runTool("tiffdump " + path);
        EXPECT_NE(dump.find("XResolution (282) RATIONAL (5) 1<200>"), std::string::npos) << dump;
        EXPECT_NE(dump.find("ImageDescription (270) ASCII (2) 11<abc\\0\\0\\0\\0\\0\\0\\0\\0>"), std::string::npos)
            << dump;
        // The text is cut to ten characters, "a text tha", so that the eleventh byte can stay
        // zero.
        EXPECT_EQ(lib.writetagstring(path.c_str(), 1, 270, "a text that is too long"), 1);
        dump = qxtest::runTool("tiffdump " + path);
        EXPECT_NE(dump.find("ImageDescription (270) ASCII (2) 11<a text tha\\0>"), std::string::npos) << dump;
        EXPECT_EQ(lib.writetag(path.c_str(), 1, 257, 6), 1);
        // writetag changes entries that exist; it does not add one for a tag that the page lacks.
        EXPECT_EQ(lib.writetag(path.c_str(), 1, 999, 6), -1);
        EXPECT_NE(qxtest::runTool("tiffinfo " + path).find("Image Width: 12 Image Length: 6"), std::string::npos);
    }
}

// The changes made in the file itself refuse a read-only file (as
// GetFileAttributesA marks it) as the whole-file writes do, also for root,
// as a Windows program cannot open such a file for writing: -1, and the file
// byte for byte as it was. The same calls change a 0644 file in place.
TEST_F(PageExports, InPlaceChangesRefuseAReadOnlyFile) {
    bool systemRefuses = true;
#if defined(_WIN32)
    // Wine run as root opens such a file for writing, which Windows never
    // does: there the refusal is not the kit's to make.
    const std::string probe = fresh("L");
    ASSERT_TRUE(run("chmod 444 " + probe));
    HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, 0);
    systemRefuses = h == INVALID_HANDLE_VALUE;
    if (!systemRefuses) CloseHandle(h);
    run("chmod 644 " + probe);
#endif
    // One bitmap is handed to each writer in turn and freed once after the loops, so it has to
    // outlive every call.
    HGLOBAL dib = qxtest::makeDib(14, 6, 8);
    const struct {
        const char* what;
        Int32 (*op)(Qxtif&, const char*, HGLOBAL);
        bool inPlace;  // else through a work file, as the page writes go
    } writers[] = {
        {"writetiffiledib appending",
         [](Qxtif& l, const char* f, HGLOBAL d) { return l.writetiffiledib(f, 5, 8, 1, d, 0, nullptr, 0); }, true},
        {"writetiffiledibpage at the end",
         [](Qxtif& l, const char* f, HGLOBAL d) { return l.writetiffiledibpage(f, 5, 8, 3, d, 0, nullptr, 0); },
         false},
        {"writetag", [](Qxtif& l, const char* f, HGLOBAL) { return Int32(l.writetag(f, 1, 282, 200)); }, true},
        {"writetagstring",
         [](Qxtif& l, const char* f, HGLOBAL) { return Int32(l.writetagstring(f, 1, 270, "new")); }, true},
        {"deletepage in place", [](Qxtif& l, const char* f, HGLOBAL) { return Int32(l.deletepage(f, 1)); }, true},
    };
    for (const char* order : {"L", "B"})
        for (const auto& w : writers)
            for (const char* mode : {"444", "644"}) {
                SCOPED_TRACE(std::string(order) + ", " + w.what + " on a " + mode + " file");
                const bool readOnly = mode[0] == '4';
                if (readOnly && !systemRefuses) continue;
                const std::string path = fresh(order);
                // The description is set before chmod because tiffset has to write to the file. It
                // also gives writetagstring an entry to change.
                ASSERT_TRUE(run("tiffset -d 1 -s 270 0123456789 " + path + " && chmod " + mode + " " + path));
                EXPECT_EQ((GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY) != 0, readOnly);
                const std::vector<BYTE> before = fileBytes(path);
                // The file's number and mode: changed in the file itself, or through a work file.
                const std::string stat = "stat -c '%i %a' " + path, was = qxtest::runTool(stat);
                EXPECT_EQ(w.op(lib, path.c_str(), dib), readOnly ? -1 : 1);
                // An unchanged inode number shows that the file itself was changed and not
                // replaced by another. The page write on a writable file is left out, as its work
                // file may take the original's place under a new number.
                if (w.inPlace || readOnly) {
                    EXPECT_EQ(qxtest::runTool(stat), was);
                }
                // On a writable file the bytes must differ, so a call that reports success without
                // writing anything fails here.
                if (readOnly) EXPECT_TRUE(fileBytes(path) == before);
                else EXPECT_FALSE(fileBytes(path) == before);
                EXPECT_EQ(qxtest::runTool("tiffinfo -D " + path + " 2>&1 >/dev/null"), "");
                // The last dot in the pattern needs one more character behind ".tif", so it
                // matches leftovers such as a .WRK file but not the work file itself.
                EXPECT_EQ(qxtest::runTool("ls -A " + dir + " | grep 'work" + order + ".tif.'"), "");
            }
    GlobalFree(dib);
}

TEST_F(PageExports, PagesWeWriteAreMovedDeletedPackedAndTaggedAsTiffinfoShows) {
    std::string path = dir + "/ours.tif";
    // Four pages of widths 21 to 24, one per compression.
    const Int16 compressions[] = {5, Int16(32773), 4, 1};
    for (int k = 0; k < 4; ++k) {
        const int width = 21 + k, depth = k == 2 ? 1 : 8;
        HGLOBAL dib = qxtest::makeDib(width, 7, depth);
        auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
        h->biXPelsPerMeter = h->biYPelsPerMeter = 11811;  // 300 dots per inch
        // The pixels follow the 40-byte header and a palette of 4 bytes per colour: at offset 48
        // for 1 bit, at 1064 for 8 bits.
        BYTE* bits = reinterpret_cast<BYTE*>(h) + 40 + 4 * (depth == 1 ? 2 : 256);
        // DIB rows are padded to a multiple of 4 bytes. A width of 21 at 8 bits gives 199 / 32 =
        // 6, so 24 bytes; a width of 23 at 1 bit gives 4.
        const int stride = (width * depth + 31) / 32 * 4;
        // The product wraps at 256 and gives a varied pattern, so that pages mixed up by the later
        // steps differ in their pixels.
        for (int i = 0; i < 7 * stride; ++i) bits[i] = BYTE(i * 37);
        GlobalUnlock(dib);
        // The argument k > 0 is the append flag: the first call starts the file and the later ones
        // add their pages to it.
        ASSERT_EQ(lib.writetiffiledib(path.c_str(), compressions[k], k == 2 ? 1 : 8, k > 0, dib, 0, nullptr, 0), 1);
        GlobalFree(dib);
    }
    ASSERT_EQ(widths(path), (std::vector<int>{21, 22, 23, 24}));
    std::vector<BYTE> page3 = libtiffPixels(path, 3), page1 = libtiffPixels(path, 1);
    // Moving page 3 to the front gives 24, 21, 22, 23, and swapping pages 1 and 2 then gives 24,
    // 22, 21, 23.
    EXPECT_EQ(lib.movepage(path.c_str(), 0, 3), 1);
    EXPECT_EQ(lib.swappages(path.c_str(), 1, 2), 1);
    EXPECT_EQ(widths(path), (std::vector<int>{24, 22, 21, 23}));
    EXPECT_EQ(lib.deletepage(path.c_str(), 2), 1);
    EXPECT_EQ(widths(path), (std::vector<int>{24, 22, -21, 23}));
    ASSERT_EQ(lib.packtiff(path.c_str(), 0, nullptr), 1);
    EXPECT_EQ(widths(path), (std::vector<int>{24, 22, 23}));
    // The former page 3 now comes first, while the page of width 22 is back at index 1 after the
    // move and the swap, so each is compared with the pixels saved at the start.
    EXPECT_EQ(libtiffPixels(path, 0), page3);
    EXPECT_EQ(libtiffPixels(path, 1), page1);
    EXPECT_EQ(qxtest::runTool("tiffinfo -D " + path + " 2>&1 >/dev/null"), "");

    Int16 count = 0;
    Int32 value = 0;
    BYTE marker = 0;
    BYTE* data = &marker;
    EXPECT_EQ(lib.readtag(path.c_str(), 2, 305, &count, &value, &data), 1);
    ASSERT_NE(data, &marker);
    EXPECT_STREQ(reinterpret_cast<char*>(data), "Orvane by Brantor Tools, Inc.");
    HGLOBAL text = GlobalHandle(data);
    GlobalUnlock(text);
    GlobalFree(text);
    EXPECT_EQ(lib.readtag(path.c_str(), 2, 282, &count, &value, &data), 1);
    // The bitmap's 11811 pixels per metre times 0.0254 is 299.9994, which has to come back as 300.
    EXPECT_EQ(value, 300);
}

// The callback has no parameter for a caller's context, so the test points this at its own vector
// before it calls returntags.
std::vector<std::pair<int, int>>* g_tags = nullptr;
void CDECL_CB collect(Uint16 tag, Uint16, Int32 value, BYTE* data, Int32) {
    g_tags->push_back({tag, value});
    // A value that comes with data arrives in a global block which the callback has to free. Only
    // the tag and the number are kept.
    if (data) {
        HGLOBAL h = GlobalHandle(data);
        GlobalUnlock(h);
        GlobalFree(h);
    }
}

TEST_F(PageExports, ReturnTagsListsTheEntriesTiffdumpShows) {
    for (const char* order : {"L", "B"}) {
        SCOPED_TRACE(order);
        std::string path = fresh(order);
        std::vector<std::pair<int, int>> tags;
        g_tags = &tags;
        EXPECT_EQ(lib.returntags(path.c_str(), 2, 0, collect), 1);
        std::string dump = qxtest::runTool("tiffdump " + path);
        // Each single-valued SHORT or LONG entry of the third page, as tiffdump prints it.
        size_t third = dump.find("Directory 2:");
        ASSERT_NE(third, std::string::npos);
        // Lines like "ImageWidth (256) SHORT (3) 1<12>".
        std::string rest = dump.substr(third);
        int compared = 0;
        size_t lineStart = 0;
        while (lineStart < rest.size()) {
            size_t lineEnd = rest.find('\n', lineStart);
            std::string line = rest.substr(lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
            lineStart = lineEnd == std::string::npos ? rest.size() : lineEnd + 1;
            if (line.find(") SHORT (") == std::string::npos && line.find(") LONG (") == std::string::npos) continue;
            // The " 1<" picks entries with a count of one; longer lists and other types are not
            // compared.
            size_t open = line.find(" 1<");
            if (open == std::string::npos) continue;
            // The first parenthesis holds the tag, and open + 3 skips " 1<", so the sample line
            // above becomes the pair 256, 12.
            std::pair<int, int> entry{numberAfter(line, "("), std::atoi(line.c_str() + open + 3)};
            // The comparison goes one way: each parsed entry must have been reported, while extra
            // reported tags pass unnoticed.
            EXPECT_NE(std::find(tags.begin(), tags.end(), entry), tags.end()) << line;
            ++compared;
        }
        // Without this the test would also pass if tiffdump's layout no longer matched the parsing
        // and no line was compared.
        EXPECT_GT(compared, 5);
        EXPECT_EQ(lib.returntags((dir + "/none.tif").c_str(), 0, 0, collect), -1);
    }
}

}  // namespace
