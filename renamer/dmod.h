// Zenrolt's data module and its form routines: form positions, button
// spreading and the background bitmap (the settings store is in
// renamer/settings.h, the folder walk and file search in renamer/search.h).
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
