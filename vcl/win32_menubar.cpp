// A form's menu bar while a handler is at work. The system's menu loop holds
// the thread for as long as it runs; with every popup closed and only the
// bar highlighted (after Escape, or Alt alone) nothing would show that the
// work waits for the user. There the loop is ended and the highlight kept
// here, with the keys of a highlighted bar, so that the work goes on.
#include <cctype>

#include "vcl/win32_peers.h"

namespace vcl_win32 {
namespace {

int workDepth = 0;

// The bar whose highlight is kept, and the key whose release goes with the
// key that dropped it (Alt's release would start the menu loop again).
HWND heldForm = nullptr;
int heldItem = -1;
WPARAM swallowedUp = 0;

BOOL CALLBACK findPopup(HWND hwnd, LPARAM found) {
    char name[16] = "";
    if (IsWindowVisible(hwnd) && GetClassNameA(hwnd, name, sizeof name) && lstrcmpA(name, "#32768") == 0) {
        *reinterpret_cast<bool*>(found) = true;
        return FALSE;
    }
    return TRUE;
}

// Whether a popup menu of this thread is shown.
bool popupShown() {
    bool found = false;
    EnumThreadWindows(GetCurrentThreadId(), findPopup, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Highlighting selects the item as the menu loop does; the highlight is
// dropped through the item's own state as well, as not every system lets a
// program clear the bar's selection.
void highlight(HWND form, int item, bool on) {
    HMENU bar = GetMenu(form);
    if (!bar) return;
    HiliteMenuItem(form, bar, static_cast<UINT>(item), MF_BYPOSITION | (on ? MF_HILITE : MF_UNHILITE));
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE;
    if (GetMenuItemInfoA(bar, static_cast<UINT>(item), TRUE, &info)) {
        info.fState = on ? (info.fState | MFS_HILITE) : (info.fState & ~static_cast<UINT>(MFS_HILITE));
        SetMenuItemInfoA(bar, static_cast<UINT>(item), TRUE, &info);
    }
    DrawMenuBar(form);
}

// The access key of a bar item ("&Tools": 't'), or 0.
char accessKey(HWND form, int item) {
    char caption[128] = "";
    GetMenuStringA(GetMenu(form), static_cast<UINT>(item), caption, sizeof caption, MF_BYPOSITION);
    for (const char* c = caption; c[0] && c[1]; ++c) {
        if (c[0] != '&') continue;
        if (c[1] != '&') return static_cast<char>(std::tolower(static_cast<unsigned char>(c[1])));
        ++c;
    }
    return 0;
}

// Opens the popup of a bar item as its access key does.
void open(HWND form, int item) {
    PostMessageA(form, WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(static_cast<unsigned char>(accessKey(form, item))));
}

bool isKeyDown(UINT message) { return message == WM_KEYDOWN || message == WM_SYSKEYDOWN; }

}  // namespace

WorkScope::WorkScope() { ++workDepth; }
WorkScope::~WorkScope() { --workDepth; }

int EndMenuLoopAtWork(HWND form) {
    if (workDepth == 0 || popupShown()) return -1;
    HMENU bar = GetMenu(form);
    const int count = bar ? GetMenuItemCount(bar) : 0;
    for (int i = 0; i < count; ++i)
        if (GetMenuState(bar, static_cast<UINT>(i), MF_BYPOSITION) & MF_HILITE) {
            EndMenu();
            return i;
        }
    return -1;
}

void HoldMenuBar(HWND form, int item) {
    DropMenuBar(nullptr);
    heldForm = form;
    heldItem = item;
    highlight(form, item, true);
}

void DropMenuBar(HWND form) {
    if (!heldForm || (form && form != heldForm)) return;
    if (IsWindow(heldForm)) highlight(heldForm, heldItem, false);
    heldForm = nullptr;
    heldItem = -1;
}

bool MenuBarMessage(const MSG& msg) {
    if ((msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP) && swallowedUp && msg.wParam == swallowedUp) {
        swallowedUp = 0;
        return true;
    }
    if (!heldForm) return false;
    if (!IsWindow(heldForm)) {
        heldForm = nullptr;
        return false;
    }
    switch (msg.message) {
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_NCLBUTTONDOWN:
        case WM_NCRBUTTONDOWN:
        case WM_NCMBUTTONDOWN:
            // A click anywhere drops the highlight and does what it does.
            DropMenuBar(nullptr);
            return false;
        case WM_CHAR:
        case WM_SYSCHAR:
            return true;
        default:
            break;
    }
    if (!isKeyDown(msg.message)) return false;
    const HWND form = heldForm;
    const int count = GetMenuItemCount(GetMenu(form)), item = heldItem;
    switch (msg.wParam) {
        case VK_LEFT:
        case VK_RIGHT:
            if (count > 0) HoldMenuBar(form, (item + (msg.wParam == VK_LEFT ? count - 1 : 1)) % count);
            return true;
        case VK_RETURN:
        case VK_DOWN:
        case VK_UP:
            DropMenuBar(nullptr);
            open(form, item);
            return true;
        case VK_SHIFT:
        case VK_CONTROL:
            return true;
        default: {
            // Escape, Alt and F10 drop the highlight; an item's access key
            // opens that item; any other key drops it.
            DropMenuBar(nullptr);
            swallowedUp = msg.wParam;
            const UINT typed = MapVirtualKeyA(static_cast<UINT>(msg.wParam), MAPVK_VK_TO_CHAR);
            const char c = static_cast<char>(std::tolower(static_cast<int>(typed & 0xFF)));
            for (int i = 0; c && i < count; ++i)
                if (accessKey(form, i) == c) {
                    open(form, i);
                    break;
                }
            return true;
        }
    }
}

}  // namespace vcl_win32
