// Passing over the items of encapsulated pixel data by the basic offset
// table: from the table straight to the last frame's first item, and from
// there item by item to the sequence delimiter.
#ifndef DICOM_ATTRIBUTES_FRAGMENTSKIP_H
#define DICOM_ATTRIBUTES_FRAGMENTSKIP_H

#include "platform/qxbase.h"

class DicomInputStream;

// The stream stands at the offset table's item tag. True when the table has
// entries, the first 0 and each above the one before, the last places an
// item inside the data, and the items from there lead to the sequence
// delimiter, each within the data: the stream then stands past the
// delimiter and consumed holds the bytes from the table's item tag to
// there. Otherwise false, with the stream good at the table's item tag
// again (a failed read of the input stays failed), so that the caller can
// walk every item from the first.
bool skipItemsByOffsetTable(DicomInputStream& stream, Uint32& consumed);

#endif  // DICOM_ATTRIBUTES_FRAGMENTSKIP_H
