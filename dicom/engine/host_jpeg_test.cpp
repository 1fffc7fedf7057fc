// JPEG frames read through the exports, as a host loads the library: DCMTK's
// baseline files (grey, MONOCHROME1, YBR_FULL_422 colour, fragments, several
// frames in one fragment) against what libjpeg decodes through Pillow; the
// choice of JPEG by the pixel data, not by Lossy Image Compression; broken
// frames failing their own reads and series reads; a cancelled decoding; one
// frame of many read alone from DCMTK's multi-frame files (with and without an
// offset table, in small fragments) and from files whose offset table
// (entries inside fragments, past the file, not ascending) or fragments do
// not place the frames, against dcmj2pnm's decoding of it and a
// read of every frame, with the progress of that read.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dicom/engine/test_host.h"

using namespace hosttest;

namespace {

// Runs in two passes, chosen by the second argument. "native" writes plain files plus .raw files
// of their values as 32-bit integers; any other word takes the branch that needs the JPEG files
// dcmcjpeg makes in between, writes the decoded values as .raw and derives the damaged or
// rearranged variants. An offset counts the 8 header bytes of the items before it: fragments of
// 1000 and 1200 bytes put the second and third frames at 1008 and 2216.
const char kScript[] = R"PY(
import sys
import numpy as np
import pydicom
from pydicom.encaps import encapsulate
import dicomfixtures as fx
from dicomfixtures import even, new_file
d = sys.argv[1]

def native(name, photometric, frames, rows, cols, samples, arr, lossy=None):
    ds = new_file(name, "1.2.840.10008.5.1.4.1.1.7", "1.2.3.4.9." + str(len(name)))
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = photometric
    ds.Rows, ds.Columns = rows, cols
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    if samples > 1:
        ds.PlanarConfiguration = 0
    if lossy is not None:
        ds.LossyImageCompression = lossy
    ds.PixelData = arr.astype(np.uint8).tobytes()
    ds["PixelData"].VR = "OB"
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(d + "/" + name + ".dcm", write_like_original=False)
    np.asarray(arr, dtype="<i4").tofile(d + "/" + name + ".raw")

def frames_of(name, n):
    ds = pydicom.dcmread(d + "/" + name + ".dcm")
    return ds, fx.frames(ds, n)

def decoded(name, n):
    fx.decoded(frames_of(name, n)[1]).tofile(d + "/" + name + ".raw")

def variant(name, suffix, change):
    ds = pydicom.dcmread(d + "/" + name + ".dcm")
    change(ds)
    ds.save_as(d + "/" + name + suffix + ".dcm")

def items(bot, fragments):
    out = b"\xfe\xff\x00\xe0" + (4 * len(bot)).to_bytes(4, "little")
    out += b"".join(o.to_bytes(4, "little") for o in bot)
    for f in fragments:
        out += b"\xfe\xff\x00\xe0" + len(f).to_bytes(4, "little") + f
    return out + b"\xfe\xff\xdd\xe0\0\0\0\0"

step = sys.argv[2]
if step == "native":
    y, x = np.mgrid[0:48, 0:40]
    grey = np.stack([(x * 5 + y * 3 + f * 40) % 256 for f in range(3)])
    native("grey", "MONOCHROME2", 3, 48, 40, 1, grey)
    native("grey1", "MONOCHROME1", 3, 48, 40, 1, grey)
    # Plain pixels that say they were once lossy compressed, one starting
    # with the bytes of a start-of-image.
    g = grey[:1].copy()
    g[0, 0, 0], g[0, 0, 1] = 0xFF, 0xD8
    native("lossyplain", "MONOCHROME2", 1, 48, 40, 1, g, lossy="01")
    y, x = np.mgrid[0:32, 0:48]
    rgb = np.stack([np.stack([(x * 5 + f * 60) % 256, y * 7, (x + y) * 3], axis=-1) for f in range(2)])
    native("colour", "RGB", 2, 32, 48, 3, rgb)
    rng = np.random.default_rng(28)
    y, x = np.mgrid[0:72, 0:64]
    many = np.stack([(x * 3 + y * (f + 1) + rng.integers(0, 60, (72, 64))) % 256 for f in range(10)])
    native("many", "MONOCHROME2", 10, 72, 64, 1, many)
    y, x = np.mgrid[0:32, 0:40]
    rgb = np.stack([np.stack([(x * 6 + f * 50) % 256, (y * 7 + f * 20) % 256, (x + y) * 3 % 256], axis=-1)
                    for f in range(4)])
    native("rgbmany", "RGB", 4, 32, 40, 3, rgb)
else:
    for name, n in (("jgrey", 3), ("jgrey1", 3), ("jfrag", 3), ("jcolour", 2)):
        decoded(name, n)
    ds, fr = frames_of("jgrey", 3)
    variant("jgrey", "_one", lambda v: setattr(v, "PixelData", encapsulate([even(b"".join(fr))])))
    variant("jgrey", "_lossy00", lambda v: setattr(v, "LossyImageCompression", "00"))
    variant("jgrey", "_trunc", lambda v: setattr(v, "PixelData", encapsulate(
        [fr[0], fr[1], even(fr[2][: len(fr[2]) // 2])])))
    variant("jgrey", "_missing", lambda v: setattr(v, "NumberOfFrames", 4))
    variant("jgrey", "_rows", lambda v: setattr(v, "Rows", v.Rows - 2))
    variant("jgrey", "_sof", lambda v: setattr(v, "PixelData", encapsulate(
        [fr[0], fr[1].replace(b"\xff\xc0", b"\xff\xc3", 1), fr[2]])))
    ds, fr = frames_of("j_bot", 10)
    fr = [even(f) for f in fr]
    offsets = [sum(len(f) + 8 for f in fr[:i]) for i in range(10)]
    # An offset table whose entries lie inside the fragments: the fragments'
    # own starts place the frames.
    variant("j_bot", "_lie", lambda v: setattr(v, "PixelData", items([o + 2 for o in offsets], fr)))
    # Tables whose last entry lies past the file, or below the one before.
    variant("j_bot", "_past", lambda v: setattr(v, "PixelData", items(offsets[:-1] + [0x10000000], fr)))
    variant("j_bot", "_down", lambda v: setattr(v, "PixelData", items(offsets[:-1] + [offsets[-2] - 8], fr)))
    # One entry per fragment, fewer fragments than frames: two frames share
    # the first fragment, so only the first frame is placed by the list.
    joined = [fr[0] + fr[1]] + fr[2:]
    variant("j_bot", "_joined", lambda v: setattr(v, "PixelData", items(
        [sum(len(f) + 8 for f in joined[:i]) for i in range(len(joined))], joined)))
    # All frames cut into fragments of 700 bytes, no offset table: the
    # streams' markers place the frames.
    data = b"".join(fr)
    variant("j_bot", "_cut", lambda v: setattr(v, "PixelData", items(
        [], [data[i:i + 700] for i in range(0, len(data), 700)])))
    # Bytes between the streams, which a decoding of every frame passes over.
    variant("j_bot", "_gap", lambda v: setattr(v, "PixelData", items([], [even(b"\x01\x02".join(fr))])))
)PY";

// Builds the fixtures in its constructor, in an order that matters: plain files, then dcmcjpeg's
// JPEG files from them, then the variants of those. An early return leaves ok false and why
// holding the reason, which the tests show when they skip.
struct Files {
    bool ok = false;
    std::string why;
    Files() {
        // Checked before anything is written, so a machine without the tools skips at once instead
        // of stopping halfway through the fixtures.
        if (!havePydicom() || !qxtest::haveTool("dcmcjpeg") || !qxtest::haveTool("dcmj2pnm")) {
            why = "pydicom or DCMTK missing";
            return;
        }
        why = runScript("jpegfixtures.py", kScript, "native");
        if (!why.empty()) return;
        // +eb encodes baseline JPEG, -ot leaves the offset table empty and +fs 1 limits fragments
        // to 1 kbyte, which cuts a larger frame into several. The j_ and jc_ names thus cover the
        // pairings of table or no table with whole or cut frames.
        const char* const commands[] = {"dcmcjpeg +eb grey.dcm jgrey.dcm", "dcmcjpeg +eb grey1.dcm jgrey1.dcm",
                                        "dcmcjpeg +eb +fs 1 grey.dcm jfrag.dcm",
                                        "dcmcjpeg +eb colour.dcm jcolour.dcm",
                                        "dcmcjpeg +eb many.dcm j_bot.dcm",
                                        "dcmcjpeg +eb -ot many.dcm j_nobot.dcm",
                                        "dcmcjpeg +eb +fs 1 many.dcm j_fs.dcm",
                                        "dcmcjpeg +eb -ot +fs 1 many.dcm j_fsnobot.dcm",
                                        "dcmcjpeg +eb rgbmany.dcm jc_bot.dcm",
                                        "dcmcjpeg +eb -ot +fs 1 rgbmany.dcm jc_fsnobot.dcm"};
        for (const char* c : commands) {
            int status = 0;
            // The cd is part of each command line because the file names in the list are bare.
            // Folding stderr into the output lets why carry dcmcjpeg's own message.
            const std::string out = qxtest::runCommand("cd " + scratch() + " && " + c + " 2>&1", status);
            if (status != 0) {
                why = std::string(c) + ": " + out;
                return;
            }
        }
        // Must follow the commands: this pass opens jgrey, jgrey1, jfrag, jcolour and j_bot, which
        // they have just written.
        why = runScript("jpegfixtures.py", kScript, "jpeg");
        // runScript's text is empty on success, so the same string serves as result and as reason
        // for skipping.
        ok = why.empty();
    }
};

// The local static is built at the first call and shared by the tests after it. A failed build is
// remembered too, so later tests skip with the same reason rather than trying again. Tests must
// leave the files as they are, since others read them.
const Files& files() {
    static Files f;
    return f;
}

std::string fileOf(const std::string& name) { return scratch() + "/" + name + ".dcm"; }

// A macro and not a function, because ASSERT_TRUE and GTEST_SKIP return from the function they
// stand in, which has to be the test body. A library that does not load is a failure; fixtures
// that could not be made are just a skip.
#define REQUIRE_FILES()                                                \
    do {                                                               \
        ASSERT_TRUE(dcm().ok) << "library not loaded";                 \
        if (!files().ok) GTEST_SKIP() << files().why;                  \
    } while (0)

// One file and what its frames should look like. The oracle names a .raw file and may differ from
// the file, so that variants holding the same streams share the values of the file they came from.
struct JpegCase {
    const char* file;
    const char* oracle;  // values decoded from the same frames
    int frames, rows, cols;
    // colour means three values per pixel and a 24-bit DIB instead of an 8-bit one. inverted means
    // that the stored values run from white to black, so the expected grey is 255 minus the value.
    bool colour, inverted;
};

TEST(HostJpeg, FramesAreWhatLibjpegDecodesMappedToTheirCells) {
    REQUIRE_FILES();
    // Two entries contradict their own Lossy Image Compression: jgrey_lossy00 says 00 but holds
    // JPEG, lossyplain says 01 and begins with FF D8 but holds plain pixels. Both must read by
    // what the pixel data is. jgrey_one has its three streams in a single fragment and so shares
    // jgrey's values.
    const JpegCase cases[] = {
        {"jgrey", "jgrey", 3, 48, 40, false, false},       {"jgrey1", "jgrey1", 3, 48, 40, false, true},
        {"jfrag", "jfrag", 3, 48, 40, false, false},       {"jgrey_one", "jgrey", 3, 48, 40, false, false},
        {"jgrey_lossy00", "jgrey", 3, 48, 40, false, false}, {"jcolour", "jcolour", 2, 32, 48, true, false},
        {"lossyplain", "lossyplain", 1, 48, 40, false, false},
    };
    for (const JpegCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<Int32> values = rawValues(c.oracle);
        // Guards the indexing below, which does not check bounds. For jcolour the count is 2 * 32
        // * 48 * 3 = 9216; a .raw file that could not be read or has another shape stops here.
        ASSERT_EQ(values.size(), size_t(c.frames) * c.rows * c.cols * (c.colour ? 3 : 1));
        for (int page = 0; page < c.frames; ++page) {
            SCOPED_TRACE(page);
            HGLOBAL dib = 0;
            ASSERT_EQ(dcm().readfiledib(fileOf(c.file).c_str(), 0, 0, Int16(page), &dib, 0, nullptr, 0), 1);
            ASSERT_NE(dib, HGLOBAL(0));
            {
                // The view points into the DIB, so it lives in a block of its own that ends before
                // GlobalFree.
                DibView v(dib);
                ASSERT_EQ(v.width(), c.cols);
                ASSERT_EQ(v.height(), c.rows);
                ASSERT_EQ(v.bits(), c.colour ? 24 : 8);
                for (int y = 0; y < c.rows; ++y)
                    for (int x = 0; x < c.cols; ++x) {
                        // Pixel number across all frames, which lie one after another in the .raw
                        // file. Page 1, row 2, column 3 of the 48 by 40 files gives (1 * 48 + 2) *
                        // 40 + 3 = 2003. Colour multiplies this by 3 to reach the red value.
                        const size_t i = (size_t(page) * c.rows + y) * c.cols + x;
                        uint32_t want;
                        if (c.colour) {
                            // Packs the samples in the order DibView::rgb returns them, red in the
                            // high byte: 10, 20, 30 become 0x0A141E.
                            want = uint32_t(values[3 * i]) << 16 | uint32_t(values[3 * i + 1]) << 8 |
                                   uint32_t(values[3 * i + 2]);
                        } else {
                            // Grey is compared through the colour it shows, not its index, so the
                            // mapping of MONOCHROME1 is tested as well. A stored 55 in jgrey1 is
                            // expected as 200, which is 0xC8C8C8.
                            const uint32_t g = uint32_t(c.inverted ? 255 - values[i] : values[i]);
                            want = g << 16 | g << 8 | g;
                        }
                        // ASSERT rather than EXPECT, so a wrong frame gives one message with its
                        // first differing pixel and not one for each pixel.
                        ASSERT_EQ(v.rgb(x, y), want) << x << "," << y;
                    }
            }
            GlobalFree(dib);
        }
    }
}

// Where takeDib puts the handles; the callback gets no pointer of the test's own, so a global has
// to carry it. Set it before a call that may run the callback and clear it afterwards, as it
// points to a local vector of the test.
std::vector<Int32>* handedDibs = nullptr;
Int16 takeDib(Int16, Int32, Int32 dib) {
    // Kept as the Int32 it arrives as, zeros included. Freeing is left to the test that owns the
    // vector.
    handedDibs->push_back(dib);
    return 1;
}

// A broken frame fails its own read and every read of all frames; the other
// frames of the file read as they are.
TEST(HostJpeg, BrokenFramesFailTheirOwnReadAndSeriesReadsAndHandNoDib) {
    REQUIRE_FILES();
    // Pages to read and the one expected to fail. jgrey_trunc has half of its last stream,
    // jgrey_missing claims four frames but holds three streams, jgrey_rows states 46 rows while
    // the streams have 48, so that no frame fits, and jgrey_sof has the frame header marker of its
    // second stream changed from FF C0 to FF C3.
    struct BrokenCase {
        const char* file;
        std::vector<int> pages;
        int broken;  // -1: every frame
    } cases[] = {{"jgrey_trunc", {0, 1, 2}, 2},
                 {"jgrey_missing", {0, 1, 2, 3}, 3},
                 {"jgrey_rows", {0, 1, 2}, -1},
                 {"jgrey_sof", {0, 1, 2}, 1}};
    const std::vector<Int32> values = rawValues("jgrey");
    ASSERT_EQ(values.size(), size_t(3) * 48 * 40);
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.file);
        for (int page : c.pages) {
            SCOPED_TRACE(page);
            HGLOBAL dib = 0;
            const bool broken = c.broken < 0 || page == c.broken;
            // A broken frame must give -1 and leave the handle at 0; its neighbours must still
            // give 1. In jgrey_trunc that means 1, 1, -1 for pages 0, 1, 2.
            ASSERT_EQ(dcm().readfiledib(fileOf(c.file).c_str(), 0, 0, Int16(page), &dib, 0, nullptr, 0),
                      broken ? -1 : 1);
            if (broken) {
                EXPECT_EQ(dib, HGLOBAL(0));
                // The EXPECT above does not leave the test, so a DIB handed out against the rule
                // is still released.
                if (dib) GlobalFree(dib);
                continue;
            }
            {
                DibView v(dib);
                // The intact frames keep jgrey's own size and values in every variant that has
                // any, which is why one oracle, read before the loop, is enough.
                ASSERT_EQ(v.width(), 40);
                ASSERT_EQ(v.height(), 48);
                for (int y = 0; y < 48; ++y)
                    for (int x = 0; x < 40; ++x)
                        ASSERT_EQ(Int32(v.index(x, y)), values[(size_t(page) * 48 + y) * 40 + x]) << x << "," << y;
            }
            GlobalFree(dib);
        }
        std::vector<Int32> handed;
        handedDibs = &handed;
        // One bad frame makes the whole series read fail, whichever frame it is: in jgrey_missing
        // the first three would read well alone.
        EXPECT_EQ(dcm().readfiledibseries(fileOf(c.file).c_str(), 0, 0, 0, takeDib, 0), -1);
        handedDibs = nullptr;
        // The callback may be called or not when the series fails; what counts is that no call
        // brings a DIB. An empty list therefore passes.
        for (Int32 d : handed) EXPECT_EQ(d, 0);
    }
}

// The list that the progress callbacks append to, handed over by a global for the same reason as
// handedDibs. It has to be set while a read with one of those callbacks runs.
std::vector<Int16>* calls = nullptr;
// Answering 0 asks the library to stop; the percentage is noted first, so the test can tell that
// the callback was asked at all.
Int16 cancelAtOnce(Int16 pct, Int32) {
    calls->push_back(pct);
    return 0;
}

// Asks for page 1 and cancels at the first report. The read still counts as a success and returns
// a DIB, whose pixels all have index 0 because that frame had not been decoded.
TEST(HostJpeg, ACancelledDecodingStillDeliversTheFramesNotDecodedAsCellZero) {
    REQUIRE_FILES();
    std::vector<Int16> seen;
    calls = &seen;
    HGLOBAL dib = 0;
    EXPECT_EQ(dcm().readfiledib(fileOf("jgrey").c_str(), 0, 0, 1, &dib, 0, cancelAtOnce, 0), 1);
    calls = nullptr;
    ASSERT_NE(dib, HGLOBAL(0));
    // Shows that a report was made and refused. Without it, the zeros below could not be put down
    // to the cancel.
    EXPECT_FALSE(seen.empty());
    {
        DibView v(dib);
        for (int y = 0; y < v.height(); ++y)
            for (int x = 0; x < v.width(); ++x) ASSERT_EQ(v.index(x, y), 0u);
    }
    GlobalFree(dib);
}

// An image that dcmj2pnm wrote. channels is 1 for grey and 3 for colour; 0 marks an empty result,
// for which oracleFrame fills in why.
struct Pnm {
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> pixels;
    std::string why;  // of an empty one
};

// A binary PGM or PPM of 8-bit samples; empty when it is not one.
Pnm readPnm(const std::string& path) {
    Pnm p;
    const std::vector<unsigned char> b = readAll(path);
    // P5 is binary grey and P6 binary colour. Anything else, also a file too short to hold the two
    // letters, returns with channels still 0.
    if (b.size() < 2 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) return p;
    size_t i = 2;
    int fields[3] = {0, 0, 0};
    // Reads width, height and largest value in that order, skipping white space and # comments
    // before each. A header that ends early leaves the remaining fields 0, which the check of the
    // largest value then rejects.
    for (int& f : fields) {
        while (i < b.size() && (std::isspace(b[i]) || b[i] == '#')) {
            if (b[i] == '#')
                while (i < b.size() && b[i] != '\n') ++i;
            else
                ++i;
        }
        while (i < b.size() && std::isdigit(b[i])) f = f * 10 + (b[i++] - '0');
    }
    // Exactly one white space byte separates the header from the pixels, and the pixels may
    // themselves hold bytes that look like white space. In "P5 40 48 255 " the index stops at 12
    // and the pixels start at 13.
    ++i;
    const int channels = b[1] == '5' ? 1 : 3;
    // A largest value of 255 means one byte per sample. The size is checked before the pixels are
    // copied: a 40 by 48 colour image needs 5760 bytes after its header.
    if (fields[2] != 255 || b.size() < i + size_t(fields[0]) * fields[1] * channels) return p;
    p.width = fields[0];
    p.height = fields[1];
    p.channels = channels;
    p.pixels.assign(b.begin() + std::ptrdiff_t(i), b.end());
    return p;
}

// dcmj2pnm's decoding of frame `frame` (from 0).
Pnm oracleFrame(const std::string& name, int frame) {
    const std::string out = scratch() + "/" + name + "_" + std::to_string(frame) + ".pnm";
    int status = 0;
    // dcmj2pnm counts frames from 1, so frame 0 is asked for as +F 1. +op writes the binary form
    // that readPnm understands.
    const std::string said = qxtest::runCommand(
        "dcmj2pnm +F " + std::to_string(frame + 1) + " +op " + fileOf(name) + " " + out + " 2>&1", status);
    // The output is read only after a successful exit. Cases with the same oracle write the same
    // file name, and a failed run must not pass off an earlier image as its own.
    Pnm p = status == 0 ? readPnm(out) : Pnm();
    if (!p.channels) p.why = said.empty() ? out + " is no PGM or PPM" : said;
    return p;
}

// Returns 1 to let the decoding go on; otherwise it records as cancelAtOnce does.
Int16 noteProgress(Int16 pct, Int32) {
    calls->push_back(pct);
    return 1;
}

// The pixels of a DIB as the oracle's samples: grey indices, or R,G,B.
std::vector<unsigned char> samplesOf(HGLOBAL dib, int channels) {
    std::vector<unsigned char> s;
    DibView v(dib);
    // An unusable handle gives an empty vector, which cannot equal the pixels of a real frame, so
    // the comparison fails instead of reading through null.
    if (!v.p) return s;
    for (int y = 0; y < v.height(); ++y)
        for (int x = 0; x < v.width(); ++x) {
            if (channels == 1) {
                s.push_back(static_cast<unsigned char>(v.index(x, y)));
            } else {
                // Takes the packed colour apart into the byte order of a PPM: 0x0A141E becomes 10,
                // 20, 30. The casts keep the low byte of each shifted value.
                const uint32_t c = v.rgb(x, y);
                s.push_back(static_cast<unsigned char>(c >> 16));
                s.push_back(static_cast<unsigned char>(c >> 8));
                s.push_back(static_cast<unsigned char>(c));
            }
        }
    return s;
}

// Each frame is obtained five ways: from dcmj2pnm, from one read of all frames, and alone by file
// name, by handle and from memory. Comparing them all with dcmj2pnm's pixels shows both that a
// frame is found at its right place and that the ways agree.
TEST(HostJpeg, EachOfManyFramesIsDcmj2pnmsFrameAndThatOfAReadOfEveryFrame) {
    REQUIRE_FILES();
    // dcmj2pnm places a frame of several fragments by the offset table only;
    // files it cannot read are checked against the same JPEG streams in a
    // file that it can.
    struct FrameCase {
        const char* file;
        const char* oracle;
        int frames, channels;
    } cases[] = {{"j_bot", "j_bot", 10, 1},       {"j_nobot", "j_nobot", 10, 1},   {"j_fs", "j_fs", 10, 1},
                 {"j_fsnobot", "j_fs", 10, 1},    {"j_bot_lie", "j_bot", 10, 1},    {"j_bot_joined", "j_bot", 10, 1},
                 {"j_bot_cut", "j_bot", 10, 1},   {"j_bot_gap", "j_bot", 10, 1},
                 {"j_bot_past", "j_bot", 10, 1},  {"j_bot_down", "j_bot", 10, 1},
                 {"jc_bot", "jc_bot", 4, 3},      {"jc_fsnobot", "jc_bot", 4, 3}};
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = fileOf(c.file);
        HGLOBAL h = dcm().handlefromfile(file.c_str());
        ASSERT_NE(h, HGLOBAL(0));
        std::vector<Int32> all;
        handedDibs = &all;
        ASSERT_EQ(dcm().handleset(h, 0, nullptr, takeDib, nullptr), 1);
        // Page -1 reads all frames. Their DIBs go to the callback set on the handle, so there is
        // no handle variable to pass.
        const Int16 read = dcm().readfiledib_handle(h, 0, 0, -1, nullptr, 0, nullptr, 0);
        // The global is cleared and the handle destroyed before the result is asserted, since a
        // failing ASSERT leaves the test at once.
        handedDibs = nullptr;
        dcm().handledestroy(h);
        // Frees the collected DIBs however the loop body is left, also by a failing ASSERT. It is
        // declared after the vector it refers to and is therefore destroyed before it.
        struct Release {
            std::vector<Int32>& dibs;
            ~Release() {
                for (Int32 d : dibs)
                    if (d) GlobalFree(HGLOBAL(d));
            }
        } release{all};
        ASSERT_EQ(read, 1);
        ASSERT_EQ(all.size(), size_t(c.frames));
        // A new handle, so that the single reads do not start from one that has already read all
        // frames and has a callback set.
        h = dcm().handlefromfile(file.c_str());
        ASSERT_NE(h, HGLOBAL(0));
        const std::vector<unsigned char> bytes = readAll(file);
        for (int k = 0; k < c.frames; ++k) {
            SCOPED_TRACE(k);
            const Pnm want = oracleFrame(c.oracle, k);
            // When dcmj2pnm failed, channels is 0 and this stops the test with its message;
            // otherwise it confirms that grey came as grey and colour as colour.
            ASSERT_EQ(want.channels, c.channels) << want.why;
            const std::vector<unsigned char> whole = samplesOf(HGLOBAL(all[size_t(k)]), c.channels);
            EXPECT_TRUE(whole == want.pixels);
            HGLOBAL byfile = 0, byhandle = 0, bystream = 0;
            ASSERT_EQ(dcm().readfiledib(file.c_str(), 0, 0, Int16(k), &byfile, 0, nullptr, 0), 1);
            ASSERT_EQ(dcm().readfiledib_handle(h, 0, 0, Int16(k), &byhandle, 0, nullptr, 0), 1);
            ASSERT_EQ(dcm().readfiledibstream(const_cast<unsigned char*>(bytes.data()), Int32(bytes.size()), 0, 0,
                                              Int16(k), &bystream, 0, nullptr, 0),
                      1);
            // The size is compared apart from the pixels, because samplesOf returns a flat list in
            // which 64 by 72 and 72 by 64 have the same length.
            for (HGLOBAL dib : {byfile, byhandle, bystream}) {
                DibView v(dib);
                ASSERT_NE(v.p, nullptr);
                EXPECT_EQ(v.width(), want.width);
                EXPECT_EQ(v.height(), want.height);
                EXPECT_TRUE(samplesOf(dib, c.channels) == want.pixels);
            }
            GlobalFree(byfile);
            GlobalFree(byhandle);
            GlobalFree(bystream);
        }
        dcm().handledestroy(h);
    }
}

// A frame decoded alone reports what a decoding of every frame reports: the
// same percentages for the rows of the frames before and after it, and 100.
TEST(HostJpeg, AFrameDecodedAloneReportsTheProgressOfADecodingOfEveryFrame) {
    REQUIRE_FILES();
    // The first, a middle and the last of ten frames: nothing before it, frames on both sides,
    // nothing after it.
    for (int k : {0, 4, 9}) {
        SCOPED_TRACE(k);
        std::vector<Int16> seen[2];
        const char* names[2] = {"j_fs", "j_bot_gap"};  // frames placed, and decoded all but the first
        for (int n = 0; n < 2; ++n) {
            calls = &seen[n];
            HGLOBAL dib = 0;
            ASSERT_EQ(dcm().readfiledib(fileOf(names[n]).c_str(), 0, 0, Int16(k), &dib, 0, noteProgress, 0), 1);
            calls = nullptr;
            GlobalFree(dib);
        }
        // back() on an empty vector is undefined, so this has to be an ASSERT.
        ASSERT_FALSE(seen[0].empty());
        EXPECT_EQ(seen[0].back(), 100);
        // Compares the whole sequences, so an extra, lost or repeated percentage fails as well as
        // a different one.
        EXPECT_EQ(seen[0], seen[1]);
    }
}

Int16 cancelAtThird(Int16 pct, Int32) {
    calls->push_back(pct);
    // Refuses the third report and no other. Later reports are answered with 1 and still noted, so
    // a run that goes on for longer shows up as a longer list.
    return calls->size() == 3 ? 0 : 1;
}

// A cancel in the rows of a frame before the one decoded alone ends the run
// where a decoding of every frame ends it: after that frame's rows, with the
// same percentages heard.
TEST(HostJpeg, ACancelBeforeAFrameDecodedAloneEndsWhereADecodingOfEveryFrameEnds) {
    REQUIRE_FILES();
    // Frames 4 and 9 have frames before them whose rows are reported, which gives the third report
    // a chance to fall there; frame 0 has none.
    for (int k : {4, 9}) {
        SCOPED_TRACE(k);
        std::vector<Int16> seen[2];
        const char* names[2] = {"j_fs", "j_bot_gap"};
        for (int n = 0; n < 2; ++n) {
            calls = &seen[n];
            HGLOBAL dib = 0;
            // The result is left unchecked and the DIB may be 0, as the test is about where the
            // reports end.
            dcm().readfiledib(fileOf(names[n]).c_str(), 0, 0, Int16(k), &dib, 0, cancelAtThird, 0);
            calls = nullptr;
            if (dib) GlobalFree(dib);
        }
        // Fewer than three reports would mean that the cancel was not reached and the comparison
        // said nothing about it.
        EXPECT_GE(seen[0].size(), 3u);
        EXPECT_EQ(seen[0], seen[1]);
    }
}

}  // namespace
