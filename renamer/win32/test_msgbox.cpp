// The message-box handler of the tests on Windows: the program's import of
// MessageBoxA is pointed at a function that hands the box to the handler.
#include "renamer/win32/test_msgbox.h"

#include <cstdio>
#include <cstdlib>

namespace {

typedef int(WINAPI* MessageBoxFn)(HWND, LPCSTR, LPCSTR, UINT);

PlatMessageBoxHandler theHandler = nullptr;
void* theUser = nullptr;
MessageBoxFn systemBox = nullptr;

int WINAPI handledBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (!theHandler) return systemBox(owner, text, caption, type);
    return theHandler(owner, text, caption ? caption : "Error", type, theUser);
}

}  // namespace

// The import address slot of MessageBoxA, through which every call made
// with the system's declaration goes (the program is linked statically).
extern "C" MessageBoxFn importedMessageBox __asm__("__imp__MessageBoxA@16");

void PlatSetMessageBoxHandler(PlatMessageBoxHandler handler, void* user) {
    theHandler = handler;
    theUser = user;
    if (systemBox) return;
    systemBox = importedMessageBox;
    DWORD old = 0;
    if (!VirtualProtect(&importedMessageBox, sizeof importedMessageBox, PAGE_READWRITE, &old)) {
        // A box the test cannot answer would wait for a user.
        std::fprintf(stderr, "cannot take over MessageBoxA (error %lu)\n", GetLastError());
        std::abort();
    }
    importedMessageBox = &handledBox;
    VirtualProtect(&importedMessageBox, sizeof importedMessageBox, old, &old);
}

int PlatDefaultMessageBoxAnswer(UINT type) {
    int buttons[3] = {IDOK, 0, 0};
    int n = 1;
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL: buttons[1] = IDCANCEL; n = 2; break;
        case MB_YESNO: buttons[0] = IDYES; buttons[1] = IDNO; n = 2; break;
        case MB_YESNOCANCEL: buttons[0] = IDYES; buttons[1] = IDNO; buttons[2] = IDCANCEL; n = 3; break;
        default: break;
    }
    int which = static_cast<int>((type & MB_DEFMASK) >> 8);
    return buttons[which < n ? which : 0];
}
