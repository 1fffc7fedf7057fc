// The write exports as a host calls them: every compression and depth is
// read back by libtiff (tiffinfo -D without a warning, tiff2rgba's pixels
// equal to the DIB's), modified Huffman by Pillow too; appended, inserted and
// replaced pages; memory images; failures that leave everything as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/dibfile.h"
#include "tiff/test_writehost.h"

using namespace writetest;

namespace {

// 32773 (PackBits) travels as a 16-bit number.
enum : Int16 { kNone = 0, kHuffman = 2, kGroup3 = 3, kGroup4 = 4, kLzw = 5, kPackBits = Int16(-32763) };

// The object is built on the first call and lives until the process ends, so all tests go through
// one Host.
Host& host() {
    static Host h;
    return h;
}

// Each test works in two folders named after itself, so tests don't meet each other's files. The
// writers' output goes to one and the rendering by libtiff to the other.
class tiffWrite : public ::testing::Test {
protected:
    // A missing library is a failure, while missing libtiff tools only skip the test. Either way
    // the test body does not run, so the tests may use host(), dir and oracleDir without checking
    // them.
    void SetUp() override {
        ASSERT_TRUE(host().ready()) << "libQXTIF32.so or its write exports missing";
        if (!haveLibtiffTools()) GTEST_SKIP() << "libtiff tools missing";
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = qxtest::tempDir("tiff_write_" + test);
        // What the tools render is kept out of `dir`: strayFiles would otherwise count it as
        // something a write left behind.
        oracleDir = qxtest::tempDir("tiff_write_oracle_" + test);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Files in the folder other than the test's own.
    std::vector<std::string> strayFiles(const std::vector<std::string>& known) const {
        // Lists the direct entries of the folder by bare name, so `known` holds names without a
        // path. Whatever a write forgot shows up here under any name, without this test knowing
        // how work files are called.
        std::vector<std::string> stray;
        for (auto& e : std::filesystem::directory_iterator(dir)) {
            std::string n = e.path().filename().string();
            if (std::find(known.begin(), known.end(), n) == known.end()) stray.push_back(n);
        }
        return stray;
    }

    // Page k's pixels as libtiff renders them equal the DIB's.
    void expectPage(const std::string& file, int directory, HGLOBAL dib) {
        // The ASSERTs below end this helper only, not the test that called it. A page that fails
        // is reported and the caller goes on with its next page and frees its handles.
        Rgba got = libtiffPixels(file, directory, oracleDir);
        // The cast of biHeight needs a bottom-up DIB: a negative height would become a huge
        // unsigned number and never match.
        DibView v = view(dib);
        ASSERT_EQ(got.width, uint32_t(v.bi.biWidth));
        ASSERT_EQ(got.height, uint32_t(v.bi.biHeight));
        std::vector<BYTE> want = expectedRgba(dib);
        // Equal sizes are required before the search below, which indexes both buffers up to
        // want.size().
        ASSERT_EQ(got.pixels.size(), want.size());
        // Finds the first differing byte instead of comparing whole vectors, so that a failure
        // names a place. Four bytes make a pixel: with a width of 100, byte 1234 is pixel 308, at
        // x 8, y 3.
        size_t first = 0;
        while (first < want.size() && got.pixels[first] == want[first]) ++first;
        EXPECT_EQ(first, want.size()) << "first difference at pixel " << first / 4 << " (x "
                                      << first / 4 % got.width << ", y " << first / 4 / got.width << ")";
    }

    std::string dir, oracleDir;
};

// Computes a pixel from its position alone, so a picture is the same on each run. One bit gives
// runs whose length changes from row to row, four bits gives runs of three equal pixels, and eight
// bits changes at each pixel, since neighbours differ by 7 modulo 256.
uint32_t pattern(int bits, int x, int y) {
    switch (bits) {
        case 1:
            // Rows 4, 13, 22 and so on are uniform. This test comes first, so row 40, which meets
            // both conditions (40 % 9 is 4, 40 % 11 is 7), is white.
            if (y % 9 == 4) return 1;  // a white row
            if (y % 11 == 7) return 0;  // a black row
            // The factors are unsigned because x reaches 69999 in the wide cases: from 65536 on
            // the square no longer fits 32 bits, which wraps in unsigned arithmetic but would be
            // undefined for int. The divisor runs from 3 to 19 with the row, which varies the run
            // lengths.
            return ((uint32_t(x) * uint32_t(x) / 3 + uint32_t(y) * 5) / (3 + uint32_t(y) % 17)) & 1;
        case 4: return uint32_t(x / 3 + y) % 16;
        case 8: return uint32_t(x * 7 + y * 13) & 255;
        // Serves 24 and 32 bits alike: one channel depends on x, one on y and one on both, so
        // swapped channels, rows or columns change the pixels.
        default: return uint32_t((x * 3) & 255) << 16 | uint32_t((y * 5) & 255) << 8 | uint32_t((x + y) & 255);
    }
}

// The returned handle belongs to the caller, who releases it with GlobalFree.
HGLOBAL patternDib(int width, int height, int bits, const std::vector<RGBQUAD>& table) {
    HGLOBAL h = newDib(width, height, bits, table);
    fill(h, [&](int x, int y) { return pattern(bits, x, y); });
    return h;
}

// Picks a colour table for depths of 1, 4 and 8 bits; 24 bits has none, whatever the kind, which
// is why those cases carry "-". For 32 bits the callers pass an empty table themselves, as the
// shift below is not defined for that depth.
std::vector<RGBQUAD> tableFor(int bits, const char* kind) {
    if (bits == 24) return {};
    const int n = 1 << bits;
    std::string k = kind;
    // Two entries whatever the depth, so this kind fits 1 bit alone. White stands at index 0, the
    // reverse of the grey table, and a writer that ignored the table would store a negative.
    if (k == "inverted") return {RGBQUAD{255, 255, 255, 0}, RGBQUAD{0, 0, 0, 0}};
    // RGBQUAD lists blue, green, red: the first entry is blue 240, green 230, red 20.
    if (k == "colour" && bits == 1) return {RGBQUAD{240, 230, 20, 0}, RGBQUAD{90, 20, 10, 0}};  // light blue-ish, dark
    if (k == "colour") return colourTable(n);
    return greyTable(n);
}

// Gives the short text used in file names and traces. Any value without a case of its own,
// kPackBits among them, yields "packbits".
const char* name(Int16 compression) {
    switch (compression) {
        case kNone: return "none";
        case kHuffman: return "huffman";
        case kGroup3: return "g3";
        case kGroup4: return "g4";
        case kLzw: return "lzw";
        default: return "packbits";
    }
}

}  // namespace

TEST_F(tiffWrite, EveryCompressionAndDepthReadsBackInLibtiff) {
    struct Case {
        int bits, width, height;
        const char* table;
        std::vector<Int16> compressions;
    } cases[] = {
        {1, 1728, 120, "grey", {kNone, kHuffman, kGroup3, kGroup4, kLzw, kPackBits}},  // several strips
        {1, 333, 41, "grey", {kNone, kHuffman, kGroup3, kGroup4, kLzw, kPackBits}},
        {1, 333, 41, "inverted", {kNone, kHuffman, kGroup3, kGroup4, kLzw, kPackBits}},
        {1, 100, 30, "colour", {kNone, kHuffman, kGroup4, kPackBits}},
        {4, 301, 90, "colour", {kNone, kLzw, kPackBits}},
        {8, 257, 70, "colour", {kNone, kLzw, kPackBits}},
        {8, 64, 20, "grey", {kNone, kLzw, kPackBits}},
        {24, 190, 80, "-", {kNone, kLzw, kPackBits}},
        {24, 1, 1, "-", {kNone, kLzw, kPackBits}},
    };
    for (const Case& c : cases) {
        // One DIB serves all compressions of a case, so a write that altered its source would show
        // up in the comparisons after it.
        HGLOBAL dib = patternDib(c.width, c.height, c.bits, tableFor(c.bits, c.table));
        for (Int16 compression : c.compressions) {
            // Depth, table, width and compression together make the name unique among the cases,
            // so each write here creates a new file instead of replacing one.
            std::string file = path(std::to_string(c.bits) + "-" + c.table + "-" + std::to_string(c.width) + "-" +
                                    name(compression) + ".tif");
            SCOPED_TRACE(file);
            // The fourth argument is 0 for a new file and 1 to append. The 0 after the DIB is the
            // value handed to the progress function, here absent. Success is 1, failure -1.
            ASSERT_EQ(host().writeDib(file.c_str(), compression, Int16(c.bits), 0, dib, 0, nullptr, 0), 1);
            std::string report, errors;
            EXPECT_TRUE(tiffinfoClean(file, &report, &errors)) << errors;
            EXPECT_NE(report.find("Software: Orvane by Brantor Tools, Inc."), std::string::npos);
            // The range covers 2, 3 and 4, the three fax compressions; LZW is 5 and PackBits
            // negative, so both fall outside. Fax codes describe white and black runs, so these
            // pages are min-is-white even when the DIB's index 0 is black.
            if (compression >= kHuffman && compression <= kGroup4) {
                EXPECT_NE(report.find("min-is-white"), std::string::npos) << report;
            }
            expectPage(file, 0, dib);
        }
        GlobalFree(dib);
    }
}

// Reads modified Huffman with a second program, so the result does not rest on one decoder. The
// width of 203 leaves a part-filled last byte in each row, while 64 fills its bytes exactly.
TEST_F(tiffWrite, ModifiedHuffmanOpensInPillow) {
    if (!qxtest::haveTool(QX_PYTHON)) GTEST_SKIP() << "no " QX_PYTHON;
    struct Case {
        const char* table;
        int width, height;
    } cases[] = {{"grey", 203, 37}, {"inverted", 64, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        HGLOBAL dib = patternDib(c.width, c.height, 1, tableFor(1, c.table));
        std::string file = path(std::string("mh-") + c.table + ".tif");
        ASSERT_EQ(host().writeDib(file.c_str(), kHuffman, 1, 0, dib, 0, nullptr, 0), 1);
        // The script prints one line with the compression and size and one with all pixels as grey
        // bytes in hex. The shell sees double quotes around the script and single quotes around
        // the path, so the script may use single quotes inside.
        std::string out = qxtest::runTool(
            QX_PYTHON " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
            "print(im.info.get('compression'), im.size[0], im.size[1]); print(im.convert('L').tobytes().hex())\" '" +
            file + "'");
        std::vector<BYTE> want = expectedRgba(dib);
        std::string hex;
        char b[3];
        // Takes the first byte of each four-byte pixel. That is enough because both tables hold
        // black and white alone, where red, green and blue are equal and match the grey value
        // Pillow prints.
        for (size_t i = 0; i < want.size(); i += 4) {
            // Two digits and the terminating zero fill the three bytes of `b` exactly. Zero
            // padding matters: black must read "00" for the strings to line up.
            std::snprintf(b, sizeof b, "%02x", want[i]);
            hex += b;
        }
        EXPECT_EQ(out, "tiff_ccitt " + std::to_string(c.width) + " " + std::to_string(c.height) + "\n" + hex + "\n");
        GlobalFree(dib);
    }
}

TEST_F(tiffWrite, AppendedPagesKeepTheEarlierOnesByteForByte) {
    struct Page {
        int bits;
        const char* table;
        Int16 compression;
    } pages[] = {{8, "colour", kLzw}, {1, "grey", kGroup4}, {24, "-", kPackBits}, {1, "inverted", kGroup3},
                 {4, "grey", kNone}, {1, "grey", kHuffman}};
    std::string file = path("multi.tif");
    std::vector<HGLOBAL> dibs;
    std::vector<BYTE> before;
    // The first round appends to a file that does not exist yet, which has to create it. Later
    // rounds mix depths and compressions, so each page gets tags of its own.
    for (const Page& p : pages) {
        SCOPED_TRACE(dibs.size());
        // Widths run 97, 107 and so on to 147, so a page in the wrong place fails by its size
        // alone.
        HGLOBAL dib = patternDib(97 + 10 * int(dibs.size()), 31, p.bits, tableFor(p.bits, p.table));
        ASSERT_EQ(host().writeDib(file.c_str(), p.compression, Int16(p.bits), 1, dib, 0, nullptr, 0), 1);
        dibs.push_back(dib);
        std::vector<BYTE> after = fileBytes(file);
        // The file has to grow, and the comparison below depends on it: it reads `after` at each
        // index of `before`.
        ASSERT_GT(after.size(), before.size());
        // Only the old last IFD's next offset changed.
        std::vector<size_t> changed;
        for (size_t i = 0; i < before.size(); ++i)
            if (before[i] != after[i]) changed.push_back(i);
        // In the first round there is nothing to compare with, and back() and front() need a
        // non-empty list.
        if (!before.empty()) {
            ASSERT_FALSE(changed.empty());
            // The offset is four bytes wide, so its first and last changed bytes are at most 3
            // apart. Fewer than four may differ, for example when the high bytes stay zero, hence
            // a bound on the span and not an exact count.
            EXPECT_LE(changed.back() - changed.front(), 3u);
        }
        before = after;
    }
    std::string errors;
    EXPECT_TRUE(tiffinfoClean(file, nullptr, &errors)) << errors;
    EXPECT_EQ(tiffinfoPages(file), int(dibs.size()));
    // The pages are compared after the last append, so this also shows that later appends left the
    // earlier pages readable.
    for (size_t i = 0; i < dibs.size(); ++i) {
        SCOPED_TRACE(i);
        expectPage(file, int(i), dibs[i]);
        GlobalFree(dibs[i]);
    }
}

TEST_F(tiffWrite, MemoryImagesEqualTheFilesAndGrowInSteps) {
    struct Case {
        int bits, width, height;
        Int16 compression;
    } cases[] = {{1, 500, 60, kGroup3}, {8, 120, 40, kLzw}, {24, 400, 300, kNone}, {4, 77, 13, kPackBits}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        HGLOBAL a = patternDib(c.width, c.height, c.bits, tableFor(c.bits, "colour"));
        // Width and height are swapped against the first DIB, so the two pages can't be mistaken
        // for each other even at 24 bits, where there is no table to tell them apart.
        HGLOBAL b = patternDib(c.height, c.width, c.bits, tableFor(c.bits, "grey"));
        std::string file = path("twin" + std::to_string(c.bits) + ".tif");
        ASSERT_EQ(host().writeDib(file.c_str(), c.compression, Int16(c.bits), 0, a, 0, nullptr, 0), 1);
        // The file is read after one page and again after two. Both states serve as the expected
        // bytes for the memory image below, which goes through the same two writes.
        std::vector<BYTE> one = fileBytes(file);
        ASSERT_EQ(host().writeDib(file.c_str(), c.compression, Int16(c.bits), 1, b, 0, nullptr, 0), 1);
        std::vector<BYTE> two = fileBytes(file);

        LPVOID image = nullptr;
        // A length that fits nothing: for a new image it is output alone, and a writer that used
        // it would give other bytes.
        Int32 length = 12345;
        ASSERT_EQ(host().writeDibStream(&image, &length, c.compression, Int16(c.bits), 0, a, 0, nullptr, 0), 1);
        ASSERT_NE(image, nullptr);
        // The caller gets a pointer, not a handle. GlobalHandle leads back to the block, which is
        // needed for its size and to free it.
        HGLOBAL block = GlobalHandle(image);
        ASSERT_NE(block, HGLOBAL(0));
        ASSERT_EQ(length, Int32(one.size()));
        EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(image), static_cast<BYTE*>(image) + length), one);
        // The three size checks say together that the block is the length plus one byte, rounded
        // up to a multiple of 0x40000 (262144). An image of 360000 bytes takes two steps, 524288;
        // one of exactly 262144 bytes takes two as well, because of the extra byte.
        EXPECT_EQ(GlobalSize(block) % 0x40000, 0u);
        EXPECT_GE(GlobalSize(block), DWORD(length) + 1);
        EXPECT_LT(GlobalSize(block), DWORD(length) + 1 + 0x40000);

        // Passing &image matters: a block that grows may move, and the pointer is read again from
        // `image` afterwards. The handle has to stay the same.
        ASSERT_EQ(host().writeDibStream(&image, &length, c.compression, Int16(c.bits), 1, b, 0, nullptr, 0), 1);
        EXPECT_EQ(GlobalHandle(image), block) << "the same block, grown";
        ASSERT_EQ(length, Int32(two.size()));
        EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(image), static_cast<BYTE*>(image) + length), two);
        EXPECT_EQ(GlobalSize(block) % 0x40000, 0u);
        EXPECT_LT(GlobalSize(block), DWORD(length) + 1 + 0x40000);
        // GlobalUnlock returns non-zero while locks remain, so the loop brings the count to zero
        // however many locks the writes left. The block is freed after that.
        while (GlobalUnlock(block)) {
        }
        GlobalFree(block);

        // A pointer that belongs to no block starts a new one.
        BYTE stack[16] = {};
        image = stack;
        length = 16;
        // Append is asked for, yet the result has to equal the one-page image: the 16 bytes on the
        // stack are neither read as an image nor written to.
        ASSERT_EQ(host().writeDibStream(&image, &length, c.compression, Int16(c.bits), 1, a, 0, nullptr, 0), 1);
        EXPECT_NE(image, static_cast<void*>(stack));
        EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(image), static_cast<BYTE*>(image) + length), one);
        block = GlobalHandle(image);
        while (GlobalUnlock(block)) {
        }
        GlobalFree(block);
        GlobalFree(a);
        GlobalFree(b);
    }
}

namespace {

// Directories of a file in chain order, with whether each is a page.
std::vector<bool> directoryKinds(const std::string& file) {
    std::string out = qxtest::runTool("tiffinfo '" + file + "'");
    std::vector<bool> kinds;
    size_t at = 0;
    // Each block of text runs from one heading to the next, or to the end of the output for the
    // last. There `at` becomes npos, the next find fails and the loop ends.
    while ((at = out.find("TIFF Directory at", at)) != std::string::npos) {
        size_t next = out.find("TIFF Directory at", at + 1);
        std::string block = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
        // A directory whose subfile type says reduced-resolution is in the chain without being a
        // page, so directory numbers and page numbers can drift apart.
        kinds.push_back(block.find("reduced-resolution") == std::string::npos);
        at = next;
    }
    return kinds;
}

// The directory index of page k.
int directoryOf(const std::vector<bool>& kinds, int page) {
    // `page` is counted down at real pages only, since && skips the decrement elsewhere. With
    // kinds {false, true, true} and page 1, directory 1 takes it from 1 to 0 and directory 2 is
    // returned. With too few pages the result is -1.
    for (size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i] && page-- == 0) return int(i);
    return -1;
}

}  // namespace

TEST_F(tiffWrite, PagesInsertedAndReplacedInFilesAndMemory) {
    // The widths 40, 50, 60 and 70 differ, so a page at the wrong position fails on its size
    // before any pixel is compared.
    HGLOBAL a = patternDib(40, 20, 8, tableFor(8, "colour"));
    HGLOBAL b = patternDib(50, 21, 1, tableFor(1, "grey"));
    HGLOBAL c = patternDib(60, 22, 24, {});
    HGLOBAL d = patternDib(70, 23, 4, tableFor(4, "colour"));
    struct Case {
        const char* what;
        bool replace;
        Int16 page;
        std::vector<HGLOBAL> order;  // the pages afterwards
    } cases[] = {
        {"insert at 0", false, 0, {d, a, b, c}},
        {"insert at 1", false, 1, {a, d, b, c}},
        {"insert at 2", false, 2, {a, b, d, c}},
        {"insert at 3", false, 3, {a, b, c, d}},
        {"insert at 10", false, 10, {a, b, c, d}},
        {"replace 0", true, 0, {d, b, c}},
        {"replace 1", true, 1, {a, d, c}},
        {"replace 2", true, 2, {a, b, d}},
        {"replace 3", true, 3, {a, b, c, d}},
    };
    // The table above fixes the page rule: an insert goes before the given page, and a page number
    // at or past the end appends, for a replace too. So "replace 3" on three pages yields four.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string file = path("pages.tif");
        // The three appends below have to start from no file, or pages of the previous case would
        // stay in front.
        std::remove(file.c_str());
        for (HGLOBAL p : {a, b, c})
            ASSERT_EQ(host().writeDib(file.c_str(), kLzw, Int16(view(p).bi.biBitCount), 1, p, 0, nullptr, 0), 1);
        // Taken before the write under test: the memory image further down has to start from these
        // same bytes.
        std::vector<BYTE> three = fileBytes(file);
        const Int16 bits = 4;
        auto write = k.replace ? host().writeDibPageReplace : host().writeDibPage;
        ASSERT_EQ(write(file.c_str(), kPackBits, bits, k.page, d, 0, nullptr, 0), 1);
        std::string errors;
        EXPECT_TRUE(tiffinfoClean(file, nullptr, &errors)) << errors;
        EXPECT_EQ(tiffinfoPages(file), int(k.order.size()));
        // Pages are looked up through the kinds instead of by plain index, because a replaced page
        // may still stand in the chain as a directory that is no page.
        std::vector<bool> kinds = directoryKinds(file);
        for (size_t i = 0; i < k.order.size(); ++i) {
            SCOPED_TRACE(i);
            expectPage(file, directoryOf(kinds, int(i)), k.order[i]);
        }
        std::vector<BYTE> filed = fileBytes(file);
        // Replacing page 3 of three appends, so nothing is left over for packing to drop and the
        // smaller size checked here could not be expected.
        if (k.replace && k.page < 3) {
            // Packing a copy drops the replaced page and keeps the others.
            std::string packed = path("packed.tif");
            writeFile(packed, filed);
            ASSERT_EQ(host().pack(packed.c_str(), 0, nullptr), 1);
            EXPECT_LT(fileBytes(packed).size(), filed.size());
            EXPECT_EQ(directoryKinds(packed).size(), k.order.size());
            // After packing, the number of directories equals the number of pages, so page i is
            // directory i and needs no lookup.
            for (size_t i = 0; i < k.order.size(); ++i) expectPage(packed, int(i), k.order[i]);
            // The packed copy has to go before the stray-file check at the end of the round, which
            // accepts pages.tif alone.
            std::remove(packed.c_str());
        }

        // The memory twins give the same bytes.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, DWORD(three.size()));
        LPVOID image = GlobalLock(block);
        std::memcpy(image, three.data(), three.size());
        Int32 length = Int32(three.size());
        auto writeStream = k.replace ? host().writeDibPageReplaceStream : host().writeDibPageStream;
        ASSERT_EQ(writeStream(&image, &length, kPackBits, bits, k.page, d, 0, nullptr, 0), 1);
        EXPECT_EQ(GlobalHandle(image), block);
        EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(image), static_cast<BYTE*>(image) + length), filed);
        while (GlobalUnlock(block)) {
        }
        GlobalFree(block);
        // Reached after the file write, the packing and the memory write, so a work file left by
        // any of them is found.
        EXPECT_TRUE(strayFiles({"pages.tif"}).empty());
    }
    for (HGLOBAL h : {a, b, c, d}) GlobalFree(h);
}

namespace {

// Answering 0 to a report cancels the write; any report at all is therefore the last one.
Int16 CDECL_CB cancelAtOnce(Int16, Int32) { return 0; }

struct ProgressLog {
    std::vector<int> percents;
    // The default -1 can't equal a count of reports, so a log that doesn't set it lets the write
    // run to its end.
    int cancelAt = -1;  // the report that answers 0
};

// The caller's value is 32 bits: it names one of these logs.
ProgressLog progressLogs[4];

Int16 CDECL_CB logProgress(Int16 percent, Int32 value) {
    // The mask keeps the index within the four logs for any value, negative ones included.
    ProgressLog* log = &progressLogs[value & 3];
    log->percents.push_back(percent);
    // The report is stored before the test, so cancelAt counts from 1: with 3, the first two
    // reports answer 1 and the third answers 0, leaving three entries.
    return int(log->percents.size()) == log->cancelAt ? 0 : 1;
}

}  // namespace

// Each damaged file is made from one valid image with a few bytes changed, so the write fails for
// that change and not for something else. The table then runs cancelled and refused writes through
// one set of checks: result -1, same bytes, no new file.
TEST_F(tiffWrite, FailedWritesLeaveFileAndImageAsTheyWere) {
    HGLOBAL dib = patternDib(120, 80, 8, tableFor(8, "grey"));
    HGLOBAL other = patternDib(30, 10, 1, tableFor(1, "grey"));
    std::string tif = path("old.tif");
    ASSERT_EQ(host().writeDib(tif.c_str(), kLzw, 1, 0, other, 0, nullptr, 0), 1);
    const std::vector<BYTE> oldTif = fileBytes(tif);

    std::string text = path("notes.txt");
    writeFile(text, std::vector<BYTE>(300, 'x'));
    std::vector<BYTE> big = oldTif;
    // Bytes 2 and 3 hold the version number, 42 in a classic TIFF; the rest of the file stays a
    // classic one.
    big[2] = 43;  // a big TIFF
    std::string bigTif = path("big.tif");
    writeFile(bigTif, big);
    std::vector<BYTE> loop = oldTif;
    {
        // The first IFD's next offset points back to it.
        uint32_t ifd = loop[4] | loop[5] << 8 | loop[6] << 16 | uint32_t(loop[7]) << 24;
        uint32_t n = loop[ifd] | loop[ifd + 1] << 8;
        // An IFD is a 2-byte count, 12 bytes per entry and then the 4-byte offset of the next IFD.
        // With 10 entries that offset stands 122 bytes after the IFD's start.
        size_t next = ifd + 2 + 12 * n;
        for (int i = 0; i < 4; ++i) loop[next + i] = BYTE(ifd >> (8 * i));
    }
    std::string loopTif = path("loop.tif");
    writeFile(loopTif, loop);
    std::vector<BYTE> outside = oldTif;
    // Byte 4 is the lowest of the little-endian offset and byte 6 the third, so the offset becomes
    // at least 0x100F0, or 65776. An image of 30 x 10 pixels at 1 bit is far shorter.
    outside[4] = 0xF0;  // the first IFD past the file's end
    outside[6] = 0x01;
    std::string outsideTif = path("outside.tif");
    writeFile(outsideTif, outside);
    std::vector<BYTE> overlap = oldTif;
    {
        // The first IFD links to a second that lies inside its entry table.
        uint32_t ifd = overlap[4] | overlap[5] << 8 | overlap[6] << 16 | uint32_t(overlap[7]) << 24;
        uint32_t n = overlap[ifd] | overlap[ifd + 1] << 8;
        // Points 4 bytes into the third entry from the end. With 12 entries the table spans
        // offsets 2 to 146 from the IFD and the link goes to 114. A check for loops alone would
        // not catch this, as the address differs from the first IFD's.
        uint32_t inside = ifd + 2 + 12 * (n - 3) + 4;
        for (int i = 0; i < 4; ++i) overlap[ifd + 2 + 12 * n + i] = BYTE(inside >> (8 * i));
    }
    std::string overlapTif = path("overlap.tif");
    writeFile(overlapTif, overlap);
    ASSERT_TRUE(qxtest::haveTool("convert"));
    std::string foreign = path("foreign.tif");
    // Two pages whose IFDs do not begin with NewSubfileType.
    std::string single = path("single.tif");
    qxtest::runTool("convert -size 20x10 xc:gray50 -compress none '" + single + "'");
    // The same one-page file is given twice, which makes a chain of two pages written by another
    // program.
    qxtest::runTool("tiffcp '" + single + "' '" + single + "' '" + foreign + "'");
    const std::vector<BYTE> foreignBytes = fileBytes(foreign);
    // An empty file here would mean that one of the tools failed, and the insert further down
    // would then prove nothing.
    ASSERT_FALSE(foreignBytes.empty());

    ProgressLog& late = progressLogs[1];
    // The third report comes after the work has begun, so these cases cancel a write in progress,
    // unlike cancelAtOnce, which stops at the first report.
    late.cancelAt = 3;
    struct Case {
        const char* what;
        std::string file;
        int form;  // 0 plain write, 1 page insert, 2 page replace
        Int16 append;
        Progress progress;
        ProgressLog* log;
    } cases[] = {
        {"cancelled new file", path("new.tif"), 0, 0, cancelAtOnce, nullptr},
        {"cancelled overwrite", tif, 0, 0, logProgress, &late},
        {"cancelled append", tif, 0, 1, logProgress, &late},
        {"cancelled page insert", tif, 1, 0, cancelAtOnce, nullptr},
        {"cancelled replace", tif, 2, 0, logProgress, &late},
        {"append to a text file", text, 0, 1, nullptr, nullptr},
        {"append to a big TIFF", bigTif, 0, 1, nullptr, nullptr},
        {"append to a looping chain", loopTif, 0, 1, nullptr, nullptr},
        {"append to a chain that leaves the file", outsideTif, 0, 1, nullptr, nullptr},
        {"append to a chain whose IFDs overlap", overlapTif, 0, 1, nullptr, nullptr},
        {"insert in a chain whose IFDs overlap", overlapTif, 1, 0, nullptr, nullptr},
    };
    const std::vector<std::string> known = {"old.tif",     "notes.txt",   "big.tif",    "loop.tif",
                                            "outside.tif", "foreign.tif", "single.tif", "overlap.tif"};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Existence is kept apart from the contents, so that a missing file and one created empty
        // are not confused.
        const bool existed = std::filesystem::exists(k.file);
        std::vector<BYTE> was = fileBytes(k.file);
        // cancelAt compares with the size of the list, so without clearing, the second case to use
        // this log would start at 3 entries and never cancel.
        if (k.log) k.log->percents.clear();
        // The distance from the start of the array is the index that logProgress takes back out of
        // the value; for `late` it is 1.
        Int32 value = k.log ? Int32(k.log - progressLogs) : 0;
        Int32 r = k.form == 0   ? host().writeDib(k.file.c_str(), kLzw, 8, k.append, dib, value, k.progress, 0)
                  : k.form == 1 ? host().writeDibPage(k.file.c_str(), kLzw, 8, 0, dib, value, k.progress, 0)
                                : host().writeDibPageReplace(k.file.c_str(), kLzw, 8, 0, dib, value, k.progress, 0);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(std::filesystem::exists(k.file), existed);
        EXPECT_TRUE(fileBytes(k.file) == was) << "the file changed";
        // The message is evaluated only when the check fails, so front() isn't called on an empty
        // list.
        EXPECT_TRUE(strayFiles(known).empty()) << strayFiles(known).front();
        if (k.log) {
            EXPECT_EQ(k.log->percents.size(), 3u) << "no report after the cancel";
        }
    }

    // A file whose IFDs do not begin with NewSubfileType takes an inserted page.
    ASSERT_EQ(host().writeDibPage(foreign.c_str(), kLzw, 8, 0, dib, 0, nullptr, 0), 1);
    // Two pages became three, and the new one stands at directory 0, in front of both.
    EXPECT_EQ(tiffinfoPages(foreign), 3);
    EXPECT_TRUE(tiffinfoClean(foreign));
    expectPage(foreign, 0, dib);

    // Appending to an empty file writes a new image into it.
    std::string empty = path("empty.tif");
    writeFile(empty, {});
    // Append is asked for although the file holds no header to append to; zero length has to count
    // as a new file, unlike the text file above, which is refused.
    ASSERT_EQ(host().writeDib(empty.c_str(), kLzw, 8, 1, dib, 0, nullptr, 0), 1);
    EXPECT_TRUE(tiffinfoClean(empty));
    expectPage(empty, 0, dib);

    // Overwriting for real replaces the file; a null DIB is refused.
    ASSERT_EQ(host().writeDib(tif.c_str(), kNone, 8, 0, dib, 0, nullptr, 0), 1);
    // One page shows that append 0 discarded the old image instead of adding to it.
    EXPECT_EQ(tiffinfoPages(tif), 1);
    expectPage(tif, 0, dib);
    EXPECT_EQ(host().writeDib(path("null.tif").c_str(), kNone, 8, 0, 0, 0, nullptr, 0), -1);
    EXPECT_FALSE(std::filesystem::exists(path("null.tif")));

    // Memory: a failed write hands back nothing and leaves the image alone.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, DWORD(oldTif.size()));
    // The block has exactly the image's size, so even a growth that a failed write forgot to undo
    // shows in GlobalSize below.
    LPVOID image = GlobalLock(block);
    std::memcpy(image, oldTif.data(), oldTif.size());
    // A new image and an append are both cancelled on the same block; the second round also relies
    // on the first having left it alone.
    for (Int16 append : {0, 1}) {
        SCOPED_TRACE(append);
        LPVOID p = image;
        Int32 length = Int32(oldTif.size());
        EXPECT_EQ(host().writeDibStream(&p, &length, kLzw, 8, append, dib, 0, cancelAtOnce, 0), -1);
        EXPECT_EQ(p, image);
        EXPECT_EQ(length, Int32(oldTif.size()));
        EXPECT_EQ(GlobalSize(block), DWORD(oldTif.size()));
        EXPECT_TRUE(std::equal(oldTif.begin(), oldTif.end(), static_cast<BYTE*>(image)));
    }
    GlobalUnlock(block);
    GlobalFree(block);
    GlobalFree(dib);
    GlobalFree(other);
}

TEST_F(tiffWrite, ProgressRisesToOneHundred) {
    HGLOBAL dib = patternDib(200, 300, 24, {});
    ProgressLog& log = progressLogs[2];
    // Resetting the whole log also puts cancelAt back to -1, so nothing cancels this write. The 2
    // passed to the write selects this log.
    log = ProgressLog();
    ASSERT_EQ(host().writeDib(path("p.tif").c_str(), kLzw, 24, 0, dib, 2, logProgress, 0), 1);
    ASSERT_GE(log.percents.size(), 40u);
    // Equal neighbours pass: percentages may repeat, but may not fall.
    EXPECT_TRUE(std::is_sorted(log.percents.begin(), log.percents.end()));
    EXPECT_EQ(log.percents.back(), 100);
    GlobalFree(dib);
}

TEST_F(tiffWrite, WorstCaseRowsAndSizesPastSixteenBits) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    struct Case {
        const char* what;
        int width, height, bits;
        Int16 compression;
        int kind;  // 0 pattern, 1 random bytes, 2 PackBits' worst (two equal bytes, one other)
    } cases[] = {
        {"random bytes, LZW", 20000, 4, 8, kLzw, 1},
        {"random colour, LZW", 7000, 3, 24, kLzw, 1},
        {"random bytes, PackBits", 20000, 3, 8, kPackBits, 1},
        {"PackBits worst", 9000, 3, 8, kPackBits, 2},
        {"random bits, Group 4", 9000, 5, 1, kGroup4, 1},
        {"random bits, Group 3", 9000, 5, 1, kGroup3, 1},
        {"random bits, modified Huffman", 9000, 5, 1, kHuffman, 1},
        {"70000 rows, Group 4", 8, 70000, 1, kGroup4, 0},
        {"70000 rows, none", 8, 70000, 1, kNone, 0},
        {"70000 pixels wide, Group 3", 70000, 3, 1, kGroup3, 0},
        {"70000 pixels wide, LZW", 70000, 2, 8, kLzw, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HGLOBAL dib = newDib(c.width, c.height, c.bits, tableFor(c.bits, "grey"));
        // The DIB itself is what the file is compared with later, so the random values needn't be
        // kept anywhere else.
        fill(dib, [&](int x, int y) -> uint32_t {
            if (c.kind == 1) return random() & (c.bits == 1 ? 1 : 0xFFFFFF);
            // Gives 0 0 255 1 1 255 2 2 255 and so on. The pairs stay below 200 and can't join the
            // 255 beside them, so the data remains runs of two broken by single bytes.
            if (c.kind == 2) return x % 3 == 2 ? 255u : uint32_t(x / 3 % 200);
            return pattern(c.bits, x, y);
        });
        std::string file = path("big.tif");
        ASSERT_EQ(host().writeDib(file.c_str(), c.compression, Int16(c.bits), 0, dib, 0, nullptr, 0), 1);
        std::string errors;
        EXPECT_TRUE(tiffinfoClean(file, nullptr, &errors)) << errors;
        // The cases with 70000 rows or columns exceed 65535, so a size or row number held in 16
        // bits anywhere on the way would give a wrong picture here.
        expectPage(file, 0, dib);
        GlobalFree(dib);
    }
}

TEST_F(tiffWrite, DepthAskedForIsTheDepthWritten) {
    HGLOBAL colour = patternDib(90, 40, 24, {});
    HGLOBAL eight = patternDib(90, 40, 8, tableFor(8, "colour"));
    HGLOBAL host32 = patternDib(90, 40, 32, {});
    // The expected pictures come from the library's own conversion exports, so the test demands
    // that a write converts exactly as those do, not that it follows a formula of its own.
    HGLOBAL grey = host().colorToGrayscale(colour);
    HGLOBAL bw = host().reduceColors(eight, 2, 1);
    ASSERT_NE(grey, HGLOBAL(0));
    ASSERT_NE(bw, HGLOBAL(0));
    struct Case {
        const char* what;
        HGLOBAL source;
        Int16 compression, bitCount;
        HGLOBAL expected;
        const char* bitsPerSample;
    } cases[] = {
        {"grey from colour", colour, kLzw, 0, grey, "Bits/Sample: 8"},
        {"Group 3 from 8 bits", eight, kGroup3, 8, bw, "Bits/Sample: 1"},
        {"24 bits from 8", eight, kPackBits, 24, eight, "Bits/Sample: 8"},
        {"24 bits kept", colour, kNone, 24, colour, "Samples/Pixel: 3"},
        {"24 bits from a host's 32", host32, kLzw, 24, host32, "Samples/Pixel: 3"},
        {"32 bits asked", host32, kPackBits, 32, host32, "Samples/Pixel: 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = path("depth.tif");
        // The result depends on compression and bit count together: Group 3 turns 8 bits into 1,
        // and asking for 32 bits writes three samples. From 8 to 24 bits the source is its own
        // expectation, since a palette colour written out in full is the same pixel.
        ASSERT_EQ(host().writeDib(file.c_str(), c.compression, c.bitCount, 0, c.source, 0, nullptr, 0), 1);
        std::string report;
        EXPECT_TRUE(tiffinfoClean(file, &report));
        EXPECT_NE(report.find(c.bitsPerSample), std::string::npos) << report;
        expectPage(file, 0, c.expected);
    }
    for (HGLOBAL h : {colour, eight, host32, grey, bw}) GlobalFree(h);
}

TEST_F(tiffWrite, BitmapsAreWrittenThroughTheirDib) {
    HGLOBAL dib = patternDib(64, 32, 24, {});
    DibView v = view(dib);
    HDC screen = GetDC(0);
    BITMAPINFO info{};
    info.bmiHeader = v.bi;
    // CBM_INIT fills the bitmap from the DIB's bits. A header without a colour table is enough, as
    // 24-bit pixels need none. The bitmap is compatible with the screen, so the exact comparison
    // below depends on a screen that keeps 8 bits per channel.
    HBITMAP bitmap = CreateDIBitmap(screen, &v.bi, CBM_INIT, v.bits.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(0, screen);
    ASSERT_NE(bitmap, HBITMAP(0));
    std::string file = path("ddb.tif");
    ASSERT_EQ(host().writeDdb(file.c_str(), kLzw, 24, 0, bitmap, 0, 0, nullptr, 0), 1);
    EXPECT_TRUE(tiffinfoClean(file));
    expectPage(file, 0, dib);
    std::vector<BYTE> filed = fileBytes(file);

    LPVOID image = nullptr;
    Int32 length = 0;
    ASSERT_EQ(host().writeDdbStream(&image, &length, kLzw, 24, 0, bitmap, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(image), static_cast<BYTE*>(image) + length), filed);
    // From here the file and the memory image go through the same steps, an insert and then a
    // replace, and are compared after each, so a difference points to the step that made it.
    ASSERT_EQ(host().writeDdbPage(file.c_str(), kNone, 24, 0, bitmap, 0, 0, nullptr, 0), 1);
    ASSERT_EQ(host().writeDdbPageStream(&image, &length, kNone, 24, 0, bitmap, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(image), static_cast<BYTE*>(image) + length), fileBytes(file));
    ASSERT_EQ(host().writeDdbPageReplace(file.c_str(), kNone, 24, 0, bitmap, 0, 0, nullptr, 0), 1);
    ASSERT_EQ(host().writeDdbPageReplaceStream(&image, &length, kNone, 24, 0, bitmap, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(image), static_cast<BYTE*>(image) + length), fileBytes(file));
    // The insert made two pages, and the replace changed one without altering the count.
    EXPECT_EQ(tiffinfoPages(file), 2);
    HGLOBAL block = GlobalHandle(image);
    while (GlobalUnlock(block)) {
    }
    GlobalFree(block);

    // Something that is no bitmap.
    EXPECT_EQ(host().writeDdb(path("none.tif").c_str(), kLzw, 24, 0, HBITMAP(0x7777), 0, 0, nullptr, 0), -1);
    EXPECT_FALSE(std::filesystem::exists(path("none.tif")));
    DeleteObject(bitmap);
    GlobalFree(dib);
}

TEST_F(tiffWrite, StripBytesOfSmallRows) {
    const BYTE A = 0x41, B = 0x42;
    // The list takes int because hex constants and BYTE variables can then be mixed without
    // narrowing errors; each value is cut to a byte by the vector.
    auto bytes = [](std::initializer_list<int> v) { return std::vector<BYTE>(v.begin(), v.end()); };
    auto repeat = [](BYTE b, int n) { return std::vector<BYTE>(size_t(n), b); };
    std::vector<BYTE> distinct(200);
    for (int i = 0; i < 200; ++i) distinct[size_t(i)] = BYTE(i);
    // PackBits writes a literal's length less one and takes at most 128 bytes at once. So 200
    // distinct bytes become 0x7F (127) with 128 bytes, then 0x47 (71) with the other 72.
    std::vector<BYTE> distinctPacked = {0x7F};
    distinctPacked.insert(distinctPacked.end(), distinct.begin(), distinct.begin() + 128);
    distinctPacked.push_back(0x47);
    distinctPacked.insert(distinctPacked.end(), distinct.begin() + 128, distinct.end());
    auto cat = [](std::vector<BYTE> a, const std::vector<BYTE>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The end of a Group 3 page is six end-of-line codes of 12 bits each, eleven zeros and a one.
    // Six times 12 bits are exactly these 9 bytes.
    const std::vector<BYTE> rtc = {0x00, 0x10, 0x01, 0x00, 0x10, 0x01, 0x00, 0x10, 0x01};
    // The strips follow from the code tables. LZW of four A is 256 (clear), 65, 258 (A A), 65, 257
    // (end) in 9 bits each: 45 bits, padded to 6 bytes. Modified Huffman starts a row with a white
    // run, so 8 black pixels are white 0 (00110101) and black 8 (000101), giving 0x35 0x14. In
    // PackBits 0x81 repeats 128 times, so 129 equal bytes need a literal for the last one.
    struct Case {
        const char* what;
        int bits;
        std::vector<BYTE> row;  // 8 bits: the bytes; 1 bit: 0 white, 1 black per pixel
        Int16 compression;
        std::vector<BYTE> strip;
    } cases[] = {
        {"PackBits A B", 8, {A, B}, kPackBits, bytes({0x01, A, B})},
        {"PackBits A A", 8, {A, A}, kPackBits, bytes({0xFF, A})},
        {"PackBits A A B", 8, {A, A, B}, kPackBits, bytes({0xFF, A, 0x00, B})},
        {"PackBits 128 equal", 8, repeat(A, 128), kPackBits, bytes({0x81, A})},
        {"PackBits 129 equal", 8, repeat(A, 129), kPackBits, bytes({0x81, A, 0x00, A})},
        {"PackBits 130 equal", 8, repeat(A, 130), kPackBits, bytes({0x81, A, 0xFF, A})},
        {"PackBits 200 distinct", 8, distinct, kPackBits, distinctPacked},
        {"LZW A A A A", 8, {A, A, A, A}, kLzw, bytes({0x80, 0x10, 0x60, 0x44, 0x18, 0x08})},
        {"modified Huffman, 8 white", 1, repeat(0, 8), kHuffman, bytes({0x98})},
        {"modified Huffman, 8 black", 1, repeat(1, 8), kHuffman, bytes({0x35, 0x14})},
        {"modified Huffman, 1792 white", 1, repeat(0, 1792), kHuffman, bytes({0x01, 0x06, 0xA0})},
        {"Group 3, 8 white", 1, repeat(0, 8), kGroup3, cat(bytes({0x00, 0x01, 0x98}), rtc)},
        {"Group 4, 8 white", 1, repeat(0, 8), kGroup4, bytes({0x80})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HGLOBAL dib = newDib(int(c.row.size()), 1, c.bits, greyTable(1 << c.bits));
        // The rows above write 0 for white and 1 for black, as fax codes think of them, while
        // index 1 of the grey table is white, so the bit is flipped.
        fill(dib, [&](int x, int) { return c.bits == 8 ? uint32_t(c.row[size_t(x)]) : uint32_t(c.row[size_t(x)] ^ 1); });
        std::string file = path("small.tif");
        ASSERT_EQ(host().writeDib(file.c_str(), c.compression, Int16(c.bits), 0, dib, 0, nullptr, 0), 1);
        // Compares the complete strip data, padding bits and end codes included, where a
        // comparison of pixels would accept any valid encoding.
        EXPECT_EQ(parsePage(fileBytes(file)).strips, c.strip);
        EXPECT_TRUE(tiffinfoClean(file));
        GlobalFree(dib);
    }
}

TEST_F(tiffWrite, TagsOfThePage) {
    struct Case {
        const char* what;
        int width, height, bits;
        Int16 compression;
        LONG pixelsPerMetre;
        std::map<uint32_t, std::vector<uint32_t>> tags;
        uint32_t strips;
    } cases[] = {
        {"1 bit, 1728 x 2200", 1728, 2200, 1, kNone, 11811,
         {{254, {0}}, {258, {1}}, {259, {1}}, {262, {1}}, {278, {38}}, {282, {30000, 100}}, {296, {2}}}, 58},
        {"24 bits, 640 x 480", 640, 480, 24, kNone, 3780,
         {{258, {8, 8, 8}}, {262, {2}}, {277, {3}}, {278, {5}}, {282, {9600, 100}}, {283, {9600, 100}}}, 96},
        {"Group 3", 64, 10, 1, kGroup3, 0, {{259, {3}}, {262, {0}}, {292, {4}}, {282, {30000, 100}}}, 1},
        {"modified Huffman", 64, 10, 1, kHuffman, 0, {{259, {2}}, {262, {0}}}, 1},
        {"Group 4", 64, 10, 1, kGroup4, 0, {{259, {4}}, {262, {0}}}, 1},
        {"8 bits, LZW", 30, 10, 8, kLzw, 0, {{259, {5}}, {262, {3}}}, 1},
        {"4 bits, PackBits", 30, 10, 4, kPackBits, 0, {{259, {32773}}, {262, {3}}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RGBQUAD> table = tableFor(c.bits, "grey");
        // Two entries that are not grey make the table a true palette and give values that can be
        // traced in the colour map below.
        if (c.bits == 8) {
            table[1] = RGBQUAD{0, 0, 255, 0};    // red
            table[2] = RGBQUAD{128, 0, 0, 0};    // blue 128
        }
        HGLOBAL dib = patternDib(c.width, c.height, c.bits, table);
        auto* bi = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
        // The header holds pixels per metre and the tag pixels per inch as a fraction over 100:
        // 11811 x 0.0254 is 299.9994, written as 30000/100, and 3780 gives 96.012, written as
        // 9600/100. Zero, meaning unknown, comes out as 300.
        bi->biXPelsPerMeter = bi->biYPelsPerMeter = c.pixelsPerMetre;
        GlobalUnlock(dib);
        std::string file = path("tags.tif");
        ASSERT_EQ(host().writeDib(file.c_str(), c.compression, Int16(c.bits), 0, dib, 0, nullptr, 0), 1);
        std::vector<BYTE> bytes = fileBytes(file);
        Page page = parsePage(bytes);
        // PackBits reads 32773 here although the call passes -32763: the same 16 bits, seen
        // without a sign.
        for (const auto& t : c.tags) EXPECT_EQ(page.tags[t.first], t.second) << "tag " << t.first;
        // Offsets (273) and byte counts (279) need one value per strip. The count is the height
        // over the rows per strip, rounded up: 2200 rows at 38 make 58 strips, the last one short.
        EXPECT_EQ(page.tags[273].size(), c.strips);
        EXPECT_EQ(page.tags[279].size(), c.strips);
        const std::vector<uint32_t>& software = page.tags[305];
        // An ASCII tag counts its terminating zero, so the expected string carries one too.
        EXPECT_EQ(std::string(software.begin(), software.end()), std::string("Orvane by Brantor Tools, Inc.") + '\0');
        if (c.bits == 8) {
            const std::vector<uint32_t>& map = page.tags[320];
            // A colour map holds 256 reds, then 256 greens, then 256 blues. Entry 1 is thus at 1,
            // 257 and 513. Bytes are widened by 257, so that 255 becomes 65535 and 128 becomes
            // 32896.
            ASSERT_EQ(map.size(), 768u);
            EXPECT_EQ((std::vector<uint32_t>{map[1], map[257], map[513]}), (std::vector<uint32_t>{65535, 0, 0}));
            EXPECT_EQ((std::vector<uint32_t>{map[2], map[258], map[514]}), (std::vector<uint32_t>{0, 0, 32896}));
        }
        // A new file: "II", 42, one IFD behind the page's data whose next offset is 0.
        ASSERT_GE(bytes.size(), 8u);
        EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + 4), (std::vector<BYTE>{'I', 'I', 42, 0}));
        const uint32_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
        ASSERT_LT(ifd + 2u, bytes.size());
        const uint32_t entries = bytes[ifd] | bytes[ifd + 1] << 8;
        // Count, entries and next offset end exactly at the file's end, so values too long for an
        // entry have to lie before the IFD as well.
        ASSERT_EQ(ifd + 2 + 12 * entries + 4, bytes.size());
        EXPECT_EQ(std::vector<BYTE>(bytes.end() - 4, bytes.end()), std::vector<BYTE>(4, 0));
        EXPECT_GT(ifd, page.tags[273].back());
        GlobalFree(dib);
    }
}

TEST_F(tiffWrite, AppendingFollowsTheFilesByteOrder) {
    HGLOBAL first = patternDib(45, 17, 8, tableFor(8, "colour"));
    HGLOBAL second = patternDib(61, 23, 24, {});
    HGLOBAL third = patternDib(300, 40, 1, tableFor(1, "grey"));
    std::string ours = path("ours.tif");
    // One page written here is the source for each case; tiffcp then rewrites it in the byte order
    // wanted.
    ASSERT_EQ(host().writeDib(ours.c_str(), kNone, 8, 0, first, 0, nullptr, 0), 1);
    struct Case {
        const char* what;
        const char* order;  // tiffcp's byte-order option
        bool oddLength;
    } cases[] = {{"Motorola", "-B", false}, {"Motorola, odd length", "-B", true}, {"Intel, odd length", "-L", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = path("order.tif");
        std::remove(file.c_str());
        qxtest::runTool(std::string("tiffcp ") + c.order + " '" + ours + "' '" + file + "'");
        std::vector<BYTE> base = fileBytes(file);
        ASSERT_FALSE(base.empty());
        // One extra byte turns even into odd and odd into even, so a single push reaches either
        // parity, whatever length tiffcp produced.
        if (c.oddLength != (base.size() % 2 == 1)) {
            base.push_back(0);  // a spare byte behind the data
            writeFile(file, base);
        }
        ASSERT_EQ(base.size() % 2 == 1, c.oddLength);
        // Two appends, so the second has to follow a link that the first one wrote in the file's
        // byte order.
        ASSERT_EQ(host().writeDib(file.c_str(), kLzw, 24, 1, second, 0, nullptr, 0), 1);
        ASSERT_EQ(host().writeDib(file.c_str(), kGroup4, 1, 1, third, 0, nullptr, 0), 1);
        std::vector<BYTE> after = fileBytes(file);
        // The letter of the tiffcp option decides: 'B' expects "M" for big-endian, 'L' expects
        // "I". The appends must not have changed the header.
        EXPECT_EQ(after[0], c.order[1] == 'B' ? 'M' : 'I');
        std::string report, errors;
        EXPECT_TRUE(tiffinfoClean(file, &report, &errors)) << errors;
        EXPECT_EQ(tiffinfoPages(file), 3);
        expectPage(file, 0, first);
        expectPage(file, 1, second);
        expectPage(file, 2, third);
        // The second page's data starts at an even offset.
        std::string dump = qxtest::runTool("tiffdump '" + file + "'");
        // Directories are counted from 0, so this is the second page, the first one appended. Each
        // search starts where the last one ended, and the ASSERTs keep a failed search from
        // serving as a start.
        size_t directory1 = dump.find("Directory 1:");
        ASSERT_NE(directory1, std::string::npos);
        size_t offsets = dump.find("StripOffsets (273) LONG (4) ", directory1);
        ASSERT_NE(offsets, std::string::npos);
        size_t open = dump.find('<', offsets);
        // stoul stops at the first character that is no digit, so it reads the first offset of the
        // list. In the odd-length cases an even offset means that a filler byte was put in front
        // of the data.
        EXPECT_EQ(std::stoul(dump.substr(open + 1)) % 2, 0u) << dump.substr(offsets, 80);
    }
    for (HGLOBAL h : {first, second, third}) GlobalFree(h);
}

TEST_F(tiffWrite, OurReaderReadsWhatWeWrite) {
    // The reader is checked apart from the write exports, so its absence fails this test instead
    // of a call through a null pointer.
    ASSERT_NE(host().readDib, nullptr);
    struct Case {
        int bits, width, height;
        const char* table;
        std::vector<Int16> compressions;
    } cases[] = {
        {1, 1728, 120, "grey", {kNone, kHuffman, kGroup3, kGroup4, kLzw, kPackBits}},
        {1, 333, 41, "inverted", {kNone, kHuffman, kGroup3, kGroup4, kLzw, kPackBits}},
        {4, 301, 90, "colour", {kNone, kLzw, kPackBits}},
        {8, 257, 70, "colour", {kNone, kLzw, kPackBits}},
        {24, 190, 80, "-", {kNone, kLzw, kPackBits}},
    };
    for (const Case& c : cases) {
        HGLOBAL dib = patternDib(c.width, c.height, c.bits, tableFor(c.bits, c.table));
        for (Int16 compression : c.compressions) {
            SCOPED_TRACE(std::to_string(c.bits) + " " + c.table + " " + name(compression));
            std::string file = path("ours.tif");
            ASSERT_EQ(host().writeDib(file.c_str(), compression, Int16(c.bits), 0, dib, 0, nullptr, 0), 1);
            HGLOBAL back = 0;
            ASSERT_EQ(host().readDib(file.c_str(), 0, 0, 0, &back, 0, nullptr, 0), 1);
            ASSERT_NE(back, HGLOBAL(0));
            // Depth is checked separately, because the comparison below works on expanded pixels
            // and would accept a page that came back at a greater depth.
            EXPECT_EQ(view(back).bi.biBitCount, c.bits);
            // Comparing colours instead of raw bits lets the reader return another table order, as
            // long as each pixel shows the same colour.
            EXPECT_TRUE(expectedRgba(back) == expectedRgba(dib));
            GlobalFree(back);
        }
        GlobalFree(dib);
    }
}
