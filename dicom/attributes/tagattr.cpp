// Attribute tag values (AT).
#include "dicom/attributes/tagattr.h"

#include <iomanip>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/textstream.h"
#include "dicom/attributes/valueread.h"

namespace {
// Stores attribute values that are themselves tags and converts them between the value list,
// binary streams, text and packed 32-bit numbers. Both binary writers put out the base part first
// and then share one loop over the values. Reading goes the other way, appending one tag for every
// four bytes of the stated length. The integer accessors use the form 0xggggeeee.
Uint32 tagNumber(const Tag& t) { return (Uint32(t.getGroup()) << 16) | t.getElement(); }
}  // namespace

Uint32 TagAttribute::getVL() const { return Uint32(values.getCount()) * 4; }

BinaryOutputStream& TagAttribute::writeValues(BinaryOutputStream& stream) {
    // The loop runs while !i is true, so the iterator's operator! means that a value is still
    // available, not that the end was reached.
    for (ValueListIterator<Tag> i(values); !i; ++i) i.value().write(stream);
    return stream;
}

TextOutputStream& TagAttribute::writeData(TextOutputStream& stream) {
    stream.setf(std::ios::showbase);
    stream << std::hex << std::internal << std::setfill('0');
    bool first = true;
    for (ValueListIterator<Tag> i(values); !i; ++i) {
        if (!first) stream << ",";
        first = false;
        // A width applies to one insertion only, so it is set again for the element. The 6 counts
        // the prefix, and internal adjustment puts the zeros after it: 0x28 becomes 0x0028.
        stream << "(" << std::setw(6) << i.value().getGroup() << "," << std::setw(6) << i.value().getElement()
               << ")";
    }
    resetValueFormat(stream);
    return stream;
}

TextOutputStream& TagAttribute::write(TextOutputStream& stream, ElementDictionary* dict, bool verbose) {
    writeBase(stream, dict, verbose);
    stream << "{";
    writeData(stream);
    stream << "} ";
    return stream;
}

BinaryOutputStream& TagAttribute::write(BinaryOutputStream& stream) {
    writeBase(stream);
    return writeValues(stream);
}

DicomOutputStream& TagAttribute::write(DicomOutputStream& stream) {
    writeBase(stream);
    if (stream.good()) writeValues(stream);
    return stream;
}

DicomInputStream& TagAttribute::read(DicomInputStream& stream, Uint32 length) {
    // A tag takes two 16-bit numbers, so a length of 8 gives two values, while 6 is rejected
    // before anything is read here.
    if (length % 4 != 0) return rejectMalformedValue(stream, length);
    while (length != 0 && stream.good()) {
        Uint16 group = 0, element = 0;
        stream >> group;
        stream >> element;
        addValue(Tag(group, element));
        length -= 4;
    }
    return stream;
}

bool TagAttribute::getValue(unsigned int index, Tag& value) const { return values.getValue(index, value); }

bool TagAttribute::getValue(unsigned int index, Int32& value) const {
    Tag t;
    if (!values.getValue(index, t)) return false;
    // Groups from 0x8000 up come out negative; setValue() and addValue() cast back through Uint32,
    // which restores the same tag.
    value = Int32(tagNumber(t));
    return true;
}

bool TagAttribute::getValue(unsigned int index, Uint32& value, unsigned int) const {
    Tag t;
    if (!values.getValue(index, t)) return false;
    value = tagNumber(t);
    return true;
}

void TagAttribute::setValue(unsigned int index, Tag value) { values.setValue(index, value); }
void TagAttribute::setValue(unsigned int index, Uint32 value) { values.setValue(index, Tag(value)); }
void TagAttribute::setValue(unsigned int index, Int32 value) { values.setValue(index, Tag(Uint32(value))); }
void TagAttribute::addValue(Tag value) { values.addValue(value); }
void TagAttribute::addValue(Uint32 value) { values.addValue(Tag(value)); }
void TagAttribute::addValue(Int32 value) { values.addValue(Tag(Uint32(value))); }
