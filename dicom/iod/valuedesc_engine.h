// Lookups behind the value-description functions; each result is a new heap
// text (array new) or null.
#ifndef DICOM_IOD_VALUEDESC_ENGINE_H
#define DICOM_IOD_VALUEDESC_ENGINE_H

#include "platform/qxbase.h"

// One entry of a text value table; an empty description means that the code
// describes itself. A table ends with an entry whose value is null.
struct StringValueEntry {
    const char* value;
    const char* description;
};

// An allowed number; a null text describes it as "0x" and four hexadecimal digits.
struct BinaryValueEntry {
    Uint16 value;
    const char* text;
};

// An allowed tag, group in the upper half.
struct TagValueEntry {
    Uint32 tag;
    const char* text;
};

// The first entry whose code equals value exactly; null for a null value.
char* StringValueDescription(const StringValueEntry* table, const char* value);
char* binaryValueDescription(const BinaryValueEntry* table, unsigned count, Uint16 value);
char* tagValueDescription(const TagValueEntry* table, unsigned count, Uint16 group, Uint16 element);

#endif  // DICOM_IOD_VALUEDESC_ENGINE_H
