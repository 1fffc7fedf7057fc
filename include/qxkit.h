/* What the public headers of QXDCM32 and QXTIF32 share: the Windows types of
   the services layer (libqxwin), the callback types, and the bitmap toolkit
   functions that both libraries export. Usable from C (C99 and later) and C++.

   Widths are those of 32-bit Windows on every host: the interfaces' short is
   int16_t, their long int32_t, and every handle (HGLOBAL, HBITMAP, HPALETTE,
   HDC) a 32-bit value naming a slot of the services layer. Exports use WINAPI
   (stdcall on 32-bit Windows); callbacks use CDECL_CB (cdecl). */
#ifndef QXKIT_H
#define QXKIT_H

#include "platform/win32.h"

#define QXKIT_API QX_IMPORT

/* Progress of a long operation: a percentage and the caller's value. A
   result of 0 stops the work where the library says so. */
typedef int16_t(CDECL_CB* QXPROGRESSPROC)(int16_t percent, int32_t v_object);

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the bitmap toolkit: inspection ------------------------------------------ */
/* Colour-table entries of the header at lpBI; 0 when it cannot be read. */
QXKIT_API DWORD WINAPI GetColorsInPalette(LPCVOID lpBI);
/* Up to 256 entries of hpal copied into pal; their count, or 0. */
QXKIT_API WORD WINAPI GetPalette(HPALETTE hpal, LPPALETTEENTRY pal);

/* ---- bit-depth conversions: each gives a new DIB (the caller's) or 0 ---------- */
QXKIT_API HGLOBAL WINAPI DIB1To8(HGLOBAL hDIB1);
QXKIT_API HGLOBAL WINAPI DIB1To24(HGLOBAL hDIB1);
QXKIT_API HGLOBAL WINAPI DIB4To1(HGLOBAL hDIB4);
QXKIT_API HGLOBAL WINAPI DIB4To8(HGLOBAL hDIB4);
QXKIT_API HGLOBAL WINAPI DIB4To24(HGLOBAL hDIB4);
QXKIT_API HGLOBAL WINAPI DIB8To1(HGLOBAL hDIB8);
QXKIT_API HGLOBAL WINAPI DIB8To24(HGLOBAL hDIB8);
QXKIT_API HGLOBAL WINAPI DIB24To1(HGLOBAL hDIB24);
QXKIT_API HGLOBAL WINAPI ColorToGrayscale(HGLOBAL hDIB);
QXKIT_API HGLOBAL WINAPI ImgIncreaseColors(HGLOBAL hDIB, WORD nBitsPerPixel);

/* The locked DIB at pdib (inres bits) converted in place to outres bits; a
   status: 1 done, or a negative code. */
QXKIT_API int16_t WINAPI ConvertDib(LPBITMAPINFOHEADER pdib, int16_t inres, int16_t outres, int16_t dither,
                                    int16_t numclrs, LPPALETTEENTRY pal, int16_t errormode, int32_t v_object,
                                    QXPROGRESSPROC pf);
/* hindib converted into a new DIB stored where houtdib points; a status. */
QXKIT_API int16_t WINAPI ConvertDib2(HGLOBAL hindib, HGLOBAL* houtdib, int16_t inres, int16_t outres,
                                     int16_t dither, int16_t errormode, int32_t v_object, QXPROGRESSPROC pf);

/* ---- colour reduction ---------------------------------------------------------- */
QXKIT_API HGLOBAL WINAPI ImgReduceColors(HGLOBAL hDIB, DWORD nColors, DWORD lFlags);
QXKIT_API HGLOBAL WINAPI DitherToBW(HGLOBAL hDIB, DWORD nFlags);
QXKIT_API HGLOBAL WINAPI ReduceColorToColor(HGLOBAL hDIB, DWORD nColors, DWORD nFlags);
/* The locked 24-bit DIB at outdib reduced in place to 4 or 8 bits; a status.
   The block may move: lock the handle again afterwards. */
QXKIT_API int16_t WINAPI ReduceDib(LPBITMAPINFOHEADER outdib, int16_t resolution, int16_t dither, int16_t numclrs,
                                   LPPALETTEENTRY pal, int16_t errormode, int32_t v_object, QXPROGRESSPROC pf);
/* The locked 24-bit DIB at indib reduced into a new DIB stored where outdib
   points; a status. */
QXKIT_API int16_t WINAPI ReduceDib2(LPBITMAPINFOHEADER indib, HGLOBAL* outdib, int16_t resolution, int16_t dither,
                                    int16_t errormode, int32_t v_object, QXPROGRESSPROC pf);

#ifdef __cplusplus
}
#endif

#endif /* QXKIT_H */
