// An INI write's lock file (<ini>.lck) found under its name in another
// case: where the system compares names without regard to case (Windows) it
// is the lock file, taken as one that no program holds and removed once the
// write is done; elsewhere it is another file, which stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/dibfile.h"
#include "vcl/inifiles.h"
#include "vcl/sysutils.h"

namespace {

TEST(IniLockCase, ALockFileInAnotherCaseIsTheLockFileWhereNamesIgnoreCase) {
    const std::string dir = qxtest::tempDir("inilockcase");
    std::ofstream(dir + "/z.ini", std::ios::binary) << "[S]\r\nold=1\r\n";
    std::ofstream(dir + "/Z.INI.LCK", std::ios::binary) << "left";
    const AnsiString ini = HostToWindowsPath(dir + "/z.ini");
    const bool oneName = FileExists(ini + ".lck");
    TIniFile file(ini);
    file.WriteString("S", "new", "1");
    EXPECT_EQ(file.ReadString("S", "new", ""), "1");
    EXPECT_EQ(file.ReadString("S", "old", ""), "1");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> left = oneName ? std::vector<std::string>{"z.ini"}
                                                  : std::vector<std::string>{"Z.INI.LCK", "z.ini"};
    EXPECT_EQ(names, left);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
