/*
 * Splits an option line into tokens and hands them out by name, as flags, text, numbers or arrays.
 * Both constructors build a private copy of the text, pointers into it and a parallel array of
 * used flags. Lookups search only unused tokens and flag what they take, so a token is handed out
 * once and the operators can walk the remainder. A numeric request passes through find, takeValue
 * and extract, and problems go to errorstream. done() belongs last, once callers have taken what
 * they know, because it reports the remaining tokens that begin with '-'.
 */
#include "dicom/dataset/getoptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <type_traits>

#include "dicom/attributes/messages.h"

namespace {

// Callers pass the name without its dash, as in the alias lists; the dash is put back here.
void errorLine(TextOutputStream& out, const char* name, const char* key) {
    String_Use text(EMSGDC_Instance.error(key));
    out << "-" << name << ": " << static_cast<const char*>(text) << std::endl;
}

}  // namespace

// Cuts the copy in place, so tokens are pointers into command_string. For "-a;1;;-b;" the tokens
// are "-a", "1" and "-b".
GetNamedOptions::GetNamedOptions(const char* options)
    : command_string(nullptr), argc_start(0), argv_start(), argv_used(nullptr), argc_left(0) {
    const char* source = options ? options : "";
    const size_t length = std::strlen(source);
    command_string = new (std::nothrow) char[length + 1];
    if (!command_string) {
        // Leaving argv_used null here makes later lookups find nothing instead of reading missing
        // text.
        good_flag = false;
        return;
    }
    std::memcpy(command_string, source, length + 1);
    char* p = command_string;
    bool first = true;
    bool overflow = false;
    for (;;) {
        char* semicolon = std::strchr(p, ';');
        if (semicolon) *semicolon = '\0';
        // Empty pieces are skipped except the first, so a null or empty option string still yields
        // one empty token.
        if (first || *p) {
            if (argc_start < maxTokens)
                argv_start[argc_start++] = p;
            else
                overflow = true;
        }
        first = false;
        if (!semicolon) break;
        p = semicolon + 1;
    }
    argc_left = argc_start;
    // The trailing parentheses zero the array, so each token starts out unused.
    argv_used = new (std::nothrow) bool[argc_start > 0 ? argc_start : 1]();
    if (!argv_used) good_flag = false;
    if (overflow) {
        // Tokens past the last that fits are dropped, and the list says so.
        String_Use text(EMSGDC_Instance.error("OptionUnsupported"));
        errorstream << static_cast<const char*>(text) << " - more than " << maxTokens << " tokens" << std::endl;
        good_flag = false;
    }
}

GetNamedOptions::GetNamedOptions(int argc, char** argv)
    : command_string(nullptr), argc_start(0), argv_start(), argv_used(nullptr), argc_left(0) {
    // Joins the arguments after the program name into one option string.
    size_t length = 0;
    // Each argument takes its length plus a NUL, and one more byte holds the closing NUL: "-v" and
    // "x" need 3 + 2 + 1 = 6. With no arguments the copy is still a valid empty string.
    for (int i = 1; i < argc; ++i) length += std::strlen(argv[i] ? argv[i] : "") + 1;
    command_string = new (std::nothrow) char[length + 1];
    if (!command_string) {
        good_flag = false;
        return;
    }
    char* p = command_string;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i] ? argv[i] : "";
        const size_t n = std::strlen(a);
        std::memcpy(p, a, n + 1);
        // Arguments are not split at ';', and an empty one stays a token, unlike in the string
        // constructor.
        if (argc_start < maxTokens)
            argv_start[argc_start++] = p;
        else
            good_flag = false;
        p += n + 1;
    }
    *p = '\0';
    argc_left = argc_start;
    argv_used = new (std::nothrow) bool[argc_start > 0 ? argc_start : 1]();
    if (!argv_used) good_flag = false;
}

// Text handed out by get and the operators points into command_string, so it must not be used
// after this object is gone.
GetNamedOptions::~GetNamedOptions() {
    delete[] argv_used;
    delete[] command_string;
}

// Compares the whole name, case included; index must lie below argc_start.
bool GetNamedOptions::match(int index, const char* name) const {
    const char* token = argv_start[index];
    return token[0] == '-' && std::strcmp(token + 1, name) == 0;
}

int GetNamedOptions::find(const char* name) const {
    // Since a null argv_used ends the search here, code that receives an index of 0 or more may
    // use the flags unchecked.
    if (!argv_used || !name) return -1;
    for (int i = 0; i < argc_start; ++i)
        if (!argv_used[i] && match(i, name)) return i;
    return -1;
}

int GetNamedOptions::find(const char* const* names, const char** found) {
    int taken = -1;
    if (!names) return -1;
    // A later alias in the list wins, wherever it stands in the text. With {"if", "input-file"}
    // and "-if;a;-input-file;b" the result is the index of "-input-file", while "-if" and "a" stay
    // unused. The repeat is reported without clearing good_flag.
    for (const char* const* n = names; *n; ++n) {
        int i = find(*n);
        if (i < 0) continue;
        if (taken >= 0) errorLine(errorstream, *n, "OptionRepeated");
        taken = i;
        if (found) *found = *n;
    }
    return taken;
}

int GetNamedOptions::valueAfter(int index) const {
    const int v = index + 1;
    // Only the directly following token counts: in "-o;-v;x" option "-o" has no value, even though
    // "x" is unused.
    if (v >= argc_start || argv_used[v]) return -1;
    const char* token = argv_start[v];
    if (!token[0] || token[0] == '-') return -1;
    return v;
}

void GetNamedOptions::missing(const char* name) {
    errorLine(errorstream, name, "ArgumentMissing");
    good_flag = false;
}

bool GetNamedOptions::takeValue(int index, const char* name, const char*& value) {
    // Marked before the value is looked for, so an option lacking its value is reported once as
    // ArgumentMissing and not again by done().
    argv_used[index] = true;
    const int v = valueAfter(index);
    if (v < 0) {
        missing(name);
        return false;
    }
    argv_used[v] = true;
    value = argv_start[v];
    return true;
}

bool GetNamedOptions::get(const char* name) {
    const int i = find(name);
    if (i < 0) return false;
    argv_used[i] = true;
    return true;
}

bool GetNamedOptions::get(const char* const* names) {
    const int i = find(names, nullptr);
    if (i < 0) return false;
    argv_used[i] = true;
    return true;
}

bool GetNamedOptions::get(const char* name, const char*& value) {
    const int i = find(name);
    return i >= 0 && takeValue(i, name, value);
}

bool GetNamedOptions::get(const char* const* names, const char*& value) {
    const char* found = nullptr;
    const int i = find(names, &found);
    return i >= 0 && takeValue(i, found, value);
}

// Integers: a long whose base follows its prefix (0x hexadecimal, 0 octal,
// else decimal), narrowed to the target; floats: a number read from the start.
// Characters after the number are ignored.
template <class T>
bool GetNamedOptions::extract(const char* name, const char* token, T& value) {
    char* end = nullptr;
    errno = 0;
    if (std::numeric_limits<T>::is_integer) {
        // Base 0 reads "0x10" as 16 and "010" as 8. A token such as "-5" does not get here, since
        // valueAfter refuses a leading '-'.
        long long v = std::strtoll(token, &end, 0);
        if (end == token) {
            errorLine(errorstream, name, "ArgumentNotInteger");
            good_flag = false;
            return false;
        }
        // Going through 32 bits gives the same result on hosts with 64-bit long: "4294967295"
        // becomes -1 as long but stays 4294967295 as unsigned long.
        if constexpr (std::is_same<T, long>::value)
            value = long(Int32(v));
        else if constexpr (std::is_same<T, unsigned long>::value)
            value = (unsigned long)(Uint32(v));
        else
            value = T(v);
    } else {
        double v = std::strtod(token, &end);
        if (end == token) {
            errorLine(errorstream, name, "ArgumentNotFloat");
            good_flag = false;
            return false;
        }
        value = T(v);
    }
    return true;
}

template <class T>
bool GetNamedOptions::getTyped(const char* name, T& value) {
    const char* token = nullptr;
    // Option and value are already marked used when extract runs, so a value that fails to convert
    // is not offered again, and the caller's variable keeps its old content.
    return get(name, token) && extract(name, token, value);
}

template <class T>
bool GetNamedOptions::getTyped(const char* const* names, T& value) {
    const char* found = nullptr;
    // Calls find directly instead of get, because extract needs the alias actually present for its
    // error line.
    const int i = find(names, &found);
    const char* token = nullptr;
    return i >= 0 && takeValue(i, found, token) && extract(found, token, value);
}

// These wrappers instantiate the templates, which are defined only in this source; a new numeric
// type needs a pair here and in the header.
bool GetNamedOptions::get(const char* name, int& value) { return getTyped(name, value); }
bool GetNamedOptions::get(const char* const* names, int& value) { return getTyped(names, value); }
bool GetNamedOptions::get(const char* name, unsigned int& value) { return getTyped(name, value); }
bool GetNamedOptions::get(const char* const* names, unsigned int& value) { return getTyped(names, value); }
bool GetNamedOptions::get(const char* name, long& value) { return getTyped(name, value); }
bool GetNamedOptions::get(const char* const* names, long& value) { return getTyped(names, value); }
bool GetNamedOptions::get(const char* name, unsigned long& value) { return getTyped(name, value); }
bool GetNamedOptions::get(const char* const* names, unsigned long& value) { return getTyped(names, value); }
bool GetNamedOptions::get(const char* name, float& value) { return getTyped(name, value); }
bool GetNamedOptions::get(const char* const* names, float& value) { return getTyped(names, value); }
bool GetNamedOptions::get(const char* name, double& value) { return getTyped(name, value); }
bool GetNamedOptions::get(const char* const* names, double& value) { return getTyped(names, value); }

template <class T>
int GetNamedOptions::getArray(int index, const char* name, T* values, int max) {
    if (index < 0) return -1;
    argv_used[index] = true;
    int taken = 0;
    // Stops at max, at the next option, or at an empty or used token, leaving that token for
    // others. "-size;3;4;-x" with max 5 stores 3 and 4 and returns 2.
    for (int i = index + 1; taken < max && i < argc_start; ++i) {
        if (valueAfter(i - 1) != i) break;
        argv_used[i] = true;
        if constexpr (std::is_same<T, const char*>::value)
            values[taken] = argv_start[i];
        else
            extract(name, argv_start[i], values[taken]);
        ++taken;
    }
    return taken;
}

// In the alias form found stays null when no alias is present; getArray returns -1 before it would
// use the name.
#define QX_ARRAY_FORMS(T)                                                        \
    int GetNamedOptions::get(const char* name, T* values, int max) {             \
        return getArray(find(name), name, values, max);                          \
    }                                                                            \
    int GetNamedOptions::get(const char* const* names, T* values, int max) {     \
        const char* found = nullptr;                                             \
        const int i = find(names, &found);                                       \
        return getArray(i, found, values, max);                                  \
    }
QX_ARRAY_FORMS(const char*)
QX_ARRAY_FORMS(int)
QX_ARRAY_FORMS(unsigned int)
QX_ARRAY_FORMS(long)
QX_ARRAY_FORMS(unsigned long)
QX_ARRAY_FORMS(float)
QX_ARRAY_FORMS(double)
#undef QX_ARRAY_FORMS

int GetNamedOptions::operator!() const {
    if (!argv_used) return 0;
    int n = 0;
    for (int i = 0; i < argc_start; ++i)
        if (!argv_used[i]) ++n;
    return n;
}

const char* GetNamedOptions::operator()() const { return (*this)[0]; }

const char* GetNamedOptions::operator[](int n) const {
    if (!argv_used || n < 0) return nullptr;
    // n drops only on unused tokens, because the flag is tested first. With the first of three
    // tokens used, n = 1 gives the third. Positions shift as tokens are taken.
    for (int i = 0; i < argc_start; ++i)
        if (!argv_used[i] && n-- == 0) return argv_start[i];
    return nullptr;
}

GetNamedOptions& GetNamedOptions::operator++() {
    if (argv_used)
        for (int i = 0; i < argc_start; ++i)
            if (!argv_used[i]) {
                argv_used[i] = true;
                break;
            }
    return *this;
}

// Returns this same object after the step, not the earlier state, since the class cannot be
// copied.
GetNamedOptions& GetNamedOptions::operator++(int) { return ++*this; }

void GetNamedOptions::done() {
    if (!argv_used) return;
    for (int i = 0; i < argc_start; ++i) {
        // Tokens without a dash are passed over and stay unused, so operator! still counts them
        // afterwards.
        if (argv_used[i] || argv_start[i][0] != '-') continue;
        errorstream << argv_start[i] << ": unrecognized option" << std::endl;
        good_flag = false;
        argv_used[i] = true;
    }
}
