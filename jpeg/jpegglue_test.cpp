// The JPEG glue: round trips through memory against djpeg, streams back to
// back, the next-SOI step, corrupt and truncated data, the destination's
// write failure and the error manager's boxes.
#include <gtest/gtest.h>

#include <jerror.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "jpeg/test_jpeg.h"
#include "jpeg/jpegglue.h"
#include "platform/plat.h"
#include "tests/support/dibfile.h"

using namespace qxjpegtest;

namespace {

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct StepResult {
    bool fatal = false;
    long warnings = 0;
    int code = 0, count = 0, marker = 0;  // the last message and its numbers
    int header = -1;                      // what jpeg_read_header answered then
    unsigned width = 0;
};

// The next-SOI step at the start of data, then a header read.
StepResult stepThenReadHeader(const Bytes& data) {
    StepResult r;
    LockedBlock block(data);
    TMemAccess mem(block.p, Int32(data.size()));
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    qxjpeg::my_error_mgr jerr;
    cinfo.err = qxjpeg::jpeg_std_error(&jerr);
    if (setjmp(jerr.jump)) {
        r.fatal = true;
        jpeg_destroy_decompress(&cinfo);
        return r;
    }
    jpeg_create_decompress(&cinfo);
    qxjpeg::jpeg_stdio_src(&cinfo, nullptr, &mem);
    if (qxjpeg::jpeg_goto_header(&cinfo)) {
        r.warnings = jerr.pub.num_warnings;
        r.code = jerr.pub.msg_code;
        r.count = jerr.pub.msg_parm.i[0];
        r.marker = jerr.pub.msg_parm.i[1];
        r.header = jpeg_read_header(&cinfo, FALSE);
        if (r.header == JPEG_HEADER_OK) r.width = cinfo.image_width;
    }
    jpeg_destroy_decompress(&cinfo);
    return r;
}

}  // namespace

TEST(jpegGlue, RoundTripsThroughMemoryMatchDjpeg) {
    struct Case {
        unsigned width, height, samples;
    };
    const Case cases[] = {{64, 48, 1}, {101, 37, 1}, {80, 60, 3}, {33, 250, 3}, {1, 1, 1}};
    const bool oracle = haveTool("djpeg");
    const std::string dir = qxtest::tempDir("jpeg_roundtrip");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.samples);
        Picture in = smoothPicture(c.width, c.height, c.samples);
        Bytes jpeg = compress(in);
        ASSERT_GT(jpeg.size(), 4u);
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
        EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
        Decoded d = decode(jpeg);
        ASSERT_FALSE(d.fatal) << d.code;
        ASSERT_EQ(d.frames.size(), 1u);
        EXPECT_EQ(d.warnings, 0);
        EXPECT_LE(meanDifference(in, d.frames[0]), 3.0);
        EXPECT_LE(maxDifference(in, d.frames[0]), 40);
        if (oracle) {
            Picture ref = djpeg(jpeg, dir);
            EXPECT_EQ(maxDifference(ref, d.frames[0]), 0);  // same library, same pixels
        }
    }
    if (!oracle) GTEST_SKIP() << "djpeg not installed: compared with the input only";
}

TEST(jpegGlue, ColourRowsAreBlueGreenRed) {
    // A pure red picture, given as B,G,R: only the last byte of each pixel is high.
    Picture red{16, 16, 3, Bytes(16 * 16 * 3, 0)};
    for (size_t i = 2; i < red.pixels.size(); i += 3) red.pixels[i] = 255;
    Decoded d = decode(compress(red, 95));
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_LE(maxDifference(red, d.frames[0]), 8);
    if (haveTool("djpeg")) {
        // djpeg's PPM is R,G,B; readPnm turns it around, so a swap would show.
        Picture ref = djpeg(compress(red, 95), qxtest::tempDir("jpeg_bgr"));
        EXPECT_GT(ref.at(3, 3, 2), 240);
        EXPECT_LT(ref.at(3, 3, 0), 15);
    }
}

TEST(jpegGlue, StreamsBackToBackAreSteppedThrough) {
    Picture a = smoothPicture(40, 30, 1, 1), b = smoothPicture(24, 24, 3, 2), c = smoothPicture(50, 20, 1, 3);
    Bytes ja = compress(a), jb = compress(b), jc = compress(c);

    // Directly back to back, with one zero byte behind the last: three
    // images, and a fourth header read finds none.
    Bytes all = join({ja, jb, jc, Bytes{0}});
    Decoded three = decode(all, 3);
    ASSERT_EQ(three.frames.size(), 3u);
    EXPECT_FALSE(three.fatal);
    EXPECT_LE(meanDifference(a, three.frames[0]), 3.0);
    EXPECT_LE(meanDifference(b, three.frames[1]), 3.0);
    EXPECT_LE(meanDifference(c, three.frames[2]), 3.0);
    Decoded four = decode(all, 4);
    EXPECT_EQ(four.frames.size(), 3u);
    EXPECT_FALSE(four.fatal);
    EXPECT_TRUE(four.noImageFound);

    // A header read after an image passes over bytes before the next one,
    // such as the zero that evens a fragment.
    Bytes padded = join({ja, Bytes{0}, jb, Bytes{0, 0, 0x13}, jc});
    Decoded overPadding = decode(padded, 3);
    ASSERT_EQ(overPadding.frames.size(), 3u);
    EXPECT_FALSE(overPadding.fatal);
    EXPECT_EQ(maxDifference(three.frames[2], overPadding.frames[2]), 0);
    EXPECT_EQ(std::count(warningCodes().begin(), warningCodes().end(), int(JWRN_EXTRANEOUS_DATA)), 2);
    // Before the first image nothing is passed over.
    EXPECT_EQ(decode(join({Bytes{0}, ja})).code, JERR_NO_SOI);

    // Stepping to each start-of-image passes over bytes between the streams.
    Bytes gaps = join({Bytes{0, 0x11}, ja, Bytes{0, 0xFF, 0x00, 0xFF}, jb, Bytes(5000, 0x20), jc, Bytes{0}});
    Decoded stepped = decode(gaps, 4, true);
    ASSERT_EQ(stepped.frames.size(), 3u);
    EXPECT_FALSE(stepped.fatal);
    EXPECT_TRUE(stepped.noImageFound);  // behind the last: an end-of-image, no image
    EXPECT_EQ(maxDifference(three.frames[1], stepped.frames[1]), 0);
    EXPECT_EQ(maxDifference(three.frames[2], stepped.frames[2]), 0);
}

TEST(jpegGlue, NextSoiStepCountsThePassedBytes) {
    Bytes ja = compress(smoothPicture(16, 16, 1));
    Bytes body(ja.begin() + 2, ja.end());  // the stream behind its SOI
    struct Case {
        const char* name;
        Bytes before;  // the bytes up to and with the marker
        int count;     // reported as passed over
        int marker;
        bool image;  // the following header read finds an image
    };
    const Case cases[] = {
        {"garbage then SOI", {0, 0, 0xFF, 0xD8}, 4, 0xD8, true},
        {"SOI at once", {0xFF, 0xD8}, 2, 0xD8, true},
        {"FF 00 then EOI", {0xFF, 0x00, 0xFF, 0xD9}, 2, 0xD9, false},
        {"fill bytes before SOI", {0x01, 0xFF, 0xFF, 0xD8}, 3, 0xD8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepResult r = stepThenReadHeader(join({c.before, body}));
        EXPECT_FALSE(r.fatal);
        EXPECT_EQ(r.warnings, 1);
        EXPECT_EQ(r.code, JWRN_EXTRANEOUS_DATA);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.marker, c.marker);
        EXPECT_EQ(r.header, c.image ? JPEG_HEADER_OK : JPEG_HEADER_TABLES_ONLY);
        EXPECT_EQ(r.width, c.image ? 16u : 0u);
    }
}

TEST(jpegGlue, CorruptAndTruncatedDataFailCleanly) {
    Picture pic = smoothPicture(64, 64, 3);
    Bytes good = compress(pic);
    Bytes flipped = good;
    for (size_t i = good.size() / 2; i < good.size() - 2; i += 7) flipped[i] ^= 0x5A;
    Bytes badFrame = good;  // the SOF0 marker's height set to 0
    for (size_t i = 2; i + 8 < badFrame.size(); ++i)
        if (badFrame[i] == 0xFF && badFrame[i + 1] == 0xC0) {
            badFrame[i + 5] = 0;
            badFrame[i + 6] = 0;
            break;
        }
    struct Case {
        const char* name;
        Bytes data;
        bool fatal;
        int code;  // of the fatal error
        bool image;
    };
    const Case cases[] = {
        {"empty", {}, true, JERR_INPUT_EMPTY, false},
        {"not JPEG", Bytes(300, 0x42), true, JERR_NO_SOI, false},
        {"SOI only", {0xFF, 0xD8}, false, 0, false},
        {"cut in the header", Bytes(good.begin(), good.begin() + 40), false, 0, false},
        {"cut in the scan", Bytes(good.begin(), good.begin() + long(good.size() * 2 / 3)), false, 0, true},
        {"entropy data garbled", flipped, false, 0, true},
        {"zero height", badFrame, true, JERR_EMPTY_IMAGE, false},
    };
    const int liveBlocks = PlatLiveHandleCount(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = decode(c.data);
        EXPECT_EQ(d.fatal, c.fatal);
        if (c.fatal) {
            EXPECT_EQ(d.code, c.code);
        }
        EXPECT_EQ(d.frames.size(), c.image ? 1u : 0u);
        if (c.image) {
            // Finished with what was there, at the full size.
            EXPECT_EQ(d.frames[0].width, 64u);
            EXPECT_EQ(d.frames[0].height, 64u);
            EXPECT_GE(d.warnings, 1);
        }
    }
    EXPECT_EQ(PlatLiveHandleCount(0), liveBlocks);
}

TEST(jpegGlue, AStreamThatEndsInTheScanEndsWithAnEndOfImage) {
    Picture pic = smoothPicture(64, 64, 1);
    Bytes good = compress(pic);
    Decoded d = decode(Bytes(good.begin(), good.begin() + long(good.size() / 2)));
    ASSERT_EQ(d.frames.size(), 1u);
    ASSERT_FALSE(warningCodes().empty());
    EXPECT_EQ(warningCodes()[0], JWRN_JPEG_EOF);
    // The source counts the end it made up, whatever warnings follow.
    EXPECT_EQ(d.ended, 1);
    EXPECT_EQ(decode(good).ended, 0);
    // The top rows came through.
    Picture top = pic, got = d.frames[0];
    top.height = got.height = 8;
    top.pixels.resize(64 * 8);
    got.pixels.resize(64 * 8);
    EXPECT_LE(meanDifference(top, got), 3.0);
}

TEST(jpegGlue, AFailedDestinationWriteEndsTheCompression) {
    Picture pic = noisePicture(128, 128, 1, 7);
    // Memory of the caller's own cannot grow: the first full buffer fails.
    Bytes fixedMemory(100);
    TMemAccess mem(fixedMemory.data(), 100);
    int code = 0;
    EXPECT_FALSE(compressThrough(
        pic, 75, [&](j_compress_ptr c) { qxjpeg::jpeg_stdio_dest(c, nullptr, &mem); }, JCS_UNKNOWN, &code));
    EXPECT_EQ(code, JERR_FILE_WRITE);
    // So does a file stream that fails.
    std::ostringstream failing;
    failing.setstate(std::ios::badbit);
    code = 0;
    EXPECT_FALSE(compressThrough(
        pic, 75, [&](j_compress_ptr c) { qxjpeg::jpeg_stdio_dest(c, &failing, nullptr); }, JCS_UNKNOWN, &code));
    EXPECT_EQ(code, JERR_FILE_WRITE);
}

TEST(jpegGlue, FileStreamsServeAsSourceAndDestination) {
    Picture pic = smoothPicture(30, 20, 3);
    std::ostringstream out;
    ASSERT_TRUE(compressThrough(pic, 90, [&](j_compress_ptr c) { qxjpeg::jpeg_stdio_dest(c, &out, nullptr); }));
    const std::string bytes = out.str();
    ASSERT_GT(bytes.size(), 100u);
    std::istringstream in(bytes);
    Decoded d = decodeThrough([&](j_decompress_ptr c) { qxjpeg::jpeg_stdio_src(c, &in, nullptr); });
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_LE(meanDifference(pic, d.frames[0]), 3.0);
    EXPECT_EQ(maxDifference(decode(Bytes(bytes.begin(), bytes.end())).frames.at(0), d.frames[0]), 0);
}

TEST(jpegGlue, FourComponentImagesCannotBeDeliveredAsRows) {
    Bytes cmyk = compress(smoothPicture(16, 16, 4), 90, JCS_CMYK);
    ASSERT_FALSE(cmyk.empty());
    Decoded d = decode(cmyk);
    EXPECT_EQ(d.components, 4);
    EXPECT_TRUE(d.refused);
    EXPECT_TRUE(d.frames.empty());
    EXPECT_FALSE(d.fatal);
}

// ---- the error manager's boxes --------------------------------------------------------------

namespace {

class jpegErrorBoxes : public testing::Test {
protected:
    void SetUp() override {
        PlatSetMessageBoxHandler(
            [](HWND, const char*, const char*, UINT, void*) { return int(IDOK); }, nullptr);
        PlatUiEventsClear();
    }
    void TearDown() override {
        if (module) PlatUnregisterModule(module);
        PlatSetMessageBoxHandler(nullptr, nullptr);
    }
    std::vector<std::string> boxes() {
        std::vector<std::string> all;
        for (int i = 0; i < PlatUiEventCount(); ++i)
            if (std::string(PlatUiEvent(i)).rfind("MessageBox ", 0) == 0) all.push_back(PlatUiEvent(i));
        return all;
    }
    HMODULE module = 0;
};

// Raises one message of the given level (below 0: a warning) through a
// decompressor's error manager; true when it was a fatal error that jumped back.
bool raise(qxjpeg::my_error_mgr& jerr, int showerror, int code, int level, int traceLevel = 0) {
    jpeg_decompress_struct cinfo;
    cinfo.err = qxjpeg::jpeg_std_error(&jerr);
    jerr.showerror = showerror;
    jpeg_create_decompress(&cinfo);
    jerr.pub.trace_level = traceLevel;
    volatile bool jumped = false;
    if (setjmp(jerr.jump)) {
        jumped = true;
    } else {
        jerr.pub.msg_code = code;
        if (level == 99)
            (*jerr.pub.error_exit)(reinterpret_cast<j_common_ptr>(&cinfo));
        else
            for (int i = 0; i < 3; ++i) (*jerr.pub.emit_message)(reinterpret_cast<j_common_ptr>(&cinfo), level);
    }
    jpeg_destroy_decompress(&cinfo);
    return jumped;
}

}  // namespace

TEST_F(jpegErrorBoxes, MessagesComeFromTheModulesStringTable) {
    qxjpeg::my_error_mgr jerr;
    // Without the module.
    EXPECT_TRUE(raise(jerr, 1, JERR_NO_SOI, 99));
    // With it, but without the string.
    module = PlatRegisterModule("WUTHEB52.DLL");
    ASSERT_NE(module, 0u);
    EXPECT_TRUE(raise(jerr, 1, JERR_NO_SOI, 99));
    // With the string numbered by the message code.
    PlatAddString(module, JERR_NO_SOI, "Not a JPEG file: starts with 0x%02x 0x%02x");
    EXPECT_TRUE(raise(jerr, 1, JERR_NO_SOI, 99));
    // Boxes are off by default.
    EXPECT_TRUE(raise(jerr, 0, JERR_NO_SOI, 99));
    std::vector<std::string> expected = {
        "MessageBox Error|Could not get module handle|0x00000000",
        "MessageBox Error|Could not find Error String|0x00000000",
        "MessageBox Error|Not a JPEG file: starts with 0x%02x 0x%02x|0x00000000",
    };
    EXPECT_EQ(boxes(), expected);
}

TEST_F(jpegErrorBoxes, WarningsAreCountedAndShownOnce) {
    module = PlatRegisterModule("WUTHEB52");
    PlatAddString(module, JWRN_JPEG_EOF, "Premature end");
    qxjpeg::my_error_mgr jerr;
    struct Case {
        int level, traceLevel;
        long warnings;
        size_t boxes;
    };
    const Case cases[] = {{-1, 0, 3, 1}, {-1, 3, 3, 3}, {0, 0, 0, 0}, {2, 3, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << ", trace level " << c.traceLevel);
        PlatUiEventsClear();
        EXPECT_FALSE(raise(jerr, 1, JWRN_JPEG_EOF, c.level, c.traceLevel));
        EXPECT_EQ(jerr.pub.num_warnings, c.warnings);
        EXPECT_EQ(boxes().size(), c.boxes);
    }
}

