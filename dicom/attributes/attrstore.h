// The storage of an attribute list: its entries in ascending tag order, in
// blocks of bytes. An entry is an attribute that the store owns, or the value
// bytes of a small text or unknown element as the dataset reader read them,
// made into its attribute when first asked for and owned from then on. A
// large list so costs little more than its elements' bytes.
#ifndef DICOM_ATTRIBUTES_ATTRSTORE_H
#define DICOM_ATTRIBUTES_ATTRSTORE_H

#include <cstddef>
#include <utility>
#include <vector>

#include "dicom/attributes/attribute.h"
#include "dicom/attributes/tag.h"
#include "platform/qxbase.h"

// The attribute classes whose elements a store may hold as value bytes: the
// factory's text classes, the unlimited text and the small unknown value.
enum class CompactKind : unsigned char { None, AE, AS, CS, DA, DS, DT, IS, LO, LT, PN, SH, ST, TM, UI, UT, UN };

// The kind of the factory's class for that VR code; None for a code whose
// class is not a text one.
CompactKind compactTextKind(const char* vr);

// The attribute that a read of these value bytes (length > 0) makes, of the
// class of that kind; owned by the caller. Throws std::bad_alloc.
Attribute* makeCompactAttribute(CompactKind kind, Tag tag, const unsigned char* bytes, Uint32 length);

class AttributeStore {
public:
    // Values held as bytes are at most this long; longer ones stay attributes.
    static const Uint32 MaxHeldLength = 256;

    // One entry as decoded.
    struct Entry {
        Tag tag;
        CompactKind kind = CompactKind::None;  // None: an attribute entry
        Attribute* attribute = nullptr;        // null while held bytes are not made into one
        Uint32 offset = 0;                     // the byte offset of held bytes
        const unsigned char* bytes = nullptr;
        Uint32 length = 0;
    };

    // A place in the store, valid while no entry is added or removed (making
    // an attribute of held bytes changes no place).
    struct Cursor {
        std::size_t block = 0;
        Uint32 at = 0;    // the entry's first byte in its block
        Uint32 next = 0;  // the next entry's
        Tag previousTag;  // what the entry's deltas are from
        Uint32 previousOffset = 0;
        bool valid = false;
        Entry entry;
    };

    AttributeStore() = default;
    AttributeStore(const AttributeStore&) = delete;
    AttributeStore& operator=(const AttributeStore&) = delete;
    ~AttributeStore();  // deletes every attribute held

    bool empty() const { return blocks.empty(); }

    // Inserts p (owned from now on) before the first entry whose tag is not
    // less than p's.
    void add(Attribute* p);
    // Appends an element's value bytes, of a kind other than None and a length
    // from 1 to MaxHeldLength, at the end; false, with nothing added, when an
    // entry of that tag or a later one is there already.
    bool addHeld(Tag tag, CompactKind kind, Uint32 offset, const unsigned char* bytes, Uint32 length);
    // The first entry of that tag, made into its attribute; null when none.
    Attribute* find(Tag tag);
    // Takes out every entry of that tag and deletes its attribute, except keep.
    void remove(Tag tag, Attribute* keep);
    // Deletes every entry.
    void clear();
    // Removes every tag that other holds (other unchanged; not this store).
    void removeTagsOf(AttributeStore& other);
    // Moves other's entries here in their order, each replacing those of its
    // tag here; other is left empty (not this store).
    void takeFrom(AttributeStore& other);

    // The first entry; false when there is none.
    bool first(Cursor& c) const;
    // The entry after c's; false at the end.
    bool advance(Cursor& c) const;
    // The attribute of c's entry, made of its bytes when it was held so.
    Attribute* attributeAt(Cursor& c);

private:
    struct Block {
        std::vector<unsigned char> bytes;
        // The attributes made of held entries, by the entry's first byte.
        std::vector<std::pair<Uint32, Attribute*>> made;
        Tag firstTag, lastTag;
        Uint32 lastOffset = 0;  // the offset of the last held entry, what the next one's is from
        bool materialized(Uint32 at) const;
        Attribute* madeAt(Uint32 at) const;
    };
    std::vector<Block> blocks;

    // Decodes the entry at c.at of b into c.entry; c.next past it.
    static void decode(const Block& b, Cursor& c);
    // The first block whose last tag is not less than tag (the count when none).
    std::size_t firstBlockNotBefore(Tag tag) const;
    // Appends e as the last entry of the store.
    void append(const Entry& e);
    // Rewrites block i from entries: held entries whose attribute was made
    // become attribute entries. The count of blocks that replace it.
    std::size_t rebuild(std::size_t i, const std::vector<Entry>& entries);
    // The entries of b, in order.
    static void entriesOf(const Block& b, std::vector<Entry>& out);
    // Adds e at its place in tag order, before entries of its tag.
    void insert(const Entry& e);
    // The same for an attribute entry into block i (that of its place),
    // without rewriting the block where no other entry's bytes change;
    // false, with nothing changed, where the block must be rewritten.
    bool insertInPlace(std::size_t i, const Entry& e);
    // A cursor on the first entry of that tag; false where there is none.
    bool locate(Tag tag, Cursor& c) const;
    static void encode(Block& b, const Entry& e, bool firstInBlock);
};

#endif  // DICOM_ATTRIBUTES_ATTRSTORE_H
