// Item lists asked of attributes of every kind: only sequences answer.
#include <gtest/gtest.h>

#include "dicom/iod/sequenceitems.h"
#include "dicom/iod/test_lists.h"

namespace {

// Puts a two-item sequence, an empty sequence and attributes of other VRs into one list, then runs
// a table of them, plus a null attribute, through getSequenceItems and compares the count and the
// stored array.
TEST(SequenceItems, OnlySequencesAnswer) {
    AttributeList* first = new AttributeList;
    AttributeList* second = new AttributeList;
    iodtest::add(*first, {{"CS", 0x00080100, "121"}});
    AttributeList list;
    list += iodtest::makeSequence(0x00082218, {first, second});
    list += iodtest::makeSequence(0x00082228, {});
    iodtest::add(list, {{"US", 0x00280010, "4"}, {"CS", 0x00080060, "CT"}, {"AT", 0x00280009, "0018,1063"},
                        {"FL", 0x00181065, "2"}, {"OB", 0x7FE00010, nullptr}, {"UI", 0x00081150, nullptr}});
    struct Case {
        const char* what;
        Attribute* attribute;
        int count;
    };
    const Case cases[] = {
        {"two items", list[Tag(0x0008, 0x2218)], 2},
        {"no items", list[Tag(0x0008, 0x2228)], 0},
        {"US", list[Tag(0x0028, 0x0010)], 0},
        {"CS", list[Tag(0x0008, 0x0060)], 0},
        {"AT", list[Tag(0x0028, 0x0009)], 0},
        {"FL", list[Tag(0x0018, 0x1065)], 0},
        {"OB", list[Tag(0x7FE0, 0x0010)], 0},
        {"empty UI", list[Tag(0x0008, 0x1150)], 0},
        {"null", nullptr, 0},
    };
    for (const Case& c : cases) {
        // A non-null start makes the null check below meaningful: it passes only if the call
        // itself stored null.
        AttributeList** items = reinterpret_cast<AttributeList**>(&list);  // stale on purpose
        EXPECT_EQ(getSequenceItems(c.attribute, &items), c.count) << c.what;
        if (c.count == 0) {
            EXPECT_EQ(items, nullptr) << c.what;
        }
        if (c.count == 2) {
            EXPECT_EQ(items[0], first);
            EXPECT_EQ(items[1], second);
            // Equal pointers show that the returned lists are the sequence's own items, not
            // copies.
            EXPECT_EQ((*items[0])[Tag(0x0008, 0x0100)], (*first)[Tag(0x0008, 0x0100)]);
        }
        delete[] items;
    }
    // A null output pointer gives 0 even for the sequence that has two items.
    EXPECT_EQ(getSequenceItems(list[Tag(0x0008, 0x2218)], nullptr), 0);
}

}  // namespace
