// The export barrier of both libraries, tried as a host meets it: a host
// process of its own under the fault shim, whose operator new throws
// std::bad_alloc at its n-th call during the exports' work. Each call then
// gives its result (its failure result when the barrier caught), the host
// lives on, and the files are as they were or read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/tools.h"

namespace {

struct HostRun {
    std::string out;
    int status = 0;
    bool struck = false;
    long news = 0;  // the calls of operator new that the shim counted
};

// The barrier host on a fresh folder, with the shim throwing at new number
// `at` (0: counting only).
HostRun host(const std::string& folder, const std::string& kind, long at) {
    HostRun r;
    qxtest::runCommand("rm -rf '" + folder + "' && mkdir -p '" + folder + "/tmp'", r.status);
    const std::string env = "TMPDIR='" + folder + "/tmp' QX_FAULT_DIR='" + folder + "' QX_FAULT_NEW_AT=" +
                            std::to_string(at) +
                            " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 LD_PRELOAD='" QX_FAULTSHIM "' ";
    r.out = qxtest::runCommand(env + QX_BARRIERHOST " " QX_LIBRARY_DIR " '" + folder + "' " + kind + " 2>/dev/null",
                               r.status);
    r.struck = std::ifstream(folder + "/fault.hit").good();
    std::ifstream(folder + "/fault.count") >> r.news;
    return r;
}

}  // namespace

TEST(ExportBarrier, ANewThatThrowsFailsItsCallAndTheHostLivesOn) {
    char tmpl[] = "/tmp/qx_barrier_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string scratch = tmpl;
    for (const char* kind : {"dicom", "tiff"}) {
        SCOPED_TRACE(kind);
        const std::string folder = scratch + "/" + kind;
        const HostRun clean = host(folder, kind, 0);
        ASSERT_EQ(clean.status, 0) << clean.out;
        ASSERT_EQ(clean.out.find("=-1"), std::string::npos) << clean.out;
        ASSERT_NE(clean.out.find("after=1"), std::string::npos) << clean.out;
        ASSERT_GT(clean.news, 20);
        // Every call while there are few, else an even spread with the first
        // ones, where the files are opened.
        const long tries = 240, step = clean.news <= tries ? 1 : clean.news / (tries - 40);
        long failed = 0, runs = 0, struck = 0;
        for (long at = 1; at <= clean.news; at += at < 40 ? 1 : step) {
            SCOPED_TRACE("new " + std::to_string(at));
            const HostRun r = host(folder, kind, at);
            ++runs;
            if (r.struck) ++struck;  // the last few may not come: the count varies a little (time stamps)
            EXPECT_EQ(r.status, 0) << r.out;
            // The files read back, and no work file is left but one kept and
            // named .dcm, its owner's alone, by a destroy that answered -1
            // (its commit failed for memory, and a work file moved toward the
            // target went back to its own name first).
            EXPECT_NE(r.out.find("after=1"), std::string::npos) << r.out;
            const std::string left = qxtest::runTool("cd '" + folder + "/tmp' && stat -c '%n %a' *");
            if (r.out.find("destroynew=-1") != std::string::npos && !left.empty())
                EXPECT_EQ(left, "QXDCMWRK.000.dcm 600\n");
            else
                EXPECT_EQ(left, "");
            // Nothing beside the files either.
            EXPECT_EQ(qxtest::runTool("ls -A '" + folder + "' | grep -v '^fault\\.\\|^tmp$\\|^made\\.dcm$'"),
                      std::string(kind) == "dicom" ? "image.dcm\n" : "image.tif\n");
            if (r.out.find("=-1") != std::string::npos || r.out.find("=0 ") != std::string::npos) ++failed;
        }
        EXPECT_GE(struck, runs - 2);
        EXPECT_GT(failed, 0);  // the barrier's failure results came
    }
    int status = 0;
    qxtest::runCommand("rm -rf '" + scratch + "'", status);
}

// Every new of the calls that end a save, and of readfiledib, each in turn
// in one host process (tests/support/barrierhost.cpp, "saves"): no block,
// no open file and no work file left,
// a target that holds the frames when the call succeeded and is as it was
// when it failed, and a failed handledestroy's frames in the work file that
// it keeps and names, which pydicom reads.
TEST(ExportBarrier, EveryNewOfTheCallsThatEndASaveKeepsTheFrames) {
    char tmpl[] = "/tmp/qx_barrier_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string folder = std::string(tmpl) + "/saves";
    const HostRun r = host(folder, "saves", 0);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("fault "), std::string::npos) << r.out;
    ASSERT_NE(r.out.find("problems=0"), std::string::npos) << r.out;
    long keptFiles = 0;
    for (const char* call :
         {"writefiledib", "writefiledibstream", "readfiledib", "handledestroy", "handlecommit_file", "commitagain"}) {
        SCOPED_TRACE(call);
        const size_t line = r.out.find(std::string(call) + " news=");
        ASSERT_NE(line, std::string::npos) << r.out;
        long news = 0, tries = 0, failed = 0, kept = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str() + line + std::strlen(call), " news=%ld tries=%ld failed=%ld kept=%ld",
                              &news, &tries, &failed, &kept),
                  4);
        EXPECT_GT(news, 20);
        EXPECT_GE(tries, news);
        EXPECT_GT(failed, 0);  // the barrier's failure results came
        if (std::string(call) == "handledestroy") {
            EXPECT_GT(kept, 0);
        }
        keptFiles += kept;
    }
    // The kept work files, as another reader sees them: both frames.
    if (qxtest::runTool(QX_PYTHON " -c 'import pydicom, numpy; print(1)'") == "1\n") {
        const std::string script = folder + "/kept.py";
        std::ofstream(script) << R"(import glob, sys, numpy, pydicom
files = glob.glob(sys.argv[1] + "/kept/*.dcm")
y, x = numpy.mgrid[15:-1:-1, 0:24]
for f in files:
    a = pydicom.dcmread(f).pixel_array
    want = numpy.stack([(x * 7 + y * 3 + seed) & 255 for seed in (11, 12)])
    if a.shape != want.shape or (a != want).any():
        print("differs:", f)
print(len(files), "read")
)";
        const std::string out = qxtest::runTool(QX_PYTHON " '" + script + "' '" + folder + "'");
        EXPECT_EQ(out, std::to_string(keptFiles) + " read\n");
    }
    int status = 0;
    qxtest::runCommand("rm -rf '" + std::string(tmpl) + "'", status);
}
