// Shared handling of values whose length read from the data is malformed.
#ifndef DICOM_ATTRIBUTES_VALUEREAD_H
#define DICOM_ATTRIBUTES_VALUEREAD_H

#include "dicom/attributes/dicomstream.h"

// Consumes exactly the element's length bytes (fewer when the data end first)
// and leaves the stream failed, so the reader discards the value and the next
// element is never swallowed.
inline DicomInputStream& rejectMalformedValue(DicomInputStream& stream, Uint32 length) {
    stream.ignore(static_cast<std::streamsize>(length));
    stream.setstate(std::ios_base::failbit);
    return stream;
}

#endif  // DICOM_ATTRIBUTES_VALUEREAD_H
