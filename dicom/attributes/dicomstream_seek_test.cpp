// Seeks of the DICOM input stream over inputs with small buffers and after
// the end of the data has been learned: the positions and the bytes read
// after them are those of the data.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/test_streams.h"
#include "tests/support/dibfile.h"

namespace {

using streamtest::CountingFile;

// A seekable input that holds only one byte in its get area at a time, so
// that a step back leaves the area.
class ByteAtATime : public std::streambuf {
    std::string data;
    std::size_t next = 0;
    char current = 0;

public:
    explicit ByteAtATime(std::string d) : data(std::move(d)) {}

protected:
    int_type underflow() override {
        if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (next >= data.size()) return traits_type::eof();
        current = data[next++];
        setg(&current, &current, &current + 1);
        return traits_type::to_int_type(current);
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        const off_type here = off_type(next) - (egptr() - gptr());
        const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? here : off_type(data.size());
        return seekpos(pos_type(base + off), std::ios_base::in);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
        if (off_type(pos) < 0 || off_type(pos) > off_type(data.size())) return pos_type(off_type(-1));
        next = std::size_t(off_type(pos));
        setg(nullptr, nullptr, nullptr);
        return pos;
    }
};

std::string bareDataset() {
    // Two implicit VR little endian elements: (0008,0060) "CT" and (0010,0010) "AB".
    return std::string("\x08\x00\x60\x00\x02\x00\x00\x00" "CT" "\x10\x00\x10\x00\x02\x00\x00\x00" "AB", 20);
}

void checkSteps(DicomInputStream& in) {
    EXPECT_EQ(in.diseek(0, 0), 0u);
    Uint32 tag = 0;
    in >> tag;
    EXPECT_EQ(in.diseek(0, 1), 4u);
    EXPECT_EQ(in.diseek(-4, 1), 0u);  // back over the bytes just read
    Uint32 again = 0;
    in >> again;
    EXPECT_EQ(again, tag);
    EXPECT_EQ(in.diseek(12, 0), 12u);
    EXPECT_EQ(in.diseek(-16, 1), 0xFFFFFFFFu);  // before the start
    in.clear();
    EXPECT_EQ(in.diseek(0, 1), 12u);
    EXPECT_EQ(in.diseek(8, 1), 20u);  // the end itself
    EXPECT_EQ(in.diseek(1, 1), 0xFFFFFFFFu);
    in.clear();
    EXPECT_EQ(in.diseek(-2, 2), 18u);
    unsigned char a = 0, b = 0;
    in >> a >> b;
    EXPECT_EQ(a, 'A');
    EXPECT_EQ(b, 'B');
    EXPECT_TRUE(in.hasBytes(0));
    EXPECT_FALSE(in.hasBytes(1));
}

TEST(DicomInputStreamSeeks, SmallBuffersStringsAndFilesAlike) {
    const std::string data = bareDataset();
    const std::string path = qxtest::tempDir("dicomstream_seek") + "/bare.dcm";
    std::ofstream(path, std::ios::binary) << data;
    for (bool learned : {false, true}) {
        SCOPED_TRACE(learned ? "end learned" : "end asked for");
        ByteAtATime small(data);
        DicomInputStream a(&small);
        std::stringbuf text(data);
        DicomInputStream b(&text);
        std::ifstream file(path, std::ios::binary);
        DicomInputStream c(file);
        for (DicomInputStream* in : {&a, &b, &c}) {
            if (learned) in->learnLength();
            checkSteps(*in);
        }
    }
}

// A file of several of the input's read chunks: seeks forward and back
// across them, small and large reads, steps back over bytes just read and
// seeks from the end give the positions and bytes that the same data give
// from memory.
TEST(DicomInputStreamSeeks, FilesOfManyChunksReadAsTheirBytes) {
    std::string data(200000 + 17, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char((i * 131 + i / 251) & 0xFF);
    data.replace(0, 8, std::string("\x08\x00\x60\x00\x02\x00\x00\x00", 8));  // a bare dataset's start
    const std::string path = qxtest::tempDir("dicomstream_seek") + "/chunks.dcm";
    std::ofstream(path, std::ios::binary) << data;
    std::ifstream file(path, std::ios::binary);
    DicomInputStream in(file);
    std::stringbuf text(data);
    DicomInputStream model(&text);
    struct Step {
        char op;  // 's' seek (Int32, flags), 'r' read n bytes, 'h' has n bytes
        Int32 a;
        int b;
    };
    const Step steps[] = {{'s', 0, 0},       {'r', 10, 0},      {'s', -4, 1},     {'r', 4, 0},
                          {'s', 65530, 0},   {'r', 20, 0},      {'s', -16, 1},    {'r', 16, 0},
                          {'s', 70000, 1},   {'r', 100000, 0},  {'s', -3, 1},     {'r', 3, 0},
                          {'h', 20000, 0},   {'h', 30000, 0},   {'s', -10, 2},    {'r', 4, 0},
                          {'s', 131072, 0},  {'r', 65536, 0},   {'s', 5, 0},      {'r', 65600, 0},
                          {'s', 0, 2},       {'h', 0, 0},       {'h', 1, 0},      {'s', 1, 1},
                          {'s', 199990, 0},  {'r', 100, 0},     {'s', 12, 0},     {'r', 2, 0}};
    for (const Step& st : steps) {
        SCOPED_TRACE(std::string(1, st.op) + " " + std::to_string(st.a) + " " + std::to_string(st.b));
        if (st.op == 's') {
            EXPECT_EQ(in.diseek(st.a, st.b), model.diseek(st.a, st.b));
        } else if (st.op == 'h') {
            EXPECT_EQ(in.hasBytes(Uint32(st.a)), model.hasBytes(Uint32(st.a)));
        } else {
            std::string got(size_t(st.a), '\0'), want(size_t(st.a), '\0');
            in.read(&got[0], st.a);
            model.read(&want[0], st.a);
            EXPECT_EQ(in.gcount(), model.gcount());
            EXPECT_EQ(got, want);
        }
        EXPECT_EQ(bool(in), bool(model));
        in.clear();
        model.clear();
        EXPECT_EQ(in.diseek(0, 1), model.diseek(0, 1));
    }
}

// A walk over item headers, as over the fragments of encapsulated pixel
// data: each header costs the file one move and one read, however far apart
// the items lie, and asking whether an item's bytes are there, or going to
// the end and back, costs it nothing. The headers read are the file's.
TEST(DicomInputStreamSeeks, AWalkOverItemHeadersMovesTheFileOncePerItem) {
    const int items = 40;
    const Uint32 length = 70001;  // more than a read chunk
    std::string data("\x08\x00\x60\x00\x02\x00\x00\x00" "CT", 10);
    for (int k = 0; k < items; ++k) {
        const char header[8] = {'\xFE', '\xFF', '\x00', '\xE0', char(length & 0xFF), char((length >> 8) & 0xFF),
                                char(length >> 16), '\x00'};
        data.append(header, 8);
        data.append(length, char(k));
    }
    const std::string path = qxtest::tempDir("dicomstream_seek") + "/items.dcm";
    std::ofstream(path, std::ios::binary) << data;
    CountingFile file;
    file.pubsetbuf(nullptr, 0);
    ASSERT_NE(file.open(path, std::ios::in | std::ios::binary), nullptr);
    DicomInputStream in(&file);
    ASSERT_EQ(in.diseek(10, 0), 10u);
    const int movesBefore = file.moves, readsBefore = file.reads;
    for (int k = 0; k < items; ++k) {
        SCOPED_TRACE(k);
        unsigned char h[9];
        ASSERT_TRUE(in.hasBytes(9));
        in.std::istream::read(reinterpret_cast<char*>(h), 9);
        ASSERT_EQ(in.gcount(), 9);
        EXPECT_EQ(h[0], 0xFE);
        EXPECT_EQ(h[3], 0xE0);
        EXPECT_EQ(h[4] | h[5] << 8 | h[6] << 16, int(length));
        EXPECT_EQ(h[8], k);
        EXPECT_TRUE(in.hasBytes(length - 1));
        EXPECT_FALSE(in.hasBytes(Uint32(data.size())));
        const Uint32 here = in.diseek(0, 1);
        EXPECT_EQ(in.diseek(0, 2), Uint32(data.size()));
        EXPECT_EQ(in.diseek(Int32(here), 0), here);
        ASSERT_EQ(in.diseek(Int32(length - 1), 1), here + length - 1);
    }
    EXPECT_EQ(in.dipeek(), 0xFFFFFFFFu);  // at the end
    EXPECT_LE(file.moves - movesBefore, items);
    EXPECT_LE(file.reads - readsBefore, items);
}

}  // namespace
