// Values of the VRs that have a 32-bit length in explicit VR and no class of
// their own here (UC, UR, OD, OF, OL, OV, SV, UV), held as their bytes under
// the VR that they were read with, so that they are written back unchanged.
#ifndef DICOM_ATTRIBUTES_LONGVALUE_H
#define DICOM_ATTRIBUTES_LONGVALUE_H

#include "dicom/attributes/binstream.h"
#include "dicom/attributes/otherattr.h"

// True for the VRs this class holds (the first two characters are compared).
bool isLongValueVR(const char* vr);

// Numbers (4 or 8 bytes each) are turned from the byte order of the stream
// they were read from into that of the stream they are written to; text
// bytes pass unchanged.
class LongValueAttribute : public OtherSmallByteValue {
    char vr[3];
    unsigned int numbersize;  // 1 for text, else the bytes of one number
    Endian srcendian;

protected:
    BinaryOutputStream& writeValues(BinaryOutputStream& stream) override;

public:
    // vr must be one of isLongValueVR's; srcendian is the byte order of the
    // data the value is read from.
    LongValueAttribute(Tag t, const char* vr, Endian srcendian);
    ~LongValueAttribute() override {}

    const char* getVR() const override { return vr; }
    // An odd length (text that was not padded) is kept padded to an even one;
    // a length beyond the data fails the stream and stores nothing.
    DicomInputStream& read(DicomInputStream& stream, Uint32 length) override;
};

#endif  // DICOM_ATTRIBUTES_LONGVALUE_H
