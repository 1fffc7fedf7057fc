// Zenrolt's message boxes and the failure convention of its routines.
#ifndef RENAMER_MSGS_H
#define RENAMER_MSGS_H

#include <exception>

#include "vcl/sysutils.h"

// An information box with OK, with the beep and the arrow cursor.
void ShowInfoMsg(const AnsiString& text);
// The same with Yes, No and Cancel: mrYes, mrNo or mrCancel.
int AskYesNoCancel(const AnsiString& text);

// Shows a failure text; with once, only the first time that text comes in
// the program's run (a settings file that cannot be made fails on every
// paint: the user hears of it once and the defaults serve).
void ShowFailureMsg(const AnsiString& text, bool once);

// Runs body; on an error shows "<routine> Failure", two carriage returns and
// the error's message, and gives the failure result.
template <class R, class F>
R Guarded(const char* routine, R failure, F body, const char* separator = "\r\r", bool once = false) {
    AnsiString message;
    try {
        return body();
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown error";
    }
    try {
        ShowFailureMsg(AnsiString(routine) + " Failure" + separator + message, once);
    } catch (...) {
    }
    return failure;
}

#endif  // RENAMER_MSGS_H
