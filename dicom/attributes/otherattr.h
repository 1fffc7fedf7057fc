// OB, OW and UN attributes other than pixel data. A Small attribute holds its
// value; a Large one leaves it in the input stream and copies it, in chunks,
// when it is written.
#ifndef DICOM_ATTRIBUTES_OTHERATTR_H
#define DICOM_ATTRIBUTES_OTHERATTR_H

#include "dicom/attributes/attribute.h"
#include "dicom/attributes/binstream.h"

class OtherNonPixelAttribute : public Attribute {
protected:
    Uint32 lengthinbytes;

    // The value bytes alone, after the element header.
    virtual BinaryOutputStream& writeValues(BinaryOutputStream& stream) = 0;

public:
    OtherNonPixelAttribute(Tag t) : Attribute(t), lengthinbytes(0) {}

    using Attribute::writeData;

    TextOutputStream& write(TextOutputStream& stream, ElementDictionary* dict, bool verbose) override;
    BinaryOutputStream& write(BinaryOutputStream& stream) override;
    DicomOutputStream& write(DicomOutputStream& stream) override;

    Uint16 getVM() const override { return 1; }
    Uint32 getVL() const override { return lengthinbytes; }
};

// ---- values in memory ----

// A byte value of even length, held as it was read or set.
class OtherSmallByteValue : public OtherNonPixelAttribute {
protected:
    unsigned char* data;

    BinaryOutputStream& writeValues(BinaryOutputStream& stream) override;

public:
    OtherSmallByteValue(Tag t) : OtherNonPixelAttribute(t), data(nullptr) {}
    ~OtherSmallByteValue() override { delete[] data; }
    OtherSmallByteValue(const OtherSmallByteValue&) = delete;
    OtherSmallByteValue& operator=(const OtherSmallByteValue&) = delete;

    using Attribute::getValue;
    using Attribute::setValue;
    using Attribute::writeData;

    TextOutputStream& writeData(TextOutputStream& stream) override;
    // An odd length, or more bytes than the stream holds, fails the stream
    // and stores nothing.
    DicomInputStream& read(DicomInputStream& stream, Uint32 length) override;

    bool getValue(const unsigned char*& values, Uint32& length) const override;
    void setValue(const unsigned char* values, Uint32 length) override;
};

class OtherByteSmallNonPixelAttributeBase : public OtherSmallByteValue {
public:
    OtherByteSmallNonPixelAttributeBase(Tag t) : OtherSmallByteValue(t) {}
    const char* getVR() const override { return "OB"; }
    bool isOtherByteNonPixel() const override { return true; }
};

class UnknownSmallAttributeBase : public OtherSmallByteValue {
public:
    UnknownSmallAttributeBase(Tag t) : OtherSmallByteValue(t) {}
    const char* getVR() const override { return "UN"; }
    bool isUnknown() const override { return true; }
};

// 16-bit words in host byte order, read from and written to each stream in
// that stream's byte order.
class OtherWordSmallNonPixelAttributeBase : public OtherNonPixelAttribute {
protected:
    Uint16* data;

    BinaryOutputStream& writeValues(BinaryOutputStream& stream) override;

public:
    OtherWordSmallNonPixelAttributeBase(Tag t) : OtherNonPixelAttribute(t), data(nullptr) {}
    ~OtherWordSmallNonPixelAttributeBase() override { delete[] data; }
    OtherWordSmallNonPixelAttributeBase(const OtherWordSmallNonPixelAttributeBase&) = delete;
    OtherWordSmallNonPixelAttributeBase& operator=(const OtherWordSmallNonPixelAttributeBase&) = delete;

    using Attribute::getValue;
    using Attribute::setValue;
    using Attribute::writeData;

    TextOutputStream& writeData(TextOutputStream& stream) override;
    DicomInputStream& read(DicomInputStream& stream, Uint32 length) override;

    const char* getVR() const override { return "OW"; }
    bool isOtherWordNonPixel() const override { return true; }

    // length: the number of words.
    bool getValue(const Uint16*& values, Uint32& length) const override;
    void setValue(const Uint16* values, Uint32 length) override;
};

// ---- values left in the input stream ----

// The value stays in srcstream from srcpos on; the stream must stay open and
// positionable while the attribute may be written. Writing checks the
// position and length again and fails the output stream when the value can
// no longer be copied whole.
class OtherLargeValue : public OtherNonPixelAttribute {
protected:
    DicomInputStream* srcstream;
    Int32 srcpos;

    // Puts srcstream at the first value byte; false when the whole value is
    // no longer there.
    bool positionSource();
    BinaryOutputStream& writeValues(BinaryOutputStream& stream) override;

public:
    OtherLargeValue(Tag t, DicomInputStream& stream, Int32 pos)
        : OtherNonPixelAttribute(t), srcstream(&stream), srcpos(pos) {}

    using Attribute::writeData;

    TextOutputStream& writeData(TextOutputStream& stream) override;
    // Passes over the value; a length beyond the data fails the stream.
    DicomInputStream& read(DicomInputStream& stream, Uint32 length) override;
};

class OtherByteLargeNonPixelAttributeBase : public OtherLargeValue {
public:
    OtherByteLargeNonPixelAttributeBase(Tag t, DicomInputStream& stream, Int32 pos)
        : OtherLargeValue(t, stream, pos) {}
    const char* getVR() const override { return "OB"; }
    bool isOtherByteNonPixel() const override { return true; }
};

class UnknownLargeAttributeBase : public OtherLargeValue {
public:
    UnknownLargeAttributeBase(Tag t, DicomInputStream& stream, Int32 pos) : OtherLargeValue(t, stream, pos) {}
    const char* getVR() const override { return "UN"; }
    bool isUnknown() const override { return true; }
};

// Words copied from the byte order of the input stream at construction to
// that of the output stream; an odd length cannot be written.
class OtherWordLargeNonPixelAttributeBase : public OtherLargeValue {
protected:
    Endian srcendian;

    BinaryOutputStream& writeValues(BinaryOutputStream& stream) override;

public:
    OtherWordLargeNonPixelAttributeBase(Tag t, DicomInputStream& stream, Int32 pos);
    const char* getVR() const override { return "OW"; }
    bool isOtherWordNonPixel() const override { return true; }
};

// ---- the classes the reader and the writer create ----

class OtherByteSmallNonPixelAttribute : public OtherByteSmallNonPixelAttributeBase {
public:
    OtherByteSmallNonPixelAttribute(Tag t) : OtherByteSmallNonPixelAttributeBase(t) {}
    ~OtherByteSmallNonPixelAttribute() override {}
};

class OtherWordSmallNonPixelAttribute : public OtherWordSmallNonPixelAttributeBase {
public:
    OtherWordSmallNonPixelAttribute(Tag t) : OtherWordSmallNonPixelAttributeBase(t) {}
    ~OtherWordSmallNonPixelAttribute() override {}
};

class UnknownSmallAttribute : public UnknownSmallAttributeBase {
public:
    UnknownSmallAttribute(Tag t) : UnknownSmallAttributeBase(t) {}
    ~UnknownSmallAttribute() override {}
};

class OtherByteLargeNonPixelAttribute : public OtherByteLargeNonPixelAttributeBase {
public:
    OtherByteLargeNonPixelAttribute(Tag t, DicomInputStream& stream, Int32 pos)
        : OtherByteLargeNonPixelAttributeBase(t, stream, pos) {}
    ~OtherByteLargeNonPixelAttribute() override {}
};

class OtherWordLargeNonPixelAttribute : public OtherWordLargeNonPixelAttributeBase {
public:
    OtherWordLargeNonPixelAttribute(Tag t, DicomInputStream& stream, Int32 pos)
        : OtherWordLargeNonPixelAttributeBase(t, stream, pos) {}
    ~OtherWordLargeNonPixelAttribute() override {}
};

class UnknownLargeAttribute : public UnknownLargeAttributeBase {
public:
    UnknownLargeAttribute(Tag t, DicomInputStream& stream, Int32 pos) : UnknownLargeAttributeBase(t, stream, pos) {}
    ~UnknownLargeAttribute() override {}
};

#endif  // DICOM_ATTRIBUTES_OTHERATTR_H
