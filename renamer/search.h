// Zenrolt's folder walk and file search. Names are in the Windows form.
#ifndef RENAMER_SEARCH_H
#define RENAMER_SEARCH_H

#include "vcl/classes.h"

// The folder walk and the file search; masks are "<folder>\\*.*".
bool GetCurrentDir(const AnsiString& mask, TStringList*& list);
bool GetSubDirs(TStringList* list, const AnsiString& mask);
bool GetFiles(const AnsiString& mask, TStringList*& list, const AnsiString& extension);
bool GetAllFiles(TStringList* list, const AnsiString& extension);

#endif  // RENAMER_SEARCH_H
