// Attribute lists: insertion in tag order, lookup, reading and writing.
#include "dicom/attributes/attrlist.h"

#include <new>

#include "platform/qxbase.h"

AttributeListImpl::~AttributeListImpl() {}

// Memory that cannot be had throws std::bad_alloc, which the exports catch.
AttributeList::AttributeList() : list(new AttributeListImpl) {}

AttributeList::~AttributeList() {
    while (SimpleListEntry<AttributePointer>* e = list->head) {
        list->head = e->next;
        Attribute* a = e->item;
        delete e;
        QX_ASSERT(a);
        delete a;
    }
    delete list;
}

Attribute* AttributeList::operator[](Tag tag) const {
    for (SimpleListEntry<AttributePointer>* e = list->head; e; e = e->next) {
        Tag t = e->item->getTag();
        if (t == tag) return e->item;
        if (t > tag) break;  // ascending: no later entry can match
    }
    return nullptr;
}

AttributeList& AttributeList::operator+=(Attribute* p) {
    if (p) *list += AttributePointer(p);
    return *this;
}

void AttributeList::removeTag(Tag tag, Attribute* keep) {
    SimpleListEntry<AttributePointer>** link = &list->head;
    while (SimpleListEntry<AttributePointer>* e = *link) {
        Tag t = e->item->getTag();
        if (t > tag) break;
        if (t == tag) {
            list->unlink(link);
            Attribute* a = e->item;
            delete e;
            if (a != keep) delete a;
        } else {
            link = &e->next;
        }
    }
}

AttributeList& AttributeList::operator-=(Tag tag) {
    removeTag(tag, nullptr);
    return *this;
}

AttributeList& AttributeList::operator-=(Attribute* p) {
    if (p) removeTag(p->getTag(), p);
    return *this;
}

AttributeList& AttributeList::operator-=(AttributeList& deletelist) {
    if (&deletelist == this) {
        // Every tag of the list is to go: the list becomes empty.
        while (list->head) removeTag(list->head->item->getTag(), nullptr);
        return *this;
    }
    for (SimpleListEntry<AttributePointer>* e = deletelist.list->head; e; e = e->next)
        removeTag(e->item->getTag(), nullptr);
    return *this;
}

AttributeList& AttributeList::operator+=(AttributeList& replacelist) {
    if (&replacelist == this) return *this;  // replacing a list by itself changes nothing
    while (SimpleListEntry<AttributePointer>* e = replacelist.list->head) {
        Attribute* a = e->item;
        replacelist.list->unlink(&replacelist.list->head);
        delete e;
        removeTag(a->getTag(), nullptr);
        *list += AttributePointer(a);
    }
    return *this;
}

AttributeListIterator::AttributeListIterator(AttributeList& l) : iterator(new AttributeListIteratorImpl(*l.list)) {}

AttributeListIterator::~AttributeListIterator() { delete iterator; }
