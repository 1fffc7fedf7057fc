// A finished work file put in the place of its commit's target without
// copying it: moved beside the target, then the one rename over it.
#ifndef DICOM_ENGINE_WORKPLACE_H
#define DICOM_ENGINE_WORKPLACE_H

#include <string>

#include "platform/plat.h"

// What identifies a file and its content's last change.
using WorkFileStamp = PlatFileStamp;

bool sameStamp(const WorkFileStamp& a, const WorkFileStamp& b);
// The stamp of a file by name; false when it cannot be had.
bool stampOf(const char* file, WorkFileStamp& stamp);

// Stores a closed file's data (FlushFileBuffers); false when it cannot.
bool storeFile(const char* file);
// Puts `from` in the place of `to` in one rename, replacing it, and stores
// the folder; false: `to` is as it was. `from` takes the access of `to`'s
// file first, unless it took it already.
bool moveStored(const char* from, const char* to, bool accessTaken = false);

enum class Placement {
    Placed,    // target is now the work file, whose own name is gone
    NotHere,   // not possible here: the caller copies instead; target unchanged
    Refused,   // the target cannot be replaced (nor by a copy); target unchanged
};

// A commit's sibling that a copy goes to: its name, and a handle open for
// writing it, where it has taken the access of the target's file already, or
// INVALID_HANDLE_VALUE (the copy opens it, and it takes the access once written).
struct SiblingForCopy {
    std::string name;
    HANDLE out = INVALID_HANDLE_VALUE;
};

// Moves the closed work file `work` (a heap text, held by `hold`) beside
// target where the services layer finds that it is then what a copy made
// there would be (PlatMoveInPlaceOf), gives it the access of target's file
// and renames it over that file. Placed: `work` names the file behind target
// now, and no other name leads to it. Refused after the move: the frames are
// back in an owner-only file that `work` names, the work file's own name or,
// where that was taken meanwhile, the sibling's. NotHere with copy.name set:
// the sibling made for it, empty, held, with the access target's file must
// have and open for writing, is the caller's to copy into
// (TDCM::copyToSibling); with copy.name empty, nothing is left beside the
// target.
Placement placeWorkFile(char*& work, HANDLE hold, const char* target, SiblingForCopy& copy);

#endif  // DICOM_ENGINE_WORKPLACE_H
