// Zenrolt's main window and its handlers.
#include "renamer/mainform.h"

#include <type_traits>

#include "renamer/constfile.h"
#include "renamer/dmod.h"
#include "renamer/settings.h"
#include "renamer/infodlg.h"
#include "renamer/msgs.h"
#include "renamer/search.h"
#include "renamer/strip.h"

// Builds the main window in code and runs its two jobs: LoadList fills the file list from the
// folder in the combo, and the rename action hands that list to StripFileList. The Load button
// copies the folder list's choice into the combo before it calls LoadList, while Reload searches
// the combo's text again. Both jobs share busy_, which keeps one from starting while the other
// runs. Showing the window restores its place, folder and folder history from the settings, and
// closing writes them back.
TForm1* Form1 = nullptr;

namespace {

// The compile-time test lets one helper serve controls and also actions and menus, which are not
// TControls and need no SetParent. A null parent leaves a control without one.
template <class T>
T* make(TComponent* owner, TWinControl* parent, const char* name) {
    T* c = new T(owner);
    c->Name = name;
    if constexpr (std::is_base_of_v<TControl, T>)
        if (parent) c->SetParent(parent);
    return c;
}

// A null caption or action skips its setter: Reload1 passes only an action, File1 only a caption.
// Items are added as they are made, so the order of the calls is the order in the menu.
TMenuItem* item(TComponent* owner, TMenuItem* parent, const char* name, const char* caption, TAction* action) {
    TMenuItem* m = make<TMenuItem>(owner, nullptr, name);
    if (caption) m->SetCaption(caption);
    if (action) m->SetAction(action);
    parent->Add(m);
    return m;
}

// Marks the window busy for its lifetime.
class BusyScope {
public:
    // Sets the flag without testing it, and the destructor clears it rather than restoring an
    // earlier value. Callers must therefore test busy_ first: a nested scope would mark the window
    // free while the outer work still ran.
    explicit BusyScope(bool& busy) : busy_(busy) { busy_ = true; }
    ~BusyScope() { busy_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& busy_;
};

AnsiString viewPictures(int key, const AnsiString& def) {
    return GetIniVal(iniLocalIniFile, iniViewPictures, key, def, fileMasterIni);
}

}  // namespace

// The order matters: an action must exist before the menu items and buttons that take it, and a
// parent before its children. Handlers come last, so that setting bounds and check marks here
// stores nothing.
TForm1::TForm1(TComponent* owner) : TForm(owner) {
    Name = "Form1";
    SetCaption("Vornic Tessaloon");
    Constraints.MinWidth = 293;
    Constraints.MinHeight = 175;

    ActionList1 = make<TActionList>(this, nullptr, "ActionList1");
    DirListViewAction = make<TAction>(this, nullptr, "DirListViewAction");
    ZenroltAction = make<TAction>(this, nullptr, "ZenroltAction");
    ZenroltAction->SetCaption("&Zenrolt");
    // Enabled by LoadList once a search has found files.
    ZenroltAction->SetEnabled(false);
    ReloadAction = make<TAction>(this, nullptr, "ReloadAction");
    ReloadAction->SetCaption("&Reload");
    ReloadAction->SetEnabled(false);
    // The actions without a handler are shown disabled.
    ExitAction = make<TAction>(this, nullptr, "ExitAction");
    ExitAction->SetCaption("E&xit");
    ExitAction->SetEnabled(false);
    AboutAction = make<TAction>(this, nullptr, "AboutAction");
    AboutAction->SetCaption("&About");
    AboutAction->SetEnabled(false);
    SettingsAction = make<TAction>(this, nullptr, "SettingsAction");
    SettingsAction->SetCaption("&Settings");
    SettingsAction->SetEnabled(false);

    MainMenu1 = make<TMainMenu>(this, nullptr, "MainMenu1");
    Menu = MainMenu1;
    File1 = item(this, MainMenu1->Items, "File1", "&File", nullptr);
    ExitAction1 = item(this, File1, "ExitAction1", nullptr, ExitAction);
    Tools1 = item(this, MainMenu1->Items, "Tools1", "&Tools", nullptr);
    DirList = item(this, Tools1, "DirList", "Folder Show", DirListViewAction);
    N1 = item(this, Tools1, "N1", "-", nullptr);
    Reload1 = item(this, Tools1, "Reload1", nullptr, ReloadAction);
    Zenrolt1 = item(this, Tools1, "Zenrolt1", nullptr, ZenroltAction);
    Help1 = item(this, MainMenu1->Items, "Help1", "&Help", nullptr);
    AboutAction1 = item(this, Help1, "AboutAction1", nullptr, AboutAction);

    // SetFormPos keeps this width and height where the stored ones are absent or zero, but an
    // absent place reads as 0, 0 and not as 303, 105.
    SetBounds(303, 105, 684, 521);

    StatusBar1 = make<TStatusBar>(this, this, "StatusBar1");
    StatusBar1->AddPanel(150);
    StatusBar1->AddPanel(100);
    StatusBar1->AddPanel(50)->SetText("Make Selection");

    DirPanel = make<TPanel>(this, this, "DirPanel");
    DirPanel->SetBounds(0, 0, 267, 400);
    DirPanel->SetVisible(false);
    DirPanel->SetAlign(alLeft);
    Panel9 = make<TPanel>(this, DirPanel, "Panel9");
    Panel9->BevelWidth = 3;
    Panel9->SetHeight(34);
    Panel9->SetAlign(alTop);
    SpeedButton2 = make<TSpeedButton>(this, Panel9, "SpeedButton2");
    SpeedButton2->SetWidth(25);
    SpeedButton2->SetAlign(alRight);
    DriveComboBox1 = make<TDriveComboBox>(this, Panel9, "DriveComboBox1");
    DriveComboBox1->SetAlign(alClient);
    BtnPanel = make<TPanel>(this, DirPanel, "BtnPanel");
    BtnPanel->Color = clBlue;
    BtnPanel->SetBounds(0, 367, 267, 33);
    BtnPanel->SetAlign(alBottom);
    BitBtn1 = make<TBitBtn>(this, BtnPanel, "BitBtn1");
    BitBtn1->Kind = bkOK;
    BitBtn1->SetCaption("Load");
    BitBtn1->SetBounds(84, 4, 100, 25);
    Panel5 = make<TPanel>(this, DirPanel, "Panel5");
    Panel5->SetBounds(0, 319, 267, 48);
    Panel5->SetAlign(alBottom);
    ckSubDir = make<TCheckBox>(this, Panel5, "ckSubDir");
    ckSubDir->SetCaption("Include Sub Directories");
    ckSubDir->SetBounds(0, 24, 200, 22);
    ckSubDir->SetAlign(alTop);
    ckSubDir->SetChecked(true);
    ExpressSelect = make<TCheckBox>(this, Panel5, "ExpressSelect");
    ExpressSelect->SetCaption("Double-Click to Select");
    ExpressSelect->SetBounds(0, 0, 200, 22);
    ExpressSelect->SetAlign(alTop);
    DirectoryListBox1 = make<TDirectoryListBox>(this, DirPanel, "DirectoryListBox1");
    DirectoryListBox1->SetAlign(alClient);
    // Links the two, so that a drive picked in the combo changes the folder list.
    DriveComboBox1->DirList = DirectoryListBox1;

    Splitter1 = make<TSplitter>(this, this, "Splitter1");
    Splitter1->SetBounds(267, 0, 10, 400);
    Splitter1->SetVisible(false);

    Panel1 = make<TPanel>(this, this, "Panel1");
    Panel1->BevelOuter = bvNone;
    Panel1->SetAlign(alClient);
    Panel2 = make<TPanel>(this, Panel1, "Panel2");
    Panel2->BevelWidth = 3;
    Panel2->SetHeight(34);
    Panel2->SetAlign(alTop);
    SpeedButton1 = make<TSpeedButton>(this, Panel2, "SpeedButton1");
    SpeedButton1->SetWidth(25);
    SpeedButton1->SetAlign(alRight);
    SpeedButton1->SetAction(DirListViewAction);
    ComboBox1 = make<TComboBox>(this, Panel2, "ComboBox1");
    ComboBox1->SetAlign(alClient);
    BtnPanel1 = make<TPanel>(this, Panel1, "BtnPanel1");
    BtnPanel1->Color = clBlue;
    BtnPanel1->BevelInner = bvLowered;
    BtnPanel1->BevelOuter = bvLowered;
    BtnPanel1->SetHeight(33);
    BtnPanel1->SetAlign(alBottom);
    BitBtn3 = make<TBitBtn>(this, BtnPanel1, "BitBtn3");
    // Only the top and height last: SetButtons replaces left and width. It goes through the
    // panel's controls in order, so BitBtn3, parented first, stands left of BitBtn2.
    BitBtn3->SetBounds(3, 4, 100, 25);
    BitBtn3->SetAction(ReloadAction);
    BitBtn2 = make<TBitBtn>(this, BtnPanel1, "BitBtn2");
    BitBtn2->SetBounds(110, 4, 100, 25);
    BitBtn2->SetAction(ZenroltAction);
    ListBox1 = make<TListBox>(this, Panel1, "ListBox1");
    ListBox1->SetSorted(true);
    ListBox1->MultiSelect = true;
    ListBox1->Color = clWhite;
    ListBox1->SetAlign(alClient);

    // The handlers, bound once the design is in place.
    OnShow = [this](TObject* s) { FormShow(s); };
    OnPaint = [this](TObject* s) { FormPaint(s); };
    OnResize = [this](TObject* s) { FormResize(s); };
    OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
    // Goes through SpeedButton1Click to DirListViewAction, so both speed buttons toggle the folder
    // panel by the same code.
    SpeedButton2->OnClick = [this](TObject* s) { SpeedButton1Click(s); };
    DirectoryListBox1->OnClick = [this](TObject* s) { DirectoryListBox1Click(s); };
    ExpressSelect->OnClick = [this](TObject* s) { ExpressSelectClick(s); };
    ckSubDir->OnClick = [this](TObject* s) { ckSubDirClick(s); };
    BitBtn1->OnClick = [this](TObject* s) { BitBtn1Click(s); };
    Splitter1->OnMoved = [this](TObject* s) { Splitter1Moved(s); };
    ComboBox1->OnChange = [this](TObject* s) { ComboBox1Change(s); };
    DirListViewAction->OnExecute = [this](TObject* s) { DirListViewActionExecute(s); };
    ZenroltAction->OnExecute = [this](TObject* s) { ZenroltActionExecute(s); };
    ReloadAction->OnExecute = [this](TObject* s) { ReloadActionExecute(s); };
}

// The place is restored first, because SetButtons divides the width that results from it. A stored
// folder that no longer exists is passed over, and the list keeps its current one.
void TForm1::FormShow(TObject*) {
    Guarded("TForm1.FormShow", false, [&] {
        SetFormPos(this);
        SetButtons();
        LoadeComboPaths();
        viewPictures(iniDrive, "");
        AnsiString dir = viewPictures(iniDir1, "");
        if (!dir.empty() && DirectoryExists(dir)) DirectoryListBox1->SetDirectory(dir);
        AnsiString dbl = viewPictures(iniDblSelect, "0");
        // Only the first character counts; taking it from an empty value gives an empty text, not
        // an error.
        ExpressSelect->SetChecked(StrToFlag(dbl.substr(0, 1)));
        return true;
    });
}

void TForm1::FormPaint(TObject*) { PaintForm(this); }

// StoreFormCoordinates may change the bounds itself: a window at left -30 and 500 wide becomes 530
// wide at left 0. The buttons are therefore spread afterwards, over the final width.
void TForm1::FormResize(TObject*) {
    Guarded("TForm1.FormResize", false, [&] {
        StoreFormCoordinates(this);
        SetButtons();
        return true;
    });
}

// The steps share one lambda, so an exception in one of them skips those after it.
void TForm1::FormClose(TObject*, TCloseAction&) {
    Guarded("TForm1.FormClose", false, [&] {
        SetIniVal(iniLocalIniFile, iniViewPictures, iniDrive, AnsiString(1, DriveComboBox1->Drive()));
        SetIniVal(iniLocalIniFile, iniViewPictures, iniDir1, DirectoryListBox1->Directory());
        StoreComboPaths();
        StoreFormCoordinates(this);
        return true;
    });
}

// With a panel 391 wide, two lowered bevels of width 1 and both buttons visible, the first stands
// at 3 and the second at 196, each 192 wide.
void TForm1::SetButtons() { SetPanelButtons(BtnPanel1); }

// Moving the splitter changes the button panel's width without resizing the form, so FormResize
// cannot be relied on here.
void TForm1::Splitter1Moved(TObject*) { SetButtons(); }

// Reads DirHistory0, DirHistory1 and so on up to the first blank value; with 0, 1 and 3 stored,
// only two load. It appends, so it expects an empty combo.
void TForm1::LoadeComboPaths() {
    Guarded("TForm1.LoadeComboPaths", false, [&] {
        for (int n = 0;; ++n) {
            AnsiString value = GetIniVal(iniLocalIniFile, "View Pictures", Format("DirHistory%d", n), "", fileMasterIni);
            if (Trim(value).empty()) break;
            ComboBox1->Items.Add(value);
        }
        return true;
    });
}

// Numbers the entries from 0 without gaps, as LoadeComboPaths needs. Keys past the count are not
// cleared, so if entries were ever removed from the combo, old ones would return at the next load.
void TForm1::StoreComboPaths() {
    Guarded("TForm1.StoreComboPaths", false, [&] {
        for (int i = 0; i < ComboBox1->Items.Count(); ++i)
            SetIniVal(iniLocalIniFile, "View Pictures", Format("DirHistory%d", i), ComboBox1->Items.Get(i));
        return true;
    });
}

// Text of spaces alone counts as no folder, so Reload stays off for it.
void TForm1::ComboBox1Change(TObject*) {
    Guarded("TForm1.ComboBox1Change", false, [&] {
        ReloadAction->SetEnabled(!Trim(ComboBox1->Text()).empty());
        return true;
    });
}

// The busy test comes before the combo is touched, so a click during a running job adds no history
// entry. The text must be set before LoadList, which takes its folder from there and not from an
// argument.
void TForm1::BitBtn1Click(TObject*) {
    Guarded("TForm1.BitBtn1Click", false, [&] {
        if (busy_) return false;
        AnsiString folder = ValidatePath(DirectoryListBox1->Directory());
        ComboBox1->Items.Add(folder);
        ComboBox1->SetText(folder);
        LoadList();
        return true;
    });
}

void TForm1::DirectoryListBox1Click(TObject*) {
    Guarded("TForm1.DirectoryListBox1Click", false, [&] {
        // With the box checked, a click only selects, and opening a folder is left to the
        // double-click.
        if (!ExpressSelect->Checked()) DirectoryListBox1->OpenCurrent();
        return true;
    });
}

void TForm1::ExpressSelectClick(TObject*) {
    Guarded("TForm1.ExpressSelectClick", false, [&] {
        // FormShow reads this setting back through the same key.
        return SetIniVal(iniLocalIniFile, iniViewPictures, iniDblSelect, FlagToStr(ExpressSelect->Checked()));
    });
}

void TForm1::ckSubDirClick(TObject*) {
    Guarded("TForm1.ckSubDirClick", false, [&] {
        return SetIniVal(iniLocalIniFile, iniViewPictures, iniSelectSubDirs, FlagToStr(ckSubDir->Checked()));
    });
}

void TForm1::SpeedButton1Click(TObject*) {
    Guarded("TForm1.SpeedButton1Click", false, [&] { return DirListViewAction->Execute(); });
}

void TForm1::DirListViewActionExecute(TObject*) {
    Guarded("DirListViewActionExecute", false, [&] {
        if (DirPanel->Visible()) {
            DirPanel->Hide();
            Splitter1->Hide();
            StatusBar1->Panels(2)->SetText("Make Selection");
        } else {
            DirPanel->Show();
            Splitter1->Show();
            // Controls aligned to the same side are ordered by their left edge. A value far beyond
            // the panel puts the splitter on the panel's right, and the alignment then gives it
            // its real place.
            Splitter1->SetLeft(1500);
            StatusBar1->Panels(2)->SetText("Select Directory");
        }
        // Showing or hiding the folder panel changes the width left for the buttons, though the
        // form keeps its size.
        SetButtons();
        return true;
    });
}

void TForm1::ReloadActionExecute(TObject*) {
    Guarded("ReloadActionExecute", false, [&] {
        if (busy_) return false;
        ListBox1->Items.Clear();
        // Lets the emptied list be drawn before the search starts. busy_ is not set yet, so a
        // handler run from here may start a job of its own; that job ends before this call
        // returns.
        Application->ProcessMessages();
        LoadList();
        return true;
    });
}

// StripFileList reports through reloadSpent, which starts false, so Reload stays as it was unless
// the flag is set. Once off, it comes back when the combo's text is changed or a search finds
// files. The scope clears busy_ even when an exception leaves this handler.
void TForm1::ZenroltActionExecute(TObject*) {
    if (busy_) return;
    BusyScope busy(busy_);
    bool reloadSpent = false;
    StripFileList(ListBox1->Items, reloadSpent);
    if (reloadSpent) ReloadAction->SetEnabled(false);
}

namespace {

// The folder combo's text as a search start: a name in this system's own
// form ("/home/user/photos") is taken in the Windows form, and when it names
// a folder it means that folder's contents. A backslash in such a name is
// part of a name, which no Windows name can hold (in the Windows form it
// would be a separator, naming another folder): that text searches nothing.
AnsiString searchFolder(const AnsiString& text) {
    // The empty test must precede text[0]. Text in the Windows form passes unchanged, so C:\photos
    // without a closing backslash becomes the mask C:\photos*.* in LoadList.
    if (text.empty() || text[0] != '/') return text;
    if (text.find('\\') != AnsiString::npos)
        throw Exception("\"" + text + "\" cannot be searched: a name that holds a backslash cannot be a Windows name.");
    AnsiString folder = HostToWindowsPath(text);
    // LoadList appends *.* directly, so the backslash is what makes the mask cover the folder's
    // contents. A name that is no folder stays open-ended and acts as the start of a name.
    return DirectoryExists(folder) ? IncludeTrailingBackslash(folder) : folder;
}

// The state text with what the search left out.
AnsiString withSkipped(const AnsiString& state) {
    std::vector<AnsiString> skipped = SkippedNames();
    if (skipped.empty()) return state;
    AnsiString names;
    const size_t shown = 3;
    for (size_t i = 0; i < skipped.size() && i < shown; ++i) names += (i ? ", " : "") + skipped[i];
    if (skipped.size() > shown) names += ", ...";
    // The count covers all skipped names, though at most three are listed: five give "Make
    // Selection; skipped 5 names with a backslash: a, b, c, ...". The cast matches %d, as size_t
    // may be wider than int.
    return Format("%s; skipped %d name%s with a backslash: %s", state.c_str(), static_cast<int>(skipped.size()),
                  skipped.size() == 1 ? "" : "s", names.c_str());
}

}  // namespace

// Tests busy_ itself, since it is reached from several handlers. The start mask is built before
// the try block, so a refused name throws before the progress window or the list is touched.
void TForm1::LoadList() {
    Guarded("LoadList", false, [&] {
        if (busy_) return false;
        BusyScope busy(busy_);
        // A start that cannot be searched leaves the window as it is.
        const AnsiString startMask = searchFolder(ComboBox1->Text()) + "*.*";
        try {
            InfoDlg1->Label1->SetCaption("Searching");
            InfoDlg1->Show();
            StatusBar1->Panels(2)->SetText("Searching");
            ListBox1->Items.Clear();
            // Names kept from an earlier search could otherwise appear in withSkipped's text for
            // this one.
            ClearSkippedNames();
            SearchTxtFiles(
                startMask, ckSubDir->Checked(), ListBox1->Items,
                [&](int folders) { StatusBar1->Panels(0)->SetText(Format("Folders Searched:  %d ", folders)); },
                [&](int files) { StatusBar1->Panels(1)->SetText(Format("Files Found:  %d", files)); });
            // Ended meanwhile: no more boxes or states.
            if (Application->Terminated()) {
                InfoDlg1->Hide();
                return true;
            }
            // Written again from the list itself, so the panel is right even if the callback never
            // ran and an older number still stood there.
            StatusBar1->Panels(1)->SetText(Format("Files Found:  %d", ListBox1->Items.Count()));
            if (ListBox1->Items.Count() > 0) {
                StatusBar1->Panels(2)->SetText(withSkipped("Make Selection"));
                ZenroltAction->SetEnabled(true);
                ReloadAction->SetEnabled(true);
            } else {
                // Hidden before the message box, which the stay-on-top window could otherwise
                // cover. This branch leaves both actions as they were.
                InfoDlg1->Hide();
                StatusBar1->Panels(2)->SetText(withSkipped("No Files Found"));
                ShowInfoMsg("No Files Found");
            }
            InfoDlg1->Hide();
        } catch (...) {
            // Without this, a failed search would leave the progress window on top of the others.
            // The exception goes on to Guarded, and the scope clears busy_ on the way.
            InfoDlg1->Hide();
            throw;
        }
        return true;
    });
}
