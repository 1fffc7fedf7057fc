// The installed kit as a host outside the tree uses it: cmake --install into
// a scratch prefix, the prefix moved elsewhere, then one small host built
// with find_package and one with pkg-config, each run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tests/hosts/hosttools.h"

namespace {

using hosttest::quote;
using hosttest::run;

// The same text is compiled as C and as C++, so it must stay valid in both. Each check has its own
// exit code, 1 to 4, which tells from the status alone what failed. w and pages start at 1 so that
// the last check can see a failed getinfo set them to 0; 8 is the length of "Modality".
const char* const kHostSource = R"(#include <stdio.h>
#include <string.h>

#include "qxdcm32.h"
#include "qxtif32.h"

int main(void) {
    char name[32] = {0};
    int32_t w = 1, h = 1, map = 1;
    int16_t comp = 1, pages = 1, bits = 1;
    HGLOBAL dib = 0;
    if (DIBGetVersion() != 0x1000) return 1;
    if (returntagname(0x0008, 0x0060, 0, 31, name) != 8 || strcmp(name, "Modality")) return 2;
    if (readfiledib("/nonexistent/a.dcm", 0, 0, 0, &dib, 0, NULL, 0) != -1) return 3;
    if (getinfo("/nonexistent/a.tif", 0, &w, &h, &comp, &map, &pages, &bits) != -1 || w || pages) return 4;
    puts("host ok");
    return 0;
}
)";

// The source and target names here must match those in kLanguages, by which the test writes the
// files and finds the programs.
const char* const kHostCMake = R"(cmake_minimum_required(VERSION 3.25)
project(outsidehost C CXX)
find_package(QxImagingKit 1.0 REQUIRED)
add_executable(host host.c)
target_link_libraries(host PRIVATE QxImagingKit::QXDCM32 QxImagingKit::QXTIF32)
add_executable(hostcxx host.cpp)
target_link_libraries(hostcxx PRIVATE QxImagingKit::QXDCM32 QxImagingKit::QXTIF32)
)";

// The same host as a C and as a C++ program.
struct HostLanguage {
    const char* source;
    const char* program;
    // Used with standard by the pkg-config test only; the CMake test hands both compilers to the
    // configure step and sets no language standard.
    std::string compiler;
    const char* standard;
};
const HostLanguage kLanguages[] = {{"host.c", "host", QX_C_COMPILER, "-std=c11"},
                                   {"host.cpp", "hostcxx", QX_CXX_COMPILER, "-std=c++17"}};

// stat follows links, so a library link whose target was not installed counts as missing.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The install runs once for the whole suite and the tests share its result, so they must only read
// the kit; each host is built in a scratch folder of its own.
class Installed : public ::testing::Test {
protected:
    // A failure is only recorded here, and SetUp then reports it in each test. The rename is tried
    // only after an install that exited with 0, and it stays within one scratch folder, so it
    // never crosses file systems.
    static void SetUpTestSuite() {
        dir_ = new hosttest::ScratchDir;
        const hosttest::Run r = run(std::string(QX_CMAKE_COMMAND) + " --install " + quote(QX_BINARY_DIR_DEFAULT) +
                                    " --prefix " + quote(*dir_ / "stage"));
        installLog_ = new std::string(r.output);
        installed_ = r.status == 0 && std::rename((*dir_ / "stage").c_str(), prefix().c_str()) == 0;
    }
    static void TearDownTestSuite() {
        // This also removes the installed kit from the disk.
        delete dir_;
        delete installLog_;
        dir_ = nullptr;
    }
    // Where the kit lies after the move: nothing may still point at the stage.
    static std::string prefix() { return *dir_ / "kit"; }
    static std::string libdir() { return prefix() + "/" + QX_INSTALL_LIBDIR; }
    // A fatal failure here keeps the test body from running against a kit that is incomplete or
    // still at the stage.
    void SetUp() override { ASSERT_TRUE(installed_) << *installLog_; }

    static hosttest::ScratchDir* dir_;
    static std::string* installLog_;
    static bool installed_;
};

hosttest::ScratchDir* Installed::dir_ = nullptr;
std::string* Installed::installLog_ = nullptr;
bool Installed::installed_ = false;

}  // namespace

TEST_F(Installed, HoldsTheLibrariesHeadersAndPackageFiles) {
    const std::string lib = std::string(QX_INSTALL_LIBDIR);
    // The plain literals are wrapped in std::string because a braced list in a range for needs
    // elements of one type.
    for (const std::string& file :
         {lib + "/libQXDCM32.so", lib + "/libQXTIF32.so", lib + "/libqxwin.so", std::string("include/qxkit/qxkit.h"),
          std::string("include/qxkit/qxdcm32.h"), std::string("include/qxkit/qxtif32.h"),
          std::string("include/qxkit/platform/win32.h"), std::string("include/qxkit/platform/plathost.h"),
          lib + "/cmake/QxImagingKit/QxImagingKitConfig.cmake",
          lib + "/cmake/QxImagingKit/QxImagingKitConfigVersion.cmake", lib + "/pkgconfig/qxdcm32.pc",
          lib + "/pkgconfig/qxtif32.pc", lib + "/pkgconfig/qxwin.pc"}) {
        EXPECT_TRUE(exists(prefix() + "/" + file)) << file;
    }
    // The layer's test controls are not part of what a host gets.
    EXPECT_FALSE(exists(prefix() + "/include/qxkit/platform/plat.h"));
    // No source or build folder of this tree leaks into what hosts read.
    const hosttest::Run grep = run("grep -rl " + quote(QX_SOURCE_DIR_DEFAULT) + " " + quote(libdir() + "/cmake") +
                                   " " + quote(libdir() + "/pkgconfig"));
    // The output is compared, not the status, since grep exits with 1 when it finds nothing.
    // Errors land in the same output, so a missing folder fails too.
    EXPECT_EQ(grep.output, "");
}

TEST_F(Installed, HostBuildsWithTheCMakePackage) {
    hosttest::ScratchDir host;
    for (const HostLanguage& l : kLanguages) hosttest::writeText(host / l.source, kHostSource);
    hosttest::writeText(host / "CMakeLists.txt", kHostCMake);
    const std::string cmake = QX_CMAKE_COMMAND;
    // CMAKE_PREFIX_PATH is what leads find_package to the moved kit. The sanitizer flags go to
    // compiling and linking alike, and are empty for a plain build.
    const hosttest::Run configured =
        run(cmake + " -S " + quote(host.path()) + " -B " + quote(host / "build") + " -G Ninja" +
            " -DCMAKE_C_COMPILER=" + quote(QX_C_COMPILER) + " -DCMAKE_CXX_COMPILER=" + quote(QX_CXX_COMPILER) +
            " -DCMAKE_PREFIX_PATH=" + quote(prefix()) + " -DCMAKE_C_FLAGS=" + quote(hosttest::sanitizerFlags()) +
            " -DCMAKE_CXX_FLAGS=" + quote(hosttest::sanitizerFlags()) +
            " -DCMAKE_EXE_LINKER_FLAGS=" + quote(hosttest::sanitizerFlags()));
    ASSERT_EQ(configured.status, 0) << configured.output;
    const hosttest::Run built = run(cmake + " --build " + quote(host / "build"));
    ASSERT_EQ(built.status, 0) << built.output;
    for (const HostLanguage& l : kLanguages) {
        SCOPED_TRACE(l.source);
        // No library path is set, because CMake writes the folders of the linked libraries into
        // programs run from the build tree.
        const hosttest::Run ran = run(quote(host / (std::string("build/") + l.program)));
        EXPECT_EQ(ran.status, 0) << ran.output;
        EXPECT_NE(ran.output.find("host ok"), std::string::npos) << ran.output;
    }
}

TEST_F(Installed, HostBuildsWithPkgConfig) {
    if (!qxtest::haveTool("pkg-config")) GTEST_SKIP() << "pkg-config is not installed";
    hosttest::ScratchDir host;
    const std::string pc = "PKG_CONFIG_PATH=" + quote(libdir() + "/pkgconfig") + " pkg-config ";
    const hosttest::Run version = run(pc + "--modversion qxdcm32 qxtif32 qxwin");
    // pkg-config prints one version a line, in the order asked; a warning would also break this
    // match.
    EXPECT_EQ(version.output, "1.0.0\n1.0.0\n1.0.0\n");
    // qxwin is left out on purpose of this call: the two packages alone must yield enough to build
    // the host.
    const hosttest::Run flags = run(pc + "--cflags --libs qxdcm32 qxtif32");
    ASSERT_EQ(flags.status, 0) << flags.output;
    std::string f = flags.output;
    while (!f.empty() && (f.back() == '\n' || f.back() == ' ')) f.pop_back();
    for (const HostLanguage& l : kLanguages) {
        SCOPED_TRACE(l.source);
        hosttest::writeText(host / l.source, kHostSource);
        // The libraries come after the source, as a linker working from left to right may drop
        // those nothing has asked for yet. With -Werror a mere warning fails the build.
        const hosttest::Run built = run(l.compiler + " " + l.standard + " -Wall -Wextra -Werror" +
                                        hosttest::sanitizerFlags() + " " + quote(host / l.source) + " -o " +
                                        quote(host / l.program) + " " + f);
        // This ends the whole test, so the C++ host is not tried once the C one fails to build.
        ASSERT_EQ(built.status, 0) << built.output;
        // The installed libraries find their services layer beside them; the
        // host is told where the libraries are, as for any prefix off the
        // loader's path.
        const hosttest::Run ran = run("LD_LIBRARY_PATH=" + quote(libdir()) + " " + quote(host / l.program));
        EXPECT_EQ(ran.status, 0) << ran.output;
        EXPECT_NE(ran.output.find("host ok"), std::string::npos) << ran.output;
    }
}
