// The calling thread's last error.
#include "platform/win32.h"

namespace plat {
thread_local DWORD lastError = 0;
void setLastError(DWORD err) { lastError = err; }
}  // namespace plat

extern "C" {
DWORD WINAPI GetLastError(void) { return plat::lastError; }
void WINAPI SetLastError(DWORD err) { plat::lastError = err; }
}
