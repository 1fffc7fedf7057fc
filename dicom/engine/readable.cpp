// Readable images: an image's frames as colour-cell numbers or B,G,R pixels.
#include "dicom/engine/readable.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <vector>


#include "dicom/attributes/messages.h"
#include "dicom/attributes/pixelattr.h"
#include "jpeg/jpegglue.h"
#include "jpeg/memaccess.h"
#include "platform/win32.h"

namespace {

// Cells of a value table: -1 no cell (the transfer fails), -2 leave the pixel.
const Int32 kNoCell = -1;
const Int32 kLeavePixel = -2;

Uint32 stride8(Uint32 width, Uint32 bits) { return Uint32((uint64_t(width) * bits + 31) / 32 * 4); }

// Grows by doubling; false when the memory cannot be had.
bool appendBytes(unsigned char*& block, size_t& size, size_t& capacity, const unsigned char* data, size_t n) {
    if (n == 0) return true;
    if (size + n > capacity) {
        size_t want = capacity ? capacity : 65536;
        while (want < size + n) want *= 2;
        unsigned char* grown = static_cast<unsigned char*>(std::realloc(block, want));
        if (!grown) return false;
        block = grown;
        capacity = want;
    }
    std::memcpy(block + size, data, n);
    size += n;
    return true;
}

// The count of frames is a 16-bit number; never more than the image holds.
Uint32 framesToDecode(Int16 asked, Uint16 frames) {
    return Uint16(asked) == 0 || Uint16(asked) > frames ? frames : Uint16(asked);
}

// The progress count of rows done in percent.
Int16 percentOf(uint64_t done, uint64_t total) { return total ? Int16(done * 100 / total) : 100; }

// The rows of one transfer, of every frame or of the selected one: where
// the next row goes, and progress in twentieths of all frames' rows. The
// rows of the frames before and after a selected one are counted as done
// without being read, with the progress that their transfer would report.
template <class Report>
class RowTransfer {
public:
    RowTransfer(unsigned char* origin, Uint32 bytesPerRow, Uint32 rows, Uint32 frames, bool selected, Uint32 frame,
                Report report)
        : origin_(origin), bytesPerRow_(bytesPerRow), total_(uint64_t(rows) * frames),
          step_(total_ / 20 ? total_ / 20 : 1), countdown_(step_), skipped_(selected ? uint64_t(frame) * rows : 0),
          last_(selected ? skipped_ + rows : total_), report_(report) {
        pass(skipped_);
    }
    // True while rows are still to be read.
    bool wanted() const { return done_ < last_; }
    // Where the current row goes.
    unsigned char* row() const { return origin_ + (done_ - skipped_) * bytesPerRow_; }
    // The current row is filled; where the next one goes.
    unsigned char* nextRow() {
        count();
        return row();
    }
    // Counts the rows after the selected frame; true when every row came.
    bool finish() {
        if (done_ == last_) pass(total_ - last_);
        if (done_ == total_) report_(Int16(100));
        return done_ == total_;
    }

private:
    void count() {
        ++done_;
        if (--countdown_ == 0) {
            countdown_ = step_;
            report_(percentOf(done_, total_));
        }
    }
    void pass(uint64_t n) {
        for (; n; --n) count();
    }

    unsigned char* const origin_;
    const uint64_t bytesPerRow_;
    const uint64_t total_;
    const uint64_t step_;
    uint64_t countdown_;
    const uint64_t skipped_;
    const uint64_t last_;
    uint64_t done_ = 0;
    Report report_;
};

// The extremes of stored words in one pass: of the values cut to Bits Stored
// (mask), of the values extended from their sign bit (signed and as words),
// and whether any word differs from its extension. Plain loops over 16-bit
// lanes in blocks of a fixed count, which the compiler turns into vector code;
// unsigned values are compared as signed ones with their top bit flipped,
// which keeps the order and needs no wider lanes.
struct WordExtremes {
    Uint16 cutmin = 0xFFFF, cutmax = 0;  // values cut to Bits Stored
    Int16 smin = 32767, smax = -32768;   // values extended from their sign bit
    Uint16 xmin = 0xFFFF, xmax = 0;      // the same as 16-bit words
    Uint16 differ = 0;                   // bits where a word differs from its extension

    void scan(const Uint16* b, unsigned int n, Uint16 mask, Uint16 signbit) {
        const unsigned int kBlock = 512;
        unsigned int i = 0;
        for (; n - i >= kBlock; i += kBlock) add(b + i, kBlock, mask, signbit);
        add(b + i, n - i, mask, signbit);
    }

private:
    static Int16 flip(Uint16 v) { return Int16(v ^ 0x8000); }

    void add(const Uint16* b, unsigned int n, Uint16 mask, Uint16 signbit) {
        Int16 cmin = flip(cutmin), cmax = flip(cutmax), wmin = flip(xmin), wmax = flip(xmax);
        Int16 lo = smin, hi = smax;
        Uint16 d = differ;
        for (unsigned int i = 0; i < n; ++i) {
            const Uint16 w = b[i];
            const Uint16 u = Uint16(w & mask);
            const Uint16 x = Uint16((u ^ signbit) - signbit);
            const Int16 s = Int16(x), fu = flip(u), fx = flip(x);
            cmin = fu < cmin ? fu : cmin;
            cmax = fu > cmax ? fu : cmax;
            wmin = fx < wmin ? fx : wmin;
            wmax = fx > wmax ? fx : wmax;
            lo = s < lo ? s : lo;
            hi = s > hi ? s : hi;
            d = Uint16(d | (x ^ w));
        }
        cutmin = Uint16(cmin ^ 0x8000), cutmax = Uint16(cmax ^ 0x8000);
        xmin = Uint16(wmin ^ 0x8000), xmax = Uint16(wmax ^ 0x8000);
        smin = lo, smax = hi, differ = d;
    }
};

template <class Report>
RowTransfer<Report> rowTransfer(unsigned char* origin, Uint32 bytesPerRow, Uint32 rows, Uint32 frames,
                                bool selected, Uint32 frame, Report report) {
    return RowTransfer<Report>(origin, bytesPerRow, rows, frames, selected, frame, report);
}

}  // namespace

// ---- reading base ---------------------------------------------------------------------------

ReadableImage::ReadableImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f, Uint16 p, Uint16 needed, Uint16 ba,
                             Uint16 bs, Uint16 hb, bool sgn)
    : supplysource(s), columns(c), rows(r), frames(f), planes(p), bitsneeded(needed), bitsallocated(ba),
      bitsstored(bs), highbit(hb), issigned(sgn), bCancel(0), JPEG_RES(0), JPEG_FRAMES(0), pf_progress(nullptr),
      v_object(0), bFailed(false), jpegcolour(JpegColourModel::Guess), frameselected(false), selectedframe(0),
      framesupply(nullptr) {}

SourceBase<Uint16>* ReadableImage::getSource() { return supplysource ? supplysource->getSource() : nullptr; }

SourceBase<Uint16>* ReadableImage::getTransferSource() {
    SourceBase<Uint16>* src = getSource();
    if (!src || !frameselected) return src;
    return framesupply && selectedframe < frames ? framesupply->getSource() : nullptr;
}

bool ReadableImage::rectangleHoldsImage(Uint32 tlhc_col, Uint32 tlhc_row, Uint32 brhc_col, Uint32 brhc_row) const {
    if (!columns || !rows || !frames || !planes || !bitsallocated || !bitsstored) return false;
    if (columns > kReadableMaxDimension || rows > kReadableMaxDimension) return false;
    const uint64_t allrows = uint64_t(rows) * (frameselected ? 1 : frames);
    return uint64_t(brhc_row) + 1 >= uint64_t(tlhc_row) + allrows && uint64_t(brhc_col) + 1 >= uint64_t(tlhc_col) + columns;
}

bool ReadableImage::put8BitIndexedPixels(char*, Uint32, Uint32, Uint32, Uint32, Uint32) { return false; }
bool ReadableImage::put24BitPixels(char*, Uint32, Uint32, Uint32, Uint32, Uint32) { return false; }
bool ReadableImage::getColorCellsWanted(unsigned int& nwanted, unsigned int& nminimum) {
    nwanted = nminimum = 0;
    return false;
}
bool ReadableImage::setColorCellsAvailable(unsigned int, Uint32*) { return false; }
bool ReadableImage::getColorCellValues(unsigned int, Uint16*&, Uint16*&, Uint16*&) { return false; }
unsigned char* ReadableImage::getWindowsPalette(Int16& nColours) {
    nColours = 0;
    return nullptr;
}
bool ReadableImage::hasWindowLevelWidth() { return false; }
bool ReadableImage::setWindowLevelWidth(Uint16, Uint16) { return false; }
bool ReadableImage::getWindowLevelWidth(Uint16& level, Uint16& width) {
    level = width = 0;
    return false;
}
bool ReadableImage::needToResetColorCells() { return false; }
bool ReadableImage::needToResetIndexedPixels() { return false; }
bool ReadableImage::storeJPEGRow(unsigned char*, const unsigned char*) { return false; }

namespace {

// What a decoding run leaves behind, kept in memory that the error manager's
// jump cannot roll back.
struct JpegRun {
    unsigned char* block = nullptr;
    size_t size = 0;
    Uint32 done = 0;
    Uint32 wanted = 0;
    bool failed = false;
    bool cancelled = false;
    unsigned char* scratch = nullptr;
};

// Joins the compressed bytes of every fragment into run.block; false
// without memory.
bool gatherFragments(SourceBase<Uint16>* src, JpegRun& run) {
    size_t capacity = 0;
    while (src->read()) {
        const unsigned int n = src->getBufferCount();
        if (!appendBytes(run.block, run.size, capacity, reinterpret_cast<const unsigned char*>(src->getBuffer()), n))
            return false;
    }
    return true;
}

// The rows of a JPEG run counted for progress: the callback hears of every
// (total / 20 + 1)th row, and may cancel.
struct JpegProgress {
    ReadableProgress callback;
    Int32 object;
    uint64_t total;
    uint64_t step;
    uint64_t rowsdone = 0;
    uint64_t countdown;

    JpegProgress(ReadableProgress cb, Int32 obj, uint64_t rowsInAll)
        : callback(cb), object(obj), total(rowsInAll), step(rowsInAll / 20), countdown(step + 1) {}
    // Counts a row; false when the callback asks to cancel.
    bool row() {
        ++rowsdone;
        if (--countdown != 0) return true;
        countdown = step + 1;
        return !(callback && callback(percentOf(rowsdone, total), object) == 0);
    }
    // Counts n rows as n calls of row() would, the callback hearing of the
    // same rows; false when it asked to cancel at any of them.
    bool rows(uint64_t n) {
        bool go = true;
        while (n >= countdown) {
            rowsdone += countdown;
            n -= countdown;
            countdown = step + 1;
            if (callback && callback(percentOf(rowsdone, total), object) == 0) go = false;
        }
        rowsdone += n;
        countdown -= n;
        return go;
    }
};

// What every frame of the image must be.
struct JpegFrameShape {
    Uint32 columns;
    Uint32 rows;
    int components;
    Uint32 bitsstored;
    JpegColourModel colour;
};

// Starts decompressing the frame whose header has been read, as B,G,R or
// grey bytes; false when the frame is not of the image's size and kind (it
// would not fit the rows that it is to fill).
bool startFrame(jpeg_decompress_struct& cinfo, const JpegFrameShape& shape) {
    if (cinfo.image_width != shape.columns || cinfo.image_height != shape.rows ||
        cinfo.num_components != shape.components || cinfo.data_precision != int(shape.bitsstored) ||
        cinfo.data_precision != 8)
        return false;
    // The Photometric Interpretation, not the library's guess, says how
    // three components are coded.
    if (cinfo.num_components == 3 && shape.colour != JpegColourModel::Guess) {
        cinfo.jpeg_color_space = shape.colour == JpegColourModel::RGB ? JCS_RGB : JCS_YCbCr;
        cinfo.out_color_space = JCS_RGB;
    }
    if (qxjpeg::setBGROutput(&cinfo) != shape.components * 8) return false;
    cinfo.scale_num = cinfo.scale_denom = 1;
    jpeg_start_decompress(&cinfo);
    return cinfo.output_width == shape.columns && cinfo.output_height == shape.rows &&
           cinfo.output_components == shape.components;
}

// Decodes the started frame into the rows at out, each row handed to
// store(row) and its padding zeroed; a cancel by the progress callback
// marks the run and still finishes the frame. False when the frame fails:
// a row that cannot be stored, rows missing, or data that ended inside the
// frame (made up by the source).
template <class Store>
bool readFrameRows(jpeg_decompress_struct& cinfo, const JpegFrameShape& shape, unsigned char* out,
                   Uint32 bytes_per_row, Store store, JpegProgress& progress, JpegRun volatile* state) {
    const Uint32 rowbytes = shape.columns * Uint32(shape.components);
    const long endedbefore = qxjpeg::jpeg_source_ended(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out + uint64_t(cinfo.output_scanline) * bytes_per_row;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
        if (!store(row)) return false;
        if (bytes_per_row > rowbytes) std::memset(row + rowbytes, 0, bytes_per_row - rowbytes);
        if (!progress.row()) state->cancelled = true;
    }
    if (cinfo.output_scanline < cinfo.output_height) return false;
    if (qxjpeg::jpeg_source_ended(&cinfo) != endedbefore) return false;
    jpeg_finish_decompress(&cinfo);
    return qxjpeg::jpeg_source_ended(&cinfo) == endedbefore;
}

}  // namespace

Uint32 ReadableImage::decodeJPEGFrames(unsigned char* out_buffer, Uint32 bytes_per_row, int components) {
    bCancel = 0;
    bFailed = false;
    // A selected frame with a supply of its own bytes is decoded alone.
    const bool alone = frameselected && framesupply;
    SourceBase<Uint16>* src = alone ? framesupply->getSource() : getSource();
    if (!src) return 0;

    JpegRun run;
    JpegRun volatile* const state = &run;
    // Without memory, or beyond what the memory stream can address, the
    // transfer fails.
    auto refuse = [&](Uint32 gathered) {
        std::free(run.block);
        std::free(run.scratch);
        bCancel = 1;
        bFailed = true;
        return gathered;
    };
    if (!gatherFragments(src, run)) return refuse(1);
    if (run.size == 0) {
        std::free(run.block);
        return 0;
    }
    if (run.size > 0x7FFFFFFFu) return refuse(Uint32(run.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : run.size));
    run.wanted = framesToDecode(JPEG_FRAMES, frames);
    // With a frame selected but no bytes of its own, every frame is decoded
    // all the same (a frame that cannot be decoded fails the transfer), the
    // others into a frame of scratch rows.
    if (frameselected && !alone) {
        run.scratch = static_cast<unsigned char*>(std::malloc(size_t(uint64_t(rows) * bytes_per_row)));
        if (!run.scratch) return refuse(Uint32(run.size));
    }

    TMemAccess* volatile mem = new TMemAccess(run.block, Int32(run.size));
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    qxjpeg::my_error_mgr jerr;
    cinfo.err = qxjpeg::jpeg_std_error(&jerr);
    if (setjmp(jerr.jump)) {
        state->failed = true;
    } else {
        jpeg_create_decompress(&cinfo);
        qxjpeg::jpeg_stdio_src(&cinfo, nullptr, mem);
        const JpegFrameShape shape{columns, rows, components, bitsstored, jpegcolour};
        JpegProgress progress(pf_progress, v_object, uint64_t(rows) * frames);
        auto store = [this](unsigned char* row) { return storeJPEGRow(row, row); };
        bool triednext = false;
        // Where frame `done` goes.
        auto frameOut = [&](Uint32 done) {
            if (!frameselected) return out_buffer + uint64_t(done) * rows * bytes_per_row;
            return done == selectedframe ? out_buffer : state->scratch;
        };
        // The frames around one decoded alone are counted as decoded, with
        // the progress that their decoding would report (a cancel ends the
        // run after the frame, as it would).
        auto passFrames = [&](Uint32 until) {
            while (state->done < until && !state->cancelled) {
                if (!progress.rows(rows)) state->cancelled = true;
                ++state->done;
            }
        };
        const Uint32 wanted = state->wanted;
        Uint32 decodeuntil = wanted;
        if (alone) {
            passFrames(std::min<Uint32>(selectedframe, wanted));
            decodeuntil = std::min<Uint32>(state->done + 1, wanted);
        }
        unsigned char* out = alone ? out_buffer : frameOut(0);
        while (state->done < decodeuntil && !state->cancelled && !state->failed) {
            if (jpeg_read_header(&cinfo, FALSE) != JPEG_HEADER_OK) {
                if (triednext) {
                    state->failed = true;  // a frame is missing
                    break;
                }
                qxjpeg::jpeg_goto_header(&cinfo);
                triednext = true;
                continue;
            }
            if (!startFrame(cinfo, shape) ||
                !readFrameRows(cinfo, shape, out, bytes_per_row, store, progress, state)) {
                state->failed = true;
                break;
            }
            triednext = false;
            ++state->done;
            if (!alone) out = frameOut(state->done);
        }
        if (alone && !state->failed) passFrames(state->wanted);
    }
    jpeg_destroy_decompress(&cinfo);
    delete mem;
    std::free(run.block);
    std::free(run.scratch);

    if (run.failed) {
        bCancel = 1;
        bFailed = true;
    } else if (run.cancelled) {
        bCancel = 1;
    }
    if (run.done == run.wanted && !bFailed) reportProgress(100);
    return Uint32(run.size);
}

// ---- single plane ---------------------------------------------------------------------------

Uint16 ReadableSinglePlaneImage::mapPixel(Uint16) { throw PixelMappingFailure(); }

bool ReadableSinglePlaneImage::buildCellTable() {
    const Uint32 n = bitsneeded == 8 ? 256u : (Uint32(1) << (bitsstored > 16 ? 16 : bitsstored));
    delete[] celltable;
    delete[] fastcells;
    fastcells = nullptr;
    identity = false;
    celltable = new (std::nothrow) Int32[n];
    if (!celltable) {
        ncelltable = 0;
        return false;
    }
    ncelltable = n;
    bool allcells = true;
    for (Uint32 v = 0; v < n; ++v) {
        try {
            celltable[v] = mapPixel(Uint16(v));
        } catch (const PixelMappingFailure&) {
            celltable[v] = kNoCell;
        } catch (...) {
            celltable[v] = kLeavePixel;
        }
        allcells = allcells && celltable[v] >= 0 && celltable[v] <= 255;
    }
    if (allcells) {
        fastcells = new (std::nothrow) unsigned char[n];
        if (fastcells) {
            identity = n == 256;
            for (Uint32 v = 0; v < n; ++v) {
                fastcells[v] = static_cast<unsigned char>(celltable[v]);
                identity = identity && fastcells[v] == v;
            }
        }
    }
    return true;
}

Int32 ReadableSinglePlaneImage::cellOf(Uint16 value) {
    if (value < ncelltable) return celltable[value];
    try {
        return mapPixel(value);
    } catch (const PixelMappingFailure&) {
        return kNoCell;
    } catch (...) {
        return kLeavePixel;
    }
}

ReadableSinglePlaneImage::~ReadableSinglePlaneImage() {
    delete[] celltable;
    delete[] fastcells;
}

bool ReadableSinglePlaneImage::storeJPEGRow(unsigned char* dest, const unsigned char* samples) {
    if (fastcells && ncelltable >= 256) {
        if (identity && dest == samples) return true;
        for (Uint32 i = 0; i < columns; ++i) dest[i] = fastcells[samples[i]];
        return true;
    }
    for (Uint32 i = 0; i < columns; ++i) {
        const Int32 cell = cellOf(samples[i]);
        if (cell == kNoCell) return false;
        if (cell != kLeavePixel) dest[i] = static_cast<unsigned char>(cell);
    }
    return true;
}

Uint32 ReadableSinglePlaneImage::ReadJPEG(unsigned char* out_buffer, Uint32 stride) {
    if (JPEG_RES == 0) return 0;
    if (!celltable && !buildCellTable()) {
        bCancel = 1;
        bFailed = true;
        return 1;
    }
    return decodeJPEGFrames(out_buffer, stride ? stride : stride8(columns, 8), 1);
}

Uint32 ReadableSinglePlaneImage::ReadJPEG_Frame(Uint32 lFramePos, Int16, unsigned char* pJPG, Uint32 SIZE_JPG,
                                                unsigned char* out_buffer) {
    if (!pJPG || SIZE_JPG == 0 || SIZE_JPG > 0x7FFFFFFFu) return 0;
    TMemAccess* volatile mem = new TMemAccess(pJPG, Int32(SIZE_JPG));
    volatile Uint32 result = 0;
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    qxjpeg::my_error_mgr jerr;
    cinfo.err = qxjpeg::jpeg_std_error(&jerr);
    if (!setjmp(jerr.jump)) {
        jpeg_create_decompress(&cinfo);
        qxjpeg::jpeg_stdio_src(&cinfo, nullptr, mem);
        if (jpeg_read_header(&cinfo, FALSE) == JPEG_HEADER_OK) {
            result = SIZE_JPG;
            const int bits = qxjpeg::setBGROutput(&cinfo);
            // Only a frame of the image's size and kind can be written.
            if (bits == 8 && cinfo.image_width == columns && cinfo.image_height == rows) {
                // The header's bytes are consumed; the data come from lFramePos.
                if (lFramePos) {
                    mem->seekg(Int32(lFramePos), 0);
                    cinfo.src->bytes_in_buffer = 0;
                }
                jpeg_start_decompress(&cinfo);
                const Uint32 stride = stride8(cinfo.output_width, 8);
                while (cinfo.output_scanline < cinfo.output_height) {
                    JSAMPROW row = out_buffer + uint64_t(cinfo.output_scanline) * stride;
                    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
                    std::memset(row + cinfo.output_width, 0, stride - cinfo.output_width);
                }
                jpeg_finish_decompress(&cinfo);
            }
        }
    }
    jpeg_destroy_decompress(&cinfo);
    delete mem;
    return result;
}

bool ReadableSinglePlaneImage::getImageStatistics(Uint16 framecount, Uint16& minval, Uint16& maxval) {
    if (!supplysource || !bitsstored || bitsstored > 16) return false;
    SourceBase<Uint16>* src = supplysource->getWordSource();
    if (!src) return false;
    const Uint16 use = framecount == 0 || framecount > frames ? frames : framecount;
    uint64_t left = uint64_t(use) * rows * columns;
    const Uint32 signbit = Uint32(1) << (bitsstored - 1);
    const Uint32 mask = bitsstored >= 16 ? 0xFFFFu : ((Uint32(1) << bitsstored) - 1);
    WordExtremes e;
    bool any = false;
    while (left) {
        const unsigned int n = src->read();
        if (!n) break;
        const unsigned int count = n < left ? n : unsigned(left);
        e.scan(src->getBuffer(), count, Uint16(mask), Uint16(signbit));
        any = any || count;
        left -= count;
    }
    // Two readings: of the words as 16-bit numbers (their bits above Bits
    // Stored a sign extension: 0xF800 is -2048 in 12 bits), and of the values
    // cut to Bits Stored. The first holds when every word is extended from
    // its value; the second otherwise (bits above the value that are zero or
    // no extension, which leaves fewer than 16 bits stored). Data declared
    // signed are extended from their stored bits; others are taken as 16-bit
    // numbers, so that unsigned values above half the stored range stay
    // unsigned.
    const bool extended = e.differ == 0;
    Uint32 umin = extended ? e.xmin : e.cutmin, umax = extended ? e.xmax : e.cutmax;
    Int32 smin = extended || issigned ? e.smin : Int32(e.cutmin);
    Int32 smax = extended || issigned ? e.smax : Int32(e.cutmax);
    Uint32 urange = umax - umin;
    Uint32 srange = Uint32(smax - smin);
    Uint32 cutmin = e.cutmin, cutmax = e.cutmax;
    if (!any) urange = srange = 0, cutmin = cutmax = 0, smin = smax = 0;
    if (urange > srange) {
        if (!issigned) {
            std::cerr << String_Use(EMSGDC_Instance.warning("PixelRepresentationIncorrect")) << " - "
                      << EMSGDC_Instance.message("ShouldBe") << " " << EMSGDC_Instance.message("Signed") << std::endl;
        }
        issigned = true;
    } else if (urange < srange) {
        if (issigned) {
            std::cerr << String_Use(EMSGDC_Instance.warning("PixelRepresentationIncorrect")) << " - "
                      << EMSGDC_Instance.message("ShouldBe") << " " << EMSGDC_Instance.message("Unsigned")
                      << std::endl;
        }
        issigned = false;
    }
    // Equal ranges do not contradict the declaration, which then holds: data
    // running from the most negative to the most positive value of their
    // bits span the whole range in both readings.
    if (issigned) {
        // The signed extremes, cut to Bits Stored, as grey levels.
        minval = Uint16((Uint32(smin) & mask) ^ signbit);
        maxval = Uint16((Uint32(smax) & mask) ^ signbit);
    } else {
        minval = Uint16(cutmin);
        maxval = Uint16(cutmax);
    }
    return true;
}

bool ReadableSinglePlaneImage::put8BitIndexedPixels(char* dest, Uint32 bytes_per_row, Uint32 tlhc_col,
                                                    Uint32 tlhc_row, Uint32 brhc_col, Uint32 brhc_row) {
    if (!dest || !bitsHandled()) return false;
    if (!rectangleHoldsImage(tlhc_col, tlhc_row, brhc_col, brhc_row)) return false;
    if (uint64_t(bytes_per_row) < uint64_t(tlhc_col) + columns) return false;
    if (!buildCellTable()) return false;
    unsigned char* const origin =
        reinterpret_cast<unsigned char*>(dest) + uint64_t(tlhc_row) * bytes_per_row + tlhc_col;

    if (JPEG_RES != 0) {
        const Uint32 gathered = ReadJPEG(origin, bytes_per_row);
        // JPEG frames that cannot be decoded fail the transfer; a cancel by
        // the progress callback leaves the frames not decoded as they were.
        return gathered != 0 && !bFailed;
    }

    SourceBase<Uint16>* src = getTransferSource();
    if (!src) return false;
    auto transfer = rowTransfer(origin, bytes_per_row, rows, frames, frameselected, selectedframe,
                                [this](Int16 percent) { reportProgress(percent); });
    Uint32 col = 0;
    unsigned char* p = transfer.row();
    const unsigned char* const fast = fastcells;
    const Uint32 nfast = fast ? ncelltable : 0;
    while (transfer.wanted()) {
        const unsigned int n = src->read();
        if (!n) break;
        const Uint16* b = src->getBuffer();
        unsigned int i = 0;
        while (i < n && transfer.wanted()) {
            // The values up to the end of the row, or of the buffer.
            const Uint32 k = std::min<Uint32>(n - i, columns - col);
            const Uint16* v = b + i;
            for (Uint32 j = 0; j < k; ++j) {
                if (v[j] < nfast) {
                    p[j] = fast[v[j]];
                    continue;
                }
                const Int32 cell = cellOf(v[j]);
                if (cell == kNoCell) return false;
                if (cell == kLeavePixel)
                    MessageBoxA(0, "*p=mapPixel(*buffer)", "ReadableSinglePlaneImage::put8BitIndexedPixels", MB_OK);
                else
                    p[j] = static_cast<unsigned char>(cell);
            }
            i += k;
            p += k;
            col += k;
            if (col == columns) {
                col = 0;
                p = transfer.nextRow();
            }
        }
    }
    return transfer.finish();
}

bool Readable8BitSinglePlaneImage::bitsHandled() const {
    return bitsneeded == 8 && bitsallocated == 8 && bitsstored == 8 && highbit == 7;
}

bool Readable16BitSinglePlaneImage::bitsHandled() const {
    return bitsneeded == 16 && bitsallocated >= 1 && bitsallocated <= 16 && bitsstored >= 1 && bitsstored <= 16 &&
           highbit <= 15;
}

// ---- multiple planes ------------------------------------------------------------------------

Uint16 ReadableMultiplePlaneImage::mapPixel(const Uint16, const Uint16, const Uint16) { throw PixelMappingFailure(); }

bool ReadableInterleaved24BitMultiplePlaneImage::storeJPEGRow(unsigned char*, const unsigned char*) {
    return true;  // libjpeg has put the B,G,R bytes in place
}

bool ReadableInterleaved24BitMultiplePlaneImage::put8BitIndexedPixels(char* dest, Uint32 bytes_per_row,
                                                                      Uint32 tlhc_col, Uint32 tlhc_row,
                                                                      Uint32 brhc_col, Uint32 brhc_row) {
    if (!dest || bitsallocated != 8 || bitsstored != 8 || JPEG_RES != 0) return false;
    if (!rectangleHoldsImage(tlhc_col, tlhc_row, brhc_col, brhc_row)) return false;
    if (uint64_t(bytes_per_row) < uint64_t(tlhc_col) + columns) return false;
    SourceBase<Uint16>* src = getTransferSource();
    if (!src) return false;
    unsigned char* const origin =
        reinterpret_cast<unsigned char*>(dest) + uint64_t(tlhc_row) * bytes_per_row + tlhc_col;
    // This transfer reports no progress.
    auto transfer = rowTransfer(origin, bytes_per_row, rows, frames, frameselected, selectedframe, [](Int16) {});
    Uint32 col = 0;
    Uint16 group[3];
    unsigned int ingroup = 0;
    unsigned char* p = transfer.row();
    while (transfer.wanted()) {
        const unsigned int n = src->read();
        if (!n) break;
        const Uint16* b = src->getBuffer();
        for (unsigned int i = 0; i < n && transfer.wanted(); ++i) {
            group[ingroup++] = b[i];
            if (ingroup < 3) continue;
            ingroup = 0;
            try {
                *p++ = static_cast<unsigned char>(mapPixel(group[0], group[1], group[2]));
            } catch (...) {
                return false;
            }
            if (++col == columns) {
                col = 0;
                p = transfer.nextRow();
            }
        }
    }
    return transfer.finish();
}

bool ReadableInterleaved24BitMultiplePlaneImage::put24BitPixels(char* dest, Uint32 bytes_per_row, Uint32 tlhc_col,
                                                                Uint32 tlhc_row, Uint32 brhc_col, Uint32 brhc_row) {
    if (!dest || bitsallocated != 8 || bitsstored != 8) return false;
    if (!rectangleHoldsImage(tlhc_col, tlhc_row, brhc_col, brhc_row)) return false;
    if (uint64_t(bytes_per_row) < (uint64_t(tlhc_col) + columns) * 3) return false;
    unsigned char* const origin =
        reinterpret_cast<unsigned char*>(dest) + uint64_t(tlhc_row) * bytes_per_row + uint64_t(tlhc_col) * 3;

    if (JPEG_RES != 0) {
        const Uint32 gathered = decodeJPEGFrames(origin, bytes_per_row, 3);
        return gathered != 0 && !bFailed;
    }

    SourceBase<Uint16>* src = getTransferSource();
    if (!src) return false;
    auto transfer = rowTransfer(origin, bytes_per_row, rows, frames, frameselected, selectedframe,
                                [this](Int16 percent) { reportProgress(percent); });
    Uint32 col = 0;
    Uint16 group[3];
    unsigned int ingroup = 0;
    unsigned char* p = transfer.row();
    while (transfer.wanted()) {
        const unsigned int n = src->read();
        if (!n) break;
        const Uint16* b = src->getBuffer();
        unsigned int i = 0;
        while (i < n && transfer.wanted()) {
            if (ingroup == 0 && n - i >= 3) {
                // Whole pixels up to the end of the row or of the buffer.
                const Uint32 k = std::min<Uint32>((n - i) / 3, columns - col);
                const Uint16* v = b + i;
                unsigned int any = 0;
                for (Uint32 j = 0; j < k; ++j, v += 3, p += 3) {
                    any |= v[0] | v[1] | v[2];
                    p[0] = static_cast<unsigned char>(v[2]);
                    p[1] = static_cast<unsigned char>(v[1]);
                    p[2] = static_cast<unsigned char>(v[0]);
                }
                if (any > 255) return false;
                i += 3 * k;
                col += k;
            } else {
                // A pixel whose samples straddle two buffers.
                group[ingroup++] = b[i++];
                if (ingroup < 3) continue;
                ingroup = 0;
                if ((group[0] | group[1] | group[2]) > 255) return false;
                p[0] = static_cast<unsigned char>(group[2]);
                p[1] = static_cast<unsigned char>(group[1]);
                p[2] = static_cast<unsigned char>(group[0]);
                p += 3;
                ++col;
            }
            if (col == columns) {
                col = 0;
                p = transfer.nextRow();
            }
        }
    }
    return transfer.finish();
}

bool ReadableNonInterleaved24BitMultiplePlaneImage::put24BitPixels(char* dest, Uint32 bytes_per_row,
                                                                   Uint32 tlhc_col, Uint32 tlhc_row,
                                                                   Uint32 brhc_col, Uint32 brhc_row) {
    if (!dest || bitsallocated != 8 || bitsstored != 8 || JPEG_RES != 0) return false;
    if (!rectangleHoldsImage(tlhc_col, tlhc_row, brhc_col, brhc_row)) return false;
    if (uint64_t(bytes_per_row) < (uint64_t(tlhc_col) + columns) * 3) return false;
    SourceBase<Uint16>* src = getSource();
    if (!src) return false;
    unsigned char* const origin =
        reinterpret_cast<unsigned char*>(dest) + uint64_t(tlhc_row) * bytes_per_row + uint64_t(tlhc_col) * 3;
    // Each frame holds its red, green and blue planes in turn; a plane's
    // samples go to bytes 2, 1 and 0 of the B,G,R pixels. With a frame
    // selected the others are read past, so progress is as for all frames.
    const uint64_t plane = uint64_t(rows) * columns;
    const uint64_t total = plane * 3 * frames;
    const uint64_t progressstep = uint64_t(rows) * frames / 20 ? uint64_t(rows) * frames / 20 : 1;
    uint64_t done = 0, rowsreported = 0;
    while (done < total) {
        const unsigned int n = src->read();
        if (!n) break;
        const Uint16* b = src->getBuffer();
        for (unsigned int i = 0; i < n && done < total; ++i, ++done) {
            if (b[i] > 255) return false;
            const uint64_t frame = done / (plane * 3);
            if (frameselected && frame != selectedframe) continue;
            const uint64_t within = done % (plane * 3);
            const unsigned colour = unsigned(within / plane);
            const uint64_t pixel = within % plane;
            const uint64_t row = (frameselected ? 0 : frame * rows) + pixel / columns;
            origin[row * bytes_per_row + (pixel % columns) * 3 + (2 - colour)] = static_cast<unsigned char>(b[i]);
        }
        // Progress by the frames' rows of which all three planes are in.
        const uint64_t framesdone = done / (plane * 3);
        const uint64_t rowsdone = framesdone * rows;
        if (rowsdone >= rowsreported + progressstep && rowsdone < uint64_t(rows) * frames) {
            rowsreported = rowsdone;
            reportProgress(percentOf(rowsdone, uint64_t(rows) * frames));
        }
    }
    if (done == total) reportProgress(100);
    return done == total;
}

// ---- grey -----------------------------------------------------------------------------------

ReadableWindowed8BitGrayImage::ReadableWindowed8BitGrayImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f,
                                                             Uint16 ba, Uint16 bs, Uint16 hb,
                                                             Uint16 pixelrepresentation, bool inverted)
    : Readable8BitSinglePlaneImage(s, c, r, f, ba, bs, hb, pixelrepresentation != 0),
      UseableWindowedGrayImage(inverted, bs, pixelrepresentation != 0) {}

bool ReadableWindowed8BitGrayImage::getColorCellsWanted(unsigned int& nwanted, unsigned int& nminimum) {
    return UseableWindowedGrayImage::getColorCellsWanted(nwanted, nminimum);
}
bool ReadableWindowed8BitGrayImage::setColorCellsAvailable(unsigned int n, Uint32* table) {
    return UseableWindowedGrayImage::setColorCellsAvailable(n, table);
}
bool ReadableWindowed8BitGrayImage::getColorCellValues(unsigned int n, Uint16*& red, Uint16*& green, Uint16*& blue) {
    return UseableWindowedGrayImage::getColorCellValues(n, red, green, blue);
}
unsigned char* ReadableWindowed8BitGrayImage::getWindowsPalette(Int16& nColours) {
    return UseableWindowedGrayImage::getWindowsPalette(nColours);
}
Uint16 ReadableWindowed8BitGrayImage::mapPixel(Uint16 value) {
    return UseableWindowedGrayImage::operator[](Uint16(value & 0xFF));
}

ReadableWindowed16BitGrayImage::ReadableWindowed16BitGrayImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f,
                                                               Uint16 ba, Uint16 bs, Uint16 hb,
                                                               Uint16 pixelrepresentation, bool inv)
    : Readable16BitSinglePlaneImage(s, c, r, f, ba, bs, hb, pixelrepresentation != 0),
      UseableWindowedGrayImage(inv, bs, pixelrepresentation != 0), inverted(inv),
      declaredsigned(pixelrepresentation != 0) {}

bool ReadableWindowed16BitGrayImage::setWindowFromRange(Uint16 minval, Uint16 maxval) {
    if (!bitsstored || bitsstored > 16) return false;
    const Uint32 maxgray = (Uint32(1) << bitsstored) - 1;
    if (minval > maxval || maxval > maxgray) return false;
    // The window runs over grey levels, which inversion mirrors.
    if (inverted) return setWindowRange(Uint16(maxgray - maxval), Uint16(maxgray - minval));
    return setWindowRange(minval, maxval);
}

bool ReadableWindowed16BitGrayImage::getColorCellsWanted(unsigned int& nwanted, unsigned int& nminimum) {
    return UseableWindowedGrayImage::getColorCellsWanted(nwanted, nminimum);
}

bool ReadableWindowed16BitGrayImage::setColorCellsAvailable(unsigned int n, Uint32* table) {
    if (!UseableWindowedGrayImage::setColorCellsAvailable(n, table)) return false;
    // JPEG frames are 8-bit samples over the whole grey range (ReadJPEG).
    if (JPEG_RES != 0) return true;
    Uint16 minval = 0, maxval = 0;
    if (!getImageStatistics(1, minval, maxval)) return false;
    if (!setSign(bitsstored, issigned)) return false;
    return setWindowFromRange(minval, maxval);
}

bool ReadableWindowed16BitGrayImage::getColorCellValues(unsigned int n, Uint16*& red, Uint16*& green,
                                                        Uint16*& blue) {
    return UseableWindowedGrayImage::getColorCellValues(n, red, green, blue);
}

bool ReadableWindowed16BitGrayImage::setWindowLevelWidth(Uint16 level, Uint16 width) {
    return UseableWindowedGrayImage::setWindowLevelWidth(level, width);
}

bool ReadableWindowed16BitGrayImage::getWindowLevelWidth(Uint16& level, Uint16& width) {
    return UseableWindowedGrayImage::getWindowLevelWidth(level, width);
}

Uint16 ReadableWindowed16BitGrayImage::mapPixel(Uint16 value) { return UseableWindowedGrayImage::operator[](value); }

Uint32 ReadableWindowed16BitGrayImage::ReadJPEG(unsigned char* out_buffer, Uint32 stride) {
    if (JPEG_RES == 0) return 0;
    // JPEG samples span the whole grey range of their bits; the statistics
    // of the compressed bytes (when taken) say nothing.
    issigned = declaredsigned;
    if (bitsstored >= 1 && bitsstored <= 16) {
        setSign(bitsstored, issigned);
        setWindowRange(0, Uint16((Uint32(1) << bitsstored) - 1));
    }
    if (!buildCellTable()) {
        bCancel = 1;
        bFailed = true;
        return 1;
    }
    return ReadableSinglePlaneImage::ReadJPEG(out_buffer, stride);
}

// ---- palette colour -------------------------------------------------------------------------

Readable8BitIndexedColorImage::Readable8BitIndexedColorImage(SupplySource* s, Uint16 c, Uint16 r, Uint16 f,
                                                             Uint16 ba, Uint16 bs, Uint16 hb, DicomLUT* red,
                                                             DicomLUT* green, DicomLUT* blue)
    : Readable8BitSinglePlaneImage(s, c, r, f, ba, bs, hb, false), UseableIndexedColorImage(red, green, blue),
      red16(nullptr), green16(nullptr), blue16(nullptr), redlut(red), greenlut(green), bluelut(blue) {}

Readable8BitIndexedColorImage::~Readable8BitIndexedColorImage() {
    delete[] red16;
    delete[] green16;
    delete[] blue16;
}

bool Readable8BitIndexedColorImage::eightBitTables() const {
    return redlut && greenlut && bluelut && redlut->getBits() == 8 && greenlut->getBits() == 8 &&
           bluelut->getBits() == 8;
}

bool Readable8BitIndexedColorImage::getColorCellsWanted(unsigned int& nwanted, unsigned int& nminimum) {
    return UseableIndexedColorImage::getColorCellsWanted(nwanted, nminimum);
}

bool Readable8BitIndexedColorImage::setColorCellsAvailable(unsigned int n, Uint32* table) {
    return UseableIndexedColorImage::setColorCellsAvailable(n, table);
}

bool Readable8BitIndexedColorImage::getColorCellValues(unsigned int n, Uint16*& red, Uint16*& green,
                                                       Uint16*& blue) {
    Uint16 *r = nullptr, *g = nullptr, *b = nullptr;
    if (!UseableIndexedColorImage::getColorCellValues(n, r, g, b)) return false;
    if (!eightBitTables()) {
        red = r;
        green = g;
        blue = b;
        return true;
    }
    delete[] red16;
    delete[] green16;
    delete[] blue16;
    red16 = new Uint16[n ? n : 1];
    green16 = new Uint16[n ? n : 1];
    blue16 = new Uint16[n ? n : 1];
    for (unsigned int i = 0; i < n; ++i) {
        red16[i] = Uint16((r[i] & 0xFF) * 257);
        green16[i] = Uint16((g[i] & 0xFF) * 257);
        blue16[i] = Uint16((b[i] & 0xFF) * 257);
    }
    red = red16;
    green = green16;
    blue = blue16;
    return true;
}

unsigned char* Readable8BitIndexedColorImage::getWindowsPalette(Int16& nColours) {
    if (!redlut || !greenlut || !bluelut) {
        nColours = 0;
        return nullptr;
    }
    const Uint32 length = redlut->getLength();
    if (length != 256 || greenlut->getLength() != 256 || bluelut->getLength() != 256) {
        nColours = Int16(length > 32767 ? 32767 : length);
        return nullptr;
    }
    const bool eight = eightBitTables();
    unsigned char* entries = new unsigned char[1024];
    for (Uint32 i = 0; i < 256; ++i) {
        const Uint16 rv = (*redlut)[i], gv = (*greenlut)[i], bv = (*bluelut)[i];
        entries[4 * i] = static_cast<unsigned char>(eight ? rv : rv >> 8);
        entries[4 * i + 1] = static_cast<unsigned char>(eight ? gv : gv >> 8);
        entries[4 * i + 2] = static_cast<unsigned char>(eight ? bv : bv >> 8);
        entries[4 * i + 3] = 0;
    }
    nColours = 256;
    return entries;
}

Uint16 Readable8BitIndexedColorImage::mapPixel(Uint16 value) {
    return UseableIndexedColorImage::operator[](Uint16(value & 0xFF));
}

// ---- true colour ----------------------------------------------------------------------------

bool ReadableInterleaved24BitRGBImage::getColorCellsWanted(unsigned int& nwanted, unsigned int& nminimum) {
    return UseableTrueColorImage::getColorCellsWanted(nwanted, nminimum);
}
bool ReadableInterleaved24BitRGBImage::setColorCellsAvailable(unsigned int n, Uint32* table) {
    return UseableTrueColorImage::setColorCellsAvailable(n, table);
}
bool ReadableInterleaved24BitRGBImage::getColorCellValues(unsigned int n, Uint16*& red, Uint16*& green,
                                                          Uint16*& blue) {
    return UseableTrueColorImage::getColorCellValues(n, red, green, blue);
}
Uint16 ReadableInterleaved24BitRGBImage::mapPixel(const Uint16 r, const Uint16 g, const Uint16 b) {
    return UseableTrueColorImage::mapPixel(r, g, b);
}
