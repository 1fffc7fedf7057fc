// Helpers shared by the layer's own sources; not part of its interface.
#ifndef PLATFORM_INTERNAL_H
#define PLATFORM_INTERNAL_H

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32.h"

struct stat;

namespace plat {

// The calling thread's last error (GetLastError).
void setLastError(DWORD err);
// Sets the last error from a failed system call's errno.
void setLastErrorFromErrno(int err);

// Appends one line to the UI event log (PlatUiEvent).
void uiEvent(const std::string& line);
// "0x" and 8 upper-case hex digits, the form of handles in the UI event log.
std::string hex8(DWORD value);

// Whether a name matches a folder search's mask ("*", "?"), as Windows
// matches them (findmask.cpp).
bool maskMatches(const char* name, const char* mask);

// The host path of a Windows file name, or false (with the last error set)
// when there is none (files.cpp).
bool mappedName(const char* name, std::string* out);

// The Windows form of a host path: backslashes, and "C:" before a rooted one.
std::string windowsPath(const std::string& hostPath);

// Copies text with its zero into buffer as GetModuleFileNameA does: the
// length without the zero, or bufferSize when it is cut short.
DWORD copyCut(const std::string& text, LPSTR buffer, DWORD bufferSize);

// Upper case of an ASCII text (names of modules and resources).
std::string upperAscii(const char* text);

// The control ids and label ("100", "PROGRESS") of a registered dialog
// template of a module (0 = host program); false when there is none.
bool findDialog(HINSTANCE instance, LPCSTR templateName, std::vector<int>* controls, std::string* label);

// Whether a regular file of status st is one Windows would mark read-only:
// no write permission for anyone, or none for this process (root is not
// stopped by the mode, Windows' attribute is) (files.cpp).
bool readOnlyFile(const std::string& path, const struct stat& st);

// Follows the symbolic links of path as the system would, but never one
// that stands in a sticky folder everyone may write and that neither the
// process's user nor the folder's owner owns: *file is where the last link
// points (path itself where it is no link), *st its lstat and *found whether
// anything is there. 0, or the errno that refuses the name (EACCES for such
// a link, ELOOP for a loop) (fileaccess.cpp).
int followLinks(const std::string& path, std::string* file, struct stat* st, bool* found);

// Gives fd, the regular file made (of status own, name made) to take the
// place of the file target of status old, that file's access: its owner and
// group where the process may give them, its permission bits, access list
// and extended attributes, none of them wider for anyone than on the old
// file. 0, or the errno that refuses it (replacedaccess.cpp).
int takeAccess(int fd, const std::string& made, const struct stat& own, const std::string& target,
               const struct stat& old);

// The descriptor of an open file's handle and its access, for the layer's
// file mappings; -1 (last error ERROR_INVALID_HANDLE) for any other handle.
// Called with the table lock held.
int fileDescriptor(HANDLE file, bool* canRead, bool* canWrite);
// Whether a live file mapping or view is of the file open on fd.
bool fileIsMapped(int fd);

// The path that opens the very file a descriptor holds, named without
// allocating.
struct SelfPath {
    char text[40];
    explicit SelfPath(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
};

}  // namespace plat

#endif  // PLATFORM_INTERNAL_H
