// Attribute tag values (AT).
#ifndef DICOM_ATTRIBUTES_TAGATTR_H
#define DICOM_ATTRIBUTES_TAGATTR_H

#include "dicom/attributes/attribute.h"
#include "dicom/attributes/containers.h"

// Keeps a list of tags behind the general attribute interface, so callers can use a value as a Tag
// or as a packed 32-bit number. The storage, stream and access methods sit in the base class here,
// while the derived class adds only the VR code. The writing, counting and access methods all work
// on the one shared list.
class TagAttribute : public Attribute {
protected:
    ValueList<Tag> values;

private:
    // Writes the values without the base part, so both binary write() overloads must call
    // writeBase() before it.
    BinaryOutputStream& writeValues(BinaryOutputStream& stream);

public:
    TagAttribute(Tag t) : Attribute(t) {}
    ~TagAttribute() override {}

    using Attribute::getValue;
    using Attribute::setValue;
    using Attribute::addValue;
    using Attribute::write;
    using Attribute::writeData;

    TextOutputStream& writeData(TextOutputStream& stream) override;
    TextOutputStream& write(TextOutputStream& stream, ElementDictionary* dict, bool verbose) override;
    BinaryOutputStream& write(BinaryOutputStream& stream) override;
    DicomOutputStream& write(DicomOutputStream& stream) override;
    DicomInputStream& read(DicomInputStream& stream, Uint32 length) override;

    Uint16 getVM() const override { return values.getVM(); }
    Uint32 getVL() const override;
    bool isTag() const override { return true; }

    bool getValue(unsigned int index, Tag& value) const override;
    bool getValue(unsigned int index, Int32& value) const override;
    // The last argument plays no part in the result.
    bool getValue(unsigned int index, Uint32& value, unsigned int Dummy) const override;

    void setValue(unsigned int index, Tag value) override;
    void setValue(unsigned int index, Uint32 value) override;
    void setValue(unsigned int index, Int32 value) override;
    void addValue(Tag value) override;
    void addValue(Uint32 value) override;
    void addValue(Int32 value) override;
};

class AttributeTagAttribute : public TagAttribute {
public:
    AttributeTagAttribute(Tag t) : TagAttribute(t) {}
    const char* getVR() const override { return "AT"; }
};

#endif  // DICOM_ATTRIBUTES_TAGATTR_H
