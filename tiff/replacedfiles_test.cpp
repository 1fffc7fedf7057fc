// Files that QXTIF32's writers change, as their user made them, tried
// through the exports in hosts of their own (tests/support/tifwrite.cpp,
// tiffop.cpp): the mode, the owner and a symbolic link stay for every
// writer, a new name takes the umask's mode, a finished change in a folder
// that cannot be listed or stored is reported as done, a pipe is refused at
// once by every call, and a user's file of a short work file's name stays.
// No writer follows a link that another user put in a folder everyone may
// write, none leaves anything beside a file it may not write, and a file
// whose group cannot be kept opens to no new group.
// ImageMagick makes the files and libtiff's tiffinfo judges them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/replacedaccess.h"
#include "tests/support/tools.h"

#if !defined(_WIN32)

namespace {

const std::string kLibrary = std::string(QX_LIBRARY_DIR) + "/libQXTIF32.so";
const std::string kWriter = std::string(QX_LIBRARY_DIR) + "/../bin/qx_tifwrite";
const std::string kCaller = std::string(QX_LIBRARY_DIR) + "/../bin/qx_tiffop";
const char* const kOther = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

std::string quote(const std::string& s) { return "'" + s + "'"; }
std::string tool(const std::string& command) { return qxtest::runTool(command); }
std::string statOf(const std::string& format, const std::string& file) {
    return tool("stat -c '" + format + "' " + quote(file));
}

// A host run after the prefix given (a setpriv prefix, or "" for root),
// under the umask given and a time limit (status 124 when it ran out);
// `host` is kWriter or kCaller.
std::string runAs(const std::string& host, const std::string& op, const std::string& file, const std::string& numbers,
                  const std::string& prefix, int& status, const std::string& env = "", const char* umask = "022",
                  const std::string& cwd = "/") {
    return qxtest::runCommand("cd " + quote(cwd) + " && umask " + umask + " && " + env + " timeout 20 " + prefix +
                                  quote(host) + " " + quote(kLibrary) + " " + op + " " + quote(file) + " " + numbers +
                                  " 2>/dev/null",
                              status);
}

// The same as root or as the other user.
std::string run(const std::string& host, const std::string& op, const std::string& file, const std::string& numbers,
                bool asOther, int& status, const std::string& env = "", const char* umask = "022",
                const std::string& cwd = "/") {
    return runAs(host, op, file, numbers, asOther ? kOther : "", status, env, umask, cwd);
}

// The writers of the library over a file of two pages, and what each is given.
struct Writer {
    const char* op;
    const char* numbers;
};
const Writer kWriters[] = {{"new", "16 3"}, {"append", "16 4"}, {"insert", "1 16 5"}, {"replace", "1 16 6"},
                           {"swap", "0 1"}, {"move", "1 0"},    {"delete", "1"},      {"pack", ""},
                           {"tag", "1 274 1"}};

int pagesOf(const std::string& file) {
    return std::atoi(tool("tiffinfo " + quote(file) + " | grep -c 'TIFF Directory'").c_str());
}

// Two pages made by ImageMagick, owned by the other user.
bool makeFile(const std::string& file, const char* mode) {
    int status = 0;
    qxtest::runCommand("convert -size 16x8 xc:red xc:blue -depth 8 -compress none " + quote(file) +
                           " && chown 65534:65534 " + quote(file) + " && chmod " + mode + " " + quote(file) +
                           " 2>/dev/null",
                       status);
    return status == 0;
}

std::string& scratch() {
    static std::string folder;
    return folder;
}

void removeScratch() {
    int status = 0;
    if (!scratch().empty()) qxtest::runCommand("rm -rf " + quote(scratch()), status);
}

// A folder below a new scratch folder, of the owner and mode given.
std::string folderFor(const std::string& name, const char* mode, const char* owner) {
    if (scratch().empty()) {
        char tmpl[] = "/tmp/qxtif_replaced_XXXXXX";
        if (!mkdtemp(tmpl)) return std::string();
        scratch() = tmpl;
        ::chmod(tmpl, 0755);
        std::atexit(removeScratch);
    }
    const std::string folder = scratch() + "/" + name;
    int status = 0;
    qxtest::runCommand("mkdir -p " + quote(folder) + " && chown " + owner + " " + quote(folder) + " && chmod " + mode +
                           " " + quote(folder),
                       status);
    return status == 0 ? folder : std::string();
}

bool usable() {
    return qxtest::haveTool("setpriv") && qxtest::haveTool("tiffinfo") && qxtest::haveTool("convert");
}

// The writers that put a work file in a file's place, over a file of three
// pages whose last is marked deleted (which a pack removes).
const Writer kReplacers[] = {{"new", "16 3"}, {"insert", "1 16 5"}, {"replace", "1 16 6"},
                             {"swap", "0 1"}, {"move", "0 1"},      {"pack", ""}};

// Such a file made by ImageMagick, of the owner and mode given.
bool makePackable(const std::string& file, const char* owner, const char* mode) {
    int status = 0;
    qxtest::runCommand("convert -size 16x8 xc:red xc:blue xc:lime -depth 8 -compress none " + quote(file) + " && " +
                           quote(kWriter) + " " + quote(kLibrary) + " delete " + quote(file) + " 2 && chown " + owner +
                           " " + quote(file) + " && chmod " + mode + " " + quote(file) + " 2>/dev/null",
                       status);
    return status == 0;
}

std::string bytesOf(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* const kStranger = "setpriv --reuid=4321 --regid=4321 --clear-groups ";

}  // namespace

// Every writer over a file of mode 0600 or 0664 changed by its owner (umask
// 022), over another user's file changed by root, and through a symbolic
// link: the mode and owner stay, the link stays and the file it names takes
// the change. A new name takes the umask's mode.
TEST(TiffReplacedFiles, EveryWriterKeepsTheModeTheOwnerAndTheLink) {
    if (!usable()) GTEST_SKIP() << "setpriv, libtiff tools or ImageMagick missing";
    const std::string folder = folderFor("modes", "755", "65534:65534");
    ASSERT_FALSE(folder.empty());
    struct Case {
        const char* what;
        const char* mode;
        bool asOther;
        bool link;
    } cases[] = {{"0600", "600", true, false},
                 {"0664", "664", true, false},
                 {"root over another's 0640", "640", false, false},
                 {"a link to a 0640 file", "640", true, true}};
    int n = 0;
    for (const Writer& w : kWriters)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.op) + ", " + c.what);
            const std::string file = folder + "/f" + std::to_string(n) + ".tif";
            const std::string link = folder + "/l" + std::to_string(n++) + ".tif";
            ASSERT_TRUE(makeFile(file, c.mode));
            if (c.link) tool("ln -s " + quote(file) + " " + quote(link));
            int status = 0;
            run(kWriter, w.op, c.link ? link : file, w.numbers, c.asOther, status);
            EXPECT_EQ(status, 0);
            EXPECT_GT(pagesOf(file), 0);
            EXPECT_EQ(statOf("%a %u %g", file), std::string(c.mode) + " 65534 65534\n");
            if (c.link) {
                EXPECT_EQ(statOf("%F", link), "symbolic link\n");
                EXPECT_EQ(tool("readlink " + quote(link)), file + "\n");
            }
        }
    for (const char* op : {"new", "append"})
        for (const char* mask : {"022", "027"}) {
            SCOPED_TRACE(std::string(op) + " to a new name, umask " + mask);
            const std::string file = folder + "/new" + std::to_string(n++) + ".tif";
            int status = 0;
            run(kWriter, op, file, "16 7", true, status, "", mask);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(pagesOf(file), 1);
            EXPECT_EQ(statOf("%a", file), std::string(mask) == "022" ? "644\n" : "640\n");
        }
    EXPECT_EQ(tool("ls -A " + quote(folder) + " | grep -v '^[fl][0-9]*\\.tif$\\|^new[0-9]*\\.tif$'"), "");
}

// In a folder the user may write and enter but not list (a drop box), and
// where a store of the folder fails after the rename, the change is in
// place and the call answers that it is.
TEST(TiffReplacedFiles, AChangeInPlaceIsDoneWhereItsFolderCannotBeStored) {
    if (!usable()) GTEST_SKIP() << "setpriv, libtiff tools or ImageMagick missing";
    const std::string box = folderFor("dropbox", "733", "root:root");
    ASSERT_FALSE(box.empty());
    struct Step {
        const char* op;
        const char* numbers;
        int pages;
    } steps[] = {{"new", "16 1", 1}, {"insert", "1 16 2", 2}, {"append", "16 3", 3}, {"swap", "0 1", 3}};
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string("drop box, ") + s.op);
        int status = 0;
        run(kWriter, s.op, box + "/sent.tif", s.numbers, true, status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(pagesOf(box + "/sent.tif"), s.pages);
    }
    const std::string folder = folderFor("unstored", "755", "root:root"), fault = folder + "/fault.hit";
    ASSERT_FALSE(folder.empty());
    int struck = 0;
    for (const char* code : {"EIO", "ENOSPC"})
        for (const Writer& w : kWriters)
            for (int at = 1; at < 10; ++at) {
                SCOPED_TRACE(std::string(code) + ", " + w.op + ", store " + std::to_string(at));
                const std::string file = folder + "/stored.tif";
                ASSERT_TRUE(makeFile(file, "644"));
                if (std::string(w.op) == "append") std::remove(file.c_str());  // to a new name: no append in place
                std::remove(fault.c_str());
                const std::string env = "QX_FAULT_DIR=" + quote(folder) + " QX_FAULT_KIND=foldersync QX_FAULT_AT=" +
                                        std::to_string(at) + " QX_FAULT_ERRNO=" + code +
                                        " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 LD_PRELOAD=" +
                                        quote(std::string(QX_LIBRARY_DIR) + "/libqx_faultshim.so");
                int status = 0;
                run(kWriter, w.op, file, w.numbers, false, status, env);
                if (!std::ifstream(fault).good()) break;  // no store left to fail (in-place writers have none)
                ++struck;
                EXPECT_EQ(status, 0);
                EXPECT_GT(pagesOf(file), 0);
            }
    EXPECT_GE(struck, 10);  // new, append to a new name, insert, replace and swap put a work file in place
}

// A pipe is refused at once by every call, for reading and as a target,
// and stays a pipe.
TEST(TiffReplacedFiles, APipeIsRefusedAtOnceByEveryCall) {
    if (!usable()) GTEST_SKIP() << "setpriv, libtiff tools or ImageMagick missing";
    const std::string folder = folderFor("pipes", "755", "root:root"), pipe = folder + "/pipe.tif";
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    struct Call {
        const char* op;
        const char* numbers;
    } calls[] = {{"info", "1"},     {"read", "1 8"},   {"ddb", "1"},       {"append", "1"},     {"insert", "1 1"},
                 {"replace", "1 1"}, {"swap", "1 2"},   {"move", "2 1"},    {"delete", "1"},     {"pack", ""},
                 {"tags", "1"},     {"readtag", "1 256"}, {"writetag", "1 269 0"}, {"writetagstring", "1 270 x"}};
    for (const Call& c : calls) {
        SCOPED_TRACE(c.op);
        int status = 0;
        const std::string out = run(kCaller, c.op, pipe, c.numbers, false, status);
        EXPECT_NE(WEXITSTATUS(status), 124) << "still waiting after 20 s";
        EXPECT_NE(out.substr(0, 2), "1 ") << out;
        EXPECT_EQ(statOf("%F", pipe), "fifo\n");
    }
    int status = 0;
    run(kWriter, "new", pipe, "16 1", false, status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(statOf("%F", pipe), "fifo\n");
}

// A name too long for the work files beside it (given from its folder, as
// the whole path would pass the longest one) takes short ones in its
// folder: a user's file of such a name is never taken for a leftover.
TEST(TiffReplacedFiles, AUsersShortNamedFileSurvivesAPageOperationBesideIt) {
    if (!usable()) GTEST_SKIP() << "setpriv, libtiff tools or ImageMagick missing";
    const std::string folder = folderFor("short", "755", "65534:65534");
    ASSERT_FALSE(folder.empty());
    const std::string name = std::string(246, 'n') + ".tif", file = folder + "/" + name;
    for (const std::string& mine : {folder + "/~0.wtmp", folder + "/~1.wtmp"}) {
        std::ofstream(mine) << "mine";
        tool("chown 65534:65534 " + quote(mine));  // the user's own, which the user may remove
    }
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.op);
        ASSERT_TRUE(makeFile(file, "644"));
        int status = 0;
        run(kWriter, w.op, name, w.numbers, true, status, "", "022", folder);
        EXPECT_EQ(status, 0);
        for (const std::string& mine : {folder + "/~0.wtmp", folder + "/~1.wtmp"})
            EXPECT_EQ(tool("cat " + quote(mine)), "mine") << mine;
    }
}

// A link that another user put in a sticky folder everyone may write (as
// /tmp) is followed by no writer, whatever it names: root's writes do not
// reach a file only root may read, nor the other user's writes their own
// file, and the link and the file stay byte for byte, with nothing beside
// either, also for the writes that change the file where it lies. A link of
// the writer's own in the same folder is followed.
TEST(TiffReplacedFiles, ALinkAnotherUserPutInASharedFolderIsNeverFollowed) {
    if (!usable()) GTEST_SKIP() << "setpriv, libtiff tools or ImageMagick missing";
    const std::string shared = folderFor("shared", "1777", "root:root");
    const std::string rootOnly = folderFor("rootonly", "700", "root:root"), own = folderFor("own", "755", "65534:65534");
    ASSERT_FALSE(shared.empty() || rootOnly.empty() || own.empty());
    struct Case {
        const char* what;
        bool asOther;        // the writer: the other user, else root
        const char* linker;  // who makes the link: a setpriv prefix, or "" for root
        std::string target;
        const char* owner;
        bool followed;
    } cases[] = {{"root, a link of the other user's", false, kOther, rootOnly + "/precious.tif", "root:root", false},
                 {"the other user, a stranger's link", true, kStranger, own + "/mine.tif", "65534:65534", false},
                 {"root, its own link", false, "", rootOnly + "/precious.tif", "root:root", true},
                 {"the other user, its own link", true, kOther, own + "/mine.tif", "65534:65534", true}};
    // Every writer: those that replace the file, and those that change it
    // where it lies (an append, a delete in place, a tag write).
    std::vector<Writer> writers(std::begin(kReplacers), std::end(kReplacers));
    writers.insert(writers.end(), {{"append", "16 4"}, {"delete", "1"}, {"tag", "1 274 4"}});
    int n = 0;
    for (const Case& c : cases)
        for (const Writer& w : writers) {
            SCOPED_TRACE(std::string(c.what) + ", " + w.op);
            const std::string link = shared + "/out" + std::to_string(n++) + ".tif";
            tool("rm -f " + quote(shared) + "/* " + quote(c.target.substr(0, c.target.rfind('/'))) + "/*");
            ASSERT_TRUE(makePackable(c.target, c.owner, "600"));
            tool(std::string(c.linker) + "ln -s " + quote(c.target) + " " + quote(link));
            const std::string before = bytesOf(c.target), owners = statOf("%U %a", link);
            int status = 0;
            run(kWriter, w.op, link, w.numbers, c.asOther, status);
            EXPECT_EQ(status == 0, c.followed);
            EXPECT_EQ(bytesOf(c.target) == before, !c.followed);
            EXPECT_EQ(statOf("%F %U %a", c.target), "regular file " + std::string(c.asOther ? "nobody" : "root") + " 600\n");
            EXPECT_EQ(tool("readlink " + quote(link)), c.target + "\n");
            EXPECT_EQ(statOf("%U %a", link), owners);
            const size_t slash = c.target.rfind('/');
            EXPECT_EQ(tool("ls -A " + quote(c.target.substr(0, slash))), c.target.substr(slash + 1) + "\n");
            EXPECT_EQ(tool("ls -A " + quote(shared)), link.substr(shared.size() + 1) + "\n");
            std::remove(link.c_str());
        }
}

// A file that its writer may not write (its own or root's, 0444, or its own
// 0464 for the other user) is refused by every writer before any work file
// is made: after two tries it is as it was and nothing stands beside it. An
// unheld read-only work file of the kit's own beside a file is removed by
// the next operation there, and under a umask that takes its owner's bits
// away a work file is still its owner's to write: the operation is done.
TEST(TiffReplacedFiles, AFileItsWriterMayNotWriteIsRefusedWithNothingLeftBesideIt) {
    if (!usable()) GTEST_SKIP() << "setpriv, libtiff tools or ImageMagick missing";
    const std::string folder = folderFor("readonly", "755", "65534:65534");
    ASSERT_FALSE(folder.empty());
    struct Case {
        const char* what;
        bool asOther;
        const char* owner;
        const char* mode;
    } cases[] = {{"the other user's own 0444", true, "65534:65534", "444"},
                 {"root's 0444, for the other user", true, "root:root", "444"},
                 {"the other user's own 0464", true, "65534:65534", "464"},
                 {"root's own 0444", false, "root:root", "444"},
                 {"the other user's 0444, for root", false, "65534:65534", "444"}};
    int n = 0;
    for (const Case& c : cases)
        for (const Writer& w : kReplacers) {
            SCOPED_TRACE(std::string(c.what) + ", " + w.op);
            const std::string file = folder + "/r" + std::to_string(n++) + ".tif";
            tool("rm -f " + quote(folder) + "/*");
            ASSERT_TRUE(makePackable(file, c.owner, c.mode));
            const std::string before = bytesOf(file);
            for (int attempt = 0; attempt < 2; ++attempt) {
                int status = 0;
                run(kWriter, w.op, file, w.numbers, c.asOther, status);
                EXPECT_NE(status, 0);
            }
            EXPECT_EQ(bytesOf(file), before);
            EXPECT_EQ(tool("ls -A " + quote(folder)), file.substr(folder.size() + 1) + "\n");
            std::remove(file.c_str());
        }
    for (bool asOther : {false, true}) {
        SCOPED_TRACE(asOther ? "the other user's leftovers" : "root's leftovers");
        const std::string file = folder + "/left.tif", owner = asOther ? "65534:65534" : "root:root";
        tool("rm -f " + quote(folder) + "/*");
        ASSERT_TRUE(makeFile(file, "644"));
        for (const char* left : {".000.wtmp", ".001.wtmp"}) {
            std::ofstream(file + left) << "half";
            tool("chown " + owner + " " + quote(file + left) + " && chmod 444 " + quote(file + left));
        }
        int status = 0;
        run(kWriter, "insert", file, "1 16 5", asOther, status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(pagesOf(file), 3);
        EXPECT_EQ(tool("ls -A " + quote(folder)), "left.tif\n");
        std::remove(file.c_str());
    }
    for (const Writer& w : kReplacers) {
        SCOPED_TRACE(std::string("umask 0277, ") + w.op);
        const std::string file = folder + "/masked.tif";
        tool("rm -f " + quote(folder) + "/*");
        ASSERT_TRUE(makePackable(file, "65534:65534", "644"));
        int status = 0;
        run(kWriter, w.op, file, w.numbers, true, status, "", "0277");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(statOf("%a", file), "644\n");
        EXPECT_EQ(tool("ls -A " + quote(folder)), "masked.tif\n");
        std::remove(file.c_str());
    }
}

// The writers that put a new file in another's place, as the tables of
// tests/support/replacedaccess.h take them, over a file of three pages.
std::vector<qxtest::ReplacingWriter> accessWriters(const std::string& base) {
    const std::string made = base + "/made.tif";
    std::vector<qxtest::ReplacingWriter> out;
    for (const Writer& w : kReplacers) {
        const std::string op = w.op, numbers = w.numbers;
        if (op == "replace" || op == "move") continue;  // as an insert and a swap
        out.push_back({op, ".tif",
                       [made](const std::string& file) {
                           static bool ready = false;
                           ready = ready || makePackable(made, "0:0", "644");
                           return ready && tool("cp " + quote(made) + " " + quote(file) + " && echo done") == "done\n";
                       },
                       [op, numbers](const std::string& file, const std::string& prefix) {
                           int status = 0;
                           runAs(kWriter, op, file, numbers, prefix, status);
                           return status == 0;
                       }});
    }
    return out;
}

// Where the owner or the group cannot be kept (a file of another user, or
// of a group the writer is not in), every user may do with the new file
// what it could do with the old one and no more, and the writer keeps its
// own: its second write is done too. Root keeps both.
TEST(TiffReplacedFiles, WhereOwnerOrGroupCannotBeKeptNoUserGainsAccess) {
    if (!usable() || !qxtest::canJudgeAccess()) GTEST_SKIP() << "setpriv, ACL tools, unshare or ImageMagick missing";
    const std::string base = folderFor("groups", "755", "65534:65534");
    ASSERT_FALSE(base.empty());
    for (const qxtest::ReplacingWriter& w : accessWriters(base)) qxtest::expectModesKeptForEveryParty(base + "/" + w.what, w);
}

// A replaced file keeps its access list and its user attributes, and a file
// without a list gets none from its folder; where the owner or the group
// cannot be kept the list is made over so that no one gains, and where an
// attribute cannot be taken the change is given up.
TEST(TiffReplacedFiles, AReplacedFileKeepsItsAccessListAndAttributes) {
    if (!usable() || !qxtest::canJudgeAccess()) GTEST_SKIP() << "setpriv, ACL tools, unshare or ImageMagick missing";
    const std::string base = folderFor("lists", "755", "65534:65534");
    ASSERT_FALSE(base.empty());
    for (const qxtest::ReplacingWriter& w : accessWriters(base)) qxtest::expectListsKeptForEveryParty(base + "/" + w.what, w);
}

#endif
