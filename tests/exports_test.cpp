// The deliverables as a host sees them: loaded at run time, exporting exactly
// their toolkit functions, sharing the one services layer with the host.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>
#include <vector>
#include <set>
#include <sstream>
#include <string>

#include "platform/win32.h"
#include "qxkit.h"
#include "tests/support/dibfile.h"
#include "tests/support/hostlibrary.h"
#include "tests/support/tools.h"

namespace {

// Checks the two built libraries from outside against name tables kept here. The tables are merged
// into one expected set per library, and exportedFunctions gets the actual set by running a
// listing tool on the library file and parsing its text. Two further tests hold each library's
// export list against the same names and their ordinals, and the last one loads both libraries and
// passes memory handles to and fro. A function added, dropped or renamed has to change in these
// tables too, or the comparisons fail.
const char* const kDicomToolkit[] = {
    "GetDIBWidth", "GetDIBHeight", "GetDIBBitPerPixel", "GetColorsInPalette", "GetDIBBits", "CreateDIBPalette",
    "DrawDIB", "StretchDIB", "DrawDDB", "StretchDDB", "DibtoDdb2", "IDIBtoDDB", "IDDBtoDIB", "DIB1To4", "DIB1To8",
    "DIB1To24", "DIB4To1", "DIB4To8", "DIB4To24", "DIB8To1", "DIB8To4", "DIB8To24", "DIB24To1", "DIB24To4",
    "DIB24To8", "GrayDIB", "CopyDIB", "DIBGetVersion", "ImgReduceColors", "DitherToBW", "ReduceColorToColor",
    "ColorToGrayscale", "ImgIncreaseColors", "ReduceDib", "ReduceDib2", "ConvertDib", "ConvertDib2", "GetPalette"};

// QXDCM32's DICOM functions with their ordinals.
const std::pair<const char*, int> kDicomFunctions[] = {
    {"handlecreate_file", 44}, {"handlecreate_stream", 43}, {"handlefromfile", 46}, {"handlefromstream", 47},
    {"handlecommit_file", 45}, {"handledestroy", 48}, {"handlereturn_stream", 49}, {"handleset", 58},
    {"handlesetwindowvalues", 84}, {"handle_setoutputscaling", 41}, {"handle_setstoragescaling", 40},
    {"handlesetvaluenumber", 55}, {"handlesetvaluestring", 56}, {"handlereturnvalue", 57}, {"handlereturninfo", 50},
    {"returntagname", 42}, {"handlewritedib", 52}, {"handlewritediblist", 51}, {"handlereaddib", 53},
    {"handleLoadframes", 54}, {"loadframes", 75}, {"saveframes", 76}, {"writeframedib", 77}, {"writeframeddb", 78},
    {"readframedib", 79}, {"readframeddb", 80}, {"deleteframe", 81}, {"replaceframedib", 82},
    {"replaceframeddb", 83}, {"writefile_handle", 63}, {"writefileseries_handle", 67},
    {"writefiledibseries_handle", 68}, {"readfile", 74}, {"readfile_handle", 64}, {"readfiledib", 85},
    {"readfiledib_handle", 69}, {"readfileseries", 73}, {"readfiledibseries", 72}, {"readfileseries_handle", 71},
    {"readfiledibseries_handle", 70}, {"readfilestream", 61}, {"readfiledibstream", 62}, {"writefile", 65},
    {"writefiledib", 66}, {"writefilestream", 59}, {"writefiledibstream", 60}};

// Names are compared with their case: this table has DIB1to4 where the DICOM table has DIB1To4,
// and the two count as different exports.
const char* const kTiffToolkit[] = {"GetColorsInPalette", "DIB1to4", "DIB1To8", "DIB1To24", "DIB4To1",
                                    "DIB4To8", "DIB4To24", "DIB8To1", "DIB8To24", "DIB24To1",
                                    "ImgReduceColors", "DitherToBW", "ReduceColorToColor", "ColorToGrayscale",
                                    "ImgIncreaseColors", "ReduceDib", "ReduceDib2", "ConvertDib", "ConvertDib2",
                                    "GetPalette"};

// QXTIF32's TIFF functions, ordinals 2 to 35.
const char* const kTiffFunctions[] = {
    "readtiffile", "readtiffiledib", "writetiffile", "writetiffilepage", "writetiffiledib", "writetiffiledibpage",
    "getinfo", "readtiffilestream", "readtiffiledibstream", "writetiffilestream", "writetiffilepagestream",
    "writetiffilepagereplacestream", "writetiffilepagereplace", "writetiffiledibpagereplace",
    "writetiffiledibstream", "writetiffiledibpagestream", "writetiffiledibpagereplacestream", "getinfostream",
    "returntags", "returntagsstream", "readtag", "readtagstream", "writetag", "writetagstring",
    "writetagstringstream", "writetagstream", "swappages", "swappagesstream", "movepage", "movepagestream",
    "deletepage", "deletepagestream", "packtiffstream", "packtiff"};

// The set loses the order of kTiffFunctions, which matters only to the ordinal test; that one
// reads the array itself.
std::set<std::string> tiffExports() {
    std::set<std::string> names(std::begin(kTiffFunctions), std::end(kTiffFunctions));
    names.insert(std::begin(kTiffToolkit), std::end(kTiffToolkit));
    return names;
}

#if defined(_WIN32)
std::string libraryPath(const char* name) { return std::string(QX_LIBRARY_DIR) + "/" + name + ".DLL"; }

// Names of the functions a DLL exports: its export table's name pointers as
// objdump -p prints them ("[ordinal] name").
std::set<std::string> exportedFunctions(const std::string& path) {
    std::set<std::string> names;
    std::istringstream lines(qxtest::runTool(std::string(QX_OBJDUMP) + " -p " + path));
    bool table = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
            table = true;
            continue;
        }
        char name[128];
        int ordinal = 0;
        if (!table) continue;
        // The first line under the heading that is not "[number] name" ends the table, so nothing
        // printed after it is taken for an export. The width 127 leaves room for the terminating
        // zero in name.
        if (std::sscanf(line.c_str(), " [%d] %127s", &ordinal, name) != 2) break;
        names.insert(name);
    }
    return names;
}

#else
std::string libraryPath(const char* name) {
    return std::string(QX_LIBRARY_DIR) + "/lib" + name + ".so";
}

// Names of the functions a shared library exports.
std::set<std::string> exportedFunctions(const std::string& path) {
    std::set<std::string> names;
    std::istringstream lines(qxtest::runTool("nm -D --defined-only " + path));
    std::string addr, type, name;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        // A line such as "0000000000001139 T getinfo" gives getinfo. Type T is a global symbol in
        // the code section; defined symbols of other types, such as data (D) or weak ones (W), are
        // not counted.
        if (fields >> addr >> type >> name && type == "T") names.insert(name);
    }
    return names;
}

#endif

std::set<std::string> dicomExports() {
    std::set<std::string> names(std::begin(kDicomToolkit), std::end(kDicomToolkit));
    // Only the names go in here; the ordinals are compared with the export list in a test of their
    // own.
    for (const auto& f : kDicomFunctions) names.insert(f.first);
    return names;
}

}  // namespace

TEST(Exports, EachLibraryExportsExactlyItsFunctions) {
    struct Case {
        const char* library;
        std::set<std::string> expected;
    } cases[] = {
        {"QXDCM32", dicomExports()},
        {"QXTIF32", tiffExports()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        std::set<std::string> got = exportedFunctions(libraryPath(c.library));
        // An empty set means that the listing itself gave nothing, so the test stops with one
        // message instead of reporting every expected name as missing.
        ASSERT_FALSE(got.empty()) << "cannot list " << libraryPath(c.library);
        // This loop and the next together demand equal sets, but report each offending name by
        // itself.
        for (const std::string& name : c.expected) EXPECT_TRUE(got.count(name)) << "missing export " << name;
        // Nothing else: no internal helper leaves a library.
        for (const std::string& name : got) EXPECT_TRUE(c.expected.count(name)) << "unexpected export " << name;
    }
}

TEST(Exports, TheDicomExportListNamesEveryFunctionWithItsOrdinal) {
    std::ifstream def(QX_DCM_EXPORT_LIST);
    ASSERT_TRUE(def.good()) << QX_DCM_EXPORT_LIST;
    std::map<std::string, int> listed;
    std::string line;
    while (std::getline(def, line)) {
        char name[128];
        int ordinal = 0;
        // A line such as "handlecreate_file @44" fills both fields; headings and other lines
        // without a name and an ordinal convert fewer than two and are skipped.
        if (std::sscanf(line.c_str(), " %127[A-Za-z0-9_] @%d", name, &ordinal) == 2) listed[name] = ordinal;
    }
    // The size has to be compared before the loop, because listed[...] adds an entry for a name it
    // lacks. Such an entry has ordinal 0, which no function in the table uses, so a missing name
    // fails there as well.
    EXPECT_EQ(listed.size(), std::size(kDicomFunctions));
    std::set<int> ordinals;
    for (const auto& f : kDicomFunctions) {
        EXPECT_EQ(listed[f.first], f.second) << f.first;
        EXPECT_TRUE(ordinals.insert(f.second).second) << "ordinal used twice: " << f.second;
    }
}

TEST(Exports, TiffExportListHoldsEveryFunctionOnceInOrdinalOrder) {
    // The version script names each export once, with ordinals 2 to 55.
    std::ifstream map(std::string(QX_SOURCE_DIR_DEFAULT) + "/tiff/QXTIF32.map");
    ASSERT_TRUE(map.good());
    std::vector<std::string> expected(std::begin(kTiffFunctions), std::end(kTiffFunctions));
    // The toolkit functions in the order of their ordinals, which is not the order of
    // kTiffToolkit. The 34 TIFF functions take 2 to 35, so GetColorsInPalette comes at 36 and
    // ReduceDib, the twentieth here, at 55.
    const char* const toolkitByOrdinal[] = {"GetColorsInPalette", "DIB1to4", "DIB4To8", "DIB8To24", "DIB1To24",
                                            "DIB4To24", "DIB1To8", "DIB24To1", "DIB8To1", "DIB4To1",
                                            "ImgIncreaseColors", "ImgReduceColors", "DitherToBW",
                                            "ReduceColorToColor", "ColorToGrayscale", "GetPalette", "ConvertDib",
                                            "ConvertDib2", "ReduceDib2", "ReduceDib"};
    expected.insert(expected.end(), std::begin(toolkitByOrdinal), std::end(toolkitByOrdinal));
    std::vector<std::string> listed;
    std::string line;
    int ordinal = 2;
    while (std::getline(map, line)) {
        char name[128];
        int n = 0;
        // Only lines of the form "name; # number" count, so braces and plain section labels are
        // passed over.
        if (std::sscanf(line.c_str(), " %127[A-Za-z0-9_]; # %d", name, &n) == 2) {
            listed.push_back(name);
            // The expected ordinal advances with each matched line, so a gap or a repeated number
            // shows at the name where it occurs.
            EXPECT_EQ(n, ordinal++) << name;
        }
    }
    // Comparing vectors rather than sets also catches a name listed twice or in the wrong place.
    EXPECT_EQ(listed, expected);
}

TEST(Exports, HostAndLibrariesShareOneServicesLayer) {
    for (const char* name : {"QXDCM32", "QXTIF32"}) {
        SCOPED_TRACE(name);
        qxtest::HostLibrary lib(qxtest::HostLibrary::inFolder(QX_LIBRARY_DIR, name));
        ASSERT_TRUE(lib.loaded()) << lib.error();
        // decltype takes the signatures from the kit's header without needing the functions at
        // link time; the addresses come from the loaded library. Both functions are spelled alike
        // in the two toolkit tables, so one loop serves both libraries.
        decltype(&::DIB8To24) convert = nullptr;
        decltype(&::GetColorsInPalette) colours = nullptr;
        lib.bind(convert, "DIB8To24");
        lib.bind(colours, "GetColorsInPalette");
        ASSERT_NE(convert, nullptr);
        ASSERT_NE(colours, nullptr);
        // A DIB made by the host is read by the library; its result is freed by the host.
        HGLOBAL dib = qxtest::makeDib(5, 3, 8);
        ASSERT_NE(dib, HGLOBAL(0));
        // 8 bits a pixel give 2^8 = 256 palette entries. This function takes the locked pointer
        // while the conversion below takes the handle, so the lock is given back in between.
        EXPECT_EQ(colours(GlobalLock(dib)), 256u);
        GlobalUnlock(dib);
        // The conversion hands out a second block and leaves the source with the host, which
        // therefore has two handles to free.
        HGLOBAL wide = convert(dib);
        ASSERT_NE(wide, HGLOBAL(0));
        auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(wide));
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->biBitCount, 24);
        EXPECT_EQ(h->biWidth, 5);
        GlobalUnlock(wide);
        // GlobalFree returns null on success and the handle itself on failure. Null here shows
        // that the host's services layer knows a block that was allocated inside the library.
        EXPECT_EQ(GlobalFree(wide), HGLOBAL(0));
        EXPECT_EQ(GlobalFree(dib), HGLOBAL(0));
    }
}
