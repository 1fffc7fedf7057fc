// Opening the streams that options name: a file, or the caller's stream.
#ifndef DICOM_DATASET_OPENSTREAM_H
#define DICOM_DATASET_OPENSTREAM_H

#include <fstream>
#include <istream>
#include <ostream>
#include <string>

#include "dicom/attributes/textstream.h"

// A file name in Windows form, as this system names the same file.
std::string mappedFileName(const char* name);

// True when name is a file that exists and is neither a folder nor a
// device, pipe or socket.
bool namesPlainFile(const char* name);

class GetNamedOptions;

// Takes the first unused token of the options as a file name; an empty token
// names nothing (null), so an empty option string leaves the caller's stream.
const char* leftoverName(GetNamedOptions& options);

// A new stream on the named file (binary, unbuffered: the DICOM input stream
// buffers it), or, for a null name, a new stream over the caller's stream
// buffer, which keeps its own buffering. Null when
// the stream cannot be made, is not open or has failed.
std::istream* openInputStream(const char* name, std::istream& caller);
std::ostream* openOutputStream(const char* name, std::ostream& caller);

// The abort text of key, then " - " and the name in quotation marks when
// there is one; the good flag is cleared.
void reportOpenFailure(TextOutputStream& errors, bool& good, const char* key, const char* name);

#endif  // DICOM_DATASET_OPENSTREAM_H
