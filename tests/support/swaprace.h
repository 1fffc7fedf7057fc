// Another user who races the kit's looks at a name (Linux): a child process
// under that user's ids that exchanges pairs of names of a folder
// (renameat2 with RENAME_EXCHANGE, one step that never leaves a name
// empty) over and over, its pipe, folder or link with a regular file under
// a leftover's name, until it is stopped. Where the first name of a pair is
// gone (removed by a writer), it puts a new regular file there and goes on.
#ifndef TESTS_SUPPORT_SWAPRACE_H
#define TESTS_SUPPORT_SWAPRACE_H

#if !defined(_WIN32)

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace qxtest {

class NameSwapper {
public:
    NameSwapper() = default;
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;
    ~NameSwapper() { stop(); }

    // Starts exchanging each pair as uid and gid; false where it could not.
    bool start(const std::vector<std::pair<std::string, std::string>>& pairs, uid_t uid, gid_t gid) {
        pairs_ = pairs;
        shared_ = static_cast<volatile long*>(
            ::mmap(nullptr, 3 * sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        if (shared_ == MAP_FAILED) {
            shared_ = nullptr;
            return false;
        }
        shared_[0] = 0;  // stop
        shared_[1] = 0;  // exchanges done
        shared_[2] = 0;  // regular files put where one was gone
        child_ = ::fork();
        if (child_ < 0) return false;
        if (child_ == 0) {
            // Only system calls from here on.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
                ::_exit(2);
            while (!shared_[0]) {
                for (const auto& p : pairs_) {
                    if (::renameat2(AT_FDCWD, p.first.c_str(), AT_FDCWD, p.second.c_str(), RENAME_EXCHANGE) == 0) {
                        shared_[1] = shared_[1] + 1;
                    } else if (errno == ENOENT) {
                        const int fd = ::open(p.first.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
                        if (fd >= 0) {
                            ::close(fd);
                            shared_[2] = shared_[2] + 1;
                        }
                    }
                }
            }
            ::_exit(0);
        }
        return true;
    }

    // Stops the child; the exchanges it made (-1 where it failed to run).
    long stop() {
        if (child_ <= 0) return exchanges_;
        shared_[0] = 1;
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = 0;
        exchanges_ = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? shared_[1] : -1;
        remade_ = shared_[2];
        ::munmap(const_cast<long*>(shared_), 3 * sizeof(long));
        shared_ = nullptr;
        return exchanges_;
    }
    // The regular files it put under a first name that something had removed.
    long remade() const { return remade_; }

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
    volatile long* shared_ = nullptr;
    pid_t child_ = 0;
    long exchanges_ = -1, remade_ = 0;
};

// Runs f() in a child process under uid and gid (no other groups): its exit
// status, f's answer where it ran (0 to 255), -1 where it could not.
template <class F>
int runAs(uid_t uid, gid_t gid, F f) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(255);
        ::_exit(f() & 0xFF);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qxtest

#endif  // !_WIN32

#endif  // TESTS_SUPPORT_SWAPRACE_H
