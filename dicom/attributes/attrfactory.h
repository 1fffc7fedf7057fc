// The attribute factory: an empty attribute from a value representation code.
#ifndef DICOM_ATTRIBUTES_ATTRFACTORY_H
#define DICOM_ATTRIBUTES_ATTRFACTORY_H

#include "dicom/attributes/attribute.h"

// A new, empty attribute of the class for vr (only its first two characters
// count, upper case only), owned by the caller; null for a null or empty code,
// for the codes the dataset reader makes itself (O?, SQ, UN, UT), for any other
// code and when memory runs out.
Attribute* newAttribute(const char* vr, Tag tag);

#endif  // DICOM_ATTRIBUTES_ATTRFACTORY_H
