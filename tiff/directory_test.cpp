// The directory reader, page counting and the image handle over hand-built
// images, in files and in memory.
#include "tiff/directory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/plat.h"
#include "tests/support/dibfile.h"
#include "tiff/imagehandle.h"
#include "tiff/rows.h"
#include "tiff/test_tiffbuilder.h"

using namespace tifftest;

namespace {

// An image given to an engine as a file or as a memory image.
class Source {
public:
    // In memory mode the image goes into a zeroed movable block that this object owns and the
    // engine reads through AttachMemory. In file mode the temporary stream is destroyed at the end
    // of its statement, so the bytes are flushed and the file is closed before a test opens it.
    // The test name serves the file path alone.
    Source(const std::vector<BYTE>& bytes, bool memory, const std::string& test) {
        if (memory) {
            block_ = GlobalAlloc(GHND, DWORD(bytes.size()));
            if (!bytes.empty()) std::memcpy(GlobalLock(block_), bytes.data(), bytes.size());
            if (!bytes.empty()) GlobalUnlock(block_);
            EXPECT_EQ(engine.AttachMemory(block_, Uint32(bytes.size())), 1);
            name_ = "Vup";
        } else {
            name_ = qxtest::tempDir("tiff_dir_" + test) + "/image.tif";
            std::ofstream(name_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         std::streamsize(bytes.size()));
        }
    }
    // The lock count must be back at 0 here, which shows that the engine calls of the test paired
    // their locks on the block. In file mode block_ is still 0 and nothing is freed.
    ~Source() {
        if (block_) {
            EXPECT_EQ(GlobalFlags(block_) & GMEM_LOCKCOUNT, 0u);
            GlobalFree(block_);
        }
    }
    const char* name() const { return name_.c_str(); }
    TTIF engine;

private:
    HGLOBAL block_ = 0;
    std::string name_;
};

// The directory of page `page`, read as the strip reader reads it.
Int16 readPage(Source& src, Int16 page, TifDirectory& dir) {
    // The result is -9 when the stream does not open, a value apart from the reader's own 1, 3 and
    // -1, so that a failed open cannot pass for an expected refusal. The caller frees the blocks
    // of dir after a result of 1.
    MemStream* s = nullptr;
    if (src.engine.Open(src.name(), 0, &s) != 1) return -9;
    // TifReadDirectory resets dir without freeing what it held, so blocks of an earlier page must
    // be released before dir is used again.
    dir = TifDirectory{};
    Int16 r = TifFindPage(src.engine, s, page, dir);
    // The order matters: TifFindPage leaves the stream at the IFD and stores the byte order in
    // dir, and TifReadDirectory starts from both.
    if (r == 1) r = TifReadDirectory(src.engine, s, dir);
    src.engine.Close(s);
    return r;
}

struct Counts {
    Int16 result, pages, reduced;
};

Counts count(Source& src) {
    // The counts start at -1 because TifCountPages leaves them alone when the file is missing or
    // does not open. A count that was not stored then differs from a true count of 0.
    Counts c{0, -1, -1};
    c.result = TifCountPages(src.engine, src.name(), &c.pages, &c.reduced);
    return c;
}

// The parameter chooses where the image lives: true for a memory block, false for a file. Both
// must give the same results, although the reader takes different paths, such as mapping a file
// for the chain walk but reading a memory image through windows.
class tiffDirectory : public ::testing::TestWithParam<bool> {
protected:
    bool memory() const { return GetParam(); }
    std::string test() const {
        // The running test's name ends in "/Memory" or "/File". Cutting it at 20 characters turns
        // "PageRuleAndChainEnds/File" into "PageRuleAndChainEnds_f". Two tests whose names agree
        // in their first 20 characters would get the same directory, so new names should differ
        // before that.
        return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 20) +
               (memory() ? "_m" : "_f");
    }
};

}  // namespace

TEST_P(tiffDirectory, PageRuleAndChainEnds) {
    Entry reducedFirst = longEntry(254, 1);
    struct Case {
        const char* what;
        std::vector<Ifd> ifds;
        bool motorola;
        Int16 pages, reduced;
    };
    Ifd laterReduced = page(4, 4, {longEntry(254, 1)});  // not the first entry: a page
    Ifd reduced = page(4, 4);
    // The walk looks for NewSubfileType in the first entry alone, so the tag has to go to the
    // front for the IFD to count as reduced.
    reduced.entries.insert(reduced.entries.begin(), reducedFirst);
    Ifd self = page(4, 4);
    // Here next is the index of the IFD to link to: 1 is this IFD itself when it stands second in
    // the list, and 0 in the other case leads back to the first.
    self.next = 1;
    Ifd back = page(4, 4);
    back.next = 0;
    Ifd motorolaShort = page(4, 4);
    motorolaShort.entries.insert(motorolaShort.entries.begin(), shortEntry(254, 1));
    // The last two columns are the expected pages and reduced images. An IFD that points to itself
    // is taken off again, so two IFDs give 2 - 1 = 1. A loop to the first keeps its three pages,
    // since the walk just stops at the visited offset. The walk reads the subfile value as 32
    // bits: a Motorola SHORT of 1 is stored as 00 01 00 00 and reads as 0x10000, so it is a page,
    // while the Intel bytes 01 00 00 00 read as 1.
    std::vector<Case> cases = {
        {"one page", {page(4, 4)}, false, 1, 0},
        {"reduced first", {reduced, page(5, 5)}, false, 1, 1},
        {"reduced as a later entry", {laterReduced, page(5, 5)}, false, 2, 0},
        {"last points to itself", {page(4, 4), self}, false, 1, 0},
        {"loop to the first", {page(4, 4), page(4, 4), back}, false, 3, 0},
        {"Motorola SHORT NewSubfileType", {motorolaShort}, true, 1, 0},
        {"Intel SHORT NewSubfileType", {motorolaShort}, false, 0, 1},
    };
    for (const Case& c : cases) {
        Source src(buildTiff(c.motorola, c.ifds), memory(), test());
        Counts n = count(src);
        EXPECT_EQ(n.result, 1) << c.what;
        EXPECT_EQ(n.pages, c.pages) << c.what;
        EXPECT_EQ(n.reduced, c.reduced) << c.what;
    }
}

TEST_P(tiffDirectory, FindPageSkipsReducedImages) {
    Ifd reduced = page(3, 3);
    reduced.entries.insert(reduced.entries.begin(), longEntry(254, 1));
    for (bool motorola : {false, true}) {
        // The chain's page list holds the second and fourth IFD, so page 0 is the 5 x 6 image and
        // page 1 the 7 x 8 one. Page 2 lies past the end of that list even though the chain has
        // four IFDs.
        Source src(buildTiff(motorola, {reduced, page(5, 6), reduced, page(7, 8)}), memory(), test());
        TifDirectory dir;
        ASSERT_EQ(readPage(src, 0, dir), 1);
        EXPECT_EQ(dir.imageWidth, 5u);
        EXPECT_EQ(dir.byteOrder, motorola ? kMotorolaOrder : kIntelOrder);
        ASSERT_EQ(readPage(src, 1, dir), 1);
        EXPECT_EQ(dir.imageWidth, 7u);
        EXPECT_EQ(dir.imageLength, 8u);
        EXPECT_EQ(readPage(src, 2, dir), -1);
        EXPECT_EQ(readPage(src, -1, dir), -1);
    }
}

TEST_P(tiffDirectory, FindPageEndsOnLoopingChains) {
    Ifd back = page(6, 6);
    back.next = 0;
    Ifd self = page(7, 7);
    self.next = 1;
    // The walk records an IFD before it looks at its next offset, so page 1 can be found in both
    // chains. For the one that points to itself this differs from TifCountPages, which would
    // report a single page. Page 300 shows that going round the loop adds no further pages.
    for (const std::vector<Ifd>& ifds : {std::vector<Ifd>{page(5, 5), back}, std::vector<Ifd>{page(5, 5), self}}) {
        Source src(buildTiff(false, ifds), memory(), test());
        TifDirectory dir;
        EXPECT_EQ(readPage(src, 1, dir), 1);
        EXPECT_EQ(readPage(src, 2, dir), -1);
        EXPECT_EQ(readPage(src, 300, dir), -1);
    }
}

TEST_P(tiffDirectory, DefaultsAndPlainValues) {
    // No width, length or strips: 100 x 100, one strip, 1 bit.
    Ifd bare;
    bare.entries = {shortEntry(259, 1)};
    Source src(buildTiff(false, {bare}), memory(), test());
    TifDirectory d;
    ASSERT_EQ(readPage(src, 0, d), 1);
    EXPECT_EQ(d.imageWidth, 100u);
    EXPECT_EQ(d.imageLength, 100u);
    EXPECT_EQ(d.bitsPerSample, 1u);
    EXPECT_EQ(d.rowsPerStrip, 0xFFFFFFFFu);
    EXPECT_EQ(d.stripsPerImage, 1u);
    // 100 pixels of 1 bit take (100 + 7) / 8 = 13 bytes. RowsPerStrip keeps its default of all
    // ones because it is cut to the image length just when the tag is present, and the strip count
    // still comes to 1 as it is computed in 64 bits.
    EXPECT_EQ(d.rowBytes, 13u);
    EXPECT_EQ(d.xResNum, 300u);
    EXPECT_EQ(d.resolutionUnit, 2u);
    EXPECT_EQ(d.hStripOffsets, 0u);

    for (bool motorola : {false, true}) {
        // The entries are not in ascending tag order, which the reader accepts. Tags 305 and 700
        // are ones it does not take and must pass over. The derived values are (10 * 4 + 7) / 8 =
        // 5 bytes a row and (7 + 3 - 1) / 3 = 3 strips.
        Ifd full = page(10, 7, {shortEntry(258, 4), shortEntry(259, 32773), shortEntry(262, 1), shortEntry(266, 2),
                               shortEntry(277, 1), shortEntry(278, 3), Entry{282, 5, 1, {72, 0}},
                               Entry{283, 5, 1, {150, 2}}, shortEntry(296, 3), longEntry(292, 5),
                               shortEntry(317, 2), shortEntry(338, 1), Entry{305, 2, 6, {'a', 'b', 'c', 'd', 'e', 0}},
                               Entry{700, 1, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}}});
        Source s2(buildTiff(motorola, {full}), memory(), test());
        ASSERT_EQ(readPage(s2, 0, d), 1);
        EXPECT_EQ(d.imageWidth, 10u);
        EXPECT_EQ(d.bitsPerSample, 4u);
        EXPECT_EQ(d.compression, 32773u);
        EXPECT_EQ(d.photometric, 1u);
        EXPECT_EQ(d.fillOrder, 2u);
        EXPECT_EQ(d.rowsPerStrip, 3u);
        EXPECT_EQ(d.stripsPerImage, 3u);
        EXPECT_EQ(d.rowBytes, 5u);
        EXPECT_EQ(d.xResNum, 72u);
        EXPECT_EQ(d.xResDen, 1u);  // a denominator of 0 becomes 1
        EXPECT_EQ(d.yResNum, 150u);
        EXPECT_EQ(d.yResDen, 2u);
        EXPECT_EQ(d.resolutionUnit, 3u);
        EXPECT_EQ(d.t4Options, 5u);
        EXPECT_EQ(d.predictor, 2u);
        EXPECT_EQ(d.extraSamples, 1u);
    }
}

TEST_P(tiffDirectory, RowsPerStripIsCutToTheLength) {
    // RowsPerStrip is cut when its entry is taken and once more after the last entry, so the order
    // of the tags does not matter. Taken before ImageLength, 64 would pass the default length of
    // 100 and be cut to 5 at the end.
    Source src(buildTiff(false, {page(8, 5, {longEntry(278, 64)})}), memory(), test());
    TifDirectory d;
    ASSERT_EQ(readPage(src, 0, d), 1);
    EXPECT_EQ(d.rowsPerStrip, 5u);
    EXPECT_EQ(d.stripsPerImage, 1u);
}

TEST_P(tiffDirectory, RefusedDirectories) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        Int16 result;
    };
    // The result is 1 for a directory taken and 3 for one refused, whatever the reason inside the
    // reader. PlanarConfig is checked just when more than 1 bit per sample is already known, so
    // BitsPerSample stands ahead of it here. The huge counts must be refused against the stream's
    // size before a block is allocated. In the last case a row would take 0x7FFFFFFF * 16 * 16 / 8
    // bytes, about 64 GB.
    std::vector<Case> cases = {
        {"samples 8,8,8", {Entry{258, 3, 3, {8, 8, 8}}, shortEntry(277, 3)}, 1},
        {"samples 8,8,16", {Entry{258, 3, 3, {8, 8, 16}}}, 3},
        {"compression 6", {shortEntry(259, 6)}, 3},
        {"photometric 6", {shortEntry(262, 6)}, 3},
        {"planar 3 at 8 bits", {shortEntry(258, 8), shortEntry(284, 3)}, 3},
        {"planar 3 at 1 bit is not taken", {shortEntry(284, 3)}, 1},
        {"predictor 3", {shortEntry(317, 3)}, 3},
        {"width 0", {longEntry(256, 0)}, 3},
        {"rows per strip 0", {longEntry(278, 0)}, 3},
        {"resolution beyond the end", {Entry{282, 5, 1, {1, 1}}}, 1},
        {"offsets beyond the end", {Entry{273, 4, 0x3FFFFFFF, {0}}}, 3},
        {"samples beyond the end", {Entry{258, 3, 0x7FFFFFFF, {8, 8, 8}}}, 3},
        {"row bytes beyond 32 bits", {longEntry(256, 0x7FFFFFFF), shortEntry(258, 16), shortEntry(277, 16)}, 3},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> bytes = buildTiff(false, {page(4, 4, c.entries)});
        // Pointing the offset of a value far away: patch the first RATIONAL.
        if (std::string(c.what) == "resolution beyond the end") {
            // Entries start at byte 10, after the 8-byte header and the 2-byte count, and are 12
            // bytes long. The bytes 1A 01 are tag 282 in Intel order. Setting the low three bytes
            // of its value field moves the offset to at least 0x7F7F7F, far past this small file,
            // so the rational cannot be read. The result in the table is not used for this case.
            for (size_t i = 10; i + 12 < bytes.size(); i += 12)
                if (bytes[i] == 0x1A && bytes[i + 1] == 0x01) bytes[i + 8] = bytes[i + 9] = bytes[i + 10] = 0x7F;
            Source src(bytes, memory(), test());
            TifDirectory d;
            EXPECT_EQ(readPage(src, 0, d), 3) << c.what;
            continue;
        }
        Source src(bytes, memory(), test());
        TifDirectory d;
        EXPECT_EQ(readPage(src, 0, d), c.result) << c.what;
        // A refused directory has already released its blocks through DirectoryBlocks and a taken
        // one is released here, so the handle must be 0 either way.
        if (c.result == 1) TifFreeDirectoryBlocks(d);
        EXPECT_EQ(d.hStripOffsets, 0u) << c.what;
    }
}

TEST_P(tiffDirectory, StripOffsetsOfEveryWidth) {
    struct Case {
        const char* what;
        Entry offsets;
        std::vector<Uint32> expected;
    };
    // These cover the ways the reader keeps offsets: a single one in stripOffset, two SHORTs taken
    // from the raw value field, and longer lists read from elsewhere in the image. In Motorola
    // order the pair 20, 30 would read as the one number 0x0014001E, so it has to be split from
    // the raw bytes. Three SHORTs are 6 bytes and no longer fit the field.
    std::vector<Case> cases = {
        {"one LONG", longEntry(273, 0x12345), {0x12345}},
        {"one SHORT", shortEntry(273, 0x1234), {0x1234}},
        {"two SHORTs in the value field", Entry{273, 3, 2, {20, 30}}, {20, 30}},
        {"three SHORTs", Entry{273, 3, 3, {20, 30, 40}}, {20, 30, 40}},
        {"three LONGs", Entry{273, 4, 3, {0x10000, 0x20000, 0x30000}}, {0x10000, 0x20000, 0x30000}},
    };
    for (bool motorola : {false, true}) {
        for (const Case& c : cases) {
            Ifd ifd;
            // With one row per strip the image length equals the number of offsets, so the
            // directory has exactly one strip for each expected value.
            ifd.entries = {longEntry(256, 4), longEntry(257, Uint32(c.expected.size())), c.offsets, longEntry(278, 1)};
            Source src(buildTiff(motorola, {ifd}), memory(), test());
            TifDirectory d;
            ASSERT_EQ(readPage(src, 0, d), 1) << c.what;
            StripReader r{};
            // This copies the handle and not the block. The reader and d share the offsets, which
            // are freed once, through d, after the last lookup.
            r.dir = d;
            for (Uint32 i = 0; i < c.expected.size(); ++i) EXPECT_EQ(TifStripOffset(i, r), c.expected[i]) << c.what;
            // Past the last strip: the first strip's offset.
            EXPECT_EQ(TifStripOffset(Uint32(c.expected.size()) + 5, r), c.expected[0]) << c.what;
            TifFreeDirectoryBlocks(d);
        }
    }
}

TEST_P(tiffDirectory, TruncatedImagesFailCleanly) {
    std::vector<BYTE> whole = buildTiff(true, {page(6, 4, {Entry{273, 4, 4, {200, 210, 220, 230}}, longEntry(278, 1),
                                                           Entry{282, 5, 1, {300, 1}}}),
                                               page(6, 4)},
                                        0);
    // Each shorter length of the image is tried. Under 8 bytes there is no header, so both pages
    // give -1. Later cuts may leave a page in the chain whose entries or values are missing, which
    // gives 3. The test therefore accepts any of the three codes and checks that nothing else
    // comes out.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        std::vector<BYTE> bytes(whole.begin(), whole.begin() + long(cut));
        Source src(bytes, memory(), test());
        // A memory block is as long as the image here, so no zero fill helps.
        for (Int16 p = 0; p < 2; ++p) {
            TifDirectory d;
            Int16 r = readPage(src, p, d);
            EXPECT_TRUE(r == 1 || r == 3 || r == -1) << cut;
            if (r == 1) TifFreeDirectoryBlocks(d);
        }
        Counts n = count(src);
        EXPECT_LE(n.pages, 2);
    }
}

TEST_P(tiffDirectory, ImageHandleHeaderAndPalette) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        WORD bits;
        Uint32 colours;
        RGBQUAD last;
    };
    std::vector<Entry> map4;
    std::vector<Uint32> cm;
    // A colour map stores all reds, then all greens, then all blues, as 16-bit values. The reader
    // takes it because 48 equals 3 << 4 for 4 bits. The last colour is red 0xF000, green 0xFFFF
    // and blue 0x1000, whose high bytes 240, 255 and 16 are expected below in RGBQUAD order, blue
    // first.
    for (Uint32 i = 0; i < 16; ++i) cm.push_back(i * 0x1000);      // red
    for (Uint32 i = 0; i < 16; ++i) cm.push_back(0xFFFF);          // green
    for (Uint32 i = 0; i < 16; ++i) cm.push_back(0x0100 * (i + 1)); // blue
    Entry colorMap4{320, 3, 48, cm};
    // The bits are those of the DIB and not of the file: 2 and 3 bits widen to 4, 12 to 16, and
    // four samples of 8 come out as 24. The case with photometric 1 and a map expects the plain
    // grey table, so the map must count for palette images alone.
    std::vector<Case> cases = {
        {"bilevel WhiteIsZero", {shortEntry(262, 0)}, 1, 2, {255, 255, 255, 0}},
        {"2-bit grey", {shortEntry(258, 2), shortEntry(262, 1)}, 4, 16, {240, 240, 240, 0}},
        {"3-bit grey", {shortEntry(258, 3), shortEntry(262, 1)}, 4, 16, {240, 240, 240, 0}},
        {"4-bit palette", {shortEntry(258, 4), shortEntry(262, 3), colorMap4}, 4, 16, {16, 255, 240, 0}},
        {"4-bit grey with a map", {shortEntry(258, 4), shortEntry(262, 1), colorMap4}, 4, 16, {240, 240, 240, 0}},
        {"8-bit grey", {shortEntry(258, 8), shortEntry(262, 1)}, 8, 256, {255, 255, 255, 0}},
        {"12-bit grey", {shortEntry(258, 12)}, 16, 0, {}},
        {"RGB", {Entry{258, 3, 3, {8, 8, 8}}, shortEntry(262, 2), shortEntry(277, 3)}, 24, 0, {}},
        // The alpha sample does not reach the DIB.
        {"RGBA", {Entry{258, 3, 4, {8, 8, 8, 8}}, shortEntry(262, 2), shortEntry(277, 4)}, 24, 0, {}},
    };
    for (const Case& c : cases) {
        Source src(buildTiff(false, {page(9, 5, c.entries), page(3, 2)}), memory(), test());
        HGLOBAL h = ImgOpen(src.engine, src.name(), "shown");
        ASSERT_NE(h, 0u) << c.what;
        auto* img = static_cast<ImageHandle*>(GlobalLock(h));
        EXPECT_EQ(std::memcmp(img->signature, "QW10", 4), 0);
        EXPECT_EQ(img->width, 9u);
        EXPECT_EQ(img->height, 5u);
        EXPECT_EQ(img->pageCount, 2u);
        EXPECT_STREQ(img->displayName, "shown");
        EXPECT_EQ(img->rasterOp, SRCCOPY);
        const BITMAPINFOHEADER* bh = img->header;
        EXPECT_EQ(bh->biSize, 40u);
        EXPECT_EQ(bh->biWidth, 9);
        EXPECT_EQ(bh->biHeight, 5);
        EXPECT_EQ(bh->biBitCount, c.bits) << c.what;
        EXPECT_EQ(bh->biClrUsed, c.colours) << c.what;
        // DIB rows are padded to 4 bytes. Nine pixels of 24 bits are 27 bytes, stored as 28, so
        // five rows take 140; at 1 bit a row takes 4 bytes and the image 20.
        EXPECT_EQ(bh->biSizeImage, Uint32(WIDTHBYTES(9 * c.bits) * 5)) << c.what;
        EXPECT_EQ(bh->biXPelsPerMeter, 11810);
        if (c.colours) {
            const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(bh) + 40);
            const RGBQUAD& last = table[c.colours - 1];
            EXPECT_EQ(last.rgbRed, c.last.rgbRed) << c.what;
            EXPECT_EQ(last.rgbGreen, c.last.rgbGreen) << c.what;
            EXPECT_EQ(last.rgbBlue, c.last.rgbBlue) << c.what;
            EXPECT_EQ(table[0].rgbReserved, 0);
        }
        StripReader* r = LockStripReader(img->hStripReader);
        EXPECT_NE(r->stream, nullptr);  // open for the page selected next
        EXPECT_EQ(r->dibBitCount, c.bits);
        EXPECT_EQ(r->dibRowBytes, Uint32(WIDTHBYTES(9 * c.bits)));
        EXPECT_EQ(r->bufferSize, 4096u);
        EXPECT_EQ(r->lineBytes, 80u);
        GlobalUnlock(img->hStripReader);
        GlobalUnlock(h);

        // The second page, then one that is not there.
        EXPECT_EQ(src.engine.SelectPage(h, 1), 1) << c.what;
        EXPECT_EQ(src.engine.currentPage, 1);
        // The handle is locked afresh after SelectPage, since pointers taken before the unlock may
        // no longer hold.
        img = static_cast<ImageHandle*>(GlobalLock(h));
        EXPECT_EQ(img->width, 3u);
        EXPECT_EQ(img->header->biBitCount, 1);
        GlobalUnlock(h);
        // A page number out of range gives -1 and leaves the second page selected, as the width of
        // 3 read afterwards shows.
        EXPECT_EQ(src.engine.SelectPage(h, 2), -1);
        EXPECT_EQ(src.engine.SelectPage(h, -1), -1);
        img = static_cast<ImageHandle*>(GlobalLock(h));
        EXPECT_EQ(img->width, 3u);
        GlobalUnlock(h);
        EXPECT_EQ(ImgClose(src.engine, h, true, true, true), 1);
    }
}

TEST_P(tiffDirectory, ResolutionInPixelsPerMetre) {
    struct Case {
        Uint32 num, den, unit;
        LONG pels;
    };
    // A unit of 2 means per inch and 3 per centimetre, so 300 with unit 3 is 300 * 100 = 30000.
    // 600/2 must match 300/1, and a numerator of 0 gives 0. The figures are pinned to the last
    // digit, so a change in how the conversion rounds shows up here.
    for (const Case& c : {Case{300, 1, 2, 11810}, Case{72, 1, 2, 2834}, Case{300, 1, 3, 30000}, Case{600, 2, 2, 11810},
                          Case{0, 1, 2, 0}}) {
        Source src(buildTiff(false, {page(4, 4, {Entry{282, 5, 1, {c.num, c.den}}, Entry{283, 5, 1, {c.num, c.den}},
                                                 shortEntry(296, uint16_t(c.unit))})}),
                   memory(), test());
        HGLOBAL h = ImgOpen(src.engine, src.name(), nullptr);
        ASSERT_NE(h, 0u);
        auto* img = static_cast<ImageHandle*>(GlobalLock(h));
        EXPECT_EQ(img->header->biXPelsPerMeter, c.pels) << c.num << "/" << c.den << " unit " << c.unit;
        EXPECT_EQ(img->header->biYPelsPerMeter, c.pels);
        GlobalUnlock(h);
        ImgClose(src.engine, h, true, true, true);
    }
}

TEST_P(tiffDirectory, ImagesThatDoNotOpen) {
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
    };
    std::vector<BYTE> small = buildTiff(false, {page(4, 4)}, 0);
    std::vector<BYTE> noMark = buildTiff(false, {page(4, 4)});
    // The directory reader treats an order word other than "MM" as Intel and would still find the
    // version 42, so this refusal has to come from the opening code and not from the chain walk.
    noMark[0] = noMark[1] = 'X';
    std::vector<BYTE> badFirst = buildTiff(false, {page(4, 4, {shortEntry(259, 7)})});
    std::vector<BYTE> noPage = buildTiff(false, {});
    // One row is 0x40000000 / 8 = 128 MB, which the directory reader still accepts. The refusal
    // must come later, when the strip reader is set up.
    Ifd wide = page(0x40000000, 1);
    std::vector<Case> cases = {
        {"fewer than 100 bytes", small},
        {"no byte-order mark", noMark},
        {"unusable first directory", badFirst},
        {"no IFD", noPage},
        {"too wide for a strip reader", buildTiff(false, {wide})},
    };
    if (!memory()) cases.push_back({"empty file", {}});
    for (const Case& c : cases) {
        // In memory the block is exactly as long as the image.
        Source src(c.bytes, memory(), test());
        EXPECT_EQ(ImgOpen(src.engine, src.name(), "x"), 0u) << c.what;
    }
}

TEST_P(tiffDirectory, UnusablePageKeepsTheSelectedOne) {
    Source src(buildTiff(false, {page(9, 5), page(3, 2, {shortEntry(259, 7)})}), memory(), test());
    HGLOBAL h = ImgOpen(src.engine, src.name(), "x");
    ASSERT_NE(h, 0u);
    // The second page uses a compression without a decoder. The failed selection must leave the
    // first page's size and header in place and the handle fit for closing.
    EXPECT_EQ(src.engine.SelectPage(h, 1), -1);
    auto* img = static_cast<ImageHandle*>(GlobalLock(h));
    EXPECT_EQ(img->width, 9u);
    EXPECT_EQ(img->header->biWidth, 9);
    GlobalUnlock(h);
    EXPECT_EQ(ImgClose(src.engine, h, true, true, true), 1);
}

TEST(tiffImageHandle, MissingFileIsNotCreated) {
    std::string path = qxtest::tempDir("tiff_dir_missing") + "/none.tif";
    TTIF engine;
    EXPECT_EQ(ImgOpen(engine, path.c_str(), "x"), 0u);
    // The path must still not exist after the open, which shows that opening for reading did not
    // create it.
    EXPECT_FALSE(std::ifstream(path).good());
    Int16 pages = 7, reduced = 7;
    EXPECT_EQ(TifCountPages(engine, path.c_str(), &pages, &reduced), -1);
}

TEST(tiffImageHandle, ReaderBlocksAreAllFreed) {
    // Five offsets go into a block of their own on both pages, and compression 5 on the first also
    // brings the LZW state. Selecting page 1 and then 0 thus makes the reader drop and rebuild
    // both.
    std::vector<BYTE> bytes = buildTiff(false, {page(9, 5, {Entry{273, 4, 5, {8, 9, 10, 11, 12}}, longEntry(278, 1),
                                                            shortEntry(259, 5)}),
                                                page(9, 5, {Entry{273, 4, 5, {8, 9, 10, 11, 12}}, longEntry(278, 1)})});
    // The count is taken before the Source exists and compared after its scope has closed, so that
    // its image block and its engine are gone too and any difference is a handle left behind.
    int before = PlatLiveHandleCount(0);
    {
        Source src(bytes, true, "leaks");
        HGLOBAL h = ImgOpen(src.engine, src.name(), "x");
        ASSERT_NE(h, 0u);
        auto* img = static_cast<ImageHandle*>(GlobalLock(h));
        StripReader* r = LockStripReader(img->hStripReader);
        EXPECT_NE(r->lzw, nullptr);
        EXPECT_NE(r->dir.hStripOffsets, 0u);
        GlobalUnlock(img->hStripReader);
        GlobalUnlock(h);
        EXPECT_EQ(src.engine.SelectPage(h, 1), 1);
        EXPECT_EQ(src.engine.SelectPage(h, 0), 1);
        EXPECT_EQ(ImgClose(src.engine, h, true, true, true), 1);
        EXPECT_EQ(ImgClose(src.engine, 0, true, true, true), -1);
        EXPECT_EQ(ImgUnload(src.engine, 0, true, true, true), 0);
    }
    EXPECT_EQ(PlatLiveHandleCount(0), before);
}

// Every TEST_P of the suite runs once per value, including the one defined below this line,
// because the instances are made when the tests are registered at run time.
INSTANTIATE_TEST_SUITE_P(, tiffDirectory, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Memory" : "File"; });

// A rectangle of an uncompressed page, begun in the middle of a strip, holds
// the same rows as the whole page read.
TEST_P(tiffDirectory, RectanglesOfUncompressedRowsMatchTheWholePage) {
    // Eleven rows in strips of 3 give (11 + 3 - 1) / 3 = 4 strips, three of 3 * 6 = 18 bytes and a
    // last one of two rows in 12 bytes.
    Ifd ifd;
    // 11 rows of 6 grey bytes in strips of 3 rows, out of order and
    // overlapping; their bytes are whatever the image holds there.
    ifd.entries = {longEntry(256, 6),  longEntry(257, 11), shortEntry(258, 8), shortEntry(262, 1),
                   Entry{273, 4, 4, {40, 8, 70, 20}}, shortEntry(278, 3), Entry{279, 4, 4, {18, 18, 18, 12}}};
    Source src(buildTiff(false, {ifd}), memory(), test());
    HGLOBAL h = ImgOpen(src.engine, src.name(), "rect");
    ASSERT_NE(h, 0u);
    auto* img = static_cast<ImageHandle*>(GlobalLock(h));
    // Rows top-down, 6 bytes each.
    auto rowsOf = [&](const RECT* rect) {
        HGLOBAL dib = 0, spare = 0;
        EXPECT_EQ(ImgLoadRect(src.engine, *img, rect, &dib, &spare), 1);
        std::vector<std::vector<BYTE>> rows;
        if (!dib) return rows;
        const auto* bh = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
        // The pixels follow the 40-byte header and the colour table; a biClrUsed of 0 stands for
        // the full 256 colours at 8 bits.
        const BYTE* bits = reinterpret_cast<const BYTE*>(bh) + 40 + 4 * (bh->biClrUsed ? bh->biClrUsed : 256);
        // The DIB is stored bottom-up, so going from its last row to its first gives the rows
        // top-down. A row of 6 bytes is padded to 8, and the padding is left out of the
        // comparison.
        for (LONG y = bh->biHeight - 1; y >= 0; --y) rows.emplace_back(bits + 8 * y, bits + 8 * y + 6);
        GlobalUnlock(dib);
        GlobalFree(dib);
        return rows;
    };
    const std::vector<std::vector<BYTE>> whole = rowsOf(nullptr);
    ASSERT_EQ(whole.size(), 11u);
    // Strips begin at rows 0, 3, 6 and 9. The tops cover a strip's first row (0, 3), rows inside
    // one (1, 2, 5) and the last row of the short final strip (10). Each is read as one row, as
    // two, and to the end of the page.
    for (LONG top : {0, 1, 2, 3, 5, 10})
        for (LONG bottom : {top, LONG(top + 1), LONG(10)}) {
            if (bottom > 10) continue;
            // The rectangle's edges are inclusive: 0 to 5 covers all six columns, and the row
            // count is bottom - top + 1. A top of 10 with two rows would pass the last row and is
            // skipped above.
            RECT rect{0, top, 5, bottom};
            const std::vector<std::vector<BYTE>> part = rowsOf(&rect);
            ASSERT_EQ(part.size(), size_t(bottom - top + 1)) << top << " " << bottom;
            for (size_t i = 0; i < part.size(); ++i) EXPECT_EQ(part[i], whole[size_t(top) + i]) << top << " " << i;
        }
    GlobalUnlock(h);
    EXPECT_EQ(ImgClose(src.engine, h, true, true, true), 1);
}
