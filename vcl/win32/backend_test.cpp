// The class library's Windows backend on a display (under Wine, xvfb-run):
// each control's window takes the control's place, texts and state, and the
// user's actions on the windows reach the controls' events.
#include <gtest/gtest.h>

#include "vcl/dialogs.h"
#include "vcl/filectrl.h"
#include "vcl/menus.h"
#include "vcl/stdctrls.h"
#include "vcl/win32_peers.h"

#include <commctrl.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

HWND windowOf(TControl* c) {
    auto* peer = dynamic_cast<vcl_win32::Peer*>(c->Peer);
    return peer ? peer->hwnd() : nullptr;
}

std::string textOf(HWND hwnd) {
    char buf[256] = "";
    GetWindowTextA(hwnd, buf, sizeof buf);
    return buf;
}

// Lets the windows handle what is queued (a long list is filled at most
// five times a second, on a timer).
void settle() {
    for (int i = 0; i < 15; ++i) {
        Application->ProcessMessages();
        Sleep(20);
    }
}

class BackendTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (Application->Headless()) Application->Initialize();
    }
    void SetUp() override {
        form = new TForm(nullptr);
        form->Name = "TestForm";
        form->SetCaption("Backend Test");
        form->Constraints.MinWidth = 200;
        form->Constraints.MinHeight = 150;
        menu = new TMainMenu(form);
        form->Menu = menu;
        top = new TMenuItem(form);
        top->SetCaption("&Tools");
        menu->Items->Add(top);
        action = new TAction(form);
        action->SetCaption("&Run");
        action->OnExecute = [this](TObject*) { ++runs; };
        item = new TMenuItem(form);
        item->SetAction(action);
        top->Add(item);
        form->SetBounds(50, 60, 400, 300);
    }
    void TearDown() override { delete form; }
    HWND shown() {
        form->Show();
        settle();
        return windowOf(form);
    }

    TForm* form = nullptr;
    TMainMenu* menu = nullptr;
    TMenuItem* top = nullptr;
    TMenuItem* item = nullptr;
    TAction* action = nullptr;
    int runs = 0;
};

TEST_F(BackendTest, TheFormWindowHasTheFormsClientAreaUnderItsMenuAndFollowsTheUser) {
    int resized = 0;
    form->OnResize = [&](TObject*) { ++resized; };
    HWND hwnd = shown();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_EQ(textOf(hwnd), "Backend Test");
    RECT wr{}, cr{};
    GetWindowRect(hwnd, &wr);
    GetClientRect(hwnd, &cr);
    EXPECT_EQ(wr.left, 50);
    EXPECT_EQ(wr.top, 60);
    EXPECT_EQ(cr.right, 400);
    EXPECT_EQ(cr.bottom, 300 - TCustomForm::kMenuBarHeight);

    // The user makes the window 40 wider and moves it: the form follows.
    resized = 0;
    SetWindowPos(hwnd, nullptr, 70, 80, wr.right - wr.left + 40, wr.bottom - wr.top, SWP_NOZORDER);
    EXPECT_EQ(form->Left(), 70);
    EXPECT_EQ(form->Top(), 80);
    EXPECT_EQ(form->Width(), 440);
    EXPECT_EQ(form->Height(), 300);
    EXPECT_GE(resized, 1);

    // The smallest window the user can make holds the form's smallest size.
    MINMAXINFO info{};
    SendMessageA(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    RECT small{0, 0, 200, 150 - TCustomForm::kMenuBarHeight};
    AdjustWindowRectEx(&small, static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)), TRUE,
                       static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE)));
    EXPECT_EQ(info.ptMinTrackSize.x, small.right - small.left);
    EXPECT_EQ(info.ptMinTrackSize.y, small.bottom - small.top);

    // Closing the window asks the form, which hides by default.
    bool asked = false;
    form->OnClose = [&](TObject*, TCloseAction&) { asked = true; };
    SendMessageA(hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(form->Visible());
    EXPECT_FALSE(IsWindowVisible(hwnd));
}

TEST_F(BackendTest, MenuItemsFollowTheirActionAndRunIt) {
    HWND hwnd = shown();
    HMENU bar = GetMenu(hwnd);
    ASSERT_NE(bar, nullptr);
    HMENU tools = GetSubMenu(bar, 0);
    ASSERT_NE(tools, nullptr);
    char caption[64] = "";
    GetMenuStringA(bar, 0, caption, sizeof caption, MF_BYPOSITION);
    EXPECT_STREQ(caption, "&Tools");
    GetMenuStringA(tools, 0, caption, sizeof caption, MF_BYPOSITION);
    EXPECT_STREQ(caption, "&Run");
    const UINT id = GetMenuItemID(tools, 0);

    action->SetEnabled(false);
    EXPECT_TRUE(GetMenuState(tools, 0, MF_BYPOSITION) & MF_GRAYED);
    SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    EXPECT_EQ(runs, 0) << "a disabled action ran";
    action->SetEnabled(true);
    EXPECT_FALSE(GetMenuState(tools, 0, MF_BYPOSITION) & MF_GRAYED);
    SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    EXPECT_EQ(runs, 1);
}

// The user of a menu opened while a handler is at work, on a thread of its
// own: keys posted as the system queues them, each step awaited (at most
// 8 s), the failed step named.
class MenuUser {
public:
    struct Step {
        const char* what;
        std::function<void()> act;
        std::function<bool()> until;
    };
    MenuUser(HWND form, std::vector<Step> steps) : form_(form), steps_(std::move(steps)) {}
    // The step that failed, or null; every step ran when done() turned true.
    const char* failed = nullptr;
    volatile LONG done = 0;
    volatile LONG work = 0;  // the handler's steps

    static DWORD WINAPI run(void* p) {
        auto* u = static_cast<MenuUser*>(p);
        for (const Step& s : u->steps_) {
            if (s.act) s.act();
            if (!wait(s.until, 8000)) {
                u->failed = s.what;
                break;
            }
        }
        InterlockedExchange(&u->done, 1);
        // A handler held in a menu loop is let go: Escape closes a popup,
        // then the bar.
        if (u->failed)
            for (int i = 0; i < 2; ++i) PostMessageA(u->form_, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
        return 0;
    }
    template <class F>
    static bool wait(F condition, DWORD ms) {
        const DWORD start = GetTickCount();
        while (!condition()) {
            if (GetTickCount() - start > ms) return false;
            Sleep(10);
        }
        return true;
    }

private:
    HWND form_;
    std::vector<Step> steps_;
};

BOOL CALLBACK findPopupMenu(HWND hwnd, LPARAM found) {
    char name[16] = "";
    if (IsWindowVisible(hwnd) && GetClassNameA(hwnd, name, sizeof name) && std::string(name) == "#32768")
        *reinterpret_cast<bool*>(found) = true;
    return TRUE;
}

// A handler at work lets the queue run while the user opens a menu: once
// the popup is closed with Escape (or Alt alone highlights the bar), the
// bar stays highlighted and the work goes on, and the keys of a
// highlighted bar keep working.
TEST_F(BackendTest, WorkGoesOnWhileTheMenuBarIsHighlighted) {
    auto* help = new TMenuItem(form);
    help->SetCaption("&Help");
    menu->Items->Add(help);
    auto* about = new TMenuItem(form);
    about->SetCaption("&About");
    help->Add(about);
    HWND hwnd = shown();
    ASSERT_NE(hwnd, nullptr);
    SetForegroundWindow(hwnd);
    settle();
    const DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
    auto popup = [thread] {
        bool found = false;
        EnumThreadWindows(thread, findPopupMenu, reinterpret_cast<LPARAM>(&found));
        return found;
    };
    auto lit = [hwnd](int item) { return (GetMenuState(GetMenu(hwnd), static_cast<UINT>(item), MF_BYPOSITION) & MF_HILITE) != 0; };
    auto post = [hwnd](UINT msg, WPARAM key, LPARAM lParam) { return [=] { PostMessageA(hwnd, msg, key, lParam); }; };
    MenuUser* user = nullptr;
    LONG mark = 0;
    auto goesOn = [&] { return [&] { return user->work > mark + 50; }; };
    auto marked = [&](std::function<void()> act) {
        return [&, act] {
            mark = user->work;
            if (act) act();
        };
    };
    const LPARAM escape = 0x00010001, down = 0x01500001, right = 0x014D0001;
    std::vector<MenuUser::Step> steps{
        {"the work runs", nullptr, [&] { return user->work > 0; }},
        {"Alt+T opens Tools", post(WM_SYSCHAR, 't', 0x20140001), popup},
        {"Escape closes it, Tools stays lit", post(WM_KEYDOWN, VK_ESCAPE, escape), [&] { return !popup() && lit(0); }},
        {"the work goes on", marked(nullptr), goesOn()},
        {"Tools is still lit", nullptr, [&] { return lit(0); }},
        {"Down opens Tools again", post(WM_KEYDOWN, VK_DOWN, down), popup},
        {"Escape closes it again", post(WM_KEYDOWN, VK_ESCAPE, escape), [&] { return !popup() && lit(0); }},
        {"Right lights Help", post(WM_KEYDOWN, VK_RIGHT, right), [&] { return lit(1) && !lit(0); }},
        {"the work goes on under Help", marked(nullptr), goesOn()},
        {"Escape drops the highlight", post(WM_KEYDOWN, VK_ESCAPE, escape), [&] { return !lit(0) && !lit(1); }},
        {"Alt alone lights Tools", [&] {
             PostMessageA(hwnd, WM_SYSKEYDOWN, VK_MENU, 0x20380001);
             PostMessageA(hwnd, WM_SYSKEYUP, VK_MENU, 0xC0380001);
         }, [&] { return lit(0) && !popup(); }},
        {"the work goes on under Tools", marked(nullptr), goesOn()},
        {"Escape drops it", post(WM_KEYDOWN, VK_ESCAPE, escape), [&] { return !lit(0); }},
    };
    MenuUser u(hwnd, steps);
    user = &u;
    HANDLE h = CreateThread(nullptr, 0, MenuUser::run, &u, 0, nullptr);
    ASSERT_NE(h, nullptr);
    const DWORD start = GetTickCount();
    while (!u.done && GetTickCount() - start < 90000) {
        Application->ProcessMessages();
        InterlockedIncrement(&u.work);
        Sleep(1);
    }
    // A popup left open by a failed step is closed.
    if (popup()) PostMessageA(hwnd, WM_KEYDOWN, VK_ESCAPE, escape);
    EndMenu();
    settle();
    WaitForSingleObject(h, 30000);
    CloseHandle(h);
    EXPECT_TRUE(u.done);
    EXPECT_TRUE(u.failed == nullptr) << "failed: " << u.failed;
    EXPECT_EQ(runs, 0);
}

TEST_F(BackendTest, ControlsShowTheirStateAndHandTheUsersActionsBack) {
    auto* panel = new TPanel(form);
    panel->SetParent(form);
    panel->SetAlign(alClient);
    auto* list = new TListBox(form);
    list->MultiSelect = true;
    list->SetSorted(true);
    list->SetParent(panel);
    list->SetBounds(10, 10, 150, 100);
    auto* check = new TCheckBox(form);
    check->SetCaption("Include Sub Directories");
    check->SetParent(panel);
    check->SetBounds(10, 120, 180, 20);
    int clicks = 0;
    check->OnClick = [&](TObject*) { ++clicks; };
    auto* combo = new TComboBox(form);
    combo->SetParent(panel);
    combo->SetBounds(200, 10, 150, 21);
    int changes = 0;
    combo->OnChange = [&](TObject*) { ++changes; };
    auto* button = new TBitBtn(form);
    button->SetParent(panel);
    button->SetBounds(200, 120, 100, 25);
    button->SetAction(action);
    auto* status = new TStatusBar(form);
    status->SetParent(form);
    status->AddPanel(150)->SetText("Files Found: 3");
    status->AddPanel(100)->SetText("Make Selection");
    HWND hwnd = shown();
    ASSERT_NE(hwnd, nullptr);

    // Places relative to the parent's window.
    RECT r{};
    GetWindowRect(windowOf(check), &r);
    MapWindowPoints(nullptr, windowOf(panel), reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 120);
    EXPECT_EQ(r.right - r.left, 180);

    // The list's lines in the list's order, however many handlers added.
    list->Items.Add("b.jpg.txt");
    list->Items.Add("A.jpg.txt");
    list->Items.Add("c & d.jpg.txt");
    settle();
    HWND lw = windowOf(list);
    ASSERT_EQ(SendMessageA(lw, LB_GETCOUNT, 0, 0), 3);
    char line[64] = "";
    SendMessageA(lw, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(line));
    EXPECT_STREQ(line, "A.jpg.txt");
    SendMessageA(lw, LB_GETTEXT, 2, reinterpret_cast<LPARAM>(line));
    EXPECT_STREQ(line, "c & d.jpg.txt");
    list->Items.Clear();
    settle();
    EXPECT_EQ(SendMessageA(lw, LB_GETCOUNT, 0, 0), 0);

    // A check box set by code and clicked by the user.
    check->SetChecked(true);
    EXPECT_EQ(SendMessageA(windowOf(check), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(textOf(windowOf(check)), "Include Sub Directories");
    SendMessageA(windowOf(check), BM_CLICK, 0, 0);
    EXPECT_FALSE(check->Checked());
    EXPECT_EQ(SendMessageA(windowOf(check), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(clicks, 2);

    // The combo: text set by code fires nothing; the user's typing does.
    combo->Items.Add("C:\\data\\");
    combo->SetText("C:\\data\\");
    EXPECT_EQ(textOf(windowOf(combo)), "C:\\data\\");
    EXPECT_EQ(changes, 0);
    SetWindowTextA(windowOf(combo), "C:\\other");
    SendMessageA(windowOf(panel), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(windowOf(combo)), CBN_EDITCHANGE),
                 reinterpret_cast<LPARAM>(windowOf(combo)));
    EXPECT_EQ(combo->Text(), "C:\\other");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(SendMessageA(windowOf(combo), CB_GETCOUNT, 0, 0), 1);

    // A button follows its action's caption and state and runs it.
    EXPECT_EQ(textOf(windowOf(button)), "&Run");
    action->SetEnabled(false);
    EXPECT_FALSE(IsWindowEnabled(windowOf(button)));
    action->SetEnabled(true);
    EXPECT_TRUE(IsWindowEnabled(windowOf(button)));
    SendMessageA(windowOf(button), BM_CLICK, 0, 0);
    EXPECT_EQ(runs, 1);

    // The status bar's panels and texts (a '&' shown as itself).
    HWND sw = windowOf(status);
    EXPECT_EQ(SendMessageA(sw, SB_GETPARTS, 0, 0), 2);
    char text[64] = "";
    SendMessageA(sw, SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "Files Found: 3");
    status->Panels(1)->SetText("Select Directory");
    SendMessageA(sw, SB_GETTEXTA, 1, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "Select Directory");

    // Hidden with its panel.
    panel->Hide();
    EXPECT_FALSE(IsWindowVisible(windowOf(check)));
}

TEST_F(BackendTest, DraggingTheSplitterSizesTheControlBeforeIt) {
    auto* left = new TPanel(form);
    left->SetParent(form);
    left->SetBounds(0, 0, 100, 100);
    left->SetAlign(alLeft);
    auto* splitter = new TSplitter(form);
    splitter->SetParent(form);
    splitter->SetBounds(100, 0, 10, 100);
    int moved = 0;
    splitter->OnMoved = [&](TObject*) { ++moved; };
    auto* rest = new TPanel(form);
    rest->SetParent(form);
    rest->SetAlign(alClient);
    ASSERT_NE(shown(), nullptr);
    HWND sw = windowOf(splitter);
    // Taken 2 pixels into the splitter, dropped 50 pixels further right.
    SendMessageA(sw, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 10));
    SendMessageA(sw, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(52, 10));
    EXPECT_EQ(moved, 0);
    SendMessageA(sw, WM_LBUTTONUP, 0, MAKELPARAM(52, 10));
    EXPECT_EQ(left->Width(), 150);
    EXPECT_EQ(splitter->Left(), 150);
    EXPECT_EQ(rest->Left(), 160);
    EXPECT_EQ(moved, 1);
    RECT r{};
    GetWindowRect(windowOf(rest), &r);
    MapWindowPoints(nullptr, windowOf(form), reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, 160);
}

// The form's painting shows through a panel of the face colour; a filled
// panel shows its colour.
TEST_F(BackendTest, TheFormsPaintingShowsThroughPanelsWithoutAColourOfTheirOwn) {
    TBitmap red;
    red.SetSize(8, 8, 0x0000FF);
    form->OnPaint = [&](TObject*) {
        for (int y = 0; y < form->Height(); y += 8)
            for (int x = 0; x < form->Width(); x += 8) form->Canvas()->Draw(x, y, &red);
    };
    auto* clear = new TPanel(form);
    clear->SetParent(form);
    clear->SetBounds(20, 20, 100, 100);
    auto* blue = new TPanel(form);
    blue->Color = clBlue;
    blue->SetParent(form);
    blue->SetBounds(200, 20, 100, 100);
    HWND hwnd = shown();
    ASSERT_NE(hwnd, nullptr);
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    settle();
    auto pixel = [](HWND w, int x, int y) {
        HDC dc = GetDC(w);
        COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(w, dc);
        return c;
    };
    EXPECT_EQ(pixel(hwnd, 150, 150), RGB(255, 0, 0));
    EXPECT_EQ(pixel(windowOf(clear), 50, 50), RGB(255, 0, 0));
    EXPECT_EQ(pixel(windowOf(blue), 50, 50), RGB(0, 0, 255));
    EXPECT_GT(form->Canvas()->DrawCount(), 0);
}

// The keys of a form as in a dialog, sent as the system queues them.
TEST_F(BackendTest, TabMovesInReadingOrderAndAltLetterPressesTheButton) {
    // Made in another order than they stand on the form.
    auto* bottom = new TPanel(form);
    bottom->SetParent(form);
    bottom->SetHeight(40);
    bottom->SetAlign(alBottom);
    auto* load = new TBitBtn(form);
    load->Kind = bkOK;
    load->SetCaption("Load");
    load->SetParent(bottom);
    load->SetBounds(100, 5, 100, 25);
    int loads = 0;
    load->OnClick = [&](TObject*) { ++loads; };
    auto* reload = new TBitBtn(form);
    reload->SetParent(bottom);
    reload->SetBounds(0, 5, 90, 25);
    reload->SetAction(action);
    auto* top = new TPanel(form);
    top->SetParent(form);
    top->SetHeight(34);
    top->SetAlign(alTop);
    auto* folder = new TSpeedButton(form);
    folder->SetParent(top);
    folder->SetWidth(25);
    folder->SetAlign(alRight);
    auto* combo = new TComboBox(form);
    combo->SetParent(top);
    combo->SetAlign(alClient);
    auto* hidden = new TCheckBox(form);
    hidden->SetCaption("Hidden");
    hidden->SetParent(form);
    hidden->SetVisible(false);
    auto* list = new TListBox(form);
    list->SetParent(form);
    list->SetAlign(alClient);
    HWND hwnd = shown();
    ASSERT_NE(hwnd, nullptr);
    SetForegroundWindow(hwnd);
    settle();

    auto focused = [&]() -> TControl* {
        HWND f = GetFocus();
        for (TControl* c : std::initializer_list<TControl*>{combo, folder, list, reload, load})
            if (windowOf(c) == f || IsChild(windowOf(c), f)) return c;
        return nullptr;
    };
    auto key = [&](UINT msg, WPARAM wParam, LPARAM lParam) {
        PostMessageA(GetFocus() ? GetFocus() : hwnd, msg, wParam, lParam);
        settle();
    };
    auto shift = [](bool down) {
        BYTE keys[256];
        GetKeyboardState(keys);
        keys[VK_SHIFT] = down ? 0x80 : 0;
        SetKeyboardState(keys);
    };
    // The first control has the focus; the hidden one is passed over.
    EXPECT_EQ(focused(), combo);
    const std::vector<TControl*> order{folder, list, reload, load, combo};
    for (TControl* next : order) {
        key(WM_KEYDOWN, VK_TAB, 0x000F0001);
        EXPECT_EQ(focused(), next) << next->Name;
    }
    shift(true);
    key(WM_KEYDOWN, VK_TAB, 0x000F0001);
    shift(false);
    EXPECT_EQ(focused(), load);

    // Alt+L presses Load, its caption given the first letter's key; Alt+R
    // the action's button.
    EXPECT_EQ(textOf(windowOf(load)), "&Load");
    key(WM_SYSCHAR, 'l', 0x20260001);
    EXPECT_EQ(loads, 1);
    key(WM_SYSCHAR, 'r', 0x20130001);
    EXPECT_EQ(runs, 1);

    // In the combo a plain letter is text; a box taken and given back keeps
    // the focus where it was.
    vcl_win32::FocusControl(windowOf(combo));
    EXPECT_EQ(focused(), combo);
    key(WM_CHAR, 'l', 0x00260001);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(combo->Text(), "l");
    SendMessageA(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
    SetFocus(hwnd);
    SendMessageA(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(focused(), combo);

    // Enter presses the focused push button, drawn by the system or with a
    // glyph, and nothing else.
    struct {
        TControl* focus;
        int loads, runs;
    } enters[] = {{load, 2, 1}, {reload, 2, 2}, {list, 2, 2}, {combo, 2, 2}};
    for (const auto& e : enters) {
        vcl_win32::FocusControl(windowOf(e.focus));
        ASSERT_EQ(focused(), e.focus);
        key(WM_KEYDOWN, VK_RETURN, 0x001C0001);
        key(WM_KEYUP, VK_RETURN, 0xC01C0001);
        EXPECT_EQ(loads, e.loads) << e.focus->Name;
        EXPECT_EQ(runs, e.runs) << e.focus->Name;
    }
}

// The OK kind's check mark and the speed button's folder, drawn from the
// program's own glyphs; greyed when the button is disabled.
TEST_F(BackendTest, ButtonsWithAGlyphShowIt) {
    auto* ok = new TBitBtn(form);
    ok->Kind = bkOK;
    ok->SetCaption("Load");
    ok->SetParent(form);
    ok->SetBounds(10, 10, 100, 25);
    auto* folder = new TSpeedButton(form);
    folder->SetParent(form);
    folder->SetBounds(150, 10, 25, 25);
    HWND hwnd = shown();
    ASSERT_NE(hwnd, nullptr);
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    settle();
    auto count = [](HWND w, COLORREF colour) {
        RECT r{};
        GetClientRect(w, &r);
        HDC dc = GetDC(w);
        int n = 0;
        for (int y = 0; y < r.bottom; ++y)
            for (int x = 0; x < r.right; ++x) n += GetPixel(dc, x, y) == colour;
        ReleaseDC(w, dc);
        return n;
    };
    EXPECT_GT(count(windowOf(ok), RGB(0, 128, 0)), 10) << "no check mark";
    EXPECT_GT(count(windowOf(folder), RGB(255, 255, 0)), 10) << "no folder";
    EXPECT_EQ(textOf(windowOf(folder)), "");
    ok->SetEnabled(false);
    RedrawWindow(windowOf(ok), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    settle();
    EXPECT_EQ(count(windowOf(ok), RGB(0, 128, 0)), 0) << "the disabled button keeps its colours";
}

// The system's box for a text with a word longer than the screen is wide
// (a path past MAX_PATH): the word is broken, and the box fits the screen.
struct SeenBox {
    RECT rect{};
    bool found = false;
};

DWORD WINAPI watchBox(LPVOID p) {
    auto* seen = static_cast<SeenBox*>(p);
    for (int i = 0; i < 300 && !seen->found; ++i) {
        HWND box = FindWindowA("#32770", "Information");
        if (box && IsWindowVisible(box)) {
            GetWindowRect(box, &seen->rect);
            seen->found = true;
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
        Sleep(50);
    }
    return 0;
}

TEST_F(BackendTest, AMessageBoxWithALongPathFitsTheScreen) {
    const std::string path = "C:\\" + std::string(120, 'a') + "\\" + std::string(120, 'b') + "\\" + std::string(60, 'c');
    SeenBox seen;
    HANDLE watcher = CreateThread(nullptr, 0, watchBox, &seen, 0, nullptr);
    ASSERT_NE(watcher, nullptr);
    MessageDlg("GetCurrentDir Failure\r\rCannot search \"" + path + "\\*.*\": The filename or extension is too long.",
               mtInformation, mbOK, 0);
    WaitForSingleObject(watcher, 20000);
    CloseHandle(watcher);
    ASSERT_TRUE(seen.found) << "no box";
    EXPECT_GE(seen.rect.left, 0);
    EXPECT_LE(seen.rect.right, GetSystemMetrics(SM_CXSCREEN)) << "the box is " << seen.rect.right - seen.rect.left << " wide";
    // Only the text as shown is broken: what the program reports is whole.
    EXPECT_EQ(CurrentBackend()->BoxText("a b\r\rc"), "a b\r\rc");
}

// Answers every "Information" box with OK until told to stop, keeping
// their texts in turn.
struct AnsweredBoxes {
    std::vector<std::string> texts;
    volatile LONG stop = 0;
    CRITICAL_SECTION lock;
    AnsweredBoxes() { InitializeCriticalSection(&lock); }
    ~AnsweredBoxes() { DeleteCriticalSection(&lock); }
    size_t count() {
        EnterCriticalSection(&lock);
        const size_t n = texts.size();
        LeaveCriticalSection(&lock);
        return n;
    }
};

DWORD WINAPI answerBoxes(LPVOID p) {
    auto* boxes = static_cast<AnsweredBoxes*>(p);
    while (!InterlockedCompareExchange(&boxes->stop, 0, 0)) {
        HWND box = FindWindowA("#32770", "Information");
        if (box && IsWindowVisible(box)) {
            char text[512] = "";
            GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
            EnterCriticalSection(&boxes->lock);
            boxes->texts.push_back(text);
            LeaveCriticalSection(&boxes->lock);
            PostMessageA(box, WM_COMMAND, IDOK, 0);
            for (int i = 0; i < 200 && IsWindow(box); ++i) Sleep(10);
        }
        Sleep(20);
    }
    return 0;
}

// A box raised while the user sizes the form (its handler run from the
// window's WM_SIZE) comes once the sizing has been handled and the message
// queue runs again: under Wine, which takes no event of the display during
// the sizing, a box shown inside it would never be drawn nor answered. The
// handler goes on at once, with OK, and the form has its new size.
TEST_F(BackendTest, ABoxRaisedWhileTheFormIsSizedComesOnceTheSizingIsHandled) {
    HWND hwnd = shown();
    ASSERT_NE(hwnd, nullptr);
    std::vector<int> answers;
    form->OnResize = [&](TObject*) {
        answers.push_back(MessageDlg("TestForm Failure\r\rUnable to write", mtInformation, mbOK, 0));
    };
    AnsweredBoxes boxes;
    HANDLE watcher = CreateThread(nullptr, 0, answerBoxes, &boxes, 0, nullptr);
    ASSERT_NE(watcher, nullptr);
    RECT wr{};
    GetWindowRect(hwnd, &wr);
    SetWindowPos(hwnd, nullptr, 0, 0, wr.right - wr.left + 40, wr.bottom - wr.top, SWP_NOZORDER | SWP_NOMOVE);
    const size_t duringSizing = boxes.count();
    const std::vector<int> raised = answers;
    for (int i = 0; i < 100 && boxes.count() < raised.size(); ++i) settle();
    InterlockedExchange(&boxes.stop, 1);
    WaitForSingleObject(watcher, 5000);
    CloseHandle(watcher);
    form->OnResize = nullptr;
    EXPECT_EQ(duringSizing, 0u) << "a box was shown inside the sizing";
    ASSERT_FALSE(raised.empty()) << "the sizing ran no handler";
    for (int answer : raised) EXPECT_EQ(answer, mrOk);
    EXPECT_EQ(form->Width(), 440);
    EXPECT_EQ(boxes.texts, std::vector<std::string>(raised.size(), "TestForm Failure\r\rUnable to write"));
}

}  // namespace
