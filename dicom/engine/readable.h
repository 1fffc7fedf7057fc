// Readable images: the pixel data of one image, all frames, as colour-cell
// numbers (or B,G,R pixels for true colour) with the cells' colours.
//
// The engine makes the class that fits the image, configures it (setCallBack,
// setJPEG), runs the colour-cell protocol (getColorCellsWanted,
// setColorCellsAvailable, getColorCellValues) and then one transfer for all
// frames, which follow each other as one tall image.
#ifndef DICOM_ENGINE_READABLE_H
#define DICOM_ENGINE_READABLE_H

#include <cstdint>

#include "dicom/attributes/source.h"
#include "dicom/engine/dicomlut.h"
#include "dicom/engine/useable.h"
#include "platform/qxbase.h"

class SupplySource;

typedef Int16 (*ReadableProgress)(Int16 percent, Int32 v_object);

// Rows and columns above this are refused (DIB sizes are 16-bit signed).
const Uint32 kReadableMaxDimension = 32767;

// How the three components of colour JPEG frames are coded, as the
// Photometric Interpretation says; Guess leaves it to the JPEG library.
enum class JpegColourModel { Guess, RGB, YCbCr };

class ReadableImage {
protected:
    SupplySource* supplysource;  // not owned
    Uint16 columns, rows, frames;
    Uint16 planes;
    Uint16 bitsneeded;
    Uint16 bitsallocated, bitsstored, highbit;
    bool issigned;
    Int16 bCancel;  // JPEG decoding cancelled by the progress callback or failed
    Int16 JPEG_RES;
    Int16 JPEG_FRAMES;
    ReadableProgress pf_progress;
    Int32 v_object;
    bool bFailed;  // JPEG decoding failed (not merely cancelled)
    JpegColourModel jpegcolour;
    bool frameselected;         // a transfer writes one frame alone
    Uint16 selectedframe;       // that frame
    SupplySource* framesupply;  // its plain samples alone; not owned

    ReadableImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 p, Uint16 needed, Uint16 ba, Uint16 bs,
                  Uint16 hb, bool sgn);

    // The rectangle holds the whole image and the image is of a size that can
    // be read at all.
    bool rectangleHoldsImage(Uint32 tlhc_col, Uint32 tlhc_row, Uint32 brhc_col, Uint32 brhc_row) const;

    // Decodes the JPEG frames of the pixel data; each decoded row of
    // `components` samples goes to storeJPEGRow. Frames whose size,
    // components or precision differ from the image's are refused. The
    // number of compressed bytes gathered (0: none, nothing decoded); a
    // failure sets bCancel and bFailed, a cancel by the progress callback
    // bCancel alone.
    Uint32 decodeJPEGFrames(unsigned char* out_buffer, Uint32 bytes_per_row, int components);
    // Writes one decoded row (columns x components samples) to the row at
    // dest; false when a sample cannot be mapped.
    virtual bool storeJPEGRow(unsigned char* dest, const unsigned char* samples);

    void reportProgress(Int16 percent) {
        if (pf_progress) pf_progress(percent, v_object);
    }
    // The source a plain transfer reads: that of the selected frame, once the
    // whole value has been found there; null when either cannot be had.
    SourceBase<Uint16>* getTransferSource();

public:
    ReadableImage(const ReadableImage&) = delete;
    ReadableImage& operator=(const ReadableImage&) = delete;
    virtual ~ReadableImage() {}

    // One cell number per pixel into dest, rows bytes_per_row apart, from row
    // tlhc_row and column tlhc_col. True when all rows x frames rows were
    // written.
    virtual bool put8BitIndexedPixels(char* dest, Uint32 bytes_per_row, Uint32 tlhc_col, Uint32 tlhc_row,
                                      Uint32 brhc_col, Uint32 brhc_row);
    // Three bytes per pixel, B,G,R, as in 24-bit DIB rows; true colour only.
    virtual bool put24BitPixels(char* dest, Uint32 bytes_per_row, Uint32 tlhc_col, Uint32 tlhc_row,
                                Uint32 brhc_col, Uint32 brhc_row);
    virtual bool getColorCellsWanted(unsigned int& nwanted, unsigned int& nminimum);
    virtual bool setColorCellsAvailable(unsigned int n, Uint32* table);
    virtual bool getColorCellValues(unsigned int n, Uint16*& red, Uint16*& green, Uint16*& blue);
    // A new array (array delete) of nColours entries red, green, blue, 0, or null.
    virtual unsigned char* getWindowsPalette(Int16& nColours);
    virtual bool hasWindowLevelWidth();
    virtual bool setWindowLevelWidth(Uint16 level, Uint16 width);
    virtual bool getWindowLevelWidth(Uint16& level, Uint16& width);
    virtual bool needToResetColorCells();
    virtual bool needToResetIndexedPixels();

    // A new pixel source at the first pixel, or null.
    SourceBase<Uint16>* getSource();
    void setCallBack(ReadableProgress pf_progset, Int32 v_objectset) {
        pf_progress = pf_progset;
        v_object = v_objectset;
    }
    // The transfers write frame `frame` alone into a buffer of one frame:
    // plain samples are read from `source`, which holds that frame's alone;
    // a JPEG frame is decoded alone from `source`, which holds its bytes
    // alone, or with source null all frames are decoded, as a transfer of
    // all frames decodes them, and only that one is kept. The frame's
    // pixels, the colour cells and the progress reported are those that a
    // transfer of all frames gives; so is the result, but for the other
    // frames, which are not read when the frame has a source of its own (a
    // value there that has no cell, or a broken JPEG frame, no longer fails
    // the transfer).
    void selectFrame(Uint16 frame, SupplySource* source) {
        frameselected = true;
        selectedframe = frame;
        framesupply = source;
    }
    // iJPEG_RES: 0 for plain pixel data, else bits allocated x samples of the
    // JPEG frames; iJPEG_FRAMES: the frames to decode.
    void setJPEG(Int16 iJPEG_RES, Int16 iJPEG_FRAMES) {
        JPEG_RES = iJPEG_RES;
        JPEG_FRAMES = iJPEG_FRAMES;
    }
    void setJPEGColourModel(JpegColourModel model) { jpegcolour = model; }
    Uint16 getBits() const { return bitsstored; }
    bool getSigned() const { return issigned; }
    // Whether the last JPEG decoding was cancelled or failed.
    bool wasCancelled() const { return bCancel != 0; }
};

class ReadableSinglePlaneImage : public ReadableImage {
    // The cell of every value below ncelltable, made once per transfer from
    // mapPixel, so that a pixel costs one look-up.
    Int32* celltable;
    Uint32 ncelltable;
    unsigned char* fastcells;  // the same cells as bytes, when every value has one
    bool identity;             // every value is its own cell

    // The cell of a value through the table or, beyond it, mapPixel.
    Int32 cellOf(Uint16 value);

protected:
    ReadableSinglePlaneImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 needed, Uint16 ba, Uint16 bs,
                             Uint16 hb, bool sgn)
        : ReadableImage(s, c, r, f, 1, needed, ba, bs, hb, sgn), celltable(nullptr), ncelltable(0),
          fastcells(nullptr), identity(false) {}

    bool buildCellTable();

    // Whether the bit counts are those the class handles.
    virtual bool bitsHandled() const = 0;
    bool storeJPEGRow(unsigned char* dest, const unsigned char* samples) override;

public:
    ~ReadableSinglePlaneImage() override;
    bool put8BitIndexedPixels(char* dest, Uint32 bytes_per_row, Uint32 tlhc_col, Uint32 tlhc_row, Uint32 brhc_col,
                              Uint32 brhc_row) override;

    // The cell of a stored value; throws PixelMappingFailure when it has none.
    virtual Uint16 mapPixel(Uint16 value);
    // Minimum and maximum of the first framecount frames (0: all) as grey
    // levels; may correct the sign, with a warning.
    virtual bool getImageStatistics(Uint16 framecount, Uint16& minval, Uint16& maxval);
    // Decodes the JPEG frames into out_buffer (see decodeJPEGFrames) with rows
    // stride bytes apart (0: the stride of 8-bit rows); 0 at once for plain
    // pixel data.
    virtual Uint32 ReadJPEG(unsigned char* out_buffer, Uint32 stride);
    // One frame from a block: header from its start, data from lFramePos;
    // SIZE_JPG, or 0 without a header. resolution is not used.
    virtual Uint32 ReadJPEG_Frame(Uint32 lFramePos, Int16 resolution, unsigned char* pJPG, Uint32 SIZE_JPG,
                                  unsigned char* out_buffer);
};

class Readable8BitSinglePlaneImage : public ReadableSinglePlaneImage {
protected:
    bool bitsHandled() const override;

public:
    Readable8BitSinglePlaneImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 ba, Uint16 bs, Uint16 hb,
                                 bool sgn)
        : ReadableSinglePlaneImage(s, c, r, f, 8, ba, bs, hb, sgn) {}
};

class Readable16BitSinglePlaneImage : public ReadableSinglePlaneImage {
protected:
    bool bitsHandled() const override;

public:
    Readable16BitSinglePlaneImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 ba, Uint16 bs, Uint16 hb,
                                  bool sgn)
        : ReadableSinglePlaneImage(s, c, r, f, 16, ba, bs, hb, sgn) {}
};

class ReadableMultiplePlaneImage : public ReadableImage {
protected:
    ReadableMultiplePlaneImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 p, Uint16 needed, Uint16 ba,
                               Uint16 bs, Uint16 hb)
        : ReadableImage(s, c, r, f, p, needed, ba, bs, hb, false) {}

public:
    // The cell of an 8-bit colour; throws PixelMappingFailure when it has none.
    virtual Uint16 mapPixel(const Uint16 r, const Uint16 g, const Uint16 b);
};

class ReadableInterleaved24BitMultiplePlaneImage : public ReadableMultiplePlaneImage {
protected:
    bool storeJPEGRow(unsigned char* dest, const unsigned char* samples) override;

public:
    ReadableInterleaved24BitMultiplePlaneImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 ba, Uint16 bs,
                                               Uint16 hb)
        : ReadableMultiplePlaneImage(s, c, r, f, 3, 8, ba, bs, hb) {}
    bool put8BitIndexedPixels(char* dest, Uint32 bytes_per_row, Uint32 tlhc_col, Uint32 tlhc_row, Uint32 brhc_col,
                              Uint32 brhc_row) override;
    // Plain samples in R,G,B groups, or JPEG frames of three components.
    bool put24BitPixels(char* dest, Uint32 bytes_per_row, Uint32 tlhc_col, Uint32 tlhc_row, Uint32 brhc_col,
                        Uint32 brhc_row) override;
};

class ReadableNonInterleaved24BitMultiplePlaneImage : public ReadableMultiplePlaneImage {
public:
    ReadableNonInterleaved24BitMultiplePlaneImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 ba,
                                                  Uint16 bs, Uint16 hb)
        : ReadableMultiplePlaneImage(s, c, r, f, 3, 8, ba, bs, hb) {}
    // Plain samples stored plane by plane, each frame its three planes.
    bool put24BitPixels(char* dest, Uint32 bytes_per_row, Uint32 tlhc_col, Uint32 tlhc_row, Uint32 brhc_col,
                        Uint32 brhc_row) override;
};

class ReadableInterleaved32BitMultiplePlaneImage : public ReadableMultiplePlaneImage {
public:
    ReadableInterleaved32BitMultiplePlaneImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 ba, Uint16 bs,
                                               Uint16 hb)
        : ReadableMultiplePlaneImage(s, c, r, f, 4, 8, ba, bs, hb) {}
};

class ReadableNonInterleaved32BitMultiplePlaneImage : public ReadableMultiplePlaneImage {
public:
    ReadableNonInterleaved32BitMultiplePlaneImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 ba,
                                                  Uint16 bs, Uint16 hb)
        : ReadableMultiplePlaneImage(s, c, r, f, 4, 8, ba, bs, hb) {}
};

// Nothing creates it.
class Readable16BitMultiplePlaneImage : public ReadableMultiplePlaneImage {
public:
    Readable16BitMultiplePlaneImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 ba, Uint16 bs, Uint16 hb)
        : ReadableMultiplePlaneImage(s, c, r, f, 3, 5, ba, bs, hb) {}
};

// ---- grey ----

class ReadableWindowed8BitGrayImage : public Readable8BitSinglePlaneImage, public UseableWindowedGrayImage {
public:
    ReadableWindowed8BitGrayImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 ba, Uint16 bs, Uint16 hb,
                                  Uint16 pixelrepresentation, bool inverted);
    bool getColorCellsWanted(unsigned int& nwanted, unsigned int& nminimum) override;
    bool setColorCellsAvailable(unsigned int n, Uint32* table) override;
    bool getColorCellValues(unsigned int n, Uint16*& red, Uint16*& green, Uint16*& blue) override;
    unsigned char* getWindowsPalette(Int16& nColours) override;
    // The value's low 8 bits.
    Uint16 mapPixel(Uint16 value) override;
};

class ReadableWindowed16BitGrayImage : public Readable16BitSinglePlaneImage, public UseableWindowedGrayImage {
    bool inverted;
    bool declaredsigned;

    // The window over the grey levels of min to max (stored values as grey
    // levels, before inversion); false when it cannot be set.
    bool setWindowFromRange(Uint16 minval, Uint16 maxval);

public:
    ReadableWindowed16BitGrayImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 ba, Uint16 bs, Uint16 hb,
                                   Uint16 pixelrepresentation, bool inverted);
    bool getColorCellsWanted(unsigned int& nwanted, unsigned int& nminimum) override;
    // Takes the cells, then spreads the first frame's value range over them.
    bool setColorCellsAvailable(unsigned int n, Uint32* table) override;
    bool getColorCellValues(unsigned int n, Uint16*& red, Uint16*& green, Uint16*& blue) override;
    bool hasWindowLevelWidth() override { return true; }
    bool setWindowLevelWidth(Uint16 level, Uint16 width) override;
    bool getWindowLevelWidth(Uint16& level, Uint16& width) override;
    bool needToResetColorCells() override { return false; }
    bool needToResetIndexedPixels() override { return false; }
    Uint16 mapPixel(Uint16 value) override;
    Uint32 ReadJPEG(unsigned char* out_buffer, Uint32 stride) override;
};

// ---- palette colour ----

class Readable8BitIndexedColorImage : public Readable8BitSinglePlaneImage, public UseableIndexedColorImage {
    Uint16 *red16, *green16, *blue16;        // cell values widened to 16 bits
    DicomLUT *redlut, *greenlut, *bluelut;  // owned by the palette

    // The tables hold 8-bit entries (their descriptors say 8 bits).
    bool eightBitTables() const;

public:
    // Takes the three tables over.
    Readable8BitIndexedColorImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 ba, Uint16 bs, Uint16 hb,
                                  DicomLUT* red, DicomLUT* green, DicomLUT* blue);
    ~Readable8BitIndexedColorImage() override;
    bool getColorCellsWanted(unsigned int& nwanted, unsigned int& nminimum) override;
    bool setColorCellsAvailable(unsigned int n, Uint32* table) override;
    // 16-bit levels: entries of 8-bit tables are widened (v x 257), so that
    // the high byte of every value is its 8-bit level.
    bool getColorCellValues(unsigned int n, Uint16*& red, Uint16*& green, Uint16*& blue) override;
    unsigned char* getWindowsPalette(Int16& nColours) override;
    // The value's low 8 bits.
    Uint16 mapPixel(Uint16 value) override;
};

// Refuses the transfer: palette images of more than 8 bits are not read.
class Readable16BitIndexedColorImage : public Readable16BitSinglePlaneImage, public UseableIndexedColorImage {
public:
    Readable16BitIndexedColorImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 ba, Uint16 bs, Uint16 hb,
                                   DicomLUT* red, DicomLUT* green, DicomLUT* blue)
        : Readable16BitSinglePlaneImage(s, c, r, f, ba, bs, hb, false), UseableIndexedColorImage(red, green, blue) {}
    bool put8BitIndexedPixels(char*, Uint32, Uint32, Uint32, Uint32, Uint32) override { return false; }
};

// ---- true colour ----

class ReadableInterleaved24BitRGBImage : public ReadableInterleaved24BitMultiplePlaneImage,
                                         public UseableTrueColorImage {
public:
    ReadableInterleaved24BitRGBImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 ba, Uint16 bs, Uint16 hb)
        : ReadableInterleaved24BitMultiplePlaneImage(s, c, r, f, ba, bs, hb) {}
    bool getColorCellsWanted(unsigned int& nwanted, unsigned int& nminimum) override;
    bool setColorCellsAvailable(unsigned int n, Uint32* table) override;
    bool getColorCellValues(unsigned int n, Uint16*& red, Uint16*& green, Uint16*& blue) override;
    Uint16 mapPixel(const Uint16 r, const Uint16 g, const Uint16 b) override;
};

// RGB by plane: the same 24-bit pixels as interleaved RGB.
class ReadableNonInterleaved24BitRGBImage : public ReadableNonInterleaved24BitMultiplePlaneImage,
                                            public UseableTrueColorImage {
public:
    using ReadableNonInterleaved24BitMultiplePlaneImage::ReadableNonInterleaved24BitMultiplePlaneImage;
};

// Refuse every transfer: HSV by plane, CMYK and ARGB are not read.

class ReadableInterleaved24BitHSVImage : public ReadableInterleaved24BitMultiplePlaneImage,
                                         public UseableTrueColorImage {
public:
    ReadableInterleaved24BitHSVImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 ba, Uint16 bs, Uint16 hb)
        : ReadableInterleaved24BitMultiplePlaneImage(s, c, r, f, ba, bs, hb) {}
    bool put8BitIndexedPixels(char*, Uint32, Uint32, Uint32, Uint32, Uint32) override { return false; }
    bool put24BitPixels(char*, Uint32, Uint32, Uint32, Uint32, Uint32) override { return false; }
};

class ReadableNonInterleaved24BitHSVImage : public ReadableNonInterleaved24BitMultiplePlaneImage,
                                            public UseableTrueColorImage {
public:
    using ReadableNonInterleaved24BitMultiplePlaneImage::ReadableNonInterleaved24BitMultiplePlaneImage;
    bool put24BitPixels(char*, Uint32, Uint32, Uint32, Uint32, Uint32) override { return false; }
};

class ReadableInterleaved32BitCMYKImage : public ReadableInterleaved32BitMultiplePlaneImage,
                                          public UseableTrueColorImage {
public:
    using ReadableInterleaved32BitMultiplePlaneImage::ReadableInterleaved32BitMultiplePlaneImage;
};

class ReadableNonInterleaved32BitCMYKImage : public ReadableNonInterleaved32BitMultiplePlaneImage,
                                             public UseableTrueColorImage {
public:
    using ReadableNonInterleaved32BitMultiplePlaneImage::ReadableNonInterleaved32BitMultiplePlaneImage;
};

class ReadableInterleaved32BitARGBImage : public ReadableInterleaved32BitMultiplePlaneImage,
                                          public UseableTrueColorImage,
                                          public UseableIndexedColorImage {
public:
    // Takes the three tables over.
    ReadableInterleaved32BitARGBImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 ba, Uint16 bs, Uint16 hb,
                                      DicomLUT* red, DicomLUT* green, DicomLUT* blue)
        : ReadableInterleaved32BitMultiplePlaneImage(s, c, r, f, ba, bs, hb),
          UseableIndexedColorImage(red, green, blue) {}
};

class ReadableNonInterleaved32BitARGBImage : public ReadableNonInterleaved32BitMultiplePlaneImage,
                                             public UseableTrueColorImage,
                                             public UseableIndexedColorImage {
public:
    // Takes the three tables over.
    ReadableNonInterleaved32BitARGBImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 ba, Uint16 bs,
                                         Uint16 hb, DicomLUT* red, DicomLUT* green, DicomLUT* blue)
        : ReadableNonInterleaved32BitMultiplePlaneImage(s, c, r, f, ba, bs, hb),
          UseableIndexedColorImage(red, green, blue) {}
};

#endif  // DICOM_ENGINE_READABLE_H
