// The attribute factory: an empty attribute of the class for a VR code.
#include "dicom/attributes/attrfactory.h"

#include <new>

#include "dicom/attributes/binattr.h"
#include "dicom/attributes/strattr.h"
#include "dicom/attributes/tagattr.h"

namespace {

// Turns a two-character code into a new attribute object. newAttribute walks a constant table,
// compares two characters and calls the function stored beside the match; those functions are
// instances of this one template, each creating its own class. Allocation uses the non-throwing
// new, so running out of memory reaches the caller as a null pointer, just as an unknown code
// does.
template <class A>
Attribute* make(Tag tag) {
    return new (std::nothrow) A(tag);
}

struct FactoryEntry {
    // Two characters and the terminating null, so a literal such as "AE" can initialise it.
    char code[3];
    Attribute* (*make)(Tag);
};

const FactoryEntry factoryTable[] = {
    {"AE", make<ApplicationEntityAttribute>}, {"AS", make<AgeStringAttribute>},
    {"AT", make<AttributeTagAttribute>},      {"CS", make<CodeStringAttribute>},
    {"DA", make<DateStringAttribute>},        {"DS", make<DecimalStringAttribute>},
    {"DT", make<DateTimeStringAttribute>},    {"FD", make<FloatDoubleAttribute>},
    {"FL", make<FloatSingleAttribute>},       {"IS", make<IntegerStringAttribute>},
    {"LO", make<LongStringAttribute>},        {"LT", make<LongTextAttribute>},
    {"PN", make<PersonNameAttribute>},        {"SH", make<ShortStringAttribute>},
    {"SL", make<SignedLongAttribute>},        {"SS", make<SignedShortAttribute>},
    {"ST", make<ShortTextAttribute>},         {"TM", make<TimeStringAttribute>},
    {"UI", make<UIStringAttribute>},          {"UL", make<UnsignedLongAttribute>},
    {"US", make<UnsignedShortAttribute>},     {"XL", make<UnspecifiedLongAttribute>},
    {"XO", make<UnspecifiedShortAttribute>},  {"XS", make<UnspecifiedShortAttribute>},
};

}  // namespace

Attribute* newAttribute(const char* vr, Tag tag) {
    // Tested left to right, so a one-character code is rejected at its terminator and nothing
    // beyond it is read.
    if (!vr || !vr[0] || !vr[1]) return nullptr;
    for (const FactoryEntry& e : factoryTable)
        if (e.code[0] == vr[0] && e.code[1] == vr[1]) return e.make(tag);
    return nullptr;
}
