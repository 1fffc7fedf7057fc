// The bitmap toolkit's functions over packed DIBs in movable global blocks.
// QXDCM32 exports all of them but DIB1to4; QXTIF32 exports the
// TOOLKIT_EXPORT ones of its files (no drawing, no DDBs, no reductions to 16
// colours or over the histogram) and has the TOOLKIT_DCM_EXPORT ones for its
// own use. Every function that takes a DIB checks it against its block first.
#ifndef BITMAP_TOOLKIT_H
#define BITMAP_TOOLKIT_H

#include "bitmap/dibcheck.h"
#include "platform/qxbase.h"
#include "platform/win32.h"

// ---- inspection, drawing, DIB and DDB ------------------------------------------

// Entries of the colour table of the header at lpBI (biClrUsed, else 2, 16 or
// 256 by depth, none above 8 bits); 0 when 40 bytes at lpBI cannot be read.
TOOLKIT_EXPORT DWORD WINAPI GetColorsInPalette(LPCVOID lpBI);
// The first pixel row: 40 + 4 * entries bytes after lpBI; null when the
// header cannot be read.
TOOLKIT_DCM_EXPORT LPBYTE WINAPI GetDIBBits(LPVOID lpBI);
TOOLKIT_DCM_EXPORT WORD WINAPI GetDIBBitPerPixel(HGLOBAL hDIB);
// A new block with the same bytes as hDIB.
TOOLKIT_DCM_EXPORT HGLOBAL WINAPI CopyDIB(HGLOBAL hDIB);
// Up to 256 entries of hpal copied into pal; their count, or 0.
TOOLKIT_EXPORT WORD WINAPI GetPalette(HPALETTE hpal, LPPALETTEENTRY pal);

// QXDCM32 only (bitmap/drawing.cpp).
TOOLKIT_EXPORT DWORD WINAPI GetDIBWidth(HGLOBAL hDIB);
TOOLKIT_EXPORT DWORD WINAPI GetDIBHeight(HGLOBAL hDIB);
TOOLKIT_EXPORT HPALETTE WINAPI CreateDIBPalette(HGLOBAL hDIB);
TOOLKIT_EXPORT BOOL WINAPI DrawDIB(HDC hDC, HGLOBAL hDIB, HPALETTE hPal, int nX, int nY);
TOOLKIT_EXPORT BOOL WINAPI StretchDIB(HDC hDC, HGLOBAL hDIB, HPALETTE hPal, int nX, int nY, UINT uWidth,
                                      UINT uHeight);
TOOLKIT_EXPORT BOOL WINAPI DrawDDB(HDC hDC, HBITMAP hDDB, HPALETTE hPal, int nX, int nY);
TOOLKIT_EXPORT BOOL WINAPI StretchDDB(HDC hDC, HBITMAP hDDB, HPALETTE hPal, int nX, int nY, UINT uWidth,
                                      UINT uHeight);
TOOLKIT_EXPORT HBITMAP WINAPI IDIBtoDDB(HGLOBAL hDIB, HPALETTE hPal);
// A DDB of at most 8,000,000 bytes, shrunk in steps of 5 % when needed.
TOOLKIT_EXPORT HBITMAP WINAPI DibtoDdb2(HGLOBAL hDIB, HPALETTE hpal);
TOOLKIT_EXPORT HGLOBAL WINAPI IDDBtoDIB(HBITMAP hDDB, HPALETTE hPal, UINT uBPP);
TOOLKIT_EXPORT WORD WINAPI DIBGetVersion(void);

// The DDB hddb (read with hpal realised) as a new DIB in *outdib: at its own
// depth when that is `resolution`, else as 1 bit for resolution 1 or as 24
// bits reduced by ReduceDib to `resolution`. A status of dibcheck.h.
Int16 DdbtoDib(DWORD hddb, DWORD hpal, Int16 resolution, Int16 dither, HGLOBAL* outdib, Int16 numclrs,
               LPPALETTEENTRY pal, Int16 errormode, Int32 v_object, QxProgressProc pf);

// ---- bit-depth conversions: each gives a new DIB or null -------------------------

// The 1-to-4-bit conversion: DIB1To4 in QXDCM32, DIB1to4 in QXTIF32.
TOOLKIT_EXPORT HGLOBAL WINAPI DIB1To4(HGLOBAL hDIB1);
TOOLKIT_EXPORT HGLOBAL WINAPI DIB1to4(HGLOBAL hDIB1);
TOOLKIT_EXPORT HGLOBAL WINAPI DIB4To8(HGLOBAL hDIB4);
TOOLKIT_EXPORT HGLOBAL WINAPI DIB8To24(HGLOBAL hDIB8);
TOOLKIT_EXPORT HGLOBAL WINAPI DIB1To8(HGLOBAL hDIB1);
TOOLKIT_EXPORT HGLOBAL WINAPI DIB1To24(HGLOBAL hDIB1);
TOOLKIT_EXPORT HGLOBAL WINAPI DIB4To24(HGLOBAL hDIB4);
TOOLKIT_EXPORT HGLOBAL WINAPI DIB24To1(HGLOBAL hDIB24);
TOOLKIT_EXPORT HGLOBAL WINAPI DIB8To1(HGLOBAL hDIB8);
TOOLKIT_EXPORT HGLOBAL WINAPI DIB4To1(HGLOBAL hDIB4);
// QXDCM32 only (bitmap/convert_dcm.cpp).
TOOLKIT_EXPORT HGLOBAL WINAPI DIB24To4(HGLOBAL hDIB24);
TOOLKIT_EXPORT HGLOBAL WINAPI DIB8To4(HGLOBAL hDIB8);
TOOLKIT_EXPORT HGLOBAL WINAPI DIB24To8(HGLOBAL hDIB24, Int16 bGrayscale);
TOOLKIT_DCM_EXPORT HGLOBAL WINAPI GrayDIB(HGLOBAL hDIB);
TOOLKIT_EXPORT HGLOBAL WINAPI ColorToGrayscale(HGLOBAL hDIB);
TOOLKIT_EXPORT HGLOBAL WINAPI ImgIncreaseColors(HGLOBAL hDIB, WORD nBitsPerPixel);

// Converts the caller's locked DIB at pdib (of inres bits) in place; the
// caller's handle then holds the result. A status of dibcheck.h.
TOOLKIT_EXPORT Int16 WINAPI ConvertDib(LPBITMAPINFOHEADER pdib, Int16 inres, Int16 outres, Int16 dither,
                                       Int16 numclrs, LPPALETTEENTRY pal, Int16 errormode, Int32 v_object,
                                       QxProgressProc pf);
// Converts hindib into a new DIB whose handle goes to *houtdib.
TOOLKIT_EXPORT Int16 WINAPI ConvertDib2(HGLOBAL hindib, HGLOBAL* houtdib, Int16 inres, Int16 outres,
                                        Int16 dither, Int16 errormode, Int32 v_object, QxProgressProc pf);

// ---- colour reduction -------------------------------------------------------------

// QXDCM32 only (bitmap/histogram.cpp). A 24-bit DIB to a new 8-bit DIB of at most 2^uBPP colours; uFlags 1: error
// diffusion, 2: median cut (else popularity). Shows the progress dialog.
HGLOBAL ReduceColors(HGLOBAL hDIB24, UINT uBPP, UINT uFlags);

TOOLKIT_EXPORT HGLOBAL WINAPI ImgReduceColors(HGLOBAL hDIB, DWORD nColors, DWORD lFlags);
TOOLKIT_EXPORT HGLOBAL WINAPI DitherToBW(HGLOBAL hDIB, DWORD nFlags);
TOOLKIT_EXPORT HGLOBAL WINAPI ReduceColorToColor(HGLOBAL hDIB, DWORD nColors, DWORD nFlags);

// Reduces the caller's locked 24-bit DIB at outdib in place to 4 bits
// (resolution 4, or 0 for the system palette with dithering) or 8 bits. The
// handle stays the caller's; when the result is larger than the block, the
// block is grown and may move, so the caller locks its handle again for the
// new address. Failures leave the DIB as it was.
TOOLKIT_EXPORT Int16 WINAPI ReduceDib(LPBITMAPINFOHEADER outdib, Int16 resolution, Int16 dither, Int16 numclrs,
                                      LPPALETTEENTRY pal, Int16 errormode, Int32 v_object, QxProgressProc pf);
// Reduces the locked 24-bit DIB at indib into a new block whose handle goes
// to *outdib (the caller frees it); indib stays as it was, and so does
// *outdib on failure.
TOOLKIT_EXPORT Int16 WINAPI ReduceDib2(LPBITMAPINFOHEADER indib, HGLOBAL* outdib, Int16 resolution,
                                       Int16 dither, Int16 errormode, Int32 v_object, QxProgressProc pf);

#endif  // BITMAP_TOOLKIT_H
