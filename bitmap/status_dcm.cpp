// QXDCM32's status reports of the toolkit: warning boxes and the wait cursor.
#include "bitmap/status.h"

#include <cstring>

#include "platform/win32.h"

// Shows QXDCM32's warning boxes, whose text toolkitWarning joins in a fixed buffer, and switches
// the cursor between wait and arrow.
void toolkitWarningText(const char* text) {
    MessageBoxA(0, text, "QXNAVU16-32.DLL", MB_TASKMODAL | MB_ICONEXCLAMATION);
}

void toolkitWarning(const char* fn, const char* problem) {
    char text[256];
    size_t n = std::strlen(fn);
    size_t m = std::strlen(problem);
    // The 3 counts the colon, the space and the final zero: after a 10-character fn, problem is
    // cut to 243 characters, filling all 256 bytes.
    if (n + m + 3 > sizeof text) m = sizeof text - 3 - n;
    std::memcpy(text, fn, n);
    std::memcpy(text + n, ": ", 2);
    std::memcpy(text + n + 2, problem, m);
    text[n + 2 + m] = 0;
    toolkitWarningText(text);
}

WaitCursor::WaitCursor() : active_(true) { SetCursor(LoadCursorA(0, IDC_WAIT)); }

WaitCursor::~WaitCursor() { release(); }

void WaitCursor::release() {
    if (!active_) return;
    active_ = false;
    SetCursor(LoadCursorA(0, IDC_ARROW));
}

Int16 reportStatus(Int16 status, Int16) { return status; }
