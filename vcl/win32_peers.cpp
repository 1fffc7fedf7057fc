// The windows that stand for the class library's forms, their menus and
// their painting, and what every control's window shares.
#include "vcl/win32_peers.h"

#include <algorithm>
#include <map>

#include "vcl/menus.h"

namespace vcl_win32 {

// Ties each control to a window through its Peer and keeps the peers in one map by window handle.
// RealizePeers makes the peers from the form down, since a child's window needs its parent's. From
// then on state flows two ways: Update brings a window in line with its control, and PeerProc
// hands window messages to the child they concern, then to the window's own peer, then to the
// system. Forms also keep a bitmap of their painting, from which the controls on them take their
// background.
const char* const kFormClass = "QxVclForm";
const char* const kPanelClass = "QxVclPanel";
const char* const kSplitterClass = "QxVclSplitter";
const char* const kLabelClass = "QxVclLabel";
const char* const kAnimateClass = "QxVclAnimate";

namespace {

// A peer enters the map only after its window exists, so messages sent during creation find no
// peer and get the system's default handling.
std::map<HWND, Peer*>& peers() {
    static std::map<HWND, Peer*> map;
    return map;
}

// One brush a colour, kept until the program ends. Callers share it and must not delete it.
HBRUSH solidBrush(TColor color) {
    static std::map<TColor, HBRUSH> brushes;
    auto found = brushes.find(color);
    if (found != brushes.end()) return found->second;
    HBRUSH b = CreateSolidBrush(static_cast<COLORREF>(color));
    brushes[color] = b;
    return b;
}

}  // namespace

// ---- every control's window ----------------------------------------------------

Peer* Peer::Of(HWND hwnd) {
    // Null for a window that no peer made, such as the edit inside a combo box.
    auto found = peers().find(hwnd);
    return found == peers().end() ? nullptr : found->second;
}

// A null handle means that a window above this one was destroyed first and took this one along, so
// nothing is left to destroy.
Peer::~Peer() {
    if (!hwnd_) return;
    // The windows on this one go with it: their peers forget them.
    for (auto it = peers().begin(); it != peers().end();) {
        // IsChild is true at any depth, so controls on panels are covered too. With the handle
        // cleared, their Update and their destructor do nothing.
        if (it->first != hwnd_ && IsChild(hwnd_, it->first)) {
            it->second->hwnd_ = nullptr;
            it = peers().erase(it);
        } else {
            ++it;
        }
    }
    // Out of the map before the window goes: messages sent while it is destroyed must not reach a
    // peer whose derived part is already gone.
    peers().erase(hwnd_);
    DestroyWindow(hwnd_);
}

// The parent's peer must have its window already, as a WS_CHILD window cannot be created without a
// parent. The size of 1 by 1 is a placeholder until Update calls place.
void Peer::create(const char* windowClass, DWORD style, DWORD exStyle) {
    HWND parent = nullptr;
    if (TWinControl* p = control_->Parent())
        if (auto* pp = dynamic_cast<Peer*>(p->Peer)) parent = pp->hwnd();
    // The ids only tell siblings apart for the system; ChildMessage finds the peer by the window
    // handle, not by the id.
    static int nextId = 1000;
    hwnd_ = CreateWindowExA(exStyle, windowClass, "", style | WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 1, 1, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId++)), GetModuleHandleA(nullptr), nullptr);
    if (!hwnd_) throw Exception("Cannot create the window of " + control_->Name);
    // A control made later lies over the ones made before it.
    SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    peers()[hwnd_] = this;
    SendMessageA(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(control_->FontSize, control_->FontBold)), FALSE);
}

// Left 10, Top 20, Width 75 and Height 25 with no extra height give the edges 10, 20, 85, 45, and
// so a move to 10, 20 at 75 by 25. Bounds equal to the last ones placed are skipped, which spares
// a repaint at each Update.
void Peer::place() {
    RECT r{control_->Left(), control_->Top(), control_->Left() + control_->Width(),
           control_->Top() + control_->Height() + extraHeight()};
    if (EqualRect(&r, &placed_)) return;
    placed_ = r;
    MoveWindow(hwnd_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

void Peer::Update() {
    if (!hwnd_) return;
    place();
    const bool visible = control_->Visible();
    // The style bit is read, not IsWindowVisible, which is also false for a shown control on a
    // hidden parent. Showing must not activate, or an update could pull the user to another
    // window.
    if (visible != ((GetWindowLongA(hwnd_, GWL_STYLE) & WS_VISIBLE) != 0)) ShowWindow(hwnd_, visible ? SW_SHOWNOACTIVATE : SW_HIDE);
    const bool enabled = control_->Enabled();
    if (enabled != (IsWindowEnabled(hwnd_) != FALSE)) EnableWindow(hwnd_, enabled);
    refresh();
}

// Erasing is reported as done without drawing, which avoids flicker; paint must therefore cover
// the whole update rectangle itself. BeginPaint also marks the area as valid, without which
// WM_PAINT would come again and again.
bool PaintedPeer::Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg == WM_ERASEBKGND) {
        result = 1;
        return true;
    }
    if (msg != WM_PAINT) return message(msg, wParam, lParam, result);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    paint(dc, ps.rcPaint);
    EndPaint(hwnd_, &ps);
    result = 0;
    return true;
}

// Windows sends these notifications to the parent, so this runs for the parent's window and passes
// them to the peer of the child. False lets PeerProc go on to the parent's own peer.
bool ChildMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (msg) {
        case WM_COMMAND: {
            // A menu command has no window in lParam and is left to the form's peer.
            Peer* child = lParam ? Peer::Of(reinterpret_cast<HWND>(lParam)) : nullptr;
            if (!child) return false;
            guarded([&] { child->Command(HIWORD(wParam)); });
            result = 0;
            return true;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX: {
            Peer* child = Peer::Of(reinterpret_cast<HWND>(lParam));
            // The system uses the returned brush after this call and does not delete it, so it
            // must belong to a peer, a cache or the system.
            HBRUSH brush = child ? child->CtlColor(reinterpret_cast<HDC>(wParam)) : nullptr;
            if (!brush) return false;
            result = reinterpret_cast<LRESULT>(brush);
            return true;
        }
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            Peer* child = item ? Peer::Of(item->hwndItem) : nullptr;
            bool drawn = false;
            if (child) guarded([&] { drawn = child->DrawItem(*item); });
            if (!drawn) return false;
            result = TRUE;
            return true;
        }
        case WM_SETCURSOR:
            // TRUE stops the system from setting the window's own cursor over the hourglass.
            if (AppCursor() != crHourGlass) return false;
            SetCursor(LoadCursorA(nullptr, IDC_WAIT));
            result = TRUE;
            return true;
        default:
            return false;
    }
}

// ---- what shows through --------------------------------------------------------

void PaintBackground(TControl* control, HDC dc, const RECT& r) {
    // The walk starts at the control itself, so a coloured panel fills its own background;
    // BackgroundBrush starts at the parent.
    for (TControl* c = control; c; c = c->Parent()) {
        if (auto* panel = dynamic_cast<TPanel*>(c); panel && panel->Color != clBtnFace) {
            FillRect(dc, &r, solidBrush(panel->Color));
            return;
        }
        if (auto* form = dynamic_cast<TCustomForm*>(c)) {
            // There is no surface while the form is being rendered; the plain button face is used
            // then.
            HBITMAP surface = FormSurface(form);
            if (!surface) break;
            HDC mem = CreateCompatibleDC(dc);
            // The rectangle is in the control's coordinates, the bitmap in the form's. For a
            // control at 40, 30 on the form, a rectangle starting at 5, 2 is copied from 45, 32.
            HGDIOBJ old = SelectObject(mem, surface);
            BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, mem, r.left + control->FormLeft(),
                   r.top + control->FormTop(), SRCCOPY);
            SelectObject(mem, old);
            DeleteDC(mem);
            return;
        }
    }
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
}

// ---- forms -------------------------------------------------------------------------

namespace {

// A top-level form's window. Three states guard against re-entry: syncing_ while bounds are being
// copied either way, rendering_ while the bitmap is drawn, and endedItem_ between the end of a
// menu loop and its exit message.
class FormPeer : public PaintedPeer {
public:
    explicit FormPeer(TCustomForm* form) : PaintedPeer(form), form_(form) {
        if (form->BorderStyle == bsDialog) {
            style_ = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
            exStyle_ = WS_EX_DLGMODALFRAME;
        }
        if (form->FormStyle == fsStayOnTop) exStyle_ |= WS_EX_TOPMOST;
        HMENU menu = nullptr;
        if (form->Menu) menu = buildMenu(form->Menu->Items, true);
        // The styles must be final here, as outerRect works out the frame from them.
        RECT outer = outerRect(menu != nullptr);
        hwnd_ = CreateWindowExA(exStyle_, kFormClass, form->Caption().c_str(), style_, outer.left, outer.top,
                                outer.right - outer.left, outer.bottom - outer.top, nullptr, menu,
                                GetModuleHandleA(nullptr), nullptr);
        if (!hwnd_) {
            // A window destroys its own menu, but without a window the menu has no owner.
            if (menu) DestroyMenu(menu);
            throw Exception("Cannot create the window of " + form->Name);
        }
        peers()[hwnd_] = this;
        if (form->Menu) {
            hasMenu_ = true;
            form->Menu->OnChange = [this] { updateMenu(); };
        }
    }
    ~FormPeer() override {
        // The highlight is dropped here, while the window still exists; the base destructor
        // destroys it.
        DropMenuBar(hwnd_);
        if (brush_) DeleteObject(brush_);
        if (surface_) DeleteObject(surface_);
    }

    void Update() override {
        if (!hwnd_) return;
        char caption[512] = "";
        GetWindowTextA(hwnd_, caption, sizeof caption);
        if (form_->Caption() != caption) SetWindowTextA(hwnd_, form_->Caption().c_str());
        RECT want = outerRect(hasMenu_), have{};
        GetWindowRect(hwnd_, &have);
        if (!EqualRect(&want, &have)) {
            // SetWindowPos sends WM_MOVE and WM_SIZE before it returns. The flag keeps them from
            // writing the bounds back to the form.
            syncing_ = true;
            SetWindowPos(hwnd_, nullptr, want.left, want.top, want.right - want.left, want.bottom - want.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            syncing_ = false;
        }
        const bool shown = IsWindowVisible(hwnd_) != FALSE;
        if (form_->Visible() && !shown) {
            ShowWindow(hwnd_, SW_SHOW);
            UpdateWindow(hwnd_);
        } else if (!form_->Visible() && shown) {
            ShowWindow(hwnd_, SW_HIDE);
        }
    }

protected:
    // A paint of the form renders its painting anew.
    void paint(HDC dc, const RECT& r) override {
        // Marking the bitmap stale makes PaintBackground render it again before copying. Controls
        // that paint afterwards reuse the new one.
        stale_ = true;
        PaintBackground(form_, dc, r);
    }
    bool message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        switch (msg) {
            case WM_SIZE:
                // A minimised window has no useful size or place, and the form must not take them
                // over.
                if (wParam != SIZE_MINIMIZED) syncFromWindow();
                return false;
            case WM_MOVE:
                if (!IsIconic(hwnd_)) syncFromWindow();
                return false;
            case WM_GETMINMAXINFO: {
                auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
                // MinHeight includes the menu, while the rectangle is the client area: 300 with a
                // menu of 20 gives 280, to which the frame and the menu are then added. A limit of
                // 0 leaves the system's own.
                RECT r{0, 0, form_->Constraints.MinWidth, std::max(form_->Constraints.MinHeight - form_->MenuHeight(), 0)};
                AdjustWindowRectEx(&r, style_, hasMenu_, exStyle_);
                if (form_->Constraints.MinWidth > 0) info->ptMinTrackSize.x = r.right - r.left;
                if (form_->Constraints.MinHeight > 0) info->ptMinTrackSize.y = r.bottom - r.top;
                result = 0;
                return true;
            }
            // The focus stays where the user left it: it is taken back when
            // the window is active again (after a box, say), else it goes to
            // the first control Tab reaches, so that the form itself, where
            // plain letters would press buttons, never holds it.
            case WM_ACTIVATE:
                if (LOWORD(wParam) == WA_INACTIVE) {
                    DropMenuBar(hwnd_);
                    HWND focus = GetFocus();
                    if (focus && IsChild(hwnd_, focus)) lastFocus_ = focus;
                    return false;
                }
                if (HIWORD(wParam)) return false;  // minimised
                // The remembered window may since have been destroyed, hidden or disabled, and its
                // handle may even have been reused elsewhere.
                if (!lastFocus_ || !IsWindow(lastFocus_) || !IsChild(hwnd_, lastFocus_) || !IsWindowVisible(lastFocus_) ||
                    !IsWindowEnabled(lastFocus_)) {
                    std::vector<HWND> stops = TabStops(form_);
                    lastFocus_ = stops.empty() ? nullptr : stops.front();
                }
                if (!lastFocus_) return false;
                SetFocus(lastFocus_);
                // Handled, since the default handling would set the focus to the form itself.
                result = 0;
                return true;
            // A menu opened while a handler is at work: once only the bar
            // is highlighted, the loop ends and the highlight is held
            // outside it, so that the work goes on (checked when the loop
            // idles, and on a timer should it not say so).
            case WM_ENTERMENULOOP:
                SetTimer(hwnd_, kMenuTimer, 100, nullptr);
                return false;
            case WM_EXITMENULOOP:
                KillTimer(hwnd_, kMenuTimer);
                // Held once the loop has returned and let go of the bar.
                if (endedItem_ >= 0) PostMessageA(hwnd_, kHoldMenuBar, static_cast<WPARAM>(endedItem_), 0);
                endedItem_ = -1;
                return false;
            case kHoldMenuBar:
                HoldMenuBar(hwnd_, static_cast<int>(wParam));
                result = 0;
                return true;
            case WM_ENTERIDLE:
            case WM_TIMER:
                // WM_ENTERIDLE also comes from dialogs; those and other timers keep their default
                // handling.
                if (msg == WM_ENTERIDLE ? wParam != MSGF_MENU : wParam != kMenuTimer) return false;
                // Asked only until an item is recorded. Item 0 is a valid one, hence -1 for none.
                if (endedItem_ < 0) endedItem_ = EndMenuLoopAtWork(hwnd_);
                result = 0;
                return true;
            case WM_CLOSE:
                // The default handling would destroy the window at once; here the form decides.
                guarded([&] { form_->Close(); });
                result = 0;
                return true;
            case WM_COMMAND:
                // A high word of 0 with no window means a menu item. An id not in items_ is
                // swallowed.
                if (lParam == 0 && HIWORD(wParam) == 0) {
                    auto found = items_.find(LOWORD(wParam));
                    if (found != items_.end()) {
                        TMenuItem* item = found->second;
                        guarded([&] { item->Click(); });
                    }
                    result = 0;
                    return true;
                }
                return false;
            default:
                return false;
        }
    }

public:
    // The form's painting at the client size, rendered anew after the form
    // was asked to paint or changed size; null while it is being rendered.
    HBITMAP surface() {
        // Painting the form can lead back here; null sends the inner caller to the plain button
        // face instead of recursing.
        if (rendering_) return nullptr;
        RECT cr{};
        GetClientRect(hwnd_, &cr);
        // A client area may be empty, but the bitmap needs at least one pixel each way.
        const int w = std::max<int>(cr.right, 1), h = std::max<int>(cr.bottom, 1);
        if (surface_ && !stale_ && w == surfaceW_ && h == surfaceH_) return surface_;
        rendering_ = true;
        HDC screen = GetDC(hwnd_);
        if (!surface_ || w != surfaceW_ || h != surfaceH_) {
            if (surface_) DeleteObject(surface_);
            surface_ = CreateCompatibleBitmap(screen, w, h);
            surfaceW_ = w;
            surfaceH_ = h;
        }
        HDC mem = CreateCompatibleDC(screen);
        HGDIOBJ old = SelectObject(mem, surface_);
        RECT all{0, 0, w, h};
        FillRect(mem, &all, GetSysColorBrush(COLOR_BTNFACE));
        PaintTarget saved = paintTarget();
        paintTarget() = {mem, 0, 0};
        ForgetPaintedBitmaps();
        // Cleared before the form paints, so that a paint request arriving meanwhile marks the
        // bitmap stale again and the next call renders anew.
        stale_ = false;
        guarded([&] { form_->Repaint(); });
        ForgetPaintedBitmaps();
        paintTarget() = saved;
        // The bitmap has to leave this DC, as it can be selected into only one at a time and
        // PaintBackground selects it into another.
        SelectObject(mem, old);
        DeleteDC(mem);
        ReleaseDC(hwnd_, screen);
        // The pattern brush holds a copy of the old pixels, so it goes with them; brush() makes a
        // new one when asked.
        if (brush_) {
            DeleteObject(brush_);
            brush_ = nullptr;
        }
        rendering_ = false;
        return surface_;
    }
    HBRUSH brush() {
        // Comes first, since rendering may delete the brush. The brush stays the peer's.
        HBITMAP s = surface();
        if (!s) return nullptr;
        if (!brush_) brush_ = CreatePatternBrush(s);
        return brush_;
    }

private:
    // Left and Top are the window's outer corner, Width and ClientHeight the client area. With a
    // frame adding 16 across and 39 down, a client of 400 by 300 at 100, 50 gives 100, 50, 516,
    // 389.
    RECT outerRect(bool menu) const {
        RECT r{0, 0, form_->Width(), form_->ClientHeight()};
        AdjustWindowRectEx(&r, style_, menu, exStyle_);
        return RECT{form_->Left(), form_->Top(), form_->Left() + (r.right - r.left), form_->Top() + (r.bottom - r.top)};
    }
    // The user moved or sized the window: the form takes its place.
    void syncFromWindow() {
        // Bounds that came from the form, or from this method, are not copied back, which would
        // loop.
        if (syncing_ || !hwnd_) return;
        SizingScope sizing(hwnd_);
        RECT wr{}, cr{};
        GetWindowRect(hwnd_, &wr);
        GetClientRect(hwnd_, &cr);
        syncing_ = true;
        guarded([&] { form_->SetBounds(wr.left, wr.top, cr.right, cr.bottom + form_->MenuHeight()); });
        syncing_ = false;
        // The form may keep another size or place (its limits, or a handler
        // moving it): the window follows.
        Update();
    }
    // Only items without a submenu get an id and an entry in items_. A menu with Open, a line and
    // Exit, built first, gives Open 100 and Exit 101. The entries are plain pointers, so the items
    // must outlive their use here.
    HMENU buildMenu(TMenuItem* parent, bool bar) {
        HMENU menu = bar ? CreateMenu() : CreatePopupMenu();
        for (int i = 0; i < parent->Count(); ++i) {
            TMenuItem* item = parent->Items(i);
            if (item->IsLine()) {
                AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
            } else if (item->Count() > 0) {
                AppendMenuA(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(buildMenu(item, false)),
                            item->Caption().c_str());
            } else {
                const UINT id = nextItem_++;
                items_[id] = item;
                AppendMenuA(menu, MF_STRING | (item->Enabled() ? MF_ENABLED : MF_GRAYED), id, item->Caption().c_str());
            }
        }
        return menu;
    }
    // Captions stay; enabled states follow the items.
    void updateMenu() {
        HMENU menu = GetMenu(hwnd_);
        if (!menu) return;
        for (auto& [id, item] : items_)
            EnableMenuItem(menu, id, MF_BYCOMMAND | (item->Enabled() ? MF_ENABLED : MF_GRAYED));
        DrawMenuBar(hwnd_);
    }

    TCustomForm* form_;
    DWORD style_ = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    DWORD exStyle_ = 0;
    bool hasMenu_ = false;
    bool syncing_ = false;
    std::map<UINT, TMenuItem*> items_;
    UINT nextItem_ = 100;
    HBITMAP surface_ = nullptr;
    int surfaceW_ = 0, surfaceH_ = 0;
    bool stale_ = true, rendering_ = false;
    HBRUSH brush_ = nullptr;
    HWND lastFocus_ = nullptr;
    // The bar item that was highlighted when the menu loop was ended at
    // work, to be held once the loop has exited; else -1.
    int endedItem_ = -1;
    static const UINT_PTR kMenuTimer = 0x4D42;
    // Counted from WM_APP, the range left to programs, so it cannot clash with a system message.
    static const UINT kHoldMenuBar = WM_APP + 0x4D42;
};

// Null for a form that has no peer yet, and for one placed on a parent, which RealizePeers gives a
// control's peer.
FormPeer* formPeerOf(TCustomForm* form) { return form ? dynamic_cast<FormPeer*>(form->Peer) : nullptr; }

}  // namespace

HBITMAP FormSurface(TCustomForm* form) {
    FormPeer* p = formPeerOf(form);
    return p ? p->surface() : nullptr;
}

HBRUSH BackgroundBrush(TControl* control, HDC dc) {
    for (TControl* c = control->Parent(); c; c = c->Parent()) {
        if (auto* panel = dynamic_cast<TPanel*>(c); panel && panel->Color != clBtnFace) return solidBrush(panel->Color);
        if (auto* form = dynamic_cast<TCustomForm*>(c)) {
            FormPeer* p = formPeerOf(form);
            HBRUSH b = p ? p->brush() : nullptr;
            if (!b) break;
            // The pattern is shifted so that it continues the form's picture: for a control at 40,
            // 30 the origin is -40, -30, and its first pixel shows the form's pixel 40, 30.
            SetBrushOrgEx(dc, -control->FormLeft(), -control->FormTop(), nullptr);
            return b;
        }
    }
    return GetSysColorBrush(COLOR_BTNFACE);
}

Peer* MakeFormPeer(TCustomForm* form) { return new FormPeer(form); }

LRESULT CALLBACK PeerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (msg == kShowPutOffBoxes) {
        ShowPutOffBoxes();
        return 0;
    }
    // Comes before the window's own peer, so a child's notification reaches the child first. The
    // result counts only when a handler returns true.
    if (ChildMessage(hwnd, msg, wParam, lParam, result)) return result;
    if (Peer* peer = Peer::Of(hwnd)) {
        bool handled = false;
        guarded([&] { handled = peer->Message(msg, wParam, lParam, result); });
        if (handled) return result;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void RealizePeers(TControl* control) {
    // Existing peers are kept, so a second call adds peers just for controls made since. Changed
    // is still called for each control, after those on it have theirs.
    if (!control->Peer) {
        auto* form = dynamic_cast<TCustomForm*>(control);
        control->Peer = form && !control->Parent() ? MakeFormPeer(form) : MakeControlPeer(control);
    }
    if (auto* win = dynamic_cast<TWinControl*>(control))
        for (int i = 0; i < win->ControlCount(); ++i) RealizePeers(win->Controls(i));
    control->Changed();
}

}  // namespace vcl_win32
