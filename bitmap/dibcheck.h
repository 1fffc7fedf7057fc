// What every toolkit function shares: the one check of a packed DIB against
// its memory block, colour-table and stride rules, a scoped lock of a block,
// the status codes and (through bitmap/status.h) the status reports.
#ifndef BITMAP_DIBCHECK_H
#define BITMAP_DIBCHECK_H

#include <cstdint>

#include "bitmap/status.h"
#include "platform/qxbase.h"
#include "platform/win32.h"

// Exported by both libraries.
#define TOOLKIT_EXPORT extern "C" QX_EXPORT
// Exported by QXDCM32; QXTIF32 has them for its own use, its link hides
// them (tiff/QXTIF32.map).
#define TOOLKIT_DCM_EXPORT extern "C" QX_EXPORT

// Status codes of the reductions and of the DDB-to-DIB conversion. The
// public header qxkit.h names them for hosts; a unit that includes it (first)
// takes its names, which must have these values.
#ifndef QXKIT_H
constexpr Int16 kStatusDone = 1;
constexpr Int16 kStatusNoMemory = -86;          // the result block
constexpr Int16 kStatusQuantizerMemory = -91;   // histogram and working buffers
constexpr Int16 kStatusNoBits = -100;           // the platform delivered no bits
constexpr Int16 kStatusReduceFailed = -102;     // the colour reduction failed
constexpr Int16 kStatusNot24Bits = -103;        // the input is not 24 bits per pixel
#else
static_assert(kStatusDone == 1 && kStatusNoMemory == -86 && kStatusQuantizerMemory == -91 && kStatusNoBits == -100 &&
                  kStatusReduceFailed == -102 && kStatusNot24Bits == -103,
              "the status codes of qxkit.h");
#endif

// Progress callback of the reductions: percentage and the caller's value; a
// result of 0 stops the work.
typedef Int16(CDECL_CB* QxProgressProc)(Int16 percent, Int32 v_object);

// The toolkit's fixed 16 colours (the 4-bit conversion and the quantizer's
// system palette).
extern const RGBQUAD SystemPalette[16];

// Number of colour-table entries: biClrUsed when not 0, else 2, 16 or 256 for
// 1, 4 and 8 bits and none for other depths.
DWORD dibTableEntries(const BITMAPINFOHEADER* bi);

// Bytes of one row of width pixels at bits per pixel, padded to 4 bytes; 0
// for a negative width.
uint64_t dibStride64(LONG width, WORD bits);

// Bytes of a packed DIB of these dimensions with entries table entries.
uint64_t dibBytes64(LONG width, LONG height, WORD bits, DWORD entries);

// The header of a DIB the toolkit creates: biSize 40, one plane, BI_RGB,
// biSizeImage = stride * height, biClrUsed = entries; the rest 0.
BITMAPINFOHEADER newDibHeader(LONG width, LONG height, WORD bits, DWORD entries);

// What the check of a packed DIB found.
struct DibInfo {
    WORD bits = 0;          // 1, 4, 8, 16, 24 or 32
    LONG width = 0;         // at least 1
    LONG height = 0;        // at least 1 (bottom-up rows)
    DWORD entries = 0;      // colour-table entries (at most 256)
    DWORD tableOffset = 0;  // biSize: where the colour table begins
    DWORD bitsOffset = 0;   // biSize + 4 * entries: where the rows begin
    DWORD stride = 0;       // bytes of one row
    DWORD imageBytes = 0;   // stride * height
};

// The one check of a packed DIB at dib in a block of blockSize bytes: a
// header of at least 40 bytes, 1, 4, 8, 16, 24 or 32 bits, at most 256
// colour-table entries, a positive width and height, and the header it
// declares (biSize: 40, or 108 and 124 for the later header versions), the
// colour table behind it and all rows inside the block. Compression is the
// caller's to check.
// Fills info (when given) and gives true for a sound DIB.
bool checkDib(const void* dib, DWORD blockSize, DibInfo* info);

// The check of a locked DIB given by pointer: its block is found from the
// pointer (the block must begin there).
bool checkDibPointer(const void* dib, DibInfo* info);

// Locks a global block for a scope.
class DibLock {
public:
    DibLock() = default;
    explicit DibLock(HGLOBAL h) { lock(h); }
    ~DibLock() { unlock(); }
    DibLock(const DibLock&) = delete;
    DibLock& operator=(const DibLock&) = delete;

    // Locks h (unlocking what was locked before); false for a null handle or
    // a block that cannot be locked.
    bool lock(HGLOBAL h);
    void unlock();
    void* ptr() const { return ptr_; }
    BYTE* bytes() const { return static_cast<BYTE*>(ptr_); }
    BITMAPINFOHEADER* header() const { return static_cast<BITMAPINFOHEADER*>(ptr_); }
    DWORD size() const { return size_; }
    HGLOBAL handle() const { return handle_; }

private:
    HGLOBAL handle_ = 0;
    void* ptr_ = nullptr;
    DWORD size_ = 0;
};

#endif  // BITMAP_DIBCHECK_H
