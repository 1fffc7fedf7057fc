// Helpers of the DIB accessors, drawing and DIB/DDB conversion; the exported
// entries are declared in bitmap/toolkit.h.
#ifndef BITMAP_DIB_H
#define BITMAP_DIB_H

#include "bitmap/dibcheck.h"
#include "platform/win32.h"

// Colour-table entries of the header at lpBI, 0 when 40 bytes there cannot
// be read: the rule of GetColorsInPalette for the library's own callers.
DWORD dibEntriesOrZero(LPCVOID lpBI);

// The fields of the header at the start of a locked block of at least 40
// bytes; false (after the box "<fn>: No dib present!") otherwise.
bool lockHeader(DibLock& lock, HGLOBAL h, const char* fn);

// Selects and realises a palette in a DC for a scope, when one is given.
class PaletteSelection {
public:
    PaletteSelection(HDC dc, HPALETTE pal) : dc_(dc) {
        if (!pal) return;
        old_ = SelectPalette(dc, pal, FALSE);
        selected_ = true;
        RealizePalette(dc);
    }
    ~PaletteSelection() { restore(); }
    void reselect(HPALETTE pal) {
        if (!pal) return;
        HPALETTE prev = SelectPalette(dc_, pal, FALSE);
        if (!selected_) old_ = prev;
        selected_ = true;
        RealizePalette(dc_);
    }
    void restore() {
        if (selected_) SelectPalette(dc_, old_, FALSE);
        selected_ = false;
    }
    PaletteSelection(const PaletteSelection&) = delete;
    PaletteSelection& operator=(const PaletteSelection&) = delete;

private:
    HDC dc_;
    HPALETTE old_ = 0;
    bool selected_ = false;
};

// The DC of a window (the screen's for none) for a scope, released however
// the scope ends; get() is 0 where none could be had.
class WindowDc {
public:
    explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~WindowDc() {
        if (dc_) ReleaseDC(window_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

#endif  // BITMAP_DIB_H
