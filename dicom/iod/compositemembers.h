// What the composite IOD classes share: the selection table, their lines and
// the writing and verifying of one member.
#ifndef DICOM_IOD_COMPOSITEMEMBERS_H
#define DICOM_IOD_COMPOSITEMEMBERS_H

#include "dicom/iod/compositeiod.h"

// One row of the selection: its instance test and the class it constructs.
struct CompositeSelection {
    bool (*test)(AttributeList*);
    CompositeIOD* (*make)(AttributeList*);
};

extern const CompositeSelection kCompositeSelections[];
extern const unsigned kCompositeSelectionCount;

void writeCompositeHeader(const char* name, TextOutputStream& stream);
void writeAbsentModule(const char* name, TextOutputStream& stream);
void writeVerifyingComposite(const char* name, TextOutputStream& log);

template <class M>
void writeMember(const M* module, const char* name, TextOutputStream& stream, ElementDictionary* dict) {
    if (module)
        module->write(stream, dict);
    else
        writeAbsentModule(name, stream);
}

// A null member is passed over; a failed one clears success.
template <class M>
void verifyMember(const M* module, bool& success, AttributeList* list, bool verbose, TextOutputStream& log,
                  ElementDictionary* dict) {
    if (module && !module->verify(list, verbose, log, dict)) success = false;
}

#endif  // DICOM_IOD_COMPOSITEMEMBERS_H
