// Zenrolt's folder walk and file search.
#include <deque>
#include <set>
#include <unordered_map>
#include <vector>

#include "renamer/constfile.h"
#include "renamer/dmod.h"
#include "renamer/search.h"
#include "renamer/settings.h"
#include "renamer/msgs.h"
#include "vcl/forms.h"

namespace {

AnsiString folderPart(const AnsiString& mask) {
    size_t slash = mask.rfind('\\');
    return slash == AnsiString::npos ? AnsiString() : mask.substr(0, slash + 1);
}

void usableAndCleared(TStringList*& list) {
    if (!list) list = new TStringList;
    list->Clear();
}

// Whether two names (files, or folder masks) name one entry: the same text,
// or the same text without regard to case where both reach the same entry.
// On a file system that tells "a.doc.txt" from "A.DOC.txt" both are kept.
bool sameEntry(const AnsiString& a, const AnsiString& b) {
    if (a == b) return true;
    if (CompareText(a, b) != 0) return false;
    if (ExtractFileName(a) == "*.*" && ExtractFileName(b) == "*.*")
        return SameFile(ExtractFilePath(a), ExtractFilePath(b));
    return SameFile(a, b);
}

// The names of a list, looked up by their upper-case form, so that adding
// to a list of n names costs no n comparisons. The list changes only
// through add while the index is in use.
class UniqueNames {
public:
    explicit UniqueNames(TStrings& list) : list_(list) {
        for (int i = 0; i < list.Count(); ++i) index_[UpperCase(list.Get(i))].push_back(list.Get(i));
    }
    bool contains(const AnsiString& s) const {
        auto it = index_.find(UpperCase(s));
        if (it == index_.end()) return false;
        for (const AnsiString& c : it->second)
            if (sameEntry(c, s)) return true;
        return false;
    }
    void add(const AnsiString& s) {
        if (contains(s)) return;
        list_.Add(s);
        index_[UpperCase(s)].push_back(s);
    }

private:
    TStrings& list_;
    std::unordered_map<AnsiString, std::vector<AnsiString>> index_;
};

// The names left out, each once (the walk and the search see the same
// folder), and the folders they were in.
struct Skipped {
    std::vector<AnsiString> names;
    std::set<std::pair<AnsiString, AnsiString>> seen;
};
Skipped& skipped() {
    static Skipped s;
    return s;
}

// Whether the user has ended the program while the queue ran.
bool stopped() { return Application->Terminated(); }

// Calls each(entry) for every entry of the search; the search is closed
// whatever happens. A folder that cannot be searched is an error. Entries
// whose names are no Windows names are recorded as skipped. Ending the
// program stops the search at the next entry.
template <class F>
void searchEach(const AnsiString& mask, int attr, F each) {
    TSearchRec rec;
    int rc = FindFirst(mask, attr, rec);
    try {
        for (const AnsiString& name : FindSkipped(rec))
            if (skipped().seen.insert({ExtractFilePath(mask), name}).second) skipped().names.push_back(name);
        while (rc == 0) {
            Application->ProcessMessages();
            if (stopped()) break;
            if (rec.Name != "." && rec.Name != "..") each(rec);
            rc = FindNext(rec);
        }
    } catch (...) {
        FindClose(rec);
        throw;
    }
    FindClose(rec);
    if (rc != 0 && rc != ERROR_NO_MORE_FILES)
        throw Exception("Cannot search \"" + mask + "\": " + SysErrorMessage(rc));
}

template <class T>
T* notNull(T* list) {
    if (!list) throw Exception("No list");
    return list;
}

}  // namespace

bool GetCurrentDir(const AnsiString& mask, TStringList*& list) {
    return Guarded("GetCurrentDir", false, [&] {
        usableAndCleared(list);
        AnsiString base = ValidatePath(folderPart(mask));
        UniqueNames names(*list);
        searchEach(mask, faDirectory, [&](const TSearchRec& rec) {
            // A link to a folder is not followed: it could lead back up the tree.
            if (rec.Attr & faSymLink) return;
            if (DirectoryExists(base + rec.Name)) names.add(base + rec.Name + "\\*.*");
        });
        return true;
    });
}

bool GetSubDirs(TStringList* list, const AnsiString& mask) {
    return Guarded("GetSubDirs", false, [&] {
        notNull(list)->Clear();
        AnsiString marker = GetIniVal(iniLocalIniFile, iniFILES, iniSubtreeSearchVal, " /S", fileMasterIni);
        if (Trim(marker).empty()) marker = "/S";
        AnsiString start = mask;
        if (int p = Pos(marker, start)) start = Trim(start.substr(0, static_cast<size_t>(p - 1)));
        std::deque<AnsiString> queue{start};
        UniqueNames names(*list);
        while (!queue.empty() && !stopped()) {
            names.add(queue.front());
            TStringList* subDirs = nullptr;
            bool ok = GetCurrentDir(queue.front(), subDirs);
            if (ok)
                for (int i = 0; i < subDirs->Count(); ++i) queue.push_back(subDirs->Get(i));
            SafeFree(subDirs);
            if (!ok) return false;
            queue.pop_front();
        }
        return true;
    });
}

bool GetFiles(const AnsiString& mask, TStringList*& list, const AnsiString& extension) {
    return Guarded("GetFiles", false, [&] {
        usableAndCleared(list);
        AnsiString base = ValidatePath(folderPart(mask));
        AnsiString search = Trim(extension).empty() ? mask : mask + "." + extension;
        const int attr = faReadOnly | faHidden | faSysFile | faVolumeID | faArchive;  // 47: no folders
        UniqueNames names(*list);
        searchEach(search, attr, [&](const TSearchRec& rec) {
            const AnsiString found = base + rec.Name;
            AnsiString name = found;
            // A name that does not exist here (a dangling link) falls back to
            // the program's folder: that other file was not found here.
            if (!ValidateFile(name, base) || name != found) return;
            name = Trim(name);
            if (!name.empty() && !names.contains(name) && FileExists(name)) names.add(name);
        });
        return true;
    });
}

bool GetAllFiles(TStringList* list, const AnsiString& extension) {
    return Guarded("GetAllFiles", false, [&] {
        std::deque<AnsiString> queue;
        for (int i = 0; i < notNull(list)->Count(); ++i) queue.push_back(list->Get(i));
        list->Clear();
        TStringList* found = nullptr;
        UniqueNames names(*list);
        bool ok = true;
        while (!queue.empty() && ok && !stopped()) {
            ok = GetFiles(queue.front(), found, extension);
            if (ok) {
                for (int i = 0; i < found->Count(); ++i) names.add(found->Get(i));
                found->Clear();
                queue.pop_front();
            }
        }
        SafeFree(found);
        return ok;
    });
}

void ClearSkippedNames() { skipped() = Skipped(); }

std::vector<AnsiString> SkippedNames() { return skipped().names; }
