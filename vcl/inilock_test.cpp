// The lock file of INI writes: one that a killed program left read-only is
// taken over and removed by the next write, as one it could write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/support/dibfile.h"
#include "vcl/inifiles.h"

namespace {

// A read-only lock file (on Linux one that a program killed under umask 0277
// left 0400) opens for writing to no one, as on Windows; it is locked through
// an open for reading where the system lets (on Linux, root alone).
TEST(IniLock, AReadOnlyLockFileThatAKilledProgramLeftIsTakenOver) {
    const std::string dir = qxtest::tempDir("vcl-inilock"), file = dir + "/a.ini", lock = file + ".lck";
    std::ofstream(file, std::ios::binary) << "[S]\r\nold=1\r\n";
    std::ofstream(lock, std::ios::binary).close();
#if defined(_WIN32)
    ASSERT_TRUE(SetFileAttributesA(lock.c_str(), FILE_ATTRIBUTE_READONLY));
#else
    if (::geteuid() != 0) GTEST_SKIP() << "another user may not lock its own read-only file";
    ASSERT_EQ(::chmod(lock.c_str(), 0400), 0);
#endif
    TIniFile ini(HostToWindowsPath(file));
    ini.WriteString("S", "new", "1");
    EXPECT_EQ(ini.ReadString("S", "new", ""), "1");
    EXPECT_EQ(ini.ReadString("S", "old", ""), "1");
    EXPECT_FALSE(std::filesystem::exists(lock)) << "the leftover lock was not taken";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
