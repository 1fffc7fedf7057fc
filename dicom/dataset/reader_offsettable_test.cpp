// Encapsulated pixel data passed over by the basic offset table: a table that
// places the last frame leads the read there, so that the file is asked for
// the same few reads whatever the number of frames; any other table, and a
// last frame whose items do not reach the delimiter, read as a walk over
// every item does: the same errors, trace and byte count.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/pixelattr.h"
#include "dicom/attributes/test_streams.h"
#include "dicom/dataset/reader.h"
#include "dicom/dataset/test_dataset.h"
#include "tests/support/dibfile.h"
#include "tests/support/tools.h"

namespace {

using namespace datasettest;

using streamtest::CountingFile;

struct Frames {
    std::vector<uint32_t> table;   // where each frame's first item stands
    std::vector<std::string> items;  // every fragment's item, in order
};

// `frames` frames of two fragments each, the first beginning a JPEG stream.
Frames framesOf(int frames) {
    Frames f;
    uint32_t at = 0;
    for (int k = 0; k < frames; ++k) {
        f.table.push_back(at);
        std::string first(3000, char(0x20 + k % 60));
        first[0] = char(0xFF), first[1] = char(0xD8);
        std::string second(1000 + 2 * (k % 7), char(0x40 + k % 50));
        for (const std::string& v : {first, second}) {
            f.items.push_back(item(v));
            at += uint32_t(f.items.back().size());
        }
    }
    return f;
}

std::string us(Uint32 t, Uint32 v) { return ex(t, "US", le16(v)); }

// A JPEG file of those items behind that table, and an element after them;
// as many frames as the table has entries unless said.
std::string fileOf(const std::vector<uint32_t>& table, const std::vector<std::string>& items, size_t count = 0) {
    std::string entries;
    for (uint32_t o : table) entries += le32(o);
    std::string pixels = tag(0x7FE00010) + "OB" + le16(0) + le32(0xFFFFFFFF) + item(entries);
    for (const std::string& i : items) pixels += i;
    pixels += seqEnd();
    const std::string frames = std::to_string(count ? count : table.size());
    return dicomFile(JpegBaseline, ex(0x00080060, "CS", "OT") +
                                       ex(0x00280008, "IS", frames.size() % 2 ? frames + " " : frames) +
                                       us(0x00280010, 16) + us(0x00280011, 16) + us(0x00280100, 8) +
                                       pixels + ex(0x7FE10010, "LO", "AFTERPIX"));
}

struct Read {
    bool result = false;
    std::string errors, trace;
    Uint32 bytes = 0;
    bool after = false;  // the element after the pixel data was read
    int reads = 0;       // of the file, past opening it
};

Read readThrough(const std::string& name, const std::string& data) {
    const std::string path = qxtest::tempDir("reader_offsettable") + "/" + name + ".dcm";
    writeFile(path, data);
    Read r;
    CountingFile file;
    file.pubsetbuf(nullptr, 0);
    if (!file.open(path, std::ios::in | std::ios::binary)) return r;
    DicomInputStream in(&file);
    const int before = file.reads;
    std::stringbuf logbuf;
    {
        TextOutputStream log(&logbuf);
        ElementDictionary dict;
        ReadableAttributeList list;
        r.result = list.read(in, dict, &log, true, 0xFFFFFFFF);
        r.errors = list.errors();
        r.bytes = list.getByteOffset();
        r.after = list[Tag(0x7FE1, 0x0010)] != nullptr;
    }
    r.reads = file.reads - before;
    r.trace = logbuf.str();
    return r;
}

TEST(ReaderOffsetTable, AGoodTableReadsTheLastFrameAloneWhateverTheFrameCount) {
    int tableReads[2] = {0, 0};
    const int counts[2] = {50, 400};
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(counts[n]);
        const Frames f = framesOf(counts[n]);
        const std::string good = fileOf(f.table, f.items);
        const Read byTable = readThrough("good", good);
        // All entries 0: no table to go by, every item is walked.
        const Read walked = readThrough("walked", fileOf(std::vector<uint32_t>(f.table.size(), 0), f.items));
        EXPECT_TRUE(byTable.result);
        EXPECT_TRUE(byTable.after);
        EXPECT_EQ(byTable.bytes, Uint32(good.size() - 132));  // past the preamble and "DICM"
        EXPECT_EQ(byTable.result, walked.result);
        EXPECT_EQ(byTable.errors, walked.errors);
        EXPECT_EQ(byTable.trace, walked.trace);
        EXPECT_EQ(byTable.bytes, walked.bytes);
        EXPECT_GE(walked.reads, 2 * counts[n]);
        tableReads[n] = byTable.reads;
    }
    EXPECT_LE(tableReads[0], 10);
    EXPECT_LE(tableReads[1], tableReads[0] + 2);
}

TEST(ReaderOffsetTable, TablesThatDoNotLeadToTheDelimiterReadAsAWalkOverEveryItem) {
    const int frames = 30;
    const Frames f = framesOf(frames);
    const uint32_t last = f.table.back();
    uint32_t delimiterAt = 0;
    for (const std::string& i : f.items) delimiterAt += uint32_t(i.size());
    // The last fragment runs past the end of the file.
    std::vector<std::string> overlong = f.items;
    overlong.back().replace(4, 4, le32(0x00100000));
    // The last frame's second fragment is followed by a tag whose length runs
    // past the end, ahead of the delimiter.
    std::vector<std::string> strayAfter = f.items;
    strayAfter.back() += tag(0x00090010) + le32(0x7FFFFF00);
    struct Case {
        const char* name;
        std::vector<uint32_t> table;
        std::vector<std::string> items;
    };
    auto withLast = [&](uint32_t v) {
        std::vector<uint32_t> t = f.table;
        t.back() = v;
        return t;
    };
    std::vector<uint32_t> firstNotZero = f.table;
    firstNotZero[0] = 2;
    std::vector<uint32_t> middleDown = f.table;
    middleDown[frames / 2] = middleDown[frames / 2 - 1];
    const Case cases[] = {
        {"past the end of the file", withLast(0x10000000), f.items},
        {"just past the end", withLast(delimiterAt + 4), f.items},
        {"not ascending at the end", withLast(f.table[frames - 2] - 8), f.items},
        {"not ascending in the middle", middleDown, f.items},
        {"first entry not 0", firstNotZero, f.items},
        {"inside a fragment", withLast(last + 10), f.items},
        {"at the delimiter", withLast(delimiterAt), f.items},
        {"last fragment runs past the end", f.table, overlong},
        {"stray tag before the delimiter", f.table, strayAfter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read got = readThrough("case", fileOf(c.table, c.items));
        const Read walked = readThrough("walked", fileOf(std::vector<uint32_t>(c.table.size(), 0), c.items));
        EXPECT_EQ(got.result, walked.result);
        EXPECT_EQ(got.errors, walked.errors);
        EXPECT_EQ(got.trace, walked.trace);
        EXPECT_EQ(got.bytes, walked.bytes);
        EXPECT_EQ(got.after, walked.after);
        EXPECT_GE(got.reads, 2 * frames);
    }
    // The broken chains fail the read as the walk does.
    EXPECT_FALSE(readThrough("overlong", fileOf(f.table, overlong)).result);
    EXPECT_FALSE(readThrough("stray", fileOf(f.table, strayAfter)).result);
}

// DCMTK's baseline files of `frames` 32 x 32 grey frames, with an offset
// table and with an empty one; false (why: what the tool said) when they
// cannot be made.
bool dcmtkFiles(int frames, std::string& table, std::string& empty, std::string& why) {
    const std::string dir = qxtest::tempDir("reader_offsettable"), native = dir + "/native.dcm";
    std::string pixels;
    for (int k = 0; k < frames; ++k)
        for (int i = 0; i < 32 * 32; ++i) pixels += char((i * 7 + k * 13 + (i >> 5) * (k % 5)) & 0xFF);
    const std::string count = std::to_string(frames);
    writeFile(native, dicomFile(ExplicitLE, ex(0x00080016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7\0", 26)) +
                                                ex(0x00080018, "UI", "1.2.826.0.1.3680043.2.1143.4") +
                                                us(0x00280002, 1) + ex(0x00280004, "CS", "MONOCHROME2 ") +
                                                ex(0x00280008, "IS", count.size() % 2 ? count + " " : count) +
                                                us(0x00280010, 32) + us(0x00280011, 32) + us(0x00280100, 8) +
                                                us(0x00280101, 8) + us(0x00280102, 7) + us(0x00280103, 0) +
                                                ex(0x7FE00010, "OB", pixels)));
    for (const char* options : {"", "-ot "}) {
        const std::string out = dir + (*options ? "/empty.dcm" : "/table.dcm");
        int status = 0;
        why = qxtest::runCommand(std::string("dcmcjpeg +eb ") + options + native + " " + out + " 2>&1", status);
        if (status != 0) return false;
        (*options ? empty : table) = readFile(out);
    }
    return true;
}

// The same on files that DCMTK wrote: the parse of a file with a table asks
// for the same reads at 40 frames as at 400, a walk over its items for a
// read every frame or two (small frames share the input's first fill).
TEST(ReaderOffsetTable, DcmtkFilesWithATableReadFlat) {
    if (!qxtest::haveTool("dcmcjpeg")) GTEST_SKIP() << "DCMTK missing";
    int tableReads[2] = {0, 0};
    const int counts[2] = {40, 400};
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(counts[n]);
        std::string table, empty, why;
        ASSERT_TRUE(dcmtkFiles(counts[n], table, empty, why)) << why;
        const Read byTable = readThrough("dcmtk_table", table), walked = readThrough("dcmtk_empty", empty);
        for (const Read* r : {&byTable, &walked}) {
            EXPECT_TRUE(r->result);
            EXPECT_EQ(r->errors, "");
        }
        EXPECT_EQ(byTable.bytes, Uint32(table.size() - 132));
        EXPECT_EQ(walked.bytes, Uint32(empty.size() - 132));
        EXPECT_GE(walked.reads, counts[n] / 2);
        tableReads[n] = byTable.reads;
    }
    EXPECT_LE(tableReads[0], 10);
    EXPECT_LE(tableReads[1], tableReads[0] + 2);
}

// The bytes of one frame as the lookup hands them out.
std::string frameBytes(OtherUnspecifiedLargeAttributeEncapsulated& pixels, Uint16 frame) {
    std::string bytes;
    SupplySource* supply = pixels.newFrameSupply(frame);
    if (!supply) return bytes;
    SourceBase<Uint16>* source = supply->getSource();
    while (const unsigned n = source->read())
        bytes.append(reinterpret_cast<const char*>(source->getBuffer()), n);
    delete supply;
    return bytes;
}

// Without a table, the frame lookup takes the fragments that the read's walk
// found: a frame costs the file the reads of its own bytes, not a walk over
// every item again. Where the walk failed, the lookup walks the items itself
// and finds the frames before the break.
TEST(ReaderOffsetTable, WithoutATableTheFrameLookupTakesTheFragmentsTheReadFound) {
    const int frames = 200;
    const Frames f = framesOf(frames);
    std::vector<std::string> overlong = f.items;
    overlong.back().replace(4, 4, le32(0x00100000));
    struct Case {
        const char* name;
        std::vector<std::string> items;
        bool whole;  // the walk reaches the delimiter
    } cases[] = {{"whole", f.items, true}, {"last fragment runs past the end", overlong, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = qxtest::tempDir("reader_offsettable") + "/lookup.dcm";
        writeFile(path, fileOf({}, c.items, frames));
        CountingFile file;
        file.pubsetbuf(nullptr, 0);
        ASSERT_NE(file.open(path, std::ios::in | std::ios::binary), nullptr);
        DicomInputStream in(&file);
        ElementDictionary dict;
        ReadableAttributeList list;
        EXPECT_EQ(list.read(in, dict, nullptr, false, 0xFFFFFFFF), c.whole);
        auto* pixels = dynamic_cast<OtherUnspecifiedLargeAttributeEncapsulated*>(list[Tag(0x7FE0, 0x0010)]);
        ASSERT_NE(pixels, nullptr);
        for (int k : {0, frames / 2, frames - 2}) {
            SCOPED_TRACE(k);
            // Frame k's fragments: its start of image, then the second.
            const std::string want = f.items[size_t(2 * k)].substr(8) + f.items[size_t(2 * k + 1)].substr(8);
            const int before = file.reads;
            EXPECT_EQ(frameBytes(*pixels, Uint16(k)), want);
            if (c.whole)
                EXPECT_LE(file.reads - before, 8);
            else
                EXPECT_GE(file.reads - before, frames);
        }
    }
}

}  // namespace
