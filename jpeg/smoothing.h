// The compressor's input smoothing, done a row at a time over column sums
// rather than pixel by pixel. The samples it gives are exactly the
// library's own, so the compressed stream is the same byte for byte.
#ifndef JPEG_SMOOTHING_H
#define JPEG_SMOOTHING_H

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace qxjpeg {

// After jpeg_start_compress: takes over the smoothing step of cinfo when
// smoothing is on and every component is sampled either at full size or at
// half size both ways (the only layouts the library smooths). True when it
// did; otherwise, or where the library's module interface is not at hand,
// the library smooths as before.
bool useRowSmoothing(j_compress_ptr cinfo);

}  // namespace qxjpeg

#endif  // JPEG_SMOOTHING_H
