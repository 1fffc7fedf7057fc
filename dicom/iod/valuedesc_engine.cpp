// The lookups behind the value-description functions.
#include "dicom/iod/valuedesc_engine.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dicom/attributes/errors.h"
#include "dicom/iod/valuedesc.h"

// Turns attribute values into descriptive texts by linear search of a table, or by decoding bits
// for the region flags. The text table runs to its null entry, while the other two take a count.
// Each hit goes through StrDup, so the caller owns the copy and releases it with delete[].
char* StringValueDescription(const StringValueEntry* table, const char* value) {
    if (!table || !value) return nullptr;
    for (const StringValueEntry* e = table; e->value; ++e) {
        if (std::strcmp(e->value, value) != 0) continue;
        return StrDup(e->description && *e->description ? e->description : e->value);
    }
    return nullptr;
}

char* binaryValueDescription(const BinaryValueEntry* table, unsigned count, Uint16 value) {
    for (unsigned i = 0; i < count; ++i) {
        if (table[i].value != value) continue;
        if (table[i].text) return StrDup(table[i].text);
        // Room for "0x", four digits and the terminator, which is enough for a Uint16: 12 gives
        // "0x000c".
        char text[8];
        std::snprintf(text, sizeof text, "0x%04x", unsigned(value));
        return StrDup(text);
    }
    return nullptr;
}

char* tagValueDescription(const TagValueEntry* table, unsigned count, Uint16 group, Uint16 element) {
    // Same layout as the table's tags: 0x0018 and 0x1063 give 0x00181063.
    const Uint32 tag = (Uint32(group) << 16) | element;
    for (unsigned i = 0; i < count; ++i)
        if (table[i].tag == tag) return StrDup(table[i].text);
    return nullptr;
}

char* BinaryBitMapDescription_RegionFlags(Uint16 value) {
    // A single bit above the lowest three makes the whole value undescribed, whatever the low bits
    // say.
    if (value & ~Uint16(0x0007)) return nullptr;
    std::string text = "Transparency(";
    text += (value & 0x0001) ? "Transparent" : "Opaque";
    text += ") Scaling Protection(";
    text += (value & 0x0002) ? "Protected" : "Not Protected";
    text += ") Doppler Scale Type(";
    text += (value & 0x0004) ? "Frequency" : "Velocity";
    text += ") ";
    return StrDup(text.c_str());
}
