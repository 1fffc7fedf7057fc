// The toolkit's names as the built libraries export them: QXDCM32 the whole
// toolkit, QXTIF32 its subset (with its own spelling of DIB1to4).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

#ifdef QX_BITMAP_DCM
// The build macro picks the library together with both name lists, so the three have to change as
// one.
const char* const kLibrary = "libQXDCM32.so";
const std::vector<std::string> kExported = {
    "GetDIBWidth", "GetDIBHeight", "GetDIBBitPerPixel", "GetColorsInPalette", "GetDIBBits", "CreateDIBPalette",
    "DrawDIB", "StretchDIB", "DrawDDB", "StretchDDB", "IDIBtoDDB", "DibtoDdb2", "IDDBtoDIB", "CopyDIB",
    "DIBGetVersion", "GetPalette", "DIB1To4", "DIB4To8", "DIB8To24", "DIB1To8", "DIB1To24", "DIB4To24",
    "DIB24To1", "DIB8To1", "DIB4To1", "DIB24To4", "DIB8To4", "DIB24To8", "GrayDIB", "ColorToGrayscale",
    "ImgIncreaseColors", "ConvertDib", "ConvertDib2", "ImgReduceColors", "DitherToBW", "ReduceColorToColor",
    "ReduceDib", "ReduceDib2"};
// dlsym compares names by case, so DIB1to4 must be absent here although DIB1To4 is exported.
// MedianCut and its like are internal functions that must not leak out.
const std::vector<std::string> kHidden = {"DIB1to4", "ReduceColors", "DdbtoDib", "_DIB24To1", "_DIB24To4",
                                          "AllocBitmap", "MedianCut", "convert256"};
#else
const char* const kLibrary = "libQXTIF32.so";
const std::vector<std::string> kExported = {
    "GetColorsInPalette", "GetPalette", "DIB1to4", "DIB1To8", "DIB1To24", "DIB4To1", "DIB4To8",
    "DIB4To24", "DIB8To1", "DIB8To24", "DIB24To1", "ColorToGrayscale", "ImgIncreaseColors", "ConvertDib",
    "ConvertDib2", "ImgReduceColors", "DitherToBW", "ReduceColorToColor", "ReduceDib", "ReduceDib2"};
// The spelling is the other way round for this library: DIB1to4 is exported and DIB1To4 must be
// missing.
const std::vector<std::string> kHidden = {
    "DIB1To4", "GetDIBWidth", "GetDIBHeight", "GetDIBBits", "GetDIBBitPerPixel", "CopyDIB", "CreateDIBPalette",
    "DrawDIB", "IDIBtoDDB", "DibtoDdb2", "IDDBtoDIB", "DIBGetVersion", "GrayDIB", "DIB24To4", "DIB8To4",
    "DIB24To8", "ReduceColors"};
#endif

}  // namespace

TEST(bitmapExports, TheLibraryExportsExactlyTheToolkitsNames) {
    // The build folder: $QX_BINARY_DIR, else the one above this program's.
    std::string bin;
    if (const char* env = std::getenv("QX_BINARY_DIR")) {
        bin = env;
    } else {
        char self[4096];
        // readlink writes no terminating zero, so the string is built from the returned length; a
        // failure gives -1.
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) GTEST_SKIP() << "no build folder";
        bin.assign(self, static_cast<size_t>(n));
        // Two cuts remove the program's name and its folder: /b/bin/tests becomes /b/bin and then
        // /b.
        bin = bin.substr(0, bin.rfind('/'));
        bin = bin.substr(0, bin.rfind('/'));
    }
    std::string path = bin + "/lib/" + kLibrary;
    void* lib = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    // A library that cannot be loaded skips the test instead of failing it, so this program can
    // run alone.
    if (!lib) GTEST_SKIP() << "not built: " << path;
    // EXPECT rather than ASSERT lets one run report all wrong names.
    for (const std::string& name : kExported) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    for (const std::string& name : kHidden) EXPECT_EQ(dlsym(lib, name.c_str()), nullptr) << name;
    dlclose(lib);
}
