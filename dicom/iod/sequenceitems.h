// The item lists of a sequence attribute, asked of any attribute.
#ifndef DICOM_IOD_SEQUENCEITEMS_H
#define DICOM_IOD_SEQUENCEITEMS_H

class Attribute;
class AttributeList;

// Only an attribute whose VR is "SQ" answers as a sequence: then as
// Attribute::getLists (a new array in *lists, released by the caller with
// array delete; the item lists stay the sequence's) and the item count.
// A null attribute or one of any other VR stores null and gives 0.
int getSequenceItems(Attribute* attribute, AttributeList*** lists);

#endif  // DICOM_IOD_SEQUENCEITEMS_H
