// Saves, commits and rewrites that fail or are killed half way, run in a host
// process of their own under a shim that fails its n-th write or rename (or
// kills it there): the user's file either ends complete or stays byte for
// byte as it was. And the host's standard streams stay the host's.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "dicom/engine/test_host.h"

using namespace hosttest;

namespace {

struct HostRun {
    std::string out;
    int status = 0;
};

// The fault host with its arguments; faults: environment assignments.
HostRun host(const std::string& args, const std::string& faults = "") {
    HostRun r;
    r.out = qxtest::runCommand("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" QX_FAULTSHIM " " + faults + " " +
                                   QX_FAULTHOST " " + args + " 2>/dev/null",
                               r.status);
    return r;
}

// Writes and renames that a run without faults makes.
void countCalls(const std::string& args, long& writes, long& renames) {
    const std::string count = scratch() + "/count.txt";
    host(args, "QX_FAULT_COUNT=" + count);
    std::ifstream(count) >> writes >> renames;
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

// Every write and every rename of the run, failed and killed in turn: the
// file is the original, and then the run does not claim the call that
// replaces it succeeded, or a sound one.
void everyFault(const std::string& args, const std::string& file, const std::vector<unsigned char>& original,
                const char* replaced) {
    long writes = 0, renames = 0;
    put(file, original);
    countCalls(args, writes, renames);
    ASSERT_GT(writes, 0);
    ASSERT_TRUE(sound(file));  // the run without faults completes
    for (const char* kind : {"QX_FAULT_WRITE", "QX_FAULT_RENAME"})
        for (long n = 1; n <= (std::strcmp(kind, "QX_FAULT_WRITE") == 0 ? writes : renames); ++n)
            for (const char* kill : {"", "QX_FAULT_KILL=1 "}) {
                SCOPED_TRACE(std::string(kill) + kind + "=" + std::to_string(n));
                put(file, original);
                const HostRun r = host(args, std::string(kill) + kind + "=" + std::to_string(n));
                const std::vector<unsigned char> now = readAll(file);
                if (now == original) {
                    EXPECT_EQ(r.out.find(replaced), std::string::npos) << r.out;  // a failure is reported
                } else {
                    EXPECT_TRUE(sound(file)) << r.out;
                }
            }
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
