// The run-length codes of the CCITT coders, shared by decoders and encoders.
#ifndef TIFF_FAXCODES_H
#define TIFF_FAXCODES_H

#include "platform/qxbase.h"

// Index 0 to 63: the terminating code of that run; 64 to 103: the make-up
// code of (index - 63) * 64 pixels (64 to 1728, then the extended 1792 to
// 2560 common to both colours).
constexpr int kFaxCodeCount = 104;

struct FaxCode {
    Uint16 bits;   // right-aligned
    Uint8 length;  // in bits
};

extern const FaxCode kWhiteCodes[kFaxCodeCount];
extern const FaxCode kBlackCodes[kFaxCodeCount];

#endif  // TIFF_FAXCODES_H
