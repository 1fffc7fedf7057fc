// The status codes of the TIFF library's functions. The exports give the host
// kTifOk or kTifFailed (or another negative value: a bitmap toolkit status of
// bitmap/dibcheck.h); the internal operations give kTifOk or one of the codes
// below, which the workers fold into kTifFailed.
#ifndef TIFF_STATUS_H
#define TIFF_STATUS_H

#include "platform/qxbase.h"

constexpr Int16 kTifOk = 1;
constexpr Int16 kTifFailed = -1;

// Opening, reading and decoding.
constexpr Int16 kTifTooLarge = 0;     // the decoded page would pass the DIB size limit
constexpr Int16 kTifUnreadable = 3;   // a read failed or came short, or a directory
                                      // or a strip is unusable
constexpr Int16 kTifCannotOpen = 4;   // a file cannot be opened (or made)
constexpr Int16 kTifNoMemory = 6;
constexpr Int16 kTifNoHandle = 8;     // no handle given, or one that cannot be locked
constexpr Int16 kTifUnsupported = 9;  // a value or a page layout the reader does not read
constexpr Int16 kTifOverrun = 10;     // a PackBits run passed the row's end
constexpr Int16 kTifBadRect = 13;     // a rectangle outside the page
constexpr Int16 kTifCancelled = 23;   // the progress callback returned 0

// The failure of TTIF::WriteImage and its steps, TTIF::Truncate and ImgUnload.
constexpr Int16 kTifNotDone = 0;

// Page operations.
constexpr Int16 kTifNothingToWrite = 0;  // a planned change that is in place already
constexpr Int16 kTifNeedsCopy = 2;       // the IFD must be copied to take the mark

#endif  // TIFF_STATUS_H
