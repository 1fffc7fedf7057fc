// DICOMDIR listing: the record tree of a DICOMDIR dataset that was read, as
// indented text, following the records' offsets depth first.
#ifndef DICOM_DATASET_DICOMDIR_H
#define DICOM_DATASET_DICOMDIR_H

#include <set>

#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/containers.h"
#include "dicom/attributes/dictionary.h"
#include "dicom/attributes/textstream.h"
#include "platform/qxbase.h"

class ManagedAttributeList;

// One directory record and the file offset of its item.
class Entry {
    Uint32 inputoffset;
    AttributeList* record;  // not owned: an item of the Directory Record Sequence

public:
    Entry() : inputoffset(0), record(nullptr) {}
    Entry(Uint32 offset, AttributeList* r) : inputoffset(offset), record(r) {}

    Uint32 getInputOffset() const { return inputoffset; }
    AttributeList* getDicomdirRecord() const { return record; }
    bool operator==(const Entry& e) const { return inputoffset == e.inputoffset && record == e.record; }
};

class EntryList : public SimpleList<Entry> {};

// The records keyed by their input offset. Also tracks the records being
// listed, so that offsets that loop back end the listing, and the number of
// records listed, which is bounded.
class IndexDicomdirRecordsByInputOffset : public OpenHashTable<Entry, Uint32, EntryList, SimpleListIterator<Entry>> {
    std::set<Uint32> active;
    Uint32 listings = 0;

public:
    explicit IndexDicomdirRecordsByInputOffset(Uint32 buckets) : OpenHashTable(buckets) {}
    Uint32 hash(Uint32 key, Uint32 size) override { return key % size; }
    Uint32 key(Entry e) override { return e.getInputOffset(); }

    // A copy of the first entry with that offset; false when there is none.
    bool find(Uint32 offset, Entry& entry);
    // False when the record at that offset is being listed already (a loop)
    // or the listing has grown beyond its bound; otherwise it is now active.
    bool enter(Uint32 offset);
    void leave(Uint32 offset) { active.erase(offset); }
};

// Listings deeper or longer than these fail: no DICOMDIR comes near them.
const int MaxDicomdirDepth = 64;
const Uint32 MaxDicomdirListings = 1000000;

void indent(TextOutputStream& log, int depth);

// Lists the record at offset and its followers; false on an offset that no
// record has, on a loop of offsets and beyond the bounds above.
bool traverseDepthFirst(IndexDicomdirRecordsByInputOffset& index, Uint32 offset, TextOutputStream& log,
                        ElementDictionary* dict, bool verbose, bool veryverbose, int depth);

// The whole tree; true when it could be followed.
bool parseDicomdir(AttributeList& list, ElementDictionary& dict, TextOutputStream& log, bool verbose,
                   bool veryverbose);
// The same with the list's own dictionary.
bool parseDicomdir(ManagedAttributeList& list, TextOutputStream& log, bool verbose, bool veryverbose);

#endif  // DICOM_DATASET_DICOMDIR_H
