// Attribute lists: insertion in tag order, lookup, removal and replacement.
#include "dicom/attributes/attrlist.h"

#include <new>

#include "platform/qxbase.h"

// Memory that cannot be had throws std::bad_alloc, which the exports catch.
AttributeList::AttributeList() : store(new AttributeStore) {}

AttributeList::~AttributeList() { delete store; }

Attribute* AttributeList::operator[](Tag tag) const { return store->find(tag); }

AttributeList& AttributeList::operator+=(Attribute* p) {
    if (p) store->add(p);
    return *this;
}

bool AttributeList::addHeld(Tag tag, CompactKind kind, Uint32 byteoffset, const unsigned char* bytes, Uint32 length) {
    return store->addHeld(tag, kind, byteoffset, bytes, length);
}

AttributeList& AttributeList::operator-=(Tag tag) {
    store->remove(tag, nullptr);
    return *this;
}

AttributeList& AttributeList::operator-=(Attribute* p) {
    if (p) store->remove(p->getTag(), p);
    return *this;
}

AttributeList& AttributeList::operator-=(AttributeList& deletelist) {
    if (&deletelist == this) {
        // Every tag of the list is to go: the list becomes empty.
        store->clear();
        return *this;
    }
    store->removeTagsOf(*deletelist.store);
    return *this;
}

AttributeList& AttributeList::operator+=(AttributeList& replacelist) {
    if (&replacelist == this) return *this;  // replacing a list by itself changes nothing
    store->takeFrom(*replacelist.store);
    return *this;
}

AttributeListIterator::AttributeListIterator(AttributeList& l) : store(l.store) { store->first(cursor); }

AttributeListIterator::~AttributeListIterator() {}
