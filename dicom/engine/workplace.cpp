// Files put in the place of a commit's or a save's target.
#include "dicom/engine/workplace.h"

#include <string>

#include "platform/plat.h"

bool storeFile(const char* file) {
    HANDLE h = CreateFileA(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool stored = FlushFileBuffers(h) != 0;
    return CloseHandle(h) && stored;
}

bool moveStored(const char* from, const char* to) {
    // MoveFileEx, not rename: the C library's rename keeps an existing target
    // on Windows. A link's file is replaced, and the link stays.
    const std::string file = PlatFileBehind(to);
    if (file.empty()) return false;
    return PlatPutInPlace(from, file.c_str(), true);
}
