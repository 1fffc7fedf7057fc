// JPEG frames through the memory source over a global block, stepping from
// frame to frame as the frame reader does; the same input is also taken as
// encapsulated pixel data and its fragments, joined by the unencapsulation,
// are decoded so.
#include <csetjmp>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/unencapsulate.h"
#include "fuzz/fuzz_support.h"
#include "jpeg/jpegglue.h"
#include "jpeg/memaccess.h"

namespace {

// Larger frames are passed over: their decoding time says nothing new.
const unsigned long MaxPixels = 1u << 20;
const int MaxFrames = 4;
const std::size_t MaxJoined = 1u << 20;

unsigned char rowBuffer[3 * 65535];

// Nothing with a destructor lives in this frame: a fatal library error
// jumps back to the recovery point.
void decodeFrames(TMemAccess* mem) {
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    qxjpeg::my_error_mgr jerr;
    cinfo.err = qxjpeg::jpeg_std_error(&jerr);
    if (setjmp(jerr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    jpeg_create_decompress(&cinfo);
    qxjpeg::jpeg_stdio_src(&cinfo, nullptr, mem);
    bool stepped = false;
    for (int frame = 0; frame < MaxFrames;) {
        if (jpeg_read_header(&cinfo, FALSE) != JPEG_HEADER_OK) {
            if (stepped) break;
            qxjpeg::jpeg_goto_header(&cinfo);
            stepped = true;
            continue;
        }
        stepped = false;
        ++frame;
        if (qxjpeg::setBGROutput(&cinfo) == 0 ||
            (unsigned long)cinfo.image_width * cinfo.image_height > MaxPixels) {
            jpeg_abort_decompress(&cinfo);
            continue;
        }
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = rowBuffer;
            if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
        }
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
}

void decodeBlock(const uint8_t* data, std::size_t size) {
    HGLOBAL h = GlobalAlloc(GHND, DWORD(size ? size : 1));
    if (!h) return;
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    if (size) std::memcpy(p, data, size);
    {
        TMemAccess mem(p, Int32(size));
        decodeFrames(&mem);
        p = mem.getbuffer();
    }
    HGLOBAL current = p ? GlobalHandle(p) : h;
    GlobalUnlock(current);
    GlobalFree(current);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxfuzz::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decodeBlock(data, size);

    std::istringstream encapsulated(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<uint8_t> joined;
    {
        UnencapsulatePixelData source(encapsulated);
        while (source.good() && joined.size() < MaxJoined) {
            const unsigned int n = source.read();
            if (n == 0) break;
            const unsigned char* b = source.getBuffer();
            joined.insert(joined.end(), b, b + n);
        }
    }
    if (!joined.empty()) decodeBlock(joined.data(), joined.size());
    qxfuzz::drainStandardError();
    return 0;
}
