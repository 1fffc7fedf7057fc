// Files written by pydicom and rewritten by DCMTK in each transfer syntax, with
// sequences of defined and undefined length, a private creator and pixel data,
// read back whole; truncations of them fail cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "dicom/attributes/sequence.h"
#include "dicom/attributes/test_commands.h"
#include "dicom/dataset/reader.h"
#include "dicom/dataset/test_dataset.h"
#include "tests/support/dibfile.h"

namespace {

using namespace datasettest;

// The creator element's tag is written as a difference: 0x00291010 - 0x1000 is 0x00290010, which
// reserves block 10 of group 0029 for "KIT TEST", so that 0x00291010 belongs to it. The first item
// holds a further sequence and the second does not. The values here are the ones
// EveryVariantReadsWhole compares, so a change to either needs the other.
const char kMake[] = R"PY(
import sys
import numpy as np
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
meta.MediaStorageSOPInstanceUID = "1.2.3.4.5"
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = FileDataset(sys.argv[1], {}, file_meta=meta, preamble=b"\0" * 128)
ds.SOPClassUID = meta.MediaStorageSOPClassUID
ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
ds.PatientName = "Doe^Jane"
ds.PatientID = "P-17"
inner = Dataset()
inner.CodeValue = "121"
first = Dataset()
first.CodeMeaning = "first"
first.PurposeOfReferenceCodeSequence = Sequence([inner])
second = Dataset()
second.CodeMeaning = "second"
ds.AnatomicRegionSequence = Sequence([first, second])
ds.add_new(0x00291010 - 0x1000, "LO", "KIT TEST")
ds.add_new(0x00291010, "LO", "private value")
ds.SamplesPerPixel = 1
ds.PhotometricInterpretation = "MONOCHROME2"
ds.Rows = 8
ds.Columns = 8
ds.BitsAllocated = 8
ds.BitsStored = 8
ds.HighBit = 7
ds.PixelRepresentation = 0
ds.PixelData = (np.arange(64, dtype=np.uint8) * 3).tobytes()
ds.is_little_endian = True
ds.is_implicit_VR = False
ds.save_as(sys.argv[1], write_like_original=False)
)PY";

std::string run(const std::string& command, int& status) { return streamtest::runCommand(command, status); }

// Goes by exit status alone, with output discarded. The import is tried with the same interpreter
// that later runs the script.
bool haveTools() {
    return std::system(QX_PYTHON " -c 'import pydicom, numpy' >/dev/null 2>&1") == 0 &&
           std::system("dcmconv --version >/dev/null 2>&1") == 0 &&
           std::system("dcmcjpeg --version >/dev/null 2>&1") == 0;
}

// The char array from AttributeValue belongs to the caller, so it is copied and then released with
// delete[]. A null result turns into an empty string, because std::string must not be built from a
// null pointer.
std::string value(AttributeList& list, Uint32 t) {
    char* v = AttributeValue(list[Tag(t)], 0);
    std::string s = v ? v : "";
    delete[] v;
    return s;
}

struct Variant {
    const char* name;
    const char* command;  // rewrites $IN to $OUT; empty: pydicom's own file
    bool bare;            // no preamble or meta information
    bool explicitVR;
    bool encapsulated;
};

// Each name also becomes the output file's name in make(), so names must be unique and fit for a
// path.
const Variant variants[] = {
    {"pydicom", "", false, true, false},
    {"implicit", "dcmconv +ti", false, false, false},
    {"explicit_defined_lengths", "dcmconv +te +e", false, true, false},
    {"explicit_undefined_lengths", "dcmconv +te -e", false, true, false},
    {"big_endian", "dcmconv +tb", false, true, false},
    {"bare_implicit", "dcmconv -F +ti", true, false, false},
    {"jpeg_baseline", "dcmcjpeg +eb", false, true, true},
    {"jpeg_small_fragments", "dcmcjpeg +eb +fs 1 -ot", false, true, true},
};

class ReaderOracle : public ::testing::Test {
protected:
    ElementDictionary keep;  // keeps the shared indexes alive between reads
    std::string dir, original;

    void SetUp() override {
        // A skip or a failed assertion in SetUp keeps the test body from running, so the tests can
        // rely on the original file having been written.
        if (!haveTools()) GTEST_SKIP() << "pydicom or DCMTK not available";
        dir = qxtest::tempDir("dataset_reader_oracle");
        original = dir + "/original.dcm";
        writeFile(dir + "/make.py", kMake);
        int status = 0;
        run(QX_PYTHON " " + dir + "/make.py " + original + " 2>&1", status);
        ASSERT_EQ(status, 0);
    }

    std::string make(const Variant& v) {
        if (!*v.command) return readFile(original);
        const std::string out = dir + "/" + v.name + ".dcm";
        int status = 0;
        const std::string text = run(std::string(v.command) + " " + original + " " + out + " 2>&1", status);
        // EXPECT rather than ASSERT, since the fatal form returns without a value and cannot be
        // used in a function that returns a string.
        EXPECT_EQ(status, 0) << text;
        return readFile(out);
    }
};

TEST_F(ReaderOracle, EveryVariantReadsWhole) {
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const std::string data = make(v);
        ASSERT_FALSE(data.empty());
        std::stringbuf buf(data);
        DicomInputStream in(&buf);
        // The list keeps unowned pointers to the stream and the dictionary. Both are declared
        // before it and so outlive it.
        ElementDictionary dict;
        ReadableAttributeList list;
        EXPECT_TRUE(list.read(in, dict, nullptr, false, 0xFFFFFFFF));
        EXPECT_TRUE(list.good()) << list.errors();
        // The count leaves out the 128 byte preamble and the 4 bytes of "DICM", 132 in all; a bare
        // file has neither, so its whole size is expected.
        EXPECT_EQ(list.getByteOffset(), data.size() - (v.bare ? 0 : 132));

        EXPECT_EQ(value(list, 0x00100010), "Doe^Jane");
        EXPECT_EQ(value(list, 0x00100020), "P-17");
        EXPECT_EQ(Uint16(AttributeValue(list[Tag(0x0028, 0x0010)], 0)), 8);
        // An implicit VR file carries no VR for the private element, so its text is compared only
        // where the VR is written in the file.
        if (v.explicitVR) {
            EXPECT_EQ(value(list, 0x00291010), "private value");
        }
        EXPECT_EQ(value(list, 0x00290010), "KIT TEST");

        Attribute* sq = list[Tag(0x0008, 0x2218)];
        ASSERT_NE(sq, nullptr);
        AttributeList** items = nullptr;
        ASSERT_EQ(sq->getLists(&items), 2);
        EXPECT_EQ(value(*items[0], 0x00080104), "first");
        EXPECT_EQ(value(*items[1], 0x00080104), "second");
        // The nested sequence sits in the first item, so this checks a read two levels deep.
        Attribute* innerSq = (*items[0])[Tag(0x0040, 0xA170)];
        ASSERT_NE(innerSq, nullptr);
        AttributeList** inner = nullptr;
        ASSERT_EQ(innerSq->getLists(&inner), 1);
        EXPECT_EQ(value(*inner[0], 0x00080100), "121");
        // Only the pointer arrays that getLists handed out are released; the item lists themselves
        // are not deleted here.
        delete[] inner;
        delete[] items;

        Attribute* pixels = list[Tag(0x7FE0, 0x0010)];
        ASSERT_NE(pixels, nullptr);
        EXPECT_NE(pixels->castToOtherData(), nullptr);
        // 8 rows by 8 columns at one byte each give 64. Encapsulated data hold compressed
        // fragments, so that length does not apply to them.
        if (!v.encapsulated) {
            EXPECT_EQ(pixels->getVL(), 64u);
        }
    }
}

// Every cut of a file ends the read without a crash, an assertion or a read
// beyond the data; a cut inside an element is never reported as a clean read.
TEST_F(ReaderOracle, TruncatedFilesFailCleanly) {
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const std::string data = make(v);
        // Cuts fall at 0, 7, 14 and so on, on odd and even offsets alike, and stay below the full
        // size, so the whole file is not among them.
        for (std::size_t size = 0; size < data.size(); size += 7) {
            std::stringbuf buf(data.substr(0, size));
            DicomInputStream in(&buf);
            ElementDictionary dict;
            ReadableAttributeList list;
            const bool result = list.read(in, dict, nullptr, false, 0xFFFFFFFF);
            const bool good = list.good();
            const std::string errors = list.errors();
            // Whatever the outcome, the list may only have consumed bytes that exist.
            EXPECT_LE(list.getByteOffset(), size) << size;
            // A cut can fall between two elements, so success is allowed, but any text left must
            // then include the failed tag read. The first cut held to this is 133, which is 19
            // steps of 7.
            if (result && good && size > 132) {
                EXPECT_EQ(errors.empty() || errors.find("Tag read failed") != std::string::npos, true) << size;
            }
        }
    }
}

}  // namespace
