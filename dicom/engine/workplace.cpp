// The work file put in place of a commit's target by a second name.
#include "dicom/engine/workplace.h"

#include <string>

#include "dicom/engine/tdcm.h"
#include "platform/plat.h"

bool sameStamp(const WorkFileStamp& a, const WorkFileStamp& b) {
    return a.volume == b.volume && a.index == b.index && a.size == b.size && a.seconds == b.seconds &&
           a.nanoseconds == b.nanoseconds;
}

bool stampOf(const char* file, WorkFileStamp& stamp) { return file && PlatGetFileStamp(file, &stamp); }

Placement placeWorkFile(const char* work, const char* target) {
    // A new sibling, made as a copy's would be, shows the owner, group and
    // access that a new file gets there; where they are the work file's, the
    // sibling's name becomes the work file's second name.
    const std::string sibling = createSibling(target);
    if (sibling.empty()) return Placement::Refused;
    try {
        if (!PlatLinkInPlaceOf(work, sibling.c_str())) return Placement::NotHere;
        if (replaceFileWith(sibling.c_str(), target)) return Placement::Placed;
    } catch (...) {
        removeOwnFile(sibling.c_str());  // no memory on the way: nothing beside the target
        throw;
    }
    removeOwnFile(sibling.c_str());
    return Placement::Refused;
}
