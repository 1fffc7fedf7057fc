// Zenrolt's constant name tables.
#include "renamer/constfile.h"

#include <map>

// Turns row numbers into INI section, key and file names, throwing on an unknown row rather than
// returning an empty name.
AnsiString IniNames(int row) {
    // Rows have gaps (5, then 7), hence a map; a new enum row needs its entry here too.
    static const std::map<int, const char*> names = {
        {iniFILES, "FILES"},
        {iniFORM_BMP, "FORM_BMP"},
        {iniFormPositionIniFile, "Form Position INI File"},
        {iniLocalIniFile, "Local INI File"},
        {iniSubtreeSearchVal, "SubtreeSearchVal"},
        {iniViewPictures, "View Pictures"},
        {iniDrive, "Drive"},
        {iniDir1, "Dir1"},
        {iniSelectAllFiles, "Select_All_Files"},
        {iniSelectSubDirs, "Select_Sub_Dirs"},
        {iniDblSelect, "DblSelect"},
        {iniFileFilter, "FileFilter"},
        {iniFile, "File"},
    };
    auto it = names.find(row);
    if (it == names.end()) throw Exception(Format("No INI name in row %d", row));
    return it->second;
}

AnsiString IniFileNames(int row) {
    static const char* const names[] = {"Zenrolt.ini", "FieldDefs.ini", "Positions.Ini"};
    // Rows count from 1, so row 3 reads names[2]; a fourth name needs this bound raised.
    if (row < 1 || row > 3) throw Exception(Format("No INI file name in row %d", row));
    return names[row - 1];
}

// Case matters: 'f' and 'n' are not matched.
bool IsFalseChar(char c) { return c == '0' || c == 'F' || c == 'N'; }
