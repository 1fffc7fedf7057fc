// The strip command of the Windows build, headless, over a list of names
// (one Windows name a line) taken as the main window's sorted list: the
// program the strip benchmark under Wine times (bench/stripwine_bench.cpp).
// Ends with status 0 where every item was renamed, 1 otherwise.
#include <cstdio>
#include <fstream>
#include <string>

#include "renamer/strip.h"
#include "vcl/classes.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zenrolt_stripdriver <list of names>\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) return 2;
    TStringList items;
    items.Sorted = true;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) items.Add(line);
    bool reloadSpent = false;
    if (!StripFileList(items, reloadSpent)) return 1;
    for (int i = 0; i < items.Count(); ++i)
        if (!StrippedName(items.Get(i)).empty()) return 1;
    return 0;
}
