// The toolkit's status reports: one seam with an implementation in each
// library (bitmap/status_dcm.cpp for QXDCM32, tiff/toolkit_status.cpp for
// QXTIF32), chosen by which file the library links.
#ifndef BITMAP_STATUS_H
#define BITMAP_STATUS_H

#include "platform/qxbase.h"

// The toolkit's warning box in QXDCM32: "<fn>: <problem>", caption
// "QXNAVU16-32.DLL", task-modal with the exclamation icon, no owner. QXTIF32's
// build shows nothing.
void toolkitWarning(const char* fn, const char* problem);
// The same box with a whole text.
void toolkitWarningText(const char* text);

// The wait cursor for a scope in QXDCM32 (the arrow again at its end);
// nothing in QXTIF32.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    // Sets the arrow now (before a box); the end of the scope does nothing more.
    void release();

private:
    [[maybe_unused]] bool active_ = false;  // QXTIF32 has no wait cursor
};

// A failure status of the reductions: in QXTIF32 the TIFF library's error box
// when errormode is 1; nothing in QXDCM32. Gives status back.
Int16 reportStatus(Int16 status, Int16 errormode);

#endif  // BITMAP_STATUS_H
