// The calling thread's last error.
#include <cerrno>

#include "platform/internal.h"

namespace plat {
// Holds one error code per thread, starting at 0, shared by the setters here and the exported pair
// below, so a failure on one thread leaves another's code alone.
thread_local DWORD lastError = 0;
void setLastError(DWORD err) { lastError = err; }

// Several errno values fold into one code, so the errno cannot be recovered from it: EACCES and
// EROFS both give ERROR_ACCESS_DENIED.
void setLastErrorFromErrno(int err) {
    DWORD code;
    switch (err) {
        case 0: code = ERROR_SUCCESS; break;
        case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
        case ENOTDIR: code = ERROR_PATH_NOT_FOUND; break;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case EBUSY:
        case ETXTBSY: code = ERROR_ACCESS_DENIED; break;
        case EEXIST:
        case ENOTEMPTY: code = ERROR_FILE_EXISTS; break;
        case ENOSPC:
        case EDQUOT: code = ERROR_DISK_FULL; break;
        case ENAMETOOLONG: code = ERROR_FILENAME_EXCED_RANGE; break;
        case EXDEV: code = ERROR_NOT_SAME_DEVICE; break;
        case ENOMEM: code = ERROR_NOT_ENOUGH_MEMORY; break;
        case EBADF: code = ERROR_INVALID_HANDLE; break;
        case ENODATA: code = ERROR_HANDLE_EOF; break;
        // Anything unlisted lands here, such as the ELOOP that followLinks returns for too many
        // links.
        default: code = ERROR_INVALID_PARAMETER; break;
    }
    lastError = code;
}
}  // namespace plat

extern "C" {
// Reading does not clear the code; it stays until the same thread sets another.
DWORD WINAPI GetLastError(void) { return plat::lastError; }
void WINAPI SetLastError(DWORD err) { plat::lastError = err; }
}
