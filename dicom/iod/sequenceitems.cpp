// The item lists of a sequence attribute.
#include "dicom/iod/sequenceitems.h"

#include <cstring>

#include "dicom/attributes/attribute.h"

// Clears the caller's pointer before looking at the attribute, so the early returns after that
// leave null behind.
int getSequenceItems(Attribute* attribute, AttributeList*** lists) {
    if (!lists) return 0;
    *lists = nullptr;
    if (!attribute) return 0;
    const char* vr = attribute->getVR();
    if (!vr || std::strncmp(vr, "SQ", 2) != 0) return 0;
    return attribute->getLists(lists);
}
