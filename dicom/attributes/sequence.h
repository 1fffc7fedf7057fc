// Sequence attribute (SQ): an ordered list of item attribute lists that it owns,
// always written with undefined lengths and item and sequence delimiters.
#ifndef DICOM_ATTRIBUTES_SEQUENCE_H
#define DICOM_ATTRIBUTES_SEQUENCE_H

#include "dicom/attributes/attribute.h"
#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/containers.h"
#include "platform/qxbase.h"

class SequenceAttribute : public Attribute {
    FifoList<AttributeList*> listoflists;  // the items in order, owned
    Uint32 length;                         // always undefined

public:
    SequenceAttribute(Tag t);
    virtual ~SequenceAttribute();

    // Header, a newline, then per item "  ----:" and each attribute as
    // "    > " and its own dump, one per line.
    TextOutputStream& write(TextOutputStream& stream, ElementDictionary* dict, bool verbose) override;
    // Sequences go to DICOM streams only.
    BinaryOutputStream& write(BinaryOutputStream& stream) override {
        QX_ASSERT(!"SequenceAttribute: binary write unsupported");
        return stream;
    }
    DicomOutputStream& write(DicomOutputStream& stream) override;
    // The dataset reader builds the items itself and appends them.
    DicomInputStream& read(DicomInputStream& stream, Uint32) override {
        QX_ASSERT(!"SequenceAttribute: read unsupported");
        return stream;
    }

    const char* getVR() const override { return "SQ"; }
    Uint16 getVM() const override { return 1; }
    Uint32 getVL() const override { return length; }
    bool isEmpty() const override { return false; }
    bool isOne() const override { return true; }
    bool isMultiple() const override { return false; }

    // The number of items; when above 0, *a receives a new array (array new,
    // freed by the caller) of the item lists in order, else null. The item
    // lists stay the sequence's.
    int getLists(AttributeList*** a) override;

    // Appends item after the existing ones and takes ownership of it.
    SequenceAttribute& operator+=(AttributeList* item);
};

#endif  // DICOM_ATTRIBUTES_SEQUENCE_H
