// IFD chains walked before in this process, kept so that a later walk of the
// same file can be replaced by a check of the bytes the walk would read. A
// host that reads a many-page file one call per page walks the whole chain at
// every call (its page count); the check reads the same bytes, but each IFD's
// offset is known beforehand, so the reads do not wait on one another.
#ifndef TIFF_KNOWNCHAINS_H
#define TIFF_KNOWNCHAINS_H

#include <memory>
#include <vector>

#include "platform/qxbase.h"
#include "platform/win32.h"

struct KnownChain {
    Uint32 size = 0;             // the file's size when walked
    Uint16 order = 0;            // the header's byte-order word
    std::vector<Uint32> offsets; // the IFDs visited, in order
    std::vector<bool> reduced;   // whether each holds a reduced-resolution image
    std::vector<Uint32> sorted;  // the offsets, ascending
};

// A chain kept for a file of `size` bytes whose every byte that a walk of the
// chain would read in `view` is as when the chain was walked, or null. The
// walk's end is checked too: a chain that would now go on, or stop earlier,
// is not taken. selfLoop gets what the walk would give.
std::shared_ptr<const KnownChain> KnownChainFor(const BYTE* view, Uint32 size, bool* selfLoop);

// Keeps a chain that a walk over a whole mapped view visited to its end.
void KnownChainKeep(std::shared_ptr<KnownChain> chain);

#endif  // TIFF_KNOWNCHAINS_H
