// Useable images: which colour cells an image wants, the colour of each cell
// and the cell of each stored value, for grey, palette colour and true colour.
//
// Protocol: getColorCellsWanted, then setColorCellsAvailable with the cell
// numbers, then getColorCellValues; after that stored values map to cells.
#ifndef DICOM_ENGINE_USEABLE_H
#define DICOM_ENGINE_USEABLE_H

#include <memory>
#include <stdexcept>

#include "dicom/engine/dicomlut.h"
#include "platform/qxbase.h"

// Raised by a mapping when the value has no cell: a value outside the image's
// range, or cells or window not yet set up.
class PixelMappingFailure : public std::runtime_error {
public:
    PixelMappingFailure() : std::runtime_error("value cannot be mapped to a colour cell") {}
};

// Grey images seen through a window over the grey range. An image made with
// 0 or more than 16 bits has no grey levels: it wants no cells and maps nothing.
class UseableWindowedGrayImage {
    bool inverted;
    bool needdefaultwindowsetting;
    Uint16 mingray, maxgray;
    Uint16 bottom, top;
    Uint16 signxor;
    Uint16* graytocell;
    Uint32 ngrays;
    Uint16* indextocell;
    Uint32 ncells;
    Uint16 *red, *green, *blue;

    void buildGrayToCell();

public:
    UseableWindowedGrayImage(bool invertedgrayscale, Uint16 bits, bool issigned);
    UseableWindowedGrayImage(const UseableWindowedGrayImage&) = delete;
    UseableWindowedGrayImage& operator=(const UseableWindowedGrayImage&) = delete;
    virtual ~UseableWindowedGrayImage();

    // False, unchanged, for 0 bits or more bits than the image has.
    bool setSign(Uint16 bits, bool issigned);

    bool getColorCellsWanted(unsigned int& nwanted, unsigned int& nminimum);
    bool setColorCellsAvailable(unsigned int n, Uint32* table);
    // n must equal the cells available (at least 2); the arrays stay owned here.
    bool getColorCellValues(unsigned int n, Uint16*& ared, Uint16*& agreen, Uint16*& ablue);
    // New array (array delete) of 256 entries red, green, blue, 0.
    unsigned char* getWindowsPalette(Int16& nColours);

    // mingray <= b <= t <= maxgray, else false and nothing changes.
    bool setWindowRange(Uint16 b, Uint16 t);
    bool setWindowLevelWidth(Uint16 level, Uint16 width);
    bool getWindowLevelWidth(Uint16& level, Uint16& width);

    // Throws PixelMappingFailure when the value has no cell.
    Uint16 operator[](Uint16 value) const;
};

// Three lookup tables, owned, read together as a palette.
class UseablePalette {
    std::unique_ptr<DicomLUT> RedLUT;
    std::unique_ptr<DicomLUT> GreenLUT;
    std::unique_ptr<DicomLUT> BlueLUT;

public:
    // Takes the three tables over.
    UseablePalette(DicomLUT* r, DicomLUT* g, DicomLUT* b) : RedLUT(r), GreenLUT(g), BlueLUT(b) {}
    UseablePalette(const UseablePalette&) = delete;
    UseablePalette& operator=(const UseablePalette&) = delete;

    // The tables' common length; 0 when they differ or one is missing or not good.
    Uint32 getLength() const;
    // False when index is not below the length.
    bool get16BitColorIndex(Uint32 index, Uint16& red, Uint16& green, Uint16& blue) const;
};

// Palette colour images: one cell per distinct palette colour.
class UseableIndexedColorImage {
    UseablePalette palette;
    Uint16* palettetocell;
    Uint32 npalette;
    Uint32 nused;
    Uint16* palettetoindex;
    Uint16 *red, *green, *blue;

    bool findDistinctColours();

public:
    UseableIndexedColorImage(DicomLUT* RedLUT, DicomLUT* GreenLUT, DicomLUT* BlueLUT);
    UseableIndexedColorImage(const UseableIndexedColorImage&) = delete;
    UseableIndexedColorImage& operator=(const UseableIndexedColorImage&) = delete;
    virtual ~UseableIndexedColorImage();

    bool getColorCellsWanted(unsigned int& nwanted, unsigned int& nminimum);
    bool setColorCellsAvailable(unsigned int n, Uint32* table);
    bool getColorCellValues(unsigned int n, Uint16*& ared, Uint16*& agreen, Uint16*& ablue);
    // For a palette of exactly 256 entries a new array (array delete) of 256
    // entries (low bytes of red, green, blue, then 0); otherwise null, with
    // nColours the palette's length.
    unsigned char* getWindowsPalette(Int16& nColours);

    // The cell of a palette index. Throws PixelMappingFailure without a
    // palette or cells, and for an index past the palette.
    Uint16 operator[](Uint16 index) const;
};

// True colour images through a fixed grid of 8 x 8 x 4 colours.
class UseableTrueColorImage {
    Uint16 nused;
    unsigned char* rgbtocell;
    Uint16 *red, *green, *blue;

public:
    UseableTrueColorImage();
    UseableTrueColorImage(const UseableTrueColorImage&) = delete;
    UseableTrueColorImage& operator=(const UseableTrueColorImage&) = delete;
    virtual ~UseableTrueColorImage();

    bool getColorCellsWanted(unsigned int& nwanted, unsigned int& nminimum);
    // table must hold at least the 256 grid entries.
    bool setColorCellsAvailable(unsigned int n, Uint32* table);
    bool getColorCellValues(unsigned int n, Uint16*& ared, Uint16*& agreen, Uint16*& ablue);

    // The cell of an 8-bit colour; throws PixelMappingFailure for a component
    // above 255 or before the cells are set.
    Uint16 mapPixel(Uint16 r, Uint16 g, Uint16 b) const;
};

#endif  // DICOM_ENGINE_USEABLE_H
