// The X connection of the toolkit, opened so that a missing display is an
// error the program reports instead of the toolkit ending the process, and
// the window manager's frames around the forms' windows.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>

#include <chrono>

#include "vcl/fltk_peers.h"

namespace vcl_fltk {

namespace {

// The first count values of a 32-bit property; false when it is absent.
bool cardinals(Window xid, const char* name, long* out, unsigned long count) {
    Atom atom = XInternAtom(fl_display, name, True);
    if (atom == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool ok = XGetWindowProperty(fl_display, xid, atom, 0, static_cast<long>(count), False, AnyPropertyType, &type,
                                 &format, &items, &after, &data) == Success &&
              data && format == 32 && items >= count;
    if (ok)
        for (unsigned long i = 0; i < count; ++i) out[i] = reinterpret_cast<long*>(data)[i];
    if (data) XFree(data);
    return ok;
}

bool windowManagerRuns() {
    long check = 0;
    return cardinals(RootWindow(fl_display, fl_screen), "_NET_SUPPORTING_WM_CHECK", &check, 1);
}

}  // namespace

bool OpenDisplay() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    fl_open_display(display);
    return true;
}

void PlaceWindow(Fl_Window* window, int x, int y) {
    if (Window xid = fl_xid(window)) XMoveWindow(fl_display, xid, x, y);
}

FrameExtents WaitForFrame(Fl_Window* window) {
    FrameExtents f;
    Window xid = fl_xid(window);
    if (!xid || !windowManagerRuns()) return f;
    // The manager frames a window when it maps it; it says so in the
    // window's _NET_FRAME_EXTENTS (left, right, top, bottom).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    long v[4] = {};
    while (!cardinals(xid, "_NET_FRAME_EXTENTS", v, 4)) {
        if (std::chrono::steady_clock::now() > giveUp) return f;
        Fl::wait(0.01);
    }
    f.left = static_cast<int>(v[0]);
    f.top = static_cast<int>(v[2]);
    return f;
}

}  // namespace vcl_fltk
