// Zenrolt's folder dialog: it would pick a folder as the main window's folder
// panel does.
#include "renamer/filedirdlg.h"

#include "renamer/constfile.h"
#include "renamer/dmod.h"
#include "renamer/msgs.h"

// Builds a folder-picking form in code and ties its choice to settings in the local ini file. The
// constructor creates the controls and routes their events to the methods below. Showing the form
// loads the last folder and the click mode from the ini file; OK writes the drive and folder back
// and leaves the result in DirMask. Cancel has no handler here, so it stores no folder and leaves
// DirMask as it was.
TFileDirDlg1* FileDirDlg1 = nullptr;

namespace {

// Owner and parent are separate: the owner governs the control's lifetime, the parent is the
// window it sits in. The buttons, for instance, are owned by the form but parented to BtnPanel.
template <class T>
T* make(TComponent* owner, TWinControl* parent, const char* name) {
    T* c = new T(owner);
    c->Name = name;
    c->SetParent(parent);
    return c;
}

AnsiString viewPictures(int key, const AnsiString& def) {
    return GetIniVal(iniLocalIniFile, iniViewPictures, key, def, fileMasterIni);
}

}  // namespace

TFileDirDlg1::TFileDirDlg1(TComponent* owner) : TForm(owner) {
    Name = "FileDirDlg1";
    SetCaption("Select Directory");
    SetBounds(0, 0, 275, 347);
    StatusBar1 = make<TStatusBar>(this, this, "StatusBar1");
    StatusBar1->AddPanel(50)->SetText("Select Directory ");
    BtnPanel = make<TPanel>(this, this, "BtnPanel");
    BtnPanel->Color = clBlue;
    BtnPanel->SetHeight(33);
    BtnPanel->SetAlign(alBottom);
    BitBtn1 = make<TBitBtn>(this, BtnPanel, "BitBtn1");
    BitBtn1->Kind = bkOK;
    BitBtn1->SetCaption("OK");
    BitBtn1->SetTop(4);
    BitBtn2 = make<TBitBtn>(this, BtnPanel, "BitBtn2");
    BitBtn2->Kind = bkCancel;
    BitBtn2->SetCaption("Cancel");
    BitBtn2->SetTop(4);
    ExpressSelect = make<TCheckBox>(this, this, "ExpressSelect");
    ExpressSelect->SetCaption("Double-Click to Select");
    ExpressSelect->SetAlign(alBottom);
    ckDataBase = make<TCheckBox>(this, this, "ckDataBase");
    ckDataBase->SetCaption("Pick From Database");
    ckDataBase->SetVisible(false);
    TreeView1 = make<TTreeView>(this, this, "TreeView1");
    TreeView1->SetVisible(false);
    DriveComboBox1 = make<TDriveComboBox>(this, this, "DriveComboBox1");
    DriveComboBox1->SetAlign(alTop);
    DirectoryListBox1 = make<TDirectoryListBox>(this, this, "DirectoryListBox1");
    // Fills whatever the top- and bottom-aligned controls leave free.
    DirectoryListBox1->SetAlign(alClient);
    // Links the two so that a drive change moves the folder list; the list must already exist at
    // this point.
    DriveComboBox1->DirList = DirectoryListBox1;

    OnShow = [this](TObject* s) { FormShow(s); };
    OnPaint = [this](TObject* s) { FormPaint(s); };
    OnResize = [this](TObject* s) { FormResize(s); };
    OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
    DirectoryListBox1->OnClick = [this](TObject* s) { DirectoryListBox1Click(s); };
    ExpressSelect->OnClick = [this](TObject* s) { ExpressSelectClick(s); };
    BitBtn1->OnClick = [this](TObject* s) { BitBtn1Click(s); };
}

void TFileDirDlg1::FormShow(TObject*) {
    Guarded("TFileDirDlg1.FormShow", false, [&] {
        SetFormPos(this);
        AnsiString dir = viewPictures(iniDir1, "");
        // A saved folder that is empty or no longer exists is skipped, and the list stays where it
        // was.
        if (!dir.empty() && DirectoryExists(dir)) DirectoryListBox1->SetDirectory(dir);
        // Only the first character of the stored value counts as the flag.
        ExpressSelect->SetChecked(StrToFlag(viewPictures(iniDblSelect, "0").substr(0, 1)));
        viewPictures(iniDrive, "");
        viewPictures(iniFile, "");
        viewPictures(iniSelectAllFiles, "1");
        viewPictures(iniFileFilter, "0");
        return true;
    });
}

void TFileDirDlg1::FormPaint(TObject*) { PaintForm(this); }

void TFileDirDlg1::FormResize(TObject*) {
    StoreFormCoordinates(this);
    SetPanelButtons(BtnPanel);
}

void TFileDirDlg1::FormClose(TObject*, TCloseAction&) { StoreFormCoordinates(this); }

void TFileDirDlg1::DirectoryListBox1Click(TObject*) {
    Guarded("TFileDirDlg1.DirectoryListBox1Click", false, [&] {
        // With the box unticked one click opens the folder; with it ticked this handler does
        // nothing.
        if (!ExpressSelect->Checked()) DirectoryListBox1->OpenCurrent();
        return true;
    });
}

// Saved at once, so a changed tick survives even if the dialog is then cancelled.
void TFileDirDlg1::ExpressSelectClick(TObject*) {
    SetIniVal(iniLocalIniFile, iniViewPictures, iniDblSelect, FlagToStr(ExpressSelect->Checked()));
}

void TFileDirDlg1::BitBtn1Click(TObject*) {
    Guarded("TFileDirDlg1.BitBtn1Click", false, [&] {
        // The 1 is a repeat count: drive 'C' is stored as the one-letter string "C".
        SetIniVal(iniLocalIniFile, iniViewPictures, iniDrive, AnsiString(1, DriveComboBox1->Drive()));
        SetIniVal(iniLocalIniFile, iniViewPictures, iniDir1, DirectoryListBox1->Directory());
        // Callers get a file mask, not a bare folder, so "*.*" is part of the result.
        DirMask = ValidatePath(DirectoryListBox1->Directory()) + "*.*";
        return true;
    });
}
