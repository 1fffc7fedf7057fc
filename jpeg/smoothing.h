// The compressor's input smoothing, done a row at a time over column sums
// rather than pixel by pixel. The samples it gives are exactly the
// library's own, so the compressed stream is the same byte for byte.
#ifndef JPEG_SMOOTHING_H
#define JPEG_SMOOTHING_H

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

// The step replaces the library's private downsampler, so it is built only
// against the headers it was written for: libjpeg-turbo 2.1 with the
// libjpeg 6b interface, 8-bit samples, 64-bit pointers, and the library's
// module interface (jpegint.h) at hand. Elsewhere the library smooths.
#if defined(__has_include)
#if __has_include(<jpegint.h>) && defined(LIBJPEG_TURBO_VERSION_NUMBER) && JPEG_LIB_VERSION == 62 && \
    BITS_IN_JSAMPLE == 8 && defined(__LP64__)
#if LIBJPEG_TURBO_VERSION_NUMBER >= 2001000 && LIBJPEG_TURBO_VERSION_NUMBER < 2002000
#define QX_ROW_SMOOTHING 1
#endif
#endif
#endif
#ifndef QX_ROW_SMOOTHING
#define QX_ROW_SMOOTHING 0
#endif

namespace qxjpeg {

// After jpeg_start_compress: takes over the smoothing step of cinfo when
// smoothing is on, every component is sampled either at full size or at
// half size both ways (the only layouts the library smooths), and the
// loaded library is the one the step was built for (the message table of
// its error manager: the libjpeg 6b version text, a copyright naming
// libjpeg-turbo, and the header's count of messages). True when it did;
// otherwise, or where the step is not built, the library smooths as before.
bool useRowSmoothing(j_compress_ptr cinfo);

}  // namespace qxjpeg

#endif  // JPEG_SMOOTHING_H
