// A small image dataset for the writer tests.
#ifndef DICOM_DATASET_TEST_WRITER_H
#define DICOM_DATASET_TEST_WRITER_H

#include <string>

#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/binattr.h"
#include "dicom/attributes/pixelattr.h"
#include "dicom/attributes/pixelsource.h"
#include "dicom/attributes/strattr.h"
#include "dicom/attributes/transfersyntax.h"

namespace writertest {

// 2 x 3 single 8-bit samples; the source must outlive the write.
struct Image {
    // Declared before source, which takes the address of its first byte: members are initialised
    // in declaration order. The explicit length 6 is 2 rows x 3 columns x 1 sample.
    std::string samples{"\x01\x02\x03\x04\x05\x06", 6};
    TransferSyntax syntax{ExplicitVRLittleEndianTransferSyntaxUID};
    Raw_PixelDataSource_Byte source{&samples[0], 0, 2, 3, 1, 1, nullptr, 0};

    // Patient, study, series and image attributes, the bit counts and pixel data.
    void fill(AttributeList& list, bool bitcounts = true) {
        // A patient name and a study ID are enough for addDicomAttributes to go ahead; it then
        // numbers the generated UIDs with study 12, series 3 and image 7.
        list += new PersonNameAttribute(Tag(0x0010, 0x0010), "Doe^Jane");
        list += new LongStringAttribute(Tag(0x0010, 0x0020), "P1");
        list += new ShortStringAttribute(Tag(0x0020, 0x0010), "12");
        list += new IntegerStringAttribute(Tag(0x0020, 0x0011), "3");
        list += new IntegerStringAttribute(Tag(0x0020, 0x0013), "7");
        // With no SOP class in the list, CT selects 1.2.840.10008.5.1.4.1.1.2.
        list += new CodeStringAttribute(Tag(0x0008, 0x0060), "CT");
        list += new DateStringAttribute(Tag(0x0008, 0x0020), "20240102");
        list += new UnsignedShortAttribute(Tag(0x0028, 0x0002), Uint16(1));
        list += new CodeStringAttribute(Tag(0x0028, 0x0004), "MONOCHROME2");
        list += new UnsignedShortAttribute(Tag(0x0028, 0x0010), Uint16(2));
        list += new UnsignedShortAttribute(Tag(0x0028, 0x0011), Uint16(3));
        // Without these three, setPixelEncoding has neither bits allocated nor bits stored to work
        // from, so it reports an error and prepare fails.
        if (bitcounts) {
            list += new UnsignedShortAttribute(Tag(0x0028, 0x0100), Uint16(8));
            list += new UnsignedShortAttribute(Tag(0x0028, 0x0101), Uint16(8));
            list += new UnsignedShortAttribute(Tag(0x0028, 0x0102), Uint16(7));
        }
        list += new UnsignedShortAttribute(Tag(0x0028, 0x0103), Uint16(0));
        // Rows, columns and bit counts repeat the elements above and must agree with them. The
        // addresses of source and syntax are passed, so keep the Image alive while the list is in
        // use.
        list += new OtherUnspecifiedLargeAttribute(Tag(0x7FE0, 0x0010), &source, 2, 3, 1, 1, &syntax, 0, 8, 8, 7,
                                                   0xFFFFFFFF);
    }
};

}  // namespace writertest

#endif  // DICOM_DATASET_TEST_WRITER_H
