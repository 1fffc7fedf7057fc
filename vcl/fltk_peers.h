// The FLTK widgets that stand for the class library's controls.
#ifndef VCL_FLTK_PEERS_H
#define VCL_FLTK_PEERS_H

#include <FL/Enumerations.H>

class Fl_Window;

#include "vcl/backend.h"

namespace vcl_fltk {

// The form being drawn and where its client area lies in its window.
struct PaintState {
    bool painting = false;
    int offsetX = 0, offsetY = 0;
};
PaintState& paintState();

// Connects the toolkit to the display that DISPLAY names; false when it
// cannot be opened.
bool OpenDisplay();
// Moves a shown window's client area to that place on the screen, as given.
void PlaceWindow(Fl_Window* window, int x, int y);
// The room a window manager's frame takes left of and above a window's
// client area, once the manager has framed the newly shown window (zero
// without a manager).
struct FrameExtents {
    int left = 0, top = 0;
};
FrameExtents WaitForFrame(Fl_Window* window);
// Makes the peers of a control and of everything on it.
void RealizePeers(TControl* control);
// Shows the cursor over every form's window.
void SetWindowsCursor(Fl_Cursor cursor);

}  // namespace vcl_fltk

#endif  // VCL_FLTK_PEERS_H
