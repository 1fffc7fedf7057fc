/* QXTIF32, the TIFF imaging library: pages of TIFF files and of TIFF images in
   memory read into packed DIBs or DDBs and written from them (uncompressed,
   LZW, PackBits, CCITT modified Huffman, Group 3, Group 4), page and tag
   operations, and its build of the bitmap toolkit. Usable from C and C++;
   link libQXTIF32 and libqxwin.

   Every TIFF function gives 1 for success and -1 (or another negative value)
   for failure. Pages count from 0. A memory image is a pointer got by locking
   a movable global block and its length: the readers use it in place; the
   writers take both by reference, start a new block when the pointer is null,
   and give back the block's locked pointer and the new length.

   Ownership: every block a function gives (a DIB, a DDB and its palette, a
   memory image, a tag's text) is the caller's, to be freed with GlobalFree
   (a locked pointer: GlobalHandle, GlobalUnlock, then GlobalFree), DeleteObject
   for bitmaps and palettes. What is passed in stays the caller's and is
   only used during the call.

   File names are Windows names (on other systems the services layer maps
   them, platform/plathost.h); a file is changed completely or not at all.
   bitCount is 1, 4, 8 or 24 bits per pixel; scalePercent (DDB readers) is
   the DDB's size in percent of the page's, more than 0 (100: as it is; a
   DDB too large for the memory budget is made smaller); userValue is handed
   to progress, which may be null. reserved arguments have no effect: pass 0.
   errorMode 1 shows a message box when a bitmap cannot be converted; any
   other value shows none. */
#ifndef QXTIF32_H
#define QXTIF32_H

#include "qxkit.h"

#define QXTIF32_API QX_IMPORT

/* One tag of a page: tag number, count, value, its data (or null) and the
   caller's value. A tag of at most four values comes with its value and
   null data; a text tag of more characters with its offset in the file as
   value and its text, NUL-terminated, in data: a locked global block that
   becomes the callback's (GlobalHandle(data), GlobalUnlock, GlobalFree). Other
   tags are left out. */
typedef void(CDECL_CB* QXTAGPROC)(uint16_t tag, uint16_t count, int32_t value, BYTE* data, int32_t userValue);

/* The compression argument of the writers and what getinfo gives in
   *pCompression. Both are int16_t: PackBits, 32773 in the file, is the
   int16_t of the same bits, so that passing it and comparing with it work. */
#define QXTIF_COMPRESS_NONE 1
#define QXTIF_COMPRESS_MODCCITT 2
#define QXTIF_COMPRESS_GROUP3 3
#define QXTIF_COMPRESS_GROUP4 4
#define QXTIF_COMPRESS_LZW 5
#define QXTIF_COMPRESS_PACKBITS ((int16_t)-32763)

#ifdef __cplusplus
extern "C" {
#endif

/* ---- reading: convert not 0 converts the page to bitCount bits (grey for 0 or less) ----
   The DDB readers store a new bitmap and palette in *phBitmap and
   *phPalette, the DIB readers a new DIB in *phDIB: all the caller's. */
/* Page `page` of the file as a new DDB in *phBitmap and its palette in
   *phPalette, both the caller's (DeleteObject); -1 when the file cannot be
   read, the page is not there or the bitmap cannot be made, and then
   nothing is the caller's to free. */
QXTIF32_API int32_t WINAPI readtiffile(const char* fileName, int16_t bitCount, int16_t convert, int16_t page,
                                       int16_t scalePercent, HBITMAP* phBitmap, HPALETTE* phPalette,
                                       int32_t userValue, QXPROGRESSPROC progress, int16_t reserved);
/* Page `page` of the file as a new DIB in *phDIB, the caller's
   (GlobalFree); -1 on failure, and then nothing is the caller's to free. */
QXTIF32_API int32_t WINAPI readtiffiledib(const char* fileName, int16_t bitCount, int16_t convert, int16_t page,
                                          HGLOBAL* phDIB, int32_t userValue, QXPROGRESSPROC progress,
                                          int16_t reserved);
/* readtiffile over imageLength bytes of TIFF at pImage, read in place and
   not kept after the call. */
QXTIF32_API int32_t WINAPI readtiffilestream(const void* pImage, int32_t imageLength, int16_t bitCount,
                                             int16_t convert, int16_t page, int16_t scalePercent,
                                             HBITMAP* phBitmap, HPALETTE* phPalette, int32_t userValue,
                                             QXPROGRESSPROC progress, int16_t reserved);
/* readtiffiledib over imageLength bytes of TIFF at pImage, read in place
   and not kept after the call. */
QXTIF32_API int32_t WINAPI readtiffiledibstream(const void* pImage, int32_t imageLength, int16_t bitCount,
                                                int16_t convert, int16_t page, HGLOBAL* phDIB, int32_t userValue,
                                                QXPROGRESSPROC progress, int16_t reserved);
/* Width, height, compression (a QXTIF_COMPRESS_ value, or the file's own
   number as int16_t), colour map (not 0 when present), number of pages and
   bits per pixel of a page; each pointer must be valid. On failure every
   output is 0. */
QXTIF32_API int32_t WINAPI getinfo(const char* fileName, int16_t page, int32_t* pWidth, int32_t* pHeight,
                                   int16_t* pCompression, int32_t* pColorMap, int16_t* pPages,
                                   int16_t* pBitCount);
/* getinfo over imageLength bytes of TIFF at pImage, read in place. */
QXTIF32_API int32_t WINAPI getinfostream(const void* pImage, int32_t imageLength, int16_t page, int32_t* pWidth,
                                         int32_t* pHeight, int16_t* pCompression, int32_t* pColorMap,
                                         int16_t* pPages, int16_t* pBitCount);

/* ---- writing: bitCount 1, 4, 8 or 24 (0 or less: grey); append not 0 adds a page ----
   compression is a QXTIF_COMPRESS_ value (the CCITT ones for 1 bit). The
   bitmap, palette or DIB stays the caller's. *page variants insert the image
   as page `page`, *pagereplace variants put it in place of page `page`. The stream variants: *ppImage is
   the locked pointer of the caller's movable global block holding
   *pImageLength bytes of TIFF (null and 0 for a new image); on success both
   give the block, possibly moved, and its new length, the caller's to free. */
/* The DDB and its palette written as a new file, or added as its last page
   when append is not 0. -1 on failure, the file as it was. */
QXTIF32_API int32_t WINAPI writetiffile(const char* fileName, int16_t compression, int16_t bitCount,
                                        int16_t append, HBITMAP hBitmap, HPALETTE hPalette, int32_t userValue,
                                        QXPROGRESSPROC progress, int16_t errorMode);
/* The DDB inserted into the file as page `page`; -1 on failure, the file
   as it was. */
QXTIF32_API int32_t WINAPI writetiffilepage(const char* fileName, int16_t compression, int16_t bitCount,
                                            int16_t page, HBITMAP hBitmap, HPALETTE hPalette, int32_t userValue,
                                            QXPROGRESSPROC progress, int16_t errorMode);
/* The DDB put in place of page `page` of the file; -1 on failure, the file
   as it was. */
QXTIF32_API int32_t WINAPI writetiffilepagereplace(const char* fileName, int16_t compression, int16_t bitCount,
                                                   int16_t page, HBITMAP hBitmap, HPALETTE hPalette,
                                                   int32_t userValue, QXPROGRESSPROC progress, int16_t errorMode);
/* The DIB written as a new file, or added as its last page when append is
   not 0. -1 on failure, the file as it was. */
QXTIF32_API int32_t WINAPI writetiffiledib(const char* fileName, int16_t compression, int16_t bitCount,
                                           int16_t append, HGLOBAL hDIB, int32_t userValue,
                                           QXPROGRESSPROC progress, int16_t reserved);
/* The DIB inserted into the file as page `page`; -1 on failure, the file
   as it was. */
QXTIF32_API int32_t WINAPI writetiffiledibpage(const char* fileName, int16_t compression, int16_t bitCount,
                                               int16_t page, HGLOBAL hDIB, int32_t userValue,
                                               QXPROGRESSPROC progress, int16_t reserved);
/* The DIB put in place of page `page` of the file; -1 on failure, the file
   as it was. */
QXTIF32_API int32_t WINAPI writetiffiledibpagereplace(const char* fileName, int16_t compression, int16_t bitCount,
                                                      int16_t page, HGLOBAL hDIB, int32_t userValue,
                                                      QXPROGRESSPROC progress, int16_t reserved);
/* writetiffile into the memory image at *ppImage; -1 on failure, the
   caller's block and *pImageLength as they were. */
QXTIF32_API int32_t WINAPI writetiffilestream(LPVOID* ppImage, int32_t* pImageLength, int16_t compression,
                                              int16_t bitCount, int16_t append, HBITMAP hBitmap,
                                              HPALETTE hPalette, int32_t userValue, QXPROGRESSPROC progress,
                                              int16_t errorMode);
/* writetiffilepage into the memory image; -1 on failure, the image as it
   was. */
QXTIF32_API int32_t WINAPI writetiffilepagestream(LPVOID* ppImage, int32_t* pImageLength, int16_t compression,
                                                  int16_t bitCount, int16_t page, HBITMAP hBitmap,
                                                  HPALETTE hPalette, int32_t userValue, QXPROGRESSPROC progress,
                                                  int16_t errorMode);
/* writetiffilepagereplace into the memory image; -1 on failure, the image
   as it was. */
QXTIF32_API int32_t WINAPI writetiffilepagereplacestream(LPVOID* ppImage, int32_t* pImageLength,
                                                         int16_t compression, int16_t bitCount, int16_t page,
                                                         HBITMAP hBitmap, HPALETTE hPalette, int32_t userValue,
                                                         QXPROGRESSPROC progress, int16_t errorMode);
/* writetiffiledib into the memory image at *ppImage; -1 on failure, the
   caller's block and *pImageLength as they were. */
QXTIF32_API int32_t WINAPI writetiffiledibstream(LPVOID* ppImage, int32_t* pImageLength, int16_t compression,
                                                 int16_t bitCount, int16_t append, HGLOBAL hDIB, int32_t userValue,
                                                 QXPROGRESSPROC progress, int16_t reserved);
/* writetiffiledibpage into the memory image; -1 on failure, the image as
   it was. */
QXTIF32_API int32_t WINAPI writetiffiledibpagestream(LPVOID* ppImage, int32_t* pImageLength, int16_t compression,
                                                     int16_t bitCount, int16_t page, HGLOBAL hDIB,
                                                     int32_t userValue, QXPROGRESSPROC progress,
                                                     int16_t reserved);
/* writetiffiledibpagereplace into the memory image; -1 on failure, the
   image as it was. */
QXTIF32_API int32_t WINAPI writetiffiledibpagereplacestream(LPVOID* ppImage, int32_t* pImageLength,
                                                            int16_t compression, int16_t bitCount, int16_t page,
                                                            HGLOBAL hDIB, int32_t userValue,
                                                            QXPROGRESSPROC progress, int16_t reserved);

/* ---- pages and tags ----------------------------------------------------------------------
   The stream variants change the memory image in place, within its length:
   pImage is a locked block of the caller's, const only in the declaration. */
/* Pages page1 and page2 of the file change places; -1 when either is not
   there or the file cannot be changed, the file then as it was. */
QXTIF32_API int32_t WINAPI swappages(const char* fileName, int16_t page1, int16_t page2);
/* swappages in the memory image. */
QXTIF32_API int32_t WINAPI swappagesstream(const void* pImage, int32_t imageLength, int16_t page1, int16_t page2);
/* Page fromPage of the file moves before page toPage; -1 when either is
   not there or the file cannot be changed, the file then as it was. */
QXTIF32_API int32_t WINAPI movepage(const char* fileName, int16_t toPage, int16_t fromPage);
/* movepage in the memory image. */
QXTIF32_API int32_t WINAPI movepagestream(const void* pImage, int32_t imageLength, int16_t toPage,
                                          int16_t fromPage);
/* Page `page` taken out of the file's page chain (its space stays until
   packtiff); -1 when it is not there or the file cannot be changed, the
   file then as it was. */
QXTIF32_API int32_t WINAPI deletepage(const char* fileName, int16_t page);
/* deletepage in the memory image. */
QXTIF32_API int32_t WINAPI deletepagestream(const void* pImage, int32_t imageLength, int16_t page);
/* The file's pages rewritten without the space of deleted ones; -1 on
   failure, the file as it was. */
QXTIF32_API int32_t WINAPI packtiff(const char* fileName, int32_t userValue, QXPROGRESSPROC progress);
/* packtiff of the memory image: *ppImage and *pImageLength as for the
   stream writers; -1 on failure, the caller's block as it was. */
QXTIF32_API int32_t WINAPI packtiffstream(void** ppImage, int32_t* pImageLength, int32_t userValue,
                                          QXPROGRESSPROC progress);
/* Every tag of page `page` of the file through tagProc (see QXTAGPROC for
   who frees the texts); -1 when the file or the page cannot be read. */
QXTIF32_API int32_t WINAPI returntags(const char* fileName, int16_t page, int32_t userValue, QXTAGPROC tagProc);
/* returntags over the memory image, read in place. */
QXTIF32_API int32_t WINAPI returntagsstream(const void* pImage, int32_t imageLength, int16_t page,
                                            int32_t userValue, QXTAGPROC tagProc);
/* One tag of a page. *pCount and *pValue are set to -1 first. A tag of at
   most four values gives its count and value; *ppData is not touched. A
   text tag is read only when *ppData is not null on entry (any non-null
   pointer, a request): *ppData then points at a new locked global block
   holding the text, NUL-terminated, the caller's (GlobalHandle, GlobalUnlock,
   GlobalFree); *pCount is its length with the NUL and *pValue its offset in
   the file. -1 when the page or the tag is not there. */
QXTIF32_API int32_t WINAPI readtag(const char* fileName, int16_t page, int16_t tag, int16_t* pCount,
                                   int32_t* pValue, BYTE** ppData);
/* readtag over the memory image, read in place. */
QXTIF32_API int32_t WINAPI readtagstream(const void* pImage, int32_t imageLength, int16_t page, int16_t tag,
                                         int16_t* pCount, int32_t* pValue, BYTE** ppData);
/* The first value of a tag of page `page` changed in place in the file;
   -1 when the page or the tag is not there or the file cannot be changed,
   the file then as it was. */
QXTIF32_API int32_t WINAPI writetag(const char* fileName, int16_t page, int16_t tag, int32_t value);
/* writetag in the memory image. */
QXTIF32_API int32_t WINAPI writetagstream(const void* pImage, int32_t imageLength, int16_t page, int16_t tag,
                                          int32_t value);
/* The text of a text tag of page `page` overwritten in place in the file:
   `text` (the caller's, only read) cut to the tag's length, the rest zero
   bytes. -1 when the page or the tag is not there or the file cannot be
   changed, the file then as it was. */
QXTIF32_API int32_t WINAPI writetagstring(const char* fileName, int16_t page, int16_t tag, const char* text);
/* writetagstring in the memory image. */
QXTIF32_API int32_t WINAPI writetagstringstream(const void* pImage, int32_t imageLength, int16_t page, int16_t tag,
                                                const char* text);

/* ---- the bitmap toolkit of QXTIF32 (the shared part is in qxkit.h) ------------------------- */
/* A new 4-bit DIB (the caller's) from a 1-bit one, or 0. */
QXTIF32_API HGLOBAL WINAPI DIB1to4(HGLOBAL hDIB1);

#ifdef __cplusplus
}
#endif

#endif /* QXTIF32_H */
