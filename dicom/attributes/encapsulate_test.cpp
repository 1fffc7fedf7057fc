// Pixel-data encapsulation: the offset table, fragments and delimiter byte
// by byte, the JPEG frames it holds (against djpeg), strides, failures, and
// a file around it whose every frame DCMTK and pydicom read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "dicom/attributes/encapsulate.h"
#include "jpeg/test_jpeg.h"
#include "platform/plat.h"
#include "tests/support/dibfile.h"
#include "tests/support/encapsulated.h"

using namespace qxjpegtest;

namespace {

// The encapsulated output of one run: its bytes, or empty when write() gave 0.
Bytes encapsulate(const Bytes& frames, unsigned rows, unsigned cols, unsigned nframes, int bpp, int smooth,
                  int quality = 75, bool ycbcr = false) {
    // The input in a block of exactly its size, so that reading past it shows.
    LockedBlock in(frames);
    EncapsulatePixelData e(frames.empty() ? nullptr : in.p, Int16(rows), Int16(cols), Int16(nframes), Int16(bpp),
                           Int16(smooth), Int16(quality));
    e.setYCbCrSamples(ycbcr);
    Uint32 n = e.write();
    unsigned char* out = e.getbuffer();
    Bytes result;
    if (n) result.assign(out, out + n);
    if (out) {
        HGLOBAL h = GlobalHandle(out);
        EXPECT_GE(GlobalSize(h), n);
        GlobalUnlock(h);
        GlobalFree(h);
    }
    return result;
}

Uint32 le32(const Bytes& b, size_t at) {
    return Uint32(b[at]) | Uint32(b[at + 1]) << 8 | Uint32(b[at + 2]) << 16 | Uint32(b[at + 3]) << 24;
}

// The items of an encapsulation, checked for its framing.
struct Parsed {
    std::vector<Uint32> offsets;
    std::vector<Uint32> fragmentLengths;
    std::vector<Uint32> fragmentPositions;  // from the first fragment's item tag
    Bytes data;  // the fragments joined
    bool wellFormed = false;
};

Parsed parse(const Bytes& b) {
    Parsed p;
    const Bytes item = {0xFE, 0xFF, 0x00, 0xE0}, delimiter = {0xFE, 0xFF, 0xDD, 0xE0};
    auto tagAt = [&](size_t at, const Bytes& tag) { return at + 8 <= b.size() && std::equal(tag.begin(), tag.end(), b.begin() + long(at)); };
    if (!tagAt(0, item)) return p;
    Uint32 table = le32(b, 4);
    if (table % 4 || 8 + table > b.size()) return p;
    for (Uint32 i = 0; i < table; i += 4) p.offsets.push_back(le32(b, 8 + i));
    const size_t first = 8 + table;
    size_t at = first;
    while (tagAt(at, item)) {
        Uint32 n = le32(b, at + 4);
        if (at + 8 + n > b.size()) return p;
        p.fragmentLengths.push_back(n);
        p.fragmentPositions.push_back(Uint32(at - first));
        p.data.insert(p.data.end(), b.begin() + long(at + 8), b.begin() + long(at + 8 + n));
        at += 8 + n;
    }
    p.wellFormed = tagAt(at, delimiter) && le32(b, at + 4) == 0 && at + 8 == b.size();
    return p;
}

// The frames as a reader finds them through the offset table: the fragments
// from each offset to the next joined. Empty when an offset is at no
// fragment's item tag.
std::vector<Bytes> framesOf(const Parsed& p, std::vector<std::vector<Uint32>>* lengths = nullptr) {
    std::vector<Bytes> frames;
    size_t k = 0;
    for (size_t f = 0; f < p.offsets.size(); ++f) {
        if (k >= p.fragmentPositions.size() || p.fragmentPositions[k] != p.offsets[f]) return {};
        const Uint32 end = f + 1 < p.offsets.size() ? p.offsets[f + 1] : UINT32_MAX;
        Bytes frame;
        std::vector<Uint32> n;
        for (; k < p.fragmentPositions.size() && p.fragmentPositions[k] < end; ++k) {
            Uint32 from = 0;
            for (size_t i = 0; i < k; ++i) from += p.fragmentLengths[i];
            frame.insert(frame.end(), p.data.begin() + long(from), p.data.begin() + long(from + p.fragmentLengths[k]));
            n.push_back(p.fragmentLengths[k]);
        }
        frames.push_back(frame);
        if (lengths) lengths->push_back(n);
    }
    if (k != p.fragmentPositions.size()) return {};
    return frames;
}

// Frames as DIB-stride rows, top first, padding bytes set to pad.
Bytes strided(const std::vector<Picture>& frames, unsigned char pad) {
    Bytes all;
    for (const Picture& p : frames) {
        size_t stride = (size_t(p.width) * p.samples * 8 + 31) / 32 * 4;
        for (unsigned y = 0; y < p.height; ++y) {
            const unsigned char* row = &p.pixels[size_t(y) * p.width * p.samples];
            all.insert(all.end(), row, row + size_t(p.width) * p.samples);
            all.insert(all.end(), stride - size_t(p.width) * p.samples, pad);
        }
    }
    return all;
}

// A frame's bytes: one JPEG stream from its start-of-image to its
// end-of-image, and a zero byte behind it when the stream's length is odd.
bool isEvenedStream(const Bytes& b) {
    auto endsWith = [&](const Bytes& tail) {
        return b.size() >= tail.size() && std::equal(tail.begin(), tail.end(), b.end() - long(tail.size()));
    };
    return b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8 && b.size() % 2 == 0 &&
           (endsWith({0xFF, 0xD9}) || endsWith({0xFF, 0xD9, 0x00}));
}

size_t countMarkers(const Bytes& b, unsigned char marker) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i) n += b[i] == 0xFF && b[i + 1] == marker;
    return n;
}

}  // namespace

TEST(attributesEncapsulate, RawFramesAreFramedByteForByte) {
    struct Case {
        unsigned rows, cols, frames;
        int bpp;
        size_t dataLength;
        std::vector<Uint32> offsets, fragments;
    };
    const Case cases[] = {
        {0, 0, 1, 8, 0, {}, {}},                                 // no data: the table item and the delimiter
        {256, 256, 1, 8, 65536, {0}, {32768, 32768}},            // exactly two fragments
        {16, 2048, 1, 8, 32768, {0}, {32768}},                   // exactly one
        {10, 33, 3, 8, 1080, {0, 368, 736}, {360, 360, 360}},   // stride 36: a fragment per frame
        {1, 13334, 1, 24, 40004, {0}, {32768, 7236}},            // stride 40004
        {61, 11, 2, 24, 4392, {0, 2204}, {2196, 2196}},          // stride 36, three samples
        {1, 32769, 1, 8, 32772, {0}, {32768, 4}},
        {1, 40000, 2, 8, 80000, {0, 40016}, {32768, 7232, 32768, 7232}},  // each frame over two fragments
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << "x" << c.frames << " at " << c.bpp);
        Bytes data = noisePicture(unsigned(c.dataLength), 1, 1, 3).pixels;
        Bytes out = encapsulate(data, c.rows, c.cols, c.frames, c.bpp, 0);
        size_t n = c.fragments.size();
        ASSERT_EQ(out.size(), 8 + 4 * c.offsets.size() + 8 * n + c.dataLength + 8);
        // Item tag and length of the offset table, one offset per frame.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0xFE, 0xFF, 0x00, 0xE0}));
        EXPECT_EQ(le32(out, 4), 4 * c.offsets.size());
        Parsed p = parse(out);
        ASSERT_TRUE(p.wellFormed);
        EXPECT_EQ(p.offsets, c.offsets);
        EXPECT_EQ(p.fragmentLengths, c.fragments);
        EXPECT_EQ(p.data, data);
        std::vector<Bytes> frames = framesOf(p);
        ASSERT_EQ(frames.size(), c.offsets.size());
        for (size_t f = 0; f < frames.size(); ++f)
            EXPECT_TRUE(frames[f] == Bytes(data.begin() + long(f * c.dataLength / c.frames),
                                           data.begin() + long((f + 1) * c.dataLength / c.frames)))
                << "frame " << f;
        EXPECT_EQ(Bytes(out.end() - 8, out.end()), (Bytes{0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0}));
    }
}

TEST(attributesEncapsulate, OneGreyFrameIsOneJpegStream) {
    Picture pic = smoothPicture(96, 80, 1);
    Bytes out = encapsulate(strided({pic}, 0), 80, 96, 1, 8, 10);
    Parsed p = parse(out);
    ASSERT_TRUE(p.wellFormed);
    EXPECT_EQ(p.offsets, std::vector<Uint32>{0});
    ASSERT_EQ(p.fragmentLengths.size(), 1u);
    const Bytes& jpeg = p.data;
    EXPECT_TRUE(isEvenedStream(jpeg));
    EXPECT_EQ(countMarkers(jpeg, 0xD8), 1u);
    EXPECT_EQ(countMarkers(jpeg, 0xE0), 1u);  // JFIF
    EXPECT_EQ(countMarkers(jpeg, 0xEE), 0u);  // no Adobe marker
    EXPECT_EQ(countMarkers(jpeg, 0xC0), 1u);  // baseline
    Decoded d = decode(jpeg);
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_LE(meanDifference(pic, d.frames[0]), 3.0);
    if (!haveTool("djpeg")) GTEST_SKIP() << "djpeg not installed";
    EXPECT_EQ(maxDifference(djpeg(jpeg, qxtest::tempDir("encapsulate_grey")), d.frames[0]), 0);
}

TEST(attributesEncapsulate, FragmentsHaveEvenLengths) {
    // Compressed sizes of either parity: an odd one is evened with a zero.
    bool padded = false, unpadded = false;
    for (unsigned w = 40; w < 60 && !(padded && unpadded); ++w) {
        Parsed p = parse(encapsulate(strided({smoothPicture(w, 20, 1)}, 0), 20, w, 1, 8, 10));
        ASSERT_TRUE(p.wellFormed);
        for (Uint32 n : p.fragmentLengths) EXPECT_EQ(n % 2, 0u) << w;
        EXPECT_TRUE(isEvenedStream(p.data)) << w;
        (p.data[p.data.size() - 2] == 0xD9 ? unpadded : padded) = true;
        EXPECT_EQ(decode(p.data).frames.size(), 1u);
    }
    EXPECT_TRUE(padded);
    EXPECT_TRUE(unpadded);
}

// Every frame a JPEG stream of its own that begins a fragment, listed in the
// offset table, and spans as many fragments of 32768 bytes as it needs.
TEST(attributesEncapsulate, EachFrameBeginsAFragmentListedInTheTable) {
    struct Case {
        const char* name;
        unsigned rows, cols, frames, samples;
        bool noise;  // barely compresses: over one fragment per frame
        int quality;
    };
    const Case cases[] = {
        {"three grey frames, stride 104", 30, 101, 3, 1, false, 75},
        {"one large grey frame", 200, 256, 1, 1, true, 95},
        {"three large grey frames", 200, 256, 3, 1, true, 95},
        {"two colour frames", 40, 50, 2, 3, false, 90},
        {"two large colour frames", 160, 200, 2, 3, true, 95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Picture> pictures;
        for (unsigned f = 0; f < c.frames; ++f)
            pictures.push_back(c.noise ? noisePicture(c.cols, c.rows, c.samples, f + 9)
                                       : smoothPicture(c.cols, c.rows, c.samples, f + 1));
        // The padding, very unlike the pixels, must not reach the coder.
        Bytes out = encapsulate(strided(pictures, 255), c.rows, c.cols, c.frames, int(8 * c.samples), 10, c.quality);
        Parsed p = parse(out);
        ASSERT_TRUE(p.wellFormed);
        ASSERT_EQ(p.offsets.size(), c.frames);
        std::vector<std::vector<Uint32>> lengths;
        std::vector<Bytes> frames = framesOf(p, &lengths);
        ASSERT_EQ(frames.size(), c.frames) << "an offset is at no fragment";
        size_t items = 0;
        for (unsigned f = 0; f < c.frames; ++f) {
            SCOPED_TRACE(testing::Message() << "frame " << f);
            const Bytes& jpeg = frames[f];
            EXPECT_TRUE(isEvenedStream(jpeg));
            EXPECT_EQ(countMarkers(jpeg, 0xD8), 1u);
            // Fragments of 32768 bytes but the last, as few as the frame needs.
            const size_t n = (jpeg.size() + 32767) / 32768;
            ASSERT_EQ(lengths[f].size(), n);
            if (c.noise) {
                EXPECT_GE(n, 2u);
            }
            for (size_t i = 0; i + 1 < n; ++i) EXPECT_EQ(lengths[f][i], 32768u);
            EXPECT_EQ(lengths[f].back() % 2, 0u);
            items += n;
            Decoded alone = decode(jpeg, 2);
            ASSERT_EQ(alone.frames.size(), 1u);
            EXPECT_FALSE(alone.fatal);
            if (c.noise) {
                // Subsampled colour noise is far from its picture: djpeg judges.
                if (c.samples == 1) {
                    EXPECT_LE(maxDifference(pictures[f], alone.frames[0]), 48);
                }
                if (haveTool("djpeg")) {
                    EXPECT_EQ(maxDifference(djpeg(jpeg, qxtest::tempDir("encapsulate_frames")), alone.frames[0]), 0);
                }
            } else {
                EXPECT_LE(meanDifference(pictures[f], alone.frames[0]), 4.0);
                EXPECT_LE(maxDifference(pictures[f], alone.frames[0]), 48);
            }
        }
        EXPECT_EQ(p.fragmentLengths.size(), items);
        EXPECT_EQ(out.size(), 8 + 4 * c.frames + 8 * items + p.data.size() + 8);
        // The fragments joined still read as the streams back to back.
        Decoded joined = decode(p.data, int(c.frames));
        ASSERT_EQ(joined.frames.size(), c.frames);
        for (unsigned f = 0; f < c.frames; ++f) EXPECT_EQ(maxDifference(joined.frames[f], decode(frames[f]).frames[0]), 0);
    }
}

TEST(attributesEncapsulate, ColourFramesAreBlueGreenRed) {
    Picture pic = smoothPicture(50, 40, 3);
    Bytes out = encapsulate(strided({pic}, 0), 40, 50, 1, 24, 10, 90);
    Parsed p = parse(out);
    ASSERT_TRUE(p.wellFormed);
    Decoded d = decode(p.data);
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_EQ(d.frames[0].samples, 3u);
    EXPECT_LE(meanDifference(pic, d.frames[0]), 4.0);
    if (!haveTool("djpeg")) GTEST_SKIP() << "djpeg not installed";
    EXPECT_EQ(maxDifference(djpeg(p.data, qxtest::tempDir("encapsulate_colour")), d.frames[0]), 0);
}

// Samples that are already Y,Cb,Cr pass the coder unconverted: flat colours
// decode (djpeg) to their R,G,B, not to the Y,Cb,Cr taken for R,G,B.
TEST(attributesEncapsulate, LuminanceAndChrominanceSamplesAreCodedAsTheyAre) {
    if (!haveTool("djpeg")) GTEST_SKIP() << "djpeg not installed";
    const struct {
        unsigned char ybr[3], rgb[3];  // R,G,B as pydicom converts the samples
    } cases[] = {{{120, 80, 190}, {207, 92, 35}}, {{170, 170, 100}, {131, 176, 244}}, {{90, 150, 70}, {9, 124, 129}}};
    const unsigned w = 16, h = 16;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.ybr[0]) << "," << int(c.ybr[1]) << "," << int(c.ybr[2]));
        Picture pic{w, h, 3, Bytes(size_t(w) * h * 3)};
        for (size_t k = 0; k < pic.pixels.size(); ++k) pic.pixels[k] = c.ybr[k % 3];
        Parsed p = parse(encapsulate(strided({pic}, 0), h, w, 1, 24, 10, 90, true));
        ASSERT_TRUE(p.wellFormed);
        const Picture d = djpeg(p.data, qxtest::tempDir("encapsulate_ycbcr"));
        ASSERT_EQ(d.samples, 3u);
        ASSERT_EQ(d.pixels.size(), pic.pixels.size());
        int worst = 0;
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                for (unsigned s = 0; s < 3; ++s) worst = std::max(worst, std::abs(int(d.at(x, y, 2 - s)) - int(c.rgb[s])));
        EXPECT_LE(worst, 3);
    }
}

TEST(attributesEncapsulate, FailuresGiveZeroAndLeaveNoBlockBehind) {
    struct Case {
        const char* name;
        unsigned rows, cols, frames;
    };
    const Case cases[] = {
        {"no rows", 0, 16, 1},
        {"wider than JPEG allows", 1, 65535, 1},
    };
    const int live = PlatLiveHandleCount(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data(size_t(c.rows) * ((c.cols + 3) / 4 * 4), 7);
        EXPECT_TRUE(encapsulate(data, c.rows, c.cols, c.frames, 8, 10).empty());
    }
    EXPECT_EQ(PlatLiveHandleCount(0), live);
}

// ---- a file around the encapsulation, read by DCMTK ------------------------------------------

namespace {

void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(Bytes& b, Uint32 v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// One explicit VR little endian element; value padded to an even length.
void element(Bytes& b, unsigned group, unsigned elem, const char* vr, Bytes value, unsigned char pad = ' ') {
    if (value.size() % 2) value.push_back(pad);
    put16(b, group);
    put16(b, elem);
    b.push_back(static_cast<unsigned char>(vr[0]));
    b.push_back(static_cast<unsigned char>(vr[1]));
    put16(b, unsigned(value.size()));
    b.insert(b.end(), value.begin(), value.end());
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes us(unsigned v) {
    Bytes b;
    put16(b, v);
    return b;
}

// A JPEG baseline secondary-capture file of 8-bit frames around pixelData.
Bytes dicomFile(unsigned rows, unsigned cols, unsigned frames, unsigned samples, const Bytes& pixelData) {
    const char* sopClass = "1.2.840.10008.5.1.4.1.1.7";
    Bytes meta;
    meta.insert(meta.end(), {0x02, 0x00, 0x01, 0x00, 'O', 'B', 0, 0, 2, 0, 0, 0, 0, 1});
    element(meta, 2, 2, "UI", text(sopClass), 0);
    element(meta, 2, 3, "UI", text("1.2.3.4.5"), 0);
    element(meta, 2, 0x10, "UI", text("1.2.840.10008.1.2.4.50"), 0);
    element(meta, 2, 0x12, "UI", text("1.2.3.4.6"), 0);
    Bytes file(128, 0);
    file.insert(file.end(), {'D', 'I', 'C', 'M'});
    Bytes groupLength;
    put32(groupLength, Uint32(meta.size()));
    element(file, 2, 0, "UL", groupLength);
    file.insert(file.end(), meta.begin(), meta.end());
    element(file, 8, 0x16, "UI", text(sopClass), 0);
    element(file, 8, 0x18, "UI", text("1.2.3.4.5"), 0);
    element(file, 0x28, 2, "US", us(samples));
    element(file, 0x28, 4, "CS", text(samples == 1 ? "MONOCHROME2" : "YBR_FULL_422"));
    if (samples > 1) element(file, 0x28, 6, "US", us(0));
    element(file, 0x28, 8, "IS", text(std::to_string(frames)));
    element(file, 0x28, 0x10, "US", us(rows));
    element(file, 0x28, 0x11, "US", us(cols));
    element(file, 0x28, 0x100, "US", us(8));
    element(file, 0x28, 0x101, "US", us(8));
    element(file, 0x28, 0x102, "US", us(7));
    element(file, 0x28, 0x103, "US", us(0));
    element(file, 0x28, 0x2110, "CS", text("01"));
    put16(file, 0x7FE0);
    put16(file, 0x0010);
    file.insert(file.end(), {'O', 'B', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    file.insert(file.end(), pixelData.begin(), pixelData.end());
    return file;
}

}  // namespace

// DCMTK and pydicom find every frame through the offset table: DCMTK's
// decoder writes them all out, pydicom splits them and Pillow decodes each.
TEST(attributesEncapsulate, DcmtkAndPydicomReadEveryFrame) {
    if (!haveTool("dcmdump") || !haveTool("dcmj2pnm") || !haveTool("dcmdjpeg")) GTEST_SKIP() << "DCMTK not installed";
    int status = 0;
    qxtest::runCommand(QX_PYTHON " -c 'import pydicom, PIL, numpy' 2>/dev/null", status);
    const bool pydicom = status == 0;
    struct Case {
        unsigned rows, cols, frames, samples;
        bool noise;  // large enough for several fragments a frame
    };
    const Case cases[] = {{90, 120, 1, 1, false}, {200, 256, 1, 1, true}, {40, 31, 3, 1, false},
                          {200, 256, 3, 1, true}, {40, 30, 3, 3, false},  {160, 200, 2, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << "x" << c.frames << "x" << c.samples);
        const std::string dir = qxtest::tempDir("encapsulate_dcmtk");
        std::vector<Picture> frames;
        for (unsigned f = 0; f < c.frames; ++f)
            frames.push_back(c.noise ? noisePicture(c.cols, c.rows, c.samples, f)
                                     : smoothPicture(c.cols, c.rows, c.samples, f));
        Bytes out = encapsulate(strided(frames, 0), c.rows, c.cols, c.frames, int(8 * c.samples), 10, 90);
        const std::string file = dir + "/f.dcm";
        writeFile(file, dicomFile(c.rows, c.cols, c.frames, c.samples, out));
        std::string dump = runTool("dcmdump " + file + " 2>&1; echo rc=$?");
        EXPECT_NE(dump.find("rc=0"), std::string::npos) << dump;
        EXPECT_EQ(dump.find("E: "), std::string::npos) << dump;
        EXPECT_EQ(dump.find("W: "), std::string::npos) << dump;
        EXPECT_EQ(qxtest::framesBeginFragments(qxtest::dumpedPixelItems(file), c.frames), "");

        Decoded ours = decode(parse(out).data, int(c.frames));
        ASSERT_EQ(ours.frames.size(), c.frames);
        std::string log = runTool("dcmj2pnm +Fa +op " + file + " " + dir + "/f 2>&1");
        for (unsigned f = 0; f < c.frames; ++f) {
            const std::string pnm = dir + "/f." + std::to_string(f) + (c.samples == 1 ? ".pgm" : ".ppm");
            Picture theirs = readPnm(pnm);
            // Both run libjpeg-turbo; DCMTK converts colour itself.
            EXPECT_LE(maxDifference(theirs, ours.frames[f]), c.samples == 1 ? 0 : 2) << "frame " << f << ": " << log;
        }
        log = runTool("dcmdjpeg " + file + " " + dir + "/plain.dcm 2>&1; echo rc=$?");
        EXPECT_NE(log.find("rc=0"), std::string::npos) << log;

        if (!pydicom) continue;
        qxtest::SplitFrames split = qxtest::pydicomFrames(file);
        ASSERT_TRUE(split.ok) << split.log;
        EXPECT_EQ(split.declared, long(c.frames));
        // pydicom's own JPEG handler takes each fragment of a multi-frame
        // file for a frame (DCMTK's files alike): it is asked only where
        // every frame is one fragment.
        if (!c.noise) {
            EXPECT_EQ(split.arrayFrames, long(c.frames));
        }
        ASSERT_EQ(split.frames.size(), c.frames) << split.log;
        for (unsigned f = 0; f < c.frames; ++f) {
            const qxtest::ToolFrame& t = split.frames[f];
            Picture theirs{t.width, t.height, t.samples, t.pixels};
            if (c.samples == 3)  // R,G,B as B,G,R
                for (size_t i = 0; i + 2 < theirs.pixels.size(); i += 3) std::swap(theirs.pixels[i], theirs.pixels[i + 2]);
            EXPECT_LE(maxDifference(theirs, ours.frames[f]), c.samples == 1 ? 0 : 2) << "frame " << f;
        }
    }
}
