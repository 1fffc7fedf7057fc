// User interface: message boxes, system cursors, dialogs and plain windows,
// each recorded in the UI event log for tests. Nothing is drawn.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "platform/internal.h"
#include "platform/plat.h"

namespace {

using plat::Kind;

// One record serves plain windows, dialogs and the desktop. Only CreateDialogParamA fills in
// owner, proc and controls, so for the other two the control lookups find nothing and no procedure
// runs on destruction.
struct Window : plat::Object {
    std::string title;
    HWND owner = 0;
    DLGPROC proc = nullptr;
    // Set under the table lock when destruction begins. The handle still resolves until the end of
    // destroyWindow, so this flag is what stops a second destruction and makes IsWindow answer
    // FALSE in the meantime.
    bool destroying = false;
    std::map<int, std::string> controls;  // dialog controls by id
};

struct Cursor : plat::Object {
    const char* name = "";
};

struct SystemCursor {
    WORD id;
    const char* name;
};
// SetCursor takes entry 0 as the cursor shown at the start, so the arrow has to stay first. The
// other entries are found by id and may stand in any order.
constexpr SystemCursor kSystemCursors[] = {
    {32512, "IDC_ARROW"},   {32513, "IDC_IBEAM"},    {32514, "IDC_WAIT"},      {32515, "IDC_CROSS"},
    {32516, "IDC_UPARROW"}, {32640, "IDC_SIZE"},     {32641, "IDC_ICON"},      {32642, "IDC_SIZENWSE"},
    {32643, "IDC_SIZENESW"}, {32644, "IDC_SIZEWE"},  {32645, "IDC_SIZENS"},    {32646, "IDC_SIZEALL"},
    {32648, "IDC_NO"},      {32649, "IDC_HAND"},     {32650, "IDC_APPSTARTING"}, {32651, "IDC_HELP"},
};
constexpr size_t kCursorCount = sizeof kSystemCursors / sizeof kSystemCursors[0];
constexpr size_t kMaxEvents = 65536;

// Shared by all the functions here and used under the table lock. The cursors array runs parallel
// to kSystemCursors, index for index.
struct UiState {
    PlatMessageBoxHandler handler = nullptr;
    void* handlerUser = nullptr;
    PlatMessageBeepHandler beepHandler = nullptr;
    void* beepUser = nullptr;
    HWND focus = 0;
    HWND active = 0;
    HWND desktop = 0;
    HCURSOR cursors[kCursorCount] = {};
    // Zero is a valid value once cursorSet is true: it records that SetCursor(0) took the cursor
    // away.
    HCURSOR current = 0;
    bool cursorSet = false;  // before the first SetCursor the arrow shows
    std::deque<std::string> events;
};

UiState& ui() {
    // Allocated on first use and never deleted, so the state outlives static destructors that may
    // still call in.
    static auto* s = new UiState();
    return *s;
}

// Creates the cursor object on first request and caches its handle, so repeated loads of one id
// return the same handle as long as it stays valid. Callers hold the table lock.
HCURSOR systemCursor(size_t i) {
    UiState& s = ui();
    if (!plat::handleGet(s.cursors[i], Kind::Cursor)) {
        auto* c = new Cursor();
        c->name = kSystemCursors[i].name;
        s.cursors[i] = plat::handleNew(Kind::Cursor, c);
    }
    return s.cursors[i];
}

// Looks up a window and sets the last error if there is none. It also returns windows whose
// destruction has begun. Call it with the table lock held, and don't use the pointer after
// releasing the lock.
Window* windowOf(HWND h) {
    auto* w = plat::handleAs<Window>(h, Kind::Window);
    if (!w) plat::setLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// The text of a dialog's control, or null (with the last error set).
std::string* controlText(HWND dialog, int itemId) {
    Window* w = windowOf(dialog);
    if (!w) return nullptr;
    auto it = w->controls.find(itemId);
    if (it == w->controls.end()) {
        plat::setLastError(ERROR_CONTROL_ID_NOT_FOUND);
        return nullptr;
    }
    return &it->second;
}

// Registers the window in the handle table. A zero result leaves ERROR_NOT_ENOUGH_MEMORY as the
// last error.
HWND newWindow(Window* w) {
    HWND h = plat::handleNew(Kind::Window, w);
    if (!h) plat::setLastError(ERROR_NOT_ENOUGH_MEMORY);
    return h;
}

// The buttons of a box's button set, in order; 0 entries for a set that does not exist.
int buttonsOf(UINT type, int out[3]) {
    switch (type & MB_TYPEMASK) {
        case MB_OK: out[0] = IDOK; return 1;
        case MB_OKCANCEL: out[0] = IDOK, out[1] = IDCANCEL; return 2;
        case MB_ABORTRETRYIGNORE: out[0] = IDABORT, out[1] = IDRETRY, out[2] = IDIGNORE; return 3;
        case MB_YESNOCANCEL: out[0] = IDYES, out[1] = IDNO, out[2] = IDCANCEL; return 3;
        case MB_YESNO: out[0] = IDYES, out[1] = IDNO; return 2;
        case MB_RETRYCANCEL: out[0] = IDRETRY, out[1] = IDCANCEL; return 2;
        case MB_CANCELTRYCONTINUE: out[0] = IDCANCEL, out[1] = IDTRYAGAIN, out[2] = IDCONTINUE; return 3;
        default: return 0;
    }
}

// Destroys the window after the windows that it owns; each gets WM_DESTROY
// (outside the table lock, like every call into the host's code).
BOOL destroyWindow(HWND h) {
    DLGPROC proc = nullptr;
    std::vector<HWND> owned;
    {
        plat::TableGuard guard(plat::tableLock());
        Window* w = windowOf(h);
        // A nested call for the same window, for example from its own WM_DESTROY handler, ends
        // here with FALSE, so the procedure gets the message once and the handle is freed once.
        if (!w || w->destroying) return FALSE;
        if (h == ui().desktop) {
            plat::setLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        w->destroying = true;
        proc = w->proc;
        // The handles are collected first and destroyed later because destroying changes the table
        // and runs host code. A window in the list that is already gone by its turn simply fails
        // the lookup.
        plat::handleEach(Kind::Window, [&](uint32_t other, plat::Object* o) {
            if (static_cast<Window*>(o)->owner == h) owned.push_back(other);
        });
    }
    for (HWND o : owned) destroyWindow(o);
    {
        plat::TableGuard guard(plat::tableLock());
        plat::uiEvent("DestroyWindow " + plat::hex8(h));
    }
    if (proc) proc(h, WM_DESTROY, 0, 0);
    plat::TableGuard guard(plat::tableLock());
    UiState& s = ui();
    // The procedure may have moved the focus during WM_DESTROY, so both fields are compared only
    // after it has returned.
    if (s.focus == h) s.focus = 0;
    if (s.active == h) s.active = 0;
    plat::handleFree(h, Kind::Window);
    return TRUE;
}

}  // namespace

namespace plat {

void uiEvent(const std::string& line) {
    // Callers here often hold this lock already, so it has to be one that the same thread can take
    // again.
    plat::TableGuard guard(tableLock());
    auto& events = ui().events;
    events.push_back(line);
    // The log keeps the newest 65536 lines. One more drops the oldest, and every index passed to
    // PlatUiEvent then means the next later line.
    if (events.size() > kMaxEvents) events.pop_front();
}

}  // namespace plat

extern "C" {

// ---- message boxes ----------------------------------------------------------------

void PlatSetMessageBoxHandler(PlatMessageBoxHandler handler, void* user) {
    // Handler and user pointer change together under the lock, so MessageBoxA never reads a
    // mismatched pair. A null handler brings back the default answer.
    plat::TableGuard guard(plat::tableLock());
    ui().handler = handler;
    ui().handlerUser = handler ? user : nullptr;
}

int PlatDefaultMessageBoxAnswer(UINT type) {
    int buttons[3] = {};
    int n = buttonsOf(type, buttons);
    if (n == 0) return 0;
    // The default-button bits count in steps of 0x100. MB_YESNO with MB_DEFBUTTON2 gives 1 and so
    // IDNO; with MB_DEFBUTTON3 it gives 2, which is past the two buttons, so the first one, IDYES,
    // is the answer.
    int which = static_cast<int>((type & MB_DEFMASK) >> 8);
    return buttons[which < n ? which : 0];
}

// Checks the button set and the owner before logging, so a rejected call leaves no event. The
// answer is the handler's result unchanged or, without a handler, the default button after the
// text has gone to stderr.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    int buttons[3];
    if (buttonsOf(type, buttons) == 0) {
        plat::setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string t = text ? text : "";
    std::string c = caption ? caption : "Error";  // the system's default caption
    PlatMessageBoxHandler handler;
    void* user;
    {
        plat::TableGuard guard(plat::tableLock());
        if (owner && !windowOf(owner)) return 0;
        plat::uiEvent("MessageBox " + c + "|" + t + "|" + plat::hex8(type));
        // Copied out so that the handler runs without the lock and may call back into these
        // functions or take its time.
        handler = ui().handler;
        user = ui().handlerUser;
    }
    if (handler) return handler(owner, t.c_str(), c.c_str(), type, user);
    std::fprintf(stderr, "%s: %s\n", c.c_str(), t.c_str());
    std::fflush(stderr);
    return PlatDefaultMessageBoxAnswer(type);
}

void PlatSetMessageBeepHandler(PlatMessageBeepHandler handler, void* user) {
    plat::TableGuard guard(plat::tableLock());
    ui().beepHandler = handler;
    ui().beepUser = handler ? user : nullptr;
}

BOOL WINAPI MessageBeep(UINT type) {
    PlatMessageBeepHandler handler;
    void* user;
    {
        plat::TableGuard guard(plat::tableLock());
        plat::uiEvent("MessageBeep " + plat::hex8(type));
        handler = ui().beepHandler;
        user = ui().beepUser;
    }
    if (handler) handler(type, user);
    return TRUE;
}

// ---- cursors ------------------------------------------------------------------------

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR cursorName) {
    // Only the system's cursors: no module carries cursor resources here.
    if (instance == 0 && cursorName && IS_INTRESOURCE(cursorName)) {
        // For an integer resource the pointer value itself is the id and must not be read as a
        // string; 32512 passed as a pointer selects IDC_ARROW.
        WORD id = static_cast<WORD>(reinterpret_cast<uintptr_t>(cursorName));
        plat::TableGuard guard(plat::tableLock());
        for (size_t i = 0; i < kCursorCount; ++i)
            if (kSystemCursors[i].id == id) return systemCursor(i);
    }
    plat::setLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
}

HCURSOR WINAPI SetCursor(HCURSOR cursor) {
    plat::TableGuard guard(plat::tableLock());
    UiState& s = ui();
    auto* c = plat::handleAs<Cursor>(cursor, Kind::Cursor);
    // Zero is allowed and means no cursor; only a nonzero handle that is not a cursor is an error,
    // and it leaves the current cursor as it was.
    if (cursor && !c) {
        plat::setLastError(ERROR_INVALID_CURSOR_HANDLE);
        return 0;
    }
    HCURSOR previous = s.cursorSet ? s.current : systemCursor(0);
    s.current = cursor;
    s.cursorSet = true;
    plat::uiEvent(std::string("SetCursor ") + (c ? c->name : "none"));
    return previous;
}

// ---- windows and dialogs ----------------------------------------------------------------

HWND PlatCreateWindow(const char* title) {
    plat::TableGuard guard(plat::tableLock());
    auto* w = new Window();
    w->title = title ? title : "";
    return newWindow(w);
}

void PlatSetFocusWindow(HWND window) {
    plat::TableGuard guard(plat::tableLock());
    // An invalid handle is ignored and the earlier focus stays; zero clears it.
    if (window == 0 || plat::handleGet(window, Kind::Window)) ui().focus = window;
}

void PlatSetActiveWindow(HWND window) {
    plat::TableGuard guard(plat::tableLock());
    if (window == 0 || plat::handleGet(window, Kind::Window)) ui().active = window;
}

HWND WINAPI GetFocus(void) {
    plat::TableGuard guard(plat::tableLock());
    // The stored handle is checked again on each read, so one that no longer names a window reads
    // as zero.
    return plat::handleGet(ui().focus, Kind::Window) ? ui().focus : 0;
}

HWND WINAPI GetActiveWindow(void) {
    plat::TableGuard guard(plat::tableLock());
    return plat::handleGet(ui().active, Kind::Window) ? ui().active : 0;
}

HWND WINAPI GetDesktopWindow(void) {
    plat::TableGuard guard(plat::tableLock());
    UiState& s = ui();
    // The desktop is created on first request and its handle kept; destroyWindow refuses that
    // handle with ERROR_ACCESS_DENIED.
    if (!plat::handleGet(s.desktop, Kind::Window)) {
        auto* w = new Window();
        w->title = "Desktop";
        s.desktop = newWindow(w);
    }
    return s.desktop;
}

BOOL WINAPI IsWindow(HWND window) {
    plat::TableGuard guard(plat::tableLock());
    auto* w = plat::handleAs<Window>(window, Kind::Window);
    return w && !w->destroying ? TRUE : FALSE;
}

// Builds the dialog under the lock, then sends WM_INITDIALOG without it, so the procedure can
// already set and read control texts through the new handle. The procedure's return value is not
// used.
HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC dialogProc,
                               LPARAM initParam) {
    HWND h;
    {
        plat::TableGuard guard(plat::tableLock());
        std::vector<int> controls;
        std::string label;
        if (!plat::findDialog(instance, templateName, &controls, &label)) return 0;
        if (owner && !windowOf(owner)) return 0;
        auto* w = new Window();
        w->title = label;
        w->owner = owner;
        w->proc = dialogProc;
        // Indexing alone creates the entry with an empty text. This is what makes the id known to
        // controlText; an id listed twice gives one control.
        for (int id : controls) w->controls[id];
        h = newWindow(w);
        if (!h) return 0;
        plat::uiEvent("CreateDialog " + label + " owner=" + plat::hex8(owner));
    }
    if (dialogProc) dialogProc(h, WM_INITDIALOG, 0, initParam);
    // A dialog that destroyed itself while it started up is no dialog.
    return IsWindow(h) ? h : 0;
}

BOOL WINAPI SetDlgItemTextA(HWND dialog, int itemId, LPCSTR text) {
    plat::TableGuard guard(plat::tableLock());
    std::string* control = controlText(dialog, itemId);
    if (!control) return FALSE;
    *control = text ? text : "";
    plat::uiEvent("SetDlgItemText " + std::to_string(itemId) + " " + *control);
    return TRUE;
}

// Stores the number as decimal text. The value 4294967295 becomes "-1" if isSigned is set and
// "4294967295" otherwise.
BOOL WINAPI SetDlgItemInt(HWND dialog, int itemId, UINT value, BOOL isSigned) {
    plat::TableGuard guard(plat::tableLock());
    std::string* control = controlText(dialog, itemId);
    if (!control) return FALSE;
    *control = isSigned ? std::to_string(static_cast<INT>(value)) : std::to_string(value);
    plat::uiEvent("SetDlgItemInt " + std::to_string(itemId) + " " + *control);
    return TRUE;
}

UINT WINAPI GetDlgItemTextA(HWND dialog, int itemId, LPSTR text, int max) {
    // Done before the lookup so that the caller gets an empty string even if the dialog or control
    // does not exist.
    if (text && max > 0) text[0] = 0;
    plat::TableGuard guard(plat::tableLock());
    std::string* control = controlText(dialog, itemId);
    if (!control || !text || max <= 0) return 0;
    // One place is kept for the terminator, which copy() does not write: with max 4, "Hello"
    // yields "Hel" and the result 3. The earlier test for max <= 0 keeps max - 1 from going
    // negative before the cast.
    size_t n = std::min(control->size(), static_cast<size_t>(max - 1));
    control->copy(text, n);
    text[n] = 0;
    return static_cast<UINT>(n);
}

BOOL WINAPI DestroyWindow(HWND window) { return destroyWindow(window); }

// ---- the event log ----------------------------------------------------------------------

int PlatUiEventCount(void) {
    plat::TableGuard guard(plat::tableLock());
    return static_cast<int>(ui().events.size());
}

// Index 0 is the oldest line still held. The text belongs to the log: it stays valid while later
// lines are added, until its own line is dropped or the log is cleared.
const char* PlatUiEvent(int index) {
    plat::TableGuard guard(plat::tableLock());
    auto& events = ui().events;
    if (index < 0 || static_cast<size_t>(index) >= events.size()) return nullptr;
    return events[static_cast<size_t>(index)].c_str();
}

void PlatUiEventsClear(void) {
    plat::TableGuard guard(plat::tableLock());
    ui().events.clear();
}

}  // extern "C"
