// Zenrolt's message boxes and the failure convention of its routines.
#ifndef RENAMER_MSGS_H
#define RENAMER_MSGS_H

#include <exception>

#include "vcl/inifiles.h"
#include "vcl/sysutils.h"

// An information box with OK, with the beep and the arrow cursor.
void ShowInfoMsg(const AnsiString& text);
// The same with Yes, No and Cancel: mrYes, mrNo or mrCancel.
int AskYesNoCancel(const AnsiString& text);

// Shows a failure text; with once, only the first time that text comes in
// the program's run (a settings file that cannot be made fails on every
// paint: the user hears of it once and the defaults serve). With a cause,
// only the first time that cause comes, whichever text it has.
void ShowFailureMsg(const AnsiString& text, bool once, const AnsiString& cause = AnsiString());

// Runs body; on an error shows "<routine> Failure", two carriage returns and
// the error's message, and gives the failure result. A settings file that
// cannot be read or written is reported once per file and cause in the
// program's run, by the first routine that meets it: every show, paint and
// resize reads or writes it again.
template <class R, class F>
R Guarded(const char* routine, R failure, F body, const char* separator = "\r\r", bool once = false) {
    AnsiString message, cause;
    try {
        return body();
    } catch (const EIniFileException& e) {
        message = e.what();
        cause = e.Cause();
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown error";
    }
    try {
        ShowFailureMsg(AnsiString(routine) + " Failure" + separator + message, once, cause);
    } catch (...) {
    }
    return failure;
}

#endif  // RENAMER_MSGS_H
