// The work file put in place of a commit's target by a second name.
#include "dicom/engine/workplace.h"

#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "dicom/dataset/openstream.h"
#include "dicom/engine/tdcm.h"

bool sameStamp(const WorkFileStamp& a, const WorkFileStamp& b) {
    return a.device == b.device && a.index == b.index && a.size == b.size && a.seconds == b.seconds &&
           a.nanoseconds == b.nanoseconds;
}

#if defined(_WIN32)

// Never placed there (below): no stamps are needed.
bool stampOf(const char*, WorkFileStamp& stamp) {
    stamp = WorkFileStamp{};
    return false;
}

// A moved or linked file keeps the temporary folder's access rights, where a
// copy takes those of the target's folder: Windows always copies.
Placement placeWorkFile(const char*, const char*) { return Placement::NotHere; }

#else

namespace {

bool statOf(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

}  // namespace

bool stampOf(const char* file, WorkFileStamp& stamp) {
    stamp = WorkFileStamp{};
    struct stat st {};
    if (!file || !statOf(mappedFileName(file), st)) return false;
    stamp.device = uint64_t(st.st_dev);
    stamp.index = uint64_t(st.st_ino);
    stamp.size = uint64_t(st.st_size);
    stamp.seconds = int64_t(st.st_mtim.tv_sec);
    stamp.nanoseconds = int64_t(st.st_mtim.tv_nsec);
    return true;
}

Placement placeWorkFile(const char* work, const char* target) {
    const std::string from = mappedFileName(work);
    struct stat ws {};
    if (!statOf(from, ws) || !S_ISREG(ws.st_mode)) return Placement::NotHere;
    // A new sibling, made as a copy's would be, shows the owner, group and
    // mode that a new file gets there.
    const std::string sibling = createSibling(target);
    if (sibling.empty()) return Placement::Refused;
    const std::string to = mappedFileName(sibling.c_str());
    struct stat ps {};
    const bool alike = statOf(to, ps) && ps.st_dev == ws.st_dev && ps.st_uid == ws.st_uid &&
                       ps.st_gid == ws.st_gid && (ps.st_mode & 07777) == (ws.st_mode & 07777);
    if (!alike || ::unlink(to.c_str()) != 0) {
        DeleteFileA(sibling.c_str());
        return Placement::NotHere;
    }
    // The sibling's name becomes the work file's second name; a link never
    // replaces a file, so a name taken in between stays its owner's.
    if (::link(from.c_str(), to.c_str()) != 0) return Placement::NotHere;
    if (replaceFileWith(sibling.c_str(), target)) return Placement::Placed;
    DeleteFileA(sibling.c_str());
    return Placement::Refused;
}

#endif
