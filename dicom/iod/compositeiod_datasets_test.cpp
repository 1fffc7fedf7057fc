// Composite IODs of datasets that pydicom and DCMTK made: each file selects
// its class, describes its modules in the class's order and verifies to the
// findings its contents call for, the same in every encoding.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dicom/iod/compositeiods.h"
#include "dicom/iod/test_composite.h"
#include "dicom/iod/test_datasets.h"
#include "dicom/iod/test_outcome.h"
#include "tests/support/dibfile.h"

namespace {

using Lines = std::vector<std::string>;

// Fixture that makes the datasets once for the whole suite, since both tests read the same files.
// The directory and the outcome are static because the suite's setup runs before any test object
// exists.
class CompositeDatasets : public ::testing::Test {
protected:
    static std::string dir;
    // Starts false and takes the outcome of making the datasets; each test asserts it first, so a
    // failed setup is reported as such and not as a string of selection failures.
    static bool made;
    static void SetUpTestSuite() {
        // The directory has to be set before the datasets are made, as they are written into it
        // and the tests build their paths from it.
        dir = qxtest::tempDir("iod_composite_datasets");
        made = iodtest::makeToolDatasets(dir);
    }
};

std::string CompositeDatasets::dir;
bool CompositeDatasets::made = false;

using iodtest::describe;
using iodtest::select;
using iodtest::Selected;
using iodtest::verify;

// Keeps the lines indented by exactly one tab, which are the IOD heading and the module lines, and
// drops the attribute lines nested deeper. The size check comes first so that l[1] is read only
// when the line has a second character.
Lines moduleLines(const std::string& text) {
    Lines out;
    for (const std::string& l : iodtest::splitLines(text))
        if (l.size() > 1 && l[0] == '\t' && l[1] != '\t') out.push_back(l);
    return out;
}

// One row of the table: a dataset and what selecting, describing and verifying it must give. Both
// tests walk the same rows.
struct FileCase {
    // Path relative to the fixture's directory; it may include a subdirectory, as in set/DICOMDIR.
    const char* file;
    const char* iod;
    Lines modules;  // the top-level lines of the description
    // What verify must return. In this table it is true exactly for the rows whose findings are
    // empty.
    bool result;
    // The full log of a verification without verbose, compared line by line, so both the wording
    // and the order count.
    Lines findings;
};

// Turns short names into the lines a description holds, keeping their order. A leading '-' marks a
// module expected to be absent: "Patient" becomes "\tModule <Patient>", while "-Audio" becomes
// "\tModule <Audio> not present". The texts must match what the classes write, including the form
// that writeAbsentModule gives.
Lines present(std::initializer_list<const char*> names) {
    Lines out;
    for (const char* n : names) {
        const std::string s = n;
        out.push_back(s[0] == '-' ? "\tModule <" + s.substr(1) + "> not present" : "\tModule <" + s + ">");
    }
    return out;
}

// Each file's class, its modules as the file's contents decide them, and the
// findings that what the tools left out calls for.
const std::vector<FileCase>& fileCases() {
    // Built on the first call and shared by both tests; the reference returned stays valid until
    // the program ends.
    static const std::vector<FileCase> all = {
        {"ct.dcm", "CTImage",
         present({"FileMetaInformation", "Patient", "GeneralStudy", "PatientStudy", "GeneralSeries", "FrameOfReference",
                  "GeneralEquipment", "GeneralImage", "ImagePlane", "ImagePixel", "ContrastBolus", "CTImage",
                  "-OverlayPlane", "VOILUT", "SOPCommon"}),
         false,
         {"Error - Missing attribute Type 2C Conditional Element=<PatientPosition> Module=<GeneralSeries>",
          "Error - Missing attribute Type 2 Required Element=<AcquisitionNumber> Module=<CTImage>"}},
        {"mr.dcm", "MRImage",
         present({"FileMetaInformation", "Patient", "GeneralStudy", "PatientStudy", "GeneralSeries", "FrameOfReference",
                  "GeneralEquipment", "GeneralImage", "ImagePlane", "ImagePixel", "-ContrastBolus", "MRImage",
                  "-OverlayPlane", "-VOILUT", "SOPCommon"}),
         false,
         {"Error - Missing attribute Type 2C Conditional Element=<PatientPosition> Module=<GeneralSeries>",
          "Error - Missing attribute Type 2 Required Element=<Manufacturer> Module=<GeneralEquipment>",
          "Error - Missing attribute Type 2 Required Element=<SliceThickness> Module=<ImagePlane>"}},
        {"dose.dcm", "RTDose",
         present({"FileMetaInformation", "Patient", "GeneralStudy", "PatientStudy", "RTSeries", "FrameOfReference",
                  "GeneralEquipment", "GeneralImage", "ImagePlane", "ImagePixel", "MultiFrame", "-OverlayPlane",
                  "-MultiFrameOverlay", "-ModalityLUT", "RTDose", "-RTDVH", "-StructureSet", "-ROIContour",
                  "-RTDoseROI", "-Audio", "SOPCommon"}),
         false,
         // A dose stores all the bits it allocates.
         {"Error - Missing attribute Type 2 Required Element=<SliceThickness> Module=<ImagePlane>",
          "Error - Unrecognized enumerated value <c> for attribute <Bits Stored>",
          "Error - Unrecognized enumerated value <b> for attribute <High Bit>"}},
        {"plan.dcm", "RTPlan",
         present({"FileMetaInformation", "Patient", "GeneralStudy", "PatientStudy", "RTSeries", "GeneralEquipment",
                  "RTGeneralPlan", "RTPrescription", "-RTToleranceTables", "RTPatientSetup", "RTFractionScheme",
                  "RTBeams", "-RTBrachyApplicationSetups", "Approval", "-Audio", "SOPCommon"}),
         false,
         {"Error - Missing attribute Type 2 Required Element=<OperatorName> Module=<RTGeneralPlan>",
          "Error - Missing attribute Type 1C Conditional Element=<ReferencedBeamSequence> Module=<RTFractionScheme>",
          "Error - Missing attribute Type 2 Required Element=<TreatmentMachineName> Module=<RTBeams>",
          "Error - Missing attribute Type 1 Required Element=<BeamLimitingDeviceSequence> Module=<RTBeams>"}},
        {"struct.dcm", "RTStructureSet",
         present({"FileMetaInformation", "Patient", "GeneralStudy", "PatientStudy", "RTSeries", "GeneralEquipment",
                  "StructureSet", "ROIContour", "RTROIObservations", "-Approval", "-Audio", "SOPCommon"}),
         true,
         {}},
        // The overlay is in group 6002: the module is needed, but only group
        // 6000 is bound.
        {"sc.dcm", "SCImage",
         present({"FileMetaInformation", "Patient", "GeneralStudy", "PatientStudy", "GeneralSeries",
                  "GeneralEquipment", "SCImageEquipment", "GeneralImage", "ImagePixel", "SCImage", "OverlayPlane",
                  "-ModalityLUT", "-VOILUT", "SOPCommon"}),
         false,
         {"Error - Missing attribute Type 1 Required Element=<OverlayRows> Module=<OverlayPlane>",
          "Error - Missing attribute Type 1 Required Element=<OverlayColumns> Module=<OverlayPlane>",
          "Error - Missing attribute Type 1 Required Element=<OverlayType> Module=<OverlayPlane>",
          "Error - Missing attribute Type 1 Required Element=<Origin> Module=<OverlayPlane>",
          "Error - Missing attribute Type 1 Required Element=<OverlayBitsAllocated> Module=<OverlayPlane>",
          "Error - Missing attribute Type 1 Required Element=<OverlayBitPosition> Module=<OverlayPlane>"}},
        {"empty.dcm", "RTPlan",
         present({"FileMetaInformation", "Patient", "GeneralStudy", "PatientStudy", "RTSeries", "GeneralEquipment",
                  "RTGeneralPlan", "-RTPrescription", "-RTToleranceTables", "-RTPatientSetup", "-RTFractionScheme",
                  "RTBeams", "-RTBrachyApplicationSetups", "-Approval", "-Audio", "SOPCommon"}),
         false,
         {"Error - Missing attribute Type 1 Required Element=<RTPlanLabel> Module=<RTGeneralPlan>",
          "Error - Missing attribute Type 2 Required Element=<OperatorName> Module=<RTGeneralPlan>",
          "Error - Missing attribute Type 2 Required Element=<RTPlanDate> Module=<RTGeneralPlan>",
          "Error - Missing attribute Type 2 Required Element=<RTPlanTime> Module=<RTGeneralPlan>",
          "Error - Missing attribute Type 1 Required Element=<RTPlanGeometry> Module=<RTGeneralPlan>",
          "Error - Empty attribute (no value) Type 1 Required Element=<BeamSequence> Module=<RTBeams>"}},
        {"set/DICOMDIR", "BasicDirectory", present({"FileMetaInformation", "FileSetIdentification", "DirectoryInformation"}),
         true,
         {}},
    };
    return all;
}

// Checks each dataset in its original encoding against the table: the class chosen, the module
// lines, the findings, and then the headings that verbose adds.
TEST_F(CompositeDatasets, SelectDescribeVerify) {
    ASSERT_TRUE(made);
    for (const FileCase& c : fileCases()) {
        SCOPED_TRACE(c.file);
        Selected s = select(dir + "/" + c.file);
        // The lines below dereference the object, so a null one must end the test here. This
        // leaves the whole test, not just this pass, and the remaining files are then not tried.
        ASSERT_NE(s.iod, nullptr);
        EXPECT_EQ(std::string(s.iod->identify()), c.iod);
        // The IOD's own heading also has a single tab, so moduleLines keeps it and it must lead
        // the expected lines.
        Lines expected = {"\tCompositeIOD <" + std::string(c.iod) + ">"};
        expected.insert(expected.end(), c.modules.begin(), c.modules.end());
        EXPECT_EQ(moduleLines(describe(*s.iod)), expected);
        const iodtest::Outcome o = verify(s, false);
        EXPECT_EQ(o.lines, c.findings);
        EXPECT_EQ(o.result, c.result);
        // With verbose: the IOD's heading first, then each present module's.
        Lines headings;
        // Verbose output mixes headings with findings. Searching backwards from position 0 can
        // match only at the start of the line, which makes this a prefix test.
        for (const std::string& l : verify(s, true).lines)
            if (l.rfind("Verifying", 0) == 0) headings.push_back(l);
        Lines wanted = {"Verifying Composite Information Object " + std::string(c.iod)};
        // Derives the module headings from the table's description lines, skipping absent modules,
        // which get no heading. The prefix "\tModule <" is 9 characters and the closing '>' is one
        // more: "\tModule <Patient>" has 17 characters, so substr(9, 7) yields "Patient".
        for (const std::string& m : c.modules)
            if (m.find("not present") == std::string::npos)
                wanted.push_back("Verifying Module " + m.substr(9, m.size() - 10));
        EXPECT_EQ(headings, wanted);
    }
}

// The description without the file meta information's own lines, which name
// the transfer syntax and the writer.
std::string withoutMeta(const std::string& text) {
    std::string out;
    // True while the lines being read belong to the file meta information; the next line with a
    // single tab ends that stretch.
    bool meta = false;
    for (const std::string& l : iodtest::splitLines(text)) {
        if (l.size() > 1 && l[0] == '\t' && l[1] != '\t') {
            // Set anew at each top-level line, which is itself kept. The module's heading
            // therefore stays in the result, and only the lines beneath it are dropped.
            meta = l == "\tModule <FileMetaInformation>";
        } else if (meta) {
            continue;
        }
        out += l + "\n";
    }
    return out;
}

// Converts each dataset to every listed encoding and requires the same class, findings and
// description as the original gives. The original's output is the reference here, so this test
// relies on the one above to check that output against the table.
TEST_F(CompositeDatasets, SameInEveryEncoding) {
    ASSERT_TRUE(made);
    for (const FileCase& c : fileCases()) {
        SCOPED_TRACE(c.file);
        Selected original = select(dir + "/" + c.file);
        ASSERT_NE(original.iod, nullptr);
        // Taken with verbose, so the comparison below covers the order of the headings as well as
        // the findings.
        const iodtest::Outcome findings = verify(original, true);
        const std::string description = withoutMeta(describe(*original.iod));
        for (const iodtest::Encoding& e : iodtest::kEncodings) {
            SCOPED_TRACE(e.name);
            // Every conversion uses this one path, so a copy has to be read and checked before the
            // next pass replaces it.
            const std::string copy = dir + "/composite-variant.dcm";
            ASSERT_TRUE(iodtest::convert(dir + "/" + c.file, copy, e.options));
            Selected s = select(copy);
            ASSERT_NE(s.iod, nullptr);
            EXPECT_EQ(std::string(s.iod->identify()), c.iod);
            const iodtest::Outcome o = verify(s, true);
            EXPECT_EQ(o.lines, findings.lines);
            EXPECT_EQ(o.result, findings.result);
            // Eight-bit pixel data is OW in implicit VR (see the module tests).
            if (std::string(c.file) != "sc.dcm") {
                // Only the description is skipped for sc.dcm; its class, log and result have
                // already been compared above.
                EXPECT_EQ(withoutMeta(describe(*s.iod)), description);
            }
        }
    }
}

}  // namespace
