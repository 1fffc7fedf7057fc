// Zenrolt's main window: the folder panel, the folder combo, the file list,
// the buttons, the status bar, the actions and the menu.
#ifndef RENAMER_MAINFORM_H
#define RENAMER_MAINFORM_H

#include "vcl/filectrl.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/stdctrls.h"

class TForm1 : public TForm {
public:
    explicit TForm1(TComponent* owner);

    TPanel* DirPanel;
    TPanel* Panel9;
    TDriveComboBox* DriveComboBox1;
    TSpeedButton* SpeedButton2;
    TDirectoryListBox* DirectoryListBox1;
    TPanel* Panel5;
    TCheckBox* ExpressSelect;
    TCheckBox* ckSubDir;
    TPanel* BtnPanel;
    TBitBtn* BitBtn1;
    TSplitter* Splitter1;
    TPanel* Panel1;
    TPanel* Panel2;
    TComboBox* ComboBox1;
    TSpeedButton* SpeedButton1;
    TListBox* ListBox1;
    TPanel* BtnPanel1;
    TBitBtn* BitBtn3;
    TBitBtn* BitBtn2;
    TStatusBar* StatusBar1;
    TActionList* ActionList1;
    TAction* DirListViewAction;
    TAction* ZenroltAction;
    TAction* ReloadAction;
    TAction* ExitAction;
    TAction* AboutAction;
    TAction* SettingsAction;
    TMainMenu* MainMenu1;
    TMenuItem* File1;
    TMenuItem* ExitAction1;
    TMenuItem* Tools1;
    TMenuItem* DirList;
    TMenuItem* N1;
    TMenuItem* Reload1;
    TMenuItem* Zenrolt1;
    TMenuItem* Help1;
    TMenuItem* AboutAction1;

    void FormShow(TObject* sender);
    void FormPaint(TObject* sender);
    void FormResize(TObject* sender);
    void FormClose(TObject* sender, TCloseAction& action);
    void SetButtons();
    void Splitter1Moved(TObject* sender);
    void LoadeComboPaths();
    void StoreComboPaths();
    void ComboBox1Change(TObject* sender);
    void BitBtn1Click(TObject* sender);
    void DirectoryListBox1Click(TObject* sender);
    void ExpressSelectClick(TObject* sender);
    void ckSubDirClick(TObject* sender);
    void SpeedButton1Click(TObject* sender);
    void DirListViewActionExecute(TObject* sender);
    void ReloadActionExecute(TObject* sender);
    // The strip command over every item of the file list.
    void ZenroltActionExecute(TObject* sender);
    // The search of the folder in the folder combo, with the progress window.
    void LoadList();

private:
    // Set while a search or the strip command runs: both run the message
    // queue, and the commands that would change the file list wait.
    bool busy_ = false;
};

extern TForm1* Form1;

#endif  // RENAMER_MAINFORM_H
