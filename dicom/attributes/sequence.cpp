// Sequence attributes: their items, read and written in both length forms.
#include "dicom/attributes/sequence.h"

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/tags.h"
#include "dicom/attributes/textstream.h"

namespace {

// Keeps a sequence's items in a list, appended with += and deleted by the destructor, and writes
// them to DICOM or text streams. Items go out with undefined length, so write() needs no sizes
// beforehand and closes each item, and then the sequence, with a delimiter.
const Uint32 UndefinedLength = 0xFFFFFFFF;

}  // namespace

SequenceAttribute::SequenceAttribute(Tag t) : Attribute(t), length(UndefinedLength) {}

SequenceAttribute::~SequenceAttribute() {
    for (SimpleListEntry<AttributeList*>* e = listoflists.head; e; e = e->next) delete e->item;
}

SequenceAttribute& SequenceAttribute::operator+=(AttributeList* item) {
    // Null is ignored. A list must not be appended twice, as the destructor deletes one per entry.
    if (item) listoflists += item;
    return *this;
}

int SequenceAttribute::getLists(AttributeList*** a) {
    int n = 0;
    for (SimpleListEntry<AttributeList*>* e = listoflists.head; e; e = e->next) ++n;
    // An empty sequence allocates no array, so the caller has nothing to free.
    if (n == 0) {
        *a = nullptr;
        return 0;
    }
    *a = new AttributeList*[n];
    int i = 0;
    for (SimpleListEntry<AttributeList*>* e = listoflists.head; e; e = e->next) (*a)[i++] = e->item;
    return n;
}

DicomOutputStream& SequenceAttribute::write(DicomOutputStream& stream) {
    writeBase(stream);
    for (SimpleListEntry<AttributeList*>* e = listoflists.head; e && stream.good(); e = e->next) {
        stream << TagItem << UndefinedLength;
        AttributeListIterator it(*e->item);
        // !it holds while an attribute remains; a failing stream also ends the loop.
        for (; !it && stream.good(); ++it) stream << *it();
        stream << TagItemDelimitationItem << Uint32(0);
    }
    stream << TagSequenceDelimitationItem << Uint32(0);
    return stream;
}

TextOutputStream& SequenceAttribute::write(TextOutputStream& stream, ElementDictionary* dict, bool verbose) {
    writeBase(stream, dict, verbose);
    stream << "\n";
    for (SimpleListEntry<AttributeList*>* e = listoflists.head; e; e = e->next) {
        stream << "  ----:\n";
        for (AttributeListIterator it(*e->item); !it; ++it) {
            stream << "    > ";
            // A nested sequence comes back to this method and prints its items at the same
            // indentation.
            it()->write(stream, dict, verbose);
            stream << "\n";
        }
    }
    return stream;
}
