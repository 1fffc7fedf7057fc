/* QXTIF32, the TIFF imaging library: pages of TIFF files and of TIFF images in
   memory read into packed DIBs or DDBs and written from them (uncompressed,
   LZW, PackBits, CCITT modified Huffman, Group 3, Group 4), page and tag
   operations, and its build of the bitmap toolkit. Usable from C and C++;
   link libQXTIF32 and libqxwin.

   Every TIFF function gives 1 for success and -1 (or another negative value)
   for failure. Pages count from 0. A memory image is a pointer got by locking
   a movable global block and its length: the readers use it in place; the
   writers take both by reference, start a new block when the pointer is null,
   and give back the block's locked pointer and the new length. */
#ifndef QXTIF32_H
#define QXTIF32_H

#include "qxkit.h"

#define QXTIF32_API QX_IMPORT

/* One tag of a page: tag number, count, value, its data (or null) and the
   caller's value. */
typedef void(CDECL_CB* QXTAGPROC)(uint16_t tag, uint16_t count, int32_t value, BYTE* data, int32_t userValue);

/* The compression argument of the writers. */
#define QXTIF_COMPRESS_NONE 1
#define QXTIF_COMPRESS_MODCCITT 2
#define QXTIF_COMPRESS_GROUP3 3
#define QXTIF_COMPRESS_GROUP4 4
#define QXTIF_COMPRESS_LZW 5
#define QXTIF_COMPRESS_PACKBITS 32773

#ifdef __cplusplus
extern "C" {
#endif

/* ---- reading: convert not 0 converts the page to bitCount bits (grey for 0 or less) ---- */
QXTIF32_API int32_t WINAPI readtiffile(const char* fileName, int16_t bitCount, int16_t convert, int16_t page,
                                       int16_t scalePercent, HBITMAP* phBitmap, HPALETTE* phPalette,
                                       int32_t userValue, QXPROGRESSPROC progress, int16_t reserved);
QXTIF32_API int32_t WINAPI readtiffiledib(const char* fileName, int16_t bitCount, int16_t convert, int16_t page,
                                          HGLOBAL* phDIB, int32_t userValue, QXPROGRESSPROC progress,
                                          int16_t reserved);
QXTIF32_API int32_t WINAPI readtiffilestream(const void* pImage, int32_t imageLength, int16_t bitCount,
                                             int16_t convert, int16_t page, int16_t scalePercent,
                                             HBITMAP* phBitmap, HPALETTE* phPalette, int32_t userValue,
                                             QXPROGRESSPROC progress, int16_t reserved);
QXTIF32_API int32_t WINAPI readtiffiledibstream(const void* pImage, int32_t imageLength, int16_t bitCount,
                                                int16_t convert, int16_t page, HGLOBAL* phDIB, int32_t userValue,
                                                QXPROGRESSPROC progress, int16_t reserved);
/* Width, height, compression, colour map (not 0 when present), number of
   pages and bits per pixel of a page. */
QXTIF32_API int32_t WINAPI getinfo(const char* fileName, int16_t page, int32_t* pWidth, int32_t* pHeight,
                                   int16_t* pCompression, int32_t* pColorMap, int16_t* pPages,
                                   int16_t* pBitCount);
QXTIF32_API int32_t WINAPI getinfostream(const void* pImage, int32_t imageLength, int16_t page, int32_t* pWidth,
                                         int32_t* pHeight, int16_t* pCompression, int32_t* pColorMap,
                                         int16_t* pPages, int16_t* pBitCount);

/* ---- writing: bitCount 1, 4, 8 or 24 (0 or less: grey); append not 0 adds a page ---- */
QXTIF32_API int32_t WINAPI writetiffile(const char* fileName, int16_t compression, int16_t bitCount,
                                        int16_t append, HBITMAP hBitmap, HPALETTE hPalette, int32_t userValue,
                                        QXPROGRESSPROC progress, int16_t errorMode);
QXTIF32_API int32_t WINAPI writetiffilepage(const char* fileName, int16_t compression, int16_t bitCount,
                                            int16_t page, HBITMAP hBitmap, HPALETTE hPalette, int32_t userValue,
                                            QXPROGRESSPROC progress, int16_t errorMode);
QXTIF32_API int32_t WINAPI writetiffilepagereplace(const char* fileName, int16_t compression, int16_t bitCount,
                                                   int16_t page, HBITMAP hBitmap, HPALETTE hPalette,
                                                   int32_t userValue, QXPROGRESSPROC progress, int16_t errorMode);
QXTIF32_API int32_t WINAPI writetiffiledib(const char* fileName, int16_t compression, int16_t bitCount,
                                           int16_t append, HGLOBAL hDIB, int32_t userValue,
                                           QXPROGRESSPROC progress, int16_t reserved);
QXTIF32_API int32_t WINAPI writetiffiledibpage(const char* fileName, int16_t compression, int16_t bitCount,
                                               int16_t page, HGLOBAL hDIB, int32_t userValue,
                                               QXPROGRESSPROC progress, int16_t reserved);
QXTIF32_API int32_t WINAPI writetiffiledibpagereplace(const char* fileName, int16_t compression, int16_t bitCount,
                                                      int16_t page, HGLOBAL hDIB, int32_t userValue,
                                                      QXPROGRESSPROC progress, int16_t reserved);
QXTIF32_API int32_t WINAPI writetiffilestream(LPVOID* ppImage, int32_t* pImageLength, int16_t compression,
                                              int16_t bitCount, int16_t append, HBITMAP hBitmap,
                                              HPALETTE hPalette, int32_t userValue, QXPROGRESSPROC progress,
                                              int16_t errorMode);
QXTIF32_API int32_t WINAPI writetiffilepagestream(LPVOID* ppImage, int32_t* pImageLength, int16_t compression,
                                                  int16_t bitCount, int16_t page, HBITMAP hBitmap,
                                                  HPALETTE hPalette, int32_t userValue, QXPROGRESSPROC progress,
                                                  int16_t errorMode);
QXTIF32_API int32_t WINAPI writetiffilepagereplacestream(LPVOID* ppImage, int32_t* pImageLength,
                                                         int16_t compression, int16_t bitCount, int16_t page,
                                                         HBITMAP hBitmap, HPALETTE hPalette, int32_t userValue,
                                                         QXPROGRESSPROC progress, int16_t errorMode);
QXTIF32_API int32_t WINAPI writetiffiledibstream(LPVOID* ppImage, int32_t* pImageLength, int16_t compression,
                                                 int16_t bitCount, int16_t append, HGLOBAL hDIB, int32_t userValue,
                                                 QXPROGRESSPROC progress, int16_t reserved);
QXTIF32_API int32_t WINAPI writetiffiledibpagestream(LPVOID* ppImage, int32_t* pImageLength, int16_t compression,
                                                     int16_t bitCount, int16_t page, HGLOBAL hDIB,
                                                     int32_t userValue, QXPROGRESSPROC progress,
                                                     int16_t reserved);
QXTIF32_API int32_t WINAPI writetiffiledibpagereplacestream(LPVOID* ppImage, int32_t* pImageLength,
                                                            int16_t compression, int16_t bitCount, int16_t page,
                                                            HGLOBAL hDIB, int32_t userValue,
                                                            QXPROGRESSPROC progress, int16_t reserved);

/* ---- pages and tags ---------------------------------------------------------------------- */
QXTIF32_API int32_t WINAPI swappages(const char* fileName, int16_t page1, int16_t page2);
QXTIF32_API int32_t WINAPI swappagesstream(const void* pImage, int32_t imageLength, int16_t page1, int16_t page2);
/* fromPage moves before toPage. */
QXTIF32_API int32_t WINAPI movepage(const char* fileName, int16_t toPage, int16_t fromPage);
QXTIF32_API int32_t WINAPI movepagestream(const void* pImage, int32_t imageLength, int16_t toPage,
                                          int16_t fromPage);
QXTIF32_API int32_t WINAPI deletepage(const char* fileName, int16_t page);
QXTIF32_API int32_t WINAPI deletepagestream(const void* pImage, int32_t imageLength, int16_t page);
/* The pages rewritten without the space of deleted ones. */
QXTIF32_API int32_t WINAPI packtiff(const char* fileName, int32_t userValue, QXPROGRESSPROC progress);
QXTIF32_API int32_t WINAPI packtiffstream(void** ppImage, int32_t* pImageLength, int32_t userValue,
                                          QXPROGRESSPROC progress);
QXTIF32_API int32_t WINAPI returntags(const char* fileName, int16_t page, int32_t userValue, QXTAGPROC tagProc);
QXTIF32_API int32_t WINAPI returntagsstream(const void* pImage, int32_t imageLength, int16_t page,
                                            int32_t userValue, QXTAGPROC tagProc);
QXTIF32_API int32_t WINAPI readtag(const char* fileName, int16_t page, int16_t tag, int16_t* pCount,
                                   int32_t* pValue, BYTE** ppData);
QXTIF32_API int32_t WINAPI readtagstream(const void* pImage, int32_t imageLength, int16_t page, int16_t tag,
                                         int16_t* pCount, int32_t* pValue, BYTE** ppData);
QXTIF32_API int32_t WINAPI writetag(const char* fileName, int16_t page, int16_t tag, int32_t value);
QXTIF32_API int32_t WINAPI writetagstream(const void* pImage, int32_t imageLength, int16_t page, int16_t tag,
                                          int32_t value);
QXTIF32_API int32_t WINAPI writetagstring(const char* fileName, int16_t page, int16_t tag, const char* text);
QXTIF32_API int32_t WINAPI writetagstringstream(const void* pImage, int32_t imageLength, int16_t page, int16_t tag,
                                                const char* text);

/* ---- the bitmap toolkit of QXTIF32 (the shared part is in qxkit.h) ------------------------- */
QXTIF32_API HGLOBAL WINAPI DIB1to4(HGLOBAL hDIB1);

#ifdef __cplusplus
}
#endif

#endif /* QXTIF32_H */
