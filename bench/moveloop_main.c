/* The peer of the strip benchmark under Wine (bench/stripwine_bench.cpp): a
   plain Windows program that renames every name of a list (one Windows name
   a line) to the name without its last four characters (".txt") with
   MoveFileA. Ends with status 0 where every rename was done, 1 otherwise. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
    char from[4 * MAX_PATH], to[4 * MAX_PATH];
    FILE* list = argc == 2 ? fopen(argv[1], "r") : NULL;
    int failed = 0;
    if (!list) {
        fprintf(stderr, "usage: moveloop <list of names>\n");
        return 2;
    }
    while (fgets(from, sizeof from, list)) {
        size_t n = strcspn(from, "\r\n");
        from[n] = '\0';
        if (n <= 4) continue;
        memcpy(to, from, n - 4);
        to[n - 4] = '\0';
        if (!MoveFileA(from, to)) failed = 1;
    }
    fclose(list);
    return failed;
}
