// What the composite IOD classes share: their lines and the handling of one
// member, created when its condition holds, written, verified and deleted.
#ifndef DICOM_IOD_COMPOSITEMEMBERS_H
#define DICOM_IOD_COMPOSITEMEMBERS_H

#include "dicom/iod/compositeiod.h"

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
