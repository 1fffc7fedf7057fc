// The strip command: renaming with and without conflicts, answered through
// the message-box handler.
#include "renamer/strip.h"
#include "renamer/test_zenrolt.h"
#include "vcl/dialogs.h"

namespace {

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

}  // namespace
