// Forms and controls without a display: alignment, actions, events, the
// folder list, ownership.
#include "vcl/controls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/dibfile.h"
#include "vcl/filectrl.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/stdctrls.h"

namespace {

// Lets one EXPECT_EQ compare a whole placement; the stream operator below makes a mismatch
// readable in the test's output.
struct Rect {
    int l, t, w, h;
    bool operator==(const Rect& o) const { return l == o.l && t == o.t && w == o.w && h == o.h; }
};
std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << r.l << "," << r.t << " " << r.w << "x" << r.h;
}
Rect rectOf(const TControl* c) { return {c->Left(), c->Top(), c->Width(), c->Height()}; }

// Counts the updates a display would get.
class CountingPeer : public TWidgetPeer {
public:
    explicit CountingPeer(int* n) : n_(n) {}
    void Update() override { ++*n_; }

private:
    int* n_;
};

// The children are added in another order than they are laid out, so the results depend on
// alignment and not on creation.
TEST(Align, ChildrenShareTheParentInTurn) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 400, 300);
    auto add = [&](TAlign a, int l, int t, int w, int h) {
        TPanel* p = new TPanel(&form);
        p->SetBounds(l, t, w, h);
        p->SetParent(&form);
        // Set last, so the first layout that includes the panel already sees its starting place
        // and size.
        p->SetAlign(a);
        return p;
    };
    TPanel* bottom = add(alBottom, 0, 0, 0, 20);
    TPanel* left = add(alLeft, 0, 0, 100, 0);
    TPanel* client = add(alClient, 0, 0, 0, 0);
    TPanel* top = add(alTop, 0, 0, 0, 30);
    TPanel* splitter = add(alLeft, 1500, 0, 10, 0);  // placed by its left: after the other
    TPanel* right = add(alRight, 0, 0, 50, 0);
    TPanel* fixed = add(alNone, 5, 6, 7, 8);
    // Top and bottom take the full width first, which leaves 300 - 30 - 20 = 250 of height for the
    // others.
    EXPECT_EQ(rectOf(top), (Rect{0, 0, 400, 30}));
    EXPECT_EQ(rectOf(bottom), (Rect{0, 280, 400, 20}));
    EXPECT_EQ(rectOf(left), (Rect{0, 30, 100, 250}));
    EXPECT_EQ(rectOf(splitter), (Rect{100, 30, 10, 250}));
    EXPECT_EQ(rectOf(right), (Rect{350, 30, 50, 250}));
    // Width left over: 400 - 100 - 10 - 50 = 240, starting after the two left ones at 110.
    EXPECT_EQ(rectOf(client), (Rect{110, 30, 240, 250}));
    EXPECT_EQ(rectOf(fixed), (Rect{5, 6, 7, 8}));

    // Hidden controls take no room; a resize lays out again.
    left->Hide();
    EXPECT_EQ(rectOf(splitter), (Rect{0, 30, 10, 250}));
    form.SetBounds(0, 0, 200, 100);
    // With the left panel hidden, 200 - 10 - 50 = 140 wide and 100 - 30 - 20 = 50 high.
    EXPECT_EQ(rectOf(client), (Rect{10, 30, 140, 50}));
    EXPECT_EQ(rectOf(bottom), (Rect{0, 80, 200, 20}));
    // Too small a parent leaves nothing, never less.
    form.SetBounds(0, 0, 20, 10);
    // The bands need more than 20 by 10: both 20 - 10 - 50 and 10 - 30 - 20 come to -40, which is
    // clamped to 0.
    EXPECT_EQ(client->Width(), 0);
    EXPECT_EQ(client->Height(), 0);

    // A panel's bevels inset its children; a menu sits above the client area.
    TPanel* inner = new TPanel(&form);
    inner->SetParent(client);
    inner->SetAlign(alClient);
    // Setting the bevel fields lays out nothing; the SetBounds below resizes the client panel, and
    // that places its child anew.
    client->BevelInner = bvLowered;
    client->BevelWidth = 3;
    form.Menu = new TMainMenu(&form);
    form.SetBounds(0, 0, 200, 125);
    // The menu accounts for 25 of the 125, so the client panel gets the same 140 by 50 as before.
    EXPECT_EQ(form.ClientHeight(), 100);
    EXPECT_EQ(rectOf(client), (Rect{10, 30, 140, 50}));
    EXPECT_EQ(rectOf(inner), (Rect{6, 6, 128, 38}));  // both bevels, 3 wide each
    // Offsets add up through the parents: 10 + 6 across and 30 + 6 down.
    EXPECT_EQ(inner->FormLeft(), 16);
    EXPECT_EQ(inner->FormTop(), 36);
}

TEST(Splitter, MovesTheBorderOfTheControlBeforeIt) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 400, 300);
    TPanel* panel = new TPanel(&form);
    panel->SetWidth(100);
    panel->SetParent(&form);
    panel->SetAlign(alLeft);
    TSplitter* splitter = new TSplitter(&form);
    // The splitter is aligned left from its constructor. A left of 1000 sorts it after the panel
    // at 0, and the layout then pulls it in to 100.
    splitter->SetLeft(1000);
    splitter->SetParent(&form);
    TPanel* rest = new TPanel(&form);
    rest->SetParent(&form);
    rest->SetAlign(alClient);
    ASSERT_EQ(splitter->Target(), panel);
    int moved = 0;
    splitter->OnMoved = [&](TObject*) { ++moved; };
    struct {
        int to, width;
    } cases[] = {{150, 150}, {10, 30}, {1000, 367}, {200, 200}};
    for (const auto& c : cases) {
        splitter->MoveTo(c.to);
        EXPECT_EQ(panel->Width(), c.width) << c.to;
        EXPECT_EQ(splitter->Left(), c.width) << c.to;
        EXPECT_EQ(rest->Left(), c.width + splitter->Width()) << c.to;
    }
    splitter->Moved();
    // The four MoveTo calls raised no event; only Moved did.
    EXPECT_EQ(moved, 1);
}

TEST(Actions, LinkedControlsAndItemsFollowTheAction) {
    TForm form(nullptr);
    auto* action = new TAction(&form);
    action->SetCaption("&Go");
    int runs = 0;
    action->OnExecute = [&](TObject*) { ++runs; };
    auto* button = new TBitBtn(&form);
    button->SetAction(action);
    TMainMenu menu(nullptr);
    auto* item = new TMenuItem(&menu);
    item->SetAction(action);
    menu.Items->Add(item);
    int menuChanges = 0;
    // Set after the item is linked and added, so only later changes are counted.
    menu.OnChange = [&] { ++menuChanges; };
    EXPECT_EQ(button->Caption(), "&Go");
    EXPECT_EQ(item->Caption(), "&Go");

    action->SetEnabled(false);
    EXPECT_FALSE(button->Enabled());
    EXPECT_FALSE(item->Enabled());
    EXPECT_EQ(menuChanges, 1);
    // The action is disabled, so neither click may reach OnExecute.
    button->Click();
    item->Click();
    EXPECT_EQ(runs, 0);
    action->SetEnabled(true);
    button->Click();
    item->Click();
    EXPECT_EQ(runs, 2);
    // The control's own handler goes first.
    int own = 0;
    // With a handler of its own the button no longer runs the action, so runs stays at 2.
    button->OnClick = [&](TObject*) { ++own; };
    button->Click();
    EXPECT_EQ(own, 1);
    EXPECT_EQ(runs, 2);
    // An action freed before its controls leaves them unlinked.
    delete action;
    // The action's destructor unlinked its clients and took it off the form's list, so the form
    // will not free it again.
    EXPECT_EQ(button->Action(), nullptr);
    // Without a handler, Click goes on to test the action, which is now null, and must do nothing.
    button->OnClick = nullptr;
    button->Click();
    EXPECT_FALSE(TAction(nullptr).Execute());
}

TEST(Events, CheckBoxComboAndListReportTheirChanges) {
    TForm form(nullptr);
    auto* box = new TCheckBox(&form);
    int clicks = 0;
    box->OnClick = [&](TObject*) { ++clicks; };
    box->SetChecked(true);
    box->SetChecked(true);  // no change, no event
    box->Click();           // a click toggles
    EXPECT_FALSE(box->Checked());
    // One event from the first SetChecked and one from the click that cleared the box.
    EXPECT_EQ(clicks, 2);

    auto* combo = new TComboBox(&form);
    int changes = 0;
    combo->OnChange = [&](TObject*) { ++changes; };
    // Text set by the program raises no OnChange; text entered through UserSetText does.
    combo->SetText("from code");
    EXPECT_EQ(changes, 0);
    combo->UserSetText("typed");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(combo->Text(), "typed");

    auto* list = new TListBox(&form);
    int updates = 0;
    // The list deletes its peer in its destructor, so the peer is made with new and not freed
    // here.
    list->Peer = new CountingPeer(&updates);
    list->SetSorted(true);
    for (const char* s : {"b", "C", "a"}) list->Items.Add(s);
    // The order ignores case: a, b, C. A plain byte comparison would put C first.
    EXPECT_EQ(list->Items.Get(0), "a");
    EXPECT_EQ(list->Items.Get(2), "C");
    list->Items.Put(0, "z");  // in place, even in a sorted list
    EXPECT_EQ(list->Items.Get(0), "z");
    list->Items.Clear();
    // Three Add calls, one Put and one Clear account for the five.
    EXPECT_EQ(updates, 5);
}

TEST(Forms, ShowCloseAndPaint) {
    TForm form(nullptr);
    std::vector<std::string> seen;
    // Records the visible state at the time of the event, which shows that OnShow runs before the
    // form becomes visible.
    form.OnShow = [&](TObject*) { seen.push_back(form.Visible() ? "show visible" : "show hidden"); };
    form.OnResize = [&](TObject*) { seen.push_back("resize"); };
    // Captured by reference, so the test can change the handler's answer between the two Close
    // calls: caNone keeps the form open, caHide hides it.
    TCloseAction answer = caNone;
    form.OnClose = [&](TObject*, TCloseAction& a) {
        seen.push_back("close");
        a = answer;
    };
    form.Show();
    form.Show();
    form.SetBounds(1, 2, 3, 4);
    form.SetBounds(5, 6, 3, 4);  // a move is no resize
    form.Close();
    EXPECT_TRUE(form.Visible());
    answer = caHide;
    form.Close();
    EXPECT_FALSE(form.Visible());
    // The second Show and the pure move leave no entry.
    EXPECT_EQ(seen, (std::vector<std::string>{"show hidden", "resize", "close", "close"}));

    TBitmap tile;
    tile.SetSize(10, 20);
    int paints = 0;
    form.OnPaint = [&](TObject*) {
        ++paints;
        form.Canvas()->Draw(1, 2, &tile);
        form.Repaint();  // painting again inside a paint does nothing
    };
    form.Repaint();
    EXPECT_EQ(paints, 1);
    ASSERT_EQ(form.Canvas()->DrawCount(), 1);
    EXPECT_EQ(form.Canvas()->Draws()[0].width, 10);
    TBitmap empty;
    // Neither a bitmap without a size nor a null one is recorded, so the count stays at 1.
    form.Canvas()->Draw(0, 0, &empty);
    form.Canvas()->Draw(0, 0, nullptr);
    EXPECT_EQ(form.Canvas()->DrawCount(), 1);
}

TEST(Forms, TheFirstFormIsTheMainOneAndItsCloseEndsTheLoop) {
    // The test relies on Run coming back while the program is not yet terminated.
    ASSERT_TRUE(Application->Headless());
    TForm* first = nullptr;
    TForm* second = nullptr;
    TDataModule* module = nullptr;
    // Created first on purpose: a data module is no form and must not become MainForm.
    Application->CreateForm(module);
    Application->CreateForm(first);
    Application->CreateForm(second);
    EXPECT_EQ(Application->MainForm, first);
    Application->Run();
    EXPECT_TRUE(first->Visible());
    // Run shows the main form only; closing the second one must not end the program.
    EXPECT_FALSE(second->Visible());
    EXPECT_FALSE(Application->Terminated());
    second->Close();
    EXPECT_FALSE(Application->Terminated());
    first->Close();
    EXPECT_TRUE(Application->Terminated());
    // Application outlives the test, so its forms are freed here; first and second dangle from now
    // on.
    Application->DestroyForms();
    EXPECT_EQ(Application->ComponentCount(), 0);
    EXPECT_EQ(Application->MainForm, nullptr);
}

TEST(Components, OwnersFreeWhatTheyOwnAndParentsForgetFreedChildren) {
    auto* form = new TForm(nullptr);
    auto* panel = new TPanel(form);
    panel->Name = "Panel1";
    panel->SetParent(form);
    // Owned by the form but placed on the panel: the owner frees a control, while the parent only
    // arranges it.
    auto* button = new TButton(form);
    button->SetParent(panel);
    EXPECT_EQ(form->FindComponent("panel1"), panel);
    EXPECT_EQ(form->FindComponent("none"), nullptr);
    EXPECT_EQ(button->ParentForm(), form);
    // Drops the button from both lists: the panel's through SetParent(nullptr), the form's in the
    // component destructor.
    delete button;
    EXPECT_EQ(panel->ControlCount(), 0);
    EXPECT_EQ(form->ComponentCount(), 1);
    delete form;  // frees the panel
}

TEST(Screen, CursorAndMonitors) {
    Screen->Cursor = crHourGlass;
    EXPECT_EQ(Screen->Cursor, crHourGlass);
    // Screen is shared by the whole program, so the cursor is put back.
    Screen->Cursor = crDefault;
    ASSERT_EQ(Screen->Monitors().size(), 1u);
    EXPECT_EQ(Screen->Monitors()[0].Width(), 1024);
    Screen->SetMonitors({TRect{0, 0, 800, 600}, TRect{800, 0, 1600, 600}});
    EXPECT_EQ(Screen->Monitors().size(), 2u);
    Screen->SetMonitors({});
}

TEST(DirectoryListBox, ShowsThePathAndTheFoldersInIt) {
    std::string dir = qxtest::tempDir("vcl-dirlist");
    // Creating c/deeper makes c as well, so the folder has three direct subfolders. The capital A
    // checks that sorting ignores case.
    for (const char* d : {"b", "A", "c/deeper"}) std::filesystem::create_directories(dir + "/" + d);
    std::ofstream(dir + "/file.txt") << "x";
    TDirectoryListBox list(nullptr);
    const AnsiString top = HostToWindowsPath(dir);
    // The trailing backslash is dropped from the stored directory.
    list.SetDirectory(top + "\\");
    EXPECT_EQ(list.Directory(), top);
    ASSERT_GE(list.Count(), 4);
    // The drive is shown in lower case while its path keeps the capital.
    EXPECT_EQ(list.Item(0), "c:\\");
    EXPECT_EQ(list.ItemPath(0), "C:\\");
    EXPECT_EQ(list.ItemPath(list.CurrentIndex()), top);
    const int first = list.CurrentIndex() + 1;
    // Exactly the three subfolders follow the current folder's entry; file.txt is not listed.
    ASSERT_EQ(list.Count(), first + 3);
    EXPECT_EQ(list.Item(first), "A");
    EXPECT_EQ(list.Item(first + 1), "b");
    EXPECT_EQ(list.ItemLevel(first), list.ItemLevel(list.CurrentIndex()) + 1);
    // The third subfolder is c, after A and b.
    list.ItemIndex = first + 2;
    list.OpenCurrent();
    EXPECT_EQ(list.Directory(), top + "\\c");
    EXPECT_EQ(list.Item(list.Count() - 1), "deeper");
    list.ItemIndex = 0;
    list.OpenCurrent();
    EXPECT_EQ(list.Directory(), "C:\\");
    // A missing folder and a plain file both throw, and the list stays on the directory it had.
    EXPECT_THROW(list.SetDirectory(top + "\\missing"), Exception);
    EXPECT_THROW(list.SetDirectory(top + "\\file.txt"), Exception);
    EXPECT_EQ(list.Directory(), "C:\\");
    TDriveComboBox drive(nullptr);
    drive.DirList = &list;
    EXPECT_EQ(drive.Drive(), 'c');
    std::filesystem::remove_all(dir);
}

}  // namespace
