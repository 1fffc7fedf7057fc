// A name looked at, moved and removed as the entry it is: in any case where
// the system compares names without regard to case (Windows), and never as
// the file that a link of the name leads to (which Wine's file calls reach
// through a Unix link). Links are made and results read on the Unix side.
#include <gtest/gtest.h>

#include <string>

#include "platform/ownfiles.h"
#include "tests/support/planted.h"
#include "tests/support/tools.h"

namespace {

std::string q(const std::string& s) { return qxtest::shellWord(s); }

std::string sys(const std::string& path) { return qxtest::systemPath(path); }

#if defined(_WIN32)
const bool kWindows = true;
#else
const bool kWindows = false;
#endif

// Every entry below the folder, sorted: "name=content", "name/" for a
// folder, "name -> target" for a link.
std::string listing(const std::string& folder) {
    return qxtest::runTool("cd " + q(folder) +
                           " && LC_ALL=C find . -mindepth 1 | LC_ALL=C sort | while read -r p; do p=${p#./}; "
                           "if [ -L \"$p\" ]; then echo \"$p -> $(readlink \"$p\")\"; "
                           "elif [ -d \"$p\" ]; then echo \"$p/\"; else echo \"$p=$(cat \"$p\")\"; fi; done");
}

class OwnName : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qxtest::scratchFolder(std::string("ownname-") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { qxtest::runTool("rm -rf " + q(dir)); }
    // A folder of its own for case n, made by the shell commands given.
    std::string plant(int n, const std::string& commands) {
        const std::string folder = dir + "/" + std::to_string(n);
        int status = -1;
        qxtest::runCommand("mkdir " + q(folder) + " && cd " + q(folder) + " && " + commands, status);
        EXPECT_EQ(status, 0) << commands;
        return folder;
    }
    std::string dir;
};

// A rename and a removal of a name act on its entry: a link is moved or
// removed itself on Linux; under Wine, whose calls would act on the file
// behind it, it is left as it is; a file asked in another case is that
// file on Windows.
TEST_F(OwnName, AMoveOrARemovalActsOnTheEntryTheNameIs) {
    struct {
        const char* what;
        const char* plant;
        const char* name;
        const char* newName;  // null: removed
        bool done[2];         // Linux, Windows
        const char* left[2];
    } cases[] = {
        {"a file", "printf f > a.jpg", "a.jpg", "b.jpg", {true, true}, {"b.jpg=f\n", "b.jpg=f\n"}},
        {"a file over another", "printf f > a.jpg && printf o > b.jpg", "a.jpg", "b.jpg", {false, false},
         {"a.jpg=f\nb.jpg=o\n", "a.jpg=f\nb.jpg=o\n"}},
        {"a file over another in another case", "printf f > a.jpg && printf o > B.JPG", "a.jpg", "b.jpg",
         {true, false}, {"B.JPG=o\nb.jpg=f\n", "B.JPG=o\na.jpg=f\n"}},
        {"a file asked in another case", "printf f > A.JPG", "a.jpg", "b.jpg", {false, true},
         {"A.JPG=f\n", "b.jpg=f\n"}},
        {"a file asked in another case, removed", "printf f > A.JPG", "a.jpg", nullptr, {false, true},
         {"A.JPG=f\n", ""}},
        {"a file in a folder asked in another case", "mkdir sub && printf f > sub/a.jpg", "SUB/a.jpg",
         "SUB/b.jpg", {false, true}, {"sub/\nsub/a.jpg=f\n", "sub/\nsub/b.jpg=f\n"}},
        {"a file in a folder named through a link", "mkdir real && ln -s real via && printf f > real/a.jpg",
         "via/a.jpg", "via/b.jpg", {true, true},
         {"real/\nreal/b.jpg=f\nvia -> real\n", "real/\nreal/b.jpg=f\nvia -> real\n"}},
        {"a read-only file, removed", "printf f > r.jpg && chmod 444 r.jpg", "r.jpg", nullptr, {false, false},
         {"r.jpg=f\n", "r.jpg=f\n"}},
        {"a folder", "mkdir f.jpg", "f.jpg", "g.jpg", {true, true}, {"g.jpg/\n", "g.jpg/\n"}},
        {"a link to a file in another folder", "mkdir out && printf b > out/real && ln -s out/real l.jpg",
         "l.jpg", "m.jpg", {true, false},
         {"m.jpg -> out/real\nout/\nout/real=b\n", "l.jpg -> out/real\nout/\nout/real=b\n"}},
        {"a link to a file in another folder, removed",
         "mkdir out && printf b > out/real && ln -s out/real l.jpg", "l.jpg", nullptr, {true, false},
         {"out/\nout/real=b\n", "l.jpg -> out/real\nout/\nout/real=b\n"}},
        // One name to Windows, but not the link's own entry.
        {"a link to its own name in another case", "printf b > L.JPG && ln -s L.JPG l.jpg", "l.jpg", "m.jpg",
         {true, false}, {"L.JPG=b\nm.jpg -> L.JPG\n", "L.JPG=b\nl.jpg -> L.JPG\n"}},
        {"a link to its own name in another case, removed", "printf b > L.JPG && ln -s L.JPG l.jpg", "l.jpg",
         nullptr, {true, false}, {"L.JPG=b\n", "L.JPG=b\nl.jpg -> L.JPG\n"}},
        {"a link to a file of its name in another folder",
         "mkdir out && printf b > out/l.jpg && ln -s out/l.jpg l.jpg", "l.jpg", "m.jpg", {true, false},
         {"m.jpg -> out/l.jpg\nout/\nout/l.jpg=b\n", "l.jpg -> out/l.jpg\nout/\nout/l.jpg=b\n"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = plant(n++, c.plant);
        const std::string name = sys(folder + "/" + c.name);
        const std::string newName = c.newName ? sys(folder + "/" + c.newName) : std::string();
        EXPECT_EQ(PlatMoveNameItself(name.c_str(), c.newName ? newName.c_str() : nullptr) != FALSE, c.done[kWindows]);
        EXPECT_EQ(listing(folder), c.left[kWindows]);
    }
}

// What the lock file and the sweeps ask of a name: whether it names the
// regular file itself (opened for a look, held, removed unheld). A file
// asked in another case is that file on Windows (on Linux no file has the
// name); a link is never its file, on both builds.
TEST_F(OwnName, ALookAtANameFindsItsFileInAnyCaseNeverALinksFile) {
    const DWORD high = 0x40000000u, low = 0x10u;  // the byte held
    struct {
        const char* what;
        const char* plant;
        const char* name;
        const char* file;  // the file that is held meanwhile
        bool names[2];     // Linux, Windows
        const char* left[2];
    } cases[] = {
        {"a file", "printf f > x.lck", "x.lck", "x.lck", {true, true}, {"", ""}},
        {"a file asked in another case", "printf f > x.lck", "X.LCK", "x.lck", {false, true}, {"x.lck=f\n", ""}},
        {"a link to its own name in another case", "printf b > L.LCK && ln -s L.LCK l.lck", "l.lck", "L.LCK",
         {false, false}, {"L.LCK=b\nl.lck -> L.LCK\n", "L.LCK=b\nl.lck -> L.LCK\n"}},
        {"a link asked in another case", "mkdir out && printf b > out/l.lck && ln -s out/l.lck l.lck", "L.LCK",
         "out/l.lck", {false, false},
         {"l.lck -> out/l.lck\nout/\nout/l.lck=b\n", "l.lck -> out/l.lck\nout/\nout/l.lck=b\n"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = plant(n++, c.plant);
        const std::string name = sys(folder + "/" + c.name);
        const bool names = c.names[kWindows];
        HANDLE own = PlatOpenOwnFile(name.c_str());
        EXPECT_EQ(own != INVALID_HANDLE_VALUE, names);
        if (own != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(PlatNameIsFile(own, name.c_str()));
            CloseHandle(own);
        }
        // Held by another handle of the file itself.
        HANDLE holder = CreateFileA(sys(folder + "/" + c.file).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, 0);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        OVERLAPPED at = {};
        at.Offset = low;
        at.OffsetHigh = high;
        ASSERT_TRUE(LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
        EXPECT_EQ(PlatFileHeldAt(name.c_str(), high, low) != FALSE, names);
        EXPECT_FALSE(PlatRemoveUnheldFile(name.c_str(), high, low));
        CloseHandle(holder);
        EXPECT_EQ(PlatRemoveUnheldFile(name.c_str(), high, low) != FALSE, names);
        EXPECT_EQ(listing(folder), c.left[kWindows]);
    }
}

}  // namespace
