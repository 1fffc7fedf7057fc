// Depth conversion of DIBs for writing and for decoded 16- and 32-bit pages.
// Each function gives a new DIB that the caller frees, or 0.
#ifndef TIFF_DEPTH_H
#define TIFF_DEPTH_H

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "tiff/engine.h"

// Flags of ConvertDibDepth.
constexpr Uint32 kDepthNoDither = 1;  // reductions map each pixel to its nearest colour
constexpr Uint32 kDepthGrey = 8;      // grey instead of the target depth
// Target that keeps a 16-bit grey DIB as it is.
constexpr Int16 kDepthGrey16 = 1616;

// The DIB at the target depth (1, 4, 8 or 24; 1616 counts as 16), or grey
// with kDepthGrey; 0 when it already has that depth or no conversion applies.
HGLOBAL ConvertDibDepth(TTIF& engine, HGLOBAL hDIB, Int16 target, Uint32 flags);
// A 32-bit DIB of ink amounts (cyan, magenta, yellow, black) as 24-bit colour.
HGLOBAL Dib32To24(HGLOBAL hDIB);
// A 32-bit DIB of blue, green, red and a spare byte, as a host makes one,
// as 24-bit colour.
HGLOBAL Dib32ToRgb24(HGLOBAL hDIB);
// A 16- or 24-bit DIB as grey at 8, 16 (5-5-5) or 24 bits, or a 16-bit one
// copied for 1616. 16-bit pixels are read as big-endian grey samples.
HGLOBAL DibToGray(HGLOBAL hDIB, Int16 target);
// A 16-bit (5-5-5) DIB as 24-bit colour.
HGLOBAL Dib16To24(TTIF& engine, HGLOBAL hDIB);

#endif  // TIFF_DEPTH_H
