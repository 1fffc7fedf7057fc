/* The services layer's controls for a host program, beside the Windows calls
   of win32.h: how message boxes are answered, the resources, strings, dialogs
   and module names a host provides, and the layer's mapping of Windows path
   names. Usable from C (C99 and later) and C++. */
#ifndef PLATFORM_PLATHOST_H
#define PLATFORM_PLATHOST_H

#include "platform/win32.h"

#if defined(_WIN32)
/* On Windows the system loads the libraries and their resources (string
   tables come from the DLL's own resource script) and takes its own path
   forms; what the libraries ask of the layer is done by the system. */
#include <string.h>

static inline HMODULE PlatRegisterModule(const char* name) { return GetModuleHandleA(name); }
static inline BOOL PlatAddString(HMODULE module, UINT id, const char* text) {
    (void)module;
    (void)id;
    (void)text;
    return TRUE;
}
static inline DWORD PlatMapPath(const char* windowsPath, char* buffer, DWORD bufferSize) {
    size_t n;
    if (!windowsPath || !buffer) return 0;
    n = strlen(windowsPath);
    if (n + 1 > bufferSize) return 0;
    memcpy(buffer, windowsPath, n + 1);
    return (DWORD)n;
}
#else  /* the layer's own controls */

#ifdef __cplusplus
extern "C" {
#endif

// ---- message boxes -------------------------------------------------------------
// Called for every MessageBoxA; returns the button pressed (IDOK, IDYES ...).
typedef int (*PlatMessageBoxHandler)(HWND owner, const char* text, const char* caption, UINT type,
                                     void* user);
// Null restores the default: one line "caption: text" on standard error, and
// the answer of a user pressing the default button.
PLATAPI void PlatSetMessageBoxHandler(PlatMessageBoxHandler handler, void* user);
PLATAPI int PlatDefaultMessageBoxAnswer(UINT type);
// Called for every MessageBeep (a window backend sounds it); null restores
// the default, which is silent.
typedef void (*PlatMessageBeepHandler)(UINT type, void* user);
PLATAPI void PlatSetMessageBeepHandler(PlatMessageBeepHandler handler, void* user);

// ---- modules, resources, strings ------------------------------------------------
// Registers a module name (a library calls this when it is loaded); gives the
// existing module when the name is known. Names compare without case, and a
// name without an extension means "<name>.DLL", as for GetModuleHandleA.
PLATAPI HMODULE PlatRegisterModule(const char* name);
PLATAPI BOOL PlatUnregisterModule(HMODULE module);
// The host program's module, which GetModuleHandleA(NULL) returns.
PLATAPI HMODULE PlatHostModule(void);
// Adds (or replaces) a resource of a module (0 = host program). Name and type
// are strings (without case; "#100" is the number 100) or MAKEINTRESOURCEA
// numbers. The data are copied; what LockResource gives stays valid until the
// resource is replaced or removed or its module unregistered.
PLATAPI BOOL PlatAddResource(HMODULE module, LPCSTR name, LPCSTR type, const void* data, DWORD size);
PLATAPI BOOL PlatRemoveResource(HMODULE module, LPCSTR name, LPCSTR type);
// Adds (or replaces) a string of a module's string table (0 = host program).
// Ids are 16 bits, as in a string table: only the low word of id counts, so a
// negative id such as (UINT)-86 is the string 0xFFAA.
PLATAPI BOOL PlatAddString(HMODULE module, UINT id, const char* text);
PLATAPI BOOL PlatRemoveString(HMODULE module, UINT id);
// Removes every resource, string and dialog of a module (0 = host program).
PLATAPI void PlatClearResources(HMODULE module);

// ---- dialogs ---------------------------------------------------------------------------
// Registers a dialog template of a module (0 = host program) with its control
// ids; CreateDialogParamA of an unregistered template gives null.
PLATAPI BOOL PlatRegisterDialog(HMODULE module, LPCSTR templateName, const int* controlIds, int count);
// ---- paths ---------------------------------------------------------------------------------
// Every file call of the layer maps its names through PlatMapPath first:
//   - every backslash becomes '/';
//   - a leading drive letter and colon ("C:") is dropped, so "C:\\dir\\f"
//     names "/dir/f" and "C:f" the relative "f";
//   - nothing else changes: "\\\\srv\\x" becomes "//srv/x", relative names stay
//     relative to the working folder, and names compare with case as usual here.
// Returns the length written (without the terminating zero), or 0 when the
// name is null or the buffer is too small.
PLATAPI DWORD PlatMapPath(const char* windowsPath, char* buffer, DWORD bufferSize);

#ifdef __cplusplus
}
#endif

#endif  /* _WIN32 */

#endif  /* PLATFORM_PLATHOST_H */
