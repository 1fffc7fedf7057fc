// Reading through QXTIF32's exports, loaded as a host loads it, over files
// made by libtiff's tools, ImageMagick and Pillow: every page's pixels must
// equal libtiff's own decoding of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/dibfile.h"
#include "tiff/test_hostlib.h"

using namespace tifftest;

namespace {

// Neither side is a round number, so rows end inside a byte: 53 pixels take 7 bytes at one bit
// with 3 bits spare, and 27 bytes at four bits with half a byte spare. Strips of 5 rows leave a
// short last one. expectSameAsLibtiff demands this size.
constexpr int kWidth = 53, kHeight = 37;

// The product of block numbers changes in steps of 7 columns and 5 rows, so neighbouring blocks
// differ by more than the slope: (6, 5) gives 30 + 55 = 85, (7, 5) gives 35 + 55 + 17 = 107. Sums
// over 255 wrap.
BYTE greyAt(int x, int y) { return BYTE((x * 5 + y * 11 + (x / 7) * (y / 5) * 17) & 255); }
// k is the channel, each 50 above the one before until the sum wraps, so swapped channels show up
// as wrong pixels. For (10, 4, 2): 70 + 52 + 100 + 40 % 31 = 231.
BYTE rgbAt(int x, int y, int k) { return BYTE((x * 7 + y * 13 + k * 50 + (x * y) % 31) & 255); }

// The source pictures are made once and shared by the tests through the static members. Each test
// writes its outputs into the same folder under names of its own and must leave the sources as
// they are, changing tags on copies.
class ReadExports : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Returning here leaves ready false, which SetUp never reaches because it tests for the
        // tools first and skips. With the tools present, a false ready means that a conversion
        // failed.
        if (!haveTiffTools()) return;
        dir = qxtest::tempDir("tiff_readexports");
        std::string grey, rgb;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                grey += char(greyAt(x, y));
                for (int k = 0; k < 3; ++k) rgb += char(rgbAt(x, y, k));
            }
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before convert is started on it.
        std::ofstream(dir + "/g.gray", std::ios::binary) << grey;
        std::ofstream(dir + "/c.rgb", std::ios::binary) << rgb;
        // Raw .gray and .rgb files have no header, so convert must be told the size and depth: 53
        // x 37 = 1961 grey bytes, 5883 for RGB.
        std::string size = " -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -depth 8 ";
        std::string cd = "cd " + dir + " && ";
        // The order matters: later commands read the files of earlier ones, and && stops at the
        // first failure. Tag 262 is PhotometricInterpretation; setting it to 0 (white is zero) on
        // the copies w1 and w8 leaves the stored samples alone, so the reader itself has to turn
        // the greys round.
        ready = run(cd + "convert" + size + "gray:g.gray -depth 8 g8.tif") &&
                run(cd + "convert" + size + "rgb:c.rgb -depth 8 c24.tif") &&
                run(cd + "convert c24.tif -colors 16 -type Palette -depth 4 p4.tif") &&
                run(cd + "convert c24.tif -colors 120 -type Palette -depth 8 p8.tif") &&
                run(cd + "convert g8.tif -depth 4 g4.tif") &&
                run(cd + "convert g8.tif -colorspace Gray -threshold 45% -type Bilevel -depth 1 b1.tif") &&
                run(cd + "cp b1.tif w1.tif && tiffset -s 262 0 w1.tif") &&
                run(cd + "cp g8.tif w8.tif && tiffset -s 262 0 w8.tif") &&
                run(cd + "convert c24.tif -alpha set -depth 8 ca.tif") &&
                run(cd + "convert g8.tif -depth 2 g2.tif") && run(cd + "convert g8.tif -alpha set -depth 8 gga.tif") &&
                run(cd + "convert c24.tif -colorspace CMYK -depth 8 cmyk.tif");
    }
    void SetUp() override {
        if (!haveTiffTools()) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
        // A failed conversion is a failure, not a skip, since the tools were found.
        ASSERT_TRUE(ready);
        ASSERT_TRUE(lib.library.loaded()) << lib.library.error();
    }

    // Reads every page through the export and compares it with libtiff.
    void expectSameAsLibtiff(const std::string& path, int pages, bool grey4 = false) {
        // Pages count from 0. A failed ASSERT in this loop returns from the helper alone: the
        // remaining pages are left out, but the calling test goes on with its next statement.
        for (int page = 0; page < pages; ++page) {
            SCOPED_TRACE("page " + std::to_string(page));
            HGLOBAL dib = 0;
            ASSERT_EQ(lib.readtiffiledib(path.c_str(), 0, 0, Int16(page), &dib, 0, nullptr, 0), 1);
            int w = 0, h = 0;
            // The pixels are copied into a vector, so the handle, which belongs to the caller, can
            // be freed before the comparison.
            std::vector<BYTE> ours = dibPixels(dib, &w, &h);
            GlobalFree(dib);
            std::vector<BYTE> theirs = libtiffPixels(path, page);
            ASSERT_EQ(w, kWidth);
            ASSERT_EQ(h, kHeight);
            // The loops below index both vectors by the length of ours, so unequal sizes must stop
            // here.
            ASSERT_EQ(ours.size(), theirs.size());
            // Dividing brings both ramps back to the level number: level 5 is 80 here and 85 in
            // libtiff, and 80 / 16 = 85 / 17 = 5; the top level gives 240 / 16 = 255 / 17 = 15.
            if (grey4) {
                // Our 16-step ramp ends at 240, libtiff's at 255.
                for (BYTE& v : ours) v = BYTE(v / 16);
                for (BYTE& v : theirs) v = BYTE(v / 17);
            }
            // Counting the unequal bytes gives one failure for a page instead of one for each
            // byte.
            size_t differ = 0;
            for (size_t i = 0; i < ours.size(); ++i) differ += ours[i] != theirs[i];
            EXPECT_EQ(differ, 0u);
        }
    }

    static std::string dir;
    static bool ready;
    // GoogleTest builds a new fixture object for each test, so this member is made anew each time,
    // while dir and ready last for the whole suite.
    Qxtif lib;
};

std::string ReadExports::dir;
bool ReadExports::ready = false;

TEST_F(ReadExports, EveryCompressionDepthAndByteOrderMatchesLibtiff) {
    // The CCITT codings are for bilevel pages, so b1 and w1 alone list them. lzw:2 adds the
    // horizontal predictor, which libtiff does not offer for samples below 8 bits. grey4 is set
    // for the 2-bit and 4-bit greys, where the two ramps differ.
    struct Case {
        const char* source;
        std::vector<const char*> compressions;
        bool grey4;
    } cases[] = {
        {"g8.tif", {"none", "lzw", "lzw:2", "packbits"}, false},
        {"w8.tif", {"none", "lzw", "lzw:2", "packbits"}, false},
        {"c24.tif", {"none", "lzw", "lzw:2", "packbits"}, false},
        {"p4.tif", {"none", "lzw", "packbits"}, false},
        {"p8.tif", {"none", "lzw", "lzw:2", "packbits"}, false},
        {"g4.tif", {"none", "lzw", "packbits"}, true},
        {"b1.tif", {"none", "lzw", "packbits", "g3", "g3:2d", "g3:1d:fill", "g3:2d:fill", "g4"}, false},
        {"w1.tif", {"none", "lzw", "packbits", "g3", "g3:2d", "g4"}, false},
        {"ca.tif", {"none", "lzw", "packbits"}, false},
        {"g2.tif", {"none", "lzw", "packbits"}, true},
        {"gga.tif", {"none", "lzw", "packbits"}, false},
        {"cmyk.tif", {"none", "lzw", "packbits"}, false},
    };
    // -L and -B write little-endian and big-endian files. Strips of 5 rows cut the 37 rows into
    // eight, the last of 2 rows; 64 is more than the height and gives a single strip.
    for (const Case& c : cases)
        for (const char* compression : c.compressions)
            for (const char* order : {"-L", "-B"})
                for (const char* strips : {"-r 5", "-r 64"}) {
                    std::string name = std::string(c.source) + "." + compression + order + strips;
                    SCOPED_TRACE(name);
                    // The readable name holds blanks and colons, so its hash serves as the file
                    // name, which the shell takes as one word. The trace above keeps the readable
                    // form for failures.
                    std::string out = dir + "/" + std::to_string(std::hash<std::string>()(name)) + ".tif";
                    ASSERT_TRUE(run("tiffcp -c " + std::string(compression) + " " + order + " " + strips + " " +
                                    dir + "/" + c.source + " " + out));
                    expectSameAsLibtiff(out, 1, c.grey4);
                }
}

TEST_F(ReadExports, FillOrderPlanarAndModifiedHuffmanFiles) {
    std::string cd = "cd " + dir + " && ";
    // lsb2msb stores the bits of each byte in reverse (FillOrder 2), which a decoder has to undo
    // before it looks up codes.
    ASSERT_TRUE(run(cd + "tiffcp -f lsb2msb -c g4 b1.tif fo4.tif && tiffcp -f lsb2msb -c g3:2d -r 7 b1.tif fo3.tif"));
    // Separate planes keep red, green and blue in strips of their own: 37 rows at 4 a strip make
    // 10 strips a plane, 30 for the page, to be woven back into pixels.
    ASSERT_TRUE(run(cd + "tiffcp -p separate -c none -r 4 c24.tif planar.tif"));
    // LZW strips of one row, and one strip too large to be decoded whole, go row by row.
    ASSERT_TRUE(run(cd + "tiffcp -c lzw:2 -r 1 c24.tif lzw1.tif"));
    expectSameAsLibtiff(dir + "/lzw1.tif", 1);
    ASSERT_TRUE(run(cd + "convert -size 3000x3000 gradient:black-white -depth 8 tall.gray.tif && "
                         "tiffcp -c lzw -r 3000 tall.gray.tif tallstrip.tif"));
    // Read directly, because expectSameAsLibtiff accepts 53 x 37 pages alone. This page is one
    // strip of 9,000,000 decoded bytes.
    HGLOBAL dib = 0;
    ASSERT_EQ(lib.readtiffiledib((dir + "/tallstrip.tif").c_str(), 0, 0, 0, &dib, 0, nullptr, 0), 1);
    EXPECT_EQ(dibPixels(dib), libtiffPixels(dir + "/tallstrip.tif", 0));
    GlobalFree(dib);
    expectSameAsLibtiff(dir + "/fo4.tif", 1);
    expectSameAsLibtiff(dir + "/fo3.tif", 1);
    expectSameAsLibtiff(dir + "/planar.tif", 1);
    // Pillow is optional here: without it this part is left out and the test still passes. Its
    // tiff_ccitt is compression 2, Modified Huffman, which has no end-of-line codes.
    if (run(QX_PYTHON " -c 'import PIL'")) {
        ASSERT_TRUE(run(cd + QX_PYTHON " -c \"from PIL import Image; "
                             "Image.open('b1.tif').save('mh.tif', compression='tiff_ccitt')\""));
        expectSameAsLibtiff(dir + "/mh.tif", 1);
    }
}

TEST_F(ReadExports, LzwStripsOfManyBufferFillsMatchLibtiff) {
    // Strips decoded whole whose codes run across many fills of the read
    // buffer: a picture without and with the predictor (short strings, then
    // longer ones), a gradient (runs of long strings, codes met as they are
    // made) and noise (nearly every code a byte), in one strip or several.
    // Uncompressed, the gradient's rows of 320 bytes run across fills too.
    std::string cd = "cd " + dir + " && ";
    // The fixed seeds make the random pictures repeatable from run to run.
    ASSERT_TRUE(run(cd + "convert -size 320x240 -seed 3 plasma:fractal -depth 8 -type truecolor big24.tif && "
                         "convert -size 320x240 gradient:black-white -colorspace Gray -depth 8 big8.tif && "
                         "convert -size 1024x600 xc: -seed 3 +noise Random -colorspace Gray -threshold 50% "
                         "-type Bilevel big1.tif"));
    // -r 240 and -r 600 put the whole picture in one strip: 230,400 bytes for big24, 76,800 for
    // big1. -r 70 gives three full strips and one of 30 rows, -r 7 ends with a strip of 2 rows.
    struct Case {
        const char* source;
        const char* options;
    } cases[] = {
        {"big24.tif", "-c lzw -r 240"},  {"big24.tif", "-c lzw:2 -r 240"}, {"big24.tif", "-c lzw -r 70"},
        {"big8.tif", "-c lzw -r 240"},   {"big8.tif", "-c lzw:2 -r 240"},  {"big1.tif", "-c lzw -r 600"},
        {"big8.tif", "-c none -r 240"},  {"big8.tif", "-c none -r 7"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.options);
        const std::string out = dir + "/lzwbig" + std::to_string(n++) + ".tif";
        ASSERT_TRUE(run(cd + "tiffcp " + c.options + " " + c.source + " " + out));
        HGLOBAL dib = 0;
        ASSERT_EQ(lib.readtiffiledib(out.c_str(), 0, 0, 0, &dib, 0, nullptr, 0), 1);
        const std::vector<BYTE> ours = dibPixels(dib), theirs = libtiffPixels(out, 0);
        GlobalFree(dib);
        // Without this check, two empty results would compare equal and the case would pass with
        // nothing decoded.
        ASSERT_FALSE(theirs.empty());
        EXPECT_TRUE(ours == theirs);
    }
}

TEST_F(ReadExports, ImageMagickFilesMatchLibtiffAndUnreadableOnesAreRefused) {
    // kRefused means a result of -1 with the handle still 0, as for Zip and JPEG data. kWithinOne
    // lets each pixel differ from libtiff by one step, for 16-bit grey brought down to 8.
    enum Expect { kSamePixels, kWithinOne, kRefused };
    struct Case {
        const char* source;
        const char* options;
        Expect expect;
    } cases[] = {
        {"c24.tif", "-compress LZW", kSamePixels},   {"g8.tif", "-compress LZW", kSamePixels},
        {"p8.tif", "-compress RLE", kSamePixels},    {"c24.tif", "-compress None", kSamePixels},
        {"b1.tif", "-compress Group4", kSamePixels}, {"b1.tif", "-compress Fax", kSamePixels},
        {"ca.tif", "-compress LZW", kSamePixels},    {"c24.tif", "-compress Zip", kRefused},
        {"c24.tif", "-compress JPEG", kRefused},     {"g8.tif", "-depth 16", kWithinOne},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string out = dir + "/im" + std::to_string(n++) + ".tif";
        SCOPED_TRACE(std::string(c.source) + " " + c.options);
        ASSERT_TRUE(run("convert " + dir + "/" + c.source + " " + c.options + " " + out));
        if (c.expect == kSamePixels) {
            expectSameAsLibtiff(out, 1);
            continue;
        }
        HGLOBAL dib = 0;
        Int32 result = lib.readtiffiledib(out.c_str(), 0, 0, 0, &dib, 0, nullptr, 0);
        if (c.expect == kRefused) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(dib, HGLOBAL(0));
            continue;
        }
        // 16-bit grey comes as 8-bit grey; libtiff keeps the high byte, we round down from the whole value.
        ASSERT_EQ(result, 1);
        int bits = 0;
        std::vector<BYTE> ours = dibPixels(dib, nullptr, nullptr, &bits), theirs = libtiffPixels(out, 0);
        GlobalFree(dib);
        EXPECT_EQ(bits, 8);
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size(); ++i) EXPECT_LE(std::abs(int(ours[i]) - int(theirs[i])), 1) << i;
    }
}

TEST_F(ReadExports, MultiPageFilesGiveEveryPageFromFilesAndMemory) {
    std::string cd = "cd " + dir + " && ";
    for (const char* order : {"-L", "-B"}) {
        SCOPED_TRACE(order);
        std::string out = dir + "/multi" + order + ".tif";
        ASSERT_TRUE(run(cd + "tiffcp -c lzw " + order + " -r 9 g8.tif c24.tif p4.tif b1.tif " + out));
        expectSameAsLibtiff(out, 4);
        Int32 w = 0, h = 0, map = 0;
        Int16 compression = 0, pages = 0, bits = 0;
        // Page 2 is p4.tif, the third picture joined: 4 bits with a colour map, and compression 5,
        // the TIFF code for LZW.
        EXPECT_EQ(lib.getinfo(out.c_str(), 2, &w, &h, &compression, &map, &pages, &bits), 1);
        EXPECT_EQ(w, kWidth);
        EXPECT_EQ(h, kHeight);
        EXPECT_EQ(compression, 5);
        EXPECT_NE(map, 0);
        EXPECT_EQ(pages, 4);
        EXPECT_EQ(bits, 4);
        // The four pages are numbered 0 to 3, so 4 is the first that does not exist.
        EXPECT_EQ(lib.getinfo(out.c_str(), 4, &w, &h, &compression, &map, &pages, &bits), -1);
        // The OR is 0 only when each value is 0. The call before left nonzero values in them, so
        // this proves that a failed call clears its outputs.
        EXPECT_EQ(w | h | compression | map | pages | bits, 0);

        // The same pages from a memory image holding exactly the file's bytes.
        std::vector<BYTE> bytes = fileBytes(out);
        HGLOBAL block = GlobalAlloc(GHND, DWORD(bytes.size()));
        auto* image = static_cast<BYTE*>(GlobalLock(block));
        std::memcpy(image, bytes.data(), bytes.size());
        for (int page = 0; page < 4; ++page) {
            HGLOBAL fromFile = 0, fromMemory = 0;
            ASSERT_EQ(lib.readtiffiledib(out.c_str(), 0, 0, Int16(page), &fromFile, 0, nullptr, 0), 1);
            ASSERT_EQ(lib.readtiffiledibstream(image, Int32(bytes.size()), 0, 0, Int16(page), &fromMemory, 0,
                                               nullptr, 0),
                      1);
            // The file's pages were compared with libtiff above, so equality here vouches for the
            // memory form as well.
            EXPECT_EQ(dibPixels(fromFile), dibPixels(fromMemory));
            GlobalFree(fromFile);
            GlobalFree(fromMemory);
        }
        // Reading must leave the caller's image untouched, for both byte orders.
        EXPECT_EQ(std::vector<BYTE>(image, image + bytes.size()), bytes);
        pages = 0;
        EXPECT_EQ(lib.getinfostream(image, Int32(bytes.size()), 0, &w, &h, &compression, &map, &pages, &bits), 1);
        EXPECT_EQ(pages, 4);
        // A pointer of no block is refused.
        BYTE stray[200] = {};
        HGLOBAL none = 0;
        EXPECT_EQ(lib.readtiffiledibstream(stray, 200, 0, 0, 0, &none, 0, nullptr, 0), -1);
        GlobalUnlock(block);
        GlobalFree(block);
    }
}

// The callbacks are plain functions that receive one number from the caller, so they reach the
// test's vector through this pointer. It must be set before a read that uses them, and is good
// only while that test runs.
std::vector<int>* g_calls = nullptr;
Int16 CDECL_CB countCalls(Int16 percent, Int32 value) {
    // A user value other than 77 is recorded as -1, so the checks on the percentages fail if the
    // value is not handed through.
    g_calls->push_back(value == 77 ? percent : -1);
    return 1;
}

Int16 CDECL_CB cancelFirst(Int16 percent, Int32) {
    g_calls->push_back(percent);
    // Returning 0 asks for the read to be cancelled; countCalls returns 1 to let it go on.
    return 0;
}

TEST_F(ReadExports, ProgressReportsEveryRowThenHundredAndCancels) {
    // A 37-row page reports after every row, then 100.
    std::vector<int> calls;
    g_calls = &calls;
    HGLOBAL dib = 0;
    std::string path = dir + "/g8.tif";
    ASSERT_EQ(lib.readtiffiledib(path.c_str(), 0, 0, 0, &dib, 77, countCalls, 0), 1);
    GlobalFree(dib);
    // 37 row reports and the closing 100 make 38 calls; the first is 100 / 37 = 2.
    ASSERT_EQ(calls.size(), size_t(kHeight) + 1);
    EXPECT_EQ(calls[0], 100 / kHeight);
    EXPECT_EQ(calls.back(), 100);
    calls.clear();
    // A page of 100 rows reports from row 2 on.
    std::string tall = dir + "/tall.tif";
    ASSERT_TRUE(run("convert -size 9x100 gradient: -depth 8 " + tall));
    ASSERT_EQ(lib.readtiffiledib(tall.c_str(), 0, 0, 0, &dib, 77, countCalls, 0), 1);
    GlobalFree(dib);
    // Rows 2 to 100 make 99 reports and the closing call is the hundredth. So calls[98] is the
    // last row's own 100 and calls[99] the closing one.
    ASSERT_EQ(calls.size(), 100u);
    EXPECT_EQ(calls[0], 2);
    EXPECT_EQ(calls[98], 100);
    EXPECT_EQ(calls[99], 100);
    calls.clear();
    // The variable still holds the handle freed above; clearing it lets the check below show that
    // the cancelled read handed back nothing.
    dib = 0;
    EXPECT_EQ(lib.readtiffiledib(path.c_str(), 0, 0, 0, &dib, 0, cancelFirst, 0), -1);
    EXPECT_EQ(dib, HGLOBAL(0));
    // A single entry shows that the callback was not called again after it had cancelled, not even
    // for the closing 100.
    EXPECT_EQ(calls, std::vector<int>{100 / kHeight});
}

TEST_F(ReadExports, ConvertAndBitmapOutputs) {
    std::string path = dir + "/c24.tif";
    HGLOBAL dib = 0;
    // The source has 24 bits a pixel, so a result of 8 bits shows that the conversion took place.
    ASSERT_EQ(lib.readtiffiledib(path.c_str(), 8, 1, 0, &dib, 0, nullptr, 0), 1);
    int bits = 0;
    dibPixels(dib, nullptr, nullptr, &bits);
    EXPECT_EQ(bits, 8);
    GlobalFree(dib);
    HBITMAP bitmap = 0;
    HPALETTE palette = 0;
    // The 50 is a scale in percent, and the sides are rounded down: 53 x 37 becomes 26 x 18.
    ASSERT_EQ(lib.readtiffile(path.c_str(), 0, 0, 0, 50, &bitmap, &palette, 0, nullptr, 0), 1);
    BITMAP info{};
    ASSERT_NE(GetObjectA(bitmap, sizeof info, &info), 0);
    EXPECT_EQ(info.bmWidth, kWidth / 2);
    EXPECT_EQ(info.bmHeight, kHeight / 2);
    DeleteObject(bitmap);
    // The palette handle can be 0 after a successful read, so it is deleted only when there is
    // one.
    if (palette) DeleteObject(palette);
}

TEST_F(ReadExports, ABitmapStaysWithinItsSizeLimit) {
    // 4000 x 3000 at 24 bits is estimated at 36,000,000 bytes: scaled to 8,000,000.
    std::string big = dir + "/big.tif";
    ASSERT_TRUE(run("convert -size 4000x3000 xc:'#336699' -depth 8 -compress LZW " + big));
    HBITMAP bitmap = 0;
    HPALETTE palette = 0;
    ASSERT_EQ(lib.readtiffile(big.c_str(), 0, 0, 0, 100, &bitmap, &palette, 0, nullptr, 0), 1);
    BITMAP info{};
    ASSERT_NE(GetObjectA(bitmap, sizeof info, &info), 0);
    // The ratio of the sizes, 8 / 36 = 0.222, is applied to each side and not to the area: 4000
    // gives 888 and 3000 gives 666. The bitmap therefore ends far below the limit, at about 1.8
    // million bytes.
    EXPECT_EQ(info.bmWidth, 888);
    EXPECT_EQ(info.bmHeight, 666);
    EXPECT_EQ(palette, HPALETTE(0));
    DeleteObject(bitmap);
}

TEST_F(ReadExports, AFailedReadLeavesNoFileBehind) {
    std::string missing = dir + "/missing.tif";
    HGLOBAL dib = 0;
    EXPECT_EQ(lib.readtiffiledib(missing.c_str(), 0, 0, 0, &dib, 0, nullptr, 0), -1);
    Int32 w;
    Int16 s;
    // The same two variables stand in for several outputs, since only the result matters here.
    EXPECT_EQ(lib.getinfo(missing.c_str(), 0, &w, &w, &s, &w, &s, &s), -1);
    // Opening a missing file for reading must not create it.
    EXPECT_FALSE(std::ifstream(missing).good());
}

}  // namespace

TEST_F(ReadExports, AFaxPageWiderThanTheFirstPageMatchesLibtiff) {
    // The first page is narrow; the second one's rows change colour at every
    // pixel, so its coding lines hold thousands of changing elements.
    std::string cd = "cd " + dir + " && ";
    ASSERT_TRUE(run(cd + "convert -size 8x4 xc:white -type Bilevel -depth 1 narrow.tif"));
    ASSERT_TRUE(run(cd + "convert -size 3000x5 pattern:gray50 -type Bilevel -depth 1 checks.tif"));
    struct Case {
        const char* compression;
        const char* file;
    } cases[] = {{"g4", "wide4.tif"}, {"g3:2d", "wide3.tif"}, {"g3:1d", "wide1.tif"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compression);
        std::string out = dir + "/" + c.file;
        ASSERT_TRUE(run(cd + "tiffcp -c " + c.compression + " narrow.tif checks.tif " + out));
        HGLOBAL dib = 0;
        // Page 1 is the wide one. Line buffers sized for the first page's 8 pixels could not hold
        // its 3000 changes a row.
        ASSERT_EQ(lib.readtiffiledib(out.c_str(), 0, 0, 1, &dib, 0, nullptr, 0), 1);
        int w = 0, h = 0;
        std::vector<BYTE> ours = dibPixels(dib, &w, &h);
        GlobalFree(dib);
        EXPECT_EQ(w, 3000);
        EXPECT_EQ(h, 5);
        EXPECT_TRUE(ours == libtiffPixels(out, 1));
    }
}

TEST_F(ReadExports, FaxRunsOfEveryLengthAndPositionMatchLibtiff) {
    // Rows of black runs of 1 to 130 pixels at shifting positions, runs to
    // the row's end, solid rows and noise, at widths around 64 and one wide
    // page whose single strip holds several buffers' worth of codes.
    std::string cd = "cd " + dir + " && ";
    // 61 leaves 3 spare bits in the last byte, 64 fills its bytes exactly, 65 puts one pixel in a
    // ninth byte, and 1999 needs 250 bytes a row.
    for (int width : {61, 64, 65, 1999}) {
        const int height = 300;
        const int rowBytes = (width + 7) / 8;
        std::string pbm = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
        Uint32 seed = Uint32(width);
        for (int y = 0; y < height; ++y) {
            std::string row(size_t(rowBytes), '\0');
            // In a raw PBM a set bit is black and the top bit is the leftmost pixel. The remainder
            // is taken before the shift: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
            auto black = [&](int x) { row[size_t(x / 8)] = char(row[size_t(x / 8)] | 0x80 >> x % 8); };
            // Rows 0, 50, 100 and so on are solid black, and the row after each stays white
            // because no branch takes it. So the two-dimensional codings also meet reference lines
            // without any change of colour.
            if (y % 50 == 0) {
                for (int x = 0; x < width; ++x) black(x);
            } else if (y % 25 == 2) {
                // Uint32 arithmetic wraps, which this generator relies on. A high bit is taken
                // because the low bits of such a generator repeat after a few steps.
                for (int x = 0; x < width; ++x)
                    if ((seed = seed * 1103515245 + 12345) >> 30 & 1) black(x);
            } else if (y % 25 == 3) {
                // The run to the right edge grows by 7 pixels every 25 rows: 1 pixel in row 3, 8
                // in row 28, 78 in row 278. At the narrow widths the last ones would start left of
                // column 0, hence the max.
                for (int x = std::max(0, width - 1 - y / 25 * 7); x < width; ++x) black(x);
            } else if (y % 50 != 1) {
                // Row 5 starts at column 5 with a run of 1 + 35 = 36, then a gap of 1 + 25 = 26,
                // so the next run starts at 67. The gap is at least one pixel, which keeps runs
                // from merging; the inner loop clips the last run at the width.
                for (int x = y % 64, k = 0; x < width; ++k) {
                    const int run = 1 + (y * 7 + k * 3) % 130;
                    for (int i = 0; i < run && x + i < width; ++i) black(x + i);
                    x += run + 1 + (y * 5 + k * 11) % 77;
                }
            }
            pbm += row;
        }
        const std::string w = std::to_string(width);
        std::ofstream(dir + "/runs" + w + ".pbm", std::ios::binary) << pbm;
        ASSERT_TRUE(run(cd + "convert runs" + w + ".pbm -type Bilevel -depth 1 runs" + w + ".tif"));
        struct Variant {
            const char* options;
            bool flipPhotometric;
        } variants[] = {{"-c g4", false},          {"-c g4 -f lsb2msb", false}, {"-c g4", true},
                        {"-c g3:2d", false},       {"-c g3:2d -f lsb2msb", true}, {"-c g3:1d", false},
                        {"-c g3:2d:fill -r 7", false}, {"-c g3:1d -f lsb2msb -r 1", true}};
        for (const Variant& v : variants) {
            // The index comes from the element's address, so v must stay a reference into the
            // array.
            std::string name = "runs" + w + "." + std::to_string(&v - variants) + ".tif";
            SCOPED_TRACE(name + ": " + v.options + (v.flipPhotometric ? " photometric flipped" : ""));
            // A later -r in the options replaces the first one. Otherwise 1000 exceeds the 300
            // rows and the page is one strip; -r 7 gives 43 strips, the last of 6 rows.
            ASSERT_TRUE(run(cd + "tiffcp -r 1000 " + v.options + " runs" + w + ".tif " + name));
            if (v.flipPhotometric) {
                // The tag's present value is looked up first, so that the opposite is written
                // whichever one the file was given. The coded data stay the same and the picture
                // must come out as its negative, in libtiff's reading too.
                std::string photometric = qxtest::runTool("tiffinfo " + dir + "/" + name);
                const bool minIsWhite = photometric.find("min-is-white") != std::string::npos;
                ASSERT_TRUE(run(cd + "tiffset -s 262 " + (minIsWhite ? "1 " : "0 ") + name));
            }
            HGLOBAL dib = 0;
            ASSERT_EQ(lib.readtiffiledib((dir + "/" + name).c_str(), 0, 0, 0, &dib, 0, nullptr, 0), 1);
            int dw = 0, dh = 0;
            std::vector<BYTE> ours = dibPixels(dib, &dw, &dh);
            GlobalFree(dib);
            EXPECT_EQ(dw, width);
            EXPECT_EQ(dh, height);
            EXPECT_TRUE(ours == libtiffPixels(dir + "/" + name, 0));
        }
    }
}
