// The pull framework: stream sources, byte-order filters, the sink and chains of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/source.h"
#include "dicom/attributes/test_commands.h"
#include "tests/support/dibfile.h"

namespace {

// A source that hands out given chunks; counts the reads it gets. With
// offset 1 its elements sit one byte off the start of its storage.
template <class T>
class ChunkSource : public SourceBase<T> {
    std::vector<std::vector<T>> chunks;
    // Refilled by read(), so a pointer from getBuffer() is good until the next read and a caller
    // that wants the elements longer has to copy them.
    std::vector<unsigned char> storage;
    std::size_t next = 0;
    std::size_t offset;
    unsigned int count = 0;
    const T* current = nullptr;

public:
    int reads = 0;
    explicit ChunkSource(std::vector<std::vector<T>> c, std::size_t off = 0) : chunks(std::move(c)), offset(off) {}
    unsigned int read() override {
        ++reads;
        // Cleared first, so getBufferCount() reports 0 once the chunks have run out, although
        // current still holds the last pointer.
        count = 0;
        if (next >= chunks.size()) return 0;
        const std::vector<T>& c = chunks[next++];
        // The extra byte keeps storage from being empty, so data() + offset is a real address even
        // for an empty chunk at offset 0.
        storage.assign(offset + c.size() * sizeof(T) + 1, 0);
        std::memcpy(storage.data() + offset, c.data(), c.size() * sizeof(T));
        current = reinterpret_cast<const T*>(storage.data() + offset);
        count = unsigned(c.size());
        return count;
    }
    const T* getBuffer() override { return current; }
    unsigned int getBufferCount() override { return count; }
    // Turns false as soon as the last chunk has been handed out, before the read that returns 0.
    // The read counts expected in the sink tests depend on this.
    int good() override { return next < chunks.size(); }
};

using Bytes = std::vector<unsigned char>;
using Words = std::vector<Uint16>;

// Reads until a read returns 0 and joins what came. The elements are copied out within the loop
// because the next read may reuse the buffer; counts, when given, receives the size of each chunk.
template <class T>
std::vector<T> drain(SourceBase<T>& s, std::vector<unsigned int>* counts = nullptr) {
    std::vector<T> all;
    for (unsigned int n; (n = s.read()) != 0;) {
        EXPECT_EQ(s.getBufferCount(), n);
        const T* p = s.getBuffer();
        all.insert(all.end(), p, p + n);
        if (counts) counts->push_back(n);
    }
    return all;
}

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // The step of 7 makes neighbouring bytes differ (3, 10, 17, ...) and repeats only after 256
    // bytes, so a lost, doubled or swapped byte shows in a comparison.
    for (std::size_t i = 0; i < n; ++i) s[i] = char(i * 7 + 3);
    return s;
}

// Naming this order makes a filter take its swapping path on either kind of host.
Endian otherThanHost() { return HostEndian().isLittleEndian() ? BigEndian : LittleEndian; }

}  // namespace

TEST(Source, HandsOutChunksUpToTheBytesWanted) {
    struct Case {
        std::size_t available;
        unsigned int chunk;
        Uint32 wanted;
        // The last chunk is cut to what is still wanted: 2500 - 2 * 1024 = 452, even when the
        // stream holds 3000 bytes. With 1000 bytes available the first request for 1024 falls
        // short, so no chunk comes out at all.
        std::vector<unsigned int> counts;
        bool goodAfter;
    };
    const Case cases[] = {
        {2500, 1024, 2500, {1024, 1024, 452}, false},
        {3000, 1024, 2500, {1024, 1024, 452}, false},
        {1000, 1024, 2000, {}, false},  // a short chunk is not handed out
        {2048, 1024, 2000, {1024, 976}, false},
        {100, 1024, 0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        std::istringstream in(pattern(c.available));
        Source<unsigned char> s(in, c.chunk, c.wanted);
        std::vector<unsigned int> counts;
        const Bytes got = drain(s, &counts);
        EXPECT_EQ(counts, c.counts);
        // Compares with a prefix as long as the result, which also fits the cases that deliver
        // nothing; the counts above have already fixed the length.
        EXPECT_EQ(std::string(got.begin(), got.end()), pattern(c.available).substr(0, got.size()));
        EXPECT_EQ(bool(s.good()), c.goodAfter);
        EXPECT_EQ(s.read(), 0u);  // stays ended
    }
}

TEST(Source, FailedStreamEndsIt) {
    std::istringstream in(pattern(100));
    // The stream is broken before the source is built, so the source has to report the failure
    // from good() without a read having been tried.
    in.setstate(std::ios_base::badbit);
    Source<unsigned char> s(in, 16, 50);
    EXPECT_FALSE(s.good());
    EXPECT_EQ(s.read(), 0u);
}

TEST(Buffer, GrowsInStepsAndKeepsItsValues) {
    Buffer<unsigned char> b;
    ASSERT_TRUE(b.extend(3));
    // Sizes go up in steps of 512: a request for 3 gives 512, and one for 1100 gives 3 * 512 =
    // 1536.
    EXPECT_EQ(b.getSize(), 512u);
    b.getValues()[0] = 7;
    // The count of values in use is separate from the size. Both it and the stored value have to
    // survive the move to larger storage.
    b.setCount(1);
    ASSERT_TRUE(b.extend(1100));
    EXPECT_EQ(b.getSize(), 1536u);
    EXPECT_EQ(b.getValues()[0], 7);
    EXPECT_EQ(b.getCount(), 1u);
    ASSERT_TRUE(b.extend(10));
    EXPECT_EQ(b.getSize(), 1536u);  // never shrinks
}

TEST(ByteOrderFilters, ConvertBytesToWords) {
    const Endian host = HostEndian();
    struct Case {
        Endian wanted;
        Bytes in;
        // Bytes 34 12 read as little endian give 0x1234, and 12 34 as big endian give the same
        // word. ByteEndian widens every byte to a word of its own, so two bytes make two words.
        Words out;
    };
    const Case cases[] = {
        {LittleEndian, {0x34, 0x12, 0x78, 0x56}, {0x1234, 0x5678}},
        {BigEndian, {0x12, 0x34, 0x56, 0x78}, {0x1234, 0x5678}},
        {ByteEndian, {0x01, 0xFF}, {1, 255}},
        {host, {0x01, 0x02, 0x03}, {Uint16(host == LittleEndian ? 0x0201 : 0x0102)}},  // odd last byte dropped
    };
    for (const Case& c : cases) {
        // Offset 1 puts the bytes at an address not aligned for Uint16; the filter has to deliver
        // the same words from there.
        for (std::size_t offset : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.wanted << " offset " << offset);
            // The same chunk is sent twice to show that nothing carries over: with three bytes per
            // chunk, the odd byte of the first is not joined to the start of the second.
            ChunkSource<unsigned char> src({c.in, c.in}, offset);
            ConvertByteToUint16 f(src, c.wanted);
            Words expected = c.out;
            expected.insert(expected.end(), c.out.begin(), c.out.end());
            EXPECT_EQ(drain(f), expected);
            // Two reads bring the chunks and the third returns 0, which ends drain.
            EXPECT_EQ(src.reads, 3);  // one upstream read per read
        }
    }
}

TEST(ByteOrderFilters, ConvertWordsToBytes) {
    struct Case {
        Endian wanted;
        Words in;
        // ByteEndian keeps the low byte of each word, so 0x0102 becomes 0x02 and the output has
        // one byte per word instead of two.
        Bytes out;
    };
    const Case cases[] = {
        {LittleEndian, {0x1234, 0x5678}, {0x34, 0x12, 0x78, 0x56}},
        {BigEndian, {0x1234, 0x5678}, {0x12, 0x34, 0x56, 0x78}},
        {ByteEndian, {0x0102, 0x00FF}, {0x02, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        ChunkSource<Uint16> src({c.in, c.in});
        ConvertUint16ToByte f(src, c.wanted);
        Bytes expected = c.out;
        expected.insert(expected.end(), c.out.begin(), c.out.end());
        EXPECT_EQ(drain(f), expected);
    }
}

TEST(ByteOrderFilters, HostOrderPassesTheUpstreamBufferOn) {
    ChunkSource<unsigned char> bytes({{1, 2, 3, 4}});
    ConvertByteToUint16 words(bytes, HostEndian());
    ASSERT_EQ(words.read(), 2u);
    // Equal addresses prove that no copy was made. The filter's buffer is then the upstream's own
    // and lasts only until the upstream reads again.
    EXPECT_EQ(static_cast<const void*>(words.getBuffer()), static_cast<const void*>(bytes.getBuffer()));

    ChunkSource<Uint16> wsrc({{1, 2}});
    ConvertUint16ToByte back(wsrc, HostEndian());
    // Counts are in elements of the output type: two words come out as four bytes.
    ASSERT_EQ(back.read(), 4u);
    EXPECT_EQ(static_cast<const void*>(back.getBuffer()), static_cast<const void*>(wsrc.getBuffer()));
}

TEST(ByteOrderFilters, OddChunkEndsTheSwappingFilter) {
    // The odd chunk stands in the middle, with a good one after it, so that the test can tell a
    // lasting end from a single empty read.
    ChunkSource<unsigned char> src({{1, 2}, {1, 2, 3}, {1, 2}});
    ConvertByteToUint16 f(src, otherThanHost());
    EXPECT_EQ(f.read(), 1u);
    EXPECT_EQ(f.read(), 0u);
    // The source still has a chunk at this point and would say good, so the false comes from the
    // filter's own state.
    EXPECT_FALSE(f.good());
    EXPECT_EQ(f.read(), 0u);
}

TEST(ByteOrderFilters, GoodFollowsTheUpstream) {
    ChunkSource<unsigned char> src({{1, 2}});
    ConvertByteToUint16 f(src, LittleEndian);
    EXPECT_TRUE(f.good());
    f.read();
    // The word just read is still in the filter's buffer. good() tells whether more can come, not
    // whether the last read succeeded.
    EXPECT_FALSE(f.good());
}

TEST(Sink, CopiesTheBytesAskedFor) {
    struct Case {
        std::vector<Bytes> chunks;
        Uint32 nwords;
        std::string out;
        // For 9 bytes from two chunks of 3 the sink stops after 2 reads, because the source's
        // good() is already false; it does not need a read that returns 0. For a length of 0 it
        // reads nothing.
        int reads;
    };
    const Bytes abc = {'a', 'b', 'c'};
    const Case cases[] = {
        {{abc, abc, abc}, 9, "abcabcabc", 3},
        {{abc, abc, abc}, 5, "abcab", 2},  // a chunk beyond the length is cut
        {{abc, abc}, 9, "abcabc", 2},      // a source that ends early: what came
        {{abc}, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nwords);
        ChunkSource<unsigned char> src(c.chunks);
        std::ostringstream os;
        Sink<unsigned char> sink(os, src);
        // The four zeros are rows, columns, frames and samples, which matter when the length is
        // undefined, as in the encapsulation tests below.
        sink.write(c.nwords, 0, 0, 0, 0);
        EXPECT_EQ(os.str(), c.out);
        EXPECT_EQ(sink.getLength(), c.out.size());
        EXPECT_EQ(src.reads, c.reads);
        // Running out of source data early does not count as a failure of the output.
        EXPECT_TRUE(sink.good());
    }
}

TEST(Sink, GathersAChunkLargerThanItsBlock) {
    const std::string big = pattern(100000);
    ChunkSource<unsigned char> src({Bytes(big.begin(), big.end())});
    std::ostringstream os;
    Sink<unsigned char> sink(os, src);
    // All 100000 bytes arrive in one read, so the sink has to take a chunk of any size whole and
    // in order.
    sink.write(100000, 0, 0, 0, 0);
    EXPECT_EQ(os.str(), big);
}

TEST(Sink, FailedOutputStopsGathering) {
    ChunkSource<unsigned char> src({{1, 2}, {3, 4}});
    std::ostringstream os;
    os.setstate(std::ios_base::badbit);
    Sink<unsigned char> sink(os, src);
    sink.write(4, 0, 0, 0, 0);
    // The output is checked before the source is touched, so no input is used up for a stream that
    // cannot take it.
    EXPECT_EQ(src.reads, 0);
    EXPECT_EQ(sink.getLength(), 0u);
}

// A stream source through both filters into a sink, across chunk boundaries.
TEST(Chain, SwapsWordsFromStreamToStream) {
    struct Case {
        Endian from, to;
        bool swapped;
    };
    const Case cases[] = {
        {LittleEndian, BigEndian, true},
        {BigEndian, LittleEndian, true},
        {LittleEndian, LittleEndian, false},
        {BigEndian, BigEndian, false},
    };
    const std::string data = pattern(4000);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << "->" << c.to);
        std::istringstream in(data);
        // Chunks of 6 bytes make 3 words, and 4000 = 666 * 6 + 4 leaves a shorter last one. The
        // chunk size has to stay even, since an odd chunk ends a swapping filter.
        Source<unsigned char> src(in, 6, Uint32(data.size()));
        ConvertByteToUint16 words(src, c.from);
        ConvertUint16ToByte bytes(words, c.to);
        std::ostringstream os;
        Sink<unsigned char> sink(os, bytes);
        sink.write(Uint32(data.size()), 0, 0, 0, 0);
        std::string expected = data;
        // With equal orders both filters swap or neither does, depending on the host, and the
        // bytes come out as they went in. With different orders exactly one swaps.
        if (c.swapped)
            for (std::size_t i = 0; i + 1 < expected.size(); i += 2) std::swap(expected[i], expected[i + 1]);
        EXPECT_EQ(os.str(), expected);
    }
}

namespace {

Uint32 le32(const std::string& s, std::size_t at) {
    // Going through unsigned char stops a byte of 0x80 or more from being sign-extended and
    // filling the higher bytes with ones.
    return Uint32((unsigned char)s[at]) | Uint32((unsigned char)s[at + 1]) << 8 |
           Uint32((unsigned char)s[at + 2]) << 16 | Uint32((unsigned char)s[at + 3]) << 24;
}

// The fragment bytes of an encapsulated value, joined; empty when its items
// are not well formed.
std::string fragments(const std::string& v) {
    // The lengths are passed because the marks contain zero bytes, at which a plain C string would
    // end.
    const std::string item("\xFE\xFF\x00\xE0", 4), end("\xFE\xFF\xDD\xE0\0\0\0\0", 8);
    // 16 bytes are the least possible: the 8-byte header of the first item and the 8-byte end
    // mark.
    if (v.size() < 16 || v.compare(0, 4, item) != 0 || v.compare(v.size() - 8, 8, end) != 0) return "";
    // The first item is stepped over, header and content; it holds the offset table and no image
    // data.
    std::size_t at = 8 + le32(v, 4);
    std::string data;
    while (at + 8 < v.size() && v.compare(at, 4, item) == 0) {
        const Uint32 n = le32(v, at + 4);
        data += v.substr(at + 8, n);
        at += 8 + n;
    }
    // The walk has to land exactly on the end mark. A wrong tag or an item length that runs past
    // it gives the empty string.
    return at + 8 == v.size() ? data : "";
}

std::string runCommand(const std::string& command) {
    int status = 0;
    // The exit status is dropped; the caller finds a failed command by checking the output.
    return streamtest::runCommand(command, status);
}

}  // namespace

// Frames gathered without row padding are handed to the JPEG encapsulation
// as DIB rows; a source that ends early leaves zero samples, never a read
// beyond what was gathered.
TEST(Sink, EncapsulatesFramesForAnUndefinedLength) {
    if (std::system("command -v djpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "djpeg not available";
    struct Case {
        Uint16 rows, cols, frames, samples;
        std::size_t delivered;  // bytes the source hands out
        std::size_t chunk;      // in chunks of this size
    };
    // Rows are padded to a multiple of 4 bytes. The 29 bytes of the third case are one frame of 24
    // and 5 of the 6 bytes in the next row, so the other 19 samples are expected to be zero.
    const Case cases[] = {
        {4, 6, 2, 1, 48, 48},       // rows of 6 bytes become rows of 8
        {4, 6, 2, 1, 48, 5},        // chunks that end inside rows
        {4, 6, 2, 1, 29, 4},        // the last row delivered is cut short
        {2, 3, 1, 3, 18, 18},       // 9 bytes, stride 12
        {2, 3, 1, 3, 18, 7},
        {200, 200, 1, 1, 100, 100},  // 40000 bytes described, 100 delivered
        {64, 64, 1, 1, 4096, 1000},  // no padding
    };
    const std::string dir = qxtest::tempDir("sink_encapsulate");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << "x" << c.frames << "x" << c.samples << " "
                                        << c.delivered << "/" << c.chunk);
        // Left half dark, right half bright; the next frame the other way round.
        Bytes samples;
        for (int f = 0; f < c.frames; ++f)
            for (int r = 0; r < c.rows; ++r)
                for (int x = 0; x < c.cols; ++x)
                    for (int s = 0; s < c.samples; ++s) samples.push_back(((x * 2 < c.cols) != (f == 1)) ? 0 : 255);
        // Cuts the picture to what the source delivers; no case delivers more than its dimensions
        // describe.
        samples.resize(c.delivered);
        std::vector<Bytes> chunks;
        for (std::size_t at = 0; at < samples.size(); at += c.chunk)
            chunks.emplace_back(samples.begin() + at, samples.begin() + std::min(samples.size(), at + c.chunk));
        ChunkSource<unsigned char> src(chunks);
        std::ostringstream os;
        Sink<unsigned char> sink(os, src);
        sink.write(0xFFFFFFFF, c.rows, c.cols, c.frames, c.samples);
        ASSERT_TRUE(sink.good());
        const std::string data = fragments(os.str());
        ASSERT_FALSE(data.empty());
        std::vector<std::string> images;
        // Counts the start marks of the JPEG images, one per frame. The increment moves past the
        // mark just found, or find would return it again for ever.
        for (std::size_t at = 0; (at = data.find("\xFF\xD8\xFF", at)) != std::string::npos; ++at) images.push_back("");
        ASSERT_EQ(images.size(), std::size_t(c.frames));
        std::size_t start = 0;
        for (int f = 0; f < c.frames; ++f) {
            const std::size_t next = data.find("\xFF\xD8\xFF", start + 1);
            // The last frame has no following mark and takes the rest of the data. start is npos
            // after it, but the loop ends there.
            const std::string jpeg = data.substr(start, next == std::string::npos ? std::string::npos : next - start);
            start = next;
            const std::string path = dir + "/frame.jpg";
            // The temporary stream closes the file at the end of this statement, so djpeg finds it
            // complete.
            std::ofstream(path, std::ios::binary) << jpeg;
            const std::string pnm = runCommand("djpeg -pnm " + path + " 2>/dev/null");
            const std::string head = std::string(c.samples == 1 ? "P5" : "P6") + "\n" + std::to_string(c.cols) +
                                     " " + std::to_string(c.rows) + "\n255\n";
            ASSERT_EQ(pnm.compare(0, head.size(), head), 0) << pnm.substr(0, 20);
            const std::size_t pixels = std::size_t(c.rows) * c.cols * (c.samples == 1 ? 1 : 3);
            ASSERT_EQ(pnm.size(), head.size() + pixels);
            for (std::size_t i = 0; i < pixels; ++i) {
                // Position of this sample counted over all frames. Past the delivered bytes black
                // is expected: with 29 delivered and 24 per frame, byte 5 of frame 1 has k = 29
                // and has to be near 0.
                const std::size_t k = std::size_t(f) * pixels + i;
                const int want = k < samples.size() ? samples[k] : 0;
                // JPEG is lossy, so values may drift; 60 is still far below the 255 between dark
                // and bright.
                ASSERT_NEAR((unsigned char)pnm[head.size() + i], want, 60) << "frame " << f << " byte " << i;
            }
        }
    }
}

TEST(Sink, FailedEncapsulationFailsTheOutput) {
    ChunkSource<unsigned char> src({{1, 2, 3}});
    std::ostringstream os;
    Sink<unsigned char> sink(os, src);
    // Zero rows and columns describe no image to encode. The failure has to show in good(), with
    // not even an item header left in the output.
    sink.write(0xFFFFFFFF, 0, 0, 1, 1);
    EXPECT_FALSE(sink.good());
    EXPECT_EQ(os.str(), "");
}
