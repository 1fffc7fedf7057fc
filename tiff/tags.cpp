// Listing, reading and changing the tag entries of one page.
#include <cstring>
#include <vector>

#include "tiff/byteops.h"
#include "tiff/chain.h"
#include "tiff/owned.h"
#include "tiff/pages.h"
#include "tiff/workcopy.h"

namespace {

bool isTextTag(Uint16 tag) {
    switch (tag) {
        case 269: case 270: case 271: case 272: case 285:
        case 305: case 306: case 315: case 316: case 33432: return true;
        default: return false;
    }
}

// Type 13 (IFD) too, whose values are offsets of 4 bytes.
Uint32 typeSize(Uint16 type) { return type == 13 ? 4 : TifTypeBytes(type); }

struct Entry {
    Uint32 position;  // of its 12 bytes
    Uint16 tag, type;
    Uint32 count;
    BYTE field[4];
};

// The output and the entries of page `page` (none when it does not exist);
// closed with it, also when the reading of the entries throws.
struct TagOutput {
    TTIF& engine;
    OwnedStream stream;
    MemStream* s;
    Chain chain;
    std::vector<Entry> entries;
    bool open = false;

    TagOutput(TTIF& e, const char* fileName, int page, Uint32 flags)
        : engine(e), stream(e, OpenExisting(e, fileName, flags)), s(stream.get()) {
        if (!s) return;
        open = true;
        if (!ReadChain(engine, s, chain)) return;
        int index = chain.pageIndex(page);
        if (index < 0) return;
        const ChainIfd& ifd = chain.ifds[size_t(index)];
        std::vector<BYTE> raw(size_t(ifd.entries) * 12);
        if (raw.empty() || !ChainReadAt(engine, s, ifd.offset + 2, raw.data(), Uint32(raw.size()))) return;
        for (Uint32 i = 0; i < ifd.entries; ++i) {
            const BYTE* p = &raw[size_t(i) * 12];
            Entry en;
            en.position = ifd.offset + 2 + 12 * i;
            en.tag = ChainGet16(p, chain.motorola);
            en.type = ChainGet16(p + 2, chain.motorola);
            en.count = ChainGet32(p + 4, chain.motorola);
            std::memcpy(en.field, p + 8, 4);
            entries.push_back(en);
        }
    }

    Uint32 offsetOf(const Entry& e) const { return ChainGet32(e.field, chain.motorola); }

    // The entry's value as the tag operations give it.
    Int32 value(const Entry& e) {
        bool m = chain.motorola;
        if ((e.tag == 282 || e.tag == 283) && e.type == 5) {
            BYTE r[8];
            if (ChainReadAt(engine, s, offsetOf(e), r, 8)) {
                Uint32 num = ChainGet32(r, m), den = ChainGet32(r + 4, m);
                return Int32(den ? num / den : num);
            }
        }
        if (!m) return Int32(ChainGet32(e.field, false));
        if (e.type == 1) return e.field[0];
        if (e.type == 3 || e.type == 2) return Int32(ChainGet16(e.field, true));
        return Int32(ChainGet32(e.field, true));
    }

    // A new locked zero-filled block holding the entry's text; null without
    // memory or when the text does not lie within the output.
    BYTE* text(const Entry& e) {
        OwnedBlock h(GlobalAlloc(GHND, e.count));
        BYTE* p = h ? static_cast<BYTE*>(GlobalLock(h.get())) : nullptr;
        if (!p || !ChainReadAt(engine, s, offsetOf(e), p, e.count)) return nullptr;
        h.release();
        return p;
    }
};

}  // namespace

Int16 TifEnumTags(TTIF& engine, const char* fileName, Int16 page, Int32 userValue, TifTagProc tagProc) {
    TagOutput out(engine, fileName, page, 0);
    if (!out.open || engine.readFailed) return kTifFailed;
    if (!tagProc) return kTifOk;
    // Every value is read before the first call, so that a failed read
    // fails the listing before the callback has seen any of it.
    struct Call {
        const Entry* entry;
        Int32 value;
        BYTE* text;
    };
    // The texts are the listing's until the callback has them: those not
    // handed over are freed however the listing ends.
    struct Calls {
        std::vector<Call> list;
        size_t handed = 0;
        ~Calls() {
            for (size_t i = handed; i < list.size(); ++i) {
                if (!list[i].text) continue;
                HGLOBAL h = GlobalHandle(list[i].text);
                GlobalUnlock(h);
                GlobalFree(h);
            }
        }
    } calls;
    calls.list.reserve(out.entries.size());
    for (const Entry& e : out.entries) {
        if (e.count <= 4) {
            calls.list.push_back({&e, out.value(e), nullptr});
        } else if (isTextTag(e.tag)) {
            if (BYTE* text = out.text(e)) calls.list.push_back({&e, Int32(out.offsetOf(e)), text});
        }
    }
    if (engine.readFailed) return kTifFailed;
    // A text block is the callback's to keep or free.
    for (const Call& c : calls.list) {
        ++calls.handed;
        tagProc(c.entry->tag, Uint16(c.entry->count), c.value, c.text, userValue);
    }
    return kTifOk;
}

Int16 TifReadTag(TTIF& engine, const char* fileName, Int16 page, Uint16 tag, Int16* pCount, Int32* pValue,
                 BYTE** ppData) {
    if (pCount) *pCount = -1;
    if (pValue) *pValue = -1;
    TagOutput out(engine, fileName, page, 0);
    if (!out.open || engine.readFailed) return kTifFailed;
    for (const Entry& e : out.entries) {
        if (e.tag != tag) continue;
        if (e.count <= 4) {
            const Int32 value = out.value(e);
            if (engine.readFailed) return kTifFailed;
            if (pValue) *pValue = value;
            if (pCount) *pCount = Int16(e.count);
            return kTifOk;
        }
        if (isTextTag(e.tag)) {
            if (!ppData || !*ppData) return kTifOk;
            BYTE* text = out.text(e);
            if (!text) return kTifFailed;
            *ppData = text;
            if (pValue) *pValue = Int32(out.offsetOf(e));
            if (pCount) *pCount = Int16(e.count);
            return kTifOk;
        }
    }
    return kTifFailed;
}

Int16 TifWriteTag(TTIF& engine, const char* fileName, Int16 page, Uint16 tag, Int32 value) {
    WriterLock lock(engine, fileName);
    if (!lock.held()) return kTifFailed;
    TagOutput out(engine, fileName, page, kOpenReadWrite);
    if (!out.open || engine.readFailed) return kTifFailed;
    bool m = out.chain.motorola;
    for (const Entry& e : out.entries) {
        if (e.tag != tag || e.count > 4) continue;
        Uint32 size = typeSize(e.type);
        if (e.type == 5 || e.type == 10 || uint64_t(size) * e.count > 4) {
            // The values lie elsewhere: the first one changes there; a
            // rational gets both of its numbers, value / 1.
            if (size == 0) return kTifFailed;
            BYTE v[8];
            Uint32 bytes = size;
            if (e.type == 5 || e.type == 10) {
                ChainPut32(v, Uint32(value), m);
                ChainPut32(v + 4, 1, m);
            } else if (size == 2) {
                ChainPut16(v, Uint16(value), m);
            } else if (size == 4) {
                ChainPut32(v, Uint32(value), m);
            } else if (size == 1) {
                v[0] = BYTE(value);
            } else {
                return kTifFailed;
            }
            Uint32 at = out.offsetOf(e);
            if (uint64_t(at) + bytes > out.chain.size) return kTifFailed;
            return ChainWriteAt(engine, out.s, at, v, bytes) ? kTifOk : kTifFailed;
        }
        BYTE field[4] = {0, 0, 0, 0};
        if (!m) {
            ChainPut32(field, Uint32(value), false);
        } else if (e.type == 1) {
            std::memcpy(field, e.field, 4);
            field[0] = BYTE(value);
        } else if (e.type == 2 || e.type == 3) {
            std::memcpy(field, e.field, 4);
            ChainPut16(field, Uint16(value), true);
        } else {
            ChainPut32(field, Uint32(value), true);
        }
        return ChainWriteAt(engine, out.s, e.position + 8, field, 4) ? kTifOk : kTifFailed;
    }
    return kTifFailed;
}

Int16 TifWriteTagString(TTIF& engine, const char* fileName, Int16 page, Uint16 tag, const char* text) {
    WriterLock lock(engine, fileName);
    if (!lock.held()) return kTifFailed;
    TagOutput out(engine, fileName, page, kOpenReadWrite);
    if (!out.open || engine.readFailed) return kTifFailed;
    for (const Entry& e : out.entries) {
        if (e.tag != tag) continue;
        if (!isTextTag(tag) || e.count <= 4) return kTifFailed;
        Uint32 at = out.offsetOf(e);
        if (uint64_t(at) + e.count > out.chain.size) return kTifFailed;
        std::vector<BYTE> buffer;
        try {
            buffer.assign(e.count, 0);
        } catch (...) {
            return kTifFailed;
        }
        // Cut to the room the entry has, its last byte kept for the terminating zero.
        size_t length = text ? std::strlen(text) : 0;
        if (length > e.count - 1) length = e.count - 1;
        if (length) std::memcpy(buffer.data(), text, length);
        return ChainWriteAt(engine, out.s, at, buffer.data(), e.count) ? kTifOk : kTifFailed;
    }
    return kTifFailed;
}
