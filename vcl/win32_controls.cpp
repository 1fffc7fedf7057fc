// The windows that stand for the class library's controls: panels, the
// splitter, labels and the animation on classes of their own; combo boxes,
// list boxes, check boxes and buttons on the system's; the status bar on
// comctl32's.
#include "vcl/win32_peers.h"

#include <commctrl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "vcl/filectrl.h"
#include "vcl/stdctrls.h"

namespace vcl_win32 {
namespace {

// Reads the window's current text. The buffer has one character more than the reported length,
// since GetWindowTextA counts the terminating null in the size it is given. The string is then cut
// to the count really copied, so an empty text or a failed call gives an empty string.
std::string windowText(HWND hwnd) {
    int n = GetWindowTextLengthA(hwnd);
    std::string s(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
    n = GetWindowTextA(hwnd, &s[0], n + 1);
    s.resize(static_cast<size_t>(std::max(n, 0)));
    return s;
}

// A text as a static control or a list shows it literally.
std::string literal(const AnsiString& s) {
    // Doubles each ampersand, so "R&D" comes out as "R&&D". Only a copy is changed; callers go on
    // comparing the control's own text.
    std::string out;
    for (char c : s) {
        if (c == '&') out += '&';
        out += c;
    }
    return out;
}

// ---- panels ------------------------------------------------------------------------

// w frames of a bevel, light above and left when raised.
void bevel(HDC dc, RECT& r, TBevelCut cut, int width) {
    // The rectangle is passed by reference and ends up as what is left inside the bevel, so a
    // second call draws within the first. With width 2, {0,0,10,10} becomes {2,2,8,8}. bvNone
    // leaves it alone and bvSpace shrinks it without drawing.
    if (cut == bvNone) return;
    if (cut == bvSpace) {
        InflateRect(&r, -width, -width);
        return;
    }
    HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    HPEN dark = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    const bool raised = cut == bvRaised;
    HGDIOBJ old = SelectObject(dc, raised ? light : dark);
    // Stops early once the rectangle is a single pixel wide or high, so a thick bevel on a tiny
    // control never turns it inside out.
    for (int i = 0; i < width && r.right - r.left > 1 && r.bottom - r.top > 1; ++i) {
        SelectObject(dc, raised ? light : dark);
        // One line runs from the bottom left corner up and to the right, then on in the other
        // colour down and back. LineTo leaves out its end point, so the top right corner takes the
        // second colour and the bottom left one keeps the first.
        MoveToEx(dc, r.left, r.bottom - 1, nullptr);
        LineTo(dc, r.left, r.top);
        LineTo(dc, r.right - 1, r.top);
        SelectObject(dc, raised ? dark : light);
        LineTo(dc, r.right - 1, r.bottom - 1);
        LineTo(dc, r.left, r.bottom - 1);
        InflateRect(&r, -1, -1);
    }
    // The pens must be out of the device context before they are deleted: GDI does not free an
    // object that is still selected.
    SelectObject(dc, old);
    DeleteObject(light);
    DeleteObject(dark);
}

// Stands for a TPanel, and also for a control that MakeControlPeer knows no other window for. In
// that case panel_ is null, and the peer paints a background only and has nothing to compare in
// refresh.
class PanelPeer : public PaintedPeer {
public:
    explicit PanelPeer(TControl* c) : PaintedPeer(c), panel_(dynamic_cast<TPanel*>(c)) {
        create(kPanelClass, WS_CLIPCHILDREN);
    }

protected:
    void paint(HDC dc, const RECT& r) override {
        // Begins as the whole control and is narrowed by each bevel, so the caption is centred in
        // what remains. In a 100 by 30 panel with both bevels drawn at width 1 that is
        // {2,2,98,28}.
        RECT all{0, 0, control_->Width(), control_->Height()};
        PaintBackground(control_, dc, r);
        if (panel_) {
            bevel(dc, all, panel_->BevelOuter, panel_->BevelWidth);
            bevel(dc, all, panel_->BevelInner, panel_->BevelWidth);
            if (!panel_->Caption().empty()) {
                SetBkMode(dc, TRANSPARENT);
                // The font stays in FontOf's table and is handed out again, so it is only
                // deselected after drawing, never deleted.
                HGDIOBJ old = SelectObject(dc, FontOf(panel_->FontSize, panel_->FontBold));
                DrawTextA(dc, panel_->Caption().c_str(), -1, &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
                SelectObject(dc, old);
            }
        }
    }
    void refresh() override {
        if (!panel_) return;
        // Compares what the panel looks like now with what was last drawn, so that a refresh
        // without a visible change causes no repaint. A property that is to show when changed has
        // to be in State and in this comparison.
        State now{panel_->Color, panel_->BevelInner, panel_->BevelOuter, panel_->BevelWidth, panel_->Caption()};
        if (now.color == drawn_.color && now.inner == drawn_.inner && now.outer == drawn_.outer &&
            now.width == drawn_.width && now.caption == drawn_.caption)
            return;
        drawn_ = now;
        // No erasing is asked for, because paint fills the background itself; erasing first would
        // flicker.
        InvalidateRect(hwnd_, nullptr, FALSE);
    }

private:
    struct State {
        TColor color = -1;
        TBevelCut inner = bvNone, outer = bvNone;
        // No real bevel has this width, so the first refresh finds a difference and asks for a
        // paint.
        int width = -1;
        AnsiString caption;
    };
    TPanel* panel_;
    State drawn_;
};

// ---- splitter, label, animation -------------------------------------------------------

class SplitterPeer : public Peer {
public:
    explicit SplitterPeer(TSplitter* s) : Peer(s), splitter_(s) { create(kSplitterClass, 0); }
    bool Message(UINT msg, WPARAM, LPARAM lParam, LRESULT& result) override {
        switch (msg) {
            case WM_SETCURSOR:
                // The hourglass of a busy program goes before the sizing arrow. Returning TRUE
                // keeps the default handling from putting the class cursor back.
                SetCursor(LoadCursorA(nullptr, AppCursor() == crHourGlass ? IDC_WAIT : IDC_SIZEWE));
                result = TRUE;
                return true;
            case WM_LBUTTONDOWN:
                // With the mouse captured, moves and the release still arrive here when the
                // pointer leaves the narrow window. Coordinates can then be negative, which is why
                // LOWORD is cast to short.
                SetCapture(hwnd_);
                grab_ = static_cast<short>(LOWORD(lParam));
                result = 0;
                return true;
            case WM_MOUSEMOVE:
                if (GetCapture() == hwnd_) {
                    // The mouse's place in the parent's coordinates, less
                    // where the splitter was taken.
                    int left = splitter_->Left() + static_cast<short>(LOWORD(lParam)) - grab_;
                    // For a splitter at 200 that was taken at x 2, a mouse at x 12 gives 200 + 12
                    // - 2 = 210. Without grab_ the splitter would jump to put its left edge under
                    // the pointer.
                    splitter_->MoveTo(left);
                }
                result = 0;
                return true;
            case WM_LBUTTONUP:
                // Moved is called only while the capture is held, so a button released here
                // without having been pressed here does not count as the end of a drag.
                if (GetCapture() == hwnd_) {
                    ReleaseCapture();
                    splitter_->Moved();
                }
                result = 0;
                return true;
            default:
                return false;
        }
    }

private:
    TSplitter* splitter_;
    int grab_ = 0;
};

// Paints a label's text over its background. refresh asks for a new paint only when the caption
// differs from the one last seen.
class LabelPeer : public PaintedPeer {
public:
    explicit LabelPeer(TLabel* l) : PaintedPeer(l), label_(l) { create(kLabelClass, 0); }

protected:
    void paint(HDC dc, const RECT&) override {
        RECT all{0, 0, control_->Width(), control_->Height()};
        PaintBackground(control_, dc, all);
        SetBkMode(dc, TRANSPARENT);
        HGDIOBJ old = SelectObject(dc, FontOf(label_->FontSize, label_->FontBold));
        UINT format = DT_NOPREFIX | (label_->WordWrap ? DT_WORDBREAK : DT_SINGLELINE);
        RECT text = all;
        if (label_->Centered) {
            // Centred both ways: the wrapped text's height measured first.
            RECT measured = all;
            // DT_CALCRECT draws nothing and only adjusts the rectangle, so it works on a copy; the
            // text itself still gets the label's full width to be centred in.
            DrawTextA(dc, label_->Caption().c_str(), -1, &measured, format | DT_CALCRECT);
            const int h = measured.bottom - measured.top;
            // A text 26 high in a label 60 high starts at 17. One taller than the label starts at
            // 0, so that its first lines are the ones that show.
            text.top = std::max(0L, (all.bottom - h) / 2);
            format |= DT_CENTER;
        }
        DrawTextA(dc, label_->Caption().c_str(), -1, &text, format);
        SelectObject(dc, old);
    }
    void refresh() override {
        if (label_->Caption() == drawn_) return;
        drawn_ = label_->Caption();
        InvalidateRect(hwnd_, nullptr, FALSE);
    }

private:
    TLabel* label_;
    // A value no ordinary caption has, so that the first refresh sees a change even when the
    // caption is empty.
    AnsiString drawn_ = "\x01";
};

// The find-file animation: a sheet passing under a magnifier, frame by frame.
class AnimatePeer : public PaintedPeer {
public:
    explicit AnimatePeer(TAnimate* a) : PaintedPeer(a), animate_(a) { create(kAnimateClass, 0); }

protected:
    bool message(UINT msg, WPARAM, LPARAM, LRESULT& result) override {
        if (msg != WM_TIMER) return false;
        // Runs from 0 up to and including StopFrame and then starts over, which makes StopFrame +
        // 1 frames in a round.
        frame_ = frame_ >= animate_->StopFrame ? 0 : frame_ + 1;
        InvalidateRect(hwnd_, nullptr, FALSE);
        result = 0;
        return true;
    }
    void refresh() override {
        // The timer is set or killed only when Active changes, as running_ tells; setting it on
        // each refresh would restart its 100 ms wait. frame_ is not reset, so the animation goes
        // on from where it stopped.
        if (animate_->Active && !running_) SetTimer(hwnd_, 1, 100, nullptr);
        if (!animate_->Active && running_) KillTimer(hwnd_, 1);
        running_ = animate_->Active;
    }

    void paint(HDC dc, const RECT&) override {
        RECT all{0, 0, control_->Width(), control_->Height()};
        PaintBackground(control_, dc, all);
        RECT sheet{2, 1, 11, 13};
        FillRect(dc, &sheet, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        FrameRect(dc, &sheet, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        // At least 1, whatever StopFrame says, so that the division below never has a zero or
        // negative divisor.
        const int frames = std::max(animate_->StopFrame, 1);
        // The lens goes round a circle of radius 3 about (7, 7), one full turn in a round of
        // frames. With StopFrame 7 a frame is an eighth of a turn: frame 0 puts the centre at (10,
        // 7), frame 2 at (7, 10).
        const double a = 2 * 3.14159265358979 * frame_ / (frames + 1);
        const int cx = 7 + static_cast<int>(std::lround(3 * std::cos(a)));
        const int cy = 7 + static_cast<int>(std::lround(3 * std::sin(a)));
        HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 128));
        HGDIOBJ oldPen = SelectObject(dc, pen);
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
        // Ellipse leaves out the right and bottom edges of its box, so the 4 there against the 3
        // on the other side makes the lens 7 pixels across, even about its centre.
        Ellipse(dc, cx - 3, cy - 3, cx + 4, cy + 4);
        MoveToEx(dc, cx + 2, cy + 2, nullptr);
        LineTo(dc, std::min(cx + 5, control_->Width() - 1), std::min(cy + 5, control_->Height() - 1));
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        DeleteObject(pen);
    }

private:
    TAnimate* animate_;
    int frame_ = 0;
    bool running_ = false;
};

// ---- the standard controls ---------------------------------------------------------------

class ComboPeer : public Peer {
public:
    explicit ComboPeer(TComboBox* c) : Peer(c), combo_(c) {
        create("COMBOBOX", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL);
    }
    void Command(WORD code) override {
        if (code == CBN_EDITCHANGE) {
            combo_->UserSetText(windowText(hwnd_));
        } else if (code == CBN_SELCHANGE) {
            // At this notification the edit field does not yet hold the new choice, so the text is
            // taken from Items by its index. The range check covers CB_ERR, which is -1, and an
            // Items list that has become shorter than the box's.
            LRESULT at = SendMessageA(hwnd_, CB_GETCURSEL, 0, 0);
            if (at >= 0 && at < combo_->Items.Count()) combo_->UserSetText(combo_->Items.Get(static_cast<int>(at)));
        }
    }

protected:
    // A combo box counts its drop-down list in the height of its window; this is the room for that
    // list.
    int extraHeight() const override { return 200; }
    void refresh() override {
        std::vector<AnsiString> items;
        for (int i = 0; i < combo_->Items.Count(); ++i) items.push_back(combo_->Items.Get(i));
        // items_ mirrors what the box holds, so the list is rebuilt only after a real change.
        // Emptying the box clears its edit field too, which is why the text is compared and set
        // after this step.
        if (items != items_) {
            items_ = items;
            SendMessageA(hwnd_, CB_RESETCONTENT, 0, 0);
            for (const AnsiString& s : items_) SendMessageA(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
        }
        // Set only when different: setting the text moves the caret to the start, which would
        // disturb someone typing.
        if (windowText(hwnd_) != combo_->Text()) SetWindowTextA(hwnd_, combo_->Text().c_str());
    }

private:
    TComboBox* combo_;
    std::vector<AnsiString> items_;
};

// A list box's lines, filled anew when they change. A deferred list (of
// thousands of items, changed once per item while a search or the strip
// command runs the message queue) fills when the queue runs, at most five
// times a second, the last change always shown.
class ListPeer : public Peer {
public:
    ListPeer(TWinControl* c, DWORD style, bool deferred) : Peer(c), deferred_(deferred) {
        create("LISTBOX", style | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, WS_EX_CLIENTEDGE);
    }
    ~ListPeer() override {
        // A fill still waiting is called off, so its timer does not outlive the peer.
        if (pending_ && hwnd_) KillTimer(hwnd_, kSyncTimer);
    }

protected:
    // The lines the box should show now. sync calls it at the time of the fill, so a deferred list
    // gets the newest state and not that of the refresh that set the timer.
    virtual std::vector<AnsiString> lines() const = 0;
    // The line to select: -1 for none, anything lower to leave the box's selection as it is.
    virtual int selected() const { return -1; }
    void refresh() override {
        if (!deferred_) {
            sync();
        } else if (!pending_) {
            // While a fill is pending, further refreshes do nothing; their changes are picked up
            // when the timer fires.
            pending_ = true;
            // Unsigned subtraction stays right when the tick count wraps to zero. If the last fill
            // ended 50 ms ago the timer waits 150 ms; after 200 ms or more it is due at once.
            const DWORD since = GetTickCount() - filled_;
            SetTimer(hwnd_, kSyncTimer, since >= kInterval ? 0 : kInterval - since, syncLater);
        }
    }
    std::vector<AnsiString> lines_;

private:
    static constexpr UINT_PTR kSyncTimer = 0x5159;
    static constexpr DWORD kInterval = 200;  // ms
    static void CALLBACK syncLater(HWND hwnd, UINT, UINT_PTR id, DWORD) {
        // A timer repeats until it is killed, and this one is meant to fire once.
        KillTimer(hwnd, id);
        // The peer is looked up from the window, so a window without a list peer is passed over:
        // dynamic_cast then gives null.
        if (auto* self = dynamic_cast<ListPeer*>(Peer::Of(hwnd))) {
            // Cleared before the fill, so that a refresh during it can set a new timer and its
            // change is not lost.
            self->pending_ = false;
            guarded([&] { self->sync(); });
            // Taken after the fill, so that a slow fill is still followed by the full interval
            // before the next.
            self->filled_ = GetTickCount();
        }
    }
    void sync() {
        std::vector<AnsiString> now = lines();
        if (now != lines_) {
            lines_ = std::move(now);
            // Drawing is off while the lines go in, or the box might redraw for each one; the
            // InvalidateRect below then paints the result once.
            SendMessageA(hwnd_, WM_SETREDRAW, FALSE, 0);
            SendMessageA(hwnd_, LB_RESETCONTENT, 0, 0);
            // Reserves memory up front, reckoned at 32 bytes a line: 1000 lines ask for 32000. It
            // is only an estimate, and longer lines still fit.
            SendMessageA(hwnd_, LB_INITSTORAGE, lines_.size(), lines_.size() * 32);
            for (const AnsiString& s : lines_) SendMessageA(hwnd_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
            SendMessageA(hwnd_, WM_SETREDRAW, TRUE, 0);
            InvalidateRect(hwnd_, nullptr, TRUE);
        }
        int sel = selected();
        // LB_GETCURSEL gives -1 when nothing is selected, which matches a wanted -1, so no message
        // is sent then. Boxes with LBS_EXTENDEDSEL are left out, as LB_SETCURSEL is for
        // single-selection lists only.
        if (sel >= -1 && SendMessageA(hwnd_, LB_GETCURSEL, 0, 0) != sel && !(GetWindowLongA(hwnd_, GWL_STYLE) & LBS_EXTENDEDSEL))
            SendMessageA(hwnd_, LB_SETCURSEL, static_cast<WPARAM>(sel), 0);
    }
    bool deferred_;
    bool pending_ = false;
    DWORD filled_ = 0;
};

// A list filled by the deferred way of ListPeer. Whether several lines can be selected is fixed
// when the window is made, from MultiSelect at that time.
class ListBoxPeer : public ListPeer {
public:
    explicit ListBoxPeer(TListBox* l) : ListPeer(l, l->MultiSelect ? LBS_EXTENDEDSEL : 0, true), list_(l) {}
    void Command(WORD code) override {
        // The line with the caret is the one last acted on; in an extended selection several lines
        // may be selected at once.
        if (code == LBN_SELCHANGE) list_->ItemIndex = static_cast<int>(SendMessageA(hwnd_, LB_GETCARETINDEX, 0, 0));
    }

protected:
    std::vector<AnsiString> lines() const override {
        std::vector<AnsiString> out;
        out.reserve(static_cast<size_t>(list_->Items.Count()));
        for (int i = 0; i < list_->Items.Count(); ++i) out.push_back(list_->Items.Get(i));
        return out;
    }
    // Below -1, so sync leaves the selection to the user.
    int selected() const override { return -2; }

private:
    TListBox* list_;
};

// The directory tree as indented lines. It is not deferred: refresh fills it at once, and the
// selection follows the control's ItemIndex.
class DirListPeer : public ListPeer {
public:
    explicit DirListPeer(TDirectoryListBox* d) : ListPeer(d, 0, false), dir_(d) {}
    void Command(WORD code) override {
        if (code != LBN_SELCHANGE && code != LBN_DBLCLK) return;
        LRESULT at = SendMessageA(hwnd_, LB_GETCURSEL, 0, 0);
        // Nothing may be selected (-1), or the directory list may have become shorter than what
        // the box still shows.
        if (at < 0 || at >= dir_->Count()) return;
        // Set before the click is passed on, so that its handler finds the new line in ItemIndex.
        dir_->ItemIndex = static_cast<int>(at);
        if (code == LBN_DBLCLK)
            dir_->DblClick();
        else
            dir_->Click();
    }

protected:
    std::vector<AnsiString> lines() const override {
        // Three blanks for each level, then a mark: open up to and including CurrentIndex, closed
        // after it. With CurrentIndex 1, item 2 at level 2 is six blanks, "[+] " and its name.
        std::vector<AnsiString> out;
        for (int i = 0; i < dir_->Count(); ++i)
            out.push_back(std::string(static_cast<size_t>(dir_->ItemLevel(i)) * 3, ' ') +
                          (i <= dir_->CurrentIndex() ? "[-] " : "[+] ") + dir_->Item(i));
        return out;
    }
    int selected() const override { return dir_->ItemIndex; }

private:
    TDirectoryListBox* dir_;
};

// Shows the current drive as the only line of a drop-down list, rebuilt when the drive changes.
class DrivePeer : public Peer {
public:
    explicit DrivePeer(TDriveComboBox* d) : Peer(d), drive_(d) { create("COMBOBOX", WS_TABSTOP | CBS_DROPDOWNLIST); }

protected:
    int extraHeight() const override { return 100; }
    void refresh() override {
        std::string label = std::string(1, drive_->Drive()) + ":";
        if (label == shown_) return;
        // Starts empty while a label has two characters, such as "C:", so the first refresh fills
        // the box.
        shown_ = label;
        SendMessageA(hwnd_, CB_RESETCONTENT, 0, 0);
        SendMessageA(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label.c_str()));
        SendMessageA(hwnd_, CB_SETCURSEL, 0, 0);
    }

private:
    TDriveComboBox* drive_;
    std::string shown_;
};

class CheckPeer : public Peer {
public:
    // BS_CHECKBOX does not toggle by itself. A click goes to the control's Click, and refresh then
    // copies Checked back to the window, so the control alone decides the state.
    explicit CheckPeer(TCheckBox* c) : Peer(c), check_(c) { create("BUTTON", WS_TABSTOP | BS_CHECKBOX); }
    void Command(WORD code) override {
        if (code == BN_CLICKED) check_->Click();
    }
    // The check box lets what lies under it show.
    HBRUSH CtlColor(HDC dc) override {
        SetBkMode(dc, TRANSPARENT);
        return BackgroundBrush(control_, dc);
    }

protected:
    void refresh() override {
        std::string caption = check_->Caption();
        if (windowText(hwnd_) != caption) SetWindowTextA(hwnd_, caption.c_str());
        WPARAM state = check_->Checked() ? BST_CHECKED : BST_UNCHECKED;
        if (static_cast<WPARAM>(SendMessageA(hwnd_, BM_GETCHECK, 0, 0)) != state) SendMessageA(hwnd_, BM_SETCHECK, state, 0);
    }

private:
    TCheckBox* check_;
};

// A push button; one with a glyph (the OK kind's, a speed button's folder)
// is drawn here: the glyph left of the caption, the two centred together.
// A caption without an access key takes its first letter's, as Alt+letter
// presses buttons.
class ButtonPeer : public Peer {
public:
    explicit ButtonPeer(TControl* c) : Peer(c), glyph_(glyphOf(c)) {
        // glyph_ is set in the initializer list, before this line needs it to choose the style.
        // The style stays for the life of the window, so a later change of Kind does not give or
        // take a glyph.
        create("BUTTON", WS_TABSTOP | (glyph_ == Glyph::None ? BS_PUSHBUTTON : BS_OWNERDRAW));
    }
    void Command(WORD code) override {
        if (code == BN_CLICKED) control_->Click();
    }
    bool DrawItem(const DRAWITEMSTRUCT& item) override {
        HDC dc = item.hDC;
        RECT r = item.rcItem;
        const bool pushed = (item.itemState & ODS_SELECTED) != 0, enabled = !(item.itemState & ODS_DISABLED);
        // DFCS_ADJUSTRECT shrinks r to the inside of the button's face. The text and the focus
        // frame use r, while the centring below uses the full item rectangle.
        DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_ADJUSTRECT | (pushed ? DFCS_PUSHED : 0));
        const std::string caption = shownCaption();
        HGDIOBJ old = SelectObject(dc, FontOf(control_->FontSize, control_->FontBold));
        RECT measured{0, 0, 0, 0};
        if (!caption.empty()) DrawTextA(dc, caption.c_str(), -1, &measured, DT_SINGLELINE | DT_CALCRECT);
        const int textW = measured.right - measured.left, gap = caption.empty() ? 0 : 4;
        const int shift = pushed ? 1 : 0;
        // Glyph, gap and text are centred as one block. With a glyph 16 wide, say, and a text of
        // 20 in a button of 80, it starts at (80 - 16 - 4 - 20) / 2 = 20 and the text at 40.
        // Without a caption, gap and text are 0 and the glyph stands in the middle. A pushed
        // button moves it all by one pixel.
        const int left = (item.rcItem.right - item.rcItem.left - kGlyphSize - gap - textW) / 2 + shift;
        const int middle = (item.rcItem.bottom - item.rcItem.top) / 2 + shift;
        DrawGlyph(dc, glyph_, left, middle - kGlyphSize / 2, enabled);
        if (!caption.empty()) {
            RECT text{left + kGlyphSize + gap, r.top + shift, left + kGlyphSize + gap + textW + 1, r.bottom + shift};
            SetBkMode(dc, TRANSPARENT);
            UINT format = DT_SINGLELINE | DT_VCENTER | DT_LEFT;
            if (enabled) {
                SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
            } else {
                // Engraved, as the system draws a disabled caption.
                SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
                // The light copy goes first, one pixel down and to the right, so that the grey
                // text drawn after it lies on top.
                RECT lit = text;
                OffsetRect(&lit, 1, 1);
                DrawTextA(dc, caption.c_str(), -1, &lit, format);
                SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
            }
            DrawTextA(dc, caption.c_str(), -1, &text, format);
        }
        SelectObject(dc, old);
        if (item.itemState & ODS_FOCUS) {
            RECT focus = r;
            InflateRect(&focus, -1, -1);
            DrawFocusRect(dc, &focus);
        }
        return true;
    }

protected:
    void refresh() override {
        std::string caption = shownCaption();
        // Compared with shownCaption, not Caption, because the window holds the text with the
        // added ampersand; otherwise the two would differ on each refresh.
        if (windowText(hwnd_) != caption) {
            SetWindowTextA(hwnd_, caption.c_str());
            if (glyph_ != Glyph::None) InvalidateRect(hwnd_, nullptr, FALSE);
        }
        // A drawn button shows its state itself.
        const bool enabled = control_->Enabled();
        if (glyph_ != Glyph::None && enabled != drawnEnabled_) {
            drawnEnabled_ = enabled;
            InvalidateRect(hwnd_, nullptr, FALSE);
        }
    }

private:
    static Glyph glyphOf(TControl* c) {
        if (dynamic_cast<TSpeedButton*>(c)) return Glyph::Folder;
        if (auto* bit = dynamic_cast<TBitBtn*>(c); bit && bit->Kind == bkOK) return Glyph::Ok;
        return Glyph::None;
    }
    std::string shownCaption() const {
        std::string caption = control_->Caption();
        bool marked = false;
        // "&&" stands for a plain ampersand, so it does not count as an access key, and the extra
        // step skips its second half. "Close" becomes "&Close" and "Save && quit" becomes "&Save
        // && quit"; "E&xit" stays, and so does "...", which starts with neither letter nor digit.
        for (size_t i = 0; i + 1 < caption.size(); ++i)
            if (caption[i] == '&') {
                if (caption[i + 1] != '&') marked = true;
                ++i;
            }
        if (!marked && !caption.empty() && std::isalnum(static_cast<unsigned char>(caption[0]))) caption = "&" + caption;
        return caption;
    }
    Glyph glyph_;
    bool drawnEnabled_ = true;
};

// Keeps the status bar's parts and texts in step with the control's panels, remembering in edges_
// and texts_ what was last sent so that only differences go to the window.
class StatusPeer : public Peer {
public:
    explicit StatusPeer(TStatusBar* s) : Peer(s), bar_(s) {
        // These styles stop the common control from sizing and placing itself along its parent's
        // edge.
        create(STATUSCLASSNAMEA, CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER);
    }

protected:
    void refresh() override {
        const int n = bar_->PanelCount();
        std::vector<int> edges;
        int x = 0;
        HDC dc = GetDC(hwnd_);
        // A fresh device context has the system font, so the bar's own font is selected for the
        // measuring.
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(hwnd_, WM_GETFONT, 0, 0)));
        for (int i = 0; i < n; ++i) {
            // A panel is at least as wide as its text, as the font here may be
            // wider than the one the widths were chosen for.
            const std::string text = literal(bar_->Panels(i)->Text());
            SIZE size{};
            GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
            // SB_SETPARTS takes right edges, not widths, so x adds up; -1 lets the last part run
            // to the bar's end. Widths 100, 50 and 80 with texts 60, 70 and 10 wide give 100, 182
            // (100 + 70 + 12) and -1.
            x += std::max(bar_->Panels(i)->Width, static_cast<int>(size.cx) + 12);
            edges.push_back(i + 1 == n ? -1 : x);
        }
        SelectObject(dc, old);
        ReleaseDC(hwnd_, dc);
        std::vector<AnsiString> texts;
        for (int i = 0; i < n; ++i) texts.push_back(bar_->Panels(i)->Text());
        if (edges != edges_) {
            edges_ = edges;
            SendMessageA(hwnd_, SB_SETPARTS, edges_.size(), reinterpret_cast<LPARAM>(edges_.data()));
            // Forgetting the texts makes the loop below send each one again to the new parts.
            texts_.clear();
        }
        if (texts == texts_) return;
        for (int i = 0; i < n; ++i)
            if (static_cast<size_t>(i) >= texts_.size() || texts_[static_cast<size_t>(i)] != texts[static_cast<size_t>(i)])
                SendMessageA(hwnd_, SB_SETTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(literal(texts[static_cast<size_t>(i)]).c_str()));
        texts_ = texts;
    }

private:
    TStatusBar* bar_;
    std::vector<int> edges_;
    std::vector<AnsiString> texts_;
};

}  // namespace

// Makes the window peer that fits the control's type. The first match wins, so a type derived from
// one tested earlier gets the earlier peer; a more special type has to be tested before its base.
// What matches nothing becomes a plain PanelPeer, so the result is never null.
Peer* MakeControlPeer(TControl* c) {
    if (auto* p = dynamic_cast<TPanel*>(c)) return new PanelPeer(p);
    if (auto* s = dynamic_cast<TSplitter*>(c)) return new SplitterPeer(s);
    if (auto* l = dynamic_cast<TLabel*>(c)) return new LabelPeer(l);
    if (auto* cb = dynamic_cast<TComboBox*>(c)) return new ComboPeer(cb);
    if (auto* lb = dynamic_cast<TListBox*>(c)) return new ListBoxPeer(lb);
    if (auto* d = dynamic_cast<TDirectoryListBox*>(c)) return new DirListPeer(d);
    if (auto* d = dynamic_cast<TDriveComboBox*>(c)) return new DrivePeer(d);
    if (auto* ck = dynamic_cast<TCheckBox*>(c)) return new CheckPeer(ck);
    if (dynamic_cast<TButton*>(c) || dynamic_cast<TSpeedButton*>(c)) return new ButtonPeer(c);
    if (auto* s = dynamic_cast<TStatusBar*>(c)) return new StatusPeer(s);
    if (auto* a = dynamic_cast<TAnimate*>(c)) return new AnimatePeer(a);
    return new PanelPeer(c);
}

// Has to succeed before a peer makes its window, and OpenDisplayBackend calls it first. Once all
// classes are registered, further calls return true at once.
bool RegisterClasses() {
    static bool done = false;
    if (done) return true;
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_BAR_CLASSES | ICC_STANDARD_CLASSES;
    // Loads the common control classes, among them the status bar that StatusPeer creates.
    InitCommonControlsEx(&icc);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    struct Kind {
        const char* name;
        UINT style;
        LPCSTR cursor;
    };
    // The form alone asks for a full repaint when its width or height changes.
    const Kind kinds[] = {{kFormClass, CS_HREDRAW | CS_VREDRAW, IDC_ARROW},
                          {kPanelClass, 0, IDC_ARROW},
                          {kSplitterClass, 0, IDC_SIZEWE},
                          {kLabelClass, 0, IDC_ARROW},
                          {kAnimateClass, 0, IDC_ARROW}};
    for (const Kind& k : kinds) {
        WNDCLASSA wc{};
        wc.style = k.style;
        // All five classes share one window procedure.
        wc.lpfnWndProc = PeerProc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorA(nullptr, k.cursor);
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = k.name;
        // Returns at once, so that the caller can still read the reason with GetLastError.
        if (!RegisterClassA(&wc)) return false;
    }
    done = true;
    return true;
}

}  // namespace vcl_win32
