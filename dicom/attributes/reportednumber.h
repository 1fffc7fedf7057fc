// The number a host is told for an attribute: the first value of a single
// number as a 32-bit integer, decimal strings and FL and FD values by their
// value, truncated toward zero.
#ifndef DICOM_ATTRIBUTES_REPORTEDNUMBER_H
#define DICOM_ATTRIBUTES_REPORTEDNUMBER_H

#include "dicom/attributes/attribute.h"

enum class ReportedNumber {
    NotNumber,   // a text, or another kind of value
    Number,      // value holds it (0 for a number that is not single-valued)
    OutOfRange,  // a single value that no 32-bit integer holds (NaN included)
};

// value receives the number (0 otherwise). For OutOfRange, text (when not
// null) receives the value as a new heap text, freed by the caller with
// delete[] (null when the value has no text).
ReportedNumber reportedNumber(Attribute* a, Int32& value, char** text = nullptr);

#endif  // DICOM_ATTRIBUTES_REPORTEDNUMBER_H
