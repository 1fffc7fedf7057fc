// Page and tag operations on a file or memory image, in place, without
// decoding: swapping, moving, deleting and packing pages; listing, reading
// and changing tag entries.
#ifndef TIFF_PAGES_H
#define TIFF_PAGES_H

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "tiff/engine.h"

// Tag enumeration callback: tag, count (low 16 bits), value, text or null, the caller's value.
typedef void(CDECL_CB* TifTagProc)(Uint16 tag, Uint16 count, Int32 value, BYTE* data, Int32 userValue);

// kTifOk, or kTifFailed (nothing changed): equal pages, a page not found, a chain whose
// IFDs overlap or a failed write. A file is changed whole or not at all.
Int16 TifSwapPages(TTIF& engine, const char* fileName, Int16 page1, Int16 page2);
// Moves page fromPage to stand immediately before page toPage.
Int16 TifMovePage(TTIF& engine, const char* fileName, Int16 toPage, Int16 fromPage);
// Marks the page as a reduced-resolution image: its first entry becomes
// NewSubfileType 1, or, when it does not begin with NewSubfileType, a copy
// of the IFD so marked is linked in its place (a file only: a caller's
// memory image cannot grow in place, kTifFailed).
Int16 TifDeletePage(TTIF& engine, const char* fileName, Int16 page);

// The same changes made directly on the output, for a caller that works on
// a copy of its own (mayGrow: the IFD may be copied; else such a page gives
// kTifNeedsCopy).
Int16 TifMovePageInPlace(TTIF& engine, const char* fileName, Int16 toPage, Int16 fromPage);
Int16 TifDeletePageInPlace(TTIF& engine, const char* fileName, Int16 page, bool mayGrow);

// Rewrites the file without its reduced-resolution images, copying the
// pages' tags and strips as they are, or decoding and writing anew a page
// that such a copy cannot carry; kTifOk or kTifFailed (the file left as it was). The work
// file is a free name beside the file, created exclusively.
Int16 TifPack(TTIF& engine, const char* fileName, Int32 userValue, TifProgress progress);
// The same for a memory image; on success the caller's block is freed and
// replaced by the new one.
Int16 TifPackStream(void** ppImage, Int32* pImageLength, Int32 userValue, TifProgress progress);

// kTifOk once the output is open (also when the page does not exist), else
// kTifFailed.
Int16 TifEnumTags(TTIF& engine, const char* fileName, Int16 page, Int32 userValue, TifTagProc tagProc);
// kTifOk when found, kTifFailed when not.
Int16 TifReadTag(TTIF& engine, const char* fileName, Int16 page, Uint16 tag, Int16* pCount, Int32* pValue,
                 BYTE** ppData);
Int16 TifWriteTag(TTIF& engine, const char* fileName, Int16 page, Uint16 tag, Int32 value);
Int16 TifWriteTagString(TTIF& engine, const char* fileName, Int16 page, Uint16 tag, const char* text);

// The name every memory form of these operations runs under.
extern const char* const kPageImageName;

#endif  // TIFF_PAGES_H
