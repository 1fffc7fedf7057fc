// Files as other toolkits write them, made by pydicom and DCMTK: structured
// reports with UT texts and the other VRs of 32-bit length, sequences coded
// as UN, compressed syntaxes that the table lacks, compressed pixel data
// written to other syntaxes, and DICOMDIRs written back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/messages.h"
#include "dicom/attributes/pixelattr.h"
#include "dicom/attributes/strattr.h"
#include "dicom/attributes/test_commands.h"
#include "dicom/attributes/transfersyntax.h"
#include "dicom/dataset/dicomdir.h"
#include "dicom/dataset/dicomoptions.h"
#include "dicom/dataset/getoptions.h"
#include "dicom/dataset/test_dataset.h"
#include "dicom/dataset/writer.h"
#include "tests/support/dibfile.h"

namespace {

using namespace datasettest;

// QX_PYTHON must expand to a string literal: haveTools joins it to the text that follows by
// literal concatenation, which a pointer or a variable would not allow.
const char kPython[] = QX_PYTHON;

// The two commands run once per process, because their result is kept in a static. dcmconv stands
// for the other DCMTK programs used below (dcmdump, dcmcrle, dcmcjpeg, dcmdjpeg). dcmmkdir is the
// exception: the DICOMDIR test probes for it by itself.
bool haveTools() {
    static const bool have = std::system(QX_PYTHON " -c 'import pydicom, numpy' >/dev/null 2>&1") == 0 &&
                             std::system("dcmconv --version >/dev/null 2>&1") == 0;
    return have;
}

// The pieces of a script's output that end with a line "--".
std::vector<std::string> pieces(const std::string& out) {
    std::vector<std::string> v;
    std::size_t start = 0, end;
    // Text after the last separator is dropped, so a script that dies halfway yields fewer pieces,
    // which the callers notice by the count. For "same\n--\n" the separator is found at 5, the
    // piece is "same\n", and the search goes on at 8.
    while ((end = out.find("--\n", start)) != std::string::npos) {
        v.push_back(out.substr(start, end - start));
        start = end + 3;
    }
    return v;
}

// Standard error is merged into the returned text so that a failing tool explains itself in the
// test message. A warning printed by a script therefore also becomes part of any output that is
// compared. In a chain joined by && the redirection covers the last command alone.
std::string run(const std::string& command, int& status) { return streamtest::runCommand(command + " 2>&1", status); }

// Takes the first value of the element as text. The conversion hands over a new array, which is
// copied and freed here. A null text becomes an empty string, so the result does not tell a
// missing value from an empty one.
std::string value(AttributeList& list, Uint32 t) {
    char* v = AttributeValue(list[Tag(t)], 0);
    std::string s = v ? v : "";
    delete[] v;
    return s;
}

// Looks up the catalogue's wording for a message key, so that the expected error texts follow the
// catalogue when it is reworded. A key without an entry is returned as it is.
std::string description(const char* key) {
    const char* text = EMSGDC_Instance.message(key);
    return text ? text : key;
}

// A file read as hosts read it; the data stay for the large values and the
// pixel data, which are copied from them when the list is written.
struct ReadFile {
    // The order of these members matters. The stream is built on the buffer, so the buffer must
    // come first, and destruction in reverse order removes the list before the stream and the
    // buffer that its large values are still copied from.
    std::stringbuf buf;
    DicomInputStream in;
    ManagedAttributeList list;
    // Counts the complete file, with the 128 bytes of preamble and the four of "DICM". The tests
    // subtract these 132 bytes when they compare it with the list's byte offset.
    std::size_t size;
    // What read returned, kept apart from the list's own error state: the tests check both, since
    // either may report a failure.
    bool result;

    explicit ReadFile(const std::string& path) : buf(readFile(path)), in(&buf), size(buf.str().size()) {
        result = list.read(&in, nullptr, false, 0xFFFFFFFF);
    }
};

// Outcome of one writeList call. The text is gathered for successful writes as well, so a test can
// show it whenever a later check fails.
struct Written {
    bool ok;
    std::string errors;  // what the write put on the standard error stream and in its log
};

// The usual write under an option string, as the engine saves.
Written writeList(ManagedAttributeList& list, const std::string& path, const std::string& optionstring) {
    // Declared before the options because their texts, such as the transfer syntax UID, point into
    // this list's tokens. It is then destroyed after them.
    GetNamedOptions names(optionstring.c_str());
    DicomOutputOptions options(names);
    EXPECT_TRUE(options.good()) << options.errors();
    std::stringstream captured;
    // Messages that the write sends to standard error are caught here. The old buffer has to be
    // put back before this function returns, or std::cerr would go on pointing at a destroyed
    // string stream.
    std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
    bool ok;
    std::ostringstream logtext;
    {
        // The inner block closes the file, and with that flushes it, before the function returns.
        // The tests then open the path at once with other programs, which would otherwise see a
        // file cut short. The log also goes out of scope before its text is collected.
        std::ofstream file(path, std::ios::binary);
        DicomOutputStream stream(file, options.transfersyntaxuid, options.usemetaheader);
        TextOutputStream log(logtext);
        ok = usualManagedAttributeListWrite(list, stream, options, log, false);
    }
    std::cerr.rdbuf(old);
    return {ok, captured.str() + logtext.str()};
}

// Builds an option string in which each token ends with a semicolon, so a caller can append more,
// as the "group_lengths" case does. With meta false and the UID 1.2.840.10008.1.2 the result is
// "-nodisclaimer;-noadddicom;-output-ts;1.2.840.10008.1.2;-nometa;".
std::string writeOptions(const char* uid, bool meta = true) {
    return std::string("-nodisclaimer;-noadddicom;-output-ts;") + uid + ";" + (meta ? "" : "-nometa;");
}

// Gives each test a directory and the means to fill it. A test makes its input with a Python
// script or a DCMTK program, reads it through ReadFile, checks the list in memory, and, where it
// writes, saves the list with writeList and lets pydicom or DCMTK judge the result. Neither side
// of a comparison then rests on this library's reader and writer alone.
class FieldFiles : public ::testing::Test {
protected:
    // Goes into shell commands without quotes, so the path must hold no blanks or other characters
    // that the shell interprets.
    std::string dir;

    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests may take it that the
        // tools exist and that dir is set.
        if (!haveTools()) GTEST_SKIP() << "pydicom or DCMTK not available";
        dir = qxtest::tempDir("dataset_field_files");
    }

    // Runs a script of its own with the arguments given.
    std::string python(const std::string& name, const char* script, const std::string& args) {
        // The script is stored as a file instead of being passed with -c, which spares its quotes
        // and backslashes from the shell. The name is that of the script; a second call with the
        // same name overwrites it.
        writeFile(dir + "/" + name + ".py", script);
        int status = 0;
        const std::string out = run(std::string(kPython) + " " + dir + "/" + name + ".py " + args, status);
        // An EXPECT, since the fatal ASSERT macros work only in functions that return void. After
        // a failed script the caller goes on and fails again at the missing file or output.
        EXPECT_EQ(status, 0) << out;
        return out;
    }

    // A failed ASSERT leaves this helper only, not the test that called it. The test continues and
    // reports its own failures as well.
    void tool(const std::string& command) {
        int status = 0;
        const std::string out = run(command, status);
        ASSERT_EQ(status, 0) << command << "\n" << out;
    }
};

// ---- 32-bit lengths ----

const char kStructuredReport[] = R"PY(
import sys, struct
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.88.11"
meta.MediaStorageSOPInstanceUID = "1.2.3.4.88"
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = FileDataset(sys.argv[1], {}, file_meta=meta, preamble=b"\0" * 128)
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.LongCodeValue = "L" * 70
ds.URNCodeValue = "urn:oid:1.2.3"
ds.PatientName = "Doe^Jane"
ds.PatientID = "P-18"
def text(value):
    item = Dataset()
    item.RelationshipType = "CONTAINS"
    item.ValueType = "TEXT"
    item.TextValue = value
    return item
long = "".join("line %05d with a \\ backslash\r\n" % i for i in range(2500)) + "end"
ds.ContentSequence = Sequence([text(long), text("first\\second"), text("  leading blanks kept")])
ds.add_new(0x00990010, "LO", "FIELD TEST")
ds.add_new(0x00991001, "OF", struct.pack("<3f", 1.5, -2.25, 1e10))
ds.add_new(0x00991002, "OD", struct.pack("<2d", 3.125, -1e-300))
ds.add_new(0x00991003, "OL", struct.pack("<2I", 7, 0x01020304))
ds.add_new(0x00991004, "SV", [-5, 1 << 40])
ds.add_new(0x00991005, "UV", [5, 1 << 60])
ds.add_new(0x00991006, "OV", struct.pack("<2Q", 9, 1 << 50))
ds.add_new(0x00991007, "UT", "x" * 100)
ds.PresentationLUTShape = "IDENTITY"
ds.is_little_endian = True
ds.is_implicit_VR = False
ds.save_as(sys.argv[1], write_like_original=False)
)PY";

// Compares every element of two files but the meta information, value for
// value (numbers of OF, OD, OL and OV in each file's byte order), and VR for
// VR where both files are explicit VR. Prints "same" or the differences, then
// "--", for each pair of files given.
const char kCompare[] = R"PY(
import sys, struct, warnings
warnings.simplefilter("ignore")
import pydicom
widths = {"OF": "f", "OD": "d", "OL": "I", "OV": "Q", "SV": "q", "UV": "Q"}
# An element that an implicit VR file holds as UN is taken in the VR of its
# counterpart in the other file.
def norm(elem, little, vr):
    v = elem.value
    if vr in widths and isinstance(v, bytes):
        w = widths[vr]
        n = len(v) // struct.calcsize(w)
        v = list(struct.unpack(("<" if little else ">") + str(n) + w, v))
        return v[0] if vr in ("SV", "UV") and n == 1 else v
    if isinstance(v, bytes) and vr not in ("OB", "OW", "UN"):
        return v.decode("latin-1").rstrip(" \0")
    return list(v) if isinstance(v, pydicom.multival.MultiValue) else v
bad = []
def compare(x, y, path, vrs):
    tags = sorted(set(x.keys()) | set(y.keys()))
    for t in tags:
        if t not in x or t not in y:
            bad.append("%s %s only in one" % (path, t)); continue
        ex, ey = x[t], y[t]
        if vrs and ex.VR != ey.VR:
            bad.append("%s %s VR %s %s" % (path, t, ex.VR, ey.VR))
        if ex.VR == "SQ" or ey.VR == "SQ":
            if len(ex.value) != len(ey.value):
                bad.append("%s %s items %d %d" % (path, t, len(ex.value), len(ey.value))); continue
            for k, (i, j) in enumerate(zip(ex.value, ey.value)):
                compare(i, j, "%s %s[%d]" % (path, t, k), vrs)
        else:
            vx = ey.VR if ex.VR == "UN" else ex.VR
            vy = ex.VR if ey.VR == "UN" else ey.VR
            if norm(ex, x.is_little_endian, vx) != norm(ey, y.is_little_endian, vy):
                bad.append("%s %s value %r %r" % (path, t, str(ex.value)[:40], str(ey.value)[:40]))
for k in range(1, len(sys.argv), 2):
    a = pydicom.dcmread(sys.argv[k])
    b = pydicom.dcmread(sys.argv[k + 1])
    bad = []
    compare(a, b, "", not a.is_implicit_VR and not b.is_implicit_VR)
    print("\n".join(bad) if bad else "same")
    print("--")
)PY";

// Every cut of the file, at steps of step bytes, ends the read cleanly: no
// crash, no read beyond the data, and nothing counted that is not there.
void readEveryCut(const std::string& path, std::size_t step) {
    const std::string data = readFile(path);
    // The sizes run from 0 up to, but not including, the full length, so the uncut file is not
    // tried here. With a step of 211 they are 0, 211, 422 and so on. The callers' steps are odd,
    // which makes the cuts fall on even and odd offsets in turn, inside tags, lengths and values
    // alike.
    for (std::size_t size = 0; size < data.size(); size += step) {
        std::stringbuf buf(data.substr(0, size));
        DicomInputStream in(&buf);
        ManagedAttributeList list;
        // The result is ignored on purpose of the check below: a cut may well fall between two
        // elements and still give a readable list. What has to hold for each cut is that the
        // offset stays within the bytes supplied.
        list.read(&in, nullptr, false, 0xFFFFFFFF);
        EXPECT_LE(list.getByteOffset(), size) << size;
    }
}

TEST_F(FieldFiles, StructuredReportReadWholeAndWrittenBackValueForValue) {
    const std::string original = dir + "/sr.dcm";
    python("sr", kStructuredReport, original);
    writeFile(dir + "/compare.py", kCompare);
    const struct {
        const char* name;
        const char* convert;  // rewrites the pydicom file first; empty: as it is
        const char* output;
    } cases[] = {
        {"explicit_to_explicit", "", ExplicitLE},
        {"explicit_to_big_endian", "", "1.2.840.10008.1.2.2"},
        {"explicit_to_implicit", "", ImplicitLE},
        {"big_endian_to_explicit", "dcmconv +tb", ExplicitLE},
        {"big_endian_to_big_endian", "dcmconv +tb", "1.2.840.10008.1.2.2"},
        {"implicit_to_explicit", "dcmconv +ti", ExplicitLE},
    };
    // Collects input and output paths for a single run of the comparison script after the loop.
    // Verdict k belongs to case k because the pairs are added in the order of the cases, and a
    // failed ASSERT in the loop ends the test before the script is run.
    std::string pairs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input = original;
        // For these cases DCMTK rewrites the pydicom file first: +tb gives explicit VR big endian,
        // +ti implicit VR little endian. The content stays the same, so the checks below hold for
        // all the inputs.
        if (*c.convert) {
            input = dir + "/" + c.name + "_in.dcm";
            tool(std::string(c.convert) + " " + original + " " + input);
        }
        ReadFile r(input);
        // The error text can be taken once only, and the write takes it.
        EXPECT_TRUE(r.result && r.list.good()) << r.list.errors();
        // The list's offset does not count the 132 bytes of preamble and prefix. Equality means
        // that the read went on to the very end of the file, with no element left over and none
        // read too far.
        EXPECT_EQ(r.list.getByteOffset(), r.size - 132);
        // This element has the highest tag in the file and so comes after the long texts and all
        // the private elements of group 0099. Finding its value shows that the 32-bit lengths
        // before it were stepped over correctly.
        EXPECT_EQ(value(r.list, 0x20500020), "IDENTITY");
        EXPECT_EQ(value(r.list, 0x00100020), "P-18");

        Attribute* content = r.list[Tag(0x0040, 0xA730)];
        ASSERT_NE(content, nullptr);
        // getLists fills in a new array of pointers. Only the array is freed below; the lists it
        // points to still belong to the sequence, which is written afterwards.
        AttributeList** items = nullptr;
        ASSERT_EQ(content->getLists(&items), 3);
        Attribute* longText = (*items[0])[Tag(0x0040, 0xA160)];
        ASSERT_NE(longText, nullptr);
        // The text holds 2500 lines of 31 characters and "end", 77503 in all, which is more than
        // the 65535 that a 16-bit length can express. Each line contains a backslash, yet the
        // value count must be 1: in UT a backslash is plain text and separates nothing.
        EXPECT_EQ(longText->getVM(), 1);
        EXPECT_GT(longText->getVL(), 0xFFFFu);
        EXPECT_EQ(value(*items[1], 0x0040A160), "first\\second");
        // Leading blanks are significant in UT and must survive the read, as must the backslash in
        // the item before.
        EXPECT_EQ(value(*items[2], 0x0040A160), "  leading blanks kept");
        delete[] items;
        readEveryCut(input, 211);

        const std::string output = dir + "/" + c.name + "_out.dcm";
        // The reader object has to be alive here, since the large values are copied from its
        // buffer during the write.
        const Written w = writeList(r.list, output, writeOptions(c.output));
        ASSERT_TRUE(w.ok) << w.errors;
        pairs += " " + input + " " + output;
    }
    int status = 0;
    // The exit status is not looked at: the script prints a separator after each pair, so a crash
    // shows as too few verdicts in the count that follows.
    const std::vector<std::string> verdicts = pieces(run(std::string(kPython) + " " + dir + "/compare.py" + pairs, status));
    ASSERT_EQ(verdicts.size(), sizeof cases / sizeof cases[0]);
    for (std::size_t k = 0; k < verdicts.size(); ++k) EXPECT_EQ(verdicts[k], "same\n") << cases[k].name;
}

// ---- sequences coded as UN ----

const char kUnknownSequences[] = R"PY(
import sys, struct
from pydicom import config
config.replace_un_with_known_vr = False
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.dataelem import DataElement
from pydicom.sequence import Sequence
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_dataset
from pydicom.uid import ExplicitVRLittleEndian, ExplicitVRBigEndian
path, little = sys.argv[1], sys.argv[2] == "little"
def implicit(ds):
    fp = DicomBytesIO()
    fp.is_little_endian = True
    fp.is_implicit_VR = True
    write_dataset(fp, ds)
    return fp.getvalue()
def items(datasets, undefined):
    out = b""
    for d in datasets:
        body = implicit(d)
        if undefined:
            out += struct.pack("<HHI", 0xFFFE, 0xE000, 0xFFFFFFFF) + body + struct.pack("<HHI", 0xFFFE, 0xE00D, 0)
        else:
            out += struct.pack("<HHI", 0xFFFE, 0xE000, len(body)) + body
    return out
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
meta.MediaStorageSOPInstanceUID = "1.2.3.4.19"
meta.TransferSyntaxUID = ExplicitVRLittleEndian if little else ExplicitVRBigEndian
ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ref = Dataset(); ref.ReferencedSOPClassUID = "1.2.3"; ref.ReferencedSOPInstanceUID = "1.2.3.1"
s1 = Dataset(); s1.SeriesInstanceUID = "1.2.3.7"; s1.ReferencedSOPSequence = Sequence([ref])
s2 = Dataset(); s2.SeriesInstanceUID = "1.2.3.8"; s2.Rows = 300
# A standard sequence coded as UN with a defined length: the dictionary makes it SQ again.
ds.add(DataElement(0x00081115, "UN", items([s1, s2], False)))
ds.add_new(0x00090010, "LO", "FIELD UN")
p1 = Dataset(); p1.add_new(0x00091002, "LO", "inside"); p1.add_new(0x00091003, "US", 513)
ds.add(DataElement(0x00091001, "UN", items([p1], True), is_undefined_length=True))
ds.PatientName = "Doe^Jane"
ds.PatientID = "P-19"
ds.Rows = 258
ds.is_little_endian = little
ds.is_implicit_VR = False
ds.save_as(path, write_like_original=False)
if not little:
    # The whole value of a UN sequence is implicit VR little endian, its delimiter too.
    raw = items([p1], True)
    data = open(path, "rb").read()
    be = raw + struct.pack(">HHI", 0xFFFE, 0xE0DD, 0)
    assert data.count(be) == 1
    open(path, "wb").write(data.replace(be, raw + struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)))
)PY";

// Prints two lines that the test compares literally: first the standard sequence with its nested
// reference and the Rows of its second item, then the private sequence and two elements of the
// main data set that follow it.
const char kReadSequences[] = R"PY(
import sys
import pydicom
ds = pydicom.dcmread(sys.argv[1])
s = ds.ReferencedSeriesSequence
print(ds["ReferencedSeriesSequence"].VR, len(s), s[0].SeriesInstanceUID, s[0].ReferencedSOPSequence[0].ReferencedSOPInstanceUID, s[1].Rows)
p = ds[0x00091001]
print(p.VR, len(p.value), p.value[0][0x00091002].value, ds.PatientName, ds.Rows)
)PY";

// Copies the stored bytes of an element without converting them. The length is passed on
// explicitly, so zero bytes inside the value are kept. The pointer still belongs to the attribute
// and is not freed. A null attribute, a failed getValue and a null pointer all give an empty
// string.
std::string bytesOf(Attribute* a) {
    const unsigned char* p = nullptr;
    Uint32 n = 0;
    if (!a || !a->getValue(p, n) || !p) return "";
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Runs the same content through a little endian and a big endian file. In both, the value of a UN
// sequence is implicit VR little endian, so in the big endian file the reader has to change byte
// order and VR coding at the start of the value and change back at its end.
TEST_F(FieldFiles, UnknownSequencesReadAsImplicitLittleEndianItems) {
    writeFile(dir + "/read.py", kReadSequences);
    for (const char* order : {"little", "big"}) {
        SCOPED_TRACE(order);
        const std::string input = dir + "/un_" + order + ".dcm";
        python("un", kUnknownSequences, input + " " + order);
        int status = 0;
        const std::string dump = run("dcmdump " + input, status);
        ASSERT_EQ(status, 0) << dump;  // DCMTK reads the fixture whole

        ReadFile r(input);
        // The error text can be taken once only, and the write takes it.
        EXPECT_TRUE(r.result && r.list.good()) << r.list.errors();
        EXPECT_EQ(r.list.getByteOffset(), r.size - 132);

        Attribute* series = r.list[Tag(0x0008, 0x1115)];
        ASSERT_NE(series, nullptr);
        // The file says UN for this element, with a defined length. The reader has to report the
        // dictionary's VR and split the value into items.
        EXPECT_STREQ(series->getVR(), "SQ");
        AttributeList** items = nullptr;
        ASSERT_EQ(series->getLists(&items), 2);
        EXPECT_EQ(value(*items[0], 0x0020000E), "1.2.3.7");
        Attribute* refs = (*items[0])[Tag(0x0008, 0x1199)];
        ASSERT_NE(refs, nullptr);
        AttributeList** inner = nullptr;
        ASSERT_EQ(refs->getLists(&inner), 1);
        EXPECT_EQ(value(*inner[0], 0x00081155), "1.2.3.1");
        delete[] inner;
        // 300 is 0x012C, stored in the item as 2C 01. Read in the byte order of the big endian
        // file it would come out as 11265, so this value shows that the items are taken as little
        // endian there too.
        EXPECT_EQ(Uint16(AttributeValue((*items[1])[Tag(0x0028, 0x0010)], 0)), 300);
        delete[] items;

        Attribute* privateSeq = r.list[Tag(0x0009, 0x1001)];
        ASSERT_NE(privateSeq, nullptr);
        // No standard dictionary entry helps with this private tag. It is coded as UN with
        // undefined length, and that has to be enough to make it a sequence.
        EXPECT_STREQ(privateSeq->getVR(), "SQ");
        ASSERT_EQ(privateSeq->getLists(&items), 1);
        EXPECT_EQ(bytesOf((*items[0])[Tag(0x0009, 0x1002)]), "inside");
        // An implicit VR item gives no VR for private elements, so their values are compared as
        // raw bytes. 513 is 0x0201, which is 01 02 in little endian order, whatever the order of
        // the file around it.
        EXPECT_EQ(bytesOf((*items[0])[Tag(0x0009, 0x1003)]), std::string("\x01\x02", 2));
        delete[] items;

        // What follows is read in the data set's own syntax again.
        EXPECT_EQ(value(r.list, 0x00100010), "Doe^Jane");
        // 258 is 0x0102, stored as 01 02 in the big endian file. Had the reader stayed in little
        // endian after the sequences, it would give 513.
        EXPECT_EQ(Uint16(AttributeValue(r.list[Tag(0x0028, 0x0010)], 0)), 258);

        readEveryCut(input, 3);

        const std::string output = dir + "/un_" + order + "_out.dcm";
        // Both inputs are written as explicit VR little endian, so one expected text serves for
        // the two byte orders.
        const Written w = writeList(r.list, output, writeOptions(ExplicitLE));
        ASSERT_TRUE(w.ok) << w.errors;
        const std::string seen = run(std::string(kPython) + " " + dir + "/read.py " + output, status);
        // The private element of the item stays UN: nothing tells its VR.
        EXPECT_EQ(seen, "SQ 2 1.2.3.7 1.2.3.1 300\nSQ 1 b'inside' Doe^Jane 258\n");
    }
}

// ---- compressed syntaxes ----

// Images whose pixel data are two stand-in frames, each over 16 KiB, for each
// pair of path and syntax given; a padding element follows the pixel data.
const char kEncapsulated[] = R"PY(
import sys
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.encaps import encapsulate
import pydicom.uid
# A syntax that pydicom does not know is encapsulated, as every newer one.
known = pydicom.uid.UID.is_compressed
pydicom.uid.UID.is_compressed = property(
    lambda self: known.fget(self) if self in pydicom.uid.AllTransferSyntaxes else True)
def make(path, uid):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.3.4.20"
    meta.TransferSyntaxUID = uid
    ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.PatientName = "Doe^Jane"
    ds.PatientID = "P-20"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.NumberOfFrames = 2
    ds.Rows = 200
    ds.Columns = 200
    ds.BitsAllocated = 16
    ds.BitsStored = 12
    ds.HighBit = 11
    ds.PixelRepresentation = 0
    frames = [bytes((i * 7 + f) & 0xFF for i in range(20000 + 2 * f)) for f in range(2)]
    ds.PixelData = encapsulate(frames)
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    ds.DataSetTrailingPadding = b"\0\0\0\0"
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(path, write_like_original=False)
for k in range(1, len(sys.argv), 2):
    make(sys.argv[k], sys.argv[k + 1])
)PY";

// A native 8-bit image of noise, 256 x 256, for DCMTK's encoders.
const char kNative[] = R"PY(
import sys
import numpy as np
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
meta.MediaStorageSOPInstanceUID = "1.2.3.4.21"
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = FileDataset(sys.argv[1], {}, file_meta=meta, preamble=b"\0" * 128)
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.PatientName = "Doe^Jane"
ds.PatientID = "P-20"
ds.SamplesPerPixel = 1
ds.PhotometricInterpretation = "MONOCHROME2"
ds.Rows = 256
ds.Columns = 256
ds.BitsAllocated = 8
ds.BitsStored = 8
ds.HighBit = 7
ds.PixelRepresentation = 0
ds.PixelData = np.random.default_rng(7).integers(0, 256, 256 * 256, dtype=np.uint8).tobytes()
ds.is_little_endian = True
ds.is_implicit_VR = False
ds.save_as(sys.argv[1], write_like_original=False)
)PY";

// Repeats the byte pattern of the Python script: byte i of frame f is (i * 7 + f) & 0xFF, so byte
// 40 of frame 1 is 281 & 0xFF = 25. The frames have 20000 and 20002 bytes, 40002 together. Both
// lengths are even, so no padding byte comes between them. Script and function must be changed
// together.
std::string standInFrames() {
    std::string s;
    for (int f = 0; f < 2; ++f)
        for (int i = 0; i < 20000 + 2 * f; ++i) s.push_back(char((i * 7 + f) & 0xFF));
    return s;
}

// The last UID lies outside the DICOM root 1.2.840.10008 and is no registered transfer syntax. It
// stands for a syntax that the reader cannot know by name but still has to read as encapsulated.
// The UIDs also become part of the file names.
const char* const CompressedSyntaxes[] = {
    "1.2.840.10008.1.2.4.90",  "1.2.840.10008.1.2.4.91",  "1.2.840.10008.1.2.4.80",
    "1.2.840.10008.1.2.4.81",  "1.2.840.10008.1.2.4.201", "1.2.840.10008.1.2.4.100",
    "1.2.840.10008.1.2.5",     "1.2.840.10008.1.2.4.57",  "1.2.3.4.5.6",
};

TEST_F(FieldFiles, CompressedSyntaxesReadWithUndecodedFragments) {
    const std::string frames = standInFrames();
    std::string args;
    // Each pair starts with a blank, and one Python process makes the files for the whole table.
    for (const char* uid : CompressedSyntaxes) args += " " + dir + "/enc_" + uid + ".dcm " + uid;
    python("enc", kEncapsulated, args);
    for (const char* uid : CompressedSyntaxes) {
        SCOPED_TRACE(uid);
        const std::string input = dir + "/enc_" + uid + ".dcm";
        ReadFile r(input);
        // The error text can be taken once only, and the write takes it.
        EXPECT_TRUE(r.result && r.list.good()) << r.list.errors();
        EXPECT_EQ(r.list.getByteOffset(), r.size - 132);
        EXPECT_EQ(value(r.list, 0x00100010), "Doe^Jane");
        // The padding element comes after the pixel data, whose length is undefined. It can be
        // found only if the reader recognised the delimiter that ends the fragments and then
        // carried on with ordinary elements.
        EXPECT_NE(r.list[Tag(0xFFFC, 0xFFFC)], nullptr);

        Attribute* pixels = r.list[Tag(0x7FE0, 0x0010)];
        ASSERT_NE(pixels, nullptr);
        OtherUnspecifiedLargeAttributeBase* data = pixels->castToOtherData();
        ASSERT_NE(data, nullptr);
        ASSERT_NE(data->getCompressedSyntax(), nullptr);
        // The UID has to be the one in the file, also for the unregistered syntax, because the
        // writer's choice between copying and refusing depends on the syntax of the data.
        EXPECT_STREQ(data->getCompressedSyntax()->getUID(), uid);
        std::ostringstream raw;
        // Delivers the content of the fragments one after the other, without the offset table and
        // the item headers, so it can be compared directly with the joined frames.
        data->writeRaw(raw);
        // Compared inside EXPECT_TRUE so that a mismatch prints the size and not some 40000 binary
        // bytes.
        EXPECT_TRUE(raw.str() == frames) << raw.str().size();
    }
    // One syntax is enough for the cuts, as the files differ only in their UID. The file is a
    // little over 40000 bytes long, so a step of 101 makes about 400 reads, most of which end
    // inside a fragment.
    readEveryCut(dir + "/enc_" + CompressedSyntaxes[0] + ".dcm", 101);
}

TEST_F(FieldFiles, ToolCompressedFilesReadWhole) {
    const std::string native = dir + "/native.dcm";
    python("native", kNative, native);
    const struct {
        const char* name;
        const char* command;
        const char* uid;
    } cases[] = {
        {"rle", "dcmcrle", "1.2.840.10008.1.2.5"},
        {"jpeg_baseline", "dcmcjpeg +eb", "1.2.840.10008.1.2.4.50"},
        {"jpeg_lossless", "dcmcjpeg +e1", "1.2.840.10008.1.2.4.70"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = dir + "/" + c.name + ".dcm";
        tool(std::string(c.command) + " " + native + " " + input);
        ReadFile r(input);
        // The error text can be taken once only, and the write takes it.
        EXPECT_TRUE(r.result && r.list.good()) << r.list.errors();
        EXPECT_EQ(r.list.getByteOffset(), r.size - 132);
        EXPECT_EQ(value(r.list, 0x00100020), "P-20");
        Attribute* pixels = r.list[Tag(0x7FE0, 0x0010)];
        ASSERT_NE(pixels, nullptr);
        ASSERT_NE(pixels->castToOtherData()->getCompressedSyntax(), nullptr);
        // The expected UIDs are those that the DCMTK options select: +eb is JPEG baseline and +e1
        // is JPEG lossless with first-order prediction.
        EXPECT_STREQ(pixels->castToOtherData()->getCompressedSyntax()->getUID(), c.uid);
    }
}

TEST_F(FieldFiles, DeflatedDataSetIsRefusedClearly) {
    const std::string input = dir + "/deflated.dcm";
    python("enc", kEncapsulated, input + " 1.2.840.10008.1.2.1.99");
    ReadFile r(input);
    EXPECT_FALSE(r.result);
    EXPECT_FALSE(r.list.good());
    // Kept in a string because the error text can be taken only once, and it is needed both for
    // the search and for the failure message.
    const std::string errors = r.list.errors();
    EXPECT_NE(errors.find(description("Unsupported") + " - deflated data set, transfer syntax 1.2.840.10008.1.2.1.99\n"),
              std::string::npos)
        << errors;
    // The deflated bytes must not be taken for elements, so nothing of the patient data may appear
    // in the list.
    EXPECT_EQ(r.list[Tag(0x0010, 0x0010)], nullptr);
}

// ---- compressed pixel data written ----

const char kPixelBytes[] = R"PY(
import sys
import pydicom
print(pydicom.dcmread(sys.argv[1]).PixelData == pydicom.dcmread(sys.argv[2]).PixelData)
)PY";

// Pairs native, RLE and JPEG targets with inputs in other compressed syntaxes, with and without
// meta information. A write succeeds only where the output syntax equals that of the data; going
// from one compressed syntax to another is refused just like decoding.
TEST_F(FieldFiles, CompressedPixelDataWrittenOnlyInTheirOwnSyntax) {
    const std::string native = dir + "/native.dcm";
    python("native", kNative, native);
    const std::string jpeg2000 = dir + "/j2k.dcm";
    python("enc", kEncapsulated, jpeg2000 + " 1.2.840.10008.1.2.4.90");
    const std::string rle = dir + "/rle.dcm", jpeg = dir + "/jpeg.dcm";
    tool("dcmcrle " + native + " " + rle);
    tool("dcmcjpeg +eb " + native + " " + jpeg);
    writeFile(dir + "/pixels.py", kPixelBytes);

    const struct {
        const char* name;
        const std::string* input;
        const char* output;
        bool meta;
        bool written;
    } cases[] = {
        {"j2k_to_explicit", &jpeg2000, ExplicitLE, true, false},
        {"j2k_to_implicit_bare", &jpeg2000, ImplicitLE, false, false},
        {"j2k_to_rle", &jpeg2000, "1.2.840.10008.1.2.5", true, false},
        {"rle_to_explicit", &rle, ExplicitLE, true, false},
        {"rle_to_big_endian_bare", &rle, "1.2.840.10008.1.2.2", false, false},
        {"rle_to_jpeg", &rle, "1.2.840.10008.1.2.4.50", true, false},
        {"jpeg_to_explicit", &jpeg, ExplicitLE, true, false},
        {"jpeg_to_implicit_bare", &jpeg, ImplicitLE, false, false},
        {"jpeg_to_jpeg_lossless", &jpeg, "1.2.840.10008.1.2.4.70", true, false},
        {"rle_to_rle", &rle, "1.2.840.10008.1.2.5", true, true},
        {"jpeg_to_jpeg", &jpeg, "1.2.840.10008.1.2.4.50", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadFile r(*c.input);
        // Goes on to the next case instead of ending the test, so one unreadable input does not
        // hide the results of the others.
        if (!r.list.good()) {
            ADD_FAILURE() << r.list.errors();
            continue;
        }
        const std::string output = dir + "/" + c.name + "_out.dcm";
        const Written w = writeList(r.list, output, writeOptions(c.output, c.meta));
        // The file exists even after a refused write, because writeList opens it before the write
        // begins. Its size then shows how much got out.
        const std::string data = readFile(output);
        if (!c.written) {
            EXPECT_FALSE(w.ok);
            // The refusal may be reported on standard error or in the log; the text searched here
            // joins the two. The message has to name the syntax that was asked for.
            EXPECT_NE(w.errors.find(description("Unsupported") + " - pixel data compressed in "), std::string::npos)
                << w.errors;
            EXPECT_NE(w.errors.find(std::string("cannot be decoded to write them in ") + c.output + "\n"),
                      std::string::npos)
                << w.errors;
            // Nothing of the data set: at most the preamble that the stream writes first.
            EXPECT_LE(data.size(), c.meta ? 132u : 0u);
            continue;
        }
        ASSERT_TRUE(w.ok) << w.errors;
        int status = 0;
        // For encapsulated data pydicom's PixelData is the undecoded value with its offset table
        // and item headers. Equality therefore means that the fragments were copied byte for byte,
        // not just that the images look alike.
        EXPECT_EQ(run(std::string(kPython) + " " + dir + "/pixels.py " + *c.input + " " + output, status), "True\n");
        const std::string decoded = run("dcmdjpeg " + output + " " + dir + "/decoded.dcm", status);
        // dcmdjpeg is run for the RLE output too, but its result counts only for JPEG, where it
        // proves that the copied stream can still be decoded.
        if (std::string(c.output) == "1.2.840.10008.1.2.4.50") {
            EXPECT_EQ(status, 0) << decoded;
        }
        // The dump is judged twice, by the exit status and by DCMTK's "E: " prefix for error
        // messages, which reaches this text through the merged standard error.
        const std::string dump = run("dcmdump " + output, status);
        EXPECT_EQ(status, 0) << dump;
        EXPECT_EQ(dump.find("E: "), std::string::npos) << dump;
    }
}

// ---- DICOMDIR ----

const char kDirectoryFiles[] = R"PY(
import os, sys
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
os.makedirs(os.path.join(sys.argv[1], "SUB"), exist_ok=True)
def make(name, patient, study, series, inst):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.3.9.%d.%d" % (patient, inst)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    path = os.path.join(sys.argv[1], "SUB", name)
    ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.PatientName = "Doe^Jane%d" % patient; ds.PatientID = "P-%d" % patient
    ds.StudyInstanceUID = "1.2.3.1.%d.%d" % (patient, study); ds.StudyID = "S%d" % study; ds.AccessionNumber = "A9"
    ds.StudyDate = "20240102"; ds.StudyTime = "101500"; ds.StudyDescription = "Head"
    ds.SeriesInstanceUID = "1.2.3.1.%d.%d.%d" % (patient, study, series); ds.SeriesNumber = series; ds.Modality = "OT"
    ds.InstanceNumber = inst
    ds.is_little_endian = True; ds.is_implicit_VR = False
    ds.save_as(path, write_like_original=False)
make("IMG1", 1, 1, 1, 1)
make("IMG2", 1, 1, 1, 2)
make("IMG3", 1, 1, 2, 7)
make("IMG4", 1, 2, 1, 3)
make("IMG5", 2, 1, 4, 9)
)PY";

// Follows the records of each DICOMDIR given by their offsets, as a reader of
// the directory does; "--" ends the tree of each.
const char kWalk[] = R"PY(
import sys, warnings
warnings.simplefilter("ignore")
import pydicom
keys = {"PATIENT": ("PatientName", "PatientID"), "STUDY": ("StudyID", "StudyDate"),
        "SERIES": ("SeriesNumber", "Modality"), "IMAGE": ("InstanceNumber", "ReferencedFileID")}
def walk(offset, depth):
    last = 0
    while offset:
        if offset not in by:
            print("no record at", offset); return 0
        r = by[offset]
        print("\t" * depth + r.DirectoryRecordType, *[str(r.get(k, "")) for k in keys.get(r.DirectoryRecordType, ())])
        if r.OffsetOfReferencedLowerLevelDirectoryEntity:
            walk(r.OffsetOfReferencedLowerLevelDirectoryEntity, depth + 1)
        last, offset = offset, r.OffsetOfTheNextDirectoryRecord
    return last
for path in sys.argv[1:]:
    ds = pydicom.dcmread(path, force=True)
    by = {item.seq_item_tell: item for item in ds.DirectoryRecordSequence}
    last = walk(ds.OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity, 0)
    if last != ds.OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity:
        print("last root record at", last, "not", ds.OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity)
    print(len(ds.DirectoryRecordSequence), "records")
    print("--")
)PY";

// Turns a directory into the text that parseDicomdir prints, so that two directories can be
// compared as strings whatever their record offsets are. A parse failure is reported here and the
// partial text is still returned.
std::string listing(ManagedAttributeList& list) {
    std::stringbuf text;
    TextOutputStream log(&text);
    EXPECT_TRUE(parseDicomdir(list, log, false, false)) << text.str();
    return text.str();
}

// Gives the first PATIENT record a longer name, so that every later record moves.
void renameFirstPatient(ManagedAttributeList& list, const char* name) {
    AttributeList** items = nullptr;
    // Records of all levels stand side by side in the sequence 0004,1220, so the patient has to be
    // found by the record type in 0004,1430. The new name grows the value from 10 bytes, padding
    // included, to 16. Later records move by six bytes, and offsets copied unchanged would then
    // miss them.
    const int n = list[Tag(0x0004, 0x1220)]->getLists(&items);
    for (int i = 0; i < n; ++i) {
        if (value(*items[i], 0x00041430) != "PATIENT") continue;
        *items[i] -= Tag(0x0010, 0x0010);
        *items[i] += new PersonNameAttribute(Tag(0x0010, 0x0010), name);
        break;
    }
    delete[] items;
}

TEST_F(FieldFiles, DicomdirWrittenBackListsTheSame) {
    if (std::system("dcmmkdir --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "dcmmkdir not available";
    python("files", kDirectoryFiles, dir);
    // The command runs inside the directory because the file IDs in a DICOMDIR are relative to
    // where it lies. An earlier DICOMDIR is removed first so that the new one describes just these
    // files.
    tool("cd " + dir + " && rm -f DICOMDIR && dcmmkdir +r +I SUB");
    const std::string original = dir + "/DICOMDIR";
    writeFile(dir + "/walk.py", kWalk);
    int status = 0;
    const std::vector<std::string> originalWalk =
        pieces(run(std::string(kPython) + " " + dir + "/walk.py " + original, status));
    ASSERT_EQ(originalWalk.size(), 1u);
    const std::string walked = originalWalk[0];
    // Guards against an empty or broken reference tree. Instance 9 belongs to the second patient,
    // so the walk gets there only by following both the link to the next root record and the links
    // down to the images.
    ASSERT_NE(walked.find("IMAGE 9"), std::string::npos) << walked;
    std::string listed;
    {
        ReadFile r(original);
        ASSERT_TRUE(r.list.good()) << r.list.errors();
        // The reference listing comes from the untouched file, before any case writes, and its
        // reader is released at the end of the block.
        listed = listing(r.list);
    }

    const struct {
        const char* name;
        std::string options;
        const char* rename;  // a longer name for the first patient, or null
    } cases[] = {
        {"same_syntax", writeOptions(ExplicitLE), nullptr},
        {"implicit", writeOptions(ImplicitLE), nullptr},
        {"big_endian", writeOptions("1.2.840.10008.1.2.2"), nullptr},
        {"group_lengths", writeOptions(ExplicitLE) + "-addlengths;-addlengthtoend;", nullptr},
        {"longer_name", writeOptions(ExplicitLE), "Doe^Janet^Longer"},
        {"bare_implicit", writeOptions(ImplicitLE, false), nullptr},
    };
    std::string walks;
    std::vector<std::string> expectedWalks;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies for this case, since a rename alters the expected texts while the originals serve
        // the cases that follow.
        std::string expectedWalk = walked, expectedListing = listed;
        const std::string output = dir + "/" + c.name + "_DICOMDIR";
        {
            ReadFile r(original);
            if (c.rename) {
                renameFirstPatient(r.list, c.rename);
                // 9 is the length of "Doe^Jane1". The replacement relies on the first PATIENT
                // record being that of this patient, as renameFirstPatient changes whichever comes
                // first.
                expectedWalk.replace(expectedWalk.find("Doe^Jane1"), 9, c.rename);
                expectedListing.replace(expectedListing.find("Doe^Jane1"), 9, c.rename);
            }
            const Written w = writeList(r.list, output, c.options);
            ASSERT_TRUE(w.ok) << w.errors;
            // The list written lists the same as the file that it became.
            EXPECT_EQ(listing(r.list), expectedListing);
        }
        ReadFile back(output);
        EXPECT_TRUE(back.list.good()) << back.list.errors();
        EXPECT_EQ(listing(back.list), expectedListing);
        // A directory without meta information is checked by its listing alone. Paths and expected
        // trees are added together, which keeps the two in step for the comparison after the loop.
        if (c.options.find("-nometa") == std::string::npos) {
            walks += " " + output;
            expectedWalks.push_back(expectedWalk);
        }
    }
    // Following the stored offsets with pydicom shows that they point to the starts of records in
    // the new files. Comparing whole vectors also catches a walk that ended early and printed too
    // few trees.
    EXPECT_EQ(pieces(run(std::string(kPython) + " " + dir + "/walk.py" + walks, status)), expectedWalks);
}

}  // namespace
