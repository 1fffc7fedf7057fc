// The writer's option list: upper-cased lines of a carriage return, a key,
// " = " and a value, in one movable global block.
#ifndef TIFF_OPTIONLIST_H
#define TIFF_OPTIONLIST_H

#include "platform/qxbase.h"
#include "platform/win32.h"

struct OptionList {
    char signature[3];  // "KZQ"
    Uint32 capacity;    // bytes available to the text
    Uint32 textLength;  // with the terminating zero
    char text[1];
};

constexpr Uint32 kOptionHeader = offsetof(OptionList, text);
constexpr Uint32 kOptionLineMax = 199;  // carriage return, key, " = ", value
constexpr Uint32 kOptionKeyMax = 197;

// A new list, empty or holding `text` (upper-cased in the caller's buffer
// first); 0 when no block can be had.
HGLOBAL OptionListNew(char* text);
// Deletes the key's first line and, with a value, appends a new line for it;
// the list's handle, or 0 for a null or foreign block. A null key changes
// nothing.
HGLOBAL OptionListSet(HGLOBAL list, const char* key, const char* value);
// OptionListGet's results.
constexpr Int16 kOptionFound = 0;
constexpr Int16 kOptionMissing = 1;

// kOptionFound with the value (at most size - 1 characters) in buffer when the
// key is found; kOptionMissing when not, or for a null or foreign list.
Int16 OptionListGet(HGLOBAL list, const char* key, char* buffer, Uint32 size);
void OptionListFree(HGLOBAL list);

#endif  // TIFF_OPTIONLIST_H
