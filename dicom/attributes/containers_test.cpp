// The small linked containers and the open hash table.
#include "dicom/attributes/containers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "dicom/attributes/tag.h"

// Exercises the linked lists, the value list and the hash table through their public operations. A
// helper walks an iterator to its end and returns the items as a vector, so that a list's order
// can be compared in one step. The list tests cover insertion order, equal items and removal of
// the last entry, partly against std::vector models that follow the same rules. A small text index
// supplies the hash and key functions that the table leaves abstract.
template <class It>
static std::vector<int> collect(It it) {
    std::vector<int> v;
    // The condition reads inverted: operator! of these iterators is true while items remain.
    for (; !it; ++it) v.push_back(it());
    return v;
}

TEST(Containers, ListsOrderTheirItems) {
    SimpleList<int> simple;
    FifoList<int> fifo;
    SortedList<int> sorted;
    for (int i : {2, 3, 1}) {
        simple += i;
        fifo += i;
        sorted += i;
    }
    // Adding 2, 3, 1 at the head leaves 1, 3, 2.
    EXPECT_EQ(collect(SimpleListIterator<int>(simple)), (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(collect(FifoListIterator<int>(fifo)), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(collect(SortedListIterator<int>(sorted)), (std::vector<int>{1, 2, 3}));

    fifo += 3;
    fifo -= 3;  // every equal item goes, the rest keep their order
    EXPECT_EQ(collect(FifoListIterator<int>(fifo)), (std::vector<int>{2, 1}));
    // Removing an absent value changes nothing.
    fifo -= 7;
    EXPECT_EQ(collect(FifoListIterator<int>(fifo)), (std::vector<int>{2, 1}));
}

// Items equal by operator== and operator< but told apart by a payload.
struct Keyed {
    Tag tag;
    int payload;
    bool operator==(const Keyed& o) const { return tag == o.tag; }
    bool operator<(const Keyed& o) const { return tag < o.tag; }
};

TEST(Containers, SortedListPutsNewItemBeforeEqualOnes) {
    SortedList<Keyed> list;
    list += Keyed{Tag(0x0010, 0x0010), 1};
    list += Keyed{Tag(0x0008, 0x0016), 2};
    // The new item stops at the first one not less than it, which is payload 1 with the same tag,
    // and so lands before it.
    list += Keyed{Tag(0x0010, 0x0010), 3};
    list += Keyed{Tag(0x0028, 0x0010), 4};
    std::vector<int> order;
    for (SortedListIterator<Keyed> it(list); !it; ++it) order.push_back(it().payload);
    EXPECT_EQ(order, (std::vector<int>{2, 3, 1, 4}));

    // Equality ignores the payload, so 0 matches both entries with this tag, payloads 3 and 1.
    list -= Keyed{Tag(0x0010, 0x0010), 0};
    order.clear();
    for (SortedListIterator<Keyed> it(list); !it; ++it) order.push_back(it().payload);
    EXPECT_EQ(order, (std::vector<int>{2, 4}));
}

// Appending and in-order inserts after removals of the last item: the lists
// keep the order a walk from the head gives.
TEST(Containers, ListsKeepTheirOrderWhenTheLastItemIsRemoved) {
    FifoList<int> fifo;
    SortedList<int> sorted;
    std::vector<int> fifoModel, sortedModel;
    // Positive: add the value; negative: remove every item equal to its opposite.
    const int steps[] = {1, 2, 3, -3, 4, -4, -2, 5, 5, -5, 6, 2, -6, -2, -1, 7, 8};
    for (int s : steps) {
        if (s > 0) {
            fifo += s;
            sorted += s;
            fifoModel.push_back(s);
            // lower_bound finds the first element not less than s, the same place SortedList
            // inserts at.
            sortedModel.insert(std::lower_bound(sortedModel.begin(), sortedModel.end(), s), s);
        } else {
            fifo -= -s;
            sorted -= -s;
            fifoModel.erase(std::remove(fifoModel.begin(), fifoModel.end(), -s), fifoModel.end());
            sortedModel.erase(std::remove(sortedModel.begin(), sortedModel.end(), -s), sortedModel.end());
        }
        // Stops at the first difference, since later steps build on this state.
        ASSERT_EQ(collect(FifoListIterator<int>(fifo)), fifoModel) << "after " << s;
        ASSERT_EQ(collect(SortedListIterator<int>(sorted)), sortedModel) << "after " << s;
    }
}

TEST(Containers, IteratorsAtTheEnd) {
    SimpleList<int*> empty;
    SimpleListIterator<int*> it(empty);
    EXPECT_FALSE(!it);
    EXPECT_FALSE(it.ismore());
    EXPECT_EQ(it.value(), nullptr);
    it.next();  // nothing happens past the end
    EXPECT_EQ(it(), nullptr);

    SimpleListIterator<int> unset;
    EXPECT_FALSE(unset.ismore());
    // With no list set, first() leaves the iterator at its end, and value() then yields a
    // default-constructed item.
    unset.first();
    EXPECT_EQ(unset.value(), 0);

    SimpleList<int> list;
    list += 5;
    // set() takes the list's head at the time of the call, so the item has to be added before it.
    unset.set(list);
    EXPECT_EQ(unset.value(), 5);
    unset++;
    EXPECT_FALSE(unset.ismore());
    unset.first();
    EXPECT_EQ(unset(), 5);

    ValueList<Tag> values;
    ValueListIterator<Tag> vit(values);
    EXPECT_FALSE(!vit);
    EXPECT_EQ(vit.value(), Tag());
}

TEST(Containers, ValueListGetSetAdd) {
    ValueList<Uint16> list;
    Uint16 v = 77;
    EXPECT_FALSE(list.getValue(0, v));
    // A failed getValue() leaves the caller's variable as it was.
    EXPECT_EQ(v, 77);

    // On an empty list this appends four zeros and then replaces the last, giving 0, 0, 0, 9.
    list.setValue(3, 9);  // grows with default values first
    EXPECT_EQ(list.getVM(), 4);
    for (unsigned int i = 0; i < 3; ++i) {
        ASSERT_TRUE(list.getValue(i, v));
        EXPECT_EQ(v, 0);
    }
    ASSERT_TRUE(list.getValue(3, v));
    EXPECT_EQ(v, 9);
    // An index equal to the count is already out of range.
    EXPECT_FALSE(list.getValue(4, v));

    const Uint16 more[] = {10, 11};
    list.addValues(2, more);
    list.setValue(1, 5);
    list.addValue(12);  // appending after a set keeps the end
    std::vector<int> all;
    for (ValueListIterator<Uint16> it(list); !it; it++) all.push_back(it());
    EXPECT_EQ(all, (std::vector<int>{0, 5, 0, 9, 10, 11, 12}));

    ValueList<const char*> texts;
    texts.setValue(1, "b");
    // Starts non-null, so the null check below proves that getValue() stored the default pointer.
    const char* s = "x";
    ASSERT_TRUE(texts.getValue(0, s));
    EXPECT_EQ(s, nullptr);
    ASSERT_TRUE(texts.getValue(1, s));
    EXPECT_STREQ(s, "b");
}

// Key with text equality, as the dictionary's indexes use.
struct TextKey {
    const char* s;
    // A null text equals nothing, not even another null.
    bool operator==(const TextKey& o) const { return s && o.s && std::strcmp(s, o.s) == 0; }
};
struct TextEntry {
    // Holds only a pointer to the text, which must outlive the entry in the table.
    TextKey k;
    int row;
};
class TextIndex : public OpenHashTable<TextEntry, TextKey, SimpleList<TextEntry>, SimpleListIterator<TextEntry>> {
public:
    TextIndex() : OpenHashTable(3) {}
    // Uses the first character alone, so collisions are easy to get: with three buckets and ASCII
    // codes, R (82), C (67) and F (70) all give bucket 1. The text must not be null.
    Uint32 hash(TextKey key, Uint32 size) override { return Uint32(key.s[0]) % size; }
    TextKey key(TextEntry e) override { return e.k; }
};

TEST(Containers, HashTableFindsLatestEntryOfAKey) {
    TextIndex index;
    EXPECT_EQ(index[TextKey{"Rows"}], nullptr);
    index += TextEntry{{"Rows"}, 1};
    index += TextEntry{{"Columns"}, 2};
    // Goes to the head of its bucket's list, ahead of the earlier Rows entry, and lookup searches
    // from the head.
    index += TextEntry{{"Rows"}, 3};
    index += TextEntry{{"Frames"}, 4};

    std::string copy = "Rows";  // found by text, not by pointer
    TextEntry* e = index[TextKey{copy.c_str()}];
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->row, 3);
    // Shares its bucket with the Rows and Frames entries, so the lookup has to pass entries with
    // other keys.
    EXPECT_EQ(index[TextKey{"Columns"}]->row, 2);
    EXPECT_EQ(index[TextKey{"Frames"}]->row, 4);
    // B (66) gives bucket 0, which has no list because nothing was added there.
    EXPECT_EQ(index[TextKey{"Bits"}], nullptr);
    // The pointer is the stored entry.
    EXPECT_EQ(index[TextKey{"Columns"}], index[TextKey{"Columns"}]);
    // Counts buckets, not the four entries added.
    EXPECT_EQ(index.getSize(), 3u);
}
