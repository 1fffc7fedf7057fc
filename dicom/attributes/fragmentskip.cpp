// Passing over encapsulated pixel data by the basic offset table.
#include "dicom/attributes/fragmentskip.h"

#include <cstdint>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/tag.h"
#include "dicom/attributes/tags.h"

namespace {

// Finds where a run of encapsulated items ends without visiting every fragment, and separately
// notes fragments as their headers are read. skipItemsByOffsetTable() remembers the start,
// skipByTable() jumps to the last offset in the table, and walkToDelimiter() covers the rest; on
// failure the stream is cleared and sent back to the start. FragmentNotes builds its list one item
// at a time and drops it when it cannot be completed.
const Uint32 kLargest = 0x7FFFFFFF;

// From the stream's position, the items up to and past the sequence
// delimiter, passed over as the full walk passes over them: any tag, each
// value within the data. False when one is not.
bool walkToDelimiter(DicomInputStream& stream) {
    for (bool first = true;; first = false) {
        Tag t;
        Uint32 vl = 0;
        stream >> t;
        if (!stream.good()) return false;
        stream >> vl;
        if (!stream.good()) return false;
        // The first tag shows whether the table's last offset really led to an item.
        if (first && t != TagItem) return false;
        if (t == TagSequenceDelimitationItem) return true;
        // A length above kLargest, such as 0xFFFFFFFF, would turn negative as an Int32 and move
        // the stream backwards.
        if (vl > kLargest || !stream.hasBytes(vl) || stream.diseek(Int32(vl), 1) == 0xFFFFFFFF) return false;
    }
}

bool skipByTable(DicomInputStream& stream, Uint32 start, Uint32& end) {
    Tag t;
    Uint32 length = 0;
    stream >> t;
    if (!stream.good()) return false;
    stream >> length;
    if (!stream.good() || t != TagItem || length == 0 || length % 4 != 0 || length > kLargest ||
        !stream.hasBytes(length))
        return false;
    Uint32 last = 0;
    for (Uint32 k = 0; k < length / 4; ++k) {
        Uint32 offset = 0;
        stream >> offset;
        // Offsets must start at 0 and strictly rise, so the last is the largest: 0, 100, 260
        // passes, while 0, 100, 100 fails.
        if (!stream.good() || (k == 0 ? offset != 0 : offset <= last)) return false;
        last = offset;
    }
    // Offsets count from the end of the table item, whose tag and length take 8 bytes. With start
    // 1000, length 12 and last 260 the target is 1280. The 64-bit sum cannot wrap before the range
    // check.
    const uint64_t target = uint64_t(start) + 8 + length + last;
    if (target > kLargest - 8 || stream.diseek(Int32(target), 0) == 0xFFFFFFFF || !stream.hasBytes(8)) return false;
    if (!walkToDelimiter(stream)) return false;
    end = stream.diseek(0, 1);
    return end != 0xFFFFFFFF;
}

}  // namespace

bool skipItemsByOffsetTable(DicomInputStream& stream, Uint32& consumed) {
    if (!stream.good()) return false;
    const Uint32 start = stream.diseek(0, 1);
    if (start == 0xFFFFFFFF) {
        stream.clear();
        return false;
    }
    Uint32 end = 0;
    if (skipByTable(stream, start, end)) {
        consumed = end - start;
        return true;
    }
    // The error state is cleared first, since a failed stream would refuse the seek. consumed
    // stays untouched on this path.
    stream.clear();
    stream.diseek(Int32(start), 0);
    return false;
}

namespace {

const size_t kMostKept = 1 << 20;  // fragments; past that the lookup walks again

}  // namespace

FragmentNotes::FragmentNotes(DicomInputStream& s) : stream(&s), list(std::make_shared<FragmentList>()) {}

void FragmentNotes::note(Tag t, Uint32 vl) {
    if (!list) return;
    // The offset table item is checked once and not listed; a non-empty one drops the list, making
    // later calls do nothing.
    if (table) {
        table = false;
        if (t != TagItem || vl != 0) list.reset();
        return;
    }
    if (ended) return;
    const Uint32 datapos = stream->diseek(0, 1);
    if (datapos == 0xFFFFFFFF) {
        stream->clear();
        list.reset();
        return;
    }
    // As listFragments() ends the list.
    if (t != TagItem || datapos < 8 || !fragmentFits(*stream, datapos, vl)) {
        ended = true;
        return;
    }
    unsigned char b[2] = {0, 0};
    if (vl >= 2) {
        stream->std::istream::read(reinterpret_cast<char*>(b), 2);
        const bool read = stream->gcount() == 2;
        // A short read sets the error state, so its outcome is saved before clearing and the
        // stream then returns to the start of the value for the caller.
        stream->clear();
        if (stream->diseek(Int32(datapos), 0) == 0xFFFFFFFF || !read) {
            list.reset();
            return;
        }
    }
    if (list->fragments.size() >= kMostKept) {
        list.reset();
        return;
    }
    list->add(Int32(datapos), vl, b[0] == 0xFF && b[1] == 0xD8);
}
