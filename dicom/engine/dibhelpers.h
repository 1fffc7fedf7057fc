// The engine's operations on packed DIBs and DDBs: frames to DIBs, depth
// changes, scaling, DIB to DDB within a memory budget and DDB to DIB.
#ifndef DICOM_ENGINE_DIBHELPERS_H
#define DICOM_ENGINE_DIBHELPERS_H

#include <cstddef>

#include "platform/qxbase.h"
#include "platform/win32.h"

// The geometry of the frames of an open image, as the handle record holds it.
struct DicomFrameShape {
    Int32 iRows = 0;
    Int32 iColumns = 0;
    Int32 iSamplesPerPixel = 0;
    Int32 lBitsAllocated = 0;
};

// Estimated bytes a DDB may take; DibtoDdb shrinks larger bitmaps.
constexpr double kDdbBudgetBytes = 8000000.0;

// The DIB helpers of the engine object, with the fields they read. Every DIB
// made here is a new movable, zero-filled block that belongs to the caller;
// no operation frees its input. Incoming DIBs must be sound, uncompressed
// packed DIBs inside their blocks, otherwise the result is null (or -1).
class DibHelpers {
public:
    // Starting scale of DibtoDdb in percent.
    Int16 m_ddbScale = 100;
    // Bits Allocated, Bits Stored and High Bit of the dataset read; only
    // convert16to24 uses them.
    Int16 m_Bits_Allocated = 0;
    Int16 m_Bits_Stored = 0;
    Int16 m_High_Bit = 0;

    // One frame of top-down rows (at the stride of iColumns pixels of the
    // frame's bits) as a bottom-up DIB with pPalette's entries (or none);
    // dataBytes is the size of dibdata. Converted to `resolution` bits when
    // that differs and dither is not 0. Null for a depth other than 1, 4, 8,
    // 16 or 24 bits, missing or short data, or no memory.
    HGLOBAL Make_A_DIB2(const DicomFrameShape& shape, const void* dibdata, size_t dataBytes,
                        const RGBQUAD* pPalette, Int16 resolution, Int16 dither, Int16 errormode);

    // hDIB at DstBitsPixel bits (lFlags 8: grey) as a new DIB; null when the
    // depth is already that or nothing could be made.
    HGLOBAL CVTDIB(HGLOBAL hDIB, Int16 DstBitsPixel, DWORD lFlags);

    // A 16-bit DIB as 24 bits, its fields laid out by the dataset's bits.
    HGLOBAL convert16to24(HGLOBAL hDIB) const;

    // A 24-bit DIB as an 8-bit grey DIB.
    static HGLOBAL create24bitGrayDIB(HGLOBAL hDIB);

    // hDIB resized by mode iScaling (see ComputeNewRectDimensions), nearest
    // pixel; null when the new size is below 1 pixel or cannot be had.
    static HGLOBAL ScaleDIB(Int16 iScaling, Int16 X, Int16 Y, HGLOBAL hDIB);

    // The new size of an OldX x OldY picture: 1 exact, 2 longer side to
    // ApplyX, 3 each axis by its percentage, 4 both by ApplyX percent, other
    // modes unchanged. Results beyond 16 bits are held at the 16-bit limits.
    static Int16 ComputeNewRectDimensions(Int16 OldX, Int16 OldY, Int16 iOption, Int16 ApplyX, Int16 ApplyY,
                                          Int16* NewX, Int16* NewY);

    // The locked DIB at indib as a DDB (and a palette for a colour table),
    // shrunk to keep within kDdbBudgetBytes: 1 with the bitmap, -1 without
    // (hddb and hpal then 0).
    Int16 DibtoDdb(const BITMAPINFOHEADER* indib, DWORD* hddb, DWORD* hpal);

    // A host's DDB as a DIB of the DDB's depth (a 1-bit one as grey).
    HGLOBAL CDIB(DWORD hDDB, DWORD hPAL);

    // Copies uBytes from hpSrc to hpDst, first byte to last.
    static void SpecialMemCopy(void* hpDst, const void* hpSrc, DWORD uBytes);
    static void SpecialMemFill(void* hpDst, DWORD uBytes, BYTE cValue);
    // iRunLength ones from bit iBitPos upwards, kept to 16 bits; 0 for a run
    // over 16 or below 0 and for a position outside 0..15.
    static Uint16 CreateBitMask(Int16 iBitPos, Int16 iRunLength);
};

#endif  // DICOM_ENGINE_DIBHELPERS_H
