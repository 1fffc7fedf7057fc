// Error collection and the small text helpers.
#include "dicom/attributes/errors.h"

#include <cstring>
#include <new>
#include <string>

#include "dicom/attributes/attribute.h"

// Gathers failure messages into one string per object, and reads a single attribute value as a
// number or text with a fallback. What is written to errorstream reaches errorbuffer through
// overflow() and xsputn(), and errors() flushes and then hands out that string's own characters.
// The numeric AttributeValue conversions share numberOr(), which asks the attribute first and
// otherwise uses the default prepared by the constructor.
ErrorsInClass::ErrorsInClass() : errorstring(nullptr), good_flag(true), errorstream(&errorbuffer) {
    errorstream.setf(std::ios::internal, std::ios::adjustfield);
    errorstream.setf(std::ios::showbase);
}

ErrorsInClass::~ErrorsInClass() {}

ErrorsInClass::CollectedText::int_type ErrorsInClass::CollectedText::overflow(int_type c) {
    // An eof argument carries no character to store, so a value other than eof is returned to
    // report success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    text += traits_type::to_char_type(c);
    return c;
}

std::streamsize ErrorsInClass::CollectedText::xsputn(const char* s, std::streamsize n) {
    if (n > 0) text.append(s, size_t(n));
    return n > 0 ? n : 0;
}

const char* ErrorsInClass::errors() {
    // c_str() is non-null even for an empty text, so errorstring also marks the text as taken.
    QX_ASSERT(!errorstring);
    errorstream.flush();
    // The text itself, not a copy: a read's messages can be many.
    errorstring = errorbuffer.text.c_str();
    return errorstring;
}

char* StrDup(const char* s) {
    if (!s) return nullptr;
    size_t n = std::strlen(s) + 1;
    char* copy = new char[n];  // std::bad_alloc when there is no memory
    std::memcpy(copy, s, n);
    return copy;
}

namespace {

// def truncated toward zero as a 32-bit pattern (negative values as signed),
// saturated instead of overflowing.
Uint32 truncated(double def) {
    // Only NaN differs from itself. It must go first, since it fails every comparison below and
    // would reach an undefined integer conversion.
    if (!(def == def)) return 0;
    if (def >= 4294967295.0) return 0xFFFFFFFFu;
    if (def >= 0) return Uint32(def);
    if (def <= -2147483648.0) return 0x80000000u;
    return Uint32(Int32(def));
}

bool singleNumber(const Attribute* a) { return a && a->isNumeric() && a->getVM() == 1; }

// Overload resolution prefers this non-template form for Uint32; the other types take the template
// below.
bool firstValue(const Attribute* a, Uint32& v) { return a->getValue(0, v, 0); }

template <class T>
bool firstValue(const Attribute* a, T& v) {
    return a->getValue(0, v);
}

// The attribute's single number, else the default.
template <class T>
T numberOr(const Attribute* a, T def) {
    T v;
    // v is uninitialized until firstValue() succeeds, so the order of these tests matters.
    if (singleNumber(a) && firstValue(a, v)) return v;
    return def;
}

}  // namespace

AttributeValue::AttributeValue(Attribute* attr, double def)
    : a(attr), defaultinteger(truncated(def)), defaultfloat(def), defaultstring(nullptr) {}

AttributeValue::operator Uint16() const { return numberOr(a, Uint16(defaultinteger)); }

AttributeValue::operator Int16() const { return numberOr(a, Int16(defaultinteger)); }

AttributeValue::operator Uint32() const { return numberOr(a, defaultinteger); }

AttributeValue::operator Int32() const { return numberOr(a, Int32(defaultinteger)); }

AttributeValue::operator float() const { return numberOr(a, float(defaultfloat)); }

AttributeValue::operator char*() const {
    char* v = nullptr;
    if (a && a->isString() && a->getVM() == 1 && a->getValue(0, v)) return v;
    return StrDup(defaultstring);
}
