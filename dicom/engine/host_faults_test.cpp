// Saves, commits and rewrites that fail or are killed half way, run in a host
// process of their own under a shim that fails its n-th write or rename (or
// kills it there): the user's file either ends complete or stays byte for
// byte as it was. And the host's standard streams stay the host's.
#include <algorithm>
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
    std::string err;  // with errors: what the run wrote to standard error
    int status = 0;
    bool struck = false;  // the shim's fault came
    bool copied = false;  // the shim answered a kernel copy (QX_FAULT_COPY)
};

// The fault host with its arguments; with fault numbers, under the shim
// striking (mode "fail" or "kill") at the write or rename numbers `at` ("2"
// or "2,3") below the scratch folder, or with another kind (faultshim.c) at
// those calls of that kind there; with `copy`, under the shim giving those
// answers to the kernel copies there (QX_FAULT_COPY).
HostRun hostAt(const std::string& args, const std::string& at, const char* mode = "fail",
               const char* kind = "write", bool errors = false, const std::string& copy = "") {
    HostRun r;
    const std::string hit = scratch() + "/fault.hit";
    const std::string err = scratch() + "/stderr.txt";
    const std::string copied = scratch() + "/fault.copy";
    std::remove(hit.c_str());
    std::remove(copied.c_str());
    std::string env;
    if (!at.empty() || !copy.empty())
        env = "QX_FAULT_DIR='" + scratch() + "'" + (at.empty() ? "" : " QX_FAULT_AT=" + at) +
              " QX_FAULT_MODE=" + mode + " QX_FAULT_KIND=" + kind + (copy.empty() ? "" : " QX_FAULT_COPY=" + copy) +
              " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 LD_PRELOAD='" QX_FAULTSHIM "' ";
    r.out = qxtest::runCommand(env + QX_FAULTHOST " " + args + " 2>" + (errors ? err : "/dev/null"), r.status);
    r.struck = std::ifstream(hit).good();
    r.copied = std::ifstream(copied).good();
    if (errors) {
        const std::vector<unsigned char> bytes = readAll(err);
        r.err.assign(bytes.begin(), bytes.end());
    }
    return r;
}

HostRun host(const std::string& args, long at = 0, const char* mode = "fail", const char* kind = "write",
             bool errors = false) {
    return hostAt(args, at ? std::to_string(at) : std::string(), mode, kind, errors);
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
    // A folder that gives new files its own group.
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

// A commit copies the work file beside the target, gives the copy the
// target's access and renames it over the target. Where the access or the
// rename fails, the target stays as it was, nothing is left beside it and the
// frames stay in the work file, whose owner's alone it is, for the destroy's
// commit to put in place (or, where that fails too, in the work file kept as
// QXDCMWRK.NNN.dcm); a host killed on the way leaves its work file and the
// sibling (its owner's alone until it took the target's access), which the
// next commit to the target removes.
TEST(HostFaults, ACommitThatCannotReplaceItsTargetLeavesTheFramesInTheWorkFile) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom() || !qxtest::haveTool("dcmdump")) GTEST_SKIP() << "pydicom or DCMTK missing";
    const std::string target = scratch() + "/copied.dcm", between = scratch() + "/between.dcm";
    const std::string work = scratch() + "/copywork";
    int status = 0;
    const std::string made = fixture("make " + target + " rows=40 cols=30 frames=2", status);
    ASSERT_EQ(status, 0) << made;
    qxtest::runTool("chmod 644 " + target);  // the copy's 0600 must change
    const std::vector<unsigned char> original = readAll(target);
    ASSERT_TRUE(useTempFolder(work));
    const struct {
        const char* what;
        const char* kind;  // the calls counted
        const char* at;    // those that strike
        const char* mode;
        // The results with the work files and siblings after the commit, or
        // the mode of the sibling that a killed host leaves; the work folder
        // at the end.
        const char* done;
        const char* left;
    } cases[] = {
        {"the access is not taken", "access", "1", "fail",
         "commit=-1 destroy=1 work=QXDCMWRK.000:600, beside=\n", ""},
        {"the rename over the target fails", "rename", "1", "fail",
         "commit=-1 destroy=1 work=QXDCMWRK.000:600, beside=\n", ""},
        {"the destroy's rename fails too", "rename", "1,2", "fail",
         "commit=-1 destroy=-1 work=QXDCMWRK.000:600, beside=\n", "QXDCMWRK.000.dcm\n"},
        {"killed before the access", "access", "1", "kill", "600\n", "QXDCMWRK.000\n"},
        {"killed before the rename over the target", "rename", "1", "kill", "644\n", "QXDCMWRK.000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(target, original);
        std::remove(between.c_str());
        qxtest::runCommand("rm -rf " + work + "/*", status);
        const HostRun r = hostAt("commit " + target + " - " + between, c.at, c.mode, c.kind);
        EXPECT_TRUE(r.struck);
        const std::string left = qxtest::runTool("ls -A " + work);
        EXPECT_EQ(left, c.left);
        if (std::string(c.mode) == "kill") {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(readAll(target), original);
            EXPECT_TRUE(sound(work + "/QXDCMWRK.000"));
            EXPECT_EQ(qxtest::runTool("stat -c %a " + target + ".qx000"), c.done);
            EXPECT_TRUE(sound(target + ".qx000"));
            // The next commit to the target takes the leftover's place.
            EXPECT_NE(host("commit " + target + " -").out.find("commit=1 destroy=1"), std::string::npos);
            EXPECT_TRUE(sound(target));
        } else {
            EXPECT_NE(r.out.find(c.done), std::string::npos) << r.out;
            EXPECT_EQ(readAll(between), original);
            if (r.out.find("destroy=1") != std::string::npos) {
                EXPECT_TRUE(sound(target));
                EXPECT_NE(readAll(target), original);
            } else {
                EXPECT_EQ(readAll(target), original);
                EXPECT_TRUE(sound(work + "/QXDCMWRK.000.dcm"));
            }
        }
        EXPECT_EQ(qxtest::runTool("ls -A " + scratch() + " | grep 'copied.dcm.'"), "");
    }
    useTempFolder("");
}

// The kernel copy of a commit, with the work file on another file system
// than the target, answers 0 before the work file's end (as some file
// systems and kernels answer for files they cannot copy so) or copies short,
// at its first call or at later ones: the copy goes on with reads and
// writes, and the target holds every frame. A copy whose reads end before
// the work file's end leaves the target byte for byte as it was, and the
// result says which.
TEST(HostFaults, ACommitsCopyHoldsTheWholeWorkFileOrLeavesTheTargetAsItWas) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom() || !qxtest::haveTool("dcmdump")) GTEST_SKIP() << "pydicom or DCMTK missing";
    // The work files below the scratch folder, where the shim looks; the target on /dev/shm.
    const std::string elsewhere = "/dev/shm/qxcopy" + std::to_string(getpid());
    struct stat shm {}, here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(scratch().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at hand";
    int status = 0;
    qxtest::runCommand("mkdir -p " + elsewhere, status);
    const std::string target = elsewhere + "/copied.dcm", between = elsewhere + "/between.dcm";
    const std::string made = fixture("make " + target + " rows=150 cols=300 frames=2", status);
    ASSERT_EQ(status, 0) << made;
    const std::vector<unsigned char> original = readAll(target);
    const std::string work = scratch() + "/copywork";
    ASSERT_TRUE(useTempFolder(work));
    // Each writer's run, its result and the file that shows it (for the
    // commit, the target as it was before the destroy's own commit).
    const struct {
        const char* what;
        std::string args, result, judged;
    } writers[] = {{"handlecommit_file", "commit " + target + " - " + between, "commit=", between},
                   {"handledestroy", "destroy " + target, "destroy=", target},
                   {"writefiledib", "write " + target, "write=", target}};
    // The answers of the copy's successive kernel calls (the last one for every later call).
    const struct {
        const char* what;
        const char* answers;
    } copies[] = {{"0 at the first call", "0"},
                  {"0 after a short copy", "1000,0"},
                  {"short at every call", "1000"},
                  {"short at the first call, shorter and then 0 at later ones", "5000,1000,1000,0"}};
    for (const auto& w : writers) {
        SCOPED_TRACE(w.what);
        auto run = [&](const std::string& at, const char* mode, const char* kind, const std::string& copy) {
            put(target, original);
            std::remove(between.c_str());
            qxtest::runCommand("rm -rf " + work + "/*", status);
            return hostAt(w.args, at, mode, kind, false, copy);
        };
        // The result, with the file judged: complete, or as it was; nothing beside it.
        auto result = [&](const HostRun& r) {
            const size_t at = r.out.find(w.result);
            const int said = at == std::string::npos ? 0 : std::atoi(r.out.c_str() + at + w.result.size());
            if (said == 1) EXPECT_TRUE(sound(w.judged)) << r.out;
            else EXPECT_EQ(readAll(w.judged), original) << r.out;
            EXPECT_TRUE(said == 1 || said == -1) << r.out;
            EXPECT_EQ(qxtest::runTool("ls -A " + elsewhere + " | grep 'copied.dcm.'"), "");
            return said;
        };
        const HostRun clean = run("", "fail", "write", "");
        ASSERT_EQ(result(clean), 1);
        const std::string frames = pydicomPixels(w.judged);
        ASSERT_FALSE(frames.empty());
        for (const auto& c : copies) {
            SCOPED_TRACE(c.what);
            const HostRun r = run("", "fail", "write", c.answers);
            EXPECT_TRUE(r.copied) << "the copy went past the shim";
            EXPECT_EQ(result(r), 1);
            EXPECT_TRUE(pydicomPixels(w.judged) == frames) << "other frames than the clean run's";
        }
        // The copy by reads (every kernel call answers 0), each read of the
        // work files in turn answering 0 as at their end.
        int refused = 0;
        for (long at = 1; at < 300; ++at) {
            SCOPED_TRACE("read " + std::to_string(at) + " ends the file");
            const HostRun r = run(std::to_string(at), "end", "read", "0");
            if (!r.struck) break;
            refused += result(r) == -1;
        }
        EXPECT_GE(refused, 1) << "no copy was cut short";
    }
    useTempFolder("");
    qxtest::runCommand("rm -rf " + elsewhere, status);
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

// Every read that a read, a load, a save over the source and a replace make,
// failed in turn (EIO): the call that made it fails with its failure result
// and a message line, the host lives on, and the file stays as it was.
TEST(HostFaults, AReadThatFailsAtAnyPositionFailsItsCallAndTheHostLivesOn) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom()) GTEST_SKIP() << "pydicom missing";
    const std::string file = scratch() + "/read.dcm";
    int status = 0;
    // Frames larger than the read buffer: reads of headers, of whole chunks
    // and of frames that go straight to the caller.
    const std::string made = fixture("make " + file + " rows=300 cols=300 frames=3", status);
    ASSERT_EQ(status, 0) << made;
    const std::vector<unsigned char> original = readAll(file);
    ASSERT_TRUE(useTempFolder(scratch() + "/readwork"));
    const struct {
        const char* kind;
        const char* clean;  // the results of the run without faults
        long fewestReads;   // the dataset alone is read in a few large reads
    } runs[] = {{"read", "read=1", 3},
                {"load", "open=1 info=1 value=9 load=3 destroy=1", 5},
                {"save", "open=1 info=1 value=9 load=3 save=1 destroy=1", 5},
                {"resave", "open=1 info=1 value=9 load=3 left=2 save=1 destroy=1", 5},
                {"replace", "open=1 info=1 value=9 load=3 replace=1 save=1 destroy=1", 5}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.kind);
        const std::string args = std::string("reads ") + run.kind + " " + file;
        put(file, original);
        const HostRun clean = host(args);
        ASSERT_EQ(clean.status, 0);
        ASSERT_NE(clean.out.find(run.clean), std::string::npos) << clean.out;
        long reads = 0;
        for (long at = 1; at < 200; ++at) {
            SCOPED_TRACE("read " + std::to_string(at));
            put(file, original);
            const HostRun r = host(args, at, "fail", "read", true);
            if (!r.struck) {
                reads = at - 1;
                break;
            }
            EXPECT_EQ(r.status, 0) << r.err.substr(r.err.size() > 400 ? r.err.size() - 400 : 0);
            EXPECT_EQ(r.out.find(run.clean), std::string::npos) << r.out;  // a call failed
            EXPECT_TRUE(r.out.find("=-1") != std::string::npos || r.out.find("load=0") != std::string::npos)
                << r.out;
            EXPECT_TRUE(r.err.find("Read failed") != std::string::npos ||
                        r.err.find("read failed") != std::string::npos)
                << r.out;
            EXPECT_EQ(readAll(file), original);
        }
        EXPECT_GE(reads, run.fewestReads);
    }
    // Nothing is left beside the file or in the temporary folder.
    const std::string left = qxtest::runTool("ls -A " + scratch() + "/readwork; ls -A " + scratch() + " | grep read.dcm.");
    EXPECT_EQ(left, "");
    useTempFolder("");
}

// A read handle whose file became a folder between two calls: every call
// fails, the host lives on, and nothing is made beside it.
TEST(HostFaults, AHandleWhoseFileBecameAFolderFailsCleanly) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom()) GTEST_SKIP() << "pydicom missing";
    const std::string folder = scratch() + "/became";
    const std::string file = folder + "/image.dcm";
    int status = 0;
    qxtest::runCommand("mkdir -p " + folder, status);
    const std::string made = fixture("make " + file + " rows=40 cols=30 frames=2", status);
    ASSERT_EQ(status, 0) << made;
    ASSERT_TRUE(useTempFolder(folder + "/work"));
    const HostRun r = host("folder " + file);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("info=-1 value=-1 load=-1 save=-1 read=-1 destroy=1"), std::string::npos) << r.out;
    EXPECT_EQ(qxtest::runTool("ls -A " + folder), "image.dcm\nimage.dcm.moved\nwork\n");
    EXPECT_EQ(qxtest::runTool("ls -A " + folder + "/work " + file + " | grep -v :"), "\n");
    useTempFolder("");
}

// Names that are no files: a device and a pipe are refused at once, as a
// folder is; nothing waits for a writer or reads without end.
TEST(HostFaults, ADeviceAPipeOrAFolderIsRefusedAtOnce) {
    ASSERT_TRUE(dcm().ok);
    const std::string fifo = scratch() + "/pipe.dcm";
    int status = 0;
    qxtest::runCommand("mkfifo " + fifo, status);
    ASSERT_EQ(status, 0);
    for (const std::string& name : {std::string("/dev/zero"), fifo, scratch()}) {
        SCOPED_TRACE(name);
        const std::string out = qxtest::runCommand("timeout 30 " QX_FAULTHOST " open " + name + " 2>/dev/null", status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out, "open=-1 read=-1\n");
    }
}

// A write handle whose work file could not be made (the temporary folder
// missing): its frames never reach the target, and destroying it says so.
TEST(HostFaults, DestroyingAWriteHandleWithoutAWorkFileAnswersFailure) {
    ASSERT_TRUE(dcm().ok);
    const std::string target = scratch() + "/nowork.dcm";
    int status = 0;
    const std::string out = qxtest::runCommand(
        "TMPDIR=" + scratch() + "/no/such/folder " QX_FAULTHOST " commit " + target + " - 2>/dev/null", status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("add=1 save=-1 commit=-1 destroy=-1"), std::string::npos) << out;
    EXPECT_FALSE(std::ifstream(target).good());
}

// Text from a file reaches standard error with the bytes that can drive a
// terminal escaped: a name holding an escape sequence, and a file of another
// kind read as DICOM.
TEST(HostFaults, TheReadingTraceEscapesTheFilesControlBytes) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom()) GTEST_SKIP() << "pydicom missing";
    const std::string file = scratch() + "/escape.dcm";
    int status = 0;
    const std::string made = fixture("make " + file + " rows=8 cols=8", status);
    ASSERT_EQ(status, 0) << made;
    std::vector<unsigned char> bytes = readAll(file);
    const std::string name = "Test^Host", evil = "\x1b[2J\x07^\x9bHo";
    ASSERT_EQ(name.size(), evil.size());
    auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end());
    std::copy(evil.begin(), evil.end(), at);
    put(file, bytes);
    std::vector<std::string> files = {file};
    if (qxtest::haveTool("convert")) {
        const std::string tiff = scratch() + "/picture.tif";
        qxtest::runCommand("convert -size 40x30 plasma:fractal -depth 8 " + tiff + " 2>/dev/null", status);
        if (status == 0) files.push_back(tiff);
    }
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const HostRun r = host("open " + f, 0, "fail", "write", true);
        EXPECT_EQ(r.status, 0);
        ASSERT_FALSE(r.err.empty());
        // No byte that drives a terminal: C0 controls but tab and line ends, DEL, C1 controls.
        for (unsigned char c : r.err)
            EXPECT_TRUE(c >= 0xA0 || (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t') << int(c);
    }
    const HostRun r = host("open " + file, 0, "fail", "write", true);
    EXPECT_NE(r.out.find("open=1 read=1"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("<\\x1b[2J\\x07^\\x9bHo"), std::string::npos) << r.err;
}

namespace {

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A work file or commit sibling of the library's own names (three digits or more).
bool ours(const std::string& name, const std::string& sibling) {
    for (const std::string& stem : {std::string("QXDCMWRK."), sibling + ".qx"})
        if (name.size() >= stem.size() + 3 && name.compare(0, stem.size(), stem) == 0 &&
            name.find_first_not_of("0123456789", stem.size()) == std::string::npos)
            return true;
    return false;
}

}  // namespace

// Commits killed at each write, rename and link leave their work files and
// siblings; the next commit of another host removes the siblings, and keeps
// the work files (which may hold a killed host's frames, its owner's alone),
// a live host's work file and the user's files of like names.
TEST(HostFaults, AKilledHostsSiblingsGoAndItsWorkFilesAndThoseInUseOrOfTheUserStay) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom() || !qxtest::haveTool("dcmdump")) GTEST_SKIP() << "pydicom or DCMTK missing";
    const std::string folder = scratch() + "/leftovers", work = folder + "/work", target = folder + "/t.dcm";
    ASSERT_TRUE(useTempFolder(work));
    int status = 0;
    ASSERT_EQ((fixture("make " + target + " rows=20 cols=10", status), status), 0);
    const std::vector<std::string> users = {work + "/QXDCMWRK.WRK", work + "/QXDCMWRK.01", work + "/QXDCMWRK.000.bak",
                                            target + ".qx1", target + ".qx000.bak", target + ".WRK"};
    for (const std::string& name : users) std::ofstream(name) << "mine";
    int leftWork = 0, leftSiblings = 0;
    for (long at = 1; at < 100; ++at) {
        SCOPED_TRACE("killed at " + std::to_string(at));
        if (!host("commit " + target + " -", at, "kill").struck) break;
        const std::vector<std::string> left = namesIn(work);
        for (const std::string& name : left) {
            if (!ours(name, "t.dcm")) continue;
            ++leftWork;
            EXPECT_EQ(qxtest::runTool("stat -c %a " + work + "/" + name), "600\n") << name;
        }
        for (const std::string& name : namesIn(folder)) leftSiblings += ours(name, "t.dcm");
        EXPECT_NE(host("commit " + target + " -").out.find("commit=1 destroy=1"), std::string::npos);
        EXPECT_EQ(namesIn(work), left);
        for (const std::string& name : namesIn(folder)) EXPECT_FALSE(ours(name, "t.dcm")) << folder << "/" << name;
        EXPECT_TRUE(sound(target));
    }
    EXPECT_GT(leftWork, 0) << "no kill left a work file";
    EXPECT_GT(leftSiblings, 0) << "no kill left a sibling";

    // A host whose handle is saved and waits: its work file stays through the
    // commits of others, and its own commit then completes.
    const std::string ready = folder + "/ready", go = folder + "/go", out = folder + "/out.txt";
    qxtest::runCommand(QX_FAULTHOST " hold " + target + " " + ready + " " + go + " >" + out + " 2>/dev/null &",
                       status);
    for (int i = 0; i < 3000 && !std::ifstream(ready).good(); ++i) usleep(10000);
    ASSERT_TRUE(std::ifstream(ready).good());
    const std::vector<std::string> inUse = namesIn(work);
    EXPECT_NE(host("commit " + target + " -").out.find("commit=1 destroy=1"), std::string::npos);
    HGLOBAL h = dcm().handlecreate_stream();
    dcm().handledestroy(h);
    EXPECT_EQ(namesIn(work), inUse);
    std::ofstream(go) << "";
    std::string said;
    for (int i = 0; i < 3000 && said.find("destroy=") == std::string::npos; ++i) {
        usleep(10000);
        const std::vector<unsigned char> bytes = readAll(out);
        said.assign(bytes.begin(), bytes.end());
    }
    EXPECT_NE(said.find("save=1 commit=1 destroy=1"), std::string::npos) << said;
    EXPECT_TRUE(sound(target));
    for (const std::string& name : users) EXPECT_EQ(readAll(name).size(), 4u) << name;
    useTempFolder("");
}
