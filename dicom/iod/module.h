// Module: the empty base of the module classes, and the binding of a module's
// members to the attributes of a list.
#ifndef DICOM_IOD_MODULE_H
#define DICOM_IOD_MODULE_H

#include "platform/qxbase.h"

class Attribute;
class AttributeList;

// Marks the family; it has no data and no operations.
class Module {};

struct ModuleMemberTag {
    Uint16 group;
    Uint16 element;
};

// Sets each *fields[i] to the list's attribute of tags[i] (the first in the
// list's order) or to null; reads the list and changes nothing in it.
void bindModuleMembers(AttributeList* list, const ModuleMemberTag* tags, Attribute** const* fields, unsigned count);

#endif  // DICOM_IOD_MODULE_H
