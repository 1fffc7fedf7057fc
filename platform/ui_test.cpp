// Message boxes, cursors, dialogs and windows, seen through the UI event log.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/plat.h"
#include "platform/win32.h"

namespace {

// Copies the log, oldest event first, so that a test can compare it whole and the strings outlive
// a later clear.
std::vector<std::string> events() {
    std::vector<std::string> v;
    for (int i = 0; i < PlatUiEventCount(); ++i) v.push_back(PlatUiEvent(i));
    return v;
}

// Builds the form in which the log shows handles and types, so expected lines can name a window
// whose handle is not known beforehand.
std::string hex8(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

class platformUi : public ::testing::Test {
protected:
    // The log, the box handler and the registered resources outlive a single test, so each test
    // starts by emptying them.
    void SetUp() override {
        PlatUiEventsClear();
        PlatSetMessageBoxHandler(nullptr, nullptr);
        PlatClearResources(0);
    }
    void TearDown() override {
        // A handler's user pointer may refer to a local of the finished test, so it must be
        // dropped before another box is shown.
        PlatSetMessageBoxHandler(nullptr, nullptr);
        PlatClearResources(0);
        PlatSetFocusWindow(0);
        PlatSetActiveWindow(0);
    }
};

// A test's user: records every box and answers from a script.
struct ScriptedUser {
    // Used from the front, one per box. Once the script is empty, each further box is answered
    // IDOK.
    std::vector<int> answers;
    std::vector<std::string> seen;
    // Static because the handler is a plain function pointer; self is the ScriptedUser that was
    // passed along when the handler was set.
    static int answer(HWND, const char* text, const char* caption, UINT type, void* self) {
        auto* u = static_cast<ScriptedUser*>(self);
        // The type is written in decimal, so an MB_YESNO box reads "File Conflict: Replace? 4".
        u->seen.push_back(std::string(caption) + ": " + text + " " + std::to_string(type));
        int a = u->answers.empty() ? IDOK : u->answers.front();
        if (!u->answers.empty()) u->answers.erase(u->answers.begin());
        return a;
    }
};

// MB_DEFBUTTON2 and MB_DEFBUTTON3 pick the second and third button of the set: MB_ABORTRETRYIGNORE
// with the second gives IDRETRY.
TEST_F(platformUi, DefaultAnswerIsTheDefaultButton) {
    struct Case {
        UINT type;
        int answer;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONEXCLAMATION | MB_TASKMODAL, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first one
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_RETRYCANCEL, IDRETRY},
        {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, IDCONTINUE},
        {7, 0},  // no such button set
    };
    for (const Case& c : cases) EXPECT_EQ(PlatDefaultMessageBoxAnswer(c.type), c.answer) << c.type;
}

// SetUp has removed any handler, so the box goes to standard error as "caption: text" and gets its
// default answer.
TEST_F(platformUi, DefaultBoxWritesOneLineToStandardError) {
    ::testing::internal::CaptureStderr();
    int a = MessageBoxA(0, "CopyDIB: No dib present!", "QXNAVU16-32.DLL", MB_TASKMODAL | MB_ICONEXCLAMATION);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(a, IDOK);
    EXPECT_EQ(err, "QXNAVU16-32.DLL: CopyDIB: No dib present!\n");
    // The logged type is MB_TASKMODAL (0x2000) combined with MB_ICONEXCLAMATION (0x30).
    EXPECT_EQ(events(), std::vector<std::string>{"MessageBox QXNAVU16-32.DLL|CopyDIB: No dib present!|0x00002030"});

    ::testing::internal::CaptureStderr();
    // A null caption becomes "Error" and a null text is empty; the second button of Yes/No is
    // still the answer.
    EXPECT_EQ(MessageBoxA(0, nullptr, nullptr, MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: \n");
}

// Four beeps are logged, but the handler hears just the two made while it is set: logging does not
// depend on a handler.
TEST_F(platformUi, MessageBeepReachesTheBeepHandler) {
    struct Beeps {
        std::vector<UINT> types;
        static void heard(UINT type, void* user) { static_cast<Beeps*>(user)->types.push_back(type); }
    } beeps;
    EXPECT_TRUE(MessageBeep(MB_ICONINFORMATION));  // silent without a handler
    PlatSetMessageBeepHandler(&Beeps::heard, &beeps);
    EXPECT_TRUE(MessageBeep(1));
    EXPECT_TRUE(MessageBeep(0xFFFFFFFFu));
    // The handler holds a pointer to the local beeps, so it is taken out before that goes out of
    // scope. The beep after it shows that it is no longer called.
    PlatSetMessageBeepHandler(nullptr, nullptr);
    EXPECT_TRUE(MessageBeep(1));
    EXPECT_EQ(beeps.types, (std::vector<UINT>{1u, 0xFFFFFFFFu}));
    EXPECT_EQ(events(), (std::vector<std::string>{"MessageBeep 0x00000040", "MessageBeep 0x00000001",
                                                  "MessageBeep 0xFFFFFFFF", "MessageBeep 0x00000001"}));
}

TEST_F(platformUi, HandlerRecordsAndAnswersAsScripted) {
    // Two answers for three boxes: the third box gets the IDOK that answer() falls back on.
    ScriptedUser user{{IDNO, IDYES}, {}};
    PlatSetMessageBoxHandler(&ScriptedUser::answer, &user);
    EXPECT_EQ(MessageBoxA(0, "Replace?", "File Conflict", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBoxA(0, "Replace?", "File Conflict", MB_YESNO), IDYES);
    EXPECT_EQ(MessageBoxA(0, "Could not find String", "Error", MB_OK), IDOK);
    EXPECT_EQ(user.seen, (std::vector<std::string>{"File Conflict: Replace? 4", "File Conflict: Replace? 4",
                                                   "Error: Could not find String 0"}));
    EXPECT_EQ(PlatUiEventCount(), 3);
    EXPECT_STREQ(PlatUiEvent(2), "MessageBox Error|Could not find String|0x00000000");
    // One past the last event and a negative index both give null rather than an old or empty
    // text.
    EXPECT_EQ(PlatUiEvent(3), nullptr);
    EXPECT_EQ(PlatUiEvent(-1), nullptr);

    // a bad owner or button set shows nothing
    EXPECT_EQ(MessageBoxA(0x12345678u, "x", "y", MB_OK), 0);
    // The low four bits choose the button set, and 9 lies beyond the last one, 6. The handler is
    // not asked, so seen stays at three.
    EXPECT_EQ(MessageBoxA(0, "x", "y", 9), 0);
    EXPECT_EQ(user.seen.size(), 3u);
    HWND owner = PlatCreateWindow("main");
    // The same call with a live window as owner goes through, which shows that the owner check
    // refused the earlier one.
    EXPECT_EQ(MessageBoxA(owner, "x", "y", MB_OK), IDOK);
    DestroyWindow(owner);
}

// The loop and the final SetCursor make 65537 events. The count stays at 65536, so the oldest was
// dropped and index 0 is the second one made.
TEST_F(platformUi, EventLogKeepsTheLatestEvents) {
    HCURSOR wait = LoadCursorA(0, IDC_WAIT);
    for (int i = 0; i < 65536; ++i) SetCursor(wait);
    SetCursor(0);
    EXPECT_EQ(PlatUiEventCount(), 65536);
    EXPECT_STREQ(PlatUiEvent(65535), "SetCursor none");
    EXPECT_STREQ(PlatUiEvent(0), "SetCursor IDC_WAIT");
    PlatUiEventsClear();
    EXPECT_EQ(PlatUiEventCount(), 0);
}

TEST_F(platformUi, WaitCursorAndBack) {
    HCURSOR wait = LoadCursorA(0, IDC_WAIT);
    HCURSOR arrow = LoadCursorA(0, IDC_ARROW);
    ASSERT_NE(wait, 0u);
    ASSERT_NE(arrow, 0u);
    EXPECT_NE(wait, arrow);
    EXPECT_EQ(LoadCursorA(0, IDC_WAIT), wait) << "system cursors are shared";

    // SetCursor returns the cursor before it, which may be left from an earlier test. Setting the
    // arrow first and then clearing the log gives a known start.
    SetCursor(arrow);
    PlatUiEventsClear();
    EXPECT_EQ(SetCursor(wait), arrow);
    EXPECT_EQ(SetCursor(arrow), wait);
    EXPECT_EQ(SetCursor(0), arrow);
    EXPECT_EQ(SetCursor(arrow), 0u);
    EXPECT_EQ(events(),
              (std::vector<std::string>{"SetCursor IDC_WAIT", "SetCursor IDC_ARROW", "SetCursor none", "SetCursor IDC_ARROW"}));

    EXPECT_EQ(LoadCursorA(0, MAKEINTRESOURCEA(1)), 0u);
    EXPECT_EQ(LoadCursorA(PlatHostModule(), IDC_WAIT), 0u) << "no module carries cursors";
    // The text "IDC_WAIT" is a name in memory, not the small integer of the same-named macro, so
    // no cursor is found.
    EXPECT_EQ(LoadCursorA(0, "IDC_WAIT"), 0u);
    // A live handle of the wrong kind: SetCursor must refuse it by type, not merely because the
    // handle is unknown.
    HGLOBAL notACursor = GlobalAlloc(GHND, 4);
    EXPECT_EQ(SetCursor(notACursor), 0u);
    EXPECT_EQ(PlatUiEventCount(), 4) << "a bad cursor changes nothing";
    // Returning the arrow proves that it was still the current cursor after the refused call.
    EXPECT_EQ(SetCursor(arrow), arrow);
    GlobalFree(notACursor);
}

// The colour reduction's progress dialog: resource 100 with controls 101..103.
struct DialogLog {
    std::vector<std::string> messages;
};
// Tells recordingProc where to write. It is used without a null check, so it must be set before a
// dialog with that procedure is created and stay set until the dialog is destroyed.
DialogLog* gDialogLog = nullptr;

// Filling the controls during WM_INITDIALOG means their texts are there when CreateDialogParamA
// returns, and their events follow the "CreateDialog" line in the log.
INT_PTR CALLBACK recordingProc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        gDialogLog->messages.push_back("init " + std::to_string(lParam));
        SetDlgItemTextA(dialog, 101, "1.4");
        SetDlgItemInt(dialog, 102, 0, FALSE);
        return TRUE;
    }
    if (message == WM_DESTROY) gDialogLog->messages.push_back("destroy");
    return FALSE;
}

TEST_F(platformUi, ProgressDialogFromTheHost) {
    DialogLog log;
    gDialogLog = &log;
    // The procedure is not run for this failed attempt either: the messages checked later start
    // with "init 42", not "init 0".
    EXPECT_EQ(CreateDialogParamA(0, MAKEINTRESOURCEA(100), 0, recordingProc, 0), 0u)
        << "without the host's template there is no dialog";
    EXPECT_EQ(PlatUiEventCount(), 0);

    // These ids are the controls the dialog will have; setting 104, which is not listed, fails
    // below.
    const int controls[] = {101, 102, 103};
    ASSERT_TRUE(PlatRegisterDialog(0, MAKEINTRESOURCEA(100), controls, 3));
    HWND focus = PlatCreateWindow("main");
    PlatSetFocusWindow(focus);
    HWND dlg = CreateDialogParamA(0, MAKEINTRESOURCEA(100), GetFocus(), recordingProc, 42);
    ASSERT_NE(dlg, 0u);
    EXPECT_TRUE(IsWindow(dlg));
    EXPECT_TRUE(SetDlgItemInt(dlg, 102, 57, FALSE));
    EXPECT_TRUE(SetDlgItemTextA(dlg, 103, "Schritt 2 von 4: Farbtabelle bestimmen"));
    // The value travels as unsigned 0xFFFFFFFD, and the final TRUE has it written as "-3".
    EXPECT_TRUE(SetDlgItemInt(dlg, 102, static_cast<UINT>(-3), TRUE));
    EXPECT_FALSE(SetDlgItemTextA(dlg, 104, "no such control"));
    EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);

    // Room for seven characters and the zero, so "Schritt 2 von 4..." is cut to exactly "Schritt".
    char text[8];
    EXPECT_EQ(GetDlgItemTextA(dlg, 101, text, sizeof text), 3u);
    EXPECT_STREQ(text, "1.4");
    EXPECT_EQ(GetDlgItemTextA(dlg, 103, text, sizeof text), 7u);  // truncated
    EXPECT_STREQ(text, "Schritt");
    EXPECT_EQ(GetDlgItemTextA(dlg, 102, text, sizeof text), 2u);
    EXPECT_STREQ(text, "-3");

    EXPECT_TRUE(DestroyWindow(dlg));
    EXPECT_FALSE(IsWindow(dlg));
    // The handle is stale by now. The second attempt fails and sends no further WM_DESTROY, as the
    // single "destroy" in the messages shows.
    EXPECT_FALSE(DestroyWindow(dlg));
    EXPECT_FALSE(SetDlgItemTextA(dlg, 101, "x"));
    EXPECT_EQ(log.messages, (std::vector<std::string>{"init 42", "destroy"}));
    // The failed calls, on control 104 and on the destroyed dialog, leave no line here, nor do the
    // reads of control texts.
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "CreateDialog 100 owner=" + hex8(focus),
                            "SetDlgItemText 101 1.4",
                            "SetDlgItemInt 102 0",
                            "SetDlgItemInt 102 57",
                            "SetDlgItemText 103 Schritt 2 von 4: Farbtabelle bestimmen",
                            "SetDlgItemInt 102 -3",
                            "DestroyWindow " + hex8(dlg),
                        }));
    DestroyWindow(focus);
    gDialogLog = nullptr;
}

// Registered as "Progress", asked for as "progress" and logged as "PROGRESS": names match without
// case. The template belongs to lib, so asking module 0 finds nothing.
TEST_F(platformUi, DialogsByNameOfALibrary) {
    HMODULE lib = PlatRegisterModule("DLGLIB.DLL");
    ASSERT_TRUE(PlatRegisterDialog(lib, "Progress", nullptr, 0));
    EXPECT_EQ(CreateDialogParamA(0, "PROGRESS", 0, nullptr, 0), 0u) << "not the host's";
    HWND dlg = CreateDialogParamA(lib, "progress", 0, nullptr, 0);
    ASSERT_NE(dlg, 0u);
    EXPECT_EQ(events().back(), "CreateDialog PROGRESS owner=0x00000000");
    EXPECT_EQ(CreateDialogParamA(lib, "progress", 0x7777u, nullptr, 0), 0u) << "a bad owner";
    DestroyWindow(dlg);
    PlatUnregisterModule(lib);
}

// Destroys the dialog from within its own creation, so its handle is already dead when
// CreateDialogParamA is about to return.
INT_PTR CALLBACK quitAtOnce(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) DestroyWindow(dialog);
    return FALSE;
}

// The caller must get 0 here, since any other value would be a handle to a window that no longer
// exists.
TEST_F(platformUi, DialogThatEndsWhileStartingIsNone) {
    ASSERT_TRUE(PlatRegisterDialog(0, MAKEINTRESOURCEA(100), nullptr, 0));
    EXPECT_EQ(CreateDialogParamA(0, MAKEINTRESOURCEA(100), 0, quitAtOnce, 0), 0u);
}

TEST_F(platformUi, DestroyingAnOwnerDestroysWhatItOwns) {
    const int controls[] = {101};
    ASSERT_TRUE(PlatRegisterDialog(0, MAKEINTRESOURCEA(100), controls, 1));
    HWND main = PlatCreateWindow("main");
    HWND dlg = CreateDialogParamA(0, MAKEINTRESOURCEA(100), main, nullptr, 0);
    // Owned by dlg, which main owns, so the chain is three deep and destroying main has to reach
    // inner through dlg.
    HWND inner = CreateDialogParamA(0, MAKEINTRESOURCEA(100), dlg, nullptr, 0);
    PlatSetActiveWindow(main);
    PlatSetFocusWindow(dlg);
    EXPECT_EQ(GetActiveWindow(), main);
    PlatUiEventsClear();
    EXPECT_TRUE(DestroyWindow(main));
    EXPECT_FALSE(IsWindow(dlg));
    EXPECT_FALSE(IsWindow(inner));
    // Owned windows go first, innermost to outermost, so an owner outlives what it owns.
    EXPECT_EQ(events(), (std::vector<std::string>{"DestroyWindow " + hex8(inner), "DestroyWindow " + hex8(dlg),
                                                  "DestroyWindow " + hex8(main)}));
    // Focus was on dlg and main was active; both are reset so that neither call returns a dead
    // handle.
    EXPECT_EQ(GetFocus(), 0u);
    EXPECT_EQ(GetActiveWindow(), 0u);
}

// The desktop keeps one handle across calls and refuses to be destroyed, unlike windows made by
// PlatCreateWindow.
TEST_F(platformUi, DesktopAndPlainWindows) {
    HWND desk = GetDesktopWindow();
    EXPECT_NE(desk, 0u);
    EXPECT_EQ(GetDesktopWindow(), desk);
    EXPECT_TRUE(IsWindow(desk));
    EXPECT_FALSE(DestroyWindow(desk));
    EXPECT_TRUE(IsWindow(desk));

    EXPECT_FALSE(IsWindow(0));
    // A live memory block's handle stands in for a window. The window calls must reject it by
    // kind, and GlobalSize afterwards shows that DestroyWindow did not free the block.
    HGLOBAL block = GlobalAlloc(GHND, 4);
    EXPECT_FALSE(IsWindow(block));
    PlatSetFocusWindow(block);  // not a window: ignored
    EXPECT_EQ(GetFocus(), 0u);
    EXPECT_FALSE(DestroyWindow(block));
    EXPECT_EQ(GlobalSize(block), 4u);
    GlobalFree(block);
    EXPECT_FALSE(SetDlgItemInt(PlatCreateWindow("plain"), 1, 1, FALSE)) << "a plain window has no controls";
}

}  // namespace
