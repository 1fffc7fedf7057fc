// The layer's own controls beyond a host's (platform/plathost.h): what a
// test replaces or reads back (windows, UI events, the screen device,
// pixels and live handles) and the file calls the libraries share.
#ifndef PLATFORM_PLAT_H
#define PLATFORM_PLAT_H

#include "platform/plathost.h"

#ifdef __cplusplus
#include <cstring>
#include <string>
#endif

#if defined(_WIN32)
// A file moved or given a second name keeps the access rights of its first
// folder, where a copy takes those of its new one: Windows always copies.
typedef struct PlatFileStamp {
    unsigned long long volume, index, size;
    long long seconds, nanoseconds;
    long long changeSeconds, changeNanoseconds;
    int settled;
} PlatFileStamp;
inline BOOL PlatGetFileStamp(const char*, PlatFileStamp*) { return FALSE; }
// The volume, the file index, the size and the last write (in 100 ns units
// from 1601); as the change, the later of the last write and the creation
// (a copy put in a file's place is created anew); settled once the change
// lies two seconds behind the system clock.
inline BOOL PlatGetHandleStamp(HANDLE file, PlatFileStamp* stamp) {
    if (!stamp) return FALSE;
    *stamp = PlatFileStamp{};
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return FALSE;
    const long long written = (long long)info.ftLastWriteTime.dwHighDateTime << 32 | info.ftLastWriteTime.dwLowDateTime;
    const long long created = (long long)info.ftCreationTime.dwHighDateTime << 32 | info.ftCreationTime.dwLowDateTime;
    const long long changed = written > created ? written : created;
    FILETIME clock;
    GetSystemTimeAsFileTime(&clock);
    const long long now = (long long)clock.dwHighDateTime << 32 | clock.dwLowDateTime;
    stamp->volume = info.dwVolumeSerialNumber;
    stamp->index = (unsigned long long)info.nFileIndexHigh << 32 | info.nFileIndexLow;
    stamp->size = (unsigned long long)info.nFileSizeHigh << 32 | info.nFileSizeLow;
    stamp->seconds = written / 10000000;
    stamp->nanoseconds = written % 10000000 * 100;
    stamp->changeSeconds = changed / 10000000;
    stamp->changeNanoseconds = changed % 10000000 * 100;
    stamp->settled = now - changed >= 20000000;
    return TRUE;
}
inline BOOL PlatMoveInPlaceOf(const char*, const char*) { return FALSE; }
inline BOOL PlatNameTaken(const char* fileName) { return GetFileAttributesA(fileName) != INVALID_FILE_ATTRIBUTES; }
inline BOOL PlatGetOpenedStamp(HANDLE file, PlatFileStamp* stamp) { return PlatGetHandleStamp(file, stamp); }
// A read into pieces of memory in turn, as one ReadFile of their sizes'
// sum would read (at most 0x7FFFFFFF bytes in all).
typedef struct PlatPiece {
    void* data;
    DWORD size;
} PlatPiece;
inline BOOL PlatReadPieces(HANDLE file, const PlatPiece* pieces, DWORD count, LPDWORD read) {
    if (read) *read = 0;
    DWORD done = 0;
    for (DWORD i = 0; i < count; ++i) {
        DWORD got = 0;
        if (!ReadFile(file, pieces[i].data, pieces[i].size, &got, NULL)) {
            if (read) *read = done + got;
            return FALSE;
        }
        done += got;
        if (got < pieces[i].size) break;
    }
    if (read) *read = done;
    return TRUE;
}
inline BOOL PlatCopyFileData(HANDLE from, HANDLE to) {
    LONG startHigh = 0;
    const DWORD startLow = SetFilePointer(from, 0, &startHigh, FILE_CURRENT);
    if (startLow == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return FALSE;
    unsigned long long copied = 0;
    BYTE block[32768];
    for (;;) {
        DWORD got = 0, put = 0;
        if (!ReadFile(from, block, sizeof block, &got, NULL)) return FALSE;
        if (got == 0) break;
        if (!WriteFile(to, block, got, &put, NULL) || put != got) return FALSE;
        copied += got;
    }
    // Every byte of from from its position, or the copy fails.
    DWORD sizeHigh = 0;
    const DWORD sizeLow = GetFileSize(from, &sizeHigh);
    if (sizeLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return FALSE;
    const unsigned long long start = ((unsigned long long)(DWORD)startHigh << 32) | startLow;
    if ((((unsigned long long)sizeHigh << 32) | sizeLow) != start + copied) {
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    return TRUE;
}
// Windows: the name as given (a read-only file refused), and a new file
// keeps the access lists of its folder.
inline DWORD PlatFileBehindName(const char* name, char* buffer, DWORD bufferSize) {
    const DWORD n = name ? (DWORD)strlen(name) : 0;
    if (!name || !*name) return 0;
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (!buffer || n + 1 > bufferSize) return n + 1;
    memcpy(buffer, name, n + 1);
    return n;
}
inline BOOL PlatTakeAccessOf(const char*, const char*) { return TRUE; }
inline BOOL PlatMakeOwnerOnly(const char*) { return TRUE; }
inline BOOL PlatDeleteWorkFile(const char* name) {
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        SetFileAttributesA(name, attributes & ~FILE_ATTRIBUTE_READONLY);
    return DeleteFileA(name);
}
inline HGLOBAL PlatGlobalCopy(HGLOBAL source, DWORD bytes) {
    if (bytes == 0 || bytes > GlobalSize(source)) return 0;
    const void* from = GlobalLock(source);
    if (!from) return 0;
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, bytes);
    void* to = copy ? GlobalLock(copy) : nullptr;
    if (to) {
        memcpy(to, from, bytes);
        GlobalUnlock(copy);
    } else if (copy) {
        GlobalFree(copy);
        copy = 0;
    }
    GlobalUnlock(source);
    return copy;
}
inline BOOL PlatGlobalPeek(HGLOBAL block, DWORD offset, void* to, DWORD bytes) {
    const DWORD size = GlobalSize(block);
    if (!to || offset > size || bytes > size - offset) return FALSE;
    const BYTE* from = static_cast<const BYTE*>(GlobalLock(block));
    if (!from) return FALSE;
    memcpy(to, from + offset, bytes);
    GlobalUnlock(block);
    return TRUE;
}
#else  // the layer's own controls

#ifdef __cplusplus
extern "C" {
#endif

// ---- windows -----------------------------------------------------------------------------
// A plain top-level window, for tests that need one as focus or owner.
PLATAPI HWND PlatCreateWindow(const char* title);
PLATAPI void PlatSetFocusWindow(HWND window);   // what GetFocus answers
PLATAPI void PlatSetActiveWindow(HWND window);  // what GetActiveWindow answers

// ---- the record of user-interface events ------------------------------------------
// One line per event, for tests (handles and types as 0x and 8 upper-case hex
// digits, ids and values in decimal):
//   "MessageBox <caption>|<text>|0x<type>"       every MessageBoxA
//   "MessageBeep 0x<type>"                        every MessageBeep
//   "SetCursor <name>"                            IDC_ARROW, IDC_WAIT ... or "none"
//   "CreateDialog <template> owner=0x<hwnd>"      template as a number or its name
//   "SetDlgItemText <id> <text>"
//   "SetDlgItemInt <id> <value>"                  the value as the control shows it
//   "DestroyWindow 0x<hwnd>"
// The log keeps the latest 65536 events; an event's text stays valid until the
// log is cleared or the event is dropped.
PLATAPI int PlatUiEventCount(void);
PLATAPI const char* PlatUiEvent(int index);
PLATAPI void PlatUiEventsClear(void);

// ---- the screen device ---------------------------------------------------------------
// Depth of the screen device: 1, 4, 8, 16, 24 or 32 bits (default 32, true
// colour). 8 bits makes a palette device with 20 reserved system colours.
PLATAPI BOOL PlatSetScreenDepth(int bitsPerPixel);
PLATAPI int PlatScreenDepth(void);
PLATAPI void PlatSetScreenSize(int width, int height);

// ---- reading back -----------------------------------------------------------------------
// The colour of one pixel of a bitmap as RGB (palette indices resolved);
// CLR_INVALID outside the bitmap or for a bad handle.
PLATAPI COLORREF PlatGetBitmapPixel(HBITMAP bitmap, int x, int y);
// The number of live handles of a GDI object type (OBJ_BITMAP, OBJ_PAL, OBJ_DC,
// OBJ_MEMDC), or of global memory blocks for 0; for leak checks.
PLATAPI int PlatLiveHandleCount(DWORD objectType);

// ---- stamps and moves ---------------------------------------------------------------
// What tells a file's content from a later one: the volume, the file's index,
// its size, its last write and its last status change to the nanosecond.
// settled: the last change lay at least two seconds behind the system clock
// when the stamp was taken, so that any later change gives another stamp,
// whatever the file system's time granularity; a younger stamp proves
// nothing by itself.
typedef struct PlatFileStamp {
    unsigned long long volume, index, size;
    long long seconds, nanoseconds;
    long long changeSeconds, changeNanoseconds;
    int settled;
} PlatFileStamp;
// FALSE (the stamp zeroed) when the file's status cannot be had.
PLATAPI BOOL PlatGetFileStamp(const char* fileName, PlatFileStamp* stamp);
// The stamp of an open file; FALSE (zeroed) for a handle that is no file.
PLATAPI BOOL PlatGetHandleStamp(HANDLE file, PlatFileStamp* stamp);
// The stamp of an open file as its open found it, where the open asked for
// its status (an existing file opened for access), else as now.
PLATAPI BOOL PlatGetOpenedStamp(HANDLE file, PlatFileStamp* stamp);
// A read into pieces of memory in turn, as one ReadFile of their sizes'
// sum would read (at most 0x7FFFFFFF bytes in all): TRUE with *read short
// only at the file's end.
typedef struct PlatPiece {
    void* data;
    DWORD size;
} PlatPiece;
PLATAPI BOOL PlatReadPieces(HANDLE file, const PlatPiece* pieces, DWORD count, LPDWORD read);
// madeName is a file that the caller has just created, empty, where a copy of
// existingName would go. Where existingName is a plain file on the same volume
// with the owner and group of the file made there (and neither carries
// access lists or security labels), existingName is renamed over madeName,
// its access as it was: what a copy given madeName's access would be once it
// takes that access (PlatTakeAccessOf). TRUE: existingName's name is gone.
// Otherwise FALSE, both as they were.
PLATAPI BOOL PlatMoveInPlaceOf(const char* existingName, const char* madeName);
// Copies the rest of the open file `from`, from its position on, to `to` at
// its position: in the kernel where the file systems allow it, without a pass
// through the caller's memory; only a read that finds the end of `from` ends
// it. FALSE at the first failed read or write, and (ERROR_HANDLE_EOF) where
// the copy holds fewer or more bytes than `from` had from its position on.
PLATAPI BOOL PlatCopyFileData(HANDLE from, HANDLE to);
// Whether a file, a folder or a device has the name: GetFileAttributesA
// gives attributes for it. Where none has, the last error tells nothing,
// which spares the look at the folder that tells a missing folder from a
// missing file.
PLATAPI BOOL PlatNameTaken(const char* fileName);

// ---- files put in another's place ------------------------------------------------
// The file that a change of name would replace: the one name stands for once
// its symbolic links are followed (where the last one points, whether or not
// a file is there; name itself where it is no link), so that a file made to
// replace it is made beside that file and the link stays. The length
// without the zero, or the size needed with it where the buffer is too
// small. 0 (the last error set) where no change may go through the name: a
// loop; a link in a sticky folder that everyone may write, owned by neither
// the process's user nor the folder's owner, which is never followed,
// whatever the system's own setting for such links (ERROR_ACCESS_DENIED);
// a file the process may not write, read-only as GetFileAttributesA marks
// it (ERROR_ACCESS_DENIED).
PLATAPI DWORD PlatFileBehindName(const char* name, char* buffer, DWORD bufferSize);
// madeName is a file the caller made (owner-only, FILE_ATTRIBUTE_TEMPORARY)
// to take targetName's place: it takes targetName's permission bits, POSIX
// access list and extended attributes (of the user.* names, every name for
// root) and, where the process may give them, its owner and group (the
// set-user and set-group bits only with both) or, where targetName names no
// file, the mode a plain create gives under the umask. A file without an
// access list leaves none on madeName (not one its folder hands down).
// Where the owner or the group cannot be kept, every user may do with the
// new file what it could do with the old one and no more: the process, now
// the owner, keeps what it had; the old owner and the old group's members
// get no more than they had in the class they now stand in (both classes
// where the user and group databases cannot tell which), and the other users
// no more than the old file's others; an access list gets entries for the
// old owner and the old group. FALSE (last error set) where it cannot, and
// where the list or an attribute cannot be put on madeName.
PLATAPI BOOL PlatTakeAccessOf(const char* madeName, const char* targetName);
// Makes name its owner's alone again (mode 0600), as a work file is made.
PLATAPI BOOL PlatMakeOwnerOnly(const char* name);
// Removes a file that the caller made itself and holds (a work file),
// whatever access it has taken: DeleteFileA refuses a read-only file, as
// Windows does. A folder stays. Leftovers that others may have put a link
// or a pipe under are removed through platform/ownfiles.h.
PLATAPI BOOL PlatDeleteWorkFile(const char* name);

// ---- copies of memory blocks ---------------------------------------------------------
// A new movable global block of `bytes` (1 to the source's size) holding the
// first bytes of source as they are now, or 0 (the last error set). A large
// copy of a movable, unlocked block shares the source's bytes until either
// block is locked, resized or discarded, or takes them over when the source
// is freed, so that a copy the source's owner frees at once costs nothing;
// whatever the calls, the copy reads what the source held when it was made.
PLATAPI HGLOBAL PlatGlobalCopy(HGLOBAL source, DWORD bytes);
// Copies `bytes` of a global block's bytes from offset on into `to`, without
// locking the block (a copy that shares its source's bytes keeps sharing
// them); FALSE for a handle that is no global block, a discarded one or a
// range past its size.
PLATAPI BOOL PlatGlobalPeek(HGLOBAL block, DWORD offset, void* to, DWORD bytes);

#ifdef __cplusplus
}
#endif

#endif  // _WIN32

// The attributes of a work file that is to take another file's place: its
// owner's alone here (FILE_ATTRIBUTE_TEMPORARY); Windows gives it the access
// lists of its folder and keeps the attribute after the move.
#if defined(_WIN32)
#define PLAT_WORK_FILE_ATTRIBUTES FILE_ATTRIBUTE_NORMAL
#else
#define PLAT_WORK_FILE_ATTRIBUTES FILE_ATTRIBUTE_TEMPORARY
#endif

#ifdef __cplusplus
// PlatFileBehindName as a text; empty (the last error set) where no change
// may go through the name.
inline std::string PlatFileBehind(const std::string& name) {
    char buffer[4096];
    const DWORD n = PlatFileBehindName(name.c_str(), buffer, sizeof buffer);
    if (n < sizeof buffer) return std::string(buffer, n);
    std::string longer(n, '\0');
    const DWORD m = PlatFileBehindName(name.c_str(), &longer[0], n);
    longer.resize(m < n ? m : 0);
    return longer;
}

// Puts made (stored, closed) in target's place by one rename: made takes
// target's access (PlatTakeAccessOf), then replaces it, or with !replace
// takes the name only where no file has it. FALSE: target is as it was.
inline bool PlatPutInPlace(const char* made, const char* target, bool replace) {
    return PlatTakeAccessOf(made, target) &&
           MoveFileExA(made, target, MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0u)) != 0;
}

// Whether two stamps are of the same file as it was: every field but settled.
inline bool PlatSameFileStamp(const PlatFileStamp& a, const PlatFileStamp& b) {
    return a.volume == b.volume && a.index == b.index && a.size == b.size && a.seconds == b.seconds &&
           a.nanoseconds == b.nanoseconds && a.changeSeconds == b.changeSeconds &&
           a.changeNanoseconds == b.changeNanoseconds;
}

// Whether name still names the file that h has open: the same volume and
// file index (a file put in its place since is another one).
inline bool PlatNameHoldsFile(HANDLE h, const char* name) {
#if !defined(_WIN32)
    // The status of the name against that of the open file.
    PlatFileStamp named, open;
    return PlatGetFileStamp(name, &named) && PlatGetHandleStamp(h, &open) && named.volume == open.volume &&
           named.index == open.index;
#else
    HANDLE other = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (other == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    const bool same = GetFileInformationByHandle(h, &a) && GetFileInformationByHandle(other, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                      a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(other);
    return same;
#endif
}
#endif

#endif  // PLATFORM_PLAT_H
