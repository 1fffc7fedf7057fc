// Zenrolt's constant name tables, addressed by number.
#ifndef RENAMER_CONSTFILE_H
#define RENAMER_CONSTFILE_H

#include "vcl/sysutils.h"

// Section and key names; the rows the program uses are named here.
enum : int {
    iniFILES = 4,
    iniFORM_BMP = 5,
    iniFormPositionIniFile = 7,
    iniLocalIniFile = 8,
    iniSubtreeSearchVal = 43,
    iniViewPictures = 53,
    iniDrive = 54,
    iniDir1 = 55,
    iniSelectAllFiles = 57,
    iniSelectSubDirs = 58,
    iniDblSelect = 59,
    iniFileFilter = 60,
    iniFile = 61,
};
// File names: 1 the master INI, 2 the default settings INI of the text-form
// write, 3 the default positions INI.
enum : int { fileMasterIni = 1, fileFieldDefsIni = 2, filePositionsIni = 3 };

// The row's text; throws Exception for a number without a name.
AnsiString IniNames(int row);
AnsiString IniFileNames(int row);

// The first characters that make a flag false.
bool IsFalseChar(char c);

#endif  // RENAMER_CONSTFILE_H
