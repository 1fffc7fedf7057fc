// Module verification of datasets that pydicom and DCMTK made: every module
// gives the same findings whatever the transfer syntax and length encoding,
// the findings of a CT and an RT plan line by line, and removing one Type 1
// attribute adds exactly its own "Missing attribute" line.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "dicom/attributes/tag.h"
#include "dicom/iod/test_datasets.h"
#include "dicom/iod/test_registry.h"
#include "tests/support/dibfile.h"

namespace {

using Lines = std::vector<std::string>;

// Paths below the fixture's directory, where makeToolDatasets is expected to put them. The
// DICOMDIR sits in a subdirectory, so a name may contain a slash.
const char* const kFiles[] = {"ct.dcm", "mr.dcm", "dose.dcm", "plan.dcm", "struct.dcm", "sc.dcm", "empty.dcm",
                              "set/DICOMDIR"};

// Makes the datasets once and shares them between the tests through static members. The tests
// write their converted copies into the same directory under other names and leave the originals
// as they are.
class VerifyDatasets : public ::testing::Test {
protected:
    static std::string dir;
    static bool made;
    // Runs once, before the first test of the suite. The outcome is kept in made, which every test
    // asserts before it opens a file.
    static void SetUpTestSuite() {
        dir = qxtest::tempDir("iod_verify_datasets");
        made = iodtest::makeToolDatasets(dir);
    }

    // The findings of every module over one file, module by module.
    static std::string findings(const std::string& path, bool verbose) {
        auto file = iodtest::readFile(path, iodtest::dictionary());
        // An ASSERT needs a function returning void, so a failed read is only recorded here.
        EXPECT_TRUE(file.ok) << path;
        std::string all;
        for (const auto& m : iodtest::moduleRegistry()) {
            const iodtest::Outcome o = m.second.verify(file.list.get(), verbose);
            // The result goes into the text as well, so a changed result shows up in the
            // comparison even if the finding lines stay equal.
            all += m.first + (o.result ? " passes\n" : " fails\n");
            for (const std::string& l : o.lines) all += l + "\n";
        }
        return all;
    }

    // Quiet run of a single module, named without its "Module_" prefix as in the finding lines.
    static iodtest::Outcome verifyOne(const std::string& path, const char* module) {
        auto file = iodtest::readFile(path, iodtest::dictionary());
        EXPECT_TRUE(file.ok) << path;
        return iodtest::moduleRegistry().at(module).verify(file.list.get(), false);
    }
};

std::string VerifyDatasets::dir;
bool VerifyDatasets::made = false;

// The original's own findings serve as the reference, quiet and verbose, so this test holds no
// expected lines and shows only that the encoding makes no difference.
TEST_F(VerifyDatasets, SameFindingsInEveryEncoding) {
    ASSERT_TRUE(made);
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        const std::string original = dir + "/" + name;
        const std::string quiet = findings(original, false);
        const std::string loud = findings(original, true);
        int index = 0;
        for (const iodtest::Encoding& e : iodtest::kEncodings) {
            SCOPED_TRACE(e.name);
            // The index starts again at 0 for each file, so the copies of one file overwrite those
            // of the file before.
            const std::string copy = dir + "/variant" + std::to_string(index++) + ".dcm";
            ASSERT_TRUE(iodtest::convert(original, copy, e.options));
            EXPECT_EQ(findings(copy, false), quiet);
            EXPECT_EQ(findings(copy, true), loud);
        }
    }
}

// An empty Type 1 sequence is present without a value in every encoding; an
// empty Type 3 one is valid.
TEST_F(VerifyDatasets, EmptySequences) {
    ASSERT_TRUE(made);
    // The only line expected: with no items in the sequence, the rows below it are not checked, so
    // their Type 1 members are not reported.
    const Lines beams = {"Error - Empty attribute (no value) Type 1 Required Element=<BeamSequence> Module=<RTBeams>"};
    EXPECT_EQ(verifyOne(dir + "/empty.dcm", "RTBeams").lines, beams);
    EXPECT_EQ(verifyOne(dir + "/empty.dcm", "Patient").lines, Lines{});
    for (const iodtest::Encoding& e : iodtest::kEncodings) {
        SCOPED_TRACE(e.name);
        const std::string copy = dir + "/empty-variant.dcm";
        ASSERT_TRUE(iodtest::convert(dir + "/empty.dcm", copy, e.options));
        const iodtest::Outcome o = verifyOne(copy, "RTBeams");
        EXPECT_EQ(o.lines, beams);
        EXPECT_FALSE(o.result);
        EXPECT_TRUE(verifyOne(copy, "Patient").result);
    }
}

// The findings of the modules that a CT image and an RT plan hold, checked
// against the files' contents line by line.
TEST_F(VerifyDatasets, FindingsOfCTAndPlan) {
    ASSERT_TRUE(made);
    struct Expected {
        const char* file;
        const char* module;
        bool result;
        Lines lines;
    };
    // A row with result false lists its error lines in the order of the module's rows; a row with
    // result true has no lines at all, not even warnings.
    const Expected expected[] = {
        {"ct.dcm", "Patient", true, {}},
        {"ct.dcm", "GeneralStudy", true, {}},
        {"ct.dcm", "PatientStudy", true, {}},
        {"ct.dcm", "GeneralSeries", false,
         {"Error - Missing attribute Type 2C Conditional Element=<PatientPosition> Module=<GeneralSeries>"}},
        {"ct.dcm", "FrameOfReference", true, {}},
        {"ct.dcm", "GeneralEquipment", true, {}},
        {"ct.dcm", "GeneralImage", true, {}},
        {"ct.dcm", "ImagePlane", true, {}},
        {"ct.dcm", "ImagePixel", true, {}},
        {"ct.dcm", "ContrastBolus", true, {}},
        {"ct.dcm", "CTImage", false,
         {"Error - Missing attribute Type 2 Required Element=<AcquisitionNumber> Module=<CTImage>"}},
        {"ct.dcm", "VOILUT", true, {}},
        {"ct.dcm", "SOPCommon", true, {}},
        {"ct.dcm", "FileMetaInformation", true, {}},
        {"plan.dcm", "RTGeneralPlan", false,
         {"Error - Missing attribute Type 2 Required Element=<OperatorName> Module=<RTGeneralPlan>"}},
        {"plan.dcm", "RTBeams", false,
         {"Error - Missing attribute Type 2 Required Element=<TreatmentMachineName> Module=<RTBeams>",
          "Error - Missing attribute Type 1 Required Element=<BeamLimitingDeviceSequence> Module=<RTBeams>"}},
        {"plan.dcm", "Approval", true, {}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(std::string(e.file) + " " + e.module);
        const iodtest::Outcome o = verifyOne(dir + "/" + e.file, e.module);
        EXPECT_EQ(o.lines, e.lines);
        EXPECT_EQ(o.result, e.result);
    }
}

// Removing one present Type 1 member adds exactly one error line, its own;
// what else it adds are the warnings of conditional attributes whose
// conditions read the removed one.
TEST_F(VerifyDatasets, RemovingATypeOneMemberAddsItsLine) {
    ASSERT_TRUE(made);
    int removed = 0;
    const auto rows = iodtest::dataRows("module_tree.tsv");
    for (const char* name : kFiles) {
        const std::string path = dir + "/" + name;
        auto file = iodtest::readFile(path, iodtest::dictionary());
        ASSERT_TRUE(file.ok) << name;
        for (const auto& row : rows) {
            // Keeps the depth-0 rows of Type 1. Rows inside sequences are left out, as the removal
            // below works on the dataset's own list.
            if (row[2] != "0" || row[7] != "1") continue;
            // Group and element are hexadecimal text, so "0010" gives 16.
            const Tag tag(Uint16(std::stoul(row[4], nullptr, 16)), Uint16(std::stoul(row[5], nullptr, 16)));
            // A member that is present but empty is kept: its "Empty attribute" line gives way to
            // the "Missing attribute" line, which is still the only one added.
            if (!(*file.list)[tag]) continue;
            // Cuts the seven characters of "Module_", so "Module_Patient" becomes "Patient".
            const std::string module = row[0].substr(7);
            SCOPED_TRACE(std::string(name) + " " + module + " " + row[3]);
            const auto& entry = iodtest::moduleRegistry().at(module);
            const iodtest::Outcome before = entry.verify(file.list.get(), false);
            // Read afresh for each removal, so file.list stays whole for the next row and one
            // removal cannot affect another.
            auto copy = iodtest::readFile(path, iodtest::dictionary());
            *copy.list -= tag;
            const iodtest::Outcome after = entry.verify(copy.list.get(), false);
            Lines added = after.lines;
            // Takes away one occurrence per earlier line, so a line that was there once and now
            // twice still counts as added. Lines that vanished, such as those about the items of a
            // removed sequence, are ignored.
            for (const std::string& l : before.lines) {
                auto it = std::find(added.begin(), added.end(), l);
                if (it != added.end()) added.erase(it);
            }
            added.erase(std::remove_if(added.begin(), added.end(),
                                       [](const std::string& l) {
                                           // rfind with position 0 matches only at the start of
                                           // the line, which makes it a prefix test.
                                           return l.rfind("Warning - Optional Type 1C Conditional", 0) == 0 ||
                                                  l.rfind("Warning - Optional Type 2C Conditional", 0) == 0;
                                       }),
                        added.end());
            EXPECT_EQ(added, Lines{"Error - Missing attribute Type 1 Required Element=<" + row[3] + "> Module=<" +
                                   module + ">"});
            EXPECT_FALSE(after.result);
            ++removed;
        }
    }
    // Keeps the test from passing with nothing tried, as it would if no row matched. The same
    // attribute counts again for each file and module that has it.
    EXPECT_GT(removed, 100);
}

}  // namespace
