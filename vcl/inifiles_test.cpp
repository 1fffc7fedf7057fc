// INI files: round trips, lookups without case, untrusted content.
#include "vcl/inifiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <string>
#include <vector>

#include "tests/support/dibfile.h"
#include "tests/support/pipewatch.h"
#include "tests/support/planted.h"
#include "tests/support/placements.h"
#include "tests/support/replacedaccess.h"
#include "tests/support/tools.h"

using namespace std::string_literals;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override { dir = qxtest::tempDir("vcl-ini"); }
    AnsiString name(const char* file) const { return HostToWindowsPath(dir + "/" + file); }
    std::string raw(const char* file) const {
        std::ifstream in(dir + "/" + file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void put(const char* file, const std::string& text) const {
        std::ofstream(dir + "/" + file, std::ios::binary) << text;
    }
    std::string dir;
};

TEST_F(IniFileTest, WritesCreateFileAndSectionAndReadBack) {
    TIniFile ini(name("a.ini"));
    EXPECT_EQ(ini.ReadString("S", "k", "dflt"), "dflt");
    ini.WriteString("S", "k", "v1");
    ini.WriteString("T", "k", "other");
    ini.WriteString("s", "K", "v2");  // same section and key without case
    ini.WriteString("S", "n", " spaced ");
    ini.WriteInteger("T", "i", -42);
    EXPECT_EQ(ini.ReadString("S", "k", ""), "v2");
    EXPECT_EQ(ini.ReadString("t", "K", ""), "other");
    EXPECT_EQ(ini.ReadString("S", "n", ""), "spaced");
    EXPECT_EQ(ini.ReadInteger("T", "i", 0), -42);
    EXPECT_EQ(raw("a.ini"), "[S]\r\nk=v2\r\nn= spaced \r\n\r\n[T]\r\nk=other\r\ni=-42\r\n");
}

TEST_F(IniFileTest, UntrustedContentReadsSafely) {
    put("b.ini", "\xef\xbb\xbfjunk\0\n[broken\nx=1\n[S]\nnoequals\n = empty key\nq=\"quoted\"\n"
                 "n=12abc\nbig=99999999999\nk=1\n[S]\nk=2\n"s);
    TIniFile ini(name("b.ini"));
    EXPECT_EQ(ini.ReadString("S", "q", ""), "quoted");
    EXPECT_EQ(ini.ReadString("S", "k", ""), "1");
    EXPECT_EQ(ini.ReadString("S", "x", "none"), "none");
    EXPECT_EQ(ini.ReadInteger("S", "n", 7), 7);
    EXPECT_EQ(ini.ReadInteger("S", "big", 7), 7);
    ini.WriteString("S", "k", "3");
    EXPECT_EQ(ini.ReadString("S", "k", ""), "3");
}

TEST_F(IniFileTest, WritesThatWouldBreakLinesOrCannotBeMadeThrow) {
    TIniFile ini(name("c.ini"));
    EXPECT_THROW(ini.WriteString("S", "k", "a\r\n[X]"), EIniFileException);
    EXPECT_THROW(ini.WriteString("S]", "k", "v"), EIniFileException);
    EXPECT_THROW(ini.WriteString("S", "k=j", "v"), EIniFileException);
    EXPECT_THROW(ini.WriteString("S", "", "v"), EIniFileException);
    EXPECT_EQ(raw("c.ini"), "");
    TIniFile nowhere(name("missing/c.ini"));
    EXPECT_THROW(nowhere.WriteString("S", "k", "v"), EIniFileException);
}

#if !defined(_WIN32)
// A pipe or a device in the INI file's place is a file that cannot be read:
// reads and writes fail at once, without waiting for the pipe's writer, and
// the name stays what it was, with nothing made beside it.
TEST_F(IniFileTest, APipeOrADeviceIsAFileThatCannotBeRead) {
    std::filesystem::create_directories(dir + "/p");
    qxtest::PipeWatch pipe(dir + "/p/pipe.ini");
    ASSERT_TRUE(pipe.made());
    std::filesystem::create_symlink("/dev/null", dir + "/device.ini");
    TIniFile fifo(name("p/pipe.ini")), device(name("device.ini"));
    EXPECT_THROW(fifo.ReadString("S", "k", "default"), EIniFileException);
    EXPECT_THROW(fifo.ReadInteger("S", "k", 7), EIniFileException);
    EXPECT_THROW(fifo.WriteString("S", "k", "v"), EIniFileException);
    EXPECT_THROW(device.ReadString("S", "k", "default"), EIniFileException);
    EXPECT_FALSE(pipe.waited()) << "the pipe was opened to be read";
    EXPECT_TRUE(pipe.stillAPipe());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/p"), std::filesystem::directory_iterator()), 1);
}

// The writer and the reader run by the tests below in a process of their
// own, before any test starts: with QX_INI_CHILD="<file>|<key prefix>|<count>"
// this program writes <count> keys of [S]; with
// QX_INI_READ="<file>|<section>|<key>|<value>" it reads the key. It ends with
// status 0, or 1 when a call threw or the key read otherwise.
int runAsChild() {
    const char* write = std::getenv("QX_INI_CHILD");
    const char* read = std::getenv("QX_INI_READ");
    if (!write && !read) return 0;
    const std::string line = write ? write : read;
    try {
        const size_t a = line.find('|');
        TIniFile ini(HostToWindowsPath(line.substr(0, a)));
        if (write) {
            const size_t b = line.rfind('|');
            const std::string prefix = line.substr(a + 1, b - a - 1);
            const int count = std::atoi(line.substr(b + 1).c_str());
            for (int i = 0; i < count; ++i) ini.WriteString("S", prefix + std::to_string(i), "value " + std::to_string(i));
            std::exit(0);
        }
        const size_t b = line.find('|', a + 1), c = line.find('|', b + 1);
        const std::string got = ini.ReadString(line.substr(a + 1, b - a - 1), line.substr(b + 1, c - b - 1), "default");
        std::exit(got == line.substr(c + 1) ? 0 : 1);
    } catch (...) {
        std::exit(1);
    }
}
const int child = runAsChild();

std::string childCommand(const std::string& file, const std::string& prefix, int count, const std::string& env = "") {
    return "QX_INI_CHILD='" + file + "|" + prefix + "|" + std::to_string(count) + "' " + env +
           " /proc/" + std::to_string(::getpid()) + "/exe >/dev/null 2>&1";
}

TEST_F(IniFileTest, TwoProgramsWritingAtOnceKeepEveryKey) {
    const std::string file = dir + "/shared.ini";
    put("shared.ini", "[Other]\r\nkept=1\r\n");
    int status = 0;
    qxtest::runCommand("(" + childCommand(file, "a", 150) + ") & (" + childCommand(file, "b", 150) + ") & wait", status);
    EXPECT_EQ(status, 0);
    TIniFile ini(name("shared.ini"));
    int missing = 0;
    for (const char* prefix : {"a", "b"})
        for (int i = 0; i < 150; ++i)
            missing += ini.ReadString("S", prefix + std::to_string(i), "") == "value " + std::to_string(i) ? 0 : 1;
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(ini.ReadString("Other", "kept", ""), "1");
    // One file, its keys once each, nothing beside it.
    std::string text = raw("shared.ini");
    EXPECT_EQ(text.find("a7="), text.rfind("a7="));
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

// Every write and rename below the INI file's folder in turn fails, or the
// program is killed right before it: the file is as it was or holds the new
// key, never less; a failed write leaves nothing beside it; and the next
// write (also after a killed one, whose lock stayed) completes.
TEST_F(IniFileTest, AFailedOrCutWriteLeavesTheFileAsItWas) {
    const std::string before = "[S]\r\nold=1\r\n[T]\r\nx=2\r\n";
    const std::string hit = dir + "/fault.hit";
    for (const char* mode : {"fail", "kill"})
        for (int at = 1;; ++at) {
            SCOPED_TRACE(std::string(mode) + " at call " + std::to_string(at));
            ASSERT_LT(at, 50) << "the write never completed";
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            put("a.ini", before);
            int status = 0;
            qxtest::runCommand(childCommand(dir + "/a.ini", "new", 1,
                                            std::string("LD_PRELOAD=") + QX_FAULTSHIM + " QX_FAULT_DIR='" + dir +
                                                "' QX_FAULT_AT=" + std::to_string(at) + " QX_FAULT_MODE=" + mode +
                                                " ASAN_OPTIONS=verify_asan_link_order=0"),
                               status);
            const bool struck = std::filesystem::exists(hit);
            std::filesystem::remove(hit);
            TIniFile done(name("a.ini"));
            const bool complete = done.ReadString("S", "new0", "") == "value 0" &&
                                  done.ReadString("S", "old", "") == "1" && done.ReadString("T", "x", "") == "2";
            if (!struck) {
                EXPECT_EQ(status, 0);
                EXPECT_TRUE(complete) << raw("a.ini");
                break;
            }
            EXPECT_TRUE(raw("a.ini") == before || complete) << raw("a.ini");
            size_t files = 0;
            for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
            if (std::string(mode) == "fail") {
                EXPECT_EQ(files, 1u);
            }
            TIniFile ini(name("a.ini"));
            ini.WriteString("S", "new", "v");
            EXPECT_EQ(ini.ReadString("S", "new", ""), "v");
            EXPECT_EQ(ini.ReadString("S", "old", ""), "1");
            EXPECT_EQ(ini.ReadString("T", "x", ""), "2");
        }
}

// The new file is flushed before the rename that puts it in place and the
// folder after (traced with strace), for a new INI file and a changed one.
TEST_F(IniFileTest, EveryWriteStoresTheNewFileBeforeItsRenameAndTheFolderAfter) {
    if (!qxtest::haveTool("strace")) GTEST_SKIP() << "strace missing";
    for (bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "changed" : "new");
        if (exists) put("s.ini", "[S]\r\nold=1\r\n");
        const auto placements = qxtest::tracedPlacements("env " + childCommand(dir + "/s.ini", "k", 2), dir, dir + "/../trace.txt");
        EXPECT_EQ(placements.size(), 2u);
        for (const qxtest::Placement& p : placements) {
            EXPECT_TRUE(p.storedBefore) << p.line;
            EXPECT_TRUE(p.folderAfter) << p.line;
        }
        EXPECT_EQ(TIniFile(name("s.ini")).ReadString("S", "k1", ""), "value 1");
    }
}

// A killed writer's lock file and new file go with the next write; files that
// only look alike stay; and a lock that a live writer holds is not taken from
// it: the write fails after its wait and the file stays as it was.
TEST_F(IniFileTest, KilledWritersLeftoversGoAndALiveWritersLockIsKept) {
    put("a.ini", "[S]\r\nold=1\r\n");
    put("a.ini.lck", "");
    put(("a.ini." + std::to_string(qxtest::endedProcess()) + "-0.tmp").c_str(), "[S]\r\nhalf");
    put("a.ini.bak.tmp", "mine");
    put("a.ini.tmp", "mine too");
    TIniFile ini(name("a.ini"));
    ini.WriteString("S", "new", "1");
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"a.ini", "a.ini.bak.tmp", "a.ini.tmp"}));
    EXPECT_EQ(ini.ReadString("S", "old", ""), "1");
    EXPECT_EQ(raw("a.ini.bak.tmp"), "mine");

    const std::string before = raw("a.ini");
    HANDLE h = CreateFileA((dir + "/a.ini.lck").c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    OVERLAPPED o{};
    ASSERT_TRUE(LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o));
    EXPECT_THROW(ini.WriteString("S", "late", "1"), EIniFileException);
    EXPECT_EQ(raw("a.ini"), before);
    CloseHandle(h);
    ini.WriteString("S", "late", "1");
    EXPECT_EQ(ini.ReadString("S", "late", ""), "1");
}

// Every read of the INI file in turn fails: a write fails (its exception
// ends the program's test) with the file as it was and nothing beside it,
// rather than put the new key in place of every other; a read fails rather
// than give the default for a key the file holds.
TEST_F(IniFileTest, AFailedReadFailsTheWriteAndTheReadWithTheFileAsItWas) {
    const std::string before = "[S]\r\nold=1\r\n[T]\r\nx=2\r\n";
    const std::string hit = dir + "/fault.hit";
    const std::string shim = std::string("LD_PRELOAD=") + QX_FAULTSHIM + " QX_FAULT_KIND=read QX_FAULT_DIR='" + dir +
                             "' ASAN_OPTIONS=verify_asan_link_order=0 QX_FAULT_AT=";
    for (const char* op : {"write", "read"})
        for (int at = 1;; ++at) {
            SCOPED_TRACE(std::string(op) + " with read " + std::to_string(at) + " failed");
            ASSERT_LT(at, 50) << "the call never completed";
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            put("a.ini", before);
            const std::string env = shim + std::to_string(at);
            int status = 0;
            if (std::string(op) == "write")
                qxtest::runCommand(childCommand(dir + "/a.ini", "new", 1, env), status);
            else
                qxtest::runCommand("QX_INI_READ='" + dir + "/a.ini|T|x|2' " + env + " /proc/" +
                                       std::to_string(::getpid()) + "/exe >/dev/null 2>&1",
                                   status);
            const bool struck = std::filesystem::exists(hit);
            std::filesystem::remove(hit);
            if (!struck) {
                EXPECT_EQ(status, 0);
                TIniFile done(name("a.ini"));
                if (std::string(op) == "write") {
                    EXPECT_EQ(done.ReadString("S", "new0", ""), "value 0");
                }
                EXPECT_EQ(done.ReadString("S", "old", ""), "1");
                EXPECT_EQ(done.ReadString("T", "x", ""), "2");
                EXPECT_GT(at, 1) << "nothing was read";
                break;
            }
            EXPECT_NE(status, 0) << "the call went on past a failed read";
            EXPECT_EQ(raw("a.ini"), before);
            size_t files = 0;
            for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
            EXPECT_EQ(files, 1u);
        }
}

// The INI file as its user made it: a write by its owner (umask 022), by
// root over another user's file and through a symbolic link keeps its mode,
// owner and link; a new file takes the umask's mode; in a folder the user
// may write and enter but not list, or whose store fails after the rename,
// the write is done and does not throw.
TEST_F(IniFileTest, AWriteKeepsTheFilesModeOwnerAndLinkAndIsDoneWhereItsFolderCannotBeStored) {
    if (!qxtest::haveTool("setpriv")) GTEST_SKIP() << "setpriv missing";
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const auto write = [&](const std::string& file, bool asOther, const char* umask, const std::string& env = "") {
        int status = 0;
        qxtest::runCommand(std::string("cd / && umask ") + umask + " && QX_INI_CHILD='" + file + "|k|1' " + env +
                               " timeout 20 " + (asOther ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                               self + " >/dev/null 2>&1",
                           status);
        return status;
    };
    const auto stat = [](const std::string& format, const std::string& file) {
        return qxtest::runTool("stat -c '" + format + "' '" + file + "'");
    };
    const auto holdsKey = [](const std::string& file) {
        return TIniFile(HostToWindowsPath(file)).ReadString("S", "k0", "") == "value 0";
    };
    qxtest::runTool("chmod 755 '" + dir + "' && chown 65534:65534 '" + dir + "'");
    struct Case {
        const char* what;
        const char* mode;
        bool asOther, link;
    } cases[] = {{"0600", "600", true, false},
                 {"0664", "664", true, false},
                 {"root over another's 0640", "640", false, false},
                 {"a link to a 0640 file", "640", true, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir + "/m" + std::to_string(n) + ".ini", link = dir + "/l" + std::to_string(n++);
        std::ofstream(file) << "[T]\r\nx=1\r\n";
        qxtest::runTool("chown 65534:65534 '" + file + "' && chmod " + c.mode + " '" + file + "'");
        if (c.link) qxtest::runTool("ln -s '" + file + "' '" + link + "'");
        EXPECT_EQ(write(c.link ? link : file, c.asOther, "022"), 0);
        EXPECT_TRUE(holdsKey(file));
        EXPECT_EQ(stat("%a %u %g", file), std::string(c.mode) + " 65534 65534\n");
        if (c.link) {
            EXPECT_EQ(stat("%F", link), "symbolic link\n");
        }
    }
    for (const char* umask : {"022", "027"}) {
        SCOPED_TRACE(std::string("a new file, umask ") + umask);
        const std::string file = dir + "/new" + umask + ".ini";
        EXPECT_EQ(write(file, true, umask), 0);
        EXPECT_TRUE(holdsKey(file));
        EXPECT_EQ(stat("%a", file), std::string(umask) == "022" ? "644\n" : "640\n");
    }
    const std::string box = dir + "/box";
    qxtest::runTool("mkdir '" + box + "' && chmod 733 '" + box + "'");
    EXPECT_EQ(write(box + "/sent.ini", true, "022"), 0);
    EXPECT_TRUE(holdsKey(box + "/sent.ini"));
    for (const char* code : {"EIO", "ENOSPC"}) {
        SCOPED_TRACE(std::string("the folder's store fails with ") + code);
        const std::string folder = dir + "/unstored" + code, file = folder + "/s.ini";
        std::filesystem::create_directories(folder);
        const std::string env = std::string("LD_PRELOAD=") + QX_FAULTSHIM + " QX_FAULT_KIND=foldersync QX_FAULT_DIR='" +
                                folder + "' QX_FAULT_AT=1 QX_FAULT_ERRNO=" + code +
                                " ASAN_OPTIONS=verify_asan_link_order=0";
        EXPECT_EQ(write(file, false, "022", env), 0);
        EXPECT_TRUE(std::filesystem::exists(folder + "/fault.hit"));
        EXPECT_TRUE(holdsKey(file));
    }
}

// A write of one key by this program in a process of its own, as the user
// that `as` makes it (a setpriv prefix, or "" for root), under the umask
// given; its exit status.
int writeAs(const std::string& file, const char* as, const char* umask = "022") {
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
    int status = 0;
    qxtest::runCommand(std::string("cd / && umask ") + umask + " && QX_INI_CHILD='" + file + "|k|1' timeout 20 " + as +
                           std::string(self) + " >/dev/null 2>&1",
                       status);
    return status;
}

const char* const kOther = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
const char* const kStranger = "setpriv --reuid=4321 --regid=4321 --clear-groups ";

std::string shell(const std::string& command) { return qxtest::runTool(command); }

// A folder below dir of the owner and mode given.
std::string folderIn(const std::string& dir, const char* name, const char* owner, const char* mode) {
    const std::string folder = dir + "/" + name;
    shell("chmod 755 '" + dir + "' && mkdir -p '" + folder + "' && chown " + std::string(owner) + " '" + folder + "' && chmod " +
          mode + " '" + folder + "'");
    return folder;
}

std::string iniFile(const std::string& file, const char* owner, const char* mode) {
    std::ofstream(file, std::ios::binary) << "[T]\r\nx=1\r\n";
    shell("chown " + std::string(owner) + " '" + file + "' && chmod " + mode + " '" + file + "'");
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string bytesOf(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A link that another user put in a sticky folder everyone may write (as
// /tmp) is followed by no INI write, whatever it names: the write fails, and
// the link and the file stay byte for byte with nothing beside either (no
// lock file, no new file). A link of the writer's own there is followed.
TEST_F(IniFileTest, AWriteFollowsNoLinkAnotherUserPutInASharedFolder) {
    if (!qxtest::haveTool("setpriv")) GTEST_SKIP() << "setpriv missing";
    const std::string shared = folderIn(dir, "shared", "root:root", "1777");
    const std::string rootOnly = folderIn(dir, "rootonly", "root:root", "700");
    const std::string own = folderIn(dir, "own", "65534:65534", "755");
    struct Case {
        const char* what;
        const char* writer;
        const char* linker;
        std::string target;
        const char* owner;
        bool followed;
    } cases[] = {{"root, a link of the other user's", "", kOther, rootOnly + "/precious.ini", "root:root", false},
                 {"the other user, a stranger's link", kOther, kStranger, own + "/mine.ini", "65534:65534", false},
                 {"root, its own link", "", "", rootOnly + "/precious.ini", "root:root", true},
                 {"the other user, its own link", kOther, kOther, own + "/mine.ini", "65534:65534", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string link = shared + "/z.ini";
        shell("rm -f '" + shared + "'/* '" + c.target.substr(0, c.target.rfind('/')) + "'/*");
        const std::string before = iniFile(c.target, c.owner, "600");
        shell(std::string(c.linker) + "ln -s '" + c.target + "' '" + link + "'");
        EXPECT_EQ(writeAs(link, c.writer) == 0, c.followed);
        EXPECT_EQ(bytesOf(c.target) == before, !c.followed);
        EXPECT_EQ(shell("readlink '" + link + "'"), c.target + "\n");
        const size_t slash = c.target.rfind('/');
        EXPECT_EQ(shell("ls -A '" + c.target.substr(0, slash) + "'"), c.target.substr(slash + 1) + "\n");
        EXPECT_EQ(shell("ls -A '" + shared + "'"), "z.ini\n");
        std::remove(link.c_str());
    }
}

// An INI file that its writer may not write (its own or root's, 0444, or
// its own 0464 for the other user) fails the write before anything is made
// beside it: after two tries it is as it was, alone in its folder. A
// read-only new file of the kit's own that a killed writer left is removed by
// the next write, and under a umask that takes its owner's bits away the
// write is done and leaves nothing beside the file.
TEST_F(IniFileTest, AFileItsWriterMayNotWriteIsRefusedWithNothingLeftBesideIt) {
    if (!qxtest::haveTool("setpriv")) GTEST_SKIP() << "setpriv missing";
    const std::string folder = folderIn(dir, "readonly", "65534:65534", "755"), file = folder + "/z.ini";
    struct Case {
        const char* what;
        const char* writer;
        const char* owner;
        const char* mode;
    } cases[] = {{"the other user's own 0444", kOther, "65534:65534", "444"},
                 {"root's 0444, for the other user", kOther, "root:root", "444"},
                 {"the other user's own 0464", kOther, "65534:65534", "464"},
                 {"root's own 0444", "", "root:root", "444"},
                 {"the other user's 0444, for root", "", "65534:65534", "444"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shell("rm -f '" + folder + "'/*");
        const std::string before = iniFile(file, c.owner, c.mode);
        EXPECT_NE(writeAs(file, c.writer), 0);
        EXPECT_NE(writeAs(file, c.writer), 0);
        EXPECT_EQ(bytesOf(file), before);
        EXPECT_EQ(shell("ls -A '" + folder + "'"), "z.ini\n");
    }
    for (const char* writer : {"", kOther}) {
        SCOPED_TRACE(*writer ? "the other user's leftover" : "root's leftover");
        const std::string owner = *writer ? "65534:65534" : "root:root";
        shell("rm -f '" + folder + "'/*");
        iniFile(file, owner.c_str(), "644");
        iniFile(file + "." + std::to_string(qxtest::endedProcess()) + "-0.tmp", owner.c_str(), "444");
        EXPECT_EQ(writeAs(file, writer), 0);
        EXPECT_EQ(TIniFile(HostToWindowsPath(file)).ReadString("S", "k0", ""), "value 0");
        EXPECT_EQ(shell("ls -A '" + folder + "'"), "z.ini\n");
    }
    shell("rm -f '" + folder + "'/*");
    iniFile(file, "65534:65534", "644");
    EXPECT_EQ(writeAs(file, kOther, "0277"), 0);
    EXPECT_EQ(TIniFile(HostToWindowsPath(file)).ReadString("S", "k0", ""), "value 0");
    EXPECT_EQ(shell("stat -c %a '" + file + "'"), "644\n");
    EXPECT_EQ(shell("ls -A '" + folder + "'"), "z.ini\n");
}

// The INI write as the tables of tests/support/replacedaccess.h take it.
const qxtest::ReplacingWriter kIniWriter = {
    "INI write", ".ini",
    [](const std::string& file) {
        iniFile(file, "0:0", "644");
        return true;
    },
    [](const std::string& file, const std::string& prefix) {
        return writeAs(file, prefix.c_str()) == 0 &&
               TIniFile(HostToWindowsPath(file)).ReadString("S", "k0", "") == "value 0";
    }};

// Where the owner or the group of an INI file cannot be kept, every user
// may do with the new file what it could do with the old one and no more,
// and the writer keeps its own: its second write is done too. Root keeps
// both.
TEST_F(IniFileTest, WhereOwnerOrGroupCannotBeKeptNoUserGainsAccess) {
    if (!qxtest::canJudgeAccess()) GTEST_SKIP() << "setpriv, ACL tools or unshare missing";
    qxtest::expectModesKeptForEveryParty(folderIn(dir, "groups", "65534:65534", "755"), kIniWriter);
}

// A replaced INI file keeps its access list and its user attributes, and
// one without a list gets none from its folder; where the owner or the group
// cannot be kept the list is made over so that no one gains, and where an
// attribute cannot be taken the write fails.
TEST_F(IniFileTest, AReplacedFileKeepsItsAccessListAndAttributes) {
    if (!qxtest::canJudgeAccess()) GTEST_SKIP() << "setpriv, ACL tools or unshare missing";
    qxtest::expectListsKeptForEveryParty(folderIn(dir, "lists", "65534:65534", "755"), kIniWriter);
}
#endif

}  // namespace
