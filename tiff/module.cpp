// QXTIF32's load-time registration: its module name, which its error box
// looks up, as the system does for a loaded library.
#include "platform/plat.h"

namespace {
struct ModuleRegistration {
    ModuleRegistration() { PlatRegisterModule("QXTIF32.DLL"); }
} registration;
}  // namespace
