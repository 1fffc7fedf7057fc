// DIB accessors, drawing and DIB/DDB conversion; the exported entries are
// declared in bitmap/toolkit.h.
#ifndef BITMAP_DIB_H
#define BITMAP_DIB_H

#include "platform/win32.h"

// Colour-table entries of the header at lpBI, 0 when 40 bytes there cannot
// be read: the rule of GetColorsInPalette for the library's own callers.
DWORD dibEntriesOrZero(LPCVOID lpBI);

#endif  // BITMAP_DIB_H
