// The access a replaced file keeps, as two tables that the suites of the
// writers share. Each writer replaces files of the tables' owners, groups,
// modes, access lists and extended attributes, as root and as uid 65534;
// getfacl, getfattr, stat and `test -r`/`test -w` run as each party judge
// the new file: the list and the attributes as they were (or made over for
// a new owner or group as the table says), no party reading or writing what
// it could not, and the writer keeping its own access, so that its second
// write is done too. The writers see a user database of the tables' own,
// bound over the system's in a mount namespace of theirs: uid 1002 a member
// of group 65534, uid 1003 of group 4321, uid 1004 of none but its own, and
// uid 1009 unknown. Linux, run as root.
#ifndef TESTS_SUPPORT_REPLACEDACCESS_H
#define TESTS_SUPPORT_REPLACEDACCESS_H

#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/hostfiles.h"
#include "tests/support/tools.h"

namespace qxtest {

// A writer under test: `make` puts a file of its kind at a path (named with
// `extension`); `write` replaces the file at a path, its program run after
// the prefix given, and says whether it answered that the change was made.
struct ReplacingWriter {
    std::string what;
    std::string extension;
    std::function<bool(const std::string& file)> make;
    std::function<bool(const std::string& file, const std::string& prefix)> write;
};

// The users who judge a file: the writer (uid 65534) first.
struct Party {
    const char* who;
    const char* as;  // a setpriv prefix
};
inline const Party kParties[] = {
    {"65534, the writer", "setpriv --reuid=65534 --regid=65534 --clear-groups "},
    {"1002, in 65534", "setpriv --reuid=1002 --regid=1002 --groups=65534 "},
    {"1003, in 4321", "setpriv --reuid=1003 --regid=1003 --groups=4321 "},
    {"1004, in no group", "setpriv --reuid=1004 --regid=1004 --clear-groups "},
    {"4321", "setpriv --reuid=4321 --regid=4321 --clear-groups "},
    {"1009, unknown, in 65534", "setpriv --reuid=1009 --regid=1009 --groups=65534 "},
    {"1009, unknown, alone", "setpriv --reuid=1009 --regid=1009 --clear-groups "}};

// Where the owner or the group cannot be kept (the writer is uid 65534, in
// group 65534 alone), and the ordinary cases: the mode, owner and group the
// new file gets (stat "%a %u %g").
struct ModeCase {
    const char* what;
    const char* owner;  // of the old file, uid:gid
    const char* mode;
    bool byRoot;  // else by uid 65534
    const char* after;
};
inline const ModeCase kModeCases[] = {
    {"the writer's own 0644", "65534:65534", "644", false, "644 65534 65534"},
    {"0664 of 1002, shared with the writer's group", "1002:65534", "664", false, "664 65534 65534"},
    {"its own 0640 of a foreign group", "65534:4321", "640", false, "600 65534 65534"},
    {"its own 0664 of a foreign group", "65534:4321", "664", false, "644 65534 65534"},
    {"its own 0604 of a foreign group", "65534:4321", "604", false, "600 65534 65534"},
    {"its own 0646 of a foreign group", "65534:4321", "646", false, "644 65534 65534"},
    {"0464 of 1002, written through the group", "1002:65534", "464", false, "644 65534 65534"},
    {"0446 of 1002 and a foreign group", "1002:4321", "446", false, "644 65534 65534"},
    {"0466 of 1002, who is in the new group", "1002:65534", "466", false, "646 65534 65534"},
    {"0466 of 1004, who is not", "1004:65534", "466", false, "664 65534 65534"},
    {"0466 of an unknown user", "1009:65534", "466", false, "644 65534 65534"},
    {"root over 0640 of a foreign group", "65534:4321", "640", true, "640 65534 4321"},
    {"root over 0464 of 1002 and a foreign group", "1002:4321", "464", true, "464 1002 4321"}};

// Access lists and extended attributes: the new file's list (getfacl
// without its header, the entries joined by blanks), or the old one's where
// `list` is null.
struct ListCase {
    const char* what;
    const char* owner;
    const char* mode;
    const char* entries;    // setfacl -m, or ""
    const char* inherited;  // the folder's default list (setfacl -d -m), or ""
    bool note;              // a user.note attribute
    bool byRoot;
    const char* list;
    bool refused;  // the change is given up: the file as it was
};
inline const ListCase kListCases[] = {
    {"a deny entry", "0:0", "644", "u:65534:---", "", false, true, nullptr, false},
    {"a named user's grant under the mask", "0:65534", "640", "u:65534:rw-", "", false, true, nullptr, false},
    {"a user attribute", "0:65534", "644", "", "", true, true, nullptr, false},
    {"no list, in a folder that hands one down", "0:65534", "640", "", "u:4321:rw-", false, true, nullptr, false},
    {"its own, a deny entry", "65534:65534", "644", "u:4321:---", "", false, false, nullptr, false},
    {"its own, a named user's grant under the mask", "65534:65534", "640", "u:4321:rw-", "", false, false, nullptr,
     false},
    {"its own, a user attribute", "65534:65534", "644", "", "", true, false, nullptr, false},
    {"its own, no list, in a folder that hands one down", "65534:65534", "640", "", "u:4321:rw-", false, false,
     nullptr, false},
    {"1002's list with a user attribute, the owner not kept", "1002:65534", "564", "u:1003:rwx,u:4321:---,m::rw-",
     "", true, false, "user::rw- user:1002:r-x user:1003:rw- user:4321:--- group::rw- mask::rwx other::r--", false},
    {"its own list, the group not kept", "65534:4321", "640", "u:1003:rw-,g:1005:r--", "", false, false,
     "user::rw- user:1003:rw- group::--- group:1005:r-- group:4321:r-- mask::rw- other::---", false},
    {"an attribute the writer may not read", "1002:65534", "420", "", "", true, false, nullptr, true}};

inline std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

// The prefix that runs a program with the passwd and group files of the
// folder given bound over the system's, in a mount namespace of its own.
inline std::string withUserFiles(const std::string& folder) {
    return "unshare -m sh -c 'mount --bind \"$0/passwd\" /etc/passwd && mount --bind \"$0/group\" /etc/group && "
           "exec \"$@\"' " +
           shellQuoted(folder) + " ";
}

// The folder of the tables' passwd and group files: the system's entries
// but those of the tables' ids, and the tables' own. Empty where a mount
// namespace of one's own cannot be had.
inline const std::string& userDatabase() {
    static std::string folder;
    static const bool made = [] {
        char tmpl[] = "/tmp/qx_users_XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        folder = tmpl;
        std::atexit([] {
            int status = 0;
            runCommand("rm -rf " + shellQuoted(folder), status);
        });
        const std::string passwd =
            "awk -F: '$3 !~ /^(1002|1003|1004|1009)$/' /etc/passwd && printf "
            "'%s:x:%s::/nonexistent:/usr/sbin/nologin\\n' qxowner 1002:1002 qxmember 1003:1003 qxalone 1004:1004";
        const std::string group =
            "awk -F: -v OFS=: '$3 !~ /^(1002|1003|1004|4321)$/ { if ($3 == 65534) $4 = $4 == \"\" ? \"qxowner\" : "
            "$4 \",qxowner\"; print }' /etc/group && printf '%s\\n' qxowner:x:1002: qxmember:x:1003: qxalone:x:1004: "
            "qxshared:x:4321:qxmember";
        const std::string f = shellQuoted(folder);
        int status = 0;
        const std::string ids = runCommand("chmod 755 " + f + " && (" + passwd + ") > " + f + "/passwd && (" + group +
                                               ") > " + f + "/group && " + withUserFiles(folder) +
                                               "sh -c 'id -G 1002; id -G 1003' 2>/dev/null",
                                           status);
        return status == 0 && ids == "1002 65534\n1003 4321\n";
    }();
    static const std::string none;
    return made ? folder : none;
}

// The prefix that runs a program as root (as "") or as the user of a
// setpriv prefix, with the tables' user database.
inline std::string withUsers(const std::string& as) { return withUserFiles(userDatabase()) + as; }

inline bool canJudgeAccess() {
    return !userDatabase().empty() && haveTool("setpriv") && haveTool("getfacl") && haveTool("setfacl") &&
           haveTool("getfattr") && haveTool("setfattr");
}

// What each party may do with the file: "rw", "r-", "-w" or "--", in the
// parties' order.
inline std::vector<std::string> accessOf(const std::string& file) {
    std::string command;
    for (const Party& p : kParties)
        command += std::string(p.as) +
                   "sh -c 'test -r \"$0\" && printf r || printf -; test -w \"$0\" && echo w || echo -' " +
                   shellQuoted(file) + "; ";
    std::istringstream lines(runTool(command));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
}

// No party may do with the new file what it could not do with the old one,
// and the writer (uid 65534, unless root wrote) does what it did.
inline void expectNoPartyGains(const std::vector<std::string>& before, const std::vector<std::string>& after,
                               bool byRoot) {
    ASSERT_EQ(before.size(), std::size(kParties));
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(kParties[i].who);
        EXPECT_FALSE(before[i][0] == '-' && after[i][0] == 'r') << "may read now";
        EXPECT_FALSE(before[i][1] == '-' && after[i][1] == 'w') << "may write now";
    }
    if (!byRoot) {
        EXPECT_EQ(after[0], before[0]) << "the writer's own access";
    }
}

inline std::string shellOut(const std::string& command) {
    std::string out = runTool(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// A new folder n below base, uid 65534's, with the default list given.
inline std::string caseFolder(const std::string& base, int n) {
    const std::string folder = base + "/" + std::to_string(n);
    shellOut("mkdir -p " + shellQuoted(folder) + " && chown 65534:65534 " + shellQuoted(folder) + " && chmod 755 " +
             shellQuoted(folder));
    return folder;
}

// The access list (getfacl, entries joined by blanks) and the user
// attributes (getfattr) of a file.
inline std::string listOf(const std::string& file) {
    return shellOut("getfacl -n --omit-header " + shellQuoted(file) + " | tr '\\n' ' '");
}
inline std::string attributesOf(const std::string& file) {
    return shellOut("getfattr -d -m '^user\\.' " + shellQuoted(file) + " | grep -v '^# file'");
}

// Every case of the mode table for one writer, in folders below base.
inline void expectModesKeptForEveryParty(const std::string& base, const ReplacingWriter& w) {
    int n = 0;
    for (const ModeCase& c : kModeCases) {
        SCOPED_TRACE(w.what + ", " + c.what);
        const std::string file = caseFolder(base, n++) + "/f" + w.extension;
        ASSERT_TRUE(w.make(file));
        shellOut("chown " + std::string(c.owner) + " " + shellQuoted(file) + " && chmod " + c.mode + " " +
                 shellQuoted(file));
        const std::vector<std::string> before = accessOf(file);
        const std::string as = withUsers(c.byRoot ? "" : kParties[0].as);
        EXPECT_TRUE(w.write(file, as));
        EXPECT_EQ(shellOut("stat -c '%a %u %g' " + shellQuoted(file)), c.after);
        expectNoPartyGains(before, accessOf(file), c.byRoot);
        EXPECT_TRUE(w.write(file, as)) << "the second write";
        EXPECT_EQ(shellOut("stat -c '%a %u %g' " + shellQuoted(file)), c.after) << "after the second write";
    }
}

// Every case of the list table for one writer, in folders below base.
inline void expectListsKeptForEveryParty(const std::string& base, const ReplacingWriter& w) {
    int n = 0;
    for (const ListCase& c : kListCases) {
        SCOPED_TRACE(w.what + ", " + c.what);
        const std::string folder = caseFolder(base, n++), file = folder + "/f" + w.extension;
        ASSERT_TRUE(w.make(file));
        std::string setup =
            "chown " + std::string(c.owner) + " " + shellQuoted(file) + " && chmod " + c.mode + " " + shellQuoted(file);
        if (*c.entries) setup += " && setfacl -m " + std::string(c.entries) + " " + shellQuoted(file);
        if (c.note) setup += " && setfattr -n user.note -v kept " + shellQuoted(file);
        if (*c.inherited) setup += " && setfacl -d -m " + std::string(c.inherited) + " " + shellQuoted(folder);
        int status = 0;
        runCommand(setup, status);
        ASSERT_EQ(status, 0) << setup;
        const std::string list = listOf(file), attributes = attributesOf(file), bytes = bytesOf(file);
        const std::vector<std::string> before = accessOf(file);
        EXPECT_EQ(!w.write(file, withUsers(c.byRoot ? "" : kParties[0].as)), c.refused);
        EXPECT_EQ(listOf(file), c.list ? c.list : list);
        EXPECT_EQ(attributesOf(file), attributes);
        if (c.note) {
            EXPECT_EQ(attributes, "user.note=\"kept\"");
        }
        expectNoPartyGains(before, accessOf(file), c.byRoot || c.refused);
        if (c.refused) {
            EXPECT_EQ(bytesOf(file), bytes);
            EXPECT_EQ(shellOut("ls -A " + shellQuoted(folder)), "f" + w.extension) << "nothing beside it";
        }
    }
}

}  // namespace qxtest

#endif  // !_WIN32

#endif  // TESTS_SUPPORT_REPLACEDACCESS_H
