// The FLTK widgets that stand for the class library's forms and controls.
// The class library lays the controls out; a widget only takes the place,
// the texts and the state of its control and hands the user's actions back.
#include "vcl/fltk_peers.h"

// The X headers' own Screen type is renamed: the class library has one.
#define Screen XlibScreen
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Multi_Browser.H>
#include <FL/fl_draw.H>
#undef Screen

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string>

#include "vcl/filectrl.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/stdctrls.h"

namespace vcl_fltk {
namespace {

// Builds one FLTK widget per control and keeps the two in step through a peer object. RealizePeers
// walks the control tree, makes the missing peers and hangs each widget in its parent's group;
// after that, Update carries the control's place, state and texts to the widget, and widget
// callbacks carry the user's actions back inside guarded(). Coordinates in FLTK count from the
// window, so the form's menu height is added to them. The set of open form windows is shared so
// that a cursor change reaches them all.
std::set<Fl_Window*>& formWindows() {
    static std::set<Fl_Window*> windows;
    return windows;
}

// Runs a handler of the user's action; an error that escapes it is shown.
template <class F>
void guarded(F f) {
    // An exception that left a callback would unwind through FLTK's event loop. It ends here
    // instead, so statements after a guarded() call, such as resetting a flag, still run.
    try {
        f();
    } catch (const std::exception& e) {
        Application->ShowException(e);
    } catch (...) {
        Application->ShowException(Exception("Unknown error"));
    }
}

Fl_Color colorOf(TColor c) {
    // The red part is the low byte, then green, then blue: 0xFF0000 gives (0, 0, 255), which is
    // blue. Higher bits are dropped by the casts.
    return fl_rgb_color(static_cast<uchar>(c), static_cast<uchar>(c >> 8), static_cast<uchar>(c >> 16));
}

// A label as a menu item or browser line shows it literally.
std::string menuLabel(const AnsiString& s, bool keepShortcut) {
    std::string out;
    for (char c : s) {
        // In a menu path FLTK takes "/" as a submenu separator and a leading "_" as a divider
        // mark, so these are escaped: "a/b" becomes "a\/b". An "&" would underline the next letter
        // and is doubled unless it is wanted as a shortcut: "R&D" becomes "R&&D".
        if (c == '/' || c == '\\' || c == '_') out += '\\';
        if (c == '&' && !keepShortcut) out += '&';
        out += c;
    }
    return out;
}

// Ties one control to one widget. The widget belongs to the peer and is deleted with it; the
// control is only pointed to. Subclasses put their own texts and values across in refresh() and
// leave the rest to Update().
class Peer : public TWidgetPeer {
public:
    Peer(TControl* control, Fl_Widget* widget) : control_(control), widget_(widget) {}
    ~Peer() override {
        // Taken out of its group first, so that the group is not left holding a pointer to a
        // deleted widget.
        if (widget_->parent()) widget_->parent()->remove(widget_);
        delete widget_;
    }
    void Update() override {
        place();
        if (control_->Visible())
            widget_->show();
        else
            widget_->hide();
        if (control_->Enabled())
            widget_->activate();
        else
            widget_->deactivate();
        // refresh() must run before redrawOnUpdate() is asked: a list box decides in refresh()
        // whether its filling is put off, and the answer depends on that.
        refresh();
        if (redrawOnUpdate()) widget_->redraw();
        // Children come after their container. FLTK moves a group's children along with the group,
        // and their own place() then sets them where the control tree says.
        if (auto* win = dynamic_cast<TWinControl*>(control_))
            for (int i = 0; i < win->ControlCount(); ++i)
                if (TWidgetPeer* p = win->Controls(i)->Peer) p->Update();
    }
    Fl_Widget* widget() const { return widget_; }

protected:
    virtual void refresh() {}
    // Whether an update draws the control again (a redraw draws the whole form).
    virtual bool redrawOnUpdate() const { return true; }
    void place() {
        TCustomForm* form = control_->ParentForm();
        // A control 10 pixels down the form under a menu bar 20 high goes to y = 30, however
        // deeply it is nested.
        int x = control_->FormLeft(), y = control_->FormTop() + (form ? form->MenuHeight() : 0);
        if (widget_->x() != x || widget_->y() != y || widget_->w() != control_->Width() ||
            widget_->h() != control_->Height())
            widget_->resize(x, y, control_->Width(), control_->Height());
    }
    TControl* control_;
    Fl_Widget* widget_;
};

// ---- forms ------------------------------------------------------------------------

class FormWindow : public Fl_Double_Window {
public:
    FormWindow(TCustomForm* form) : Fl_Double_Window(form->Left(), form->Top(), std::max(form->Width(), 1),
                                                     std::max(form->Height(), 1)),
                                    form_(form) {
        // The window's constructor makes it the current group; without end(), widgets created
        // later would be added to it unasked.
        end();
        // With no resizable child, FLTK does not stretch the children when the window changes
        // size; the class library lays them out.
        resizable(nullptr);
        formWindows().insert(this);
    }
    ~FormWindow() override { formWindows().erase(this); }
    // True while the form is being written to the window, so that resize() does not write the same
    // change back to the form.
    bool syncing = false;
    // The form's left and top are its frame's, as on Windows; the window's
    // are its client area's.
    FrameExtents frame;

    void resize(int x, int y, int w, int h) override {
        Fl_Double_Window::resize(x, y, w, h);
        // Only a change that comes from outside, such as the user dragging the frame, goes on to
        // the form. With a frame 4 wide at the left and 24 high at the top, a window at (104, 124)
        // gives a form at (100, 100).
        if (syncing) return;
        syncing = true;
        guarded([&] { form_->SetBounds(x - frame.left, y - frame.top, w, h); });
        syncing = false;
        redraw();
    }
    // Everything is drawn afresh: the form's own paint first, then every
    // control over it, so that controls that let the form show through
    // never keep stale pixels.
    void draw() override {
        fl_rectf(0, 0, w(), h(), FL_BACKGROUND_COLOR);
        PaintState& s = paintState();
        // s refers to the shared state, so the old value is copied and put back after the form's
        // paint. While painting is set, message boxes are queued rather than run, and drawing is
        // shifted below the menu bar.
        PaintState saved = s;
        s = {true, 0, form_->MenuHeight()};
        // The clip keeps the form's own paint out of the menu bar's strip.
        fl_push_clip(0, s.offsetY, w(), h() - s.offsetY);
        guarded([&] { form_->Repaint(); });
        fl_pop_clip();
        s = saved;
        // draw_child draws a widget in full whether or not it is marked damaged, which is needed
        // because the background has just been wiped.
        for (int i = 0; i < children(); ++i) draw_child(*child(i));
    }

private:
    TCustomForm* form_;
};

class FormPeer : public Peer {
public:
    explicit FormPeer(TCustomForm* form) : Peer(form, new FormWindow(form)), form_(form) {
        // FLTK calls this for the window manager's close button and for Escape. The window is not
        // hidden here: Close() decides, and Update() follows the form's visibility.
        window()->callback([](Fl_Widget*, void* f) {
            // Escape typed into a text control is that control's key: it
            // does not close the form around it.
            bool key = Fl::event() == FL_KEYBOARD || Fl::event() == FL_SHORTCUT;
            if (key && Fl::event_key() == FL_Escape && dynamic_cast<Fl_Input_*>(Fl::focus())) return;
            guarded([&] { static_cast<TCustomForm*>(f)->Close(); });
        }, form);
        // The window's kind has to be set before it is first shown.
        if (form->FormStyle == fsStayOnTop) window()->set_non_modal();
        if (form->Menu) {
            // With no current group the new bar is not adopted by whichever group is open; it is
            // added to this window explicitly.
            Fl_Group::current(nullptr);
            menuBar_ = new Fl_Menu_Bar(0, 0, form->Width(), TCustomForm::kMenuBarHeight);
            window()->add(menuBar_);
            buildMenu();
            // The handler holds this peer's pointer, so the peer has to live as long as the menu
            // can report changes.
            form->Menu->OnChange = [this] { updateMenu(); };
        }
    }
    // Replaces the base version altogether: a window's place depends on its frame, and showing it
    // takes extra steps. syncing is dropped before the children are updated and raised again
    // around the first show.
    void Update() override {
        FormWindow* w = window();
        w->syncing = true;
        w->copy_label(form_->Caption().c_str());
        // The frame is all zero until the window has been shown, so before that the window simply
        // takes the form's left and top.
        const int x = form_->Left() + w->frame.left, y = form_->Top() + w->frame.top;
        if (w->x() != x || w->y() != y || w->w() != form_->Width() || w->h() != form_->Height())
            w->resize(x, y, std::max(form_->Width(), 1), std::max(form_->Height(), 1));
        // Equal minimum and maximum fix a dialog at its present size. Other forms get a minimum
        // only, as a maximum left out means no limit to FLTK.
        if (form_->BorderStyle == bsDialog)
            w->size_range(w->w(), w->h(), w->w(), w->h());
        else
            w->size_range(std::max(form_->Constraints.MinWidth, 1), std::max(form_->Constraints.MinHeight, 1));
        if (menuBar_) menuBar_->resize(0, 0, w->w(), TCustomForm::kMenuBarHeight);
        w->syncing = false;
        for (int i = 0; i < form_->ControlCount(); ++i)
            if (TWidgetPeer* p = form_->Controls(i)->Peer) p->Update();
        if (form_->Visible() && !w->shown()) {
            // Read before show(), because WaitForFrame runs the event loop and other handlers can
            // run meanwhile.
            const int left = form_->Left(), top = form_->Top();
            w->syncing = true;
            w->show();
            // The frame goes where the form was put, its client area inside
            // it (the toolkit asks the manager to keep the client area's
            // place, which would push the title bar off the screen).
            w->frame = WaitForFrame(w);
            // A form at (100, 50) with a frame of 4 and 24 has its client area put at (104, 74).
            // When the move is reported back, resize() subtracts the frame and arrives at (100,
            // 50) again.
            PlaceWindow(w, left + w->frame.left, top + w->frame.top);
            w->syncing = false;
        } else if (!form_->Visible() && w->shown()) {
            w->hide();
        }
        w->redraw();
    }

private:
    FormWindow* window() const { return static_cast<FormWindow*>(widget_); }
    // Walks the item tree depth first and builds FLTK's slash-separated paths: "&Open" under
    // "&File" is added as "&File/&Open", and FLTK makes the submenu title from the path. Only
    // items without children go into items_.
    void addItems(TMenuItem* parent, const std::string& path) {
        for (int i = 0; i < parent->Count(); ++i) {
            TMenuItem* item = parent->Items(i);
            if (item->IsLine()) {
                // A divider in FLTK is a flag on an item, not an item itself, so the line is noted
                // against the last one added. A line before the first such item has nothing to
                // attach to and is left out.
                if (!items_.empty()) dividers_.insert(items_.back());
                continue;
            }
            std::string label = path + menuLabel(item->Caption(), true);
            if (item->Count() > 0) {
                addItems(item, label + "/");
            } else {
                // The item's pointer is the entry's user data. It serves the click and is also how
                // updateMenu() finds the entry again.
                menuBar_->add(label.c_str(), 0, [](Fl_Widget*, void* it) {
                    guarded([&] { static_cast<TMenuItem*>(it)->Click(); });
                }, item);
                items_.push_back(item);
            }
        }
    }
    void buildMenu() {
        items_.clear();
        dividers_.clear();
        menuBar_->clear();
        addItems(form_->Menu->Items, "");
        updateMenu();
    }
    // Captions stay; enabled states and dividers follow the items.
    void updateMenu() {
        if (!menuBar_) return;
        for (TMenuItem* item : items_) {
            for (int i = 0; i < menuBar_->size(); ++i) {
                // Entries are matched by pointer, not by position, as FLTK's flat array also holds
                // submenu titles and the unlabelled entries that end each submenu.
                if (menuBar_->menu()[i].user_data() != item || !menuBar_->menu()[i].label()) continue;
                int flags = item->Enabled() ? 0 : FL_MENU_INACTIVE;
                // mode() replaces all the flags of an entry, so the divider has to be given again
                // on each pass.
                if (dividers_.count(item)) flags |= FL_MENU_DIVIDER;
                menuBar_->mode(i, flags);
            }
        }
        menuBar_->redraw();
    }
    TCustomForm* form_;
    Fl_Menu_Bar* menuBar_ = nullptr;
    std::vector<TMenuItem*> items_;
    std::set<TMenuItem*> dividers_;
};

// ---- panels, splitters, labels ---------------------------------------------------------

Fl_Boxtype bevelBox(const TPanel* p, bool filled) {
    bool in = p->BevelInner != bvNone, out = p->BevelOuter != bvNone;
    // The outer bevel gives the direction when there is one, else the inner.
    bool raised = (out ? p->BevelOuter : p->BevelInner) == bvRaised;
    if (in && out) {
        // Two bevels of the same kind make a thick edge, two different ones a ridge or groove, a
        // single one a thin edge. A raised outer with a lowered inner gives FL_EMBOSSED_BOX when
        // filled. The frame variants draw the edge alone and leave the inside untouched.
        if (p->BevelInner == p->BevelOuter) return filled ? (raised ? FL_UP_BOX : FL_DOWN_BOX) : (raised ? FL_UP_FRAME : FL_DOWN_FRAME);
        return filled ? (raised ? FL_EMBOSSED_BOX : FL_ENGRAVED_BOX) : (raised ? FL_EMBOSSED_FRAME : FL_ENGRAVED_FRAME);
    }
    if (in || out) return filled ? (raised ? FL_THIN_UP_BOX : FL_THIN_DOWN_BOX) : (raised ? FL_THIN_UP_FRAME : FL_THIN_DOWN_FRAME);
    return filled ? FL_FLAT_BOX : FL_NO_BOX;
}

// The base for controls that hold others. Its group is closed at once and never scales its
// children; RealizePeers adds them one by one.
class GroupPeer : public Peer {
public:
    GroupPeer(TControl* c, Fl_Group* g) : Peer(c, g) {
        g->end();
        g->resizable(nullptr);
    }
    Fl_Group* group() const { return static_cast<Fl_Group*>(widget_); }
};

class PanelPeer : public GroupPeer {
public:
    explicit PanelPeer(TPanel* p) : GroupPeer(p, new Fl_Group(0, 0, 1, 1)), panel_(p) {}

protected:
    void refresh() override {
        // A panel of the face colour lets the form's surface through.
        bool filled = panel_->Color != clBtnFace;
        // Without a fill the colour does not matter, so it is set only for filled panels.
        widget_->box(bevelBox(panel_, filled));
        if (filled) widget_->color(colorOf(panel_->Color));
        widget_->copy_label(panel_->Caption().c_str());
        widget_->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    }
    TPanel* panel_;
};

class SplitterBox : public Fl_Box {
public:
    explicit SplitterBox(TSplitter* s) : Fl_Box(0, 0, 1, 1), splitter_(s) { box(FL_FLAT_BOX); }
    int handle(int event) override {
        switch (event) {
            case FL_ENTER:
                window()->cursor(FL_CURSOR_WE);
                // Accepting FL_ENTER is what makes FLTK send the matching FL_LEAVE, where the
                // cursor is put back.
                return 1;
            case FL_LEAVE:
                window()->cursor(FL_CURSOR_DEFAULT);
                return 1;
            case FL_PUSH:
                // The press must be accepted, or FLTK would not send the drag and release events
                // to this widget.
                return 1;
            case FL_DRAG: {
                // The mouse position counts from the window, while MoveTo is given a position
                // within the splitter's parent. With FormLeft 160 and Left 150 the parent starts
                // at 10, so a mouse at 210 gives 200.
                int left = Fl::event_x() - (splitter_->FormLeft() - splitter_->Left());
                guarded([&] { splitter_->MoveTo(left); });
                return 1;
            }
            case FL_RELEASE:
                // MoveTo runs for each drag event, Moved once at the end.
                guarded([&] { splitter_->Moved(); });
                return 1;
        }
        return Fl_Box::handle(event);
    }

private:
    TSplitter* splitter_;
};

class LabelPeer : public Peer {
public:
    explicit LabelPeer(TLabel* l) : Peer(l, new Fl_Box(0, 0, 1, 1)), label_(l) {}

protected:
    void refresh() override {
        widget_->copy_label(label_->Caption().c_str());
        int align = FL_ALIGN_INSIDE | (label_->Centered ? FL_ALIGN_CENTER : FL_ALIGN_TOP_LEFT);
        if (label_->WordWrap) align |= FL_ALIGN_WRAP;
        widget_->align(static_cast<Fl_Align>(align));
        widget_->labelfont(label_->FontBold ? FL_HELVETICA_BOLD : FL_HELVETICA);
        // Points to pixels at 96 dots per inch, rounded down: 9 gives 12 and 8 gives 10.
        widget_->labelsize(label_->FontSize * 4 / 3);
    }
    TLabel* label_;
};

// ---- the standard controls ------------------------------------------------------------------

class ComboPeer : public Peer {
public:
    explicit ComboPeer(TComboBox* c) : Peer(c, new Fl_Input_Choice(0, 0, 1, 1)), combo_(c) {
        // An Fl_Input_Choice is itself a group, so it has to be closed like one.
        choice()->end();
        // Every edit is reported as it happens, not only when the field is left.
        choice()->when(FL_WHEN_CHANGED);
        choice()->callback([](Fl_Widget* w, void* c) {
            guarded([&] { static_cast<TComboBox*>(c)->UserSetText(static_cast<Fl_Input_Choice*>(w)->value()); });
        }, c);
    }

protected:
    Fl_Input_Choice* choice() const { return static_cast<Fl_Input_Choice*>(widget_); }
    void refresh() override {
        std::vector<AnsiString> items;
        for (int i = 0; i < combo_->Items.Count(); ++i) items.push_back(combo_->Items.Get(i));
        // The menu is rebuilt only when the items differ from the copy kept from the last time.
        if (items != items_) {
            items_ = items;
            choice()->clear();
            for (const AnsiString& s : items_) choice()->add(menuLabel(s, false).c_str());
        }
        // Setting the value moves the text cursor, so it is skipped when the field already shows
        // the text, as it does while the user types.
        if (combo_->Text() != choice()->value()) choice()->value(combo_->Text().c_str());
    }
    TComboBox* combo_;
    std::vector<AnsiString> items_;
};

class ListPeer : public Peer {
public:
    ListPeer(TWinControl* c, Fl_Browser* b) : Peer(c, b) {
        // Turns off the browser's "@" formatting codes, so that an item starting with "@" is shown
        // as it is.
        b->format_char(0);
        // The callback also runs for a click on the line already selected; a second click on a
        // folder would otherwise go unreported.
        b->when(FL_WHEN_RELEASE | FL_WHEN_NOT_CHANGED);
        b->color(FL_WHITE);
    }

protected:
    Fl_Browser* browser() const { return static_cast<Fl_Browser*>(widget_); }
    void fill(const std::vector<std::string>& lines) {
        // clear() would lose the selection and scroll position, so unchanged lines leave the
        // browser alone.
        if (lines == lines_) return;
        lines_ = lines;
        browser()->clear();
        for (const std::string& s : lines_) browser()->add(oneRow(s).c_str());
    }
    // An item on one row: control characters (a newline, a tab that the
    // browser would take for a column) shown in caret form, "^J".
    static std::string oneRow(const std::string& s) {
        std::string out;
        for (char c : s) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F) {
                out += '^';
                // Flipping bit 0x40 gives the caret letter: a tab, 0x09, becomes 0x49, "I", and
                // 0x7F becomes "?".
                out += static_cast<char>(u ^ 0x40);
            } else {
                out += c;
            }
        }
        return out;
    }
    std::vector<std::string> lines_;
};

// A list of thousands of items changes once per item while a search or the
// strip command runs: the browser is filled at most five times a second, the
// last change always shown.
class ListBoxPeer : public ListPeer {
public:
    // The kind of browser is chosen once, from MultiSelect as it stands when the peer is made.
    explicit ListBoxPeer(TListBox* l)
        : ListPeer(l, l->MultiSelect ? static_cast<Fl_Browser*>(new Fl_Multi_Browser(0, 0, 1, 1))
                                     : static_cast<Fl_Browser*>(new Fl_Hold_Browser(0, 0, 1, 1))),
          list_(l) {
        browser()->callback([](Fl_Widget* w, void* l) {
            // Browser lines count from 1 and 0 means none, which becomes -1 here.
            static_cast<TListBox*>(l)->ItemIndex = static_cast<Fl_Browser*>(w)->value() - 1;
        }, l);
    }
    // A timer still waiting would call later() with a pointer to a destroyed peer.
    ~ListBoxPeer() override { Fl::remove_timeout(later, this); }

protected:
    // A change of the items is drawn when the browser is filled, not at
    // every item: each redraw paints the whole form.
    bool redrawOnUpdate() const override { return !pending_; }
    void refresh() override {
        // The waiting timer will read the items as they are when it fires, so further changes need
        // no action of their own.
        if (pending_) return;
        double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - filled_).count();
        if (since < kInterval) {
            pending_ = true;
            // If the last fill was 0.05 seconds ago, the timer is set for the remaining 0.15.
            Fl::add_timeout(kInterval - since, later, this);
            return;
        }
        fillNow();
    }

private:
    static constexpr double kInterval = 0.2;
    static void later(void* p) {
        auto* self = static_cast<ListBoxPeer*>(p);
        self->pending_ = false;
        self->fillNow();
        // The redraw that Update() left out while the fill was pending.
        self->widget_->redraw();
    }
    void fillNow() {
        std::vector<std::string> lines;
        lines.reserve(static_cast<size_t>(list_->Items.Count()));
        for (int i = 0; i < list_->Items.Count(); ++i) lines.push_back(list_->Items.Get(i));
        fill(lines);
        // Noted after the fill, so a slow fill does not use up the pause that follows it.
        filled_ = std::chrono::steady_clock::now();
    }
    TListBox* list_;
    bool pending_ = false;
    std::chrono::steady_clock::time_point filled_{};
};

class DirListPeer : public ListPeer {
public:
    explicit DirListPeer(TDirectoryListBox* d) : ListPeer(d, new Fl_Hold_Browser(0, 0, 1, 1)), dir_(d) {
        browser()->callback([](Fl_Widget* w, void* d) {
            auto* dir = static_cast<TDirectoryListBox*>(d);
            int line = static_cast<Fl_Browser*>(w)->value();
            if (line < 1) return;
            // Set before the handlers run, because DblClick() opens whatever ItemIndex names.
            dir->ItemIndex = line - 1;
            // event_clicks() is 0 for a single click and 1 for a double click.
            bool twice = Fl::event_clicks() > 0;
            guarded([&] {
                if (twice)
                    dir->DblClick();
                else
                    dir->Click();
            });
        }, d);
    }

protected:
    void refresh() override {
        std::vector<std::string> lines;
        // Three blanks per level, and a minus for the open path down to the current folder. For
        // "C:\a" with a folder x in it, the lines are "[-] c:\", "[-] a" after three blanks and
        // "[+] x" after six.
        for (int i = 0; i < dir_->Count(); ++i)
            lines.push_back(std::string(static_cast<size_t>(dir_->ItemLevel(i)) * 3, ' ') +
                            (i <= dir_->CurrentIndex() ? "[-] " : "[+] ") + dir_->Item(i));
        fill(lines);
        // Follows fill(), which drops the selection when it refills the browser. An ItemIndex of
        // -1 gives 0, no line.
        if (browser()->value() != dir_->ItemIndex + 1) browser()->value(dir_->ItemIndex + 1);
    }
    TDirectoryListBox* dir_;
};

class DrivePeer : public Peer {
public:
    explicit DrivePeer(TDriveComboBox* d) : Peer(d, new Fl_Choice(0, 0, 1, 1)), drive_(d) {}

protected:
    void refresh() override {
        std::string label = std::string(1, drive_->Drive()) + ":";
        auto* c = static_cast<Fl_Choice*>(widget_);
        // size() counts the closing entry of the menu, so 1 or less means empty; that test comes
        // first so that text(0) is asked only when an item exists.
        if (c->size() <= 1 || label != c->text(0)) {
            c->clear();
            c->add(label.c_str());
            c->value(0);
        }
    }
    TDriveComboBox* drive_;
};

class CheckPeer : public Peer {
public:
    explicit CheckPeer(TCheckBox* c) : Peer(c, new Fl_Check_Button(0, 0, 1, 1)), check_(c) {
        widget_->callback([](Fl_Widget* w, void* c) {
            // The widget has already switched itself by now, so its value is the new state.
            guarded([&] { static_cast<TCheckBox*>(c)->SetChecked(static_cast<Fl_Check_Button*>(w)->value() != 0); });
        }, c);
    }

protected:
    void refresh() override {
        widget_->copy_label(check_->Caption().c_str());
        // Setting the value from code does not run the callback, so this does not loop back into
        // SetChecked.
        static_cast<Fl_Check_Button*>(widget_)->value(check_->Checked() ? 1 : 0);
    }
    TCheckBox* check_;
};

// A push button that Enter presses while it has the focus, as Space does
// (and as in a Windows dialog).
class PushButton : public Fl_Button {
public:
    PushButton() : Fl_Button(0, 0, 1, 1) {}
    int handle(int event) override {
        const int key = Fl::event_key();
        // Enter with Shift, Ctrl, Alt or Meta held goes to the base class like any other key.
        if (event == FL_KEYBOARD && Fl::focus() == this && (key == FL_Enter || key == FL_KP_Enter) &&
            !(Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META))) {
            do_callback();
            return 1;
        }
        return Fl_Button::handle(event);
    }
};

class ButtonPeer : public Peer {
public:
    explicit ButtonPeer(TControl* c) : Peer(c, new PushButton) {
        widget_->callback([](Fl_Widget*, void* c) { guarded([&] { static_cast<TControl*>(c)->Click(); }); }, c);
        if (dynamic_cast<TSpeedButton*>(c)) widget_->box(FL_THIN_UP_BOX);
    }

protected:
    void refresh() override {
        AnsiString caption = control_->Caption();
        auto* bit = dynamic_cast<TBitBtn*>(control_);
        // A label starting with "@" names a built-in FLTK symbol, which stands in for a missing
        // caption on a speed button.
        if (caption.empty() && dynamic_cast<TSpeedButton*>(control_)) caption = "@fileopen";
        // "OK" becomes "@-1circle  OK": a slightly smaller circle followed by the text.
        if (bit && bit->Kind == bkOK) caption = "@-1circle  " + caption;
        widget_->copy_label(caption.c_str());
        if (bit && bit->Kind == bkOK) widget_->labelcolor(control_->Enabled() ? FL_DARK_GREEN : FL_INACTIVE_COLOR);
    }
};

class StatusPeer : public GroupPeer {
public:
    explicit StatusPeer(TStatusBar* s) : GroupPeer(s, new Fl_Group(0, 0, 1, 1)), bar_(s) { widget_->box(FL_FLAT_BOX); }

protected:
    void refresh() override {
        Fl_Group* g = group();
        // Boxes are made as panels need them and reused in later updates; child i shows panel i.
        while (g->children() < bar_->PanelCount()) {
            Fl_Group::current(nullptr);
            auto* b = new Fl_Box(0, 0, 1, 1);
            b->box(FL_THIN_DOWN_BOX);
            b->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
            b->labelsize(11);
            g->add(b);
        }
        int x = g->x();
        // fl_width measures in the font set last, so this must match the boxes' label size of 11.
        fl_font(FL_HELVETICA, 11);
        for (int i = 0; i < bar_->PanelCount(); ++i) {
            Fl_Widget* b = g->child(i);
            bool last = i + 1 == bar_->PanelCount();
            // A panel is at least as wide as its text, as the font here is
            // wider than the one the widths were chosen for.
            const std::string text = " " + bar_->Panels(i)->Text();
            int fit = static_cast<int>(std::ceil(fl_width(text.c_str()))) + 16;
            // A text 70.2 pixels wide needs 71 + 16 = 87, so a panel with Width 60 gets 87. The
            // last panel takes what is left of the bar, down to 0.
            int w = last ? std::max(g->x() + g->w() - x, 0) : std::max(bar_->Panels(i)->Width, fit);
            b->resize(x, g->y() + 1, std::max(w - 2, 0), std::max(g->h() - 2, 0));
            b->copy_label(text.c_str());
            x += w;
        }
    }
    TStatusBar* bar_;
};

// The find-file animation: a sheet passing under a magnifier, frame by frame.
class AnimateWidget : public Fl_Widget {
public:
    explicit AnimateWidget(TAnimate* a) : Fl_Widget(0, 0, 1, 1), animate_(a) {}
    // The timer keeps a bare pointer to the widget and must not outlive it.
    ~AnimateWidget() override { Fl::remove_timeout(tick, this); }
    void draw() override {
        fl_color(FL_WHITE);
        fl_rectf(x() + 2, y() + 1, 9, 12);
        fl_color(FL_BLACK);
        fl_rect(x() + 2, y() + 1, 9, 12);
        int frames = std::max(animate_->StopFrame, 1);
        // Frames 0 to StopFrame share out one full turn. With StopFrame 7 each is 45 degrees, so
        // frame 2 puts the centre at (x + 7, y + 10).
        double a = 2 * M_PI * frame_ / (frames + 1);
        int cx = x() + 7 + static_cast<int>(std::lround(3 * std::cos(a)));
        int cy = y() + 7 + static_cast<int>(std::lround(3 * std::sin(a)));
        fl_color(FL_DARK_BLUE);
        fl_arc(cx - 3, cy - 3, 7, 7, 0, 360);
        // The handle is cut off at the widget's edge.
        fl_line(cx + 2, cy + 2, std::min(cx + 5, x() + w() - 1), std::min(cy + 5, y() + h() - 1));
    }
    void sync() {
        bool run = animate_->Active && animate_->Showing();
        // The timer is touched only when the state changes; adding it at each update would leave
        // several running and speed up the animation.
        if (run && !running_) Fl::add_timeout(0.1, tick, this);
        if (!run && running_) Fl::remove_timeout(tick, this);
        running_ = run;
    }

private:
    static void tick(void* p) {
        auto* self = static_cast<AnimateWidget*>(p);
        self->frame_ = self->frame_ >= self->animate_->StopFrame ? 0 : self->frame_ + 1;
        self->redraw();
        // repeat_timeout counts from when the last one was due, which keeps the pace even. The
        // ticking goes on until sync() or the destructor removes it.
        Fl::repeat_timeout(0.1, tick, p);
    }
    TAnimate* animate_;
    int frame_ = 0;
    bool running_ = false;
};

class AnimatePeer : public Peer {
public:
    explicit AnimatePeer(TAnimate* a) : Peer(a, new AnimateWidget(a)) {}

protected:
    void refresh() override { static_cast<AnimateWidget*>(widget_)->sync(); }
};

Peer* makePeer(TControl* c) {
    // Keeps the new widget from being added to a group left open; RealizePeers chooses its parent.
    Fl_Group::current(nullptr);
    if (auto* f = dynamic_cast<TCustomForm*>(c)) return new FormPeer(f);
    if (auto* p = dynamic_cast<TPanel*>(c)) return new PanelPeer(p);
    if (auto* s = dynamic_cast<TSplitter*>(c)) return new Peer(s, new SplitterBox(s));
    if (auto* l = dynamic_cast<TLabel*>(c)) return new LabelPeer(l);
    if (auto* cb = dynamic_cast<TComboBox*>(c)) return new ComboPeer(cb);
    if (auto* lb = dynamic_cast<TListBox*>(c)) return new ListBoxPeer(lb);
    if (auto* d = dynamic_cast<TDirectoryListBox*>(c)) return new DirListPeer(d);
    if (auto* d = dynamic_cast<TDriveComboBox*>(c)) return new DrivePeer(d);
    if (auto* ck = dynamic_cast<TCheckBox*>(c)) return new CheckPeer(ck);
    if (dynamic_cast<TButton*>(c) || dynamic_cast<TSpeedButton*>(c)) return new ButtonPeer(c);
    if (auto* s = dynamic_cast<TStatusBar*>(c)) return new StatusPeer(s);
    if (auto* a = dynamic_cast<TAnimate*>(c)) return new AnimatePeer(a);
    // The first match wins, so this general test has to stay below those for classes derived from
    // TWinControl, such as TDirectoryListBox, which would otherwise become empty groups.
    if (auto* w = dynamic_cast<TWinControl*>(c)) return new GroupPeer(w, new Fl_Group(0, 0, 1, 1));
    return new Peer(c, new Fl_Box(0, 0, 1, 1));
}

}  // namespace

void RealizePeers(TControl* control) {
    // A control that has its peer keeps it, so calling this again only fills in controls added
    // since.
    if (!control->Peer) {
        Peer* peer = makePeer(control);
        control->Peer = peer;
        // The parent's peer is made before the walk goes down to its children, so its group is
        // there to take them. A control without a parent, or under a widget that is no group, is
        // not added anywhere.
        if (TWinControl* parent = control->Parent())
            if (auto* parentPeer = dynamic_cast<Peer*>(parent->Peer))
                if (auto* g = parentPeer->widget()->as_group()) g->add(peer->widget());
    }
    if (auto* win = dynamic_cast<TWinControl*>(control))
        for (int i = 0; i < win->ControlCount(); ++i) RealizePeers(win->Controls(i));
    // Comes after the recursion, when the controls below have their peers too.
    control->Changed();
}

void SetWindowsCursor(Fl_Cursor cursor) {
    // Reaches the form windows that exist at the moment; one made later starts with its own
    // cursor.
    for (Fl_Window* w : formWindows()) w->cursor(cursor);
}

}  // namespace vcl_fltk
