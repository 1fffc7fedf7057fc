/*
 * Parses the example programs' numeric options and holds the program name that their messages
 * share; a host sets that name before parsing.
 */
#include "options.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

const char* optProgram = "qxkit";

int optNumber(const char* option, const char* text, long min, long max, int* value) {
    char* end = NULL;
    long n;
    /* strtol leaves errno alone on success, so an old ERANGE would reject a good number. */
    errno = 0;
    n = strtol(text, &end, 10);
    if (end == text || *end || errno == ERANGE) {
        fprintf(stderr, "%s: %s takes a number, not \"%s\"\n", optProgram, option, text);
        return -1;
    }
    if (n < min || n > max) {
        fprintf(stderr, "%s: %s %ld is out of range (%ld to %ld)\n", optProgram, option, n, min, max);
        return -1;
    }
    *value = (int)n;
    return 0;
}
