// CompositeIOD: the base of the composite IOD classes, each holding the module
// objects of one IOD; and the selection of a dataset's composite IOD.
#ifndef DICOM_IOD_COMPOSITEIOD_H
#define DICOM_IOD_COMPOSITEIOD_H

class AttributeList;
class ElementDictionary;
class TextOutputStream;

class CompositeIOD {
public:
    virtual ~CompositeIOD() = default;
    // The IOD's name, a static text.
    virtual const char* identify() const = 0;
    // The description of the dataset, module by module.
    virtual void write(TextOutputStream& stream, ElementDictionary* dict) const = 0;
    // Verifies every present module in order; true when all of them passed.
    virtual bool verify(AttributeList* list, bool verbose, TextOutputStream& log, ElementDictionary* dict) const = 0;
};

// A new object (the caller's) of the class of the first instance test that
// holds for list, or null when none does.
CompositeIOD* selectCompositeIOD(AttributeList* list);

#endif  // DICOM_IOD_COMPOSITEIOD_H
