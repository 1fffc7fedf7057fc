// Running the independent tools that judge the tests' output.
#ifndef TESTS_SUPPORT_TOOLS_H
#define TESTS_SUPPORT_TOOLS_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/winhost.h"

namespace qxtest {

// The command's standard output; status receives its exit status (-1 when it
// could not be started).
inline std::string runCommand(const std::string& command, int& status) {
#if defined(_WIN32)
    return runUnixShell(command, status);
#else
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    status = pclose(p);
    return out;
#endif
}

// The command's standard output, its error output discarded.
inline std::string runTool(const std::string& command) {
    int status = 0;
    return runCommand(command + " 2>/dev/null", status);
}

// Whether a program of that name is on the path.
inline bool haveTool(const char* name) { return !runTool(std::string("command -v ") + name).empty(); }

#if defined(QX_PYTHON) && defined(QX_SOURCE_DIR_DEFAULT)
// The tests' Python as a command, with the helpers that the fixture scripts
// share (tests/support/*.py) on its path.
inline std::string fixturePython() {
    const char* env = std::getenv("QX_SOURCE_DIR");
    const std::string source = env && *env ? env : QX_SOURCE_DIR_DEFAULT;
    return "PYTHONPATH='" + source + "/tests/support'${PYTHONPATH:+:$PYTHONPATH} " QX_PYTHON;
}
#endif

}  // namespace qxtest

#endif  // TESTS_SUPPORT_TOOLS_H
