// One JPEG frame of many read through the exports, as a host loads the
// library: DCMTK's multi-frame baseline files with and without an offset
// table and in small fragments, and files whose offset table or fragments do
// not place the frames; each frame against dcmj2pnm's decoding of it and the
// same frame of a read of every frame, with the progress of that read.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "dicom/engine/test_host.h"

using namespace hosttest;

namespace {

// Run twice, like a program with two commands. "native" writes ten grey frames and four colour
// ones; the noise has a fixed seed, so the pixels are the same on each run. The other pass takes
// the streams out of j_bot.dcm and wraps them anew: j_liebot has all offsets 2 too high, j_joined
// has nine fragments and nine offsets for ten frames. No values are saved, since dcmj2pnm supplies
// the expected pixels.
const char kScript[] = R"PY(
import sys
import numpy as np
import pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.encaps import encapsulate, generate_pixel_data_frame
from pydicom.uid import ExplicitVRLittleEndian
d = sys.argv[1]

def native(name, photometric, arr):
    frames, rows, cols = arr.shape[:3]
    samples = 1 if arr.ndim == 3 else 3
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.3.4.28." + str(len(name))
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(name, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = photometric
    ds.Rows, ds.Columns, ds.NumberOfFrames = rows, cols, frames
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    if samples > 1:
        ds.PlanarConfiguration = 0
    ds.PixelData = arr.astype(np.uint8).tobytes()
    ds["PixelData"].VR = "OB"
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(d + "/" + name + ".dcm", write_like_original=False)

def even(b):
    return b + b"\0" * (len(b) % 2)

def items(bot, fragments):
    out = b"\xfe\xff\x00\xe0" + (4 * len(bot)).to_bytes(4, "little")
    out += b"".join(o.to_bytes(4, "little") for o in bot)
    for f in fragments:
        out += b"\xfe\xff\x00\xe0" + len(f).to_bytes(4, "little") + f
    return out + b"\xfe\xff\xdd\xe0\0\0\0\0"

def variant(src, name, bot, fragments):
    ds = pydicom.dcmread(d + "/" + src + ".dcm")
    ds.PixelData = items(bot, fragments)
    ds.save_as(d + "/" + name + ".dcm")

if sys.argv[2] == "native":
    rng = np.random.default_rng(28)
    y, x = np.mgrid[0:72, 0:64]
    grey = np.stack([(x * 3 + y * (f + 1) + rng.integers(0, 60, (72, 64))) % 256 for f in range(10)])
    native("many", "MONOCHROME2", grey)
    y, x = np.mgrid[0:32, 0:40]
    rgb = np.stack([np.stack([(x * 6 + f * 50) % 256, (y * 7 + f * 20) % 256, (x + y) * 3 % 256], axis=-1)
                    for f in range(4)])
    native("rgbmany", "RGB", rgb)
else:
    ds = pydicom.dcmread(d + "/j_bot.dcm")
    fr = [even(bytes(f)) for f in generate_pixel_data_frame(ds.PixelData, 10)]
    sizes = [len(f) + 8 for f in fr]
    offsets = [sum(sizes[:i]) for i in range(10)]
    # An offset table whose entries lie inside the fragments: the fragments'
    # own starts place the frames.
    variant("j_bot", "j_liebot", [o + 2 for o in offsets], fr)
    # One entry per fragment, fewer fragments than frames: two frames share
    # the first fragment, so only the first frame is placed by the list.
    joined = [fr[0] + fr[1]] + fr[2:]
    variant("j_bot", "j_joined", [sum(len(f) + 8 for f in joined[:i]) for i in range(len(joined))], joined)
)PY";

// What readPnm makes of one output file of dcmj2pnm. Test channels to see whether it holds an
// image: it stays 0 until the header and the size have been accepted.
struct Pnm {
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> pixels;
    std::string why;  // of an empty one
};

// A binary PGM or PPM of 8-bit samples; empty when it is not one.
Pnm readPnm(const std::string& path) {
    Pnm p;
    const std::vector<unsigned char> b = readAll(path);
    // The length is tested first, so that an empty or unreadable file does not lead to reading its
    // first two bytes.
    if (b.size() < 2 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) return p;
    size_t i = 2;
    int fields[3] = {0, 0, 0};
    // The numbers are width, height and largest sample value. Comments run to the end of their
    // line and may stand before any of them; digits are gathered one by one, 7 then 2 giving 7 *
    // 10 + 2 = 72.
    for (int& f : fields) {
        while (i < b.size() && (std::isspace(b[i]) || b[i] == '#')) {
            if (b[i] == '#')
                while (i < b.size() && b[i] != '\n') ++i;
            else
                ++i;
        }
        while (i < b.size() && std::isdigit(b[i])) f = f * 10 + (b[i++] - '0');
    }
    // Steps over the one separator after the last number. Skipping further white space here would
    // swallow dark pixels whose value happens to be that of a blank or a line feed.
    ++i;
    const int channels = b[1] == '5' ? 1 : 3;
    // Rejects samples wider than a byte and files cut short. A grey frame of 64 by 72 needs 4608
    // bytes behind the header, a colour one of 40 by 32 needs 3840.
    if (fields[2] != 255 || b.size() < i + size_t(fields[0]) * fields[1] * channels) return p;
    p.width = fields[0];
    p.height = fields[1];
    p.channels = channels;
    p.pixels.assign(b.begin() + std::ptrdiff_t(i), b.end());
    return p;
}

// Makes the files this test reads, one stage feeding the next: script, dcmcjpeg, script again. The
// first stage that fails ends the work with its message in why. The unnamed namespace keeps this
// type apart from others called Files in the same program.
struct Files {
    bool ok = false;
    std::string why;
    Files() {
        if (!havePydicom() || !qxtest::haveTool("dcmcjpeg") || !qxtest::haveTool("dcmj2pnm")) {
            why = "pydicom or DCMTK missing";
            return;
        }
        why = runScript("jpegframes.py", kScript, "native");
        if (!why.empty()) return;
        // The options form a small grid: with or without an offset table (-ot leaves it empty),
        // and whole frames or fragments of at most 1 kbyte (+fs 1). The grey source goes through
        // all four pairings, the colour source through the two extremes.
        const char* const commands[] = {
            "dcmcjpeg +eb many.dcm j_bot.dcm",           "dcmcjpeg +eb -ot many.dcm j_nobot.dcm",
            "dcmcjpeg +eb +fs 1 many.dcm j_fs.dcm",      "dcmcjpeg +eb -ot +fs 1 many.dcm j_fsnobot.dcm",
            "dcmcjpeg +eb rgbmany.dcm jc_bot.dcm",       "dcmcjpeg +eb -ot +fs 1 rgbmany.dcm jc_fsnobot.dcm",
        };
        for (const char* c : commands) {
            int status = 0;
            // The source and target names are relative, hence the cd in front of each command.
            // Error output is merged in so that it can be shown as the reason for skipping.
            const std::string out = qxtest::runCommand("cd " + scratch() + " && " + c + " 2>&1", status);
            if (status != 0) {
                why = std::string(c) + ": " + out;
                return;
            }
        }
        // Comes last because the variants are made from the streams in j_bot.dcm, the first
        // command's output.
        why = runScript("jpegframes.py", kScript, "variants");
        ok = why.empty();
    }
};

// One set of files for all tests here, made when first asked for. The outcome is kept, good or
// bad, so a failing tool is run once and not again for each test.
const Files& files() {
    static Files f;
    return f;
}

std::string fileOf(const std::string& name) { return scratch() + "/" + name + ".dcm"; }

// dcmj2pnm's decoding of frame `frame` (from 0).
Pnm oracleFrame(const std::string& name, int frame) {
    const std::string out = scratch() + "/" + name + "_" + std::to_string(frame) + ".pnm";
    int status = 0;
    // frame counts from 0 but +F from 1, hence the added 1. The text the tool prints is kept
    // because it explains an empty result.
    const std::string said = qxtest::runCommand(
        "dcmj2pnm +F " + std::to_string(frame + 1) + " +op " + fileOf(name) + " " + out + " 2>&1", status);
    // A failed run yields an empty Pnm even if a file of that name is left from an earlier case
    // with the same oracle.
    Pnm p = status == 0 ? readPnm(out) : Pnm();
    if (!p.channels) p.why = said.empty() ? out + " is no PGM or PPM" : said;
    return p;
}

// Gathers what the callbacks receive and owns the DIBs among it: the destructor frees them, also
// when a failing ASSERT ends the test early. Copying one would free the same handles twice, so the
// tests keep it as a local and pass its address.
struct Collected {
    std::vector<HGLOBAL> dibs;
    std::vector<int> progress;
    ~Collected() {
        for (HGLOBAL d : dibs)
            if (d) GlobalFree(d);
    }
};
// The callbacks reach their collector through this global, which must point to a living Collected
// during any call that may run them.
Collected* collecting = nullptr;
Int16 collectDib(Int16, Int32, Int32 dib) {
    // The export passes the handle as an Int32; it is turned back into an HGLOBAL here so that the
    // destructor can free it.
    collecting->dibs.push_back(HGLOBAL(dib));
    return 1;
}
// Returning 1 keeps the decoding running to its end, which the comparison of complete sequences
// depends on.
Int16 collectProgress(Int16 pct, Int32) {
    collecting->progress.push_back(pct);
    return 1;
}

// The pixels of a DIB as the oracle's samples: grey indices, or R,G,B.
std::vector<unsigned char> samplesOf(HGLOBAL dib, int channels) {
    std::vector<unsigned char> s;
    DibView v(dib);
    // Returns no samples for a handle without a DIB, which shows up as a difference from the
    // oracle rather than as a crash.
    if (!v.p) return s;
    for (int y = 0; y < v.height(); ++y)
        for (int x = 0; x < v.width(); ++x) {
            if (channels == 1) {
                // Grey frames are compared by palette index, which for these MONOCHROME2 files is
                // the decoded value itself.
                s.push_back(static_cast<unsigned char>(v.index(x, y)));
            } else {
                const uint32_t c = v.rgb(x, y);
                s.push_back(static_cast<unsigned char>(c >> 16));
                s.push_back(static_cast<unsigned char>(c >> 8));
                s.push_back(static_cast<unsigned char>(c));
            }
        }
    return s;
}

// Has to be expanded in the test body, since both macros inside work by returning. The library is
// tested first, so that a failure to load is reported as such even where pydicom or DCMTK is
// absent.
#define REQUIRE_FILES()                                                \
    do {                                                               \
        ASSERT_TRUE(dcm().ok) << "library not loaded";                 \
        if (!files().ok) GTEST_SKIP() << files().why;                  \
    } while (0)

TEST(HostJpegFrame, EachFrameIsDcmj2pnmsFrameAndThatOfAReadOfEveryFrame) {
    REQUIRE_FILES();
    // dcmj2pnm places a frame of several fragments by the offset table only;
    // files it cannot read are checked against the same JPEG streams in a
    // file that it can.
    struct FrameCase {
        const char* file;
        const char* oracle;
        int frames, channels;
    } cases[] = {{"j_bot", "j_bot", 10, 1},       {"j_nobot", "j_nobot", 10, 1},   {"j_fs", "j_fs", 10, 1},
                 {"j_fsnobot", "j_fs", 10, 1},    {"j_liebot", "j_bot", 10, 1},    {"j_joined", "j_bot", 10, 1},
                 {"jc_bot", "jc_bot", 4, 3},      {"jc_fsnobot", "jc_bot", 4, 3}};
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = fileOf(c.file);
        HGLOBAL h = dcm().handlefromfile(file.c_str());
        ASSERT_NE(h, HGLOBAL(0));
        // Lives to the end of this case, as its DIBs are compared frame by frame below.
        Collected all;
        collecting = &all;
        ASSERT_EQ(dcm().handleset(h, 0, nullptr, collectDib, nullptr), 1);
        // With -1 as the page all frames are decoded in one call and handed to collectDib in turn,
        // so no place for a single DIB is given.
        ASSERT_EQ(dcm().readfiledib_handle(h, 0, 0, -1, nullptr, 0, nullptr, 0), 1);
        collecting = nullptr;
        // Must hold before all.dibs is indexed by frame number below.
        ASSERT_EQ(all.dibs.size(), size_t(c.frames));
        dcm().handledestroy(h);
        // The frames are read alone through a handle opened afresh, without the collecting
        // callback and without anything left from the read of all frames.
        h = dcm().handlefromfile(file.c_str());
        ASSERT_NE(h, HGLOBAL(0));
        // The file in memory, for the stream export. It is loaded once per file and has to outlive
        // the reads below, which get a pointer into it.
        const std::vector<unsigned char> bytes = readAll(file);
        for (int k = 0; k < c.frames; ++k) {
            SCOPED_TRACE(k);
            // Decoded by dcmj2pnm for each frame in turn; a failure shows as channels 0, and the
            // next line then prints the reason.
            const Pnm want = oracleFrame(c.oracle, k);
            ASSERT_EQ(want.channels, c.channels) << want.why;
            const std::vector<unsigned char> whole = samplesOf(all.dibs[size_t(k)], c.channels);
            EXPECT_TRUE(whole == want.pixels);
            // The three ways into the library must give the same frame: by path, by open handle
            // and from bytes in memory. They start at 0 so that a DIB found in them came from the
            // call.
            HGLOBAL byfile = 0, byhandle = 0, bystream = 0;
            ASSERT_EQ(dcm().readfiledib(file.c_str(), 0, 0, Int16(k), &byfile, 0, nullptr, 0), 1);
            ASSERT_EQ(dcm().readfiledib_handle(h, 0, 0, Int16(k), &byhandle, 0, nullptr, 0), 1);
            ASSERT_EQ(dcm().readfiledibstream(const_cast<unsigned char*>(bytes.data()), Int32(bytes.size()), 0, 0,
                                              Int16(k), &bystream, 0, nullptr, 0),
                      1);
            for (HGLOBAL dib : {byfile, byhandle, bystream}) {
                DibView v(dib);
                // Stops before the size is asked of a view that has nothing behind it.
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
TEST(HostJpegFrame, AFrameDecodedAloneReportsTheProgressOfADecodingOfEveryFrame) {
    REQUIRE_FILES();
    // Covers both ends and the middle of the ten frames, as the reports for rows before and after
    // the wanted frame differ most there.
    for (int k : {0, 4, 9}) {
        SCOPED_TRACE(k);
        std::vector<int> seen[2];
        const char* names[2] = {"j_fs", "j_joined"};  // frames placed, and decoded all but the first
        for (int n = 0; n < 2; ++n) {
            // A new collector for each of the two reads, so their percentages do not mix. The DIB
            // comes back through the pointer argument and not through collectDib, which is why it
            // is freed by hand.
            Collected got;
            collecting = &got;
            HGLOBAL dib = 0;
            ASSERT_EQ(dcm().readfiledib(fileOf(names[n]).c_str(), 0, 0, Int16(k), &dib, 0, collectProgress, 0), 1);
            collecting = nullptr;
            GlobalFree(dib);
            // Copied out before got is destroyed at the end of the pass.
            seen[n] = got.progress;
        }
        ASSERT_FALSE(seen[0].empty());
        EXPECT_EQ(seen[0].back(), 100);
        // Equal in number, order and value: a host that draws a progress bar sees no difference
        // between the two ways of decoding.
        EXPECT_EQ(seen[0], seen[1]);
    }
}

}  // namespace
