// The application and screen objects of the class library.
#ifndef VCL_FORMS_H
#define VCL_FORMS_H

#include <functional>

#include "vcl/sysutils.h"

enum : int { crDefault = 0, crArrow = -2, crHourGlass = -11 };

class TApplication {
public:
    TApplication();
    // The running program's file in the Windows form; a host or a test may
    // point it elsewhere, which moves the program's folder.
    AnsiString ExeName;
    // Runs the message queue once. There is no queue here: the hook, when set,
    // stands for it (tests count or act on the calls).
    void ProcessMessages();
    std::function<void()> OnProcessMessages;
};

class TScreen {
public:
    int Cursor = crDefault;
};

extern TApplication* Application;
extern TScreen* Screen;

// The system's message beep; there is no sound here.
void MessageBeep(unsigned type);

#endif  // VCL_FORMS_H
