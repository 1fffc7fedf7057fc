// The attribute base: tag, value length and the shared read, write and dump steps.
#include "dicom/attributes/attribute.h"

#include <cstdio>
#include <cstring>

#include "dicom/attributes/binstream.h"
#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/textstream.h"
#include "dicom/attributes/transfersyntax.h"

// Operations that a concrete class offers only when it overrides them.
#define QX_UNSUPPORTED() QX_ASSERT(!"operation not supported by this attribute class")

// Supplies what the concrete attribute classes share: the headers written before a value and a
// default for most virtual operations. The only state is the tag and a byte offset, which reads
// 0xFFFFFFFF until setByteOffset is called; VR, length and number of values are asked of the
// derived class whenever they are needed. A derived write calls writeBase first and then puts out
// its value. Defaults that ask a question answer false, while those that would change or convert a
// value assert, so a class has to override what it supports. The array forms of addValues end in
// the single-value addValue of the derived class.
Attribute::Attribute(Tag t) : tag(t), byteoffset(0xFFFFFFFF) {}

Attribute::~Attribute() {}

// Compares the whole string by strcmp, so vr must be non-null and terminated. A code that is not
// listed counts as having the short, 16-bit length.
bool hasLongLengthField(const char* vr) {
    static const char* const longForms[] = {"OB", "OW", "OX", "SQ", "UN", "UT", "UC",
                                            "UR", "OD", "OF", "OL", "OV", "SV", "UV"};
    for (const char* f : longForms)
        if (std::strcmp(vr, f) == 0) return true;
    return false;
}

// Gathers syntax, VR and length before the first byte goes out, so a refusal leaves no
// half-written header. For (0028,0010) US with length 2, explicit little endian gives 28 00 10 00
// 'U' 'S' 02 00; implicit little endian gives 28 00 10 00 02 00 00 00.
DicomOutputStream& Attribute::writeBase(DicomOutputStream& stream) {
    // Asked for on each call, because the syntax in use belongs to the stream and not to the
    // attribute.
    TransferSyntax* ts = stream.getTransferSyntaxInUse();
    QX_ASSERT(ts);
    const char* vr = getVR();
    QX_ASSERT(vr && std::strlen(vr) == 2);
    const Uint32 vl = getVL();
    if (ts->isExplicitVR()) {
        const bool longForm = hasLongLengthField(vr);
        // 0xFFFF still fits and 0x10000 is the first length refused. An undefined length,
        // 0xFFFFFFFF, therefore passes only with a long-form VR.
        if (!longForm && vl > 0xFFFF) {
            // The 16-bit length field cannot hold it: refuse rather than cut it.
            stream.setstate(std::ios_base::failbit);
            return stream;
        }
        stream << tag;
        stream << vr;
        if (longForm) {
            // The two reserved bytes put the 32-bit length at offset 8, which makes this header 12
            // bytes long instead of 8.
            stream << Uint16(0);
            stream << vl;
        } else {
            // The cast loses nothing, since larger lengths were turned away above.
            stream << Uint16(vl);
        }
    } else {
        // Implicit VR has no VR field and a 32-bit length for every element, so the 16-bit limit
        // does not apply here.
        stream << tag;
        stream << vl;
    }
    return stream;
}

// Kept with the attribute code so that streams alone do not pull it in.
DicomOutputStream& DicomOutputStream::operator<<(Attribute& a) {
    // Dispatches to the derived class. A failure shows only in the state of the stream, which
    // callers check after the last element.
    a.write(*this);
    return *this;
}

BinaryOutputStream& Attribute::writeBase(BinaryOutputStream& stream) {
    QX_UNSUPPORTED();
    return stream;
}

TextOutputStream& Attribute::writeBase(TextOutputStream& stream, ElementDictionary* dict, bool verbose) {
    if (verbose) {
        TextPieces offset(stream);
        offset.add('@');
        // Eight digits: offset 300 prints as 0x0000012c, and an attribute that was given no offset
        // prints 0xffffffff.
        offset.addHex(byteoffset, 8);
        offset.add(": ");
        offset.write();
    }
    // dict may be null; the name is then left as "?", except for a private creator element, which
    // is still named.
    tag.write(stream, dict);
    TextPieces text(stream);
    const char* vr = getVR();
    text.add("\t VR=<");
    text.add(vr ? vr : "");
    text.add(">   VL=<");
    // Four is a minimum width: 10 prints as 0x000a, but 0xFFFFFFFF keeps all its eight digits.
    text.addHex(getVL(), 4);
    text.add(">  ");
    text.write();
    stream.flush();
    // The values that follow start from the stream's defaults.
    resetValueFormat(stream);
    return stream;
}

BinaryOutputStream& Attribute::writeData(BinaryOutputStream& stream) {
    QX_UNSUPPORTED();
    return stream;
}

TextOutputStream& Attribute::writeData(TextOutputStream& stream) {
    QX_UNSUPPORTED();
    return stream;
}

void Attribute::setOutputEncoding(TransferSyntax*, Uint16, Uint16, Uint16, Uint16, Uint32) { QX_UNSUPPORTED(); }

// The base has no rule for the value to break, so it accepts and logs nothing.
bool Attribute::validateVR(TextOutputStream&, ElementDictionary*) const { return true; }

bool Attribute::isNumeric() const { return false; }
bool Attribute::isNumericBinary() const { return false; }
bool Attribute::isNumericString() const { return false; }
bool Attribute::isString() const { return false; }
bool Attribute::isTag() const { return false; }
bool Attribute::isOtherData() const { return false; }
bool Attribute::isOtherByteNonPixel() const { return false; }
bool Attribute::isOtherWordNonPixel() const { return false; }
bool Attribute::isUnknown() const { return false; }

// Asserts instead of answering null, so callers test isOtherData or know the class before they
// cast.
OtherUnspecifiedLargeAttributeBase* Attribute::castToOtherData() {
    QX_UNSUPPORTED();
    return nullptr;
}

// These three go by the number of values, not by the length in bytes, and exactly one of them is
// true for a given count.
bool Attribute::isEmpty() const { return getVM() == 0; }
bool Attribute::isOne() const { return getVM() == 1; }
bool Attribute::isMultiple() const { return getVM() > 1; }

// A class overrides just the overloads for the types it can deliver; the others keep answering
// false, so a caller can try one type after another.
bool Attribute::getValue(unsigned int, Uint16&) const { return false; }
bool Attribute::getValue(unsigned int, Uint32&, unsigned int) const { return false; }
bool Attribute::getValue(unsigned int, Int16&) const { return false; }
bool Attribute::getValue(unsigned int, Int32&) const { return false; }
bool Attribute::getValue(unsigned int, float&) const { return false; }
bool Attribute::getValue(unsigned int, double&) const { return false; }
bool Attribute::getValue(unsigned int, Tag&) const { return false; }
bool Attribute::getValue(unsigned int, char*&) const { return false; }
bool Attribute::getValue(const unsigned char*&, Uint32&) const { return false; }
bool Attribute::getValue(const Uint16*&, Uint32&) const { return false; }

// Unlike the getters, a setter for the wrong type has no result to report through, so it asserts.
void Attribute::setValue(unsigned int, Uint16) { QX_UNSUPPORTED(); }
void Attribute::setValue(unsigned int, Uint32) { QX_UNSUPPORTED(); }
void Attribute::setValue(unsigned int, Int16) { QX_UNSUPPORTED(); }
void Attribute::setValue(unsigned int, Int32) { QX_UNSUPPORTED(); }
void Attribute::setValue(unsigned int, float) { QX_UNSUPPORTED(); }
void Attribute::setValue(unsigned int, double) { QX_UNSUPPORTED(); }
void Attribute::setValue(unsigned int, Tag) { QX_UNSUPPORTED(); }
void Attribute::setValue(unsigned int, const char*) { QX_UNSUPPORTED(); }
void Attribute::setValue(const unsigned char*, Uint32) { QX_UNSUPPORTED(); }
void Attribute::setValue(const Uint16*, Uint32) { QX_UNSUPPORTED(); }

void Attribute::addValue(Uint16) { QX_UNSUPPORTED(); }
void Attribute::addValue(Uint32) { QX_UNSUPPORTED(); }
void Attribute::addValue(Int16) { QX_UNSUPPORTED(); }
void Attribute::addValue(Int32) { QX_UNSUPPORTED(); }
void Attribute::addValue(float) { QX_UNSUPPORTED(); }
void Attribute::addValue(double) { QX_UNSUPPORTED(); }
void Attribute::addValue(Tag) { QX_UNSUPPORTED(); }
void Attribute::addValue(const char*) { QX_UNSUPPORTED(); }

template <class T>
static void addEach(Attribute& a, unsigned int number, const T* vptr) {
    // T selects the addValue overload, and the virtual call reaches the derived class. With number
    // 0 the array is not read, so vptr may then be null.
    for (unsigned int i = 0; i < number; ++i) a.addValue(vptr[i]);
}

void Attribute::addValues(unsigned int number, const Uint16* vptr) { addEach(*this, number, vptr); }
void Attribute::addValues(unsigned int number, const Uint32* vptr) { addEach(*this, number, vptr); }
void Attribute::addValues(unsigned int number, const Int16* vptr) { addEach(*this, number, vptr); }
void Attribute::addValues(unsigned int number, const Int32* vptr) { addEach(*this, number, vptr); }
void Attribute::addValues(unsigned int number, const float* vptr) { addEach(*this, number, vptr); }
void Attribute::addValues(unsigned int number, const double* vptr) { addEach(*this, number, vptr); }
void Attribute::addValues(unsigned int number, const Tag* vptr) { addEach(*this, number, vptr); }
// Each element is one string, handed on whole as one value; the overload below takes a single
// string and has no default behaviour.
void Attribute::addValues(unsigned int number, const char* const* vptr) { addEach(*this, number, vptr); }
void Attribute::addValues(const char*) { QX_UNSUPPORTED(); }

int Attribute::getLists(AttributeList***) {
    QX_UNSUPPORTED();
    return 0;
}
