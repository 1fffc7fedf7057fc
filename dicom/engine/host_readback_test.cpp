// A save that answers 1 leaves a file that this kit, pydicom and DCMTK read
// back with the frames it was given; one that cannot answers -1 and leaves
// the file as it was. Datasets that real writers make: a sequence at a
// private creator position, an element whose VR is not the dictionary's, a
// bare dataset holding a command element, and values set by the host that
// contradict the frames.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/engine/test_host.h"

using namespace hosttest;

namespace {

// The datasets, made by pydicom (a bare one too) from the scratch folder
// and the name of the case.
const char* kDatasets = R"PY(
import sys
import pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

folder, kind = sys.argv[1], sys.argv[2]
ds = Dataset()
if kind == "command":
    ds.add_new(0x00000900, "US", 0)
ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
ds.SOPInstanceUID = generate_uid()
ds.PatientName = "Test^Host"
ds.PatientID = "H1"
ds.Modality = "OT"
ds.StudyID = "1"
ds.SamplesPerPixel = 1
ds.PhotometricInterpretation = "MONOCHROME2"
ds.Rows = 4
ds.Columns = 8
ds.BitsAllocated = 8
ds.BitsStored = 8
ds.HighBit = 7
ds.PixelRepresentation = 0
ds.PixelData = bytes((x * 7 + 3) % 256 for x in range(32))
ds["PixelData"].VR = "OB"
if kind == "privateseq":
    item = Dataset()
    item.add_new(0x00091010, "LO", "inner")
    ds.add_new(0x00090010, "LO", "ACME")
    ds.add_new(0x00090013, "SQ", Sequence([item]))
out = folder + "/" + kind + ".dcm"
if kind == "command":
    # No preamble, no meta information: the data set alone.
    ds.is_little_endian = True
    ds.is_implicit_VR = True
    pydicom.dcmwrite(out, ds, write_like_original=True)
else:
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = ds.SOPClassUID
    meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    f = FileDataset(out, ds, file_meta=meta, preamble=b"\0" * 128)
    f.is_little_endian = True
    f.is_implicit_VR = False
    f.save_as(out, write_like_original=False)
)PY";

// dcmdump reads the whole file without an error.
bool dcmtkReads(const std::string& file) {
    int status = 0;
    const std::string errors = qxtest::runCommand("dcmdump -E " + file + " 2>&1 >/dev/null", status);
    return status == 0 && errors.empty();
}

// The frames this kit reads from a file: each frame's DIB bytes.
std::vector<std::vector<unsigned char>> kitFrames(const std::string& file) {
    std::vector<std::vector<unsigned char>> frames;
    HGLOBAL h = dcm().handlefromfile(file.c_str());
    if (!h) return frames;
    const Int16 n = dcm().loadframes(h);
    for (Int16 i = 0; i < n; ++i) {
        HGLOBAL dib = dcm().handlereaddib(h, i, 0);
        if (!dib) break;
        const BYTE* p = static_cast<const BYTE*>(GlobalLock(dib));
        frames.emplace_back(p, p + GlobalSize(dib));
        GlobalUnlock(dib);
    }
    dcm().handledestroy(h);
    return frames;
}

// After a save that answered `saved`: the file is as it was (-1), or all
// three readers take it and see the frames expected (1).
void readsBack(const std::string& file, Int16 saved, const std::vector<unsigned char>& before,
               const std::vector<std::vector<unsigned char>>& frames, const std::string& pixels) {
    ASSERT_TRUE(saved == 1 || saved == -1) << saved;
    if (saved == -1) {
        EXPECT_EQ(readAll(file), before);
        return;
    }
    EXPECT_TRUE(dcmtkReads(file));
    EXPECT_EQ(kitFrames(file), frames);
    if (!pixels.empty()) {
        EXPECT_EQ(pydicomPixels(file), pixels);
    }
}

}  // namespace

// Over the file a read handle holds: the save answers 1 only for a file that
// reads back with the same frames.
TEST(HostReadback, ASaveOverDatasetsOfOtherWritersReadsBack) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom() || !qxtest::haveTool("dcmdump") || !qxtest::haveTool("dump2dcm"))
        GTEST_SKIP() << "pydicom or DCMTK missing";
    for (const char* kind : {"privateseq", "command"}) {
        const std::string out = runScript("readback.py", kDatasets, kind);
        ASSERT_EQ(out, "") << kind;
    }
    // An element whose VR is not the dictionary's ((0022,000E) is FL there),
    // written by DCMTK.
    std::string dump =
        "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI [1.2.3.4.5.6.7]\n(0008,0060) CS [OT]\n"
        "(0010,0010) PN [Test^Host]\n(0010,0020) LO [H1]\n(0020,0010) SH [1]\n(0022,000e) UI [1.2.3]\n"
        "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 4\n(0028,0011) US 8\n"
        "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n(7fe0,0010) OB ";
    for (int x = 0; x < 32; ++x) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", (x * 7 + 3) % 256);
        dump += (x ? "\\" : "") + std::string(hex);
    }
    std::ofstream(scratch() + "/othervr.txt") << dump << "\n";
    int status = 0;
    const std::string made =
        qxtest::runCommand("dump2dcm +te " + scratch() + "/othervr.txt " + scratch() + "/othervr.dcm 2>&1", status);
    ASSERT_EQ(status, 0) << made;
    const struct {
        const char* kind;
        const char* leftOut;  // the element that cannot go out readably
    } files[] = {{"privateseq", "(0x0009,0x0013)"}, {"othervr", "(0x0022,0x000e)"}, {"command", "(0x0000,0x0900)"}};
    for (const auto& f : files) [&] {  // each file on its own
        const std::string kind = f.kind;
        const char* leftOut = f.leftOut;
        SCOPED_TRACE(kind);
        const std::string file = scratch() + "/" + kind + ".dcm";
        const std::vector<std::vector<unsigned char>> frames = kitFrames(file);
        ASSERT_EQ(frames.size(), 1u);
        const std::string pixels = pydicomPixels(file);
        ASSERT_FALSE(pixels.empty());
        const std::vector<unsigned char> before = readAll(file);
        HGLOBAL h = dcm().handlefromfile(file.c_str());
        ASSERT_NE(h, HGLOBAL(0));
        ASSERT_EQ(dcm().loadframes(h), 1);
        testing::internal::CaptureStderr();
        const Int16 saved = dcm().saveframes(h);
        const std::string warnings = testing::internal::GetCapturedStderr();
        EXPECT_EQ(dcm().handledestroy(h), 1);
        readsBack(file, saved, before, frames, pixels);
        if (saved == 1) {
            // What could not go out readably is named on a warning line.
            std::istringstream lines(warnings);
            bool named = false;
            for (std::string line; std::getline(lines, line);)
                named = named || (line.rfind(leftOut, 0) == 0 && line.size() > 11 &&
                                  line.compare(line.size() - 11, 11, " - left out") == 0);
            EXPECT_TRUE(named) << warnings.substr(warnings.size() > 2000 ? warnings.size() - 2000 : 0);
        }
    }();
}

// Values the host sets that contradict the frames it gives: the counts that
// size the pixel data and the description of the samples follow the frames
// (with a warning line), so the file reads back with them.
TEST(HostReadback, PixelDescriptionsSetByTheHostFollowTheFrames) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom() || !qxtest::haveTool("dcmdump")) GTEST_SKIP() << "pydicom or DCMTK missing";
    const struct {
        const char* what;
        int bits;  // of the frame: 8 grey, 24 colour
        Int16 group, element;
        Int32 number;
        const char* text;  // set as text when not null
    } cases[] = {{"Rows 40000", 8, 0x0028, 0x0010, 40000, nullptr},
                 {"Rows 0", 8, 0x0028, 0x0010, 0, nullptr},
                 {"Columns 1", 8, 0x0028, 0x0011, 1, nullptr},
                 {"Samples per Pixel 3", 8, 0x0028, 0x0002, 3, nullptr},
                 {"Number of Frames 38000", 8, 0x0028, 0x0008, 0, "38000"},
                 {"Number of Frames 1\\2", 8, 0x0028, 0x0008, 0, "1\\2"},
                 {"Photometric RGB over grey", 8, 0x0028, 0x0004, 0, "RGB"},
                 {"Photometric palette without tables", 8, 0x0028, 0x0004, 0, "PALETTE COLOR"},
                 {"Photometric MONOCHROME2 over colour", 24, 0x0028, 0x0004, 0, "MONOCHROME2"},
                 {"Planar Configuration 1 over interleaved samples", 24, 0x0028, 0x0006, 1, nullptr}};
    auto grey = [](int x, int y) { return uint32_t(x * 7 + y * 3); };
    auto colour = [](int x, int y) {
        return uint32_t(x * 29 + y * 5) << 16 | uint32_t(255 - x * 9) << 8 | uint32_t(y * 50);
    };
    for (const auto& c : cases) [&] {  // each case on its own
        SCOPED_TRACE(c.what);
        auto pattern = [&](int x, int y) { return c.bits == 8 ? grey(x, y) : colour(x, y); };
        auto rgb = [&](int x, int y) { return c.bits == 8 ? grey(x, y) * 0x010101u : colour(x, y); };
        const std::string target = scratch() + "/contradicted.dcm";
        std::remove(target.c_str());
        HGLOBAL h = dcm().handlecreate_file(target.c_str());
        ASSERT_NE(h, HGLOBAL(0));
        const Int16 set = c.text ? dcm().handlesetvaluestring(h, c.group, c.element, c.text)
                                 : dcm().handlesetvaluenumber(h, c.group, c.element, c.number);
        ASSERT_EQ(set, 1);
        HGLOBAL dib = makeDib(8, 4, c.bits, pattern);
        ASSERT_EQ(dcm().handlewritedib(h, dib, 0), 1);
        GlobalFree(dib);
        testing::internal::CaptureStderr();
        const Int16 saved = dcm().saveframes(h);
        const std::string warnings = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(saved == 1 || saved == -1);
        if (saved == 1) {
            EXPECT_EQ(dcm().handlecommit_file(h, target.c_str()), 1);
            EXPECT_NE(warnings.find("Warning - Replacing"), std::string::npos) << warnings;
        }
        dcm().handledestroy(h);
        if (saved == -1) {
            EXPECT_FALSE(std::ifstream(target).good());
            return;
        }
        EXPECT_TRUE(dcmtkReads(target));
        HGLOBAL back = 0;
        ASSERT_EQ(dcm().readfiledib(target.c_str(), 0, 0, 0, &back, 0, nullptr, 0), 1);
        {
            DibView v(back);
            ASSERT_EQ(v.width(), 8);
            ASSERT_EQ(v.height(), 4);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x) EXPECT_EQ(v.rgb(x, y), rgb(x, y)) << x << "," << y;
        }
        GlobalFree(back);
        const std::string pixels = pydicomPixels(target);
        const int spp = c.bits == 8 ? 1 : 3;
        const std::string shape = "4 8 1 " + std::to_string(spp) + " 1\n";
        ASSERT_EQ(pixels.substr(0, shape.size()), shape) << pixels;
        ASSERT_EQ(pixels.size(), shape.size() + 32u * spp);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                const BYTE* p = reinterpret_cast<const BYTE*>(pixels.data()) + shape.size() + (y * 8 + x) * spp;
                const uint32_t got = spp == 1 ? p[0] * 0x010101u : uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                EXPECT_EQ(got, rgb(x, y)) << x << "," << y;
            }
    }();
}

// A Bits Stored or High Bit that the host set against the frames fails the
// save, and the error line names the attribute and its value.
TEST(HostReadback, BitCountsAgainstTheFramesAreNamedWhenTheSaveFails) {
    ASSERT_TRUE(dcm().ok);
    const struct {
        Int16 element;
        Int32 value;
        const char* named;
    } cases[] = {{0x0101, 12, "BitsStored = 12"}, {0x0102, 9, "HighBit = 9"}, {0x0100, 20, "BitsAllocated = 20"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        const std::string target = scratch() + "/bits.dcm";
        std::remove(target.c_str());
        HGLOBAL h = dcm().handlecreate_file(target.c_str());
        ASSERT_NE(h, HGLOBAL(0));
        ASSERT_EQ(dcm().handlesetvaluenumber(h, 0x0028, c.element, c.value), 1);
        HGLOBAL dib = makeDib(8, 4, 8, [](int x, int y) { return uint32_t(x * 7 + y * 3); });
        ASSERT_EQ(dcm().handlewritedib(h, dib, 0), 1);
        GlobalFree(dib);
        testing::internal::CaptureStderr();
        const Int16 saved = dcm().saveframes(h);
        const std::string errors = testing::internal::GetCapturedStderr();
        dcm().handledestroy(h);
        EXPECT_EQ(saved, -1);
        EXPECT_NE(errors.find(c.named), std::string::npos) << errors;
        EXPECT_FALSE(std::ifstream(target).good());
    }
}
