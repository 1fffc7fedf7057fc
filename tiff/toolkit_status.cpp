// QXTIF32's status reports of the bitmap toolkit: no warning boxes and no
// wait cursor; the failure statuses go to the TIFF library's error box.
#include "bitmap/status.h"
#include "tiff/showerror.h"

void toolkitWarningText(const char*) {}
void toolkitWarning(const char*, const char*) {}
WaitCursor::WaitCursor() {}
WaitCursor::~WaitCursor() {}
void WaitCursor::release() {}

Int16 reportStatus(Int16 status, Int16 errormode) {
    ShowResourceError(status, errormode);
    return status;
}
