// What another user puts under the name of one of the kit's leftovers in a
// folder everyone may write (a link to the caller's file, a link to a pipe,
// a pipe, a folder), and a watch that tells whether anything opened or
// changed what was planted or what a link leads to (Linux: the users are
// set with setpriv, the watch is the kernel's, inotify, whose events are
// queued as they happen and read once the writer has ended); and the
// folders for such tests, on both builds.
#ifndef TESTS_SUPPORT_PLANTED_H
#define TESTS_SUPPORT_PLANTED_H

#include <string>
#include <vector>

#include "tests/support/tools.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qxtest {

// A word of a shell command, whatever it holds.
inline std::string shellWord(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A Unix path as the layer and the libraries take it here: on drive Z: under
// Wine.
inline std::string systemPath(const std::string& path) {
#if defined(_WIN32)
    return windowsPath(path);
#else
    return path;
#endif
}

// A fresh folder of the Unix temporary folder for one test, made and removed
// by the Unix tools (Wine would remove the file a link names, not the link);
// empty where it cannot be made.
inline std::string scratchFolder(const std::string& name) {
#if defined(_WIN32)
    const std::string folder = unixTempFolder() + "/qxtest-" + std::to_string(GetCurrentProcessId()) + "-" + name;
#else
    const std::string folder = "${TMPDIR:-/tmp}/qxtest-" + std::to_string(::getpid()) + "-" + name;
#endif
    return runTool("d=\"" + folder + "\" && rm -rf \"$d\" && mkdir -p \"$d\" && printf %s \"$d\"");
}

// The id of a process that has ended: a child of this one, waited for.
inline unsigned long endedProcess() {
#if defined(_WIN32)
    char self[MAX_PATH];
    if (!GetModuleFileNameA(nullptr, self, sizeof self)) return 0;
    std::string line = std::string("\"") + self + "\" --gtest_list_tests";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0;
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
#else
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return static_cast<unsigned long>(pid);
#endif
}

#if !defined(_WIN32)

// The user that plants, and the one that writes.
constexpr const char* kPlanter = "setpriv --reuid=4242 --regid=4242 --clear-groups ";
constexpr const char* kCaller = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// What is planted under a leftover's name.
enum class Plant { linkToFile, linkToPipe, pipe, folder };
struct PlantCase {
    const char* what;
    Plant plant;
};
constexpr PlantCase kPlants[] = {{"another user's link to the caller's file", Plant::linkToFile},
                                 {"another user's link to a pipe", Plant::linkToPipe},
                                 {"a pipe", Plant::pipe},
                                 {"a folder", Plant::folder}};

// What a watch sees by default: any open, change, change of status (mode,
// owner), close after writing, removal or move of what a path names; and
// the opens and changes alone.
constexpr uint32_t kChangeEvents = IN_OPEN | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kOpenEvents = IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE;

// Events of the kernel's file watch on paths, not following a link.
class ChangeWatch {
public:
    explicit ChangeWatch(uint32_t events = kChangeEvents)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), events_(events) {}
    ~ChangeWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    bool watch(const std::string& path) {
        const int wd = fd_ < 0 ? -1 : ::inotify_add_watch(fd_, path.c_str(), events_ | IN_DONT_FOLLOW);
        if (wd < 0) return false;
        paths_.resize(static_cast<size_t>(wd) + 1);
        paths_[static_cast<size_t>(wd)] = path;
        return true;
    }
    // The events queued so far, one "path: open, attrib..." a line; empty
    // where nothing was touched.
    std::string events() {
        std::string out;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                const size_t wd = static_cast<size_t>(e->wd);
                if (e->mask & IN_IGNORED) continue;
                out += (wd < paths_.size() ? paths_[wd] : std::string("?")) + ":";
                const std::pair<uint32_t, const char*> names[] = {
                    {IN_OPEN, " open"},           {IN_MODIFY, " modify"},      {IN_ATTRIB, " attrib"},
                    {IN_CLOSE_WRITE, " written"}, {IN_DELETE_SELF, " removed"}, {IN_MOVE_SELF, " moved"}};
                for (const auto& name : names)
                    if (e->mask & name.first) out += name.second;
                out += "\n";
            }
        }
        return out;
    }

private:
    int fd_;
    uint32_t events_;
    std::vector<std::string> paths_;
};

// The fixture of one case: a shared folder (root's, 1777) for the writer's
// files, and beside it the caller's own folder with the 0444 file `keep`
// and the pipe `pipe` that the links lead to.
struct PlantedFolder {
    std::string shared, own, keep, pipe;
    static constexpr const char* kKept = "the caller's own bytes\n";

    // What the watch looks for (kChangeEvents, or kOpenEvents where the
    // planted objects move).
    explicit PlantedFolder(uint32_t events = kChangeEvents) : watch_(events) {}

    // Made anew below `base`; false where a step failed.
    bool make(const std::string& base) {
        shared = base + "/shared";
        own = base + "/own";
        keep = own + "/keep.txt";
        pipe = own + "/pipe";
        int status = 0;
        runCommand("rm -rf " + shellWord(shared) + " " + shellWord(own) + " && mkdir -p " + shellWord(shared) + " " +
                       shellWord(own) + " && chmod 755 " + shellWord(base) + " && chmod 1777 " + shellWord(shared) +
                       " && printf '%s' " + shellWord(kKept) + " > " + shellWord(keep) + " && mkfifo " +
                       shellWord(pipe) + " && chown -R 65534:65534 " + shellWord(own) + " && chmod 444 " +
                       shellWord(keep),
                   status);
        return status == 0;
    }
    // Plants `what` under each of names (in shared) as the planter, and
    // watches the file and the pipe that the links lead to and what was
    // planted; false where a step failed.
    bool plant(Plant what, const std::vector<std::string>& names) {
        names_ = names;
        for (const std::string& name : names) {
            std::string command;
            switch (what) {
                case Plant::linkToFile: command = "ln -s " + shellWord(keep) + " " + shellWord(name); break;
                case Plant::linkToPipe: command = "ln -s " + shellWord(pipe) + " " + shellWord(name); break;
                case Plant::pipe: command = "mkfifo -m 666 " + shellWord(name); break;
                case Plant::folder: command = "mkdir -m 777 " + shellWord(name); break;
            }
            int status = 0;
            runCommand(std::string(kPlanter) + "sh -c " + shellWord(command), status);
            if (status != 0) return false;
            kinds_.push_back(kindOf(name));
            if ((what == Plant::pipe || what == Plant::folder) && !watch_.watch(name)) return false;
        }
        return watch_.watch(keep) && watch_.watch(pipe);
    }
    // What became of it all since plant(): the watch's events, the kept
    // file's mode, owner and bytes, and each planted name, where they
    // changed; empty where nothing was opened or changed.
    std::string changes() {
        std::string out = touched();
        for (size_t i = 0; i < names_.size(); ++i) {
            const std::string now = kindOf(names_[i]);
            if (now != kinds_[i]) out += names_[i] + " is now " + now;
        }
        return out;
    }

    // The watch's events since plant() and the kept file's mode, owner and
    // bytes where they changed; empty where nothing was opened or changed.
    std::string touched() {
        std::string out = watch_.events();
        const std::string kept = runTool("stat -c '%a %u' " + shellWord(keep) + " && cat " + shellWord(keep));
        if (kept != std::string("444 65534\n") + kKept) out += keep + " is now " + kept + "\n";
        return out;
    }

private:
    // What the name is ("symbolic link '...' -> '...'", "fifo", "directory"), and its owner.
    static std::string kindOf(const std::string& name) { return runTool("stat -c '%F %N %u' " + shellWord(name)); }

    std::vector<std::string> names_, kinds_;
    ChangeWatch watch_;
};

#endif  // !_WIN32

}  // namespace qxtest

#endif  // TESTS_SUPPORT_PLANTED_H
