// Encapsulation of frames into pixel data fragments with their offset table.
#include "dicom/attributes/encapsulate.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>

#include "jpeg/jpegglue.h"
#include "jpeg/memaccess.h"
#include "platform/win32.h"

namespace {

const Uint32 blockStep = 32768;
const unsigned int fragmentSize = 32768;
const Uint32 itemHeaderSize = 8;

void freeLockedBlock(unsigned char* p) {
    if (HGLOBAL h = p ? GlobalHandle(p) : 0) {
        GlobalUnlock(h);
        GlobalFree(h);
    }
}

// Compresses every frame through one compressor into mem, the streams back
// to back; false on a fatal library error. Only plain data live here, since
// a fatal error jumps back into this frame.
bool compressFrames(TMemAccess* mem, const unsigned char* data, unsigned rows, unsigned cols, unsigned frames,
                    int samples, size_t stride, int smooth, int quality) {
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
    qxjpeg::jpeg_stdio_dest(&cinfo, nullptr, mem);
    cinfo.image_width = cols;
    cinfo.image_height = rows;
    qxjpeg::setBGRInput(&cinfo, samples);
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = TRUE;
    cinfo.write_Adobe_marker = FALSE;
    cinfo.smoothing_factor = std::clamp(smooth, 0, 100);
    const size_t pixelBytes = size_t(cols) * size_t(samples);
    const unsigned char* in = data;
    for (unsigned f = 0; f < frames; ++f) {
        jpeg_start_compress(&cinfo, TRUE);
        JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                    JDIMENSION(pixelBytes), 1);
        const unsigned char* frameStart = in;
        while (cinfo.next_scanline < cinfo.image_height) {
            std::memcpy(row[0], frameStart + size_t(cinfo.next_scanline) * stride, pixelBytes);
            if (jpeg_write_scanlines(&cinfo, row, 1) != 1) break;
        }
        jpeg_finish_compress(&cinfo);
        in += size_t(rows) * stride;
    }
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

EncapsulatePixelData::EncapsulatePixelData(unsigned char* dada, Int16 rows, Int16 cols, Int16 frames, Int16 bpp,
                                           Int16 smooth, Int16 quality)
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
      m_datalen(0),
      m_jpegsize(0),
      m_jpegbuf(nullptr),
      m_dada(dada),
      maxlength(fragmentSize),
      length(0),
      failed(false) {
    QX_ASSERT(bpp == 8 || bpp == 24);
    uint64_t stride = (uint64_t(Uint16(cols)) * Uint16(bpp) + 31) / 32 * 4;
    uint64_t datalen = uint64_t(Uint16(frames)) * Uint16(rows) * stride;
    if (datalen > UINT32_MAX) {
        failed = true;
    } else {
        m_datalen = Uint32(datalen);
    }
    QX_ASSERT(dada || m_datalen == 0 || failed);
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

Uint32 EncapsulatePixelData::write() {
    if (failed) return 0;
    if (m_smooth == 0) return write_data(m_dada, m_datalen);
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

Uint32 EncapsulatePixelData::write_data(const unsigned char* data, Uint32 datalen) {
    length = datalen;
    uint64_t fragments = (uint64_t(datalen) + fragmentSize - 1) / fragmentSize;
    // Items have even lengths: an odd last fragment gets a zero byte.
    const Uint32 pad = datalen % 2;
    uint64_t total = itemHeaderSize + 4 * fragments + itemHeaderSize * fragments + datalen + pad + itemHeaderSize;
    if (total > UINT32_MAX) return 0;
    // One growth to the whole size instead of one per 32768-byte step.
    if (total > lblocksize && !extend(Uint32(total - lpos))) return 0;

    write16(0xFFFE);  // basic offset table item
    write16(0xE000);
    write32(Uint32(4 * fragments));
    for (uint64_t i = 0; i < fragments; ++i) write32(Uint32(i * (itemHeaderSize + fragmentSize)));
    for (Uint32 at = 0; at < datalen; at += fragmentSize) {
        unsigned int n = std::min<Uint32>(fragmentSize, datalen - at);
        bool last = at + n == datalen;
        write16(0xFFFE);
        write16(0xE000);
        write32(n + (last ? pad : 0));
        write(data + at, n);
        if (last && pad) {
            static const unsigned char zero = 0;
            write(&zero, 1);
        }
    }
    write16(0xFFFE);  // sequence delimitation item
    write16(0xE0DD);
    write32(0);
    return failed ? 0 : lpos;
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
    bool ok = compressFrames(&mem, data, Uint16(rows), Uint16(cols), Uint16(frames), samples, stride, smooth,
                             quality);
    Uint32 result = 0;
    if (ok) {
        // The stream began as one zero byte that the compressed data grew
        // from, so the data end with that byte behind the last end-of-image.
        mem.seekg(0, 1);
        m_jpegsize = Uint32(mem.tellp());
        m_jpegbuf = mem.getbuffer();
        result = write_data(m_jpegbuf, m_jpegsize);
    }
    freeLockedBlock(mem.getbuffer());
    m_jpegbuf = nullptr;
    return result;
}
