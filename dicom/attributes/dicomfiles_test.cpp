// Reads files written by independent DICOM tools, element by element, far
// enough to show the probe and the switch from the meta information's syntax
// to the dataset's.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#if defined(__GLIBCXX__)
#include <ext/stdio_filebuf.h>

#include <cstdio>
#endif

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/tag.h"
#include "dicom/attributes/test_streams.h"
#include "tests/support/dibfile.h"

namespace {

using streamtest::bytes;
using streamtest::PipeBuffer;

// Runs the same six fixtures through three kinds of input: a seekable file, a test buffer and,
// with libstdc++, an operating system pipe. For each input, checkFile first looks at what the
// stream's constructor has probed, then lets walk read up to the end of the data into a map keyed
// by tag, and compares the values with those of the table. The walk itself makes the stream change
// from the meta information's syntax to the dataset's, so the syntax in use differs before and
// after it.
std::string fixture(const std::string& name) {
    std::ifstream f(qxtest::sourceDir() + "/dicom/attributes/testdata/" + name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Element {
    std::string vr;  // empty in implicit VR
    std::string value;
};

// A minimal element walker over uncompressed data without sequences.
std::map<Uint32, Element> walk(DicomInputStream& in) {
    std::map<Uint32, Element> elements;
    bool inDataset = !in.haveMetaHeader();
    while (in.dipeek() == 0) {
        Tag tag;
        in >> tag;
        // This tag was read in the meta information's byte order. In a big endian dataset group
        // 0x0008 shows up as 0x0800, which still differs from 0x0002, so the boundary is found
        // before the right order is known.
        if (!inDataset && tag.getGroup() != 0x0002) {
            const std::string uid = elements[0x00020010].value;
            // A UID of odd length is padded with a NUL, which is cut off here; without one, find
            // gives npos and substr keeps the whole value. The stream takes ownership of the new
            // object.
            in.setTransferSyntaxToReadDataSet(new TransferSyntax(uid.substr(0, uid.find('\0')).c_str()));
            in.readingDataSet();
            // Steps back over the four tag bytes, relative to the current position, to read them
            // again in the dataset's byte order. This has to follow readingDataSet, which sets
            // that order.
            in.diseek(-4, 1);
            in >> tag;
            inDataset = true;
        }
        Element e;
        Uint32 length = 0;
        if (in.getTransferSyntaxInUse()->isExplicitVR()) {
            e.vr.resize(2);
            in.read(&e.vr[0], 2);
            // These VRs have two reserved bytes and then a 32-bit length, where the other branch
            // reads a 16-bit length directly.
            if (e.vr == "OB" || e.vr == "OW" || e.vr == "SQ" || e.vr == "UN") {
                in.read16();
                length = in.read32();
            } else {
                length = in.read16();
            }
        } else {
            length = in.read32();
        }
        // Checked before the resize, so that a damaged length cannot cause a huge allocation.
        if (!in.good() || !in.hasBytes(length)) {
            ADD_FAILURE() << "element " << std::hex << tag.getGroup() << "," << tag.getElement();
            break;
        }
        e.value.resize(length);
        in.read(&e.value[0], length);
        // Group 0x0028 with element 0x0010 gives the key 0x00280010. A repeated tag replaces the
        // earlier value.
        elements[(Uint32(tag.getGroup()) << 16) | tag.getElement()] = e;
    }
    return elements;
}

struct FileCase {
    const char* file;
    bool meta;
    const char* datasetUID;
    bool explicitVR;
    bool big;
};

const FileCase kFiles[] = {
    {"streams_ti.dcm", true, "1.2.840.10008.1.2", false, false},
    {"streams_te.dcm", true, "1.2.840.10008.1.2.1", true, false},
    {"streams_tb.dcm", true, "1.2.840.10008.1.2.2", true, true},
    {"streams_bare_ti.dcm", false, "1.2.840.10008.1.2", false, false},
    {"streams_bare_te.dcm", false, "1.2.840.10008.1.2.1", true, false},
    {"streams_bare_tb.dcm", false, "1.2.840.10008.1.2.2", true, true},
};

void checkFile(const FileCase& c, DicomInputStream& in) {
    EXPECT_EQ(in.haveMetaHeader(), c.meta);
    if (c.meta) {
        EXPECT_TRUE(in.getTransferSyntaxInUse()->isExplicitVR());
        EXPECT_TRUE(in.getTransferSyntaxInUse()->isLittleEndian());
        // A seek by 0 from the current position only reports it: 128 preamble bytes plus the four
        // of "DICM" make 132.
        EXPECT_EQ(in.diseek(0, 1), 132u);
    } else {
        EXPECT_EQ(in.diseek(0, 1), 0u);
    }
    std::map<Uint32, Element> el = walk(in);
    // Fetched only after the walk, which may have put another syntax in use.
    TransferSyntax* ts = in.getTransferSyntaxInUse();
    ASSERT_NE(ts, nullptr);
    EXPECT_STREQ(ts->getUID(), c.datasetUID);
    EXPECT_EQ(in.isBigEndian(), c.big);
    if (c.meta) {
        EXPECT_EQ(el[0x00020010].vr, "UI");
        // The explicit size of 10 keeps the padding NUL after the nine characters, which a plain C
        // string would lose.
        EXPECT_EQ(el[0x00020003].value, std::string("1.2.3.4.5\0", 10));
    }
    EXPECT_EQ(el[0x00080018].value, std::string("1.2.3.4.5\0", 10));
    EXPECT_EQ(el[0x00100010].value, "Doe^Jane");
    EXPECT_EQ(el[0x00100010].vr, c.explicitVR ? "PN" : "");
    // Values are compared as stored bytes, so the number 2 is 00 02 in big endian and 02 00 in
    // little endian.
    EXPECT_EQ(el[0x00280010].value, c.big ? bytes({0, 2}) : bytes({2, 0}));
    EXPECT_EQ(el[0x00280011].value, c.big ? bytes({0, 3}) : bytes({3, 0}));
    // Pixel words 0x0100, 0x0302, ... in the dataset's byte order.
    std::string pixels;
    for (int w = 0; w < 6; ++w) {
        // For w = 1 the bytes are 2 and 3, the word 0x0302: stored as 02 03 in little endian, 03
        // 02 in big endian.
        const int lo = 2 * w, hi = 2 * w + 1;
        pixels += c.big ? bytes({hi, lo}) : bytes({lo, hi});
    }
    EXPECT_EQ(el[0x7FE00010].value, pixels);
    EXPECT_EQ(el[0x7FE00010].vr, c.explicitVR ? "OW" : "");
}

}  // namespace

TEST(DicomFiles, ReadsEachSyntaxFromAFile) {
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.file);
        std::ifstream f(qxtest::sourceDir() + "/dicom/attributes/testdata/" + c.file, std::ios::binary);
        ASSERT_TRUE(f.is_open());
        DicomInputStream in(f);
        checkFile(c, in);
    }
}

TEST(DicomFiles, ReadsEachSyntaxFromAPipe) {
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.file);
        const std::string data = fixture(c.file);
        // A fixture that cannot be opened comes back as an empty string, so it is caught here.
        ASSERT_FALSE(data.empty());
        PipeBuffer pipe(data);
        DicomInputStream in(&pipe);
        checkFile(c, in);
    }
}

#if defined(__GLIBCXX__)
// The standard library's own file buffer over a pipe: it cannot seek.
TEST(DicomFiles, ReadsFromAnOperatingSystemPipe) {
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.file);
        const std::string path = qxtest::sourceDir() + "/dicom/attributes/testdata/" + c.file;
        FILE* p = popen(("cat '" + path + "'").c_str(), "r");
        ASSERT_NE(p, nullptr);
        {
            __gnu_cxx::stdio_filebuf<char> buf(p, std::ios::in);
            // Confirms that the position query fails, which is what makes DicomInputStream put its
            // own seekable buffer in between.
            ASSERT_EQ(buf.pubseekoff(0, std::ios::cur, std::ios::in), std::streampos(std::streamoff(-1)));
            DicomInputStream in(&buf);
            checkFile(c, in);
        }
        // The inner block has ended by now, so the stream and its buffer are gone before the FILE
        // they read from is closed.
        pclose(p);
    }
}
#endif
