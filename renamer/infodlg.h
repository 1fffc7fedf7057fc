// Zenrolt's progress window, shown during a search.
#ifndef RENAMER_INFODLG_H
#define RENAMER_INFODLG_H

#include "vcl/forms.h"
#include "vcl/stdctrls.h"

// Declares a form of two nested panels, a label and an animation; the label is public, and the
// main window's LoadList writes its caption before showing the form.
class TInfoDlg1 : public TForm {
public:
    explicit TInfoDlg1(TComponent* owner);
    TPanel* Panel1;
    TPanel* Panel2;
    TLabel* Label1;
    TAnimate* Animate2;

    void FormShow(TObject* sender);
    void FormPaint(TObject* sender);
    void FormResize(TObject* sender);
    void FormClose(TObject* sender, TCloseAction& action);
};

extern TInfoDlg1* InfoDlg1;

#endif  // RENAMER_INFODLG_H
