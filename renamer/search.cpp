// Zenrolt's folder walk and file search.
#include <cctype>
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
    bool contains(const AnsiString& s) const { return containsAs(s, UpperCase(s)); }
    // Adds s unless it is there: whether it was added.
    bool add(const AnsiString& s) {
        AnsiString key = UpperCase(s);
        if (containsAs(s, key)) return false;
        list_.Add(s);
        index_[std::move(key)].push_back(s);
        return true;
    }

private:
    bool containsAs(const AnsiString& s, const AnsiString& key) const {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        for (const AnsiString& c : it->second)
            if (sameEntry(c, s)) return true;
        return false;
    }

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

// The listings kept while a KeptListings lives: the entries of each folder
// mask that GetCurrentDir listed to its end.
std::unordered_map<AnsiString, std::vector<TSearchRec>>* keptListings = nullptr;

// Whether name matches "*.*." + extension as the system's search matches it
// (any runs, without regard to case): it ends in "." and the extension, with
// a point before that.
bool extensionBehindAnother(const AnsiString& name, const AnsiString& extension) {
    const size_t tail = extension.size() + 1;
    if (name.size() < tail + 1) return false;
    const size_t at = name.size() - tail;
    if (name[at] != '.') return false;
    for (size_t i = 0; i < extension.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(name[at + 1 + i])) !=
            std::toupper(static_cast<unsigned char>(extension[i])))
            return false;
    return name.find('.') < at;
}

// The kept entries that a search of mask + "." + extension for files would
// give, or false when none are kept for mask or the search is another.
bool keptFiles(const AnsiString& mask, const AnsiString& extension, std::vector<const TSearchRec*>& files) {
    if (!keptListings || Trim(extension).empty() || ExtractFileName(mask) != "*.*" ||
        extension.find_first_of("*?") != AnsiString::npos)
        return false;
    auto it = keptListings->find(mask);
    if (it == keptListings->end()) return false;
    for (const TSearchRec& rec : it->second)
        if (!(rec.Attr & faDirectory) && extensionBehindAnother(rec.Name, extension)) files.push_back(&rec);
    return true;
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
        std::vector<TSearchRec> entries;
        searchEach(mask, faDirectory, [&](const TSearchRec& rec) {
            if (keptListings) entries.push_back(rec);
            // A link to a folder is not followed: it could lead back up the
            // tree. Entries the search lists as files are none.
            if ((rec.Attr & faSymLink) || !(rec.Attr & faDirectory)) return;
            if (DirectoryExists(base + rec.Name)) names.add(base + rec.Name + "\\*.*");
        });
        if (keptListings && !stopped()) (*keptListings)[mask] = std::move(entries);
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
        auto each = [&](const TSearchRec& rec) {
            const AnsiString found = base + rec.Name;
            AnsiString name = found;
            // An entry the search lists as a file, and no link, is one where
            // its full name says. Any other name that does not exist here (a
            // dangling link) falls back to the program's folder: that other
            // file was not found here.
            const bool listedFile = !(rec.Attr & (faSymLink | faDirectory)) && Pos(":", found) != 0;
            if (!listedFile && (!ValidateFile(name, base) || name != found)) return;
            name = Trim(name);
            if (name.empty()) return;
            if (listedFile && name == found)
                names.add(name);
            else if (!names.contains(name) && FileExists(name))
                names.add(name);
        };
        std::vector<const TSearchRec*> kept;
        if (!keptFiles(mask, extension, kept)) {
            searchEach(search, attr, each);
            return true;
        }
        // The folder's entries as the walk listed them, handed out as the
        // search would.
        for (const TSearchRec* rec : kept) {
            Application->ProcessMessages();
            if (stopped()) break;
            each(*rec);
        }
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

namespace {
int keptListingsUsers = 0;  // the KeptListings alive: the listings go with the last
}  // namespace

KeptListings::KeptListings() {
    if (keptListingsUsers++ == 0) keptListings = new std::unordered_map<AnsiString, std::vector<TSearchRec>>;
}

KeptListings::~KeptListings() {
    if (--keptListingsUsers == 0) {
        delete keptListings;
        keptListings = nullptr;
    }
}

void ClearSkippedNames() { skipped() = Skipped(); }

std::vector<AnsiString> SkippedNames() { return skipped().names; }
