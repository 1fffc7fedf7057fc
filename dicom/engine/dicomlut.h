// Lookup tables read from a descriptor and a data attribute, and the red,
// green and blue palette tables of a dataset.
#ifndef DICOM_ENGINE_DICOMLUT_H
#define DICOM_ENGINE_DICOMLUT_H

#include "dicom/attributes/errors.h"
#include "platform/qxbase.h"

class Attribute;
class AttributeList;
class TextOutputStream;

// A table indexed directly by stored value. A table that could not be read is
// not good and has no entries to hand out (its entries read as 0).
class DicomLUT : public ErrorsInClass {
protected:
    Uint32 nentries;
    Uint32 firstindexvalue;
    Uint16 bitsallocated;
    Uint16* array;

    // Fills array from the data; false, with a message, when it cannot.
    bool fillArray(Attribute* data);

public:
    DicomLUT(Attribute* desc, Attribute* data);
    // A table of iEntries zero entries of iBits bits, without attributes; not
    // good for a count below 1.
    DicomLUT(Int16 iEntries, Int16 iBits);
    DicomLUT(const DicomLUT&) = delete;
    DicomLUT& operator=(const DicomLUT&) = delete;
    ~DicomLUT() override;

    // The entry at index; an index past the end gives the last entry.
    virtual Uint16 operator[](Uint32 index) const;
    virtual Uint32 getLength() const { return nentries; }
    // The bits of an entry as the descriptor gives them.
    Uint16 getBits() const { return bitsallocated; }
};

class NormalDicomLUT : public DicomLUT {
public:
    NormalDicomLUT(Attribute* desc, Attribute* data) : DicomLUT(desc, data) {}
    ~NormalDicomLUT() override {}
};

class LargeDicomLUT : public DicomLUT {
public:
    LargeDicomLUT(Attribute* desc, Attribute* data) : DicomLUT(desc, data) {}
    ~LargeDicomLUT() override {}
};

// Segmented tables are not supported: read like the others, then not good.
class SegmentedDicomLUT : public DicomLUT {
public:
    SegmentedDicomLUT(Attribute* desc, Attribute* data) : DicomLUT(desc, data) { good_flag = false; }
    ~SegmentedDicomLUT() override {}
};

// Finds the red, green and blue palette tables of list; true with three good
// tables. The tables made are handed out in every case and the caller deletes
// them; the messages go to log.
bool extractLookUpTables(TextOutputStream& log, AttributeList& list, DicomLUT*& RedLUT, DicomLUT*& GreenLUT,
                         DicomLUT*& BlueLUT);

#endif  // DICOM_ENGINE_DICOMLUT_H
