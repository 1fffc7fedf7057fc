// Bitmaps and canvases of the class library.
#ifndef VCL_GRAPHICS_H
#define VCL_GRAPHICS_H

#include <cstdint>
#include <vector>

#include "vcl/sysutils.h"

class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// A name that holds no bitmap file: a pipe, a device. To a caller it is as
// no file at all.
class ENoBitmapFile : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

// A regular file larger than any bitmap (TBitmap::kMaxFileSize): a file,
// though none that is read.
class EBitmapFileTooLarge : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

// A picture of RGB pixels, rows top-down.
class TBitmap {
public:
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }
    // Reads an uncompressed Windows bitmap file of 1, 4, 8, 24 or 32 bits;
    // throws EInvalidGraphic for anything else or a damaged file. Only a
    // regular file of at most kMaxFileSize bytes is read: the name is opened
    // without waiting, and ENoBitmapFile is thrown at once for any other
    // kind of file, EBitmapFileTooLarge for a larger one.
    void LoadFromFile(const AnsiString& fileName);
    // Far above any bitmap a form is painted with.
    static constexpr unsigned long long kMaxFileSize = 64ull << 20;
    // A picture of that size filled with one colour (0x00BBGGRR).
    void SetSize(int width, int height, int color = 0);
    // Three bytes per pixel, R, G, B.
    const std::vector<uint8_t>& Pixels() const { return pixels_; }
    // 0x00BBGGRR of a pixel; -1 outside.
    int Pixel(int x, int y) const;

private:
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> pixels_;
};

class TCustomForm;

// The surface of a form. Draws go to the display while the form is painted
// there; each paint's draws are also recorded.
class TCanvas {
public:
    struct TDraw {
        int x, y, width, height;
    };
    void Draw(int x, int y, const TBitmap* bitmap);
    // The draws of the latest paint (at most kMaxRecorded) and their count.
    const std::vector<TDraw>& Draws() const { return draws_; }
    long long DrawCount() const { return count_; }
    void BeginPaint();
    static constexpr size_t kMaxRecorded = 100000;

private:
    std::vector<TDraw> draws_;
    long long count_ = 0;
};

#endif  // VCL_GRAPHICS_H
