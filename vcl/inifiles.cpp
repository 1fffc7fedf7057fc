// INI files of the class library.
#include "vcl/inifiles.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/win32.h"

namespace {

// The file's lines; none for a file that does not exist. A file that exists
// but cannot be opened or read throws: its keys are not missing, and a write
// must not put the one new key in place of them all.
std::vector<AnsiString> readLines(const AnsiString& fileName, bool* found) {
    std::vector<AnsiString> lines;
    *found = false;
    AnsiString host = WindowsToHostPath(fileName);
    if (host.empty() || !FileExists(fileName)) return lines;
    const EIniFileException failure("Unable to read " + fileName);
    std::ifstream in(host, std::ios::binary);
    if (!in) throw failure;
    *found = true;
    AnsiString line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    // getline stops at a read error as at the end; only the end is the end.
    if (in.bad() || !in.eof()) throw failure;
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

// Another program (another instance) may change the file between our read
// and our write: a lock file beside it, made only when absent, keeps one
// change at a time. A lock left by a program that ended without removing
// it is taken over after a while.
class WriteLock {
public:
    explicit WriteLock(const AnsiString& fileName) : name_(fileName + ".lck") {
        using namespace std::chrono;
        for (int round = 0; round < 2; ++round) {
            for (const auto giveUp = steady_clock::now() + seconds(1); steady_clock::now() < giveUp;) {
                HANDLE h = CreateFileA(name_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
                if (h != INVALID_HANDLE_VALUE) {
                    CloseHandle(h);
                    held_ = true;
                    return;
                }
                DWORD err = GetLastError();
                // No lock can be made here (a folder without write access):
                // the write itself will tell.
                if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return;
                std::this_thread::sleep_for(milliseconds(2));
            }
            DeleteFileA(name_.c_str());  // left behind by a program that ended
        }
    }
    ~WriteLock() {
        if (held_) DeleteFileA(name_.c_str());
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    AnsiString name_;
    bool held_ = false;
};

// Writes the whole text to a new file beside the target and puts it in the
// target's place in one step: a reader (another instance) sees the old file
// or the new one, and a failure at any point leaves the old one as it was.
void replaceFile(const AnsiString& fileName, const std::string& text) {
    const EIniFileException failure("Unable to write to " + fileName);
    if (WindowsToHostPath(fileName).empty()) throw failure;
    AnsiString temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int n = 0; n < 100 && h == INVALID_HANDLE_VALUE; ++n) {
        temp = Format("%s.%lu-%d.tmp", fileName.c_str(), static_cast<unsigned long>(GetCurrentProcessId()), n);
        h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE) throw failure;
    DWORD written = 0;
    bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    ok = CloseHandle(h) && ok;
    if (!ok || !MoveFileExA(temp.c_str(), fileName.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(temp.c_str());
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
    WriteLock lock(FileName);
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
    replaceFile(FileName, out.str());
}

void TIniFile::WriteInteger(const AnsiString& section, const AnsiString& ident, int value) {
    WriteString(section, ident, IntToStr(value));
}
