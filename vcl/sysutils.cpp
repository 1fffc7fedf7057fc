// Strings, exceptions and file services of the class library.
#include "vcl/sysutils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/plat.h"

AnsiString Trim(const AnsiString& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

AnsiString UpperCase(const AnsiString& s) {
    AnsiString r = s;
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
    return p == AnsiString::npos ? 0 : static_cast<int>(p) + 1;
}

int CompareText(const AnsiString& a, const AnsiString& b) {
    AnsiString ua = UpperCase(a), ub = UpperCase(b);
    return ua < ub ? -1 : (ub < ua ? 1 : 0);
}

AnsiString IntToStr(long long value) { return std::to_string(value); }

int StrToIntDef(const AnsiString& s, int defaultValue) {
    AnsiString t = Trim(s);
    if (t.empty()) return defaultValue;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 10);
    if (errno != 0 || end == t.c_str() || *end != '\0' || v < -2147483648LL || v > 2147483647LL)
        return defaultValue;
    return static_cast<int>(v);
}

AnsiString Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    AnsiString out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

AnsiString ExtractFilePath(const AnsiString& fileName) {
    size_t p = fileName.find_last_of("\\:");
    return p == AnsiString::npos ? AnsiString() : fileName.substr(0, p + 1);
}

AnsiString ExtractFileName(const AnsiString& fileName) {
    size_t p = fileName.find_last_of("\\:");
    return p == AnsiString::npos ? fileName : fileName.substr(p + 1);
}

AnsiString IncludeTrailingBackslash(const AnsiString& path) {
    if (!path.empty() && path.back() == '\\') return path;
    return path + "\\";
}

AnsiString HostToWindowsPath(const AnsiString& hostPath) {
    AnsiString r = hostPath;
    std::replace(r.begin(), r.end(), '/', '\\');
    if (!r.empty() && r[0] == '\\') r = "C:" + r;
    return r;
}

AnsiString WindowsToHostPath(const AnsiString& windowsPath) {
    std::vector<char> buf(windowsPath.size() + 2);
    DWORD n = PlatMapPath(windowsPath.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    return AnsiString(buf.data(), n);
}

namespace {

bool hostStat(const AnsiString& name, struct stat* st) {
    AnsiString host = WindowsToHostPath(name);
    return !host.empty() && ::stat(host.c_str(), st) == 0;
}

struct SearchState {
    std::vector<TSearchRec> entries;
    size_t next = 0;
};

// Windows compares names without regard to case; '*' spans any run.
bool matchFrom(const char* n, const char* m) {
    const char* starN = nullptr;
    const char* starM = nullptr;
    while (*n) {
        if (*m == '*') {
            starM = m++;
            starN = n;
        } else if (*m == '?' ||
                   std::toupper(static_cast<unsigned char>(*m)) == std::toupper(static_cast<unsigned char>(*n))) {
            ++m;
            ++n;
        } else if (starM) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (*m == '*') ++m;
    return *m == '\0';
}

}  // namespace

bool MatchesMask(const AnsiString& name, const AnsiString& mask) {
    if (mask == "*.*" || mask == "*") return true;
    return matchFrom(name.c_str(), mask.c_str());
}

bool FileExists(const AnsiString& fileName) {
    struct stat st {};
    return hostStat(fileName, &st) && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const AnsiString& name) {
    struct stat st {};
    return hostStat(name, &st) && S_ISDIR(st.st_mode);
}

bool SameFile(const AnsiString& a, const AnsiString& b) {
    struct stat sa {}, sb {};
    return hostStat(a, &sa) && hostStat(b, &sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int FileCreate(const AnsiString& fileName) {
    AnsiString host = WindowsToHostPath(fileName);
    if (host.empty()) return -1;
    return ::open(host.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
}

void FileClose(int handle) {
    if (handle >= 0) ::close(handle);
}

bool RenameFile(const AnsiString& oldName, const AnsiString& newName) {
    return MoveFileA(oldName.c_str(), newName.c_str()) != FALSE;
}

bool DeleteFile(const AnsiString& fileName) { return DeleteFileA(fileName.c_str()) != FALSE; }

int FindFirst(const AnsiString& path, int attr, TSearchRec& rec) {
    FindClose(rec);
    AnsiString folder = ExtractFilePath(path);
    AnsiString mask = ExtractFileName(path);
    AnsiString hostFolder = folder.empty() ? AnsiString(".") : WindowsToHostPath(folder);
    if (hostFolder.empty()) return ENOENT;
    DIR* dir = ::opendir(hostFolder.c_str());
    if (!dir) return errno ? errno : EIO;
    auto* state = new SearchState;
    while (dirent* d = ::readdir(dir)) {
        AnsiString name = d->d_name;
        if (!MatchesMask(name, mask)) continue;
        AnsiString host = hostFolder + "/" + name;
        struct stat lst {}, st {};
        if (::lstat(host.c_str(), &lst) != 0) continue;
        bool link = S_ISLNK(lst.st_mode);
        bool target = ::stat(host.c_str(), &st) == 0;
        if (!target) st = lst;
        TSearchRec e;
        e.Name = name;
        e.Size = static_cast<long long>(st.st_size);
        e.Time = static_cast<int>(st.st_mtime);
        e.Attr = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
        if (link) e.Attr |= faSymLink;
        if (::access(host.c_str(), W_OK) != 0 && !S_ISDIR(st.st_mode)) e.Attr |= faReadOnly;
        if ((e.Attr & faDirectory) && !(attr & faDirectory)) continue;
        state->entries.push_back(e);
    }
    ::closedir(dir);
    std::sort(state->entries.begin(), state->entries.end(),
              [](const TSearchRec& a, const TSearchRec& b) { return a.Name < b.Name; });
    rec.FindHandle = state;
    rec.ExcludeAttr = ~attr & faAnyFile;
    return FindNext(rec);
}

int FindNext(TSearchRec& rec) {
    auto* state = static_cast<SearchState*>(rec.FindHandle);
    if (!state || state->next >= state->entries.size()) return ERROR_NO_MORE_FILES;
    void* handle = rec.FindHandle;
    int exclude = rec.ExcludeAttr;
    rec = state->entries[state->next++];
    rec.FindHandle = handle;
    rec.ExcludeAttr = exclude;
    return 0;
}

void FindClose(TSearchRec& rec) {
    delete static_cast<SearchState*>(rec.FindHandle);
    rec.FindHandle = nullptr;
}
