// The TIFF library's error box.
#ifndef TIFF_SHOWERROR_H
#define TIFF_SHOWERROR_H

#include "platform/qxbase.h"
#include "platform/win32.h"

// With mode 1, shows the string id of the module "QXTIF32.DLL" in a box
// captioned "Error" ("Could not get module handle" without the module, "Could
// not find String" without the string); any other mode shows nothing.
void ShowResourceError(Int16 id, Int16 mode);

// Registers the module "QXTIF32.DLL" with the string table of the statuses
// above (done when the library loads); gives the module.
HMODULE RegisterTiffModule();

#endif  // TIFF_SHOWERROR_H
