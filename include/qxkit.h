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

/* The statuses of ConvertDib, ConvertDib2, ReduceDib and ReduceDib2:
   kStatusDone or one of the negative codes. In QXTIF32, with errormode 1,
   a failing status's text is shown in its error box too. */
enum {
    kStatusDone = 1,
    kStatusNoMemory = -86,         /* no memory for the result */
    kStatusQuantizerMemory = -91,  /* no memory for the reduction's working buffers (its box) */
    kStatusNoBits = -100,          /* the services layer delivered no bits for a DDB */
    kStatusReduceFailed = -102,    /* the reduction failed: no DIB, a bad one, stopped by the callback */
    kStatusNot24Bits = -103        /* the input is not of the depth the call needs */
};

/* The toolkit's functions below take DIBs as movable global blocks
   (GlobalAlloc) holding a packed DIB: header, colour table and rows. What is
   passed in stays the caller's and is not changed, except by ConvertDib and
   ReduceDib, which convert the caller's DIB in place. Every DIB they give is
   a new block, the caller's, to be freed with GlobalFree. In QXDCM32 the
   bit-depth conversions DIB<m>To<n> report a failure in a warning box
   captioned "QXNAVU16-32.DLL" as well; QXTIF32's copies show none, and
   with errormode 1 QXTIF32's status functions show the status's text in its
   error box. */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the bitmap toolkit: inspection ------------------------------------------ */
/* Colour-table entries of the DIB header at lpBI (a locked pointer, or any
   40 readable bytes): biClrUsed, else 2, 16 or 256 for 1, 4 and 8 bits, and
   none above 8 bits. 0 when 40 bytes at lpBI cannot be read. */
QXKIT_API DWORD WINAPI GetColorsInPalette(LPCVOID lpBI);
/* Copies up to 256 entries of the logical palette hpal into pal, the
   caller's array of 256 entries; hpal stays the caller's. Their count, or 0
   when hpal is not a palette or pal is null. */
QXKIT_API WORD WINAPI GetPalette(HPALETTE hpal, LPPALETTEENTRY pal);

/* ---- bit-depth conversions: each gives a new DIB (the caller's) or 0 ---------- */
/* Each takes a sound, uncompressed DIB of the depth it names and gives the
   same picture at the other depth; 0 for no DIB, another depth, a
   compressed or damaged DIB, or no memory. */
/* 1 bit to 8 bits: the colour table kept, padded to 256 entries. */
QXKIT_API HGLOBAL WINAPI DIB1To8(HGLOBAL hDIB1);
/* 1 bit to 24 bits: each pixel the colour of its table entry. */
QXKIT_API HGLOBAL WINAPI DIB1To24(HGLOBAL hDIB1);
/* 4 bits to black and white (through 24 bits, with error diffusion). */
QXKIT_API HGLOBAL WINAPI DIB4To1(HGLOBAL hDIB4);
/* 4 bits to 8 bits: the colour table kept, padded to 256 entries. */
QXKIT_API HGLOBAL WINAPI DIB4To8(HGLOBAL hDIB4);
/* 4 bits to 24 bits: each pixel the colour of its table entry. */
QXKIT_API HGLOBAL WINAPI DIB4To24(HGLOBAL hDIB4);
/* 8 bits to black and white (through 24 bits, with error diffusion). */
QXKIT_API HGLOBAL WINAPI DIB8To1(HGLOBAL hDIB8);
/* 8 bits to 24 bits: each pixel the colour of its table entry. */
QXKIT_API HGLOBAL WINAPI DIB8To24(HGLOBAL hDIB8);
/* 24 bits to black and white with error diffusion (on a copy: the input
   stays as it was). */
QXKIT_API HGLOBAL WINAPI DIB24To1(HGLOBAL hDIB24);
/* A grey version of a 4-, 8- or 24-bit DIB: 24 bits become 8 bits over a
   grey ramp, 4 and 8 bits keep their pixels over a grey colour table. 0 for
   no DIB, a 1-bit one, or no memory. Shows no box. */
QXKIT_API HGLOBAL WINAPI ColorToGrayscale(HGLOBAL hDIB);
/* The same picture at a depth above the input's (1, 4 or 8 bits):
   nBitsPerPixel 4 or 8 gives that depth with the input's colour table, 16
   or 24 gives 24 bits. 0 when nBitsPerPixel is not above the input's depth,
   the input has more than 8 bits, the result would need 16,000,001 bytes
   or more, or memory fails. Shows no box. */
QXKIT_API HGLOBAL WINAPI ImgIncreaseColors(HGLOBAL hDIB, WORD nBitsPerPixel);

/* The caller's DIB at pdib (a locked pointer to the start of its block; the
   caller states its depth in inres: 1, 4, 8 or 24) converted in place to
   outres bits: 1 (black and white), 4 or 8 (a chosen palette, or the
   caller's numclrs entries at pal), 0 (the system's 16 colours with
   dithering). The handle stays the caller's and then holds the result; a
   larger result grows the block, which may move, so lock the handle again.
   A status: 1 done, and also 1 with nothing changed for a conversion it
   does not make (the same depth without numclrs, a 1-bit input, 4 bits to 8
   or 24, 8 or 24 bits to 24, any other outres); on failure a negative code,
   the DIB then as it was: -103 for another inres or a DIB not of inres
   bits, -102 for a damaged DIB or a failed reduction, -86 for no memory. */
QXKIT_API int16_t WINAPI ConvertDib(LPBITMAPINFOHEADER pdib, int16_t inres, int16_t outres, int16_t dither,
                                    int16_t numclrs, LPPALETTEENTRY pal, int16_t errormode, int32_t v_object,
                                    QXPROGRESSPROC pf);
/* hindib (of inres bits, as the caller states) converted into a new DIB
   whose handle is stored in *houtdib, the caller's; hindib stays as it was.
   outres as for ConvertDib, 4 bits converting only to 1 or 0. A status: 1
   done; 1 with nothing written to *houtdib for a depth it does not convert
   (the same depth, a 1-bit input, 4 bits to 4, 8 or 24, 8 or 24 bits to
   24, any other outres), so set *houtdib to 0 before the call to tell;
   on failure a negative code as for ConvertDib (-102 also for a null
   houtdib), *houtdib then untouched. */
QXKIT_API int16_t WINAPI ConvertDib2(HGLOBAL hindib, HGLOBAL* houtdib, int16_t inres, int16_t outres,
                                     int16_t dither, int16_t errormode, int32_t v_object, QXPROGRESSPROC pf);

/* ---- colour reduction ---------------------------------------------------------- */
/* A new DIB of a 4-, 8- or 24-bit picture in at most nColors colours:
   nColors 2 as DitherToBW with lFlags (0 for a 1-bit input), up to 256 as
   ReduceColorToColor with lFlags. 0 for no DIB, more than 256 colours, or
   a failure of the call it makes. Shows no box. */
QXKIT_API HGLOBAL WINAPI ImgReduceColors(HGLOBAL hDIB, DWORD nColors, DWORD lFlags);
/* A new 1-bit DIB of the picture: nFlags 1 ordered dither, else 2 error
   diffusion, else 4 Floyd-Steinberg, else a threshold. 0 for no DIB, a
   damaged one, or no memory. Shows no box. */
QXKIT_API HGLOBAL WINAPI DitherToBW(HGLOBAL hDIB, DWORD nFlags);
/* A new DIB of the picture in at most nColors colours (no more than the
   input's depth holds): nFlags 8 gives ColorToGrayscale's result, 0x10 the
   fixed palette whose inverse map is the host program's resource "LKUP16"
   or "LKUP256" of type "RAWDATA", else a palette chosen for the picture;
   with 2 or 4 the pixels are mapped with Floyd-Steinberg dithering. 0 for
   no DIB, too many colours, a missing resource, or no memory. Shows no
   box. */
QXKIT_API HGLOBAL WINAPI ReduceColorToColor(HGLOBAL hDIB, DWORD nColors, DWORD nFlags);
/* The caller's locked 24-bit DIB at outdib reduced in place to 4 bits
   (resolution 4, or 0 for the system's 16 colours with dithering) or 8
   bits, over numclrs entries at pal when numclrs is not 0, else over a
   palette chosen for the picture; dither not 0 diffuses the error. The
   handle stays the caller's; when the result is larger the block is grown
   and may move: lock the handle again for the new address. A status: 1,
   -86 for no memory, -102 for a DIB that is not a sound 24-bit one, a
   resolution other than 0, 4 or 8, or work that pf stopped; on failure the
   DIB stays as it was. */
QXKIT_API int16_t WINAPI ReduceDib(LPBITMAPINFOHEADER outdib, int16_t resolution, int16_t dither, int16_t numclrs,
                                   LPPALETTEENTRY pal, int16_t errormode, int32_t v_object, QXPROGRESSPROC pf);
/* The caller's locked 24-bit DIB at indib reduced as by ReduceDib into a
   new DIB whose handle is stored in *outdib, the caller's; indib stays as
   it was. A status as for ReduceDib (-102 also for a null outdib); on
   failure *outdib is untouched. */
QXKIT_API int16_t WINAPI ReduceDib2(LPBITMAPINFOHEADER indib, HGLOBAL* outdib, int16_t resolution, int16_t dither,
                                    int16_t errormode, int32_t v_object, QXPROGRESSPROC pf);

#ifdef __cplusplus
}
#endif

#endif /* QXKIT_H */
