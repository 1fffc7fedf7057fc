// What a Windows test program under Wine needs to share files and tools with
// the Unix side: Unix paths in Windows form, the Unix temporary folder, Unix
// programs started through a bridge.
#ifndef TESTS_SUPPORT_WINHOST_H
#define TESTS_SUPPORT_WINHOST_H

#if defined(_WIN32)

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace qxtest {

// A Unix absolute path as Wine's drive Z: shows it ("/tmp/a" is "Z:\tmp\a");
// any other path with backslashes.
inline std::string windowsPath(const std::string& path) {
    std::string out = !path.empty() && path[0] == '/' ? "Z:" + path : path;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// The Unix form of a path on drive Z: (the inverse of windowsPath); other paths unchanged.
inline std::string unixPath(const std::string& path) {
    if (path.size() < 2 || (path[0] != 'Z' && path[0] != 'z') || path[1] != ':') return path;
    std::string out = path.substr(2);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out.empty() ? "/" : out;
}

// The Unix temporary folder, which the Unix tools and the Windows program both reach.
inline std::string unixTempFolder() {
    const char* t = std::getenv("TMPDIR");
    return t && t[0] == '/' ? t : "/tmp";
}

// A new folder of this process for the files of the Unix shell, removed at
// its end; "" when none can be made. Its own folder keeps the lookups of
// files that do not exist yet cheap: Wine looks for another case of such a
// name through the whole folder, and the temporary folder may be large.
inline const std::string& shellFolder() {
    // Never destroyed: the exit handler that removes the folder still reads it.
    static const std::string& folder = *new std::string([] {
        for (unsigned n = 0; n < 10000; ++n) {
            const std::string d =
                unixTempFolder() + "/qxsh-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n);
            if (CreateDirectoryA(windowsPath(d).c_str(), nullptr)) {
                std::atexit([] { RemoveDirectoryA(windowsPath(shellFolder()).c_str()); });
                return d;
            }
            if (GetLastError() != ERROR_ALREADY_EXISTS) break;  // process ids come again under Wine
        }
        return std::string();
    }());
    return folder;
}

// The shell command run by /bin/sh on the Unix side, through the program that
// QX_UNIX_SHELL names (a link ending in .exe to /bin/sh). Wine starts such a
// Unix program with neither a process handle to wait on nor a pipe for its
// output: the script writes the output to files and its exit status last,
// under a name that appears only once the status is complete. The output is
// returned, the error output copied to this program's; status receives the
// exit status as a wait status (the code times 256), -1 when nothing started.
inline std::string runUnixShell(const std::string& command, int& status) {
    status = -1;
#ifndef QX_UNIX_SHELL
    (void)command;
    return std::string();
#else
    static unsigned serial = 0;
    if (shellFolder().empty()) {
        std::fprintf(stderr, "no folder for the Unix shell's files in %s\n", unixTempFolder().c_str());
        return std::string();
    }
    const std::string base = shellFolder() + "/" + std::to_string(serial++);
    char cwd[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, cwd);
    auto quoted = [](const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    {
        std::ofstream script(windowsPath(base + ".sh"), std::ios::binary);
        script << "cd " << quoted(unixPath(cwd)) << " 2>/dev/null\n(\n"
               << command << "\n) >" << quoted(base + ".out") << " 2>" << quoted(base + ".err")
               << " </dev/null\necho $? >" << quoted(base + ".part") << "\nmv -f " << quoted(base + ".part") << " "
               << quoted(base + ".rc") << "\n";
        if (!script) return std::string();
    }
    std::string line = "\"" + windowsPath(QX_UNIX_SHELL) + "\" " + base + ".sh";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "cannot start the Unix shell %s (error %lu)\n", QX_UNIX_SHELL, GetLastError());
        DeleteFileA(windowsPath(base + ".sh").c_str());
        return std::string();
    }
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
    // The command may run for long (ctest's timeout ends a test that hangs);
    // half an hour without a status means the shell never ran.
    const std::string rc = windowsPath(base + ".rc");
    for (DWORD waited = 0; GetFileAttributesA(rc.c_str()) == INVALID_FILE_ATTRIBUTES; waited += 2) {
        if (waited > 1800000) return std::string();
        Sleep(2);
    }
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string out = slurp(windowsPath(base + ".out"));
    const std::string err = slurp(windowsPath(base + ".err"));
    if (!err.empty()) {
        std::fwrite(err.data(), 1, err.size(), stderr);
        std::fflush(stderr);
    }
    status = std::atoi(slurp(rc).c_str()) * 256;
    for (const char* ext : {".sh", ".out", ".err", ".rc"}) DeleteFileA(windowsPath(base + ext).c_str());
    return out;
#endif
}

}  // namespace qxtest

#endif  // _WIN32

#endif  // TESTS_SUPPORT_WINHOST_H
