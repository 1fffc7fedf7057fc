// Files that QXDCM32's writers replace, as their user made them: the mode,
// the owner and a symbolic link stay, work files and kept files are their
// owner's alone, a finished change in a folder that cannot be listed or
// stored is reported as done, and a pipe is refused at once. No writer
// follows a link that another user put in a folder everyone may write, none
// leaves anything beside a file it may not write, and a file whose group
// cannot be kept opens to no new group. The writers run in the fault host
// (testdata/faulthost.cpp) as an ordinary user where the modes must count;
// pydicom makes files and DCMTK's dcmdump judges them.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dicom/engine/test_host.h"
#include "tests/support/replacedaccess.h"

using namespace hosttest;

#if !defined(_WIN32)

namespace {

const char* const kOther = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

struct Writer {
    const char* what;
    const char* command;  // %s: the target
    const char* done;     // what the host says when the change is made
};
const Writer kWriters[] = {{"commit", "commit %s -", "commit=1 destroy=1"},
                           {"writefiledib", "write %s", "write=1"},
                           {"save over the file read", "reads save %s", "save=1 destroy=1"}};

std::string commandFor(const Writer& w, const std::string& target) {
    char line[1024];
    std::snprintf(line, sizeof line, w.command, ("'" + target + "'").c_str());
    return line;
}

// The fault host run with `args` after the prefix given (a setpriv prefix,
// or "" for root), its work files in `work`, under a time limit (status 124
// when it ran out) and the umask given.
std::string hostAs(const std::string& args, const std::string& work, const std::string& prefix, int& status,
                   const std::string& env = "", const char* umask = "022") {
    return qxtest::runCommand(std::string("cd / && umask ") + umask + " && " + env + " TMPDIR='" + work +
                                  "' timeout 20 " + prefix + QX_FAULTHOST " " + args + " 2>/dev/null",
                              status);
}

// The same as root or as the other user.
std::string host(const std::string& args, const std::string& work, bool asOther, int& status,
                 const std::string& env = "", const char* umask = "022") {
    return hostAs(args, work, asOther ? kOther : "", status, env, umask);
}

std::string tool(const std::string& command) { return qxtest::runTool(command); }
std::string statOf(const std::string& format, const std::string& file) {
    return tool("stat -c '" + format + "' '" + file + "'");
}

bool sound(const std::string& file) {
    int status = 0;
    const std::string errors = qxtest::runCommand("dcmdump -E '" + file + "' 2>&1 >/dev/null", status);
    return status == 0 && errors.empty();
}

// A folder below the scratch folder that the other user may use as given.
std::string folderFor(const std::string& name, const char* mode, const char* owner) {
    const std::string folder = scratch() + "/" + name;
    int status = 0;
    qxtest::runCommand("chmod 755 '" + scratch() + "' && mkdir -p '" + folder + "/work' && chown " + owner + " '" +
                           folder + "' && chown 65534:65534 '" + folder + "/work' && chmod " + mode + " '" + folder +
                           "'",
                       status);
    return status == 0 ? folder : std::string();
}

bool usable() { return dcm().ok && qxtest::haveTool("setpriv") && qxtest::haveTool("dcmdump"); }

const char* const kStranger = "setpriv --reuid=4321 --regid=4321 --clear-groups ";

// The writers that replace a file, and what each answers when it may not.
struct Replacer {
    const char* what;
    const char* command;  // %s: the target
    const char* done;
    const char* refused;
};
const Replacer kReplacers[] = {
    {"commit and destroy", "commit %s -", "commit=1 destroy=1", "commit=-1 destroy=-1"},
    {"writefiledib", "write %s", "write=1", "write=-1"},
    {"save of the file read", "reads save %s", "save=1 destroy=1", "save=-1 destroy=1"},
    {"save after a delete", "reads resave %s", "left=1 save=1 destroy=1", "left=1 save=-1 destroy=1"},
    {"save after a replace", "reads replace %s", "replace=1 save=1 destroy=1", "replace=1 save=-1 destroy=1"}};

std::string commandFor(const Replacer& r, const std::string& target) {
    char line[1024];
    std::snprintf(line, sizeof line, r.command, ("'" + target + "'").c_str());
    return line;
}

// A file of two frames made by pydicom, copied where a case wants it with
// the owner and mode given.
bool copyOfTwoFrames(const std::string& file, const char* owner, const char* mode) {
    static std::string made;
    int status = 0;
    if (made.empty()) {
        const std::string name = scratch() + "/two.dcm";
        fixture("make " + name + " rows=40 cols=30 frames=2", status);
        if (status != 0) return false;
        made = name;
    }
    qxtest::runCommand("cp '" + made + "' '" + file + "' && chown " + owner + " '" + file + "' && chmod " + mode +
                           " '" + file + "'",
                       status);
    return status == 0;
}

std::string bytesOf(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a folder, one a line.
std::string namesIn(const std::string& folder) { return tool("ls -A '" + folder + "'"); }

}  // namespace

// Every writer over a file of mode 0600 or 0664, changed by its owner (umask
// 022), over one of another user changed by root, and through a symbolic
// link: the mode and owner stay, the link stays and the file it names takes
// the change. A new name takes the umask's mode.
TEST(HostReplaced, EveryWriterKeepsTheModeTheOwnerAndTheLink) {
    if (!usable()) GTEST_SKIP() << "setpriv or DCMTK missing";
    const std::string folder = folderFor("modes", "755", "65534:65534"), work = folder + "/work";
    ASSERT_FALSE(folder.empty());
    struct Case {
        const char* what;
        const char* mode;
        bool asOther;  // else root changes the other user's file
        bool link;     // the writer is given a link to the file
    } cases[] = {{"0600", "600", true, false},         {"0664", "664", true, false},
                 {"root over another's 0640", "640", false, false}, {"a link to a 0640 file", "640", true, true}};
    int n = 0;
    for (const Writer& w : kWriters)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.what) + ", " + c.what);
            const std::string file = folder + "/f" + std::to_string(n) + ".dcm", link = folder + "/l" + std::to_string(n++);
            int status = 0;
            host("commit '" + file + "' -", work, true, status);
            ASSERT_TRUE(sound(file));
            tool("chmod " + std::string(c.mode) + " '" + file + "'");
            if (c.link) tool("ln -s '" + file + "' '" + link + "'");
            const std::string out = host(commandFor(w, c.link ? link : file), work, c.asOther, status);
            EXPECT_NE(out.find(w.done), std::string::npos) << out;
            EXPECT_TRUE(sound(file));
            EXPECT_EQ(statOf("%a %u %g", file), std::string(c.mode) + " 65534 65534\n");
            if (c.link) {
                EXPECT_EQ(statOf("%F", link), "symbolic link\n");
                EXPECT_EQ(tool("readlink '" + link + "'"), file + "\n");
            }
        }
    // A new name: the mode a plain create gives under the umask.
    for (const Writer& w : kWriters) {
        if (std::string(w.command).find("reads") == 0) continue;  // reads an existing file
        for (const char* mask : {"022", "027"}) {
            SCOPED_TRACE(std::string(w.what) + ", umask " + mask);
            const std::string file = folder + "/new" + std::to_string(n++) + ".dcm";
            int status = 0;
            const std::string out = host(commandFor(w, file), work, true, status, "", mask);
            EXPECT_NE(out.find(w.done), std::string::npos) << out;
            EXPECT_TRUE(sound(file));
            EXPECT_EQ(statOf("%a", file), std::string(mask) == "022" ? "644\n" : "640\n");
        }
    }
    EXPECT_EQ(tool("ls -A '" + work + "'"), "");
}

// The work file while a handle is saved, and the one kept for its user after
// a failed commit, are their owner's alone; a user's unheld files of the work
// files' names stay where they are.
TEST(HostReplaced, WorkFilesAndKeptFilesAreTheOwnersAlone) {
    ASSERT_TRUE(dcm().ok);
    const std::string work = scratch() + "/private";
    ASSERT_TRUE(useTempFolder(work));
    std::ofstream(work + "/QXDCMWRK.000") << "mine";
    HGLOBAL h = dcm().handlecreate_file((scratch() + "/no/such/folder/x.dcm").c_str());
    ASSERT_NE(h, HGLOBAL(0));
    HGLOBAL dib = makeDib(12, 8, 8, [](int x, int y) { return x + y; });
    ASSERT_EQ(dcm().handlewritedib(h, dib, 0), 1);
    GlobalFree(dib);
    ASSERT_EQ(dcm().saveframes(h), 1);
    EXPECT_EQ(qxtest::runTool("stat -c %a " + work + "/QXDCMWRK.001"), "600\n");
    EXPECT_EQ(dcm().handledestroy(h), -1);
    EXPECT_EQ(qxtest::runTool("stat -c %a " + work + "/QXDCMWRK.001.dcm"), "600\n");
    EXPECT_EQ(readAll(work + "/QXDCMWRK.000").size(), 4u);
    useTempFolder("");
}

// In a folder the user may write and enter but not list (a drop box), and
// where the folder's store fails after the rename, the change is in place
// and the call answers that it is.
TEST(HostReplaced, AChangeInPlaceIsDoneWhereItsFolderCannotBeStored) {
    if (!usable()) GTEST_SKIP() << "setpriv or DCMTK missing";
    const std::string box = folderFor("dropbox", "733", "root:root"), work = box + "/work";
    ASSERT_FALSE(box.empty());
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(std::string("drop box, ") + w.what);
        // Each writer on the file that the one before made (the first makes it).
        const std::string file = box + "/sent.dcm";
        int status = 0;
        const std::string out = host(commandFor(w, file), work, true, status);
        EXPECT_NE(out.find(w.done), std::string::npos) << out;
        EXPECT_TRUE(sound(file));
    }
    const std::string folder = folderFor("unstored", "755", "root:root"), fault = folder + "/fault.hit";
    ASSERT_FALSE(folder.empty());
    for (const char* code : {"EIO", "ENOSPC"})
        for (const Writer& w : kWriters)
            for (int at = 1; at < 10; ++at) {
                SCOPED_TRACE(std::string(code) + ", " + w.what + ", store " + std::to_string(at));
                const std::string file = folder + "/stored.dcm";
                std::remove(fault.c_str());
                int status = 0;
                const std::string env = "QX_FAULT_DIR='" + folder + "' QX_FAULT_KIND=foldersync QX_FAULT_AT=" +
                                        std::to_string(at) + " QX_FAULT_ERRNO=" + code + " LD_PRELOAD='" QX_FAULTSHIM
                                        "' ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";
                const std::string out = host(commandFor(w, file), folder + "/work", false, status, env);
                if (!std::ifstream(fault).good()) {
                    EXPECT_GT(at, 1) << "no folder store to fail";
                    break;
                }
                EXPECT_NE(out.find(w.done), std::string::npos) << out;
                EXPECT_TRUE(sound(file));
            }
}

// A pipe, as a target of every writer and as a file to read, is refused at
// once and stays a pipe.
TEST(HostReplaced, APipeIsRefusedAtOnceAndStays) {
    if (!usable()) GTEST_SKIP() << "setpriv or DCMTK missing";
    const std::string folder = folderFor("pipes", "755", "65534:65534"), pipe = folder + "/pipe.dcm";
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    struct Use {
        const char* what;
        std::string args, refused;
    } uses[] = {{"commit", "commit '" + pipe + "' -", "commit=-1"},
                {"writefiledib", "write '" + pipe + "'", "write=-1"},
                {"read", "open '" + pipe + "'", "open=-1 read=-1"}};
    for (const Use& u : uses) {
        SCOPED_TRACE(u.what);
        int status = 0;
        const std::string out = host(u.args, folder + "/work", false, status);
        EXPECT_NE(WEXITSTATUS(status), 124) << "still waiting after 20 s";
        EXPECT_NE(out.find(u.refused), std::string::npos) << out;
        EXPECT_EQ(statOf("%F", pipe), "fifo\n");
    }
}

// A link that another user put in a sticky folder everyone may write (as
// /tmp) is followed by no writer, whatever it names: root's writes do not
// reach a file only root may read, nor the other user's writes their own
// file; the link and the file stay byte for byte, with nothing beside
// either. A link of the writer's own in the same folder is followed.
TEST(HostReplaced, ALinkAnotherUserPutInASharedFolderIsNeverFollowed) {
    if (!usable() || !havePydicom()) GTEST_SKIP() << "setpriv, DCMTK or pydicom missing";
    const std::string shared = folderFor("shared", "1777", "root:root");
    const std::string rootOnly = folderFor("rootonly", "700", "root:root"), own = folderFor("own", "755", "65534:65534");
    ASSERT_FALSE(shared.empty() || rootOnly.empty() || own.empty());
    struct Case {
        const char* what;
        bool asOther;
        const char* linker;  // who makes the link: a setpriv prefix, or "" for root
        std::string target;
        const char* owner;
        bool followed;
    } cases[] = {{"root, a link of the other user's", false, kOther, rootOnly + "/precious.dcm", "root:root", false},
                 {"the other user, a stranger's link", true, kStranger, own + "/mine.dcm", "65534:65534", false},
                 {"root, its own link", false, "", rootOnly + "/precious.dcm", "root:root", true},
                 {"the other user, its own link", true, kOther, own + "/mine.dcm", "65534:65534", true}};
    int n = 0;
    for (const Case& c : cases)
        for (const Replacer& r : kReplacers) {
            SCOPED_TRACE(std::string(c.what) + ", " + r.what);
            const std::string link = shared + "/out" + std::to_string(n++) + ".dcm";
            tool("rm -f '" + shared + "'/* '" + shared + "'/work/* '" + c.target.substr(0, c.target.rfind('/')) + "'/*");
            ASSERT_TRUE(copyOfTwoFrames(c.target, c.owner, "600"));
            tool(std::string(c.linker) + "ln -s '" + c.target + "' '" + link + "'");
            const std::string before = bytesOf(c.target), owners = statOf("%U %a", link);
            int status = 0;
            const std::string out = host(commandFor(r, link), shared + "/work", c.asOther, status);
            EXPECT_NE(out.find(c.followed ? r.done : r.refused), std::string::npos) << out;
            EXPECT_EQ(bytesOf(c.target) == before, !c.followed);
            EXPECT_TRUE(sound(c.target));
            EXPECT_EQ(tool("readlink '" + link + "'"), c.target + "\n");
            EXPECT_EQ(statOf("%U %a", link), owners);
            const size_t slash = c.target.rfind('/');
            EXPECT_EQ(namesIn(c.target.substr(0, slash)), c.target.substr(slash + 1) + "\nwork\n");
            EXPECT_EQ(namesIn(shared), link.substr(shared.size() + 1) + "\nwork\n");
            std::remove(link.c_str());
        }
}

// A file that its writer may not write (its own or root's, 0444, or its own
// 0464 for the other user) is refused by every writer before any work file
// is made beside it: after two tries it is as it was and nothing stands
// beside it. An unheld read-only sibling of the kit's own beside a target is
// removed by the next commit there, and under a umask that takes its
// owner's bits away a work file is still its owner's to write: the writes
// are done and leave nothing behind.
TEST(HostReplaced, AFileItsWriterMayNotWriteIsRefusedWithNothingLeftBesideIt) {
    if (!usable() || !havePydicom()) GTEST_SKIP() << "setpriv, DCMTK or pydicom missing";
    const std::string folder = folderFor("readonly", "755", "65534:65534"), work = folder + "/work";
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
        for (const Replacer& r : kReplacers) {
            SCOPED_TRACE(std::string(c.what) + ", " + r.what);
            const std::string name = "r" + std::to_string(n++) + ".dcm", file = folder + "/" + name;
            // A commit refused at destruction keeps its frames for its user
            // in the temporary folder, named in its message.
            tool("rm -f '" + folder + "'/* '" + work + "'/*");
            ASSERT_TRUE(copyOfTwoFrames(file, c.owner, c.mode));
            const std::string before = bytesOf(file);
            for (int attempt = 0; attempt < 2; ++attempt) {
                int status = 0;
                const std::string out = host(commandFor(r, file), work, c.asOther, status);
                EXPECT_NE(out.find(r.refused), std::string::npos) << out;
            }
            EXPECT_EQ(bytesOf(file), before);
            EXPECT_EQ(namesIn(folder), name + "\nwork\n");
        }
    for (bool asOther : {false, true}) {
        SCOPED_TRACE(asOther ? "the other user's leftovers" : "root's leftovers");
        const std::string file = folder + "/left.dcm", owner = asOther ? "65534:65534" : "root:root";
        tool("rm -f '" + folder + "'/* '" + work + "'/*");
        ASSERT_TRUE(copyOfTwoFrames(file, owner.c_str(), "644"));
        for (const char* left : {".qx000", ".qx001"}) {
            std::ofstream(file + left) << "half";
            tool("chown " + owner + " '" + file + left + "' && chmod 444 '" + file + left + "'");
        }
        int status = 0;
        const std::string out = host("commit '" + file + "' -", work, asOther, status);
        EXPECT_NE(out.find("commit=1 destroy=1"), std::string::npos) << out;
        EXPECT_TRUE(sound(file));
        EXPECT_EQ(namesIn(folder), "left.dcm\nwork\n");
        std::remove(file.c_str());
    }
    for (const Replacer& r : kReplacers) {
        SCOPED_TRACE(std::string("umask 0277, ") + r.what);
        const std::string file = folder + "/masked.dcm";
        tool("rm -f '" + folder + "'/* '" + work + "'/*");
        ASSERT_TRUE(copyOfTwoFrames(file, "65534:65534", "644"));
        int status = 0;
        const std::string out = host(commandFor(r, file), work, true, status, "", "0277");
        EXPECT_NE(out.find(r.done), std::string::npos) << out;
        EXPECT_TRUE(sound(file));
        EXPECT_EQ(statOf("%a", file), "644\n");
        EXPECT_EQ(namesIn(folder), "masked.dcm\nwork\n");
        EXPECT_EQ(namesIn(work), "");
        std::remove(file.c_str());
    }
}

// The writers that put a new file in another's place, as the tables of
// tests/support/replacedaccess.h take them, their work files in `work`.
std::vector<qxtest::ReplacingWriter> accessWriters(const std::string& work) {
    const Replacer writers[] = {{"writefiledib", "write %s", "write=1", ""},
                                {"commit", "commit %s -", "commit=1 destroy=1", ""},
                                {"handledestroy", "destroy %s", "save=1 destroy=1", ""},
                                {"save of the file read", "reads save %s", "save=1 destroy=1", ""}};
    std::vector<qxtest::ReplacingWriter> out;
    for (const Replacer& r : writers)
        out.push_back({r.what, ".dcm", [](const std::string& file) { return copyOfTwoFrames(file, "0:0", "644"); },
                       [r, work](const std::string& file, const std::string& prefix) {
                           int status = 0;
                           return hostAs(commandFor(r, file), work, prefix, status).find(r.done) != std::string::npos &&
                                  sound(file);
                       }});
    return out;
}

// Where the owner or the group cannot be kept (a file of another user, or
// of a group the writer is not in), every user may do with the new file
// what it could do with the old one and no more, and the writer keeps its
// own: its second write is done too. Root keeps both.
TEST(HostReplaced, WhereOwnerOrGroupCannotBeKeptNoUserGainsAccess) {
    if (!usable() || !havePydicom() || !qxtest::canJudgeAccess())
        GTEST_SKIP() << "setpriv, DCMTK, pydicom, ACL tools or unshare missing";
    const std::string base = folderFor("groups", "755", "65534:65534");
    ASSERT_FALSE(base.empty());
    for (const qxtest::ReplacingWriter& w : accessWriters(base + "/work"))
        qxtest::expectModesKeptForEveryParty(base + "/" + w.what, w);
}

// A replaced file keeps its access list and its user attributes, and a file
// without a list gets none from its folder; where the owner or the group
// cannot be kept the list is made over so that no one gains, and where an
// attribute cannot be taken the change is given up.
TEST(HostReplaced, AReplacedFileKeepsItsAccessListAndAttributes) {
    if (!usable() || !havePydicom() || !qxtest::canJudgeAccess())
        GTEST_SKIP() << "setpriv, DCMTK, pydicom, ACL tools or unshare missing";
    const std::string base = folderFor("lists", "755", "65534:65534");
    ASSERT_FALSE(base.empty());
    for (const qxtest::ReplacingWriter& w : accessWriters(base + "/work"))
        qxtest::expectListsKeptForEveryParty(base + "/" + w.what, w);
}

#endif
