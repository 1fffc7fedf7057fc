// Files as the fault hosts look at them: whole contents, and the names in a
// folder.
#ifndef TESTS_SUPPORT_HOSTFILES_H
#define TESTS_SUPPORT_HOSTFILES_H

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qxtest {

// The file's bytes, or "-" where it cannot be read.
inline std::string bytesOf(const std::string& file) {
    std::ifstream f(file, std::ios::binary);
    return f ? std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()) : std::string("-");
}

inline void putBytes(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The names in folder but "." and "..", in the order the folder gives them.
inline std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

}  // namespace qxtest

#endif  // TESTS_SUPPORT_HOSTFILES_H
