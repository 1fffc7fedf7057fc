// Reading files that pydicom and DCMTK made, through the exports, against
// the pixel values pydicom decodes from the same files.
#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "dicom/engine/test_host.h"

using namespace hosttest;

namespace {

// Tests check the host-facing read exports by comparing their DIBs and bitmaps with the raw pixel
// values that pydicom writes for the same files. A test makes its fixtures in one batch, loads the
// decoded values into Decoded, reads the file by name, memory block or handle, and compares pixels
// at the same frame, row and column. Frames and percentages that arrive through callbacks land in
// a Collected object, reached through the global pointer collecting, which has to point at a live
// object before a read that calls back. For the table of image kinds, expected() computes the
// colour independently from the stored value, using the value range of frame 0 as the window for
// 16-bit grey.
struct Decoded {
    int rows = 0, cols = 0, frames = 0, samples = 0, item = 0;
    std::vector<unsigned char> raw;
    // Sample s of pixel (x, y) of frame f as a signed number.
    long value(int f, int y, int x, int s = 0) const {
        // Samples lie pixel by pixel, rows within frames. With 4 rows, 3 columns and one sample,
        // frame 1, y 2, x 1 gives (1 * 4 + 2) * 3 + 1 = 19. Casting f first keeps the whole sum in
        // size_t.
        const size_t i = ((size_t(f) * rows + y) * cols + x) * samples + s;
        if (item == 1) return raw[i];
        // Two-byte items are read low byte first, giving 0 to 65535 without sign extension;
        // level() later masks the stored bits and deals with the sign.
        return long(raw[2 * i]) | long(raw[2 * i + 1]) << 8;
    }
};

// The pixels of a file made by the batch, from the line "pixels" printed.
bool decodeLine(std::istream& s, const std::string& file, Decoded& d) {
    // The stream holds five numbers per decoded file and is read onward from where the last call
    // stopped, so files must be taken in the order in which their commands were issued.
    s >> d.rows >> d.cols >> d.frames >> d.samples >> d.item;
    d.raw = readAll(file + ".raw");
    // The size check is what lets value() index raw without a bounds test. Starting the product
    // with size_t keeps it from being worked out in int.
    return s && d.raw.size() == size_t(d.rows) * d.cols * d.frames * d.samples * d.item;
}

// The name alone decides the path, so two fixtures with the same name in one scratch folder would
// overwrite each other.
std::string fileOf(const std::string& name) { return scratch() + "/" + name + ".dcm"; }

// Makes the files (name, fixture arguments) and, with decoded, has pydicom decode them.
bool makeAll(const std::vector<std::pair<std::string, std::string>>& files, std::vector<Decoded>* decoded) {
    // The commands go out as one batch, and a file's "make" stands before its "pixels" because the
    // second reads what the first wrote.
    std::vector<std::string> commands;
    for (const auto& f : files) {
        commands.push_back("make " + fileOf(f.first) + " " + f.second);
        if (decoded) commands.push_back("pixels " + fileOf(f.first) + " " + fileOf(f.first) + ".raw");
    }
    int status = 0;
    const std::string out = fixtureBatch(commands, status);
    // EXPECT is used with a plain return because the fatal ASSERT macros only compile in functions
    // that return void.
    EXPECT_EQ(status, 0) << out;
    if (status != 0) return false;
    if (!decoded) return true;
    std::istringstream s(out);
    // One slot per file, in the order of files, so callers can use the same index for both
    // vectors.
    decoded->resize(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        if (!decodeLine(s, fileOf(files[i].first), (*decoded)[i])) return false;
    return true;
}

// Makes a single fixture and returns its path even when the batch failed, which has then already
// been recorded as a test failure. In that case *d keeps its former contents, so callers check
// d.frames where it matters.
std::string make(const std::string& name, const std::string& args, Decoded* d = nullptr) {
    std::vector<Decoded> all;
    makeAll({{name, args}}, d ? &all : nullptr);
    if (d && !all.empty()) *d = all[0];
    return fileOf(name);
}

// Frames handed to the DIB callback, in order, with their percentages.
struct Collected {
    // The DIBs here belong to this object and are freed with it. A test that frees one itself must
    // first take it out of the list, or it would be freed twice.
    std::vector<HGLOBAL> dibs;
    std::vector<int> pct;
    std::vector<int> progress;
    ~Collected() {
        for (HGLOBAL d : dibs)
            if (d) GlobalFree(d);
    }
};
// The callbacks have no parameter for a C++ object, so they find their target here. It points at a
// local variable of the running test and dangles once that scope ends; each new Collected
// therefore has to be installed before the next read with callbacks.
Collected* collecting = nullptr;

// The handle arrives as a 32-bit integer and is cast back. The value 77 is the one the tests pass
// in, so the check shows that the host's own value comes through unchanged.
Int16 collectDib(Int16 pct, Int32 v, Int32 dib) {
    EXPECT_EQ(v, 77);
    collecting->dibs.push_back(HGLOBAL(dib));
    collecting->pct.push_back(pct);
    return 1;
}

// Progress reports are kept in a list of their own, so their order can be checked apart from the
// percentages that come with the DIBs.
Int16 collectProgress(Int16 pct, Int32) {
    collecting->progress.push_back(pct);
    return 1;
}

// Selects the mapping in expected(): Grey8 uses the level directly, Grey16 scales it into 256
// cells, Palette goes through the fixture's table formula and Rgb takes the three samples as they
// are.
enum class Kind { Grey8, Grey16, Palette, Rgb };

// The last three fields repeat in C++ what args asks of the fixture and must agree with it:
// isSigned with pr=1, inverted with MONOCHROME1, bitsStored with bs, or with ba where bs is
// absent.
struct ReadCase {
    const char* name;
    const char* args;
    Kind kind;
    bool inverted;
    bool isSigned;
    int bitsStored;
};

// The grey level of a stored value: signed values move up by half the range.
long level(long v, bool isSigned, int bits) {
    // Bits above the stored ones are dropped first, so a sign-extended and a plain 12-bit value
    // give the same level.
    const long mask = (1L << bits) - 1;
    v &= mask;
    // Flipping the sign bit equals adding half the range. For 12 bits, 0x800 (-2048) becomes 0, 0
    // becomes 2048 and 0x7FF (2047) becomes 4095, so order is kept and levels start at 0.
    return isSigned ? v ^ (1L << (bits - 1)) : v;
}

// The colour a pixel must have, by the mapping rules of each kind of image.
uint32_t expected(const ReadCase& c, const Decoded& d, int f, int y, int x, long lo, long hi) {
    if (c.kind == Kind::Rgb)
        return uint32_t(d.value(f, y, x, 0)) << 16 | uint32_t(d.value(f, y, x, 1)) << 8 | uint32_t(d.value(f, y, x, 2));
    if (c.kind == Kind::Palette) {
        // The palette of the fixtures (testdata/fixtures.py, lut_entries), as 8-bit levels.
        const uint32_t i = uint32_t(d.value(f, y, x));
        // Worked example: index 10 gives red (370 + 11) % 256 = 125, green 245 and blue 50.
        return ((i * 37 + 11) % 256) << 16 | (255 - i % 256) << 8 | (i * 5) % 256;
    }
    long cell;
    const long l = level(d.value(f, y, x), c.isSigned, c.bitsStored);
    if (c.kind == Kind::Grey8) {
        cell = c.inverted ? 255 - l : l;
    } else {
        // The first frame's range is the window: values of other frames
        // beyond it take the first or the last cell.
        cell = c.inverted ? (hi - l) * 256 / (hi - lo + 1) : (l - lo) * 256 / (hi - lo + 1);
        // With lo 100 and hi 900 the divisor is 801: level 500 gives 400 * 256 / 801 = 127 and
        // level 900 gives 255, since the + 1 keeps the top level out of cell 256. Level 0,
        // possible in a later frame, gives -31 and is clamped to 0.
        cell = std::min(255L, std::max(0L, cell));
    }
    const uint32_t g = uint32_t(cell);
    return g << 16 | g << 8 | g;
}

// The order of this table is also the order of the files and decoded vectors in the test, which
// share one index. Names double as file names and so must differ.
const ReadCase kCases[] = {
    {"mono2_8", "rows=7 cols=5", Kind::Grey8, false, false, 8},
    {"mono2_8_implicit", "rows=6 cols=9 syntax=implicit", Kind::Grey8, false, false, 8},
    {"mono2_8_big", "rows=6 cols=4 syntax=big", Kind::Grey8, false, false, 8},
    {"mono2_8_bare", "rows=5 cols=6 syntax=bare", Kind::Grey8, false, false, 8},
    {"mono2_8_signed", "rows=4 cols=6 pr=1", Kind::Grey8, false, true, 8},
    {"mono1_8", "rows=4 cols=6 pi=MONOCHROME1", Kind::Grey8, true, false, 8},
    {"mono2_8_frames", "rows=4 cols=3 frames=3", Kind::Grey8, false, false, 8},
    {"mono2_16", "rows=6 cols=5 ba=16", Kind::Grey16, false, false, 16},
    {"mono2_12", "rows=6 cols=5 ba=16 bs=12", Kind::Grey16, false, false, 12},
    {"mono2_12_signed", "rows=6 cols=5 ba=16 bs=12 pr=1", Kind::Grey16, false, true, 12},
    {"mono2_16_signed_big", "rows=5 cols=4 ba=16 pr=1 syntax=big", Kind::Grey16, false, true, 16},
    {"mono2_16_implicit", "rows=5 cols=7 ba=16 syntax=implicit range=100,900", Kind::Grey16, false, false, 16},
    {"mono2_12_bare", "rows=5 cols=7 ba=16 bs=12 syntax=bare", Kind::Grey16, false, false, 12},
    {"mono1_16", "rows=5 cols=5 ba=16 bs=12 pi=MONOCHROME1", Kind::Grey16, true, false, 12},
    {"palette_8", "rows=5 cols=6 pi=PALETTE_COLOR lut=8", Kind::Palette, false, false, 8},
    {"palette_16lut", "rows=5 cols=6 pi=PALETTE_COLOR lut=16", Kind::Palette, false, false, 8},
    {"palette_16lut_big", "rows=3 cols=4 pi=PALETTE_COLOR lut=16 syntax=big", Kind::Palette, false, false, 8},
    {"rgb", "rows=4 cols=5 pi=RGB", Kind::Rgb, false, false, 8},
    {"rgb_implicit_frames", "rows=3 cols=5 pi=RGB frames=2 syntax=implicit", Kind::Rgb, false, false, 8},
    {"rgb_by_plane_frames", "rows=3 cols=5 pi=RGB planar=1 frames=2", Kind::Rgb, false, false, 8},
    {"rgb_by_plane_big", "rows=4 cols=3 pi=RGB planar=1 syntax=big", Kind::Rgb, false, false, 8},
    // One frame of several, each kind: frames on whole words are read alone,
    // the odd-sized words of implicit VR 8-bit data from the start.
    {"mono2_8_frames_implicit", "rows=4 cols=3 frames=3 syntax=implicit", Kind::Grey8, false, false, 8},
    {"mono2_8_frames_implicit_odd", "rows=3 cols=5 frames=3 syntax=implicit", Kind::Grey8, false, false, 8},
    {"mono2_8_frames_big", "rows=3 cols=5 frames=4 syntax=big", Kind::Grey8, false, false, 8},
    {"mono2_12_frames", "rows=5 cols=3 frames=4 ba=16 bs=12", Kind::Grey16, false, false, 12},
    {"mono2_16_signed_big_frames", "rows=3 cols=4 ba=16 pr=1 syntax=big frames=3", Kind::Grey16, false, true, 16},
    {"mono1_12_frames", "rows=4 cols=4 ba=16 bs=12 pi=MONOCHROME1 frames=3", Kind::Grey16, true, false, 12},
    {"palette_8_frames", "rows=4 cols=6 pi=PALETTE_COLOR lut=8 frames=3", Kind::Palette, false, false, 8},
    {"rgb_frames", "rows=3 cols=4 pi=RGB frames=3", Kind::Rgb, false, false, 8},
};

}  // namespace

TEST(HostRead, EveryKindOfImageAsPydicomDecodesIt) {
    ASSERT_TRUE(dcm().ok);
    // Besides pydicom this needs dcmconv, so the test is skipped rather than failed where either
    // is absent.
    if (!havePydicom() || !qxtest::haveTool("dcmconv")) GTEST_SKIP() << "pydicom or DCMTK missing";
    std::vector<std::pair<std::string, std::string>> files;
    for (const ReadCase& c : kCases) {
        std::string args = c.args;
        const size_t at = args.find("PALETTE_COLOR");
        // The real value contains a space, so it is quoted to stay one argument; the table writes
        // it with an underscore. 13 is the length of PALETTE_COLOR.
        if (at != std::string::npos) args.replace(at, 13, "'PALETTE COLOR'");
        files.emplace_back(c.name, args);
    }
    std::vector<Decoded> decoded;
    ASSERT_TRUE(makeAll(files, &decoded));
    for (size_t n = 0; n < files.size(); ++n) {
        const ReadCase& c = kCases[n];
        SCOPED_TRACE(c.name);
        const std::string file = fileOf(c.name);
        const Decoded& d = decoded[n];
        Collected got;
        // Installed anew on each pass, because the Collected of the previous pass has been
        // destroyed.
        collecting = &got;
        ASSERT_EQ(dcm().readfiledibseries(file.c_str(), 0, 0, 77, collectDib, 0), 1);
        // A series hands over the first frame only.
        ASSERT_EQ(got.dibs.size(), 1u);
        // Every frame through the frame number, by readfiledib.
        for (int f = 0; f < d.frames; ++f) {
            HGLOBAL dib = 0;
            // Frame numbers start at 0 here. Passing no callback means the DIB comes back only
            // through the pointer, and the test frees it.
            ASSERT_EQ(dcm().readfiledib(file.c_str(), 8, 0, Int16(f), &dib, 0, nullptr, 0), 1);
            DibView v(dib);
            ASSERT_NE(v.p, nullptr);
            EXPECT_EQ(v.width(), d.cols);
            EXPECT_EQ(v.height(), d.rows);
            EXPECT_EQ(v.bits(), c.kind == Kind::Rgb ? 24 : 8);
            // The start values lie outside all possible levels (0 to 65535), so the first pixel
            // replaces both.
            long lo = 1L << 20, hi = -1;
            for (int y = 0; y < d.rows; ++y)
                for (int x = 0; x < d.cols; ++x) {
                    // The range comes from frame 0 whatever f is, because that frame sets the
                    // window for the whole file. Computing it from frame f would give wrong
                    // expectations for later frames. Colour and palette cases do not use the
                    // result.
                    const long l = level(d.value(0, y, x), c.isSigned, c.bitsStored);
                    lo = std::min(lo, l);
                    hi = std::max(hi, l);
                }
            int wrong = 0;
            // Both loops stop after three wrong pixels, so that a wholly wrong frame does not
            // flood the log.
            for (int y = 0; y < d.rows && wrong < 3; ++y)
                for (int x = 0; x < d.cols && wrong < 3; ++x)
                    if (v.rgb(x, y) != expected(c, d, f, y, x, lo, hi)) {
                        ADD_FAILURE() << "frame " << f << " pixel " << x << "," << y << " stored "
                                      << d.value(f, y, x) << ": " << std::hex << v.rgb(x, y) << " expected "
                                      << expected(c, d, f, y, x, lo, hi);
                        ++wrong;
                    }
            // The view outlives the GlobalFree below, so the lock is given back and its pointer
            // cleared before the block goes away.
            GlobalUnlock(dib);
            v.p = nullptr;
            GlobalFree(dib);
        }
    }
}

TEST(HostRead, EveryFrameWithItsPercentagesAndPagesPastTheEndGiveFrameZero) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom()) GTEST_SKIP() << "pydicom missing";
    Decoded d;
    const std::string file = make("four", "rows=3 cols=4 frames=4", &d);
    ASSERT_EQ(d.frames, 4);
    HGLOBAL h = dcm().handlefromfile(file.c_str());
    ASSERT_NE(h, HGLOBAL(0));
    {
        Collected got;
        collecting = &got;
        ASSERT_EQ(dcm().handleset(h, 77, collectProgress, collectDib, nullptr), 1);
        // Page -1 asks for every frame. With a null DIB pointer the frames are delivered through
        // the callback set on the handle.
        ASSERT_EQ(dcm().readfiledib_handle(h, 0, 0, -1, nullptr, 77, nullptr, 0), 1);
        // Each frame is reported with the share finished before it: frame f of 4 gives f * 25, so
        // 100 never comes with a DIB.
        EXPECT_EQ(got.pct, (std::vector<int>{0, 25, 50, 75}));
        // The image's own reports while it maps the pixels come first.
        ASSERT_GE(got.progress.size(), 5u);
        EXPECT_EQ(std::vector<int>(got.progress.end() - 5, got.progress.end()),
                  (std::vector<int>{0, 25, 50, 75, 100}));
        ASSERT_EQ(got.dibs.size(), 4u);
        // index() takes x before y while value() takes y before x, so (1, 2) and (2, 1) name the
        // same pixel.
        for (int f = 0; f < 4; ++f) EXPECT_EQ(DibView(got.dibs[f]).index(1, 2), unsigned(d.value(f, 2, 1)));
    }
    struct PageCase {
        Int16 page;
        int frame;
        // A read of one frame reports the percentage of the last frame, 100 - 100 / 4 = 75,
        // whichever page was asked for.
        int pct;
    } pages[] = {{2, 2, 75}, {4, 0, 75}, {9, 0, 75}, {0, 0, 75}};
    for (const PageCase& p : pages) {
        SCOPED_TRACE(p.page);
        Collected got;
        collecting = &got;
        HGLOBAL dib = 0;
        ASSERT_EQ(dcm().readfiledib_handle(h, 0, 0, p.page, &dib, 77, nullptr, 0), 1);
        ASSERT_EQ(got.pct, std::vector<int>{p.pct});
        EXPECT_EQ(got.dibs[0], dib);  // the same DIB, which the caller owns
        // The list is emptied because this DIB is freed through dib below; otherwise the
        // destructor of got would free it again.
        got.dibs.clear();
        EXPECT_EQ(DibView(dib).index(3, 1), unsigned(d.value(p.frame, 1, 3)));
        GlobalFree(dib);
    }
    EXPECT_EQ(dcm().handledestroy(h), 1);
    // Every frame through one pointer: the last one stays, the others are released.
    HGLOBAL last = 0;
    ASSERT_EQ(dcm().readfiledib(file.c_str(), 0, 0, -1, &last, 0, nullptr, 0), 1);
    EXPECT_EQ(DibView(last).index(2, 2), unsigned(d.value(3, 2, 2)));
    GlobalFree(last);
    Uint32 ddb = 0, pal = 0;
    std::vector<unsigned char> bytes = readAll(file);
    // The bitmap export also takes -1 and returns a single bitmap, which the check below compares
    // with the last frame, number 3.
    ASSERT_EQ(dcm().readfilestream(bytes.data(), Int32(bytes.size()), 0, 0, -1, &ddb, &pal, 0, nullptr, 0), 1);
    const long v = d.value(3, 1, 1);
    // All three channels hold the same grey, so the comparison does not depend on the byte order
    // of COLORREF.
    EXPECT_EQ(PlatGetBitmapPixel(ddb, 1, 1), COLORREF(v | v << 8 | v << 16));
    DeleteObject(ddb);
    if (pal) DeleteObject(pal);
}

// The bytes of a DIB.
std::vector<unsigned char> dibBytes(HGLOBAL dib) {
    // A null handle or a failed lock gives an empty vector, so a missing DIB shows up as a
    // difference from a real one.
    const BYTE* p = dib ? static_cast<const BYTE*>(GlobalLock(dib)) : nullptr;
    if (!p) return {};
    // The whole memory block is copied, so a comparison covers header, colour table and pixels
    // together.
    std::vector<unsigned char> bytes(p, p + GlobalSize(dib));
    GlobalUnlock(dib);
    return bytes;
}

// A read of one frame gives the DIB that a read of every frame gives for it
// and reports the progress that such a read reports while the pixels are
// mapped, then its own frame's; plain, 12-bit (windowed by the first frame)
// and JPEG (grey, colour) frames. A file whose pixel data is cut short fails
// whichever frame is asked for.
TEST(HostRead, OneFrameOfManyIsTheFrameOfAllFramesWithTheirProgress) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom()) GTEST_SKIP() << "pydicom missing";
    const std::string grey = make("progress8", "rows=30 cols=4 frames=5");
    const std::string deep = make("progress16", "rows=7 cols=3 frames=6 ba=16 bs=12");
    const std::string jgrey = scratch() + "/progressjpeg.dcm", jcolour = scratch() + "/progressjpegrgb.dcm";
    int status = 0;
    const std::string out = fixtureBatch({"jpeg " + jgrey + " L 24 16 5", "jpeg " + jcolour + " RGB 16 24 4"}, status);
    ASSERT_EQ(status, 0) << out;
    // The counts repeat those in the fixture commands and must change with them; the page numbers
    // and percentages below are derived from them.
    const std::pair<std::string, Int16> files[] = {{grey, 5}, {deep, 6}, {jgrey, 5}, {jcolour, 4}};
    for (const auto& [file, frames] : files) {
        SCOPED_TRACE(file);
        HGLOBAL h = dcm().handlefromfile(file.c_str());
        ASSERT_NE(h, HGLOBAL(0));
        std::vector<int> mapping;  // what the read of every frame reports before its frames' own
        std::vector<std::vector<unsigned char>> all;
        {
            Collected got;
            collecting = &got;
            ASSERT_EQ(dcm().handleset(h, 77, collectProgress, collectDib, nullptr), 1);
            ASSERT_EQ(dcm().readfiledib_handle(h, 0, 0, -1, nullptr, 77, nullptr, 0), 1);
            // The last frames + 1 reports belong to the frames: one for each and a closing 100.
            // Requiring more than that makes sure mapping is not empty, which mapping.back()
            // needs.
            ASSERT_GT(got.progress.size(), size_t(frames + 1));
            mapping.assign(got.progress.begin(), got.progress.end() - (frames + 1));
            EXPECT_EQ(mapping.back(), 100);
            ASSERT_EQ(got.dibs.size(), size_t(frames));
            // The bytes are copied because got frees its DIBs at the end of this block, while the
            // comparisons come later.
            for (HGLOBAL d : got.dibs) all.push_back(dibBytes(d));
            // The DIB callback is taken off the handle before got goes out of scope, so the handle
            // no longer delivers frames to it.
            ASSERT_EQ(dcm().handleset(h, 77, collectProgress, nullptr, nullptr), 1);
        }
        // First, middle and last frame, then one past the end: for five frames these are pages 0,
        // 2, 4 and 5, and page 5 must give frame 0.
        for (Int16 page : {Int16(0), Int16(frames / 2), Int16(frames - 1), frames}) {
            SCOPED_TRACE(page);
            Collected got;
            collecting = &got;
            HGLOBAL dib = 0;
            ASSERT_EQ(dcm().readfiledib(file.c_str(), 0, 0, page, &dib, 77, collectProgress, 0), 1);
            EXPECT_EQ(dibBytes(dib), all[page < frames ? page : 0]);
            GlobalFree(dib);
            std::vector<int> want = mapping;
            // Integer division sets the exact number: 5 frames give 80, 4 give 75, and 6 give 100
            // - 16 = 84.
            want.push_back(100 - 100 / frames);
            want.push_back(100);
            EXPECT_EQ(got.progress, want);
        }
        EXPECT_EQ(dcm().handledestroy(h), 1);

        // The last frame cut short: no frame can be read.
        std::vector<unsigned char> bytes = readAll(file);
        bytes.resize(bytes.size() - 3);
        const std::string cut = file + ".cut.dcm";
        {
            // The inner block closes the stream, so all bytes are in the file before the reads
            // below open it.
            std::ofstream o(cut, std::ios::binary);
            o.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        for (Int16 page : {Int16(0), Int16(frames - 1), Int16(-1)}) {
            // Starting from zero lets the check after the call show that a failed read hands out
            // no DIB.
            HGLOBAL dib = 0;
            EXPECT_EQ(dcm().readfiledib(cut.c_str(), 0, 0, page, &dib, 0, nullptr, 0), -1) << page;
            EXPECT_EQ(dib, HGLOBAL(0));
        }
    }
}

TEST(HostRead, FramesFromMemoryAndAsBitmaps) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom()) GTEST_SKIP() << "pydicom missing";
    Decoded d;
    const std::string file = make("memory", "rows=6 cols=8 frames=2 syntax=implicit", &d);
    ASSERT_EQ(d.frames, 2);
    std::vector<unsigned char> bytes = readAll(file);
    HGLOBAL dib = 0;
    ASSERT_EQ(dcm().readfiledibstream(bytes.data(), Int32(bytes.size()), 0, 0, 1, &dib, 0, nullptr, 0), 1);
    // Column 7 of row 5 is the last pixel of the 8 by 6 frame, so a wrong row length or frame
    // offset would show here.
    EXPECT_EQ(DibView(dib).index(7, 5), unsigned(d.value(1, 5, 7)));
    GlobalFree(dib);

    Uint32 ddb = 0, pal = 0;
    ASSERT_EQ(dcm().readfilestream(bytes.data(), Int32(bytes.size()), 0, 0, 0, &ddb, &pal, 0, nullptr, 0), 1);
    ASSERT_NE(ddb, 0u);
    const long v = d.value(0, 2, 3);
    EXPECT_EQ(PlatGetBitmapPixel(ddb, 3, 2), COLORREF(v | v << 8 | v << 16));
    DeleteObject(ddb);
    if (pal) DeleteObject(pal);

    HGLOBAL h = dcm().handlefromstream(bytes.data(), Int32(bytes.size()));
    ASSERT_NE(h, HGLOBAL(0));
    Int16 w = 0, ht = 0, bits = 0, planes = -1, colours = 0, frames = 0;
    // A DICOM code string has at most 16 characters, which with the closing null makes 17.
    char pi[17] = {};
    ASSERT_EQ(dcm().handlereturninfo(h, pi, &w, &ht, &bits, &planes, &colours, &frames, 0), 1);
    EXPECT_STREQ(pi, "MONOCHROME2");
    EXPECT_EQ(w, 8);
    EXPECT_EQ(ht, 6);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(colours, 256);
    EXPECT_EQ(frames, 2);
    // Loading keeps the frames in the handle, scaled by the storage scaling.
    ASSERT_EQ(dcm().handle_setstoragescaling(h, 3, 50, 50), 1);
    // The scaling has to be set before the frames are loaded, because it acts on what the handle
    // stores. At 50 percent each way, 8 by 6 becomes 4 by 3. The result is the number of frames
    // loaded.
    ASSERT_EQ(dcm().loadframes(h), 2);
    HGLOBAL kept = dcm().handlereaddib(h, 1, 0);
    ASSERT_NE(kept, HGLOBAL(0));
    EXPECT_EQ(DibView(kept).width(), 4);
    EXPECT_EQ(DibView(kept).height(), 3);
    // Kept frames have no fallback: an index past the end gives a null handle, unlike a page
    // number past the end in readfiledib, which gives frame 0.
    EXPECT_EQ(dcm().handlereaddib(h, 2, 0), HGLOBAL(0));
    EXPECT_EQ(dcm().handledestroy(h), 1);
}

TEST(HostRead, OutputScalingInTheFourModes) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom()) GTEST_SKIP() << "pydicom missing";
    const std::string file = make("scaled", "rows=40 cols=64");
    // From 64 by 40 pixels: mode 1 takes both sizes as given; mode 2 takes a width of 32 and
    // derives the height, 40 * 32 / 64 = 20; mode 3 takes a percentage per axis, giving 32 and 10;
    // mode 4 applies 50 percent to both. Mode 0 ignores its numbers.
    struct ScaleCase {
        Int16 mode, x, y;
        int w, h;
    } cases[] = {{1, 10, 7, 10, 7}, {2, 32, 0, 32, 20}, {3, 50, 25, 32, 10}, {4, 50, 0, 32, 20}, {0, 5, 5, 64, 40}};
    // One handle serves all cases, so each setting must replace the one before it. The closing
    // mode 0 case shows that scaling can be switched off again.
    HGLOBAL h = dcm().handlefromfile(file.c_str());
    ASSERT_NE(h, HGLOBAL(0));
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(dcm().handle_setoutputscaling(h, c.mode, c.x, c.y), 1);
        HGLOBAL dib = 0;
        ASSERT_EQ(dcm().readfiledib_handle(h, 0, 0, 0, &dib, 0, nullptr, 0), 1);
        EXPECT_EQ(DibView(dib).width(), c.w);
        EXPECT_EQ(DibView(dib).height(), c.h);
        GlobalFree(dib);
    }
    dcm().handledestroy(h);
}

TEST(HostRead, DepthsAreChangedOnlyWhenDithering) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom()) GTEST_SKIP() << "pydicom missing";
    const std::string file = make("depths", "rows=8 cols=8");
    // Without dithering the requested resolution has no effect and the image stays at 8 bits, for
    // 1 as well as for 24. With it, the DIB has the depth asked for.
    struct DepthCase {
        Int16 resolution, dither;
        int bits;
    } cases[] = {{1, 0, 8}, {1, 1, 1}, {4, 1, 4}, {24, 1, 24}, {8, 1, 8}, {24, 0, 8}};
    HGLOBAL h = dcm().handlefromfile(file.c_str());
    ASSERT_NE(h, HGLOBAL(0));
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.resolution) + "/" + std::to_string(c.dither));
        HGLOBAL dib = 0;
        ASSERT_EQ(dcm().readfiledib(file.c_str(), c.resolution, c.dither, 0, &dib, 0, nullptr, 0), 1);
        EXPECT_EQ(DibView(dib).bits(), c.bits);
        GlobalFree(dib);
        // The series reader over a handle: the first frame through the DIB callback.
        Collected got;
        // A fresh Collected for each case keeps the count at one and frees the DIB when the pass
        // ends.
        collecting = &got;
        ASSERT_EQ(dcm().readfiledibseries_handle(h, c.resolution, c.dither, 77, collectDib, 0), 1);
        ASSERT_EQ(got.dibs.size(), 1u);
        EXPECT_EQ(DibView(got.dibs[0]).bits(), c.bits);
    }
    dcm().handledestroy(h);
}

TEST(HostRead, FailureRoadsGiveTheirResults) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom()) GTEST_SKIP() << "pydicom missing";
    struct FailCase {
        const char* name;
        const char* args;
        // True cases must still give a handle, so a host can open such a file and learn of the
        // failure only when it reads pixels.
        bool handleMade;  // the description reads, the pixels do not
    } cases[] = {
        {"nopixels", "omit=PixelData", false},
        {"ybr_plain", "pi=YBR_FULL", true},
        {"rgb_planar2", "pi=RGB planar=2", true},
        {"shortlut", "pi='PALETTE COLOR' lut=8 shortlut=1", true},
        {"segmented", "pi='PALETTE COLOR' lut=segmented", true},
        {"palette16", "pi='PALETTE COLOR' lut=16 ba=16", true},
        {"onebit", "ba=8 bs=1 hb=0", true},
        {"rgb_noplanar", "pi=RGB omit=PlanarConfiguration", true},
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (const FailCase& c : cases) files.emplace_back(c.name, c.args);
    // The files are made without having pydicom decode them, since only the results of the exports
    // matter here.
    ASSERT_TRUE(makeAll(files, nullptr));
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = fileOf(c.name);
        HGLOBAL dib = 0;
        EXPECT_EQ(dcm().readfiledib(file.c_str(), 0, 0, 0, &dib, 0, nullptr, 0), -1);
        EXPECT_EQ(dib, HGLOBAL(0));
        HGLOBAL h = dcm().handlefromfile(file.c_str());
        EXPECT_EQ(h != 0, c.handleMade);
        if (h) {
            EXPECT_EQ(dcm().handledestroy(h), 1);
        }
    }
    // A truncated file, a missing one, memory of nothing and a bad handle.
    const std::string whole = make("whole", "rows=20 cols=20");
    std::vector<unsigned char> bytes = readAll(whole);
    // The image has 400 bytes of pixels, so removing 100 from the end leaves the header whole and
    // the pixel data short.
    bytes.resize(bytes.size() - 100);
    HGLOBAL dib = 0;
    EXPECT_EQ(dcm().readfiledibstream(bytes.data(), Int32(bytes.size()), 0, 0, 0, &dib, 0, nullptr, 0), -1);
    EXPECT_EQ(dcm().readfiledib((scratch() + "/missing.dcm").c_str(), 0, 0, 0, &dib, 0, nullptr, 0), -1);
    EXPECT_EQ(dcm().handlefromstream(nullptr, 10), HGLOBAL(0));
    // A valid, zero-filled memory block that the library did not create. Both calls must refuse it
    // and leave it allocated, since the test frees it afterwards.
    HGLOBAL foreign = GlobalAlloc(GHND, 4096);
    EXPECT_EQ(dcm().readfiledib_handle(foreign, 0, 0, 0, &dib, 0, nullptr, 0), -1);
    EXPECT_EQ(dcm().handledestroy(foreign), -1);
    EXPECT_EQ(dcm().handlereturninfo(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), -1);
    GlobalFree(foreign);
}
