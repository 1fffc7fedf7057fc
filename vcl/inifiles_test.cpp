// INI files: round trips, lookups without case, untrusted content.
#include "vcl/inifiles.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/dibfile.h"

using namespace std::string_literals;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override { dir = qxtest::tempDir("vcl-ini"); }
    AnsiString name(const char* file) const { return HostToWindowsPath(dir + "/" + file); }
    std::string raw(const char* file) const {
        std::ifstream in(dir + "/" + file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void put(const char* file, const std::string& text) const {
        std::ofstream(dir + "/" + file, std::ios::binary) << text;
    }
    std::string dir;
};

TEST_F(IniFileTest, WritesCreateFileAndSectionAndReadBack) {
    TIniFile ini(name("a.ini"));
    EXPECT_EQ(ini.ReadString("S", "k", "dflt"), "dflt");
    ini.WriteString("S", "k", "v1");
    ini.WriteString("T", "k", "other");
    ini.WriteString("s", "K", "v2");  // same section and key without case
    ini.WriteString("S", "n", " spaced ");
    ini.WriteInteger("T", "i", -42);
    EXPECT_EQ(ini.ReadString("S", "k", ""), "v2");
    EXPECT_EQ(ini.ReadString("t", "K", ""), "other");
    EXPECT_EQ(ini.ReadString("S", "n", ""), "spaced");
    EXPECT_EQ(ini.ReadInteger("T", "i", 0), -42);
    EXPECT_EQ(raw("a.ini"), "[S]\r\nk=v2\r\nn= spaced \r\n\r\n[T]\r\nk=other\r\ni=-42\r\n");
}

TEST_F(IniFileTest, UntrustedContentReadsSafely) {
    put("b.ini", "\xef\xbb\xbfjunk\0\n[broken\nx=1\n[S]\nnoequals\n = empty key\nq=\"quoted\"\n"
                 "n=12abc\nbig=99999999999\nk=1\n[S]\nk=2\n"s);
    TIniFile ini(name("b.ini"));
    EXPECT_EQ(ini.ReadString("S", "q", ""), "quoted");
    EXPECT_EQ(ini.ReadString("S", "k", ""), "1");
    EXPECT_EQ(ini.ReadString("S", "x", "none"), "none");
    EXPECT_EQ(ini.ReadInteger("S", "n", 7), 7);
    EXPECT_EQ(ini.ReadInteger("S", "big", 7), 7);
    ini.WriteString("S", "k", "3");
    EXPECT_EQ(ini.ReadString("S", "k", ""), "3");
}

TEST_F(IniFileTest, WritesThatWouldBreakLinesOrCannotBeMadeThrow) {
    TIniFile ini(name("c.ini"));
    EXPECT_THROW(ini.WriteString("S", "k", "a\r\n[X]"), EIniFileException);
    EXPECT_THROW(ini.WriteString("S]", "k", "v"), EIniFileException);
    EXPECT_THROW(ini.WriteString("S", "k=j", "v"), EIniFileException);
    EXPECT_THROW(ini.WriteString("S", "", "v"), EIniFileException);
    EXPECT_EQ(raw("c.ini"), "");
    TIniFile nowhere(name("missing/c.ini"));
    EXPECT_THROW(nowhere.WriteString("S", "k", "v"), EIniFileException);
}

}  // namespace
