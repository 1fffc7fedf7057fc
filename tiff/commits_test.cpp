// How QXTIF32 puts files in place, tried through its exports in hosts of
// their own (tests/support/tifwrite.cpp): a new file killed or failed at each
// write is whole or absent; every rename is flushed before and its folder
// after (strace); two hosts appending or inserting at once keep every page;
// a writer waits for another a bounded time and readers never wait; a name
// of 250 characters takes every page operation; leftovers of killed hosts go,
// work files in use and a user's files stay. The files start as libtiff's
// tiffcp makes them and libtiff's tiffinfo judges the results.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dibfile.h"
#include "tests/support/placements.h"
#include "tiff/test_hostlib.h"

using namespace tifftest;

namespace {

#if !defined(_WIN32)

const std::string kHost = std::string(QX_LIBRARY_DIR) + "/../bin/qx_tifwrite";
const std::string kLibrary = std::string(QX_LIBRARY_DIR) + "/libQXTIF32.so";
const std::string kShim = std::string(QX_LIBRARY_DIR) + "/libqx_faultshim.so";

std::string quote(const std::string& s) { return "'" + s + "'"; }

// The host's command line for one operation.
std::string hostCommand(const std::string& op, const std::string& file, const std::string& numbers) {
    return quote(kHost) + " " + quote(kLibrary) + " " + op + " " + quote(file) + " " + numbers;
}

int shell(const std::string& command) {
    int status = 0;
    qxtest::runCommand(command + " >/dev/null 2>&1", status);
    return status;
}

std::vector<BYTE> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Page widths by libtiff, reduced-resolution images left out.
std::vector<int> tiffinfoWidths(const std::string& path) {
    std::istringstream info(qxtest::runTool("tiffinfo " + quote(path)));
    std::vector<int> widths;
    std::string line;
    int width = -1;
    bool reduced = false;
    auto flush = [&] {
        if (width >= 0 && !reduced) widths.push_back(width);
        width = -1;
        reduced = false;
    };
    while (std::getline(info, line)) {
        if (line.find("TIFF Directory at offset") != std::string::npos) flush();
        size_t at = line.find("Image Width: ");
        if (at != std::string::npos) width = std::atoi(line.c_str() + at + 13);
        if (line.find("reduced-resolution") != std::string::npos) reduced = true;
    }
    flush();
    return widths;
}

class Commits : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!qxtest::haveTool("tiffcp") || !qxtest::haveTool("tiffinfo") || !qxtest::haveTool("convert")) return;
        dir_ = qxtest::tempDir("tiff_commits");
        const std::string cd = "cd " + quote(dir_) + " && ";
        // Three pages told apart by their widths.
        if (shell(cd + "convert -size 11x6 plasma:fractal -seed 1 -depth 8 -type truecolor a.tif && "
                       "convert -size 12x6 plasma:fractal -seed 2 -depth 8 -type truecolor b.tif && "
                       "convert -size 13x6 plasma:fractal -seed 3 -depth 8 -type truecolor c.tif && "
                       "tiffcp a.tif b.tif c.tif three.tif") == 0)
            base_ = dir_ + "/three.tif";
    }
    void SetUp() override {
        if (!lib.library.loaded() || base_.empty()) GTEST_SKIP() << "QXTIF32, libtiff's or ImageMagick's tools missing";
        work_ = dir_ + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(work_);
        std::filesystem::create_directories(work_);
    }
    void TearDown() override {
        if (!work_.empty()) std::filesystem::remove_all(work_);
    }
    // A fresh copy of the three-page file in the test's folder.
    std::string threePages(const std::string& name = "f.tif") const {
        const std::string file = work_ + "/" + name;
        std::filesystem::copy_file(base_, file, std::filesystem::copy_options::overwrite_existing);
        return file;
    }
    // The widths of the pages as QXTIF32 reads them.
    std::vector<int> widths(const std::string& file) {
        std::vector<int> out;
        for (Int16 k = 0;; ++k) {
            Int32 w = 0, h = 0, map = 0;
            Int16 c = 0, pages = 0, bits = 0;
            if (lib.getinfo(file.c_str(), k, &w, &h, &c, &map, &pages, &bits) != 1 || k >= pages) break;
            out.push_back(w);
        }
        return out;
    }

    static std::string dir_, base_;
    std::string work_;
    Qxtif lib;
};

std::string Commits::dir_, Commits::base_;

// The host run under the fault shim, striking at write or rename `at` below
// the folder; its status, and whether the fault struck.
int faulted(const std::string& folder, long at, const char* mode, const std::string& command, bool* struck) {
    const std::string hit = folder + "/fault.hit";
    std::remove(hit.c_str());
    const int status = shell("QX_FAULT_DIR=" + quote(folder) + " QX_FAULT_AT=" + std::to_string(at) +
                             " QX_FAULT_MODE=" + mode + " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0" +
                             " LD_PRELOAD=" + quote(kShim) + " " + command);
    *struck = std::filesystem::exists(hit);
    std::remove(hit.c_str());
    return status;
}

TEST_F(Commits, ANewFileKilledOrFailedAtAnyWriteIsWholeOrAbsent) {
    const std::string file = work_ + "/new.tif";
    for (const char* mode : {"kill", "fail"}) {
        long at = 1;
        for (;; ++at) {
            SCOPED_TRACE(std::string(mode) + " at call " + std::to_string(at));
            ASSERT_LT(at, 100) << "the write never ended";
            std::filesystem::remove(file);
            bool struck = false;
            const int status = faulted(work_, at, mode, hostCommand("new", file, "40 7"), &struck);
            if (!struck) {
                EXPECT_EQ(status, 0);
                EXPECT_EQ(tiffinfoWidths(file), std::vector<int>{40});
                EXPECT_EQ(filesIn(work_), std::vector<std::string>{"new.tif"});
                break;
            }
            // Nothing under the name: no empty or partial image for a reader.
            EXPECT_FALSE(std::filesystem::exists(file)) << bytesOf(file).size() << " bytes left";
            if (std::string(mode) == "fail") {
                EXPECT_NE(status, 0) << "a failed write answered 1";
                EXPECT_TRUE(filesIn(work_).empty()) << "a failed write left a file";
            }
            // The next write makes the file whole, and a killed host's
            // work file goes with it.
            HGLOBAL dib = qxtest::makeDib(30, 5, 24);
            EXPECT_EQ(lib.writetiffiledib(file.c_str(), 1, 24, 0, dib, 0, nullptr, 0), 1);
            GlobalFree(dib);
            EXPECT_EQ(filesIn(work_), std::vector<std::string>{"new.tif"});
            std::filesystem::remove(file);
        }
        EXPECT_GT(at, 2) << "the write made too few calls to strike at";
    }
}

TEST_F(Commits, EveryFileIsStoredBeforeItsRenameAndItsFolderAfter) {
    if (!qxtest::haveTool("strace")) GTEST_SKIP() << "strace missing";
    struct Case {
        const char* op;
        const char* numbers;
        bool onNew;  // on a name that does not exist yet
    } cases[] = {{"new", "20 1", true},    {"new", "20 1", false},   {"insert", "1 20 2", false},
                 {"replace", "1 20 3", false}, {"swap", "0 2", false}, {"move", "0 2", false},
                 {"pack", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + (c.onNew ? " on a new name" : ""));
        std::string file = work_ + "/f.tif";
        std::filesystem::remove(file);
        if (!c.onNew) threePages();
        if (std::string(c.op) == "pack") {
            ASSERT_EQ(lib.deletepage(file.c_str(), 1), 1);
        }
        const auto placements = qxtest::tracedPlacements(hostCommand(c.op, file, c.numbers), work_, dir_ + "/trace.txt");
        for (const qxtest::Placement& p : placements) {
            EXPECT_TRUE(p.storedBefore) << p.line;
            EXPECT_TRUE(p.folderAfter) << p.line;
        }
        EXPECT_GE(placements.size(), 1u) << "no rename seen";
        EXPECT_FALSE(tiffinfoWidths(file).empty());
    }
}

// An append in place stores its page before the 4-byte write of the link
// that leads to it, and the link after.
TEST_F(Commits, AnAppendStoresItsPageBeforeItsLinkAndTheLinkAfter) {
    if (!qxtest::haveTool("strace")) GTEST_SKIP() << "strace missing";
    const std::string file = threePages(), trace = dir_ + "/append-trace.txt";
    shell("strace -f -y -qq -e trace=fsync,write -o " + quote(trace) + " " + hostCommand("append", file, "20 1"));
    std::vector<std::string> calls;  // the calls on the file
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);)
        if (line.find("<" + file + ">") != std::string::npos) calls.push_back(line);
    ASSERT_GE(calls.size(), 4u);
    const size_t n = calls.size();
    EXPECT_NE(calls[n - 3].find("fsync("), std::string::npos) << calls[n - 3];
    EXPECT_NE(calls[n - 2].find("write("), std::string::npos) << calls[n - 2];
    EXPECT_NE(calls[n - 2].find(", 4) = 4"), std::string::npos) << calls[n - 2];
    EXPECT_NE(calls[n - 1].find("fsync("), std::string::npos) << calls[n - 1];
    EXPECT_EQ(tiffinfoWidths(file), std::vector<int>({11, 12, 13, 20}));
}

TEST_F(Commits, TwoHostsAppendingOrInsertingAtOnceKeepEveryPage) {
    for (const char* op : {"append", "insert"}) {
        int lost = 0, refused = 0;
        for (int round = 0; round < 40; ++round) {
            const std::string file = threePages();
            const std::string numbers = std::string(op) == "insert" ? "1 " : "";
            const std::string a = hostCommand(op, file, numbers + "20 1"), b = hostCommand(op, file, numbers + "21 2");
            const int status = shell("(" + a + ") & pa=$!; (" + b + ") & pb=$!; wait $pa; ra=$?; wait $pb; rb=$?; "
                                     "exit $((ra * 2 + rb))");
            std::vector<int> w = widths(file);
            std::sort(w.begin(), w.end());
            if (w != std::vector<int>({11, 12, 13, 20, 21})) ++lost;
            if (status != 0) ++refused;
        }
        EXPECT_EQ(lost, 0) << op << ": rounds that lost a page";
        EXPECT_EQ(refused, 0) << op << ": rounds where a host answered -1";
        const std::string file = work_ + "/f.tif";
        std::vector<int> w = tiffinfoWidths(file);
        std::sort(w.begin(), w.end());
        EXPECT_EQ(w, std::vector<int>({11, 12, 13, 20, 21}));
        EXPECT_EQ(filesIn(work_), std::vector<std::string>{"f.tif"});
    }
}

// The writers' lock as the library takes it: one byte far past any end.
bool holdWritersLock(HANDLE h) {
    OVERLAPPED o{};
    o.OffsetHigh = 0x40000000u;
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o) != 0;
}

TEST_F(Commits, AWriterWaitsABoundedTimeForAnotherAndReadersNeverWait) {
    const std::string file = threePages();
    const std::vector<BYTE> before = bytesOf(file);
    HANDLE h = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(holdWritersLock(h));
    // A reader goes on while a writer holds the file.
    HGLOBAL dib = 0;
    EXPECT_EQ(lib.readtiffiledib(file.c_str(), 24, 0, 2, &dib, 0, nullptr, 0), 1);
    if (dib) GlobalFree(dib);
    EXPECT_EQ(widths(file), std::vector<int>({11, 12, 13}));
    // A writer gives up after its wait: -1, the file as it was.
    EXPECT_NE(shell(hostCommand("append", file, "20 1")), 0);
    EXPECT_TRUE(bytesOf(file) == before);
    CloseHandle(h);
    EXPECT_EQ(shell(hostCommand("append", file, "20 1")), 0);
    EXPECT_EQ(tiffinfoWidths(file), std::vector<int>({11, 12, 13, 20}));
}

TEST_F(Commits, ANameOf250CharactersTakesEveryPageOperation) {
    const std::string name = std::string(246, 'n') + ".tif";
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(work_.c_str()), 0);
    HGLOBAL dib = qxtest::makeDib(20, 5, 24);
    const char* f = name.c_str();
    struct Step {
        const char* what;
        std::function<Int32()> op;
        std::vector<int> widthsAfter;
    } steps[] = {
        {"new", [&] { return lib.writetiffiledib(f, 1, 24, 0, dib, 0, nullptr, 0); }, {20}},
        {"append", [&] { return lib.writetiffiledib(f, 5, 24, 1, dib, 0, nullptr, 0); }, {20, 20}},
        {"insert", [&] { return lib.writetiffiledibpage(f, 1, 24, 0, dib, 0, nullptr, 0); }, {20, 20, 20}},
        {"replace", [&] { return lib.writetiffiledibpagereplace(f, 1, 24, 1, dib, 0, nullptr, 0); }, {20, 20, 20}},
        {"swap", [&] { return lib.swappages(f, 0, 2); }, {20, 20, 20}},
        {"move", [&] { return lib.movepage(f, 0, 2); }, {20, 20, 20}},
        {"delete", [&] { return lib.deletepage(f, 1); }, {20, 20}},
        {"pack", [&] { return lib.packtiff(f, 0, nullptr); }, {20, 20}},
        {"write over", [&] { return lib.writetiffiledib(f, 1, 24, 0, dib, 0, nullptr, 0); }, {20}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.op(), 1);
        EXPECT_EQ(tiffinfoWidths(name), s.widthsAfter);
        EXPECT_EQ(filesIn("."), std::vector<std::string>{name}) << "a work file was left";
    }
    GlobalFree(dib);
    ASSERT_EQ(::chdir(cwd), 0);
}

TEST_F(Commits, AKilledHostsWorkFilesGoAndFilesInUseOrOfTheUserStay) {
    const std::string file = threePages();
    const std::vector<BYTE> before = bytesOf(file);
    // Two inserts killed at their second write leave their work files.
    bool struck = false;
    faulted(work_, 2, "kill", hostCommand("insert", file, "1 20 1"), &struck);
    ASSERT_TRUE(struck);
    std::filesystem::copy_file(file + ".000.wtmp", file + ".001.wtmp");
    // One in use by a live writer, held as the library holds its own; and a
    // user's files named like the packer's work file.
    std::filesystem::copy_file(file + ".000.wtmp", file + ".002.wtmp");
    HANDLE held = CreateFileA((file + ".002.wtmp").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(holdWritersLock(held));
    std::ofstream(file + ".WRK") << "mine";
    EXPECT_TRUE(bytesOf(file) == before) << "the killed insert changed the file";

    HGLOBAL dib = qxtest::makeDib(21, 5, 24);
    EXPECT_EQ(lib.writetiffiledibpage(file.c_str(), 1, 24, 1, dib, 0, nullptr, 0), 1);
    GlobalFree(dib);
    EXPECT_EQ(widths(file), std::vector<int>({11, 21, 12, 13}));
    EXPECT_EQ(filesIn(work_), std::vector<std::string>({"f.tif", "f.tif.002.wtmp", "f.tif.WRK"}));
    // The packer takes the next name and leaves the user's file as it was.
    ASSERT_EQ(lib.deletepage(file.c_str(), 1), 1);
    EXPECT_EQ(lib.packtiff(file.c_str(), 0, nullptr), 1);
    EXPECT_EQ(tiffinfoWidths(file), std::vector<int>({11, 12, 13}));
    EXPECT_EQ(filesIn(work_), std::vector<std::string>({"f.tif", "f.tif.002.wtmp", "f.tif.WRK"}));
    std::ifstream user(file + ".WRK");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(user), std::istreambuf_iterator<char>()), "mine");
    // Once its writer is gone, the held one is a leftover too.
    CloseHandle(held);
    EXPECT_EQ(lib.swappages(file.c_str(), 0, 1), 1);
    EXPECT_EQ(filesIn(work_), std::vector<std::string>({"f.tif", "f.tif.WRK"}));
}

#endif  // !_WIN32

}  // namespace
