// The writer's helpers that nothing in the library calls: an 8-bit grey copy
// of a 16- or 24-bit DIB, a rectangle cut out of a DIB, and the writer's
// format identity. (Saving the page of an image handle is
// TTIF::SaveImagePage, in tiff/engine.h.)
#ifndef TIFF_WRITEREXTRAS_H
#define TIFF_WRITEREXTRAS_H

#include "platform/qxbase.h"
#include "platform/win32.h"

// An 8-bit grey DIB with a 256-entry grey table (entry i holds i, i, i) of a
// 16-bit (5-5-5) or 24-bit DIB: grey = (green * 59 + blue * 11 + red * 30) /
// 100, 5-bit components widened to 8 bits. 0 for other depths or without
// memory.
HGLOBAL DibToGray8(HGLOBAL hDIB);

// A new DIB of the rectangle of `width` x `height` pixels at column x and
// stored row y (counted from the bottom) of a 1-, 4-, 8- or 24-bit DIB with
// a 40-byte header and no compression, with the same colour table and 2953
// pixels per metre in both directions; 0 for a rectangle that does not lie
// within the DIB, another DIB or no memory.
HGLOBAL CropDIB(HGLOBAL hDIB, Int32 x, Int32 y, Int32 width, Int32 height);

// The writer's format identity.
struct TifFormatIdentity {
    Int32 id;
    const char* filter;
    const char* version;
    const char* extension;
};
extern const TifFormatIdentity kTifFormatIdentity;

#endif  // TIFF_WRITEREXTRAS_H
