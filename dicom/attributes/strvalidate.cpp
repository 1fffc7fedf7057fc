// Value checks of the text value representations: length, characters and form.
#include <cstdio>
#include <cstring>

#include "dicom/attributes/errors.h"
#include "dicom/attributes/messages.h"
#include "dicom/attributes/strattr.h"
#include "dicom/attributes/textstream.h"

namespace {

// Works on the unsigned value because a plain char may be signed: 0xE9 would then be -23, which is
// below 0x1F and would count as a control character.
bool isControl(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u <= 0x1F || u == 0x7F;
}
// Covers 0x20 to 0x7E. It decides whether a reported character is echoed between the quotes of its
// message; the others show only their code.
bool isPrintable(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && u <= 0x7E;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Writes the common start of a finding and ends it without a line break, so each caller has to add
// its own text and the newline. A null value is shown as empty text between the angle brackets.
void writeHead(TextOutputStream& log, char* text, ElementDictionary* dict, Tag tag, const char* vr,
               int valuenumber, const char* value) {
    String_Use head(text);
    char number[16];
    std::snprintf(number, sizeof number, "%d", valuenumber);
    log << static_cast<const char*>(head) << " - ";
    tag.write(log, dict);
    log << " " << vr << " [" << number << "]" << " = <" << (value ? value : "") << "> - ";
}

void writeErrorBadVRValue(TextOutputStream& log, ElementDictionary* dict, Tag tag, const char* vr, int valuenumber,
                          const char* value) {
    writeHead(log, EMSGDC_Instance.error("ValueInvalidForThisVR"), dict, tag, vr, valuenumber, value);
}

void writeWarningVRValue(TextOutputStream& log, ElementDictionary* dict, Tag tag, const char* vr, int valuenumber,
                         const char* value) {
    writeHead(log, EMSGDC_Instance.warning("ValueDubiousForThisVR"), dict, tag, vr, valuenumber, value);
}

void writeErrorBadVRCharNL(TextOutputStream& log, ElementDictionary* dict, Tag tag, const char* vr,
                           int valuenumber, const char* value, char c) {
    writeErrorBadVRValue(log, dict, tag, vr, valuenumber, value);
    // The code is the character as a signed byte widened to 32 bits.
    char code[16];
    // The byte 0xE9 is -23 as a signed byte and prints as ffffffe9, while 0x7F prints as 7f. Eight
    // hex digits and the terminator fit in the buffer.
    std::snprintf(code, sizeof code, "%x", unsigned(Int32(static_cast<signed char>(c))));
    log << EMSGDC_Instance.message("CharacterInvalidForThisVR") << " = '";
    if (isPrintable(c)) log << c;
    log << "' (" << code << ")" << '\n';
}

void writeErrorBadVRLengthNL(TextOutputStream& log, ElementDictionary* dict, Tag tag, const char* vr,
                             int valuenumber, const char* value, unsigned int length, const char* expected) {
    writeErrorBadVRValue(log, dict, tag, vr, valuenumber, value);
    char number[16];
    std::snprintf(number, sizeof number, "%u", length);
    log << EMSGDC_Instance.message("LengthInvalidForThisVR") << " = " << number << ", "
        << EMSGDC_Instance.message("Expected") << " " << expected << '\n';
}

void writeErrorBadVRRange(TextOutputStream& log, ElementDictionary* dict, Tag tag, const char* vr, int valuenumber,
                          const char* value, const char* expected) {
    writeErrorBadVRValue(log, dict, tag, vr, valuenumber, value);
    log << EMSGDC_Instance.message("RangeInvalidForThisVR") << ", " << EMSGDC_Instance.message("Expected") << " "
        << expected << '\n';
}

// The check of one value: writes the findings and remembers whether any was an error.
class ValueCheck {
    // The stream is held by reference and the dictionary, VR and text as plain pointers, so all of
    // them must outlive the check.
    TextOutputStream& log;
    ElementDictionary* dict;
    Tag tag;
    const char* vr;
    int number;

public:
    // Ends with a NUL at text[length]. The number and component checks read up to that terminator
    // instead of comparing against length.
    const char* text;
    unsigned int length;
    // Starts true and is cleared by each error; nothing sets it back, so one error anywhere in the
    // value decides the result.
    bool ok;

    ValueCheck(TextOutputStream& l, ElementDictionary* d, Tag t, const char* v, int n, const char* value)
        : log(l), dict(d), tag(t), vr(v), number(n), text(value), length(unsigned(std::strlen(value))), ok(true) {}

    void badChar(char c) {
        writeErrorBadVRCharNL(log, dict, tag, vr, number, text, c);
        ok = false;
    }
    void badLength(const char* expected) {
        writeErrorBadVRLengthNL(log, dict, tag, vr, number, text, length, expected);
        ok = false;
    }
    void badRange(const char* expected) {
        writeErrorBadVRRange(log, dict, tag, vr, number, text, expected);
        ok = false;
    }
    void error(const char* key) {
        writeErrorBadVRValue(log, dict, tag, vr, number, text);
        log << EMSGDC_Instance.message(key) << '\n';
        ok = false;
    }
    // Leaves ok untouched, so a value that draws only warnings still passes.
    void warning(const char* key) {
        writeWarningVRValue(log, dict, tag, vr, number, text);
        log << EMSGDC_Instance.message(key) << '\n';
    }

    // False (after a length line) when the length exceeds max.
    bool atMost(unsigned int max, const char* expected) {
        // A length equal to max passes. The VR rules in this file ignore the result and go on to
        // their other checks, so an overlong value can also draw character or range lines.
        if (length <= max) return true;
        badLength(expected);
        return false;
    }
    // Every character for which bad holds is reported.
    template <class Pred>
    void eachChar(Pred bad) {
        // The predicate names the characters to report, the reverse of FormWalk, whose predicates
        // name the accepted ones. Each hit writes a whole line of its own.
        for (unsigned int i = 0; i < length; ++i)
            if (bad(text[i])) badChar(text[i]);
    }
};

bool inRange(char c, char low, char high) { return c >= low && c <= high; }

// Position-by-position walk over a fixed form.
class FormWalk {
    // Findings go through this check, which records the failure in its ok flag; the walk itself
    // holds only its position and whether the text ran out.
    ValueCheck& check;

public:
    unsigned int pos;
    bool ended;  // the value's check ended at a missing character

    explicit FormWalk(ValueCheck& c) : check(c), pos(0), ended(false) {}

    bool atEnd() const { return pos >= check.length; }
    // Gives NUL at the end, so callers can compare the next character without testing for the end
    // first.
    char next() const { return atEnd() ? '\0' : check.text[pos]; }

    // One position: a character that fails its test is reported and the walk
    // goes on; a missing one is reported once and ends the check.
    template <class Pred>
    bool expect(Pred good) {
        // Once a missing character has been reported, later calls stay silent, so a caller that
        // keeps going does not repeat the finding.
        if (ended) return false;
        if (atEnd()) {
            check.badChar('\0');
            ended = true;
            return false;
        }
        // The position moves on before the test, so a bad character still uses up its place and
        // those after it are compared with their own positions.
        const char c = check.text[pos++];
        if (!good(c)) check.badChar(c);
        // True means that a character was present, not that it was good; false means only that the
        // text ran out.
        return true;
    }
    bool expectRange(char low, char high) {
        return expect([low, high](char c) { return inRange(c, low, high); });
    }
    bool expectDigit() { return expectRange('0', '9'); }
    // A pair of a leading digit in low..high and any digit.
    bool expectPair(char low, char high) { return expectRange(low, high) && expectDigit(); }
    bool skipIf(char c) {
        if (next() == c && !atEnd()) {
            ++pos;
            return true;
        }
        return false;
    }
    // Each remaining character that fails good is reported; with stopAtSign
    // the walk stops before a plus or minus sign.
    template <class Pred>
    void restMust(Pred good, bool stopAtSign) {
        while (!atEnd()) {
            const char c = check.text[pos];
            // Returns without stepping over the sign, so that checkDateTime can see it with next()
            // and start the offset there.
            if (stopAtSign && (c == '+' || c == '-')) return;
            ++pos;
            if (!good(c)) check.badChar(c);
        }
    }
    void restInvalid() {
        while (!atEnd()) check.badChar(check.text[pos++]);
    }
};

// Digits are tested by position and not as numbers: the month pair needs 0 or 1 and then any
// digit, the day pair 0 to 3 and then any digit. So 19982131 draws one line, for the 2 that opens
// the month.
void checkDate(ValueCheck& v) {
    if (v.length != 8 && v.length != 10) {
        v.badLength("== 8 or 10");
        return;
    }
    FormWalk w(v);
    w.expectRange('1', '2');
    w.expectDigit();
    w.expectDigit();
    w.expectDigit();
    // Points are skipped only in the ten-character form; in an eight-character value a point
    // stands where a digit is expected and is reported.
    if (v.length == 10) w.skipIf('.');
    w.expectPair('0', '1');
    if (v.length == 10) w.skipIf('.');
    w.expectPair('0', '3');
}

void checkDateTime(ValueCheck& v) {
    // The upper limit fits the longest form: 14 digits, a point, six fraction digits, a sign and
    // four offset digits make 26. A value of wrong length gets no character checks.
    if (v.length < 2 || v.length > 26) {
        v.badLength(">= 2 && <= 26");
        return;
    }
    FormWalk w(v);
    // The range of the leading digit for the two halves of the year, then month, day, hour, minute
    // and second.
    static const char pairs[][2] = {{'1', '2'}, {'0', '9'}, {'0', '1'}, {'0', '3'}, {'0', '2'}, {'0', '5'}, {'0', '5'}};
    for (const auto& p : pairs) {
        // The text may end after any complete pair, so 19 passes. With 199 the second pair finds
        // its 9 but no second digit, which is reported as character code 0, and the check ends.
        if (!w.expectPair(p[0], p[1]) || w.atEnd()) return;
    }
    if (w.skipIf('.')) w.restMust(isDigit, true);
    if (w.next() == '+' || w.next() == '-') {
        // Steps over the sign itself, which would otherwise fail the digit test that follows.
        ++w.pos;
        w.restMust(isDigit, false);
    }
    // Reports what no earlier step consumed, such as the X of 19980131235959X; after an offset
    // nothing is left and it does nothing.
    w.restInvalid();
}

void checkTime(ValueCheck& v) {
    if (v.length < 2 || v.length > 16) {
        v.badLength(">= 2 && <= 16");
        return;
    }
    FormWalk w(v);
    // An hour alone is complete, so the end is accepted here. After a colon it is not: 12: skips
    // the colon and then misses the first minute digit, reported as code 0.
    if (!w.expectPair('0', '2') || w.atEnd()) return;
    w.skipIf(':');
    if (!w.expectPair('0', '5') || w.atEnd()) return;
    w.skipIf(':');
    if (!w.expectPair('0', '5')) return;
    // Signs are not a stopping point here, so a plus or minus in the fraction is reported like any
    // other non-digit.
    if (w.skipIf('.')) w.restMust(isDigit, false);
    w.restInvalid();
}

// The first character at which the text departs from the decimal form.
void checkDecimal(ValueCheck& v) {
    // The pointer passes over an optional sign, digits, fraction and exponent, and the terminator
    // stops each step. What it rests on is the first misfit, and only that is reported: 1x2y draws
    // a line for x and none for y. An empty value passes.
    const char* p = v.text;
    if (*p == '+' || *p == '-') ++p;
    while (isDigit(*p)) ++p;
    if (*p == '.') {
        ++p;
        while (isDigit(*p)) ++p;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        while (isDigit(*p)) ++p;
    }
    if (*p) v.badChar(*p);
}

void checkInteger(ValueCheck& v) {
    const char* p = v.text;
    if (*p == '+' || *p == '-') ++p;
    while (isDigit(*p)) ++p;
    if (*p) v.badChar(*p);
    // Every digit of the text, wherever it stands, as one magnitude.
    unsigned long long magnitude = 0;
    // Works apart from the form check above, so a value can draw both a character and a range
    // line. The sign is skipped, which makes the range symmetric: -2147483648 is out of range just
    // as 2147483648 is.
    for (const char* q = v.text; *q; ++q) {
        if (!isDigit(*q)) continue;
        magnitude = magnitude * 10 + unsigned(*q - '0');
        // Stopping at the first excess keeps the product from overflowing on long digit strings,
        // which do get here because the length check does not end the rule.
        if (magnitude > 2147483647ULL) break;
    }
    if (magnitude > 2147483647ULL) v.badRange("-(2^31-1) <= n <= (2^31-1)");
}

void checkPersonName(ValueCheck& v) {
    // Up to four carets, that is five name parts, are accepted: a^b^c^d^e passes and one more
    // caret is an error. None at all draws only a warning.
    unsigned int carrots = 0;
    for (unsigned int i = 0; i < v.length; ++i)
        if (v.text[i] == '^') ++carrots;
    if (carrots == 0)
        v.warning("RetiredPersonNameForm");
    else if (carrots > 4)
        v.error("TooManyDelimitersInPersonName");
}

void checkUIComponents(ValueCheck& v) {
    // Both variables describe the component being read and start afresh at each point.
    unsigned int componentlength = 0;
    bool onlyzeroes = true;
    for (unsigned int i = 0; i < v.length; ++i) {
        const char c = v.text[i];
        if (c == '.') {
            componentlength = 0;
            onlyzeroes = true;
        } else {
            ++componentlength;
            if (c != '0') onlyzeroes = false;
        }
        // For the last character this reads the terminator, which closes the final component just
        // as a point closes the others.
        const char n = v.text[i + 1];
        if (n == '.' || n == '\0') {
            // In 1..2 the first point resets the count and sees another point next, so the
            // component between them is empty. A single 0 is accepted, while the 00 in 1.00.2 is
            // reported. An empty value never enters the loop.
            if (componentlength == 0)
                v.error("EmptyComponent");
            else if (onlyzeroes && componentlength != 1)
                v.error("LeadingZeroes");
        }
    }
}

// The backslash separates the values of a multi-valued element, so the VRs using this test report
// it inside a single value.
bool isControlOrBackslash(char c) { return isControl(c) || c == '\\'; }

// Runs rule on a copy of every value of a, first to last, walking the values
// once; true when no value drew an error.
template <class Rule>
bool checkValues(const Attribute& a, const StringValueList& values, TextOutputStream& log, ElementDictionary* dict,
                 Rule rule) {
    bool ok = true;
    int number = 0;
    // Values are numbered from 0, and that number appears in brackets in each finding. An empty
    // list gives true without writing anything.
    for (const ValueListEntry<StringCopy>* e = values.first(); e; e = e->next, ++number) {
        // A null string is checked as empty text, since the check measures its length at once. The
        // copy is declared before the check that points into it and so outlives it.
        String_Use copy(StrDup(e->item.string ? e->item.string : ""));
        ValueCheck v(log, dict, a.getTag(), a.getVR(), number, copy);
        rule(v);
        // The rule has already run by now, so an earlier failure does not keep later values from
        // being checked and reported.
        ok = ok && v.ok;
    }
    return ok;
}

}  // namespace

bool ApplicationEntityAttribute::validateVR(TextOutputStream& log, ElementDictionary* dict) const {
    return checkValues(*this, values, log, dict, [](ValueCheck& v) {
        v.atMost(16, "<= 16");
        // Only control characters are refused here, so a backslash inside the value passes.
        v.eachChar(isControl);
    });
}

bool AgeStringAttribute::validateVR(TextOutputStream& log, ElementDictionary* dict) const {
    return checkValues(*this, values, log, dict, [](ValueCheck& v) {
        if (v.length != 4) {
            v.badLength("== 4");
            // The character tests below index positions 0 to 3 directly, so they may run only on a
            // value of exactly four characters.
            return;
        }
        for (int i = 0; i < 3; ++i)
            if (!isDigit(v.text[i])) v.badChar(v.text[i]);
        // strchr would also match a terminator, but with a length of four text[3] is a real
        // character. The match is case-sensitive: 035y is reported.
        if (!std::strchr("DWMY", v.text[3])) v.badChar(v.text[3]);
    });
}

bool CodeStringAttribute::validateVR(TextOutputStream& log, ElementDictionary* dict) const {
    return checkValues(*this, values, log, dict, [](ValueCheck& v) {
        v.atMost(16, "<= 16");
        // Lower-case letters and bytes from 0x80 on match none of the accepted groups and are
        // reported too.
        v.eachChar([](char c) { return !(isUpper(c) || isDigit(c) || c == ' ' || c == '_'); });
    });
}

bool DateStringAttribute::validateVR(TextOutputStream& log, ElementDictionary* dict) const {
    return checkValues(*this, values, log, dict, checkDate);
}

bool DateTimeStringAttribute::validateVR(TextOutputStream& log, ElementDictionary* dict) const {
    return checkValues(*this, values, log, dict, checkDateTime);
}

bool DecimalStringAttribute::validateVR(TextOutputStream& log, ElementDictionary* dict) const {
    return checkValues(*this, values, log, dict, [](ValueCheck& v) {
        v.atMost(16, "<= 16");
        checkDecimal(v);
    });
}

bool IntegerStringAttribute::validateVR(TextOutputStream& log, ElementDictionary* dict) const {
    return checkValues(*this, values, log, dict, [](ValueCheck& v) {
        v.atMost(12, "<= 12");
        // Runs even after a length error, so 1234567890123 draws a length line followed by a range
        // line.
        checkInteger(v);
    });
}

bool LongStringAttribute::validateVR(TextOutputStream& log, ElementDictionary* dict) const {
    return checkValues(*this, values, log, dict, [](ValueCheck& v) {
        v.atMost(64, "<= 64");
        v.eachChar(isControlOrBackslash);
    });
}

bool LongTextAttribute::validateVR(TextOutputStream& log, ElementDictionary* dict) const {
    // Length is the only rule here; control characters and backslashes are accepted.
    return checkValues(*this, values, log, dict, [](ValueCheck& v) { v.atMost(10240, "<= 10240"); });
}

// Any text of up to 2^32 - 2 characters, which every value read or set is.
bool UnlimitedTextAttribute::validateVR(TextOutputStream&, ElementDictionary*) const { return true; }

bool PersonNameAttribute::validateVR(TextOutputStream& log, ElementDictionary* dict) const {
    return checkValues(*this, values, log, dict, [](ValueCheck& v) {
        v.atMost(64, "<= 64");
        v.eachChar(isControlOrBackslash);
        checkPersonName(v);
    });
}

bool ShortStringAttribute::validateVR(TextOutputStream& log, ElementDictionary* dict) const {
    return checkValues(*this, values, log, dict, [](ValueCheck& v) {
        v.atMost(16, "<= 16");
        v.eachChar(isControlOrBackslash);
    });
}

bool ShortTextAttribute::validateVR(TextOutputStream& log, ElementDictionary* dict) const {
    return checkValues(*this, values, log, dict, [](ValueCheck& v) {
        v.atMost(1024, "<= 1024");
        // Carriage return, line feed and form feed may lay out the text; other control characters,
        // such as a tab, are reported.
        v.eachChar([](char c) { return isControl(c) && c != '\r' && c != '\n' && c != '\f'; });
    });
}

bool TimeStringAttribute::validateVR(TextOutputStream& log, ElementDictionary* dict) const {
    return checkValues(*this, values, log, dict, checkTime);
}

bool UIStringAttribute::validateVR(TextOutputStream& log, ElementDictionary* dict) const {
    return checkValues(*this, values, log, dict, [](ValueCheck& v) {
        v.atMost(64, "<= 64");
        v.eachChar([](char c) { return !(isDigit(c) || c == '.'); });
        // Runs even if foreign characters were reported, and these count towards their component:
        // 1.2a draws the line for the a but no component error.
        checkUIComponents(v);
    });
}
