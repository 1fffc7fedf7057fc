// DICOMDIR record offsets: the records of a Directory Record Sequence refer
// to each other by their byte positions in the file, which change when the
// data set is written in another syntax or with other lengths.
#ifndef DICOM_DATASET_RECORDOFFSETS_H
#define DICOM_DATASET_RECORDOFFSETS_H

#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/dicomstream.h"

// Sets the root and record offsets (0004,1200), (0004,1202), (0004,1400),
// (0004,1420) and (0004,1504) of the list to the positions at which its
// records will be written to stream (from the stream's first byte, preamble
// included), and the records' byte offsets to match. Offsets that point at
// no record that was read, and lists whose records were not read from a
// stream (or whose sizes cannot be counted), are left as they are. False
// only when offsets were left for that reason.
bool relocateDirectoryRecords(AttributeList& list, DicomOutputStream& stream);

#endif  // DICOM_DATASET_RECORDOFFSETS_H
