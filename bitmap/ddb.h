// A DIB as a device-dependent bitmap within a memory budget, and the
// logical palette of a colour table: the one implementation behind both
// libraries' DIB-to-DDB calls.
#pragma once

#include "platform/win32.h"

// Estimated bytes a DDB may take; larger bitmaps are shrunk.
constexpr double kDdbBudgetBytes = 8000000.0;

// Estimated bytes per pixel of a DDB made from a DIB with this many
// colour-table entries.
double ddbBytesPerPixel(DWORD entries);

// A logical palette of the first count entries of table (count 1 to 256);
// 0 when it cannot be made. *outOfMemory (when given) tells a failed
// allocation from a failed CreatePalette.
HPALETTE createTablePalette(const RGBQUAD* table, DWORD count, bool* outOfMemory = nullptr);

// True when every one of the count entries is black or white.
bool tableIsBlackAndWhite(const RGBQUAD* table, DWORD count);

// How fitDdb sizes the bitmap.
struct DdbFit {
    // The starting scale, 1.0 for the DIB's own size.
    double scale = 1.0;
    // How an estimate over the budget meets the starting scale: false
    // scales the starting scale down by budget / estimate; true starts
    // again from budget / estimate, the rule QXTIF32's readers have
    // always had.
    bool budgetReplacesScale = false;
    // A one-bit bitmap rather than one of the screen's depth.
    bool mono = false;
    // For a one-bit bitmap, the drawing context's background colour, and
    // whether its text colour becomes green and its background mode opaque.
    COLORREF monoBackground = RGB(0, 0, 0);
    bool monoGreenText = true;
};

// The sound, uncompressed packed DIB dib (width, height, entries table
// entries, rows at bits) stretched into a new DDB of the screen with palette
// (may be 0) selected; the scale drops by 0.05 from fit.scale until a size
// within the budget can be made and drawn. 0 when none can.
HBITMAP fitDdb(const BITMAPINFOHEADER* dib, LONG width, LONG height, DWORD entries, const BYTE* bits,
               HPALETTE palette, const DdbFit& fit);
