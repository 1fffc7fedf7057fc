// INI files within a bound: a file larger than any the program writes is a
// file that cannot be read, and no write makes one.
#include "vcl/inifiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/dibfile.h"

namespace {

namespace fs = std::filesystem;

class IniBoundTest : public ::testing::Test {
protected:
    void SetUp() override { dir = qxtest::tempDir("vcl-ini-bound"); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string host(const char* file) const { return dir + "/" + file; }
    AnsiString name(const char* file) const { return HostToWindowsPath(host(file)); }
    std::string raw(const char* file) const {
        std::ifstream in(host(file), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A key, then blanks (sparse where the system can) up to the size.
    void grown(const char* file, unsigned long long size) const {
        std::ofstream(host(file), std::ios::binary) << "[S]\r\nk=v\r\n";
        fs::resize_file(host(file), size);
    }
    std::string dir;
};

// Up to the bound a file reads and takes a write; past it, a read and a
// write fail, the write before the file is changed, and the two failures are
// one cause. A 2 GiB file (no disk taken) fails as one byte past the bound.
TEST_F(IniBoundTest, AFilePastTheBoundCannotBeReadOrWritten) {
    struct {
        const char* file;
        unsigned long long size;
        bool readable;
    } cases[] = {
        {"at.ini", TIniFile::kMaxFileSize - 16, true},
        {"over.ini", TIniFile::kMaxFileSize + 1, false},
        {"huge.ini", 2ull << 30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        grown(c.file, c.size);
        TIniFile ini(name(c.file));
        if (c.readable) {
            EXPECT_EQ(ini.ReadString("S", "k", "none"), "v");
            ini.WriteString("S", "k", "w");
            EXPECT_EQ(ini.ReadString("S", "k", "none"), "w");
            continue;
        }
        AnsiString readCause, writeCause;
        try {
            ini.ReadString("S", "k", "none");
            ADD_FAILURE() << "read";
        } catch (const EIniFileException& e) {
            EXPECT_EQ(e.Message(), "Unable to read " + name(c.file));
            readCause = e.Cause();
        }
        try {
            ini.WriteString("S", "k", "w");
            ADD_FAILURE() << "written";
        } catch (const EIniFileException& e) {
            writeCause = e.Cause();
        }
        EXPECT_EQ(readCause, writeCause);
        EXPECT_EQ(fs::file_size(host(c.file)), c.size);
        std::ifstream in(host(c.file), std::ios::binary);
        char head[10] = {};
        in.read(head, sizeof head);
        EXPECT_EQ(std::string(head, sizeof head), "[S]\r\nk=v\r\n");
    }
}

// A write that would take the file past the bound fails and leaves it as
// it was: the file it would make could not be read back.
TEST_F(IniBoundTest, NoWriteMakesAFilePastTheBound) {
    const std::string value(1000, 'x');
    std::string text = "[S]\r\n";
    for (int i = 0; text.size() + value.size() + 16 < TIniFile::kMaxFileSize; ++i)
        text += "k" + std::to_string(i) + "=" + value + "\r\n";
    std::ofstream(host("full.ini"), std::ios::binary) << text;
    TIniFile ini(name("full.ini"));
    EXPECT_THROW(ini.WriteString("S", "more", value), EIniFileException);
    EXPECT_EQ(raw("full.ini"), text);
    ini.WriteString("S", "k0", "short");  // a write that makes the file smaller
    EXPECT_EQ(ini.ReadString("S", "k0", ""), "short");
}

}  // namespace
