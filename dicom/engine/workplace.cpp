// The work file put in place of a commit's target by a second name.
#include "dicom/engine/workplace.h"

#include <string>

#include "dicom/engine/tdcm.h"
#include "dicom/engine/workhold.h"
#include "platform/plat.h"

bool sameStamp(const WorkFileStamp& a, const WorkFileStamp& b) {
    return a.volume == b.volume && a.index == b.index && a.size == b.size && a.seconds == b.seconds &&
           a.nanoseconds == b.nanoseconds;
}

bool stampOf(const char* file, WorkFileStamp& stamp) { return file && PlatGetFileStamp(file, &stamp); }

bool storeFile(const char* file) {
    HANDLE h = CreateFileA(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool stored = FlushFileBuffers(h) != 0;
    return CloseHandle(h) && stored;
}

bool moveStored(const char* from, const char* to, bool accessTaken) {
    // MoveFileEx, not rename: the C library's rename keeps an existing target
    // on Windows. A link's file is replaced, and the link stays.
    const std::string file = PlatFileBehind(to);
    if (!accessTaken) return PlatPutInPlace(from, file.c_str(), true);
    return MoveFileExA(from, file.c_str(), MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING) != 0;
}

Placement placeWorkFile(const char* work, const char* target, SiblingForCopy& copy) {
    // A new sibling, made as a copy's would be, shows the owner, group and
    // access that the file put there gets; where they are the work file's,
    // the sibling's name becomes the work file's second name.
    copy = SiblingForCopy{};
    const std::string sibling = createSibling(target);
    if (sibling.empty()) return Placement::Refused;
    HANDLE out = INVALID_HANDLE_VALUE;
    const auto drop = [&] {
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        out = INVALID_HANDLE_VALUE;
        discardSibling(sibling.c_str());
    };
    try {
        // Opened for a copy before it takes the access that the target's
        // file must have, which need not let this process write it. The work
        // file, its owner's alone, becomes the target only where that access
        // is its own; elsewhere the sibling takes the copy.
        out = CreateFileA(sibling.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, 0);
        if (!PlatTakeAccessOf(sibling.c_str(), PlatFileBehind(target).c_str())) {
            drop();
            return Placement::Refused;
        }
        if (!PlatCanLinkInPlaceOf(work, sibling.c_str())) {
            if (out == INVALID_HANDLE_VALUE) {
                discardSibling(sibling.c_str());
                return Placement::NotHere;
            }
            copy.name = sibling;
            copy.out = out;
            return Placement::NotHere;
        }
        CloseHandle(out);
        out = INVALID_HANDLE_VALUE;
        // The data stored before any name leads to them.
        if (!storeFile(work)) {
            drop();
            return Placement::Refused;
        }
        // From the link on, the sibling's name is the work file's, held by its handle.
        if (!PlatLinkInPlaceOf(work, sibling.c_str())) {
            drop();
            return Placement::NotHere;
        }
        if (moveStored(sibling.c_str(), target, true)) {
            releaseSibling(sibling.c_str());
            return Placement::Placed;
        }
    } catch (...) {
        drop();  // no memory on the way: nothing beside the target
        throw;
    }
    drop();
    return Placement::Refused;
}
