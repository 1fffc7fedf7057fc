// The growable memory stream over one global memory block.
#include "jpeg/memaccess.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/win32.h"

namespace {

// Serves sequential reads, writes and seeks on one buffer. Reads, skips and writes pass their
// count through clamp, which cuts it at the logical end, and then move the position with advance;
// writing first calls extend to make room. A growing block may move, so a pointer from getbuffer
// is stale after a write that grew it.
const Int32 minimumGrowth = 32768;

}  // namespace

// A negative size counts as an empty stream, and a null pointer is accepted only with such a size
// or zero.
TMemAccess::TMemAccess(void* p, Int32 size)
    : pbase(static_cast<unsigned char*>(p)),
      ppos(static_cast<unsigned char*>(p)),
      totalsize(std::max<Int32>(size, 0)),
      curpos(0),
      maxwrite(0),
      end(0),
      status(1),
      actualsize(std::max<Int32>(size, 0)) {
    QX_ASSERT(p || size <= 0);
}

Int32 TMemAccess::clamp(Int32 n) {
    // The sum is taken in 64 bits because a large n could overflow Int32.
    int64_t to = int64_t(curpos) + n;
    if (to >= totalsize) {
        end = 1;
        // At position 7 of 10, a count of 16 becomes 3.
        if (to > totalsize) n = totalsize - curpos;
    }
    return n;
}

void TMemAccess::advance(Int32 n) {
    curpos += n;
    ppos = pbase + curpos;
}

void TMemAccess::extend(Int32 n) {
    if (n <= 0 || int64_t(curpos) + n <= totalsize) return;
    int64_t newTotal = int64_t(totalsize) + n;
    if (newTotal > INT32_MAX) return;
    // The block is reallocated only when the logical size outgrows it, and
    // then at least doubled, so that long outputs written in small pieces are
    // not moved for every piece.
    if (newTotal > actualsize) {
        // With a 1-byte block at position 0 and n = 4096, growth is 32768 and the new block has
        // 32769 bytes, while the logical size becomes 4097.
        int64_t growth = std::max<int64_t>({minimumGrowth, int64_t(totalsize) - curpos, n, actualsize});
        int64_t newSize = std::min<int64_t>(int64_t(actualsize) + growth, INT32_MAX);
        HGLOBAL h = pbase ? GlobalHandle(pbase) : 0;
        if (!h) return;
        // A block larger than the stream was told is used, never shrunk.
        int64_t blockSize = GlobalSize(h);
        if (blockSize >= newTotal) {
            actualsize = Int32(std::min<int64_t>(blockSize, INT32_MAX));
            totalsize = Int32(newTotal);
            return;
        }
        newSize = std::max(newSize, blockSize);
        GlobalUnlock(h);
        HGLOBAL grown = GlobalReAlloc(h, DWORD(newSize), GMEM_MOVEABLE | GMEM_ZEROINIT);
        // A failed reallocation leaves the old block valid, so its handle is locked again and the
        // stream keeps working at its old size.
        void* p = GlobalLock(grown ? grown : h);
        QX_ASSERT(p);
        pbase = static_cast<unsigned char*>(p);
        ppos = pbase + curpos;
        if (!grown) return;
        actualsize = Int32(newSize);
    }
    totalsize = Int32(newTotal);
}

Int32 TMemAccess::read(unsigned char* buf, Int32 n) {
    if (n < 0) {
        status = -1;
        return -1;
    }
    n = clamp(n);
    if (n > 0) std::memcpy(buf, ppos, size_t(n));
    advance(n);
    return n;
}

Int32 TMemAccess::ignore(Int32 n) {
    if (n < 0) {
        status = -1;
        return -1;
    }
    n = clamp(n);
    advance(n);
    return n;
}

int TMemAccess::get() {
    // The position test catches an empty stream, whose end flag is still 0 after construction.
    if (end || curpos >= totalsize) {
        status = -1;
        return -1;
    }
    int c = *ppos;
    advance(1);
    if (curpos == totalsize) end = 1;
    return c;
}

int TMemAccess::put(unsigned char c) {
    extend(1);
    if (curpos >= totalsize) {  // the stream could not grow
        status = -1;
        return -1;
    }
    *ppos = c;
    advance(1);
    if (curpos == totalsize) end = 1;
    maxwrite = std::max(maxwrite, curpos);
    return 1;
}

Int32 TMemAccess::write(const unsigned char* data, Int32 n) {
    if (n < 0) {
        status = -1;
        return -1;
    }
    extend(n);
    Int32 fits = clamp(n);
    // Unlike a cut read, a cut write marks the status.
    if (fits < n) status = -1;
    if (fits > 0) std::memcpy(ppos, data, size_t(fits));
    advance(fits);
    maxwrite = std::max(maxwrite, curpos);
    return fits;
}

int TMemAccess::seekg(Int32 off, Int16 mode) {
    int64_t target = off;
    if (mode == 1) target += totalsize;
    if (target < 0) {
        status = -1;
        return -1;
    }
    if (target >= totalsize) {
        end = 1;
        if (target > totalsize) {
            status = -1;
            // With size 8, offset 5 in mode 1 gives 13, which is pulled back to 8; the call still
            // returns 1 and only the status tells.
            target = totalsize;
        }
    } else {
        end = 0;
    }
    curpos = Int32(target);
    ppos = pbase + curpos;
    return 1;
}
