// Encapsulated pixel data that were read, written by the attribute itself:
// copied as they are to a stream of their own syntax, refused elsewhere.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dicom/attributes/pixelattr.h"
#include "dicom/dataset/reader.h"
#include "dicom/dataset/test_dataset.h"
#include "dicom/dataset/writer.h"

namespace {

using namespace datasettest;

const std::string image = ex(0x00280010, "US", le16(4)) + ex(0x00280011, "US", le16(4)) +
                          ex(0x00280100, "US", le16(8));
// An empty offset table, a fragment of 40000 bytes and one of 2.
const std::string fragments =
    item("", 0) + item(std::string(40000, '\x5A')) + item("\xFF\xD9", 2) + seqEnd();
const std::string pixelElement = ex(0x7FE00010, "OB", fragments, 0xFFFFFFFF);

TEST(EncapsulatedWrite, CopiedOnlyToTheirOwnSyntax) {
    const struct {
        const char* read;
        const char* written;
        bool copied;
    } cases[] = {
        {JpegBaseline, JpegBaseline, true},
        {"1.2.840.10008.1.2.5", "1.2.840.10008.1.2.5", true},
        {JpegBaseline, ExplicitLE, false},
        {JpegBaseline, ImplicitLE, false},
        {JpegBaseline, "1.2.840.10008.1.2.2", false},
        {JpegBaseline, "1.2.840.10008.1.2.5", false},
        {"1.2.840.10008.1.2.4.90", ExplicitLE, false},
        {"1.2.840.10008.1.2.4.90", JpegBaseline, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.read) + " to " + c.written);
        std::stringbuf in(dicomFile(c.read, image + pixelElement));
        DicomInputStream input(&in);
        ManagedAttributeList list;
        ASSERT_TRUE(list.read(&input, nullptr, false, 0xFFFFFFFF) && list.good()) << list.errors();
        Attribute* pixels = list[Tag(0x7FE0, 0x0010)];
        ASSERT_NE(pixels, nullptr);

        std::stringbuf out;
        DicomOutputStream stream(&out, c.written, false);
        pixels->write(stream);
        if (c.copied) {
            EXPECT_TRUE(stream.good());
            EXPECT_TRUE(out.str() == tag(0x7FE00010) + "OB" + le16(0) + le32(0xFFFFFFFF) + fragments)
                << out.str().size();
        } else {
            EXPECT_TRUE(stream.fail());
            EXPECT_EQ(out.str(), "");
        }
    }
}

// Fragments cut short since the read: the output stream fails, and nothing
// of the element is written.
TEST(EncapsulatedWrite, MissingFragmentsFailTheCopy) {
    std::string data = dicomFile(JpegBaseline, image + pixelElement);
    std::stringbuf in(data);
    DicomInputStream input(&in);
    ManagedAttributeList list;
    ASSERT_TRUE(list.read(&input, nullptr, false, 0xFFFFFFFF) && list.good()) << list.errors();
    // The same stream buffer, now holding fewer bytes than were read.
    in.str(data.substr(0, data.size() - 100));
    std::stringbuf out;
    DicomOutputStream stream(&out, JpegBaseline, false);
    list[Tag(0x7FE0, 0x0010)]->write(stream);
    EXPECT_TRUE(stream.fail());
    EXPECT_EQ(out.str(), "");
}

}  // namespace
