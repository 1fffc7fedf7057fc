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

// 1, or -1 (nothing changed): equal pages, a page not found, an IFD that does
// not begin with NewSubfileType, a broken chain or a failed write.
Int16 TifSwapPages(TTIF& engine, const char* fileName, Int16 page1, Int16 page2);
// Moves page fromPage to stand immediately before page toPage.
Int16 TifMovePage(TTIF& engine, const char* fileName, Int16 toPage, Int16 fromPage);
// Marks the page as a reduced-resolution image.
Int16 TifDeletePage(TTIF& engine, const char* fileName, Int16 page);

// Rewrites the file without its reduced-resolution images, copying the
// pages' tags and strips as they are; 1 or -1 (the file left as it was).
Int16 TifPack(TTIF& engine, const char* fileName, Int32 userValue, TifProgress progress);
// The same for a memory image; on success the caller's block is freed and
// replaced by the new one.
Int16 TifPackStream(void** ppImage, Int32* pImageLength, Int32 userValue, TifProgress progress);

// 1 once the output is open (also when the page does not exist), else -1.
Int16 TifEnumTags(TTIF& engine, const char* fileName, Int16 page, Int32 userValue, TifTagProc tagProc);
// 1 when found, -1 when not.
Int16 TifReadTag(TTIF& engine, const char* fileName, Int16 page, Uint16 tag, Int16* pCount, Int32* pValue,
                 BYTE** ppData);
Int16 TifWriteTag(TTIF& engine, const char* fileName, Int16 page, Uint16 tag, Int32 value);
Int16 TifWriteTagString(TTIF& engine, const char* fileName, Int16 page, Uint16 tag, const char* text);

// The name every memory form of these operations runs under.
extern const char* const kPageImageName;

#endif  // TIFF_PAGES_H
