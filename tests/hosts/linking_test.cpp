// How the libraries bind in a host: a host linked with both, in either
// order, runs each library's own toolkit (its own boxes), and the services
// layer exports C names only.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "tests/hosts/hosttools.h"

namespace {

using hosttest::quote;
using hosttest::run;

// A C host that calls ConvertDib2 of each library, found through that
// library's own handle, on an 8-bit DIB with a 108-byte header: the
// conversion to 1 bit accepts it, the toolkit's 8-to-24-bit step refuses it.
// QXDCM32's toolkit says so in its warning box and answers the status
// quietly; QXTIF32's says nothing and shows the status in its error box.
// Prints one line per box: "<library>: <caption>", then the status.
const char* const kHost =
    "#include <dlfcn.h>\n"
    "#include <stdio.h>\n"
    "#include \"qxdcm32.h\"\n"
    "#include \"qxtif32.h\"\n"
    "#include \"platform/plathost.h\"\n"
    "\n"
    "static int box(HWND owner, const char* text, const char* caption, UINT type, void* user) {\n"
    "    (void)owner; (void)text; (void)type;\n"
    "    printf(\"%s: %s\\n\", (const char*)user, caption);\n"
    "    return IDOK;\n"
    "}\n"
    "\n"
    "typedef int16_t(WINAPI* convertfn)(HGLOBAL, HGLOBAL*, int16_t, int16_t, int16_t, int16_t, int32_t,\n"
    "                                   QXPROGRESSPROC);\n"
    "\n"
    "static int convertWith(const char* soname, const char* name) {\n"
    "    void* lib = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);\n"
    "    convertfn convert;\n"
    "    HGLOBAL dib, out = 0;\n"
    "    BITMAPINFOHEADER* bi;\n"
    "    int16_t status;\n"
    "    if (!lib) return 1;\n"
    "    *(void**)&convert = dlsym(lib, \"ConvertDib2\");\n"
    "    if (!convert) return 2;\n"
    "    dib = GlobalAlloc(GHND, 108 + 4 * 256 + 4 * 2);\n"
    "    bi = (BITMAPINFOHEADER*)GlobalLock(dib);\n"
    "    bi->biSize = 108; bi->biWidth = 3; bi->biHeight = 2; bi->biPlanes = 1; bi->biBitCount = 8;\n"
    "    GlobalUnlock(dib);\n"
    "    PlatSetMessageBoxHandler(box, (void*)name);\n"
    "    status = convert(dib, &out, 8, 1, 0, 1, 0, NULL);\n"
    "    PlatSetMessageBoxHandler(NULL, NULL);\n"
    "    printf(\"%s: status %d\\n\", name, (int)status);\n"
    "    GlobalFree(dib);\n"
    "    dlclose(lib);\n"
    "    return out != 0 ? 3 : 0;\n"
    "}\n"
    "\n"
    "int main(void) {\n"
    "    /* Direct calls into both, as a host makes them. */\n"
    "    int32_t w, h, map;\n"
    "    int16_t comp, pages, bits;\n"
    "    if (DIBGetVersion() != 0x1000) return 10;\n"
    "    if (getinfo(\"/nonexistent/a.tif\", 0, &w, &h, &comp, &map, &pages, &bits) != -1) return 11;\n"
    "    return convertWith(\"libQXTIF32.so.1\", \"QXTIF32\") + 4 * convertWith(\"libQXDCM32.so.1\", \"QXDCM32\");\n"
    "}\n";

std::string linkFlags(const std::string& order) {
    const std::string platform = QX_PLATFORM_LIBRARY;
    const std::string platformDir = platform.substr(0, platform.rfind('/'));
    return " -L" + quote(QX_LIBRARY_DIR) + " " + order + " -L" + quote(platformDir) + " -lqxwin -ldl -Wl,-rpath," +
           quote(QX_LIBRARY_DIR) + " -Wl,-rpath," + quote(platformDir);
}

}  // namespace

TEST(HostLinking, EachLibraryRunsItsOwnToolkitInEitherLinkOrder) {
    hosttest::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    hosttest::writeText(dir / "host.c", kHost);
    const std::string expected =
        "QXTIF32: Error\n"
        "QXTIF32: status -86\n"
        "QXDCM32: QXNAVU16-32.DLL\n"
        "QXDCM32: status -86\n";
    for (const char* order : {"-lQXDCM32 -lQXTIF32", "-lQXTIF32 -lQXDCM32"}) {
        SCOPED_TRACE(order);
        const hosttest::Run built =
            run(std::string(QX_C_COMPILER) + " -std=c11 -Wall -Wextra -Werror -pedantic -I" + quote(QX_INCLUDE_DIR) +
                " -I" + quote(QX_SOURCE_DIR_DEFAULT) + hosttest::sanitizerFlags() + " " + quote(dir / "host.c") +
                " -o " + quote(dir / "host") + linkFlags(order));
        ASSERT_EQ(built.status, 0) << built.output;
        const hosttest::Run ran = run(quote(dir / "host"));
        EXPECT_EQ(ran.status, 0) << ran.output;
        EXPECT_EQ(ran.output, expected);
    }
}

TEST(HostLinking, ServicesLayerExportsCNamesOnly) {
    std::istringstream lines(qxtest::runTool("nm -D --defined-only " + quote(QX_PLATFORM_LIBRARY)));
    std::set<std::string> cxx;
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string addr, type, name;
        if (!(fields >> addr >> type >> name)) continue;
        ++count;
        if (name.compare(0, 2, "_Z") == 0) cxx.insert(name);
    }
    EXPECT_GT(count, 100u) << "cannot list the exports of " << QX_PLATFORM_LIBRARY;
    EXPECT_TRUE(cxx.empty()) << cxx.size() << " C++ exports, the first " << *cxx.begin();
}
