// QXTIF32's load-time registration: its module name, which its error box
// looks up, and the string table of the statuses that the bitmap toolkit
// reports through that box.
#include "bitmap/dibcheck.h"
#include "platform/plat.h"
#include "tiff/showerror.h"

namespace {

struct StatusText {
    int id;
    const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {kStatusNoMemory, "Not enough memory for the image."},
    {kStatusQuantizerMemory, "Not enough memory to reduce the colours."},
    {kStatusNoBits, "The bitmap's pixels could not be read."},
    {kStatusReduceFailed, "The colour reduction failed."},
    {kStatusNot24Bits, "The image does not have 24 bits per pixel."},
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
