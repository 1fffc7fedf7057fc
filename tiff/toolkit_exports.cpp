// The bitmap toolkit's exports that only QXTIF32 has: the 1-to-4-bit
// conversion under its own spelling.
#include "bitmap/convert.h"
#include "bitmap/toolkit.h"

TOOLKIT_EXPORT HGLOBAL WINAPI DIB1to4(HGLOBAL hDIB1) { return dib1To4(hDIB1); }
