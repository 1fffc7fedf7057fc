// The strip command: renaming with and without conflicts, answered through
// the message-box handler.
#include "renamer/strip.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "renamer/test_zenrolt.h"
#include "vcl/dialogs.h"

#if defined(_WIN32)
#include "tests/support/winhost.h"
#endif

namespace {

#if defined(_WIN32)
// The Unix name of a file under Wine; empty on Windows itself.
std::string unixName(const std::string& windowsName) {
    using UnixName = char*(CDECL*)(const WCHAR*);
    auto toUnix = reinterpret_cast<UnixName>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return std::string();
    std::wstring wide(windowsName.begin(), windowsName.end());
    char* name = toUnix(wide.c_str());
    if (!name) return std::string();
    std::string out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// The Unix name of an entry under Wine, its last part as given: where the
// folder holds none of that name, Wine names one of it in another case.
std::string unixEntry(const std::string& windowsName) {
    const size_t cut = windowsName.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? std::string() : unixName(windowsName.substr(0, cut));
    return folder.empty() ? folder : folder + "/" + windowsName.substr(cut + 1);
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }
#endif

class StripTest : public ZenroltTest {
protected:
    // A list of files below the program folder, created with their own names
    // as contents.
    TStringList listOf(std::initializer_list<std::string> names) {
        TStringList list;
        for (const auto& n : names) {
            touch(n, n);
            list.Add(win(n));
        }
        return list;
    }
    static std::string question(const AnsiString& newName) {
        return newName + " already exists.  Do you want to overwrite it?";
    }
    // A symbolic link below the program folder: made on the Unix side under
    // Wine, where a Windows program cannot make one.
    bool link(const std::string& target, const std::string& relative) const {
#if defined(_WIN32)
        const std::string name = unixEntry(hostPath(relative));
        int status = -1;
        if (!name.empty()) qxtest::runUnixShell("ln -s " + quoted(target) + " " + quoted(name), status);
        return status == 0;
#else
        std::error_code ec;
        std::filesystem::create_symlink(target, hostPath(relative), ec);
        return !ec;
#endif
    }
    // Removes a link itself (a Windows program under Wine would remove the
    // file it names).
    void unlink(const std::string& relative) const {
#if defined(_WIN32)
        int status = -1;
        qxtest::runUnixShell("rm -f " + quoted(unixEntry(hostPath(relative))), status);
#else
        std::filesystem::remove(hostPath(relative));
#endif
    }
    bool isLink(const std::string& relative) const {
#if defined(_WIN32)
        int status = -1;
        qxtest::runUnixShell("test -L " + quoted(unixEntry(hostPath(relative))), status);
        return status == 0;
#else
        return std::filesystem::is_symlink(hostPath(relative));
#endif
    }
};

TEST(StrippedName, CutsTheFilesOwnNameAtItsEnding) {
    struct {
        const char* name;
        const char* stripped;
    } cases[] = {
        {"C:\\d\\a.doc.txt", "C:\\d\\a.doc"},
        {"C:\\d\\a.doc.TXT", "C:\\d\\a.doc"},
        {"C:\\d\\a.doc.Txt", "C:\\d\\a.doc"},
        {"C:\\d\\a.txt.doc.txt", "C:\\d\\a"},
        // A folder whose name holds the ending keeps the file in it.
        {"C:\\notes.txt\\a.doc.txt", "C:\\notes.txt\\a.doc"},
        {"C:\\notes.TXT\\a.doc.txt", "C:\\notes.TXT\\a.doc"},
        {"C:\\d\\.txt.txt", ""},
        {"C:\\d.txt\\plain", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(StrippedName(c.name), c.stripped) << c.name;
}

TEST_F(StripTest, RenamesEveryItemInPlaceWithoutConflicts) {
    TStringList list = listOf({"x.doc.TXT", "y.doc.txt", "notes.txt/a.doc.txt"});
    bool spent = false;
    EXPECT_TRUE(StripFileList(list, spent));
    EXPECT_EQ(list.Get(0), win("x.doc"));
    EXPECT_EQ(list.Get(1), win("y.doc"));
    EXPECT_EQ(list.Get(2), win("notes.txt/a.doc"));
    EXPECT_EQ(content("x.doc"), "x.doc.TXT");
    EXPECT_EQ(content("notes.txt/a.doc"), "notes.txt/a.doc.txt");
    EXPECT_FALSE(exists("y.doc.txt"));
    EXPECT_FALSE(spent);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(StripTest, ConflictAnsweredNoLeavesBothFiles) {
    TStringList list = listOf({"a.doc.txt", "b.doc.txt"});
    touch("a.doc", "old");
    answers = {mrNo};
    bool spent = false;
    EXPECT_TRUE(StripFileList(list, spent));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, question(win("a.doc")));
    EXPECT_EQ(boxes[0].type & MB_TYPEMASK, MB_YESNOCANCEL);
    EXPECT_EQ(content("a.doc"), "old");
    EXPECT_EQ(content("a.doc.txt"), "a.doc.txt");
    EXPECT_EQ(list.Get(0), win("a.doc.txt"));
    EXPECT_EQ(list.Get(1), win("b.doc"));
    EXPECT_FALSE(spent);
}

TEST_F(StripTest, ConflictAnsweredYesReplacesThroughAFreeTemporaryName) {
    TStringList list = listOf({"notes.doc.txt"});
    touch("notes.doc", "old");
    touch("notes.doc1", "keep");
    answers = {mrYes};
    bool spent = false;
    EXPECT_TRUE(StripFileList(list, spent));
    EXPECT_EQ(content("notes.doc"), "notes.doc.txt");
    EXPECT_EQ(content("notes.doc1"), "keep");
    EXPECT_FALSE(exists("notes.doc2"));
    EXPECT_FALSE(exists("notes.doc.txt"));
    EXPECT_EQ(list.Get(0), win("notes.doc"));
    EXPECT_TRUE(spent);
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(StripTest, CancelLeavesTheRemainingItems) {
    TStringList list = listOf({"1.a.txt", "2.a.txt", "3.a.txt", "4.a.txt", "5.a.txt"});
    touch("2.a", "taken");
    answers = {mrCancel};
    bool spent = false;
    EXPECT_TRUE(StripFileList(list, spent));
    EXPECT_EQ(list.Get(0), win("1.a"));
    for (int i = 1; i < 5; ++i) {
        std::string name = std::to_string(i + 1) + ".a.txt";
        EXPECT_EQ(list.Get(i), win(name));
        EXPECT_TRUE(exists(name)) << name;
    }
    EXPECT_EQ(content("2.a"), "taken");
}

TEST_F(StripTest, FailedReplacementKeepsTheExistingFileAndIsReported) {
    struct {
        const char* what;
        bool folderInTheWay;
    } cases[] = {{"the listed file vanished", false}, {"a folder holds the new name", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        std::filesystem::remove_all(hostPath("w"));
        TStringList list = listOf({"w/r.doc.txt"});
        if (c.folderInTheWay) {
            std::filesystem::create_directories(hostPath("w/r.doc"));
            touch("w/r.doc/inside", "inside");
        } else {
            touch("w/r.doc", "old");
            std::filesystem::remove(hostPath("w/r.doc.txt"));
        }
        answers = {mrYes};
        bool spent = false;
        EXPECT_FALSE(StripFileList(list, spent));
        EXPECT_EQ(list.Get(0), win("w/r.doc.txt"));
        if (c.folderInTheWay) {
            EXPECT_EQ(content("w/r.doc/inside"), "inside");
            EXPECT_EQ(content("w/r.doc.txt"), "w/r.doc.txt");
        } else {
            EXPECT_EQ(content("w/r.doc"), "old");
        }
        EXPECT_FALSE(exists("w/r.doc1"));
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].text.rfind("ZenroltActionExecute Failure\r\r", 0), 0u) << boxes[1].text;
        EXPECT_EQ(boxes[1].type & MB_TYPEMASK, MB_OK);
    }
}

// Where the system compares names without regard to case (Windows), a file
// of the new name in another case is that name: asked about and, after Yes,
// replaced as any existing file is. Elsewhere it is another file, which the
// item's new name stands beside.
TEST_F(StripTest, AFileOfTheNewNameInAnotherCaseIsReplacedAfterYes) {
    TStringList list = listOf({"c/x.jpg.txt"});
    touch("c/X.JPG", "old");
    const bool oneName = FileExists(win("c/x.jpg"));
    answers = {mrYes};
    bool spent = false;
    EXPECT_TRUE(StripFileList(list, spent));
    EXPECT_EQ(list.Get(0), win("c/x.jpg"));
    EXPECT_EQ(content("c/x.jpg"), "c/x.jpg.txt");
    // The names as the folder holds them.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(hostPath("c")))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    if (oneName) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, question(win("c/x.jpg")));
        EXPECT_EQ(names, std::vector<std::string>{"x.jpg"});
        EXPECT_TRUE(spent);
    } else {
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(names, (std::vector<std::string>{"X.JPG", "x.jpg"}));
        EXPECT_EQ(content("c/X.JPG"), "old");
    }
}

// A listed link, or a link under the new name, is renamed or replaced
// itself and the file it names stays where it is, byte for byte. Where the
// system would move or delete that file through the link (Wine), the link
// is left as it is and the failure is shown.
TEST_F(StripTest, ALinkIsRenamedItselfNeverTheFileBehindIt) {
#if defined(_WIN32)
    // Under Wine; Windows itself needs a privilege to make links.
    if (unixName(hostPath("")).empty()) GTEST_SKIP() << "no Unix side to make links on";
    const bool followed = true;
#else
    const bool followed = false;
#endif
    struct {
        const char* what;
        std::string link;  // tree/<link> -> ../<behind>
        std::string item;  // listed; a file of its own unless it is the link
        std::string newName;
        std::string behind = "outside/real.jpg";  // the file it leads to
    } cases[] = {
        {"a listed link", "lnk.jpg.txt", "lnk.jpg.txt", "lnk.jpg"},
        {"a link under the new name", "a.jpg", "a.jpg.txt", "a.jpg"},
        // One name to Windows, but not the link's own entry.
        {"a link under the new name to that name in another case", "b.jpg", "b.jpg.txt", "b.jpg", "tree/B.JPG"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
#if defined(_WIN32)
        // What a run that failed left: Wine removes no link that leads nowhere.
        int status = -1;
        qxtest::runUnixShell("rm -rf " + quoted(unixName(hostPath("")) + "/case" + std::to_string(n)), status);
#endif
        const std::string outside = "case" + std::to_string(n) + "/" + c.behind;
        const std::string tree = "case" + std::to_string(n++) + "/tree/";
        touch(outside, "behind the link");
        std::filesystem::create_directories(hostPath(tree));
        ASSERT_TRUE(link("../" + c.behind, tree + c.link));
        const bool listedLink = c.item == c.link;
        if (!listedLink) touch(tree + c.item, "item");
        TStringList list;
        list.Add(win(tree + c.item));
        boxes.clear();
        answers = {mrYes};
        bool spent = false;
        EXPECT_EQ(StripFileList(list, spent), !followed);
        EXPECT_EQ(content(outside), "behind the link");
        EXPECT_FALSE(exists(tree + c.newName + "1"));
        if (followed) {
            EXPECT_EQ(list.Get(0), win(tree + c.item));
            EXPECT_TRUE(isLink(tree + c.link));
            EXPECT_EQ(exists(tree + c.newName), !listedLink);
            EXPECT_EQ(content(tree + c.item), listedLink ? "behind the link" : "item");
            ASSERT_EQ(boxes.size(), 2u);
            EXPECT_EQ(boxes[0].text, question(win(tree + c.newName)));
            EXPECT_EQ(boxes[1].text.rfind("ZenroltActionExecute Failure\r\r", 0), 0u) << boxes[1].text;
        } else {
            EXPECT_EQ(list.Get(0), win(tree + c.newName));
            EXPECT_FALSE(exists(tree + c.item));
            EXPECT_EQ(isLink(tree + c.newName), listedLink);
            EXPECT_EQ(content(tree + c.newName), listedLink ? "behind the link" : "item");
            EXPECT_EQ(boxes.size(), listedLink ? 0u : 1u);
        }
        unlink(tree + c.link);
    }
}

}  // namespace
