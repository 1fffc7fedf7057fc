// Message dialogs of the class library.
#include "vcl/dialogs.h"

#include "platform/win32.h"
#include "vcl/backend.h"

int MessageDlg(const AnsiString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int) {
    static const char* const captions[] = {"Warning", "Error", "Information", "Confirm", ""};
    static const UINT icons[] = {MB_ICONWARNING, MB_ICONERROR, MB_ICONINFORMATION, MB_ICONQUESTION, 0};
    UINT style = MB_OK;
    if ((buttons & (mbYes | mbNo | mbCancel)) == (mbYes | mbNo | mbCancel))
        style = MB_YESNOCANCEL;
    else if ((buttons & (mbYes | mbNo)) == (mbYes | mbNo))
        style = MB_YESNO;
    else if ((buttons & (mbOK | mbCancel)) == (mbOK | mbCancel))
        style = MB_OKCANCEL;
    // Without an owner, task-modal: the program's windows wait for the answer.
    TBackend* backend = CurrentBackend();
    const std::string shown = backend ? backend->BoxText(msg) : std::string(msg);
    // A box whose one answer is known may come once the user can give it.
    const bool okAlone = style == MB_OK;
    style |= icons[type] | MB_TASKMODAL;
    if (okAlone && backend && backend->PutOffBox(shown, captions[type], style)) return mrOk;
    return MessageBoxA(0, shown.c_str(), captions[type], style);
}
