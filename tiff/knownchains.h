// IFD chains walked before in this process, kept so that a later walk of the
// same file can be spared. A host that reads a many-page file one call per
// page walks the whole chain at every call (its page count). A file whose
// stamps (see plat.h) are those it had when its chain was walked or checked,
// and were settled then, is taken without reading its IFDs; otherwise the
// walk is replaced by a check of the bytes the walk would read, each IFD's
// offset known beforehand, so the reads do not wait on one another.
#ifndef TIFF_KNOWNCHAINS_H
#define TIFF_KNOWNCHAINS_H

#include <memory>
#include <vector>

#include "platform/plat.h"
#include "platform/qxbase.h"
#include "platform/win32.h"

struct KnownChain {
    Uint32 size = 0;             // the file's size when walked
    Uint16 order = 0;            // the header's byte-order word
    std::vector<Uint32> offsets; // the IFDs visited, in order
    std::vector<bool> reduced;   // whether each holds a reduced-resolution image
    std::vector<Uint32> sorted;  // the offsets, ascending
    std::vector<Uint32> pages;   // the offsets of the IFDs that are pages, in order
};

// A chain kept for a file of `size` bytes whose every byte that a walk of the
// chain would read in `view` is as when the chain was walked, or null. The
// walk's end is checked too: a chain that would now go on, or stop earlier,
// is not taken. selfLoop gets what the walk would give.
std::shared_ptr<const KnownChain> KnownChainFor(const BYTE* view, Uint32 size, bool* selfLoop);

// Keeps a chain that a walk over a whole mapped view visited to its end.
void KnownChainKeep(std::shared_ptr<KnownChain> chain);

// The kept chain of the file that has exactly this stamp, recorded by
// KnownChainStamp, for a stream of `size` bytes, or null; selfLoop gets what
// the walk gave.
std::shared_ptr<const KnownChain> KnownChainByStamp(const PlatFileStamp& stamp, Uint32 size, bool* selfLoop);

// Records that a kept chain, with selfLoop, is what a walk gives while the
// file has `stamp`: the caller took it before the walk or check and found it
// unchanged after. A stamp that is not settled is not recorded. Other kept
// chains of the same file are dropped.
// True when recorded.
bool KnownChainStamp(const std::shared_ptr<const KnownChain>& chain, const PlatFileStamp& stamp, bool selfLoop);

// Records that page 0's directory, of a page `width` pixels wide, reads as a
// usable page while the file has `stamp`, under which a kept chain is
// stamped; a restamp of the chain forgets it.
void KnownChainVouchFirstPage(const PlatFileStamp& stamp, Uint32 width);

// Whether page 0 is vouched for under exactly this stamp; width gets the
// page's width.
bool KnownChainFirstPageVouched(const PlatFileStamp& stamp, Uint32* width);

// Keeps the bytes read at an IFD of the file that has exactly this stamp,
// under which a kept chain is stamped, up to a bound on all the bytes kept
// under it; a restamp of the chain forgets them.
void KnownChainKeepDirectory(const PlatFileStamp& stamp, Uint32 offset, const BYTE* bytes, Uint32 count);

// Keeps, from a view of the whole file of `size` bytes that had this stamp,
// the bytes that a read of each page's IFD brings and the IFD takes (see
// TifDirectoryExtent), as KnownChainKeepDirectory does.
void KnownChainKeepPages(const std::shared_ptr<const KnownChain>& chain, const PlatFileStamp& stamp,
                         const BYTE* view, Uint32 size);

// The bytes kept from the IFD at offset under exactly this stamp: their
// count, copied to bytes (room for `room`), or 0 when none are kept. They
// may be fewer than a read there would bring: those the IFD takes.
Uint32 KnownChainDirectory(const PlatFileStamp& stamp, Uint32 offset, BYTE* bytes, Uint32 room);

// Records the name by which a page's values were asked for while the file
// had this stamp, under which a kept chain is stamped.
void KnownChainName(const PlatFileStamp& stamp, const char* name);

// Whether a stamped chain was last asked for by this name, with the IFD of
// the page and of page 0 and all their values kept: only then is the name's
// stamp worth asking for before the file is opened.
bool KnownChainNamedPage(const char* name, Int16 page);

#endif  // TIFF_KNOWNCHAINS_H
