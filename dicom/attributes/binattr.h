// Binary integer attributes (US, SS, UL, SL, XS, XL) and raw floating-point
// attributes (FL, FD).
#ifndef DICOM_ATTRIBUTES_BINATTR_H
#define DICOM_ATTRIBUTES_BINATTR_H

#include "dicom/attributes/attribute.h"
#include "dicom/attributes/containers.h"

// Integers of value type T, n bytes each on a stream.
template <class T, unsigned n>
class NumericBinaryAttribute : public Attribute {
protected:
    // Held as host integers, so byte order matters only while reading and writing.
    ValueList<T> values;

private:
    // Writes the value bytes without a header; both binary write overloads call it after
    // writeBase.
    BinaryOutputStream& writeValues(BinaryOutputStream& stream);

public:
    // Starts with no values, which encodes as a length of 0.
    NumericBinaryAttribute(Tag t) : Attribute(t) {}
    ~NumericBinaryAttribute() override {}

    using Attribute::getValue;
    using Attribute::setValue;
    using Attribute::addValue;
    using Attribute::addValues;
    using Attribute::write;
    using Attribute::writeData;

    // The values alone in hexadecimal; the text write adds the header and square brackets around
    // the same form.
    TextOutputStream& writeData(TextOutputStream& stream) override;
    TextOutputStream& write(TextOutputStream& stream, ElementDictionary* dict, bool verbose) override;
    BinaryOutputStream& write(BinaryOutputStream& stream) override;
    // Sends the values only if the stream is still good after the header, whereas the
    // BinaryOutputStream overload does not test it.
    DicomOutputStream& write(DicomOutputStream& stream) override;
    // Appends to the values already present. A length that does not fit the value size fails the
    // stream, apart from a single short value, which is extended with zeros.
    DicomInputStream& read(DicomInputStream& stream, Uint32 length) override;

    // The type limits this count to 16 bits; getVL is computed from the list's full count.
    Uint16 getVM() const override { return values.getVM(); }
    Uint32 getVL() const override;

    bool isNumeric() const override { return true; }
    bool isNumericBinary() const override { return true; }

    // Every getter returns false for an index past the end and leaves value unchanged. Integer
    // results are taken from the value widened to 32 bits by its own sign, so -1 in a 16-bit list
    // reads as 0xFFFFFFFF through the Uint32 getter.
    bool getValue(unsigned int index, Uint16& value) const override;
    // Dummy is not used; it is part of the signature, and callers pass 0 to reach this overload.
    bool getValue(unsigned int index, Uint32& value, unsigned int Dummy) const override;
    bool getValue(unsigned int index, Int16& value) const override;
    bool getValue(unsigned int index, Int32& value) const override;
    bool getValue(unsigned int index, float& value) const override;
    bool getValue(unsigned int index, double& value) const override;
    // The upper 16 bits give the group and the lower 16 the element; a negative 16-bit value
    // therefore has group 0xFFFF.
    bool getValue(unsigned int index, Tag& value) const override;
    // Gives the decimal text in a new string, which the caller releases with delete[].
    bool getValue(unsigned int index, char*& value) const override;

    // Setting past the end makes the list grow: index 2 on an empty list leaves three values, the
    // first two 0. Integers that are too wide for T lose their upper bits.
    void setValue(unsigned int index, Uint16 value) override;
    void setValue(unsigned int index, Uint32 value) override;
    void setValue(unsigned int index, Int16 value) override;
    void setValue(unsigned int index, Int32 value) override;
    // Floating-point arguments are truncated toward zero and saturated to the signed 32-bit range
    // before the cut to T, for unsigned lists too: 3e9 set in a Uint32 list becomes 2147483647.
    void setValue(unsigned int index, float value) override;
    void setValue(unsigned int index, double value) override;
    // Packs the group above the element: (0028,0010) becomes 0x00280010, of which a 16-bit list
    // keeps only 0x0010.
    void setValue(unsigned int index, Tag value) override;
    // Reads one leading integer and ignores the rest of the text, backslashes included; addValues
    // is the form that splits.
    void setValue(unsigned int index, const char* value) override;

    void addValue(Uint16 value) override;
    void addValue(Uint32 value) override;
    void addValue(Int16 value) override;
    void addValue(Int32 value) override;
    void addValue(float value) override;
    void addValue(double value) override;
    void addValue(Tag value) override;
    void addValue(const char* value) override;

    // Backslash-separated decimal integers; an empty piece adds 0.
    void addValues(const char* text) override;
};

// The concrete classes differ in their value type and in the VR code they report; storage,
// conversion and encoding all come from the template.
class UnsignedShortAttribute : public NumericBinaryAttribute<Uint16, 2> {
public:
    UnsignedShortAttribute(Tag t) : NumericBinaryAttribute<Uint16, 2>(t) {}
    UnsignedShortAttribute(Tag t, Uint16 v) : NumericBinaryAttribute<Uint16, 2>(t) { addValue(v); }
    const char* getVR() const override { return "US"; }
};

// Shares its storage with the US class but reports XS.
class UnspecifiedShortAttribute : public NumericBinaryAttribute<Uint16, 2> {
public:
    UnspecifiedShortAttribute(Tag t) : NumericBinaryAttribute<Uint16, 2>(t) {}
    UnspecifiedShortAttribute(Tag t, Uint16 v) : NumericBinaryAttribute<Uint16, 2>(t) { addValue(v); }
    const char* getVR() const override { return "XS"; }
};

class SignedShortAttribute : public NumericBinaryAttribute<Int16, 2> {
public:
    SignedShortAttribute(Tag t) : NumericBinaryAttribute<Int16, 2>(t) {}
    // Adds v as the first value, so the attribute starts with one value instead of none.
    SignedShortAttribute(Tag t, Int16 v) : NumericBinaryAttribute<Int16, 2>(t) { addValue(v); }
    const char* getVR() const override { return "SS"; }
};

class UnsignedLongAttribute : public NumericBinaryAttribute<Uint32, 4> {
public:
    UnsignedLongAttribute(Tag t) : NumericBinaryAttribute<Uint32, 4>(t) {}
    UnsignedLongAttribute(Tag t, Uint32 v) : NumericBinaryAttribute<Uint32, 4>(t) { addValue(v); }
    const char* getVR() const override { return "UL"; }
};

// The 32-bit counterpart of the XS class: unsigned storage under the code XL.
class UnspecifiedLongAttribute : public NumericBinaryAttribute<Uint32, 4> {
public:
    UnspecifiedLongAttribute(Tag t) : NumericBinaryAttribute<Uint32, 4>(t) {}
    UnspecifiedLongAttribute(Tag t, Uint32 v) : NumericBinaryAttribute<Uint32, 4>(t) { addValue(v); }
    const char* getVR() const override { return "XL"; }
};

class SignedLongAttribute : public NumericBinaryAttribute<Int32, 4> {
public:
    SignedLongAttribute(Tag t) : NumericBinaryAttribute<Int32, 4>(t) {}
    SignedLongAttribute(Tag t, Int32 v) : NumericBinaryAttribute<Int32, 4>(t) { addValue(v); }
    const char* getVR() const override { return "SL"; }
};

// Floating-point values carried as raw bytes, each held most significant byte
// first whatever the byte order it came in; never read as numbers. Numbers set
// through the adders and setters are stored as the IEEE value of that size.
template <unsigned Size>
class FloatBinaryAttribute : public Attribute {
protected:
    // Each entry owns an array of Size bytes made with new[]; the destructor frees them. Code that
    // adds or replaces an entry must keep to that, and leave no null entry, because writing does
    // not test for one.
    ValueList<unsigned char*> values;

private:
    BinaryOutputStream& writeValues(BinaryOutputStream& stream);
    // Converts number to Size bytes and appends them, or puts them at index and frees what was
    // there. Entries that the growth leaves without bytes are filled with zeros.
    void storeNumber(bool append, unsigned int index, double number);

public:
    FloatBinaryAttribute(Tag t) : Attribute(t) {}
    ~FloatBinaryAttribute() override;

    using Attribute::setValue;
    using Attribute::addValue;
    using Attribute::write;
    using Attribute::writeData;

    TextOutputStream& writeData(TextOutputStream& stream) override;
    TextOutputStream& write(TextOutputStream& stream, ElementDictionary* dict, bool verbose) override;
    BinaryOutputStream& write(BinaryOutputStream& stream) override;
    DicomOutputStream& write(DicomOutputStream& stream) override;
    // Takes whole values only; any other length fails the stream, with no short form as for the
    // integers.
    DicomInputStream& read(DicomInputStream& stream, Uint32 length) override;

    Uint16 getVM() const override { return values.getVM(); }
    Uint32 getVL() const override;
    // The IEEE value at index as a number; false when there is none. The
    // typed getters stay false: this is the one reading of the bytes.
    bool getNumber(unsigned int index, double& value) const;

    // There is no form for a tag or a text here; those calls go to the base class.
    void setValue(unsigned int index, Uint16 value) override;
    void setValue(unsigned int index, Uint32 value) override;
    void setValue(unsigned int index, Int16 value) override;
    void setValue(unsigned int index, Int32 value) override;
    void setValue(unsigned int index, float value) override;
    void setValue(unsigned int index, double value) override;

    void addValue(Uint16 value) override;
    void addValue(Uint32 value) override;
    void addValue(Int16 value) override;
    void addValue(Int32 value) override;
    void addValue(float value) override;
    void addValue(double value) override;
};

class FloatSingleAttribute : public FloatBinaryAttribute<4> {
public:
    FloatSingleAttribute(Tag t) : FloatBinaryAttribute<4>(t) {}
    // v is a number, not a bit pattern: 5 is stored as 0x40A00000.
    FloatSingleAttribute(Tag t, Uint32 v) : FloatBinaryAttribute<4>(t) { addValue(v); }
    const char* getVR() const override { return "FL"; }
};

class FloatDoubleAttribute : public FloatBinaryAttribute<8> {
public:
    FloatDoubleAttribute(Tag t) : FloatBinaryAttribute<8>(t) {}
    // Takes an integer as well; 1 is stored as 0x3FF0000000000000. Other numbers go through
    // addValue(double).
    FloatDoubleAttribute(Tag t, Uint32 v) : FloatBinaryAttribute<8>(t) { addValue(v); }
    const char* getVR() const override { return "FD"; }
};

// The leading decimal integer of a text (white space skipped, optional sign;
// 0 without digits or for null), saturated to +-2^33.
int64_t leadingDecimalInteger(const char* text);
// A double truncated toward zero to a signed 32-bit integer, saturating; NaN gives 0.
Int32 truncateToInt32(double value);

#endif  // DICOM_ATTRIBUTES_BINATTR_H
