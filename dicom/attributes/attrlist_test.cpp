// Attribute lists: tag order, lookup, removal, replacement and iteration.
#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/test_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using attrtest::Probe;

// Fills attribute lists with probes that carry an id, then checks two things: the ids met while
// iterating, and the ids that probes leave in a shared vector when they are deleted. The first
// shows order and replacement, the second ownership. Where a test leaves deletion order open it
// sorts that vector before comparing, and inner scopes end a list early so that its destructor's
// deletions can be checked too. Ids are read through an unchecked downcast, so these lists must
// hold probes only. The last test replays a script of changes against a plain vector model.
int idOf(Attribute* a) { return a ? static_cast<Probe*>(a)->getId() : -1; }

// The ids of the list in iteration order.
std::vector<int> ids(AttributeList& list) {
    std::vector<int> out;
    for (AttributeListIterator it(list); !it; ++it) out.push_back(idOf(it()));
    return out;
}

class AttributeListTest : public ::testing::Test {
protected:
    // Outlives the lists local to a test body, so probes deleted by a list's destructor can still
    // record their ids here.
    std::vector<int> deleted;
    // The caller owns the probe until a list takes it with +=.
    Probe* make(Uint16 g, Uint16 e, int id) { return new Probe(Tag(g, e), id, &deleted); }
};

TEST_F(AttributeListTest, IteratesInAscendingTagOrderWhateverTheOrderOfAdding) {
    const std::pair<Tag, int> tags[] = {{Tag(0x0028, 0x0010), 3}, {Tag(0x0008, 0x0016), 1},
                                        {Tag(0x0010, 0x0010), 2}, {Tag(0x7FE0, 0x0010), 5},
                                        {Tag(0x0002, 0x0010), 0}, {Tag(0x0028, 0x0011), 4}};
    std::vector<std::pair<Tag, int>> order(std::begin(tags), std::end(tags));
    // Sorting by id gives the lowest permutation, so next_permutation with the same comparison
    // goes through all 720 orders of the six before it returns false.
    std::sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.second < b.second; });
    do {
        {
            AttributeList list;
            for (auto& t : order) list += new Probe(t.first, t.second, &deleted);
            EXPECT_EQ(ids(list), (std::vector<int>{0, 1, 2, 3, 4, 5}));
        }
        // The list's scope has ended, so each of its six attributes must have been deleted once.
        // Clearing the vector lets the next order count from zero.
        ASSERT_EQ(deleted.size(), 6u);
        deleted.clear();
    } while (std::next_permutation(order.begin(), order.end(),
                                   [](auto& a, auto& b) { return a.second < b.second; }));
}

TEST_F(AttributeListTest, LookupFindsTheLastAddedOfATagAndNullForAbsentTags) {
    AttributeList list;
    list += make(0x0010, 0x0010, 1);
    list += make(0x0010, 0x0020, 2);
    list += make(0x0010, 0x0010, 3);
    EXPECT_EQ(idOf(list[Tag(0x0010, 0x0010)]), 3);
    EXPECT_EQ(idOf(list[Tag(0x0010, 0x0020)]), 2);
    // The two absent tags leave the search differently: this one lies beyond the last tag held,
    // the next one before the first.
    EXPECT_EQ(list[Tag(0x0010, 0x0030)], nullptr);
    EXPECT_EQ(list[Tag(0x0008, 0x0000)], nullptr);
    // Probe 3 went in before probe 1 of the same tag, which is why lookup, taking the first entry
    // of a tag, finds the latest.
    EXPECT_EQ(ids(list), (std::vector<int>{3, 1, 2}));
}

TEST_F(AttributeListTest, NullIsIgnoredAndAbsentRemovalsDoNothing) {
    AttributeList list;
    list += static_cast<Attribute*>(nullptr);
    list -= static_cast<Attribute*>(nullptr);
    list += make(0x0010, 0x0010, 1);
    list -= Tag(0x0010, 0x0020);
    list -= Tag(0x0008, 0x0000);
    EXPECT_EQ(ids(list), (std::vector<int>{1}));
    EXPECT_TRUE(deleted.empty());
}

TEST_F(AttributeListTest, RemovingATagDeletesEveryAttributeOfIt) {
    AttributeList list;
    list += make(0x0010, 0x0010, 1);
    list += make(0x0010, 0x0010, 2);
    list += make(0x0010, 0x0020, 3);
    list -= Tag(0x0010, 0x0010);
    EXPECT_EQ(ids(list), (std::vector<int>{3}));
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<int>{1, 2}));
}

TEST_F(AttributeListTest, RemovingAnAttributeHandsItBackAndDeletesOthersOfItsTag) {
    Probe* mine = make(0x0010, 0x0010, 1);
    {
        AttributeList list;
        list += mine;
        list += make(0x0010, 0x0010, 2);
        list += make(0x0028, 0x0010, 3);
        list -= static_cast<Attribute*>(mine);
        EXPECT_EQ(ids(list), (std::vector<int>{3}));
        // Only the other attribute of the tag is gone so far; 3 follows when the list is
        // destroyed.
        EXPECT_EQ(deleted, (std::vector<int>{2}));
        EXPECT_EQ(list[Tag(0x0010, 0x0010)], nullptr);
    }
    EXPECT_EQ(deleted, (std::vector<int>{2, 3}));  // mine left with the caller
    delete mine;
}

TEST_F(AttributeListTest, DeleteListRemovesItsTagsAndStaysUnchanged) {
    AttributeList list, other;
    list += make(0x0010, 0x0010, 1);
    list += make(0x0010, 0x0020, 2);
    list += make(0x0010, 0x0020, 3);
    other += make(0x0010, 0x0020, 10);
    other += make(0x0020, 0x000D, 11);
    // Both attributes of the shared tag go, though the delete list names it once; its second tag
    // is absent here and changes nothing.
    list -= other;
    EXPECT_EQ(ids(list), (std::vector<int>{1}));
    EXPECT_EQ(ids(other), (std::vector<int>{10, 11}));
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<int>{2, 3}));
}

TEST_F(AttributeListTest, ReplaceListMovesItsAttributesInAndReplacesEqualTags) {
    AttributeList list, other;
    list += make(0x0010, 0x0010, 1);
    list += make(0x0010, 0x0020, 2);
    other += make(0x0010, 0x0010, 10);
    other += make(0x0008, 0x0060, 11);
    list += other;
    // 11 leads because group 0x0008 sorts before 0x0010, 10 has taken the place of 1, and 2 stays
    // because the other list lacks its tag.
    EXPECT_EQ(ids(list), (std::vector<int>{11, 10, 2}));
    EXPECT_TRUE(ids(other).empty());
    EXPECT_EQ(deleted, (std::vector<int>{1}));
}

TEST_F(AttributeListTest, ReplaceListWithTwoOfATagLeavesTheOneMovedLast) {
    // Each move replaces what this list holds of its tag, the one moved just
    // before included: the replace list's latest comes first, its earliest stays.
    AttributeList list, other;
    list += make(0x0010, 0x0010, 1);
    other += make(0x0010, 0x0010, 10);
    other += make(0x0010, 0x0010, 11);
    // The other list is walked as 11, 10: moving 11 deletes 1, then moving 10 deletes 11.
    list += other;
    EXPECT_EQ(ids(list), (std::vector<int>{10}));
    EXPECT_TRUE(ids(other).empty());
    EXPECT_EQ(deleted, (std::vector<int>{1, 11}));
}

TEST_F(AttributeListTest, ListGivenItselfNeitherLoopsNorDeletesTwice) {
    {
        AttributeList list;
        list += make(0x0010, 0x0010, 1);
        // AttributeStore::takeFrom and removeTagsOf assert that the two stores differ, so a list
        // given itself must not reach them.
        list += list;
        EXPECT_EQ(ids(list), (std::vector<int>{1}));
        list -= list;
        EXPECT_TRUE(ids(list).empty());
        EXPECT_EQ(deleted, (std::vector<int>{1}));
    }
    // Checked again after the destructor, which must find nothing left to delete.
    EXPECT_EQ(deleted.size(), 1u);
}

TEST_F(AttributeListTest, DeletingTheListDeletesEveryAttribute) {
    {
        AttributeList list;
        for (int i = 0; i < 5; ++i) list += make(0x0018, Uint16(0x1000 + i), i);
    }
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(AttributeListTest, IteratorOverAnEmptyListEndsAtOnce) {
    AttributeList list;
    AttributeListIterator it(list);
    EXPECT_FALSE(!it);
    EXPECT_FALSE(it.ismore());
    EXPECT_EQ(it.value(), nullptr);
    // Stepping an ended iterator must leave it ended, in each of the three forms.
    it.next();
    ++it;
    it++;
    EXPECT_EQ(it(), nullptr);
}

TEST_F(AttributeListTest, IteratorRestartsWithFirstAfterARemoval) {
    AttributeList list;
    list += make(0x0008, 0x0016, 1);
    list += make(0x0010, 0x0010, 2);
    list += make(0x0010, 0x0020, 3);
    AttributeListIterator it(list);
    ++it;
    EXPECT_EQ(idOf(it()), 2);
    it++;
    EXPECT_EQ(idOf(it.value()), 3);
    // Remove the odd-numbered ones the way callers do: restart after each.
    for (it.first(); !it;) {
        if (idOf(it()) % 2) {
            // The tag is copied into the operator's parameter before the probe it came from is
            // deleted.
            list -= it()->getTag();
            // The removal rewrites the block that the cursor points into, so its offsets no longer
            // hold. Here 1 goes, the walk restarts at 2, reaches 3, removes it and restarts at 2
            // once more.
            it.first();
        } else {
            it.next();
        }
    }
    EXPECT_EQ(ids(list), (std::vector<int>{2}));
}

// Adds in tag order (the reader's case) interleaved with every kind of
// removal, the last attribute's tag included, checked against a model: the
// order and ownership stay those of a list walked from its head.
TEST_F(AttributeListTest, AddingAfterRemovalsAtTheEndKeepsTagOrder) {
    // Every step uses group 0x0009, so order by element is order by tag.
    struct Step {
        char op;  // '+' add, '-' remove tag, 'h' hand back the attribute, 'd' delete list, 'r' replace list
        Uint16 element;
    };
    // The steps end with elements 1, 2, 2, 6, 7, 8, 9, 11 and ids 1, 7, 2, 9, 10, 14, 11, 15.
    // Adding 8 after 9 has come in by replacement, and 2 a second time, tests insertion before the
    // end.
    const Step steps[] = {{'+', 1}, {'+', 2}, {'+', 3}, {'-', 3}, {'+', 4}, {'+', 4}, {'h', 4}, {'+', 5},
                          {'+', 2}, {'d', 5}, {'+', 6}, {'r', 6}, {'+', 7}, {'r', 9}, {'+', 8}, {'+', 10},
                          {'-', 10}, {'-', 8}, {'+', 8}, {'+', 11}};
    std::vector<std::pair<Uint16, int>> model;  // element, id, in list order
    auto insert = [&](Uint16 e, int id) {
        // Stopping at an equal element puts the newcomer before its equals, as the list does.
        auto at = std::find_if(model.begin(), model.end(), [&](auto& m) { return m.first >= e; });
        model.insert(at, {e, id});
    };
    auto erase = [&](Uint16 e) {
        model.erase(std::remove_if(model.begin(), model.end(), [&](auto& m) { return m.first == e; }), model.end());
    };
    std::vector<Attribute*> handedBack;
    {
        AttributeList list;
        int id = 0;
        for (const Step& s : steps) {
            switch (s.op) {
            case '+':
                list += make(0x0009, s.element, ++id);
                insert(s.element, id);
                break;
            case '-':
                list -= Tag(0x0009, s.element);
                erase(s.element);
                break;
            case 'h': {
                Attribute* a = list[Tag(0x0009, s.element)];
                ASSERT_NE(a, nullptr);
                list -= a;
                // The list no longer owns this one, so the test keeps it to delete after the list
                // is gone.
                handedBack.push_back(a);
                erase(s.element);
                break;
            }
            case 'd': {
                AttributeList tags;
                // This probe only carries the tag: it stays in the delete list and dies with it,
                // so it takes no id from the model's count.
                tags += make(0x0009, s.element, 1000);
                list -= tags;
                erase(s.element);
                break;
            }
            case 'r': {
                AttributeList other;
                other += make(0x0009, s.element, ++id);
                list += other;
                EXPECT_EQ(ids(other), std::vector<int>{});
                // Replacement is modelled as erase, then insert; for element 9, not yet present,
                // the erase does nothing.
                erase(s.element);
                insert(s.element, id);
                break;
            }
            }
            std::vector<int> want;
            for (auto& m : model) want.push_back(m.second);
            // Comparing after every step stops the test at the first one where list and model
            // part.
            ASSERT_EQ(ids(list), want) << "after " << s.op << " " << s.element;
        }
    }
    for (Attribute* a : handedBack) delete a;
}

}  // namespace
