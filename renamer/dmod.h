// Zenrolt's settings store, text and file-name routines, folder walk and file
// search. Names are in the Windows form; the program's folder is the folder
// of Application->ExeName, with a trailing backslash.
#ifndef RENAMER_DMOD_H
#define RENAMER_DMOD_H

#include "vcl/classes.h"

// Frees the object, clears the reference and swallows an error of the freeing.
template <class T>
void SafeFree(T*& object) {
    T* o = object;
    object = nullptr;
    try {
        delete o;
    } catch (...) {
    }
}

AnsiString ProgramFolder();

AnsiString FlagToStr(int flag);
// False for an empty text.
bool StrToFlag(const AnsiString& text);
AnsiString ValidatePath(const AnsiString& path);
bool ValidateFile(AnsiString& fileName, const AnsiString& folder);

// The master form: the program's folder and IniFileNames(fileNumber), created
// empty when missing.
AnsiString GetIniFile(int fileNumber);
// The resolving form: the INI file that [FILES] keyNumber names.
AnsiString GetIniFile(int keyNumber, const AnsiString& defaultName, int fileNumber);

AnsiString GetIniVal(int settingsKey, int section, int key, const AnsiString& def, int fileNumber);
AnsiString GetIniVal(int settingsKey, const AnsiString& section, const AnsiString& key, const AnsiString& def,
                     int fileNumber);
bool SetIniVal(int settingsKey, int section, int key, const AnsiString& value);
bool SetIniVal(int settingsKey, const AnsiString& section, const AnsiString& key, const AnsiString& value);

// The folder walk and the file search; masks are "<folder>\\*.*".
bool GetCurrentDir(const AnsiString& mask, TStringList*& list);
bool GetSubDirs(TStringList* list, const AnsiString& mask);
bool GetFiles(const AnsiString& mask, TStringList*& list, const AnsiString& extension);
bool GetAllFiles(TStringList* list, const AnsiString& extension);

#endif  // RENAMER_DMOD_H
