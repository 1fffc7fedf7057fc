// Helpers of the JPEG tests: pictures, global blocks, decoding through the
// memory source, and the djpeg oracle.
#ifndef JPEG_TEST_JPEG_H
#define JPEG_TEST_JPEG_H

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/tools.h"
#include <vector>

#include "jpeg/jpegglue.h"
#include "jpeg/memaccess.h"
#include "platform/win32.h"

namespace qxjpegtest {

using Bytes = std::vector<unsigned char>;

// A picture as tight rows, top first; three-sample pixels B,G,R.
struct Picture {
    unsigned width = 0, height = 0, samples = 1;
    Bytes pixels;
    unsigned char at(unsigned x, unsigned y, unsigned s) const { return pixels[(size_t(y) * width + x) * samples + s]; }
};

// A smooth picture (gradients and a soft blob) that JPEG keeps well; seed
// varies it.
inline Picture smoothPicture(unsigned w, unsigned h, unsigned samples, unsigned seed = 0) {
    Picture p{w, h, samples, Bytes(size_t(w) * h * samples)};
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            for (unsigned s = 0; s < samples; ++s) {
                int dx = int(x) - int(w / 2), dy = int(y) - int(h / 2);
                int v = int((x * (60 + 40 * s) / (w ? w : 1)) + (y * (90 - 30 * s) / (h ? h : 1)) + seed * 13) +
                        100 * (dx * dx + dy * dy < int(w * h / 16));
                p.pixels[(size_t(y) * w + x) * samples + s] = static_cast<unsigned char>(v % 256);
            }
    return p;
}

// Noise, which JPEG cannot shrink much.
inline Picture noisePicture(unsigned w, unsigned h, unsigned samples, unsigned seed) {
    Picture p{w, h, samples, Bytes(size_t(w) * h * samples)};
    uint32_t r = seed * 2654435761u + 1;
    for (auto& b : p.pixels) {
        r = r * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(r >> 24);
    }
    return p;
}

// The largest difference of two pictures of the same shape, 256 when the
// shapes differ.
inline int maxDifference(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height || a.samples != b.samples) return 256;
    int m = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) m = std::max(m, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return m;
}

// The mean absolute difference of two pictures of the same shape.
inline double meanDifference(const Picture& a, const Picture& b) {
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return a.pixels.empty() ? 0 : sum / double(a.pixels.size());
}

// A movable global block holding bytes, locked; null for no bytes asked.
struct LockedBlock {
    HGLOBAL handle = 0;
    unsigned char* p = nullptr;
    explicit LockedBlock(const Bytes& bytes, size_t size = 0) {
        size_t n = std::max(size, bytes.size());
        handle = GlobalAlloc(GHND, DWORD(n));
        p = static_cast<unsigned char*>(GlobalLock(handle));
        if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    }
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;
    // Frees the block from wherever a stream over it moved it.
    void release(unsigned char* current) {
        HGLOBAL h = current ? GlobalHandle(current) : handle;  // an empty block locks to null
        GlobalUnlock(h);
        GlobalFree(h);
        handle = 0;
    }
    ~LockedBlock() {
        if (handle) release(p);
    }
};

// Compresses one picture through the destination that attach(cinfo) gives
// the compressor, rows in the given colour space (grey or B,G,R by the
// picture's samples when JCS_UNKNOWN); false on a fatal library error, its
// message code in *code.
template <class Attach>
bool compressThrough(const Picture& pic, int quality, Attach attach, J_COLOR_SPACE space = JCS_UNKNOWN,
                     int* code = nullptr) {
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    qxjpeg::my_error_mgr jerr;
    cinfo.err = qxjpeg::jpeg_std_error(&jerr);
    if (setjmp(jerr.jump)) {
        if (code) *code = jerr.pub.msg_code;
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    attach(&cinfo);
    cinfo.image_width = pic.width;
    cinfo.image_height = pic.height;
    qxjpeg::setBGRInput(&cinfo, int(pic.samples));
    if (space != JCS_UNKNOWN) cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&pic.pixels[size_t(cinfo.next_scanline) * pic.width * pic.samples]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// Compresses one picture through the memory destination; empty on a fatal
// library error.
inline Bytes compress(const Picture& pic, int quality = 90, J_COLOR_SPACE space = JCS_UNKNOWN) {
    LockedBlock block({}, 1);
    TMemAccess mem(block.p, 1);
    bool ok = compressThrough(pic, quality, [&](j_compress_ptr c) { qxjpeg::jpeg_stdio_dest(c, nullptr, &mem); },
                              space);
    block.p = mem.getbuffer();
    return ok ? Bytes(block.p, block.p + mem.byteswrote()) : Bytes();
}

// The message codes of the warnings of the latest decode().
inline std::vector<int>& warningCodes() {
    static std::vector<int> codes;
    return codes;
}

inline void recordWarning(j_common_ptr cinfo, int level) {
    static void (*const counting)(j_common_ptr, int) = [] {
        qxjpeg::my_error_mgr e;
        return qxjpeg::jpeg_std_error(&e)->emit_message;
    }();
    if (level < 0) warningCodes().push_back(cinfo->err->msg_code);
    counting(cinfo, level);
}

// What one decoding run over a memory stream gave.
struct Decoded {
    std::vector<Picture> frames;
    bool fatal = false;       // the run ended by a fatal library error
    int code = 0;             // its message code
    long warnings = 0;        // warnings counted by the error manager
    int lastWarning = 0;      // the message code of the last one
    bool noImageFound = false;  // a header read reported that no image follows
    bool refused = false;       // an image that cannot be delivered as rows
    int components = 0;         // of the last image header read
    long ended = 0;             // times the source ran out of data
};

// Decodes up to maxFrames images with one decompressor over the source that
// attach(cinfo) gives it. With stepFirst, the next-SOI step runs before every
// header read; otherwise it runs once after a header read that found no
// image, as the frame reader does.
template <class Attach>
Decoded decodeThrough(Attach attach, int maxFrames = 1, bool stepFirst = false) {
    Decoded d;
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    qxjpeg::my_error_mgr jerr;
    cinfo.err = qxjpeg::jpeg_std_error(&jerr);
    jerr.pub.emit_message = recordWarning;
    warningCodes().clear();
    // Warnings are reset by every header read: they are summed here. Nothing
    // with a destructor lives below the recovery point.
    volatile long carried = 0;
    volatile bool inFrame = false;
    if (setjmp(jerr.jump)) {
        if (inFrame) d.frames.pop_back();
        d.fatal = true;
        d.code = jerr.pub.msg_code;
        d.warnings = carried + jerr.pub.num_warnings;
        jpeg_destroy_decompress(&cinfo);
        return d;
    }
    jpeg_create_decompress(&cinfo);
    attach(&cinfo);
    bool stepped = false;
    while (int(d.frames.size()) < maxFrames) {
        if (stepFirst && !qxjpeg::jpeg_goto_header(&cinfo)) break;
        carried = carried + jerr.pub.num_warnings;
        int r = jpeg_read_header(&cinfo, FALSE);
        if (r != JPEG_HEADER_OK) {
            d.noImageFound = true;
            if (stepped || stepFirst) break;
            qxjpeg::jpeg_goto_header(&cinfo);
            stepped = true;
            continue;
        }
        d.components = cinfo.num_components;
        if (qxjpeg::setBGROutput(&cinfo) == 0) {
            d.refused = true;
            break;
        }
        jpeg_start_decompress(&cinfo);
        d.frames.emplace_back();
        inFrame = true;
        Picture& p = d.frames.back();
        p.width = cinfo.output_width;
        p.height = cinfo.output_height;
        p.samples = unsigned(cinfo.output_components);
        p.pixels.resize(size_t(p.width) * p.height * p.samples);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = &p.pixels[size_t(cinfo.output_scanline) * p.width * p.samples];
            if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
        }
        jpeg_finish_decompress(&cinfo);
        inFrame = false;
        stepped = false;
    }
    d.warnings = carried + jerr.pub.num_warnings;
    d.lastWarning = jerr.pub.msg_code;
    d.ended = qxjpeg::jpeg_source_ended(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return d;
}

inline Decoded decode(const Bytes& bytes, int maxFrames = 1, bool stepFirst = false) {
    LockedBlock block(bytes, 1);
    TMemAccess mem(block.p, Int32(bytes.size()));
    return decodeThrough([&](j_decompress_ptr c) { qxjpeg::jpeg_stdio_src(c, nullptr, &mem); }, maxFrames,
                         stepFirst);
}

// ---- the djpeg oracle ----------------------------------------------------------------------

using qxtest::haveTool;
using qxtest::runTool;

inline bool writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

inline Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A binary PGM or PPM as a picture (PPM turned into B,G,R); empty on failure.
inline Picture readPnm(const std::string& path) {
    Bytes b = readFile(path);
    Picture p;
    if (b.size() < 2 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) return p;
    unsigned samples = b[1] == '6' ? 3 : 1;
    size_t i = 2;
    unsigned v[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        while (i < b.size() && (b[i] == ' ' || b[i] == '\n' || b[i] == '\r' || b[i] == '\t')) ++i;
        while (i < b.size() && b[i] >= '0' && b[i] <= '9') v[k] = v[k] * 10 + (b[i++] - '0');
    }
    ++i;  // the single whitespace before the samples
    size_t n = size_t(v[0]) * v[1] * samples;
    if (v[2] != 255 || b.size() < i + n) return p;
    p = Picture{v[0], v[1], samples, Bytes(b.begin() + long(i), b.begin() + long(i + n))};
    if (samples == 3)
        for (size_t k = 0; k < p.pixels.size(); k += 3) std::swap(p.pixels[k], p.pixels[k + 2]);
    return p;
}

// djpeg's decoding of one JPEG stream.
inline Picture djpeg(const Bytes& jpeg, const std::string& dir) {
    writeFile(dir + "/in.jpg", jpeg);
    std::remove((dir + "/out.pnm").c_str());
    runTool("djpeg -pnm -outfile " + dir + "/out.pnm " + dir + "/in.jpg");
    return readPnm(dir + "/out.pnm");
}

}  // namespace qxjpegtest

#endif  // JPEG_TEST_JPEG_H
