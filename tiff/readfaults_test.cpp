// Read errors through the exports: a host of its own (tests/support/tiffop.cpp)
// runs each reading and changing export under the fault shim, which fails the
// n-th read of the file with EIO, for every n in turn. A failed read is never
// the end of the file: the call answers -1, a read hands back no DIB, the file
// stays byte for byte as it was and nothing is left beside it; past the last
// read the call answers as it does without the shim.
#include <gtest/gtest.h>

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

#if !defined(_WIN32)

struct HostRun {
    std::string line;  // what the host printed
    bool struck = false;
    int status = -1;
};

// Runs the host on `file` with the shim failing read number `at` below the
// file's folder (0: none).
HostRun runHost(const std::string& file, long at, const std::vector<std::string>& args) {
    const std::string folder = std::filesystem::path(file).parent_path().string();
    const std::string hit = folder + "/fault.hit";
    const std::string out = folder + "/../host.out";
    std::remove(hit.c_str());
    std::string command = "QX_FAULT_DIR='" + folder + "' QX_FAULT_AT=" + std::to_string(at) +
                          " QX_FAULT_KIND=read QX_FAULT_MODE=fail"
                          " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 LD_PRELOAD='" +
                          std::string(QX_LIBRARY_DIR) + "/libqx_faultshim.so' '" + QX_LIBRARY_DIR +
                          "/../bin/qx_tiffop' '" + QX_LIBRARY_DIR + "/libQXTIF32.so' " + args[0] + " '" + file + "'";
    for (size_t i = 1; i < args.size(); ++i) command += " '" + args[i] + "'";
    command += " >'" + out + "' 2>/dev/null";
    HostRun r;
    r.status = std::system(command.c_str());
    std::ifstream in(out);
    std::getline(in, r.line);
    r.struck = std::filesystem::exists(hit);
    std::filesystem::remove(hit);
    return r;
}

// The export's result: the host's line up to its first blank.
std::string resultOf(const std::string& line) { return line.substr(0, line.find(' ')); }

// The part of a host's line after "src=": the caller's DIB after a write.
std::string sourceDigest(const std::string& line) {
    size_t at = line.find(" src=");
    return at == std::string::npos ? std::string() : line.substr(at);
}

size_t filesIn(const std::string& folder) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

class ReadFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveTiffTools() || !qxtest::haveTool("pamtotiff") || !qxtest::haveTool("/usr/bin/python3")) return;
        dir_ = qxtest::tempDir("tiff_readfaults");
        const std::string cd = "cd '" + dir_ + "' && ";
        // Three pages of every kind of strip the reader decodes, several
        // strips a page, and bilevel pages of every CCITT coding.
        bool ok =
            run(cd + "convert -size 41x30 plasma:fractal -seed 1 -depth 8 -type truecolor a.tif") &&
            run(cd + "convert -size 42x30 plasma:fractal -seed 2 -depth 8 -colorspace gray b.tif") &&
            run(cd + "convert -size 43x30 plasma:fractal -seed 3 -depth 8 -colors 16 -type Palette c.tif") &&
            run(cd + "tiffcp -c lzw -r 8 a.tif b.tif c.tif lzw.tif") &&
            run(cd + "tiffcp -c none -r 8 a.tif b.tif c.tif none.tif") &&
            run(cd + "tiffcp -c packbits -r 8 a.tif b.tif c.tif packbits.tif") &&
            // Rows of more than 4 KiB, read from the file straight into the DIB.
            run(cd + "convert -size 4100x12 plasma:fractal -seed 4 -depth 8 -colorspace gray w.tif") &&
            run(cd + "tiffcp -c none -r 4 b.tif w.tif wide.tif") &&
            // Noise, so that a page's strips take several reads.
            run(cd + "for k in 1 2 3; do convert -size 400x120 -seed $k xc: +noise Random -colorspace Gray "
                     "-threshold 50% -monochrome -depth 1 k$k.tif; done") &&
            run(cd + "tiffcp -c g3:1d -r 64 k1.tif k2.tif k3.tif g31d.tif") &&
            run(cd + "tiffcp -c g3:2d -r 64 k1.tif k2.tif k3.tif g32d.tif") &&
            run(cd + "tiffcp -c g4 -r 64 k1.tif k2.tif k3.tif g4.tif") &&
            run(cd + "/usr/bin/python3 -c \"from PIL import Image\n"
                     "p=[Image.open('k%d.tif' % k) for k in (1,2,3)]\n"
                     "p[0].save('mh.tif', save_all=True, append_images=p[1:], compression='tiff_ccitt')\"") &&
            // Text and resolution tags to read and change.
            run(cd + "cp lzw.tif tags.tif && tiffset -s 270 'a description of the first page' tags.tif") &&
            // A page with an Exif IFD, which packing decodes and writes anew.
            run(cd + "/usr/bin/python3 -c \"from PIL import Image\n"
                     "e=Image.Exif(); e[0x8769]={0x9003:'2020:01:02 03:04:05'}\n"
                     "Image.open('a.tif').save('exif.tif', exif=e.tobytes())\" && "
                     "convert b.tif b.pgm && convert c.tif c.ppm && "
                     "pamtotiff -append -output exif.tif < b.pgm && pamtotiff -append -output exif.tif < c.ppm");
        if (!ok) {
            dir_.clear();
            return;
        }
        // Our own pages, each led by NewSubfileType, and files with a
        // deleted page for packing.
        Qxtif lib;
        if (!lib.library.loaded()) return;
        const std::string ours = dir_ + "/ours.tif";
        for (int k = 0; k < 3; ++k) {
            HGLOBAL dib = qxtest::makeDib(20 + k, 9, 24);
            auto* bits = static_cast<BYTE*>(GlobalLock(dib)) + 40;
            const int stride = ((20 + k) * 24 + 31) / 32 * 4;
            for (int i = 0; i < 9 * stride; ++i) bits[i] = BYTE(i * 13 + k * 7);
            GlobalUnlock(dib);
            ok = ok && lib.writetiffiledib(ours.c_str(), 5, 24, k > 0, dib, 0, nullptr, 0) == 1;
            GlobalFree(dib);
        }
        for (const char* name : {"ours", "lzw", "exif"}) {
            const std::string from = dir_ + "/" + name + ".tif", to = dir_ + "/" + name + "-deleted.tif";
            std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
            ok = ok && lib.deletepage(to.c_str(), std::string(name) == "exif" ? 2 : 1) == 1;
        }
        if (!ok) dir_.clear();
    }
    static void TearDownTestSuite() {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    void SetUp() override {
        if (dir_.empty()) GTEST_SKIP() << "libtiff tools, netpbm, ImageMagick or Pillow missing";
        if (!std::filesystem::exists(std::string(QX_LIBRARY_DIR) + "/../bin/qx_tiffop")) GTEST_SKIP() << "no host";
    }

    struct Case {
        const char* fixture;
        std::vector<std::string> args;  // the host's operation and arguments
    };

    // Runs each case with every read of it failed in turn.
    void failEachRead(const std::vector<Case>& cases) {
        const std::string faultDir = dir_ + "/fault";
        for (const Case& c : cases) {
            std::string what = std::string(c.fixture) + ":";
            for (const std::string& a : c.args) what += " " + a;
            SCOPED_TRACE(what);
            const std::string start = dir_ + "/" + c.fixture;
            const std::vector<BYTE> before = fileBytes(start);
            const std::string file = faultDir + "/f.tif";
            auto fresh = [&] {
                std::filesystem::remove_all(faultDir);
                std::filesystem::create_directories(faultDir);
                std::filesystem::copy_file(start, file);
            };
            fresh();
            const HostRun clean = runHost(file, 0, c.args);
            ASSERT_EQ(clean.status, 0);
            ASSERT_FALSE(clean.struck);
            ASSERT_EQ(resultOf(clean.line), "1") << clean.line;
            const std::vector<BYTE> after = fileBytes(file);
            long at = 1;
            for (;; ++at) {
                ASSERT_LT(at, 400) << "the call never ended";
                SCOPED_TRACE("read " + std::to_string(at) + " failed");
                fresh();
                const HostRun r = runHost(file, at, c.args);
                ASSERT_EQ(r.status, 0) << "the host ended abnormally";
                if (!r.struck) {
                    // Past the last read: as without a fault.
                    EXPECT_EQ(r.line, clean.line);
                    EXPECT_TRUE(fileBytes(file) == after) << "the result differs";
                    break;
                }
                EXPECT_EQ(resultOf(r.line), "-1") << r.line;
                if (c.args[0] == "read") {
                    EXPECT_NE(r.line.find("dib=none"), std::string::npos) << r.line;
                }
                EXPECT_EQ(sourceDigest(r.line), sourceDigest(clean.line)) << "the caller's DIB changed";
                EXPECT_TRUE(fileBytes(file) == before) << "the file changed";
                EXPECT_EQ(filesIn(faultDir), 1u) << "a file was left beside it";
            }
            EXPECT_GT(at, 1) << "the call read nothing to fail";
        }
        std::filesystem::remove_all(faultDir);
    }

    static std::string dir_;
};

std::string ReadFaults::dir_;

TEST_F(ReadFaults, ReadsOfEveryCodingFailRatherThanReturnAWrongPage) {
    std::vector<Case> cases;
    for (const char* f :
         {"none.tif", "wide.tif", "lzw.tif", "packbits.tif", "mh.tif", "g31d.tif", "g32d.tif", "g4.tif"})
        cases.push_back({f, {"read", "1", "0"}});
    cases.push_back({"lzw.tif", {"read", "2", "24"}});
    cases.push_back({"g4.tif", {"read", "2", "8"}});
    cases.push_back({"lzw.tif", {"ddb", "1"}});
    cases.push_back({"g32d.tif", {"info", "2"}});
    cases.push_back({"exif.tif", {"info", "0"}});
    failEachRead(cases);
}

TEST_F(ReadFaults, TagReadsAndWritesFailWithTheFileAsItWas) {
    failEachRead({
        {"tags.tif", {"tags", "0"}},
        {"tags.tif", {"tags", "2"}},
        {"tags.tif", {"readtag", "0", "270"}},
        {"ours.tif", {"readtag", "1", "282"}},
        {"ours.tif", {"tags", "1"}},
        {"tags.tif", {"readtag", "2", "256"}},
        {"ours.tif", {"writetag", "0", "282", "200"}},
        {"tags.tif", {"writetag", "2", "262", "1"}},
        {"tags.tif", {"writetagstring", "0", "270", "changed"}},
    });
}

TEST_F(ReadFaults, PageOperationsFailWithTheFileAsItWas) {
    failEachRead({
        {"ours.tif", {"swap", "0", "2"}},
        {"lzw.tif", {"swap", "0", "1"}},
        {"ours.tif", {"move", "0", "2"}},
        {"lzw.tif", {"move", "2", "0"}},
        {"ours.tif", {"delete", "1"}},
        {"lzw.tif", {"delete", "2"}},
        {"ours-deleted.tif", {"pack"}},
        {"lzw-deleted.tif", {"pack"}},
        {"exif-deleted.tif", {"pack"}},
    });
}

TEST_F(ReadFaults, PageWritesFailWithTheFileAsItWas) {
    failEachRead({
        {"lzw.tif", {"append", "5"}},
        {"g4.tif", {"append", "4"}},
        {"lzw.tif", {"insert", "0", "5"}},
        {"ours.tif", {"insert", "1", "32773"}},
        {"lzw.tif", {"replace", "1", "5"}},
        {"ours.tif", {"replace", "2", "1"}},
        {"exif.tif", {"replace", "0", "5"}},
    });
}

#endif

}  // namespace
