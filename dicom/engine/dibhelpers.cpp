// The engine's DIB and DDB operations: frames to DIBs, depth changes, scaling and DDBs.
#include "dicom/engine/tdcm.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bitmap/ddb.h"
#include "bitmap/dibcheck.h"
#include "bitmap/toolkit.h"
#include "platform/plat.h"

namespace {

// Largest size that survives the narrowing to DWORD in allocBlock; a 64-bit size above it would
// wrap to a small block that the row loops then overrun.
constexpr uint64_t kMaxBlock = 0xFFFFFFFFull;

// A new movable block of bytes (computed in 64 bits), zero-filled unless the
// caller writes every byte; 0 when it does not fit a block or cannot be had.
HGLOBAL allocBlock(uint64_t bytes, bool zeroed = true) {
    if (bytes == 0 || bytes > kMaxBlock) return 0;
    return GlobalAlloc(zeroed ? GHND : GMEM_MOVEABLE, static_cast<DWORD>(bytes));
}

// Locks h and checks it as a sound, uncompressed packed DIB.
bool lockSoundDib(DibLock& lock, HGLOBAL h, DibInfo& info) {
    // The order matters: checkDib reads the header only once the lock holds, and biCompression is
    // read only after the check has passed. info is filled by checkDib.
    return h && lock.lock(h) && checkDib(lock.ptr(), lock.size(), &info) &&
           lock.header()->biCompression == BI_RGB;
}

// The check of lockSoundDib from the DIB's header alone, without a lock.
bool peekSoundDib(HGLOBAL h, DibInfo& info) {
    BITMAPINFOHEADER header;
    // Only the header is copied out, but GlobalSize gives the length of the whole block, so the
    // check still covers the table and rows.
    return h && PlatGlobalPeek(h, 0, &header, sizeof header) && checkDib(&header, GlobalSize(h), &info) &&
           header.biCompression == BI_RGB;
}

// A DIB made here: the caller's block, locked while it is filled.
struct NewDib {
    // Owns the block until release(), so an early return in a converter frees a half-made DIB.
    // After construction handle and bytes are either both set or both null, which is why callers
    // test bytes alone.
    HGLOBAL handle = 0;
    BYTE* bytes = nullptr;
    explicit NewDib(uint64_t size, bool zeroed = true) : handle(allocBlock(size, zeroed)) {
        if (handle) bytes = static_cast<BYTE*>(GlobalLock(handle));
        // A block that cannot be locked is given back at once, so the failure looks the same to
        // callers as a failed allocation.
        if (handle && !bytes) {
            GlobalFree(handle);
            handle = 0;
        }
    }
    BITMAPINFOHEADER* header() const { return reinterpret_cast<BITMAPINFOHEADER*>(bytes); }
    // Unlocks and hands the block over.
    HGLOBAL release() {
        // Clearing handle disarms the destructor and makes the caller the owner. bytes is not
        // cleared and must not be used after this.
        if (handle) GlobalUnlock(handle);
        HGLOBAL h = handle;
        handle = 0;
        return h;
    }
    ~NewDib() {
        if (handle) {
            GlobalUnlock(handle);
            GlobalFree(handle);
        }
    }
};

Int16 clampToInt16(double v) {
    // NaN is the one value unequal to itself; it becomes 0. NaN and out-of-range values must go
    // before the cast, since converting them to an integer is undefined.
    if (!(v == v)) return 0;
    if (v > 32767.0) return 32767;
    if (v < -32768.0) return -32768;
    return static_cast<Int16>(v);
}

}  // namespace

// ---- frames to DIBs ----------------------------------------------------------------------

HGLOBAL TDCM::Make_A_DIB2(const DicomFrameShape& shape, const void* dibdata, size_t dataBytes,
                                const RGBQUAD* pPalette, Int16 resolution, Int16 dither, Int16 /*errormode*/) {
    // Multiplied in 64 bits so that odd shape values cannot overflow. For example, 8 bits
    // allocated with 3 samples gives 24.
    const int64_t bits = int64_t(shape.lBitsAllocated) * shape.iSamplesPerPixel;
    if (!dibdata || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24)) return 0;
    if (shape.iRows <= 0 || shape.iColumns <= 0) return 0;
    // The mask keeps 2, 16 and 256 for 1, 4 and 8 bits and turns the powers for 16 and 24 bits
    // into 0, as those depths carry no colour table.
    DWORD entries = (1u << bits) & 0x1FFu;
    WORD dibBits = static_cast<WORD>(bits);
    if (pPalette && bits == 16) {
        dibBits = 8;
        entries = 256;
    }
    const uint64_t srcStride = dibStride64(shape.iColumns, static_cast<WORD>(bits));
    const uint64_t dibStride = dibStride64(shape.iColumns, dibBits);
    const uint64_t rows = static_cast<uint64_t>(shape.iRows);
    // The last row need only hold the bytes that are copied from it.
    if (dataBytes < srcStride * (rows - 1) + dibStride) return 0;
    // The block is zero-filled, so header fields not set below, such as biSizeImage, stay 0.
    NewDib dib(40 + uint64_t(entries) * 4 + rows * dibStride);
    if (!dib.bytes) return 0;
    BITMAPINFOHEADER* bi = dib.header();
    bi->biSize = 40;
    bi->biWidth = shape.iColumns;
    bi->biHeight = shape.iRows;
    bi->biPlanes = 1;
    bi->biBitCount = dibBits;
    bi->biCompression = BI_RGB;
    bi->biClrUsed = entries;
    // pPalette must hold as many RGBQUADs as entries says, 256 for an 8-bit frame even if the
    // picture uses fewer.
    if (entries && pPalette) std::memcpy(dib.bytes + 40, pPalette, entries * 4);
    const auto* src = static_cast<const BYTE*>(dibdata);
    // A positive biHeight means the rows are stored bottom-up, so the copy reverses them: of three
    // rows, frame row 0 goes to DIB row 2 and row 2 to row 0.
    BYTE* dst = dib.bytes + 40 + entries * 4;
    // The frame and the new DIB never overlap.
    for (uint64_t i = 0; i < rows; ++i)
        std::memcpy(dst + (rows - 1 - i) * dibStride, src + i * srcStride, static_cast<size_t>(dibStride));
    HGLOBAL made = dib.release();
    // dither acts only as a switch here, its value is not passed on. If the conversion gives 0,
    // the unconverted DIB is returned, so the caller may get a depth other than resolution.
    if (dibBits != resolution && dither != 0) {
        if (HGLOBAL converted = CVTDIB(made, resolution, 0)) {
            GlobalFree(made);
            return converted;
        }
    }
    return made;
}

// ---- depth changes -----------------------------------------------------------------------

HGLOBAL TDCM::CVTDIB(HGLOBAL hDIB, Int16 DstBitsPixel, DWORD lFlags) {
    // Only the depth is wanted here. The inner scope drops the lock before a converter takes the
    // handle.
    WORD srcBits;
    {
        DibLock lock;
        DibInfo info;
        if (!lockSoundDib(lock, hDIB, info)) return 0;
        srcBits = info.bits;
    }
    // 0 here means that no new DIB was made, not that the input is bad. This test comes before
    // flag 8, so a DIB already at the wanted depth isn't turned grey. hDIB is not freed on any
    // path; the caller still owns it.
    if (srcBits == DstBitsPixel) return 0;
    const DWORD colours = DstBitsPixel == 1 ? 2 : DstBitsPixel == 4 ? 16 : DstBitsPixel == 8 ? 256 : 0;
    // 16-bit sources go through a 24-bit DIB. That one is returned for a plain 24-bit request;
    // other requests get the 8-bit grey DIB made from it. If the first step fails, control falls
    // through to the general converters.
    if (srcBits == 16) {
        if (HGLOBAL wide = convert16to24(hDIB)) {
            if (DstBitsPixel == 24 && !(lFlags & 8)) return wide;
            HGLOBAL grey = create24bitGrayDIB(wide);
            GlobalFree(wide);
            return grey;
        }
    }
    if (lFlags & 8) return ColorToGrayscale(hDIB);
    if (srcBits < DstBitsPixel) return ImgIncreaseColors(hDIB, static_cast<WORD>(DstBitsPixel));
    return ImgReduceColors(hDIB, colours, lFlags);
}

// Splits each 16-bit pixel into three equal bit fields laid out by the m_Bits_Stored,
// m_Bits_Allocated and m_High_Bit members, so these must describe the picture in hDIB. Rows are
// converted in storage order, which keeps the orientation given by the copied header.
HGLOBAL TDCM::convert16to24(HGLOBAL hDIB) const {
    DibLock lock;
    DibInfo info;
    if (!lockSoundDib(lock, hDIB, info) || info.bits != 16) return 0;
    const uint64_t stride = dibStride64(info.width, 24);
    const uint64_t height = static_cast<uint64_t>(info.height);
    NewDib dib(40 + height * stride);
    if (!dib.bytes) return 0;
    std::memcpy(dib.bytes, lock.ptr(), 40);
    // The source header may be longer than 40 bytes, but only its first 40 are copied, so the size
    // is reset along with the fields that change with the depth.
    dib.header()->biSize = 40;
    dib.header()->biBitCount = 24;
    dib.header()->biClrUsed = 0;
    dib.header()->biSizeImage = 0;

    // Bits per field. With 15 bits stored, 16 allocated and high bit 14, c is 5, left is 10, the
    // positions are 10, 5 and 0, and the masks 0x7C00, 0x03E0 and 0x001F. Fewer than 3 stored bits
    // give c = 0, empty masks and a black picture.
    const int c = m_Bits_Stored / 3;
    const int wasted = m_Bits_Allocated - m_Bits_Stored;
    const double maximum = std::ldexp(1.0, c);
    const int left = m_High_Bit + 1 - c;
    int pos[3] = {left, left - c, left - 2 * c};
    Uint16 mask[3];
    int shift[3];
    for (int k = 0; k < 3; ++k) {
        mask[k] = CreateBitMask(clampToInt16(pos[k]), clampToInt16(c));
        shift[k] = pos[k] + (pos[2] != 0 ? wasted : 0);
    }
    const BYTE* src = lock.bytes() + info.bitsOffset;
    for (uint64_t y = 0; y < height; ++y) {
        const BYTE* s = src + y * info.stride;
        BYTE* d = dib.bytes + 40 + y * stride;
        for (LONG x = 0; x < info.width; ++x, s += 2, d += 3) {
            // The pixel is put together from its bytes, low byte first, so the result doesn't
            // depend on host byte order or alignment.
            const unsigned value = s[0] | (unsigned(s[1]) << 8);
            for (int k = 0; k < 3; ++k) {
                // A shift outside the 16-bit value leaves the field empty.
                unsigned field = shift[k] >= 0 && shift[k] < 16 ? (value & mask[k]) >> shift[k] : 0;
                field &= 0xFF;
                // Dividing by 2^c rather than 2^c - 1 keeps a full field below 255: with c = 5, 31
                // / 32 * 255 truncates to 247.
                d[k] = static_cast<BYTE>(std::trunc(field / maximum * 255.0));
            }
        }
    }
    return dib.release();
}

// Takes a 24-bit DIB and returns an 8-bit one with a grey table; other depths give 0. The source
// is left to the caller.
HGLOBAL TDCM::create24bitGrayDIB(HGLOBAL hDIB) {
    DibLock lock;
    DibInfo info;
    if (!lockSoundDib(lock, hDIB, info) || info.bits != 24) return 0;
    const uint64_t stride = dibStride64(info.width, 8);
    const uint64_t height = static_cast<uint64_t>(info.height);
    NewDib dib(40 + 1024 + height * stride);
    if (!dib.bytes) return 0;
    std::memcpy(dib.bytes, lock.ptr(), 40);
    dib.header()->biSize = 40;
    dib.header()->biBitCount = 8;
    dib.header()->biClrUsed = 256;
    dib.header()->biSizeImage = 0;
    auto* table = reinterpret_cast<RGBQUAD*>(dib.bytes + 40);
    for (int i = 0; i < 256; ++i) {
        // Truncation makes the ramp end slightly low: entry 128 is 127 and entry 255 is 254.
        const auto g = static_cast<BYTE>(i / 256.0 * 255.0);
        table[i] = RGBQUAD{g, g, g, 0};
    }
    // Pixel bytes are blue, green, red, weighted 11, 59 and 30. The weights add up to 100, so the
    // index cannot exceed 255.
    const BYTE* src = lock.bytes() + info.bitsOffset;
    for (uint64_t y = 0; y < height; ++y) {
        const BYTE* s = src + y * info.stride;
        BYTE* d = dib.bytes + 40 + 1024 + y * stride;
        for (LONG x = 0; x < info.width; ++x, s += 3)
            d[x] = static_cast<BYTE>((s[0] * 11 + s[1] * 59 + s[2] * 30) / 100);
    }
    return dib.release();
}

// ---- scaling ------------------------------------------------------------------------------

Int16 TDCM::ComputeNewRectDimensions(Int16 OldX, Int16 OldY, Int16 iOption, Int16 ApplyX, Int16 ApplyY,
                                           Int16* NewX, Int16* NewY) {
    // In integers (division truncates towards zero, as trunc does), so that
    // every build gives the exact quotients.
    const int64_t m = OldX > OldY ? OldX : OldY;
    // A picture without extent has no aspect.
    const auto aspect = [m](int64_t v, int64_t old) -> int64_t { return m != 0 ? v * old / m : 0; };
    // Options 2 and 4 keep the aspect and ignore ApplyY. Option 2 makes the longer side ApplyX:
    // 400 x 200 with 100 gives 100 x 50. Option 4 scales the longer side by ApplyX percent: 300 x
    // 200 with 50 gives 150 x 100. Option 3 takes a percentage for each axis, and an unlisted
    // option keeps the old size.
    int64_t nx = OldX, ny = OldY;
    switch (iOption) {
        case 1: nx = ApplyX; ny = ApplyY; break;
        case 2: nx = aspect(ApplyX, OldX); ny = aspect(ApplyX, OldY); break;
        case 3:
            nx = int64_t(OldX) * ApplyX / 100;
            ny = int64_t(OldY) * ApplyY / 100;
            break;
        case 4: {
            const int64_t s = m * ApplyX / 100;
            nx = aspect(s, OldX);
            ny = aspect(s, OldY);
            break;
        }
        default: break;
    }
    // Either output may be null. Large results saturate: 30000 at 200 percent is stored as 32767.
    if (NewX) *NewX = clampToInt16(double(nx));
    if (NewY) *NewY = clampToInt16(double(ny));
    return 1;
}

HGLOBAL TDCM::ScaleDIB(Int16 iScaling, Int16 X, Int16 Y, HGLOBAL hDIB) {
    DibInfo info;
    if (!peekSoundDib(hDIB, info)) return 0;
    // The sizes are 16-bit quantities.
    if (info.width > 32767 || info.height > 32767) return 0;
    const Int16 w = static_cast<Int16>(info.width), h = static_cast<Int16>(info.height);
    Int16 nx = 0, ny = 0;
    ComputeNewRectDimensions(w, h, iScaling, X, Y, &nx, &ny);
    // A thin picture can lose a side to truncation: 1000 x 5 with option 2 and 100 gives a height
    // of 0, and no DIB is made.
    if (nx < 1 || ny < 1) return 0;
    // Every pixel lands on itself: the header and rows as they are, which
    // the layer copies only once either block changes (a host that frees its
    // DIB at once hands its bytes over).
    if (nx == w && ny == h) return PlatGlobalCopy(hDIB, info.bitsOffset + info.imageBytes);
    DibLock lock;
    if (!lockSoundDib(lock, hDIB, info)) return 0;
    const uint64_t newStride = dibStride64(nx, info.bits);
    NewDib dib(uint64_t(info.bitsOffset) + uint64_t(ny) * newStride);
    if (!dib.bytes) return 0;
    // Header and colour table are taken over as they are, since scaling copies pixel values or
    // indices and never mixes colours.
    std::memcpy(dib.bytes, lock.ptr(), info.bitsOffset);
    dib.header()->biWidth = nx;
    dib.header()->biHeight = ny;

    // Targets and runs in integers: pixel c lands at c x new / old, the
    // exact quotient truncated, and spreads over ceil(new / old + 1/2)
    // pixels when it grows, whatever the build's floating-point arithmetic.
    std::vector<Int32> colTarget(static_cast<size_t>(w)), rowTarget(static_cast<size_t>(h));
    // When shrinking, several source pixels share a target and the last one written stays: from 4
    // to 2 the targets are 0, 0, 1, 1, so pixels 1 and 3 survive.
    for (Int32 c = 0; c < w; ++c) colTarget[c] = Int32(int64_t(c) * nx / w);
    for (Int32 r = 0; r < h; ++r) rowTarget[r] = Int32(int64_t(r) * ny / h);
    const auto run = [](int64_t grown, int64_t old) -> Int32 {
        // The ceiling in integers. From 3 to 5 pixels the targets are 0, 1, 3 and the run is 18 /
        // 6 = 3. Runs overlap, so no gap is left, and the next source pixel overwrites the excess.
        return grown > old ? Int32((2 * grown + old + 2 * old - 1) / (2 * old)) : 1;
    };
    const Int32 runX = run(nx, w);
    const Int32 runY = run(ny, h);
    const BYTE* src = lock.bytes() + info.bitsOffset;
    BYTE* dst = dib.bytes + info.bitsOffset;
    // 0 for 1- and 4-bit DIBs, which sends them to the bit-packing branch below.
    const DWORD bpp = info.bits / 8;
    for (Int32 r = 0; r < h; ++r) {
        const BYTE* srow = src + uint64_t(r) * info.stride;
        for (Int32 c = 0; c < w; ++c) {
            if (bpp) {
                const BYTE* pixel = srow + uint64_t(c) * bpp;
                // The bounds on dy and dx clip the last runs: from 3 to 5, pixel 2 starts at 3
                // with a run of 3 and would pass the edge.
                for (Int32 dy = 0; dy < runY && rowTarget[r] + dy < ny; ++dy) {
                    BYTE* drow = dst + uint64_t(rowTarget[r] + dy) * newStride;
                    for (Int32 dx = 0; dx < runX && colTarget[c] + dx < nx; ++dx)
                        std::memcpy(drow + uint64_t(colTarget[c] + dx) * bpp, pixel, bpp);
                }
                continue;
            }
            // 1- and 4-bit pixels: the index within its byte, highest bits first.
            const unsigned perByte = 8u / info.bits, maskBits = (1u << info.bits) - 1;
            // For 4 bits, pixel 0 of a byte has shift 4 and pixel 1 shift 0; for 1 bit the shifts
            // go from 7 down to 0.
            const auto shiftOf = [&](Int32 x) { return (perByte - 1 - unsigned(x) % perByte) * info.bits; };
            const unsigned index = (srow[c / perByte] >> shiftOf(c)) & maskBits;
            for (Int32 dy = 0; dy < runY && rowTarget[r] + dy < ny; ++dy) {
                BYTE* drow = dst + uint64_t(rowTarget[r] + dy) * newStride;
                for (Int32 dx = 0; dx < runX && colTarget[c] + dx < nx; ++dx) {
                    const Int32 x = colTarget[c] + dx;
                    BYTE& b = drow[x / perByte];
                    // The old bits are cleared first because an overlapping run may already have
                    // written this pixel; the other pixels in the byte are kept.
                    b = static_cast<BYTE>((b & ~(maskBits << shiftOf(x))) | (index << shiftOf(x)));
                }
            }
        }
    }
    return dib.release();
}

// ---- DIB and DDB ----------------------------------------------------------------------------

Int16 TDCM::DibtoDdb(const BITMAPINFOHEADER* indib, DWORD* hddb, DWORD* hpal) {
    // Both outputs are cleared before any check, so a caller that gets -1 finds 0 in them rather
    // than stale handles.
    if (hddb) *hddb = 0;
    if (hpal) *hpal = 0;
    DibInfo info;
    if (!indib || !hddb || !hpal || !checkDibPointer(indib, &info) || indib->biCompression != BI_RGB) return -1;
    const DWORD n = GetColorsInPalette(indib);
    const auto* bytes = reinterpret_cast<const BYTE*>(indib);
    const auto* table = reinterpret_cast<const RGBQUAD*>(bytes + info.tableOffset);
    HPALETTE palette = createTablePalette(table, n);
    DdbFit fit;
    // m_ddbScale is a percentage: 50 becomes a factor of 0.5.
    fit.scale = m_ddbScale * 0.01;
    fit.mono = n == 2 && tableIsBlackAndWhite(table, n);
    HBITMAP result = fitDdb(indib, info.width, info.height, n, bytes + info.bitsOffset, palette, fit);
    // Until the bitmap exists the palette belongs to this method, so it is deleted on failure. On
    // success both handles pass to the caller.
    if (!result) {
        if (palette) DeleteObject(palette);
        return -1;
    }
    *hddb = HandleValue(result);
    *hpal = HandleValue(palette);
    return 1;
}

// Reads the bitmap as a 24-bit DIB first, then has CVTDIB bring that to the bitmap's own depth.
// The caller owns the returned block.
HGLOBAL TDCM::CDIB(DWORD hDDB, DWORD hPAL) {
    BITMAP bm;
    if (!hDDB || GetObjectA(ValueHandle<HBITMAP>(hDDB), sizeof bm, &bm) != int(sizeof bm))
        return 0;
    HGLOBAL dib = 0;
    if (DdbtoDib(hDDB, hPAL, 24, 1, &dib, 0, nullptr, 0, 0, nullptr) < 0 || !dib) return 0;
    // A 1-bit bitmap passes flag 8, which leads CVTDIB to ColorToGrayscale. For a 24-bit bitmap
    // CVTDIB returns 0 because the depths match, and the 24-bit DIB is returned below.
    HGLOBAL converted = CVTDIB(dib, static_cast<Int16>(bm.bmBitsPixel), bm.bmBitsPixel == 1 ? 8 : 1);
    if (!converted) return dib;
    GlobalFree(dib);
    return converted;
}

// ---- small helpers ----------------------------------------------------------------------------

void TDCM::SpecialMemCopy(void* hpDst, const void* hpSrc, DWORD uBytes) {
    auto* d = static_cast<BYTE*>(hpDst);
    const auto* s = static_cast<const BYTE*>(hpSrc);
    // Copies upwards byte by byte, so overlapping ranges come out right only when the destination
    // starts below the source.
    for (DWORD i = 0; i < uBytes; ++i) d[i] = s[i];
}

void TDCM::SpecialMemFill(void* hpDst, DWORD uBytes, BYTE cValue) {
    if (uBytes) std::memset(hpDst, cValue, uBytes);
}

// Gives iRunLength one-bits starting at bit iBitPos: position 5 and length 5 give 0x1F << 5 =
// 0x03E0. Bits pushed past bit 15 are dropped by the cast, so position 12 and length 8 give
// 0xF000.
Uint16 TDCM::CreateBitMask(Int16 iBitPos, Int16 iRunLength) {
    // convert16to24 relies on the 0 for bad arguments: a field with a negative position or no
    // length gets an empty mask instead of an undefined shift.
    if (iRunLength > 16 || iRunLength <= 0 || iBitPos < 0 || iBitPos > 15) return 0;
    return static_cast<Uint16>((0xFFFFu >> (16 - iRunLength)) << iBitPos);
}
