// Attributes of the text value representations.
#include "dicom/attributes/strattr.h"

#include <cfloat>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "dicom/attributes/binstream.h"
#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/errors.h"
#include "dicom/attributes/textstream.h"

// ---- StringCopy ----

StringCopy::StringCopy() : string(nullptr) {}

// The object owns its text as an array and frees it with delete[], so whatever is put in string
// has to come from array new.
StringCopy::StringCopy(const char* from) : string(StrDup(from)) {}

StringCopy::StringCopy(const StringCopy& from) : string(StrDup(from.string)) {}

StringCopy& StringCopy::operator=(const StringCopy& from) {
    if (this != &from) {
        // The copy is made before the old text is freed, so an exception while copying leaves this
        // object as it was.
        char* copy = StrDup(from.string);
        delete[] string;
        string = copy;
    }
    return *this;
}

StringCopy::~StringCopy() { delete[] string; }

// Hands out a fresh copy at every conversion, which the caller owns and has to release with
// delete[].
StringCopy::operator char*() const { return StrDup(string); }

// ---- Character classes and conversions ----

namespace {

// By unsigned byte value, whatever the locale.
bool isWhitespace(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Space and the five controls from tab to carriage return. NUL is not among them, which is
    // what stops the skipping loops at the end of a text.
    return u == 0x20 || (u >= 0x09 && u <= 0x0D);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A heap copy (array new) of length characters of text.
char* copyOf(const char* text, std::size_t length) {
    char* copy = new char[length + 1];  // std::bad_alloc when there is no memory
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// The leading decimal integer of text, clamped to the signed 32-bit range.
Int32 leadingInteger(const char* text) {
    while (isWhitespace(*text)) ++text;
    bool negative = false;
    // Takes one sign and steps over it. A second one is no digit, so "+-5" gives 0.
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long magnitude = 0;
    // The negative side reaches one further, so that -2147483648 can be read exactly.
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    for (; isDigit(*text); ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        // Clamping inside the loop keeps magnitude small enough for the next multiplication by 10,
        // however many digits follow: "99999999999" stays at 2147483647.
        if (magnitude > limit) magnitude = limit;
    }
    return Int32(negative ? -magnitude : magnitude);
}

// The longest prefix of text (after leading whitespace) that forms a decimal
// floating-point number, as a double; 0 when there is none. Magnitudes beyond
// the double range clamp to its largest finite value, tiny ones go to zero.
double leadingFloat(const char* text) {
    while (isWhitespace(*text)) ++text;
    const char* p = text;
    // The sign is taken off here and put back at the end, because std::from_chars does not accept
    // a leading plus.
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    const char* mantissa = p;
    std::size_t digits = 0;
    while (isDigit(*p)) ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (isDigit(*p)) ++p, ++digits;
    }
    // A lone sign or point has no digits and is no number, while "5." and ".5" both are.
    if (digits == 0) return 0.0;
    const char* end = p;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        // An exponent counts only when it has a digit. For "1.5e+" end stays behind the 5, and the
        // value is 1.5.
        if (isDigit(*q)) {
            while (isDigit(*q)) ++q;
            end = q;
        }
    }
    double value = 0.0;
    const std::from_chars_result r = std::from_chars(mantissa, end, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Which way it left the range: the decimal exponent of the first
        // significant digit, plus the written exponent.
        long long position = 0;
        // Examples: "1234e400" has four digits before the point, so position is 3 and the sum 403,
        // too large; "0.001e-400" starts at position -3 and sums to -403, too small.
        const char* q = mantissa;
        while (*q == '0') ++q;
        if (isDigit(*q)) {
            while (isDigit(*q)) ++q, ++position;
            // One less than the number of digits, since the first digit of "1234" stands for 10 to
            // the power 3.
            --position;
        } else if (*q == '.') {
            ++q;
            position = -1;
            while (*q == '0') ++q, --position;
        }
        long long exponent = 0;
        const char* e = mantissa;
        while (e < end && *e != 'e' && *e != 'E') ++e;
        // leadingInteger clamps, so an exponent with a long run of digits cannot overflow the sum
        // below.
        if (e < end) exponent = leadingInteger(e + 1);
        // The sign of the sum is enough: a number that left the double range has a decimal
        // exponent in the hundreds, far from 0 on either side.
        value = position + exponent > 0 ? DBL_MAX : 0.0;
    } else if (r.ec != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

}  // namespace

// ---- StringAttribute ----

StringAttribute::StringAttribute(Tag t) : Attribute(t) {}

StringAttribute::~StringAttribute() {}

// Null means there is no such value, while a value without text gives "", so callers can tell the
// two apart. The pointer belongs to the list and must not be freed. Each call walks from the first
// entry.
const char* StringAttribute::textOf(unsigned int index) const {
    const ValueListEntry<StringCopy>* e = values.first();
    if (index >= values.size()) return nullptr;
    while (index-- && e) e = e->next;
    if (!e) return nullptr;
    return e->item.string ? e->item.string : "";
}

namespace {

// A heap copy of value without its trailing whitespace, and without its
// leading whitespace when leading is true.
StringCopy trimmedCopy(const char* value, bool leading) {
    QX_ASSERT(value);
    const char* s = value;
    if (leading)
        while (isWhitespace(*s)) ++s;
    // The backward scan stops at s, so a value of nothing but whitespace becomes an empty string
    // and not a null one. Whitespace between words stays: "  a b  " gives "a b", or "  a b" when
    // leading is false.
    const char* e = s + std::strlen(s);
    while (e > s && isWhitespace(e[-1])) --e;
    StringCopy copy;
    copy.string = copyOf(s, std::size_t(e - s));
    return copy;
}

}  // namespace

void StringAttribute::appendTrimmed(const char* value, bool leading) { values.addValue(trimmedCopy(value, leading)); }

void StringAttribute::storeTrimmed(unsigned int index, const char* value, bool leading) {
    values.setValue(index, trimmedCopy(value, leading));
}

// The general rule trims both ends. TextAttribute overrides this and setValue to keep leading
// whitespace.
void StringAttribute::addValue(const char* value) { appendTrimmed(value, true); }

void StringAttribute::setValue(unsigned int index, const char* value) { storeTrimmed(index, value, true); }

// Splits at backslashes and appends one value per piece to those already there. Empty pieces count
// too: "A\\\\B" in C notation gives "A", "" and "B", and an empty text gives one empty value.
void StringAttribute::addValues(const char* vptr) {
    QX_ASSERT(vptr);
    // Each piece goes through the class's addValue, so it is trimmed by the
    // class's rule; the walk is linear in the length of the text.
    std::string piece;
    const char* p = vptr;
    for (;;) {
        const char* bs = std::strchr(p, '\\');
        const std::size_t n = bs ? std::size_t(bs - p) : std::strlen(p);
        piece.assign(p, n);
        addValue(piece.c_str());
        if (!bs) break;
        p = bs + 1;
    }
}

Uint16 StringAttribute::getVM() const { return values.getVM(); }

// Counts what the binary writePaddedValues puts out, so the two have to be changed together. "AB"
// and "CD" make 2 + 2 characters and one backslash, 5 in all, rounded up to 6 for the pad.
Uint32 StringAttribute::getVL() const {
    Uint32 length = 0;
    unsigned int n = 0;
    for (const ValueListEntry<StringCopy>* e = values.first(); e; e = e->next, ++n)
        if (e->item.string) length += Uint32(std::strlen(e->item.string));
    // n counts entries without text as well, because their separators are written too.
    if (n > 1) length += n - 1;
    if (length & 1) ++length;
    return length;
}

bool StringAttribute::isString() const { return true; }

// The values as text, backslashes between them, padded to an even length
// with pad where it is not 0.
static void addPaddedValues(TextPieces& text, const StringValueList& values, char pad) {
    Uint32 written = 0;
    for (const ValueListEntry<StringCopy>* e = values.first(); e; e = e->next) {
        if (e != values.first()) {
            text.add('\\');
            ++written;
        }
        if (e->item.string) {
            const std::size_t n = std::strlen(e->item.string);
            text.add(e->item.string, n);
            written += Uint32(n);
        }
    }
    // A pad of 0 adds nothing here, so text output may have an odd length; the binary form writes
    // the NUL.
    if ((written & 1) && pad) text.add(pad);
}

TextOutputStream& StringAttribute::writePaddedValues(TextOutputStream& stream, char pad) {
    TextPieces text(stream);
    addPaddedValues(text, values, pad);
    // Passes the gathered pieces on to the stream, so it has to follow the last add.
    text.write();
    return stream;
}

BinaryOutputStream& StringAttribute::writePaddedValues(BinaryOutputStream& stream, char pad) {
    Uint32 written = 0;
    for (const ValueListEntry<StringCopy>* e = values.first(); e; e = e->next) {
        if (e != values.first()) {
            stream << '\\';
            ++written;
        }
        if (e->item.string) {
            const std::size_t n = std::strlen(e->item.string);
            // Writes exactly n bytes without formatting; the qualified name selects the standard
            // stream's function whatever write the stream class itself declares.
            stream.std::ostream::write(e->item.string, std::streamsize(n));
            written += Uint32(n);
        }
    }
    // Unlike the text form this has no test for 0: a NUL pad is a real byte and is needed for the
    // even length.
    if (written & 1) stream << pad;
    return stream;
}

TextOutputStream& StringAttribute::writePadded(TextOutputStream& stream, char pad, ElementDictionary* dict,
                                               bool verbose) {
    // The header comes first and goes straight to the stream; the values follow it between angle
    // brackets.
    writeBase(stream, dict, verbose);
    TextPieces text(stream);
    text.add('<');
    addPaddedValues(text, values, pad);
    text.add("> ");
    text.write();
    return stream;
}

BinaryOutputStream& StringAttribute::writePadded(BinaryOutputStream& stream, char pad) {
    writeBase(stream);
    return writePaddedValues(stream, pad);
}

DicomOutputStream& StringAttribute::writePadded(DicomOutputStream& stream, char pad) {
    writeBase(stream);
    // The header refuses a value too long for its length field; then nothing follows.
    if (stream.good()) writePaddedValues(stream, pad);
    return stream;
}

// The values alone, without header or brackets.
TextOutputStream& StringAttribute::writeData(TextOutputStream& stream) { return writePaddedValues(stream, ' '); }

TextOutputStream& StringAttribute::write(TextOutputStream& stream, ElementDictionary* dict, bool verbose) {
    return writePadded(stream, ' ', dict, verbose);
}

BinaryOutputStream& StringAttribute::write(BinaryOutputStream& stream) { return writePadded(stream, ' '); }

DicomOutputStream& StringAttribute::write(DicomOutputStream& stream) { return writePadded(stream, ' '); }

DicomInputStream& StringAttribute::read(DicomInputStream& stream, Uint32 length) {
    // An empty element adds no value, so the count stays as it was; going through addValues would
    // add one empty value.
    if (length == 0) return stream;
    // The length comes from the data: never allocate for bytes that are not there.
    if (length >= 0x7FFFFFFF || !stream.hasBytes(length)) {
        stream.setstate(std::ios_base::failbit);
        return stream;
    }
    // One byte more for the terminator, added as std::size_t so that the sum cannot wrap. Lack of
    // memory is reported through the stream's state like the other failures here.
    char* buffer = new (std::nothrow) char[std::size_t(length) + 1];
    if (!buffer) {
        stream.setstate(std::ios_base::failbit);
        return stream;
    }
    stream.std::istream::read(buffer, std::streamsize(length));
    if (Uint32(stream.gcount()) != length) stream.setstate(std::ios_base::failbit);
    // addValues takes a C string, so the text ends at the first NUL in the data. That also removes
    // the NUL pad of a UI value.
    buffer[length] = '\0';
    // Values are added only after a complete read; a failed one leaves the attribute unchanged.
    if (stream.good()) addValues(buffer);
    delete[] buffer;
    return stream;
}

// ---- Typed access ----

bool StringAttribute::getValue(unsigned int index, Int32& value) const {
    const char* text = textOf(index);
    if (!text) return false;
    // Text without a leading number still counts as a value: "abc" gives 0 and true. Only a
    // missing index returns false, and then the output is left alone.
    value = leadingInteger(text);
    return true;
}

// Goes through Int32, so "-1" comes out as 4294967295 and "3000000000" as 2147483647. The last
// parameter is not used.
bool StringAttribute::getValue(unsigned int index, Uint32& value, unsigned int) const {
    Int32 v;
    if (!getValue(index, v)) return false;
    value = Uint32(v);
    return true;
}

bool StringAttribute::getValue(unsigned int index, Uint16& value) const {
    Int32 v;
    if (!getValue(index, v)) return false;
    // Keeps the low 16 bits instead of clamping: "70000" gives 70000 - 65536 = 4464, and "-1"
    // gives 65535.
    value = Uint16(Uint32(v) & 0xFFFF);
    return true;
}

bool StringAttribute::getValue(unsigned int index, Int16& value) const {
    Int32 v;
    if (!getValue(index, v)) return false;
    // The same low 16 bits read as signed, so "40000" gives 40000 - 65536 = -25536.
    value = Int16(Uint16(Uint32(v) & 0xFFFF));
    return true;
}

bool StringAttribute::getValue(unsigned int index, double& value) const {
    const char* text = textOf(index);
    if (!text) return false;
    value = leadingFloat(text);
    return true;
}

bool StringAttribute::getValue(unsigned int index, float& value) const {
    double v;
    if (!getValue(index, v)) return false;
    // Clamped while still a double, because converting a value outside the float range is
    // undefined.
    if (v > FLT_MAX) v = FLT_MAX;
    if (v < -FLT_MAX) v = -FLT_MAX;
    value = float(v);
    return true;
}

bool StringAttribute::getValue(unsigned int index, char*& value) const {
    const char* text = textOf(index);
    if (!text) return false;
    // A separate copy for the caller to free; it stays valid when the attribute changes.
    value = StrDup(text);
    return true;
}

namespace {

// Decimal text of a number; floating-point values with six significant
// digits, the decimal point always shown.
struct NumberText {
    // Ample for both forms: the longest long long takes 20 characters and a terminator, and six
    // significant digits with sign and exponent take fewer.
    char text[40];
    explicit NumberText(long long v) { std::snprintf(text, sizeof text, "%lld", v); }
    // The # keeps trailing zeros as well as the point: 5 becomes "5.00000", and 1234567 is rounded
    // to "1.23457e+06".
    explicit NumberText(double v) { std::snprintf(text, sizeof text, "%#g", v); }
};

}  // namespace

// The cast picks the integer constructor; a plain Uint16 would fit long long and double equally
// well and not compile. The temporary lives until the call returns, so passing its text is fine,
// and the text overload then stores it under the class's own trimming rule.
void StringAttribute::setValue(unsigned int index, Uint16 value) { setValue(index, NumberText((long long)value).text); }
void StringAttribute::setValue(unsigned int index, Uint32 value) { setValue(index, NumberText((long long)value).text); }
void StringAttribute::setValue(unsigned int index, Int16 value) { setValue(index, NumberText((long long)value).text); }
void StringAttribute::setValue(unsigned int index, Int32 value) { setValue(index, NumberText((long long)value).text); }
void StringAttribute::setValue(unsigned int index, float value) { setValue(index, NumberText(double(value)).text); }
void StringAttribute::setValue(unsigned int index, double value) { setValue(index, NumberText(value).text); }

// Appends by the same route as the numeric setValue functions, through the text overload.
void StringAttribute::addValue(Uint16 value) { addValue(NumberText((long long)value).text); }
void StringAttribute::addValue(Uint32 value) { addValue(NumberText((long long)value).text); }
void StringAttribute::addValue(Int16 value) { addValue(NumberText((long long)value).text); }
void StringAttribute::addValue(Int32 value) { addValue(NumberText((long long)value).text); }
void StringAttribute::addValue(float value) { addValue(NumberText(double(value)).text); }
void StringAttribute::addValue(double value) { addValue(NumberText(value).text); }

// ---- Intermediate classes ----

NonNumericStringAttribute::NonNumericStringAttribute(Tag t) : StringAttribute(t) {}

// During construction a call reaches no override of a class further derived. The constructors
// below therefore pass only the tag to their base and add the value in their own body.
NonNumericStringAttribute::NonNumericStringAttribute(Tag t, const char* v) : StringAttribute(t) { addValue(v); }

NonNumericStringAttribute::~NonNumericStringAttribute() {}

NumericStringAttribute::NumericStringAttribute(Tag t) : StringAttribute(t) {}

NumericStringAttribute::NumericStringAttribute(Tag t, const char* v) : StringAttribute(t) { addValue(v); }

// The number is stored as decimal text, so 5 becomes "5".
NumericStringAttribute::NumericStringAttribute(Tag t, Uint16 v) : StringAttribute(t) { addValue(v); }

NumericStringAttribute::~NumericStringAttribute() {}

bool NumericStringAttribute::isNumeric() const { return true; }

bool NumericStringAttribute::isNumericString() const { return true; }

TextAttribute::TextAttribute(Tag t) : NonNumericStringAttribute(t) {}

// Added here and not by the base constructor, which would use the general rule and strip the
// leading whitespace.
TextAttribute::TextAttribute(Tag t, const char* v) : NonNumericStringAttribute(t) { addValue(v); }

TextAttribute::~TextAttribute() {}

void TextAttribute::setValue(unsigned int index, const char* value) { storeTrimmed(index, value, false); }

void TextAttribute::addValue(const char* value) { appendTrimmed(value, false); }

LongTextAttributeBase::LongTextAttributeBase(Tag t) : TextAttribute(t) {}

// Runs this class's addValue, whose check for an empty attribute holds because the base
// constructor was given no value.
LongTextAttributeBase::LongTextAttributeBase(Tag t, const char* v) : TextAttribute(t) { addValue(v); }

LongTextAttributeBase::~LongTextAttributeBase() {}

// An attribute of this kind holds a single value, so 0 is the only index allowed.
void LongTextAttributeBase::setValue(unsigned int index, const char* value) {
    QX_ASSERT(value);
    QX_ASSERT(index == 0);
    TextAttribute::setValue(index, value);
}

void LongTextAttributeBase::addValue(const char* value) {
    QX_ASSERT(value);
    // A second value is refused, so the attribute has to be empty before text is added or read
    // into it.
    QX_ASSERT(getVM() == 0);
    TextAttribute::addValue(value);
}

// Stores the text whole: a backslash is an ordinary character here and does not separate values.
void LongTextAttributeBase::addValues(const char* vptr) {
    QX_ASSERT(vptr);
    addValue(vptr);
}

// ---- UI: NUL padding ----

TextOutputStream& UIStringAttribute::writeData(TextOutputStream& stream) { return writePaddedValues(stream, '\0'); }

// As the pad is 0, the text form gets no pad character: "1.2.3" appears as <1.2.3> with its five
// characters.
TextOutputStream& UIStringAttribute::write(TextOutputStream& stream, ElementDictionary* dict, bool verbose) {
    return writePadded(stream, '\0', dict, verbose);
}

// Here the pad is written as a byte, so "1.2.3" takes six bytes, the length that
// StringAttribute::getVL counts.
BinaryOutputStream& UIStringAttribute::write(BinaryOutputStream& stream) { return writePadded(stream, '\0'); }

DicomOutputStream& UIStringAttribute::write(DicomOutputStream& stream) { return writePadded(stream, '\0'); }
