// The X connection of the toolkit, opened so that a missing display is an
// error the program reports instead of the toolkit ending the process.
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include "vcl/fltk_peers.h"

namespace vcl_fltk {

bool OpenDisplay() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    fl_open_display(display);
    return true;
}

void PlaceWindow(Fl_Window* window, int x, int y) {
    if (Window xid = fl_xid(window)) XMoveWindow(fl_display, xid, x, y);
}

}  // namespace vcl_fltk
