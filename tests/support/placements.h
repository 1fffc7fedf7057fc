// Test helper: the renames and links by which a host process puts files in
// place, traced with strace, each with whether the file's data were stored
// (fsync) before it and its folder after. Linux only.
#ifndef TESTS_SUPPORT_PLACEMENTS_H
#define TESTS_SUPPORT_PLACEMENTS_H

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/tools.h"

namespace qxtest {

struct Placement {
    std::string line;          // as strace shows it
    std::string from, to;      // the names
    bool link = false;         // a second name, not a rename
    bool storedBefore = false; // the file flushed under its name since the last placement
    bool folderAfter = false;  // the folder flushed right after
};

inline bool tracedCallIs(const std::string& line, const char* call) {
    const size_t at = line.find(call);
    return at != std::string::npos && (at == 0 || line[at - 1] == ' ');
}

// The quoted strings of a traced call.
inline std::vector<std::string> tracedNames(const std::string& line) {
    std::vector<std::string> out;
    for (size_t a = line.find('"'); a != std::string::npos; a = line.find('"', a + 1)) {
        const size_t b = line.find('"', a + 1);
        if (b == std::string::npos) break;
        out.push_back(line.substr(a + 1, b - a - 1));
        a = b;
    }
    return out;
}

inline std::string folderOfName(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : name.substr(0, slash);
}

// Runs the command under strace and gives its successful renames and links of
// names that hold `below`. A rename of a name just made by a link counts as
// stored when the link's file was; a link's folder counts as stored when the
// rename of its name that follows stores it. A rename of a name that a
// rename just made is one placement from the first name to the last, stored
// where the file was stored before either.
inline std::vector<Placement> tracedPlacements(const std::string& command, const std::string& below,
                                               const std::string& traceFile) {
    int status = 0;
    runCommand("strace -f -y -qq -e trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat -o '" + traceFile +
                   "' " + command + " >/dev/null 2>&1",
               status);
    std::vector<std::string> lines;
    std::ifstream in(traceFile);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<Placement> out;
    std::vector<std::string> storedSince;  // the files flushed since the last placement
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (tracedCallIs(l, "fsync(") || tracedCallIs(l, "fdatasync(")) {
            const size_t a = l.find('<'), b = l.find('>');
            if (l.find("= 0") != std::string::npos && a != std::string::npos && b > a)
                storedSince.push_back(l.substr(a + 1, b - a - 1));
            continue;
        }
        const bool isLink = tracedCallIs(l, "link(") || tracedCallIs(l, "linkat(");
        const bool isRename = tracedCallIs(l, "rename(") || tracedCallIs(l, "renameat(") || tracedCallIs(l, "renameat2(");
        if ((!isLink && !isRename) || l.find(") = 0") == std::string::npos) continue;
        const std::vector<std::string> names = tracedNames(l);
        if (names.size() < 2 || l.find(below) == std::string::npos) {
            storedSince.clear();
            continue;
        }
        Placement p;
        p.line = l;
        p.from = names[0];
        p.to = names[1];
        p.link = isLink;
        bool flushed = false;
        for (const std::string& f : storedSince) flushed = flushed || f == p.from;
        p.storedBefore = flushed || (!out.empty() && out.back().link && out.back().to == p.from && out.back().storedBefore);
        if (i + 1 < lines.size()) {
            const std::string& next = lines[i + 1];
            p.folderAfter = tracedCallIs(next, "fsync(") && next.find("<" + folderOfName(p.to) + ">") != std::string::npos;
        }
        if (!isLink && !out.empty() && out.back().link && out.back().to == p.from) out.back().folderAfter = p.folderAfter;
        if (!isLink && !out.empty() && !out.back().link && out.back().to == p.from) {
            p.from = out.back().from;
            p.storedBefore = p.storedBefore || out.back().storedBefore;
            out.pop_back();
        }
        out.push_back(p);
        storedSince.clear();
    }
    return out;
}

}  // namespace qxtest

#endif  // TESTS_SUPPORT_PLACEMENTS_H
