// Work files beside a user's file: a free name taken by creating the file
// exclusively, and an operation run on a copy that replaces the file only
// when the operation succeeded, so that the file is either as it was or
// wholly changed, whatever happens in between.
#ifndef TIFF_WORKCOPY_H
#define TIFF_WORKCOPY_H

#include <functional>
#include <string>

#include "platform/qxbase.h"
#include "tiff/engine.h"

// Creates the first free name of `stem` + `first`, then `stem` + `format`
// with 1 to 999 (format holds one %03d), exclusively, and opens it for
// writing; the name, or empty when none could be made (nothing created).
std::string CreateWorkFile(TTIF& engine, const std::string& stem, const char* first, const char* format,
                           MemStream** record);

// Runs `step` over a work copy of an existing file and puts the copy in the
// file's place when it returned 1; -1 when the copy cannot be made or put in
// place. A memory image or a missing file is worked on directly.
Int16 OnWorkCopy(TTIF& engine, const char* fileName, const std::function<Int16(const char*)>& step);

#endif  // TIFF_WORKCOPY_H
