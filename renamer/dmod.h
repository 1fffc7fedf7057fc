// Zenrolt's data module: the settings store, text and file-name routines,
// folder walk and file search, form positions, button spreading and the
// background bitmap. Names are in the Windows form; the program's folder is the folder
// of Application->ExeName, with a trailing backslash.
#ifndef RENAMER_DMOD_H
#define RENAMER_DMOD_H

#include "vcl/classes.h"
#include "vcl/controls.h"
#include "vcl/forms.h"
#include "vcl/graphics.h"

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

// Stores the form's left, top, width and height in the positions INI under
// its name; a form off the left or top edge is first moved and widened.
bool StoreFormCoordinates(TCustomForm* form);
// Restores them; a place off every monitor is brought onto the primary one.
bool SetFormPos(TCustomForm* form);
// Spreads the panel's visible bit-buttons evenly across its width.
bool SetPanelButtons(TPanel* panel);
// Loads the bitmap that [FILES] "FORM_BMP" names in the program's folder
// (the name matched without regard to case) into bitmap, made when null.
bool GetFormBMP(TBitmap*& bitmap, const AnsiString& defaultName);
// Tiles that bitmap over the form.
void PaintForm(TCustomForm* form);

// The empty data module created at start.
class TDataModule1 : public TDataModule {
public:
    explicit TDataModule1(TComponent* owner);
};
extern TDataModule1* DataModule1;

#endif  // RENAMER_DMOD_H
