#include "dicom/attributes/reportednumber.h"

#include <cstdio>
#include <cstring>

#include "dicom/attributes/binattr.h"
#include "dicom/attributes/errors.h"

namespace {

// d truncated toward zero when a signed 32-bit integer holds it.
bool truncatedLong(double d, Int32& v) {
    if (!(d > -2147483649.0 && d < 2147483648.0)) return false;  // NaN fails too
    v = Int32(d);
    return true;
}

bool isVR(const Attribute* a, const char* vr) {
    const char* own = a->getVR();
    return own && std::strcmp(own, vr) == 0;
}

// The value of a single FL or FD attribute.
bool floatValue(const Attribute* a, double& d) {
    if (const auto* f = dynamic_cast<const FloatBinaryAttribute<4>*>(a)) return f->getNumber(0, d);
    if (const auto* f = dynamic_cast<const FloatBinaryAttribute<8>*>(a)) return f->getNumber(0, d);
    return false;
}

}  // namespace

ReportedNumber reportedNumber(Attribute* a, Int32& value, char** text) {
    value = 0;
    if (text) *text = nullptr;
    if (!a) return ReportedNumber::NotNumber;
    const bool floating = isVR(a, "FL") || isVR(a, "FD");
    if (!floating && !a->isNumeric()) return ReportedNumber::NotNumber;
    // The integer reading of a decimal string stops at its decimal point or
    // exponent ("1.000000e+01" would give 1); its value does not.
    const bool decimal = isVR(a, "DS");
    if ((floating || decimal) && a->getVM() == 1) {
        double d = 0;
        const bool have = floating ? floatValue(a, d) : a->getValue(0, d);
        if (have && truncatedLong(d, value)) return ReportedNumber::Number;
        value = 0;
        if (text && have) {
            if (decimal) {
                a->getValue(0, *text);
            } else {
                char buffer[32];
                std::snprintf(buffer, sizeof buffer, isVR(a, "FL") ? "%.9g" : "%.17g", d);
                *text = StrDup(buffer);
            }
        }
        return ReportedNumber::OutOfRange;
    }
    // Numbers that are not single-valued give the default, 0.
    if (!floating) value = Int32(AttributeValue(a, 0));
    return ReportedNumber::Number;
}
