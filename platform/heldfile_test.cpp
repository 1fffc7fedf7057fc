// Held files: a hold seen from other handles and processes, its end on
// close, the exclusive creation that takes a leftover's name, and the sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/heldfile.h"
#include "tests/support/dibfile.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/planted.h"
#include "tests/support/swaprace.h"
#endif

namespace {

constexpr PlatHoldByte kByte{0x40000000u, 0x20u};
constexpr PlatHoldByte kOtherByte{0x40000000u, 0x21u};

// A fresh folder for one test's files: its name as the libraries build
// names, and as std::filesystem takes it.
struct Folder {
    std::string name, native;
};

Folder newFolder() {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Folder f;
#if defined(_WIN32)
    // A new one: process ids come again under Wine.
    char temp[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof temp, temp);
    for (unsigned i = 0; f.native.empty() && i < 10000; ++i) {
        const std::string dir = std::string(temp, n) + "qxheld-" + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(i) + "-" + test;
        if (CreateDirectoryA(dir.c_str(), nullptr)) f.native = dir;
    }
    f.name = f.native;
#else
    f.native = qxtest::tempDir(test);
    f.name = "C:" + f.native;
    for (char& c : f.name)
        if (c == '/') c = '\\';
#endif
    f.name += "\\";
    return f;
}

class platformHeldFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder = newFolder();
        dir = folder.name;
        ASSERT_FALSE(folder.native.empty());
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder.native, ec);
    }
    Folder folder;
    std::string dir;
};

bool makeFolder(const std::string& name) {
#if defined(_WIN32)
    return CreateDirectoryA(name.c_str(), nullptr) != 0;
#else
    std::string path = name.substr(2);
    for (char& c : path)
        if (c == '\\') c = '/';
    return ::mkdir(path.c_str(), 0755) == 0;
#endif
}

bool exists(const std::string& name) { return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

void makeFile(const std::string& name, const char* data) {
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    DWORD put = 0;
    WriteFile(h, data, DWORD(std::char_traits<char>::length(data)), &put, nullptr);
    CloseHandle(h);
}

DWORD fileSize(const std::string& name) {
    HANDLE h = PlatOpenForHold(name.c_str());
    if (h == INVALID_HANDLE_VALUE) return DWORD(-1);
    const DWORD size = GetFileSize(h, nullptr);
    CloseHandle(h);
    return size;
}

// Whether another handle finds the file held at `at`: it cannot hold it
// itself (and lets go of the byte at once where it could).
bool heldElsewhere(const std::string& name, PlatHoldByte at) {
    HANDLE h = PlatOpenForHold(name.c_str());
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool mine = PlatHoldFile(h, at);
    const DWORD err = GetLastError();
    CloseHandle(h);
    return !mine && err == ERROR_LOCK_VIOLATION;
}

#if !defined(_WIN32)
// The same question asked by a child process: its exit status 1 for held,
// 0 for free.
int heldInChild(const std::string& name, PlatHoldByte at) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(heldElsewhere(name, at) ? 1 : 0);
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

TEST_F(platformHeldFile, AHoldIsSeenFromOtherHandlesAndProcessesUntilItsHandleCloses) {
    const std::string name = dir + "work.001";
    bool stop = true;
    HANDLE hold = PlatCreateHeld(name.c_str(), kByte, false, &stop);
    ASSERT_NE(hold, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(stop);
    EXPECT_EQ(fileSize(name), 0u);

    EXPECT_TRUE(heldElsewhere(name, kByte));
    EXPECT_FALSE(heldElsewhere(name, kOtherByte)) << "each library holds its files at a byte of its own";
#if !defined(_WIN32)
    EXPECT_EQ(heldInChild(name, kByte), 1);
    EXPECT_EQ(heldInChild(name, kOtherByte), 0);
#endif
    // The hold stands in the way of no write of the file's.
    HANDLE writer = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    EXPECT_TRUE(WriteFile(writer, "data", 4, &put, nullptr));
    EXPECT_TRUE(CloseHandle(writer));
    // Held, it is no leftover.
    EXPECT_FALSE(PlatRemoveUnheld(name.c_str(), kByte));
    EXPECT_EQ(fileSize(name), 4u);

    CloseHandle(hold);
    EXPECT_FALSE(heldElsewhere(name, kByte));
#if !defined(_WIN32)
    EXPECT_EQ(heldInChild(name, kByte), 0);
#endif
    EXPECT_TRUE(PlatRemoveUnheld(name.c_str(), kByte));
    EXPECT_FALSE(exists(name));
    EXPECT_FALSE(PlatRemoveUnheld(name.c_str(), kByte)) << "nothing to remove";
}

TEST_F(platformHeldFile, CreationTakesALeftoversNameOnlyWhereAsked) {
    const std::string held = dir + "held.001", leftover = dir + "left.001";
    bool stop = false;
    HANDLE first = PlatCreateHeld(held.c_str(), kByte, false, &stop);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    makeFile(leftover, "old");

    struct Case {
        const std::string* name;
        bool leftovers;
        bool made;
    } cases[] = {
        {&held, false, false},      // another's name
        {&held, true, false},       // held: in use
        {&leftover, false, false},  // unheld, but not said to be the library's
        {&leftover, true, true},    // a leftover: removed, its name taken
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.name + (c.leftovers ? " with leftovers" : ""));
        stop = true;
        HANDLE h = PlatCreateHeld(c.name->c_str(), kByte, c.leftovers, &stop);
        EXPECT_FALSE(stop);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.made);
        if (h == INVALID_HANDLE_VALUE) continue;
        EXPECT_EQ(fileSize(*c.name), 0u) << "made anew";
        EXPECT_TRUE(heldElsewhere(*c.name, kByte));
        CloseHandle(h);
    }
    EXPECT_EQ(fileSize(held), 0u);
    EXPECT_TRUE(heldElsewhere(held, kByte));
    CloseHandle(first);

    // A name the folder refuses ends the search for names.
    stop = false;
    EXPECT_EQ(PlatCreateHeld((dir + "no such folder\\work.001").c_str(), kByte, true, &stop), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(stop);
}

TEST_F(platformHeldFile, ASweepRemovesEveryUnheldNameKeepsHeldOnesAndInALargeFolderEndsAtAGap) {
    const auto nameOf = [this](int i) { return dir + "w." + std::to_string(i); };
    // 1 held, 2 a leftover, 3 held at another library's byte (unheld at
    // this one's), 4 a folder (there, but no file), 5 to 11 missing, 12 a
    // leftover, 13 to 20 missing, 21 a leftover, 39 the last number; names
    // of another form (a leading zero, a number past the last) stay.
    bool stop = false;
    HANDLE h1 = PlatCreateHeld(nameOf(1).c_str(), kByte, false, &stop);
    HANDLE h3 = PlatCreateHeld(nameOf(3).c_str(), kOtherByte, false, &stop);
    ASSERT_NE(h1, INVALID_HANDLE_VALUE);
    ASSERT_NE(h3, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(makeFolder(nameOf(4)));
    for (const char* other : {"w.012", "w.40", "w.2x"}) makeFile(dir + other, "mine");

    struct Case {
        const char* what;
        int fillers;  // other files in the folder
        std::vector<int> kept;
    } cases[] = {
        {"every number, from one reading of the folder", 0, {1, 4}},
#if !defined(_WIN32)
        // Past kPlatSweepReadMost entries the names are asked one by one:
        // 5 to 11 is a run of 7, 13 to 20 one of 8.
        {"a large folder, up to a gap", 1000, {1, 4, 21, 39}},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < c.fillers; ++i) makeFile(dir + "f" + std::to_string(i), "");
        for (int i : {2, 12, 21, 39})
            if (!exists(nameOf(i))) makeFile(nameOf(i), "left");
        PlatSweepUnheld(dir + "w.", 40, nameOf, 1, kByte);
        for (int i : {1, 2, 4, 12, 21, 39}) {
            const bool kept = std::find(c.kept.begin(), c.kept.end(), i) != c.kept.end();
            EXPECT_EQ(exists(nameOf(i)), kept) << nameOf(i);
        }
        for (const char* other : {"w.012", "w.40", "w.2x"}) EXPECT_TRUE(exists(dir + other)) << other;
        // Held at another byte is not held at this one: 3 was removed, and
        // is gone once its handle closes (Windows removes a file open
        // elsewhere then).
        CloseHandle(h3);
        EXPECT_FALSE(exists(nameOf(3)));
        h3 = PlatCreateHeld(nameOf(3).c_str(), kOtherByte, false, &stop);
        ASSERT_NE(h3, INVALID_HANDLE_VALUE);
    }
    EXPECT_TRUE(heldElsewhere(nameOf(1), kByte));
    CloseHandle(h1);
    CloseHandle(h3);
}

#if !defined(_WIN32)
// Another user exchanges a pipe or a folder of its own with a regular file
// of its own under a name, over and over, while the caller, in a sticky
// folder, opens the name as a lock file (PlatOpenOwnFile), asks whether a
// work file there is held (PlatFileHeldAt) and removes it where it is not
// (PlatRemoveUnheldFile). Each looks at the name through a descriptor that
// opens nothing and opens only the regular file it looked at: the pipe and
// the folder are never opened, and nothing of the other user's goes.
TEST_F(platformHeldFile, APipeOrFolderExchangedUnderTheNameLookedAtIsNeverOpened) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as other users takes root";
    ASSERT_EQ(::chmod(folder.native.c_str(), 01777), 0);
    const std::string name = folder.native + "/work.lck", planted = folder.native + "/planted";
    const std::string asked = dir + "work.lck";
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "a pipe" : "a folder");
        ASSERT_EQ(qxtest::runAs(4242, 4242,
                                [&] {
                                    const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
                                    const bool made = fd >= 0 && ::write(fd, "theirs", 6) == 6;
                                    if (fd >= 0) ::close(fd);
                                    return made && (pipe ? ::mkfifo(planted.c_str(), 0666)
                                                         : ::mkdir(planted.c_str(), 0777)) == 0
                                               ? 0
                                               : 1;
                                }),
                  0);
        qxtest::ChangeWatch watch(qxtest::kOpenEvents);
        ASSERT_TRUE(watch.watch(planted));
        qxtest::NameSwapper swapper;
        ASSERT_TRUE(swapper.start({{name, planted}}, 4242, 4242));
        EXPECT_EQ(qxtest::runAs(65534, 65534,
                                [&] {
                                    for (int i = 0; i < 20000; ++i) {
                                        HANDLE h = PlatOpenOwnFile(asked.c_str());
                                        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
                                        PlatFileHeldAt(asked.c_str(), kByte.offsetHigh, kByte.offset);
                                        PlatRemoveUnheldFile(asked.c_str(), kByte.offsetHigh, kByte.offset);
                                    }
                                    return 0;
                                }),
                  0);
        EXPECT_GT(swapper.stop(), 0);
        EXPECT_EQ(swapper.remade(), 0) << "the other user's file was removed";
        EXPECT_EQ(watch.events(), "") << "the planted object was opened";
        std::error_code ec;
        std::filesystem::remove(name, ec);
        std::filesystem::remove(planted, ec);
    }
}
#endif

}  // namespace
