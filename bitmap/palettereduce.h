// Dithering of packed DIBs to black and white and their reduction to a fixed
// or an optimised palette. The exported entries are declared in
// bitmap/toolkit.h.
#ifndef BITMAP_PALETTEREDUCE_H
#define BITMAP_PALETTEREDUCE_H

#include "platform/win32.h"

// The fixed 16-colour palette of the "LKUP16" map.
extern const RGBQUAD Win16Palette[16];
// The fixed 256-colour palette of the "LKUP256" map.
extern const RGBQUAD* const Std256Palette;

// A lookup block: an inverse map of 32768 16-bit palette indices, indexed
// (R / 8) * 1024 + (G / 8) * 32 + B / 8 (0xFFFF: not yet known), then the
// palette of up to 256 entries.
constexpr DWORD kLookupMapBytes = 0x10000;
constexpr DWORD kLookupBlockBytes = 0x10400;

// The contents of the host resource "LKUP16" (nColors up to 16, over
// Win16Palette) or "LKUP256" (over Std256Palette): for each 15-bit cell, as a
// 16-bit little-endian value, the entry nearest to the cell's centre (the
// lower index on equal distances). map holds kLookupMapBytes bytes.
void MakeFixedPaletteMap(DWORD nColors, BYTE* map);

// The fixed palette for nColors (16 up to 16 colours, else 256) with its map
// from the host program's RAWDATA resource "LKUP16" or "LKUP256"; 0 when the
// resource is missing or shorter than the map.
HGLOBAL LoadFixedPalette(DWORD nColors);

// A palette of at most nColors colours chosen for the pixels of a validated
// 1-, 4-, 8- or 24-bit image by a population median cut, with its map; 0 when
// memory runs out.
HGLOBAL GenOptimizedPalette(const BITMAPINFOHEADER* lpbi, const BYTE* lpInBits, DWORD stride, DWORD entries,
                            DWORD nColors);

#endif  // BITMAP_PALETTEREDUCE_H
