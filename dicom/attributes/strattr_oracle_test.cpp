// Independent readers judge the encoding of string attributes in a whole file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/strattr.h"
#include "dicom/attributes/transfersyntax.h"
#include "tests/support/dibfile.h"
#include "tests/support/tools.h"

namespace {

// A small file of every text value representation, odd and even lengths,
// several values, numbers set as numbers.
void writeSample(const std::string& path, const char* uid) {
    // Group 0002 has its own list because it is written before the data set, under a different
    // stream mode. Both lists own their attributes through unique_ptr, so the raw pointers made
    // below need no delete.
    std::vector<std::unique_ptr<Attribute>> meta;
    meta.emplace_back(new UIStringAttribute(Tag(0x0002, 0x0002), "1.2.840.10008.5.1.4.1.1.7"));
    meta.emplace_back(new UIStringAttribute(Tag(0x0002, 0x0003), "1.2.3.4.5.6.7"));
    // This element tells a reader how the data set is encoded, so it must name the same uid that
    // the output stream is opened with below.
    meta.emplace_back(new UIStringAttribute(Tag(0x0002, 0x0010), uid));

    std::vector<std::unique_ptr<Attribute>> data;
    // Takes ownership of the attribute. DICOM wants the elements of a data set in ascending tag
    // order, so the calls below must stay sorted by tag.
    auto add = [&data](Attribute* a) { data.emplace_back(a); };
    StringAttribute* type = new CodeStringAttribute(Tag(0x0008, 0x0008));
    // addValues splits the list into two values. Given to the constructor, the same text would be
    // stored as one value with a backslash in it.
    type->addValues("ORIGINAL\\PRIMARY");
    add(type);
    add(new UIStringAttribute(Tag(0x0008, 0x0016), "1.2.840.10008.5.1.4.1.1.7"));
    add(new UIStringAttribute(Tag(0x0008, 0x0018), "1.2.3.4.5.6.7"));
    add(new DateStringAttribute(Tag(0x0008, 0x0020), "19980131"));
    add(new DateTimeStringAttribute(Tag(0x0008, 0x002A), "19980131235959.5"));
    add(new TimeStringAttribute(Tag(0x0008, 0x0030), "235959"));
    // The blanks on both sides are trimmed on the way in, which leaves the four characters ACC1
    // and no need for padding.
    add(new ShortStringAttribute(Tag(0x0008, 0x0050), " ACC1 "));
    add(new ApplicationEntityAttribute(Tag(0x0008, 0x0054), "STORE"));
    add(new ShortTextAttribute(Tag(0x0008, 0x0081), "  12 Main St"));
    add(new LongStringAttribute(Tag(0x0008, 0x1030), "Study description"));
    add(new PersonNameAttribute(Tag(0x0010, 0x0010), "Doe^John"));
    add(new AgeStringAttribute(Tag(0x0010, 0x1010), "035Y"));
    StringAttribute* thickness = new DecimalStringAttribute(Tag(0x0018, 0x0050));
    // Stored as the text 2.50000, seven characters, so one blank of padding brings the encoded
    // length to eight.
    thickness->addValue(2.5);
    add(thickness);
    StringAttribute* number = new IntegerStringAttribute(Tag(0x0020, 0x0013));
    number->addValue(Int32(-7));
    add(number);
    const double orientation[] = {1, 0, 0, 0, 1, 0};
    StringAttribute* iop = new DecimalStringAttribute(Tag(0x0020, 0x0037));
    // Six texts of seven characters and five backslashes make 47 bytes, padded to 48; the dcmdump
    // test looks for that length.
    iop->addValues(6, orientation);
    add(iop);
    // LT is not split, so the backslash stays inside a single value. The text has 23 characters
    // and gets one blank of padding.
    add(new LongTextAttribute(Tag(0x0020, 0x4000), "line one\\with backslash"));

    std::ofstream file(path, std::ios::binary);
    DicomOutputStream out(file, uid, true);
    // DICOM encodes the meta group in explicit VR little endian whatever the data set uses, so the
    // stream must be told where each part begins, before the first element of that part is
    // written.
    out.writingMetaHeader();
    for (auto& a : meta) out << *a;
    out.writingDataSet();
    for (auto& a : data) out << *a;
    // ASSERT_TRUE needs a function that returns void, and a failure leaves writeSample but not the
    // calling test. The file closes on return, so another process can read it straight away.
    ASSERT_TRUE(out.good());
}

// An implicit VR file carries no VR codes; a reader finds them by tag in its own dictionary. The
// sample uses standard tags, so one set of expectations serves all three encodings.
const char* const syntaxes[] = {ImplicitVRLittleEndianTransferSyntaxUID, ExplicitVRLittleEndianTransferSyntaxUID,
                                ExplicitVRBigEndianTransferSyntaxUID};

TEST(StringAttributeOracle, PydicomReadsTheValuesBack) {
    // A non-zero status means that the interpreter or the module is missing, and the test is then
    // skipped and does not fail.
    if (std::system(QX_PYTHON " -c 'import pydicom' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pydicom not available";
    const std::string dir = qxtest::tempDir("strattr_pydicom");
    const std::string script = dir + "/values.py";
    // The temporary stream closes the script at the end of this statement, before it is run. The
    // script prints the original text of numbers, so 2.50000 does not turn into 2.5, and joins
    // values with a bar, so a split list looks different from a backslash inside one value.
    std::ofstream(script) << "import sys, pydicom\n"
                             "from pydicom.multival import MultiValue\n"
                             "ds = pydicom.dcmread(sys.argv[1])\n"
                             "print(ds.file_meta.TransferSyntaxUID)\n"
                             "def text(x):\n"
                             "    s = getattr(x, 'original_string', None)\n"
                             "    if isinstance(s, bytes): s = s.decode()\n"
                             "    return s if s is not None else str(x)\n"
                             "for el in ds:\n"
                             "    v = el.value if isinstance(el.value, MultiValue) else [el.value]\n"
                             "    print('%08x %s <%s>' % (el.tag, el.VR, '|'.join(text(x) for x in v)))\n";
    for (const char* uid : syntaxes) {
        // Each pass reuses this path; opening the ofstream truncates the file left by the pass
        // before.
        const std::string path = dir + "/sample.dcm";
        writeSample(path, uid);
        int status = 0;
        // Standard error is merged into the output, so a mere warning from pydicom also breaks the
        // exact comparison below.
        const std::string out = qxtest::runCommand(QX_PYTHON " " + script + " " + path + " 2>&1", status);
        EXPECT_EQ(status, 0) << out;
        // The first line is the transfer syntax found in the meta group. The values appear without
        // their padding: STORE is five characters here although six bytes are in the file.
        EXPECT_EQ(out, std::string(uid) + "\n" +
                           "00080008 CS <ORIGINAL|PRIMARY>\n"
                           "00080016 UI <1.2.840.10008.5.1.4.1.1.7>\n"
                           "00080018 UI <1.2.3.4.5.6.7>\n"
                           "00080020 DA <19980131>\n"
                           "0008002a DT <19980131235959.5>\n"
                           "00080030 TM <235959>\n"
                           "00080050 SH <ACC1>\n"
                           "00080054 AE <STORE>\n"
                           "00080081 ST <  12 Main St>\n"
                           "00081030 LO <Study description>\n"
                           "00100010 PN <Doe^John>\n"
                           "00101010 AS <035Y>\n"
                           "00180050 DS <2.50000>\n"
                           "00200013 IS <-7>\n"
                           "00200037 DS <1.00000|0.00000|0.00000|0.00000|1.00000|0.00000>\n"
                           "00204000 LT <line one\\with backslash>\n")
            << uid;
    }
}

TEST(StringAttributeOracle, DcmdumpAcceptsTheFile) {
    if (std::system("dcmdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "dcmdump not available";
    const std::string dir = qxtest::tempDir("strattr_dcmdump");
    for (const char* uid : syntaxes) {
        const std::string path = dir + "/sample.dcm";
        writeSample(path, uid);
        int status = 0;
        const std::string out = qxtest::runCommand("dcmdump -dc " + path + " 2>&1", status);
        EXPECT_EQ(status, 0) << out;
        // dcmdump marks its error messages with this prefix, so a reported error fails the test
        // even when the exit status is zero.
        EXPECT_EQ(out.find("E: "), std::string::npos) << out;
        // Raw values (-dc): the padding shows, NUL for UI and a blank elsewhere.
        const std::string uidPadded = std::string("(0008,0018) UI [1.2.3.4.5.6.7") + '\0' + "]";
        // The entries are std::string because uidPadded contains a NUL, at which a search for a
        // plain C string would stop. In the (0020,0037) entry, 48 is the padded length in bytes
        // and 6 the number of values.
        for (const std::string& expected : std::vector<std::string>
             {std::string("(0008,0008) CS [ORIGINAL\\PRIMARY]"), uidPadded, std::string("(0008,0050) SH [ACC1]"),
              "(0008,0054) AE [STORE ]", "(0008,0081) ST [  12 Main St]", "(0010,0010) PN [Doe^John]",
              "(0020,0013) IS [-7]", "(0020,0037) DS [1.00000\\0.00000\\0.00000\\0.00000\\1.00000\\0.00000 ] #  48, 6",
              "(0020,4000) LT [line one\\with backslash ]"})
            EXPECT_NE(out.find(expected), std::string::npos) << expected << " in " << uid << "\n" << out;
    }
}

}  // namespace
