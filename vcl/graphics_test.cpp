// Bitmap files: read as independent tools write them, damaged files refused.
#include "vcl/graphics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/dibfile.h"
#include "tests/support/pipewatch.h"
#include "tests/support/tools.h"

namespace {

// Gives each test a directory and binary file helpers. A skip in SetUp keeps the test body from
// running, so without the convert tool all the tests here are skipped, even one that builds its
// bitmap without it.
class BitmapTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qxtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
        dir = qxtest::tempDir("vcl-bitmap");
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // A file that cannot be opened reads as an empty string, which is why the tests assert a size
    // before they index or patch the bytes.
    std::string bytes(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void write(const std::string& name, const std::string& data) const {
        std::ofstream(path(name), std::ios::binary) << data;
    }
    std::string dir;
};

// ImageMagick both writes each file and decodes it again to raw RGB, and that decoding is the
// expected result. The width of 37 leaves padding in the rows and a partly used last byte at 4 and
// 1 bits: a 1-bit row uses 5 bytes of the 8 stored.
TEST_F(BitmapTest, ReadsWhatImageMagickWritesAtEveryDepth) {
    struct {
        const char* options;
        int depth;
    } cases[] = {
        {"-type TrueColor", 24},
        {"-type TrueColorAlpha -define bmp3:alpha=true", 32},
        {"-colors 200 -type Palette", 8},
        {"-colors 12 -type Palette -depth 4", 4},
        {"-colorspace Gray -threshold 50% -type Bilevel", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string bmp = path("pic.bmp");
        qxtest::runTool("convert -size 37x23 plasma:fractal -seed 7 " + std::string(c.options) + " -compress None BMP3:" + bmp);
        const std::string file = bytes("pic.bmp");
        ASSERT_GT(file.size(), 54u);
        // Byte 28 is the low byte of the bit count. ImageMagick may choose another depth than the
        // options ask for; the skip then ends the whole test, including the cases still to come.
        const int bits = static_cast<unsigned char>(file[28]);
        if (bits != c.depth) GTEST_SKIP() << "ImageMagick wrote " << bits << " bits";
        TBitmap b;
        b.LoadFromFile(HostToWindowsPath(bmp));
        ASSERT_EQ(b.Width(), 37);
        ASSERT_EQ(b.Height(), 23);
        // With alpha off the output has three bytes per pixel, 37 * 23 * 3 = 2553 in all, matching
        // a loader that ignores the fourth byte of 32-bit pixels.
        std::string rgb = qxtest::runTool("convert " + bmp + " -alpha off -depth 8 rgb:-");
        ASSERT_EQ(rgb.size(), b.Pixels().size());
        EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), b.Pixels().begin(),
                               [](char x, uint8_t y) { return static_cast<uint8_t>(x) == y; }));
    }
}

TEST_F(BitmapTest, DamagedFilesAreRefusedAndLeaveTheBitmap) {
    qxtest::runTool("convert -size 8x8 xc:red -type Palette -compress None BMP3:" + path("ok.bmp"));
    const std::string ok = bytes("ok.bmp");
    ASSERT_GT(ok.size(), 54u);
    // Overwrites bytes in a copy and keeps its length, so each case differs from a good file in
    // one field. Values with zero bytes need the explicit length, or the string would end at the
    // first zero.
    auto patched = [&](size_t at, std::string value) {
        std::string s = ok;
        s.replace(at, value.size(), value);
        return s;
    };
    // Fields are little-endian: the huge width is 16777215, over the limit of 32768, the negative
    // one is -16, and the pixel offset of 65535 lies beyond this small file.
    struct {
        const char* what;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"not a bitmap", "PK" + ok.substr(2)},
        {"truncated rows", ok.substr(0, ok.size() - 10)},
        {"truncated header", ok.substr(0, 30)},
        {"huge width", patched(18, std::string("\xff\xff\xff\x00", 4))},
        {"negative width", patched(18, std::string("\xf0\xff\xff\xff", 4))},
        {"run-length compressed", patched(30, std::string("\x01\x00\x00\x00", 4))},
        {"bit count 7", patched(28, std::string("\x07\x00", 2))},
        {"pixel data past the end", patched(10, std::string("\xff\xff\x00\x00", 4))},
    };
    // A known picture stands in the bitmap before each load; its size and last pixel show that a
    // refused file changed nothing.
    TBitmap b;
    b.SetSize(3, 2, 0x123456);
    for (const auto& c : cases) {
        write("bad.bmp", c.data);
        EXPECT_THROW(b.LoadFromFile(HostToWindowsPath(path("bad.bmp"))), EInvalidGraphic) << c.what;
        EXPECT_EQ(b.Width(), 3) << c.what;
        EXPECT_EQ(b.Pixel(2, 1), 0x123456) << c.what;
    }
    EXPECT_THROW(b.LoadFromFile(HostToWindowsPath(path("missing.bmp"))), EInvalidGraphic);

    // A valid header of no width holds an empty picture.
    write("flat.bmp", patched(18, std::string("\x00\x00\x00\x00", 4)));
    // A width of zero makes the row length zero, so no pixel data is needed. The height of 8 is
    // kept, and Empty() is true through the width alone.
    b.LoadFromFile(HostToWindowsPath(path("flat.bmp")));
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Height(), 8);
    EXPECT_EQ(b.Pixel(0, 0), -1);
}

// Only a regular file of at most the bound is read; any other name is
// refused at once, without a read, and the bitmap stays: a pipe that no
// writer opens, a device (through a link), a folder, and a bitmap file
// grown past the bound, which loads at the bound.
TEST_F(BitmapTest, NamesThatHoldNoBitmapFileAreRefusedAtOnce) {
    HGLOBAL dib = qxtest::makeDib(8, 8, 24);
    ASSERT_TRUE(qxtest::saveDibAsBmp(dib, path("small.bmp")));
    // Saving leaves the memory block with the test, which has to free it.
    GlobalFree(dib);
    namespace fs = std::filesystem;
    // Bytes after the pixel data do not matter to the loader, so a grown copy is still a good
    // bitmap and only its size can get it refused.
    const auto grown = [&](const char* name, unsigned long long size) {
        fs::copy_file(path("small.bmp"), path(name));
        fs::resize_file(path(name), size);  // sparse: no disk is written
    };
    grown("bound.bmp", TBitmap::kMaxFileSize);
    grown("over.bmp", TBitmap::kMaxFileSize + 1);
    fs::create_symlink("/dev/null", path("device.bmp"));
    fs::create_directory(path("folder.bmp"));
    qxtest::PipeWatch pipe(path("pipe.bmp"));
    ASSERT_TRUE(pipe.made());
    // The folder is expected to fail as a plain EInvalidGraphic, unlike the pipe and the device.
    enum Refusal { kNoFile, kTooLarge, kOther };  // ENoBitmapFile, EBitmapFileTooLarge, another EInvalidGraphic
    struct {
        const char* name;
        Refusal refusal;
    } cases[] = {{"pipe.bmp", kNoFile}, {"device.bmp", kNoFile}, {"over.bmp", kTooLarge}, {"folder.bmp", kOther}};
    TBitmap b;
    b.SetSize(3, 2, 0x123456);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two derived exceptions are caught before their base class, which would otherwise
        // take them and hide which one was thrown.
        try {
            b.LoadFromFile(HostToWindowsPath(path(c.name)));
            ADD_FAILURE() << "loaded";
        } catch (const ENoBitmapFile&) {
            EXPECT_EQ(c.refusal, kNoFile);
        } catch (const EBitmapFileTooLarge&) {
            EXPECT_EQ(c.refusal, kTooLarge);
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(c.refusal, kOther) << e.what();
        }
        EXPECT_EQ(b.Width(), 3);
        EXPECT_EQ(b.Pixel(2, 1), 0x123456);
    }
    EXPECT_FALSE(pipe.waited()) << "the pipe was opened to be read";
    EXPECT_TRUE(pipe.stillAPipe());
    // Comes last because it succeeds and replaces the picture that the refused names had to leave
    // alone.
    b.LoadFromFile(HostToWindowsPath(path("bound.bmp")));
    EXPECT_EQ(b.Width(), 8);
}

}  // namespace
