// Zenrolt's folder dialog, created at start and never shown.
#ifndef RENAMER_FILEDIRDLG_H
#define RENAMER_FILEDIRDLG_H

#include "vcl/filectrl.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

// Declares a form holding a drive combo, a folder list, a tree, two check boxes and two buttons,
// with handlers whose signatures match the form's show, paint, resize and close events. The
// control pointers have no initialiser here, so they must not be used before construction.
class TFileDirDlg1 : public TForm {
public:
    explicit TFileDirDlg1(TComponent* owner);
    TDriveComboBox* DriveComboBox1;
    TDirectoryListBox* DirectoryListBox1;
    TCheckBox* ExpressSelect;
    TCheckBox* ckDataBase;
    TTreeView* TreeView1;
    TStatusBar* StatusBar1;
    TPanel* BtnPanel;
    TBitBtn* BitBtn1;
    TBitBtn* BitBtn2;
    // The chosen folder's mask, kept by OK.
    AnsiString DirMask;

    void FormShow(TObject* sender);
    void FormPaint(TObject* sender);
    void FormResize(TObject* sender);
    void FormClose(TObject* sender, TCloseAction& action);
    void DirectoryListBox1Click(TObject* sender);
    void ExpressSelectClick(TObject* sender);
    void BitBtn1Click(TObject* sender);
};

extern TFileDirDlg1* FileDirDlg1;

#endif  // RENAMER_FILEDIRDLG_H
