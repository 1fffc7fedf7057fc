// Passing over the items of encapsulated pixel data by the basic offset
// table: from the table straight to the last frame's first item, and from
// there item by item to the sequence delimiter.
#ifndef DICOM_ATTRIBUTES_FRAGMENTSKIP_H
#define DICOM_ATTRIBUTES_FRAGMENTSKIP_H

#include <memory>

#include "dicom/attributes/jpegframe.h"
#include "dicom/attributes/tag.h"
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

// What a walk over every item learns of the fragments when the offset table
// is empty: the list that listFragments() would make, so that the frame
// lookup need not walk the items again. Each item's header has just been
// read when note() is told of it, before its value is passed over; the
// stream is left where it was.
class FragmentNotes {
    DicomInputStream* stream;
    std::shared_ptr<FragmentList> list;  // null once not kept
    bool table = true;                   // the next item is the offset table
    bool ended = false;                  // a malformed item ended the list

public:
    explicit FragmentNotes(DicomInputStream& s);
    void note(Tag t, Uint32 vl);
    // The list, once the walk has reached the delimiter; null when the
    // offset table was not empty or there were too many fragments to keep.
    std::shared_ptr<const FragmentList> take() { return list; }
};

#endif  // DICOM_ATTRIBUTES_FRAGMENTSKIP_H
