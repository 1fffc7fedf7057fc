// QXTIF32's load-time registration: its module name, which its error box
// looks up, as the system does for a loaded library, and the string table of
// the statuses that the bitmap toolkit reports through that box.
#include "platform/plat.h"
#include "tiff/showerror.h"

namespace {

struct StatusText {
    int id;
    const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {-86, "Not enough memory for the image."},
    {-91, "Not enough memory to reduce the colours."},
    {-100, "The bitmap's pixels could not be read."},
    {-102, "The colour reduction failed."},
    {-103, "The image does not have 24 bits per pixel."},
};

}  // namespace

HMODULE RegisterTiffModule() {
    HMODULE module = PlatRegisterModule("QXTIF32.DLL");
    for (const StatusText& s : kStatusTexts) PlatAddString(module, static_cast<UINT>(s.id), s.text);
    return module;
}

namespace {
struct ModuleRegistration {
    ModuleRegistration() { RegisterTiffModule(); }
} registration;
}  // namespace
