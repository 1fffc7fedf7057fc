// Attributes of the text value representations: AE, AS, CS, DA, DS, DT, IS,
// LO, LT, PN, SH, ST, TM, UI and UT.
#ifndef DICOM_ATTRIBUTES_STRATTR_H
#define DICOM_ATTRIBUTES_STRATTR_H

#include "dicom/attributes/attribute.h"
#include "dicom/attributes/containers.h"
#include "platform/qxbase.h"

// An owned heap text, or null for a value that holds no text.
class StringCopy {
public:
    char* string;

    StringCopy();
    StringCopy(const char* from);
    StringCopy(const StringCopy& from);
    StringCopy& operator=(const StringCopy& from);
    ~StringCopy();

    // Read access to the stored text (no copy).
    operator const char*() const { return string; }
    // A new heap copy of the text (null when there is none), freed by the caller.
    operator char*() const;
};

// The values of a string attribute, with read access to its entries so that
// measuring and writing need not copy every text.
class StringValueList : public ValueList<StringCopy> {
public:
    const ValueListEntry<StringCopy>* first() const { return head; }
    unsigned int size() const { return count; }
};

// Values are trimmed on the way in (the class's rule), split at backslashes
// when read or given as one list, joined with backslashes and padded to an
// even length on the way out.
class StringAttribute : public Attribute {
protected:
    StringValueList values;

    TextOutputStream& writePaddedValues(TextOutputStream& stream, char pad);
    BinaryOutputStream& writePaddedValues(BinaryOutputStream& stream, char pad);
    TextOutputStream& writePadded(TextOutputStream& stream, char pad, ElementDictionary* dict, bool verbose);
    BinaryOutputStream& writePadded(BinaryOutputStream& stream, char pad);
    DicomOutputStream& writePadded(DicomOutputStream& stream, char pad);

    // Appends value without its trailing whitespace, and without its leading
    // whitespace when leading is true.
    void appendTrimmed(const char* value, bool leading);
    // The same trimmed text replaces value index (values without text are
    // appended up to it).
    void storeTrimmed(unsigned int index, const char* value, bool leading);
    // The text of value index for reading; null past the end, "" for a value without text.
    const char* textOf(unsigned int index) const;

public:
    StringAttribute(Tag t);
    virtual ~StringAttribute();

    using Attribute::writeData;
    TextOutputStream& writeData(TextOutputStream& stream) override;
    TextOutputStream& write(TextOutputStream& stream, ElementDictionary* dict, bool verbose) override;
    BinaryOutputStream& write(BinaryOutputStream& stream) override;
    DicomOutputStream& write(DicomOutputStream& stream) override;
    // Refuses a length of 0x7FFFFFFF or more, or one beyond the bytes that
    // remain, with the stream failed and nothing read or added.
    DicomInputStream& read(DicomInputStream& stream, Uint32 length) override;

    Uint16 getVM() const override;
    Uint32 getVL() const override;
    bool isString() const override;

    // Text to number: integers clamp to the signed 32-bit range and are then
    // cut to the target; floating-point text outside the target's range
    // clamps to its largest finite value.
    using Attribute::getValue;
    bool getValue(unsigned int index, Uint16& value) const override;
    bool getValue(unsigned int index, Uint32& value, unsigned int Dummy) const override;
    bool getValue(unsigned int index, Int16& value) const override;
    bool getValue(unsigned int index, Int32& value) const override;
    bool getValue(unsigned int index, float& value) const override;
    bool getValue(unsigned int index, double& value) const override;
    // A new heap copy (array new), freed by the caller.
    bool getValue(unsigned int index, char*& value) const override;

    using Attribute::setValue;
    void setValue(unsigned int index, Uint16 value) override;
    void setValue(unsigned int index, Uint32 value) override;
    void setValue(unsigned int index, Int16 value) override;
    void setValue(unsigned int index, Int32 value) override;
    void setValue(unsigned int index, float value) override;
    void setValue(unsigned int index, double value) override;
    void setValue(unsigned int index, const char* value) override;

    using Attribute::addValue;
    void addValue(Uint16 value) override;
    void addValue(Uint32 value) override;
    void addValue(Int16 value) override;
    void addValue(Int32 value) override;
    void addValue(float value) override;
    void addValue(double value) override;
    void addValue(const char* value) override;

    using Attribute::addValues;
    // Splits at every backslash and adds each piece by the class's addValue.
    void addValues(const char* vptr) override;
};

class NonNumericStringAttribute : public StringAttribute {
public:
    NonNumericStringAttribute(Tag t);
    NonNumericStringAttribute(Tag t, const char* v);
    virtual ~NonNumericStringAttribute();
};

class NumericStringAttribute : public StringAttribute {
public:
    NumericStringAttribute(Tag t);
    NumericStringAttribute(Tag t, const char* v);
    NumericStringAttribute(Tag t, Uint16 v);
    virtual ~NumericStringAttribute();

    bool isNumeric() const override;
    bool isNumericString() const override;
};

// Leading blanks belong to the value; only trailing whitespace is cut.
class TextAttribute : public NonNumericStringAttribute {
public:
    TextAttribute(Tag t);
    TextAttribute(Tag t, const char* v);
    virtual ~TextAttribute();

    using NonNumericStringAttribute::setValue;
    void setValue(unsigned int index, const char* value) override;
    using NonNumericStringAttribute::addValue;
    void addValue(const char* value) override;
};

// Exactly one value, never split at backslashes.
class LongTextAttributeBase : public TextAttribute {
public:
    LongTextAttributeBase(Tag t);
    LongTextAttributeBase(Tag t, const char* v);
    virtual ~LongTextAttributeBase();

    using TextAttribute::setValue;
    void setValue(unsigned int index, const char* value) override;
    using TextAttribute::addValue;
    void addValue(const char* value) override;
    using TextAttribute::addValues;
    void addValues(const char* vptr) override;
};

// One leaf per value representation: its code and its value check.
#define QX_STRING_LEAF(Name, Base, Code)                                            \
    class Name : public Base {                                                      \
    public:                                                                         \
        Name(Tag t) : Base(t) {}                                                    \
        Name(Tag t, const char* v) : Base(t, v) {}                                  \
        virtual ~Name() {}                                                          \
        const char* getVR() const override { return Code; }                         \
        bool validateVR(TextOutputStream& log, ElementDictionary* dict) const override; \
    }

QX_STRING_LEAF(ApplicationEntityAttribute, NonNumericStringAttribute, "AE");
QX_STRING_LEAF(AgeStringAttribute, NonNumericStringAttribute, "AS");
QX_STRING_LEAF(CodeStringAttribute, NonNumericStringAttribute, "CS");
QX_STRING_LEAF(DateStringAttribute, NonNumericStringAttribute, "DA");
QX_STRING_LEAF(DateTimeStringAttribute, NonNumericStringAttribute, "DT");
QX_STRING_LEAF(LongStringAttribute, NonNumericStringAttribute, "LO");
QX_STRING_LEAF(PersonNameAttribute, NonNumericStringAttribute, "PN");
QX_STRING_LEAF(ShortStringAttribute, NonNumericStringAttribute, "SH");
QX_STRING_LEAF(TimeStringAttribute, NonNumericStringAttribute, "TM");
QX_STRING_LEAF(DecimalStringAttribute, NumericStringAttribute, "DS");
QX_STRING_LEAF(ShortTextAttribute, TextAttribute, "ST");
QX_STRING_LEAF(LongTextAttribute, LongTextAttributeBase, "LT");
// One text value of any length (a structured report's texts).
QX_STRING_LEAF(UnlimitedTextAttribute, LongTextAttributeBase, "UT");

#undef QX_STRING_LEAF

class IntegerStringAttribute : public NumericStringAttribute {
public:
    IntegerStringAttribute(Tag t) : NumericStringAttribute(t) {}
    IntegerStringAttribute(Tag t, const char* v) : NumericStringAttribute(t, v) {}
    IntegerStringAttribute(Tag t, Uint16 v) : NumericStringAttribute(t, v) {}
    virtual ~IntegerStringAttribute() {}
    const char* getVR() const override { return "IS"; }
    bool validateVR(TextOutputStream& log, ElementDictionary* dict) const override;
};

// UI values are padded with NUL on DICOM streams and not padded in text.
class UIStringAttribute : public NonNumericStringAttribute {
public:
    UIStringAttribute(Tag t) : NonNumericStringAttribute(t) {}
    UIStringAttribute(Tag t, const char* v) : NonNumericStringAttribute(t, v) {}
    virtual ~UIStringAttribute() {}

    using NonNumericStringAttribute::writeData;
    TextOutputStream& writeData(TextOutputStream& stream) override;
    TextOutputStream& write(TextOutputStream& stream, ElementDictionary* dict, bool verbose) override;
    BinaryOutputStream& write(BinaryOutputStream& stream) override;
    DicomOutputStream& write(DicomOutputStream& stream) override;

    const char* getVR() const override { return "UI"; }
    bool validateVR(TextOutputStream& log, ElementDictionary* dict) const override;
};

#endif  // DICOM_ATTRIBUTES_STRATTR_H
