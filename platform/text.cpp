// Text helpers: wsprintfA's formats and case changes in the Windows ANSI
// code page (1252).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/internal.h"

namespace {

// The system's limit on wsprintfA output, the terminating zero included.
constexpr size_t kMaxOutput = 1024;
// Caps a parsed width or precision at the output limit, so one field adds about 1024 characters at
// the most, and the final copy in wvsprintfA cuts the rest.
constexpr int kMaxField = 1024;

// The letters at 0xE0..0xFE lie 32 above their capitals, except 0xF7, the division sign, which
// must stay. The switch holds the letters with other distances: 0x9A to 0x8A is 16, 0xFF to 0x9F
// is 96. Sharp s (0xDF) falls through unchanged.
BYTE upper1252(BYTE c) {
    if (c >= 'a' && c <= 'z') return static_cast<BYTE>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<BYTE>(c - 32);
    switch (c) {
        case 0x9A: return 0x8A;  // s caron
        case 0x9C: return 0x8C;  // oe
        case 0x9E: return 0x8E;  // z caron
        case 0xFF: return 0x9F;  // y diaeresis
        default: return c;
    }
}

// The mirror of upper1252: 0xD7, the multiplication sign, is left alone, and the range ends at
// 0xDE because 0xDF has no partner here.
BYTE lower1252(BYTE c) {
    if (c >= 'A' && c <= 'Z') return static_cast<BYTE>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<BYTE>(c + 32);
    switch (c) {
        case 0x8A: return 0x9A;
        case 0x8C: return 0x9C;
        case 0x8E: return 0x9E;
        case 0x9F: return 0xFF;
        default: return c;
    }
}

LPSTR changeCase(LPSTR text, BYTE (*change)(BYTE)) {
    if (!text) return text;
    // A pointer value below 0x10000 carries one character in its low byte.
    if (IS_INTRESOURCE(text)) {
        // Nothing is read through the pointer: the low byte alone is changed, so 0x71 ('q') comes
        // back as 0x51 ('Q').
        uintptr_t v = reinterpret_cast<uintptr_t>(text);
        return reinterpret_cast<LPSTR>((v & ~uintptr_t{0xFF}) | change(static_cast<BYTE>(v & 0xFF)));
    }
    for (char* p = text; *p; ++p) *p = static_cast<char>(change(static_cast<BYTE>(*p)));
    return text;
}

// A precision of -1 means none was given. That differs from 0, which prints a zero value as no
// digits at all.
struct Spec {
    bool left = false, zero = false, alt = false;
    int width = 0, precision = -1;
};

// Testing n before the cast matters: a body wider than its field gives a negative fill, which as a
// size_t would be huge.
void pad(std::string& out, int n, char c) {
    if (n > 0) out.append(static_cast<size_t>(n), c);
}

// One field: the sign or prefix, the digits or text, padded to the width.
void emit(std::string& out, const Spec& s, const std::string& prefix, const std::string& body, bool numeric) {
    int len = static_cast<int>(prefix.size() + body.size());
    int fill = s.width - len;
    if (s.left) {
        out += prefix;
        out += body;
        pad(out, fill, ' ');
    } else if (s.zero && numeric && s.precision < 0) {
        // Zeros go between the sign and the digits: "%05d" of -42 has prefix "-", body "42" and
        // fill 2, giving "-0042". A precision turns this off, and so does '-', tested first.
        out += prefix;
        pad(out, fill, '0');
        out += body;
    } else {
        pad(out, fill, ' ');
        out += prefix;
        out += body;
    }
}

// Advances f past the whole run of digits even once the value has stopped growing, so the surplus
// is not printed as text. Testing v before multiplying keeps it at 10239 or less. Without digits
// the result is 0, so "%.d" has precision 0.
int parseNumber(const char*& f) {
    int v = 0;
    while (*f >= '0' && *f <= '9') {
        if (v < kMaxField) v = v * 10 + (*f - '0');
        ++f;
    }
    return v < kMaxField ? v : kMaxField;
}

}  // namespace

namespace plat {

std::string upperAscii(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

std::string hex8(DWORD value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", value);
    return buf;
}

}  // namespace plat

extern "C" {

// Collects the output in a string and copies it once at the end, so buffer needs room for the
// whole result with its zero, up to 1024 bytes. Returns the length without the zero.
int WINAPI wvsprintfA(LPSTR buffer, LPCSTR format, va_list args) {
    if (!buffer) return 0;
    if (!format) {
        buffer[0] = 0;
        return 0;
    }
    std::string out;
    for (const char* f = format; *f && out.size() < kMaxOutput;) {
        if (*f != '%') {
            out += *f++;
            continue;
        }
        ++f;
        if (*f == '%') {
            out += *f++;
            continue;
        }
        Spec s;
        // Flags may come in any order. A leading '0' is taken here, so "%05d" sets zero and leaves
        // 5 as the width.
        for (;; ++f) {
            if (*f == '-') s.left = true;
            else if (*f == '0') s.zero = true;
            else if (*f == '#') s.alt = true;
            else break;
        }
        s.width = parseNumber(f);
        if (*f == '.') {
            ++f;
            s.precision = parseNumber(f);
        }
        // Windows widths: 'l' is the 32-bit long, 'h' a 16-bit short; both
        // arrive as 32-bit arguments.
        bool isShort = false;
        if (*f == 'l') ++f;
        else if (*f == 'h') {
            isShort = true;
            ++f;
        }
        char type = *f;
        // A format that ends inside a field stops here; stepping on would read past its
        // terminating zero.
        if (!type) break;
        ++f;
        switch (type) {
            case 'd':
            case 'i': {
                int32_t v = static_cast<int32_t>(va_arg(args, int));
                if (isShort) v = static_cast<int16_t>(v);
                // Negated as unsigned because -INT32_MIN does not fit an int32_t; this gives
                // 2147483648.
                uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
                std::string digits = std::to_string(mag);
                // Precision counts digits without the sign: "%.3d" of 5 gives "005", of -5 "-005".
                if (s.precision >= 0 && static_cast<int>(digits.size()) < s.precision)
                    digits.insert(0, static_cast<size_t>(s.precision) - digits.size(), '0');
                if (s.precision == 0 && mag == 0) digits.clear();
                emit(out, s, v < 0 ? "-" : "", digits, true);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                uint32_t v = static_cast<uint32_t>(va_arg(args, unsigned int));
                if (isShort) v = static_cast<uint16_t>(v);
                char buf[16];
                std::snprintf(buf, sizeof buf, type == 'u' ? "%u" : type == 'x' ? "%x" : "%X", v);
                std::string digits = buf;
                if (s.precision >= 0 && static_cast<int>(digits.size()) < s.precision)
                    digits.insert(0, static_cast<size_t>(s.precision) - digits.size(), '0');
                if (s.precision == 0 && v == 0) digits.clear();
                std::string prefix = s.alt && type != 'u' && v != 0 ? (type == 'x' ? "0x" : "0X") : "";
                emit(out, s, prefix, digits, true);
                break;
            }
            case 'c':
            case 'C': {
                char c = static_cast<char>(va_arg(args, int));
                emit(out, s, "", std::string(1, c), false);
                break;
            }
            case 's':
            case 'S': {
                const char* text = va_arg(args, const char*);
                if (!text) text = "(null)";
                // With a precision, strnlen reads no further than that many bytes, so the text may
                // lack a terminating zero.
                size_t n = s.precision >= 0 ? strnlen(text, static_cast<size_t>(s.precision)) : std::strlen(text);
                emit(out, s, "", std::string(text, std::min(n, kMaxOutput)), false);
                break;
            }
            default:
                // No argument is consumed here, so the next field takes the argument this one
                // might have been meant for.
                out += type;  // not a format of the system's: the character itself
                break;
        }
    }
    size_t n = std::min(out.size(), kMaxOutput - 1);
    std::memcpy(buffer, out.data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

int CDECL_CB wsprintfA(LPSTR buffer, LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    int n = wvsprintfA(buffer, format, args);
    va_end(args);
    return n;
}

LPSTR WINAPI CharUpperA(LPSTR text) { return changeCase(text, upper1252); }

LPSTR WINAPI CharLowerA(LPSTR text) { return changeCase(text, lower1252); }

}  // extern "C"
