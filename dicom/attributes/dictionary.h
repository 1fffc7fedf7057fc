// Built-in data element dictionary: value representation, multiplicity,
// keyword and description by tag, tags by keyword, and the private creators'
// blocks met while reading a dataset.
#ifndef DICOM_ATTRIBUTES_DICTIONARY_H
#define DICOM_ATTRIBUTES_DICTIONARY_H

#include <unordered_map>

#include "dicom/attributes/containers.h"
#include "dicom/attributes/tag.h"
#include "platform/qxbase.h"

// One row of the built-in table. Private rows hold only the low byte of the
// element; their PrivateBlock is 0 (any block of the creator) or the fixed
// block number. ValueMultiplicityMaximum 0xFFFF means no limit.
struct ElementDictionaryTableEntry {
    Uint16 Group;
    Uint16 Element;
    Uint16 PrivateBlock;
    const char* ValueRepresentation;
    Uint16 ValueMultiplicityMinimum;
    Uint16 ValueMultiplicityMaximum;
    const char* Owner;
    const char* Keyword;
    const char* Description;
};

// The table, ended by a row whose Keyword is null, and its number of rows
// before the end row.
extern const ElementDictionaryTableEntry ElementDictionaryTable[];
extern const Uint32 ElementDictionaryTableRows;

// The entries of the IOD module tables at public tags that today's DICOM gives
// to other elements (an earlier edition's coded entry elements), ended likewise.
// They take the place of the table's rows in the ModuleTables view only.
extern const ElementDictionaryTableEntry ElementDictionaryModuleTable[];
extern const Uint32 ElementDictionaryModuleTableRows;

// The table's indexes, generated with it; a key the table holds twice gives
// its later row. The public rows by tag and by keyword are hash tables of
// ElementDictionaryHashSlots slots with open addressing (tools/gen_dictionary.py
// places each key at its home slot or the next free one; Row 0xFFFF marks a
// free slot). A tag's home slot is the top bits of (group << 16 | element) x
// 0x9E3779B1, a keyword's the top bits of its 32-bit FNV-1a hash, whose low
// 16 bits are the slot's Check. The private rows, by group, element (low
// byte), owner (strcmp order) and block, are row numbers in the order of a
// binary search.
const Uint32 ElementDictionaryHashBits = 13;
const Uint32 ElementDictionaryHashSlots = 1u << ElementDictionaryHashBits;
struct ElementDictionaryTagHashEntry {
    Uint16 Group;
    Uint16 Element;
    Uint16 Row;
};
struct ElementDictionaryKeywordHashEntry {
    Uint16 Row;
    Uint16 Check;
};
extern const ElementDictionaryTagHashEntry ElementDictionaryTagHash[];
extern const ElementDictionaryKeywordHashEntry ElementDictionaryKeywordHash[];
extern const Uint16 ElementDictionaryPrivateIndex[];
extern const Uint32 ElementDictionaryPrivateIndexRows;

// What a dictionary answers with. Reader: the table, today's entries, by which
// datasets are read and named. ModuleTables: the same, but where the module
// table has a row for a tag, that row (by tag and by keyword), and the reader's
// keyword of such a tag is not known; the IOD layer describes and verifies
// modules in this view.
enum class DictionaryView : Uint8 { Reader, ModuleTables };

// A private creator's claim on a block: tag, owned copy of the owner text
// (never null) and block number.
class TagAndOwnerAndBlock {
    Tag tag;
    char* owner;
    Uint16 block;

public:
    TagAndOwnerAndBlock(Tag t, const char* o, Uint16 b);
    TagAndOwnerAndBlock(const TagAndOwnerAndBlock& other);
    TagAndOwnerAndBlock& operator=(const TagAndOwnerAndBlock& other);
    ~TagAndOwnerAndBlock();

    Tag getTag() const { return tag; }
    const char* getOwner() const { return owner; }
    Uint16 getBlock() const { return block; }
    bool operator==(const TagAndOwnerAndBlock& other) const;
};

// The private creators registered with one dictionary, latest first; owns its
// records. Beside the list, the latest record of each group and block, so that
// a lookup costs the same however many creators a dataset holds.
class PrivateOwners : public SimpleList<TagAndOwnerAndBlock*> {
    std::unordered_map<Uint32, const TagAndOwnerAndBlock*> latest;  // by group << 16 | block << 8

public:
    PrivateOwners() {}
    ~PrivateOwners() override;

    // Stores (group, element << 8, copy of owner, 0) at the head.
    PrivateOwners& operator+=(const TagAndOwnerAndBlock& to);
    // The latest owner of the tag's group and block (high byte of the element), or null.
    const char* operator[](Tag tag) const;
};

class ElementDictionary {
    PrivateOwners* CurrentOwners;
    DictionaryView View = DictionaryView::Reader;

    const ElementDictionaryTableEntry* operator[](Tag tag) const;
    const ElementDictionaryTableEntry* operator[](const char* keyword) const;

public:
    ElementDictionary();
    ElementDictionary(const ElementDictionary&) = delete;
    ElementDictionary& operator=(const ElementDictionary&) = delete;
    ~ElementDictionary();

    // Fields of the row found for a tag; null or 0 when there is none. The
    // texts belong to the table.
    const char* getValueRepresentation(Tag tag) const;
    // The value representation and the description of one row, found once.
    void describe(Tag tag, const char*& vr, const char*& description) const;
    Uint16 getValueMultiplicityMinimum(Tag tag) const;
    Uint16 getValueMultiplicityMaximum(Tag tag) const;
    const char* getDescription(Tag tag) const;
    const char* getKeyword(Tag tag) const;

    // The tag of a standard keyword (a repeating family's base tag); false
    // and tr unchanged when the keyword is unknown or private.
    bool getTag(const char* keyword, Tag& tr) const;

    // Records that owner holds, in t's group, the block numbered by the low
    // byte of t's element (t is the creator element (gggg,0010)-(gggg,00FF)).
    // The latest registration for a block wins. owner must be a non-empty text.
    void addOwner(Tag t, const char* owner);

    // The view of this dictionary (Reader when made); setView returns the one
    // it replaces. The private owners are the same in both views.
    DictionaryView getView() const { return View; }
    DictionaryView setView(DictionaryView view);

    // Number of dictionaries alive in the process. The indexes they search
    // are constant data: nothing is built for the first nor freed after the last.
    static int getReferenceCount();
};

// Puts a dictionary into a view for the life of the object, then back into
// the view it had.
class DictionaryViewScope {
    ElementDictionary& dict;
    DictionaryView previous;

public:
    DictionaryViewScope(ElementDictionary& d, DictionaryView view) : dict(d), previous(d.setView(view)) {}
    DictionaryViewScope(const DictionaryViewScope&) = delete;
    DictionaryViewScope& operator=(const DictionaryViewScope&) = delete;
    ~DictionaryViewScope() { dict.setView(previous); }
};

#endif  // DICOM_ATTRIBUTES_DICTIONARY_H
