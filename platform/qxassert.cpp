/*
 * Reports a failed check, then ends the process.
 */
#include "platform/qxbase.h"

#include <cstdio>
#include <cstdlib>

extern "C" void QxAssertionFailed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    // abort need not flush open streams.
    std::fflush(stderr);
    std::abort();
}
