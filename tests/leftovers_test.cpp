// The libraries' own leftovers (QXTIF32's <name>.NNN.wtmp, QXDCM32's
// <target>.qxNNN) as the writers beside them meet them, through the
// exports: every unheld one goes, whatever its number, and nothing else of
// such a name does. A link under such a name keeps the file it leads to
// byte for byte (also under Wine, whose file calls follow a Unix link);
// and, run as an ordinary user in a folder everyone may write, no writer
// opens or changes what another user planted there (a link to the caller's
// file or to a pipe, a pipe, a folder), whatever fs.protected_symlinks says.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "qxdcm32.h"
#include "qxtif32.h"
#include "tests/support/dibfile.h"
#include "tests/support/hostlibrary.h"
#include "tests/support/planted.h"
#include "tests/support/swaprace.h"
#include "tests/support/tools.h"

namespace {

using qxtest::HostLibrary;

std::string q(const std::string& s) { return qxtest::shellWord(s); }

std::string sys(const std::string& path) { return qxtest::systemPath(path); }

// The two libraries loaded as a host loads them, and their writes.
struct Writers {
    HostLibrary tif{HostLibrary::inFolder(QX_LIBRARY_DIR, "QXTIF32")};
    HostLibrary dcm{HostLibrary::inFolder(QX_LIBRARY_DIR, "QXDCM32")};
    decltype(&::writetiffiledib) tifNew = nullptr;
    decltype(&::writetiffiledibpage) tifInsert = nullptr;
    decltype(&::writetiffiledibpagereplace) tifReplace = nullptr;
    decltype(&::swappages) swap = nullptr;
    decltype(&::movepage) move = nullptr;
    decltype(&::deletepage) remove = nullptr;
    decltype(&::packtiff) pack = nullptr;
    decltype(&::writetag) tag = nullptr;
    decltype(&::writetagstring) tagText = nullptr;
    decltype(&::writefiledib) dcmWrite = nullptr;
    decltype(&::handlecreate_file) create = nullptr;
    decltype(&::handlewritedib) add = nullptr;
    decltype(&::saveframes) save = nullptr;
    decltype(&::handlecommit_file) commit = nullptr;
    decltype(&::handledestroy) destroy = nullptr;
    bool ready = false;
    Writers() {
        ready = tif.bind(tifNew, "writetiffiledib") && tif.bind(tifInsert, "writetiffiledibpage") &&
                tif.bind(tifReplace, "writetiffiledibpagereplace") && tif.bind(swap, "swappages") &&
                tif.bind(move, "movepage") && tif.bind(remove, "deletepage") && tif.bind(pack, "packtiff") &&
                tif.bind(tag, "writetag") && tif.bind(tagText, "writetagstring") &&
                dcm.bind(dcmWrite, "writefiledib") && dcm.bind(create, "handlecreate_file") &&
                dcm.bind(add, "handlewritedib") && dcm.bind(save, "saveframes") &&
                dcm.bind(commit, "handlecommit_file") && dcm.bind(destroy, "handledestroy");
    }
};

Writers& writers() {
    static Writers w;
    return w;
}

// One writer of a library, in this process, on `target` (a name as the
// libraries take it): 1 where it answered 1.
struct Writer {
    const char* what;
    bool tiff;
    std::function<int(const std::string&)> run;
};

HGLOBAL grey() {
    HGLOBAL dib = qxtest::makeDib(24, 16, 8);
    if (BYTE* p = static_cast<BYTE*>(GlobalLock(dib))) {
        for (int i = 0; i < 24 * 16; ++i) p[40 + 1024 + i] = BYTE(i * 7);
        GlobalUnlock(dib);
    }
    return dib;
}

int withDib(const std::function<int(HGLOBAL)>& f) {
    HGLOBAL dib = grey();
    const int r = f(dib);
    GlobalFree(dib);
    return r;
}

const std::vector<Writer>& inProcessWriters() {
    static const std::vector<Writer> all = {
        {"writetiffiledib", true,
         [](const std::string& t) {
             return withDib([&](HGLOBAL d) { return int(writers().tifNew(t.c_str(), 1, 8, 0, d, 0, nullptr, 0)); });
         }},
        {"writetiffiledibpage insert", true,
         [](const std::string& t) {
             return withDib([&](HGLOBAL d) {
                 // Into a file of one page, made first.
                 if (writers().tifNew(t.c_str(), 1, 8, 0, d, 0, nullptr, 0) != 1) return 0;
                 return int(writers().tifInsert(t.c_str(), 1, 8, 0, d, 0, nullptr, 0));
             });
         }},
        {"writefiledib", false,
         [](const std::string& t) {
             return withDib([&](HGLOBAL d) { return int(writers().dcmWrite(t.c_str(), 0, d, 0, nullptr, 0)); });
         }},
        {"handlecommit_file", false,
         [](const std::string& t) {
             HDICOM h = writers().create(t.c_str());
             if (!h) return 0;
             const int added = withDib([&](HGLOBAL d) { return int(writers().add(h, d, 0)); });
             const bool done = added == 1 && writers().save(h) == 1 && writers().commit(h, t.c_str()) == 1;
             return writers().destroy(h) == 1 && done ? 1 : 0;
         }},
        {"handledestroy", false,
         [](const std::string& t) {
             HDICOM h = writers().create(t.c_str());
             if (!h) return 0;
             const int added = withDib([&](HGLOBAL d) { return int(writers().add(h, d, 0)); });
             const bool saved = added == 1 && writers().save(h) == 1;
             return writers().destroy(h) == 1 && saved ? 1 : 0;
         }},
    };
    return all;
}

// The leftover names of the writer's library beside target, numbered.
std::string leftover(bool tiff, const std::string& target, const char* number) {
    return target + (tiff ? std::string(".") + number + ".wtmp" : std::string(".qx") + number);
}

class Leftovers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(writers().ready) << writers().tif.error() << writers().dcm.error();
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = qxtest::scratchFolder("leftovers-" + test);
        ASSERT_FALSE(dir.empty());
#if defined(_WIN32)
        // Work files beside the fixtures: Wine's own temporary folder is the prefix's.
        SetEnvironmentVariableA("TMP", sys(dir).c_str());
#endif
    }
    void TearDown() override {
        qxtest::runTool("rm -rf " + q(dir));
        if (!shm.empty()) qxtest::runTool("rm -rf " + q(shm));
    }
    std::string dir, shm;
};

// Unheld leftovers go whatever their number (past any run of free ones);
// names that only look alike stay, and so does a link there, whose file
// keeps its bytes and mode.
TEST_F(Leftovers, EveryUnheldLeftoverGoesAndOtherNamesAndLinksStay) {
    for (const Writer& w : inProcessWriters()) {
        SCOPED_TRACE(w.what);
        const std::string n = std::to_string(&w - &inProcessWriters()[0]);
        const std::string folder = dir + "/" + n, target = folder + (w.tiff ? "/out.tif" : "/out.dcm");
        // The last one read-only; QXTIF32 numbers to 999, QXDCM32 further.
        std::vector<std::string> gone = {leftover(w.tiff, target, "123"), leftover(w.tiff, target, "999")};
        std::vector<std::string> kept = {leftover(w.tiff, target, "0123"), leftover(w.tiff, target, "12"),
                                         leftover(w.tiff, target, "123") + ".bak", target + ".123"};
        (w.tiff ? kept : gone).push_back(leftover(w.tiff, target, "1000"));
        // Links to a read-only file and to a writable one.
        const std::string links[] = {leftover(w.tiff, target, "000"), leftover(w.tiff, target, "001")};
        const std::string files[] = {dir + "/readonly-" + n, dir + "/writable-" + n};
        std::string plant = "mkdir -p " + q(folder) + " && printf 'keep' > " + q(files[0]) + " && chmod 444 " +
                            q(files[0]) + " && printf 'keep' > " + q(files[1]);
        for (int i = 0; i < 2; ++i) plant += " && ln -s " + q(files[i]) + " " + q(links[i]);
        for (const auto& names : {gone, kept})
            for (const std::string& n : names) plant += " && printf 'left' > " + q(n);
        plant += " && chmod 444 " + q(gone.back());
        int status = 0;
        qxtest::runCommand(plant, status);
        ASSERT_EQ(status, 0);

        EXPECT_EQ(w.run(sys(target)), 1);
        std::string check;
        for (const std::string& n : gone) check += "test ! -e " + q(n) + " || echo there: " + n + "; ";
        for (const std::string& n : kept) check += "test -f " + q(n) + " || echo gone: " + n + "; ";
        for (int i = 0; i < 2; ++i) check += "test -L " + q(links[i]) + " || echo no link " + links[i] + "; ";
        check += "stat -c '%a' " + q(files[0]) + " " + q(files[1]) + "; cat " + q(files[0]) + " " + q(files[1]);
        EXPECT_EQ(qxtest::runTool(check), "444\n644\nkeepkeep");
    }
}

// One write of a table, on a target (a name as the libraries take it) made
// beforehand where `existing` (by the same library's plain write).
struct TargetWriter {
    const char* what;
    bool tiff;
    bool existing;
    std::function<int(const std::string&)> run;
};

int makeTarget(bool tiff, const std::string& t) {
    return withDib([&](HGLOBAL d) {
        return tiff ? int(writers().tifNew(t.c_str(), 1, 8, 0, d, 0, nullptr, 0))
                    : int(writers().dcmWrite(t.c_str(), 0, d, 0, nullptr, 0));
    });
}

// Around the bound: a folder of up to 1,000 entries (the target, its
// leftovers and other files; "." and ".." and the write's own new file not
// counted) is read through, and every unheld leftover goes; in a larger one
// those above the number the write takes go, up to the first 8 free numbers
// in a row (.001 goes, .020 and .999 stay). The Windows build finds the
// names by one search of their beginning and removes every unheld one,
// whatever the folder holds.
TEST_F(Leftovers, EveryLeftoverGoesInAFolderOfUpTo1000EntriesAndAboveTheNumberTakenInALargerOne) {
    const std::vector<Writer>& plain = inProcessWriters();
    const TargetWriter kinds[] = {
        {"writetiffiledibpage insert", true, true,
         [](const std::string& t) {
             return withDib([&](HGLOBAL d) { return int(writers().tifInsert(t.c_str(), 1, 8, 0, d, 0, nullptr, 0)); });
         }},
        {"writetiffiledib of a new file", true, false, plain[0].run},
        {"writefiledib", false, true, plain[2].run},
        // A handle of a target elsewhere, whose handledestroy commits there.
        {"handlecommit_file", false, true,
         [this](const std::string& t) {
             HDICOM h = writers().create(sys(dir + "/handle.dcm").c_str());
             if (!h) return 0;
             const int added = withDib([&](HGLOBAL d) { return int(writers().add(h, d, 0)); });
             const bool done = added == 1 && writers().save(h) == 1 && writers().commit(h, t.c_str()) == 1;
             return writers().destroy(h) == 1 && done ? 1 : 0;
         }},
    };
    // The last: a folder past the bound at a first write, brought to 1,000
    // entries by another process before the second.
    const struct {
        int entries;
        bool whole;
        int before;  // entries at a first write, where there is one
    } sizes[] = {{998, true, 0}, {999, true, 0}, {1000, true, 0}, {1001, false, 0}, {1000, true, 1400}};
    // On Linux also on tmpfs, which counts a folder's entries in its size.
    std::vector<std::string> bases = {dir};
#if !defined(_WIN32)
    if (qxtest::runTool("stat -f -c %T /dev/shm") == "tmpfs\n") {
        bases.push_back("/dev/shm/qxtest-" + std::to_string(::getpid()) + "-bound");
        shm = bases.back();
    }
#endif
    for (const std::string& base : bases) {
        for (const TargetWriter& w : kinds)
            for (const auto& size : sizes) {
                SCOPED_TRACE(base + ": " + w.what + ", " + std::to_string(size.entries) + " entries" +
                             (size.before ? ", " + std::to_string(size.before) + " at a write before" : ""));
                const std::string folder =
                    base + "/" + std::to_string(&w - kinds) + "-" + std::to_string(&size - sizes);
                const std::string target = folder + (w.tiff ? "/out.tif" : "/out.dcm");
                int status = 0;
                qxtest::runCommand("mkdir -p " + q(folder), status);
                ASSERT_EQ(status, 0);
                if (w.existing) {
                    ASSERT_EQ(makeTarget(w.tiff, sys(target)), 1);
                }
                const std::vector<std::string> left = {leftover(w.tiff, target, "001"), leftover(w.tiff, target, "020"),
                                                       leftover(w.tiff, target, "999")};
                const int others = size.entries - int(left.size()) - (w.existing ? 1 : 0);
                std::string plant = "cd " + q(folder) + " && seq -f 'other-%04g' 1 " + std::to_string(others) +
                                    " | xargs touch";
                if (size.before) {
                    const std::string more = std::to_string(others + 1) + " " + std::to_string(size.before + others -
                                                                                               size.entries);
                    qxtest::runCommand(plant + " && seq -f 'other-%04g' " + more + " | xargs touch", status);
                    ASSERT_EQ(status, 0);
                    EXPECT_EQ(w.run(sys(target)), 1);
                    plant = "cd " + q(folder) + " && seq -f 'other-%04g' " + more + " | xargs rm" +
                            (w.existing ? "" : " " + q(target));
                }
                for (const std::string& n : left) plant += " && printf 'left' > " + q(n);
                qxtest::runCommand(plant, status);
                ASSERT_EQ(status, 0);
                ASSERT_EQ(qxtest::runTool("ls -A " + q(folder) + " | wc -l"), std::to_string(size.entries) + "\n");

                EXPECT_EQ(w.run(sys(target)), 1);
#if defined(_WIN32)
                const bool whole = true;
#else
                const bool whole = size.whole;
#endif
                std::string check = "test ! -e " + q(left[0]) + " || echo there: " + left[0] + "; ";
                for (size_t i = 1; i < left.size(); ++i)
                    check += whole ? "test ! -e " + q(left[i]) + " || echo there: " + left[i] + "; "
                                   : "test -f " + q(left[i]) + " || echo gone: " + left[i] + "; ";
                EXPECT_EQ(qxtest::runTool(check), "");
            }
    }
}

// Every write and page operation of QXTIF32 on a file removes an unheld
// leftover work file beside it: also those that change the file in place
// (an append, a delete, a tag write), a move that finds the page where it
// is asked to stand, and a pack, with or without a page to leave out.
TEST_F(Leftovers, EveryTiffWriteAndPageOperationRemovesAnUnheldLeftoverBesideTheFile) {
    using Run = std::function<int(const std::string&)>;
    const auto page = [](int (*op)(const std::string&, HGLOBAL)) -> Run {
        return [op](const std::string& t) { return withDib([&](HGLOBAL d) { return op(t, d); }); };
    };
    const struct {
        const char* what;
        bool deleted;  // the file's page 1 deleted beforehand
        Run run;
    } ops[] = {
        {"writetiffiledib appending", false,
         page([](const std::string& t, HGLOBAL d) {
             return int(writers().tifNew(t.c_str(), 1, 8, 1, d, 0, nullptr, 0));
         })},
        {"writetiffiledibpage", false,
         page([](const std::string& t, HGLOBAL d) {
             return int(writers().tifInsert(t.c_str(), 1, 8, 1, d, 0, nullptr, 0));
         })},
        {"writetiffiledibpagereplace", false,
         page([](const std::string& t, HGLOBAL d) {
             return int(writers().tifReplace(t.c_str(), 1, 8, 0, d, 0, nullptr, 0));
         })},
        {"swappages", false, [](const std::string& t) { return int(writers().swap(t.c_str(), 0, 1)); }},
        {"movepage", false, [](const std::string& t) { return int(writers().move(t.c_str(), 0, 1)); }},
        {"movepage to where the page stands", false,
         [](const std::string& t) { return int(writers().move(t.c_str(), 1, 0)); }},
        {"deletepage", false, [](const std::string& t) { return int(writers().remove(t.c_str(), 1)); }},
        {"packtiff", true, [](const std::string& t) { return int(writers().pack(t.c_str(), 0, nullptr)); }},
        {"packtiff with no page deleted", false,
         [](const std::string& t) { return int(writers().pack(t.c_str(), 0, nullptr)); }},
        {"writetag", false, [](const std::string& t) { return int(writers().tag(t.c_str(), 0, 282, 150)); }},
        {"writetagstring", false,
         [](const std::string& t) { return int(writers().tagText(t.c_str(), 0, 305, "swept")); }},
    };
    for (const auto& op : ops) {
        SCOPED_TRACE(op.what);
        const std::string folder = dir + "/" + std::to_string(&op - ops), target = folder + "/t.tif";
        int status = 0;
        qxtest::runCommand("mkdir -p " + q(folder), status);
        ASSERT_EQ(status, 0);
        // Two pages (a new file and an append), made before the leftover is there.
        ASSERT_EQ(makeTarget(true, sys(target)), 1);
        ASSERT_EQ(ops[0].run(sys(target)), 1);
        if (op.deleted) {
            ASSERT_EQ(writers().remove(sys(target).c_str(), 1), 1);
        }
        const std::string left = leftover(true, target, "007");
        qxtest::runCommand("printf 'left' > " + q(left), status);
        ASSERT_EQ(status, 0);

        EXPECT_EQ(op.run(sys(target)), 1);
        EXPECT_EQ(qxtest::runTool("test ! -e " + q(left) + " || echo there"), "");
    }
}

#if !defined(_WIN32)

const std::string kTifWriter = std::string(QX_LIBRARY_DIR) + "/../bin/qx_tifwrite";
const std::string kTifLibrary = std::string(QX_LIBRARY_DIR) + "/libQXTIF32.so";

// A writer run as the caller (uid 65534) in a process of its own on
// target, its work files in `work`: the command and what it says when the
// change is made.
struct HostWriter {
    const char* what;
    bool tiff;
    std::string command;  // %t: the target
    const char* done;
};

std::vector<HostWriter> hostWriters() {
    const std::string tif = q(kTifWriter) + " " + q(kTifLibrary);
    return {{"writetiffiledibpage insert", true, tif + " insert %t 0 16 2 && echo done", "done\n"},
            {"writetiffiledib", true, tif + " new %t 16 3 && echo done", "done\n"},
            {"writefiledib", false, q(QX_FAULTHOST) + " write %t", "write=1\n"},
            {"handlecommit_file", false, q(QX_FAULTHOST) + " commit %t -", "add=1 save=1 commit=1 destroy=1\n"},
            {"handledestroy", false, q(QX_FAULTHOST) + " destroy %t", "add=1 save=1 destroy=1\n"}};
}

std::string withTarget(std::string command, const std::string& target) {
    for (size_t at; (at = command.find("%t")) != std::string::npos;) command.replace(at, 2, q(target));
    return command;
}

// Another user's link to the caller's 0444 file, a link to a pipe, a pipe
// and a folder, planted under the first and second leftover name of each
// writer in a sticky folder everyone may write: the writer answers as
// always, the file behind the link keeps its mode and bytes, and nothing
// planted or led to is opened or changed; all stay as planted.
TEST_F(Leftovers, NoWriterOpensOrChangesWhatAnotherUserPlantedUnderALeftoverName) {
    if (!qxtest::haveTool("setpriv") || !qxtest::haveTool("mkfifo")) GTEST_SKIP() << "setpriv or mkfifo missing";
    for (const HostWriter& w : hostWriters())
        for (const qxtest::PlantCase& p : qxtest::kPlants) {
            SCOPED_TRACE(std::string(w.what) + ", " + p.what);
            qxtest::PlantedFolder f;
            ASSERT_TRUE(f.make(dir));
            const std::string work = f.own + "/work", target = f.shared + "/out" + (w.tiff ? ".tif" : ".dcm");
            int status = 0;
            qxtest::runCommand(std::string(qxtest::kCaller) + "mkdir " + q(work), status);
            ASSERT_EQ(status, 0);
            if (w.tiff)
                qxtest::runCommand(std::string(qxtest::kCaller) + q(kTifWriter) + " " + q(kTifLibrary) + " new " +
                                       q(target) + " 16 1",
                                   status);
            ASSERT_TRUE(f.plant(p.plant, {leftover(w.tiff, target, "000"), leftover(w.tiff, target, "001")}));
            const std::string said = qxtest::runCommand("cd / && TMPDIR=" + q(work) + " timeout 20 " + qxtest::kCaller +
                                                            withTarget(w.command, target) + " 2>/dev/null",
                                                        status);
            EXPECT_EQ(f.changes(), "") << "what was planted, or its file, was opened or changed";
            EXPECT_EQ(said, w.done);
        }
}

// Another user (4242) exchanges its pipe, folder or link with a regular
// file of its own under each first and second leftover name of both
// libraries, over and over, while the caller writes (a TIFF insert and a
// writefiledib a round). A sweep looks at a name through one descriptor
// that opens nothing and opens only the regular file it looked at, so the
// kernel's watch (which follows each object through the exchanges) sees
// nothing planted, nor what a link leads to, opened. Run as an ordinary
// user (65534) in a sticky folder, the writer removes nothing of the other
// user's. Run as root it may remove the other user's regular files (unheld
// leftovers), and a removal by name may meet what the other user exchanged
// in just then: its pipe or link may go, as the kernel removes by name
// alone; its folder stays, and nothing is opened either way.
TEST_F(Leftovers, AnotherUsersPipeFolderOrLinkExchangedUnderALeftoverNameIsNeverOpened) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as other users takes root";
    if (!qxtest::haveTool("setpriv") || !qxtest::haveTool("mkfifo")) GTEST_SKIP() << "setpriv or mkfifo missing";
    constexpr int kRounds = 150;
    for (const bool root : {false, true})
        for (const qxtest::PlantCase& p : qxtest::kPlants) {
            SCOPED_TRACE(std::string(root ? "root" : "65534") + ", " + p.what);
            qxtest::PlantedFolder f(qxtest::kOpenEvents);
            ASSERT_TRUE(f.make(dir));
            const std::string work = f.own + "/work", tif = f.shared + "/out.tif", dcm = f.shared + "/out.dcm";
            int status = 0;
            qxtest::runCommand(std::string(qxtest::kCaller) + "mkdir " + q(work) + " && " + qxtest::kCaller +
                                   q(kTifWriter) + " " + q(kTifLibrary) + " new " + q(tif) + " 16 1",
                               status);
            ASSERT_EQ(status, 0);
            const std::vector<std::string> names = {leftover(true, tif, "000"), leftover(true, tif, "001"),
                                                    leftover(false, dcm, "000"), leftover(false, dcm, "001")};
            std::vector<std::string> others;
            std::vector<std::pair<std::string, std::string>> pairs;
            std::string decoys;
            for (size_t i = 0; i < names.size(); ++i) {
                others.push_back(f.shared + "/planted-" + std::to_string(i));
                pairs.emplace_back(names[i], others.back());
                decoys += (i ? " && " : "") + std::string("printf theirs > ") + q(names[i]);
            }
            ASSERT_TRUE(f.plant(p.plant, others));
            qxtest::runCommand(std::string(qxtest::kPlanter) + "sh -c " + q(decoys), status);
            ASSERT_EQ(status, 0);

            qxtest::NameSwapper swapper;
            ASSERT_TRUE(swapper.start(pairs, 4242, 4242));
            const uid_t writer = root ? 0 : 65534;
            const int failed = qxtest::runAs(writer, writer, [&] {
                ::setenv("TMPDIR", work.c_str(), 1);
                int failures = 0;
                for (int i = 0; i < kRounds; ++i) {
                    failures += withDib([&](HGLOBAL d) {
                        return int(writers().tifInsert(tif.c_str(), 1, 8, 0, d, 0, nullptr, 0));
                    }) != 1;
                    failures += inProcessWriters()[2].run(dcm) != 1;
                }
                return failures;
            });
            EXPECT_GT(swapper.stop(), 0);
            EXPECT_EQ(failed, 0) << "writes that failed";
            EXPECT_EQ(f.touched(), "") << "what was planted, or its file, was opened or changed";
            // Each pair still holds what was planted in it, one under each name.
            std::string kinds;
            for (const auto& pair : pairs)
                kinds += qxtest::runTool("stat -c '%F %u' " + q(pair.first) + " " + q(pair.second) + " | sort");
            if (!root) {
                EXPECT_EQ(swapper.remade(), 0) << "a regular file of the other user's was removed";
                const std::string kind = std::string(p.plant == qxtest::Plant::pipe     ? "fifo"
                                                     : p.plant == qxtest::Plant::folder ? "directory"
                                                                                        : "symbolic link") +
                                         " 4242\n",
                                  file = "regular file 4242\n";
                std::string expected;
                for (size_t i = 0; i < pairs.size(); ++i) expected += std::min(kind, file) + std::max(kind, file);
                EXPECT_EQ(kinds, expected);
            } else if (p.plant == qxtest::Plant::folder) {
                size_t folders = 0;
                for (size_t at = 0; (at = kinds.find("directory 4242", at)) != std::string::npos; ++at) ++folders;
                EXPECT_EQ(folders, pairs.size()) << "a planted folder went";
            }
        }
}

#endif  // !_WIN32

}  // namespace
