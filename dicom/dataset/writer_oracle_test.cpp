// Files written by the dataset writer, judged by independent tools: DCMTK's
// header test and dump, and pydicom, which also re-encodes every element to
// check each group length.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dicom/attributes/sequence.h"
#include "dicom/attributes/test_commands.h"
#include "dicom/dataset/dicomoptions.h"
#include "dicom/dataset/getoptions.h"
#include "dicom/dataset/writer.h"
#include "dicom/dataset/test_writer.h"
#include "tests/support/dibfile.h"

namespace {

// QX_PYTHON must expand to a string literal, since it initialises a char array; it is the command
// that starts the interpreter.
const char kPython[] = QX_PYTHON;

std::string run(const std::string& command, int& status) { return streamtest::runCommand(command, status); }

// Only the exit status of the probe counts and its output is thrown away, so a probe must be a
// shell command that ends with 0 exactly when the tool can be used.
bool haveTool(const std::string& probe) {
    int status = 0;
    run(probe + " >/dev/null 2>&1", status);
    return status == 0;
}

// Prints the values looked at and, per group length, "GL gggg declared counted",
// the count made by pydicom's own encoder.
const char kScript[] = R"PY(
import sys
import pydicom
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_data_element
path, ts = sys.argv[1], sys.argv[2]
ds = pydicom.dcmread(path, force=True)
little = ts != "1.2.840.10008.1.2.2"
implicit = ts == "1.2.840.10008.1.2"
def size(elem, little, implicit):
    fp = DicomBytesIO()
    fp.is_little_endian = little
    fp.is_implicit_VR = implicit
    write_data_element(fp, elem)
    return len(fp.getvalue())
def lengths(d, little, implicit):
    for elem in d:
        if elem.tag.element == 0:
            group = elem.tag.group
            counted = sum(size(e, little, implicit) for e in d if e.tag.group == group and e.tag.element != 0)
            print("GL %04x %d %d" % (group, elem.value, counted))
meta = getattr(ds, "file_meta", None)
if meta is not None and len(meta):
    lengths(meta, True, False)
    print("TS", meta.TransferSyntaxUID)
    print("MSI", meta.MediaStorageSOPInstanceUID)
lengths(ds, little, implicit)
for key in ("SOPClassUID", "SOPInstanceUID", "StudyInstanceUID", "SeriesInstanceUID", "PatientID"):
    print(key, ds.get(key, "-"))
print("COMMENTS", ds.ImageComments)
print("ITEM", ds.ReferencedImageSequence[0].ReferencedSOPInstanceUID)
print("PIXELS", ds.PixelData[:6].hex(), ds["PixelData"].VR)
)PY";

struct Case {
    const char* uid;
    bool meta;
};

class WriterOracle : public testing::TestWithParam<Case> {};

// Each case saves one image with a sequence, lets pydicom print what it reads, compares those
// lines, and then asks the DCMTK tools that are installed. Without pydicom the whole case is
// skipped, DCMTK part included.
TEST_P(WriterOracle, ToolsReadWhatWasWritten) {
    if (!haveTool(std::string(kPython) + " -c 'import pydicom'")) GTEST_SKIP() << "pydicom missing";
    const Case c = GetParam();
    const std::string dir = qxtest::tempDir("writer_oracle");
    const std::string path = dir + "/out" + c.uid + (c.meta ? "m" : "") + ".dcm";
    const std::string script = dir + "/check.py";
    // The temporary stream is destroyed at the end of this statement, which closes the script
    // before Python opens it.
    std::ofstream(script) << kScript;

    writertest::Image image;
    ManagedAttributeList list;
    image.fill(list);
    // The sequence sits in group 0008 on purpose: it makes that group uncountable, which the check
    // on the GL lines below relies on.
    SequenceAttribute* sq = new SequenceAttribute(Tag(0x0008, 0x1140));
    AttributeList* item = new AttributeList;
    *item += new UIStringAttribute(Tag(0x0008, 0x1155), "1.2.3.4.5");
    *sq += item;
    list += sq;
    // Each option name is followed by its values, separated by semicolons. The fixed stamp 77
    // makes the generated UIDs predictable, and ID9 must turn up as the Patient ID.
    std::string optionstring = std::string("-addlengths;-stamp;77;-replace;PatientID;ID9;-output-ts;") + c.uid + ";";
    if (!c.meta) optionstring += "-nometa;";
    GetNamedOptions names(optionstring.c_str());
    DicomOutputOptions options(names);
    ASSERT_TRUE(options.good());
    {
        // The file is declared before the stream that refers to it, and the inner scope closes it,
        // so that the tools below find the complete bytes on disk.
        std::ofstream file(path, std::ios::binary);
        DicomOutputStream stream(file, options.transfersyntaxuid, options.usemetaheader);
        std::ostringstream logtext;
        TextOutputStream log(logtext);
        ASSERT_TRUE(usualManagedAttributeListWrite(list, stream, options, log, false));
    }

    int status = 0;
    // The syntax goes to the script as an argument because a file without meta information does
    // not name its own. Standard error is merged in, so a Python traceback appears in the failure
    // message.
    const std::string out = run(std::string(kPython) + " " + script + " " + path + " " + c.uid + " 2>&1", status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream lines(out);
    std::string line;
    int groups = 0;
    while (std::getline(lines, line))
        if (line.compare(0, 3, "GL ") == 0) {
            ++groups;
            std::istringstream words(line.substr(3));
            std::string group;
            // The starting values differ, so a line that lacks its numbers cannot pass as a match.
            long declared = -1, counted = -2;
            words >> group >> declared >> counted;
            EXPECT_EQ(declared, counted) << "group " << group;
            EXPECT_NE(group, "0008") << "the group holding a sequence has no countable length";
        }
    // Without this count the loop above would also pass when no group length was written.
    EXPECT_EQ(groups, c.meta ? 5 : 4) << out;  // 0002 with meta; 0010, 0020, 0028 and 7FE0
    if (c.meta) {
        EXPECT_NE(out.find(std::string("TS ") + c.uid + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("MSI 0.0.0.0.1.12.3.7.77\n"), std::string::npos) << out;
    }
    EXPECT_NE(out.find("SOPClassUID 1.2.840.10008.5.1.4.1.1.2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("SOPInstanceUID 0.0.0.0.1.12.3.7.77\n"), std::string::npos) << out;
    EXPECT_NE(out.find("StudyInstanceUID 0.0.0.0.2.12.77\n"), std::string::npos) << out;
    EXPECT_NE(out.find("SeriesInstanceUID 0.0.0.0.3.12.3.77\n"), std::string::npos) << out;
    EXPECT_NE(out.find("PatientID ID9\n"), std::string::npos) << out;
    EXPECT_NE(out.find("COMMENTS THE OUTPUT OF THIS SOFTWARE IS FOR INVESTIGATIONAL USE ONLY"), std::string::npos)
        << out;
    EXPECT_NE(out.find("ITEM 1.2.3.4.5\n"), std::string::npos) << out;
    // Only the bytes are compared; the VR printed after them is left open.
    EXPECT_NE(out.find("PIXELS 010203040506"), std::string::npos) << out;

    if (haveTool("dcmdump --version")) {
        // The option -f tells dcmdump to expect a bare data set without meta information.
        const std::string dump = run("dcmdump " + std::string(c.meta ? "" : "-f ") + path + " 2>&1", status);
        EXPECT_EQ(status, 0) << dump;
        // Errors and warnings are searched for as well, because dcmdump can print them and still
        // end with status 0.
        EXPECT_EQ(dump.find("E: "), std::string::npos) << dump;
        EXPECT_EQ(dump.find("W: "), std::string::npos) << dump;
    }
    if (haveTool("command -v dcmftest")) {
        const std::string verdict = run("dcmftest " + path, status);
        // A bare data set has no DICM prefix, so "no: " is the right verdict for it. Both expected
        // texts are four characters long.
        EXPECT_EQ(verdict.compare(0, 4, c.meta ? "yes:" : "no: "), 0) << verdict;
    }
}

// Implicit little endian, explicit little endian and explicit big endian, each with and without
// meta information.
INSTANTIATE_TEST_SUITE_P(Syntaxes, WriterOracle,
                         testing::Values(Case{"1.2.840.10008.1.2", true}, Case{"1.2.840.10008.1.2", false},
                                         Case{"1.2.840.10008.1.2.1", true}, Case{"1.2.840.10008.1.2.1", false},
                                         Case{"1.2.840.10008.1.2.2", true}, Case{"1.2.840.10008.1.2.2", false}),
                         [](const testing::TestParamInfo<Case>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // the dots are replaced: 1.2.840.10008.1.2 with meta information
                             // becomes 1_2_840_10008_1_2_meta.
                             std::string name = std::string(info.param.uid) + (info.param.meta ? "_meta" : "_bare");
                             for (char& ch : name)
                                 if (ch == '.') ch = '_';
                             return name;
                         });

}  // namespace
