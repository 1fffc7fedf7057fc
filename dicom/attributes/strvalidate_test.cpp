// Validation of the text value representations, value by value.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "dicom/attributes/dictionary.h"
#include "dicom/attributes/strattr.h"
#include "dicom/attributes/textstream.h"

namespace {

const Tag T(0x0009, 0x1000);  // private: its text form needs no dictionary

using Make = std::function<StringAttribute*(Tag)>;

// Wraps construction of one attribute class in a function, so that table rows can name the class
// as data. The caller owns the returned object.
template <class A>
Make make() {
    return [](Tag t) { return new A(t); };
}

// The head of every line for value n of a VR with the given text.
std::string errorHead(const char* vr, int n, const std::string& value) {
    // The question mark stands where the tag's name would be, as these checks run without a
    // dictionary. The two spaces after it are part of the expected text.
    return "Error - Value invalid for this VR - (0x0009,0x1000)  ?  " + std::string(vr) + " [" + std::to_string(n) +
           "] = <" + value + "> - ";
}
// The argument shown is empty for characters that cannot be printed, while code is their hex text.
// The value number defaults to 0 because check() stores a single value.
std::string badChar(const char* vr, const std::string& value, const std::string& shown, const char* code,
                    int n = 0) {
    return errorHead(vr, n, value) + "Character invalid for this VR = '" + shown + "' (" + code + ")\n";
}
// Takes the reported length from the value itself, so rows state only the expected limit.
std::string badLength(const char* vr, const std::string& value, const char* expected, int n = 0) {
    return errorHead(vr, n, value) + "Length invalid for this VR = " + std::to_string(value.size()) +
           ", expected " + expected + "\n";
}
// For findings whose message has no character, length or range part, such as those on name
// delimiters and UID components.
std::string line(const char* vr, const std::string& value, const char* text, int n = 0) {
    return errorHead(vr, n, value) + text + "\n";
}

struct Result {
    bool ok;
    std::string log;
};

// Checks an attribute holding value as its one value (added whole, so that
// backslashes can stand inside a value).
Result check(const Make& m, const std::string& value) {
    // Takes ownership of the object the factory created.
    std::unique_ptr<StringAttribute> a(m(T));
    a->addValue(value.c_str());
    std::stringbuf buf;
    TextOutputStream log(&buf);
    const bool ok = a->validateVR(log, nullptr);
    // Pushes out whatever the stream still holds before the buffer is read.
    log.flush();
    return {ok, buf.str()};
}

struct Case {
    Make make;
    std::string value;
    std::string expected;  // the log; empty for a value that passes
};

void runTable(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        const Result r = check(c.make, c.value);
        // Compares the whole log, so the order and number of the findings matter as well as their
        // wording.
        EXPECT_EQ(r.log, c.expected) << "value <" << c.value << ">";
        // Ties the result to an empty log. A value that only draws a warning has a log yet passes,
        // so it cannot be a table row and needs a test of its own.
        EXPECT_EQ(r.ok, c.expected.empty()) << "value <" << c.value << ">";
    }
}

TEST(StringValidation, LengthAndCharacterRules) {
    const auto AE = make<ApplicationEntityAttribute>();
    const auto CS = make<CodeStringAttribute>();
    const auto LO = make<LongStringAttribute>();
    const auto SH = make<ShortStringAttribute>();
    const auto ST = make<ShortTextAttribute>();
    const auto LT = make<LongTextAttribute>();
    // One character above the limit of 16 shared by AE, CS and SH.
    const std::string s17(17, 'A');
    // The limit of LO and one character beyond it.
    const std::string s64(64, 'a'), s65(65, 'a');
    // SH, LO, ST and LT are tried at their limit and one past it. The AE row with 17 letters and a
    // control character expects two lines, length first, which shows that a length error does not
    // end the check. The byte 0xE9 passes in SH but is refused in CS, where its code is
    // sign-extended to ffffffe9.
    const Case cases[] = {
        {SH, "SHORT", ""},
        {SH, std::string(16, 'A'), ""},
        {SH, s17, badLength("SH", s17, "<= 16")},
        {SH, "a\\b", badChar("SH", "a\\b", "\\", "5c")},
        {SH, "a\tb", badChar("SH", "a\tb", "", "9")},
        {SH, "caf\xE9", ""},  // bytes from 0x80 on are no control characters
        {AE, "STORE SCP\\", ""},
        {AE, "A\x7F", badChar("AE", "A\x7F", "", "7f")},
        {AE, s17 + "\x01", badLength("AE", s17 + "\x01", "<= 16") + badChar("AE", s17 + "\x01", "", "1")},
        {CS, "ORIGINAL_1 X", ""},
        {CS, "Ab", badChar("CS", "Ab", "b", "62")},
        {CS, "ab", badChar("CS", "ab", "a", "61") + badChar("CS", "ab", "b", "62")},
        {CS, "A-\xE9", badChar("CS", "A-\xE9", "-", "2d") + badChar("CS", "A-\xE9", "", "ffffffe9")},
        {LO, s64, ""},
        {LO, s65, badLength("LO", s65, "<= 64")},
        {LO, "x\\y", badChar("LO", "x\\y", "\\", "5c")},
        {ST, "  line\r\nfeed\fpage\\slash", ""},
        {ST, "a\tb", badChar("ST", "a\tb", "", "9")},
        {ST, std::string(1024, 'x'), ""},
        {ST, std::string(1025, 'x'), badLength("ST", std::string(1025, 'x'), "<= 1024")},
        {LT, std::string(10240, 'x'), ""},
        {LT, "\x01\t\\", ""},
        {LT, std::string(10241, 'x'), badLength("LT", std::string(10241, 'x'), "<= 10240")},
    };
    runTable(cases, sizeof cases / sizeof cases[0]);
}

TEST(StringValidation, AgeStrings) {
    const auto AS = make<AgeStringAttribute>();
    // A wrong length gives that line alone, as with 35Y. With four characters each position is
    // judged separately, so A5BX draws three lines in text order and its valid 5 none.
    const Case cases[] = {
        {AS, "035Y", ""},
        {AS, "120D", ""},
        {AS, "002W", ""},
        {AS, "011M", ""},
        {AS, "35Y", badLength("AS", "35Y", "== 4")},
        {AS, "03AY", badChar("AS", "03AY", "A", "41")},
        {AS, "035y", badChar("AS", "035y", "y", "79")},
        {AS, "A5BX", badChar("AS", "A5BX", "A", "41") + badChar("AS", "A5BX", "B", "42") +
                         badChar("AS", "A5BX", "X", "58")},
    };
    runTable(cases, sizeof cases / sizeof cases[0]);
}

TEST(StringValidation, Dates) {
    const auto DA = make<DateStringAttribute>();
    // In 1998-01-31 no point is skipped, so the first hyphen falls on the leading month digit and
    // the second on the last day digit, which gives two lines. The 1998a13 row has seven
    // characters and draws only the length line, with no word about its letter.
    const Case cases[] = {
        {DA, "19980131", ""},
        {DA, "1998.01.31", ""},
        {DA, "29980131", ""},
        {DA, "1998-01-31", badChar("DA", "1998-01-31", "-", "2d") + badChar("DA", "1998-01-31", "-", "2d")},
        {DA, "19982131", badChar("DA", "19982131", "2", "32")},
        {DA, "39984131", badChar("DA", "39984131", "3", "33") + badChar("DA", "39984131", "4", "34")},
        {DA, "1998013", badLength("DA", "1998013", "== 8 or 10")},
        {DA, "1998a13", badLength("DA", "1998a13", "== 8 or 10")},
        {DA, "19980131XX", ""},  // the last two of ten are not examined
    };
    runTable(cases, sizeof cases / sizeof cases[0]);
}

TEST(StringValidation, DateTimes) {
    const auto DT = make<DateTimeStringAttribute>();
    // Exactly 26 characters, the longest accepted length, so adding a single digit turns it into a
    // length error.
    const std::string full = "19980131235959.123456+0100";
    // In 199801316 the 6 opens the hour pair, where only 0 to 2 may stand, and is reported; the
    // walk then looks for the second hour digit, finds the end and reports code 0. The values 19,
    // 1998 and 1998013123 stop after a whole pair and pass.
    const Case cases[] = {
        {DT, full, ""},
        {DT, "1998", ""},
        {DT, "19", ""},
        {DT, "1998013123", ""},
        {DT, "19980131235959-05", ""},
        {DT, "199", badChar("DT", "199", "", "0")},
        {DT, "1", badLength("DT", "1", ">= 2 && <= 26")},
        {DT, full + "0", badLength("DT", full + "0", ">= 2 && <= 26")},
        {DT, "19980131235959X", badChar("DT", "19980131235959X", "X", "58")},
        {DT, "19980131235959.1a", badChar("DT", "19980131235959.1a", "a", "61")},
        {DT, "19980131235959+01a", badChar("DT", "19980131235959+01a", "a", "61")},
        {DT, "19981331", ""},  // the second digit of a pair may be any digit
        {DT, "19982031", badChar("DT", "19982031", "2", "32")},
        {DT, "199801316", badChar("DT", "199801316", "6", "36") + badChar("DT", "199801316", "", "0")},
    };
    runTable(cases, sizeof cases / sizeof cases[0]);
}

TEST(StringValidation, Times) {
    const auto TM = make<TimeStringAttribute>();
    // Rows ending inside a pair or straight after a colon expect code 0 for the missing character.
    // In 2360 only the 6 is out of range, because the minute pair must start with 0 to 5.
    const Case cases[] = {
        {TM, "235959.5", ""},
        {TM, "23:59:59", ""},
        {TM, "2359", ""},
        {TM, "23", ""},
        {TM, "24", ""},
        {TM, "123", badChar("TM", "123", "", "0")},
        {TM, "12:", badChar("TM", "12:", "", "0")},
        {TM, "1", badLength("TM", "1", ">= 2 && <= 16")},
        {TM, "2360", badChar("TM", "2360", "6", "36")},
        {TM, "235959.5a", badChar("TM", "235959.5a", "a", "61")},
        {TM, "235959Z", badChar("TM", "235959Z", "Z", "5a")},
        {TM, "31", badChar("TM", "31", "3", "33")},
    };
    runTable(cases, sizeof cases / sizeof cases[0]);
}

TEST(StringValidation, Numbers) {
    const auto DS = make<DecimalStringAttribute>();
    const auto IS = make<IntegerStringAttribute>();
    // The form checks report just the first misfit, so 1x2y expects one line. The thirteen-digit
    // IS value is too long and too large and expects both lines, length before range; -2147483648
    // has eleven characters and so fails on range alone.
    const Case cases[] = {
        {DS, "-1.5e+3", ""},
        {DS, "+.5", ""},
        {DS, "", ""},
        {DS, "-", ""},
        {DS, "1E-2", ""},
        {DS, "1.5.3", badChar("DS", "1.5.3", ".", "2e")},
        {DS, "1x2y", badChar("DS", "1x2y", "x", "78")},
        {DS, "12345678901234567", badLength("DS", "12345678901234567", "<= 16")},
        {IS, "2147483647", ""},
        {IS, "-2147483647", ""},
        {IS, "+12", ""},
        {IS, "-2147483648",
         errorHead("IS", 0, "-2147483648") + "Range invalid for this VR, expected -(2^31-1) <= n <= (2^31-1)\n"},
        {IS, "12a4", badChar("IS", "12a4", "a", "61")},
        {IS, "1.5", badChar("IS", "1.5", ".", "2e")},
        {IS, "1234567890123",
         badLength("IS", "1234567890123", "<= 12") + errorHead("IS", 0, "1234567890123") +
             "Range invalid for this VR, expected -(2^31-1) <= n <= (2^31-1)\n"},
    };
    runTable(cases, sizeof cases / sizeof cases[0]);
}

TEST(StringValidation, PersonNames) {
    const auto PN = make<PersonNameAttribute>();
    // Four carets are the most a name may hold, and the row with five draws the delimiter error.
    // The rows with a tab or a backslash keep one caret, so that no warning joins the expected
    // character line.
    const Case cases[] = {
        {PN, "Doe^John", ""},
        {PN, "a^b^c^d^e", ""},
        {PN, "a^b^c^d^e^f", line("PN", "a^b^c^d^e^f", "Too many delimiters (^) in PersonName")},
        {PN, "Doe^\tJohn", badChar("PN", "Doe^\tJohn", "", "9")},
        {PN, "Do\\e^J", badChar("PN", "Do\\e^J", "\\", "5c")},
    };
    runTable(cases, sizeof cases / sizeof cases[0]);
    // A name without any caret draws a warning only.
    const Result r = check(PN, "Doe");
    // The result must stay true although the log is not empty, which runTable would count as a
    // failure.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.log, "Warning - Value dubious for this VR - (0x0009,0x1000)  ?  PN [0] = <Doe> - "
                     "Retired Person Name form\n");
}

TEST(StringValidation, UIDs) {
    const auto UI = make<UIStringAttribute>();
    // Two characters and 63 digits make 65, one above the limit. The content is otherwise valid,
    // so only the length line is expected.
    const std::string s65 = "1." + std::string(63, '2');
    // Both 1..2 and 1.2. contain a point followed by another point or the end, which makes an
    // empty component. Zeroes are reported when a component of more than one character consists of
    // nothing else, so 0.0 passes and 1.00.2 does not.
    const Case cases[] = {
        {UI, "1.2.840.10008.1.2", ""},
        {UI, "1.01.2", ""},
        {UI, ".1", ""},
        {UI, "0.0", ""},
        {UI, "", ""},
        {UI, "1..2", line("UI", "1..2", "Empty component")},
        {UI, "1.2.", line("UI", "1.2.", "Empty component")},
        {UI, "1.00.2", line("UI", "1.00.2", "Leading zeroes")},
        {UI, "1.2a", badChar("UI", "1.2a", "a", "61")},
        {UI, s65, badLength("UI", s65, "<= 64")},
    };
    runTable(cases, sizeof cases / sizeof cases[0]);
}

// Every value is checked with its own position; the findings of one do not
// stop the next, and the attribute is left as it was.
TEST(StringValidation, ChecksEveryValueInTurn) {
    CodeStringAttribute a(T);
    // addValues splits at the backslashes, giving four values numbered 0 to 3, unlike the addValue
    // call used by check().
    a.addValues("OK\\bad\\FINE\\x");
    std::stringbuf buf;
    TextOutputStream log(&buf);
    EXPECT_FALSE(a.validateVR(log, nullptr));
    log.flush();
    // The valid values 0 and 2 write nothing but still take their numbers, so the findings carry 1
    // and 3.
    EXPECT_EQ(buf.str(), badChar("CS", "bad", "b", "62", 1) + badChar("CS", "bad", "a", "61", 1) +
                             badChar("CS", "bad", "d", "64", 1) + badChar("CS", "x", "x", "78", 3));
    EXPECT_EQ(a.getVM(), 4);

    // Warnings leave the result true even among several values.
    PersonNameAttribute pn(T);
    // The first name has no caret and draws the warning; the second has one and is accepted
    // silently.
    pn.addValues("Doe\\Roe^R");
    std::stringbuf buf2;
    TextOutputStream log2(&buf2);
    EXPECT_TRUE(pn.validateVR(log2, nullptr));
    log2.flush();
    EXPECT_NE(buf2.str().find("PN [0] = <Doe>"), std::string::npos);
    // No text for value 1 may appear, which shows that the warning belongs to the first name
    // alone.
    EXPECT_EQ(buf2.str().find("[1]"), std::string::npos);
}

// With a dictionary the tag is named by its entry.
TEST(StringValidation, NamesTheTagFromTheDictionary) {
    ElementDictionary dict;
    // The text given to the constructor stays one value, backslash included, as the expected <A\B>
    // at number 0 shows.
    ShortStringAttribute a(Tag(0x0008, 0x0050), "A\\B");
    std::stringbuf buf;
    TextOutputStream log(&buf);
    EXPECT_FALSE(a.validateVR(log, &dict));
    log.flush();
    // SH appears twice: first within the tag's text, which now includes the dictionary entry, and
    // then as the VR that the finding itself writes.
    EXPECT_EQ(buf.str(), "Error - Value invalid for this VR - (0x0008,0x0050) SH Accession Number  SH [0] = <A\\B> - "
                         "Character invalid for this VR = '\\' (5c)\n");
}

}  // namespace
