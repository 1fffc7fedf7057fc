// Attribute lists: the attributes of one dataset or sequence item in ascending
// tag order, owned by the list.
#ifndef DICOM_ATTRIBUTES_ATTRLIST_H
#define DICOM_ATTRIBUTES_ATTRLIST_H

#include "dicom/attributes/attribute.h"
#include "dicom/attributes/containers.h"
#include "dicom/attributes/tag.h"

// A pointer to an attribute that compares by the attribute's tag; not owning.
class AttributePointer {
    Attribute* Pointer;

public:
    AttributePointer(Attribute* p = nullptr) : Pointer(p) {}
    AttributePointer(const AttributePointer&) = default;
    AttributePointer& operator=(const AttributePointer&) = default;

    bool operator==(const AttributePointer& p) const { return Pointer->getTag() == p.Pointer->getTag(); }
    bool operator<(const AttributePointer& p) const { return Pointer->getTag() < p.Pointer->getTag(); }

    operator Attribute*() const { return Pointer; }
    Attribute* operator->() const { return Pointer; }
    Attribute* operator()() const { return Pointer; }
};

class AttributeListImpl : public SortedList<AttributePointer> {
public:
    virtual ~AttributeListImpl();
};

class AttributeList {
    friend class AttributeListIterator;

    AttributeListImpl* list;

    // Unlinks every entry of that tag; deletes each attribute except keep.
    void removeTag(Tag tag, Attribute* keep);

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

class AttributeListIteratorImpl : public SortedListIterator<AttributePointer> {
public:
    AttributeListIteratorImpl(AttributeListImpl& l) : SortedListIterator<AttributePointer>(l) {}
};

// Walks a list in ascending tag order. The list must not change while the
// iterator is used, except that first() restarts after a removal.
class AttributeListIterator {
    AttributeListIteratorImpl* iterator;

public:
    AttributeListIterator(AttributeList& list);
    AttributeListIterator(const AttributeListIterator&) = delete;
    AttributeListIterator& operator=(const AttributeListIterator&) = delete;
    virtual ~AttributeListIterator();

    void first() { iterator->first(); }
    bool ismore() const { return iterator->ismore(); }
    void next() { iterator->next(); }
    Attribute* value() const { return iterator->value(); }  // null at the end

    bool operator!() const { return ismore(); }  // true while attributes remain
    Attribute* operator()() const { return value(); }
    AttributeListIterator& operator++() {
        next();
        return *this;
    }
    void operator++(int) { next(); }
};

#endif  // DICOM_ATTRIBUTES_ATTRLIST_H
