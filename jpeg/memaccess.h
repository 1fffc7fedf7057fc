// A growable memory stream over one movable global memory block, through
// which JPEG data are read from and written to memory.
#ifndef JPEG_MEMACCESS_H
#define JPEG_MEMACCESS_H

#include "platform/qxbase.h"

// The stream does not own its block: whoever made the stream allocates, locks,
// unlocks and frees it, finding its handle from getbuffer() (GlobalHandle).
// Growing reallocates the block (its handle may change) and keeps it locked.
// A stream over memory that is not a global block reads and writes within
// its size and cannot grow.
class TMemAccess {
    unsigned char* pbase;  // start of the locked block
    unsigned char* ppos;   // always pbase + curpos
    Int32 totalsize;       // logical size: the end for reading, seeking and the end flag
    Int32 curpos;
    Int32 maxwrite;        // highest offset a write or put has reached
    int end;               // 1 once an operation has reached or hit the logical end
    Int16 status;          // 1, or -1 after a refused or cut-short operation
    Int32 actualsize;      // bytes of the block: the size given plus every growth

    // Cuts n at the logical end, setting the end flag when the end is reached.
    Int32 clamp(Int32 n);
    void advance(Int32 n);

public:
    TMemAccess(void* p, Int32 size);
    TMemAccess(const TMemAccess&) = delete;
    TMemAccess& operator=(const TMemAccess&) = delete;
    ~TMemAccess() {}

    // Makes room for n bytes at the position when they pass the logical end:
    // the logical size grows by n (the whole count, also when part of it lies
    // before the old end); a block too small grows by at least 32768 bytes.
    // When the block cannot grow, nothing changes.
    void extend(Int32 n);

    // Copy (or skip) up to n bytes from the position; the count moved, or -1
    // for a negative count.
    Int32 read(unsigned char* buf, Int32 n);
    Int32 readhuge(unsigned char* buf, Int32 n) { return read(buf, n); }
    Int32 ignore(Int32 n);
    // The next byte (0 to 255), or -1 at the end.
    int get();
    // Stores one byte, growing the stream; 1, or -1 when it cannot.
    int put(unsigned char c);
    // Stores n bytes, growing the stream; the count stored (-1 for a negative count).
    Int32 write(const unsigned char* data, Int32 n);
    Int32 writehuge(const unsigned char* data, Int32 n) { return write(data, n); }
    // mode 1: from the logical end; any other mode: from the start. 1, or -1
    // for a target before the start (nothing moves).
    int seekg(Int32 off, Int16 mode);

    Int32 tellp() const { return curpos; }
    Int32 byteswrote() const { return maxwrite; }
    Int16 getstatus() const { return status; }
    unsigned char* getbuffer() const { return pbase; }
};

#endif  // JPEG_MEMACCESS_H
