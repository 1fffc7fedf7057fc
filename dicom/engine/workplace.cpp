// The work file moved into the place of a commit's target.
#include "dicom/engine/workplace.h"

#include <memory>
#include <string>

#include "dicom/attributes/errors.h"
#include "dicom/engine/tdcm.h"
#include "dicom/engine/workhold.h"
#include "platform/plat.h"

namespace {

using HeapText = std::unique_ptr<char[]>;

// The moved work file, its owner's alone again, back under its own name; where
// another file took that name meanwhile it stays under the sibling's, which
// `work` then gives. Never throws.
void moveBack(char*& work, HeapText& siblingName) noexcept {
    tryTwice([&] { return PlatMakeOwnerOnly(siblingName.get()) != 0; });
    if (tryTwice([&] { return MoveFileA(siblingName.get(), work) != 0; })) return;
    delete[] work;
    work = siblingName.release();
}

// The work file, moved to the sibling's name, put in target's place: its data
// stored, the access of the file it replaces taken, then the one rename.
// Never throws: memory that ran out on the way is a failure, unless the
// rename came.
Placement finishMove(char*& work, HANDLE hold, const char* target, HeapText& placedName,
                     HeapText& siblingName) noexcept {
    bool placed = false;
    try {
        placed = storeFile(siblingName.get()) && PlatTakeAccessOf(siblingName.get(), placedName.get()) &&
                 moveStored(siblingName.get(), target, true);
    } catch (...) {
        placed = tryTwice([&] { return PlatNameHoldsFile(hold, placedName.get()); });
    }
    if (!placed) {
        moveBack(work, siblingName);
        return Placement::Refused;
    }
    delete[] work;
    work = placedName.release();
    return Placement::Placed;
}

}  // namespace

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
    if (file.empty()) return false;
    if (!accessTaken) return PlatPutInPlace(from, file.c_str(), true);
    return MoveFileExA(from, file.c_str(), MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING) != 0;
}

Placement placeWorkFile(char*& work, HANDLE hold, const char* target, SiblingForCopy& copy) {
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
        const std::string file = PlatFileBehind(target);
        if (file.empty()) {
            drop();
            return Placement::Refused;
        }
        // Both names made before the move: nothing is allocated after it
        // that a failure could not do without.
        HeapText placedName(StrDup(file.c_str())), siblingName(StrDup(sibling.c_str()));
        // The work file, its owner's alone, replaces the empty sibling; no
        // name in the temporary folder leads to it from here on, and its hold
        // keeps the sibling's name from the sweeps of other commits.
        if (PlatMoveInPlaceOf(work, sibling.c_str())) {
            releaseSibling(sibling.c_str());
            return finishMove(work, hold, target, placedName, siblingName);
        }
        // Opened for a copy before it takes the access that the target's
        // file must have, which need not let this process write it.
        out = CreateFileA(sibling.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, 0);
        if (!PlatTakeAccessOf(sibling.c_str(), file.c_str())) {
            drop();
            return Placement::Refused;
        }
        if (out == INVALID_HANDLE_VALUE) {
            discardSibling(sibling.c_str());
            return Placement::NotHere;
        }
        copy.name = sibling;
        copy.out = out;
        return Placement::NotHere;
    } catch (...) {
        drop();  // no memory on the way: nothing beside the target
        throw;
    }
}
