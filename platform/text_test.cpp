// wsprintfA's formats, its output limit, and case changes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

// Each row formats one argument and checks both the text and the returned length, which leaves out
// the terminating zero.
TEST(platformText, WsprintfFormats) {
    struct Case {
        const char* format;
        int number;
        const char* text;  // when set, the argument instead of number
        const char* expect;
    } cases[] = {
        {"%d", 42, nullptr, "42"},
        {"%i", -7, nullptr, "-7"},
        {"%5d|", 42, nullptr, "   42|"},
        {"%-5d|", 42, nullptr, "42   |"},
        {"%05d", -42, nullptr, "-0042"},
        {"%.3d", 5, nullptr, "005"},
        {"%d", INT32_MIN, nullptr, "-2147483648"},
        {"%u", -1, nullptr, "4294967295"},
        {"%x", 255, nullptr, "ff"},
        {"%X", 0xBEEF, nullptr, "BEEF"},
        {"%08lX", 0xBEEF, nullptr, "0000BEEF"},
        {"%#x", 255, nullptr, "0xff"},
        {"%ld", -123456, nullptr, "-123456"},
        {"%lu", static_cast<int>(3000000000u), nullptr, "3000000000"},
        {"%lx", 0x7FFFFFFF, nullptr, "7fffffff"},
        {"%hd", 0x12345, nullptr, "9029"},   // the low 16 bits
        {"%hd", 0xFFFF, nullptr, "-1"},
        {"%hu", 0x1FFFF, nullptr, "65535"},
        {"%c", 'A', nullptr, "A"},
        {"[%3c]", 'z', nullptr, "[  z]"},
        {"%s", 0, "abc", "abc"},
        {"%.2s", 0, "abc", "ab"},
        {"%5s|", 0, "ab", "   ab|"},
        {"%-5s|", 0, "ab", "ab   |"},
        {"%s", 0, "", ""},
        {"100%%", 0, nullptr, "100%"},
        {"%q", 0, nullptr, "q"},  // not a format: the character itself
        {"-windowwidth;%d;", 400, nullptr, "-windowwidth;400;"},
        {"QXDCMWRK.%03d", 1, nullptr, "QXDCMWRK.001"},
    };
    for (const Case& c : cases) {
        char buf[64];
        // The two calls differ because a variadic argument must have the type its format reads.
        // Rows such as "100%%" and "%q" pass an int that no field takes.
        int n = c.text ? wsprintfA(buf, c.format, c.text) : wsprintfA(buf, c.format, c.number);
        EXPECT_STREQ(buf, c.expect) << c.format;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.expect))) << c.format;
    }
    char buf[64];
    EXPECT_EQ(wsprintfA(buf, "%d.%d", 1, 4), 3);
    EXPECT_STREQ(buf, "1.4");
    EXPECT_EQ(wsprintfA(buf, "%s", static_cast<const char*>(nullptr)), 6);
    EXPECT_STREQ(buf, "(null)");
    // The lone '%' prints nothing, which leaves the eight letters and the blank: 9.
    EXPECT_EQ(wsprintfA(buf, "trailing %"), 9);
    EXPECT_STREQ(buf, "trailing ");
}

TEST(platformText, OutputStopsAt1024BytesWithItsZero) {
    std::string big(3000, 'a');
    // Filled with 'x' so that a missing terminating zero at index 1023 would show.
    std::vector<char> buf(1024, 'x');  // exactly the system's limit
    EXPECT_EQ(wsprintfA(buf.data(), "%s", big.c_str()), 1023);
    EXPECT_EQ(buf[1023], '\0');
    EXPECT_EQ(std::strlen(buf.data()), 1023u);
    // The width is capped at 1024, so the field is 1023 blanks and then the 5. The cut at 1023
    // characters drops the digit.
    EXPECT_EQ(wsprintfA(buf.data(), "%2000d", 5), 1023) << "a wide field is cut as well";
    // Here the long text is the format itself, so the limit is tested on plain characters rather
    // than on a field.
    EXPECT_EQ(wsprintfA(buf.data(), big.c_str()), 1023);
    // Parsing stops adding digits at 9999 and yields 1024, which fills the output before the '|'
    // is reached.
    EXPECT_EQ(wsprintfA(buf.data(), "%99999999999999d|", 1), 1023) << "absurd widths are bounded";
}

TEST(platformText, CaseChangesInTheAnsiCodePage) {
    // The irregular pairs are covered by 0xFF with 0x9F and 0x9A with 0x8A. Sharp s and the
    // division sign must survive both directions unchanged.
    char s[] = "abc xyz 123 \xE9\xE0\xFF\x9A\xDF\xF7";  // e-acute, a-grave, y-diaeresis, s-caron, sharp s, division
    // The same pointer comes back because the text is changed in place, so s has to be a writable
    // array.
    EXPECT_EQ(CharUpperA(s), s);
    EXPECT_STREQ(s, "ABC XYZ 123 \xC9\xC0\x9F\x8A\xDF\xF7");
    EXPECT_EQ(CharLowerA(s), s);
    EXPECT_STREQ(s, "abc xyz 123 \xE9\xE0\xFF\x9A\xDF\xF7");
    char opt[] = "\rcompression = lzw";
    CharUpperA(opt);
    EXPECT_STREQ(opt, "\rCOMPRESSION = LZW");

    // a value below 0x10000 is one character, changed and handed back
    EXPECT_EQ(reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(uintptr_t{'q'}))), uintptr_t{'Q'});
    EXPECT_EQ(reinterpret_cast<uintptr_t>(CharLowerA(reinterpret_cast<LPSTR>(uintptr_t{'Q'}))), uintptr_t{'q'});
    EXPECT_EQ(CharUpperA(nullptr), nullptr);
}

}  // namespace
