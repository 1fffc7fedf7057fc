// A named pipe for the tests of readers that must never wait on one. A
// reader that still has the pipe open after a few seconds (waiting in its
// open or its read for a writer) is let go: a writer opens the pipe and
// closes it again, so that the reader sees an empty file, and the test can
// ask whether that was needed. Linux only.
#ifndef TESTS_SUPPORT_PIPEWATCH_H
#define TESTS_SUPPORT_PIPEWATCH_H

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qxtest {

class PipeWatch {
public:
    // Makes the pipe (its name must be free) and starts watching it.
    explicit PipeWatch(const std::string& path, std::chrono::milliseconds patience = std::chrono::seconds(3))
        : path_(path), made_(::mkfifo(path.c_str(), 0644) == 0) {
        if (made_) watcher_ = std::thread([this, patience] { watch(patience); });
    }
    ~PipeWatch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (watcher_.joinable()) watcher_.join();
    }
    PipeWatch(const PipeWatch&) = delete;
    PipeWatch& operator=(const PipeWatch&) = delete;

    bool made() const { return made_; }
    // Whether a reader had to be let go.
    bool waited() const { return waited_; }
    // Whether the name is still the pipe.
    bool stillAPipe() const {
        struct stat st {};
        return ::lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    }

private:
    void watch(std::chrono::milliseconds patience) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, patience, [this] { return stop_; })) return;
        while (!stop_) {
            // Opens only while a reader has the pipe open.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                waited_ = true;
                ::close(fd);
            }
            wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_; });
        }
    }

    const std::string path_;
    const bool made_;
    std::atomic<bool> waited_{false};
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread watcher_;
};

}  // namespace qxtest

#endif  // !_WIN32
#endif  // TESTS_SUPPORT_PIPEWATCH_H
