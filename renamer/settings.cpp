// Zenrolt's settings store: the master, settings and positions INI files
// found through one another, and the text and file-name routines.

#include "renamer/constfile.h"
#include "renamer/dmod.h"
#include "renamer/settings.h"
#include "renamer/msgs.h"
#include "vcl/forms.h"
#include "vcl/inifiles.h"

namespace {

// A folder that stands under the file's name is named as the cause; any
// other failure names the folder and the system's reason, which the files
// that cannot be made there share (so that it is reported once).
void createEmpty(const AnsiString& fileName) {
    int handle = FileCreate(fileName);
    if (handle >= 0) {
        FileClose(handle);
        return;
    }
    // Fetched before DirectoryExists, which may itself change the last error and so spoil the
    // reason given below.
    const int error = static_cast<int>(GetLastError());
    if (DirectoryExists(fileName))
        throw Exception("Cannot create the file \"" + fileName + "\": a folder of that name is in its place.");
    throw Exception("Cannot create a file in the folder \"" + ExtractFilePath(fileName) + "\": " + SysErrorMessage(error));
}

// Gives an empty string for a missing key. The catch frees the file object before the error goes
// on to the caller's Guarded, which turns it into a message.
AnsiString readValue(const AnsiString& file, const AnsiString& section, const AnsiString& key) {
    TIniFile* ini = new TIniFile(file);
    AnsiString value;
    try {
        value = ini->ReadString(section, key, "");
    } catch (...) {
        SafeFree(ini);
        throw;
    }
    SafeFree(ini);
    return value;
}

void writeValue(const AnsiString& file, const AnsiString& section, const AnsiString& key, const AnsiString& value) {
    TIniFile* ini = new TIniFile(file);
    try {
        ini->WriteString(section, key, value);
    } catch (...) {
        SafeFree(ini);
        throw;
    }
    SafeFree(ini);
}

}  // namespace

AnsiString ProgramFolder() { return IncludeTrailingBackslash(ExtractFilePath(Application->ExeName)); }

AnsiString FlagToStr(int flag) { return flag ? "1" : "0"; }

// Only the first character after trimming counts, in upper case. Blank text is false, and whatever
// IsFalseChar does not accept is true.
bool StrToFlag(const AnsiString& text) {
    AnsiString t = UpperCase(Trim(text));
    return !t.empty() && !IsFalseChar(t[0]);
}

AnsiString ValidatePath(const AnsiString& path) {
    return Guarded("ValidatePath", AnsiString(), [&] {
        if (Trim(path).empty()) return ProgramFolder();
        return IncludeTrailingBackslash(path);
    });
}

bool ValidateFile(AnsiString& fileName, const AnsiString& folder) {
    return Guarded("ValidateFile", false, [&] {
        AnsiString name = fileName;
        if (Pos(":", name) == 0) name = (Trim(folder).empty() ? ProgramFolder() : folder) + name;
        if (!FileExists(name)) {
            size_t slash = fileName.rfind('\\');
            name = ProgramFolder() + (slash == AnsiString::npos ? fileName : fileName.substr(slash + 1));
        }
        fileName = name;
        return FileExists(name);
    });
}

AnsiString GetIniFile(int fileNumber) {
    return Guarded(
        "GetIniFile", AnsiString(),
        [&] {
            AnsiString name = ProgramFolder() + IniFileNames(fileNumber);
            if (!FileExists(name)) createEmpty(name);
            return name;
        },
        "\r\r", true);
}

// Follows the path recorded under keyNumber if that file exists. Otherwise it settles on the
// default name, creates the file if need be and records it for the next call. fileNumber counts
// only when defaultName is empty.
AnsiString GetIniFile(int keyNumber, const AnsiString& defaultName, int fileNumber) {
    return Guarded(
        "GetIniFile", AnsiString(),
        [&] {
            AnsiString name = defaultName.empty() ? IniFileNames(fileNumber) : defaultName;
            AnsiString value = GetIniVal(iniLocalIniFile, iniFILES, keyNumber, "", fileMasterIni);
            if (!value.empty() && FileExists(value)) return value;
            ValidateFile(name, "");
            if (!FileExists(name)) createEmpty(name);
            SetIniVal(iniLocalIniFile, iniFILES, keyNumber, name);
            return name;
        },
        "\r\r", true);
}

AnsiString GetIniVal(int settingsKey, int section, int key, const AnsiString& def, int fileNumber) {
    return Guarded(
        "GetIniVal", AnsiString(),
        [&] {
            // The settings key itself is looked up straight in the program folder's file. With
            // iniLocalIniFile, the other GetIniFile would come back here with the same key and
            // never end.
            AnsiString file = key == settingsKey ? GetIniFile(fileNumber)
                                                 : GetIniFile(settingsKey, IniFileNames(fileNumber), 1);
            // Without a settings file the caller gets an empty string, not def.
            if (file.empty() || !FileExists(file)) return AnsiString();
            AnsiString value = readValue(file, IniNames(section), IniNames(key));
            // A blank value counts as missing, and def is written back. With def " /S" the caller
            // gets "/S", while SetIniVal is handed def untrimmed.
            if (!Trim(def).empty() && Trim(value).empty()) {
                value = Trim(def);
                SetIniVal(settingsKey, section, key, def);
            }
            return value;
        },
        "", true);
}

AnsiString GetIniVal(int settingsKey, const AnsiString& section, const AnsiString& key, const AnsiString& def,
                     int fileNumber) {
    return Guarded(
        "GetIniVal", AnsiString(),
        [&] {
            AnsiString file = GetIniFile(settingsKey, IniFileNames(fileNumber), 1);
            if (file.empty() || !FileExists(file)) return AnsiString();
            AnsiString value = readValue(file, section, key);
            if (!Trim(def).empty() && Trim(value).empty()) {
                value = Trim(def);
                SetIniVal(settingsKey, section, key, def);
            }
            return value;
        },
        "", true);
}

bool SetIniVal(int settingsKey, int section, int key, const AnsiString& value) {
    return Guarded("SetIniVal", false, [&] {
        AnsiString target;
        // Recording the settings INI's own name while the master is the
        // settings INI: the value names the file written into. Only the
        // settings key itself does so, whatever folder the value lies in.
        if (key == settingsKey && Pos(UpperCase(IniFileNames(fileMasterIni)), UpperCase(value)) > 0) {
            // Writing straight into the named file ends a recursion: GetIniFile calls here to
            // record a name it has just found missing, and asking it for the target would start
            // the same lookup again.
            if (!FileExists(value)) {
                target = Pos(":", value) > 0 ? value : ProgramFolder() + value;
                createEmpty(target);
            } else {
                target = value;
            }
        } else {
            // Any other setting goes to the file recorded under settingsKey, which this call
            // creates and records first if there is none.
            target = GetIniFile(settingsKey, IniFileNames(fileMasterIni), 1);
            if (target.empty() || !FileExists(target)) return false;
        }
        writeValue(target, IniNames(section), IniNames(key), value);
        return true;
    }, "\r\r", true);
}

bool SetIniVal(int settingsKey, const AnsiString& section, const AnsiString& key, const AnsiString& value) {
    return Guarded("SetIniVal", false, [&] {
        AnsiString target = GetIniFile(settingsKey, IniFileNames(fileFieldDefsIni), 1);
        if (Trim(target).empty()) return false;
        writeValue(target, section, key, value);
        return true;
    }, "\r\r", true);
}
