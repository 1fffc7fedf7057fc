// The TIFF library's error box.
#include "tiff/showerror.h"

#include "platform/win32.h"

void ShowResourceError(Int16 id, Int16 mode) {
    if (mode != 1) return;
    HMODULE module = GetModuleHandleA("QXTIF32.DLL");
    if (!module) {
        MessageBoxA(0, "Could not get module handle", "Error", MB_OK);
        return;
    }
    char text[80];
    // The id as the string table numbers it: sign-extended, low 16 bits.
    if (LoadStringA(module, static_cast<UINT>(static_cast<Int32>(id)), text, sizeof text) > 0)
        MessageBoxA(0, text, "Error", MB_OK);
    else
        MessageBoxA(0, "Could not find String", "Error", MB_OK);
}
