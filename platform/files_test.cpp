// Files: Windows path forms, handles, seeking, attributes, moves and deletes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/plat.h"
#include "platform/win32.h"
#include "tests/support/dibfile.h"
#include "tests/support/tools.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// "/tmp/x/y" as "C:\tmp\x\y", the form the libraries build names in.
std::string windowsForm(const std::string& path) {
    std::string w = "C:" + path;
    for (char& c : w)
        if (c == '/') c = '\\';
    return w;
}

// A kernel copy in a process of its own, under the tests' fault shim: with
// QX_COPY_CHILD="move|<from>|<to>" this program moves <from> to <to>, with
// "copy|<from>|<to>" it copies <from>'s data into a new <to>, before any
// test starts, and ends with status 0 when the call answered TRUE, else 1.
int runCopyChild() {
    const char* job = std::getenv("QX_COPY_CHILD");
    if (!job) return 0;
    const std::string line = job;
    const size_t a = line.find('|'), b = line.find('|', a + 1);
    const std::string from = line.substr(a + 1, b - a - 1), to = line.substr(b + 1);
    if (line.compare(0, a, "move") == 0) std::exit(MoveFileA(from.c_str(), to.c_str()) ? 0 : 1);
    HANDLE in = CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, 0);
    HANDLE out = CreateFileA(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, 0);
    std::exit(in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && PlatCopyFileData(in, out) ? 0 : 1);
}
const int copyChild = runCopyChild();

class platformFiles : public ::testing::Test {
protected:
    void SetUp() override { dir = qxtest::tempDir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
};

TEST(platformPaths, MapPathTable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\dir\\f", "/dir/f"},
        {"c:/dir/f", "/dir/f"},
        {"Z:\\", "/"},
        {"C:f.txt", "f.txt"},
        {"dir\\sub\\f.txt", "dir/sub/f.txt"},
        {"\\\\srv\\share\\f", "//srv/share/f"},
        {"/tmp/a b/QXDCMWRK.000", "/tmp/a b/QXDCMWRK.000"},
        {"1:\\x", "1:/x"},   // only a letter is a drive
        {"/:\\", "/:/"},
        {"..\\up", "../up"},
    };
    for (const Case& c : cases) {
        char buf[64];
        DWORD n = PlatMapPath(c.in, buf, sizeof buf);
        EXPECT_STREQ(buf, c.out) << c.in;
        EXPECT_EQ(n, std::strlen(c.out)) << c.in;
    }
    char small[7];
    EXPECT_EQ(PlatMapPath("C:\\dir\\f", small, 7), 6u);  // "/dir/f" and its zero just fit
    EXPECT_EQ(PlatMapPath("C:\\dir\\fg", small, 7), 0u);
    EXPECT_EQ(PlatMapPath(nullptr, small, 7), 0u);
}

TEST(platformPaths, FullPathTable) {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = windowsForm(cwd);
    struct Case {
        const char* in;
        std::string out;
        const char* part;  // what *filePart names, null for none
    } cases[] = {
        {"C:\\dir\\f.dcm", "C:\\dir\\f.dcm", "f.dcm"},
        {"/tmp/a b/x", "C:\\tmp\\a b\\x", "x"},
        {"f.dcm", here + "\\f.dcm", "f.dcm"},
        {"C:sub\\f", here + "\\sub\\f", "f"},
        {"\\dir\\.\\sub\\..\\f", "C:\\dir\\f", "f"},
        {"/../..//x", "C:\\x", "x"},
        {"C:\\dir\\", "C:\\dir\\", nullptr},
        {"/", "C:\\", nullptr},
    };
    for (const Case& c : cases) {
        char buf[4096];
        LPSTR part = buf;
        const DWORD n = GetFullPathNameA(c.in, sizeof buf, buf, &part);
        EXPECT_EQ(std::string(buf, n), c.out) << c.in;
        EXPECT_STREQ(part, c.part) << c.in;
    }
    // Too small: the size needed with the zero; no name, no result.
    char small[4];
    EXPECT_EQ(GetFullPathNameA("C:\\dir\\f", sizeof small, small, nullptr), 9u);
    EXPECT_EQ(GetFullPathNameA("C:\\dir\\f", 0, nullptr, nullptr), 9u);
    EXPECT_EQ(GetFullPathNameA("", sizeof small, small, nullptr), 0u);
    EXPECT_EQ(GetFullPathNameA(nullptr, sizeof small, small, nullptr), 0u);
}

TEST(platformPaths, TempPathFollowsTmpdirAndEndsInSlash) {
    const char* saved = std::getenv("TMPDIR");
    std::string keep = saved ? saved : "";
    char buf[256];

    ::setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(GetTempPathA(sizeof buf, buf), 9u);
    EXPECT_STREQ(buf, "/var/tmp/");
    ::setenv("TMPDIR", "/x/", 1);
    GetTempPathA(sizeof buf, buf);
    EXPECT_STREQ(buf, "/x/");
    ::unsetenv("TMPDIR");
    GetTempPathA(sizeof buf, buf);
    EXPECT_STREQ(buf, "/tmp/");
    // too small: the size needed, zero included, and an empty text
    std::strcpy(buf, "keep");
    EXPECT_EQ(GetTempPathA(5, buf), 6u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(GetTempPathA(0, nullptr), 6u);
    EXPECT_EQ(GetTempPathA(6, buf), 5u);

    if (saved) ::setenv("TMPDIR", keep.c_str(), 1);
}

TEST_F(platformFiles, CreateWriteSeekReadThroughWindowsNames) {
    std::string name = windowsForm(dir + "/data.bin");
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(GetFileSize(h, nullptr), 10u);

    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_CURRENT), 5u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, 3, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "567");
    EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
    ASSERT_TRUE(ReadFile(h, buf, 16, &n, nullptr));  // a short read at the end succeeds
    EXPECT_EQ(std::string(buf, n), "6789");
    ASSERT_TRUE(ReadFile(h, buf, 16, &n, nullptr));
    EXPECT_EQ(n, 0u);

    // before the start: refused, the position stays
    EXPECT_EQ(SetFilePointer(h, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 10u);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);

    // past 4 GB only with the high part
    LONG high = 1;
    EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);
    EXPECT_EQ(high, 1);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);

    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(slurp(dir + "/data.bin"), "0123456789");
}

// The layer keeps a regular file's position itself: every mix of moves,
// seeks to where the file stands, short reads and cuts must leave the
// descriptor where the caller's position says, so bytes land where asked.
TEST_F(platformFiles, KeptPositionsAreWhereTheBytesGo) {
    std::string name = dir + "/kept.bin";
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    char buf[32] = {};
    ASSERT_TRUE(WriteFile(h, "abcdefghij", 10, &n, nullptr));
    EXPECT_EQ(SetFilePointer(h, 10, nullptr, FILE_BEGIN), 10u);  // where it stands
    ASSERT_TRUE(WriteFile(h, "KL", 2, &n, nullptr));
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 12u);
    EXPECT_EQ(SetFilePointer(h, -9, nullptr, FILE_CURRENT), 3u);
    ASSERT_TRUE(ReadFile(h, buf, 2, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "de");
    EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);   // where it stands
    ASSERT_TRUE(WriteFile(h, "F", 1, &n, nullptr));
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));      // short, to the end
    EXPECT_EQ(std::string(buf, n), "ghijKL");
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 12u);
    EXPECT_EQ(SetFilePointer(h, 20, nullptr, FILE_BEGIN), 20u);  // past the end, as Windows allows
    ASSERT_TRUE(WriteFile(h, "Z", 1, &n, nullptr));
    EXPECT_EQ(GetFileSize(h, nullptr), 21u);
    EXPECT_EQ(SetFilePointer(h, -13, nullptr, FILE_END), 8u);
    ASSERT_TRUE(SetEndOfFile(h));
    ASSERT_TRUE(WriteFile(h, "!", 1, &n, nullptr));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(slurp(name), "abcdeFgh!");

    // A handle opened for reading alone starts at the beginning too.
    h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 0u);
    ASSERT_TRUE(ReadFile(h, buf, 3, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "abc");
    EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_BEGIN), 3u);
    ASSERT_TRUE(ReadFile(h, buf, 2, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "de");
    EXPECT_TRUE(CloseHandle(h));

    // A device is not a regular file: its position stays the system's.
    h = CreateFileA("/dev/zero", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 0u);
    EXPECT_TRUE(CloseHandle(h));
}

// A file is moved over one made where a copy of it would go only where it is
// then what a copy given the access would be; otherwise both stay as they were.
TEST_F(platformFiles, MovesOnlyWhereACopyWouldBeTheSame) {
    struct stat st {};
    const std::string original = dir + "/work.bin";
    const bool haveShm = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode);
    const std::string elsewhere = "/dev/shm/qx_move_" + std::to_string(::getpid());
    struct Case {
        const char* what;
        std::string existing, made;
        mode_t mode;
        const char* content;
        bool otherGroup;  // the file made has a group the original has not
        bool moved;
    } cases[] = {
        {"alike", original, dir + "/made1", 0644, "", false, true},
        {"another mode", original, dir + "/made2", 0640, "", false, true},
        {"not empty", original, dir + "/made3", 0644, "x", false, false},
        {"a folder", dir, dir + "/made4", 0644, "", false, false},
        {"a missing original", dir + "/none", dir + "/made5", 0644, "", false, false},
        {"another group", original, dir + "/made6", 0644, "", true, false},
        {"another file system", original, elsewhere, 0644, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.made == elsewhere && !haveShm) continue;
        spit(original, "saved bytes");
        ::chmod(original.c_str(), 0600);
        spit(c.made, c.content);
        ::chmod(c.made.c_str(), c.mode);
        if (c.otherGroup && ::chown(c.made.c_str(), static_cast<uid_t>(-1), ::getegid() + 1) != 0) continue;
        PlatFileStamp before{};
        const bool hadOriginal = PlatGetFileStamp(windowsForm(c.existing).c_str(), &before) != 0;
        EXPECT_EQ(PlatMoveInPlaceOf(windowsForm(c.existing).c_str(), windowsForm(c.made).c_str()),
                  c.moved ? TRUE : FALSE);
        if (c.moved) {
            // The original under the new name alone, with its own access.
            PlatFileStamp after{};
            ASSERT_TRUE(PlatGetFileStamp(windowsForm(c.made).c_str(), &after));
            EXPECT_EQ(before.index, after.index);
            EXPECT_EQ(slurp(c.made), "saved bytes");
            EXPECT_FALSE(std::filesystem::exists(c.existing));
            ASSERT_EQ(::stat(c.made.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        } else {
            EXPECT_EQ(slurp(c.made), c.content);
            EXPECT_EQ(std::filesystem::exists(c.existing), hadOriginal || c.existing == dir);
        }
        std::filesystem::remove(c.made);
    }
    // A file that carries extended attributes (an access list, a label) is
    // copied: a new file takes them from its folder.
    const std::string labelled = dir + "/made7";
    spit(original, "saved bytes");
    spit(labelled, "");
    if (::setxattr(labelled.c_str(), "user.qx", "1", 1, 0) == 0) {
        EXPECT_FALSE(PlatMoveInPlaceOf(original.c_str(), labelled.c_str()));
        EXPECT_TRUE(std::filesystem::exists(labelled));
        EXPECT_EQ(slurp(original), "saved bytes");
    }
    // The owner's alone again.
    ::chmod(original.c_str(), 0664);
    EXPECT_TRUE(PlatMakeOwnerOnly(original.c_str()));
    ASSERT_EQ(::stat(original.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(PlatMakeOwnerOnly((dir + "/none").c_str()));
    // The stamp follows a write of the same size.
    PlatFileStamp before{}, after{};
    ASSERT_TRUE(PlatGetFileStamp(original.c_str(), &before));
    ::usleep(10000);
    spit(original, "SAVED BYTES");
    ASSERT_TRUE(PlatGetFileStamp(original.c_str(), &after));
    EXPECT_EQ(before.size, after.size);
    EXPECT_TRUE(before.seconds != after.seconds || before.nanoseconds != after.nanoseconds);
    EXPECT_FALSE(PlatGetFileStamp((dir + "/none").c_str(), &after));
    EXPECT_EQ(after.index, 0u);
}

// A copy of an open file takes the rest of it from its position on, puts it
// at the target's position, and leaves both positions past the bytes, also
// from one file system to another.
TEST_F(platformFiles, CopyFileDataFromPositionToPosition) {
    struct stat st {};
    std::string bytes;
    for (int i = 0; i < 200000; ++i) bytes += char('a' + i % 23);
    const std::string from = dir + "/from.bin";
    spit(from, bytes);
    std::vector<std::string> targets = {dir + "/to.bin"};
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) targets.push_back("/dev/shm/qx_copy_" + std::to_string(::getpid()));
    for (const std::string& to : targets) {
        SCOPED_TRACE(to);
        HANDLE in = CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, 0);
        HANDLE out = CreateFileA(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, 0);
        ASSERT_NE(in, INVALID_HANDLE_VALUE);
        ASSERT_NE(out, INVALID_HANDLE_VALUE);
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(out, "head", 4, &n, nullptr));
        ASSERT_EQ(SetFilePointer(in, 5, nullptr, FILE_BEGIN), 5u);
        EXPECT_TRUE(PlatCopyFileData(in, out));
        EXPECT_EQ(SetFilePointer(in, 0, nullptr, FILE_CURRENT), DWORD(bytes.size()));
        EXPECT_EQ(SetFilePointer(out, 0, nullptr, FILE_CURRENT), DWORD(4 + bytes.size() - 5));
        ASSERT_TRUE(WriteFile(out, "tail", 4, &n, nullptr));
        // Nothing left to copy: nothing more.
        EXPECT_TRUE(PlatCopyFileData(in, out));
        // A handle of the wrong access is refused.
        EXPECT_FALSE(PlatCopyFileData(out, in));
        EXPECT_TRUE(CloseHandle(in));
        EXPECT_TRUE(CloseHandle(out));
        EXPECT_EQ(slurp(to), "head" + bytes.substr(5) + "tail");
        ::unlink(to.c_str());
    }
}

TEST_F(platformFiles, CreationDispositions) {
    std::string f = dir + "/f.txt";
    auto open = [&](DWORD creation, DWORD access = GENERIC_READ | GENERIC_WRITE) {
        return CreateFileA(f.c_str(), access, 0, nullptr, creation, FILE_ATTRIBUTE_NORMAL, 0);
    };
    EXPECT_EQ(open(OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateFileA((dir + "/no/such/f").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    HANDLE h = open(OPEN_ALWAYS);  // creates
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    WriteFile(h, "abc", 3, nullptr, nullptr);
    CloseHandle(h);

    h = open(OPEN_ALWAYS);  // opens, and says the file was there
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileSize(h, nullptr), 3u);
    CloseHandle(h);

    EXPECT_EQ(open(CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    // A new file where a folder has the name, or in a folder that is not there.
    for (DWORD access : {DWORD(GENERIC_READ), DWORD(GENERIC_READ | GENERIC_WRITE)}) {
        EXPECT_EQ(CreateFileA(dir.c_str(), access, 0, nullptr, CREATE_NEW, 0, 0), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(CreateFileA((dir + "/no/f").c_str(), access, 0, nullptr, CREATE_NEW, 0, 0), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    }

    h = open(CREATE_ALWAYS);  // empties it
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileSize(h, nullptr), 0u);
    CloseHandle(h);

    EXPECT_EQ(open(99), INVALID_HANDLE_VALUE);
    EXPECT_EQ(open(TRUNCATE_EXISTING, GENERIC_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA(dir.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0), INVALID_HANDLE_VALUE);
}

TEST_F(platformFiles, AccessIsChecked) {
    spit(dir + "/r.txt", "data");
    HANDLE r = CreateFileA((dir + "/r.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, 0);
    DWORD n = 99;
    EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(n, 0u);
    CloseHandle(r);

    HANDLE w = CreateFileA((dir + "/r.txt").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
    char c;
    EXPECT_FALSE(ReadFile(w, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(WriteFile(w, nullptr, 1, &n, nullptr));
    CloseHandle(w);
}

TEST_F(platformFiles, FileHandlesAreTheirOwnKind) {
    HGLOBAL mem = GlobalAlloc(GHND, 8);
    EXPECT_FALSE(CloseHandle(mem));
    EXPECT_EQ(GlobalSize(mem), 8u) << "CloseHandle must not free a memory block";
    EXPECT_EQ(GetFileSize(mem, nullptr), INVALID_FILE_SIZE);
    GlobalFree(mem);

    HANDLE h = CreateFileA((dir + "/k").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, 0);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalFree(h), h);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(platformFiles, Attributes) {
    spit(dir + "/plain.txt", "x");
    spit(dir + "/.hidden", "x");
    EXPECT_EQ(GetFileAttributesA((dir + "/plain.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesA(dir.c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA(windowsForm(dir).c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA((dir + "/.hidden").c_str()) & FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(GetFileAttributesA((dir + "/missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesA(nullptr), INVALID_FILE_ATTRIBUTES);
    if (::geteuid() != 0) {  // root may write anything
        ::chmod((dir + "/plain.txt").c_str(), 0444);
        EXPECT_EQ(GetFileAttributesA((dir + "/plain.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
                  FILE_ATTRIBUTE_READONLY);
    }
}

TEST_F(platformFiles, MoveNeverReplaces) {
    spit(dir + "/a", "first");
    spit(dir + "/b", "second");
    EXPECT_FALSE(MoveFileA((dir + "/a").c_str(), (dir + "/b").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(slurp(dir + "/a"), "first");
    EXPECT_EQ(slurp(dir + "/b"), "second");

    EXPECT_TRUE(MoveFileA(windowsForm(dir + "/a").c_str(), windowsForm(dir + "/c").c_str()));
    EXPECT_EQ(slurp(dir + "/c"), "first");
    EXPECT_EQ(GetFileAttributesA((dir + "/a").c_str()), INVALID_FILE_ATTRIBUTES);

    EXPECT_FALSE(MoveFileA((dir + "/a").c_str(), (dir + "/d").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(MoveFileA((dir + "/c").c_str(), (dir + "/no/such/d").c_str()));
    EXPECT_EQ(slurp(dir + "/c"), "first");
}

TEST_F(platformFiles, MoveExReplacesOnlyWhenAsked) {
    spit(dir + "/a", "first");
    spit(dir + "/b", "second");
    EXPECT_FALSE(MoveFileExA((dir + "/a").c_str(), (dir + "/b").c_str(), 0));
    EXPECT_EQ(slurp(dir + "/b"), "second");
    EXPECT_TRUE(MoveFileExA(windowsForm(dir + "/a").c_str(), (dir + "/b").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(slurp(dir + "/b"), "first");
    EXPECT_EQ(GetFileAttributesA((dir + "/a").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(MoveFileExA((dir + "/a").c_str(), (dir + "/b").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(slurp(dir + "/b"), "first");
}

// A file made to take another's place: the name behind a chain of links is
// where it goes, and it takes the replaced file's access, or a plain
// create's under the umask for a new name.
TEST_F(platformFiles, AFileInAnothersPlaceTakesItsAccessBesideTheFileItsLinksName) {
    ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
    spit(dir + "/sub/f", "file");
    ASSERT_EQ(::symlink("sub/f", (dir + "/l1").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/l1").c_str(), (dir + "/l2").c_str()), 0);
    ASSERT_EQ(::symlink("gone", (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (dir + "/loop").c_str()), 0);
    struct Behind {
        std::string name, file;  // file empty: no answer
    } behinds[] = {{dir + "/sub/f", dir + "/sub/f"},
                   {windowsForm(dir + "/sub/f"), windowsForm(dir + "/sub/f")},
                   {dir + "/l2", dir + "/sub/f"},
                   {dir + "/dangling", dir + "/gone"},
                   {dir + "/loop", ""}};
    for (const Behind& b : behinds) {
        SCOPED_TRACE(b.name);
        char buffer[4096];
        const DWORD n = PlatFileBehindName(b.name.c_str(), buffer, sizeof buffer);
        EXPECT_EQ(n ? std::string(buffer, n) : std::string(), b.file);
        EXPECT_EQ(PlatFileBehind(b.name), b.file);
    }
    EXPECT_EQ(PlatFileBehindName((dir + "/l2").c_str(), nullptr, 0), (dir + "/sub/f").size() + 1);

    // Made readable and writable by its owner alone whatever the umask; then
    // the target's bits, or the umask's for a new name.
    struct stat st {};
    const auto modeOf = [&st](const std::string& f) { return ::stat(f.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u; };
    const mode_t mask = ::umask(0277);
    HANDLE h = CreateFileA((dir + "/work").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(modeOf(dir + "/work"), 0600u);
    EXPECT_TRUE(DeleteFileA((dir + "/work").c_str()));
    ::umask(027);
    h = CreateFileA((dir + "/work").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(h), FILE_TYPE_DISK);
    CloseHandle(h);
    EXPECT_EQ(modeOf(dir + "/work"), 0600u);
    struct Access {
        const char* what;
        std::string target;
        mode_t targetMode, taken;
    } accesses[] = {{"0664", dir + "/sub/f", 0664, 0664}, {"2750", dir + "/sub/f", 02750, 02750},
                    {"a new name", dir + "/none", 0, 0640}};
    for (const Access& a : accesses) {
        SCOPED_TRACE(a.what);
        ::chmod((dir + "/work").c_str(), 0600);
        if (a.targetMode) ::chmod(a.target.c_str(), a.targetMode);
        EXPECT_TRUE(PlatTakeAccessOf(windowsForm(dir + "/work").c_str(), a.target.c_str()));
        EXPECT_EQ(modeOf(dir + "/work"), a.taken);
    }
    ::umask(mask);
    EXPECT_FALSE(PlatTakeAccessOf((dir + "/none").c_str(), (dir + "/sub/f").c_str()));

    // A pipe opens at once, tells its kind, and is never replaced.
    const std::string pipe = dir + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    h = CreateFileA(pipe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(h), FILE_TYPE_PIPE);
    char byte = 0;
    DWORD got = 1;
    EXPECT_TRUE(ReadFile(h, &byte, 1, &got, nullptr));  // no writer: the end, at once
    EXPECT_EQ(got, 0u);
    CloseHandle(h);
    h = CreateFileA("/dev/null", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    EXPECT_EQ(GetFileType(h), FILE_TYPE_CHAR);
    CloseHandle(h);
    EXPECT_EQ(GetFileType(INVALID_HANDLE_VALUE), FILE_TYPE_UNKNOWN);
    OFSTRUCT of{};
    EXPECT_EQ(OpenFile(pipe.c_str(), &of, OF_EXIST), 1);  // exists, and asked without waiting
    EXPECT_FALSE(MoveFileExA((dir + "/work").c_str(), pipe.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// No change goes through a link that another user put in a sticky folder
// that everyone may write, whatever it names and whatever the system's own
// setting for such links: only the link's owner and the folder's owner lead
// a change through it, at every step of a chain. Nor does a change replace a
// file the process may not write.
TEST_F(platformFiles, AChangeGoesThroughNoLinkAnotherUserPlantedNorOverAReadOnlyFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "the links of another user are made as root";
    const std::string file = dir + "/f";
    spit(file, "file");
    struct Folder {
        const char* name;
        mode_t mode;
        uid_t owner;
    } folders[] = {{"shared", 01777, 0}, {"theirs", 01777, 65534}, {"open", 0777, 0}, {"closed", 01755, 0}};
    for (const Folder& f : folders) {
        const std::string path = dir + "/" + f.name;
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        ASSERT_EQ(::chown(path.c_str(), f.owner, f.owner), 0);
        ASSERT_EQ(::chmod(path.c_str(), f.mode), 0);
    }
    struct Link {
        const char* what;
        std::string name;
        uid_t owner;
        bool followed;
    } links[] = {{"another user's, in a sticky folder everyone may write", dir + "/shared/l", 65534, false},
                 {"the process's own there", dir + "/shared/own", 0, true},
                 {"the folder owner's, in a sticky folder everyone may write", dir + "/theirs/l", 65534, true},
                 {"another user's, in a folder without the sticky bit", dir + "/open/l", 65534, true},
                 {"another user's, in a sticky folder only its owner may write", dir + "/closed/l", 65534, true}};
    for (const Link& l : links) {
        SCOPED_TRACE(l.what);
        ASSERT_EQ(::symlink(file.c_str(), l.name.c_str()), 0);
        ASSERT_EQ(::lchown(l.name.c_str(), l.owner, l.owner), 0);
        char buffer[4096];
        SetLastError(0);
        const DWORD n = PlatFileBehindName(windowsForm(l.name).c_str(), buffer, sizeof buffer);
        EXPECT_EQ(n ? std::string(buffer, n) : std::string(), l.followed ? file : std::string());
        if (!l.followed) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        }
        EXPECT_EQ(PlatFileBehind(l.name), l.followed ? file : std::string());
    }
    // An open that writes or makes a file goes through the same links only:
    // through a planted one it is refused and the file stays as it was, a
    // dangling one makes nothing where it points; a read is not changed.
    const std::string made = dir + "/made";
    ASSERT_EQ(::symlink(made.c_str(), (dir + "/shared/dangling").c_str()), 0);
    ASSERT_EQ(::lchown((dir + "/shared/dangling").c_str(), 65534, 65534), 0);
    for (const Link& l : links)
        for (DWORD creation : {DWORD(OPEN_EXISTING), DWORD(OPEN_ALWAYS), DWORD(CREATE_ALWAYS), DWORD(TRUNCATE_EXISTING)}) {
            SCOPED_TRACE(std::string(l.what) + ", creation " + std::to_string(creation));
            SetLastError(0);
            HANDLE h = CreateFileA(l.name.c_str(), GENERIC_WRITE, 0, nullptr, creation, FILE_ATTRIBUTE_NORMAL, 0);
            EXPECT_EQ(h != INVALID_HANDLE_VALUE, l.followed);
            if (h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
            } else {
                EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
                EXPECT_EQ(slurp(file), "file");
            }
            spit(file, "file");
            h = CreateFileA(l.name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
            EXPECT_NE(h, INVALID_HANDLE_VALUE);
            CloseHandle(h);
        }
    EXPECT_EQ(CreateFileA((dir + "/shared/dangling").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_EQ(slurp(file), "file");

    // A chain of the process's own links refused at the planted one's step.
    ASSERT_EQ(::symlink((dir + "/shared/own").c_str(), (dir + "/open/mine").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/shared/l").c_str(), (dir + "/open/chain").c_str()), 0);
    EXPECT_EQ(PlatFileBehind(dir + "/open/mine"), file);
    EXPECT_EQ(PlatFileBehind(dir + "/open/chain"), "");

    // A read-only file, by its name or through a link, is no target; a
    // missing one is.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    for (const std::string& name : {file, dir + "/shared/own"}) {
        SCOPED_TRACE(name);
        SetLastError(0);
        EXPECT_EQ(PlatFileBehindName(name.c_str(), nullptr, 0), 0u);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    EXPECT_EQ(PlatFileBehind(file), file);
    EXPECT_EQ(PlatFileBehind(dir + "/none"), dir + "/none");
}

// A work file of the kit's own goes whatever access it took, which
// DeleteFileA refuses where it is read-only; a folder stays.
TEST_F(platformFiles, AWorkFileIsRemovedWhateverAccessItTook) {
    const std::string work = dir + "/work", folder = dir + "/folder";
    spit(work, "work");
    ASSERT_EQ(::chmod(work.c_str(), 0444), 0);
    EXPECT_FALSE(DeleteFileA(work.c_str()));
    EXPECT_TRUE(PlatDeleteWorkFile(windowsForm(work).c_str()));
    EXPECT_FALSE(std::filesystem::exists(work));
    EXPECT_FALSE(PlatDeleteWorkFile(work.c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    EXPECT_FALSE(PlatDeleteWorkFile(folder.c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// Windows neither replaces nor deletes a read-only file (mode 0444 here,
// which the layer reports as FILE_ATTRIBUTE_READONLY, also to root).
TEST_F(platformFiles, ReadOnlyFilesAreNeitherReplacedNorDeleted) {
    spit(dir + "/new", "new");
    spit(dir + "/kept", "kept");
    ASSERT_EQ(::chmod((dir + "/kept").c_str(), 0444), 0);
    EXPECT_TRUE(GetFileAttributesA((dir + "/kept").c_str()) & FILE_ATTRIBUTE_READONLY);

    EXPECT_FALSE(MoveFileExA((dir + "/new").c_str(), (dir + "/kept").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileA((dir + "/kept").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(slurp(dir + "/kept"), "kept");
    EXPECT_EQ(slurp(dir + "/new"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);

    // Nor opened for writing, nor emptied, whatever the disposition; it
    // opens for reading, and a new file made read-only opens for writing.
    const std::string kept = dir + "/kept";
    const struct {
        const char* what;
        DWORD access, creation;
    } opens[] = {{"writing", GENERIC_WRITE, OPEN_EXISTING},
                 {"reading and writing", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING},
                 {"writing, made if missing", GENERIC_WRITE, OPEN_ALWAYS},
                 {"emptied for writing", GENERIC_WRITE, TRUNCATE_EXISTING},
                 {"made anew for writing", GENERIC_WRITE, CREATE_ALWAYS},
                 {"made anew for reading", GENERIC_READ, CREATE_ALWAYS}};
    for (const auto& o : opens) {
        SCOPED_TRACE(o.what);
        EXPECT_EQ(CreateFileA(kept.c_str(), o.access, FILE_SHARE_READ, nullptr, o.creation, 0, 0),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(slurp(kept), "kept");
    }
    HANDLE r = CreateFileA(kept.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, 0);
    EXPECT_NE(r, INVALID_HANDLE_VALUE);
    CloseHandle(r);
    HANDLE made =
        CreateFileA((dir + "/made").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, 0);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(made, "made", 4, &n, nullptr));
    EXPECT_TRUE(CloseHandle(made));
    EXPECT_EQ(slurp(dir + "/made"), "made");
    EXPECT_TRUE(GetFileAttributesA((dir + "/made").c_str()) & FILE_ATTRIBUTE_READONLY);

    // A read-only source may still be moved, as on Windows.
    ASSERT_EQ(::chmod((dir + "/new").c_str(), 0444), 0);
    EXPECT_TRUE(MoveFileExA((dir + "/new").c_str(), (dir + "/moved").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(slurp(dir + "/moved"), "new");

    ASSERT_EQ(::chmod((dir + "/kept").c_str(), 0644), 0);
    EXPECT_FALSE(GetFileAttributesA((dir + "/kept").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(DeleteFileA((dir + "/kept").c_str()));
    ::chmod((dir + "/moved").c_str(), 0644);
}

TEST_F(platformFiles, SetEndOfFileCutsAtThePosition) {
    spit(dir + "/t", "0123456789");
    HANDLE h = CreateFileA((dir + "/t").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 4u);
    CloseHandle(h);
    EXPECT_EQ(slurp(dir + "/t"), "0123");
    h = CreateFileA((dir + "/t").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(SetEndOfFile(h));  // read access only
    CloseHandle(h);
    EXPECT_EQ(slurp(dir + "/t"), "0123");
    EXPECT_FALSE(SetEndOfFile(INVALID_HANDLE_VALUE));
}

TEST_F(platformFiles, MoveAcrossFileSystemsCopies) {
    // /dev/shm is a file system of its own on most machines; skip where it is not.
    struct stat a {}, b {};
    if (::stat("/dev/shm", &a) != 0 || ::stat(dir.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    std::string other = "/dev/shm/qx-move-" + std::to_string(::getpid());
    spit(dir + "/x", "payload");
    ASSERT_TRUE(MoveFileA((dir + "/x").c_str(), other.c_str()));
    EXPECT_EQ(slurp(other), "payload");
    EXPECT_EQ(GetFileAttributesA((dir + "/x").c_str()), INVALID_FILE_ATTRIBUTES);
    spit(dir + "/y", "other");
    EXPECT_FALSE(MoveFileA((dir + "/y").c_str(), other.c_str()));
    EXPECT_EQ(slurp(other), "payload");
    ::unlink(other.c_str());
}

// Kernel copies that answer 0 before the source's end (as some file systems
// answer for files they cannot copy so) or copy short, at the first call or
// at later ones: a move to another file system and PlatCopyFileData go on
// with reads and writes and copy every byte. A move whose reads end before
// the file's end leaves the file where it was, and nothing at the new name.
TEST_F(platformFiles, KernelCopiesThatAnswerZeroOrShortGoOnToTheEnd) {
    struct stat a {}, b {};
    if (::stat("/dev/shm", &a) != 0 || ::stat(dir.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    std::string bytes;
    for (int i = 0; i < 90830; ++i) bytes += char('a' + i % 23);
    const std::string from = dir + "/from.bin", to = "/dev/shm/qx_copies_" + std::to_string(::getpid());
    const std::string hit = dir + "/fault.hit", copied = dir + "/fault.copy";
    // The child under the shim, the file's copies and reads below dir counted.
    auto run = [&](const char* what, const std::string& faults) {
        spit(from, bytes);
        ::unlink(to.c_str());
        ::unlink(hit.c_str());
        ::unlink(copied.c_str());
        int status = 0;
        qxtest::runCommand("LD_PRELOAD=" QX_FAULTSHIM " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 "
                           "QX_FAULT_DIR='" + dir + "' " + faults + " QX_COPY_CHILD='" + what + "|" + from + "|" + to +
                               "' /proc/" + std::to_string(::getpid()) + "/exe >/dev/null 2>&1",
                           status);
        return status;
    };
    for (const char* what : {"move", "copy"})
        for (const char* answers : {"0", "1000,0", "1000", "5000,1000,1000,0"}) {
            SCOPED_TRACE(std::string(what) + " with the kernel's answers " + answers);
            EXPECT_EQ(run(what, std::string("QX_FAULT_COPY=") + answers), 0);
            EXPECT_TRUE(std::filesystem::exists(copied)) << "the copy went past the shim";
            EXPECT_TRUE(slurp(to) == bytes) << slurp(to).size() << " bytes";
            EXPECT_EQ(std::filesystem::exists(from), std::string(what) == "copy");
        }
    int kept = 0;
    for (int at = 1; at < 50; ++at) {
        SCOPED_TRACE("the move's read " + std::to_string(at) + " ends the file");
        const int status = run("move", "QX_FAULT_COPY=0 QX_FAULT_KIND=read QX_FAULT_MODE=end QX_FAULT_AT=" +
                                           std::to_string(at));
        if (!std::filesystem::exists(hit)) break;
        if (status != 0) {
            ++kept;
            EXPECT_TRUE(slurp(from) == bytes);
            EXPECT_FALSE(std::filesystem::exists(to));
        } else {
            EXPECT_TRUE(slurp(to) == bytes);
            EXPECT_FALSE(std::filesystem::exists(from));
        }
    }
    EXPECT_GE(kept, 1) << "no copy was cut short";
    ::unlink(to.c_str());
}

TEST_F(platformFiles, DeleteAndOpenFileExist) {
    std::string f = dir + "/QXDCMWRK.000";
    OFSTRUCT of{};
    EXPECT_EQ(OpenFile(f.c_str(), &of, OF_EXIST), HFILE_ERROR);
    EXPECT_EQ(of.nErrCode, ERROR_FILE_NOT_FOUND);
    spit(f, "");
    EXPECT_NE(OpenFile(windowsForm(f).c_str(), &of, OF_EXIST), HFILE_ERROR);
    EXPECT_STREQ(of.szPathName, f.c_str());
    EXPECT_EQ(OpenFile(dir.c_str(), &of, OF_EXIST), HFILE_ERROR) << "a folder is not a file";

    EXPECT_TRUE(DeleteFileA(windowsForm(f).c_str()));
    EXPECT_EQ(OpenFile(f.c_str(), nullptr, OF_EXIST), HFILE_ERROR);
    EXPECT_FALSE(DeleteFileA(f.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFileA(dir.c_str()));
    EXPECT_FALSE(DeleteFileA(nullptr));
}

TEST_F(platformFiles, DiskFreeSpace) {
    DWORD spc = 0, bps = 0, freeC = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &spc, &bps, &freeC, &total));
    EXPECT_EQ(bps, 512u);
    EXPECT_GT(spc, 0u);
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeC, total);
    EXPECT_TRUE(GetDiskFreeSpaceA(dir.c_str(), &spc, &bps, &freeC, &total));
    EXPECT_TRUE(GetDiskFreeSpaceA(nullptr, &spc, nullptr, nullptr, nullptr));
    EXPECT_FALSE(GetDiskFreeSpaceA((dir + "/no/such").c_str(), &spc, &bps, &freeC, &total));
}

}  // namespace

TEST_F(platformFiles, FolderSearchMatchesTheLastPartWithoutCase) {
    namespace fs = std::filesystem;
    spit(dir + "/A.Txt", "12345");
    spit(dir + "/b.doc", "");
    fs::create_directory(dir + "/sub");
    fs::create_symlink(dir + "/A.Txt", dir + "/link.txt");
    fs::create_symlink(dir + "/gone", dir + "/dangling.txt");
    std::map<std::string, WIN32_FIND_DATAA> seen;
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA((windowsForm(dir) + "\\*").c_str(), &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do seen[d.cFileName] = d;
    while (FindNextFileA(h, &d));
    EXPECT_EQ(GetLastError(), 18u);  // no more files
    EXPECT_TRUE(FindClose(h));
    EXPECT_FALSE(FindClose(h));
    ASSERT_EQ(seen.size(), 7u);  // ".", "..", two files, a folder, two links
    EXPECT_TRUE(seen["."].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(seen["sub"].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(seen["A.Txt"].nFileSizeLow, 5u);
    EXPECT_EQ(seen["link.txt"].dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(seen["link.txt"].nFileSizeLow, 5u) << "the target's size";
    EXPECT_TRUE(seen["dangling.txt"].dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    uint64_t t = (uint64_t(seen["A.Txt"].ftLastWriteTime.dwHighDateTime) << 32) |
                 seen["A.Txt"].ftLastWriteTime.dwLowDateTime;
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/A.Txt").c_str(), &st), 0);
    EXPECT_EQ((t - 116444736000000000ull) / 10000000, uint64_t(st.st_mtime));

    struct Case {
        const char* mask;
        size_t count;
    };
    for (const Case& c : {Case{"*.TXT", 3}, Case{"?.doc", 1}, Case{"a*", 1}, Case{"*.zip", 0}, Case{"*.*", 7},
                          Case{"s?b", 1}, Case{"*.*.TXT", 0}}) {
        size_t n = 0;
        h = FindFirstFileA((windowsForm(dir) + "\\" + c.mask).c_str(), &d);
        if (h != INVALID_HANDLE_VALUE) {
            do ++n;
            while (FindNextFileA(h, &d));
            FindClose(h);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << c.mask;
        }
        EXPECT_EQ(n, c.count) << c.mask;
    }
    EXPECT_EQ(FindFirstFileA((windowsForm(dir) + "\\gone\\*").c_str(), &d), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(FindNextFileA(0, &d));
}

// A folder search gives each file the read-only attribute that
// GetFileAttributesA gives it: writable files of this user, files without
// write permission, another user's files and, where the file system has
// them, immutable files, which nobody may write.
TEST_F(platformFiles, FolderSearchTellsReadOnlyFilesAsTheirAttributesDo) {
    const std::vector<std::string> names = {"own.txt", "bare.txt", "other.txt", "immutable.txt"};
    for (const std::string& n : names) spit(dir + "/" + n, "x");
    ASSERT_EQ(::chmod((dir + "/bare.txt").c_str(), 0444), 0);
    const bool otherOwned = ::geteuid() == 0 && ::chown((dir + "/other.txt").c_str(), 65534, 65534) == 0;
    const std::string flag = "chattr +i '" + dir + "/immutable.txt' 2>/dev/null";
    const bool immutable = ::geteuid() == 0 && std::system(flag.c_str()) == 0;
    std::map<std::string, DWORD> listed;
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA((windowsForm(dir) + "\\*.txt").c_str(), &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do listed[d.cFileName] = d.dwFileAttributes;
    while (FindNextFileA(h, &d));
    FindClose(h);
    for (const std::string& n : names)
        EXPECT_EQ(listed[n] & FILE_ATTRIBUTE_READONLY,
                  GetFileAttributesA((dir + "/" + n).c_str()) & FILE_ATTRIBUTE_READONLY)
            << n;
    EXPECT_FALSE(listed["own.txt"] & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(listed["bare.txt"] & FILE_ATTRIBUTE_READONLY);
    if (immutable) {
        EXPECT_TRUE(listed["immutable.txt"] & FILE_ATTRIBUTE_READONLY);
    }
    if (!otherOwned) std::fprintf(stderr, "another user's file not tried: not root\n");
    if (immutable) std::system(("chattr -i '" + dir + "/immutable.txt'").c_str());
    ::chmod((dir + "/bare.txt").c_str(), 0644);
}

TEST_F(platformFiles, FolderHandlesAndFileIdentity) {
    namespace fs = std::filesystem;
    spit(dir + "/a", "x");
    fs::create_hard_link(dir + "/a", dir + "/b");
    spit(dir + "/c", "x");
    auto identity = [](const std::string& name, BY_HANDLE_FILE_INFORMATION* info) {
        HANDLE h = CreateFileA(name.c_str(), 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
        if (h == INVALID_HANDLE_VALUE) return false;
        bool ok = GetFileInformationByHandle(h, info);
        CloseHandle(h);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION a{}, b{}, c{}, f{};
    ASSERT_TRUE(identity(windowsForm(dir + "/a"), &a));
    ASSERT_TRUE(identity(windowsForm(dir + "/b"), &b));
    ASSERT_TRUE(identity(windowsForm(dir + "/c"), &c));
    EXPECT_EQ(a.nNumberOfLinks, 2u);
    EXPECT_EQ(a.nFileSizeLow, 1u);
    EXPECT_TRUE(a.nFileIndexLow == b.nFileIndexLow && a.nFileIndexHigh == b.nFileIndexHigh);
    EXPECT_FALSE(a.nFileIndexLow == c.nFileIndexLow && a.nFileIndexHigh == c.nFileIndexHigh);
    ASSERT_TRUE(identity(windowsForm(dir), &f));
    EXPECT_EQ(f.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    // A folder opens only for its information, with backup semantics, and
    // gives no bytes.
    EXPECT_EQ(CreateFileA(windowsForm(dir).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    for (DWORD access : {DWORD(GENERIC_WRITE), DWORD(GENERIC_READ | GENERIC_WRITE)}) {
        EXPECT_EQ(CreateFileA(windowsForm(dir).c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              0),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    HANDLE folder = CreateFileA(windowsForm(dir).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, 0);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    char byte = 0;
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(folder, &byte, 1, &n, nullptr));
    EXPECT_EQ(GetFileType(folder), DWORD(FILE_TYPE_DISK));
    CloseHandle(folder);
    EXPECT_FALSE(GetFileInformationByHandle(0, &f));
}

// The stamp of an open file is its name's; a rewrite of the same size whose
// last write is set back shows in the status change, which no call sets back.
TEST_F(platformFiles, HandleStampsFollowEveryChange) {
    const std::string name = dir + "/stamped";
    spit(name, "first bytes");
    HANDLE h = CreateFileA(windowsForm(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    PlatFileStamp byHandle{}, byName{}, after{};
    ASSERT_TRUE(PlatGetHandleStamp(h, &byHandle));
    ASSERT_TRUE(PlatGetFileStamp(windowsForm(name).c_str(), &byName));
    EXPECT_TRUE(byHandle.volume == byName.volume && byHandle.index == byName.index && byHandle.size == 11 &&
                byHandle.seconds == byName.seconds && byHandle.nanoseconds == byName.nanoseconds &&
                byHandle.changeSeconds == byName.changeSeconds &&
                byHandle.changeNanoseconds == byName.changeNanoseconds);
    EXPECT_FALSE(byHandle.settled) << "a file written just now";
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    ::usleep(20000);
    spit(name, "other bytes");
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
    ASSERT_TRUE(PlatGetHandleStamp(h, &after));
    EXPECT_TRUE(after.index == byHandle.index && after.size == byHandle.size &&
                after.seconds == byHandle.seconds && after.nanoseconds == byHandle.nanoseconds);
    EXPECT_TRUE(after.changeSeconds != byHandle.changeSeconds ||
                after.changeNanoseconds != byHandle.changeNanoseconds);
    // The opened stamp stays the open's; a file made by its open has none of
    // its own and tells the file as it is.
    PlatFileStamp opened{};
    ASSERT_TRUE(PlatGetOpenedStamp(h, &opened));
    EXPECT_TRUE(PlatSameFileStamp(opened, byHandle));
    CloseHandle(h);
    h = CreateFileA(windowsForm(dir + "/made").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
    ASSERT_TRUE(PlatGetOpenedStamp(h, &opened));
    EXPECT_EQ(opened.size, 3u);
    CloseHandle(h);
    EXPECT_FALSE(PlatGetOpenedStamp(0, &opened));
    // A last write set years back does not settle a file changed just now.
    const struct timespec longAgo[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), longAgo, 0), 0);
    ASSERT_TRUE(PlatGetFileStamp(windowsForm(name).c_str(), &after));
    EXPECT_EQ(after.seconds, 978307200);
    EXPECT_FALSE(after.settled);
    EXPECT_FALSE(PlatGetHandleStamp(0, &after));
    EXPECT_EQ(after.index, 0u);
}

// Pieces are filled in turn from the file pointer, as one ReadFile of
// their sizes' sum: short only at the file's end, more pieces than one
// system call takes, empty pieces, and a device without a file pointer.
TEST_F(platformFiles, ReadPiecesFillThePiecesInTurn) {
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += char(i * 7 + i / 251);
    const std::string name = dir + "/pieces.bin";
    spit(name, bytes);
    struct Case {
        const char* what;
        DWORD start;
        std::vector<DWORD> sizes;
        DWORD read;
    } cases[] = {
        {"from the start, an empty piece between", 0, {10, 0, 5}, 15},
        {"short at the end", 2990, {4, 8, 4}, 10},
        {"at the end", 3000, {5}, 0},
        {"more pieces than a call takes", 1, std::vector<DWORD>(1400, 2), 2800},
    };
    HANDLE h = CreateFileA(windowsForm(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> held;
        std::vector<PlatPiece> pieces;
        for (DWORD size : c.sizes) held.push_back(std::string(size, '?'));
        for (std::string& piece : held) pieces.push_back(PlatPiece{&piece[0], DWORD(piece.size())});
        ASSERT_EQ(SetFilePointer(h, LONG(c.start), nullptr, FILE_BEGIN), c.start);
        DWORD n = 99;
        ASSERT_TRUE(PlatReadPieces(h, pieces.data(), DWORD(pieces.size()), &n));
        EXPECT_EQ(n, c.read);
        EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), c.start + c.read);
        std::string got;
        for (const std::string& piece : held) got += piece;
        EXPECT_EQ(got.substr(0, n), bytes.substr(c.start, n));
        EXPECT_EQ(got.substr(n), std::string(got.size() - n, '?'));
    }
    CloseHandle(h);

    char a[3], b[4];
    const PlatPiece two[] = {{a, 3}, {b, 4}};
    h = CreateFileA("/dev/zero", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(PlatReadPieces(h, two, 2, &n));
    EXPECT_EQ(n, 7u);
    EXPECT_TRUE(a[0] == 0 && a[2] == 0 && b[0] == 0 && b[3] == 0);
    CloseHandle(h);

    h = CreateFileA(windowsForm(name).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    n = 99;
    EXPECT_FALSE(PlatReadPieces(h, two, 2, &n));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(n, 0u);
    CloseHandle(h);
}

TEST_F(platformFiles, ExclusiveRangeLocksHoldOnHandlesOpenForReading) {
    const std::string f = dir + "/locked.bin";
    spit(f, "data");
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE reader = CreateFileA(f.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    HANDLE writer = CreateFileA(f.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    OVERLAPPED far{}, near{};
    far.OffsetHigh = 0x40000000u;
    const DWORD now = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    // Held by the handle open for reading: the other handle waits, elsewhere it locks.
    EXPECT_TRUE(LockFileEx(reader, now, 0, 1, 0, &far));
    EXPECT_FALSE(LockFileEx(writer, now, 0, 1, 0, &far));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    EXPECT_TRUE(LockFileEx(writer, now, 0, 1, 0, &near));
    EXPECT_FALSE(LockFileEx(reader, now, 0, 1, 0, &near));
    EXPECT_TRUE(UnlockFileEx(writer, 0, 1, 0, &near));
    // Unlocked, or its handle closed, the range is free.
    EXPECT_TRUE(UnlockFileEx(reader, 0, 1, 0, &far));
    EXPECT_TRUE(LockFileEx(writer, now, 0, 1, 0, &far));
    EXPECT_TRUE(UnlockFileEx(writer, 0, 1, 0, &far));
    EXPECT_TRUE(LockFileEx(reader, now, 0, 1, 0, &far));
    CloseHandle(reader);
    EXPECT_TRUE(LockFileEx(writer, now, 0, 1, 0, &far));
    CloseHandle(writer);
    EXPECT_EQ(slurp(f), "data");

    // A file made new for reading alone, read-only too, holds the same way
    // and still may not be written through that handle.
    const std::string made = dir + "/made.bin";
    HANDLE fresh = CreateFileA(made.c_str(), GENERIC_READ, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, 0);
    ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
    HANDLE other = CreateFileA(made.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(LockFileEx(fresh, now, 0, 1, 0, &far));
    EXPECT_FALSE(LockFileEx(other, now, 0, 1, 0, &far));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    DWORD n = 99;
    EXPECT_FALSE(WriteFile(fresh, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(fresh);
    EXPECT_TRUE(LockFileEx(other, now, 0, 1, 0, &far));
    CloseHandle(other);
    EXPECT_EQ(slurp(made), "");
}

TEST(platformProcess, IdWorkingFolderAndProgramName) {
    EXPECT_EQ(GetCurrentProcessId(), DWORD(::getpid()));
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    char buf[4096];
    DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
    EXPECT_EQ(std::string(buf, n), windowsForm(cwd));
    EXPECT_EQ(GetCurrentDirectoryA(2, buf), n + 1) << "too small: the size needed";

    char exe[4096];
    ssize_t e = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(e, 0);
    n = GetModuleFileNameA(0, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), windowsForm(std::string(exe, size_t(e))));
    char small[4];
    EXPECT_EQ(GetModuleFileNameA(0, small, sizeof small), 4u);
    EXPECT_STREQ(small, "C:\\");
    HMODULE lib = PlatRegisterModule("SEARCH.DLL");
    n = GetModuleFileNameA(lib, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), "SEARCH.DLL");
    EXPECT_EQ(GetModuleFileNameA(0xDEAD, buf, sizeof buf), 0u);
}
