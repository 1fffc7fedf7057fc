// The reader's use of the input: the end of the data is learned once per
// read, whatever the number of elements, and the values still come out right.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dicom/attributes/binattr.h"
#include "dicom/attributes/strattr.h"
#include "dicom/dataset/reader.h"
#include "dicom/dataset/test_dataset.h"

namespace {

using namespace datasettest;

// A string buffer that counts the seeks that lead away from the read
// position: to the end of the data and to absolute positions.
class CountingBuffer : public std::stringbuf {
public:
    int toEnd = 0, absolute = 0;
    explicit CountingBuffer(const std::string& s) : std::stringbuf(s) {}

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
        if (dir == std::ios_base::end) ++toEnd;
        return std::stringbuf::seekoff(off, dir, which);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        ++absolute;
        return std::stringbuf::seekpos(pos, which);
    }
};

int count(AttributeList& list) {
    int n = 0;
    for (AttributeListIterator it(list); !it; ++it) ++n;
    return n;
}

// n short strings in ascending tags of one group.
std::string manyElements(Uint32 group, int n) {
    std::string data;
    for (int k = 0; k < n; ++k) data += ex((group << 16) | Uint32(0x1000 + k), "SH", "AB");
    return data;
}

TEST(ReaderSeeks, EndOfDataLearnedOncePerRead) {
    struct Case {
        const char* name;
        std::string data;
        int elements;
    };
    const std::string body = ex(0x00100010, "PN", "DOE^JANE") + manyElements(0x0011, 300);
    // A sequence whose items are read by lists of their own.
    std::string items;
    for (int k = 0; k < 20; ++k) items += item(ex(0x00080100, "SH", "CODE" + std::to_string(k % 10)));
    const std::string sequence = ex(0x00081140, "SQ", items, Uint32(items.size()));
    const Case cases[] = {
        {"bare data set", body, 301},
        {"file with meta information", dicomFile(ExplicitLE, body), 304},
        {"items of a sequence", dicomFile(ExplicitLE, sequence + body), 305},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingBuffer buf(c.data);
        DicomInputStream in(&buf);
        const int probeEnd = buf.toEnd, probeAbsolute = buf.absolute;
        ElementDictionary dict;
        ReadableAttributeList list;
        EXPECT_TRUE(list.read(in, dict, nullptr, false, 0xFFFFFFFF));
        EXPECT_TRUE(list.good()) << list.errors();
        EXPECT_EQ(count(list), c.elements);
        EXPECT_LE(buf.toEnd - probeEnd, 1);
        EXPECT_LE(buf.absolute - probeAbsolute, 2);
        Attribute* last = list[Tag(0x0011, 0x1000 + 299)];
        ASSERT_NE(last, nullptr);
        char* v = nullptr;
        ASSERT_TRUE(last->getValue(0, v));
        EXPECT_STREQ(v, "AB");
        delete[] v;
    }
}

// The cached end still bounds the values: a length beyond the data fails the
// read instead of reading on, also after earlier elements were read.
TEST(ReaderSeeks, LengthBeyondTheDataStillFails) {
    const std::string data = manyElements(0x0011, 10) + ex(0x00131000, "OB", std::string(40, 'x'), 0x20000);
    CountingBuffer buf(data);
    DicomInputStream in(&buf);
    ElementDictionary dict;
    ReadableAttributeList list;
    EXPECT_FALSE(list.read(in, dict, nullptr, false, 0xFFFFFFFF));
    EXPECT_FALSE(list.good());
    EXPECT_EQ(count(list), 10);
}

}  // namespace
