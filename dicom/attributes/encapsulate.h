// The encapsulated form of pixel data: each frame JPEG-compressed (or its raw
// bytes) and cut into fragments of at most 32768 bytes, every frame beginning
// a fragment of its own and its last fragment evened with a zero byte when
// odd, behind a basic offset table with one offset per frame (counted from
// the first fragment's item tag), and followed by a sequence delimiter.
#ifndef DICOM_ATTRIBUTES_ENCAPSULATE_H
#define DICOM_ATTRIBUTES_ENCAPSULATE_H

#include <iosfwd>

#include "platform/qxbase.h"

class TMemAccess;
struct JpegFrameJob;

// The input holds `frames` frames back to back, each `rows` rows of the row
// stride of a DIB, ((cols x bpp + 31) / 32) x 4 bytes, top row first; a row
// begins with its cols x samples pixel bytes (three-sample pixels B,G,R, or
// R,G,B when so constructed, or Y,Cb,Cr when so set), the rest is padding.
// The caller provides at least frames x rows x stride bytes.
// Dimensions are taken as unsigned 16-bit numbers.
//
// Constructed, write() once, getbuffer(), destroyed. Or, for JPEG, frame by
// frame: constructed without data, addFrame() for each frame in order,
// finish() once (the same bytes as write() over the frames back to back),
// getbuffer(), destroyed. The output block is a
// movable, zero-filled global memory block that stays locked and belongs to
// the caller, who unlocks and frees it through GlobalHandle(getbuffer()).
class EncapsulatePixelData {
    unsigned char* capsule;  // start of the locked output block, or null
    unsigned char* ppos;     // capsule + lpos
    Uint32 lend;             // grows by each write that grew the block
    Uint32 lblocksize;       // size of the output block
    Uint32 lpos;             // bytes written so far
    Int16 m_rows, m_cols, m_frames;
    [[maybe_unused]] Int16 m_samples;  // unused: the samples follow from m_bpp
    Int16 m_bpp;      // 8 (one sample) or 24 (three samples)
    Int16 m_smooth;   // 0: the raw bytes; else JPEG with this smoothing factor
    Int16 m_quality;
    bool m_rgb;  // three-sample pixels R,G,B rather than B,G,R
    bool m_ycbcr;  // three-sample pixels Y,Cb,Cr, coded as they are
    Uint32 m_datalen;  // frames x rows x stride
    Uint32 m_jpegsize;
    unsigned char* m_jpegbuf;  // the compressed data while write() runs
    unsigned char* m_dada;     // the caller's frames, not owned
    [[maybe_unused]] unsigned int maxlength;  // 32768, the largest fragment
    unsigned int length;       // length of the data being encapsulated
    bool failed;               // an allocation failed or the data cannot be described
    JpegFrameJob* job;         // the compressor of the frame-by-frame form
    TMemAccess* jpegmem;       // its compressed streams
    Uint32* frameends;         // where each compressed frame ends
    Uint16 framesadded;
    Uint32 rowsadded;          // rows of the frame in hand given to addRows()
    std::ostream* m_out;       // where finishTo() writes the items, else null

    bool extend(unsigned int n);
    void write16(Uint16 v);
    void write32(Uint32 v);
    void write(const unsigned char* data, unsigned int n);
    static void SpecialMemCopy(unsigned char* dst, const unsigned char* src, unsigned int n);
    // Frame i of data ends at frameends[i] (the next begins there).
    Uint32 write_data(const unsigned char* data, Uint32 datalen, const Uint32* frameends, Uint32 nframes);
    Uint32 write_jpeg(const unsigned char* data, Int16 rows, Int16 cols, Int16 frames, Int16 samples, Int16 bpp,
                      Int16 smooth, Int16 quality);
    void startJob();

public:
    // bpp is 8 or 24; smooth 0 encapsulates the raw bytes; rgb: three-sample
    // pixels come R,G,B (native pixel data) instead of B,G,R (DIB rows).
    EncapsulatePixelData(unsigned char* dada, Int16 rows, Int16 cols, Int16 frames, Int16 bpp, Int16 smooth,
                         Int16 quality, bool rgb = false);
    // The frame-by-frame form; smooth must not be 0.
    EncapsulatePixelData(Int16 rows, Int16 cols, Int16 frames, Int16 bpp, Int16 smooth, Int16 quality,
                         bool rgb = false);
    EncapsulatePixelData(const EncapsulatePixelData&) = delete;
    EncapsulatePixelData& operator=(const EncapsulatePixelData&) = delete;
    ~EncapsulatePixelData();
    // Three-sample pixels are Y,Cb,Cr (full range) and are coded without a
    // colour conversion; the rgb order is then not looked at.
    void setYCbCrSamples(bool ycbcr) { m_ycbcr = ycbcr; }

    // The number of encapsulated bytes, or 0 when the encapsulation failed
    // (the caller then writes no pixel bytes).
    Uint32 write();
    // One frame of the layout above (rows x stride bytes), compressed at once;
    // the memory may be reused afterwards. False once anything has failed.
    bool addFrame(const unsigned char* frame);
    // The same frame row by row: addRows() with the rows of each frame in
    // order (count rows, each `step` bytes after the one before; only a row's
    // cols x samples pixel bytes are read, and the memory may be reused once
    // it returns). A frame is done with its last row. False once anything has
    // failed.
    bool addRows(const unsigned char* first, unsigned count, size_t step);
    // The number of encapsulated bytes, or 0 when the encapsulation failed or
    // not every frame was added.
    Uint32 finish();
    // finish() writing the items straight to out instead of into the output
    // block, which then holds nothing of them. The number of bytes written,
    // or 0 when nothing could be written (nothing was) or out failed.
    Uint32 finishTo(std::ostream& out);
    unsigned char* getbuffer() const { return capsule; }
};

#endif  // DICOM_ATTRIBUTES_ENCAPSULATE_H
