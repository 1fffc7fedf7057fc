// Strings, names and file services.
#include "vcl/sysutils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/dibfile.h"
#include "tests/support/planted.h"
#include "vcl/classes.h"

namespace {

// Names are joined in the order the search gives them, so one string comparison checks both which
// names match and how they sort: by byte value, "N.D.Txt" comes before "a..txt" because capitals
// precede small letters.
TEST(Mask, FolderSearchMatchesWithoutCase) {
    namespace fs = std::filesystem;
    std::string dir = qxtest::tempDir("vcl-mask");
    for (const char* name : {"notes.doc.txt", "N.D.Txt", "notes.txt", "a..txt", "x.txt.bak", "noext", "abc", "ac",
                             "dirt.doc.txt"})
        std::ofstream(dir + "/" + name) << "x";
    // "*.*.TXT" asks for two dots. "a..txt" qualifies because the middle star may match nothing;
    // "notes.txt" has one dot, and "x.txt.bak" ends differently.
    struct {
        const char* mask;
        const char* found;  // the names, sorted, joined by blanks
    } cases[] = {
        {"*.*.TXT", "N.D.Txt a..txt dirt.doc.txt notes.doc.txt"},
        {"*.*", "N.D.Txt a..txt abc ac dirt.doc.txt noext notes.doc.txt notes.txt x.txt.bak"},
        {"a?c", "abc"},
        {"dir*.*.TXT", "dirt.doc.txt"},
    };
    AnsiString w = HostToWindowsPath(dir) + "\\";
    for (const auto& c : cases) {
        std::string found;
        TSearchRec rec;
        // 0x3F without 0x10 leaves 0x2F, so neither folders nor "." and ".." come and the names
        // need no filter here.
        for (int rc = FindFirst(w + c.mask, faAnyFile & ~faDirectory, rec); rc == 0; rc = FindNext(rec))
            found += (found.empty() ? "" : " ") + rec.Name;
        FindClose(rec);
        // EXPECT records a mismatch and carries on, so the remaining masks still run and the
        // folder is still removed.
        EXPECT_EQ(found, c.found) << c.mask;
    }
    fs::remove_all(dir);
}

// The same probe on Linux and on Windows (under Wine): every name a mask
// lists there, and no other. Masks where Wine's own matching differs from
// Windows' ("*.", "a?", "???", "ab?.") are left out.
TEST(Mask, ProbeListsTheNamesWindowsLists) {
    namespace fs = std::filesystem;
    std::string dir = qxtest::tempDir("vcl-probe");
    // A folder without a dot in its name: it must be listed like a file, and "pre.*" must find it
    // too.
    fs::create_directory(dir + "/pre");
    for (const char* name : {"pre.jpg.txt", "prefix", "prefix.jpg.txt", "noext", "noext.txt", "a.b.c", "abc", "ab", "a",
                             "b.jpg.TXT", "data.tar.gz"})
        std::ofstream(dir + "/" + name) << "x";
    const std::string all = "a a.b.c ab abc b.jpg.TXT data.tar.gz noext noext.txt pre pre.jpg.txt prefix prefix.jpg.txt";
    // A trailing ".*" also matches a name that ends there: "noext.*" lists noext as well as
    // noext.txt, and "prefix.*.*" lists prefix. A trailing dot wants a name without an extension,
    // so "noext." leaves noext.txt out.
    struct {
        const char* mask;
        std::string found;  // the names, sorted, joined by blanks
    } cases[] = {
        {"*", all},
        {"*.*", all},
        {"***", all},
        {"pre*.*", "pre pre.jpg.txt prefix prefix.jpg.txt"},
        {"pre*", "pre pre.jpg.txt prefix prefix.jpg.txt"},
        {"pre.*", "pre pre.jpg.txt"},
        {"pre*.*.TXT", "pre.jpg.txt prefix.jpg.txt"},
        {"prefix.*.*", "prefix prefix.jpg.txt"},
        {"noext.*", "noext noext.txt"},
        {"noext.", "noext"},
        {"noext", "noext"},
        {"a?c", "abc"},
        {"?", "a"},
        {"?.*", "a a.b.c b.jpg.TXT"},
        {"*.txt", "b.jpg.TXT noext.txt pre.jpg.txt prefix.jpg.txt"},
        {"*.t?t", "b.jpg.TXT noext.txt pre.jpg.txt prefix.jpg.txt"},
        {"*.*.TXT", "b.jpg.TXT pre.jpg.txt prefix.jpg.txt"},
        {"*.jpg.*", "b.jpg.TXT pre.jpg.txt prefix.jpg.txt"},
        {"a.*.c", "a.b.c"},
        {"a.b.*", "a.b.c"},
        {"a.b.c.*", "a.b.c"},
        {"a.b.?", "a.b.c"},
        {"a*.*.*", "a a.b.c ab abc"},
        {"ab*.", "ab abc"},
        {"ab.*", "ab"},
        {"a*c", "a.b.c abc"},
        {"*b*", "a.b.c ab abc b.jpg.TXT"},
        {"*.gz", "data.tar.gz"},
        {"*z", "data.tar.gz"},
        {".*", ""},
    };
    AnsiString w = HostToWindowsPath(dir) + "\\";
    for (const auto& c : cases) {
        std::string found;
        TSearchRec rec;
        // faAnyFile includes the faDirectory bit, so "." and ".." can come and are dropped by
        // name, while the folder "pre" stays. That is why ".*" is expected to leave an empty
        // string.
        for (int rc = FindFirst(w + c.mask, faAnyFile, rec); rc == 0; rc = FindNext(rec))
            if (rec.Name != "." && rec.Name != "..") found += (found.empty() ? "" : " ") + rec.Name;
        FindClose(rec);
        EXPECT_EQ(found, c.found) << c.mask;
    }
    fs::remove_all(dir);
}

TEST(Names, PartsAndForms) {
    EXPECT_EQ(ExtractFilePath("C:\\a\\b.txt"), "C:\\a\\");
    EXPECT_EQ(ExtractFileName("C:\\a\\b.txt"), "b.txt");
    // Without a backslash the colon ends the path part.
    EXPECT_EQ(ExtractFileName("C:b"), "b");
    EXPECT_EQ(HostToWindowsPath("/tmp/x y/z"), "C:\\tmp\\x y\\z");
#if defined(_WIN32)
    EXPECT_EQ(WindowsToHostPath("C:\\tmp\\x y\\z"), "C:\\tmp\\x y\\z");  // the system's own form
#else
    EXPECT_EQ(WindowsToHostPath("C:\\tmp\\x y\\z"), "/tmp/x y/z");
#endif
    EXPECT_EQ(Pos("ab", "xxab"), 3);
    // An empty text counts as absent and gives 0, not 1.
    EXPECT_EQ(Pos("", "x"), 0);
    EXPECT_EQ(Trim(" \t a b \r"), "a b");
    EXPECT_EQ(StrToIntDef(" 12 ", 0), 12);
    // The whole text must be a number: "1x" gives the default 5, not the leading 1.
    EXPECT_EQ(StrToIntDef("1x", 5), 5);
    EXPECT_EQ(SysErrorMessage(ERROR_PATH_NOT_FOUND), "The system cannot find the path specified.");
    // A code the system has no text for still gives a message, with the number in it.
    EXPECT_EQ(SysErrorMessage(99999), "System error 99999.");
}

TEST(Files, SearchRenameDelete) {
    namespace fs = std::filesystem;
    std::string dir = qxtest::tempDir("vcl-files");
    fs::create_directories(dir + "/sub");
    std::ofstream(dir + "/b.doc.txt") << "b";
    std::ofstream(dir + "/a.txt") << "a";
    // Links cannot be made everywhere (Windows without the privilege, Wine).
    std::error_code linkError;
    // The error_code overload reports a failure instead of throwing, so the test goes on without
    // the link.
    fs::create_directory_symlink(dir + "/sub", dir + "/link", linkError);
    const bool haveLink = !linkError;
    AnsiString w = HostToWindowsPath(dir) + "\\";

    std::map<std::string, int> seen;
    TSearchRec rec;
    // faDirectory adds folders to the files and does not limit the search to folders, so both text
    // files are expected here too.
    for (int rc = FindFirst(w + "*.*", faDirectory, rec); rc == 0; rc = FindNext(rec)) seen[rec.Name] = rec.Attr;
    FindClose(rec);
    // The size is checked before the lookups below, because operator[] inserts a missing name and
    // would raise the count.
    EXPECT_EQ(seen.size(), haveLink ? 6u : 5u);  // ".", "..", two files, a folder and a link
    EXPECT_EQ(seen["sub"], faDirectory);
    if (haveLink) {
        // A link to a folder carries both bits, so a caller walking a tree can tell it from a real
        // folder.
        EXPECT_EQ(seen["link"], faDirectory | faSymLink);
    }
    EXPECT_EQ(seen["a.txt"] & faDirectory, 0);

    // Without faDirectory no folder comes; no match ends with ERROR_NO_MORE_FILES.
    int rc = FindFirst(w + "*.*", faArchive, rec);
    // Only a.txt and b.doc.txt count: sub, the link, "." and ".." are all folders.
    int count = 0;
    for (; rc == 0; rc = FindNext(rec)) ++count;
    FindClose(rec);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
    EXPECT_EQ(FindFirst(w + "*.zip", faAnyFile, rec), ERROR_NO_MORE_FILES);
    FindClose(rec);
    // A folder that does not exist must give an error, but the exact code is left open.
    EXPECT_NE(FindFirst(w + "gone\\*.*", faAnyFile, rec), 0);
    FindClose(rec);

    EXPECT_FALSE(RenameFile(w + "a.txt", w + "b.doc.txt"));  // never replaces
    // A refused rename must leave the source in place; the next steps rename that same file to "c"
    // and then delete it.
    EXPECT_TRUE(FileExists(w + "a.txt"));
    EXPECT_TRUE(RenameFile(w + "a.txt", w + "c"));
    EXPECT_TRUE(DeleteFile(w + "c"));
    EXPECT_FALSE(FileExists(w + "c"));
    EXPECT_FALSE(FileExists(w + "sub"));
    EXPECT_TRUE(DirectoryExists(w + "sub"));
    fs::remove_all(dir);
}

// FileExists tells every name that holds something other than a folder,
// links followed, on both builds: a pipe and a device too, for which Wine
// gives no attributes. The names are made by the Unix tools (Wine makes no
// links or pipes).
TEST(Files, ExistsForEveryNameThatHoldsNoFolder) {
    const std::string dir = qxtest::scratchFolder("vcl-exists");
    // ASSERT ends the test here, so neither the cd nor the closing rm -rf runs with an empty name.
    ASSERT_FALSE(dir.empty());
    const std::string q = qxtest::shellWord(dir);
    int status = 0;
    // The commands are chained with &&, so the first failure skips the rest and shows in status.
    qxtest::runCommand("cd " + q + " && printf x > file && printf x > readonly && chmod 444 readonly && mkdir folder"
                       " && mkfifo pipe && ln -s /dev/null device && ln -s pipe pipelink && ln -s nowhere dangling"
                       " && ln -s folder folderlink",
                       status);
    ASSERT_EQ(status, 0);
#if defined(_WIN32)
    const AnsiString w = qxtest::windowsPath(dir) + "\\";
#else
    const AnsiString w = HostToWindowsPath(dir) + "\\";
#endif
    // Links are judged by their target: pipelink exists, folderlink and dangling do not. "pip?"
    // and "p*" would fit "pipe" as masks, but FileExists must take them literally and find
    // nothing.
    struct {
        const char* name;
        bool exists;
    } cases[] = {
        {"file", true},      {"readonly", true},  {"pipe", true},        {"device", true},
        {"pipelink", true},  {"folder", false},   {"folderlink", false}, {"dangling", false},
        {"missing", false},  {"missing\\x", false}, {"pip?", false},       {"p*", false},
    };
    for (const auto& c : cases) EXPECT_EQ(FileExists(w + c.name), c.exists) << c.name;
    EXPECT_TRUE(DirectoryExists(w + "folder"));
    EXPECT_FALSE(DirectoryExists(w + "pipe"));
    qxtest::runTool("rm -rf " + q);
}

TEST(StringList, FindsWithoutCaseAndSortsWhenAsked) {
    TStringList list;
    list.Add("b");
    list.Add("A");
    EXPECT_EQ(list.IndexOf("a"), 1);
    EXPECT_EQ(list.IndexOf("c"), -1);
    // Two items have indexes 0 and 1, so 2 is the first one out of range.
    EXPECT_THROW(list.Get(2), EStringListError);
    TStringList sorted;
    // Set while the list is still empty, so each Add below puts its text in order.
    sorted.Sorted = true;
    for (const char* s : {"c", "A", "b"}) sorted.Add(s);
    EXPECT_EQ(sorted[0] + sorted[1] + sorted[2], "Abc");

    // Added as a whole, a sorted list orders as one Add after another
    // would: without case, equal items in the order they came.
    TStringList more;
    for (const char* s : {"B", "a", "c2", "_", "Z", "b"}) more.Add(s);
    // Both copies start as A, b, c and must stay sorted lists, or the two ways of adding could not
    // be compared.
    TStringList one = sorted, all = sorted;
    for (int i = 0; i < more.Count(); ++i) one.Add(more[i]);
    all.AddStrings(more);
    // Three items plus six; ASSERT because the loop below reads indexes 0 to 8.
    ASSERT_EQ(all.Count(), 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(all[i], one[i]) << i;
    // "A" and "b" were there first, so they stand before the later "a" and "B" that equal them
    // without case.
    EXPECT_EQ(all[0] + all[1] + all[2] + all[3], "AabB");
    // '_' (0x5F) lies between 'Z' (0x5A) and 'z' (0x7A), so comparing lower-cased texts would put
    // it before "Z".
    EXPECT_EQ(all[8], "_");  // as the upper-cased texts compare: '_' after 'Z'
    EXPECT_GT(CompareText("a_", "A["), 0);
    EXPECT_EQ(CompareText("abc", "ABC"), 0);
    // When one text is the start of the other, the shorter one comes first.
    EXPECT_LT(CompareText("ab", "ABC"), 0);
}

}  // namespace
