// The attribute store: entries in blocks of bytes, held values made into
// attributes when asked for.
//
// An entry is a kind byte, then for an attribute its pointer at the next
// multiple of a pointer's alignment (so that a leak checker, which looks for
// aligned pointers only, sees the attribute as owned), and for held
// bytes the tag's distance from the entry before (the whole tag first in a
// block), the byte offset's signed distance from the held entry before (zero
// first in a block), the length and the bytes. The kind byte's top bit marks
// held bytes whose attribute was made; the block lists those attributes.
#include "dicom/attributes/attrstore.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "dicom/attributes/attrfactory.h"
#include "dicom/attributes/otherattr.h"
#include "dicom/attributes/strattr.h"

namespace {

// Entries are added to a block while it holds less than this.
const std::size_t BlockBytes = 4096;
const unsigned char MadeFlag = 0x80;

// Where an attribute entry's pointer starts, the kind byte at at - 1. Blocks'
// bytes start at an address of the allocator's alignment.
constexpr Uint32 kPointerAlign = Uint32(alignof(Attribute*));
Uint32 pointerPlace(std::size_t at) { return Uint32((at + kPointerAlign - 1) / kPointerAlign * kPointerAlign); }

struct KindCode {
    char code[3];
    CompactKind kind;
};

const KindCode textKinds[] = {
    {"AE", CompactKind::AE}, {"AS", CompactKind::AS}, {"CS", CompactKind::CS}, {"DA", CompactKind::DA},
    {"DS", CompactKind::DS}, {"DT", CompactKind::DT}, {"IS", CompactKind::IS}, {"LO", CompactKind::LO},
    {"LT", CompactKind::LT}, {"PN", CompactKind::PN}, {"SH", CompactKind::SH}, {"ST", CompactKind::ST},
    {"TM", CompactKind::TM}, {"UI", CompactKind::UI},
};

void putNumber(std::vector<unsigned char>& out, Uint32 v) {
    while (v >= 0x80) {
        out.push_back(static_cast<unsigned char>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<unsigned char>(v));
}

Uint32 getNumber(const unsigned char* p, Uint32& at) {
    Uint32 v = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned char c = p[at++];
        v |= Uint32(c & 0x7F) << shift;
        if (!(c & 0x80)) return v;
    }
}

// Signed distances, small either way: 0, -1, 1, -2, ...
Uint32 zigzag(Uint32 to, Uint32 from) {
    const Int32 d = Int32(to - from);
    return (Uint32(d) << 1) ^ Uint32(d >> 31);
}
Uint32 unzigzag(Uint32 z, Uint32 from) { return from + ((z >> 1) ^ (0u - (z & 1))); }

}  // namespace

std::size_t AttributeStore::firstBlockNotBefore(Tag tag) const {
    // The blocks' last tags ascend.
    return std::size_t(std::lower_bound(blocks.begin(), blocks.end(), tag,
                                        [](const Block& b, Tag t) { return b.lastTag < t; }) -
                       blocks.begin());
}

CompactKind compactTextKind(const char* vr) {
    if (!vr || !vr[0] || !vr[1]) return CompactKind::None;
    for (const KindCode& k : textKinds)
        if (k.code[0] == vr[0] && k.code[1] == vr[1]) return k.kind;
    return CompactKind::None;
}

Attribute* makeCompactAttribute(CompactKind kind, Tag tag, const unsigned char* bytes, Uint32 length) {
    QX_ASSERT(kind != CompactKind::None && length > 0);
    if (kind == CompactKind::UN) {
        // As a read of the bytes stores them.
        OtherSmallByteValue* a = new UnknownSmallAttribute(tag);
        a->setValue(bytes, length);
        return a;
    }
    Attribute* a = nullptr;
    if (kind == CompactKind::UT) {
        a = new UnlimitedTextAttribute(tag);
    } else {
        for (const KindCode& k : textKinds)
            if (k.kind == kind) a = newAttribute(k.code, tag);
    }
    if (!a) throw std::bad_alloc();
    // A text read adds its bytes, up to the first zero byte, as one text.
    const std::string text(reinterpret_cast<const char*>(bytes), length);
    try {
        a->addValues(text.c_str());
    } catch (...) {
        delete a;
        throw;
    }
    return a;
}

bool AttributeStore::Block::materialized(Uint32 at) const { return (bytes[at] & MadeFlag) != 0; }

Attribute* AttributeStore::Block::madeAt(Uint32 at) const {
    auto it = std::lower_bound(made.begin(), made.end(), at,
                               [](const std::pair<Uint32, Attribute*>& m, Uint32 a) { return m.first < a; });
    QX_ASSERT(it != made.end() && it->first == at);
    return it->second;
}

AttributeStore::~AttributeStore() { clear(); }

void AttributeStore::clear() {
    // Without allocating: it runs in the destructor.
    for (const Block& b : blocks) {
        Cursor c;
        while (c.at < b.bytes.size()) {
            decode(b, c);
            delete c.entry.attribute;
            c.previousTag = c.entry.tag;
            if (c.entry.kind != CompactKind::None) c.previousOffset = c.entry.offset;
            c.at = c.next;
        }
    }
    blocks.clear();
}

void AttributeStore::decode(const Block& b, Cursor& c) {
    const unsigned char* p = b.bytes.data();
    Uint32 at = c.at;
    const unsigned char k = p[at++];
    Entry& e = c.entry;
    e.kind = CompactKind(k & ~MadeFlag);
    if (e.kind == CompactKind::None) {
        at = pointerPlace(at);
        std::memcpy(&e.attribute, p + at, sizeof e.attribute);
        at += Uint32(sizeof e.attribute);
        e.tag = e.attribute->getTag();
        e.bytes = nullptr;
        e.length = 0;
        e.offset = 0;
    } else {
        e.tag = Tag(c.previousTag.value() + getNumber(p, at));
        e.offset = unzigzag(getNumber(p, at), c.previousOffset);
        e.length = getNumber(p, at);
        e.bytes = p + at;
        at += e.length;
        e.attribute = (k & MadeFlag) ? b.madeAt(c.at) : nullptr;
    }
    c.next = at;
}

bool AttributeStore::first(Cursor& c) const {
    c = Cursor();
    if (blocks.empty()) return false;
    decode(blocks[c.block], c);
    c.valid = true;
    return true;
}

bool AttributeStore::advance(Cursor& c) const {
    if (!c.valid) return false;
    c.previousTag = c.entry.tag;
    if (c.entry.kind != CompactKind::None) c.previousOffset = c.entry.offset;
    c.at = c.next;
    if (c.at >= blocks[c.block].bytes.size()) {
        if (++c.block >= blocks.size()) {
            c.valid = false;
            return false;
        }
        c.at = 0;
        c.previousTag = Tag();
        c.previousOffset = 0;
    }
    decode(blocks[c.block], c);
    return true;
}

Attribute* AttributeStore::attributeAt(Cursor& c) {
    if (!c.valid) return nullptr;
    Entry& e = c.entry;
    if (e.attribute) return e.attribute;
    Block& b = blocks[c.block];
    // Made since this cursor decoded it (by a lookup or another iterator).
    if (b.materialized(c.at)) return e.attribute = b.madeAt(c.at);
    Attribute* a = makeCompactAttribute(e.kind, e.tag, e.bytes, e.length);
    a->setByteOffset(e.offset);
    auto it = std::lower_bound(b.made.begin(), b.made.end(), c.at,
                               [](const std::pair<Uint32, Attribute*>& m, Uint32 at) { return m.first < at; });
    try {
        b.made.insert(it, std::make_pair(c.at, a));
    } catch (...) {
        delete a;
        throw;
    }
    b.bytes[c.at] |= MadeFlag;
    e.attribute = a;
    return a;
}

void AttributeStore::encode(Block& b, const Entry& e, bool firstInBlock) {
    const Tag previousTag = firstInBlock ? Tag() : b.lastTag;
    if (e.kind == CompactKind::None || e.attribute) {
        b.bytes.resize(pointerPlace(b.bytes.size() + 1), 0);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(&e.attribute);
        b.bytes.insert(b.bytes.end(), p, p + sizeof e.attribute);
    } else {
        const Uint32 previousOffset = firstInBlock ? 0 : b.lastOffset;
        b.bytes.push_back(static_cast<unsigned char>(e.kind));
        putNumber(b.bytes, e.tag.value() - previousTag.value());
        putNumber(b.bytes, zigzag(e.offset, previousOffset));
        putNumber(b.bytes, e.length);
        b.bytes.insert(b.bytes.end(), e.bytes, e.bytes + e.length);
        b.lastOffset = e.offset;
    }
    if (firstInBlock) {
        b.firstTag = e.tag;
        if (e.kind == CompactKind::None || e.attribute) b.lastOffset = 0;
    }
    b.lastTag = e.tag;
}

void AttributeStore::append(const Entry& e) {
    // Room first: a failed allocation leaves the store as it was.
    const std::size_t most =
        1 + 15 + (e.kind == CompactKind::None || e.attribute ? kPointerAlign - 1 + sizeof e.attribute : e.length);
    if (blocks.empty() || blocks.back().bytes.size() >= BlockBytes) {
        Block b;
        // Blocks after the first are filled, most likely; the first is
        // that of most of a sequence's small items.
        b.bytes.reserve(blocks.empty() ? std::max<std::size_t>(64, most) : BlockBytes + most);
        encode(b, e, true);
        blocks.push_back(std::move(b));
        return;
    }
    Block& last = blocks.back();
    if (last.bytes.capacity() - last.bytes.size() < most)
        last.bytes.reserve(std::min(2 * last.bytes.size(), BlockBytes) + most);
    encode(last, e, false);
}

void AttributeStore::entriesOf(const Block& b, std::vector<Entry>& out) {
    Cursor c;
    const std::size_t size = b.bytes.size();
    while (c.at < size) {
        decode(b, c);
        out.push_back(c.entry);
        c.previousTag = c.entry.tag;
        if (c.entry.kind != CompactKind::None) c.previousOffset = c.entry.offset;
        c.at = c.next;
    }
}

std::size_t AttributeStore::rebuild(std::size_t i, const std::vector<Entry>& entries) {
    // The entries' bytes lie in the old block: it stays until the new ones are
    // made. Whatever fails to be had leaves the store as it was.
    std::vector<Block> made;
    for (const Entry& e : entries) {
        const bool start = made.empty() || made.back().bytes.size() >= BlockBytes;
        if (start) made.emplace_back();
        encode(made.back(), e, start);
    }
    for (Block& b : made) b.bytes.shrink_to_fit();
    if (made.size() > 1) blocks.reserve(blocks.size() + made.size() - 1);
    // Moving blocks cannot fail from here on.
    if (made.size() == 1) {
        blocks[i] = std::move(made.front());
    } else {
        blocks.erase(blocks.begin() + std::ptrdiff_t(i));
        blocks.insert(blocks.begin() + std::ptrdiff_t(i), std::make_move_iterator(made.begin()),
                      std::make_move_iterator(made.end()));
    }
    return made.size();
}

void AttributeStore::insert(const Entry& e) {
    if (blocks.empty() || blocks.back().lastTag < e.tag) {
        append(e);
        return;
    }
    // The block of the first entry whose tag is not less than e's.
    const std::size_t i = firstBlockNotBefore(e.tag);
    if (insertInPlace(i, e)) return;
    std::vector<Entry> entries;
    entriesOf(blocks[i], entries);
    auto at = std::find_if(entries.begin(), entries.end(), [&](const Entry& x) { return !(x.tag < e.tag); });
    entries.insert(at, e);
    rebuild(i, entries);
}

bool AttributeStore::insertInPlace(std::size_t i, const Entry& e) {
    Block& b = blocks[i];
    if (e.kind != CompactKind::None || b.bytes.size() >= BlockBytes) return false;
    Cursor c;
    for (;;) {
        decode(b, c);
        if (!(c.entry.tag < e.tag)) break;
        c.previousTag = c.entry.tag;
        if (c.entry.kind != CompactKind::None) c.previousOffset = c.entry.offset;
        c.at = c.next;
        QX_ASSERT(c.at < b.bytes.size());  // the block's last tag is not less
    }
    // Before an attribute entry at a pointer boundary the new entry is its
    // kind byte, its padding and its pointer, and each entry after it moves
    // by whole pointer places: none of their bytes change. Before held
    // bytes, whose tag counts from the entry before, the block is rewritten.
    if (c.at % kPointerAlign != 0 || c.entry.kind != CompactKind::None) return false;
    constexpr Uint32 size = kPointerAlign + Uint32(sizeof(Attribute*));
    static_assert(size % kPointerAlign == 0, "entries after it keep their places' alignment");
    unsigned char entry[size] = {};
    std::memcpy(entry + kPointerAlign, &e.attribute, sizeof e.attribute);
    b.bytes.insert(b.bytes.begin() + std::ptrdiff_t(c.at), entry, entry + size);  // a failure changes nothing
    for (std::pair<Uint32, Attribute*>& m : b.made)
        if (m.first >= c.at) m.first += size;
    if (c.at == 0) b.firstTag = e.tag;
    return true;
}

void AttributeStore::add(Attribute* p) {
    QX_ASSERT(p);
    Entry e;
    e.tag = p->getTag();
    e.attribute = p;
    insert(e);
}

bool AttributeStore::addHeld(Tag tag, CompactKind kind, Uint32 offset, const unsigned char* bytes, Uint32 length) {
    QX_ASSERT(kind != CompactKind::None && length > 0 && length <= MaxHeldLength);
    if (!blocks.empty() && !(blocks.back().lastTag < tag)) return false;
    Entry e;
    e.tag = tag;
    e.kind = kind;
    e.offset = offset;
    e.bytes = bytes;
    e.length = length;
    append(e);
    return true;
}

bool AttributeStore::locate(Tag tag, Cursor& c) const {
    const std::size_t i = firstBlockNotBefore(tag);
    if (i == blocks.size() || tag < blocks[i].firstTag) return false;  // ascending: none can match
    c = Cursor();
    c.block = i;
    c.valid = true;
    for (;;) {
        decode(blocks[i], c);
        if (c.entry.tag == tag) return true;
        if (tag < c.entry.tag) return false;
        c.previousTag = c.entry.tag;
        if (c.entry.kind != CompactKind::None) c.previousOffset = c.entry.offset;
        c.at = c.next;
        QX_ASSERT(c.at < blocks[i].bytes.size());  // the block's last tag is not less
    }
}

Attribute* AttributeStore::find(Tag tag) {
    Cursor c;
    return locate(tag, c) ? attributeAt(c) : nullptr;
}

void AttributeStore::remove(Tag tag, Attribute* keep) {
    Cursor c;
    if (!locate(tag, c)) return;  // nothing to rewrite
    std::vector<Entry> entries, kept;
    std::size_t i = c.block;
    while (i < blocks.size() && !(tag < blocks[i].firstTag)) {
        entries.clear();
        kept.clear();
        entriesOf(blocks[i], entries);
        for (const Entry& e : entries)
            if (e.tag != tag) kept.push_back(e);
        if (kept.size() == entries.size()) return;  // none of that tag: none further on
        i += rebuild(i, kept);
        // Deleted once out of the store.
        for (const Entry& e : entries)
            if (e.tag == tag && e.attribute != keep) delete e.attribute;
    }
}

void AttributeStore::removeTagsOf(AttributeStore& other) {
    QX_ASSERT(&other != this);
    Cursor c;
    for (bool more = other.first(c); more; more = other.advance(c)) remove(c.entry.tag, nullptr);
}

void AttributeStore::takeFrom(AttributeStore& other) {
    QX_ASSERT(&other != this);
    // The held bytes stay in the blocks taken until copied here.
    std::vector<Block> taken;
    taken.swap(other.blocks);
    std::vector<Entry> entries;
    for (const Block& b : taken) {
        entries.clear();
        entriesOf(b, entries);
        for (const Entry& e : entries) {
            remove(e.tag, nullptr);
            insert(e);
        }
    }
}
