// Visible light microscopy datasets that pydicom made, through the composite
// IOD: a slide image with complete slide, magnification and illumination
// modules verifies and describes each member by its entry; the coded entry
// elements that today's DICOM gives to other elements are checked as the
// module tables define them, while a file of today's DICOM still reads them as
// today's elements (its sequence a sequence).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/iod/compositeiods.h"
#include "dicom/iod/sequenceitems.h"
#include "dicom/iod/test_datasets.h"
#include "dicom/iod/test_outcome.h"
#include "dicom/iod/test_registry.h"
#include "tests/support/dibfile.h"

namespace {

using Lines = std::vector<std::string>;

const char kMakeSlides[] = R"PY(
import sys
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian

VL = "1.2.840.10008.5.1.4.1.1.77.1"

def base(path, number, implicit=False):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = VL
    meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.2.1143.9.%d" % number
    meta.TransferSyntaxUID = ImplicitVRLittleEndian if implicit else ExplicitVRLittleEndian
    ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.ImageType = ["ORIGINAL", "PRIMARY", "SM"]
    ds.SOPClassUID = VL
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyDate = "20240102"
    ds.StudyTime = "101500"
    ds.AccessionNumber = "A9"
    ds.Modality = "SM"
    ds.Manufacturer = "Kit Test"
    ds.ReferringPhysicianName = "Ref^Doc"
    ds.PatientName = "Doe^Jane"
    ds.PatientID = "P-17"
    ds.PatientBirthDate = "19700101"
    ds.PatientSex = "F"
    ds.StudyInstanceUID = "1.2.826.0.1.3680043.2.1143.1"
    ds.SeriesInstanceUID = "1.2.826.0.1.3680043.2.1143.9.100"
    ds.StudyID = "S1"
    ds.SeriesNumber = 1
    ds.InstanceNumber = number
    ds.ContentDate = "20240102"
    ds.ContentTime = "101500"
    ds.SamplesPerPixel = 3
    ds.PhotometricInterpretation = "RGB"
    ds.PlanarConfiguration = 0
    ds.Rows = 2
    ds.Columns = 2
    ds.BitsAllocated = 8
    ds.BitsStored = 8
    ds.HighBit = 7
    ds.PixelRepresentation = 0
    ds.PixelSpacingSequence = Sequence([])
    ds.PixelData = bytes(range(12))
    ds.is_little_endian = True
    ds.is_implicit_VR = implicit
    return ds

def code(value, meaning):
    item = Dataset()
    item.CodeValue = value
    item.CodingSchemeDesignator = "DCM"
    item.CodeMeaning = meaning
    return item

out = sys.argv[1]

# A slide image of the earlier edition: slide, magnification and illumination.
def slide(path, number, implicit=False, group=True):
  ds = base(path, number, implicit)
  ds.SlideIdentifier = "SL-4"
  ds.add_new(0x0040070A, "LO", "Kidney 4")
  point = Dataset()
  point.XOffsetInSlideCoordinateSystem = "1.5"
  point.YOffsetInSlideCoordinateSystem = "2.5"
  point.ZOffsetInSlideCoordinateSystem = "0"
  point.add_new(0x0040075A, "DS", "90")
  ds.ImageCenterPointCoordinatesSequence = Sequence([point])
  ds.add_new(0x0040076A, "DS", "1.0")
  ds.add_new(0x0040077A, "DS", "0.17")
  for tag, vr, value in [(0x0040078A, "DS", "40"), (0x0040079A, "DS", "0.75"), (0x004007A4, "DS", "10"),
                         (0x004007A8, "DS", "0.25"), (0x004007AA, "DS", "1"), (0x004007BA, "DS", "0.9"),
                         (0x004007C4, "DS", "0.3"), (0x004007CA, "CS", "DRY"), (0x004007DA, "CS", "OIL"),
                         (0x004007E4, "CS", "WATER"), (0x004007E8, "CS", "DRY")]:
      ds.add_new(tag, vr, value)
  light = code("111601", "Halogen lamp")
  light.add_new(0x00080105, "CS", "DCMR")
  light.add_new(0x00080107, "SH", "MOD1")
  light.add_new(0x00080108, "US", 1)
  if group:
      light.add_new(0x00080109, "CS", "GROUP1")
  light.add_new(0x0008010A, "CS", "CID1")
  light.ContextIdentifier = "8125"
  ds.add_new(0x004007EA, "SQ", Sequence([light]))
  ds.add_new(0x004007FA, "LO", "Halogen")
  modifier = code("7771", "Left")
  modifier.add_new(0x0008010B, "CS", "CID2")
  modifier.add_new(0x0008010E, "SH", "LEFT")
  portal = code("T-D4000", "Abdomen")
  portal.add_new(0x0008225A, "SQ", Sequence([modifier]))
  portal.add_new(0x00080107, "SH", "MOD2")
  ds.add_new(0x00082253, "SQ", Sequence([portal]))
  ds.save_as(ds.filename, write_like_original=False)

slide(out + "/slide.dcm", 1)
# The same in implicit VR, without the element that today's DICOM makes a
# sequence (read as one, its text would not parse).
slide(out + "/slide-implicit.dcm", 3, implicit=True, group=False)

# A file of today's DICOM in implicit VR: a coding scheme's resources as a
# sequence, its URL, and a context group's local version.
ds = base(out + "/today.dcm", 2, implicit=True)
resource = Dataset()
resource.CodingSchemeURLType = "DOC"
resource.CodingSchemeURL = "http://example.org/scheme"
scheme = Dataset()
scheme.CodingSchemeDesignator = "99KIT"
scheme.CodingSchemeResourcesSequence = Sequence([resource])
ds.CodingSchemeIdentificationSequence = Sequence([scheme])
ds.ContextGroupLocalVersion = "20240102101500"
ds.save_as(ds.filename, write_like_original=False)
)PY";

class MicroscopyDatasets : public ::testing::Test {
protected:
    static std::string dir;
    static bool made;
    static void SetUpTestSuite() {
        dir = qxtest::tempDir("iod_microscopy_datasets");
        iodtest::writeText(dir + "/make.py", kMakeSlides);
        int status = 0;
        const std::string out = qxtest::runCommand("/usr/bin/python3 " + dir + "/make.py " + dir + " 2>&1", status);
        made = status == 0;
        if (!made) std::cerr << out;
    }
};

std::string MicroscopyDatasets::dir;
bool MicroscopyDatasets::made = false;

struct Selected {
    iodtest::FileList file;
    std::unique_ptr<CompositeIOD> iod;
};

Selected select(const std::string& path) {
    Selected s{iodtest::readFile(path, iodtest::dictionary()), nullptr};
    EXPECT_TRUE(s.file.ok) << path;
    if (s.file.ok) s.iod.reset(selectCompositeIOD(s.file.list.get()));
    return s;
}

iodtest::Outcome verify(const Selected& s) {
    std::ostringstream out;
    bool result;
    {
        TextOutputStream log(out);
        result = s.iod->verify(s.file.list.get(), false, log, &iodtest::dictionary());
    }
    return {result, iodtest::splitLines(out.str())};
}

std::string describe(const Selected& s) {
    std::ostringstream out;
    {
        TextOutputStream stream(out);
        s.iod->write(stream, &iodtest::dictionary());
    }
    return out.str();
}

// The lines of a description that begin with the given text.
Lines linesStartingWith(const std::string& text, const std::string& start) {
    Lines out;
    for (const std::string& l : iodtest::splitLines(text))
        if (l.compare(0, start.size(), start) == 0) out.push_back(l);
    return out;
}

// A slide image of the earlier edition selects the VL image class; its slide,
// magnification and illumination modules, code items with the modifier
// elements included, verify without a line in every explicit encoding.
TEST_F(MicroscopyDatasets, SlideImageVerifiesInEveryExplicitEncoding) {
    ASSERT_TRUE(made);
    const std::string original = dir + "/slide.dcm";
    for (const iodtest::Encoding& e : iodtest::kEncodings) {
        if (std::string(e.options).find("+ti") != std::string::npos) continue;
        SCOPED_TRACE(e.name);
        const std::string copy = dir + "/slide-variant.dcm";
        ASSERT_TRUE(iodtest::convert(original, copy, e.options));
        for (const std::string& path : {original, copy}) {
            Selected s = select(path);
            ASSERT_NE(s.iod, nullptr);
            EXPECT_STREQ(s.iod->identify(), "VLImage");
            const iodtest::Outcome o = verify(s);
            // The VL image type table has no terms (every value draws a warning).
            EXPECT_EQ(o.lines, Lines{"Warning - Unrecognized defined term <SM> for attribute <Image Type>"});
            EXPECT_TRUE(o.result);
            for (const char* module : {"Slide", "Magnification", "Illumination", "AnatomicFrameOfReference"}) {
                SCOPED_TRACE(module);
                const iodtest::Outcome m = iodtest::moduleRegistry().at(module).verify(s.file.list.get(), true);
                EXPECT_TRUE(m.result);
                for (const std::string& l : m.lines) EXPECT_EQ(l.find("Error"), std::string::npos) << l;
            }
        }
    }
}

// Each member of the magnification module, and the slide's and the code
// items' elements of the earlier edition, are described with their value
// representation and description.
TEST_F(MicroscopyDatasets, DescriptionNamesEveryMember) {
    ASSERT_TRUE(made);
    Selected s = select(dir + "/slide.dcm");
    ASSERT_NE(s.iod, nullptr);
    const std::string text = describe(s);
    struct Member {
        const char* start;  // the line up to its VR part
    };
    const Member magnification[] = {
        {"\t\t(0x0040,0x078a) DS Objective Magnification \t VR=<DS>"},
        {"\t\t(0x0040,0x079a) DS Objective Numerical Aperture \t VR=<DS>"},
        {"\t\t(0x0040,0x07a4) DS Secondary Objective Magnification \t VR=<DS>"},
        {"\t\t(0x0040,0x07a8) DS Secondary Objective Numerical Aperture \t VR=<DS>"},
        {"\t\t(0x0040,0x07aa) DS Tube Factor \t VR=<DS>"},
        {"\t\t(0x0040,0x07ba) DS Condenser Numerical Aperture \t VR=<DS>"},
        {"\t\t(0x0040,0x07c4) DS Secondary Condenser Numerical Aperture \t VR=<DS>"},
        {"\t\t(0x0040,0x07ca) CS Objective Immersion \t VR=<CS>"},
        {"\t\t(0x0040,0x07da) CS Condenser Immersion \t VR=<CS>"},
        {"\t\t(0x0040,0x07e4) CS Secondary Objective Immersion \t VR=<CS>"},
        {"\t\t(0x0040,0x07e8) CS Secondary Condenser Immersion \t VR=<CS>"},
    };
    // The module's lines: its heading and one line per member, in order.
    const Lines all = iodtest::splitLines(text);
    auto at = std::find(all.begin(), all.end(), "\tModule <Magnification>");
    ASSERT_NE(at, all.end());
    for (const Member& m : magnification) {
        ++at;
        ASSERT_NE(at, all.end());
        EXPECT_EQ(at->compare(0, std::strlen(m.start), m.start), 0) << *at;
    }
    const char* const others[] = {
        "\t\t(0x0040,0x070a) LO Slide Label \t VR=<LO>",
        "\t\t(0x0040,0x076a) DS Slide Thickness \t VR=<DS>",
        "\t\t(0x0040,0x077a) DS Coverslip Thickness \t VR=<DS>",
        "\t\t\t(0x0008,0x0107) SH Referenced Code Sequence Modifier \t VR=<SH>",
        "\t\t\t(0x0008,0x0109) CS Modifier Property Group \t VR=<CS>",
        "\t\t\t\t(0x0008,0x010e) SH Modifier Property \t VR=<SH>",
    };
    for (const char* start : others) EXPECT_FALSE(linesStartingWith(text, start).empty()) << start;
    EXPECT_EQ(text.find(" ? "), std::string::npos);
}

// Read in implicit VR, the coded entry elements take today's entries, as any
// implicit file must: the module checks then report the earlier edition's
// representations, and nothing else changes.
TEST_F(MicroscopyDatasets, ImplicitSlideReadsTodaysEntries) {
    ASSERT_TRUE(made);
    Selected s = select(dir + "/slide-implicit.dcm");
    ASSERT_NE(s.iod, nullptr);
    auto badVR = [](const char* vr, const char* required, const char* element, const char* module) {
        const std::string tail = std::string(" Element=<") + element + "> Module=<" + module + ">";
        return Lines{std::string("Error - Invalid Value Representation ") + vr + " (" + required + " Required)" + tail,
                     "Error - Invalid Value Representation Type 3 Optional" + tail};
    };
    auto joined = [](Lines a, const Lines& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* module;
        Lines lines;
    } cases[] = {
        {"AnatomicFrameOfReference",
         joined(badVR("LT", "SH", "ModifierProperty", "AnatomicFrameOfReference"),
                badVR("DT", "SH", "ReferencedCodeSequenceModifier", "AnatomicFrameOfReference"))},
        {"Illumination", badVR("DT", "SH", "ReferencedCodeSequenceModifier", "Illumination")},
        {"Slide", {}},
        {"Magnification", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        const iodtest::Outcome o = iodtest::moduleRegistry().at(c.module).verify(s.file.list.get(), false);
        EXPECT_EQ(o.lines, c.lines);
        EXPECT_EQ(o.result, c.lines.empty());
    }
}

// A file of today's DICOM reads its coding scheme resources as a sequence
// with its item, and its URL and local version by today's entries; the
// dictionary the reader used is back in the reader's view after the IOD
// layer described and verified the file.
TEST_F(MicroscopyDatasets, TodaysFileReadsItsSequence) {
    ASSERT_TRUE(made);
    Selected s = select(dir + "/today.dcm");
    ASSERT_NE(s.iod, nullptr);
    AttributeList& list = *s.file.list;
    ASSERT_NE(list[Tag(0x0008, 0x0107)], nullptr);
    EXPECT_STREQ(list[Tag(0x0008, 0x0107)]->getVR(), "DT");
    AttributeList** schemes = nullptr;
    ASSERT_EQ(getSequenceItems(list[Tag(0x0008, 0x0110)], &schemes), 1);
    Attribute* resources = (*schemes[0])[Tag(0x0008, 0x0109)];
    ASSERT_NE(resources, nullptr);
    EXPECT_STREQ(resources->getVR(), "SQ");
    AttributeList** items = nullptr;
    ASSERT_EQ(getSequenceItems(resources, &items), 1);
    ASSERT_NE((*items[0])[Tag(0x0008, 0x010E)], nullptr);
    EXPECT_STREQ((*items[0])[Tag(0x0008, 0x010E)]->getVR(), "LT");
    delete[] items;
    delete[] schemes;
    describe(s);
    verify(s);
    ElementDictionary& dict = iodtest::dictionary();
    EXPECT_EQ(dict.getView(), DictionaryView::Reader);
    EXPECT_STREQ(dict.getKeyword(Tag(0x0008, 0x0109)), "CodingSchemeResourcesSequence");
}

}  // namespace
