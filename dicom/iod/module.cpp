// The module base and the binding of a module's attributes.
#include "dicom/iod/module.h"

#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/tag.h"

void bindModuleMembers(AttributeList* list, const ModuleMemberTag* tags, Attribute** const* fields, unsigned count) {
    QX_ASSERT(list);
    for (unsigned i = 0; i < count; ++i) *fields[i] = (*list)[Tag(tags[i].group, tags[i].element)];
}
