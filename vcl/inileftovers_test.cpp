// What an INI write does with the names of its lock file (<ini>.lck) and of
// its killed writers' new files (<ini>.<pid>-<n>.tmp): it removes only the
// new files of the form it makes whose process is gone; a link under either
// name keeps the file it leads to byte for byte (under Wine too, whose file
// calls follow a Unix link); and, run as an ordinary user in a folder
// everyone may write, it opens or changes nothing that another user planted
// there (a link to the caller's file or to a pipe, a pipe, a folder).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/dibfile.h"
#include "tests/support/planted.h"
#include "tests/support/tools.h"
#include "vcl/inifiles.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

std::string q(const std::string& s) { return qxtest::shellWord(s); }

// A Unix path as the program names it.
AnsiString iniName(const std::string& path) {
#if defined(_WIN32)
    return qxtest::windowsPath(path);
#else
    return HostToWindowsPath(path);
#endif
}

// The writer that the planted test runs in a process of its own, before any
// test starts: with QX_INI_LEFTOVERS_WRITE=<file> this program writes one
// key and ends with status 0, or 1 where the write threw.
int writeAsChild() {
    const char* file = std::getenv("QX_INI_LEFTOVERS_WRITE");
    if (!file) return 0;
    try {
        TIniFile(iniName(file)).WriteString("S", "k", "v");
        std::exit(0);
    } catch (...) {
        std::exit(1);
    }
}
const int child = writeAsChild();

unsigned long thisProcess() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

class IniLeftovers : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qxtest::scratchFolder(std::string("inileftovers-") +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(dir.empty());
        dead = std::to_string(qxtest::endedProcess());
        ASSERT_NE(dead, "0");
    }
    void TearDown() override { qxtest::runTool("rm -rf " + q(dir)); }
    std::string dir, dead;
};

// Beside an INI file, only the .tmp names of the program's own form (a pid
// in plain decimal, not 0, within the system's ids; n from 0 to 99) whose
// process is gone are removed by a write; every other stays.
TEST_F(IniLeftovers, AWriteRemovesOnlyTheProgramsOwnNewFilesOfEndedProcesses) {
    const std::string live = std::to_string(thisProcess());
    const std::vector<std::string> gone = {"z.ini." + dead + "-0.tmp", "z.ini." + dead + "-99.tmp"};
    const std::vector<std::string> kept = {"z.ini.01-02.tmp",
                                           "z.ini.5-100.tmp",
                                           "z.ini.0-0.tmp",
                                           "z.ini.99999999999999999999-1.tmp",
                                           "z.ini." + live + "-0.tmp",
                                           "z.ini.0" + dead + "-0.tmp",
                                           "z.ini." + dead + "-07.tmp",
                                           "z.ini." + dead + "--1.tmp",
                                           "z.ini." + dead + "-1.tmp.bak",
                                           "z.ini." + dead + "-1.TMP",
                                           "y.ini." + dead + "-1.tmp"};
    std::string plant = "printf '[S]\\r\\nold=1\\r\\n' > " + q(dir + "/z.ini");
    for (const auto& names : {gone, kept})
        for (const std::string& n : names) plant += " && printf 'mine' > " + q(dir + "/" + n);
    plant += " && chmod 444 " + q(dir + "/" + gone[1]);
    int status = 0;
    qxtest::runCommand(plant, status);
    ASSERT_EQ(status, 0);

    TIniFile ini(iniName(dir + "/z.ini"));
    ini.WriteString("S", "new", "1");
    EXPECT_EQ(ini.ReadString("S", "old", ""), "1");
    std::string check;
    for (const std::string& n : gone) check += "test ! -e " + q(dir + "/" + n) + " || echo there: " + n + "; ";
    for (const std::string& n : kept)
        check += "test \"$(cat " + q(dir + "/" + n) + ")\" = mine || echo gone: " + n + "; ";
    EXPECT_EQ(qxtest::runTool(check), "");
}

// A link under the lock file's name or a killed writer's new file's name
// keeps its file, bytes and mode, and stays a link; the write is made.
TEST_F(IniLeftovers, ALinkUnderTheLockOrANewFilesNameKeepsItsFile) {
    const std::string lock = dir + "/z.ini.lck", tmp = dir + "/z.ini." + dead + "-0.tmp";
    const std::string own = dir + "/own.txt", readOnly = dir + "/readonly.txt";
    int status = 0;
    qxtest::runCommand("printf '[S]\\r\\nold=1\\r\\n' > " + q(dir + "/z.ini") + " && printf own > " + q(own) +
                           " && printf readonly > " + q(readOnly) + " && chmod 444 " + q(readOnly) + " && ln -s " +
                           q(own) + " " + q(lock) + " && ln -s " + q(readOnly) + " " + q(tmp),
                       status);
    ASSERT_EQ(status, 0);
    TIniFile ini(iniName(dir + "/z.ini"));
    ini.WriteString("S", "new", "1");
    EXPECT_EQ(ini.ReadString("S", "new", ""), "1");
    EXPECT_EQ(qxtest::runTool("test -L " + q(lock) + " && test -L " + q(tmp) + " && stat -c '%a %s' " + q(own) +
                              " " + q(readOnly) + " && cat " + q(own) + " " + q(readOnly)),
              "644 3\n444 8\nownreadonly");
}

#if !defined(_WIN32)

// Another user's link to the caller's 0444 file, a link to a pipe, a pipe
// and a folder, planted under the lock file's name and a killed writer's
// new file's name in a sticky folder everyone may write: the caller's write
// is made, the file behind the link keeps its mode and bytes, and nothing
// planted or led to is opened or changed; all stay as planted.
TEST_F(IniLeftovers, NoWriteOpensOrChangesWhatAnotherUserPlantedUnderItsNames) {
    if (!qxtest::haveTool("setpriv") || !qxtest::haveTool("mkfifo")) GTEST_SKIP() << "setpriv or mkfifo missing";
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    for (const qxtest::PlantCase& p : qxtest::kPlants) {
        SCOPED_TRACE(p.what);
        qxtest::PlantedFolder f;
        ASSERT_TRUE(f.make(dir));
        const std::string ini = f.shared + "/z.ini";
        int status = 0;
        qxtest::runCommand(
            std::string(qxtest::kCaller) + "sh -c " + qxtest::shellWord("printf '[T]\\r\\nx=1\\r\\n' > " + q(ini)),
            status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(f.plant(p.plant, {ini + ".lck", ini + "." + dead + "-0.tmp"}));
        qxtest::runCommand("cd / && QX_INI_LEFTOVERS_WRITE=" + q(ini) + " timeout 20 " + qxtest::kCaller + q(self) +
                               " >/dev/null 2>&1",
                           status);
        EXPECT_EQ(f.changes(), "") << "what was planted, or its file, was opened or changed";
        EXPECT_EQ(status, 0);
        EXPECT_EQ(TIniFile(iniName(ini)).ReadString("S", "k", ""), "v");
    }
}

#endif  // !_WIN32

}  // namespace
