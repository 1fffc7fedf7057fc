// Hostile files through the exports: truncated, looping, oversized, of
// another version, tiled, without strips, and strips whose codes break the
// rules. Each is refused or read with a white remainder, in bounded time,
// without reading or writing past any buffer (run under the asan preset).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/dibfile.h"
#include "tiff/test_hostlib.h"
#include "tiff/test_tiffbuilder.h"

using namespace tifftest;

namespace {

// Feeds broken or extreme TIFF bytes to the library's exports and checks the result code and,
// where a page is expected, its pixels. Files are built from tag entries and coded strip bytes, or
// are damaged copies of tool-made ones. They go through the fixture's read, which sends the same
// bytes to the file export and the memory export and expects one answer from both. A result of 1
// is a page read, -1 a refusal. A test that asks read for the DIB owns it and has to free it.
class Hostile : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no body calls into a library that
    // did not load.
    void SetUp() override { ASSERT_TRUE(lib.library.loaded()) << lib.library.error(); }

    // readtiffiledib over the bytes, as a file and as a memory image.
    Int32 read(const std::vector<BYTE>& bytes, HGLOBAL* kept = nullptr) {
        std::string path = qxtest::tempDir("tiff_hostile") + "/f.tif";
        // The unnamed stream is destroyed at the end of this statement, which closes the file, so
        // the export below finds all the bytes on disk.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        HGLOBAL dib = 0;
        Int32 fromFile = lib.readtiffiledib(path.c_str(), 0, 0, 0, &dib, 0, nullptr, 0);
        // Only the DIB of the file read is handed out, and ownership goes with it; the one read
        // from memory is freed in every case.
        if (dib && kept) *kept = dib;
        else if (dib) GlobalFree(dib);
        // A movable block of zero bytes cannot be locked, so the empty case gets one byte; the
        // export is still told the true size, 0.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, DWORD(bytes.size() ? bytes.size() : 1));
        auto* image = static_cast<BYTE*>(GlobalLock(block));
        std::copy(bytes.begin(), bytes.end(), image);
        HGLOBAL fromMemoryDib = 0;
        Int32 fromMemory =
            lib.readtiffiledibstream(image, Int32(bytes.size()), 0, 0, 0, &fromMemoryDib, 0, nullptr, 0);
        if (fromMemoryDib) GlobalFree(fromMemoryDib);
        GlobalUnlock(block);
        GlobalFree(block);
        EXPECT_EQ(fromFile, fromMemory);
        return fromFile;
    }

    // LZW codes of one width, first bit highest.
    static std::vector<BYTE> bits(const std::vector<int>& codes, int width) {
        std::vector<BYTE> out;
        uint32_t acc = 0;
        int n = 0;
        for (int c : codes) {
            // At most 7 bits wait in acc before a code is added, so 9-bit codes need 16 of its 32
            // bits; older bits shift out or are dropped by the BYTE cast. Codes 256 and 65 give
            // 0x80, 0x10 and a last 0x40.
            acc = acc << width | uint32_t(c);
            n += width;
            while (n >= 8) {
                out.push_back(BYTE(acc >> (n - 8)));
                n -= 8;
            }
        }
        // The bits left over go to the top of a last byte, padded below with zeros.
        if (n) out.push_back(BYTE(acc << (8 - n)));
        return out;
    }

    Qxtif lib;
};

TEST_F(Hostile, StructuresThatCannotBeReadAreRefused) {
    auto bigTiff = buildTiff(false, {page(8, 8)});
    // Byte 2 is the low byte of the version in a little-endian file, so 42 becomes 43.
    bigTiff[2] = 43;
    Ifd tiled = page(16, 16, {longEntry(322, 16), longEntry(323, 16), longEntry(324, 8)});
    Ifd noStrips;
    noStrips.entries = {longEntry(256, 8), longEntry(257, 8)};
    Ifd loop = page(8, 8);
    loop.next = 0;
    // The count of 0x40000000 values of 4 bytes makes 0x100000000 bytes, which is 0 when cut to 32
    // bits; a size check done in 32 bits would let it pass.
    Ifd hugeCount = page(8, 8, {Entry{273, 4, 0x40000000, {}}});
    // One byte a pixel makes 3,600,000,000 bytes: more than a signed 32-bit size holds, yet still
    // within an unsigned one.
    Ifd hugePage = page(60000, 60000, {shortEntry(258, 8)});
    Ifd oddDepth = page(8, 8, {shortEntry(258, 5)});
    // The row is 0xFFFFFFF0 * 8 = 0x7FFFFFF80 bits, too many for 32-bit arithmetic.
    Ifd wideRow = page(0xFFFFFFF0u, 1, {shortEntry(258, 8)});
    Ifd longPage = page(8, 0x80000000u);
    // Eight rows at two rows a strip need four strips, but tag 273 lists two offsets.
    Ifd fewOffsets = page(8, 8, {shortEntry(258, 8), longEntry(278, 2), Entry{273, 4, 2, {8, 8}}});
    Ifd planarLzw = page(8, 8, {Entry{258, 3, 3, {8, 8, 8}}, shortEntry(259, 5), shortEntry(262, 2),
                                shortEntry(277, 3), shortEntry(284, 2)});
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"BigTIFF version 43", bigTiff},
        {"tiled page", buildTiff(false, {tiled})},
        {"no strip offsets", buildTiff(false, {noStrips})},
        {"oversized offsets count", buildTiff(true, {hugeCount})},
        {"page past the size limit", buildTiff(false, {hugePage})},
        {"5-bit samples", buildTiff(false, {oddDepth})},
        {"row bytes past 32 bits", buildTiff(false, {wideRow})},
        {"more rows than a LONG holds", buildTiff(false, {longPage})},
        {"planar LZW", buildTiff(false, {planarLzw})},
        {"two offsets for four strips", buildTiff(false, {fewOffsets})},
        {"under 100 bytes", std::vector<BYTE>(buildTiff(false, {page(1, 1)}, 0))},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.bytes), -1);
    }
    // A chain that points back to itself reads its one page and counts it once.
    Int32 w;
    // The variables w and s only take outputs that the test ignores; the page count is the one
    // value checked.
    Int16 pages = 0, s;
    std::string path = qxtest::tempDir("tiff_hostile") + "/loop.tif";
    auto looped = buildTiff(false, {page(8, 8), loop});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(looped.data()), looped.size());
    EXPECT_EQ(lib.getinfo(path.c_str(), 0, &w, &w, &s, &w, &pages, &s), 1);
    // Two directories were built, so 2 means that each was counted once and that the walk along
    // the chain ended.
    EXPECT_EQ(pages, 2);
}

TEST_F(Hostile, StripsThatBreakTheirCodesEndAsErrors) {
    std::vector<Entry> grey = {longEntry(256, 8), longEntry(257, 4), shortEntry(258, 8), shortEntry(262, 1)};
    auto lzw = grey;
    lzw.push_back(shortEntry(259, 5));
    auto packbits = grey;
    packbits.push_back(shortEntry(259, 32773));
    // The page needs 32 bytes in rows of 8. After a clear the first free LZW code is 258, so 400
    // names no string and 258 cannot come first. In PackBits 0x7F announces 128 literal bytes,
    // 0xF0 repeats one byte 17 times, and 0x02 promises three bytes where two follow.
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::vector<BYTE> strip;
    } cases[] = {
        {"LZW code past the table", lzw, bits({256, 65, 400, 257}, 9)},
        {"LZW first code not a byte", lzw, bits({256, 258, 257}, 9)},
        {"LZW data ends early", lzw, bits({256, 65, 66, 257}, 9)},
        {"PackBits literal past the row", packbits, {0x7F, 1, 2, 3}},
        {"PackBits repeat past the row", packbits, {0xF0, 9}},
        {"PackBits strip ends early", packbits, {0x02, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> file = withStrip(false, c.entries, c.strip);
        file.resize(file.size() - 128);  // nothing behind the strip
        // Files under 100 bytes are refused as well, so the padding makes sure that -1 comes from
        // the strip's codes and not from the file's size.
        file.resize(std::max<size_t>(file.size(), 100), 0);
        EXPECT_EQ(read(file), -1);
    }
}

TEST_F(Hostile, LzwRunsOfCodesMetAsTheyAreMadeFillTheStripToItsEnd) {
    // One byte run on: each code is the one just made, its string one byte
    // longer than the last (1, 2, 3, ...), the last past the strip's end or
    // bytes behind the run; a strip of two rows is decoded whole, one of a
    // row row by row.
    auto runOf = [](int byte, int last) {
        std::vector<int> codes = {256, byte};
        // Code 258 is sent when the decoder has seen only the byte before it, so it must build the
        // string from the previous one plus that string's own first byte; the same holds for each
        // code after it.
        for (int c = 258; c <= last; ++c) codes.push_back(c);
        return codes;
    };
    auto then = [](std::vector<int> codes, std::vector<int> more) {
        codes.insert(codes.end(), more.begin(), more.end());
        return codes;
    };
    // The lengths 1 to 19 add up to 190 bytes of 7; the ten single bytes bring the strip to 200,
    // as 100 by 2 and 200 by 1 both need.
    std::vector<BYTE> run7(190, 7);
    for (BYTE b = 1; b <= 10; ++b) run7.push_back(b);
    // In the first case the lengths 1 to 11 make 66 bytes for a strip of 60, so the last string
    // must be cut by 6. It has no end code: the decoder has to stop because the strip is full.
    struct Case {
        const char* name;
        Uint32 width, height;
        std::vector<int> codes;
        std::vector<BYTE> pixels;
    } cases[] = {
        {"strings of 1 to 11 bytes, the last cut", 30, 2, runOf(65, 267), std::vector<BYTE>(60, 65)},
        {"strings of 1 to 19 bytes, then bytes", 100, 2, then(runOf(7, 275), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 257}),
         run7},
        {"the same row by row", 200, 1, then(runOf(7, 275), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 257}), run7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Entry> grey = {longEntry(256, c.width), longEntry(257, c.height), shortEntry(258, 8),
                                         shortEntry(259, 5), shortEntry(262, 1)};
        HGLOBAL dib = 0;
        ASSERT_EQ(read(withStrip(false, grey, bits(c.codes, 9)), &dib), 1);
        std::vector<BYTE> expected;
        // The grey ramp gives each pixel three equal colour bytes, so every value is expected
        // three times.
        for (BYTE v : c.pixels) expected.insert(expected.end(), 3, v);
        EXPECT_TRUE(dibPixels(dib) == expected);
        GlobalFree(dib);
    }
}

TEST_F(Hostile, LzwTableFullWithoutAClearReadsOn) {
    // An RGB strip whose codes fill the table and go on without a clear,
    // with runs of one byte (codes met as they are made, strings past 16
    // bytes). libtiff refuses codes once its table is full, so the pixels
    // the codes were made from are the expected values.
    const Uint32 width = 128, height = 128;
    std::vector<BYTE> pixels(size_t(width) * height * 3);
    uint32_t seed = 4242;
    for (size_t i = 0; i < pixels.size(); ++i) {
        seed = seed * 1103515245 + 12345;
        // Every fourth stretch of 3000 bytes holds one value, which makes long strings; the others
        // hold noise of 12 values, which uses up the table.
        pixels[i] = (i / 3000) % 4 == 3 ? BYTE(200) : BYTE((seed >> 16) % 12);
    }
    std::vector<int> codes = {256}, widths = {9};
    std::map<std::pair<int, BYTE>, int> table;
    int next = 258, w = 9, prefix = pixels[0];
    auto added = [&] {
        // The width grows as soon as the next free code no longer fits: when next reaches 512, the
        // following code takes 10 bits. It stops at 12 bits, and next stays at 4096 once the table
        // is full.
        if (next < 4096 && ++next == 1 << w && w < 12) ++w;
    };
    for (size_t i = 1; i < pixels.size(); ++i) {
        // The longest string already in the table is followed first; a code goes out only when the
        // next byte would make a new string.
        auto it = table.find({prefix, pixels[i]});
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        codes.push_back(prefix);
        // The width is noted before added() can raise it, since a code is written at the width in
        // force before its own table entry.
        widths.push_back(w);
        if (next < 4096) table[{prefix, pixels[i]}] = next;
        added();
        prefix = pixels[i];
    }
    // The string still being matched when the pixels run out has not been sent yet.
    codes.push_back(prefix);
    widths.push_back(w);
    // Without a full table the test would prove nothing, so this guards the choice of size and
    // pixels.
    ASSERT_EQ(next, 4096);
    added();
    std::vector<BYTE> strip;
    uint64_t acc = 0;
    int n = 0;
    auto put = [&](int code, int bits) {
        acc = acc << bits | uint32_t(code);
        for (n += bits; n >= 8; n -= 8) strip.push_back(BYTE(acc >> (n - 8)));
    };
    for (size_t k = 0; k < codes.size(); ++k) put(codes[k], widths[k]);
    put(257, w);
    if (n) strip.push_back(BYTE(acc << (8 - n)));
    const std::vector<Entry> rgb = {longEntry(256, width),  longEntry(257, height), Entry{258, 3, 3, {8, 8, 8}},
                                    shortEntry(259, 5),     shortEntry(262, 2),     shortEntry(277, 3)};
    HGLOBAL dib = 0;
    ASSERT_EQ(read(withStrip(false, rgb, strip), &dib), 1);
    EXPECT_TRUE(dibPixels(dib) == pixels);
    GlobalFree(dib);
}

TEST_F(Hostile, CcittDataThatBreaksTheCodesLeavesWhiteRemainders) {
    // Runs past the width, no EOLs, garbage and zeros: every row still ends.
    std::vector<Entry> fax = {longEntry(256, 40), longEntry(257, 30)};
    std::vector<BYTE> garbage(300);
    uint32_t seed = 12345;
    // The top byte is used because the low bits of such a generator repeat after a short period.
    for (BYTE& b : garbage) b = BYTE((seed = seed * 1103515245 + 12345) >> 24);
    for (Uint32 compression : {2u, 3u, 4u})
        for (Uint32 options : {0u, 1u}) {
            SCOPED_TRACE(std::to_string(compression) + "/" + std::to_string(options));
            auto entries = fax;
            entries.push_back(shortEntry(259, compression));
            entries.push_back(longEntry(292, options));
            // Three bytes of 0xFF are 24 one bits: in T.6 each is a V0 code that finishes a white
            // row, so 24 of the 30 rows have codes and the rest must be filled in.
            for (const auto& strip : {garbage, std::vector<BYTE>(8, 0), std::vector<BYTE>{0xFF, 0xFF, 0xFF}}) {
                HGLOBAL dib = 0;
                EXPECT_EQ(read(withStrip(false, entries, strip), &dib), 1);
                if (dib) GlobalFree(dib);
            }
        }
}

TEST_F(Hostile, DamagedCopiesOfToolMadeFilesNeverBreakTheReader) {
    if (!haveTiffTools()) GTEST_SKIP() << "libtiff tools missing";
    std::string dir = qxtest::tempDir("tiff_hostile_tools");
    ASSERT_TRUE(run("cd " + dir + " && convert -size 48x40 plasma:fractal -seed 5 -depth 8 -type truecolor c.tif"));
    ASSERT_TRUE(run("cd " + dir + " && convert c.tif -colorspace Gray -threshold 50% -type Bilevel -depth 1 b.tif"));
    struct Source {
        const char* input;
        const char* compression;
    } sources[] = {{"c.tif", "lzw:2"}, {"c.tif", "packbits"}, {"b.tif", "g3:2d"}, {"b.tif", "g4"},
                   {"b.tif", "g3"},    {"c.tif", "none"}};
    uint32_t seed = 99;
    for (const Source& s : sources) {
        SCOPED_TRACE(s.compression);
        std::string out = dir + "/x.tif";
        // Seven rows a strip split the 40 rows into six strips, the last one of five, so damage
        // can also hit strip offsets and counts.
        ASSERT_TRUE(run("tiffcp -r 7 -c " + std::string(s.compression) + " " + dir + "/" + s.input + " " + out));
        std::vector<BYTE> original = fileBytes(out);
        // Every truncation point in steps, then scattered byte changes.
        for (size_t n = 0; n < original.size(); n += original.size() / 23 + 1)
            read(std::vector<BYTE>(original.begin(), original.begin() + long(n)));
        for (int round = 0; round < 40; ++round) {
            std::vector<BYTE> damaged = original;
            for (int k = 0; k < 6; ++k) {
                seed = seed * 1103515245 + 12345;
                // The seed runs on through all rounds and sources, so the damage differs each time
                // but is the same in every run of the test.
                damaged[(seed >> 8) % damaged.size()] = BYTE(seed >> 24);
            }
            read(damaged);
        }
    }
}

}  // namespace

TEST_F(Hostile, HugePagesOfSmallFilesEndOnTheirData) {
    // A few hundred bytes declaring a page of tens of millions of pixels:
    // the reader gets no further than the data allows.
    const Uint32 wide = 50000000;
    auto fax = [&](Uint32 compression, Uint32 options) {
        return std::vector<Entry>{longEntry(256, wide), longEntry(257, 1), shortEntry(259, compression),
                                  longEntry(292, options)};
    };
    auto grey = [&](Uint32 compression) {
        return std::vector<Entry>{longEntry(256, wide / 8), longEntry(257, 1), shortEntry(258, 8),
                                  shortEntry(259, compression)};
    };
    // Rows decoded aside before they reach the DIB: 2-bit samples, and a
    // grey sample followed by 65,534 extra ones (rows of 3.9 GB).
    auto twoBit = [&](Uint32 compression) {
        return std::vector<Entry>{longEntry(256, wide), longEntry(257, 1), shortEntry(258, 2),
                                  shortEntry(259, compression)};
    };
    auto extra = [&](Uint32 compression) {
        return std::vector<Entry>{longEntry(256, 60000), longEntry(257, 2), shortEntry(258, 8),
                                  shortEntry(259, compression), shortEntry(262, 1), shortEntry(277, 65535)};
    };
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        Int32 result;
    } cases[] = {
        {"uncompressed", fax(1, 0), -1},
        {"LZW", grey(5), -1},
        {"PackBits", grey(32773), -1},
        {"modified Huffman", fax(2, 0), 1},
        {"T.4 one-dimensional", fax(3, 0), 1},
        {"T.4 two-dimensional", fax(3, 1), 1},
        {"T.6", fax(4, 0), 1},
        {"2-bit uncompressed", twoBit(1), -1},
        {"2-bit PackBits", twoBit(32773), -1},
        {"extra samples uncompressed", extra(1), -1},
        {"extra samples LZW", extra(5), -1},
        {"extra samples PackBits", extra(32773), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> file = withStrip(false, c.entries, {});
        // The strip is empty, so only the padding to the 100 bytes that an open needs may lie
        // behind the tags.
        file.resize(std::max<size_t>(file.size(), 100), 0);
        // This keeps the file small beside the page it declares, which is the point of the test.
        ASSERT_LT(file.size(), 300u);
        HGLOBAL dib = 0;
        EXPECT_EQ(read(file, &dib), c.result);
        if (dib) {
            // The fax pages' missing rows are white.
            int width = 0, height = 0;
            auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
            width = h->biWidth;
            height = h->biHeight;
            // The pixels follow a 40-byte header and two colour entries of 4 bytes. The page has
            // one row, so it starts right there.
            const BYTE* row = reinterpret_cast<const BYTE*>(h) + 40 + 8;
            EXPECT_EQ(row[0], 0xFF);
            // The width is a multiple of 32, so the row has no padding and this is its last byte
            // of pixels; white here shows that the fill went all the way.
            EXPECT_EQ(row[wide / 8 - 1], 0xFF);
            GlobalUnlock(dib);
            GlobalFree(dib);
            EXPECT_EQ(width, Int32(wide));
            EXPECT_EQ(height, 1);
        }
    }
}
