// What the host tests share: a scratch folder, commands with their exit
// status, and the compiler flags a host built outside the tree needs.
#ifndef TESTS_HOSTS_HOSTTOOLS_H
#define TESTS_HOSTS_HOSTTOOLS_H

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/tools.h"

namespace hosttest {

// A new folder under the temporary folder, removed at the end of its scope.
class ScratchDir {
public:
    ScratchDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qxhosts.XXXXXX";
        if (char* made = mkdtemp(&pattern[0])) path_ = made;
    }
    ~ScratchDir() {
        if (!path_.empty()) qxtest::runTool("rm -rf '" + path_ + "'");
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct Run {
    int status = -1;     // exit status, -1 when the command did not exit normally
    std::string output;  // standard output and standard error together
};

inline Run run(const std::string& command) {
    Run r;
    int raw = 0;
    r.output = qxtest::runCommand("(" + command + ") 2>&1", raw);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

inline std::string quote(const std::string& s) { return "'" + s + "'"; }

inline void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Flags that a host linked to the sanitizer build of the libraries needs too.
inline std::string sanitizerFlags() { return QX_SANITIZED ? " -fsanitize=address,undefined" : ""; }

}  // namespace hosttest

#endif  // TESTS_HOSTS_HOSTTOOLS_H
