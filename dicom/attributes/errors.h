// Error collection for classes that can fail, and small text helpers.
#ifndef DICOM_ATTRIBUTES_ERRORS_H
#define DICOM_ATTRIBUTES_ERRORS_H

#include <sstream>
#include <string>

#include "dicom/attributes/textstream.h"
#include "platform/qxbase.h"

class Attribute;

// Base of every class that can fail: a good flag and an accumulated error text.
// Derived classes clear good_flag on failure and write their message lines to
// errorstream, whose hexadecimal numbers carry "0x".
class ErrorsInClass {
    // The text written, in one string that errors() hands out as it is.
    class CollectedText : public std::streambuf {
    public:
        std::string text;

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
    };
    CollectedText errorbuffer;  // before errorstream, which writes into it

protected:
    const char* errorstring;  // the finished text once taken (the buffer's own)
    bool good_flag;
    TextOutputStream errorstream;

public:
    ErrorsInClass();
    ErrorsInClass(const ErrorsInClass&) = delete;
    ErrorsInClass& operator=(const ErrorsInClass&) = delete;
    virtual ~ErrorsInClass();

    bool good() const { return good_flag; }
    // The collected text (empty when none), owned by the object and valid
    // until more is written; taken once.
    const char* errors();
};

// Holds a heap text (array new) for the length of a statement and frees it.
class String_Use {
    char* string;

public:
    String_Use(char* s) : string(s) {}
    String_Use(const String_Use&) = delete;
    String_Use& operator=(const String_Use&) = delete;
    ~String_Use() { delete[] string; }
    operator const char*() const { return string; }
};

// A heap copy (array new) of s, freed by the caller; null for null.
char* StrDup(const char* s);

// One value of an attribute as a number or a text, or a default when the
// attribute is missing, of another kind, not single-valued or unreadable.
class AttributeValue {
    Attribute* a;
    Uint32 defaultinteger;
    double defaultfloat;
    char* defaultstring;

public:
    AttributeValue(Attribute* attr, double def);

    operator Uint16() const;
    operator Int16() const;
    operator Uint32() const;
    operator Int32() const;
    operator float() const;
    // A new heap text, freed by the caller (null when there is none).
    operator char*() const;
};

#endif  // DICOM_ATTRIBUTES_ERRORS_H
