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

#include <cstring>
#include <string>
#include <vector>

#include "platform/plat.h"

// Whether a folder's entry (its name alone) is one of the caller's leftovers.
typedef BOOL (*PlatLeftoverTest)(const char* entry, void* context);

#if defined(_WIN32)

// A name of the file calls' code page in UTF-16, as the system's own calls
// take it; empty where it does not convert.
inline std::wstring platWide(const char* name) {
    const UINT page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const int length = static_cast<int>(std::strlen(name));
    const int n = length ? MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, name, length, nullptr, 0) : 0;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    if (n <= 0 || MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, name, length, &wide[0], n) != n) wide.clear();
    return wide;
}

// The full path of a name; empty where it has none.
inline std::wstring platFullPath(const std::wstring& name) {
    wchar_t full[4 * MAX_PATH];
    const DWORD n = name.empty() ? 0 : GetFullPathNameW(name.c_str(), 4 * MAX_PATH, full, nullptr);
    return n == 0 || n >= 4 * MAX_PATH ? std::wstring() : std::wstring(full, n);
}

// A full or final path without the prefix of final paths (\\?\, \\?\UNC\)
// and with its drive letter in upper case, so that two names of one entry
// compare letter for letter.
inline std::wstring platPlainPath(std::wstring path) {
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        path.replace(0, 8, L"\\\\");
    else if (path.compare(0, 4, L"\\\\?\\") == 0)
        path.erase(0, 4);
    if (path.size() >= 2 && path[1] == L':' && path[0] >= L'a' && path[0] <= L'z') path[0] = path[0] - L'a' + L'A';
    return path;
}

// The open handle's final path in that form; empty where the system cannot
// tell it.
inline std::wstring platFinalPath(HANDLE h) {
    wchar_t path[4 * MAX_PATH];
    const DWORD n = GetFinalPathNameByHandleW(h, path, 4 * MAX_PATH, FILE_NAME_NORMALIZED);
    return n == 0 || n >= 4 * MAX_PATH ? std::wstring() : platPlainPath(std::wstring(path, n));
}

// Whether the open handle holds the entry that the name itself names, in
// any case, as Windows compares names; not a file that a link of that name
// leads to, whose final path a system that follows the link unmarked gives
// (Wine, for a Unix link). A name as its folder stores it is its own final
// path, which asks nothing more. Any other (a name in another case, a
// folder named through a link) is the entry of its folder's final path that
// the folder stores under that name. The folder's final path is asked
// anew each time: kept, it could pass a link for a file once the folder
// had been replaced.
inline BOOL platHoldsNamedEntry(HANDLE h, const char* name) {
    const std::wstring full = platFullPath(name ? platWide(name) : std::wstring());
    const size_t leaf = full.find_last_of(L'\\') + 1;
    if (leaf == 0 || leaf == full.size()) return FALSE;
    const std::wstring path = platFinalPath(h);
    if (path.empty()) return FALSE;
    if (path == platPlainPath(full)) return TRUE;
    const size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos) return FALSE;
    if (path.compare(cut + 1, std::wstring::npos, full, leaf, std::wstring::npos) != 0) {
        // The entry the folder stores under the name: a file of the name in
        // another case, or a link of the name to a file named like it.
        if (full.find_first_of(L"*?", leaf) != std::wstring::npos) return FALSE;
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW(full.c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) return FALSE;
        FindClose(search);
        if (path.compare(cut + 1, std::wstring::npos, entry.cFileName) != 0) return FALSE;
    }
    HANDLE dir = CreateFileW(full.substr(0, leaf).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
    if (dir == INVALID_HANDLE_VALUE) return FALSE;
    std::wstring folder = platFinalPath(dir);
    CloseHandle(dir);
    if (folder.empty()) return FALSE;
    if (folder.back() != L'\\') folder += L'\\';
    return folder.size() == cut + 1 && path.compare(0, cut + 1, folder) == 0;
}

// Whether the handle's file is the one the name itself names, in any case:
// a file on a disk (no pipe, device, folder or reparse point) that is the
// entry of that name (platHoldsNamedEntry), not the file a link that the
// system follows unmarked leads to.
inline BOOL PlatNameIsFile(HANDLE file, const char* name) {
    FILE_BASIC_INFO info;
    if (!name || GetFileType(file) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info) ||
        (info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return FALSE;
    try {
        return platHoldsNamedEntry(file, name);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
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

// A rename or a removal of the name itself: the entry of that name, never
// the file that a link of that name leads to.
#if defined(_WIN32)

// Moves the entry `name` itself to newName on its volume, never over an
// existing name, or removes it where newName is null. What the system
// renames itself (a folder, a link it marks, a device, or a pipe, which
// Wine shows no attributes for) is moved as MoveFileA and DeleteFileA move
// it. A file is opened once, told from a link that the system follows
// unmarked (platHoldsNamedEntry: Wine would move the file behind a Unix
// link), and renamed or removed through that handle; for such a link
// nothing is done and the answer is FALSE with ERROR_FILE_EXISTS.
inline BOOL PlatMoveNameItself(const char* name, const char* newName) {
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return newName ? MoveFileA(name, newName) : DeleteFileA(name);
    HANDLE h = CreateFileA(name, DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    BOOL done = FALSE;
    try {
        if (!platHoldsNamedEntry(h, name)) {
            SetLastError(ERROR_FILE_EXISTS);
        } else if (!newName) {
            FILE_DISPOSITION_INFO gone{TRUE};
            done = SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
        } else {
            // The new name as the system's own path (\??\...), which every
            // version takes for a rename through a handle.
            std::wstring target = platFullPath(platWide(newName));
            if (target.compare(0, 4, L"\\\\?\\") == 0)
                target.erase(0, 4);
            else if (target.compare(0, 2, L"\\\\") == 0)
                target.replace(0, 2, L"UNC\\");
            if (target.empty()) {
                SetLastError(ERROR_INVALID_NAME);
            } else {
                target.insert(0, L"\\??\\");
                std::vector<char> info(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
                auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(info.data());
                rename->ReplaceIfExists = FALSE;
                rename->RootDirectory = nullptr;
                rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
                std::memcpy(rename->FileName, target.c_str(), rename->FileNameLength);
                done = SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(info.size()));
            }
        }
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    const DWORD err = GetLastError();
    CloseHandle(h);
    SetLastError(err);
    return done;
}

#else  // the layer's own

extern "C" {

// Moves the entry `name` itself to newName (MoveFileA: never over an
// existing name), or removes it where newName is null (DeleteFileA): a link
// is moved or removed itself, never the file it leads to.
PLATAPI BOOL PlatMoveNameItself(const char* name, const char* newName);

}  // extern "C"

#endif  // _WIN32

#endif  // PLATFORM_OWNFILES_H
