// Files of the caller's own told from what others put under their names: a
// name looked at without following a link, the file an open handle holds
// against the name, its removal while the name names that file, and the
// sweep of a folder's leftovers. A symbolic link, a pipe, a device or a
// folder under such a name is never changed and never opened for writing,
// whatever the system's own setting for links in shared folders; on Linux
// it is never opened at all (a name is looked at through a descriptor that
// opens nothing, and only the regular file looked at is opened, through that
// descriptor). The kernel removes by name alone: one who may rename the
// folder's entries (in a sticky folder, only its own) can put another entry
// under the name between the last look and the removal, which then goes
// instead; only an entry that that user could remove or rename itself.
#ifndef PLATFORM_OWNFILES_H
#define PLATFORM_OWNFILES_H

#include <string>
#include <vector>

#include "platform/plat.h"

// Whether a folder's entry (its name alone) is one of the caller's leftovers.
typedef BOOL (*PlatLeftoverTest)(const char* entry, void* context);

#if defined(_WIN32)

// Whether the handle's file is the one the name itself names: a file on a
// disk (no pipe, device, folder or reparse point), whose final path is the
// final path of the name's folder and the name's last part. A link that
// the system follows (Wine follows a Unix link and shows no reparse point)
// gives the path of the file it leads to.
inline BOOL PlatNameIsFile(HANDLE file, const char* name) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!name || GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return FALSE;
    char full[4 * MAX_PATH], folderPath[4 * MAX_PATH], filePath[4 * MAX_PATH];
    char* leaf = nullptr;
    const DWORD n = GetFullPathNameA(name, sizeof full, full, &leaf);
    if (n == 0 || n >= sizeof full || !leaf || leaf == full || !*leaf) return FALSE;
    const std::string folder(full, static_cast<size_t>(leaf - full));
    HANDLE dir = CreateFileA(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
    if (dir == INVALID_HANDLE_VALUE) return FALSE;
    const DWORD d = GetFinalPathNameByHandleA(dir, folderPath, sizeof folderPath, FILE_NAME_NORMALIZED);
    CloseHandle(dir);
    const DWORD f = GetFinalPathNameByHandleA(file, filePath, sizeof filePath, FILE_NAME_NORMALIZED);
    if (d == 0 || d >= sizeof folderPath || f == 0 || f >= sizeof filePath) return FALSE;
    std::string expected(folderPath, d);
    if (expected.back() != '\\') expected += '\\';
    return expected + leaf == std::string(filePath, f);
}

// Removes the name where it still names the file open in `file`
// (PlatNameIsFile), through a handle of its own on the same file: a delete
// disposition, which removes what the handle opened, never what a link
// names; a read-only file loses the attribute first. `file` stays open.
inline BOOL PlatDeleteOpenFile(HANDLE file, const char* name) {
    if (!PlatNameIsFile(file, name)) return FALSE;
    HANDLE d = CreateFileA(name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (d == INVALID_HANDLE_VALUE) return FALSE;
    BY_HANDLE_FILE_INFORMATION a, b;
    bool removed = GetFileInformationByHandle(file, &a) && GetFileInformationByHandle(d, &b) &&
                   a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                   a.nFileIndexLow == b.nFileIndexLow && PlatNameIsFile(d, name);
    FILE_BASIC_INFO basic{};
    const bool readOnly = removed && (b.dwFileAttributes & FILE_ATTRIBUTE_READONLY) &&
                          GetFileInformationByHandleEx(d, FileBasicInfo, &basic, sizeof basic);
    if (removed && (b.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
        FILE_BASIC_INFO writable = basic;
        writable.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
        if (!writable.FileAttributes) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        removed = readOnly && SetFileInformationByHandle(d, FileBasicInfo, &writable, sizeof writable);
    }
    FILE_DISPOSITION_INFO gone{TRUE};
    removed = removed && SetFileInformationByHandle(d, FileDispositionInfo, &gone, sizeof gone);
    if (!removed && readOnly) SetFileInformationByHandle(d, FileBasicInfo, &basic, sizeof basic);
    CloseHandle(d);
    return removed;
}

// Opens the file `name` for a look, for reading only, where its attributes
// show a file (Wine shows none for a pipe, and a link's target's).
inline HANDLE PlatOpenNamedFile(const char* name) {
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) return INVALID_HANDLE_VALUE;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
        SetLastError(ERROR_SUCCESS);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, 0);
}

inline HANDLE PlatOpenOwnFile(const char* name) {
    HANDLE h = PlatOpenNamedFile(name);
    if (h != INVALID_HANDLE_VALUE && !PlatNameIsFile(h, name)) {
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) SetLastError(ERROR_FILE_EXISTS);
    return h;
}

// Runs look(h, at) on the file that name itself names, open for reading,
// with the byte at offsetHigh * 2^32 + offset: its answer, FALSE with
// ERROR_SUCCESS where it says no or something else has the name, FALSE
// with the open's error where it cannot be opened.
template <class Look>
BOOL PlatLookAtNamedFile(const char* name, DWORD offsetHigh, DWORD offset, Look look) {
    HANDLE h = PlatOpenNamedFile(name);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    OVERLAPPED at = {};
    at.Offset = offset;
    at.OffsetHigh = offsetHigh;
    const BOOL answer = PlatNameIsFile(h, name) && look(h, at);
    CloseHandle(h);
    if (!answer) SetLastError(ERROR_SUCCESS);
    return answer;
}

inline BOOL PlatRemoveUnheldFile(const char* name, DWORD offsetHigh, DWORD offset) {
    return PlatLookAtNamedFile(name, offsetHigh, offset, [name](HANDLE h, OVERLAPPED& at) {
        return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) &&
               PlatDeleteOpenFile(h, name);
    });
}

inline BOOL PlatFileHeldAt(const char* name, DWORD offsetHigh, DWORD offset) {
    return PlatLookAtNamedFile(name, offsetHigh, offset, [](HANDLE h, OVERLAPPED& at) {
        if (!LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return GetLastError() == ERROR_LOCK_VIOLATION;
        UnlockFileEx(h, 0, 1, 0, &at);
        return false;
    });
}

// One search of the folder for the names that begin with prefix. The
// search gives those names alone, whatever else the folder holds: `most`
// is not asked, and every unheld one goes.
inline BOOL PlatSweepFolder(const char* folder, const char* prefix, PlatLeftoverTest ours, void* context,
                            DWORD offsetHigh, DWORD offset, DWORD) {
    const std::string dir = folder;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir + prefix + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    std::vector<std::string> found;
    try {
        do {
            if (!(entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                ours(entry.cFileName, context))
                found.push_back(dir + entry.cFileName);
        } while (FindNextFileA(search, &entry));
    } catch (...) {
        FindClose(search);
        throw;
    }
    FindClose(search);
    for (const std::string& name : found) PlatRemoveUnheldFile(name.c_str(), offsetHigh, offset);
    return TRUE;
}

inline BOOL PlatProcessEnded(DWORD id) {
    if (id == 0) return FALSE;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const BOOL ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

#else  // the layer's own

extern "C" {

// Whether the name itself, no link followed, names the regular file open
// in `file`.
PLATAPI BOOL PlatNameIsFile(HANDLE file, const char* name);
// Removes the name where it still names the regular file open in `file`
// itself (PlatNameIsFile), relative to its folder's descriptor: never a
// link's file (but see above for a race by name). `file` stays open.
PLATAPI BOOL PlatDeleteOpenFile(HANDLE file, const char* name);
// Opens the file `name` for reading, shared every way, where the name
// itself names a regular file (PlatNameIsFile): the file looked at without
// following a link, opened through its look's descriptor, never a link's
// file, a pipe, a device or a folder, which stay unopened, also where one
// takes the name in between. INVALID_HANDLE_VALUE otherwise, with the last
// error ERROR_FILE_EXISTS where something else has the name.
PLATAPI HANDLE PlatOpenOwnFile(const char* name);
// Removes the file `name` where it is a leftover of the caller's own: a
// regular file that no handle holds at the byte offsetHigh * 2^32 + offset.
// Looked at relative to its folder's descriptor as PlatOpenOwnFile looks,
// opened for reading only through that look, held there by a shared lock at
// the byte, which a holder's exclusive one refuses, and by an exclusive
// flock against another sweep, and removed only while the name still names
// that very file (by name: see above). Its mode is never changed: removing
// a name needs no access to the file. TRUE where it was removed.
PLATAPI BOOL PlatRemoveUnheldFile(const char* name, DWORD offsetHigh, DWORD offset);
// Whether the name itself names a regular file that a handle holds at the
// byte, as PlatRemoveUnheldFile looks at it, taking nothing. FALSE with the
// last error ERROR_SUCCESS where something else or an unheld file is there,
// the open's error where nothing is or it cannot be opened.
PLATAPI BOOL PlatFileHeldAt(const char* name, DWORD offsetHigh, DWORD offset);
// Removes from `folder` (its name with the last separator, or empty for
// the working folder) each regular file whose entry begins with prefix,
// that `ours` accepts, and that no one holds at the byte
// (PlatRemoveUnheldFile), once the whole folder is read. FALSE, nothing
// removed, where the folder holds more than `most` entries ("." and ".."
// not counted) or cannot be read. A folder that its file system shows to
// hold more (tmpfs counts its entries in its size), or that a count kept
// since an earlier read of the process shows to (on a local disk), is not
// read at all.
PLATAPI BOOL PlatSweepFolder(const char* folder, const char* prefix, PlatLeftoverTest ours, void* context,
                             DWORD offsetHigh, DWORD offset, DWORD most);
// Whether `id` is one the system gives its processes (1 below the kernel's
// highest, 2^22) and no process has it now.
PLATAPI BOOL PlatProcessEnded(DWORD id);

}  // extern "C"

#endif  // _WIN32

#endif  // PLATFORM_OWNFILES_H
