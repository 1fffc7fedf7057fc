// String lists of the class library.
#include "vcl/classes.h"

#include <algorithm>

// Searches, fills and edits string lists, comparing texts without regard to case. The base class
// works through the virtual Count, Get and Add, while TStringList keeps its items in a vector and
// checks an index before using it. Its Sorted flag decides whether additions go to the end or to
// their ordered place, which requires the items to be in order already.
int TStrings::IndexOf(const AnsiString& s) const {
    for (int i = 0; i < Count(); ++i)
        if (CompareText(Get(i), s) == 0) return i;
    return -1;
}

void TStrings::AddStrings(const TStrings& other) {
    for (int i = 0; i < other.Count(); ++i) Add(other.Get(i));
}

void TStringList::check(int index) const {
    if (index < 0 || index >= Count()) throw EStringListError(Format("List index out of bounds (%d)", index));
}

AnsiString TStringList::Get(int index) const {
    check(index);
    return items_[static_cast<size_t>(index)];
}

// The item stays at its index even in a sorted list; nothing is moved.
void TStringList::Put(int index, const AnsiString& s) {
    check(index);
    items_[static_cast<size_t>(index)] = s;
}

int TStringList::Add(const AnsiString& s) {
    if (!Sorted) {
        items_.push_back(s);
        return Count() - 1;
    }
    // The place after equal items is taken: adding b to a, B, c returns 2.
    auto at = std::upper_bound(items_.begin(), items_.end(), s,
                               [](const AnsiString& a, const AnsiString& b) { return CompareText(a, b) < 0; });
    return static_cast<int>(items_.insert(at, s) - items_.begin());
}

void TStringList::AddStrings(const TStrings& other) {
    if (!Sorted) {
        for (int i = 0; i < other.Count(); ++i) items_.push_back(other.Get(i));
        return;
    }
    auto lessText = [](const AnsiString& a, const AnsiString& b) { return CompareText(a, b) < 0; };
    const size_t old = items_.size();
    for (int i = 0; i < other.Count(); ++i) items_.push_back(other.Get(i));
    // Stable: equal items keep the order in which one Add after another
    // would have placed them, the earlier ones first.
    std::stable_sort(items_.begin() + static_cast<long>(old), items_.end(), lessText);
    // Equal old items stay in front: a, C with c, B added gives a, B, C, c.
    std::inplace_merge(items_.begin(), items_.begin() + static_cast<long>(old), items_.end(), lessText);
}

void TStringList::Delete(int index) {
    check(index);
    items_.erase(items_.begin() + index);
}
