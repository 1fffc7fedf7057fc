// Zenrolt's folder walk and file search. Names are in the Windows form.
#ifndef RENAMER_SEARCH_H
#define RENAMER_SEARCH_H

#include <vector>

#include "vcl/classes.h"

// The folder walk and the file search; masks are "<folder>\\*.*".
bool GetCurrentDir(const AnsiString& mask, TStringList*& list);
bool GetSubDirs(TStringList* list, const AnsiString& mask);
bool GetFiles(const AnsiString& mask, TStringList*& list, const AnsiString& extension);
bool GetAllFiles(TStringList* list, const AnsiString& extension);

// While one lives, GetCurrentDir keeps the entries of every folder it has
// listed whole, and GetFiles takes the files of such a folder ("<folder>\\*.*"
// with a plain extension) from them instead of searching the folder again.
class KeptListings {
public:
    KeptListings();
    ~KeptListings();
    KeptListings(const KeptListings&) = delete;
    KeptListings& operator=(const KeptListings&) = delete;
};

// The own names of the entries that the walk and the search left out since
// the last ClearSkippedNames: names holding a backslash, which on this system
// are plain names but in the Windows form would name other entries.
void ClearSkippedNames();
std::vector<AnsiString> SkippedNames();

#endif  // RENAMER_SEARCH_H
