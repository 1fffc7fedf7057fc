// Native datasets made by pydicom, read by the dataset reader and written by
// the dataset writer in JPEG baseline, judged by DCMTK (dump and decoder),
// pydicom and our own reader with the JPEG glue's decoder; native samples
// of luminance and chrominance coded as they are, or refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/messages.h"
#include "dicom/attributes/pixelattr.h"
#include "dicom/attributes/textstream.h"
#include "dicom/dataset/dicomoptions.h"
#include "dicom/dataset/getoptions.h"
#include "dicom/dataset/writer.h"
#include "jpeg/test_jpeg.h"
#include "tests/support/dibfile.h"
#include "tests/support/tools.h"

namespace {

using namespace qxjpegtest;

const char kPython[] = QX_PYTHON;
const char kJpegBaseline[] = "1.2.840.10008.1.2.4.50";
const unsigned kRows = 16, kCols = 24, kFrames = 2;

// Two frames, each of two flat halves (R,G,B), or grey ramps.
const unsigned char kColours[kFrames][2][3] = {{{250, 10, 10}, {10, 200, 30}}, {{20, 40, 230}, {240, 220, 20}}};

unsigned char greyAt(unsigned f, unsigned y, unsigned x) {
    return static_cast<unsigned char>((y * kCols + x + 40 * f) % 200);
}

// make PATH SAMPLES PLANAR: writes the fixture, explicit VR little endian.
// compare ORIGINAL DECODED: prints "PI <value>" and "DIFF <max> <mean>" of
// the decoded frames against the original ones (colour away from the edge
// between its halves, which the coder's subsampled chrominance blurs).
const char kScript[] = R"PY(
import sys
import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
R, C = 16, 24
COLOURS = [[(250, 10, 10), (10, 200, 30)], [(20, 40, 230), (240, 220, 20)]]
if sys.argv[1] == "make":
    path, samples, planar = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    meta = FileMetaDataset()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.3.4"
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = "1.2.3.4"
    ds.Modality = "OT"
    ds.Rows, ds.Columns, ds.NumberOfFrames = R, C, 2
    ds.SamplesPerPixel = samples
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    if samples == 3:
        arr = np.zeros((2, R, C, 3), np.uint8)
        for f in range(2):
            arr[f, :, : C // 2] = COLOURS[f][0]
            arr[f, :, C // 2 :] = COLOURS[f][1]
        ds.PhotometricInterpretation = "RGB"
        ds.PlanarConfiguration = planar
        raw = arr.transpose(0, 3, 1, 2).tobytes() if planar else arr.tobytes()
    else:
        f, y, x = np.indices((2, R, C))
        arr = ((y * C + x + 40 * f) % 200).astype(np.uint8)
        ds.PhotometricInterpretation = "MONOCHROME2"
        raw = arr.tobytes()
    ds.PixelData = raw
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)
else:
    a = pydicom.dcmread(sys.argv[2]).pixel_array.astype(int)
    d = pydicom.dcmread(sys.argv[3])
    b = d.pixel_array.astype(int)
    print("PI", d.PhotometricInterpretation)
    diff = np.abs(a - b) if a.shape == b.shape else np.full((2, R, C), 999)
    if a.ndim == 4:  # colour: the sharp edge between the halves is left out
        diff = np.concatenate([diff[:, :, : C // 2 - 4], diff[:, :, C // 2 + 4 :]], axis=2)
    print("DIFF", diff.max(), diff.mean())
)PY";

struct Case {
    const char* name;
    int samples, planar;
};

// Reads path with the dataset reader and writes it in JPEG baseline.
bool transcode(const std::string& from, const std::string& to, std::string& errors) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    DicomInputStream input(in);
    std::ostringstream logtext;
    TextOutputStream log(logtext);
    ManagedAttributeList list;
    list.read(&input, &log, false, 0xFFFFFFFF);
    if (!list.good()) return false;
    GetNamedOptions names((std::string("-nodisclaimer;-noadddicom;-output-ts;") + kJpegBaseline + ";").c_str());
    DicomOutputOptions options(names);
    if (!options.good()) return false;
    std::ofstream file(to, std::ios::binary);
    DicomOutputStream stream(file, options.transfersyntaxuid, options.usemetaheader);
    const bool ok = usualManagedAttributeListWrite(list, stream, options, log, false);
    errors = logtext.str();
    return ok && file.good();
}

// The JPEG frames of the written file as our reader and decoder see them.
Decoded readBack(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    DicomInputStream input(in);
    std::ostringstream logtext;
    TextOutputStream log(logtext);
    ManagedAttributeList list;
    list.read(&input, &log, false, 0xFFFFFFFF);
    Bytes bytes;
    if (Attribute* pixels = list[Tag(0x7FE0, 0x0010)]) {
        // The encapsulated attribute's source hands out the fragments' bytes.
        SourceBase<Uint16>* source = SupplySourceFromAttribute(pixels).getSource();
        while (source && source->good() && source->read() != 0) {
            const auto* p = reinterpret_cast<const unsigned char*>(source->getBuffer());
            bytes.insert(bytes.end(), p, p + source->getBufferCount());
        }
    }
    return decode(bytes, int(kFrames));
}

std::string dumpValue(const std::string& dump, const char* tag) {
    const size_t at = dump.find(tag);
    if (at == std::string::npos) return "-";
    const size_t end = dump.find('#', at);
    std::string line = dump.substr(at + 12, end == std::string::npos ? std::string::npos : end - at - 12);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

TEST(JpegTranscodeOracle, NativeColourAndGreyKeepTheirValuesAndAreLabelledAsCoded) {
    if (!haveTool("dcmdump") || !haveTool("dcmdjpeg")) GTEST_SKIP() << "DCMTK not installed";
    int status = 0;
    qxtest::runCommand(std::string(kPython) + " -c 'import pydicom, numpy' 2>/dev/null", status);
    if (status != 0) GTEST_SKIP() << "pydicom missing";
    const Case cases[] = {{"RGB pixel-interleaved", 3, 0}, {"RGB plane after plane", 3, 1}, {"grey", 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = qxtest::tempDir("jpegtranscode_oracle");
        const std::string script = dir + "/fixture.py", native = dir + "/native.dcm", coded = dir + "/coded.dcm",
                          plain = dir + "/plain.dcm";
        std::ofstream(script) << kScript;
        std::string out = qxtest::runCommand(std::string(kPython) + " " + script + " make " + native + " " +
                                                 std::to_string(c.samples) + " " + std::to_string(c.planar) + " 2>&1",
                                             status);
        ASSERT_EQ(status, 0) << out;
        std::string errors;
        ASSERT_TRUE(transcode(native, coded, errors)) << errors;

        const std::string dump = qxtest::runCommand("dcmdump " + coded + " 2>&1", status);
        EXPECT_EQ(status, 0) << dump;
        EXPECT_EQ(dumpValue(dump, "(0028,0004)"), c.samples == 3 ? "CS [YBR_FULL_422]" : "CS [MONOCHROME2]");
        EXPECT_EQ(dumpValue(dump, "(0028,0006)"), c.samples == 3 ? "US 0" : "-");
        EXPECT_EQ(dumpValue(dump, "(0028,2110)"), "CS [01]");

        // DCMTK decodes to R,G,B (or grey) that pydicom compares with the original.
        out = qxtest::runCommand("dcmdjpeg " + coded + " " + plain + " 2>&1", status);
        ASSERT_EQ(status, 0) << out;
        out = qxtest::runCommand(std::string(kPython) + " " + script + " compare " + native + " " + plain + " 2>&1",
                                 status);
        ASSERT_EQ(status, 0) << out;
        std::istringstream words(out.substr(out.find("DIFF")));
        std::string label;
        int maxDiff = 999;
        double meanDiff = 999;
        words >> label >> maxDiff >> meanDiff;
        EXPECT_EQ(out.find(c.samples == 3 ? "PI RGB" : "PI MONOCHROME2"), 0u) << out;
        EXPECT_LE(maxDiff, 32) << out;  // within JPEG's error
        EXPECT_LE(meanDiff, 4.0) << out;

        // Our reader's fragments through our decoder (B,G,R rows).
        const Decoded d = readBack(coded);
        ASSERT_FALSE(d.fatal);
        ASSERT_EQ(d.frames.size(), kFrames);
        for (unsigned f = 0; f < kFrames; ++f) {
            SCOPED_TRACE(testing::Message() << "frame " << f);
            Picture expected{kCols, kRows, unsigned(c.samples), Bytes(size_t(kRows) * kCols * c.samples)};
            for (unsigned y = 0; y < kRows; ++y)
                for (unsigned x = 0; x < kCols; ++x)
                    for (unsigned s = 0; s < unsigned(c.samples); ++s)
                        expected.pixels[(size_t(y) * kCols + x) * c.samples + s] =
                            c.samples == 1 ? greyAt(f, y, x) : kColours[f][x < kCols / 2 ? 0 : 1][2 - s];
            ASSERT_EQ(d.frames[f].samples, unsigned(c.samples));
            ASSERT_EQ(d.frames[f].pixels.size(), expected.pixels.size());
            int worst = 0;
            double sum = 0;
            unsigned count = 0;
            for (unsigned y = 0; y < kRows; ++y)
                for (unsigned x = 0; x < kCols; ++x) {
                    if (c.samples == 3 && x + 4 >= kCols / 2 && x < kCols / 2 + 4) continue;
                    for (unsigned s = 0; s < unsigned(c.samples); ++s) {
                        const int e = std::abs(int(expected.at(x, y, s)) - int(d.frames[f].at(x, y, s)));
                        worst = std::max(worst, e);
                        sum += e;
                        ++count;
                    }
                }
            EXPECT_LE(worst, 32);
            EXPECT_LE(sum / count, 4.0);
        }
    }
}

// ---- native luminance and chrominance ----

// make PATH PHOTOMETRIC PLANAR: two 32 x 32 frames of four flat quadrants,
// Y,Cb,Cr samples of colours well inside the R,G,B cube; YBR_FULL_422 holds
// Y,Y,Cb,Cr for each pair of pixels, every other value three samples a pixel.
// compare ORIGINAL DECODED: prints "PI <value>" and "DIFF <max>" of the
// decoded frames against the original's samples converted to R,G,B by
// pydicom, away from the edges between quadrants, which the coder blurs.
const char kYbrScript[] = R"PY(
import sys
import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
from pydicom.pixel_data_handlers.util import convert_color_space
N = 32
YBR = [[(120, 80, 190), (170, 170, 100), (90, 150, 70), (200, 110, 150)],
       [(60, 100, 160), (140, 60, 110), (210, 140, 120), (100, 180, 150)]]
def frames():
    arr = np.zeros((2, N, N, 3), np.uint8)
    for f in range(2):
        for q in range(4):
            arr[f, (q // 2) * 16 : (q // 2) * 16 + 16, (q % 2) * 16 : (q % 2) * 16 + 16] = YBR[f][q]
    return arr
if sys.argv[1] == "make":
    path, photometric, planar = sys.argv[2], sys.argv[3], int(sys.argv[4])
    meta = FileMetaDataset()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.3.5"
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = "1.2.3.5"
    ds.Modality = "OT"
    ds.Rows, ds.Columns, ds.NumberOfFrames = N, N, 2
    ds.SamplesPerPixel = 3
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.PhotometricInterpretation = photometric
    ds.PlanarConfiguration = planar
    arr = frames()
    if photometric == "YBR_FULL_422":
        pairs = arr.reshape(2, N, N // 2, 2, 3)
        raw = np.stack([pairs[..., 0, 0], pairs[..., 1, 0], pairs[..., 0, 1], pairs[..., 0, 2]], -1).tobytes()
    else:
        raw = arr.transpose(0, 3, 1, 2).tobytes() if planar else arr.tobytes()
    ds.PixelData = raw
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)
else:
    a = pydicom.dcmread(sys.argv[2])
    assert a.PhotometricInterpretation == "YBR_FULL"
    rgb = convert_color_space(a.pixel_array, "YBR_FULL", "RGB").astype(int)
    assert np.array_equal(a.pixel_array, frames()), "fixture read back differently"
    assert rgb.min() >= 8 and rgb.max() <= 247, "colours leave the cube"
    d = pydicom.dcmread(sys.argv[3])
    b = d.pixel_array.astype(int)
    print("PI", d.PhotometricInterpretation)
    if b.shape != rgb.shape:
        print("DIFF 999")
    else:
        keep = np.ones(N, bool)
        keep[16 - 4 : 16 + 4] = False
        diff = np.abs(rgb - b)[:, keep][:, :, keep]
        print("DIFF", diff.max())
)PY";

struct Written {
    bool ok;
    std::string errors;  // the write's log and what it put on the standard error stream
};

// Reads path with the dataset reader and writes it in JPEG baseline to `to`,
// keeping what the write reports.
Written transcodeCaptured(const std::string& from, const std::string& to) {
    std::stringstream captured;
    std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
    std::string errors;
    const bool ok = transcode(from, to, errors);
    std::cerr.rdbuf(old);
    return {ok, errors + captured.str()};
}

std::string description(const char* key) {
    const char* text = EMSGDC_Instance.message(key);
    return text ? text : key;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class JpegTranscodeYbr : public ::testing::Test {
protected:
    std::string dir, script;

    void SetUp() override {
        if (!haveTool("dcmdump") || !haveTool("dcmdjpeg")) GTEST_SKIP() << "DCMTK not installed";
        int status = 0;
        qxtest::runCommand(std::string(kPython) + " -c 'import pydicom, numpy' 2>/dev/null", status);
        if (status != 0) GTEST_SKIP() << "pydicom missing";
        dir = qxtest::tempDir("jpegtranscode_ybr");
        script = dir + "/ybr.py";
        std::ofstream(script) << kYbrScript;
    }

    void make(const std::string& path, const char* photometric, int planar) {
        int status = 0;
        const std::string out = qxtest::runCommand(std::string(kPython) + " " + script + " make " + path + " " +
                                                       photometric + " " + std::to_string(planar) + " 2>&1",
                                                   status);
        ASSERT_EQ(status, 0) << out;
    }
};

// Y,Cb,Cr samples are coded as they are: converted once more (as R,G,B)
// every colour would be far off.
TEST_F(JpegTranscodeYbr, FullRangeSamplesKeepTheirColours) {
    for (int planar : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "planar configuration " << planar);
        const std::string native = dir + "/ybr" + std::to_string(planar) + ".dcm",
                          coded = dir + "/coded" + std::to_string(planar) + ".dcm",
                          plain = dir + "/plain" + std::to_string(planar) + ".dcm";
        make(native, "YBR_FULL", planar);
        std::string errors;
        ASSERT_TRUE(transcode(native, coded, errors)) << errors;

        int status = 0;
        const std::string dump = qxtest::runCommand("dcmdump " + coded + " 2>&1", status);
        EXPECT_EQ(status, 0) << dump;
        EXPECT_EQ(dumpValue(dump, "(0028,0004)"), "CS [YBR_FULL_422]");
        EXPECT_EQ(dumpValue(dump, "(0028,0006)"), "US 0");
        EXPECT_EQ(dumpValue(dump, "(0028,2110)"), "CS [01]");

        std::string out = qxtest::runCommand("dcmdjpeg " + coded + " " + plain + " 2>&1", status);
        ASSERT_EQ(status, 0) << out;
        out = qxtest::runCommand(std::string(kPython) + " " + script + " compare " + native + " " + plain + " 2>&1",
                                 status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_EQ(out.find("PI RGB"), 0u) << out;
        std::istringstream words(out.substr(std::min(out.size(), out.find("DIFF"))));
        std::string label;
        int maxDiff = 999;
        words >> label >> maxDiff;
        EXPECT_LE(maxDiff, 8) << out;  // within JPEG's error on flat colours
    }
}

// Samples the coder cannot take as pixels of three full-range components
// fail the write before anything of the data set is written.
TEST_F(JpegTranscodeYbr, OtherLayoutsAreRefused) {
    const struct {
        const char* photometric;
        int planar;
    } cases[] = {
        {"YBR_FULL_422", 0}, {"YBR_PARTIAL_422", 0}, {"YBR_PARTIAL_420", 0},
        {"YBR_ICT", 0},      {"YBR_RCT", 0},         {"HSV", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.photometric);
        const std::string native = dir + "/" + c.photometric + ".dcm", coded = dir + "/" + c.photometric + "_out.dcm";
        make(native, c.photometric, c.planar);
        const Written w = transcodeCaptured(native, coded);
        EXPECT_FALSE(w.ok);
        EXPECT_NE(w.errors.find(description("Unsupported") + " - native pixel data of photometric interpretation " +
                                c.photometric + " cannot be coded in " + kJpegBaseline + "\n"),
                  std::string::npos)
            << w.errors;
        // Nothing of the data set: at most the preamble that the stream writes first.
        const std::string data = fileBytes(coded);
        EXPECT_LE(data.size(), 132u);
        EXPECT_EQ(data.find("YBR"), std::string::npos);
    }
}

}  // namespace
