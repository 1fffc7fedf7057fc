// Colour reduction of 24-bit DIBs over a 15-bit histogram, by popularity or
// a recursive median cut, with a progress dialog; ReduceColors itself is
// declared in bitmap/toolkit.h.
#ifndef BITMAP_HISTOGRAM_H
#define BITMAP_HISTOGRAM_H

#include "platform/qxbase.h"
#include "platform/win32.h"

// The progress dialog's procedure: on WM_INITDIALOG it shows the version
// "1.4" in control 101 and 0 in control 102.
INT_PTR CALLBACK DlgConversion(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

// The squared colour distance.
Int32 GetColorError(Int32 nRedError, Int32 nGreenError, Int32 nBlueError);

// Appends the colours of the box of 15-bit histogram cells (inclusive bounds
// 0..31) holding lPixels pixels to lpColorTable, uColors at most, by median
// cut.
void MedianCut(const Uint32* lpColor, RGBQUAD* lpColorTable, UINT uRed1, UINT uRed2, UINT uGreen1, UINT uGreen2,
               UINT uBlue1, UINT uBlue2, UINT uColors, DWORD lPixels);

#endif  // BITMAP_HISTOGRAM_H
