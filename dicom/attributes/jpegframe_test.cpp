// Finding one JPEG frame among the fragments of encapsulated pixel data in a
// file: the basic offset table's path gives the fragments that the listing of
// every fragment gives wherever the table places the frame, refuses where it
// does not, and reads the item headers rather than the fragments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/jpegframe.h"
#include "tests/support/dibfile.h"

namespace {

const Int32 kItemsAt = 16;  // the offset table's item tag

void put32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xFF);
}
void item(std::string& b, unsigned element, uint32_t length) {
    b += "\xFE\xFF";
    b += char(element & 0xFF);
    b += char(element >> 8);
    put32(b, length);
}

// A fragment of n bytes: a start of image (or not) and filler.
std::string fragment(size_t n, bool soi, int seed) {
    std::string f(n, char(0x11 + seed % 50));
    if (soi) f[0] = char(0xFF), f[1] = char(0xD8);
    return f;
}

// Sixteen bytes of zeros, then the offset table of `table` and the items of
// `fragments`, then `end` (the delimiter, or any other bytes).
std::string pixelItems(const std::vector<uint32_t>& table, const std::vector<std::string>& fragments,
                       const std::string& end) {
    std::string b(size_t(kItemsAt), '\0');
    item(b, 0xE000, uint32_t(4 * table.size()));
    for (uint32_t o : table) put32(b, o);
    for (const std::string& f : fragments) {
        item(b, 0xE000, uint32_t(f.size()));
        b += f;
    }
    return b + end;
}

std::string delimiter() {
    std::string d;
    item(d, 0xE0DD, 0);
    return d;
}

// The entries that place each frame at its first fragment.
std::vector<uint32_t> tableOf(const std::vector<std::string>& fragments, const std::vector<size_t>& firsts) {
    std::vector<uint32_t> t;
    for (size_t k : firsts) {
        uint32_t at = 0;
        for (size_t i = 0; i < k; ++i) at += uint32_t(8 + fragments[i].size());
        t.push_back(at);
    }
    return t;
}

// A file buffer that counts the bytes its readers take from it.
class CountingFile : public std::filebuf {
public:
    uint64_t taken = 0;

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        const std::streamsize got = std::filebuf::xsgetn(s, n);
        if (got > 0) taken += uint64_t(got);
        return got;
    }
};

std::string writeFile(const std::string& name, const std::string& bytes) {
    const std::string path = qxtest::tempDir("jpegframe") + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

bool sameSpans(const std::vector<FragmentSpan>& a, const std::vector<FragmentSpan>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].pos != b[i].pos || a[i].length != b[i].length) return false;
    return true;
}

TEST(JpegFrameTable, GivesTheListingsFragmentsWhereItPlacesTheFrameAndRefusesElsewhere) {
    // Six frames; frames 1 and 4 run over two fragments, the last over three.
    std::vector<std::string> fr;
    const std::vector<size_t> firsts = {0, 1, 3, 4, 5, 7};
    for (size_t i = 0; i < 10; ++i)
        fr.push_back(fragment(100 + 10 * i, std::find(firsts.begin(), firsts.end(), i) != firsts.end(), int(i)));
    const std::vector<uint32_t> good = tableOf(fr, firsts);
    enum Mend { kNone, kInside, kSwapped, kShort, kFirstNotZero, kNoSoi, kJunkAfterLast };
    struct Case {
        const char* what;
        Mend mend;
        std::vector<bool> placed;  // frames the table gives
    } cases[] = {
        {"a table of every frame", kNone, {true, true, true, true, true, true}},
        {"entry 3 inside a fragment", kInside, {true, true, false, false, true, true}},
        {"entries 2 and 3 swapped", kSwapped, {false, false, false, false, false, false}},
        {"an entry too few", kShort, {false, false, false, false, false, false}},
        {"a first entry past the first fragment", kFirstNotZero, {false, false, false, false, false, false}},
        {"frame 4 begins no JPEG stream", kNoSoi, {true, true, true, true, false, true}},
        {"bytes that are no item after the last fragment", kJunkAfterLast, {true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> table = good;
        std::vector<std::string> frags = fr;
        std::string end = delimiter();
        if (c.mend == kInside) table[3] += 2;
        if (c.mend == kSwapped) std::swap(table[2], table[3]);
        if (c.mend == kShort) table.pop_back();
        if (c.mend == kFirstNotZero) table[0] = uint32_t(8 + fr[0].size());
        if (c.mend == kNoSoi) frags[firsts[4]][1] = 0;
        if (c.mend == kJunkAfterLast) end = std::string("\x08\x00\x60\x00\x02\x00\x00\x00" "CT", 10);
        const std::string path = writeFile("table.dcm", pixelItems(table, frags, end));
        std::ifstream file(path, std::ios::binary);
        DicomInputStream in(file);
        in.learnLength();
        FragmentList list;
        ASSERT_TRUE(listFragments(in, kItemsAt, list));
        ASSERT_EQ(list.fragments.size(), frags.size());
        for (Uint16 f = 0; f < 6; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            std::vector<FragmentSpan> spans;
            const bool placed = tableFrame(in, kItemsAt, 6, f, spans);
            EXPECT_EQ(placed, c.placed[f]);
            EXPECT_EQ(placed, !spans.empty());
            if (!placed) continue;
            // What the listing of every fragment gives for a table it takes.
            const size_t last = size_t(f) + 1 < firsts.size() ? firsts[size_t(f) + 1] : frags.size();
            const std::vector<FragmentSpan> listed(list.fragments.begin() + std::ptrdiff_t(firsts[f]),
                                                   list.fragments.begin() + std::ptrdiff_t(last));
            EXPECT_TRUE(sameSpans(spans, listed));
            if (c.mend == kNone) {
                size_t first = 0, end2 = 0;
                ASSERT_TRUE(fragmentsOfFrame(list, 6, f, first, end2));
                EXPECT_EQ(first, firsts[f]);
                EXPECT_EQ(end2, last);
            }
        }
        std::vector<FragmentSpan> spans;
        EXPECT_FALSE(tableFrame(in, kItemsAt, 6, 6, spans)) << "a frame past the count";
    }
}

// 200 frames of 50,000 bytes: the frame through the table reads the table
// and the frame's own item; the listing reads each item header, not the file
// nor a buffer's worth at each.
TEST(JpegFrameTable, AFrameOfManyReadsItemHeadersNotFragments) {
    std::vector<std::string> fr;
    std::vector<size_t> firsts;
    for (size_t i = 0; i < 200; ++i) {
        fr.push_back(fragment(50000, true, int(i)));
        firsts.push_back(i);
    }
    const std::string bytes = pixelItems(tableOf(fr, firsts), fr, delimiter());
    const std::string path = writeFile("many.dcm", bytes);
    CountingFile file;
    ASSERT_TRUE(file.open(path, std::ios::in | std::ios::binary));
    DicomInputStream in(&file);
    in.learnLength();
    const uint64_t opened = file.taken;
    std::vector<FragmentSpan> spans;
    ASSERT_TRUE(tableFrame(in, kItemsAt, 200, 150, spans));
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].pos, Int32(kItemsAt + 8 + 800 + 150 * 50008 + 8));
    EXPECT_EQ(spans[0].length, 50000u);
    EXPECT_LT(file.taken - opened, 32768u);
    const uint64_t before = file.taken;
    FragmentList list;
    ASSERT_TRUE(listFragments(in, kItemsAt, list));
    EXPECT_EQ(list.fragments.size(), 200u);
    EXPECT_LT(file.taken - before, 200u * 1024) << "at most 1 KiB for each item header";
}

}  // namespace
