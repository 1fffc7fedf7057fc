// Colour rows between a DIB's B,G,R order and the R,G,B order of the files
// both libraries write.
#ifndef BITMAP_SWAPRGB_H
#define BITMAP_SWAPRGB_H

#include "platform/qxbase.h"
#include "platform/win32.h"

// Copies `pixels` three-byte pixels with their first and third bytes
// exchanged. Each pixel is read before it is written, so out may be in.
void SwapRedBlueRow(BYTE* out, const BYTE* in, Uint32 pixels);

#endif  // BITMAP_SWAPRGB_H
