// Writes that fail or are killed part way, in a whole host process: the
// example host bmp2tif writes a new TIFF file over an existing one and
// appends a second page, with a shim preloaded that fails the n-th write to a
// regular file (ENOSPC) or kills the process before it. The file is then as
// it was, or holds exactly the pages completed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/dibfile.h"
#include "tiff/test_hostlib.h"

using namespace tifftest;

namespace {

const char kShim[] = R"(#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
static long seen;
static void report(void) {
    const char* to = getenv("QX_WRITE_COUNT");
    FILE* f = to ? fopen(to, "w") : NULL;
    if (f) { fprintf(f, "%ld\n", seen); fclose(f); }
}
__attribute__((constructor)) static void start(void) { atexit(report); }
ssize_t write(int fd, const void* data, size_t n) {
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) real = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const char* at = getenv("QX_FAIL_WRITE");
        ++seen;
        if (at && atol(at) == seen) {
            if (getenv("QX_FAIL_KILL")) raise(SIGKILL);
            errno = ENOSPC;
            return -1;
        }
    }
    return real(fd, data, n);
}
)";

class WriteFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveTiffTools()) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
        if (!qxtest::haveTool("cc")) GTEST_SKIP() << "no C compiler for the shim";
        dir = qxtest::tempDir("tiff_writefaults");
        host = std::string(QX_LIBRARY_DIR) + "/../examples/bmp2tif";
        ASSERT_TRUE(std::filesystem::exists(host)) << host;
        std::ofstream(dir + "/shim.c") << kShim;
        ASSERT_TRUE(run("cc -shared -fPIC -o '" + dir + "/shim.so' '" + dir + "/shim.c' -ldl"));
        // Pages of a few megabytes: many blocks each.
        ASSERT_TRUE(run("cd '" + dir + "' && convert -size 700x600 plasma:fractal -depth 8 -type TrueColor a.bmp && "
                        "convert -size 800x500 gradient:black-white -depth 8 -type TrueColor b.bmp"));
    }

    // bmp2tif writing out.tif from the inputs, the n-th write failing
    // (0: none); its exit status and the regular-file writes it made.
    int runHost(const std::string& out, long n, bool kill, long* writes = nullptr, const char* inputs = "a.bmp b.bmp") {
        const std::string count = dir + "/count";
        std::remove(count.c_str());
        std::string command = "cd '" + dir + "' && env LD_PRELOAD='" + dir + "/shim.so' " +
                              "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 QX_WRITE_COUNT='" + count +
                              "' QX_FAIL_WRITE=" + std::to_string(n) + (kill ? " QX_FAIL_KILL=1" : "") + " '" +
                              host + "' -compress none '" + out + "' " + inputs + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        if (writes) {
            std::ifstream in(count);
            *writes = -1;
            in >> *writes;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }

    std::string dir, host;
};

TEST_F(WriteFaults, FailedOrKilledWritesLeaveTheFileOrTheCompletedPages) {
    // The references: the first page alone, then both, without faults.
    const std::string one = dir + "/one.tif", both = dir + "/both.tif", target = dir + "/out.tif";
    long total = 0, firstPage = 0;
    ASSERT_EQ(runHost(one, 0, false, &firstPage, "a.bmp"), 0);
    ASSERT_EQ(runHost(both, 0, false, &total), 0);
    const std::vector<BYTE> onePage = fileBytes(one), twoPages = fileBytes(both);
    ASSERT_FALSE(onePage.empty());
    ASSERT_GT(firstPage, 0);
    ASSERT_LT(firstPage, total);

    for (bool kill : {false, true})
        for (long n = 1; n <= total; n += (n < 3 || total - n < 3 || (n + 2 > firstPage && n < firstPage + 3)) ? 1 : 7) {
            SCOPED_TRACE(std::string(kill ? "killed before write " : "write failing: ") + std::to_string(n) + " of " +
                         std::to_string(total));
            // The target holds an older file, which a failed first page must leave.
            std::filesystem::copy_file(both, target, std::filesystem::copy_options::overwrite_existing);
            const int status = runHost(target, n, kill);
            EXPECT_NE(status, 0);
            const std::vector<BYTE> now = fileBytes(target);
            if (n <= firstPage) {
                EXPECT_TRUE(now == twoPages) << "the old file changed";
            } else if (!kill) {
                EXPECT_TRUE(now == onePage) << "not the first page alone";
            } else {
                // Killed while appending: the first page as written, the chain
                // unchanged; the bytes behind it are not linked.
                ASSERT_GE(now.size(), onePage.size());
                EXPECT_TRUE(std::equal(onePage.begin(), onePage.end(), now.begin()));
            }
            EXPECT_TRUE(run("tiffinfo -D '" + target + "'"));
            // A failed write leaves no work file; a killed one may.
            for (auto& e : std::filesystem::directory_iterator(dir)) {
                const std::string name = e.path().filename().string();
                if (name.rfind("out.tif.", 0) != 0) continue;
                EXPECT_TRUE(kill) << "left behind: " << name;
                std::filesystem::remove(e.path());
            }
        }
}

}  // namespace
