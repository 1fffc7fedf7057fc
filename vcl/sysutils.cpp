// Strings, exceptions and file services of the class library.
#include "vcl/sysutils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/ownfiles.h"
#include "platform/plat.h"

// Text helpers work on single bytes and return new strings, and the file functions turn failures
// of the Win32 calls into false, -1, an enum value or an error code. Paths use backslashes, with
// two converters to and from host paths. A folder search is read whole by FindFirst into a heap
// object hung on the caller's record; FindNext then copies out one entry per call, and FindClose
// frees the object, so a search that was opened has to be closed.
AnsiString Trim(const AnsiString& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

AnsiString UpperCase(const AnsiString& s) {
    AnsiString r = s;
    // The cast matters: toupper is undefined for the negative values that bytes above 127 have
    // where char is signed.
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

AnsiString LowerCase(const AnsiString& s) {
    AnsiString r = s;
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

int Pos(const AnsiString& sub, const AnsiString& s) {
    if (sub.empty()) return 0;
    size_t p = s.find(sub);
    // Positions count from 1, which leaves 0 to mean not found: "b" in "abc" is found at index 1
    // and gives 2.
    return p == AnsiString::npos ? 0 : static_cast<int>(p) + 1;
}

int CompareText(const AnsiString& a, const AnsiString& b) {
    // As the upper-cased texts compare, without making them.
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;  // the same byte is the same upper-case one
        int ca = std::toupper(static_cast<unsigned char>(a[i])), cb = std::toupper(static_cast<unsigned char>(b[i]));
        // Compared as unsigned bytes, so those above 127 sort after ASCII whatever the sign of
        // char.
        if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
    }
    // With the common part equal, the shorter text comes first: "ab" against "ABC" gives -1.
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

AnsiString IntToStr(long long value) { return std::to_string(value); }

int StrToIntDef(const AnsiString& s, int defaultValue) {
    AnsiString t = Trim(s);
    if (t.empty()) return defaultValue;
    errno = 0;
    char* end = nullptr;
    // Parsed as long long so that a value just past int, such as 2147483648, is read whole and
    // then refused by the range check.
    long long v = std::strtoll(t.c_str(), &end, 10);
    // The whole trimmed text must be a number: " 12 " gives 12, while "12x" stops at the x and
    // gives the default.
    if (errno != 0 || end == t.c_str() || *end != '\0' || v < -2147483648LL || v > 2147483647LL)
        return defaultValue;
    return static_cast<int>(v);
}

AnsiString Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up an argument list, so the first pass runs on a copy and args stays fresh
    // for the second.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    AnsiString out;
    if (n > 0) {
        // One byte more for the terminator that vsnprintf writes and assign then leaves out. An
        // empty result or a format error skips this and returns an empty string.
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

AnsiString ExtractFilePath(const AnsiString& fileName) {
    // The colon counts as a separator too, so "C:a.ini" splits into "C:" and "a.ini". A forward
    // slash does not; host paths have to be converted first.
    size_t p = fileName.find_last_of("\\:");
    return p == AnsiString::npos ? AnsiString() : fileName.substr(0, p + 1);
}

AnsiString ExtractFileName(const AnsiString& fileName) {
    size_t p = fileName.find_last_of("\\:");
    return p == AnsiString::npos ? fileName : fileName.substr(p + 1);
}

AnsiString IncludeTrailingBackslash(const AnsiString& path) {
    // An empty path is not returned as it is: it becomes a lone backslash, which names the root.
    if (!path.empty() && path.back() == '\\') return path;
    return path + "\\";
}

AnsiString HostToWindowsPath(const AnsiString& hostPath) {
    AnsiString r = hostPath;
    std::replace(r.begin(), r.end(), '/', '\\');
    // Only a rooted path gets the drive: "/tmp/a" becomes "C:\tmp\a", while "tmp/a" stays relative
    // as "tmp\a".
    if (!r.empty() && r[0] == '\\') r = "C:" + r;
    return r;
}

AnsiString WindowsToHostPath(const AnsiString& windowsPath) {
    std::vector<char> buf(windowsPath.size() + 2);
    DWORD n = PlatMapPath(windowsPath.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    return AnsiString(buf.data(), n);
}

namespace {

// The entries of a search, sorted by name, handed out in turn.
struct SearchState {
    std::vector<TSearchRec> entries;
    std::vector<AnsiString> skipped;
    size_t next = 0;
};

}  // namespace

AnsiString SysErrorMessage(int errorCode) {
    // The same texts on every target, whatever language the system speaks.
    static const struct {
        int code;
        const char* text;
    } texts[] = {
        {2, "The system cannot find the file specified."},
        {3, "The system cannot find the path specified."},
        {5, "Access is denied."},
        {6, "The handle is invalid."},
        {8, "Not enough memory resources are available to process this command."},
        {18, "There are no more files."},
        {87, "The parameter is incorrect."},
        {112, "There is not enough space on the disk."},
        {123, "The filename, directory name, or volume label syntax is incorrect."},
        {206, "The filename or extension is too long."},
    };
    for (const auto& t : texts)
        if (t.code == errorCode) return t.text;
    // A code outside the table still gives a text, for example "System error 32."
    return Format("System error %d.", errorCode);
}

bool FileExists(const AnsiString& fileName) {
    DWORD a = GetFileAttributesA(fileName.c_str());
    if (a != INVALID_FILE_ATTRIBUTES) return !(a & FILE_ATTRIBUTE_DIRECTORY);
    // A pipe or a device (also behind a link) has no attributes under Wine,
    // which answers that the parameter is wrong; its folder lists it. A name
    // with a wildcard is no such name.
    if (GetLastError() != ERROR_INVALID_PARAMETER || fileName.find_first_of("*?") != AnsiString::npos) return false;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(fileName.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::FindClose(h);
    return !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const AnsiString& name) {
    DWORD a = GetFileAttributesA(name.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// The volume and index of an existing file or folder.
bool fileIdentity(const AnsiString& name, BY_HANDLE_FILE_INFORMATION* info) {
    // Access 0 asks for neither reading nor writing, as only the identity is wanted, and the
    // backup flag is what lets CreateFileA open a folder.
    HANDLE h = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, info) != FALSE;
    CloseHandle(h);
    return ok;
}

}  // namespace

bool SameFile(const AnsiString& a, const AnsiString& b) {
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    // Both names must open, so a missing file is not the same as anything, itself included.
    return fileIdentity(a, &ia) && fileIdentity(b, &ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

TFileRead ReadRegularFile(const AnsiString& fileName, unsigned long long maxBytes, std::string& content) {
    // Emptied first and filled only at the end, so a caller sees no partial data after a failure.
    content.clear();
    HANDLE h = CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (h == INVALID_HANDLE_VALUE) return TFileRead::CannotOpen;
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{h};
    // Checked before any read, since reading a pipe could block and its size means nothing.
    if (GetFileType(h) != FILE_TYPE_DISK) return TFileRead::NotAFile;
    DWORD high = 0;
    const DWORD low = GetFileSize(h, &high);
    // INVALID_FILE_SIZE can also be the true low half of a large file's size; the last error tells
    // the two apart.
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return TFileRead::ReadFailed;
    const unsigned long long size = static_cast<unsigned long long>(high) << 32 | low;
    // No more than memory can hold, and a byte more than the bound tells a
    // file that grew past it.
    const unsigned long long cap =
        std::min<unsigned long long>(maxBytes, std::numeric_limits<size_t>::max() / 2) + 1;
    // With maxBytes 100 the cap is 101: a file of 100 bytes passes and one of 101 is refused.
    if (size >= cap) return TFileRead::TooLarge;
    // The spare byte leaves room for the read that returns 0, so a file that keeps its size ends
    // without the buffer growing.
    std::string data(static_cast<size_t>(size) + 1, '\0');
    size_t got = 0;
    for (;;) {
        // A full buffer means the file grew after it was measured. The buffer doubles up to cap,
        // and filling cap itself proves that the bound was passed.
        if (got == data.size()) {
            if (data.size() >= cap) return TFileRead::TooLarge;
            data.resize(static_cast<size_t>(std::min<unsigned long long>(cap, 2ull * data.size())));
        }
        DWORD n = 0;
        // ReadFile takes a 32-bit count, so a large buffer is filled in pieces of at most 1 GiB.
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(data.size() - got, 1u << 30));
        if (!ReadFile(h, &data[got], ask, &n, nullptr)) return TFileRead::ReadFailed;
        if (n == 0) break;
        got += n;
    }
    data.resize(got);
    content.swap(data);
    return TFileRead::Done;
}

int FileCreate(const AnsiString& fileName) {
    // Share mode 0 keeps others from opening the file while the handle is open, and CREATE_ALWAYS
    // empties a file that already exists.
    HANDLE h = CreateFileA(fileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    // A handle is a 32-bit value on every target (a pointer-sized one on Windows).
    return h == INVALID_HANDLE_VALUE ? -1 : static_cast<int>((intptr_t)h);
}

void FileClose(int handle) {
    // The -1 of a failed FileCreate is accepted and ignored.
    if (handle != -1) CloseHandle((HANDLE)(intptr_t)handle);
}

bool RenameFile(const AnsiString& oldName, const AnsiString& newName) {
    return PlatMoveNameItself(oldName.c_str(), newName.c_str()) != FALSE;
}

bool DeleteFile(const AnsiString& fileName) { return PlatMoveNameItself(fileName.c_str(), nullptr) != FALSE; }

int FindFirst(const AnsiString& path, int attr, TSearchRec& rec) {
    // Frees the listing of an earlier search in the same record, so FindHandle must be null or
    // come from FindFirst.
    FindClose(rec);
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(path.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        // A pattern that matches nothing answers like the end of a listing, so callers handle both
        // alike.
        if (err == ERROR_FILE_NOT_FOUND) return ERROR_NO_MORE_FILES;
        return err ? static_cast<int>(err) : static_cast<int>(ERROR_PATH_NOT_FOUND);
    }
    auto* state = new SearchState;
    do {
        AnsiString name = data.cFileName;
        bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // In a do-while loop, continue still goes through the FindNextFileA condition, so skipping
        // an entry moves on to the next one.
        if (isFolder && !(attr & faDirectory)) continue;
        // A name with a backslash is no Windows name: joined to its folder it
        // would name another entry, so it is left out (and told).
        if (name.find('\\') != AnsiString::npos) {
            state->skipped.push_back(name);
            continue;
        }
        TSearchRec e;
        e.Name = name;
        e.Size = static_cast<long long>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
        uint64_t t = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime;
        // File times count 100 ns steps from 1601; the subtraction moves the start to 1970 and the
        // division gives seconds, so 116444736010000000 becomes 1.
        e.Time = static_cast<int>((static_cast<int64_t>(t) - 116444736000000000LL) / 10000000);
        e.Attr = isFolder ? faDirectory : faArchive;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) e.Attr |= faSymLink;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) && !isFolder) e.Attr |= faReadOnly;
        state->entries.push_back(e);
    } while (FindNextFileA(h, &data));
    ::FindClose(h);
    // Sorted by byte value, so the order does not depend on how the file system lists the folder.
    std::sort(state->entries.begin(), state->entries.end(),
              [](const TSearchRec& a, const TSearchRec& b) { return a.Name < b.Name; });
    std::sort(state->skipped.begin(), state->skipped.end());
    rec.FindHandle = state;
    rec.ExcludeAttr = ~attr & faAnyFile;
    // Hands out the first entry. If all were left out, this returns ERROR_NO_MORE_FILES but the
    // state stays allocated, and FindSkipped can still read it until FindClose.
    return FindNext(rec);
}

std::vector<AnsiString> FindSkipped(const TSearchRec& rec) {
    auto* state = static_cast<SearchState*>(rec.FindHandle);
    return state ? state->skipped : std::vector<AnsiString>();
}

int FindNext(TSearchRec& rec) {
    auto* state = static_cast<SearchState*>(rec.FindHandle);
    if (!state || state->next >= state->entries.size()) return ERROR_NO_MORE_FILES;
    // The assignment below overwrites the whole record, and stored entries do not carry the
    // search's handle or mask, so both are saved and put back.
    void* handle = rec.FindHandle;
    int exclude = rec.ExcludeAttr;
    rec = state->entries[state->next++];
    rec.FindHandle = handle;
    rec.ExcludeAttr = exclude;
    return 0;
}

void FindClose(TSearchRec& rec) {
    delete static_cast<SearchState*>(rec.FindHandle);
    // Nulling the handle makes a second close harmless, and FindNext then reports the end.
    rec.FindHandle = nullptr;
}
