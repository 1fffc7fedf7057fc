// INI files of the class library.
#include "vcl/inifiles.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/ownfiles.h"
#include "platform/plat.h"
#include "platform/win32.h"

namespace {

// What keeps the file from being read or changed, one text per file and
// reason whichever call meets it.
AnsiString causeOf(const AnsiString& fileName, const AnsiString& reason) { return UpperCase(fileName) + "|" + reason; }

AnsiString systemCause(const AnsiString& fileName, DWORD error) {
    return causeOf(fileName, "error " + IntToStr(static_cast<long long>(error)));
}

// The file's lines; none for a file that does not exist. A file that exists
// but cannot be opened or read throws: its keys are not missing, and a write
// must not put the one new key in place of them all. A pipe, a device or a
// file larger than the bound is such a file: it is refused at once, never
// waited for or read.
std::vector<AnsiString> readLines(const AnsiString& fileName, bool* found) {
    std::vector<AnsiString> lines;
    *found = false;
    AnsiString host = WindowsToHostPath(fileName);
    if (host.empty() || !FileExists(fileName)) return lines;
    std::string text;
    switch (ReadRegularFile(fileName, TIniFile::kMaxFileSize, text)) {
        case TFileRead::Done: break;
        case TFileRead::NotAFile:
            throw EIniFileException("Unable to read " + fileName, causeOf(fileName, "no regular file"));
        case TFileRead::TooLarge:
            throw EIniFileException("Unable to read " + fileName, causeOf(fileName, "too large"));
        case TFileRead::CannotOpen:
        case TFileRead::ReadFailed:
            throw EIniFileException("Unable to read " + fileName, systemCause(fileName, GetLastError()));
    }
    *found = true;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        AnsiString line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// The section's name when the line opens one.
bool sectionOf(const AnsiString& line, AnsiString* name) {
    AnsiString t = Trim(line);
    if (t.size() < 2 || t[0] != '[') return false;
    size_t close = t.find(']');
    if (close == AnsiString::npos) return false;
    *name = Trim(t.substr(1, close - 1));
    return true;
}

// The key and value when the line is an entry.
bool entryOf(const AnsiString& line, AnsiString* key, AnsiString* value) {
    size_t eq = line.find('=');
    if (eq == AnsiString::npos) return false;
    *key = Trim(line.substr(0, eq));
    *value = Trim(line.substr(eq + 1));
    return !key->empty();
}

AnsiString unquote(const AnsiString& v) {
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
    return v;
}

bool breaksLines(const AnsiString& s) { return s.find_first_of("\r\n") != AnsiString::npos; }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The plain decimal number at s (no sign, no leading zero, at most `most`):
// its digits' count, 0 where there is none.
size_t plainNumber(const char* s, unsigned long long most, unsigned long long* value) {
    size_t n = 0;
    *value = 0;
    while (s[n] >= '0' && s[n] <= '9') {
        *value = *value * 10 + static_cast<unsigned>(s[n++] - '0');
        if (*value > most || (n > 1 && s[0] == '0')) return 0;
    }
    return n;
}

// Whether the entry is "<prefix><pid>-<n>.tmp" as a writer of this program
// names its new file (the pid in plain decimal as GetCurrentProcessId gives
// it, n from 0 to 99) and the process is gone.
BOOL killedWritersFile(const char* entry, void* prefixLength) {
    const char* at = entry + *static_cast<const size_t*>(prefixLength);
    unsigned long long pid = 0, n = 0;
    const size_t pidDigits = plainNumber(at, 0xFFFFFFFFull, &pid);
    if (pidDigits == 0 || at[pidDigits] != '-') return FALSE;
    at += pidDigits + 1;
    const size_t nDigits = plainNumber(at, 99, &n);
    return nDigits > 0 && std::strcmp(at + nDigits, ".tmp") == 0 && PlatProcessEnded(static_cast<DWORD>(pid));
}

// Another program (another instance) may change the file between our read
// and our write: a lock file beside it, held under a lock of the system's
// for the whole read-change-write and removed while still held, keeps one
// change at a time. A lock file that no one holds (its program was killed)
// is simply taken; a writer that waited on a lock file that was removed
// meanwhile takes the next one. A lock held by another program for longer
// than the wait fails the write.
class WriteLock {
public:
    // fileName: the file behind the name the caller gave, which a failure shows.
    WriteLock(const AnsiString& fileName, const AnsiString& shown)
        : file_(fileName), shown_(shown), name_(fileName + ".lck") {
        using namespace std::chrono;
        const auto giveUp = steady_clock::now() + seconds(10);
        for (int refused = 0;;) {
            // Made anew, or one there already that the name itself names: a
            // link's file, a pipe, a device or a folder is no lock file, and
            // none is ever opened for writing or removed.
            HANDLE h = CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, 0);
            if (h == INVALID_HANDLE_VALUE &&
                (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS))
                h = PlatOpenOwnFile(name_.c_str());
            if (h == INVALID_HANDLE_VALUE) {
                // A lock file being removed refuses to open for a moment on
                // Windows, or is gone or another one between the create and
                // the open: asked again for a while. A folder without write
                // access, or a name that holds no regular file, refuses for
                // good: then no lock can be made here and the write itself
                // will tell.
                const DWORD err = GetLastError();
                if ((err == ERROR_ACCESS_DENIED || err == ERROR_FILE_NOT_FOUND || err == ERROR_FILE_EXISTS) &&
                    ++refused < 20) {
                    std::this_thread::sleep_for(milliseconds(2));
                    continue;
                }
                return;
            }
            OVERLAPPED o{};
            if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o)) {
                if (PlatNameIsFile(h, name_.c_str())) {
                    handle_ = h;
                    return;
                }
                CloseHandle(h);  // removed by its holder meanwhile
                continue;
            }
            const DWORD err = GetLastError();
            CloseHandle(h);
            if (err != ERROR_LOCK_VIOLATION) return;  // no locks on this file system
            if (steady_clock::now() >= giveUp) throw EIniFileException("Unable to write to " + shown_);
            std::this_thread::sleep_for(milliseconds(2));
        }
    }
    ~WriteLock() {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        PlatDeleteOpenFile(handle_, name_.c_str());
        CloseHandle(handle_);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    // Removes the new files of writers that were killed before they put
    // theirs in place: "<file>.<process>-<n>.tmp" of a process that is
    // gone, which only a holder of this lock makes. Never through a link,
    // and never a link, a pipe, a device or a folder of such a name.
    void removeLeftovers() const {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        const size_t slash = file_.find_last_of("\\/");
        const AnsiString folder = slash == AnsiString::npos ? AnsiString() : file_.substr(0, slash + 1);
        const AnsiString prefix = file_.substr(folder.size()) + ".";
        size_t length = prefix.size();
        PlatSweepFolder(folder.c_str(), prefix.c_str(), killedWritersFile, &length, 0, 0, 0xFFFFFFFFu);
    }

private:
    AnsiString file_;
    AnsiString shown_;
    AnsiString name_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Writes the whole text to a new file beside the target and puts it in the
// target's place in one step: a reader (another instance) sees the old file
// or the new one, and a failure at any point leaves the old one as it was.
// fileName is the file behind the name the caller gave (shown by a failure).
// The new file is its owner's alone until it takes the old one's access.
void replaceFile(const AnsiString& fileName, const AnsiString& shown, const std::string& text) {
    const EIniFileException failure("Unable to write to " + shown);
    if (WindowsToHostPath(fileName).empty()) throw failure;
    AnsiString temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int n = 0; n < 100 && h == INVALID_HANDLE_VALUE; ++n) {
        temp = Format("%s.%lu-%d.tmp", fileName.c_str(), static_cast<unsigned long>(GetCurrentProcessId()), n);
        h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, PLAT_WORK_FILE_ATTRIBUTES, 0);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE) throw failure;
    DWORD written = 0;
    bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    // Stored before the name leads to it, and the name stored after.
    ok = ok && FlushFileBuffers(h);
    ok = CloseHandle(h) && ok;
    if (!ok || !PlatPutInPlace(temp.c_str(), fileName.c_str(), true)) {
        PlatDeleteWorkFile(temp.c_str());  // whatever access it took
        throw failure;
    }
}

}  // namespace

AnsiString TIniFile::ReadString(const AnsiString& section, const AnsiString& ident, const AnsiString& def) const {
    bool found = false;
    std::vector<AnsiString> lines = readLines(FileName, &found);
    bool inSection = false;
    for (const AnsiString& line : lines) {
        AnsiString name, key, value;
        if (sectionOf(line, &name)) {
            inSection = CompareText(name, section) == 0;
        } else if (inSection && entryOf(line, &key, &value) && CompareText(key, ident) == 0) {
            return unquote(value);
        }
    }
    return def;
}

int TIniFile::ReadInteger(const AnsiString& section, const AnsiString& ident, int def) const {
    return StrToIntDef(ReadString(section, ident, ""), def);
}

void TIniFile::WriteString(const AnsiString& section, const AnsiString& ident, const AnsiString& value) {
    if (Trim(section).empty() || Trim(ident).empty() || breaksLines(section) || breaksLines(ident) ||
        breaksLines(value) || section.find(']') != AnsiString::npos || ident.find('=') != AnsiString::npos ||
        Trim(ident)[0] == '[')
        throw EIniFileException("Unable to write to " + FileName);
    // A link stays: the file it names is changed. A file the program may
    // not write, or a link it may not follow, is refused before anything is
    // made beside it.
    const AnsiString file = PlatFileBehind(FileName);
    if (file.empty()) throw EIniFileException("Unable to write to " + FileName, systemCause(FileName, GetLastError()));
    WriteLock lock(file, FileName);
    lock.removeLeftovers();
    bool found = false;
    std::vector<AnsiString> lines = readLines(FileName, &found);
    const AnsiString entry = ident + "=" + value;
    bool inSection = false, done = false;
    size_t sectionEnd = AnsiString::npos;  // after the last line of the section
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        AnsiString name, key, v;
        if (sectionOf(lines[i], &name)) {
            if (inSection) break;
            inSection = CompareText(name, section) == 0;
            if (inSection) sectionEnd = i + 1;
        } else if (inSection) {
            if (entryOf(lines[i], &key, &v) && CompareText(key, ident) == 0) {
                lines[i] = key + "=" + value;  // the key keeps its spelling
                done = true;
            } else if (!Trim(lines[i]).empty()) {
                sectionEnd = i + 1;
            }
        }
    }
    if (!done) {
        if (sectionEnd != AnsiString::npos) {
            lines.insert(lines.begin() + static_cast<long>(sectionEnd), entry);
        } else {
            if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
            lines.push_back("[" + section + "]");
            lines.push_back(entry);
        }
    }
    std::ostringstream out;
    for (const AnsiString& line : lines) out << line << "\r\n";
    // What could not be read back is not written.
    if (out.tellp() > static_cast<std::streamoff>(kMaxFileSize))
        throw EIniFileException("Unable to write to " + FileName);
    replaceFile(file, FileName, out.str());
}

void TIniFile::WriteInteger(const AnsiString& section, const AnsiString& ident, int value) {
    WriteString(section, ident, IntToStr(value));
}
