// Message dialogs of the class library, shown through MessageBoxA so that a
// host or a test sees them through the platform's message-box handler.
#ifndef VCL_DIALOGS_H
#define VCL_DIALOGS_H

#include "vcl/sysutils.h"

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Button sets of a dialog.
enum : unsigned {
    mbYes = 0x01,
    mbNo = 0x02,
    mbOK = 0x04,
    mbCancel = 0x08,
};
using TMsgDlgButtons = unsigned;

// Modal results: the Windows button ids.
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// Shows the text modally and returns the button pressed.
int MessageDlg(const AnsiString& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext);

#endif  // VCL_DIALOGS_H
