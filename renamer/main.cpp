// Zenrolt: finds the files named like x.jpg.txt in a folder tree and renames
// them to x.jpg.
#include "renamer/startup.h"

int main() { return RunZenrolt(); }
