// The keyboard of the program's forms as in a dialog: Tab moves the focus
// through the controls in the form's order, and the system's dialog handling
// (IsDialogMessage) gives the Alt+letter keys, Space on buttons and the
// rule that plain letters stay with a control that takes text; Enter
// presses the focused push button.
#include <algorithm>
#include <vector>

#include "vcl/win32_peers.h"

namespace vcl_win32 {
namespace {

HWND windowOf(TControl* c) {
    auto* peer = dynamic_cast<Peer*>(c->Peer);
    return peer ? peer->hwnd() : nullptr;
}

void collect(TWinControl* parent, std::vector<HWND>& out) {
    std::vector<TControl*> children;
    for (int i = 0; i < parent->ControlCount(); ++i) children.push_back(parent->Controls(i));
    // Reading order; controls on one row keep the order they were made in.
    std::stable_sort(children.begin(), children.end(), [](TControl* a, TControl* b) {
        if (a->Top() != b->Top()) return a->Top() < b->Top();
        return a->Left() < b->Left();
    });
    for (TControl* c : children) {
        HWND h = windowOf(c);
        if (!h || !IsWindowVisible(h)) continue;
        if ((GetWindowLongA(h, GWL_STYLE) & WS_TABSTOP) && IsWindowEnabled(h)) out.push_back(h);
        if (auto* w = dynamic_cast<TWinControl*>(c)) collect(w, out);
    }
}

TCustomForm* formOf(HWND hwnd) {
    HWND root = hwnd ? GetAncestor(hwnd, GA_ROOT) : nullptr;
    Peer* p = root ? Peer::Of(root) : nullptr;
    return p ? dynamic_cast<TCustomForm*>(p->control()) : nullptr;
}

bool down(int key) { return (GetKeyState(key) & 0x8000) != 0; }

// A push button's window, drawn by the system or by its peer.
bool isPushButton(HWND hwnd) {
    char name[16] = "";
    if (!hwnd || !GetClassNameA(hwnd, name, sizeof name) || lstrcmpiA(name, "Button") != 0) return false;
    const LONG type = GetWindowLongA(hwnd, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW;
}

}  // namespace

std::vector<HWND> TabStops(TCustomForm* form) {
    std::vector<HWND> out;
    if (form) collect(form, out);
    return out;
}

void FocusControl(HWND hwnd) {
    SetFocus(hwnd);
    // A combo box hands the focus to its edit, whose text is then selected.
    HWND focus = GetFocus();
    if (focus && (SendMessageA(focus, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)) SendMessageA(focus, EM_SETSEL, 0, -1);
}

bool DialogKey(MSG& msg) {
    if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST) return false;
    TCustomForm* form = formOf(msg.hwnd);
    if (!form) return false;
    HWND root = windowOf(form);
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB && !down(VK_CONTROL) && !down(VK_MENU)) {
        const LRESULT code = SendMessageA(msg.hwnd, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&msg));
        if (!(code & (DLGC_WANTTAB | DLGC_WANTMESSAGE))) {
            std::vector<HWND> stops = TabStops(form);
            if (stops.empty()) return true;
            const bool back = down(VK_SHIFT);
            HWND focus = GetFocus();
            const auto n = static_cast<long>(stops.size());
            long at = -1;
            for (long i = 0; i < n; ++i)
                if (stops[static_cast<size_t>(i)] == focus || IsChild(stops[static_cast<size_t>(i)], focus)) at = i;
            long next = at < 0 ? (back ? n - 1 : 0) : (at + (back ? n - 1 : 1)) % n;
            FocusControl(stops[static_cast<size_t>(next)]);
            return true;
        }
    }
    // Enter presses the push button that has the focus, as in a dialog (the
    // system's dialog handling would look for a default button instead).
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && !down(VK_CONTROL) && !down(VK_MENU)) {
        HWND focus = GetFocus();
        if (isPushButton(focus) && IsChild(root, focus) && IsWindowEnabled(focus)) {
            SendMessageA(GetParent(focus), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(focus), BN_CLICKED),
                         reinterpret_cast<LPARAM>(focus));
            return true;
        }
    }
    return IsDialogMessageA(root, &msg) != FALSE;
}

}  // namespace vcl_win32
