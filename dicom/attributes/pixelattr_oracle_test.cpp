// Pixel data written through the write chain, read by an independent tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dicom/attributes/binattr.h"
#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/pixelattr.h"
#include "dicom/attributes/pixelsource.h"
#include "dicom/attributes/strattr.h"
#include "dicom/attributes/test_commands.h"
#include "dicom/attributes/transfersyntax.h"
#include "tests/support/dibfile.h"

namespace {

// Writes small single-frame images as DICOM files through the attribute write chain and compares
// what pydicom and dcmdump report with text built from the same samples. writeFile turns one
// Picture into a file, and both tests call it for three native syntaxes before handing the path to
// run(). Within a test the files share one path, so the tool has to read each before the next is
// written. A test is skipped where its tool cannot be started.
const char kPython[] = QX_PYTHON;

// The exit status is dropped: the commands send their error output along with the normal output,
// so a failing tool shows up as a text mismatch that carries its message.
std::string run(const std::string& command) {
    int status = 0;
    return streamtest::runCommand(command, status);
}

struct Picture {
    Uint16 rows, columns, allocated, stored;
    std::vector<Uint16> values;
};

void writeFile(const std::string& path, const char* uid, const Picture& p) {
    std::string memory;
    // More than 8 bits allocated take two bytes, low first, so samples of 12 bits allocated are
    // still unpacked here: 0x123 becomes 23 01.
    for (Uint16 v : p.values) {
        memory.push_back(char(v & 0xFF));
        if (p.allocated > 8) memory.push_back(char(v >> 8));
    }
    // The address is taken only after the last push_back, which could have moved the buffer.
    Raw_PixelDataSource_Byte bytesource(&memory[0], 0, p.rows, p.columns, 1, 1, nullptr, 0);
    Raw_PixelDataSource_LittleEndian wordsource(&memory[0], 0, p.rows, p.columns, 1, 1, nullptr, 0);
    SourceBase<Uint16>* source = p.allocated > 8 ? static_cast<SourceBase<Uint16>*>(&wordsource) : &bytesource;
    TransferSyntax ts(uid);
    // Zero bytes per word and the undefined length leave both to the encoding rules: 2 x 3 samples
    // of 16 bits give 12 bytes.
    OtherUnspecifiedLargeAttribute pixels(Tag(0x7FE0, 0x0010), source, p.rows, p.columns, 1, 1, &ts, 0, p.allocated,
                                          p.stored, Uint16(p.stored - 1), 0xFFFFFFFF);

    UIStringAttribute sopclass(Tag(0x0002, 0x0002), "1.2.840.10008.5.1.4.1.1.7");
    UIStringAttribute instance(Tag(0x0002, 0x0003), "1.2.3.4");
    UIStringAttribute syntax(Tag(0x0002, 0x0010), uid);
    // The group length counts what follows its own element: three headers of 8 bytes (tag 4, VR 2,
    // length 2) and their values.
    UnsignedLongAttribute length(Tag(0x0002, 0x0000), 8 * 3 + sopclass.getVL() + instance.getVL() + syntax.getVL());

    std::ofstream file(path, std::ios::binary);
    DicomOutputStream out(file, uid, true);
    out << length << sopclass << instance << syntax;
    // The file meta group is explicit little endian whatever uid says, so this switch has to stand
    // between the last meta element and the first data set element.
    out.writingDataSet();
    UIStringAttribute sop(Tag(0x0008, 0x0016), "1.2.840.10008.5.1.4.1.1.7");
    UnsignedShortAttribute samples(Tag(0x0028, 0x0002), 1);
    CodeStringAttribute photometric(Tag(0x0028, 0x0004), "MONOCHROME2");
    UnsignedShortAttribute rows(Tag(0x0028, 0x0010), p.rows);
    UnsignedShortAttribute columns(Tag(0x0028, 0x0011), p.columns);
    UnsignedShortAttribute allocated(Tag(0x0028, 0x0100), p.allocated);
    UnsignedShortAttribute stored(Tag(0x0028, 0x0101), p.stored);
    UnsignedShortAttribute high(Tag(0x0028, 0x0102), Uint16(p.stored - 1));
    UnsignedShortAttribute representation(Tag(0x0028, 0x0103), 0);
    out << sop << samples << photometric << rows << columns << allocated << stored << high << representation
        << pixels;
    ASSERT_TRUE(out.good());
}

}  // namespace

TEST(PixelDataOracle, PixelArrayOfWrittenFiles) {
    if (std::system((std::string(kPython) + " -c 'import pydicom, numpy' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "pydicom not available";
    const std::string dir = qxtest::tempDir("pixelattr_oracle");
    // Nine 8-bit samples make an odd count that needs a pad byte, and the 16-bit values have
    // unlike halves, so swapped bytes would be noticed.
    const Picture pictures[] = {
        {3, 3, 8, 8, {0, 1, 2, 3, 4, 127, 128, 254, 255}},
        {2, 3, 16, 12, {0, 1, 0x800, 0xFFF, 0x123, 0xABC}},
        {1, 2, 16, 16, {0x1234, 0xFEDC}},
    };
    for (const char* uid : {ImplicitVRLittleEndianTransferSyntaxUID, ExplicitVRLittleEndianTransferSyntaxUID,
                            ExplicitVRBigEndianTransferSyntaxUID}) {
        for (const Picture& p : pictures) {
            SCOPED_TRACE(testing::Message() << uid << ", " << p.allocated << " bits");
            const std::string path = dir + "/written.dcm";
            writeFile(path, uid, p);
            // The shell gets the script and the path each in single quotes, which is why the
            // script itself uses only double quotes.
            const std::string got =
                run(std::string(kPython) +
                    " -c 'import sys, pydicom; ds = pydicom.dcmread(sys.argv[1]); "
                    "print(ds[\"PixelData\"].VR[0:2], ds.pixel_array.shape, *ds.pixel_array.flatten())' '" +
                    path + "' 2>&1");
            // Words are expected for more than 8 bits allocated or implicit VR. The first picture
            // in explicit little endian gives "OB (3, 3) 0 1 2 3 4 127 128 254 255".
            std::string want = std::string(p.allocated > 8 || std::string(uid) == ImplicitVRLittleEndianTransferSyntaxUID
                                               ? "OW"
                                               : "OB") +
                               " (" + std::to_string(p.rows) + ", " + std::to_string(p.columns) + ")";
            for (Uint16 v : p.values) want += " " + std::to_string(v);
            EXPECT_EQ(got, want + "\n");
        }
    }
}

// Samples of 12 bits allocated, which pixel_array does not unpack: the words
// that dcmdump shows hold them packed from the least significant bit up.
TEST(PixelDataOracle, PackedTwelveBitWordsShownByDcmdump) {
    if (std::system("dcmdump --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "dcmdump not available";
    const std::string dir = qxtest::tempDir("pixelattr_dcmdump");
    const Picture picture{1, 4, 12, 12, {0x123, 0x456, 0x789, 0xABC}};
    for (const char* uid : {ImplicitVRLittleEndianTransferSyntaxUID, ExplicitVRLittleEndianTransferSyntaxUID,
                            ExplicitVRBigEndianTransferSyntaxUID}) {
        SCOPED_TRACE(uid);
        const std::string path = dir + "/twelve.dcm";
        writeFile(path, uid, picture);
        const std::string dump = run("dcmdump +P 7fe0,0010 '" + path + "' 2>&1");
        // The first word is 0x123 with the low digit of 0x456 on top, 0x6123; then come 0x8945 and
        // 0xABC7. The dump shows numbers, not bytes, so the text is the same for big endian.
        EXPECT_NE(dump.find("(7fe0,0010) OW 6123\\8945\\abc7"), std::string::npos) << dump;
        // Four samples of 12 bits are 48 bits, which fill three words or 6 bytes.
        EXPECT_NE(dump.find("#   6, 1 PixelData"), std::string::npos) << dump;
    }
}
