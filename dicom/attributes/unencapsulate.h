// Byte source over encapsulated pixel data: the bytes of all fragments one
// after the other, the basic offset table skipped, item headers removed.
#ifndef DICOM_ATTRIBUTES_UNENCAPSULATE_H
#define DICOM_ATTRIBUTES_UNENCAPSULATE_H

#include <istream>

#include "dicom/attributes/source.h"
#include "platform/qxbase.h"

// Pieces of at most 32768 bytes that never cross the end of a fragment. Ends
// with the sequence delimiter (later reads give 0, good() stays true) or
// turns bad on a failing stream or a malformed item. Every step is traced on
// the standard error stream.
class UnencapsulatePixelData final : public SourceBase<unsigned char> {
    std::istream* istr;
    Uint32 lefttoreadthisfragment;
    int fragmentnumber;
    bool finished;
    bool bad;
    unsigned char* buffer;
    unsigned int maxlength;
    unsigned int length;
    unsigned char b[4];

    // Little-endian numbers of the item headers; false when the stream fails.
    bool read16(Uint16& v);
    bool read32(Uint32& v);
    void readItemHeader();

    UnencapsulatePixelData(const UnencapsulatePixelData&) = delete;
    UnencapsulatePixelData& operator=(const UnencapsulatePixelData&) = delete;

public:
    explicit UnencapsulatePixelData(std::istream& i);
    ~UnencapsulatePixelData();

    unsigned int read() override;
    const unsigned char* getBuffer() override { return buffer; }
    unsigned int getBufferCount() override { return length; }
    int good() override { return !bad; }
};

#endif  // DICOM_ATTRIBUTES_UNENCAPSULATE_H
