// Saves, commits and rewrites that fail or are killed half way, run in a host
// process of their own under a shim that fails its n-th write or rename (or
// kills it there): the user's file either ends complete or stays byte for
// byte as it was. And the host's standard streams stay the host's.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "dicom/engine/test_host.h"
#include "tests/support/placements.h"

using namespace hosttest;

namespace {

struct HostRun {
    std::string out;
    int status = 0;
    bool struck = false;  // the shim's fault came
};

// The fault host with its arguments; with a fault number, under the shim
// striking (mode "fail" or "kill") at write or rename number `at` below the
// scratch folder.
HostRun host(const std::string& args, long at = 0, const char* mode = "fail") {
    HostRun r;
    const std::string hit = scratch() + "/fault.hit";
    std::remove(hit.c_str());
    std::string env;
    if (at)
        env = "QX_FAULT_DIR='" + scratch() + "' QX_FAULT_AT=" + std::to_string(at) + " QX_FAULT_MODE=" + mode +
              " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 LD_PRELOAD='" QX_FAULTSHIM "' ";
    r.out = qxtest::runCommand(env + QX_FAULTHOST " " + args + " 2>/dev/null", r.status);
    r.struck = std::ifstream(hit).good();
    return r;
}

// A DICOM file that DCMTK reads without an error.
bool sound(const std::string& file) {
    int status = 0;
    const std::string errors = qxtest::runCommand("dcmdump -E " + file + " 2>&1 >/dev/null", status);
    return status == 0 && errors.empty();
}

void put(const std::string& file, const std::vector<unsigned char>& bytes) {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Every write and rename of the run, failed and killed in turn: the file is
// the original, and then the run does not claim the call that replaces it
// succeeded, or a sound one.
void everyFault(const std::string& args, const std::string& file, const std::vector<unsigned char>& original,
                const char* replaced) {
    put(file, original);
    const HostRun clean = host(args);
    ASSERT_NE(clean.out.find(replaced), std::string::npos) << clean.out;
    ASSERT_TRUE(sound(file));  // the run without faults completes
    long calls = 0;
    for (const char* mode : {"fail", "kill"})
        for (long at = 1; at < 1000; ++at) {
            SCOPED_TRACE(std::string(mode) + " at " + std::to_string(at));
            put(file, original);
            const HostRun r = host(args, at, mode);
            if (!r.struck) {
                calls = at - 1;
                break;
            }
            const std::vector<unsigned char> now = readAll(file);
            if (now == original) {
                EXPECT_EQ(r.out.find(replaced), std::string::npos) << r.out;  // a failure is reported
            } else {
                EXPECT_TRUE(sound(file)) << r.out;
            }
        }
    EXPECT_GE(calls, 2);  // a write and the rename at least
}

}  // namespace

TEST(HostFaults, AFailedOrKilledSaveOrCommitLeavesAnExistingTargetAsItWas) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom() || !qxtest::haveTool("dcmdump")) GTEST_SKIP() << "pydicom or DCMTK missing";
    const std::string target = scratch() + "/target.dcm";
    int status = 0;
    const std::string made = fixture("make " + target + " rows=40 cols=30 frames=2", status);
    ASSERT_EQ(status, 0) << made;
    const std::vector<unsigned char> original = readAll(target);
    ASSERT_TRUE(useTempFolder(scratch() + "/work"));
    everyFault("commit " + target + " -", target, original, "commit=1");
    everyFault("commit " + target + " 1.2.840.10008.1.2.4.50", target, original, "commit=1");
    // A folder that gives new files its own group: the commit copies the work
    // file instead of making it the target.
    const std::string grouped = scratch() + "/grouped";
    qxtest::runCommand("mkdir -p " + grouped + " && chgrp nogroup " + grouped + " && chmod 2777 " + grouped, status);
    if (status == 0) everyFault("commit " + grouped + "/target.dcm -", grouped + "/target.dcm", original, "commit=1");
    // Refused syntaxes: nothing is saved, the target stays.
    for (const char* uid : {"1.2.840.10008.1.2.5", "1.2.3.4.5"}) {
        SCOPED_TRACE(uid);
        put(target, original);
        const HostRun r = host(std::string("commit ") + target + " " + uid);
        EXPECT_NE(r.out.find("save=-1 commit=-1 destroy=-1"), std::string::npos) << r.out;
        EXPECT_EQ(readAll(target), original);
    }
    useTempFolder("");
}

TEST(HostFaults, AFailedOrKilledRewriteOfALoadedFileLeavesItAsItWas) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom() || !qxtest::haveTool("dcmdump")) GTEST_SKIP() << "pydicom or DCMTK missing";
    const std::string file = scratch() + "/loaded.dcm";
    int status = 0;
    const std::string made = fixture("make " + file + " rows=60 cols=50 frames=3", status);
    ASSERT_EQ(status, 0) << made;
    everyFault("resave " + file, file, readAll(file), "save=1");
}

// Every commit and save flushes the file it puts in place before the rename
// or link that names it, and the folder after (traced with strace): a power
// failure cannot leave an empty file under the name.
TEST(HostFaults, EveryCommitStoresItsFileBeforeTheRenameOrLinkAndTheFolderAfter) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom() || !qxtest::haveTool("strace")) GTEST_SKIP() << "pydicom or strace missing";
    const std::string target = scratch() + "/stored.dcm", loaded = scratch() + "/stored-loaded.dcm";
    int status = 0;
    fixture("make " + target + " rows=20 cols=10 frames=2", status);
    ASSERT_EQ(status, 0);
    fixture("make " + loaded + " rows=20 cols=10 frames=2", status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(useTempFolder(scratch() + "/work"));
    const std::string grouped = scratch() + "/stored-grouped";
    qxtest::runCommand("mkdir -p " + grouped + " && chgrp nogroup " + grouped + " && chmod 2777 " + grouped, status);
    std::vector<std::string> runs = {"commit " + target + " -", "commit " + target + " 1.2.840.10008.1.2.4.50",
                                     "resave " + loaded};
    if (status == 0) runs.push_back("commit " + grouped + "/target.dcm -");  // copied, not linked
    for (const std::string& args : runs) {
        SCOPED_TRACE(args);
        const auto placements = qxtest::tracedPlacements(QX_FAULTHOST " " + args, scratch(), scratch() + "/trace.txt");
        for (const qxtest::Placement& p : placements) {
            EXPECT_TRUE(p.storedBefore) << p.line;
            EXPECT_TRUE(p.folderAfter) << p.line;
        }
        EXPECT_GE(placements.size(), 1u) << "nothing put in place";
    }
    useTempFolder("");
}

TEST(HostFaults, NoExportReadsStandardInputOrWritesStandardOutput) {
    ASSERT_TRUE(dcm().ok);
    const std::string results = scratch() + "/streams.txt", out = scratch() + "/stdout.txt";
    int status = 0;
    // A library that read standard input would wait on the open pipe until killed.
    qxtest::runCommand("timeout 60 " QX_FAULTHOST " streams " + results + " >" + out + " 2>/dev/null", status);
    ASSERT_EQ(status, 0);
    std::string words;
    std::getline(std::ifstream(results), words);
    for (const char* w : {"info-empty=-1", "value-empty=-1", "add=1", "info=1:30x20:1:PALETTE COLOR", "rows=2:20",
                          "photometric=11:MONOCHROME2", "read=-1", "memory=1", "load=1", "save=-1", "stdin=DATA"})
        EXPECT_NE(words.find(w), std::string::npos) << w << " in " << words;
    EXPECT_EQ(readAll(out).size(), 0u);
}

// A read-only target is refused, as Windows refuses it, and stays as it was
// (run as another user: as root permissions are not enforced).
TEST(HostFaults, AReadOnlyTargetIsRefusedAndLeftAsItWas) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom() || !qxtest::haveTool("setpriv")) GTEST_SKIP() << "pydicom or setpriv missing";
    const std::string folder = scratch() + "/readonly";
    const std::string target = folder + "/protected.dcm";
    int status = 0;
    std::string out = qxtest::runCommand("mkdir -p " + folder + "/work && chmod 755 " + scratch() + " && chmod 777 " +
                                             folder + " " + folder + "/work 2>&1",
                                         status);
    ASSERT_EQ(status, 0) << out;
    out = fixture("make " + target + " rows=8 cols=8", status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(qxtest::runTool("chmod 444 " + target + " && stat -c %a " + target), "444\n");
    const std::vector<unsigned char> original = readAll(target);
    out = qxtest::runCommand("TMPDIR=" + folder + "/work setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                 QX_FAULTHOST " commit " + target + " - 2>/dev/null",
                             status);
    EXPECT_NE(out.find("save=1 commit=-1 destroy=-1"), std::string::npos) << out;
    EXPECT_EQ(readAll(target), original);
    EXPECT_EQ(qxtest::runTool("stat -c %a " + target), "444\n");
}
