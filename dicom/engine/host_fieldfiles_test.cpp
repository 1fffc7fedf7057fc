// Images as modalities and other toolkits write them, read through the
// exports against pydicom's and DCMTK's decoding: 12-bit values above half
// their range, RGB by plane, JPEG colour by Photometric Interpretation,
// broken and unusual pixel data, reads that deliver no image, scaled pixel
// positions and long file names.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dicom/engine/test_host.h"

using namespace hosttest;

namespace {

// The script makes the images that the tests below read and saves the sample values they are
// checked against, taken from the arrays it builds, from pydicom or from DCMTK's decoding. The
// tests find both by a short name: u12.dcm is the image and u12.raw its expected values, so a name
// changed here has to change in the case tables too. Sizes are repeated there as well, such as 6
// rows by 10 columns for the rgb_ images. Several files are derived from earlier ones, so the
// order of the steps matters.
const char kScript[] = R"PY(
import shutil, subprocess, sys
import numpy as np
import pydicom
from pydicom.data import get_testdata_file
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian
from dicomfixtures import Scratch, netpbm, new_file
scratch = Scratch(sys.argv[1])
d, path, run, save = scratch.folder, scratch.path, scratch.run, scratch.save

def dataset(name, rows, cols, pi, spp, ba, bs, pr, raw, frames=1, vr=None, implicit=False, planar=None):
    ds = new_file(name, "1.2.840.10008.5.1.4.1.1.7", "1.2.3.4.25." + str(abs(hash(name)) % 100000),
                  ImplicitVRLittleEndian if implicit else ExplicitVRLittleEndian)
    ds.Modality = "OT"
    ds.SamplesPerPixel = spp
    ds.PhotometricInterpretation = pi
    ds.Rows, ds.Columns = rows, cols
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = ba, bs, bs - 1, pr
    if spp > 1:
        ds.PlanarConfiguration = 0 if planar is None else planar
    ds.PixelData = raw
    if vr != "":  # "": as pydicom resolves it
        ds["PixelData"].VR = vr or ("OB" if ba == 8 else "OW")
    ds.is_little_endian, ds.is_implicit_VR = True, implicit
    return ds

def write(ds, name):
    ds.save_as(path(name), write_like_original=False)

def ppm(name, out):
    # DCMTK's decoding of frame 0 as 8-bit samples.
    run("dcmj2pnm", "+op", path(name), d + "/" + out + ".pnm")
    save(out, np.frombuffer(netpbm(d + "/" + out + ".pnm")[1], dtype=np.uint8))

# 12 bits in 16: four bands of two columns each.
def bands(name, pi, pr, values, stored):
    v = np.array([[values[c // 2] for c in range(8)] for r in range(4)], dtype=np.int64)
    ds = dataset(name, 4, 8, pi, 1, 16, 12, pr, (stored(v) & 0xFFFF).astype("<u2").tobytes())
    write(ds, name)
    save(name, v)
    return v

v = bands("u12", "MONOCHROME2", 0, [0, 1000, 2100, 4000], lambda v: v)
assert (pydicom.dcmread(path("u12")).pixel_array == v).all()
bands("u12_mono1", "MONOCHROME1", 0, [0, 1000, 2100, 4000], lambda v: v)
v = bands("s12", "MONOCHROME2", 1, [-2000, -5, 0, 2000], lambda v: v)
assert (pydicom.dcmread(path("s12")).pixel_array == v).all()
bands("s12_bare", "MONOCHROME2", 1, [-2000, -5, 0, 2000], lambda v: v & 0xFFF)
run("dcmconv", "+tb", "u12.dcm", "u12_big.dcm")
run("dcmconv", "+ti", "u12.dcm", "u12_implicit.dcm")
shutil.copy(d + "/u12.raw", d + "/u12_big.raw")
shutil.copy(d + "/u12.raw", d + "/u12_implicit.raw")

# RGB, interleaved and by plane.
y, x = np.mgrid[0:6, 0:10]
rgb = np.stack([np.stack([(x * 25 + f * 40) % 256, y * 40, (x * 7 + y * 11 + f) % 256], axis=-1)
                for f in range(2)]).astype(np.uint8)
write(dataset("rgb_il", 6, 10, "RGB", 3, 8, 8, 0, rgb.tobytes(), frames=2), "rgb_il")
save("rgb_il", rgb)
run("gdcmconv", "--raw", "--planar-configuration", "1", "rgb_il.dcm", "rgb_pl.dcm")
run("dcmconv", "+ti", "rgb_pl.dcm", "rgb_pl_implicit.dcm")
run("dcmconv", "+tb", "rgb_pl.dcm", "rgb_pl_big.dcm")
for name in ("rgb_pl", "rgb_pl_implicit", "rgb_pl_big"):
    ds = pydicom.dcmread(path(name))
    assert ds.PlanarConfiguration == 1
    if name != "rgb_pl_big":
        assert (ds.pixel_array.reshape(rgb.shape) == rgb).all()
    shutil.copy(d + "/rgb_il.raw", d + "/" + name + ".raw")
shutil.copy(get_testdata_file("ExplVR_BigEnd.dcm"), path("bigend"))
ds = pydicom.dcmread(path("bigend"))
assert ds.PlanarConfiguration == 1
save("bigend", ds.pixel_array)

# JPEG colour: no transform under RGB, and YCbCr under YBR_FULL_422.
for name, source in (("jnct", "SC_jpeg_no_color_transform.dcm"), ("jnct2", "SC_jpeg_no_color_transform_2.dcm"),
                     ("japp14", "SC_rgb_jpeg_app14_dcmd.dcm"), ("jdcmtk", "SC_rgb_jpeg_dcmtk.dcm")):
    shutil.copy(get_testdata_file(source), path(name))
    ppm(name, name)
run("dcmcjpeg", "+eb", "rgb_il.dcm", "jybr.dcm")
ppm("jybr", "jybr")

# Plain grey images, for scaling, missing images, callbacks and derived values.
y, x = np.mgrid[0:20, 0:20]
write(dataset("plain", 20, 20, "MONOCHROME2", 1, 8, 8, 0, ((x * 10 + y) % 256).astype(np.uint8).tobytes()), "plain")
y, x = np.mgrid[0:6, 0:20]
write(dataset("cols20", 6, 20, "MONOCHROME2", 1, 8, 8, 0, (x * 12 + y).astype(np.uint8).tobytes()), "cols20")
write(dataset("b12", 8, 8, "MONOCHROME2", 1, 12, 12, 0, bytes(96), vr="OW"), "b12")
y, x = np.mgrid[0:5, 0:6]
grey = ((x * 40 + y * 9) % 256).astype(np.uint8)
write(dataset("base8", 5, 6, "MONOCHROME2", 1, 8, 8, 0, grey.tobytes()), "base8")
save("base8", grey)
for name, change in (("zero_ba", {"BitsAllocated": 0}), ("zero_spp", {"SamplesPerPixel": 0}),
                     ("zero_both", {"BitsAllocated": 0, "SamplesPerPixel": 0})):
    ds = pydicom.dcmread(path("base8"))
    for k, value in change.items():
        setattr(ds, k, value)
    ds.save_as(path(name))
    shutil.copy(d + "/base8.raw", d + "/" + name + ".raw")
wide = (x * 700 + y * 30).astype(np.uint16)
write(dataset("base16", 5, 6, "MONOCHROME2", 1, 16, 12, 0, wide.astype("<u2").tobytes()), "base16")
ds = pydicom.dcmread(path("base16"))
ds.BitsAllocated = 0
ds.save_as(path("zero_ba16"))

# Odd-length OW data of an 8-bit image, as pydicom writes them in implicit VR.
y, x = np.mgrid[0:5, 0:7]
odd = (x * 30 + y * 3).astype(np.uint8)
write(dataset("odd_implicit", 5, 7, "MONOCHROME2", 1, 8, 8, 0, odd.tobytes(), vr="", implicit=True),
      "odd_implicit")
write(dataset("odd_explicit", 5, 7, "MONOCHROME2", 1, 8, 8, 0, odd.tobytes(), vr="OW"), "odd_explicit")
for name in ("odd_implicit", "odd_explicit"):
    dump = subprocess.run(["dcmdump", "+P", "7fe0,0010", path(name)], capture_output=True, text=True).stdout
    assert "OW" in dump and "#  35," in dump, dump
    run("dcm2pnm", "+op", name + ".dcm", name + ".pgm")
    with open(d + "/" + name + ".pgm", "rb") as f:
        save(name, np.frombuffer(f.read()[-35:], dtype=np.uint8))

# JPEG frames cut short, from DCMTK's baseline coding.
y, x = np.mgrid[0:48, 0:40]
write(dataset("g48", 48, 40, "MONOCHROME2", 1, 8, 8, 0, ((x * 5 + y * 3) % 256).astype(np.uint8).tobytes()), "g48")
run("dcmcjpeg", "+eb", "g48.dcm", "jg48.dcm")
from pydicom.encaps import encapsulate, generate_pixel_data_frame
for source, frames in (("jg48", 1), ("jybr", 2)):
    ds = pydicom.dcmread(path(source))
    fr = [bytes(f) for f in generate_pixel_data_frame(ds.PixelData, frames)]
    for label, keep in (("half", 0.5), ("quarter", 0.25), ("most", 0.9), ("first", 0.5)):
        cut = [f[: int(len(f) * keep)] for f in fr]
        if label == "first":  # the first frame cut, the others whole
            cut = cut[:1] + fr[1:]
        cut = [f + b"\0" * (len(f) % 2) for f in cut]
        ds.PixelData = encapsulate(cut)
        ds.save_as(path(source + "_" + label))
)PY";

// The function-local static is built on the first call and shared by the tests after that, so the
// files are made once per process. Tests must therefore leave the files in the scratch folder
// unchanged.
const ScriptFixtures& fixtures() {
    static const ScriptFixtures made =
        makeScriptFixtures({"dcmconv", "dcmcjpeg", "dcmj2pnm", "dcm2pnm", "gdcmconv"}, "fieldfiles.py", kScript);
    return made;
}

std::string dcmFile(const std::string& name) { return scratch() + "/" + name + ".dcm"; }

// Stands first in each test, since the file names and raw values used after it depend on the
// script having run.
#define REQUIRE_FILES() REQUIRE_SCRIPT_FIXTURES(fixtures())

// Frame `page` of a file as a DIB, or 0 when the read does not answer 1.
HGLOBAL readFrame(const std::string& name, int page = 0) {
    HGLOBAL dib = 0;
    // A failed read is recorded without stopping the test, so callers must check the result for 0
    // before they view it. The caller owns a DIB that is returned and frees it with GlobalFree.
    const Int16 r = dcm().readfiledib(dcmFile(name).c_str(), 0, 0, Int16(page), &dib, 0, nullptr, 0);
    EXPECT_EQ(r, 1) << name;
    if (r != 1 && dib) {
        GlobalFree(dib);
        dib = 0;
    }
    return dib;
}

// ---- 12-bit grey ----

TEST(HostFieldFiles, TwelveBitValuesAboveHalfTheRangeStayUnsigned) {
    // The six files hold four bands of two columns. Values such as 2100 and 4000 have bit 11 set,
    // which is the sign bit of a 12-bit signed number, so a reader that extends the sign
    // regardless of Pixel Representation would turn 2100 into -1996 and upset the order of the
    // bands.
    REQUIRE_FILES();
    struct Case {
        const char* name;
        bool inverted, isSigned;
    } cases[] = {{"u12", false, false},        {"u12_big", false, false}, {"u12_implicit", false, false},
                 {"u12_mono1", true, false},   {"s12", false, true},      {"s12_bare", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Int32> v = rawValues(c.name);
        ASSERT_EQ(v.size(), 32u);
        // Grey levels: signed values move up by half the range.
        std::vector<long> level(v.size());
        // Masking to 12 bits and flipping bit 11 adds 2048 to a signed value and leaves nothing
        // negative: -2000 becomes 0x830, then 48, while 0 becomes 2048 and 2000 becomes 4048.
        // Unsigned values are already levels.
        for (size_t i = 0; i < v.size(); ++i) level[i] = c.isSigned ? ((v[i] & 0xFFF) ^ 0x800) : v[i];
        // The expected grey stretches over the lowest and highest level present in the image, not
        // over the full 12-bit range.
        const long lo = *std::min_element(level.begin(), level.end());
        const long hi = *std::max_element(level.begin(), level.end());
        HGLOBAL dib = readFrame(c.name);
        ASSERT_NE(dib, HGLOBAL(0));
        {
            // The view lives in a block of its own so that it is gone before GlobalFree releases
            // the memory it looks at.
            DibView view(dib);
            ASSERT_EQ(view.width(), 8);
            ASSERT_EQ(view.height(), 4);
            std::vector<unsigned> bandsSeen;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x) {
                    const long l = level[size_t(y) * 8 + x];
                    // The levels from lo to hi are divided into 256 cells. The + 1 keeps the
                    // highest level inside the last cell: with lo 0 and hi 4000, level 4000 gives
                    // 1024000 / 4001 = 255, where dividing by 4000 would give 256. MONOCHROME1
                    // counts down from hi, so there level 0 gives 255 and level 4000 gives 0.
                    const long cell = c.inverted ? (hi - l) * 256 / (hi - lo + 1) : (l - lo) * 256 / (hi - lo + 1);
                    const uint32_t g = uint32_t(cell);
                    ASSERT_EQ(view.rgb(x, y), g << 16 | g << 8 | g) << x << "," << y;
                    // Bands are two columns wide, so columns 0, 2, 4 and 6 of the first row give
                    // one value for each band.
                    if (y == 0 && x % 2 == 0) bandsSeen.push_back(unsigned(cell));
                }
            // Fixed numbers back up the formula above: levels 0, 1000, 2100 and 4000 must show as
            // 0, 63, 134 and 255.
            if (std::string(c.name) == "u12") {
                EXPECT_EQ(bandsSeen, (std::vector<unsigned>{0, 63, 134, 255}));
            }
        }
        GlobalFree(dib);
    }
}

// ---- colour ----

// Compares a 24-bit DIB with samples R,G,B of frame `page` of `values`, within `tolerance`.
void expectRgb(HGLOBAL dib, const std::vector<Int32>& values, int page, int rows, int cols, int tolerance) {
    // A failed ASSERT here leaves this helper but not the test that called it, so the caller still
    // goes on to free the DIB. The helper itself does not take ownership.
    DibView v(dib);
    ASSERT_EQ(v.width(), cols);
    ASSERT_EQ(v.height(), rows);
    ASSERT_EQ(v.bits(), 24);
    // Checked before the loops because they index values without any further bounds check. More
    // values than needed are fine, as with files of several frames.
    ASSERT_GE(values.size(), size_t(page + 1) * rows * cols * 3);
    int worst = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            // Samples are interleaved and frames follow one another. In a 6 by 10 image, page 1,
            // row 2, column 3 gives ((1 * 6 + 2) * 10 + 3) * 3 = 249 for red, with green and blue
            // at 250 and 251.
            const size_t i = ((size_t(page) * rows + y) * cols + x) * 3;
            const uint32_t got = v.rgb(x, y);
            // The pixel value carries red in bits 16 to 23, green in bits 8 to 15 and blue in the
            // lowest byte, which puts the samples in the order of the raw values.
            const int sample[3] = {int(got >> 16 & 255), int(got >> 8 & 255), int(got & 255)};
            for (int s = 0; s < 3; ++s) {
                const int diff = std::abs(sample[s] - values[i + s]);
                if (diff > worst) worst = diff;
                if (diff > tolerance) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " sample " << s << ": " << sample[s] << " against "
                                  << values[i + s];
                    // Stops at the first sample out of tolerance, since a wrong colour order or
                    // plane layout would otherwise report a failure for nearly every pixel.
                    return;
                }
            }
        }
}

TEST(HostFieldFiles, RgbByPlaneReadsAsTheSame24BitDibAsInterleaved) {
    REQUIRE_FILES();
    struct Case {
        const char* name;
        int frames, rows, cols;
    } cases[] = {{"rgb_il", 2, 6, 10},
                 {"rgb_pl", 2, 6, 10},
                 {"rgb_pl_implicit", 2, 6, 10},
                 {"rgb_pl_big", 2, 6, 10},
                 {"bigend", 1, 60, 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Int32> values = rawValues(c.name);
        for (int page = 0; page < c.frames; ++page) {
            HGLOBAL dib = readFrame(c.name, page);
            ASSERT_NE(dib, HGLOBAL(0));
            // The samples are uncompressed, so no rounding is allowed for.
            expectRgb(dib, values, page, c.rows, c.cols, 0);
            // Byte for byte the DIB of the interleaved file, header and padding included.
            if (c.rows == 6) {
                HGLOBAL il = readFrame("rgb_il", page);
                ASSERT_NE(il, HGLOBAL(0));
                EXPECT_EQ(GlobalSize(il), GlobalSize(dib));
                // The sizes must agree before the memcmp, which would otherwise read past the end
                // of the shorter block.
                if (GlobalSize(il) == GlobalSize(dib)) {
                    DibView a(il), b(dib);
                    EXPECT_EQ(std::memcmp(a.p, b.p, GlobalSize(il)), 0);
                }
                GlobalFree(il);
            }
            GlobalFree(dib);
        }
    }
}

TEST(HostFieldFiles, JpegColourFollowsThePhotometricInterpretationAsDcmtkDecodesIt) {
    REQUIRE_FILES();
    struct Case {
        const char* name;
        int rows, cols;
    } cases[] = {{"jnct", 256, 256}, {"jnct2", 256, 256}, {"japp14", 256, 256}, {"jdcmtk", 100, 100},
                 {"jybr", 6, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HGLOBAL dib = readFrame(c.name);
        ASSERT_NE(dib, HGLOBAL(0));
        // Two steps per sample are allowed because JPEG decoders may round the inverse transform
        // and the colour conversion differently. Page 0 is the one compared, as the script saves
        // DCMTK's decoding of frame 0, even for jybr with its two frames.
        expectRgb(dib, rawValues(c.name), 0, c.rows, c.cols, 2);
        GlobalFree(dib);
    }
}

// ---- reads that deliver no image ----

std::vector<Int32> handed;
// Keeps the handle instead of freeing it, so that the test can look at it after the read has
// returned. releaseHanded frees it later.
Int16 takeDib(Int16, Int32, Int32 dib) {
    handed.push_back(dib);
    return 1;
}
std::vector<Uint32> drawn;
// Bitmap and palette go into one list because both are expected to be 0 and both are released with
// DeleteObject.
Int16 takeDdb(Int16, Int32, Uint32 bitmap, Uint32 palette) {
    drawn.push_back(bitmap);
    drawn.push_back(palette);
    return 1;
}

// Runs after the checks of each case, so that a handle delivered against expectation is freed and
// cannot make the next case fail as well.
void releaseHanded() {
    for (Int32 d : handed)
        if (d) GlobalFree(HGLOBAL(d));
    for (Uint32 o : drawn)
        if (o) DeleteObject(o);
    handed.clear();
    drawn.clear();
}

TEST(HostFieldFiles, EveryReadThatDeliversNoImageAnswersMinusOne) {
    REQUIRE_FILES();
    const std::string plain = dcmFile("plain");
    struct Case {
        const char* what;
        const char* file;
        Int16 mode, x, y;  // output scaling
        Int16 resolution, dither;
    } cases[] = {
        {"scaled to 0 x 0", "plain", 3, 1, 1, 0, 0},     {"scaled to 0 columns", "plain", 1, 0, 5, 0, 0},
        {"scaled to 0 rows", "plain", 3, 100, 4, 8, 1},  {"resolution -1 dithered", "plain", 0, 0, 0, -1, 1},
        {"12 bits allocated", "b12", 0, 0, 0, 0, 0},     {"12 bits allocated, dithered", "b12", 0, 0, 0, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dcmFile(c.file);
        HGLOBAL h = dcm().handlefromfile(file.c_str());
        ASSERT_NE(h, HGLOBAL(0));
        // Output scaling belongs to the handle and must be set before the reads that are meant to
        // use it.
        ASSERT_EQ(dcm().handle_setoutputscaling(h, c.mode, c.x, c.y), 1);
        HGLOBAL dib = 0;
        EXPECT_EQ(dcm().readfiledib_handle(h, c.resolution, c.dither, 0, &dib, 0, nullptr, 0), -1);
        EXPECT_EQ(dib, HGLOBAL(0));
        Uint32 ddb = 0, pal = 0;
        EXPECT_EQ(dcm().readfile_handle(h, c.resolution, c.dither, 0, &ddb, &pal, 0, nullptr, 0), -1);
        EXPECT_EQ(ddb, 0u);
        EXPECT_EQ(dcm().readfiledibseries_handle(h, c.resolution, c.dither, 0, takeDib, 0), -1);
        EXPECT_EQ(dcm().readfileseries_handle(h, c.resolution, c.dither, 0, takeDdb, 0), -1);
        // A series read passes whether it calls back with 0 or does not call back at all; what
        // must not arrive is a handle.
        for (Int32 d : handed) EXPECT_EQ(d, 0);
        for (Uint32 o : drawn) EXPECT_EQ(o, 0u);
        releaseHanded();
        EXPECT_EQ(dcm().handledestroy(h), 1);
        // The functions that take a file name or a block of memory have no argument for scaling,
        // so just the cases without scaling can be repeated through them.
        if (c.mode == 0) {
            // The same through the file and memory functions.
            EXPECT_EQ(dcm().readfiledib(file.c_str(), c.resolution, c.dither, 0, &dib, 0, nullptr, 0), -1);
            EXPECT_EQ(dib, HGLOBAL(0));
            std::vector<unsigned char> bytes = readAll(file);
            EXPECT_EQ(dcm().readfiledibstream(bytes.data(), Int32(bytes.size()), c.resolution, c.dither, 0, &dib, 0,
                                              nullptr, 0),
                      -1);
            EXPECT_EQ(dib, HGLOBAL(0));
            EXPECT_EQ(dcm().readfilestream(bytes.data(), Int32(bytes.size()), c.resolution, c.dither, 0, &ddb, &pal,
                                           0, nullptr, 0),
                      -1);
            EXPECT_EQ(ddb, 0u);
            EXPECT_EQ(dcm().readfiledibseries(file.c_str(), c.resolution, c.dither, 0, takeDib, 0), -1);
            for (Int32 d : handed) EXPECT_EQ(d, 0);
            releaseHanded();
        }
    }
    // Loading keeps no frame it cannot make, and says so.
    struct LoadCase {
        const char* what;
        const char* file;
        Int16 mode, x, y;  // storage scaling
    } loads[] = {{"12 bits allocated", "b12", 0, 0, 0}, {"stored at 0 x 0", "plain", 3, 2, 2}};
    for (const LoadCase& c : loads) {
        SCOPED_TRACE(c.what);
        HGLOBAL h = dcm().handlefromfile(dcmFile(c.file).c_str());
        ASSERT_NE(h, HGLOBAL(0));
        // Storage scaling takes effect when frames are loaded, so it comes before loadframes. A
        // frame that cannot be made must then be missing from handlereaddib too.
        ASSERT_EQ(dcm().handle_setstoragescaling(h, c.mode, c.x, c.y), 1);
        EXPECT_EQ(dcm().loadframes(h), 0);
        EXPECT_EQ(dcm().handlereaddib(h, 0, 0), HGLOBAL(0));
        EXPECT_EQ(dcm().handledestroy(h), 1);
    }
    // Control: the plain file reads.
    HGLOBAL dib = 0;
    // Uses resolution 8 with dithering, so that the refusals above cannot be put down to those
    // arguments.
    EXPECT_EQ(dcm().readfiledib(plain.c_str(), 8, 1, 0, &dib, 0, nullptr, 0), 1);
    EXPECT_NE(dib, HGLOBAL(0));
    if (dib) GlobalFree(dib);
}

// ---- broken and unusual pixel data ----

TEST(HostFieldFiles, JpegFramesCutShortAreRefused) {
    REQUIRE_FILES();
    for (const char* source : {"jg48", "jybr"}) {
        // The uncut source has to read first; otherwise the refusals below would prove nothing
        // about the cut.
        HGLOBAL whole = readFrame(source);
        EXPECT_NE(whole, HGLOBAL(0));
        if (whole) GlobalFree(whole);
        // The cuts keep 50, 25 or 90 percent of each frame, padded to an even length. With "first"
        // the frames after the first stay whole, so intact later frames must not rescue a damaged
        // frame 0. For jg48, which has one frame, it equals "half".
        for (const char* cut : {"half", "quarter", "most", "first"}) {
            const std::string name = std::string(source) + "_" + cut;
            SCOPED_TRACE(name);
            HGLOBAL dib = 0;
            EXPECT_EQ(dcm().readfiledib(dcmFile(name).c_str(), 0, 0, 0, &dib, 0, nullptr, 0), -1);
            EXPECT_EQ(dib, HGLOBAL(0));
            if (dib) GlobalFree(dib);
        }
    }
}

TEST(HostFieldFiles, OddLengthWordsAndZeroCountsReadAsTheirImages) {
    REQUIRE_FILES();
    struct Case {
        const char* name;
        const char* oracle;  // values of the image, row after row
        int rows, cols;
    } cases[] = {{"odd_implicit", "odd_implicit", 5, 7}, {"odd_explicit", "odd_explicit", 5, 7},
                 {"zero_ba", "base8", 5, 6},            {"zero_spp", "base8", 5, 6},
                 {"zero_both", "base8", 5, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Int32> v = rawValues(c.oracle);
        ASSERT_EQ(v.size(), size_t(c.rows) * c.cols);
        HGLOBAL dib = readFrame(c.name);
        ASSERT_NE(dib, HGLOBAL(0));
        {
            DibView view(dib);
            ASSERT_EQ(view.width(), c.cols);
            ASSERT_EQ(view.height(), c.rows);
            for (int y = 0; y < c.rows; ++y)
                for (int x = 0; x < c.cols; ++x) {
                    const uint32_t g = uint32_t(v[size_t(y) * c.cols + x]);
                    // Eight-bit values show as they are stored, without the stretch from lowest to
                    // highest level that the 12-bit test expects.
                    ASSERT_EQ(view.rgb(x, y), g << 16 | g << 8 | g) << x << "," << y;
                }
        }
        GlobalFree(dib);
    }
    // Bits Allocated 0 over 16-bit data: the image of the same file with its value.
    HGLOBAL want = readFrame("base16"), got = readFrame("zero_ba16");
    ASSERT_NE(want, HGLOBAL(0));
    ASSERT_NE(got, HGLOBAL(0));
    ASSERT_EQ(GlobalSize(want), GlobalSize(got));
    {
        DibView a(want), b(got);
        EXPECT_EQ(std::memcmp(a.p, b.p, GlobalSize(want)), 0);
    }
    GlobalFree(want);
    GlobalFree(got);
}

std::vector<COLORREF> ddbPixels;
// Frees the DIB inside the callback, the earliest moment a host can do so. A bitmap made from the
// DIB after this call would be drawn from released memory.
Int16 freeAtOnce(Int16, Int32, Int32 dib) {
    if (dib) GlobalFree(HGLOBAL(dib));
    return 1;
}
Int16 drawAndKeep(Int16, Int32, Uint32 bitmap, Uint32 palette) {
    // A missing bitmap is noted as CLR_INVALID rather than left out. The list keeps one entry per
    // call, and the entry cannot match a grey value. The pixel has to be read before the bitmap is
    // deleted.
    ddbPixels.push_back(bitmap ? PlatGetBitmapPixel(bitmap, 3, 2) : CLR_INVALID);
    if (bitmap) DeleteObject(bitmap);
    if (palette) DeleteObject(palette);
    return 1;
}

TEST(HostFieldFiles, TheDdbIsMadeBeforeTheDibCallbackMayFreeTheDib) {
    REQUIRE_FILES();
    const std::vector<Int32> v = rawValues("base8");
    HGLOBAL h = dcm().handlefromfile(dcmFile("base8").c_str());
    ASSERT_NE(h, HGLOBAL(0));
    // The 5 given here is passed again to both reads below, while reads that expect no callback
    // pass 0 in that place.
    ASSERT_EQ(dcm().handleset(h, 5, nullptr, freeAtOnce, drawAndKeep), 1);
    ddbPixels.clear();
    // With no place given for a DIB, the callbacks are the one way this read can deliver its
    // image.
    EXPECT_EQ(dcm().readfiledib_handle(h, 0, 0, 0, nullptr, 5, nullptr, 0), 1);
    Uint32 ddb = 0, pal = 0;
    EXPECT_EQ(dcm().readfile_handle(h, 0, 0, 0, &ddb, &pal, 5, nullptr, 0), 1);
    EXPECT_EQ(dcm().handledestroy(h), 1);
    // Column 3 of row 2 in an image six wide is value 15, which is 3 * 40 + 2 * 9 = 138. The
    // factor copies it into all three colour bytes, giving 0x8A8A8A, so the byte order of COLORREF
    // does not matter.
    const COLORREF want = COLORREF(v[2 * 6 + 3] * 0x010101);
    // Two equal entries mean that the DIB read and the DDB read each called drawAndKeep once, with
    // a properly drawn bitmap.
    EXPECT_EQ(ddbPixels, (std::vector<COLORREF>{want, want}));
}

// ---- scaling and file names ----

// Where the source pixel of each target pixel comes from: pixel c lands at
// c x n / w and spreads over ceil(n / w + 1/2) pixels when the image grows,
// later pixels over earlier ones; computed exactly.
std::vector<int> sources(int w, int n) {
    std::vector<int> from(size_t(n), -1);
    // This is ceil(n / w + 1/2) in whole numbers, free of floating-point rounding. From 20 to 64
    // pixels it is (128 + 20 + 39) / 40 = 4, the ceiling of 3.7. The run is never shorter than the
    // step between two landing points, so no target pixel keeps the -1.
    const int run = n > w ? (2 * n + w + 2 * w - 1) / (2 * w) : 1;
    for (int c = 0; c < w; ++c)
        for (int k = 0; k < run && c * n / w + k < n; ++k) from[size_t(c * n / w + k)] = c;
    return from;
}

TEST(HostFieldFiles, ScaledPixelsLandWhereExactArithmeticPutsThem) {
    REQUIRE_FILES();
    struct Case {
        Int16 mode, x, y;
        int w, h;
    } cases[] = {{1, 64, 13, 64, 13}, {1, 7, 4, 7, 4}, {3, 320, 250, 64, 15}, {3, 70, 70, 14, 4},
                 {2, 64, 0, 64, 19}, {4, 155, 0, 31, 9}};
    // Scaling while loading and scaling while reading must place the pixels alike, so both run
    // against the same table.
    for (bool storage : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(storage ? "storage " : "output ") + std::to_string(c.mode) + " " +
                         std::to_string(c.x) + "," + std::to_string(c.y));
            HGLOBAL h = dcm().handlefromfile(dcmFile("cols20").c_str());
            ASSERT_NE(h, HGLOBAL(0));
            HGLOBAL dib = 0;
            if (storage) {
                ASSERT_EQ(dcm().handle_setstoragescaling(h, c.mode, c.x, c.y), 1);
                ASSERT_EQ(dcm().loadframes(h), 1);
                dib = dcm().handlereaddib(h, 0, 0);
            } else {
                ASSERT_EQ(dcm().handle_setoutputscaling(h, c.mode, c.x, c.y), 1);
                ASSERT_EQ(dcm().readfiledib_handle(h, 0, 0, 0, &dib, 0, nullptr, 0), 1);
            }
            ASSERT_NE(dib, HGLOBAL(0));
            {
                DibView v(dib);
                ASSERT_EQ(v.width(), c.w);
                ASSERT_EQ(v.height(), c.h);
                // Rows count bottom-up in a DIB: the spread runs upwards.
                const std::vector<int> col = sources(20, c.w), row = sources(6, c.h);
                for (int yb = 0; yb < c.h; ++yb)
                    for (int x = 0; x < c.w; ++x) {
                        // Source rows are counted from the bottom as well, so target row 0 at the
                        // bottom comes from source row 5.
                        const int sy = 5 - row[size_t(yb)];
                        // The script stores x * 12 + y with y below 6, so all 120 source pixels
                        // differ and a slip in either direction shows. Column 3 of row 2 is 38,
                        // and the highest value, 19 * 12 + 5 = 233, still fits a byte.
                        const unsigned want = unsigned(col[size_t(x)] * 12 + sy);
                        // DibView counts rows from the top, hence the second flip.
                        ASSERT_EQ(v.index(x, c.h - 1 - yb), want) << x << "," << yb;
                    }
            }
            // A DIB from readfiledib_handle belongs to the caller. The one from handlereaddib
            // stays with the handle, so it is not freed here and must not be viewed after
            // handledestroy.
            if (!storage) GlobalFree(dib);
            EXPECT_EQ(dcm().handledestroy(h), 1);
        }
    }
}

TEST(HostFieldFiles, AFileOf200CharactersIsRead) {
    REQUIRE_FILES();
    std::string folder = scratch() + "/long";
    const std::string name = "/image.dcm";
    while (folder.size() + name.size() < 200) {
        // Leaves room for the file name and the slash about to be added. From a folder of 100
        // characters the passes add 41, 41 and 8 and reach 190, which with the 10 of the name
        // makes 200. Parts of at most 40 characters stay well within the usual limit for a single
        // folder name.
        const size_t room = 200 - name.size() - folder.size() - 1;
        folder += "/" + std::string(std::min<size_t>(room, 40), 'd');
    }
    const std::string file = folder + name;
    // Also catches a scratch folder that is already too long, in which case the loop does not run
    // at all.
    ASSERT_EQ(file.size(), 200u);
    int status = 0;
    qxtest::runCommand("mkdir -p '" + folder + "' && cp '" + dcmFile("plain") + "' '" + file + "'", status);
    ASSERT_EQ(status, 0);
    HGLOBAL dib = 0;
    ASSERT_EQ(dcm().readfiledib(file.c_str(), 0, 0, 0, &dib, 0, nullptr, 0), 1);
    ASSERT_NE(dib, HGLOBAL(0));
    // The plain image holds x * 10 + y, so column 3 of row 2 is 32. This shows that the right file
    // was read, not merely that some image came back.
    EXPECT_EQ(DibView(dib).index(3, 2), 32u);
    GlobalFree(dib);
    // Opening a handle is a separate way in for a file name, so the long name is tried there too.
    HGLOBAL h = dcm().handlefromfile(file.c_str());
    EXPECT_NE(h, HGLOBAL(0));
    if (h) {
        EXPECT_EQ(dcm().handledestroy(h), 1);
    }
}

}  // namespace
