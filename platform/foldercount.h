// How many entries a folder holds at least (names other than "." and ".."),
// known without reading it: where its file system counts them in its size
// (tmpfs), or, on a local disk file system, from a count that a read of the
// folder gave and the kernel's notices of every name made or removed in it
// since. A sweep asks it before it reads a folder that may be large; not
// part of the layer's interface.
#ifndef PLATFORM_FOLDERCOUNT_H
#define PLATFORM_FOLDERCOUNT_H

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace plat {

// A folder as one look at its name shows it (statx): what a sweep asks
// before it opens the folder.
struct FolderLook {
    bool found = false;
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t size = 0;
    uint64_t mount = 0;  // the mount's id where the system never gives it again; 0 where it may
};
// `path`'s look; not found (errno set) where it names no folder.
FolderLook lookAtFolder(const std::string& path);

// Whether the folder `path`, looked at as `look`, is known to hold more
// than `most` entries; false also where nothing is known.
bool folderHoldsMore(const std::string& path, const FolderLook& look, uint64_t most);

// A read of a folder whose count is to be kept: begun before the read (the
// notices of the names made and removed meanwhile are then counted), given
// the count the read found once it is done. Nothing is kept for a folder
// too small to be past `most` entries, on a file system that the count
// cannot follow, or where dirFd is not the folder looked at.
class FolderCountRead {
public:
    FolderCountRead(int dirFd, const FolderLook& look, uint64_t most);
    FolderCountRead(const FolderCountRead&) = delete;
    FolderCountRead& operator=(const FolderCountRead&) = delete;
    // How many entries to read for a count worth keeping (0: none is kept).
    uint64_t wanted() const { return wanted_; }
    // The read found `count` entries (all of the folder's, or the first ones).
    void done(uint64_t count);

private:
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    uint64_t wanted_ = 0;
    uint64_t removals_ = 0;
    uint64_t generation_ = 0;
};

}  // namespace plat

#endif  // PLATFORM_FOLDERCOUNT_H
