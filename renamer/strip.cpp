// Zenrolt's search of a folder and its strip command.
#include "renamer/strip.h"

#include "renamer/dmod.h"
#include "renamer/search.h"
#include "renamer/msgs.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"

namespace {

bool nameTaken(const AnsiString& name) { return FileExists(name) || DirectoryExists(name); }

// Replaces the file newName by oldName after the user's Yes: the file of the
// new name is moved aside under "<newName><n>", the item's file takes the new
// name, and only then is the moved file deleted. When the item's file cannot
// take the name, the moved file goes back: nothing is lost. Renames and
// deletes act on the names themselves (a link, never the file behind it).
bool overwrite(const AnsiString& oldName, const AnsiString& newName) {
    if (DirectoryExists(newName)) return false;  // a folder is never moved aside
    if (!FileExists(newName)) return RenameFile(oldName, newName);
    const int tries = 1000;
    AnsiString aside;
    for (int n = 1; n <= tries && aside.empty(); ++n) {
        AnsiString candidate = Format("%s%d", newName.c_str(), n);
        if (nameTaken(candidate)) continue;
        if (RenameFile(newName, candidate))
            aside = candidate;
        else if (!nameTaken(candidate))
            return false;  // the name itself does not move (a link the system follows, no access)
    }
    if (aside.empty()) return false;
    if (!RenameFile(oldName, newName)) {
        RenameFile(aside, newName);
        return false;
    }
    DeleteFile(aside);
    return true;
}

}  // namespace

int SearchTxtFiles(const AnsiString& startMask, bool subDirs, TStrings& files,
                   const std::function<void(int folders)>& onFolders,
                   const std::function<void(int files)>& onFiles) {
    // The walk lists each folder once; the search takes its files from there.
    KeptListings listings;
    TStringList* masks = new TStringList;
    TStringList* found = new TStringList;
    int folders = 0;
    try {
        if (subDirs)
            GetSubDirs(masks, startMask);
        else
            masks->Add(startMask);
        folders = masks->Count();
        if (onFolders) onFolders(folders);
        // Folder by folder, so that the list grows while the search runs.
        for (int i = 0; i < masks->Count() && !Application->Terminated(); ++i) {
            found->Clear();
            found->Add(masks->Get(i));
            bool ok = GetAllFiles(found, "TXT");
            files.AddStrings(*found);
            if (onFiles) onFiles(files.Count());
            if (!ok) break;
        }
    } catch (...) {
        SafeFree(found);
        SafeFree(masks);
        throw;
    }
    SafeFree(found);
    SafeFree(masks);
    return folders;
}

AnsiString StrippedName(const AnsiString& fileName) {
    size_t slash = fileName.rfind('\\');
    size_t start = slash == AnsiString::npos ? 0 : slash + 1;
    AnsiString own = fileName.substr(start);
    size_t at = own.find(".txt");
    if (at == AnsiString::npos) at = own.find(".TXT");
    if (at == AnsiString::npos) at = LowerCase(own).find(".txt");
    if (at == AnsiString::npos || at == 0) return "";
    return fileName.substr(0, start + at);
}

bool StripFileList(TStrings& items, bool& reloadSpent) {
    return Guarded("ZenroltActionExecute", false, [&] {
        bool allDone = true;
        const int count = items.Count();
        for (int i = 0; i < count; ++i) {
            // The window repaints and shows the names renamed so far; ending
            // the program stops the command at the next item.
            Application->ProcessMessages();
            if (Application->Terminated()) break;
            const AnsiString item = items.Get(i);
            const AnsiString newName = StrippedName(item);
            if (newName.empty()) continue;
            if (RenameFile(item, newName)) {
                items.Put(i, newName);
                continue;
            }
            int answer = AskYesNoCancel(newName + " already exists.  Do you want to overwrite it?");
            if (answer == mrCancel) break;
            if (answer != mrYes) continue;
            if (overwrite(item, newName)) {
                items.Put(i, newName);
            } else {
                allDone = false;
                ShowInfoMsg("ZenroltActionExecute Failure\r\r" + item + " could not be renamed to " + newName);
            }
            reloadSpent = true;
        }
        return allDone;
    });
}
