// The two-pass quantizer behind ReduceDib and ReduceDib2: a histogram of the
// picture cut into boxes by median cut (or a fixed or given palette), then
// each pixel mapped to a palette index, plainly or with Floyd-Steinberg
// error diffusion along serpentine rows.
#ifndef BITMAP_QUANTIZE_H
#define BITMAP_QUANTIZE_H

#include "bitmap/dibcheck.h"
#include "platform/win32.h"

// Where the palette of a reduction comes from.
enum class PaletteMode { System = 0, Chosen = 1, Caller = 2 };

// Worker status for a reduction that the progress callback stopped.
constexpr Int16 kStatusCancelled = 0;

// Reduces the checked 24-bit DIB `in` into `out`, a zeroed block of
// 40 + 4 * n + stride * height bytes for bitsPerPixel (4 or 8) and n (16 or
// 256) entries. Status: 1, -91 (no working memory), -103 (not 24 bits) or
// kStatusCancelled. In QXTIF32, -91 and -103 also show the error box.
Int16 convert256(const BITMAPINFOHEADER* in, const DibInfo& info, BYTE* out, WORD bitsPerPixel, DWORD n,
                 bool dither, PaletteMode mode, DWORD callerColours, const PALETTEENTRY* pal, Int16 errormode,
                 Int32 v_object, QxProgressProc pf);

#endif  // BITMAP_QUANTIZE_H
