// The main window's handlers, driven without a display: their effect on the
// controls, on the INI files and on the files listed and renamed.
#include <set>

#include "renamer/test_forms.h"
#include "vcl/dialogs.h"

namespace {

using MainFormTest = ZenroltFormsTest;

// Ownership and order come first, then the state after Run. The position is read twice, 303, 105
// before Run and 0, 0 after it, which shows that the first display moves the window and not its
// construction.
TEST_F(MainFormTest, StartUpCreatesTheFormsInOrderAndShowsTheMainWindow) {
    // An ASSERT, because the indexed reads below need four components to be there.
    ASSERT_EQ(Application->ComponentCount(), 4);
    EXPECT_EQ(Application->Components(0), Form1);
    EXPECT_EQ(Application->Components(1), DataModule1);
    EXPECT_EQ(Application->Components(2), InfoDlg1);
    EXPECT_EQ(Application->Components(3), FileDirDlg1);
    EXPECT_EQ(Application->MainForm, Form1);
    EXPECT_EQ(DataModule1->ComponentCount(), 0);
    EXPECT_EQ(Form1->Caption(), "Vornic Tessaloon");
    EXPECT_EQ(InfoDlg1->Caption(), "KALDO 2001 Information Form");
    EXPECT_EQ(InfoDlg1->ClientWidth(), 330);
    EXPECT_EQ(InfoDlg1->ClientHeight(), 125);
    EXPECT_EQ(FileDirDlg1->Caption(), "Select Directory");
    EXPECT_EQ(Form1->Left(), 303);
    EXPECT_EQ(Form1->Top(), 105);

    // First start: no INI files; the main window goes to 0, 0 at its design size.
    Application->Run();
    EXPECT_TRUE(Form1->Visible());
    EXPECT_FALSE(InfoDlg1->Visible());
    EXPECT_FALSE(FileDirDlg1->Visible());
    EXPECT_EQ(Form1->Left(), 0);
    EXPECT_EQ(Form1->Top(), 0);
    EXPECT_EQ(Form1->Width(), 684);
    EXPECT_EQ(Form1->Height(), 521);
    EXPECT_FALSE(Form1->DirPanel->Visible());
    EXPECT_FALSE(Form1->Splitter1->Visible());
    EXPECT_TRUE(Form1->ckSubDir->Checked());
    EXPECT_FALSE(Form1->ExpressSelect->Checked());
    EXPECT_FALSE(Form1->ZenroltAction->Enabled());
    // The combo is still empty here, and Reload needs a text in it to work on.
    EXPECT_FALSE(Form1->ReloadAction->Enabled());
    EXPECT_FALSE(Form1->BitBtn2->Enabled());
    EXPECT_EQ(Form1->ComboBox1->Items.Count(), 0);
    EXPECT_EQ(Form1->ListBox1->Items.Count(), 0);
    EXPECT_EQ(Form1->StatusBar1->Panels(2)->Text(), "Make Selection");
    EXPECT_EQ(ini("Zenrolt.ini", "FILES", "Local INI File"), win("Zenrolt.ini"));
    EXPECT_EQ(ini("Zenrolt.ini", "FILES", "Form Position INI File"), win("Positions.Ini"));
    EXPECT_EQ(ini("Zenrolt.ini", "View Pictures", "DblSelect"), "0");
    EXPECT_TRUE(exists("Positions.Ini"));
    // The text after << is evaluated when the check fails, so boxes[0] is read just when a box
    // exists.
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;
}

// The INI file is written before Show because the form reads its stored settings while it is being
// shown.
TEST_F(MainFormTest, ShowRestoresHistoryFolderAndDoubleClickSetting) {
    std::filesystem::create_directories(hostPath("pics/sub"));
    touch("Zenrolt.ini", "[FILES]\r\nLocal INI File=" + win("Zenrolt.ini") +
                             "\r\n[View Pictures]\r\nDirHistory0=C:\\a\\\r\nDirHistory1=  \r\nDirHistory2=C:\\c\\\r\n"
                             "Dir1=" + win("pics") + "\r\nDblSelect=Yes\r\n");
    Form1->Show();
    // DirHistory1 is blank and ends the reading, so DirHistory2 is not reached although it holds a
    // folder. A gap in the numbering cuts off what follows it.
    EXPECT_EQ(items(Form1->ComboBox1->Items), (std::vector<std::string>{"C:\\a\\"}));
    EXPECT_EQ(Form1->DirectoryListBox1->Directory(), win("pics"));
    // The stored word Yes counts as true, just as 1 does.
    EXPECT_TRUE(Form1->ExpressSelect->Checked());
    // Setting the box from the stored value is a change of its state: stored.
    EXPECT_EQ(ini("Zenrolt.ini", "View Pictures", "DblSelect"), "1");
    EXPECT_TRUE(boxes.empty());

    // A stored folder that is gone leaves the folder list where it is.
    DestroyZenroltForms();
    CreateZenroltForms();
    // Taken from the new form before Show, so it is the folder the list has by itself. The stored
    // Dir1 still names pics, which is removed before the form reads it.
    AnsiString before = Form1->DirectoryListBox1->Directory();
    std::filesystem::remove_all(hostPath("pics"));
    Form1->Show();
    EXPECT_EQ(Form1->DirectoryListBox1->Directory(), before);
}

// A round trip: the state is changed by hand, closing writes it to both INI files, and newly
// created forms must read the same state back.
TEST_F(MainFormTest, CloseStoresDriveFolderHistoryAndPosition) {
    std::filesystem::create_directories(hostPath("pics"));
    Application->Run();
    Form1->DirectoryListBox1->SetDirectory(win("pics"));
    Form1->BitBtn1Click(Form1->BitBtn1);
    Form1->BitBtn1Click(Form1->BitBtn1);  // the same folder twice is listed twice
    // The combo entry carries the closing separator, while the Dir1 value checked below is the
    // bare folder name.
    EXPECT_EQ(items(Form1->ComboBox1->Items), (std::vector<std::string>{win("pics/"), win("pics/")}));
    // Appended at the end of the file, so the key falls into the section that stands last there.
    // The later read of DirHistory5 finds it under View Pictures.
    touch("Zenrolt.ini", content("Zenrolt.ini") + "DirHistory5=C:\\kept\\\r\n");
    Form1->SetBounds(40, 50, 700, 500);
    Form1->Close();
    EXPECT_FALSE(Form1->Visible());
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(ini("Zenrolt.ini", "View Pictures", "Drive"), "c");
    EXPECT_EQ(ini("Zenrolt.ini", "View Pictures", "Dir1"), win("pics"));
    EXPECT_EQ(ini("Zenrolt.ini", "View Pictures", "DirHistory0"), win("pics/"));
    EXPECT_EQ(ini("Zenrolt.ini", "View Pictures", "DirHistory1"), win("pics/"));
    // Storing two entries writes numbers 0 and 1 and leaves higher numbers as they were. Old
    // entries are not erased.
    EXPECT_EQ(ini("Zenrolt.ini", "View Pictures", "DirHistory5"), "C:\\kept\\");
    EXPECT_EQ(ini("Positions.Ini", "Form1", "WindowLeft"), "40");
    EXPECT_EQ(ini("Positions.Ini", "Form1", "WindowTop"), "50");
    // Despite their names, WindowRight and WindowBottom hold the width and the height: with Left
    // 40 and Width 700 the value is 700, not 740.
    EXPECT_EQ(ini("Positions.Ini", "Form1", "WindowRight"), "700");
    EXPECT_EQ(ini("Positions.Ini", "Form1", "WindowBottom"), "500");
    // pics holds no files, so each of the two clicks on BitBtn1 ended its search with this box.
    EXPECT_EQ(texts(), (std::vector<std::string>{"No Files Found", "No Files Found"}));

    // The next start shows the window there with its history.
    DestroyZenroltForms();
    CreateZenroltForms();
    Application->Run();
    EXPECT_EQ(Form1->Left(), 40);
    EXPECT_EQ(Form1->Width(), 700);
    // Two, although DirHistory5 is still in the file: the reading stops at the missing
    // DirHistory2.
    EXPECT_EQ(Form1->ComboBox1->Items.Count(), 2);
    EXPECT_EQ(Form1->DirectoryListBox1->Directory(), win("pics"));

    // A stored size below the window's minimum gives the minimum.
    touch("Positions.Ini", "[Form1]\r\nWindowLeft=5\r\nWindowTop=5\r\nWindowRight=100\r\nWindowBottom=50\r\n");
    // Called directly, since the position is otherwise read when the form is shown. The stored 100
    // by 50 is raised to the minimum of 293 by 175.
    SetFormPos(Form1);
    EXPECT_EQ(Form1->Width(), 293);
    EXPECT_EQ(Form1->Height(), 175);
}

// The text is only tested for being blank: "a" enables the button without being a folder, and
// three spaces count as empty. BitBtn3 has to follow the state of ReloadAction.
TEST_F(MainFormTest, ComboTextEnablesReload) {
    struct {
        const char* text;
        bool enabled;
    } cases[] = {{"C:\\x\\", true}, {"   ", false}, {"a", true}, {"", false}};
    for (const auto& c : cases) {
        Form1->ComboBox1->UserSetText(c.text);
        EXPECT_EQ(Form1->ReloadAction->Enabled(), c.enabled) << c.text;
        EXPECT_EQ(Form1->BitBtn3->Enabled(), c.enabled) << c.text;
    }
}

// A click by the user and a change made in code must both reach the INI file, so both ways are
// tried on both boxes.
TEST_F(MainFormTest, CheckBoxesStoreTheirStateWheneverItChanges) {
    Form1->Show();
    Form1->ExpressSelect->Click();
    EXPECT_EQ(ini("Zenrolt.ini", "View Pictures", "DblSelect"), "1");
    Form1->ExpressSelect->SetChecked(false);
    EXPECT_EQ(ini("Zenrolt.ini", "View Pictures", "DblSelect"), "0");
    EXPECT_EQ(ini("Zenrolt.ini", "View Pictures", "Select_Sub_Dirs"), "<none>");
    // The box starts checked, so the first click clears it and stores 0.
    Form1->ckSubDir->Click();
    EXPECT_EQ(ini("Zenrolt.ini", "View Pictures", "Select_Sub_Dirs"), "0");
    Form1->ckSubDir->SetChecked(true);
    EXPECT_EQ(ini("Zenrolt.ini", "View Pictures", "Select_Sub_Dirs"), "1");
}

TEST_F(MainFormTest, FolderListOpensOnAClickUnlessDoubleClickIsAsked) {
    std::filesystem::create_directories(hostPath("top/inner"));
    TDirectoryListBox* list = Form1->DirectoryListBox1;
    for (bool express : {false, true}) {
        SCOPED_TRACE(express);
        // Both rounds end inside top/inner, so the list is set back before the next one starts.
        list->SetDirectory(win("top"));
        Form1->ExpressSelect->SetChecked(express);
        // Guards the step below: the last row must be the subfolder, or the click would open some
        // other row.
        ASSERT_EQ(list->ItemPath(list->Count() - 1), win("top/inner"));
        list->ItemIndex = list->Count() - 1;
        list->Click();
        EXPECT_EQ(list->Directory(), express ? win("top") : win("top/inner"));
        // In the first round the single click has already opened the folder, and the double click
        // must leave it there. In the second round it is the double click that opens it.
        list->DblClick();
        EXPECT_EQ(list->Directory(), win("top/inner"));
    }
}

// The panel is opened and closed by three routes, SpeedButton1, SpeedButton2 and the menu item,
// and the layout is measured after the changes.
TEST_F(MainFormTest, FolderPanelTogglesWithSplitterAndStatus) {
    Application->Run();
    // Measured after Run, once the window has its shown size, so that closing the panel can be
    // compared with it.
    const int wide = Form1->BitBtn2->Width();
    Form1->SpeedButton1->Click();
    EXPECT_TRUE(Form1->DirPanel->Visible());
    EXPECT_TRUE(Form1->Splitter1->Visible());
    EXPECT_EQ(Form1->Splitter1->Left(), 267);  // right of the folder panel
    // The folder panel takes 267 pixels and the splitter 10, so the file side starts at 277. With
    // both hidden it starts at 0.
    EXPECT_EQ(Form1->Panel1->Left(), 277);
    EXPECT_EQ(Form1->StatusBar1->Panels(2)->Text(), "Select Directory");
    EXPECT_LT(Form1->BitBtn2->Width(), wide);  // the buttons spread anew
    // The last button keeps a margin of 3 pixels to the right edge of its panel, whatever width
    // the buttons get.
    EXPECT_EQ(Form1->BitBtn2->Left() + Form1->BitBtn2->Width(), Form1->BtnPanel1->Width() - 3);
    Form1->SpeedButton2->Click();
    EXPECT_FALSE(Form1->DirPanel->Visible());
    EXPECT_FALSE(Form1->Splitter1->Visible());
    EXPECT_EQ(Form1->Panel1->Left(), 0);
    EXPECT_EQ(Form1->StatusBar1->Panels(2)->Text(), "Make Selection");
    EXPECT_EQ(Form1->BitBtn2->Width(), wide);
    // The menu item runs the same action.
    Form1->DirList->Click();
    EXPECT_TRUE(Form1->DirPanel->Visible());
    // Dragging the splitter widens the panel; the end of the drag spreads the buttons.
    Form1->Splitter1->MoveTo(300);
    EXPECT_EQ(Form1->DirPanel->Width(), 300);
    // MoveTo changes the panel width at once. Moved stands for the release of the mouse and is
    // what leads to Splitter1Moved, so the buttons are checked after it.
    Form1->Splitter1->Moved();
    EXPECT_EQ(Form1->BitBtn2->Left() + Form1->BitBtn2->Width(), Form1->BtnPanel1->Width() - 3);
}

// Starts from a shown main window and a small tree. data holds three folders and three files with
// a second extension before .txt; plain.txt has none and must stay out of the results. empty holds
// two folders and no files.
class LoadListTest : public ZenroltFormsTest {
protected:
    void SetUp() override {
        // The override replaces the base SetUp, so it has to be called here, ahead of the files
        // and of Run.
        ZenroltFormsTest::SetUp();
        touch("data/x.doc.TXT", "x");
        touch("data/y.doc.txt", "y");
        touch("data/plain.txt");
        touch("data/sub/deep/z.jpg.txt", "z");
        std::filesystem::create_directories(hostPath("empty/sub"));
        Application->Run();
    }
    // Goes through the folder list and its button as a user would, so it also adds an entry to the
    // combo history. Tests that type a path use the combo and ReloadAction instead.
    void load(const std::string& folder) {
        Form1->DirectoryListBox1->SetDirectory(win(folder));
        Form1->BitBtn1->Click();
    }
    // Panel 0 tells the folders searched, panel 1 the files found, and panel 2 the prompt or the
    // result.
    std::string panel(int i) const { return Form1->StatusBar1->Panels(i)->Text(); }
};

TEST_F(LoadListTest, LoadListsTheFoldersFilesSortedAndEnablesTheActions) {
    bool shownDuring = false;
    // The hook runs whenever the program handles its message queue, which gives the test a look
    // inside the search. The value is kept once true, because the window is hidden again by the
    // end.
    Application->OnProcessMessages = [&] { shownDuring = shownDuring || InfoDlg1->Visible(); };
    load("data");
    EXPECT_TRUE(shownDuring);
    EXPECT_EQ(InfoDlg1->Label1->Caption(), "Searching");
    EXPECT_FALSE(InfoDlg1->Visible());
    EXPECT_EQ(Form1->ComboBox1->Text(), win("data/"));
    // The order is that of the full paths, so the file under sub comes before x and y. The
    // extension matches in either case, as x.doc.TXT shows.
    EXPECT_EQ(items(Form1->ListBox1->Items),
              (std::vector<std::string>{win("data/sub/deep/z.jpg.txt"), win("data/x.doc.TXT"), win("data/y.doc.txt")}));
    // The three folders are data, sub and deep: the starting folder counts as well.
    EXPECT_EQ(panel(0), "Folders Searched:  3 ");
    EXPECT_EQ(panel(1), "Files Found:  3");
    EXPECT_EQ(panel(2), "Make Selection");
    EXPECT_TRUE(Form1->ZenroltAction->Enabled());
    EXPECT_TRUE(Form1->ReloadAction->Enabled());
    EXPECT_TRUE(Form1->Zenrolt1->Enabled());
    EXPECT_TRUE(boxes.empty());
    // Hiding the progress window is no closing: nothing of it is stored.
    EXPECT_EQ(ini("Positions.Ini", "InfoDlg1", "WindowBottom"), "<none>");

    // Without subfolders only the folder itself is searched.
    Form1->ckSubDir->SetChecked(false);
    Form1->ReloadAction->Execute();
    EXPECT_EQ(panel(0), "Folders Searched:  1 ");
    // x and y remain; z lies two levels down and is no longer reached.
    EXPECT_EQ(panel(1), "Files Found:  2");
}

// data is loaded first to enable the actions. The empty search that follows must not disable them
// again, although the list has nothing in it.
TEST_F(LoadListTest, NoFilesFoundIsShownAndKeepsTheActions) {
    load("data");
    load("empty");
    EXPECT_EQ(panel(0), "Folders Searched:  2 ");
    EXPECT_EQ(panel(1), "Files Found:  0");
    EXPECT_EQ(panel(2), "No Files Found");
    EXPECT_EQ(texts(), (std::vector<std::string>{"No Files Found"}));
    EXPECT_FALSE(InfoDlg1->Visible());
    EXPECT_TRUE(Form1->ZenroltAction->Enabled());
}

TEST_F(LoadListTest, ReloadClearsTheListFirstAndRunsTheQueue) {
    load("data");
    touch("data/w.doc.txt");
    int runs = 0;
    bool clearedFirst = false;
    Application->OnProcessMessages = [&] {
        // Only the first run of the queue tells whether the list was cleared before the search,
        // since later runs may already see new files in it.
        if (runs++ == 0) clearedFirst = Form1->ListBox1->Items.Count() == 0;
    };
    Form1->BitBtn3->Click();
    EXPECT_TRUE(clearedFirst);
    EXPECT_EQ(Form1->ListBox1->Items.Count(), 4);
}

// Commands are started from inside a running search, where busy_ has to turn them away.
TEST_F(LoadListTest, CommandsWaitWhileASearchRuns) {
    load("data");
    bool tried = false;
    Application->OnProcessMessages = [&] {
        // Trying once is enough, and it keeps the hook from starting commands again on every later
        // run of the queue.
        if (tried || !InfoDlg1->Visible()) return;  // inside the search
        tried = true;
        Form1->ReloadAction->Execute();
        Form1->BitBtn1->Click();
        Form1->ZenroltAction->Execute();
    };
    Form1->ReloadAction->Execute();
    EXPECT_TRUE(tried);
    EXPECT_EQ(Form1->ListBox1->Items.Count(), 3);
    // One entry, from the load at the top: the click during the search was turned away before it
    // could add to the history.
    EXPECT_EQ(Form1->ComboBox1->Items.Count(), 1);
    EXPECT_TRUE(exists("data/x.doc.TXT"));
    // Once it is over they run again.
    Application->OnProcessMessages = nullptr;
    // Shows that busy_ is cleared when a search ends. If it stayed set, x.doc.TXT would keep its
    // name.
    Form1->ZenroltAction->Execute();
    EXPECT_TRUE(exists("data/x.doc"));
}

TEST_F(LoadListTest, NamesDifferingInCaseAreBothListedAndRenamed) {
    touch("case/a.doc.txt", "lower");
    touch("case/A.DOC.txt", "upper");
    // A file system without case in its names (Windows) has made one file.
    const bool foldsCase = content("case/a.doc.txt") == "upper";
    load("case");
    EXPECT_EQ(Form1->ListBox1->Items.Count(), foldsCase ? 1 : 2);
    Form1->BitBtn2->Click();
    EXPECT_EQ(content("case/a.doc"), foldsCase ? "upper" : "lower");
    EXPECT_EQ(content("case/A.DOC"), "upper");
    EXPECT_TRUE(boxes.empty());

    // One folder reached under two spellings is searched once; where names
    // keep their case a link gives the second spelling.
    if (!foldsCase) std::filesystem::create_directory_symlink(hostPath("case"), hostPath("CASE"));
    touch("case/b.doc.txt");
    // GetAllFiles takes the masks and gives back the files in the same list, so the two masks are
    // gone after the call.
    TStringList* masks = new TStringList;
    masks->Add(win("case/*.*"));
    masks->Add(win("CASE/*.*"));
    EXPECT_TRUE(GetAllFiles(masks, "TXT"));
    // The earlier files have lost their .txt by now, so b is the one match. It appears once, under
    // the spelling of the first mask.
    EXPECT_EQ(items(*masks), (std::vector<std::string>{win("case/b.doc.txt")}));
    SafeFree(masks);
}

TEST_F(LoadListTest, ASystemPathInTheComboLoadsItsFiles) {
#if defined(_WIN32)
    GTEST_SKIP() << "the system's own path form is the Windows form";
#else
    // Typed as this system writes it, with and without the closing slash.
    for (const std::string& typed : {hostPath("data"), hostPath("data") + "/"}) {
        Form1->ComboBox1->UserSetText(typed);
        Form1->ReloadAction->Execute();
        EXPECT_EQ(panel(1), "Files Found:  3") << typed;
        EXPECT_EQ(Form1->ListBox1->Items.Count(), 3) << typed;
    }
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;
    // A name that is no folder keeps the rule of the Windows form: the names
    // in its parent that begin with it.
    Form1->ComboBox1->UserSetText(hostPath("data/x"));
    Form1->ReloadAction->Execute();
    // y.doc.txt and the folder sub do not begin with x, so neither they nor the file below sub are
    // listed.
    EXPECT_EQ(items(Form1->ListBox1->Items), (std::vector<std::string>{win("data/x.doc.TXT")}));
#endif
}

TEST_F(LoadListTest, ATextWithoutTheClosingBackslashSearchesTheNamesThatBeginWithIt) {
    // "nf\\pre" is the mask "nf\\pre*.*": the folder pre and the files
    // pre.jpg.txt and prefix.jpg.txt, as Windows matches it.
    touch("nf/pre/a.jpg.txt");
    touch("nf/pre/sub/b.jpg.txt");
    touch("nf/pre.jpg.txt");
    touch("nf/prefix.jpg.txt");
    touch("nf/other/c.jpg.txt");
    Form1->ComboBox1->UserSetText(win("nf/pre"));
    Form1->ReloadAction->Execute();
    // nf itself, pre and pre/sub. The folder other does not match the mask and is not entered.
    EXPECT_EQ(panel(0), "Folders Searched:  3 ");
    // The beginning of the name is asked for in nf alone: a.jpg.txt and b.jpg.txt count because
    // they lie below a matching folder.
    EXPECT_EQ(panel(1), "Files Found:  4");
    std::vector<std::string> listed = items(Form1->ListBox1->Items);
    // Compared as a set because the order is not the point here. A set would hide a doubled name,
    // which the count of 4 above rules out.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
              (std::set<std::string>{win("nf/pre.jpg.txt"), win("nf/pre/a.jpg.txt"), win("nf/pre/sub/b.jpg.txt"),
                                     win("nf/prefix.jpg.txt")}));
    EXPECT_TRUE(boxes.empty());
}

// The wrong folder is put beside the typed one on purpose. If the backslash were read as a
// separator, the search would find the files of bq/we/ird and the strip command would rename them.
TEST_F(LoadListTest, ATypedPathWithABackslashSearchesNothing) {
#if defined(_WIN32)
    GTEST_SKIP() << "a backslash is the separator of the system's own path form";
#else
    // "bq/we\\ird" and "bq/we/ird" are one folder in the Windows form.
    touch("bq/we\\ird/a.jpg.txt", "typed");
    touch("bq/we/ird/b.jpg.txt", "other");
    // The backslash is tried in a closed folder path, in the same path without its slash, and at
    // the end of a beginning of a name.
    for (const std::string& typed : {hostPath("bq/we\\ird/"), hostPath("bq/we\\ird"), hostPath("bq/we\\")}) {
        // Emptied so that the count below covers the box of this round alone.
        boxes.clear();
        Form1->ComboBox1->UserSetText(typed);
        Form1->ReloadAction->Execute();
        EXPECT_EQ(Form1->ListBox1->Items.Count(), 0) << typed;
        ASSERT_EQ(boxes.size(), 1u) << typed;
        EXPECT_EQ(boxes[0].text, "LoadList Failure\r\r\"" + typed +
                                     "\" cannot be searched: a name that holds a backslash cannot be a Windows name.");
        EXPECT_FALSE(InfoDlg1->Visible());
    }
    // After the refused searches the list is empty, so the strip command must find nothing to
    // rename in either folder.
    Form1->ZenroltAction->Execute();
    EXPECT_EQ(content("bq/we/ird/b.jpg.txt"), "other");
    EXPECT_EQ(content("bq/we\\ird/a.jpg.txt"), "typed");
    EXPECT_FALSE(exists("bq/we/ird/b.jpg"));
#endif
}

// A name inside a searched folder is treated more mildly than a typed path: it is left out and
// told in the status, and the search goes on.
TEST_F(LoadListTest, SkippedNamesAreToldInTheStatus) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows names cannot hold a backslash";
#else
    touch("data/back\\slash.jpg.txt");
    load("data");
    // The skipped file is not part of the count, which stays at the three files of the fixture.
    EXPECT_EQ(panel(1), "Files Found:  3");
    EXPECT_EQ(panel(2), "Make Selection; skipped 1 name with a backslash: back\\slash.jpg.txt");
    touch("odd/a\\b.doc.txt");
    // Folders are skipped by the same rule as files. Read as a Windows path, this name would lead
    // out of odd to its parent.
    std::filesystem::create_directories(hostPath("odd/..\\up"));
    load("odd");
    EXPECT_EQ(panel(2), "No Files Found; skipped 2 names with a backslash: ..\\up, a\\b.doc.txt");
    // The first search found files and showed no box. The box of the second holds the plain text,
    // with the skipped names left to the status bar.
    EXPECT_EQ(texts(), (std::vector<std::string>{"No Files Found"}));
#endif
}

TEST_F(LoadListTest, TheListAndTheCountGrowWhileTheSearchRuns) {
    for (int f = 0; f < 5; ++f)
        for (int i = 0; i < 10; ++i) touch(Format("many/f%d/n%02d.doc.txt", f, i));
    // Sets gather the different values seen while the progress window was up, so it does not
    // matter how often the queue ran between two of them.
    std::set<int> listedDuring;
    std::set<std::string> countsDuring;
    Application->OnProcessMessages = [&] {
        if (!InfoDlg1->Visible()) return;
        listedDuring.insert(Form1->ListBox1->Items.Count());
        countsDuring.insert(panel(1));
    };
    load("many");
    EXPECT_EQ(Form1->ListBox1->Items.Count(), 50);
    EXPECT_EQ(panel(1), "Files Found:  50");
    // Five folders of ten files: the totals after the first four must have been visible in the
    // list and in the status. The full 50 is checked after the search instead.
    for (int n : {10, 20, 30, 40}) {
        EXPECT_TRUE(listedDuring.count(n)) << n << " files listed while the search ran";
        EXPECT_TRUE(countsDuring.count(Format("Files Found:  %d", n))) << n;
    }
}

TEST_F(LoadListTest, ClosingTheWindowStopsTheSearchAndTheRename) {
    for (int f = 0; f < 5; ++f)
        for (int i = 0; i < 10; ++i) touch(Format("many/f%d/n%02d.doc.txt", f, i));
    int runs = 0;
    Application->OnProcessMessages = [&] {
        // Equality makes the hook close the window once, in the 25th run of the queue, while the
        // search is still under way.
        if (++runs == 25) Form1->Close();
    };
    load("many");
    EXPECT_TRUE(Application->Terminated());
    EXPECT_FALSE(Form1->Visible());
    EXPECT_FALSE(InfoDlg1->Visible());
    // Allows at most four runs after the one that closed the window, enough for the search to
    // notice the close and wind up.
    EXPECT_LT(runs, 30) << "the search went on after the close";
    // A search broken off by the close must not report "No Files Found" or a failure.
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;

    // Again, whole; then closed during the rename.
    Application->OnProcessMessages = nullptr;
    Application->Run();
    load("many");
    // The full 50 shows that the stopped search left nothing behind that holds up the next one.
    // The rename below also needs the whole list.
    ASSERT_EQ(Form1->ListBox1->Items.Count(), 50);
    runs = 0;
    Application->OnProcessMessages = [&] {
        if (++runs == 5) Form1->Close();
    };
    Form1->ZenroltAction->Execute();
    int renamed = 0;
    for (int f = 0; f < 5; ++f)
        for (int i = 0; i < 10; ++i) renamed += exists(Format("many/f%d/n%02d.doc", f, i)) ? 1 : 0;
    // The close comes in the fifth run of the queue, when four files have been renamed. The fifth
    // file must be left alone.
    EXPECT_EQ(renamed, 4) << "the rename went on after the close";
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;
}

TEST_F(LoadListTest, ZenroltRenamesInPlaceAndAYesSpendsTheReload) {
    load("data");
    touch("data/y.doc", "old");
    // Supplies the reply to the next question box. One is enough: y.doc is the one target name
    // that already exists.
    answers = {mrYes};
    Form1->Zenrolt1->Click();
    // The entries get their new names at their old places, so the list can be used further without
    // a new search.
    EXPECT_EQ(items(Form1->ListBox1->Items),
              (std::vector<std::string>{win("data/sub/deep/z.jpg"), win("data/x.doc"), win("data/y.doc")}));
    // The old y.doc gave way to the renamed file, whose content is "y".
    EXPECT_EQ(content("data/y.doc"), "y");
    EXPECT_EQ(texts(), (std::vector<std::string>{win("data/y.doc") + " already exists.  Do you want to overwrite it?"}));
    // The combo still holds its text, so it is the Yes to overwriting that disables Reload here,
    // not an empty path.
    EXPECT_FALSE(Form1->ReloadAction->Enabled());
    EXPECT_TRUE(Form1->ZenroltAction->Enabled());
}

TEST_F(MainFormTest, HandlerFailuresShowTheirTexts) {
    // An error inside a handler shows its own failure box and the window goes on.
    Application->OnProcessMessages = [] { throw Exception("queue broken"); };
    Form1->ReloadAction->Execute();
    Application->OnProcessMessages = nullptr;
    Form1->Name = "Form]1";  // a section name that cannot be written
    // A change of size stores the form's coordinates under its name, and the bracket in that name
    // makes the write fail.
    Form1->SetWidth(600);
    EXPECT_EQ(texts(), (std::vector<std::string>{"ReloadActionExecute Failure\r\rqueue broken",
                                                 "StoreFormCoordinates Failure\r\rUnable to write to " +
                                                     win("Positions.Ini")}));
    // The mask leaves the icon bits alone, so the check does not depend on which buttons the box
    // has.
    for (const Box& b : boxes) EXPECT_EQ(b.type & MB_ICONMASK, MB_ICONINFORMATION);
}

}  // namespace

namespace {

using FolderDialogTest = ZenroltFormsTest;

// The dialog shares its INI keys with the main window: Dir1, Drive and DblSelect are read or
// written here under the same names.
TEST_F(FolderDialogTest, WouldPickAFolderAsTheFolderPanelDoes) {
    std::filesystem::create_directories(hostPath("pics/inner"));
    // Stored before Show, which takes the starting folder from this key.
    SetIniVal(iniLocalIniFile, iniViewPictures, iniDir1, win("pics"));
    FileDirDlg1->Show();
    EXPECT_EQ(FileDirDlg1->DirectoryListBox1->Directory(), win("pics"));
    EXPECT_FALSE(FileDirDlg1->ExpressSelect->Checked());
    EXPECT_FALSE(FileDirDlg1->ckDataBase->Visible());
    EXPECT_FALSE(FileDirDlg1->TreeView1->Visible());
    EXPECT_EQ(FileDirDlg1->StatusBar1->Panels(0)->Text(), "Select Directory ");
    EXPECT_EQ(ini("Zenrolt.ini", "View Pictures", "Select_All_Files"), "1");
    EXPECT_EQ(ini("Zenrolt.ini", "View Pictures", "FileFilter"), "0");
    EXPECT_EQ(FileDirDlg1->Left(), 0);

    TDirectoryListBox* list = FileDirDlg1->DirectoryListBox1;
    list->ItemIndex = list->Count() - 1;
    // A single click opens the folder because ExpressSelect is still unchecked. The box is turned
    // on after this step.
    list->Click();
    EXPECT_EQ(list->Directory(), win("pics/inner"));
    FileDirDlg1->ExpressSelect->Click();
    EXPECT_EQ(ini("Zenrolt.ini", "View Pictures", "DblSelect"), "1");
    FileDirDlg1->BitBtn1->Click();
    // OK leaves its result in DirMask as folder, separator and *.*, while Dir1 gets the bare
    // folder.
    EXPECT_EQ(FileDirDlg1->DirMask, win("pics/inner/") + "*.*");
    EXPECT_EQ(ini("Zenrolt.ini", "View Pictures", "Dir1"), win("pics/inner"));
    EXPECT_EQ(ini("Zenrolt.ini", "View Pictures", "Drive"), "c");

    // A resize stores the place and spreads OK and Cancel.
    FileDirDlg1->SetBounds(20, 30, 301, 347);
    // The width of 301 again, not the right edge, which would be 321 with Left at 20.
    EXPECT_EQ(ini("Positions.Ini", "FileDirDlg1", "WindowRight"), "301");
    EXPECT_EQ(FileDirDlg1->BitBtn1->Left(), 2);
    // The right edge of Cancel lies at 299 in a form 301 wide.
    EXPECT_EQ(FileDirDlg1->BitBtn2->Left() + FileDirDlg1->BitBtn2->Width(), 301 - 1 - 1);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
