// Encapsulation of frames into pixel data fragments with their offset table.
#include "dicom/attributes/encapsulate.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <vector>

#include "jpeg/jpegglue.h"
#include "jpeg/memaccess.h"
#include "jpeg/smoothing.h"
#include "platform/win32.h"

namespace {

const Uint32 blockStep = 32768;
const unsigned int fragmentSize = 32768;
const Uint32 itemHeaderSize = 8;

}  // namespace

// The compressor of the frame-by-frame form, kept between the frames.
struct JpegFrameJob {
    jpeg_compress_struct cinfo;
    qxjpeg::my_error_mgr jerr;
    bool created = false;
};

namespace {

void freeLockedBlock(unsigned char* p) {
    if (HGLOBAL h = p ? GlobalHandle(p) : 0) {
        GlobalUnlock(h);
        GlobalFree(h);
    }
}

// Sets up a compressor made with jpeg_create_compress for frames of these
// dimensions, writing into mem. Called in the frame of the caller's setjmp.
void setupCompressor(jpeg_compress_struct* cinfo, TMemAccess* mem, unsigned rows, unsigned cols, int samples,
                     bool rgb, bool ycbcr, int smooth, int quality) {
    qxjpeg::jpeg_stdio_dest(cinfo, nullptr, mem);
    cinfo->image_width = cols;
    cinfo->image_height = rows;
    qxjpeg::setBGRInput(cinfo, samples);
    if (rgb && samples == 3) cinfo->in_color_space = JCS_RGB;
    if (ycbcr && samples == 3) cinfo->in_color_space = JCS_YCbCr;
    jpeg_set_defaults(cinfo);
    // Colour is stored as luminance and chrominance whatever the input:
    // Y,Cb,Cr input passes unconverted.
    if (samples == 3) jpeg_set_colorspace(cinfo, JCS_YCbCr);
    jpeg_set_quality(cinfo, quality, TRUE);
    cinfo->write_JFIF_header = TRUE;
    cinfo->write_Adobe_marker = FALSE;
    cinfo->smoothing_factor = std::clamp(smooth, 0, 100);
}

// Gives count rows, each step bytes after the one before, to a compressor
// that has started; false when it took fewer. Called in the frame of the
// caller's setjmp.
bool compressRows(jpeg_compress_struct* cinfo, const unsigned char* first, unsigned count, size_t step) {
    JSAMPROW band[16];
    while (count != 0) {
        const unsigned n = count < 16 ? count : 16;
        for (unsigned k = 0; k < n; ++k) band[k] = const_cast<JSAMPROW>(first + size_t(k) * step);
        if (jpeg_write_scanlines(cinfo, band, n) != n) return false;
        first += size_t(n) * step;
        count -= n;
    }
    return true;
}

// Compresses one frame of rows of the given stride as one JPEG stream; the
// end of the stream in mem. Called in the frame of the caller's setjmp.
Uint32 compressFrame(jpeg_compress_struct* cinfo, TMemAccess* mem, const unsigned char* frameStart, size_t stride) {
    jpeg_start_compress(cinfo, TRUE);
    qxjpeg::useRowSmoothing(cinfo);
    compressRows(cinfo, frameStart, cinfo->image_height, stride);
    jpeg_finish_compress(cinfo);
    return Uint32(mem->tellp());
}

// Compresses every frame through one compressor into mem, the streams back
// to back, and notes where each ends in ends[frames]; false on a fatal
// library error. Only plain data live here, since a fatal error jumps back
// into this frame.
bool compressFrames(TMemAccess* mem, const unsigned char* data, unsigned rows, unsigned cols, unsigned frames,
                    int samples, bool rgb, bool ycbcr, size_t stride, int smooth, int quality, Uint32* ends) {
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    qxjpeg::my_error_mgr jerr;
    cinfo.err = qxjpeg::jpeg_std_error(&jerr);
    jerr.pub.trace_level = 0;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    setupCompressor(&cinfo, mem, rows, cols, samples, rgb, ycbcr, smooth, quality);
    const unsigned char* in = data;
    for (unsigned f = 0; f < frames; ++f) {
        ends[f] = compressFrame(&cinfo, mem, in, stride);
        in += size_t(rows) * stride;
    }
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

EncapsulatePixelData::EncapsulatePixelData(unsigned char* dada, Int16 rows, Int16 cols, Int16 frames, Int16 bpp,
                                           Int16 smooth, Int16 quality, bool rgb)
    : capsule(nullptr),
      ppos(nullptr),
      lend(0),
      lblocksize(0),
      lpos(0),
      m_rows(rows),
      m_cols(cols),
      m_frames(frames),
      m_samples(0),
      m_bpp(bpp),
      m_smooth(smooth),
      m_quality(quality),
      m_rgb(rgb),
      m_ycbcr(false),
      m_datalen(0),
      m_jpegsize(0),
      m_jpegbuf(nullptr),
      m_dada(dada),
      maxlength(fragmentSize),
      length(0),
      failed(false),
      job(nullptr),
      jpegmem(nullptr),
      frameends(nullptr),
      framesadded(0),
      rowsadded(0),
      m_out(nullptr) {
    QX_ASSERT(bpp == 8 || bpp == 24);
    uint64_t stride = (uint64_t(Uint16(cols)) * Uint16(bpp) + 31) / 32 * 4;
    uint64_t datalen = uint64_t(Uint16(frames)) * Uint16(rows) * stride;
    if (datalen > UINT32_MAX) {
        failed = true;
    } else {
        m_datalen = Uint32(datalen);
    }
    if (HGLOBAL h = GlobalAlloc(GHND, blockStep)) {
        capsule = static_cast<unsigned char*>(GlobalLock(h));
        if (!capsule) GlobalFree(h);
    }
    if (capsule) {
        ppos = capsule;
        lblocksize = blockStep;
    } else {
        failed = true;
    }
}

EncapsulatePixelData::EncapsulatePixelData(Int16 rows, Int16 cols, Int16 frames, Int16 bpp, Int16 smooth,
                                           Int16 quality, bool rgb)
    : EncapsulatePixelData(nullptr, rows, cols, frames, bpp, smooth, quality, rgb) {
    QX_ASSERT(smooth != 0);
    if (failed) return;
    // The compressed streams grow from one zero byte, as in write().
    HGLOBAL h = GlobalAlloc(GHND, 1);
    auto* block = h ? static_cast<unsigned char*>(GlobalLock(h)) : nullptr;
    if (!block) {
        if (h) GlobalFree(h);
        failed = true;
        return;
    }
    jpegmem = new (std::nothrow) TMemAccess(block, 1);
    job = new (std::nothrow) JpegFrameJob();
    frameends = new (std::nothrow) Uint32[Uint16(frames) ? Uint16(frames) : 1];
    if (!jpegmem || !job || !frameends) failed = true;
}

EncapsulatePixelData::~EncapsulatePixelData() {
    if (job && job->created) jpeg_destroy_compress(&job->cinfo);
    delete job;
    if (jpegmem) freeLockedBlock(jpegmem->getbuffer());
    delete jpegmem;
    delete[] frameends;
}

// Makes the compressor at the first frame. Called in the frame of the
// caller's setjmp.
void EncapsulatePixelData::startJob() {
    if (job->created) return;
    std::memset(&job->cinfo, 0, sizeof job->cinfo);
    job->cinfo.err = qxjpeg::jpeg_std_error(&job->jerr);
    job->jerr.pub.trace_level = 0;
    jpeg_create_compress(&job->cinfo);
    job->created = true;
    setupCompressor(&job->cinfo, jpegmem, Uint16(m_rows), Uint16(m_cols), m_bpp == 8 ? 1 : 3, m_rgb, m_ycbcr,
                    m_smooth, m_quality);
}

bool EncapsulatePixelData::addFrame(const unsigned char* frame) {
    if (failed || !job || !frame || framesadded >= Uint16(m_frames) || rowsadded != 0) {
        failed = true;
        return false;
    }
    const size_t stride = (size_t(Uint16(m_cols)) * Uint16(m_bpp) + 31) / 32 * 4;
    // A fatal library error comes back here; only plain data live in this frame.
    if (setjmp(job->jerr.jump)) {
        jpeg_destroy_compress(&job->cinfo);
        job->created = false;
        failed = true;
        return false;
    }
    startJob();
    frameends[framesadded] = compressFrame(&job->cinfo, jpegmem, frame, stride);
    ++framesadded;
    return true;
}

bool EncapsulatePixelData::addRows(const unsigned char* first, unsigned count, size_t step) {
    const Uint32 rows = Uint16(m_rows);
    if (failed || !job || !first || framesadded >= Uint16(m_frames) || count > rows - rowsadded) {
        failed = true;
        return false;
    }
    // A fatal library error comes back here; only plain data live in this frame.
    if (setjmp(job->jerr.jump)) {
        jpeg_destroy_compress(&job->cinfo);
        job->created = false;
        failed = true;
        return false;
    }
    if (count == 0) return true;
    startJob();
    jpeg_compress_struct* cinfo = &job->cinfo;
    if (rowsadded == 0) {
        jpeg_start_compress(cinfo, TRUE);
        qxjpeg::useRowSmoothing(cinfo);
    }
    if (!compressRows(cinfo, first, count, step)) {
        failed = true;
        return false;
    }
    rowsadded += count;
    if (rowsadded == rows) {
        jpeg_finish_compress(cinfo);
        frameends[framesadded] = Uint32(jpegmem->tellp());
        ++framesadded;
        rowsadded = 0;
    }
    return true;
}

Uint32 EncapsulatePixelData::finishTo(std::ostream& out) {
    if (failed || !job || framesadded != Uint16(m_frames)) return 0;
    m_out = &out;
    const Uint32 n = finish();
    m_out = nullptr;
    return n;
}

Uint32 EncapsulatePixelData::finish() {
    if (failed || !job || framesadded != Uint16(m_frames)) return 0;
    if (job->created) jpeg_destroy_compress(&job->cinfo);
    job->created = false;
    // As in write_jpeg: the byte the streams grew from belongs to no frame.
    jpegmem->seekg(0, 1);
    m_jpegsize = Uint32(jpegmem->tellp());
    m_jpegbuf = jpegmem->getbuffer();
    const Uint32 result = write_data(m_jpegbuf, m_jpegsize, frameends, framesadded);
    freeLockedBlock(jpegmem->getbuffer());
    delete jpegmem;
    jpegmem = nullptr;
    m_jpegbuf = nullptr;
    return result;
}

Uint32 EncapsulatePixelData::write() {
    QX_ASSERT(m_dada || m_datalen == 0 || failed);
    if (failed) return 0;
    if (m_smooth == 0) {
        // Raw frames of equal size; no data make no frame.
        const Uint32 nframes = m_datalen ? Uint16(m_frames) : 0;
        std::vector<Uint32> ends;
        try {
            ends.resize(nframes);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        for (Uint32 f = 0; f < nframes; ++f) ends[f] = m_datalen / nframes * (f + 1);
        return write_data(m_dada, m_datalen, ends.data(), nframes);
    }
    Int16 samples = m_bpp == 8 ? 1 : 3;
    return write_jpeg(m_dada, m_rows, m_cols, m_frames, samples, m_bpp, m_smooth, m_quality);
}

bool EncapsulatePixelData::extend(unsigned int n) {
    if (failed) return false;
    if (uint64_t(lpos) + n <= lblocksize) return true;
    uint64_t grown = uint64_t(lblocksize) + std::max<uint64_t>({blockStep, lblocksize - lpos, n});
    HGLOBAL h = grown <= UINT32_MAX ? GlobalHandle(capsule) : 0;
    if (!h) {
        failed = true;
        return false;
    }
    GlobalUnlock(h);
    HGLOBAL moved = GlobalReAlloc(h, DWORD(grown), GMEM_MOVEABLE | GMEM_ZEROINIT);
    capsule = static_cast<unsigned char*>(GlobalLock(moved ? moved : h));
    QX_ASSERT(capsule);
    ppos = capsule + lpos;
    if (!moved) {
        failed = true;
        return false;
    }
    lblocksize = Uint32(grown);
    lend += n;
    return true;
}

void EncapsulatePixelData::SpecialMemCopy(unsigned char* dst, const unsigned char* src, unsigned int n) {
    if (n) std::memcpy(dst, src, n);
}

void EncapsulatePixelData::write(const unsigned char* data, unsigned int n) {
    if (m_out) {
        if (n) m_out->write(reinterpret_cast<const char*>(data), std::streamsize(n));
        lpos += n;
        return;
    }
    if (!extend(n)) return;
    SpecialMemCopy(ppos, data, n);
    lpos += n;
    ppos = capsule + lpos;
}

void EncapsulatePixelData::write16(Uint16 v) {
    unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    write(b, 2);
}

void EncapsulatePixelData::write32(Uint32 v) {
    write16(Uint16(v));
    write16(Uint16(v >> 16));
}

Uint32 EncapsulatePixelData::write_data(const unsigned char* data, Uint32 datalen, const Uint32* frameends,
                                        Uint32 nframes) {
    length = datalen;
    // Each frame begins a fragment; the last fragment of a frame is evened
    // with a zero byte (behind a JPEG stream's end-of-image, where decoders
    // pass over it).
    auto fragmentsOf = [](Uint32 n) { return (uint64_t(n) + fragmentSize - 1) / fragmentSize; };
    uint64_t items = 0;  // bytes from the first fragment's item tag to the delimiter
    Uint32 begin = 0;
    for (Uint32 f = 0; f < nframes; ++f) {
        if (frameends[f] < begin || frameends[f] > datalen) return 0;
        const Uint32 n = frameends[f] - begin;
        items += itemHeaderSize * fragmentsOf(n) + n + n % 2;
        begin = frameends[f];
    }
    uint64_t total = itemHeaderSize + 4 * uint64_t(nframes) + items + itemHeaderSize;
    if (total > UINT32_MAX) return 0;
    // One growth to the whole size instead of one per 32768-byte step.
    if (!m_out && total > lblocksize && !extend(Uint32(total - lpos))) return 0;

    write16(0xFFFE);  // basic offset table item
    write16(0xE000);
    write32(Uint32(4 * nframes));
    Uint32 offset = 0;
    begin = 0;
    for (Uint32 f = 0; f < nframes; ++f) {
        write32(offset);
        const Uint32 n = frameends[f] - begin;
        offset += Uint32(itemHeaderSize * fragmentsOf(n) + n + n % 2);
        begin = frameends[f];
    }
    begin = 0;
    for (Uint32 f = 0; f < nframes; ++f) {
        const Uint32 end = frameends[f];
        for (Uint32 at = begin; at < end; at += fragmentSize) {
            const unsigned int n = std::min<Uint32>(fragmentSize, end - at);
            const bool pad = at + n == end && n % 2;
            write16(0xFFFE);
            write16(0xE000);
            write32(n + pad);
            write(data + at, n);
            if (pad) {
                static const unsigned char zero = 0;
                write(&zero, 1);
            }
        }
        begin = end;
    }
    write16(0xFFFE);  // sequence delimitation item
    write16(0xE0DD);
    write32(0);
    return failed || (m_out && !m_out->good()) ? 0 : lpos;
}

Uint32 EncapsulatePixelData::write_jpeg(const unsigned char* data, Int16 rows, Int16 cols, Int16 frames,
                                        Int16 samples, Int16 bpp, Int16 smooth, Int16 quality) {
    HGLOBAL h = GlobalAlloc(GHND, 1);
    if (!h) return 0;
    auto* block = static_cast<unsigned char*>(GlobalLock(h));
    if (!block) {
        GlobalFree(h);
        return 0;
    }
    TMemAccess mem(block, 1);
    size_t stride = (size_t(Uint16(cols)) * Uint16(bpp) + 31) / 32 * 4;
    std::vector<Uint32> ends;
    bool ok = true;
    try {
        ends.resize(Uint16(frames));
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    ok = ok && compressFrames(&mem, data, Uint16(rows), Uint16(cols), Uint16(frames), samples, m_rgb, m_ycbcr, stride,
                              smooth, quality, ends.data());
    Uint32 result = 0;
    if (ok) {
        // The stream began as one zero byte that the compressed data grew
        // from: the logical end lies one byte behind the last end-of-image,
        // and that byte belongs to no frame.
        mem.seekg(0, 1);
        m_jpegsize = Uint32(mem.tellp());
        m_jpegbuf = mem.getbuffer();
        result = write_data(m_jpegbuf, m_jpegsize, ends.data(), Uint32(ends.size()));
    }
    freeLockedBlock(mem.getbuffer());
    m_jpegbuf = nullptr;
    return result;
}
