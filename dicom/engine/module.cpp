// QXDCM32's load-time registration of its module name.
#include "platform/plat.h"

namespace {
struct ModuleRegistration {
    ModuleRegistration() { PlatRegisterModule("QXDCM32.DLL"); }
} registration;
}  // namespace
