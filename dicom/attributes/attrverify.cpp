// Verification of an attribute's values, value representation and value
// multiplicity, with findings written as lines to a text stream.
//
// Value-description functions return a new heap text (array new) or null;
// every text they return is freed here.
#include <cstdio>
#include <cstring>
#include <ostream>

#include "dicom/attributes/attribute.h"
#include "dicom/attributes/dictionary.h"
#include "dicom/attributes/errors.h"
#include "dicom/attributes/messages.h"
#include "dicom/attributes/textstream.h"

namespace {


// The dictionary's description of the tag, or a placeholder.
const char* describe(ElementDictionary* dict, Tag tag) {
    // The result is non-null even for a tag with no description, so it can go straight into a log
    // line.
    const char* d = dict->getDescription(tag);
    return d ? d : "?";
}

// Ends a finding with the attribute it concerns, by dictionary description; the caller writes the
// line end.
void forAttribute(TextOutputStream& log, ElementDictionary* dict, Tag tag) {
    log << EMSGDC_Instance.message("ForAttribute") << " <" << describe(dict, tag) << ">";
}

// Writes the error text alone, with no space or line end after it, so that callers can add the
// value, the attribute or the module to the same line.
void writeError(TextOutputStream& log, const char* key) {
    String_Use text(EMSGDC_Instance.error(key));
    log << static_cast<const char*>(text);
}

void writeWarning(TextOutputStream& log, const char* key) {
    String_Use text(EMSGDC_Instance.warning(key));
    log << static_cast<const char*>(text);
}

void showText(TextOutputStream& log, const char* value) { log << " <" << (value ? value : "") << "> "; }

// Formatting in a local buffer rather than with std::hex leaves the stream's number base alone, so
// later numbers on the same log stay decimal. Four digits and the terminator fit in the buffer;
// 255 shows as <ff>.
void showHex(TextOutputStream& log, Uint16 value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", unsigned(value));
    log << " <" << buf << "> ";
}

// The longest text, " (ffff,ffff) ", is 13 characters and a terminator. Digits are not padded:
// group 0x0028 with element 0x0010 shows as (28,10).
void showTag(TextOutputStream& log, Uint16 group, Uint16 element) {
    char buf[24];
    std::snprintf(buf, sizeof buf, " (%x,%x) ", unsigned(group), unsigned(element));
    log << buf;
}

// Either name may be null and is then left out. The element is written first, although the module
// is the first parameter.
void elementAndModule(TextOutputStream& log, const char* module, const char* element) {
    if (element) log << " " << EMSGDC_Instance.message("Element") << "=<" << element << ">";
    if (module) log << " " << EMSGDC_Instance.message("Module") << "=<" << module << ">";
}

// The kind picks the message keys and decides whether an unrecognized value fails: it does for
// EnumValues and BitMap, but not for DefinedTerms.
enum class Check { DefinedTerms, EnumValues, BitMap };

// Writes the outcome of one value; returns whether it passed.
template <class Show>
bool judge(Check kind, char* description, bool verbose, TextOutputStream& log, ElementDictionary* dict, Tag tag,
           Show show) {
    // A non-null description means the value was recognized. This function owns it and frees it
    // whether or not a line was written; on the path below it is null, so nothing is left to free.
    // Recognized values are logged only when verbose is set, unrecognized ones regardless.
    if (description) {
        if (verbose) {
            log << EMSGDC_Instance.message(kind == Check::DefinedTerms ? "RecognizedDefinedTerm"
                                           : kind == Check::BitMap     ? "RecognizedBitMap"
                                                                       : "RecognizedEnumeratedValue");
            show();
            log << EMSGDC_Instance.message("Is") << " <" << description << "> ";
            forAttribute(log, dict, tag);
            log << std::endl;
        }
        delete[] description;
        return true;
    }
    if (kind == Check::DefinedTerms)
        writeWarning(log, "UnrecognizedDefinedTerm");
    else
        writeError(log, kind == Check::BitMap ? "UnrecognizedBitMap" : "UnrecognizedEnumeratedValue");
    // The caller's callable writes the value in its own form (text, hexadecimal or a tag), so one
    // function serves the three value types.
    show();
    forAttribute(log, dict, tag);
    log << std::endl;
    // An unrecognized defined term has logged a warning but still counts as passed; for the other
    // kinds the result is false.
    return kind == Check::DefinedTerms;
}

// The result is false in every case, so a caller can return this call directly. It is used before
// any value is read, which gives one line for the attribute instead of one for each value.
bool wrongKind(const char* key, TextOutputStream& log, ElementDictionary* dict, Tag tag) {
    writeError(log, key);
    log << " ";
    forAttribute(log, dict, tag);
    log << std::endl;
    return false;
}

// The indices to check: which alone, or all of them for -1.
template <class F>
bool eachIndex(const Attribute& a, int which, F checkOne) {
    // A given index is not compared with the number of values; the callback's getValue decides,
    // and a failed read counts as passed. With -1 the loop goes on after a failure so that each
    // bad value gets its own line: CT\XX\MR checks all three and returns false. No values at all
    // gives true.
    bool ok = true;
    if (which >= 0) return checkOne(unsigned(which));
    const unsigned n = a.getVM();
    for (unsigned i = 0; i < n; ++i)
        if (!checkOne(i)) ok = false;
    return ok;
}

bool verifyStrings(const Attribute& a, Check kind, char* (*method)(char*), bool verbose, TextOutputStream& log,
                   ElementDictionary* dict, int which) {
    QX_ASSERT(dict);
    if (!a.isString())
        return wrongKind(kind == Check::DefinedTerms ? "TriedToVerifyDefinedTermsForNonStringAttribute"
                                                     : "TriedToVerifyEnumeratedValueForNonStringAttribute",
                         log, dict, a.getTag());
    return eachIndex(a, which, [&](unsigned i) {
        char* value = nullptr;
        // A value that cannot be read is passed over without a line.
        if (!a.getValue(i, value)) return true;
        // A null value or a null method gives no description, so the value is judged unrecognized;
        // a null value shows as <>.
        char* description = value && method ? method(value) : nullptr;
        // The lambda reads value when judge calls it, so the text must be freed only after judge
        // returns.
        bool ok = judge(kind, description, verbose, log, dict, a.getTag(), [&] { showText(log, value); });
        delete[] value;
        return ok;
    });
}

bool verifyNumbers(const Attribute& a, Check kind, char* (*method)(Uint16), bool verbose, TextOutputStream& log,
                   ElementDictionary* dict, int which) {
    QX_ASSERT(dict);
    if (!a.isNumeric())
        return wrongKind(kind == Check::BitMap ? "TriedToVerifyBitMapForNonNumericAttribute"
                                               : "TriedToVerifyEnumeratedValueForNonNumericAttribute",
                         log, dict, a.getTag());
    // The method gets the whole 16-bit number, for a bit map too, and there is no value text to
    // free; only the description is on the heap, and judge frees it.
    return eachIndex(a, which, [&](unsigned i) {
        Uint16 value = 0;
        if (!a.getValue(i, value)) return true;
        char* description = method ? method(value) : nullptr;
        return judge(kind, description, verbose, log, dict, a.getTag(), [&] { showHex(log, value); });
    });
}

}  // namespace

bool Attribute::verifyDefinedTerms(char* (*method)(char*), bool verbose, TextOutputStream& log,
                                   ElementDictionary* dict, int which) const {
    return verifyStrings(*this, Check::DefinedTerms, method, verbose, log, dict, which);
}

bool Attribute::verifyEnumValues(char* (*method)(char*), bool verbose, TextOutputStream& log, ElementDictionary* dict,
                                 int which) const {
    return verifyStrings(*this, Check::EnumValues, method, verbose, log, dict, which);
}

bool Attribute::verifyEnumValues(char* (*method)(Uint16), bool verbose, TextOutputStream& log,
                                 ElementDictionary* dict, int which) const {
    return verifyNumbers(*this, Check::EnumValues, method, verbose, log, dict, which);
}

bool Attribute::verifyBitMap(char* (*method)(Uint16), bool verbose, TextOutputStream& log, ElementDictionary* dict,
                             int which) const {
    return verifyNumbers(*this, Check::BitMap, method, verbose, log, dict, which);
}

bool Attribute::verifyEnumValues(char* (*method)(Uint16, Uint16), bool verbose, TextOutputStream& log,
                                 ElementDictionary* dict, int which) const {
    QX_ASSERT(dict);
    // Here tag is the attribute's own tag, named in the log line, while value below is a tag the
    // attribute holds and is what gets verified.
    if (!isTag()) return wrongKind("TriedToVerifyEnumeratedValueForNonTagAttribute", log, dict, tag);
    return eachIndex(*this, which, [&](unsigned i) {
        Tag value;
        if (!getValue(i, value)) return true;
        const Uint16 g = value.getGroup(), e = value.getElement();
        char* description = method ? method(g, e) : nullptr;
        return judge(Check::EnumValues, description, verbose, log, dict, tag, [&] { showTag(log, g, e); });
    });
}

bool Attribute::verifyVR(const char* module, const char* element, TextOutputStream& log,
                         ElementDictionary* dict) const {
    QX_ASSERT(dict);
    const char* required = dict->getValueRepresentation(tag);
    // A null representation means the dictionary does not know the tag. There is then nothing to
    // compare with, so this is a failure with its own error.
    if (!required) {
        writeError(log, "NoSuchElementInDictionary");
        elementAndModule(log, module, element);
        log << std::endl;
        return false;
    }
    const char* vr = getVR();
    // Two characters are compared, the length of a VR code, so anything after them in either text
    // is ignored.
    auto is = [&](const char* code) { return std::strncmp(vr, code, 2) == 0; };
    auto requiredIs = [&](const char* code) { return std::strncmp(required, code, 2) == 0; };
    if (std::strncmp(vr, required, 2) == 0) return true;
    // OX, XS, XO and XL in the dictionary are choices rather than representations an attribute can
    // have. With XS required, US and SS both pass; with US required, SS fails.
    if (requiredIs("OX") && (is("OB") || is("OW"))) return true;
    if (requiredIs("XS") && (is("US") || is("SS"))) return true;
    if (requiredIs("XO") && (is("US") || is("SS") || is("OW"))) return true;
    if (requiredIs("XL") && (is("UL") || is("SL"))) return true;
    writeError(log, "BadValueRepresentation");
    log << " " << vr << " (" << required << " " << EMSGDC_Instance.message("Required") << ")";
    elementAndModule(log, module, element);
    log << std::endl;
    return false;
}

bool Attribute::verifyVM(const char* module, const char* element, TextOutputStream& log, ElementDictionary* dict,
                         Uint16 multiplicity) const {
    QX_ASSERT(dict);
    const unsigned n = getVM();
    unsigned minimum = dict->getValueMultiplicityMinimum(tag);
    unsigned maximum = dict->getValueMultiplicityMaximum(tag);
    const char* source;
    bool failed;
    // Zero asks for the dictionary's range, both ends included. Any other multiplicity is an exact
    // count that overrides the range: three values fail against 2 even where the dictionary allows
    // 2-n.
    if (multiplicity == 0) {
        failed = n < minimum || n > maximum;
        source = EMSGDC_Instance.message("Dictionary");
    } else {
        failed = n != multiplicity;
        // Equal bounds make the report below print a single number.
        minimum = maximum = multiplicity;
        source = EMSGDC_Instance.message("ModuleDefinition");
    }
    if (!failed) return true;
    writeError(log, "BadAttributeValueMultiplicity");
    // The counts are set to decimal explicitly, in case the caller left the stream in another
    // base.
    log << std::dec << " " << n << " (" << minimum;
    if (maximum != minimum) {
        // A maximum of 0xFFFF is written as n, so a minimum of 2 gives (2-n.
        if (maximum == 0xFFFF)
            log << "-n";
        else
            log << "-" << maximum;
    }
    log << " " << EMSGDC_Instance.message("RequiredBy") << " " << source << ")";
    elementAndModule(log, module, element);
    log << std::endl;
    return false;
}
