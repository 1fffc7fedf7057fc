// The stream record beneath the TIFF engine, over a file or a memory image,
// with its open flags and seek methods.
#ifndef TIFF_STREAM_H
#define TIFF_STREAM_H

#include "platform/qxbase.h"
#include "platform/win32.h"

// The stream record; it lives in a zero-filled movable global block that stays
// locked while the record is in use.
struct MemStream {
    HANDLE hFile;      // file mode: the file handle
    Uint32 state;      // file mode: kStreamOpen after an open, kStreamShort after a
                       // short read or write (a failed read also sets the engine's readFailed)
    BYTE* base;        // memory mode: the locked image block, set by each open
    Uint32 capacity;   // memory mode: the block's size
    Uint32 length;     // memory mode: the image's length
    Uint32 cursor;     // memory mode: the current position, an offset from base;
                       // a detached stream's position
    HGLOBAL hBlock;    // memory mode: the image block
    Int16 growable;    // memory mode: 0 stops seeks at the image's last byte
    Int16 readOnly;    // file mode: opened for reading alone
    Int16 sizeHeld;    // file mode, read-only: heldSize is the file's size
    Uint32 heldSize;   //   as the stream's first size query found it
    MemStream* nextOpen;  // file mode: the engine's other open streams
    MemStream* prevOpen;  //   (see TTIF::~TTIF)
};

// The file mode's states. A detached stream stands for a file that is not
// open, its stamp known (see TTIF::OpenDetached): it gives its size and
// takes seeks from the start, and any read ends the attempt.
enum : Uint32 { kStreamOpen = 1, kStreamShort = 3, kStreamDetached = 4 };

// Open flags.
enum : Uint32 {
    kOpenWrite = 0x0001,      // write access, shared writing
    kOpenReadWrite = 0x0002,  // read and write access, shared reading and writing
    kOpenDeleteFirst = 0x1000, // the file is deleted before it is opened
    kOpenExisting = 0x2000     // reading: a file that is not there is not made
};

// Seek methods.
enum : Uint32 { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// The memory image blocks grow in steps of this size.
constexpr Uint32 kMemoryBlockStep = 0x40000;

#endif  // TIFF_STREAM_H
