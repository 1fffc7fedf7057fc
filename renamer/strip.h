// Zenrolt's work: finding the files whose names carry ".txt" behind another
// extension and renaming them without that ending.
#ifndef RENAMER_STRIP_H
#define RENAMER_STRIP_H

#include <functional>

#include "vcl/classes.h"

// The search of the main window's folder: startMask is the folder combo's
// text followed by "*.*", searched alone or with every folder below it. The
// names found are appended to files, folder by folder, and onFiles hears the
// count after each; the result is the number of folders searched, which is
// also handed to onFolders before the files are searched. A failing walk or
// search reports itself and what it found stays. Ending the program stops
// the search.
int SearchTxtFiles(const AnsiString& startMask, bool subDirs, TStrings& files,
                   const std::function<void(int folders)>& onFolders = nullptr,
                   const std::function<void(int files)>& onFiles = nullptr);

// The name without its ".txt" ending: the text before the ending's first
// occurrence in the file's own name (".txt", else ".TXT", else any case).
// Empty when the name holds no such ending or nothing would be left of it.
AnsiString StrippedName(const AnsiString& fileName);

// The strip command over every item of the file list, each renamed item's text
// replaced in place; the message queue runs once per item, and the command
// stops when the program is ended meanwhile. A file of the new name is only replaced after the user's
// Yes; reloadSpent is set after any Yes. False when a rename failed after a Yes
// (each such failure is shown) or on an error.
bool StripFileList(TStrings& items, bool& reloadSpent);

#endif  // RENAMER_STRIP_H
