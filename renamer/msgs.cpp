// Zenrolt's message boxes.
#include "renamer/msgs.h"

#include "vcl/dialogs.h"
#include "vcl/forms.h"

namespace {

int showBox(const AnsiString& text, TMsgDlgButtons buttons) {
    MessageBeep(1);
    int saved = Screen->Cursor;
    Screen->Cursor = crDefault;
    int result = mrNone;
    try {
        result = MessageDlg(text, mtInformation, buttons, 0);
    } catch (...) {
        Screen->Cursor = saved;
        throw;
    }
    Screen->Cursor = saved;
    return result;
}

}  // namespace

void ShowInfoMsg(const AnsiString& text) { showBox(text, mbOK); }

int AskYesNoCancel(const AnsiString& text) { return showBox(text, mbYes | mbNo | mbCancel); }
