// The application and screen objects of the class library.
#include "vcl/forms.h"

#include <unistd.h>

#include <vector>

TApplication::TApplication() {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n > 0) ExeName = HostToWindowsPath(AnsiString(buf.data(), static_cast<size_t>(n)));
}

void TApplication::ProcessMessages() {
    if (OnProcessMessages) OnProcessMessages();
}

namespace {
TApplication theApplication;
TScreen theScreen;
}  // namespace

TApplication* Application = &theApplication;
TScreen* Screen = &theScreen;

void MessageBeep(unsigned) {}
