// Tags: predicates, repeating bases, reading, writing and the text form.
#include "dicom/attributes/tag.h"

#include <cstdio>

#include "dicom/attributes/binstream.h"
#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/dictionary.h"
#include "dicom/attributes/textstream.h"

// Classifies DICOM tags by number, folds repeating families onto one representative tag, and moves
// tags through binary and text streams. The predicates need only the two stored numbers, not a
// dictionary. In binary the group goes first and the element second, 16 bits apiece, and the DICOM
// stream overloads delegate to the plain binary ones. The text form relies on the private-creator
// predicates before it turns to the optional dictionary.
bool Tag::isPrivateGroup() const {
    if ((group & 1) == 0) return false;
    // Odd groups from 0x7F01 to 0x7FDF belong to the repeating 0x7F00 family, so they do not count
    // as private; 0x7FE1 does.
    if ((group & 0xFF00) == 0x7F00 && group < 0x7FE0) return false;
    return group != 0xFFFF;
}

// Looks at the element alone, so (0x7FE0,0x0010) also passes; combine it with isPrivateGroup() to
// recognise a private creator.
bool Tag::isPrivateOwner() const { return element >= 0x0010 && element <= 0x00FF; }

bool Tag::isLengthElementOrLengthToEnd() const {
    return element == 0x0000 || (group == 0x0008 && element == 0x0001);
}

bool Tag::isPixelDataElement() const {
    if (group == 0x7FE0 && element == 0x0010) return true;
    return group == 0x7FE1 && element > 0x00FF && (element & 0x00FF) == 0x0010;
}

Tag Tag::getRepeatingBase() const {
    const Uint16 g = group;
    const Uint16 e = element;
    // Clears the digit that varies within a family: 0x0431 becomes 0x0401, which the 0x0028 case
    // turns into 0x0411.
    const Uint16 m = Uint16(e & 0xFF0F);
    switch (g) {
        case 0x0020:
            if ((e & 0xFF00) == 0x3100) return Tag(0x0020, 0x3100);
            break;
        case 0x0028:
            if (m >= 0x0400 && m <= 0x0403 && e != m) return Tag(0x0028, Uint16(0x0410 + (m - 0x0400)));
            if (m == 0x0800 || m == 0x0802 || m == 0x0803 || m == 0x0804 || m == 0x0808) return Tag(0x0028, m);
            break;
        case 0x1000:
            if (m <= 0x0005 && e != m) return Tag(0x1000, Uint16(0x0010 + m));
            break;
        case 0x1010:
            if (e >= 0x0004 && e <= 0xFFFE) return Tag(0x1010, 0x0004);
            break;
        default: {
            const Uint16 hi = Uint16(g & 0xFF00);
            if (hi == 0x5000 || hi == 0x6000 || hi == 0x7000) return Tag(hi, e);
            if (hi == 0x7F00 && g != 0x7FE0) return Tag(0x7F00, e);
            break;
        }
    }
    return *this;
}

BinaryOutputStream& Tag::write(BinaryOutputStream& stream) const {
    stream.write16(group);
    stream.write16(element);
    return stream;
}

DicomOutputStream& Tag::write(DicomOutputStream& stream) const {
    // The cast selects the binary overload; without it this method would call itself without end.
    write(static_cast<BinaryOutputStream&>(stream));
    return stream;
}

BinaryInputStream& Tag::read(BinaryInputStream& stream) {
    group = stream.read16();
    element = stream.read16();
    return stream;
}

DicomInputStream& Tag::read(DicomInputStream& stream) {
    read(static_cast<BinaryInputStream&>(stream));
    return stream;
}

TextOutputStream& Tag::write(TextOutputStream& stream, ElementDictionary* dict) const {
    const char* vr = nullptr;
    const char* description = nullptr;
    if (isPrivateGroup() && isPrivateOwner()) {
        vr = "LO";
        description = "PrivateCreator";
    } else if (dict) {
        dict->describe(*this, vr, description);
    }
    TextPieces text(stream);
    text.add('(');
    text.addHex(group, 4);
    text.add(',');
    text.addHex(element, 4);
    text.add(") ");
    text.add(vr ? vr : "");
    text.add(' ');
    text.add(description ? description : "?");
    text.add(' ');
    text.write();
    return stream;
}
