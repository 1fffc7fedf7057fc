// The Windows test programs' way to the Unix tools under Wine: commands run by
// the Unix shell with their output, error output and exit status, and files
// that both sides name by the same Unix paths.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/dibfile.h"
#include "tests/support/tools.h"

namespace {

TEST(UnixShell, OutputAndStatusOfCommands) {
    struct Case {
        const char* command;
        std::string output;
        int status;
    } cases[] = {
        {"true", "", 0},
        {"exit 3", "", 3 * 256},
        {"printf 'a\\nb'", "a\nb", 0},                         // no carriage returns added
        {"printf '\\001\\032\\r\\n\\000x'", std::string("\x01\x1a\r\n\0x", 6), 0},  // bytes as they are
        {"echo out; echo err >&2", "out\n", 0},                // the error output apart
        {"printf '%s' \"it's\" '\"q\"' '\\\\'", "it's\"q\"\\\\", 0},  // quotes and backslashes reach the shell
        {"cat <<'END'\none\n  two\nEND", "one\n  two\n", 0},  // commands of several lines
        {"false | true; echo $?", "0\n", 0},
        {"if read x; then echo got; else echo none; fi", "none\n", 0},  // no input: nothing waits for it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        int status = -1;
        EXPECT_EQ(qxtest::runCommand(c.command, status), c.output);
        EXPECT_EQ(status, c.status);
    }
}

TEST(UnixShell, RunsInTheWorkingFolderAndFindsTools) {
    char cwd[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, cwd), 0u);
    EXPECT_EQ(qxtest::runTool("pwd"), qxtest::unixPath(cwd) + "\n");
    EXPECT_TRUE(qxtest::haveTool("sh"));
    EXPECT_FALSE(qxtest::haveTool("qx-no-such-tool"));
    // Many commands one after the other each get their own output.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(qxtest::runTool("echo " + std::to_string(i)), std::to_string(i) + "\n");
}

TEST(UnixShell, BothSidesShareFilesByUnixPaths) {
    const std::string dir = qxtest::tempDir("win32_bridge");
    ASSERT_EQ(dir[0], '/');
    const std::string mine = dir + "/from windows.bin";
    std::ofstream(mine, std::ios::binary) << std::string("w\r\n\x1a", 4);
    EXPECT_EQ(qxtest::runTool("od -An -tx1 '" + mine + "' | tr -d ' \\n'"), "770d0a1a");
    int status = -1;
    qxtest::runCommand("printf 'u\\n' > '" + dir + "/from unix.txt'", status);
    EXPECT_EQ(status, 0);
    std::ifstream in(dir + "/from unix.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "u\n");
    EXPECT_NE(GetFileAttributesA(qxtest::windowsPath(dir + "/from unix.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(UnixShell, PathFormsOfDriveZ) {
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/a b/c.tif", "Z:\\tmp\\a b\\c.tif"},
        {"/", "Z:\\"},
        {"rel/x", "rel\\x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qxtest::windowsPath(c.first), c.second);
        if (c.first[0] == '/') {
            EXPECT_EQ(qxtest::unixPath(c.second), c.first);
        }
    }
    EXPECT_EQ(qxtest::unixPath("Z:"), "/");
    EXPECT_EQ(qxtest::unixPath("C:\\windows"), "C:\\windows");  // other drives stay as they are
}

}  // namespace
