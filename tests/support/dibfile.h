// Test helpers: packed DIBs to and from .bmp files, and fixture paths.
#ifndef TESTS_SUPPORT_DIBFILE_H
#define TESTS_SUPPORT_DIBFILE_H

#include <string>

#include "platform/win32.h"

namespace qxtest {

// Writes the packed DIB in hDib as a .bmp file; false when the DIB or the file fails.
bool saveDibAsBmp(HGLOBAL hDib, const std::string& path);
// Reads a .bmp file into a new movable packed DIB; 0 on failure.
HGLOBAL loadBmpAsDib(const std::string& path);
// A new movable packed DIB of the given size and depth, zero pixels, with a
// grey-ramp colour table for 1, 4 and 8 bits.
HGLOBAL makeDib(int width, int height, int bitCount);
// Folder of the source tree ($QX_SOURCE_DIR, else the one it was built from).
std::string sourceDir();
// A fresh empty folder for one test's files.
std::string tempDir(const std::string& name);

}  // namespace qxtest

#endif  // TESTS_SUPPORT_DIBFILE_H
