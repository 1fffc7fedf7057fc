// The check of packed DIBs and the small helpers every toolkit function uses.
#include "bitmap/dibcheck.h"

#include <cstring>

// As red, green, blue.
#define Q(r, g, b) {b, g, r, 0}
// Decides whether a packed DIB lies wholly inside its memory block, and supplies the size
// arithmetic and the block lock around that check. checkDibPointer finds the block of a pointer
// and hands its size to checkDib, which stops at the first broken rule. Sizes are added up in 64
// bits and narrowed only once they are known to fit. The macro Q takes red, green, blue and stores
// them in the blue-first order of RGBQUAD.
const RGBQUAD SystemPalette[16] = {
    Q(0, 0, 0),       Q(0, 0, 128),     Q(0, 128, 0),     Q(0, 128, 128),
    Q(128, 0, 0),     Q(128, 0, 128),   Q(128, 128, 0),   Q(128, 128, 128),
    Q(192, 192, 192), Q(0, 0, 255),     Q(0, 255, 0),     Q(0, 255, 255),
    Q(255, 0, 0),     Q(255, 0, 255),   Q(255, 255, 0),   Q(255, 255, 255),
};
#undef Q

// A biClrUsed other than 0 is returned unchecked, however large; the limit of 256 is applied in
// checkDib.
DWORD dibTableEntries(const BITMAPINFOHEADER* bi) {
    if (bi->biClrUsed != 0) return bi->biClrUsed;
    switch (bi->biBitCount) {
        case 1: return 2;
        case 4: return 16;
        case 8: return 256;
        default: return 0;
    }
}

uint64_t dibStride64(LONG width, WORD bits) {
    if (width < 0) return 0;
    // Rounds up to whole 32-bit units: 5 pixels at 24 bits give (120 + 31) / 32 = 4 units, or 16
    // bytes.
    return (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
}

uint64_t dibBytes64(LONG width, LONG height, WORD bits, DWORD entries) {
    uint64_t rows = height < 0 ? 0 : static_cast<uint64_t>(height);
    return 40 + 4ull * entries + dibStride64(width, bits) * rows;
}

BITMAPINFOHEADER newDibHeader(LONG width, LONG height, WORD bits, DWORD entries) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(dibStride64(width, bits) * static_cast<uint64_t>(height < 0 ? 0 : height));
    h.biClrUsed = entries;
    return h;
}

// On false, info is left untouched.
bool checkDib(const void* dib, DWORD blockSize, DibInfo* info) {
    if (!dib || blockSize < sizeof(BITMAPINFOHEADER)) return false;
    BITMAPINFOHEADER bi;
    std::memcpy(&bi, dib, sizeof bi);
    if (bi.biSize < sizeof(BITMAPINFOHEADER)) return false;
    switch (bi.biBitCount) {
        case 1: case 4: case 8: case 16: case 24: case 32: break;
        default: return false;
    }
    // Widths beyond this would overflow the pixel arithmetic of the converters.
    if (bi.biWidth <= 0 || bi.biWidth > 0x7FFFFFF || bi.biHeight <= 0) return false;
    DWORD entries = dibTableEntries(&bi);
    if (entries > 256) return false;
    uint64_t stride = dibStride64(bi.biWidth, bi.biBitCount);
    // With the width limit above, a row stays below 2^29 bytes and the product below 2^60, so it
    // cannot overflow.
    uint64_t image = stride * static_cast<uint64_t>(bi.biHeight);
    // The table and rows follow the header the DIB declares.
    uint64_t total = uint64_t(bi.biSize) + 4ull * entries + image;
    // blockSize has 32 bits, so past this line the casts below lose nothing.
    if (total > blockSize) return false;
    if (info) {
        info->bits = bi.biBitCount;
        info->width = bi.biWidth;
        info->height = bi.biHeight;
        info->entries = entries;
        info->tableOffset = bi.biSize;
        info->bitsOffset = bi.biSize + 4 * entries;
        info->stride = static_cast<DWORD>(stride);
        info->imageBytes = static_cast<DWORD>(image);
    }
    return true;
}

bool checkDibPointer(const void* dib, DibInfo* info) {
    if (!dib) return false;
    HGLOBAL h = GlobalHandle(dib);
    if (!h) return false;
    // The block must begin at the header for its size to bound the DIB.
    void* start = GlobalLock(h);
    // Undoes only the lock taken here; the caller's own lock must keep the block in place.
    GlobalUnlock(h);
    if (start != dib) return false;
    return checkDib(dib, GlobalSize(h), info);
}

bool DibLock::lock(HGLOBAL h) {
    // Lets go of the old block first, so a failed lock leaves the object empty.
    unlock();
    if (!h) return false;
    void* p = GlobalLock(h);
    if (!p) return false;
    handle_ = h;
    ptr_ = p;
    size_ = GlobalSize(h);
    return true;
}

void DibLock::unlock() {
    // ptr_ shows whether a lock is held, so a second call does nothing. The block is not freed.
    if (ptr_) GlobalUnlock(handle_);
    handle_ = 0;
    ptr_ = nullptr;
    size_ = 0;
}
