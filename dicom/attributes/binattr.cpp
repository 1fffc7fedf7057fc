// Binary integer attributes and raw floating-point values.
#include "dicom/attributes/binattr.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "dicom/attributes/valueread.h"
#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/errors.h"
#include "dicom/attributes/textstream.h"

// ---- conversions ---------------------------------------------------------------

int64_t leadingDecimalInteger(const char* text) {
    if (!text) return 0;
    // Digits are compared as unsigned bytes, so a character above 0x7F is not negative where char
    // is signed; it simply ends the white space or the digits.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || (*p >= 0x09 && *p <= 0x0D)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    // 2^33 lies beyond both 32-bit ranges, so a saturated result still reads as out of range when
    // fromText clamps it. It is also small enough that the next step, v * 10 + 9, fits easily in
    // 64 bits however many digits follow.
    const int64_t limit = int64_t(1) << 33;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > limit) v = limit;  // saturate instead of overflowing
    }
    return negative ? -v : v;
}

// The NaN test comes first because NaN fails both comparisons below and would reach the cast,
// which is undefined for it. The two bounds are exact as doubles, so whatever reaches the cast
// fits: -7.99 gives -7, 1e20 gives 2147483647.
Int32 truncateToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<Int32>::max();
    if (value <= -2147483648.0) return std::numeric_limits<Int32>::min();
    return Int32(value);
}

namespace {

// The value widened to 32 bits by its own signedness.
inline Uint32 image(Uint16 v) { return v; }
// Going through Int32 extends the sign: -2 becomes 0xFFFFFFFE, not 0x0000FFFE. The hexadecimal
// dump and the wider getters show these upper bits.
inline Uint32 image(Int16 v) { return Uint32(Int32(v)); }
inline Uint32 image(Uint32 v) { return v; }
inline Uint32 image(Int32 v) { return Uint32(v); }

// The number as its own type sees it, for the float and double getters. The image would not do
// there, since a signed -2 would come out as 4294967294.
inline double asNumber(Uint16 v) { return v; }
inline double asNumber(Int16 v) { return v; }
inline double asNumber(Uint32 v) { return v; }
inline double asNumber(Int32 v) { return v; }

// An integer argument by its own signedness, cut to T's width.
template <class T>
T toValue(Uint32 v) {
    // Only the low bits of T's width stay: 65541 stored in a 16-bit type gives 5. Nothing
    // saturates here.
    return T(v);
}

// Serves the signed and floating-point arguments. The sign is extended to 32 bits before the cut,
// so Int16 -2 becomes 4294967294 in a Uint32 list and 65534 in a Uint16 list.
template <class T>
T fromSigned(Int32 v) {
    return T(Uint32(v));
}

// A text's leading integer as a 32-bit number, saturated to the range of a
// signed target, or to -2^31 .. 2^32-1 for an unsigned one; then cut to T.
template <class T>
T fromText(const char* text) {
    int64_t v = leadingDecimalInteger(text);
    // The lower bound is the same for unsigned targets, so a negative text wraps instead of
    // becoming 0: "-3" for a Uint16 gives 0xFFFFFFFD, cut to 65533.
    const int64_t low = -(int64_t(1) << 31);
    // The bounds are those of 32 bits even when T has 16, so a 16-bit target wraps between them:
    // "70000" for a Uint16 gives 70000 - 65536 = 4464.
    const int64_t high = std::numeric_limits<T>::is_signed ? (int64_t(1) << 31) - 1 : (int64_t(1) << 32) - 1;
    if (v < low) v = low;
    if (v > high) v = high;
    return T(Uint32(v & 0xFFFFFFFF));
}

// Prints the image as signed or unsigned, so 0xFFFFFFFF reads "-1" from a signed list and
// "4294967295" from an unsigned one. The result is a fresh string that the caller owns and frees
// with delete[].
char* decimalText(Uint32 img, bool isSigned) {
    // The longest text, "-2147483648", takes 12 bytes with its terminator.
    char buf[16];
    if (isSigned)
        std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(Int32(img)));
    else
        std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(img));
    return StrDup(buf);
}

}  // namespace

// ---- integers ---------------------------------------------------------------------

template <class T, unsigned n>
Uint32 NumericBinaryAttribute<T, n>::getVL() const {
    // Uses getCount and not getVM, whose Uint16 cannot express more than 65535 values: 70000
    // values of 4 bytes must give 280000.
    return Uint32(values.getCount()) * n;
}

template <class T, unsigned n>
BinaryOutputStream& NumericBinaryAttribute<T, n>::writeValues(BinaryOutputStream& stream) {
    // The iterator's ! is true while it still stands on a value, so !i is the condition to go on,
    // here and in the other loops over values.
    for (ValueListIterator<T> i(values); !i; ++i) {
        // n is fixed for each instantiation, but both branches compile for every T; image gives
        // them a common 32-bit input, which write16 receives cut to its low half.
        if (n == 2)
            stream.write16(Uint16(image(i.value())));
        else
            stream.write32(image(i.value()));
    }
    return stream;
}

namespace {

// The values as a hexadecimal insert with the base shown, filled with zeros
// after it to width characters (zero, which shows no base, all zeros), six
// to a line.
template <class T>
void addHexValues(TextPieces& text, ValueList<T>& values, int width) {
    // Ten zeros cover the larger of the two widths in use, 6 and 10; a greater width would read
    // past this array.
    static const char zeros[] = "0000000000";
    int onLine = 0;
    bool first = true;
    for (ValueListIterator<T> i(values); !i; ++i) {
        if (!first) {
            // The comma and the line break are added ahead of a value and not after one, so a list
            // of exactly six ends without either, and the seventh value starts the second line.
            text.add(',');
            if (onLine == 6) {
                text.add("\n\t");
                onLine = 0;
            }
        }
        first = false;
        // The image can need more digits than the width allows for: a 16-bit -1 shows as
        // 0xffffffff, ten characters where six were asked for.
        const Uint32 v = image(i.value());
        // The width counts the "0x", so two characters come off for the digits: 512 at width 6
        // gives 0x0200. Zero takes the full width in zeros, 000000.
        if (v == 0) text.add(zeros, std::size_t(width));
        else text.addHex(v, width - 2);
        ++onLine;
    }
}

// The values as addHexValues gives them, between before and after, in one
// write; the stream's format then as its own formatting of them would leave
// it.
template <class T>
void writeHexValues(TextOutputStream& stream, ValueList<T>& values, int width, const char* before,
                    const char* after) {
    // The pieces are gathered first and reach the stream with write(), so the brackets, commas and
    // values go out together.
    TextPieces text(stream);
    text.add(before);
    addHexValues(text, values, width);
    text.add(after);
    text.write();
    stream.setf(std::ios::showbase);
    resetValueFormat(stream);
}

}  // namespace

template <class T, unsigned n>
TextOutputStream& NumericBinaryAttribute<T, n>::writeData(TextOutputStream& stream) {
    // The width is "0x" plus two digits a byte: 6 for 2-byte values, 10 for 4-byte ones. Both
    // enclosing texts are empty, so an attribute without values dumps as nothing.
    writeHexValues(stream, values, n == 2 ? 6 : 10, "", "");
    return stream;
}

// The header goes out first, then the values in square brackets with one blank after them. No line
// end is written, so the caller closes the line.
template <class T, unsigned n>
TextOutputStream& NumericBinaryAttribute<T, n>::write(TextOutputStream& stream, ElementDictionary* dict,
                                                      bool verbose) {
    writeBase(stream, dict, verbose);
    writeHexValues(stream, values, n == 2 ? 6 : 10, "[", "] ");
    return stream;
}

template <class T, unsigned n>
BinaryOutputStream& NumericBinaryAttribute<T, n>::write(BinaryOutputStream& stream) {
    writeBase(stream);
    return writeValues(stream);
}

template <class T, unsigned n>
DicomOutputStream& NumericBinaryAttribute<T, n>::write(DicomOutputStream& stream) {
    writeBase(stream);
    // writeBase can fail the stream, for example when explicit VR has only 16 bits for a length of
    // 80000. Without this test the values would be sent after a header that was refused.
    if (stream.good()) writeValues(stream);
    return stream;
}

// New values are appended to those already held; the list is not cleared first. A length of 0
// passes the checks and adds nothing.
template <class T, unsigned n>
DicomInputStream& NumericBinaryAttribute<T, n>::read(DicomInputStream& stream, Uint32 length) {
    // A value shorter than one value holds one value of its bytes; every other
    // length must be a multiple of the value size (for 4-byte types 3 is not a
    // short value either).
    const bool shortValue = length < n && !(n == 4 && length == 3);
    // The check precedes any reading, so a malformed element adds no value. With n = 4, lengths 1
    // and 2 pass as short values while 3 and 6 are rejected; with n = 2, 1 passes and 3 is
    // rejected.
    if (length != 0 && !shortValue && length % n != 0) return rejectMalformedValue(stream, length);
    // A short value is read in one step of its own length: a 4-byte type with length 2 takes a
    // single read16.
    const Uint32 size = length < n ? length : n;
    // The length comes from the data and may be far larger than what is left, so the stream's
    // state ends the loop as well. The state is tested before each value, so the value whose read
    // hits the end is still appended.
    while (length != 0 && stream.good()) {
        // The cast picks the Uint16 overload, which extends with zeros: the byte 0xFE in a signed
        // short list becomes 254, not -2.
        if (size == 1)
            addValue(Uint16(stream.read8()));
        else if (size == 2)
            addValue(stream.read16());
        else
            addValue(stream.read32());
        // Cannot wrap below zero, since the length is by now a multiple of size.
        length -= size;
    }
    return stream;
}

// Each getter converts the value at index from its 32-bit image or its number.
#define QX_NUMERIC_GETTER(X, convert, ...)                                                 \
    template <class T, unsigned n>                                                         \
    bool NumericBinaryAttribute<T, n>::getValue(unsigned int index, X& value __VA_ARGS__) const { \
        T v;                                                                               \
        if (!values.getValue(index, v)) return false;                                      \
        value = convert;                                                                   \
        return true;                                                                       \
    }
// When index has no value, these return false and leave the caller's variable as it was. Narrow
// results keep the low bits. The trailing macro arguments are pasted after the value parameter,
// which is how the Uint32 form gets its extra unsigned int.
QX_NUMERIC_GETTER(Uint16, Uint16(image(v)))
QX_NUMERIC_GETTER(Uint32, image(v), , unsigned int)
QX_NUMERIC_GETTER(Int16, Int16(Uint16(image(v))))
QX_NUMERIC_GETTER(Int32, Int32(image(v)))
QX_NUMERIC_GETTER(float, float(asNumber(v)))
QX_NUMERIC_GETTER(double, asNumber(v))
QX_NUMERIC_GETTER(Tag, Tag(image(v)))
QX_NUMERIC_GETTER(char*, decimalText(image(v), std::numeric_limits<T>::is_signed))
#undef QX_NUMERIC_GETTER

// Each argument type converts to T one way, whether set or added.
#define QX_NUMERIC_FORMS(X, convert)                                                       \
    template <class T, unsigned n>                                                         \
    void NumericBinaryAttribute<T, n>::setValue(unsigned int index, X value) {             \
        values.setValue(index, convert);                                                   \
    }                                                                                      \
    template <class T, unsigned n>                                                         \
    void NumericBinaryAttribute<T, n>::addValue(X value) {                                 \
        values.addValue(convert);                                                          \
    }
QX_NUMERIC_FORMS(Uint16, toValue<T>(value))
QX_NUMERIC_FORMS(Uint32, toValue<T>(value))
QX_NUMERIC_FORMS(Int16, fromSigned<T>(value))
QX_NUMERIC_FORMS(Int32, fromSigned<T>(value))
QX_NUMERIC_FORMS(float, fromSigned<T>(truncateToInt32(value)))
QX_NUMERIC_FORMS(double, fromSigned<T>(truncateToInt32(value)))
QX_NUMERIC_FORMS(Tag, toValue<T>((Uint32(value.getGroup()) << 16) | value.getElement()))
QX_NUMERIC_FORMS(const char*, fromText<T>(value))
#undef QX_NUMERIC_FORMS

template <class T, unsigned n>
void NumericBinaryAttribute<T, n>::addValues(const char* text) {
    // A null text is treated as an empty one, so it still adds a single 0.
    const char* piece = text ? text : "";
    // The conversion comes before the search for a separator, so a text with k backslashes adds k
    // + 1 values: "5\" gives 5 and 0. The pieces need no cutting, because leadingDecimalInteger
    // stops at the backslash.
    for (;;) {
        values.addValue(fromText<T>(piece));
        const char* next = std::strchr(piece, '\\');
        if (!next) break;
        piece = next + 1;
    }
}

// The member templates are defined in this source file, so other sources can link only to the
// combinations instantiated here. A new pair of type and size needs its own line.
template class NumericBinaryAttribute<Uint16, 2>;
template class NumericBinaryAttribute<Int16, 2>;
template class NumericBinaryAttribute<Uint32, 4>;
template class NumericBinaryAttribute<Int32, 4>;

// ---- floating point -----------------------------------------------------------------

template <unsigned Size>
FloatBinaryAttribute<Size>::~FloatBinaryAttribute() {
    // The list holds bare pointers, so the arrays that read and storeNumber allocated with new[]
    // are released here.
    for (ValueListIterator<unsigned char*> i(values); !i; ++i) delete[] i.value();
}

template <unsigned Size>
Uint32 FloatBinaryAttribute<Size>::getVL() const {
    return Uint32(values.getCount()) * Size;
}

template <unsigned Size>
bool FloatBinaryAttribute<Size>::getNumber(unsigned int index, double& value) const {
    // Stays null unless the list supplies an array, which lets the last test below catch an entry
    // without bytes.
    unsigned char* bytes = nullptr;
    if (index >= values.getCount() || !values.getValue(index, bytes) || !bytes) return false;
    uint64_t bits = 0;
    // The first byte held is the most significant, so 3F 80 00 00 builds 0x3F800000, which is 1.0
    // as a float.
    for (unsigned k = 0; k < Size; ++k) bits = bits << 8 | bytes[k];
    if (Size == 4) {
        // A 4-byte value has to be reinterpreted as a float first and then widened; its bits
        // placed straight into a double would be another number. The widening is exact.
        const Uint32 b32 = Uint32(bits);
        float f;
        std::memcpy(&f, &b32, 4);
        value = f;
    } else {
        std::memcpy(&value, &bits, 8);
    }
    return true;
}

template <unsigned Size>
BinaryOutputStream& FloatBinaryAttribute<Size>::writeValues(BinaryOutputStream& stream) {
    // The line below treats anything that is not big endian as little endian, so a stream without
    // a byte order must not get this far.
    QX_ASSERT(stream.isBigEndian() || stream.isLittleEndian());
    for (ValueListIterator<unsigned char*> i(values); !i; ++i) {
        const unsigned char* bytes = i.value();
        // Big endian sends the held bytes as they stand, little endian from the last to the first:
        // 3F 80 00 00 goes out as 00 00 80 3F.
        for (unsigned k = 0; k < Size; ++k) stream.write8(bytes[stream.isBigEndian() ? k : Size - 1 - k]);
    }
    return stream;
}

// All the setters and adders end here. With append set the index is ignored; otherwise the value
// at index is replaced, and the list grows if it is too short.
template <unsigned Size>
void FloatBinaryAttribute<Size>::storeNumber(bool append, unsigned int index, double number) {
    uint64_t bits = 0;
    if (Size == 4) {
        // With Size 4 the number is rounded to float precision: 16777217 is stored as 16777216.
        float f = float(number);
        Uint32 b32;
        std::memcpy(&b32, &f, 4);
        bits = b32;
    } else {
        std::memcpy(&bits, &number, 8);
    }
    unsigned char* bytes = new unsigned char[Size];
    // Shifting the number, instead of copying its memory, puts the most significant byte first on
    // any host: 5.0f is 0x40A00000 and gives 40 A0 00 00.
    for (unsigned k = 0; k < Size; ++k) bytes[k] = (unsigned char)(bits >> (8 * (Size - 1 - k)));
    if (append) {
        values.addValue(bytes);
        return;
    }
    unsigned char* old = nullptr;
    // The replaced array must be freed before its pointer is overwritten, since nothing else
    // refers to it.
    if (values.getValue(index, old)) delete[] old;
    values.setValue(index, bytes);
    // Values that setValue appended before index hold no bytes yet: give them zeros.
    for (unsigned int k = 0; k < index; ++k) {
        unsigned char* p = nullptr;
        // Filling these gaps keeps every entry up to index non-null, which writeValues and
        // writeData rely on when they index the bytes unchecked. Entries that already have bytes
        // are left alone.
        if (values.getValue(k, p) && !p) values.setValue(k, new unsigned char[Size]());
    }
}

// The memcpy calls above move exactly 4 and 8 bytes, so the host's types must have these sizes.
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE sizes");

template <unsigned Size>
TextOutputStream& FloatBinaryAttribute<Size>::writeData(TextOutputStream& stream) {
    // The prefix is written once for the whole list and not per value: two floats run together as
    // 0x3f80000040000000, and an empty list gives a bare 0x.
    stream << "0x";
    char hex[3];
    for (ValueListIterator<unsigned char*> i(values); !i; ++i) {
        const unsigned char* bytes = i.value();
        for (unsigned k = 0; k < Size; ++k) {
            std::snprintf(hex, sizeof hex, "%02x", bytes[k]);
            stream << hex;
        }
    }
    resetValueFormat(stream);
    return stream;
}

template <unsigned Size>
TextOutputStream& FloatBinaryAttribute<Size>::write(TextOutputStream& stream, ElementDictionary* dict,
                                                    bool verbose) {
    writeBase(stream, dict, verbose);
    stream << "[";
    writeData(stream);
    stream << "] ";
    return stream;
}

template <unsigned Size>
BinaryOutputStream& FloatBinaryAttribute<Size>::write(BinaryOutputStream& stream) {
    writeBase(stream);
    return writeValues(stream);
}

template <unsigned Size>
DicomOutputStream& FloatBinaryAttribute<Size>::write(DicomOutputStream& stream) {
    writeBase(stream);
    // As with the integers, no value bytes may follow a header that the stream refused.
    if (stream.good()) writeValues(stream);
    return stream;
}

template <unsigned Size>
DicomInputStream& FloatBinaryAttribute<Size>::read(DicomInputStream& stream, Uint32 length) {
    QX_ASSERT(stream.isBigEndian() || stream.isLittleEndian());
    // Unlike the integer read, this one has no short form: any length that is not a multiple of
    // Size is rejected, such as 6 for 4-byte values or 4 for 8-byte ones.
    if (length % Size != 0) return rejectMalformedValue(stream, length);
    while (length != 0 && stream.good()) {
        unsigned char* bytes = new unsigned char[Size];
        // The array joins the list before it is filled, so the destructor frees it even if the
        // stream fails halfway.
        values.addValue(bytes);
        // The mirror of writeValues: bytes arriving in little endian order are stored from the
        // end, so the held form is the same for both orders.
        for (unsigned k = 0; k < Size; ++k) bytes[stream.isBigEndian() ? k : Size - 1 - k] = stream.read8();
        length -= Size;
    }
    return stream;
}

// Every numeric form stores the number's IEEE value.
#define QX_FLOAT_FORMS(X)                                                                  \
    template <unsigned Size>                                                               \
    void FloatBinaryAttribute<Size>::setValue(unsigned int index, X value) {               \
        storeNumber(false, index, value);                                                  \
    }                                                                                      \
    template <unsigned Size>                                                               \
    void FloatBinaryAttribute<Size>::addValue(X value) {                                   \
        storeNumber(true, 0, value);                                                       \
    }
// Each argument widens to double without loss, 32-bit integers included, so any rounding happens
// in storeNumber alone.
QX_FLOAT_FORMS(Uint16)
QX_FLOAT_FORMS(Uint32)
QX_FLOAT_FORMS(Int16)
QX_FLOAT_FORMS(Int32)
QX_FLOAT_FORMS(float)
QX_FLOAT_FORMS(double)
#undef QX_FLOAT_FORMS

template class FloatBinaryAttribute<4>;
// As with the integer classes, only the sizes instantiated here can be linked from other sources.
template class FloatBinaryAttribute<8>;
