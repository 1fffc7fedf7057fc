// Strings, exceptions and file services of the class library. Names are in
// the Windows form (backslashes, a drive letter and colon); every file call
// maps them through PlatMapPath.
#ifndef VCL_SYSUTILS_H
#define VCL_SYSUTILS_H

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32.h"
// The system's headers may name a call's A or W form through a macro; these
// names are the class library's own.
#undef DeleteFile

using AnsiString = std::string;

class Exception : public std::runtime_error {
public:
    explicit Exception(const AnsiString& message) : std::runtime_error(message) {}
    AnsiString Message() const { return what(); }
};

// File attributes of a search record and of FindFirst's filter.
enum : int {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
    faSymLink = 0x400,  // the entry is a symbolic link (to a file or a folder)
    faAnyFile = 0x3F,
};

AnsiString Trim(const AnsiString& s);
AnsiString UpperCase(const AnsiString& s);
AnsiString LowerCase(const AnsiString& s);
// 1-based position of sub in s, 0 when absent.
int Pos(const AnsiString& sub, const AnsiString& s);
int CompareText(const AnsiString& a, const AnsiString& b);
AnsiString IntToStr(long long value);
int StrToIntDef(const AnsiString& s, int defaultValue);
// printf-style formatting into a string.
AnsiString Format(const char* format, ...);

// The text up to and including the last backslash or colon; the text after it.
AnsiString ExtractFilePath(const AnsiString& fileName);
AnsiString ExtractFileName(const AnsiString& fileName);
AnsiString IncludeTrailingBackslash(const AnsiString& path);

// A host name ("/tmp/x") in the Windows form this layer takes ("C:\\tmp\\x").
AnsiString HostToWindowsPath(const AnsiString& hostPath);
// A Windows-form name as the host's file calls take it.
AnsiString WindowsToHostPath(const AnsiString& windowsPath);

// An existing entry that is not a folder (links followed).
bool FileExists(const AnsiString& fileName);
bool DirectoryExists(const AnsiString& name);
// Whether both names reach one existing entry (the same file or folder,
// links followed).
bool SameFile(const AnsiString& a, const AnsiString& b);
// What ReadRegularFile found.
enum class TFileRead { Done, CannotOpen, NotAFile, TooLarge, ReadFailed };
// The whole content of a regular file of at most maxBytes bytes. The name is
// opened without waiting and the open file asked what it is, so that a
// pipe, a device or a folder is never read; at most maxBytes + 1 bytes are
// read, also from a file that grows meanwhile. content is empty unless Done.
TFileRead ReadRegularFile(const AnsiString& fileName, unsigned long long maxBytes, std::string& content);
// Creates (or empties) a file; -1 on failure. FileClose closes it.
int FileCreate(const AnsiString& fileName);
void FileClose(int handle);
// Rename and delete the name itself: a link is renamed or deleted itself,
// never the file it leads to; where the system would act through a link it
// does not mark (Wine's view of a Unix link), nothing is done and the answer
// is false. RenameFile never replaces an existing name (in any case where
// the system compares names without regard to case).
bool RenameFile(const AnsiString& oldName, const AnsiString& newName);
bool DeleteFile(const AnsiString& fileName);

struct TSearchRec {
    int Time = 0;
    long long Size = 0;
    int Attr = 0;
    AnsiString Name;
    int ExcludeAttr = 0;
    void* FindHandle = nullptr;
};

// FindFirst and FindNext when no (further) entry matches; any other non-zero
// result is the error (GetLastError) that kept the folder from being searched.
#ifndef ERROR_NO_MORE_FILES
enum : int { ERROR_NO_MORE_FILES = 18 };
#endif

// Searches a Windows-form mask ("C:\\dir\\*.*.TXT") with the system's folder
// search: '*' and '?' match without regard to case, "*.*" every name. Entries
// come sorted by name, "." and ".." first; folders only when attr holds
// faDirectory. A name that holds a backslash (possible on other systems) is
// no Windows name and never comes: FindSkipped gives such names. 0 when an
// entry was found, else an error code.
int FindFirst(const AnsiString& path, int attr, TSearchRec& rec);
int FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);
// The names of the open search that were left out, sorted.
std::vector<AnsiString> FindSkipped(const TSearchRec& rec);

// The system's text for an error code of GetLastError (FindFirst's results).
AnsiString SysErrorMessage(int errorCode);

#endif  // VCL_SYSUTILS_H
