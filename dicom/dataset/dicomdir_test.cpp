// The DICOMDIR listing over a directory made by DCMTK's dcmmkdir and over
// hand-made record trees with broken or looping offsets.
#include "dicom/dataset/dicomdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/messages.h"
#include "dicom/attributes/test_commands.h"
#include "dicom/dataset/reader.h"
#include "dicom/dataset/test_dataset.h"
#include "dicom/dataset/writer.h"
#include "tests/support/dibfile.h"

namespace {

using namespace datasettest;

// Checks the listing by building DICOMDIR data in memory, reading it back and comparing the text
// that parseDicomdir writes. The builder dicomdir() turns records that link to each other by index
// into bytes with real file offsets, and list() runs such bytes through the reader and the listing
// and returns a Listing. Most cases use this pair; one feeds raw bytes for a sequence with an
// unexpected VR, and the last one lists a directory written by an external tool, for which it
// needs Python with pydicom and DCMTK.
struct Listing {
    bool readGood;
    bool result;
    std::string text;
};

Listing list(const std::string& data, bool verbose = false, bool veryverbose = false) {
    std::stringbuf buf(data);
    DicomInputStream in(&buf);
    ElementDictionary dict;
    ReadableAttributeList records;
    records.read(in, dict, nullptr, false, 0xFFFFFFFF);
    std::stringbuf out;
    TextOutputStream log(&out);
    Listing l;
    // The state of the read is kept apart from the result of the listing, which runs even after a
    // failed read. Warnings and errors go to the same log as the records, so they appear in text
    // too.
    l.readGood = records.good();
    l.result = parseDicomdir(records, dict, log, verbose, veryverbose);
    l.text = out.str();
    return l;
}

// A directory record; links name other records by index (-1: none) unless
// the raw offset is given instead.
struct Record {
    std::string type;
    // With -1, next and lower are written as offset 0, while the MRDR element is left out
    // altogether.
    int next = -1, lower = -1, mrdr = -1;
    std::string tail;  // further elements, in tag order, after (0004,1504)
    // Takes precedence over lower unless it is 0, so a test can write an offset that no record
    // has.
    Uint32 rawLower = 0;
    std::string file;  // (0004,1500) when not empty
};

// Leaves rawLower at 0 and file empty; tests that need them set them on the returned record.
Record rec(const std::string& type, int next, int lower, int mrdr, const std::string& tail) {
    Record r;
    r.type = type;
    r.next = next;
    r.lower = lower;
    r.mrdr = mrdr;
    r.tail = tail;
    return r;
}

// Explicit VR little endian DICOMDIR of these records, in this order; the
// root chain starts at root (-1: offset 0).
std::string dicomdir(const std::vector<Record>& records, int root, bool withRootOffsets = true) {
    // Takes the offsets as a parameter because it runs twice for each record: first to measure it,
    // then to write it with the final offsets. The elements are appended in ascending tag order,
    // as a dataset requires.
    auto body = [&](const Record& r, const std::vector<Uint32>& at) {
        auto link = [&](int i) { return le32(i < 0 ? 0 : at[i]); };
        std::string type = r.type;
        // DICOM values have an even length, so "IMAGE" is stored with a trailing blank. The
        // expected listings show it without that blank.
        if (type.size() % 2) type += ' ';
        std::string b = ex(0x00041400, "UL", link(r.next));
        b += ex(0x00041420, "UL", r.rawLower ? le32(r.rawLower) : link(r.lower));
        // An empty type leaves the element out instead of writing an empty value, which is what
        // the "-none-" test needs.
        if (!type.empty()) b += ex(0x00041430, "CS", type);
        if (!r.file.empty()) b += ex(0x00041500, "CS", r.file);
        if (r.mrdr >= 0) b += ex(0x00041504, "UL", link(r.mrdr));
        return b + r.tail;
    };
    // Offsets do not change the sizes: lay out once, then fill in.
    std::vector<Uint32> at(records.size(), 0);
    // The zeros only hold the place of the two root offsets. What counts here is the size, which
    // is the same once the real values are written.
    const std::string head = withRootOffsets ? ex(0x00041200, "UL", le32(0)) + ex(0x00041202, "UL", le32(0)) : "";
    // The first item lies behind the file's leading part, the root offsets and the 12 bytes of the
    // sequence header: tag 4, VR 2, reserved 2 and length 4.
    Uint32 pos = Uint32(dicomFile(ExplicitLE, "").size() + head.size() + 12);
    for (std::size_t i = 0; i < records.size(); ++i) {
        at[i] = pos;
        // The 8 bytes are the item's tag and length. A STUDY record without a tail has two UL
        // elements of 12 bytes and a type element of 14, together 38, so the next record starts 46
        // bytes further on.
        pos += Uint32(8 + body(records[i], at).size());
    }
    std::string items;
    for (const Record& r : records) items += item(body(r, at));
    std::string data;
    // The last root offset names the last record in file order. With no records there is no such
    // offset, and 0 is written.
    if (withRootOffsets)
        data = ex(0x00041200, "UL", le32(root < 0 ? 0 : at[root])) +
               ex(0x00041202, "UL", le32(records.empty() ? 0 : at.back()));
    return dicomFile(ExplicitLE, data + ex(0x00041220, "SQ", items));
}

// An empty name leaves the element out, so the listing has to cope with a missing attribute and
// not with an empty one.
std::string patientTail(const std::string& name, const std::string& id) {
    std::string t;
    if (!name.empty()) t += ex(0x00100010, "PN", name);
    return t + ex(0x00100020, "LO", id);
}

// Record 0 leads down to 1 and on to 2, record 1 refers to the MRDR 3, and record 2 leads on to 3.
// The MRDR is therefore listed twice, at depth 2 and again at depth 0, which must not be taken for
// a loop.
TEST(Dicomdir, ListsATreeWithFilesAndMRDR) {
    std::vector<Record> r(4);
    r[0] = rec("PATIENT", 2, 1, -1, patientTail("", "ID7"));  // no name: an empty value
    r[1] = rec("IMAGE", -1, -1, 3, ex(0x00200013, "IS", "5 "));
    // The backslash separates two values of the file ID, so this also checks that all values are
    // joined again.
    r[1].file = "DIR\\IMG1";
    r[2] = rec("PRIVATE", 3, -1, -1, "");
    r[3] = rec("MRDR", -1, -1, -1, ex(0x00041600, "UL", le32(2)));
    const Listing l = list(dicomdir(r, 0));
    EXPECT_TRUE(l.readGood);
    EXPECT_TRUE(l.result);
    EXPECT_EQ(l.text,
              "PATIENT  ID7\n"
              "\tIMAGE 5\n"
              "\t -> DIR\\IMG1\n"
              "\t\tMRDR (2)\n"
              "PRIVATE\n"
              "MRDR (2)\n");
}

TEST(Dicomdir, RecordWithoutTypeIsNamedNone) {
    std::vector<Record> r(1);
    const Listing l = list(dicomdir(r, 0));
    EXPECT_TRUE(l.result);
    EXPECT_EQ(l.text, "-none-\n");
}

TEST(Dicomdir, BrokenOffsetsEndTheListing) {
    const std::string invalid = findDescription("DirectoryOffsetInvalid");
    struct Case {
        const char* name;
        std::vector<Record> records;
        bool loops;
    };
    std::vector<Case> cases(3);
    cases[0].name = "lower offset between records";
    cases[0].records.resize(2);
    cases[0].records[0] = rec("PATIENT", 1, -1, -1, patientTail("A^B", "1"));
    cases[0].records[1] = rec("PATIENT", -1, -1, -1, patientTail("C^D", "2"));
    // Far beyond the end of the data, so the lookup in the index fails.
    cases[0].records[1].rawLower = 0x7FFF0001;
    cases[1].name = "next loops to itself";
    cases[1].records.resize(1);
    // Index 0 is the record itself. The second round of the sibling loop finds it still active.
    cases[1].records[0] = rec("PATIENT", 0, -1, -1, "");
    cases[2].name = "lower level loops to its parent";
    cases[2].records.resize(2);
    cases[2].records[0] = rec("PATIENT", -1, 1, -1, "");
    // The STUDY points down to the PATIENT that is being listed one level above, so the loop is
    // noticed across two recursion levels.
    cases[2].records[1] = rec("STUDY", -1, 0, -1, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Listing l = list(dicomdir(c.records, 0));
        EXPECT_FALSE(l.result);
        EXPECT_NE(l.text.find(invalid), std::string::npos) << l.text;
    }
    // The invalid offset is named in hexadecimal, and the parent's level fails too.
    const Listing l = list(dicomdir(cases[0].records, 0));
    EXPECT_NE(l.text.find(invalid + " - 0x7fff0001\n"), std::string::npos) << l.text;
    // First and last occurrence are the same, so the record with the broken link was listed once,
    // before its lower level failed.
    EXPECT_EQ(l.text.find("C^D"), l.text.rfind("C^D"));
}

// Each record is the only child of the one before it. Depths 0 to 64 are listed, which makes 65
// records, and the record at depth 65 is refused although its offset is valid.
TEST(Dicomdir, DeepChainsAreBounded) {
    std::vector<Record> r(200);
    for (int i = 0; i < 200; ++i) r[i] = rec("STUDY", -1, i + 1 < 200 ? i + 1 : -1, -1, "");
    const Listing l = list(dicomdir(r, 0));
    EXPECT_FALSE(l.result);
    EXPECT_NE(l.text.find(findDescription("DirectoryOffsetInvalid")), std::string::npos);
}

TEST(Dicomdir, MissingAttributesAreWarned) {
    // The sequence is there but has no items, and both root offsets are absent. They read as 0, so
    // nothing is listed and the result is still true: missing attributes only give warnings.
    const Listing empty = list(dicomdir({}, -1, false));
    EXPECT_TRUE(empty.result);
    const std::string warning = std::string("Warning - ") + findDescription("MissingAttribute");
    EXPECT_NE(empty.text.find(warning + " - \"RootDirectoryFirstRecord\"\n"), std::string::npos) << empty.text;
    EXPECT_NE(empty.text.find(warning + " - \"RootDirectoryLastRecord\"\n"), std::string::npos);

    // Here the sequence itself is absent, which is a warning too, unlike a sequence with a wrong
    // VR.
    const Listing nosequence = list(dicomFile(ExplicitLE, ex(0x00041200, "UL", le32(0))));
    EXPECT_TRUE(nosequence.result);
    EXPECT_NE(nosequence.text.find(warning + " - \"DirectoryRecordSequence\"\n"), std::string::npos);
}

// A record sequence kept under another VR holds no items: the listing says so
// and lists nothing, however few bytes the input has.
TEST(Dicomdir, RecordSequenceWithAnotherVRListsNothing) {
    // The bytes are tag (0004,1220) in little endian order, the VR and a length of zero. UL has a
    // 2-byte length, OB two reserved bytes and a 4-byte length, hence 8 and 12 bytes. The sizes
    // are passed explicitly because a string made from the literal alone would end at its first
    // zero byte.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"UL, 8 bytes", std::string("\x04\x00\x20\x12UL\x00\x00", 8)},
        {"OB, 12 bytes", std::string("\x04\x00\x20\x12OB\x00\x00\x00\x00\x00\x00", 12)},
    };
    const std::string error = std::string("Error - ") + findDescription("BadValueRepresentation");
    for (const auto& c : cases) {
        const Listing l = list(c.bytes, true, true);
        EXPECT_FALSE(l.result) << c.name;
        EXPECT_NE(l.text.find(error + " - \"DirectoryRecordSequence\""), std::string::npos) << c.name << l.text;
        // The listing has to stop before it counts the items, even with the full trace switched
        // on.
        EXPECT_EQ(l.text.find("Number of records"), std::string::npos) << c.name;
    }
}

TEST(Dicomdir, FirstRootOffsetZeroListsNothing) {
    std::vector<Record> r(1);
    r[0] = rec("PATIENT", -1, -1, -1, patientTail("A^B", "1"));
    // The record exists, but the root offset is 0. Both root elements are present, so there is no
    // warning either and the text is empty.
    const Listing l = list(dicomdir(r, -1));
    EXPECT_TRUE(l.result);
    EXPECT_EQ(l.text, "");
    const Listing dumped = list(dicomdir(r, -1), false, true);
    EXPECT_NE(dumped.text.find("RootDirectoryFirstRecord = 0x0\n"), std::string::npos) << dumped.text;
    // The dump still writes the record's elements, each on its own line. The type and the name on
    // one line would mean that the record was listed.
    EXPECT_EQ(dumped.text.find("PATIENT A^B"), std::string::npos);
}

TEST(Dicomdir, VeryVerboseDumpsEveryRecord) {
    std::vector<Record> r(1);
    r[0] = rec("PATIENT", -1, -1, -1, patientTail("A^B", "1"));
    const std::string data = dicomdir(r, 0);
    const Listing l = list(data, true, true);
    EXPECT_TRUE(l.result);
    EXPECT_NE(l.text.find("Number of records = 1\n"), std::string::npos) << l.text;
    EXPECT_NE(l.text.find("RootDirectoryFirstRecord = 0x"), std::string::npos);
    EXPECT_NE(l.text.find("Offset = 0x"), std::string::npos);
    EXPECT_NE(l.text.find("PATIENT A^B 1\n"), std::string::npos);
    // Once in the record dump, once under the listing line.
    EXPECT_NE(l.text.find("A^B"), l.text.rfind("A^B"));
}

TEST(Dicomdir, ListsWhatDcmmkdirWrote) {
    // Both tools are probed first, so a machine without them skips the test instead of failing it.
    if (std::system(QX_PYTHON " -c 'import pydicom' >/dev/null 2>&1") != 0 ||
        std::system("dcmmkdir --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pydicom or DCMTK not available";
    const std::string dir = qxtest::tempDir("dataset_dicomdir");
    writeFile(dir + "/make.py", R"PY(
import os, sys
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
os.makedirs(os.path.join(sys.argv[1], "SUB"), exist_ok=True)
def make(name, series, inst):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.3.9." + str(inst)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    path = os.path.join(sys.argv[1], "SUB", name)
    ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.PatientName = "Doe^Jane"; ds.PatientID = "P-17"
    ds.StudyInstanceUID = "1.2.3.1"; ds.StudyID = "S1"; ds.AccessionNumber = "A9"
    ds.StudyDate = "20240102"; ds.StudyTime = "101500"; ds.StudyDescription = "Head"
    ds.SeriesInstanceUID = "1.2.3.1." + str(series); ds.SeriesNumber = series; ds.Modality = "OT"
    ds.InstanceNumber = inst
    ds.is_little_endian = True; ds.is_implicit_VR = False
    ds.save_as(path, write_like_original=False)
make("IMG1", 1, 1)
make("IMG2", 1, 2)
make("IMG3", 2, 7)
)PY");
    int status = 0;
    std::string out = streamtest::runCommand(QX_PYTHON " " + dir + "/make.py " + dir + " 2>&1", status);
    // Stops the test here when the script failed, since the next command needs its files.
    ASSERT_EQ(status, 0) << out;
    // Runs inside the directory so that the file IDs are relative to it, as in SUB\IMG1. A
    // DICOMDIR left by an earlier run is removed first.
    out = streamtest::runCommand("cd " + dir + " && rm -f DICOMDIR && dcmmkdir +r +I SUB 2>&1", status);
    ASSERT_EQ(status, 0) << out;

    // Read as the library's hosts read it: a managed list with its own dictionary.
    std::stringbuf buf(readFile(dir + "/DICOMDIR"));
    DicomInputStream in(&buf);
    ManagedAttributeList records;
    records.read(&in, nullptr, false, 0xFFFFFFFF);
    EXPECT_TRUE(records.good()) << records.errors();
    std::stringbuf text;
    TextOutputStream log(&text);
    EXPECT_TRUE(parseDicomdir(records, log, false, false)) << text.str();
    // The third file has instance number 7, which shows that the number comes from the record and
    // not from its position. The second series follows at the depth of the first, after all images
    // of that one.
    EXPECT_EQ(text.str(),
              "PATIENT Doe^Jane P-17\n"
              "\tSTUDY S1 A9 20240102 101500 Head\n"
              "\t\tSERIES 1 OT\n"
              "\t\t\tIMAGE 1\n"
              "\t\t\t -> SUB\\IMG1\n"
              "\t\t\tIMAGE 2\n"
              "\t\t\t -> SUB\\IMG2\n"
              "\t\tSERIES 2 OT\n"
              "\t\t\tIMAGE 7\n"
              "\t\t\t -> SUB\\IMG3\n");
}

}  // namespace
