// Attribute lists: the attributes of one dataset or sequence item in ascending
// tag order, owned by the list.
#ifndef DICOM_ATTRIBUTES_ATTRLIST_H
#define DICOM_ATTRIBUTES_ATTRLIST_H

#include "dicom/attributes/attribute.h"
#include "dicom/attributes/attrstore.h"
#include "dicom/attributes/tag.h"

class AttributeList {
    friend class AttributeListIterator;

    AttributeStore* store;

protected:
    // Appends an element's value bytes as read, to be made into the attribute
    // of that kind when first asked for (see AttributeStore::addHeld); false,
    // with nothing added, where the value cannot be held so.
    bool addHeld(Tag tag, CompactKind kind, Uint32 byteoffset, const unsigned char* bytes, Uint32 length);

public:
    AttributeList();
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    virtual ~AttributeList();  // deletes every attribute held

    // The attribute of that tag added last, or null.
    Attribute* operator[](Tag tag) const;

    // Takes ownership and inserts in tag order, before attributes of the same
    // tag; null is ignored. Does not replace: callers remove the old one first.
    AttributeList& operator+=(Attribute* p);
    // Removes and deletes every attribute of that tag.
    AttributeList& operator-=(Tag tag);
    // Hands p back to the caller undeleted; other attributes of its tag are
    // removed and deleted. Null is ignored.
    AttributeList& operator-=(Attribute* p);
    // Removes and deletes every attribute whose tag deletelist holds;
    // deletelist is unchanged.
    AttributeList& operator-=(AttributeList& deletelist);
    // Moves every attribute of replacelist here, replacing those of the same
    // tags; replacelist is left empty.
    AttributeList& operator+=(AttributeList& replacelist);
};

// Walks a list in ascending tag order. The list must not change while the
// iterator is used, except that first() restarts after a removal.
class AttributeListIterator {
    AttributeStore* store;
    mutable AttributeStore::Cursor cursor;  // value() makes a held entry's attribute

public:
    AttributeListIterator(AttributeList& list);
    AttributeListIterator(const AttributeListIterator&) = delete;
    AttributeListIterator& operator=(const AttributeListIterator&) = delete;
    virtual ~AttributeListIterator();

    void first() { store->first(cursor); }
    bool ismore() const { return cursor.valid; }
    void next() { store->advance(cursor); }
    Attribute* value() const { return store->attributeAt(cursor); }  // null at the end

    bool operator!() const { return ismore(); }  // true while attributes remain
    Attribute* operator()() const { return value(); }
    AttributeListIterator& operator++() {
        next();
        return *this;
    }
    void operator++(int) { next(); }
};

#endif  // DICOM_ATTRIBUTES_ATTRLIST_H
