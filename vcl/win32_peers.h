// The windows of user32, gdi32 and comctl32 that stand for the class
// library's forms and controls. The class library lays the controls out; a
// window only takes the place, the texts and the state of its control and
// hands the user's actions back.
#ifndef VCL_WIN32_PEERS_H
#define VCL_WIN32_PEERS_H

#include <string>
#include <vector>

#include "platform/win32.h"
#include "vcl/backend.h"
#include "vcl/forms.h"

namespace vcl_win32 {

// Where the draws of a form's paint go: a device context and the place of
// the form's client origin on it.
struct PaintTarget {
    HDC dc = nullptr;
    int offsetX = 0, offsetY = 0;
};
PaintTarget& paintTarget();

// Runs a handler of the user's action; an error that escapes it is shown
// (nothing may unwind through the system's window procedures).
template <class F>
void guarded(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        try {
            Application->ShowException(e);
        } catch (...) {
        }
    } catch (...) {
        try {
            Application->ShowException(Exception("Unknown error"));
        } catch (...) {
        }
    }
}

// The window classes of the peers.
extern const char* const kFormClass;
extern const char* const kPanelClass;
extern const char* const kSplitterClass;
extern const char* const kLabelClass;
extern const char* const kAnimateClass;

// Registers the window classes and loads the common controls; false when
// the system refuses.
bool RegisterClasses();
// Makes the peers of a control and of everything on it.
void RealizePeers(TControl* control);
// The cursor shown over the program's windows (crDefault or crHourGlass).
void SetAppCursor(int cursor);
int AppCursor();
// "MS Sans Serif" at the given points, bold or not; kept for the program's life.
HFONT FontOf(int points, bool bold);
// Drops the converted pixels of the last bitmap drawn (its memory may be
// reused by another).
void ForgetPaintedBitmaps();

class Peer : public TWidgetPeer {
public:
    Peer(TControl* control) : control_(control) {}
    ~Peer() override;
    void Update() override;
    HWND hwnd() const { return hwnd_; }
    TControl* control() const { return control_; }
    // A notification of the window (WM_COMMAND's code).
    virtual void Command(WORD /*code*/) {}
    // The brush of WM_CTLCOLOR*, or null for the system's.
    virtual HBRUSH CtlColor(HDC /*dc*/) { return nullptr; }
    // A message of a window of the peers' own classes; true when handled.
    virtual bool Message(UINT /*msg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, LRESULT& /*result*/) { return false; }
    // Draws an owner-drawn window (WM_DRAWITEM); true when drawn.
    virtual bool DrawItem(const DRAWITEMSTRUCT& /*item*/) { return false; }
    // The peer of a window made for a control, or null.
    static Peer* Of(HWND hwnd);

protected:
    // Makes the window as a child of the parent control's window.
    void create(const char* windowClass, DWORD style, DWORD exStyle = 0);
    virtual void refresh() {}
    // Extra height of the window below the control (a combo box's list).
    virtual int extraHeight() const { return 0; }
    void place();
    TControl* control_;
    HWND hwnd_ = nullptr;
    RECT placed_{-1, -1, -1, -1};
};

// A window of the peers' own classes that paints itself: all of it in
// paint (the background is not erased first), other messages in message.
class PaintedPeer : public Peer {
public:
    using Peer::Peer;
    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) final;

protected:
    // r: the part to paint, in client coordinates.
    virtual void paint(HDC dc, const RECT& r) = 0;
    virtual bool message(UINT /*msg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, LRESULT& /*result*/) { return false; }
};

// Paints what lies under a control that lets its surroundings show: the
// nearest filled panel's colour, else the form's own painting; r is in the
// control's client coordinates.
void PaintBackground(TControl* control, HDC dc, const RECT& r);
// A brush of that background for a child control's WM_CTLCOLOR*, its
// origin set on dc.
HBRUSH BackgroundBrush(TControl* control, HDC dc);
// The window procedure of the peers' own classes: notifications of child
// windows go to their peers, the rest to the window's own peer.
LRESULT CALLBACK PeerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Messages of a container that concern its children (WM_COMMAND,
// WM_CTLCOLOR*, WM_SETCURSOR); true when handled.
bool ChildMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
Peer* MakeFormPeer(TCustomForm* form);
Peer* MakeControlPeer(TControl* control);
// The form's painting, rendered on demand at its client size.
HBITMAP FormSurface(TCustomForm* form);

// The keys of a form as in a dialog: Tab and Shift+Tab move through its
// controls, Alt+letter (or the letter alone where the focus takes no text)
// presses the control whose caption marks that letter, Enter the push
// button that has the focus. True when the key message was handled
// (dispatched included).
bool DialogKey(MSG& msg);
// The windows that Tab reaches on a form, in its order: the controls in
// reading order (by rows, top to bottom, then left to right), each parent's
// controls at the parent's place.
std::vector<HWND> TabStops(TCustomForm* form);
// Gives a control's window the focus as Tab does (an edit's text selected).
void FocusControl(HWND hwnd);

// A handler at work: the message queue run from inside it (the
// application's ProcessMessages) rather than by the application's loop.
class WorkScope {
public:
    WorkScope();
    ~WorkScope();
    WorkScope(const WorkScope&) = delete;
    WorkScope& operator=(const WorkScope&) = delete;
};
// The window system's sizing of a form being handled (its WM_SIZE and
// WM_MOVE, which Wine sends while it handles an event of the display and
// takes no other event until they return): a box shown from inside would
// never be drawn whole nor get a key or a click.
class SizingScope {
public:
    explicit SizingScope(HWND form);
    ~SizingScope();
    SizingScope(const SizingScope&) = delete;
    SizingScope& operator=(const SizingScope&) = delete;

private:
    HWND saved_;
};
// Puts a box (MessageBoxA's text, caption and style) off while a sizing is
// handled, to be shown once the message queue runs again: false, nothing
// kept, where none is.
bool PutOffBox(const std::string& text, const std::string& caption, UINT style);
// Shows the boxes put off, one after the other, unless a sizing is handled.
void ShowPutOffBoxes();
// Posted to the sized form for the boxes put off (the peers' window
// procedure shows them).
const UINT kShowPutOffBoxes = WM_APP + 0x4D43;

// In a form's menu loop run while a handler is at work: with every popup
// closed and only a bar item highlighted, ends the loop and gives that
// item's place, to be held with HoldMenuBar once the loop has ended;
// otherwise -1.
int EndMenuLoopAtWork(HWND form);
// Keeps the bar item highlighted outside the menu loop: the keys of a
// highlighted bar move it (Left, Right), open its menu (Enter, Down, Up, an
// access key) or drop it (Escape, Alt, F10, any other key), and a click
// anywhere drops it.
void HoldMenuBar(HWND form, int item);
// Drops a highlight that HoldMenuBar keeps on the form's bar (any form's
// for null).
void DropMenuBar(HWND form);
// A message of the queue while a bar's highlight is held; true when it was
// taken.
bool MenuBarMessage(const MSG& msg);

// The glyphs of the program's buttons.
enum class Glyph { None, Ok, Folder };
const int kGlyphSize = 16;
// Draws a glyph with its top left at x, y; greyed for a disabled button.
void DrawGlyph(HDC dc, Glyph glyph, int x, int y, bool enabled);

}  // namespace vcl_win32

#endif  // VCL_WIN32_PEERS_H
