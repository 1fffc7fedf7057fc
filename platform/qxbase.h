// Fixed widths for the interfaces and the assertion for programming errors.
#ifndef PLATFORM_QXBASE_H
#define PLATFORM_QXBASE_H

#include <cstdint>

// The interfaces' "short" is 16 bits and their "long" 32 bits on every host.
typedef int16_t Int16;
typedef uint16_t Uint16;
typedef int32_t Int32;
typedef uint32_t Uint32;
typedef int8_t Int8;
typedef uint8_t Uint8;

#if defined(_WIN32)
// Each DLL has its own: there is no layer library to hold it.
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void QxAssertionFailed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}
#else
// The services layer's, under a C name like the rest of its exports.
extern "C" [[noreturn]] __attribute__((visibility("default"))) void QxAssertionFailed(const char* expression,
                                                                                     const char* file, int line);
#endif

// Stays on in release builds: names the expression, source file and line,
// then ends the process. For programming errors only, never for file content.
#define QX_ASSERT(expression) \
    ((expression) ? (void)0 : QxAssertionFailed(#expression, __FILE__, __LINE__))

#endif  // PLATFORM_QXBASE_H
