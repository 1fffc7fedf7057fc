// Zenrolt's progress window.
#include "renamer/infodlg.h"

#include "renamer/dmod.h"

// Builds a stay-on-top dialog whose label fills a yellow panel inside a blue bevelled one, with a
// small animation at the label's corner. Its events hand the form to the shared form routines,
// which restore, store and paint it. The place is stored under the form's Name, so a changed Name
// would no longer find it.
TInfoDlg1* InfoDlg1 = nullptr;

TInfoDlg1::TInfoDlg1(TComponent* owner) : TForm(owner) {
    Name = "InfoDlg1";
    SetCaption("KALDO 2001 Information Form");
    BorderStyle = bsDialog;
    FormStyle = fsStayOnTop;
    SetClientSize(330, 125);
    Panel1 = new TPanel(this);
    Panel1->Name = "Panel1";
    Panel1->Color = clBlue;
    Panel1->BevelInner = bvLowered;
    Panel1->BevelWidth = 4;
    Panel1->SetParent(this);
    Panel1->SetAlign(alClient);
    Panel2 = new TPanel(this);
    Panel2->Name = "Panel2";
    Panel2->Color = clYellow;
    Panel2->SetParent(Panel1);
    Panel2->SetAlign(alClient);
    Label1 = new TLabel(this);
    Label1->Name = "Label1";
    Label1->Centered = true;
    Label1->WordWrap = true;
    Label1->FontBold = true;
    Label1->FontSize = 10;
    Label1->SetParent(Panel2);
    Label1->SetAlign(alClient);
    Animate2 = new TAnimate(this);
    Animate2->Name = "Animate2";
    Animate2->CommonAVI = aviFindFile;
    Animate2->StopFrame = 8;
    Animate2->Active = true;
    Animate2->SetParent(Panel2);
    Animate2->SetBounds(Label1->Left(), Label1->Top(), 16, 16);

    // Bound after SetClientSize, so sizing the form here cannot run FormResize and overwrite the
    // stored place before FormShow has read it.
    OnShow = [this](TObject* s) { FormShow(s); };
    OnPaint = [this](TObject* s) { FormPaint(s); };
    OnResize = [this](TObject* s) { FormResize(s); };
    OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
}

void TInfoDlg1::FormShow(TObject*) { SetFormPos(this); }

void TInfoDlg1::FormPaint(TObject*) { PaintForm(this); }

void TInfoDlg1::FormResize(TObject*) { StoreFormCoordinates(this); }

void TInfoDlg1::FormClose(TObject*, TCloseAction&) { StoreFormCoordinates(this); }
