// The window system under the class library. Without one (the headless mode,
// the state before TApplication::Initialize) forms and controls exist and
// their events can be driven, but nothing is drawn.
#ifndef VCL_BACKEND_H
#define VCL_BACKEND_H

#include <string>
#include <vector>

#include "vcl/controls.h"

class TBitmap;

class TBackend {
public:
    virtual ~TBackend() = default;
    // Makes the peers of a control and of everything on it.
    virtual void Realize(TControl* control) = 0;
    virtual void ProcessMessages() = 0;
    // Waits for and handles the next events.
    virtual void WaitMessage() = 0;
    virtual void SetCursor(int cursor) = 0;
    virtual std::vector<TRect> Monitors() = 0;
    // Draws a bitmap on the form being painted (client coordinates).
    virtual void DrawBitmap(int x, int y, const TBitmap& bitmap) = 0;
    // The text of a message box as the box is to show it: where the system
    // draws the box, long words broken so that the box fits the screen.
    virtual std::string BoxText(const std::string& text) { return text; }
    // A box with OK alone (MessageBoxA's text, caption and style) that the
    // user could not answer now, raised while the window system sizes a
    // window: true where it is to be shown once that has been handled.
    virtual bool PutOffBox(const std::string& /*text*/, const std::string& /*caption*/, unsigned /*style*/) {
        return false;
    }
};

// The display's backend, or null in the headless mode.
TBackend* CurrentBackend();
// Connects to the X display that DISPLAY names; throws Exception with the
// reason when there is none.
TBackend* OpenDisplayBackend();

#endif  // VCL_BACKEND_H
