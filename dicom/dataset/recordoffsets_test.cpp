// DICOMDIR offsets moved to the write positions: lists whose records were not
// read keep what their caller put in them.
#include "dicom/dataset/recordoffsets.h"

#include <gtest/gtest.h>

#include <sstream>

#include "dicom/attributes/binattr.h"
#include "dicom/attributes/errors.h"
#include "dicom/attributes/sequence.h"
#include "dicom/attributes/strattr.h"
#include "dicom/attributes/transfersyntax.h"

namespace {

// Builds a record in memory, not from a stream, so it has no read position that an offset could be
// matched against. The caller gets a new list; the tests hand it to a sequence and don't delete
// it.
AttributeList* record(Uint32 next, Uint32 lower) {
    AttributeList* r = new AttributeList;
    *r += new UnsignedLongAttribute(Tag(0x0004, 0x1400), next);
    *r += new UnsignedLongAttribute(Tag(0x0004, 0x1420), lower);
    *r += new CodeStringAttribute(Tag(0x0004, 0x1430), "PATIENT");
    return r;
}

// The tag is one number with the group in the high 16 bits: 0x00041200 is (0004,1200).
Uint32 number(AttributeList& list, Uint32 tag) { return AttributeValue(list[Tag(tag)], 0); }

TEST(RecordOffsets, RecordsNotReadKeepTheirOffsets) {
    AttributeList list;
    list += new UnsignedLongAttribute(Tag(0x0004, 0x1200), Uint32(400));
    SequenceAttribute* records = new SequenceAttribute(Tag(0x0004, 0x1220));
    *records += record(500, 0);
    *records += record(0, 0);
    list += records;
    std::stringbuf out;
    DicomOutputStream stream(&out, ExplicitVRLittleEndianTransferSyntaxUID, true);
    // False, because 400 and 500 match no record that was read and so stay as they are.
    EXPECT_FALSE(relocateDirectoryRecords(list, stream));
    EXPECT_EQ(number(list, 0x00041200), 400u);
    AttributeList** items = nullptr;
    // Must stop the test on a wrong count, since items[0] is used next.
    ASSERT_EQ(records->getLists(&items), 2);
    EXPECT_EQ(number(*items[0], 0x00041400), 500u);
    delete[] items;
}

TEST(RecordOffsets, ListsWithoutRecordsAreLeftAlone) {
    AttributeList list;
    list += new UnsignedLongAttribute(Tag(0x0004, 0x1200), Uint32(400));
    std::stringbuf out;
    DicomOutputStream stream(&out, ImplicitVRLittleEndianTransferSyntaxUID, false);
    // True although 400 stays: without a record sequence there is nothing to relocate.
    EXPECT_TRUE(relocateDirectoryRecords(list, stream));
    EXPECT_EQ(number(list, 0x00041200), 400u);
}

}  // namespace
