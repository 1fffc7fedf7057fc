// The data element dictionary: lookups by tag, keyword and private owner and block.
#include "dicom/attributes/dictionary.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace {

const Uint32 IndexBuckets = 791;

Uint32 hashTag(Tag t) { return (Uint32(t.getGroup()) << 4) | t.getElement(); }

// At most the first 10 characters; each taken as a signed byte.
Uint32 hashText(const char* s) {
    Uint32 h = 0;
    if (!s) return 0;
    for (int i = 0; i < 10 && s[i]; ++i) h = (h << 4) | Uint32(Int32(static_cast<signed char>(s[i])));
    return h;
}

bool sameText(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

char* copyText(const char* s) {
    if (!s) s = "";
    const size_t n = std::strlen(s) + 1;
    char* p = new char[n];
    std::memcpy(p, s, n);
    return p;
}

// Index keys refer to texts of the constant table (or of the caller, while a
// lookup runs), so that neither building nor looking up copies texts.
struct HashKeyTag {
    Tag tag;
    bool operator==(const HashKeyTag& k) const { return tag == k.tag; }
};

struct HashKeyString {
    const char* string;
    bool operator==(const HashKeyString& k) const { return sameText(string, k.string); }
};

struct HashKeyTagAndOwnerAndBlock {
    Tag tag;
    const char* owner;
    Uint16 block;
    bool operator==(const HashKeyTagAndOwnerAndBlock& k) const {
        return tag == k.tag && sameText(owner, k.owner) && block == k.block;
    }
};

template <class K>
struct IndexEntry {
    K key;
    Uint32 index;
    bool operator==(const IndexEntry& e) const { return key == e.key && index == e.index; }
};

using IndexEntryTag = IndexEntry<HashKeyTag>;
using IndexEntryString = IndexEntry<HashKeyString>;
using IndexEntryTagAndOwnerAndBlock = IndexEntry<HashKeyTagAndOwnerAndBlock>;

class IndexEntryTagList : public SimpleList<IndexEntryTag> {};
class IndexEntryStringList : public SimpleList<IndexEntryString> {};
class IndexEntryTagAndOwnerAndBlockList : public SimpleList<IndexEntryTagAndOwnerAndBlock> {};

class IndexByTag
    : public OpenHashTable<IndexEntryTag, HashKeyTag, IndexEntryTagList, SimpleListIterator<IndexEntryTag>> {
public:
    IndexByTag() : OpenHashTable(IndexBuckets) {}
    Uint32 hash(HashKeyTag k, Uint32 size) override { return hashTag(k.tag) % size; }
    HashKeyTag key(IndexEntryTag e) override { return e.key; }
};

class IndexByString : public OpenHashTable<IndexEntryString, HashKeyString, IndexEntryStringList,
                                           SimpleListIterator<IndexEntryString>> {
public:
    IndexByString() : OpenHashTable(IndexBuckets) {}
    Uint32 hash(HashKeyString k, Uint32 size) override { return hashText(k.string) % size; }
    HashKeyString key(IndexEntryString e) override { return e.key; }
};

class IndexByTagAndOwnerAndBlock
    : public OpenHashTable<IndexEntryTagAndOwnerAndBlock, HashKeyTagAndOwnerAndBlock,
                           IndexEntryTagAndOwnerAndBlockList, SimpleListIterator<IndexEntryTagAndOwnerAndBlock>> {
public:
    IndexByTagAndOwnerAndBlock() : OpenHashTable(IndexBuckets) {}
    Uint32 hash(HashKeyTagAndOwnerAndBlock k, Uint32 size) override {
        return (hashTag(k.tag) + hashText(k.owner) + k.block) % size;
    }
    HashKeyTagAndOwnerAndBlock key(IndexEntryTagAndOwnerAndBlock e) override { return e.key; }
};

// Shared by all dictionaries of the process; built by the first, freed by the
// last. The mutex orders construction and destruction across threads; a
// lookup runs on a live dictionary, so the indexes exist while it runs.
int ElementDictionaryReferenceCount = 0;
const ElementDictionaryTableEntry* Table = nullptr;
IndexByString* StringIndex = nullptr;
IndexByTag* TagIndex = nullptr;
IndexByTagAndOwnerAndBlock* TagAndOwnerAndBlockIndex = nullptr;

std::mutex& sharedIndexLock() {
    static std::mutex lock;
    return lock;
}

// All the indexes or, when memory runs out (std::bad_alloc), none.
void buildIndexes() {
    std::unique_ptr<IndexByString> strings(new IndexByString);
    std::unique_ptr<IndexByTag> tags(new IndexByTag);
    std::unique_ptr<IndexByTagAndOwnerAndBlock> owned(new IndexByTagAndOwnerAndBlock);
    const ElementDictionaryTableEntry* table = ElementDictionaryTable;
    for (Uint32 n = 0; table[n].Keyword; ++n) {
        const ElementDictionaryTableEntry& row = table[n];
        const Tag t(row.Group, row.Element);
        if (t.isPrivateGroup()) {
            *owned += IndexEntryTagAndOwnerAndBlock{{t, row.Owner, row.PrivateBlock}, n};
        } else {
            *strings += IndexEntryString{{row.Keyword}, n};
            *tags += IndexEntryTag{{t}, n};
        }
    }
    Table = table;
    StringIndex = strings.release();
    TagIndex = tags.release();
    TagAndOwnerAndBlockIndex = owned.release();
}

void freeIndexes() {
    QX_ASSERT(StringIndex);
    QX_ASSERT(TagIndex);
    QX_ASSERT(TagAndOwnerAndBlockIndex);
    delete StringIndex;
    delete TagIndex;
    delete TagAndOwnerAndBlockIndex;
    StringIndex = nullptr;
    TagIndex = nullptr;
    TagAndOwnerAndBlockIndex = nullptr;
    Table = nullptr;
}

// The module table's row of a public tag or keyword; the table is a handful
// of rows, searched in order.
const ElementDictionaryTableEntry* moduleRow(Tag tag) {
    for (const ElementDictionaryTableEntry* r = ElementDictionaryModuleTable; r->Keyword; ++r)
        if (Tag(r->Group, r->Element) == tag) return r;
    return nullptr;
}

const ElementDictionaryTableEntry* moduleRow(const char* keyword) {
    for (const ElementDictionaryTableEntry* r = ElementDictionaryModuleTable; r->Keyword; ++r)
        if (std::strcmp(r->Keyword, keyword) == 0) return r;
    return nullptr;
}

const ElementDictionaryTableEntry* rowOf(const IndexEntryTag* e) { return e ? &Table[e->index] : nullptr; }
const ElementDictionaryTableEntry* rowOf(const IndexEntryString* e) { return e ? &Table[e->index] : nullptr; }
const ElementDictionaryTableEntry* rowOf(const IndexEntryTagAndOwnerAndBlock* e) {
    return e ? &Table[e->index] : nullptr;
}

}  // namespace

// ---- owner records ----

TagAndOwnerAndBlock::TagAndOwnerAndBlock(Tag t, const char* o, Uint16 b) : tag(t), owner(copyText(o)), block(b) {}

TagAndOwnerAndBlock::TagAndOwnerAndBlock(const TagAndOwnerAndBlock& other)
    : tag(other.tag), owner(copyText(other.owner)), block(other.block) {}

TagAndOwnerAndBlock& TagAndOwnerAndBlock::operator=(const TagAndOwnerAndBlock& other) {
    if (this != &other) {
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

PrivateOwners::~PrivateOwners() {
    for (SimpleListEntry<TagAndOwnerAndBlock*>* p = head; p; p = p->next) delete p->item;
}

PrivateOwners& PrivateOwners::operator+=(const TagAndOwnerAndBlock& to) {
    const Tag t = to.getTag();
    SimpleList<TagAndOwnerAndBlock*>::operator+=(
        new TagAndOwnerAndBlock(Tag(t.getGroup(), Uint16(t.getElement() << 8)), to.getOwner(), 0));
    return *this;
}

const char* PrivateOwners::operator[](Tag tag) const {
    const Uint16 blockElement = Uint16(tag.getElement() & 0xFF00);
    for (SimpleListEntry<TagAndOwnerAndBlock*>* p = head; p; p = p->next) {
        const Tag t = p->item->getTag();
        if (t.getGroup() == tag.getGroup() && t.getElement() == blockElement) return p->item->getOwner();
    }
    return nullptr;
}

// ---- dictionary ----

ElementDictionary::ElementDictionary() : CurrentOwners(nullptr) {
    std::unique_ptr<PrivateOwners> owners(new PrivateOwners);
    {
        // Counted only once the indexes are there.
        std::lock_guard<std::mutex> guard(sharedIndexLock());
        if (ElementDictionaryReferenceCount == 0) buildIndexes();
        ++ElementDictionaryReferenceCount;
    }
    CurrentOwners = owners.release();
}

ElementDictionary::~ElementDictionary() {
    QX_ASSERT(CurrentOwners);
    delete CurrentOwners;
    std::lock_guard<std::mutex> guard(sharedIndexLock());
    QX_ASSERT(ElementDictionaryReferenceCount > 0);
    if (--ElementDictionaryReferenceCount == 0) freeIndexes();
}

int ElementDictionary::getReferenceCount() {
    std::lock_guard<std::mutex> guard(sharedIndexLock());
    return ElementDictionaryReferenceCount;
}

const ElementDictionaryTableEntry* ElementDictionary::operator[](Tag tag) const {
    const ElementDictionaryTableEntry* row = nullptr;
    if (tag.isPrivateGroup()) {
        const char* owner = (*CurrentOwners)[tag];
        if (owner) {
            const Tag low(tag.getGroup(), Uint16(tag.getElement() & 0xFF));
            row = rowOf((*TagAndOwnerAndBlockIndex)[{low, owner, Uint16(tag.getElement() >> 8)}]);
            if (!row) row = rowOf((*TagAndOwnerAndBlockIndex)[{low, owner, 0}]);
        }
    } else {
        const Tag base = tag.getRepeatingBase();
        if (View == DictionaryView::ModuleTables) row = moduleRow(base);
        if (!row) row = rowOf((*TagIndex)[{base}]);
    }
    if (!row && tag.getElement() == 0x0000) row = rowOf((*TagIndex)[{Tag(0x0000, 0x0000)}]);
    return row;
}

const ElementDictionaryTableEntry* ElementDictionary::operator[](const char* keyword) const {
    if (!keyword) return nullptr;
    if (View == DictionaryView::Reader) return rowOf((*StringIndex)[{keyword}]);
    if (const ElementDictionaryTableEntry* row = moduleRow(keyword)) return row;
    const ElementDictionaryTableEntry* row = rowOf((*StringIndex)[{keyword}]);
    return row && moduleRow(Tag(row->Group, row->Element)) ? nullptr : row;
}

DictionaryView ElementDictionary::setView(DictionaryView view) {
    const DictionaryView previous = View;
    View = view;
    return previous;
}

void ElementDictionary::describe(Tag tag, const char*& vr, const char*& description) const {
    const ElementDictionaryTableEntry* row = (*this)[tag];
    vr = row ? row->ValueRepresentation : nullptr;
    description = row ? row->Description : nullptr;
}

const char* ElementDictionary::getValueRepresentation(Tag tag) const {
    const ElementDictionaryTableEntry* row = (*this)[tag];
    return row ? row->ValueRepresentation : nullptr;
}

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

bool ElementDictionary::getTag(const char* keyword, Tag& tr) const {
    const ElementDictionaryTableEntry* row = (*this)[keyword];
    if (!row) return false;
    tr = Tag(row->Group, row->Element);
    return true;
}

void ElementDictionary::addOwner(Tag t, const char* owner) {
    QX_ASSERT(owner);
    QX_ASSERT(*owner);
    QX_ASSERT(CurrentOwners);
    *CurrentOwners += TagAndOwnerAndBlock(t, owner, 0);
}
