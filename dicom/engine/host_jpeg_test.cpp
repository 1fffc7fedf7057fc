// JPEG frames read through the exports, as a host loads the library: DCMTK's
// baseline files (grey, MONOCHROME1, YBR_FULL_422 colour, fragments, several
// frames in one fragment) against what libjpeg decodes through Pillow; the
// choice of JPEG by the pixel data, not by Lossy Image Compression; broken
// frames failing their own reads and series reads; a cancelled decoding.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dicom/engine/test_host.h"

using namespace hosttest;

namespace {

const char kScript[] = R"PY(
import io, sys
import numpy as np
from PIL import Image
import pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.encaps import encapsulate, generate_pixel_data_frame
from pydicom.uid import ExplicitVRLittleEndian
d = sys.argv[1]

def native(name, photometric, frames, rows, cols, samples, arr, lossy=None):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.3.4.9." + str(len(name))
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(name, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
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
    return ds, [bytes(f) for f in generate_pixel_data_frame(ds.PixelData, n)]

def decoded(name, n):
    ds, fr = frames_of(name, n)
    np.concatenate([np.asarray(Image.open(io.BytesIO(f))).astype("<i4").ravel() for f in fr]).tofile(
        d + "/" + name + ".raw")

def variant(name, suffix, change):
    ds = pydicom.dcmread(d + "/" + name + ".dcm")
    change(ds)
    ds.save_as(d + "/" + name + suffix + ".dcm")

def even(b):
    return b + b"\0" * (len(b) % 2)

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
)PY";

struct Files {
    bool ok = false;
    std::string why;
    Files() {
        if (!havePydicom() || !qxtest::haveTool("dcmcjpeg")) {
            why = "pydicom or DCMTK missing";
            return;
        }
        why = runScript("jpegfixtures.py", kScript, "native");
        if (!why.empty()) return;
        const char* const commands[] = {"dcmcjpeg +eb grey.dcm jgrey.dcm", "dcmcjpeg +eb grey1.dcm jgrey1.dcm",
                                        "dcmcjpeg +eb +fs 1 grey.dcm jfrag.dcm",
                                        "dcmcjpeg +eb colour.dcm jcolour.dcm"};
        for (const char* c : commands) {
            int status = 0;
            const std::string out = qxtest::runCommand("cd " + scratch() + " && " + c + " 2>&1", status);
            if (status != 0) {
                why = std::string(c) + ": " + out;
                return;
            }
        }
        why = runScript("jpegfixtures.py", kScript, "jpeg");
        ok = why.empty();
    }
};

const Files& files() {
    static Files f;
    return f;
}

std::string fileOf(const std::string& name) { return scratch() + "/" + name + ".dcm"; }

#define REQUIRE_FILES()                                                \
    do {                                                               \
        ASSERT_TRUE(dcm().ok) << "library not loaded";                 \
        if (!files().ok) GTEST_SKIP() << files().why;                  \
    } while (0)

struct JpegCase {
    const char* file;
    const char* oracle;  // values decoded from the same frames
    int frames, rows, cols;
    bool colour, inverted;
};

TEST(HostJpeg, FramesAreWhatLibjpegDecodesMappedToTheirCells) {
    REQUIRE_FILES();
    const JpegCase cases[] = {
        {"jgrey", "jgrey", 3, 48, 40, false, false},       {"jgrey1", "jgrey1", 3, 48, 40, false, true},
        {"jfrag", "jfrag", 3, 48, 40, false, false},       {"jgrey_one", "jgrey", 3, 48, 40, false, false},
        {"jgrey_lossy00", "jgrey", 3, 48, 40, false, false}, {"jcolour", "jcolour", 2, 32, 48, true, false},
        {"lossyplain", "lossyplain", 1, 48, 40, false, false},
    };
    for (const JpegCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<Int32> values = rawValues(c.oracle);
        ASSERT_EQ(values.size(), size_t(c.frames) * c.rows * c.cols * (c.colour ? 3 : 1));
        for (int page = 0; page < c.frames; ++page) {
            SCOPED_TRACE(page);
            HGLOBAL dib = 0;
            ASSERT_EQ(dcm().readfiledib(fileOf(c.file).c_str(), 0, 0, Int16(page), &dib, 0, nullptr, 0), 1);
            ASSERT_NE(dib, HGLOBAL(0));
            {
                DibView v(dib);
                ASSERT_EQ(v.width(), c.cols);
                ASSERT_EQ(v.height(), c.rows);
                ASSERT_EQ(v.bits(), c.colour ? 24 : 8);
                for (int y = 0; y < c.rows; ++y)
                    for (int x = 0; x < c.cols; ++x) {
                        const size_t i = (size_t(page) * c.rows + y) * c.cols + x;
                        uint32_t want;
                        if (c.colour) {
                            want = uint32_t(values[3 * i]) << 16 | uint32_t(values[3 * i + 1]) << 8 |
                                   uint32_t(values[3 * i + 2]);
                        } else {
                            const uint32_t g = uint32_t(c.inverted ? 255 - values[i] : values[i]);
                            want = g << 16 | g << 8 | g;
                        }
                        ASSERT_EQ(v.rgb(x, y), want) << x << "," << y;
                    }
            }
            GlobalFree(dib);
        }
    }
}

std::vector<Int32>* handedDibs = nullptr;
Int16 takeDib(Int16, Int32, Int32 dib) {
    handedDibs->push_back(dib);
    return 1;
}

// A broken frame fails its own read and every read of all frames; the other
// frames of the file read as they are.
TEST(HostJpeg, BrokenFramesFailTheirOwnReadAndSeriesReadsAndHandNoDib) {
    REQUIRE_FILES();
    // The frames of a file that lacks some cannot all be placed: its first
    // frame and the missing one are read.
    struct BrokenCase {
        const char* file;
        std::vector<int> pages;
        int broken;  // -1: every frame
    } cases[] = {{"jgrey_trunc", {0, 1, 2}, 2},
                 {"jgrey_missing", {0, 3}, 3},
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
            ASSERT_EQ(dcm().readfiledib(fileOf(c.file).c_str(), 0, 0, Int16(page), &dib, 0, nullptr, 0),
                      broken ? -1 : 1);
            if (broken) {
                EXPECT_EQ(dib, HGLOBAL(0));
                if (dib) GlobalFree(dib);
                continue;
            }
            {
                DibView v(dib);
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
        EXPECT_EQ(dcm().readfiledibseries(fileOf(c.file).c_str(), 0, 0, 0, takeDib, 0), -1);
        handedDibs = nullptr;
        for (Int32 d : handed) EXPECT_EQ(d, 0);
    }
}

std::vector<Int16>* calls = nullptr;
Int16 cancelAtOnce(Int16 pct, Int32) {
    calls->push_back(pct);
    return 0;
}

TEST(HostJpeg, ACancelledDecodingStillDeliversTheFramesNotDecodedAsCellZero) {
    REQUIRE_FILES();
    std::vector<Int16> seen;
    calls = &seen;
    HGLOBAL dib = 0;
    EXPECT_EQ(dcm().readfiledib(fileOf("jgrey").c_str(), 0, 0, 1, &dib, 0, cancelAtOnce, 0), 1);
    calls = nullptr;
    ASSERT_NE(dib, HGLOBAL(0));
    EXPECT_FALSE(seen.empty());
    {
        DibView v(dib);
        for (int y = 0; y < v.height(); ++y)
            for (int x = 0; x < v.width(); ++x) ASSERT_EQ(v.index(x, y), 0u);
    }
    GlobalFree(dib);
}

}  // namespace
