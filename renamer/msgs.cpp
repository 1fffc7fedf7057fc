// Zenrolt's message boxes.
#include "renamer/msgs.h"

#include <set>

#include "vcl/dialogs.h"
#include "vcl/forms.h"

namespace {

int showBox(const AnsiString& text, TMsgDlgButtons buttons) {
    MessageBeep(1);
    // Read before the box opens, since both ways out below put this cursor back, also when
    // MessageDlg throws.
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

void ShowFailureMsg(const AnsiString& text, bool once, const AnsiString& cause) {
    static std::set<AnsiString> shown, causes;
    // insert gives second as false for a repeat. A cause decides alone: once is ignored and the
    // text goes unrecorded, so texts A and B with one cause show only A.
    if (!cause.empty() ? !causes.insert(cause).second : once && !shown.insert(text).second) return;
    ShowInfoMsg(text);
}

int AskYesNoCancel(const AnsiString& text) { return showBox(text, mbYes | mbNo | mbCancel); }
