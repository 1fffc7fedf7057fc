// DICOMDIR record offsets: fixed up to where the records are written.
#include "dicom/dataset/recordoffsets.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "dicom/attributes/attribute.h"
#include "dicom/attributes/tags.h"
#include "dicom/attributes/transfersyntax.h"

namespace {

const Uint32 UndefinedLength = 0xFFFFFFFF;
const Uint32 NoOffset = 0xFFFFFFFF;
constexpr Tag RootOffsetTags[] = {TagRootDirectoryFirstRecord, TagRootDirectoryLastRecord};
constexpr Tag RecordOffsetTags[] = {TagNextDirectoryRecordOffset, TagLowerLevelDirectoryOffset,
                                    TagMRDRDirectoryRecordOffset};

bool isSequence(Attribute* a) { return std::strcmp(a->getVR(), "SQ") == 0; }

// The items of a sequence attribute, in order.
std::vector<AttributeList*> itemsOf(Attribute* sequence) {
    AttributeList** items = nullptr;
    const int n = sequence->getLists(&items);
    std::vector<AttributeList*> v(items, items + (n > 0 ? n : 0));
    delete[] items;
    return v;
}

std::int64_t headerSize(Attribute* a, const TransferSyntax* ts) {
    return ts->isExplicitVR() && hasLongLengthField(a->getVR()) ? 12 : 8;
}

std::int64_t listSize(AttributeList& list, const TransferSyntax* ts);

// Bytes that the attribute takes when written in the syntax, -1 when that
// cannot be counted. Sequences are written with undefined lengths.
std::int64_t writtenSize(Attribute* a, const TransferSyntax* ts) {
    if (isSequence(a)) {
        std::int64_t size = headerSize(a, ts) + 8;
        for (AttributeList* item : itemsOf(a)) {
            const std::int64_t body = listSize(*item, ts);
            if (body < 0) return -1;
            size += 16 + body;
        }
        return size;
    }
    const Uint32 vl = a->getVL();
    if (vl == UndefinedLength) return -1;
    return headerSize(a, ts) + vl;
}

std::int64_t listSize(AttributeList& list, const TransferSyntax* ts) {
    std::int64_t size = 0;
    for (AttributeListIterator i(list); !i; ++i) {
        const std::int64_t s = writtenSize(i(), ts);
        if (s < 0) return -1;
        size += s;
    }
    return size;
}

// Replaces a single UL offset that the map knows by its new value.
void relocate(AttributeList& list, Tag tag, const std::map<Uint32, Uint32>& moved) {
    Attribute* a = list[tag];
    if (!a || std::strcmp(a->getVR(), "UL") != 0 || a->getVM() != 1) return;
    Uint32 old = 0;
    if (!a->getValue(0u, old, 0u) || old == 0) return;
    const auto found = moved.find(old);
    if (found != moved.end()) a->setValue(0u, found->second);
}

}  // namespace

bool relocateDirectoryRecords(AttributeList& list, DicomOutputStream& stream) {
    Attribute* records = list[TagDirectoryRecordSequence];
    if (!records || !isSequence(records)) return true;
    const std::vector<AttributeList*> items = itemsOf(records);

    // Where each record was read: its first attribute follows the item header.
    std::vector<Uint32> oldOffsets;
    for (AttributeList* item : items) {
        AttributeListIterator first(*item);
        if (!first() || first()->getByteOffset() == NoOffset || first()->getByteOffset() < 8) return false;
        oldOffsets.push_back(first()->getByteOffset() - 8);
    }

    const TransferSyntax* dataset = stream.getTransferSyntaxToWriteDataSet();
    const TransferSyntax* meta = stream.haveMetaHeader() ? stream.getTransferSyntaxToWriteMetaHeader() : dataset;
    if (!dataset || !meta) return false;

    // The positions of the records as the list writes itself, in tag order.
    std::int64_t position = stream.haveMetaHeader() ? 132 : 0;
    std::vector<Uint32> newOffsets;
    for (AttributeListIterator i(list); !i; ++i) {
        Attribute* a = i();
        const TransferSyntax* ts = a->getTag().isMetaheaderGroup() ? meta : dataset;
        if (a == records) {
            position += headerSize(a, ts);
            for (AttributeList* item : items) {
                if (position > 0xFFFFFFF0) return false;
                newOffsets.push_back(Uint32(position));
                const std::int64_t body = listSize(*item, ts);
                if (body < 0) return false;
                position += 16 + body;
            }
            break;
        }
        const std::int64_t size = writtenSize(a, ts);
        if (size < 0) return false;
        position += size;
    }
    if (newOffsets.size() != items.size()) return false;

    std::map<Uint32, Uint32> moved;
    for (std::size_t k = 0; k < items.size(); ++k)
        // Two records at one offset cannot both be what an offset means.
        if (!moved.emplace(oldOffsets[k], newOffsets[k]).second) return false;

    for (Tag t : RootOffsetTags) relocate(list, t, moved);
    for (std::size_t k = 0; k < items.size(); ++k) {
        for (Tag t : RecordOffsetTags) relocate(*items[k], t, moved);
        AttributeListIterator first(*items[k]);
        first()->setByteOffset(newOffsets[k] + 8);
    }
    return true;
}
