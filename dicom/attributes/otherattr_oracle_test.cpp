// Independent readers judge files holding OB, OW and UN values, small ones
// held in memory and large ones copied from an input stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/otherattr.h"
#include "dicom/attributes/strattr.h"
#include "dicom/attributes/test_commands.h"
#include "dicom/attributes/transfersyntax.h"
#include "tests/support/dibfile.h"

namespace {

using streamtest::runCommand;

// Byte i is i * 31 + seed + (i >> 8), cut to eight bits. Without the last term the bytes would
// repeat after 256, and a copy taken from the wrong block could still match. Seed 0x1010 gives 10
// 2f 4e 6d 8c ab for the first six bytes.
std::string pattern(std::size_t n, int seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char(i * 31 + seed + (i >> 8));
    return s;
}

// Works on its own copy of the string; with an odd size the last byte has no partner and stays
// where it is.
std::string swapPairs(std::string s) {
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    return s;
}

// Reading the characters as unsigned char keeps the table index within 0 to 15 for bytes of 0x80
// and above. The lowercase digits match what Python's hex() prints in the script below.
std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h.push_back(digits[c >> 4]);
        h.push_back(digits[c & 15]);
    }
    return h;
}

// One element to write. The element number also seeds the value's pattern, so two values swapped
// by mistake would differ in content, and large selects the Large class whatever the length.
struct Value {
    Uint16 element;
    const char* vr;
    bool large;
    std::size_t length;
};

// Elements of group 0009 in tag order.
const Value kValues[] = {
    {0x1010, "OB", false, 6},     {0x1011, "OW", false, 8},      {0x1012, "UN", false, 4},
    {0x1013, "OB", true, 40002},  {0x1014, "OW", true, 33000},   {0x1015, "UN", true, 32770},
};

// Reads every value from one input stream in the input syntax, the way the
// dataset reader does, and writes them into a file in the output syntax.
// Returns what an independent reader should find: each element's value bytes.
std::vector<std::string> writeSample(const std::string& path, const char* inUid, const char* outUid) {
    std::string input;
    // The values lie back to back without headers, so each attribute has to consume exactly its
    // own length for the next one to start right.
    for (const Value& v : kValues) input += pattern(v.length, v.element);
    std::istringstream is(input);
    DicomInputStream in(is);
    in.setTransferSyntaxToReadDataSet(new TransferSyntax(inUid));
    in.readingDataSet();
    in.diseek(0, 0);

    std::vector<std::unique_ptr<Attribute>> data;
    std::vector<std::string> expected;
    const bool swap = TransferSyntax(inUid).getEndian() != TransferSyntax(outUid).getEndian();
    for (const Value& v : kValues) {
        const Tag tag(0x0009, v.element);
        // A relative seek by zero reports the current position. A Large attribute keeps it as the
        // place to copy from later; the first one starts at 6 + 8 + 4 = 18.
        const Int32 pos = Int32(in.diseek(0, 1));
        const std::string vr = v.vr;
        Attribute* a = nullptr;
        if (vr == "OB")
            a = v.large ? static_cast<Attribute*>(new OtherByteLargeNonPixelAttribute(tag, in, pos))
                        : new OtherByteSmallNonPixelAttribute(tag);
        else if (vr == "OW")
            a = v.large ? static_cast<Attribute*>(new OtherWordLargeNonPixelAttribute(tag, in, pos))
                        : new OtherWordSmallNonPixelAttribute(tag);
        else
            a = v.large ? static_cast<Attribute*>(new UnknownLargeAttribute(tag, in, pos)) : new UnknownSmallAttribute(tag);
        a->read(in, Uint32(v.length));
        EXPECT_TRUE(in.good()) << v.element;
        data.emplace_back(a);
        const std::string bytes = pattern(v.length, v.element);
        // Of the three VRs, OW alone consists of 16-bit units, so its bytes change places when the
        // two syntaxes differ in byte order; OB and UN must come out as they went in.
        expected.push_back(vr == "OW" && swap ? swapPairs(bytes) : bytes);
    }

    const unsigned char version[] = {0x00, 0x01};
    OtherByteSmallNonPixelAttribute metaVersion(Tag(0x0002, 0x0001));
    metaVersion.setValue(version, 2);
    UIStringAttribute sopClass(Tag(0x0002, 0x0002), "1.2.840.10008.5.1.4.1.1.7");
    UIStringAttribute sopInstance(Tag(0x0002, 0x0003), "1.2.3.4.5.6.7");
    UIStringAttribute syntax(Tag(0x0002, 0x0010), outUid);
    UIStringAttribute sopClassData(Tag(0x0008, 0x0016), "1.2.840.10008.5.1.4.1.1.7");
    UIStringAttribute sopInstanceData(Tag(0x0008, 0x0018), "1.2.3.4.5.6.7");

    // The stream is local, so returning from the function closes the file and flushes it before an
    // outside program opens it.
    std::ofstream file(path, std::ios::binary);
    DicomOutputStream out(file, outUid, true);
    // The group 0002 elements must go out in this state, before writingDataSet() switches the
    // stream to the data set.
    out.writingMetaHeader();
    out << metaVersion << sopClass << sopInstance << syntax;
    out.writingDataSet();
    out << sopClassData << sopInstanceData;
    // Large values are fetched from the input here, long after it has moved past them, so both
    // input streams have to outlive this loop.
    for (auto& a : data) out << *a;
    EXPECT_TRUE(out.good());
    return expected;
}

struct Orders {
    const char* in;
    const char* out;
};

// The first two pairs force OW words to be swapped, the last two must leave them alone.
const Orders kOrders[] = {
    {ExplicitVRLittleEndianTransferSyntaxUID, ExplicitVRBigEndianTransferSyntaxUID},
    {ExplicitVRBigEndianTransferSyntaxUID, ExplicitVRLittleEndianTransferSyntaxUID},
    {ExplicitVRLittleEndianTransferSyntaxUID, ExplicitVRLittleEndianTransferSyntaxUID},
    {ExplicitVRBigEndianTransferSyntaxUID, ExplicitVRBigEndianTransferSyntaxUID},
};

}  // namespace

TEST(OtherAttributeOracle, PydicomReadsTheValuesBack) {
    if (std::system(QX_PYTHON " -c 'import pydicom' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pydicom not available";
    const std::string dir = qxtest::tempDir("otherattr_pydicom");
    const std::string script = dir + "/values.py";
    // The temporary stream is destroyed at the end of this statement, which puts the script on
    // disk before it is run. It prints the meta version first, then tag, VR and value of each
    // element in group 0009.
    std::ofstream(script) << "import sys, pydicom\n"
                             "ds = pydicom.dcmread(sys.argv[1])\n"
                             "print(ds.file_meta.FileMetaInformationVersion.hex())\n"
                             "for el in ds.group_dataset(0x0009):\n"
                             "    print('%08x %s %s' % (el.tag, str(el.VR).replace('VR.', ''), el.value.hex()))\n";
    for (const Orders& o : kOrders) {
        SCOPED_TRACE(testing::Message() << o.in << " -> " << o.out);
        const std::string path = dir + "/sample.dcm";
        const std::vector<std::string> values = writeSample(path, o.in, o.out);
        int status = 0;
        const std::string out = runCommand(QX_PYTHON " " + script + " " + path + " 2>&1", status);
        EXPECT_EQ(status, 0) << out.substr(0, 2000);
        std::string expected = "0001\n";
        for (std::size_t i = 0; i < values.size(); ++i) {
            char head[32];
            std::snprintf(head, sizeof head, "0009%04x %s ", kValues[i].element, kValues[i].vr);
            // The first line expected after the version is "00091010 OB 102f4e6d8cab".
            expected += head + hex(values[i]) + "\n";
        }
        // Compared as a plain condition because the hex text runs to over 200,000 characters,
        // which EXPECT_EQ would print whole on a mismatch.
        EXPECT_TRUE(out == expected) << out.substr(0, 2000);
    }
}

TEST(OtherAttributeOracle, DcmdumpAcceptsTheFile) {
    if (std::system("dcmdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "dcmdump not available";
    const std::string dir = qxtest::tempDir("otherattr_dcmdump");
    for (const Orders& o : kOrders) {
        SCOPED_TRACE(testing::Message() << o.in << " -> " << o.out);
        const std::string path = dir + "/sample.dcm";
        writeSample(path, o.in, o.out);
        int status = 0;
        const std::string out = runCommand("dcmdump +L " + path + " 2>&1", status);
        EXPECT_EQ(status, 0) << out.substr(0, 2000);
        // Error messages reach this text through 2>&1; dcmdump marks them with "E: ", so they are
        // looked for besides the exit status.
        EXPECT_EQ(out.find("E: "), std::string::npos) << out.substr(0, 2000);
        for (const char* line : {"(0002,0001) OB 00\\01", "(0009,1013) OB ", "(0009,1014) OW ", "(0009,1015) UN ",
                                 "# 40002,", "# 33000,", "# 32770,"})
            EXPECT_NE(out.find(line), std::string::npos) << line;
    }
}
