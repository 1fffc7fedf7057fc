// Attribute: one data element; abstract base of one class per value representation.
#ifndef DICOM_ATTRIBUTES_ATTRIBUTE_H
#define DICOM_ATTRIBUTES_ATTRIBUTE_H

#include "dicom/attributes/tag.h"
#include "platform/qxbase.h"

class BinaryOutputStream;
class DicomInputStream;
class DicomOutputStream;
class TextOutputStream;
class TransferSyntax;
class ElementDictionary;
class AttributeList;
class OtherUnspecifiedLargeAttributeBase;

// Whether an explicit VR header carries a 32-bit length for this VR (OB, OD,
// OF, OL, OV, OW, OX, SQ, SV, UC, UN, UR, UT, UV), after two reserved bytes,
// rather than a 16-bit one.
bool hasLongLengthField(const char* vr);

class Attribute {
protected:
    Tag tag;
    Uint32 byteoffset;

    // Headers written before every value. The DICOM form writes the tag, then
    // the VR and length as the transfer syntax in use asks; a value too long
    // for a 16-bit length field fails the stream and writes nothing.
    DicomOutputStream& writeBase(DicomOutputStream& stream);
    BinaryOutputStream& writeBase(BinaryOutputStream& stream);  // unsupported
    TextOutputStream& writeBase(TextOutputStream& stream, ElementDictionary* dict, bool verbose);

public:
    Attribute(Tag t);
    virtual ~Attribute();

    virtual BinaryOutputStream& writeData(BinaryOutputStream& stream);
    virtual TextOutputStream& writeData(TextOutputStream& stream);
    virtual TextOutputStream& write(TextOutputStream& stream, ElementDictionary* dict, bool verbose) = 0;
    virtual BinaryOutputStream& write(BinaryOutputStream& stream) = 0;
    virtual DicomOutputStream& write(DicomOutputStream& stream) = 0;
    virtual DicomInputStream& read(DicomInputStream& stream, Uint32 length) = 0;
    virtual void setOutputEncoding(TransferSyntax* transfersyntax, Uint16 bytesinword, Uint16 bitsallocated,
                                   Uint16 bitsstored, Uint16 highbit, Uint32 length);
    virtual bool validateVR(TextOutputStream& log, ElementDictionary* dict) const;

    virtual const char* getVR() const = 0;
    virtual Uint16 getVM() const = 0;
    virtual Uint32 getVL() const = 0;

    virtual bool isNumeric() const;
    virtual bool isNumericBinary() const;
    virtual bool isNumericString() const;
    virtual bool isString() const;
    virtual bool isTag() const;
    virtual bool isOtherData() const;
    virtual bool isOtherByteNonPixel() const;
    virtual bool isOtherWordNonPixel() const;
    virtual bool isUnknown() const;

    virtual OtherUnspecifiedLargeAttributeBase* castToOtherData();

    virtual bool isEmpty() const;
    virtual bool isOne() const;
    virtual bool isMultiple() const;

    // Getters: false, output untouched, when there is no value of that type.
    virtual bool getValue(unsigned int index, Uint16& value) const;
    virtual bool getValue(unsigned int index, Uint32& value, unsigned int Dummy) const;
    virtual bool getValue(unsigned int index, Int16& value) const;
    virtual bool getValue(unsigned int index, Int32& value) const;
    virtual bool getValue(unsigned int index, float& value) const;
    virtual bool getValue(unsigned int index, double& value) const;
    virtual bool getValue(unsigned int index, Tag& value) const;
    virtual bool getValue(unsigned int index, char*& value) const;
    virtual bool getValue(const unsigned char*& values, Uint32& length) const;
    virtual bool getValue(const Uint16*& values, Uint32& length) const;

    virtual void setValue(unsigned int index, Uint16 value);
    virtual void setValue(unsigned int index, Uint32 value);
    virtual void setValue(unsigned int index, Int16 value);
    virtual void setValue(unsigned int index, Int32 value);
    virtual void setValue(unsigned int index, float value);
    virtual void setValue(unsigned int index, double value);
    virtual void setValue(unsigned int index, Tag value);
    virtual void setValue(unsigned int index, const char* value);
    virtual void setValue(const unsigned char* values, Uint32 length);
    virtual void setValue(const Uint16* values, Uint32 length);

    virtual void addValue(Uint16 value);
    virtual void addValue(Uint32 value);
    virtual void addValue(Int16 value);
    virtual void addValue(Int32 value);
    virtual void addValue(float value);
    virtual void addValue(double value);
    virtual void addValue(Tag value);
    virtual void addValue(const char* value);

    // One addValue per element of the array, first to last.
    virtual void addValues(unsigned int number, const Uint16* vptr);
    virtual void addValues(unsigned int number, const Uint32* vptr);
    virtual void addValues(unsigned int number, const Int16* vptr);
    virtual void addValues(unsigned int number, const Int32* vptr);
    virtual void addValues(unsigned int number, const float* vptr);
    virtual void addValues(unsigned int number, const double* vptr);
    virtual void addValues(unsigned int number, const Tag* vptr);
    virtual void addValues(unsigned int number, const char* const* vptr);
    virtual void addValues(const char* values);

    virtual int getLists(AttributeList*** lists);

    // Verification operations (bodies with the verification code).
    virtual bool verifyDefinedTerms(char* (*method)(char*), bool verbose, TextOutputStream& log,
                                    ElementDictionary* dict, int which) const;
    virtual bool verifyEnumValues(char* (*method)(char*), bool verbose, TextOutputStream& log,
                                  ElementDictionary* dict, int which) const;
    virtual bool verifyEnumValues(char* (*method)(Uint16), bool verbose, TextOutputStream& log,
                                  ElementDictionary* dict, int which) const;
    virtual bool verifyBitMap(char* (*method)(Uint16), bool verbose, TextOutputStream& log,
                              ElementDictionary* dict, int which) const;
    virtual bool verifyEnumValues(char* (*method)(Uint16, Uint16), bool verbose, TextOutputStream& log,
                                  ElementDictionary* dict, int which) const;
    virtual bool verifyVR(const char* module, const char* element, TextOutputStream& log,
                          ElementDictionary* dict) const;
    virtual bool verifyVM(const char* module, const char* element, TextOutputStream& log,
                          ElementDictionary* dict, Uint16 multiplicity) const;

    Tag getTag() const { return tag; }
    void setByteOffset(Uint32 offset) { byteoffset = offset; }
    Uint32 getByteOffset() const { return byteoffset; }
};

#endif  // DICOM_ATTRIBUTES_ATTRIBUTE_H
