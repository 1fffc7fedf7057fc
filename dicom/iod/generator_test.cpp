// The data check of the table generator: a faithful copy of the data passes,
// and each kind of slip in a copy (a lost row, a wrong tag, a count off,
// entries out of number) fails it with a message.
#include <gtest/gtest.h>

#include <string>

#include "dicom/iod/test_lists.h"
#include "tests/support/dibfile.h"
#include "tests/support/tools.h"

namespace {

// Checks that the table generator refuses damaged data. Each row of the table names one data file,
// a sed edit that damages it and a text the refusal must contain. The test copies the data files,
// applies the edit to the copy, runs the generator over it with --validate and judges exit status
// and output together. The row with an empty edit and an empty message is the control: it shows
// that a refusal comes from the edit and not from the copying.
struct Slip {
    const char* what;
    const char* file;
    // Empty leaves the copy unedited. The compiler turns \t into a real tab and \\1 into sed's \1
    // before sed reads the script.
    const char* sed;  // applied to the copy of the file
    // Searched for as a substring of the output; empty means the run must succeed and print
    // nothing.
    const char* message;
};

const Slip kSlips[] = {
    {"intact copy", "module_tree.tsv", "", ""},
    {"member row lost", "module_tree.tsv", "/^Module_CTImage\t3\t/d", "entry"},
    {"last member row lost", "module_tree.tsv", "$d", "Module_PETCurve: rows"},
    {"tag of another keyword", "module_tree.tsv", "s/^\\(Module_Patient\t1\t0\tPatientName\t0010\t\\)0010/\\10020/",
     "PatientID"},
    {"item row above its sequence", "module_tree.tsv", "s/^\\(Module_Patient\t6\t\\)1/\\12/", "depth 2"},
    {"type changed", "module_tree.tsv", "s/^\\(Module_Patient\t1\t.*\t\\)2\t\t$/\\11\t\t/", "1 checks: 563"},
    {"unknown condition", "module_tree.tsv", "s/Condition_PatientOrientationRequired/Condition_Nowhere/",
     "Condition_Nowhere"},
    {"value check lost", "value_checks.tsv", "$d", "value checks: 324"},
    {"value check of the wrong kind", "value_checks.tsv", "s/^\\(Module_Patient\t4\t\\)ES/\\1EB/",
     "no binary function"},
    {"composite member lost", "composite_members.tsv", "$d", "composite members: 512"},
    {"composite member of no module", "composite_members.tsv", "s/\tModule_CTImage\t/\tModule_CTImages\t/",
     "is no module class"},
    {"selection places out of order", "composite_iods.tsv", "s/^\\(CompositeIOD_CTImage\t\\)10\t/\\133\t/",
     "places of the selection"},
    {"sequence row made an element", "module_tree.tsv", "s/^\\(Module_Patient\t5\t0\t.*\t\\)S\t/\\1E\t/",
     "does not follow a sequence row"},
    {"condition twice", "conditions.tsv", "2p", "listed twice"},
    {"condition without terms", "conditions.tsv", "$a Condition_Extra\tattribute\tNothing calls it", "no row"},
    {"unknown UID constant", "condition_terms.tsv", "s/`CTImageStorageSOPClassUID`/`CTStorageSOPClassUID`/",
     "unknown UID constant"},
    {"UID constant unused", "sop_class_uids.tsv", "$a ExtraStorageSOPClassUID\t1.2.3", "no condition uses"},
    {"operator on the first term", "condition_terms.tsv", "s/^\\(Condition_NeedModuleCine\t1\t\\)first/\\1or/",
     "operator"},
    {"text entry lost", "string_values.tsv", "$d", "string entries: 1309"},
    {"text table lost", "value_functions.tsv", "/^StringValueDescription_YesNoFull\t/d", "YesNoFull"},
    {"number function lost", "value_functions.tsv", "/^BinaryValueDescription_BitsAre16\t/d", "BitsAre16"},
    {"tag entry lost", "tag_values.tsv", "$d", "tag entries: 10"},
    {"keyword the dictionary lacks", "module_tree.tsv",
     "s/^\\(Module_Magnification\t1\t0\t\\)ObjectiveMagnification\t0040\t078A/\\1ObjectivePower\t0040\t078B/",
     "ObjectivePower names no entry of the dictionary"},
    {"element row bound to a sequence", "module_tree.tsv",
     "s/^\\(Module_Patient\t1\t0\t\\)PatientName\t0010\t0010/\\1ReferencedImageSequence\t0008\t1140/",
     "ReferencedImageSequence is SQ in the dictionary, the row an element"},
    {"sequence row bound to an element", "module_tree.tsv",
     "s/^\\(Module_Patient\t5\t0\t\\)ReferencedPatientSequence\t0008\t1120/\\1ReferencedFileID\t0004\t1500/",
     "ReferencedFileID is CS in the dictionary, the row a sequence"},
    {"number out of range", "binary_values.tsv", "s/^\\(BinaryValueDescription_PregnancyStatus\t1\t\\)1\t/\\165536\t/",
     "65535"},
};

TEST(Generator, DataCheckCatchesSlips) {
    const std::string data = QX_IOD_DATA;
    // Found relative to the data directory, so moving either one breaks this path.
    const std::string tool = data + "/../../../tools/gen_iod.py";
    for (const Slip& s : kSlips) {
        SCOPED_TRACE(s.what);
        const std::string dir = qxtest::tempDir("iod_generator");
        int status = 0;
        // Each row starts from newly copied tables, so one row's edit can't add to the next.
        qxtest::runCommand("cp " + data + "/*.tsv " + dir + "/", status);
        ASSERT_EQ(status, 0);
        if (*s.sed) {
            // Passing the script in a file keeps the shell from interpreting its dollar signs,
            // backquotes and backslashes.
            iodtest::writeText(dir + "/edit.sed", std::string(s.sed) + "\n");
            qxtest::runCommand("sed -i -f " + dir + "/edit.sed " + dir + "/" + s.file, status);
            // An edit that matches no line also exits with 0; such a row fails only below, where
            // the generator accepts the unchanged copy.
            ASSERT_EQ(status, 0);
        }
        const std::string out =
            qxtest::runCommand(QX_PYTHON " " + tool + " --data " + dir + " --validate 2>&1", status);
        if (!*s.message) {
            EXPECT_EQ(status, 0) << out;
            EXPECT_EQ(out, "");
        } else {
            // The status alone would also accept a run that broke for another reason, so the
            // message must match too.
            EXPECT_NE(status, 0) << out;
            EXPECT_NE(out.find(s.message), std::string::npos) << out;
        }
    }
}

}  // namespace
