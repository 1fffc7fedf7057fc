// A finished file put in the place of a commit's or a save's target: its
// data stored, then the one rename over the target.
#ifndef DICOM_ENGINE_WORKPLACE_H
#define DICOM_ENGINE_WORKPLACE_H

#include "platform/plat.h"

// Stores a closed file's data (FlushFileBuffers); false when it cannot.
bool storeFile(const char* file);
// Puts `from` in the place of `to` in one rename, replacing it, and stores
// the folder; false: `to` is as it was. `from` takes the access of `to`'s
// file first.
bool moveStored(const char* from, const char* to);

#endif  // DICOM_ENGINE_WORKPLACE_H
