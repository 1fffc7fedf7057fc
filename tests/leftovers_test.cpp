// The libraries' own leftovers (QXTIF32's <name>.NNN.wtmp, QXDCM32's
// <target>.qxNNN) as the writers beside them meet them, through the
// exports: every unheld one goes, whatever its number, and nothing else of
// such a name does. A link under such a name keeps the file it leads to
// byte for byte (also under Wine, whose file calls follow a Unix link);
// and, run as an ordinary user in a folder everyone may write, no writer
// opens or changes what another user planted there (a link to the caller's
// file or to a pipe, a pipe, a folder), whatever fs.protected_symlinks says.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "qxdcm32.h"
#include "qxtif32.h"
#include "tests/support/dibfile.h"
#include "tests/support/hostlibrary.h"
#include "tests/support/planted.h"
#include "tests/support/tools.h"

namespace {

using qxtest::HostLibrary;

std::string q(const std::string& s) { return qxtest::shellWord(s); }

// A Unix path as the libraries take it here.
std::string sys(const std::string& path) {
#if defined(_WIN32)
    return qxtest::windowsPath(path);
#else
    return path;
#endif
}

// The two libraries loaded as a host loads them, and their writes.
struct Writers {
    HostLibrary tif{HostLibrary::inFolder(QX_LIBRARY_DIR, "QXTIF32")};
    HostLibrary dcm{HostLibrary::inFolder(QX_LIBRARY_DIR, "QXDCM32")};
    decltype(&::writetiffiledib) tifNew = nullptr;
    decltype(&::writetiffiledibpage) tifInsert = nullptr;
    decltype(&::writefiledib) dcmWrite = nullptr;
    decltype(&::handlecreate_file) create = nullptr;
    decltype(&::handlewritedib) add = nullptr;
    decltype(&::saveframes) save = nullptr;
    decltype(&::handlecommit_file) commit = nullptr;
    decltype(&::handledestroy) destroy = nullptr;
    bool ready = false;
    Writers() {
        ready = tif.bind(tifNew, "writetiffiledib") && tif.bind(tifInsert, "writetiffiledibpage") &&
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
    void TearDown() override { qxtest::runTool("rm -rf " + q(dir)); }
    std::string dir;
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

#endif  // !_WIN32

}  // namespace
