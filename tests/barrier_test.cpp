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

// Every new of each QXTIF32 export in turn, in one host process per export
// (tests/support/tiffnewhost.cpp) on a three-page file made by libtiff's
// tools (LZW, PackBits and Group 4 pages, a text tag) or the kit's own: no
// global block, bitmap, palette, device context, descriptor, mapped view,
// lock or file left behind, the file or memory image as the fault-free call
// leaves it (success) or as it was (failure), nothing handed out by a
// failure, and the same call made again gives what it gave before.
class TiffExportNews : public ::testing::TestWithParam<const char*> {};

TEST_P(TiffExportNews, EveryNewLeavesNothingBehind) {
    if (!qxtest::haveTool("tiffcp") || !qxtest::haveTool("tiffset") || !qxtest::haveTool("convert"))
        GTEST_SKIP() << "libtiff's tools or ImageMagick missing";
    char tmpl[] = "/tmp/qx_tiffnews_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string folder = tmpl;
    int status = 0;
    qxtest::runCommand("cd '" + folder +
                           "' && mkdir tmp && convert -size 24x16 gradient: -colorspace Gray -depth 8 -compress none "
                           "grey.tif && convert -size 24x16 gradient: -colorspace Gray -threshold 50% -depth 1 "
                           "-compress none bw.tif && tiffcp -c lzw grey.tif a.tif && tiffcp -c packbits grey.tif b.tif "
                           "&& tiffcp -c g4 bw.tif c.tif && tiffcp a.tif b.tif c.tif plain.tif && tiffset -s 270 "
                           "'Barrier host page' plain.tif && rm grey.tif bw.tif a.tif b.tif c.tif",
                       status);
    ASSERT_EQ(status, 0);
    const std::string env = "TMPDIR='" + folder + "/tmp' QX_FAULT_DIR='" + folder +
                            "' QX_FAULT_NEW_AT=0 ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 "
                            "LD_PRELOAD='" QX_FAULTSHIM "' ";
    const std::string call = GetParam();
    const std::string out =
        qxtest::runCommand(env + QX_TIFFNEWHOST " " QX_LIBRARY_DIR " '" + folder + "' " + call + " 2>&1", status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("fault "), std::string::npos) << out;
    EXPECT_NE(out.find("problems=0"), std::string::npos) << out;
    const size_t line = out.find(call + " news=");
    ASSERT_NE(line, std::string::npos) << out;
    long news = 0, tries = 0, failed = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + line + call.size(), " news=%ld tries=%ld failed=%ld", &news, &tries, &failed),
              3);
    EXPECT_GT(news, 5);
    EXPECT_GE(tries, news);
    EXPECT_GT(failed, 0);  // the barrier's failure results came
    qxtest::runCommand("rm -rf '" + folder + "'", status);
}

INSTANTIATE_TEST_SUITE_P(
    EveryExport, TiffExportNews,
    ::testing::Values("readtiffiledib", "readtiffiledibstream", "readtiffile", "readtiffilestream", "getinfo",
                      "getinfostream", "returntags", "returntagsstream", "readtag", "readtagstream", "writetag",
                      "writetagstream", "writetagstring", "writetagstringstream", "swappages", "swappagesstream",
                      "movepage", "movepagestream", "deletepage", "deletepagestream", "packtiff", "packtiffstream",
                      "writetiffiledib", "writetiffiledibpage", "writetiffiledibpagereplace", "writetiffile",
                      "writetiffilepage", "writetiffilepagereplace", "writetiffiledibstream",
                      "writetiffiledibpagestream", "writetiffiledibpagereplacestream", "writetiffilestream",
                      "writetiffilepagestream", "writetiffilepagereplacestream"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
