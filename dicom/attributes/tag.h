// DICOM tag: 16-bit group and 16-bit element, ordered by group then element.
#ifndef DICOM_ATTRIBUTES_TAG_H
#define DICOM_ATTRIBUTES_TAG_H

#include "platform/qxbase.h"

class BinaryInputStream;
class BinaryOutputStream;
class DicomInputStream;
class DicomOutputStream;
class TextOutputStream;
class ElementDictionary;

class Tag {
    Uint16 group;
    Uint16 element;

public:
    constexpr Tag() : group(0), element(0) {}
    constexpr Tag(Uint16 g, Uint16 e) : group(g), element(e) {}
    constexpr Tag(Uint32 t) : group(Uint16(t >> 16)), element(Uint16(t & 0xFFFF)) {}
    constexpr Tag(const Tag& t) = default;
    Tag& operator=(const Tag& t) = default;

    constexpr Uint16 getGroup() const { return group; }
    constexpr Uint16 getElement() const { return element; }
    // Group and element as one value, 0xggggeeee.
    constexpr Uint32 value() const { return (Uint32(group) << 16) | element; }

    constexpr bool operator==(const Tag& t) const { return group == t.group && element == t.element; }
    constexpr bool operator!=(const Tag& t) const { return !(*this == t); }
    constexpr bool operator<(const Tag& t) const {
        return group < t.group || (group == t.group && element < t.element);
    }
    constexpr bool operator>(const Tag& t) const {
        return group > t.group || (group == t.group && element > t.element);
    }

    bool isPrivateGroup() const;
    bool isPrivateOwner() const;
    bool isMetaheaderGroup() const { return group == 0x0002; }
    bool isLengthElement() const { return element == 0x0000; }
    bool isLengthElementOrLengthToEnd() const;
    bool isPixelDataElement() const;

    // The tag under which the dictionary lists a repeating group or element family.
    Tag getRepeatingBase() const;

    BinaryOutputStream& write(BinaryOutputStream& stream) const;
    DicomOutputStream& write(DicomOutputStream& stream) const;
    BinaryInputStream& read(BinaryInputStream& stream);
    DicomInputStream& read(DicomInputStream& stream);

    // "(0xgggg,0xeeee) VR Description " with the dictionary's entry; dict may be null.
    TextOutputStream& write(TextOutputStream& stream, ElementDictionary* dict) const;
};

#endif  // DICOM_ATTRIBUTES_TAG_H
