// The message-box handler of the tests on Windows: the same calls as the
// services layer's (plat.h), over the system's own MessageBoxA.
#ifndef RENAMER_WIN32_TEST_MSGBOX_H
#define RENAMER_WIN32_TEST_MSGBOX_H

#include "platform/win32.h"

typedef int (*PlatMessageBoxHandler)(HWND owner, const char* text, const char* caption, UINT type, void* user);
// Every MessageBoxA of the program goes to the handler; null restores the
// system's box.
void PlatSetMessageBoxHandler(PlatMessageBoxHandler handler, void* user);
// The answer of a user pressing the box's default button.
int PlatDefaultMessageBoxAnswer(UINT type);

#endif  // RENAMER_WIN32_TEST_MSGBOX_H
