// Running the independent tools that judge the attribute tests' output.
#ifndef DICOM_ATTRIBUTES_TEST_COMMANDS_H
#define DICOM_ATTRIBUTES_TEST_COMMANDS_H

#include <cstdio>
#include <string>

namespace streamtest {

// The command's standard output; status receives its exit status (-1 when it
// could not be started).
inline std::string runCommand(const std::string& command, int& status) {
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
}

}  // namespace streamtest

#endif  // DICOM_ATTRIBUTES_TEST_COMMANDS_H
