// The directory reader and the image handle over files made by independent
// tools (ImageMagick, tiffcp), in Intel and Motorola order, as files and as
// memory images; the tools' own reports are the expected values.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/dibfile.h"
#include "tiff/directory.h"
#include "tiff/imagehandle.h"

namespace {

// Checks page selection, directory values, strip offsets and palettes against images whose samples
// come from a formula, so expected pixels can be computed anywhere. The suite setup writes raw
// samples once, lets convert and tiffcp turn them into TIFF files, and records success in a shared
// flag that each test's setup checks. The tests then open those files, or variants recoded or cut
// from them, through an engine. Two tests run the same checks on a path and on a memory block, and
// the last uses memory blocks alone.
constexpr int kWidth = 24, kHeight = 10;

// The sum wraps at 256: the last pixel of the last row is 161 + 117 = 278, stored as 22.
BYTE greyAt(int x, int y) { return BYTE((x * 7 + y * 13) & 255); }
BYTE rgbAt(int x, int y, int k) { return BYTE((x * 7 + y * 13 + k * 50) & 255); }

// Relies on a POSIX shell, whose command -v fails for a tool that is not on the path.
bool haveTools() { return std::system("command -v tiffcp >/dev/null && command -v convert >/dev/null") == 0; }

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Returns an empty text when the pipe cannot be opened, which the caller notices by finding no
// palette lines in it.
std::string output(const std::string& command) {
    std::string text;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
    return text;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<BYTE> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// The fixtures: a grey page (72 dpi), an RGB page and a 4-bit palette page,
// joined into one file per byte order with three rows per strip.
class tiffOracle : public ::testing::Test {
protected:
    // Without the tools this returns with ready still false; SetUp tests for the tools first, so
    // that case is skipped and not failed.
    static void SetUpTestSuite() {
        if (!haveTools()) return;
        dir = qxtest::tempDir("tiff_oracle");
        std::string grey, rgb;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                grey += char(greyAt(x, y));
                for (int k = 0; k < 3; ++k) rgb += char(rgbAt(x, y, k));
            }
        // The temporary stream closes at the end of the statement, so the samples are on disk
        // before convert runs. They have no header, which is why convert is given size and depth.
        std::ofstream(dir + "/g.gray", std::ios::binary) << grey;
        std::ofstream(dir + "/c.rgb", std::ios::binary) << rgb;
        std::string size = " -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -depth 8 ";
        // The chain stops at the first failing command, so ready means that every fixture was
        // made. With -r 3 the ten rows make four strips, the last of a single row. The bilevel
        // b.tif stays out of the joined files and serves the compression test.
        ready = run("cd " + dir + " && convert" + size + "gray:g.gray -density 72 -units PixelsPerInch g.tif") &&
                run("cd " + dir + " && convert" + size + "rgb:c.rgb c.tif") &&
                run("cd " + dir + " && convert c.tif -colors 16 -type Palette -depth 4 p.tif") &&
                run("cd " + dir + " && convert g.tif -colorspace Gray -threshold 50% -type Bilevel -depth 1 b.tif") &&
                run("cd " + dir + " && tiffcp -c none -r 3 -L g.tif c.tif p.tif ii.tif") &&
                run("cd " + dir + " && tiffcp -c none -r 3 -B g.tif c.tif p.tif mm.tif");
    }
    void SetUp() override {
        if (!haveTools()) GTEST_SKIP() << "tiffcp or convert missing";
        ASSERT_TRUE(ready);
    }

    // An engine over the file, or over a memory image of exactly its bytes.
    struct Opened {
        // The engine must be the one used with name, since a memory image is attached to this
        // engine alone.
        TTIF engine;
        HGLOBAL block = 0;
        std::string name;
        ~Opened() {
            if (block) GlobalFree(block);
        }
    };
    // Returns void because the ASSERT macros need it; a failure in here leaves this function but
    // not the calling test.
    static void open(Opened& o, const std::string& file, bool memory) {
        o.name = dir + "/" + file;
        if (!memory) return;
        std::vector<BYTE> bytes = fileBytes(o.name);
        o.block = GlobalAlloc(GHND, DWORD(bytes.size()));
        std::memcpy(GlobalLock(o.block), bytes.data(), bytes.size());
        GlobalUnlock(o.block);
        ASSERT_EQ(o.engine.AttachMemory(o.block, Uint32(bytes.size())), 1);
        // Once a block is attached, the tests pass this name where a path would go.
        o.name = "Vup";
    }

    // The bytes at the start of strip `strip` of the selected page.
    static std::vector<BYTE> stripStart(TTIF& engine, HGLOBAL handle, Uint32 strip, Uint32 count) {
        // The image block holds the handle of the strip reader, so it is locked first and unlocked
        // last.
        auto* img = static_cast<ImageHandle*>(GlobalLock(handle));
        StripReader* r = LockStripReader(img->hStripReader);
        std::vector<BYTE> bytes(count);
        MemStream* s = nullptr;
        engine.Open(r->fileName, 0, &s);
        engine.Seek(s, Int32(TifStripOffset(strip, *r)), kSeekBegin);
        // Shrinks the result to what was really read, so a short read shows up in the callers'
        // size checks.
        bytes.resize(engine.Read(s, bytes.data(), count));
        engine.Close(s);
        GlobalUnlock(img->hStripReader);
        GlobalUnlock(handle);
        return bytes;
    }

    static const TifDirectory& dirOf(HGLOBAL handle) {
        auto* img = static_cast<ImageHandle*>(GlobalLock(handle));
        StripReader* r = LockStripReader(img->hStripReader);
        GlobalUnlock(img->hStripReader);
        GlobalUnlock(handle);
        return r->dir;
    }

    static std::string dir;
    static bool ready;
};

std::string tiffOracle::dir;
bool tiffOracle::ready = false;

}  // namespace

// Walks one handle through the grey, RGB and palette pages in file order. Each selection changes
// what the handle describes, so header and directory are fetched again after it.
TEST_F(tiffOracle, ThreePagesInEitherOrderFromFileAndMemory) {
    for (const char* file : {"ii.tif", "mm.tif"}) {
        // The palette as tiffinfo reports it for the third page.
        std::string info = output("tiffinfo -c " + dir + "/" + file);
        // Lines of an index, a colon and the three components.
        std::vector<std::array<int, 3>> map;
        // Cuts the report into lines; a last line without a newline ends the loop through
        // info.size().
        for (size_t at = 0; at < info.size();) {
            size_t end = info.find('\n', at);
            std::string text = info.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? info.size() : end + 1;
            int index, r, g, b;
            char tail;
            // The trailing %c must find nothing: "3: 4096 8192 12288" converts four items and is
            // kept, while a line with more text behind the numbers converts five and is dropped.
            if (std::sscanf(text.c_str(), " %d: %d %d %d%c", &index, &r, &g, &b, &tail) == 4) map.push_back({r, g, b});
        }
        // Stops here if the report was not understood, since the palette comparison below indexes
        // sixteen entries.
        ASSERT_EQ(map.size(), 16u);

        for (bool memory : {false, true}) {
            SCOPED_TRACE(std::string(file) + (memory ? " in memory" : " as a file"));
            Opened o;
            open(o, file, memory);
            Int16 pages = 0, reduced = 0;
            EXPECT_EQ(TifCountPages(o.engine, o.name.c_str(), &pages, &reduced), 1);
            EXPECT_EQ(pages, 3);
            EXPECT_EQ(reduced, 0);

            HGLOBAL h = ImgOpen(o.engine, o.name.c_str(), file);
            ASSERT_NE(h, 0u);
            auto* img = static_cast<ImageHandle*>(GlobalLock(h));
            EXPECT_EQ(img->width, Uint32(kWidth));
            EXPECT_EQ(img->height, Uint32(kHeight));
            EXPECT_EQ(img->pageCount, 3u);
            EXPECT_EQ(img->header->biBitCount, 8);
            EXPECT_EQ(img->header->biClrUsed, 256u);
            // 72 dots per inch are 72 / 0.0254 = 2834.6 per metre, with the fraction dropped.
            EXPECT_EQ(img->header->biXPelsPerMeter, 2834);
            GlobalUnlock(h);
            const TifDirectory& d0 = dirOf(h);
            EXPECT_EQ(d0.byteOrder, std::string(file) == "mm.tif" ? kMotorolaOrder : kIntelOrder);
            EXPECT_EQ(d0.rowsPerStrip, 3u);
            EXPECT_EQ(d0.stripsPerImage, 4u);
            EXPECT_EQ(d0.photometric, 1u);
            // Strip n starts at row 3n, so the first samples are 0, 39, 78 and 117; a wrong offset
            // or strip order gives other values.
            for (Uint32 strip = 0; strip < 4; ++strip) {
                std::vector<BYTE> row = stripStart(o.engine, h, strip, kWidth);
                ASSERT_EQ(row.size(), size_t(kWidth));
                for (int x = 0; x < kWidth; ++x) ASSERT_EQ(row[size_t(x)], greyAt(x, int(strip) * 3)) << strip;
            }

            ASSERT_EQ(o.engine.SelectPage(h, 1), 1);
            const TifDirectory& d1 = dirOf(h);
            EXPECT_EQ(d1.samplesPerPixel, 3u);
            EXPECT_EQ(d1.bitsPerSample, 8u);
            EXPECT_EQ(d1.photometric, 2u);
            EXPECT_EQ(d1.rowBytes, Uint32(3 * kWidth));
            img = static_cast<ImageHandle*>(GlobalLock(h));
            EXPECT_EQ(img->header->biBitCount, 24);
            EXPECT_EQ(img->header->biClrUsed, 0u);
            GlobalUnlock(h);
            // Strip 3 holds only row 9, whose first pixel is 117, 167, 217.
            std::vector<BYTE> row = stripStart(o.engine, h, 3, 3 * kWidth);
            ASSERT_EQ(row.size(), size_t(3 * kWidth));
            for (int x = 0; x < kWidth; ++x)
                for (int k = 0; k < 3; ++k) ASSERT_EQ(row[size_t(3 * x + k)], rgbAt(x, 9, k));

            ASSERT_EQ(o.engine.SelectPage(h, 2), 1);
            img = static_cast<ImageHandle*>(GlobalLock(h));
            EXPECT_EQ(img->header->biBitCount, 4);
            ASSERT_EQ(img->header->biClrUsed, 16u);
            // The colour table follows the 40 header bytes directly. RGBQUAD stores blue first, so
            // the components are compared by name.
            const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(img->header) + 40);
            for (size_t i = 0; i < 16; ++i) {
                // TIFF palettes have 16 bits per component and the DIB has 8, so 65535 becomes
                // 255.
                EXPECT_EQ(table[i].rgbRed, map[i][0] / 256) << i;
                EXPECT_EQ(table[i].rgbGreen, map[i][1] / 256) << i;
                EXPECT_EQ(table[i].rgbBlue, map[i][2] / 256) << i;
            }
            GlobalUnlock(h);
            // Pages count from 0, so 3 is the first index past the end; the handle can still be
            // closed after the refusal.
            EXPECT_EQ(o.engine.SelectPage(h, 3), -1);
            EXPECT_EQ(ImgClose(o.engine, h, true, true, true), 1);
        }
    }
}

// Recodes single pages with tiffcp and checks that the directory reports the coding asked for,
// without decoding any pixels.
TEST_F(tiffOracle, CompressionsAndFillOrder) {
    struct Case {
        const char* source;
        const char* options;
        // Expected tag values as TIFF numbers them: compression 3 and 4 are CCITT Group 3 and 4, 5
        // is LZW and 32773 PackBits; fill order 2 puts the lowest bit first.
        Uint32 compression, bits, fillOrder;
    };
    // The CCITT codings take only bilevel images, hence b.tif for them.
    const Case cases[] = {
        {"g.tif", "-c lzw", 5, 8, 1},          {"g.tif", "-c packbits", 32773, 8, 1},
        {"b.tif", "-c g3:1d", 3, 1, 1},        {"b.tif", "-c g4 -f lsb2msb", 4, 1, 2},
        {"b.tif", "-c g3:2d -B", 3, 1, 1},     {"c.tif", "-c lzw:2 -B", 5, 8, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string out = "z" + std::to_string(n++) + ".tif";
        ASSERT_TRUE(run("cd " + dir + " && tiffcp " + c.options + " " + c.source + " " + out)) << c.options;
        for (bool memory : {false, true}) {
            Opened o;
            open(o, out, memory);
            HGLOBAL h = ImgOpen(o.engine, o.name.c_str(), "z");
            ASSERT_NE(h, 0u) << c.options;
            const TifDirectory& d = dirOf(h);
            EXPECT_EQ(d.compression, c.compression) << c.options;
            EXPECT_EQ(d.bitsPerSample, c.bits) << c.options;
            EXPECT_EQ(d.fillOrder, c.fillOrder) << c.options;
            if (c.compression == 3) {
                // Bit 0 of the T4 options marks two-dimensional coding, so only the g3:2d case
                // sets it.
                EXPECT_EQ(d.t4Options & 1, std::strstr(c.options, "2d") ? 1u : 0u);
            }
            auto* img = static_cast<ImageHandle*>(GlobalLock(h));
            StripReader* r = LockStripReader(img->hStripReader);
            // The strip reader has LZW state for compression 5 and a null pointer for the other
            // codings.
            EXPECT_EQ(r->lzw != nullptr, c.compression == 5) << c.options;
            GlobalUnlock(img->hStripReader);
            GlobalUnlock(h);
            EXPECT_EQ(ImgClose(o.engine, h, true, true, true), 1);
        }
    }
}

TEST_F(tiffOracle, TruncatedCopiesFailCleanly) {
    // Every cut of the Motorola file either opens or fails; none reads past
    // its data (the memory block is exactly as long as the cut).
    std::vector<BYTE> whole = fileBytes(dir + "/mm.tif");
    // An unreadable fixture would give an empty vector, and the loop would then pass after trying
    // a single empty cut.
    ASSERT_GT(whole.size(), 200u);
    for (size_t cut = 0; cut <= whole.size(); cut += 7) {
        HGLOBAL block = GlobalAlloc(GHND, DWORD(cut));
        // The empty cut has no bytes to lock or copy.
        if (cut) std::memcpy(GlobalLock(block), whole.data(), cut);
        if (cut) GlobalUnlock(block);
        {
            // The inner scope destroys the engine before the block's lock count is read and the
            // block freed.
            TTIF engine;
            ASSERT_EQ(engine.AttachMemory(block, Uint32(cut)), 1);
            HGLOBAL h = ImgOpen(engine, "Vup", "Vup");
            if (h) {
                // The results are ignored because a cut may have lost any of the pages; the handle
                // must still close properly afterwards.
                for (Int16 p = 0; p < 3; ++p) engine.SelectPage(h, p);
                EXPECT_EQ(ImgClose(engine, h, true, true, true), 1);
            }
            Int16 pages = 0, reduced = 0;
            // Counting must succeed even for a cut that could not be opened, and must not find
            // more pages than the whole file has.
            EXPECT_EQ(TifCountPages(engine, "Vup", &pages, &reduced), 1);
            EXPECT_LE(pages, 3);
        }
        // A count other than zero would mean that some path, perhaps one that failed early, left
        // the block locked.
        EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);
        GlobalFree(block);
    }
}
