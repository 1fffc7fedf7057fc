// Strips found by their offsets wherever they lie: files made by tiffcp are
// laid out anew (strips reversed, interleaved across pages, shuffled behind
// gaps, identical strips stored once, byte counts missing or wrong) and read
// through the exports, as files and as memory images; libtiff's decoding of
// the tool's own file is the expected result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/dibfile.h"
#include "tiff/test_hostlib.h"
#include "tiff/test_tiffbuilder.h"

using namespace tifftest;

namespace {

// Builds TIFF files whose strips lie in unusual places and checks that the library still decodes
// them to the pixels libtiff gives. The fixture makes the source pages once; for each compression
// and strip height tiffcp joins two of them, parsePages takes the result apart into entries and
// strips, and layOut writes it again as a Layout says. ours then reads the page through both
// exports. The expected pixels come from tiffcp's file, so a slip in the rebuilding shows as a
// mismatch too.
constexpr int kWidth = 300, kHeight = 90;
// Rows of more than 4 KiB, whose DIB rows are padded: uncompressed, they go
// from the file straight into the DIB.
constexpr int kWideWidth = 4099;

// Rows repeat every 12 rows, so with 3 rows a strip strips 4 apart are equal.
BYTE greyAt(int x, int y) {
    // Row 14 repeats row 2: greyAt(10, 14) is (50 + 38 + 0 + 26) & 255 = 114. Strips of 24 rows
    // also start at multiples of 12, so the full ones among them are equal too.
    y %= 12;
    return BYTE((x * 5 + y * 19 + (x / 9) * (y / 3) * 23 + (x * x) % 37) & 255);
}

struct Page {
    std::vector<Entry> entries;  // without the strip tags
    // The coded bytes, indexed by strip number. A strip is coded independently of the others, so
    // it can be moved without decoding it.
    std::vector<std::vector<BYTE>> strips;
};

// Past the end both readers give 0, which parsePages takes as an empty directory or as the end of
// the chain.
uint32_t get16(const std::vector<BYTE>& b, size_t at) { return at + 2 <= b.size() ? b[at] | b[at + 1] << 8 : 0; }
uint32_t get32(const std::vector<BYTE>& b, size_t at) {
    // The top byte is widened before its shift: as an int, 0x80 << 24 would run into the sign.
    return at + 4 <= b.size() ? b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24 : 0;
}

// The pages of an Intel-order file: every entry's values and each strip's bytes.
std::vector<Page> parsePages(const std::vector<BYTE>& file) {
    std::vector<Page> pages;
    // An IFD is a 2-byte count, 12 bytes an entry, then the next IFD's offset: with 10 entries
    // that link is at ifd + 122. The limit of 8 pages ends the walk should the chain loop.
    for (uint32_t ifd = get32(file, 4); ifd && pages.size() < 8; ifd = get32(file, ifd + 2 + 12 * get16(file, ifd))) {
        Page page;
        std::vector<uint32_t> offsets, counts;
        for (uint32_t i = 0, n = get16(file, ifd); i < n; ++i) {
            size_t e = ifd + 2 + 12 * i;
            Entry entry{uint16_t(get16(file, e)), uint16_t(get16(file, e + 2)), get32(file, e + 4), {}};
            size_t unit = entry.type == 3 ? 2 : (entry.type == 4 || entry.type == 5) ? 4 : 1;
            // A rational is two 4-byte numbers, so the values are twice as many as entry.count,
            // which stays as read.
            size_t values = entry.type == 5 ? 2 * size_t(entry.count) : entry.count;
            // Values of up to 4 bytes in total stand in the entry itself, otherwise the field
            // holds their offset: one type 3 value takes 2 bytes and is inline, one rational takes
            // 8 and is not.
            size_t at = values * unit <= 4 ? e + 8 : get32(file, e + 8);
            for (size_t k = 0; k < values; ++k)
                entry.values.push_back(unit == 2 ? get16(file, at + 2 * k)
                                       : unit == 4 ? get32(file, at + 4 * k)
                                                   : (at + k < file.size() ? file[at + k] : 0));
            // 273 (StripOffsets) and 279 (StripByteCounts) are kept out of the entries because
            // layOut makes them anew for the new positions.
            if (entry.tag == 273) offsets = entry.values;
            else if (entry.tag == 279) counts = entry.values;
            else page.entries.push_back(entry);
        }
        for (size_t s = 0; s < offsets.size() && s < counts.size(); ++s)
            page.strips.emplace_back(file.begin() + offsets[s], file.begin() + offsets[s] + counts[s]);
        pages.push_back(page);
    }
    return pages;
}

enum class Counts { Right, Missing, Wrong };

struct Layout {
    const char* name;
    // The order of the strips in the file as (page, strip) pairs.
    std::vector<std::pair<int, int>> (*order)(const std::vector<Page>&);
    size_t gapStep;  // gap before the i-th strip: (i * gapStep) % 41 bytes of 0x55
    bool share;      // identical strips stored once
    Counts counts;
};

std::vector<std::pair<int, int>> inOrder(const std::vector<Page>& pages) {
    std::vector<std::pair<int, int>> order;
    for (size_t p = 0; p < pages.size(); ++p)
        for (size_t s = 0; s < pages[p].strips.size(); ++s) order.emplace_back(int(p), int(s));
    return order;
}

std::vector<std::pair<int, int>> reversed(const std::vector<Page>& pages) {
    auto order = inOrder(pages);
    std::reverse(order.begin(), order.end());
    return order;
}

std::vector<std::pair<int, int>> interleaved(const std::vector<Page>& pages) {
    std::vector<std::pair<int, int>> order;
    // One round takes strip s of each page that has one. A round that adds nothing ends the loop,
    // so pages may differ in their number of strips.
    for (size_t s = 0;; ++s) {
        size_t before = order.size();
        for (size_t p = 0; p < pages.size(); ++p)
            if (s < pages[p].strips.size()) order.emplace_back(int(p), int(s));
        if (order.size() == before) return order;
    }
}

std::vector<std::pair<int, int>> shuffled(const std::vector<Page>& pages) {
    auto order = inOrder(pages);
    // The fixed seed and 32-bit wrapping arithmetic give the same order on every run, so a failure
    // can be repeated.
    uint32_t seed = 2024;
    for (size_t i = order.size(); i > 1; --i) {
        seed = seed * 1103515245 + 12345;
        // The low bits of such a generator repeat after short periods, hence the shift. As i
        // counts down, position i - 1 is settled once it has been swapped.
        std::swap(order[i - 1], order[(seed >> 8) % i]);
    }
    return order;
}

// The pages again, their strips where the layout puts them behind the IFDs.
std::vector<BYTE> layOut(const std::vector<Page>& pages, const Layout& layout) {
    std::vector<Ifd> ifds(pages.size());
    for (size_t p = 0; p < pages.size(); ++p) {
        ifds[p].entries = pages[p].entries;
        uint32_t n = uint32_t(pages[p].strips.size());
        ifds[p].entries.push_back(Entry{273, 4, n, std::vector<uint32_t>(n, 0)});
        // The count of 1 is what Counts::Wrong leaves in the file; Counts::Right overwrites it
        // below.
        if (layout.counts != Counts::Missing) ifds[p].entries.push_back(Entry{279, 4, n, std::vector<uint32_t>(n, 1)});
        // TIFF wants the entries of an IFD in ascending tag order, and the strip tags were just
        // appended at the end.
        std::sort(ifds[p].entries.begin(), ifds[p].entries.end(),
                  [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    }
    auto values = [&](size_t p, uint16_t tag) -> std::vector<uint32_t>& {
        for (Entry& e : ifds[p].entries)
            if (e.tag == tag) return e.values;
        // Not reached by the calls below: 273 is added to every page, and 279 is asked for only
        // with Counts::Right, which has it.
        return ifds[p].entries.front().values;
    };
    // This first build, with placeholder offsets, just measures the part before the strips. The
    // second build changes values but no entry or count, so the strip data appended there is
    // expected to start at this same position.
    size_t at = buildTiff(false, ifds, 0).size();
    std::vector<BYTE> data;
    // Keyed by the coded bytes over all pages, so two pages can share a strip too; emplace keeps
    // the first offset.
    std::map<std::vector<BYTE>, uint32_t> stored;
    size_t i = 0;
    for (auto [p, s] : layout.order(pages)) {
        const std::vector<BYTE>& strip = pages[p].strips[s];
        auto seen = stored.find(strip);
        if (layout.share && seen != stored.end()) {
            values(p, 273)[s] = seen->second;
        } else {
            // i counts the strips stored, not those shared. A gapStep of 7 gives gaps of 0, 7, 14,
            // 21, 28, 35, then 42 % 41 = 1.
            data.insert(data.end(), (i++ * layout.gapStep) % 41, 0x55);
            uint32_t offset = uint32_t(at + data.size());
            values(p, 273)[s] = offset;
            stored.emplace(strip, offset);
            data.insert(data.end(), strip.begin(), strip.end());
        }
        // After both branches, since a shared strip needs its own byte count as well.
        if (layout.counts == Counts::Right) values(p, 279)[s] = uint32_t(strip.size());
    }
    std::vector<BYTE> file = buildTiff(false, ifds, 0);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

class StripLayout : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveTiffTools()) return;
        dir = qxtest::tempDir("tiff_striplayout");
        std::string cd = "cd " + dir + " && ";
        for (int width : {kWidth, kWideWidth}) {
            std::string grey;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < width; ++x) grey += char(greyAt(x, y));
            // The temporary stream is closed at the end of this statement, so convert finds the
            // whole raster on disk.
            std::ofstream(dir + "/g.gray", std::ios::binary) << grey;
            ready = run(cd + "convert -size " + std::to_string(width) + "x" + std::to_string(kHeight) +
                        " -depth 8 gray:g.gray " + (width == kWidth ? "g8.tif" : "gw8.tif"));
            if (!ready) return;
        }
        // The copies get tag 262, PhotometricInterpretation, set to 0 (white is zero), so pages of
        // that kind are covered at each depth and width.
        ready = run(cd + "cp gw8.tif ww8.tif && tiffset -s 262 0 ww8.tif") &&
                run(cd + "convert g8.tif -colorspace Gray -threshold 50% -type Bilevel -depth 1 b1.tif") &&
                run(cd + "cp b1.tif w1.tif && tiffset -s 262 0 w1.tif") &&
                run(cd + "cp g8.tif w8.tif && tiffset -s 262 0 w8.tif");
    }
    void SetUp() override {
        if (!haveTiffTools()) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
        ASSERT_TRUE(ready);
        ASSERT_TRUE(lib.library.loaded()) << lib.library.error();
    }

    // Page `page` through readtiffiledib and readtiffiledibstream, which must agree.
    std::vector<BYTE> ours(const std::vector<BYTE>& bytes, int page) {
        std::string path = dir + "/laid.tif";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        HGLOBAL dib = 0;
        // EXPECT rather than ASSERT, as a fatal assertion needs a function returning void. A
        // failed read leaves an empty vector, which cannot equal the expected pixels, whose size
        // the test asserts.
        EXPECT_EQ(lib.readtiffiledib(path.c_str(), 0, 0, Int16(page), &dib, 0, nullptr, 0), 1);
        std::vector<BYTE> fromFile = dib ? dibPixels(dib) : std::vector<BYTE>();
        if (dib) GlobalFree(dib);
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, DWORD(bytes.size()));
        auto* image = static_cast<BYTE*>(GlobalLock(block));
        std::copy(bytes.begin(), bytes.end(), image);
        HGLOBAL memoryDib = 0;
        EXPECT_EQ(lib.readtiffiledibstream(image, Int32(bytes.size()), 0, 0, Int16(page), &memoryDib, 0, nullptr, 0),
                  1);
        std::vector<BYTE> fromMemory = memoryDib ? dibPixels(memoryDib) : std::vector<BYTE>();
        if (memoryDib) GlobalFree(memoryDib);
        // The block is movable, so image is valid only while it is locked: the unlock has to
        // follow the read.
        GlobalUnlock(block);
        GlobalFree(block);
        EXPECT_TRUE(fromFile == fromMemory);
        return fromFile;
    }

    // Static because the sources are made once for the suite, before any fixture object exists.
    static std::string dir;
    static bool ready;
    Qxtif lib;
};

std::string StripLayout::dir;
bool StripLayout::ready = false;

TEST_F(StripLayout, StripsAreReadWhereverTheirOffsetsPoint) {
    struct Source {
        // The argument of tiffcp's -c. The fax codings g3 and g4 hold bilevel data, so they are
        // paired with b1 and w1 only.
        const char* compression;
        const char* pages;
        int width = kWidth;
    } sources[] = {
        {"none", "g8.tif w1.tif"},   {"packbits", "w8.tif b1.tif"}, {"packbits", "w1.tif g8.tif"},
        {"lzw:2", "g8.tif w8.tif"},  {"lzw", "b1.tif w1.tif"},      {"g3:2d", "b1.tif w1.tif"},
        {"g4", "w1.tif b1.tif"},     {"none", "gw8.tif ww8.tif", kWideWidth},
    };
    const Layout layouts[] = {
        {"as written", inOrder, 0, false, Counts::Right},
        {"reversed", reversed, 0, false, Counts::Right},
        {"interleaved behind gaps", interleaved, 7, false, Counts::Right},
        {"shuffled behind gaps", shuffled, 13, false, Counts::Right},
        {"identical strips stored once", interleaved, 0, true, Counts::Right},
        {"shuffled, no byte counts", shuffled, 5, false, Counts::Missing},
        {"shuffled, every byte count 1", shuffled, 3, true, Counts::Wrong},
    };
    // A page has 30 strips at 3 rows each, and 4 at 24 rows, the last of them 18 rows high.
    for (const Source& source : sources)
        for (const char* rows : {"-r 3", "-r 24"}) {
            std::string name = std::string(source.compression) + " " + source.pages + " " + rows;
            SCOPED_TRACE(name);
            std::string made = dir + "/made.tif";
            // -L makes tiffcp write Intel byte order, the one that parsePages reads.
            ASSERT_TRUE(run("cd " + dir + " && tiffcp -L -c " + source.compression + " " + rows + " " +
                            source.pages + " " + made));
            std::vector<Page> pages = parsePages(fileBytes(made));
            ASSERT_EQ(pages.size(), 2u);
            // Decoded once per made file: a layout moves coded strips but never alters them, so
            // the same pixels serve every layout.
            std::vector<BYTE> expected[2] = {libtiffPixels(made, 0), libtiffPixels(made, 1)};
            for (const Layout& layout : layouts) {
                SCOPED_TRACE(layout.name);
                std::vector<BYTE> file = layOut(pages, layout);
                for (int page = 0; page < 2; ++page) {
                    SCOPED_TRACE("page " + std::to_string(page));
                    // 300 x 90 pixels make 81000 bytes. The size is checked first because
                    // libtiffPixels gives an empty vector on failure, which would equal an empty
                    // result of ours.
                    ASSERT_EQ(expected[page].size(), size_t(source.width) * kHeight * 3);
                    EXPECT_TRUE(ours(file, page) == expected[page]);
                }
            }
        }
}

}  // namespace
