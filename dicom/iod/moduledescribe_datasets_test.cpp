// Module descriptions of datasets that pydicom and DCMTK made: every module's
// description but the file meta information's is the same in every transfer syntax and length encoding, and
// the ROI contours of an RT structure set are described line by line.
#include <gtest/gtest.h>

#include <string>

#include "dicom/iod/test_datasets.h"
#include "dicom/iod/test_registry.h"
#include "tests/support/dibfile.h"

namespace {

const char* const kFiles[] = {"ct.dcm", "mr.dcm", "dose.dcm", "plan.dcm", "struct.dcm", "sc.dcm", "empty.dcm",
                              "set/DICOMDIR"};

class DescribeDatasets : public ::testing::Test {
protected:
    static std::string dir;
    static bool made;
    static void SetUpTestSuite() {
        dir = qxtest::tempDir("iod_describe_datasets");
        made = iodtest::makeToolDatasets(dir);
    }

    static std::string describeAll(const std::string& path) {
        auto file = iodtest::readFile(path, iodtest::dictionary());
        EXPECT_TRUE(file.ok) << path;
        std::string all;
        // The file meta information names the transfer syntax and the writer.
        for (const auto& m : iodtest::moduleRegistry())
            if (m.first != "FileMetaInformation") all += m.second.describe(file.list.get(), &iodtest::dictionary());
        return all;
    }
};

// Implicit VR holds pixel data as OW whatever its bits: the text form of an
// 8-bit image's Pixel Data shows OB or OW by encoding, and nothing else may.
std::string pixelDataVR(std::string line) {
    if (line.find("(0x7fe0,0x0010)") != std::string::npos) {
        const std::size_t at = line.find("VR=<OB>");
        if (at != std::string::npos) line.replace(at, 7, "VR=<OW>");
    }
    return line;
}

// Reports the first line that differs, not the whole text.
void expectSameLines(const std::string& got, const std::string& expected) {
    const auto a = iodtest::splitLines(got), b = iodtest::splitLines(expected);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (pixelDataVR(a[i]) != pixelDataVR(b[i])) {
            ADD_FAILURE() << "line " << i << ": " << a[i] << "\nexpected: " << b[i];
            return;
        }
    EXPECT_EQ(a.size(), b.size());
}

std::string DescribeDatasets::dir;
bool DescribeDatasets::made = false;

TEST_F(DescribeDatasets, SameDescriptionInEveryEncoding) {
    ASSERT_TRUE(made);
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        const std::string original = describeAll(dir + "/" + name);
        int index = 0;
        for (const iodtest::Encoding& e : iodtest::kEncodings) {
            SCOPED_TRACE(e.name);
            const std::string copy = dir + "/variant" + std::to_string(index++) + ".dcm";
            ASSERT_TRUE(iodtest::convert(dir + "/" + name, copy, e.options));
            expectSameLines(describeAll(copy), original);
        }
    }
}

TEST_F(DescribeDatasets, StructureSetContours) {
    ASSERT_TRUE(made);
    auto file = iodtest::readFile(dir + "/struct.dcm", iodtest::dictionary());
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(iodtest::moduleRegistry().at("ROIContour").describe(file.list.get(), &iodtest::dictionary()),
              "\tModule <ROIContour>\n"
              "\t\tSequence <ROIContourSequence>\n"
              "\t\tItem\n"
              "\t\t\t(0x3006,0x0084) IS Referenced ROI Number \t VR=<IS>   VL=<0x0002>  <1 > \n"
              "\t\t\tElement <ROIDisplayColor> not present\n"
              "\t\t\tSequence <ContourSequence>\n"
              "\t\t\tItem\n"
              "\t\t\t\tSequence <ContourImageSequence> not present\n"
              "\t\t\t\t(0x3006,0x0042) CS Contour Geometric Type \t VR=<CS>   VL=<0x000e>  <CLOSED_PLANAR > \n"
              "\t\t\t\tElement <ContourSlabThickness> not present\n"
              "\t\t\t\tElement <ContourOffsetVector> not present\n"
              "\t\t\t\t(0x3006,0x0046) IS Number of Contour Points \t VR=<IS>   VL=<0x0002>  <3 > \n"
              "\t\t\t\t(0x3006,0x0050) DS Contour Data \t VR=<DS>   VL=<0x0026>  "
              "<0.0\\0.0\\0.0\\10.0\\0.0\\0.0\\0.0\\10.0\\0.0 > \n");
}

}  // namespace
