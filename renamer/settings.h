// Zenrolt's settings store and its text and file-name routines. Names are in
// the Windows form; the program's folder is the folder of
// Application->ExeName, with a trailing backslash.
#ifndef RENAMER_SETTINGS_H
#define RENAMER_SETTINGS_H

#include "vcl/sysutils.h"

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

#endif  // RENAMER_SETTINGS_H
