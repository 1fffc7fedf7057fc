// The folder controls of the class library.
#include "vcl/filectrl.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace {

// Keeps a Windows-style folder path and the flat list of items that a folder list shows for it.
// fill() turns the path into one item per level and adds the subfolders after them; the
// constructor and SetDirectory both end in it, so names_, paths_ and levels_ stay parallel. Paths
// are held without a trailing backslash except for a root: "C:\a\" becomes "C:\a", while "C:"
// becomes "C:\". The drive box has no state of its own and reads its letter from the bound list.
AnsiString withoutTrailingBackslash(const AnsiString& folder) {
    AnsiString f = folder;
    while (f.size() > 3 && f.back() == '\\') f.pop_back();
    if (f.size() == 2 && f[1] == ':') f += '\\';
    return f;
}

AnsiString workingFolder() {
    std::vector<char> buf(4096);
    if (!::getcwd(buf.data(), buf.size())) return "C:\\";
    return withoutTrailingBackslash(HostToWindowsPath(buf.data()));
}

}  // namespace

TDirectoryListBox::TDirectoryListBox(TComponent* owner) : TWinControl(owner) {
    SetBounds(0, 0, 145, 97);
    directory_ = workingFolder();
    if (!DirectoryExists(directory_)) directory_ = "C:\\";
    fill();
}

void TDirectoryListBox::SetDirectory(const AnsiString& folder) {
    AnsiString f = withoutTrailingBackslash(Trim(folder));
    // The check comes before any change, so a throw leaves the old folder and its items in place.
    if (f.empty() || !DirectoryExists(f)) throw Exception("Folder not found: \"" + folder + "\"");
    directory_ = f;
    fill();
    Changed();
}

void TDirectoryListBox::OpenCurrent() {
    // ItemPath returns a copy, so the argument survives fill() clearing paths_.
    if (ItemIndex >= 0 && ItemIndex < Count()) SetDirectory(ItemPath(ItemIndex));
}

void TDirectoryListBox::fill() {
    names_.clear();
    paths_.clear();
    levels_.clear();
    // The levels of the path: "C:\\", "C:\\a", "C:\\a\\b" ...
    AnsiString path;
    size_t at = 0;
    int level = 0;
    // at may equal the size: for "C:\" the second turn reads an empty part at 3 and stops, leaving
    // one item and level 1 for the subfolders.
    while (at <= directory_.size()) {
        size_t slash = directory_.find('\\', at);
        AnsiString part = directory_.substr(at, slash == AnsiString::npos ? AnsiString::npos : slash - at);
        if (level == 0) {
            path = part + "\\";
            names_.push_back(LowerCase(path));
        } else if (!part.empty()) {
            path = IncludeTrailingBackslash(path) + part;
            names_.push_back(part);
        } else {
            break;
        }
        paths_.push_back(path);
        levels_.push_back(level++);
        if (slash == AnsiString::npos) break;
        at = slash + 1;
    }
    // Taken before the subfolders are appended, while the last item is still the current folder.
    current_ = Count() - 1;
    ItemIndex = current_;
    // The folders in the current one, by name.
    std::vector<AnsiString> subs;
    TSearchRec rec;
    for (int rc = FindFirst(IncludeTrailingBackslash(directory_) + "*", faDirectory, rec); rc == 0;
         rc = FindNext(rec))
        if ((rec.Attr & faDirectory) && rec.Name != "." && rec.Name != "..") subs.push_back(rec.Name);
    FindClose(rec);
    std::sort(subs.begin(), subs.end(), [](const AnsiString& a, const AnsiString& b) { return CompareText(a, b) < 0; });
    for (const AnsiString& s : subs) {
        names_.push_back(s);
        paths_.push_back(IncludeTrailingBackslash(directory_) + s);
        levels_.push_back(level);
    }
}

TDriveComboBox::TDriveComboBox(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 145, 19); }

char TDriveComboBox::Drive() const {
    AnsiString d = DirList ? DirList->Directory() : AnsiString();
    // tolower needs a value in the unsigned char range.
    if (d.size() >= 2 && d[1] == ':') return static_cast<char>(std::tolower(static_cast<unsigned char>(d[0])));
    return 'c';
}
