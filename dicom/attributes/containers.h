// Small singly linked containers and an open hash table of bucket lists.
// Items are held by value; a pointer item is never deleted by its container.
#ifndef DICOM_ATTRIBUTES_CONTAINERS_H
#define DICOM_ATTRIBUTES_CONTAINERS_H

#include "platform/qxbase.h"

template <class T>
struct SimpleListEntry {
    T item;
    SimpleListEntry<T>* next;
    SimpleListEntry(const T& i, SimpleListEntry<T>* n) : item(i), next(n) {}
};

template <class T>
class SimpleList {
public:
    SimpleListEntry<T>* head;

    SimpleList() : head(nullptr) {}
    SimpleList(const SimpleList&) = delete;
    SimpleList& operator=(const SimpleList&) = delete;
    virtual ~SimpleList() {
        while (head) {
            SimpleListEntry<T>* e = head;
            head = e->next;
            delete e;
        }
    }

    // New entries go to the head: iteration yields the latest first.
    SimpleList<T>& operator+=(T item) {
        head = new SimpleListEntry<T>(item, head);
        return *this;
    }

    // Removes every entry whose item equals the argument.
    SimpleList<T>& operator-=(T item) {
        SimpleListEntry<T>** link = &head;
        while (*link) {
            SimpleListEntry<T>* e = *link;
            if (e->item == item) {
                *link = e->next;
                delete e;
            } else {
                link = &e->next;
            }
        }
        return *this;
    }
};

// Both keep a hint to their last entry (null when unknown), so that adding in
// order costs the same whatever the length. Code that unlinks entries itself
// does so through unlink(), which keeps the hint true.
template <class T>
class SortedList : public SimpleList<T> {
    SimpleListEntry<T>* last = nullptr;

public:
    // Inserts before the first item not less than the new one.
    SortedList<T>& operator+=(T item) {
        SimpleListEntry<T>** link = &this->head;
        if (last && last->item < item) link = &last->next;  // after every item: no walk
        while (*link && (*link)->item < item) link = &(*link)->next;
        const bool atend = *link == nullptr;
        *link = new SimpleListEntry<T>(item, *link);
        if (atend) last = *link;
        return *this;
    }
    SortedList<T>& operator-=(T item) {
        last = nullptr;
        SimpleList<T>::operator-=(item);
        return *this;
    }
    // Takes the entry *link out of the list and returns it (not deleted).
    SimpleListEntry<T>* unlink(SimpleListEntry<T>** link) {
        SimpleListEntry<T>* e = *link;
        if (!e) return nullptr;
        if (e == last) last = nullptr;
        *link = e->next;
        return e;
    }
};

template <class T>
class FifoList : public SimpleList<T> {
    SimpleListEntry<T>* last = nullptr;

public:
    // Appends after the last entry.
    FifoList<T>& operator+=(T item) {
        SimpleListEntry<T>** link = last ? &last->next : &this->head;
        while (*link) link = &(*link)->next;
        *link = new SimpleListEntry<T>(item, nullptr);
        last = *link;
        return *this;
    }
    FifoList<T>& operator-=(T item) {
        last = nullptr;
        SimpleList<T>::operator-=(item);
        return *this;
    }
};

template <class T>
class SimpleListIterator {
protected:
    SimpleList<T>* list;
    SimpleListEntry<T>* ptr;

public:
    SimpleListIterator() : list(nullptr), ptr(nullptr) {}
    SimpleListIterator(SimpleList<T>& l) : list(&l), ptr(l.head) {}
    virtual ~SimpleListIterator() {}

    void set(SimpleList<T>& l) {
        list = &l;
        ptr = l.head;
    }
    void first() { ptr = list ? list->head : nullptr; }
    bool ismore() const { return ptr != nullptr; }
    void next() {
        if (ptr) ptr = ptr->next;
    }
    T value() const { return ptr ? ptr->item : T(); }

    bool operator!() const { return ismore(); }  // true while items remain
    T operator()() const { return value(); }
    SimpleListIterator<T>& operator++() {
        next();
        return *this;
    }
    void operator++(int) { next(); }
};

template <class T>
class SortedListIterator : public SimpleListIterator<T> {
public:
    SortedListIterator() {}
    SortedListIterator(SortedList<T>& l) : SimpleListIterator<T>(l) {}
};

template <class T>
class FifoListIterator : public SimpleListIterator<T> {
public:
    FifoListIterator() {}
    FifoListIterator(FifoList<T>& l) : SimpleListIterator<T>(l) {}
};

template <class T>
struct ValueListEntry {
    T item;
    ValueListEntry<T>* next;
    ValueListEntry(const T& i) : item(i), next(nullptr) {}
};

template <class T>
class ValueListIterator;

// The value store of an attribute, in the order the values were added.
template <class T>
class ValueList {
    friend class ValueListIterator<T>;

protected:
    unsigned int count;
    ValueListEntry<T>* head;

private:
    ValueListEntry<T>* tail;  // keeps appending linear in the number of values

    ValueListEntry<T>* findEntry(unsigned int index) const {
        if (index >= count) return nullptr;
        ValueListEntry<T>* e = head;
        while (index-- && e) e = e->next;
        return e;
    }
    ValueListEntry<T>* findLast() const { return tail; }

public:
    ValueList() : count(0), head(nullptr), tail(nullptr) {}
    ValueList(const ValueList&) = delete;
    ValueList& operator=(const ValueList&) = delete;
    virtual ~ValueList() {
        while (head) {
            ValueListEntry<T>* e = head;
            head = e->next;
            delete e;
        }
    }

    bool getValue(unsigned int index, T& value) const {
        ValueListEntry<T>* e = findEntry(index);
        if (!e) return false;
        value = e->item;
        return true;
    }

    // Grows the list with default values up to index, then replaces that value.
    void setValue(unsigned int index, T value) {
        while (index >= count) addValue(T());
        findEntry(index)->item = value;
    }

    void addValue(T value) {
        ValueListEntry<T>* e = new ValueListEntry<T>(value);
        ValueListEntry<T>* last = findLast();
        if (last)
            last->next = e;
        else
            head = e;
        tail = e;
        ++count;
    }

    void addValues(unsigned int number, const T* values) {
        for (unsigned int i = 0; i < number; ++i) addValue(values[i]);
    }

    Uint16 getVM() const { return Uint16(count); }
    // The number of values, beyond the 16 bits of getVM.
    unsigned int getCount() const { return count; }
};

template <class T>
class ValueListIterator {
    ValueListEntry<T>* head;
    ValueListEntry<T>* ptr;

public:
    ValueListIterator(const ValueList<T>& l) : head(l.head), ptr(l.head) {}
    virtual ~ValueListIterator() {}

    bool ismore() const { return ptr != nullptr; }
    void next() {
        if (ptr) ptr = ptr->next;
    }
    T value() const { return ptr ? ptr->item : T(); }
    bool operator!() const { return ismore(); }  // true while values remain
    T operator()() const { return value(); }
    ValueListIterator<T>& operator++() {
        next();
        return *this;
    }
    void operator++(int) { next(); }
};

// Hash table of bucket lists L (a SimpleList<E>) with iterator type LI.
// Entries with equal keys: the one added last is found first.
template <class E, class K, class L, class LI>
class OpenHashTable {
    L** table;
    Uint32 size;

    void clear() {
        for (Uint32 i = 0; i < size; ++i) table[i] = nullptr;
    }

public:
    explicit OpenHashTable(Uint32 buckets) : table(nullptr), size(buckets) {
        QX_ASSERT(size > 0);
        table = new L*[size];
        clear();
    }
    OpenHashTable(const OpenHashTable&) = delete;
    OpenHashTable& operator=(const OpenHashTable&) = delete;
    virtual ~OpenHashTable() {
        for (Uint32 i = 0; i < size; ++i) delete table[i];
        delete[] table;
    }

    virtual Uint32 hash(K key, Uint32 size) = 0;
    virtual K key(E entry) = 0;

    OpenHashTable& operator+=(E entry) {
        Uint32 b = hash(key(entry), size) % size;
        if (!table[b]) table[b] = new L;
        *static_cast<SimpleList<E>*>(table[b]) += entry;
        return *this;
    }

    // The stored entry with that key, or null; the table keeps ownership.
    E* operator[](K k) {
        Uint32 b = hash(k, size) % size;
        if (!table[b]) return nullptr;
        for (SimpleListEntry<E>* p = static_cast<SimpleList<E>*>(table[b])->head; p; p = p->next)
            if (key(p->item) == k) return &p->item;
        return nullptr;
    }

    Uint32 getSize() const { return size; }
};

#endif  // DICOM_ATTRIBUTES_CONTAINERS_H
