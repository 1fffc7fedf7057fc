// The folder walk and the search for names carrying ".txt" behind another
// extension.
#include <algorithm>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "renamer/dmod.h"
#include "renamer/search.h"
#include "renamer/strip.h"
#include "renamer/test_zenrolt.h"

namespace {

using SearchTest = ZenroltTest;

std::vector<std::string> items(const TStrings& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list.Get(i));
    return out;
}

// Alone and with the walk, whose listing of the folder the search then takes
// instead of searching again: the same files either way.
TEST_F(SearchTest, OneFolderFindsTxtBehindAnotherExtension) {
    struct {
        const char* name;
        bool found;
    } names[] = {
        {"notes.doc.txt", true}, {"NOTES2.DOC.TXT", true}, {"mixed.doc.Txt", true}, {"a.b.c.txt", true},
        {"..txt", true},         {"notes.txt", false},     {"notes.doc", false},     {"notes.txt.doc", false},
        {"txt", false},          {"doc.txtx", false},      {".txt", false},          {"a.doctxt", false},
    };
    std::filesystem::create_directories(hostPath("work/folder.doc.txt"));  // a folder is no match
    for (const auto& n : names) touch(std::string("work/") + n.name);
    // A link to a file is found, a dangling one not (where links can be made).
    std::error_code linkError, danglingError;
    std::filesystem::create_symlink(hostPath("work/notes.doc"), hostPath("work/link.doc.txt"), linkError);
    std::filesystem::create_symlink(hostPath("work/none"), hostPath("work/dangling.doc.txt"), danglingError);

    for (bool subDirs : {false, true}) {
        TStringList files;
        EXPECT_EQ(SearchTxtFiles(win("work/") + "*.*", subDirs, files), subDirs ? 2 : 1);
        std::vector<std::string> found = items(files);
        for (const auto& n : names) {
            bool listed = std::find(found.begin(), found.end(), win(std::string("work/") + n.name)) != found.end();
            EXPECT_EQ(listed, n.found) << n.name << (subDirs ? " with the walk" : "");
        }
        const bool linked = std::find(found.begin(), found.end(), win("work/link.doc.txt")) != found.end();
        EXPECT_EQ(linked, !linkError) << (subDirs ? "with the walk" : "");
        EXPECT_EQ(std::count(found.begin(), found.end(), win("work/dangling.doc.txt")), 0);
        EXPECT_EQ(found.size(), linkError ? 5u : 6u);
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SearchTest, TreeIsWalkedBreadthFirstWithoutFollowingLinks) {
    for (const char* d : {"t/a/a1", "t/b/b1"}) std::filesystem::create_directories(hostPath(d));
    touch("t/top.doc.txt");
    touch("t/a/a1/deep.doc.txt");
    touch("t/b/plain.txt");
    // A link back up the tree would make the walk endless (where links can
    // be made: not on Windows without the privilege, nor under Wine).
    std::error_code linkError;
    std::filesystem::create_directory_symlink(hostPath("t"), hostPath("t/b/loop"), linkError);

    TStringList masks;
    ASSERT_TRUE(GetSubDirs(&masks, win("t/") + "*.*"));
    EXPECT_EQ(items(masks), (std::vector<std::string>{win("t/*.*"), win("t/a/*.*"), win("t/b/*.*"),
                                                      win("t/a/a1/*.*"), win("t/b/b1/*.*")}));

    // The subtree marker is cut off the mask; the default marker is stored.
    ASSERT_TRUE(GetSubDirs(&masks, win("t/") + "*.* /S"));
    EXPECT_EQ(masks.Count(), 5);

    TStringList files;
    EXPECT_EQ(SearchTxtFiles(win("t/") + "*.*", true, files), 5);
    EXPECT_EQ(items(files), (std::vector<std::string>{win("t/top.doc.txt"), win("t/a/a1/deep.doc.txt")}));
}

TEST_F(SearchTest, MaskWithoutBackslashSearchesNamesInTheParent) {
    touch("dir/x.doc.txt");
    touch("dirt.doc.txt");
    TStringList files;
    SearchTxtFiles(win("dir") + "*.*", false, files);
    EXPECT_EQ(items(files), (std::vector<std::string>{win("dirt.doc.txt")}));
}

TEST_F(SearchTest, FolderThatCannotBeSearchedIsReportedAndKeepsEarlierResults) {
    touch("ok/one.doc.txt");
    TStringList* masks = new TStringList;
    masks->Add(win("ok/*.*"));
    masks->Add(win("gone/*.*"));
    masks->Add(win("ok/*.*"));
    EXPECT_FALSE(GetAllFiles(masks, "TXT"));
    EXPECT_EQ(items(*masks), (std::vector<std::string>{win("ok/one.doc.txt")}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind("GetFiles Failure\r\r", 0), 0u) << boxes[0].text;
    // The reason is the system's text for the search's error code.
    EXPECT_NE(boxes[0].text.find("The system cannot find the path specified."), std::string::npos) << boxes[0].text;
    delete masks;

    boxes.clear();
    TStringList walked;
    EXPECT_FALSE(GetSubDirs(&walked, win("gone/*.*")));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind("GetCurrentDir Failure\r\r", 0), 0u) << boxes[0].text;
    EXPECT_EQ(items(walked), (std::vector<std::string>{win("gone/*.*")}));
}

TEST_F(SearchTest, FoldersThatCannotBeEnteredOrListedAreReportedAlike) {
#if defined(_WIN32)
    GTEST_SKIP() << "modes of the host's file system";
#else
    namespace fs = std::filesystem;
    // "locked" can be listed but not entered (mode 644), "sealed" neither
    // (mode 311); both hold a file that the search cannot reach.
    touch("tree/a/one.doc.txt");
    touch("tree/locked/two.doc.txt");
    touch("tree/sealed/three.doc.txt");
    fs::permissions(host, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const char* d : {"", "/tree", "/tree/a"})
        fs::permissions(host + d, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    fs::permissions(hostPath("tree/locked"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                 fs::perms::others_read);
    fs::permissions(hostPath("tree/sealed"), fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec |
                                                 fs::perms::others_exec);
    // The checks run where the modes hold: as another user when this one is
    // root. The result is the exit status of that process.
    auto checks = [&]() -> int {
        int failed = 0;
        for (const char* folder : {"locked", "sealed"}) {
            boxes.clear();
            TStringList* sub = nullptr;
            if (GetCurrentDir(win(std::string("tree/") + folder + "/*.*"), sub)) failed |= 1;
            SafeFree(sub);
            if (boxes.size() != 1 || boxes[0].text != "GetCurrentDir Failure\r\rCannot search \"" +
                                                          win(std::string("tree/") + folder + "/*.*") +
                                                          "\": Access is denied.")
                failed |= 2;
            boxes.clear();
            TStringList* files = nullptr;
            if (GetFiles(win(std::string("tree/") + folder + "/*.*"), files, "TXT")) failed |= 4;
            SafeFree(files);
            if (boxes.size() != 1 || boxes[0].text.rfind("GetFiles Failure\r\r", 0) != 0 ||
                boxes[0].text.find("Access is denied.") == std::string::npos)
                failed |= 8;
        }
        // The walk stops at the first of them, with what it found before.
        boxes.clear();
        TStringList walked;
        if (GetSubDirs(&walked, win("tree/*.*"))) failed |= 16;
        if (boxes.size() != 1 || boxes[0].text.rfind("GetCurrentDir Failure\r\r", 0) != 0) failed |= 32;
        return failed;
    };
    // The settings the walk reads exist before another user reads them.
    TStringList warm;
    GetSubDirs(&warm, win("tree/a/*.*"));
    boxes.clear();
    int failed = 0;
    if (::geteuid() == 0) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
            ::_exit(checks());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        failed = WEXITSTATUS(status);
    } else {
        failed = checks();
    }
    for (const char* d : {"tree/locked", "tree/sealed"}) fs::permissions(hostPath(d), fs::perms::owner_all);
    EXPECT_EQ(failed, 0) << "1, 2: the folder search; 4, 8: the file search; 16, 32: the walk";
#endif
}

TEST_F(SearchTest, NamesWithABackslashNeverLeaveTheirFolder) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows names cannot hold a backslash";
#else
    // The loaded folder is out/in/loop; out/tgt and out/tgt2 lie outside it.
    // In the Windows form each odd name below would name one of them, or the
    // loaded folder itself again.
    touch("out/tgt/victim.jpg.txt", "victim");
    touch("out/tgt2/p.jpg.txt", "outside");
    touch("out/in/loop/ok.jpg.txt", "ok");
    touch("out/in/loop/sub/deep.png.txt", "deep");
    touch("out/in/loop/..\\..\\tgt2\\p.jpg.txt", "odd file");
    touch("out/in/loop/..\\..\\tgt/inside.jpg.txt", "in an odd folder");
    std::filesystem::create_directories(hostPath("out/in/loop/..\\loop"));
    touch("out/in/loop/back\\slash.jpg.txt", "plain");

    ClearSkippedNames();
    TStringList files;
    files.Sorted = true;
    EXPECT_EQ(SearchTxtFiles(win("out/in/loop/") + "*.*", true, files), 2);
    EXPECT_EQ(items(files), (std::vector<std::string>{win("out/in/loop/ok.jpg.txt"), win("out/in/loop/sub/deep.png.txt")}));
    std::vector<AnsiString> skipped = SkippedNames();
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<AnsiString>{"..\\..\\tgt", "..\\..\\tgt2\\p.jpg.txt", "..\\loop", "back\\slash.jpg.txt"}));
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;

    bool reloadSpent = false;
    EXPECT_TRUE(StripFileList(files, reloadSpent));
    // The two files renamed; nothing outside the loaded folder, nor any odd
    // name, touched.
    const std::pair<const char*, const char*> after[] = {
        {"out/in/loop/ok.jpg", "ok"},
        {"out/in/loop/sub/deep.png", "deep"},
        {"out/tgt/victim.jpg.txt", "victim"},
        {"out/tgt2/p.jpg.txt", "outside"},
        {"out/in/loop/..\\..\\tgt2\\p.jpg.txt", "odd file"},
        {"out/in/loop/..\\..\\tgt/inside.jpg.txt", "in an odd folder"},
        {"out/in/loop/back\\slash.jpg.txt", "plain"},
    };
    for (const auto& [file, text] : after) EXPECT_EQ(content(file), text) << file;
    EXPECT_FALSE(exists("out/tgt/victim.jpg"));
    EXPECT_FALSE(exists("out/tgt2/p.jpg"));
#endif
}

TEST_F(SearchTest, NullListIsReplacedAndMessagesRunPerEntry) {
    touch("m/a.doc.txt");
    touch("m/b.doc.txt");
    int runs = 0;
    Application->OnProcessMessages = [&] { ++runs; };
    TStringList* list = nullptr;
    EXPECT_TRUE(GetFiles(win("m/*.*"), list, "TXT"));
    Application->OnProcessMessages = nullptr;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Count(), 2);
    EXPECT_GE(runs, 2);
    SafeFree(list);
    EXPECT_EQ(list, nullptr);
}

}  // namespace
