// The hold on a work file or a commit's sibling (platform/heldfile.h), at
// this library's own byte, kept for as long as the file is in use. A sibling
// of a target that no one holds was left by a host that ended half way, and
// a later commit to that target removes it; a work file that no one holds
// stays (it may hold a killed host's frames), and its name is passed over.
#ifndef DICOM_ENGINE_WORKHOLD_H
#define DICOM_ENGINE_WORKHOLD_H

#include <functional>
#include <string>

#include "platform/win32.h"

// Creates the file `name` exclusively, held; a file of that name that no one
// holds is removed first where `leftovers` says such files are the kit's.
// The hold, or INVALID_HANDLE_VALUE with *stop set
// where the folder refuses the name (not when another file has it).
// Where the file system has no locks the file is made unheld (the hold's
// handle is still returned).
HANDLE createHeld(const std::string& name, bool leftovers, bool* stop);

// Removes the leftovers among the names `nameOf(i)` (i below count), each
// prefix, the number and an ending: every one that no one holds, never
// through a link (platform/heldfile.h's sweep; in a large folder, from
// `from` on up to a run of missing ones).
void sweepLeftovers(const std::string& prefix, int count, const std::function<std::string(int)>& nameOf, int from);

// Runs step, and once more where it ran out of memory (threw): its answer,
// or false where both tries threw. Never throws, for it runs while a failure
// unwinds too.
template <class Step>
bool tryTwice(Step step) noexcept {
    for (int tries = 0; tries < 2; ++tries) {
        try {
            return step();
        } catch (...) {
        }
    }
    return false;
}

// Deletes a file of the engine's own (a work or temporary file); never
// throws, for it runs while a failure unwinds too: a delete that ran out of
// memory is tried once more.
bool removeOwnFile(const char* name) noexcept;
// Removes `name` while held, then lets the hold go, also where the delete
// ran out of memory; either may be missing.
void removeHeld(const char* name, HANDLE& hold);
// Lets the hold go (the file stays, and becomes a leftover of no one).
void releaseHold(HANDLE& hold);

// A commit's sibling, held by this process between createSibling and its
// rename or removal.
void keepSiblingHold(const std::string& name, HANDLE hold);
// The sibling's rename is done: its hold goes.
void releaseSibling(const char* name);
// Removes the sibling while held and lets its hold go.
void discardSibling(const char* name);

#endif  // DICOM_ENGINE_WORKHOLD_H
