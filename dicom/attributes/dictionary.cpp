// The data element dictionary: lookups by tag, keyword and private owner and block.
#include "dicom/attributes/dictionary.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace {

// A null equals nothing here, not even another null.
bool sameText(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Null becomes an empty string, so the result is never null. The caller owns it and frees it with
// delete[].
char* copyText(const char* s) {
    if (!s) s = "";
    const size_t n = std::strlen(s) + 1;
    char* p = new char[n];
    std::memcpy(p, s, n);
    return p;
}

// The dictionaries alive; the indexes are constant data and need no guard.
std::atomic<int> ElementDictionaryReferenceCount{0};

// With the group in the high half, (0008,0060) gives 0x00080060, and comparing keys as numbers
// orders by group first and element second.
Uint32 tagKey(Uint16 group, Uint16 element) { return Uint32(group) << 16 | element; }

// Marks an empty hash slot, so no real row may have this number.
const Uint16 NoRow = 0xFFFF;
// Works as a wrap-around mask only while the number of slots is a power of two.
const Uint32 SlotMask = ElementDictionaryHashSlots - 1;

// The public row of a tag, found in the tag hash.
const ElementDictionaryTableEntry* publicRow(Tag tag) {
    const Uint16 g = tag.getGroup(), e = tag.getElement();
    // The multiplication wraps at 32 bits and its top bits choose the first slot; collisions move
    // on to the next slot. Nothing else bounds the loop, so the table must keep at least one empty
    // slot or an absent tag would search forever.
    for (Uint32 s = (tagKey(g, e) * 0x9E3779B1u) >> (32 - ElementDictionaryHashBits);; s = (s + 1) & SlotMask) {
        const ElementDictionaryTagHashEntry& slot = ElementDictionaryTagHash[s];
        if (slot.Row == NoRow) return nullptr;
        if (slot.Group == g && slot.Element == e) return &ElementDictionaryTable[slot.Row];
    }
}

// The public row of a keyword, found in the keyword hash.
const ElementDictionaryTableEntry* keywordRow(const char* keyword) {
    // This is the 32-bit FNV-1a hash. The stored table must have been built with the same
    // constants and byte order, or keywords would not be found.
    Uint32 h = 2166136261u;
    for (const char* p = keyword; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
    // The top bits choose the slot and the low 16 bits are compared first, which spares most
    // string comparisons. Different keywords can share a check value, so strcmp still decides.
    const Uint16 check = Uint16(h & 0xFFFF);
    for (Uint32 s = h >> (32 - ElementDictionaryHashBits);; s = (s + 1) & SlotMask) {
        const ElementDictionaryKeywordHashEntry& slot = ElementDictionaryKeywordHash[s];
        if (slot.Row == NoRow) return nullptr;
        if (slot.Check == check && std::strcmp(ElementDictionaryTable[slot.Row].Keyword, keyword) == 0)
            return &ElementDictionaryTable[slot.Row];
    }
}

// The private row of (group, low byte of the element), owner and block, found
// in the private index, which is ordered by those four.
struct PrivateKey {
    Uint32 tag;
    const char* owner;
    Uint16 block;
};

// Negative, zero or positive as the row sorts before, at or after the key. The order of tag, owner
// and block must stay that of the stored index, because the binary search relies on it.
int comparePrivate(const ElementDictionaryTableEntry& row, const PrivateKey& k) {
    const Uint32 t = tagKey(row.Group, row.Element);
    if (t != k.tag) return t < k.tag ? -1 : 1;
    if (const int c = std::strcmp(row.Owner, k.owner)) return c;
    return row.PrivateBlock == k.block ? 0 : row.PrivateBlock < k.block ? -1 : 1;
}

const ElementDictionaryTableEntry* privateRow(Tag low, const char* owner, Uint16 block) {
    const PrivateKey key{tagKey(low.getGroup(), low.getElement()), owner, block};
    const Uint16* const end = ElementDictionaryPrivateIndex + ElementDictionaryPrivateIndexRows;
    const Uint16* e = std::lower_bound(ElementDictionaryPrivateIndex, end, key, [](Uint16 row, const PrivateKey& k) {
        return comparePrivate(ElementDictionaryTable[row], k) < 0;
    });
    // lower_bound gives the first row not less than the key, which may be the end or a greater
    // row, so equality is tested before the row is returned.
    return e != end && comparePrivate(ElementDictionaryTable[*e], key) == 0 ? &ElementDictionaryTable[*e] : nullptr;
}

// The module table's row of a public tag or keyword; the table is a handful
// of rows, searched in order.
const ElementDictionaryTableEntry* moduleRow(Tag tag) {
    // A row with a null keyword ends the table.
    for (const ElementDictionaryTableEntry* r = ElementDictionaryModuleTable; r->Keyword; ++r)
        if (Tag(r->Group, r->Element) == tag) return r;
    return nullptr;
}

const ElementDictionaryTableEntry* moduleRow(const char* keyword) {
    for (const ElementDictionaryTableEntry* r = ElementDictionaryModuleTable; r->Keyword; ++r)
        if (std::strcmp(r->Keyword, keyword) == 0) return r;
    return nullptr;
}

}  // namespace

// ---- owner records ----

TagAndOwnerAndBlock::TagAndOwnerAndBlock(Tag t, const char* o, Uint16 b) : tag(t), owner(copyText(o)), block(b) {}

TagAndOwnerAndBlock::TagAndOwnerAndBlock(const TagAndOwnerAndBlock& other)
    : tag(other.tag), owner(copyText(other.owner)), block(other.block) {}

TagAndOwnerAndBlock& TagAndOwnerAndBlock::operator=(const TagAndOwnerAndBlock& other) {
    if (this != &other) {
        // The copy is made before the old text is freed, so a failed allocation leaves this record
        // as it was.
        char* copy = copyText(other.owner);
        delete[] owner;
        owner = copy;
        tag = other.tag;
        block = other.block;
    }
    return *this;
}

TagAndOwnerAndBlock::~TagAndOwnerAndBlock() { delete[] owner; }

bool TagAndOwnerAndBlock::operator==(const TagAndOwnerAndBlock& other) const {
    return tag == other.tag && sameText(owner, other.owner) && block == other.block;
}

// The records are owned through the list; latest only points at the same ones and must not free
// them.
PrivateOwners::~PrivateOwners() {
    for (SimpleListEntry<TagAndOwnerAndBlock*>* p = head; p; p = p->next) delete p->item;
}

PrivateOwners& PrivateOwners::operator+=(const TagAndOwnerAndBlock& to) {
    const Tag t = to.getTag();
    // An owner element (0009,0010) reserves the elements from (0009,1000): 0x10 shifted by 8 is
    // 0x1000. The cast drops what was in the high byte.
    const Uint16 blockElement = Uint16(t.getElement() << 8);
    std::unique_ptr<TagAndOwnerAndBlock> record(
        new TagAndOwnerAndBlock(Tag(t.getGroup(), blockElement), to.getOwner(), 0));
    // The map entry is made before the list grows, so that nothing can throw once the list holds
    // the record.
    const auto slot = latest.try_emplace(Uint32(t.getGroup()) << 16 | blockElement, nullptr);
    try {
        SimpleList<TagAndOwnerAndBlock*>::operator+=(record.get());
    } catch (...) {
        // Removes only an entry made by this call; left in place, its null pointer would be
        // dereferenced by operator[]. An earlier owner's entry stays valid.
        if (slot.second) latest.erase(slot.first);
        throw;
    }
    // A later owner of the same block replaces the earlier one for lookups, while the earlier
    // record stays in the list until destruction.
    slot.first->second = record.release();
    return *this;
}

const char* PrivateOwners::operator[](Tag tag) const {
    // Masking off the low byte leads from an element to its block: (0009,1023) looks up 0x1000.
    const auto found = latest.find(Uint32(tag.getGroup()) << 16 | (tag.getElement() & 0xFF00));
    return found == latest.end() ? nullptr : found->second->getOwner();
}

// ---- dictionary ----

ElementDictionary::ElementDictionary() : CurrentOwners(new PrivateOwners) { ++ElementDictionaryReferenceCount; }

ElementDictionary::~ElementDictionary() {
    QX_ASSERT(CurrentOwners);
    delete CurrentOwners;
    const int before = ElementDictionaryReferenceCount--;
    QX_ASSERT(before > 0);
    (void)before;
}

int ElementDictionary::getReferenceCount() { return ElementDictionaryReferenceCount; }

const ElementDictionaryTableEntry* ElementDictionary::operator[](Tag tag) const {
    const ElementDictionaryTableEntry* row = nullptr;
    if (tag.isPrivateGroup()) {
        const char* owner = (*CurrentOwners)[tag];
        if (owner) {
            // For (0009,1023) the row is sought as (0009,0023) with block 0x10, then with block 0,
            // which serves rows not tied to a particular block.
            const Tag low(tag.getGroup(), Uint16(tag.getElement() & 0xFF));
            row = privateRow(low, owner, Uint16(tag.getElement() >> 8));
            if (!row) row = privateRow(low, owner, 0);
        }
    } else {
        const Tag base = tag.getRepeatingBase();
        // A module row takes precedence in this view, and the public table fills in for tags the
        // module table lacks.
        if (View == DictionaryView::ModuleTables) row = moduleRow(base);
        if (!row) row = publicRow(base);
    }
    // A group length element without a row of its own, in private groups too, is described by the
    // row of (0000,0000).
    if (!row && tag.getElement() == 0x0000) row = publicRow(Tag(0x0000, 0x0000));
    return row;
}

const ElementDictionaryTableEntry* ElementDictionary::operator[](const char* keyword) const {
    if (!keyword) return nullptr;
    if (View == DictionaryView::Reader) return keywordRow(keyword);
    if (const ElementDictionaryTableEntry* row = moduleRow(keyword)) return row;
    const ElementDictionaryTableEntry* row = keywordRow(keyword);
    // Outside the Reader view, a public keyword is refused when its tag has a module row, since
    // that row's own keyword stands for the tag.
    return row && moduleRow(Tag(row->Group, row->Element)) ? nullptr : row;
}

// Returns the view that was set, so that a caller can restore it afterwards.
DictionaryView ElementDictionary::setView(DictionaryView view) {
    const DictionaryView previous = View;
    View = view;
    return previous;
}

// Gets both texts with a single lookup; both are null when the tag has no row.
void ElementDictionary::describe(Tag tag, const char*& vr, const char*& description) const {
    const ElementDictionaryTableEntry* row = (*this)[tag];
    vr = row ? row->ValueRepresentation : nullptr;
    description = row ? row->Description : nullptr;
}

const char* ElementDictionary::getValueRepresentation(Tag tag) const {
    const ElementDictionaryTableEntry* row = (*this)[tag];
    return row ? row->ValueRepresentation : nullptr;
}

// 0 means that no row was found.
Uint16 ElementDictionary::getValueMultiplicityMinimum(Tag tag) const {
    const ElementDictionaryTableEntry* row = (*this)[tag];
    return row ? row->ValueMultiplicityMinimum : 0;
}

Uint16 ElementDictionary::getValueMultiplicityMaximum(Tag tag) const {
    const ElementDictionaryTableEntry* row = (*this)[tag];
    return row ? row->ValueMultiplicityMaximum : 0;
}

const char* ElementDictionary::getDescription(Tag tag) const {
    const ElementDictionaryTableEntry* row = (*this)[tag];
    return row ? row->Description : nullptr;
}

const char* ElementDictionary::getKeyword(Tag tag) const {
    const ElementDictionaryTableEntry* row = (*this)[tag];
    return row ? row->Keyword : nullptr;
}

// On failure tr keeps its former value.
bool ElementDictionary::getTag(const char* keyword, Tag& tr) const {
    const ElementDictionaryTableEntry* row = (*this)[keyword];
    if (!row) return false;
    tr = Tag(row->Group, row->Element);
    return true;
}

// t is the element that holds the owner's name, such as (0009,0010), not an element of the block
// it reserves. The owner must be neither null nor empty.
void ElementDictionary::addOwner(Tag t, const char* owner) {
    QX_ASSERT(owner);
    QX_ASSERT(*owner);
    QX_ASSERT(CurrentOwners);
    *CurrentOwners += TagAndOwnerAndBlock(t, owner, 0);
}
