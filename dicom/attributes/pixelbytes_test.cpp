// 8-bit samples handed to the pixel data attribute as bytes, frames handed
// to the raw source one at a time, and JPEG frames encapsulated frame by
// frame: each must write exactly what the word chain over frames held back
// to back writes, with the same progress reports.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/encapsulate.h"
#include "dicom/attributes/pixelattr.h"
#include "dicom/attributes/pixelsource.h"
#include "dicom/attributes/transfersyntax.h"
#include "platform/win32.h"

namespace {

// Writes the same pictures by different routes and compares bytes, stream state and progress
// calls. write runs one route from end to end: samples, supplier, raw source, attribute, output
// stream. The word route is the reference for the other two, and InBands records which rows were
// asked for. The encapsulation tests take one write over all frames as the reference for addFrame
// followed by finish or finishTo. taken comes last for each of those objects, because it frees the
// block.
const Tag kPixelData(0x7FE0, 0x0010);
const char* const kJpegBaseline = "1.2.840.10008.1.2.4.50";

struct Shape {
    const char* name;
    Uint16 rows, columns, frames, samples;
};

// A picture with smooth parts and edges, different in every frame.
std::vector<char> samplesOf(const Shape& s) {
    // The size_t cast comes first so that the whole product is formed in size_t and not in int.
    std::vector<char> v(size_t(s.rows) * s.columns * s.frames * s.samples);
    // The 200 is added for 40 samples out of every 97, which makes the edges; the other terms form
    // the ramps, cut to 8 bits by the mask.
    for (size_t i = 0; i < v.size(); ++i) v[i] = char((i * 7 + (i / s.columns) * 3 + (i % 97 < 40 ? 200 : 0)) & 0xFF);
    return v;
}

// Frames given a band of at most three rows at a time from a buffer of one
// band, as the write engine gives them from its frame list.
class InBands final : public FrameSupplier {
    // Held by reference, so the vector must outlive the supplier.
    const std::vector<char>& all;
    size_t frameRows, rowBytes;
    std::vector<unsigned char> band;

public:
    std::vector<std::pair<Uint16, Uint32>> asked;
    InBands(const std::vector<char>& a, size_t nrows, size_t rowbytes)
        : all(a), frameRows(nrows), rowBytes(rowbytes), band(3 * rowbytes) {}
    // count comes in as the rows wanted and goes out as the rows given. Each call overwrites the
    // band, so the returned rows last only until the next call. The request is logged before the
    // bounds check, so refused ones appear in asked too.
    const unsigned char* rows(Uint16 f, Uint32 first, Uint32& count) override {
        asked.emplace_back(f, first);
        if (count > 3) count = 3;
        const size_t at = (f * frameRows + first) * rowBytes;
        if (at + count * rowBytes > all.size()) return nullptr;
        // What the previous band left behind must not show.
        std::memset(band.data(), 0xEE, band.size());
        std::memcpy(band.data(), all.data() + at, count * rowBytes);
        return band.data();
    }
    // The source gets this as its base memory, so the rows copied in appear at an address it
    // already has. band is never resized, which keeps that address valid.
    char* memory() { return reinterpret_cast<char*>(band.data()); }
};

std::vector<int>* progressLog = nullptr;
// Percent and object share one number: 50 percent for object 7 is logged as 50007, so a wrong
// object shows up as well as a wrong percentage.
Int16 logProgress(Int16 percent, Int32 object) {
    if (progressLog) progressLog->push_back(percent * 1000 + object);
    return 1;
}

struct Result {
    std::string bytes;
    bool good;
    std::vector<int> progress;
};

enum class Feed { Words, Bytes, BytesFromSupplier };

Result write(const Shape& s, const char* uid, Feed feed) {
    std::vector<char> memory = samplesOf(s);
    InBands supplier(memory, s.rows, size_t(s.columns) * s.samples);
    // On the supplier route the source sees only the band, never the full samples, so the right
    // output can come only through the supplier.
    char* base = feed == Feed::BytesFromSupplier ? supplier.memory() : memory.data();
    Raw_PixelDataSource_Byte source(base, 0, s.rows, s.columns, s.frames, s.samples, logProgress, 7);
    if (feed == Feed::BytesFromSupplier) source.setFrameSupplier(&supplier);
    TransferSyntax ts(uid);
    OtherUnspecifiedLargeAttribute a(kPixelData, &source, s.rows, s.columns, s.frames, s.samples, &ts, 0, 8, 8, 7,
                                     0xFFFFFFFF);
    if (feed != Feed::Words) a.setByteSource(&source.byteSource());
    Result r;
    // Set only around the write, since r is local and a pointer left behind would dangle.
    progressLog = &r.progress;
    std::ostringstream os;
    DicomOutputStream out(os, uid, false);
    out << a;
    progressLog = nullptr;
    r.bytes = os.str();
    r.good = out.good();
    if (feed == Feed::BytesFromSupplier) {
        // Each band once, in order, none across frames.
        std::vector<std::pair<Uint16, Uint32>> bands;
        // Two frames of 5 rows give (0,0), (0,3), (1,0), (1,3): the second band of each frame is
        // short instead of running into the next frame.
        for (Uint16 f = 0; f < s.frames; ++f)
            for (Uint32 first = 0; first < s.rows; first += 3) bands.emplace_back(f, first);
        EXPECT_EQ(supplier.asked, bands);
    }
    return r;
}

// Odd frame sizes matter because two samples share a 16-bit word: 5 rows of 3 make 15 bytes, so
// the eighth word holds the last sample of one frame and the first of the next.
const Shape kShapes[] = {
    {"one row", 1, 16, 1, 1},
    {"odd width, three frames", 37, 251, 3, 1},
    {"odd row count and width", 5, 3, 2, 1},
    {"colour, odd width", 13, 33, 2, 3},
    {"forty frames of 24 rows", 24, 64, 40, 1},
};
const char* const kSyntaxes[] = {ImplicitVRLittleEndianTransferSyntaxUID, ExplicitVRLittleEndianTransferSyntaxUID,
                                 ExplicitVRBigEndianTransferSyntaxUID, kJpegBaseline};

TEST(PixelBytes, BytesAndSuppliedFramesWriteWhatTheWordChainWrites) {
    for (const Shape& s : kShapes)
        for (const char* uid : kSyntaxes) {
            SCOPED_TRACE(std::string(s.name) + " in " + uid);
            const Result words = write(s, uid, Feed::Words);
            ASSERT_TRUE(words.good);
            // Keeps a nearly empty reference from passing, while leaving room for JPEG
            // compression: 61440 samples must give more than 3072 bytes.
            ASSERT_GT(words.bytes.size(), size_t(s.rows) * s.columns * s.frames * s.samples / 20);
            for (Feed feed : {Feed::Bytes, Feed::BytesFromSupplier}) {
                const Result r = write(s, uid, feed);
                EXPECT_TRUE(r.good);
                EXPECT_EQ(r.bytes, words.bytes);
                EXPECT_EQ(r.progress, words.progress) << "the same progress reports in the same order";
            }
        }
}

TEST(PixelBytes, RowsTheSupplierCannotGiveFailANativeWrite) {
    const Shape s = {"two frames", 4, 6, 2, 1};
    std::vector<char> memory = samplesOf(s);
    memory.resize(memory.size() / 2);  // the second frame is missing
    // 24 of 48 samples are left. Frame 1 starts at byte 1 * 4 * 6 = 24, so its first band already
    // reaches past the end and gets null.
    InBands supplier(memory, s.rows, s.columns);
    Raw_PixelDataSource_Byte source(supplier.memory(), 0, s.rows, s.columns, s.frames, 1, nullptr, 0);
    source.setFrameSupplier(&supplier);
    TransferSyntax ts(ExplicitVRLittleEndianTransferSyntaxUID);
    OtherUnspecifiedLargeAttribute a(kPixelData, &source, s.rows, s.columns, s.frames, 1, &ts, 0, 8, 8, 7,
                                     0xFFFFFFFF);
    a.setByteSource(&source.byteSource());
    std::ostringstream os;
    DicomOutputStream out(os, ExplicitVRLittleEndianTransferSyntaxUID, false);
    out << a;
    EXPECT_FALSE(out.good());
    EXPECT_FALSE(source.good());
}

// Frames in the encapsulation's input layout (rows of a 4-byte stride).
std::vector<unsigned char> dibRows(unsigned rows, unsigned cols, unsigned frames, int bpp) {
    // Bits per row rounded up to whole 32-bit units: 33 columns at 8 bits are 264 bits, so 9 units
    // or 36 bytes.
    const size_t stride = (size_t(cols) * bpp + 31) / 32 * 4;
    std::vector<unsigned char> v(stride * rows * frames);
    for (size_t i = 0; i < v.size(); ++i) v[i] = (unsigned char)((i * 5 + (i / stride) * 11) & 0xFF);
    return v;
}

// Copies n bytes out, then unlocks and frees the global block behind the buffer. The object's
// buffer must not be used afterwards; n = 0 only frees.
std::vector<unsigned char> taken(EncapsulatePixelData& e, Uint32 n) {
    std::vector<unsigned char> out;
    unsigned char* p = e.getbuffer();
    if (n && p) out.assign(p, p + n);
    if (p) {
        HGLOBAL h = GlobalHandle(p);
        GlobalUnlock(h);
        GlobalFree(h);
    }
    return out;
}

TEST(PixelBytes, FrameByFrameEncapsulationIsTheWholeEncapsulation) {
    struct Case {
        unsigned rows, cols, frames;
        int bpp;
        bool rgb;
    } cases[] = {{17, 33, 3, 8, false}, {16, 16, 1, 24, false}, {9, 31, 4, 24, true}, {300, 200, 2, 8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) + "x" + std::to_string(c.frames) + " at " +
                     std::to_string(c.bpp));
        std::vector<unsigned char> frames = dibRows(c.rows, c.cols, c.frames, c.bpp);
        EncapsulatePixelData whole(frames.data(), Int16(c.rows), Int16(c.cols), Int16(c.frames), Int16(c.bpp), 10,
                                   75, c.rgb);
        const Uint32 n = whole.write();
        const std::vector<unsigned char> expected = taken(whole, n);
        // Checked first because two failed encapsulations would both give empty vectors and
        // compare equal.
        ASSERT_FALSE(expected.empty());

        EncapsulatePixelData byFrame(Int16(c.rows), Int16(c.cols), Int16(c.frames), Int16(c.bpp), 10, 75, c.rgb);
        const size_t frameBytes = frames.size() / c.frames;
        // One buffer is overwritten for each frame, so addFrame must be done with the samples when
        // it returns.
        std::vector<unsigned char> one(frameBytes);
        for (unsigned f = 0; f < c.frames; ++f) {
            std::memcpy(one.data(), frames.data() + f * frameBytes, frameBytes);
            ASSERT_TRUE(byFrame.addFrame(one.data()));
        }
        const Uint32 m = byFrame.finish();
        EXPECT_EQ(taken(byFrame, m), expected);

        // Straight to a stream: the same bytes, none of them in the block.
        EncapsulatePixelData toStream(Int16(c.rows), Int16(c.cols), Int16(c.frames), Int16(c.bpp), 10, 75, c.rgb);
        for (unsigned f = 0; f < c.frames; ++f) ASSERT_TRUE(toStream.addFrame(frames.data() + f * frameBytes));
        std::ostringstream os;
        EXPECT_EQ(toStream.finishTo(os), expected.size());
        EXPECT_EQ(os.str(), std::string(expected.begin(), expected.end()));
        taken(toStream, 0);
    }
}

TEST(PixelBytes, FrameByFrameEncapsulationNeedsEveryFrame) {
    // 8 columns at 8 bits need no padding, so a frame is 64 bytes and the second starts at offset
    // 64.
    std::vector<unsigned char> frames = dibRows(8, 8, 2, 8);
    {
        EncapsulatePixelData e(8, 8, 2, 8, 10, 75);
        ASSERT_TRUE(e.addFrame(frames.data()));
        std::ostringstream os;
        EXPECT_EQ(e.finishTo(os), 0u) << "one frame of two";
        EXPECT_TRUE(os.str().empty()) << "nothing is written";
        taken(e, 0);
    }
    {
        EncapsulatePixelData e(8, 8, 2, 8, 10, 75);
        ASSERT_TRUE(e.addFrame(frames.data()));
        ASSERT_TRUE(e.addFrame(frames.data() + 64));
        // The surplus frame also spoils what came before: finish gives 0 although two frames were
        // accepted.
        EXPECT_FALSE(e.addFrame(frames.data())) << "a third frame of two";
        EXPECT_EQ(e.finish(), 0u);
        taken(e, 0);
    }
    {
        // A frame the library cannot code (no rows) fails the whole.
        EncapsulatePixelData e(0, 8, 1, 8, 10, 75);
        EXPECT_FALSE(e.addFrame(frames.data()));
        EXPECT_EQ(e.finish(), 0u);
        taken(e, 0);
    }
}

}  // namespace
