// Memory source and destination and error managers for libjpeg, the
// step to the next JPEG stream of several stored back to back, and the B,G,R
// order of colour rows (the order of DIB pixels).
#ifndef JPEG_JPEGGLUE_H
#define JPEG_JPEGGLUE_H

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <istream>
#include <ostream>

#include <jpeglib.h>

#include "jpeg/memaccess.h"

namespace qxjpeg {

// libjpeg's error manager followed by the box switch and the recovery point
// of the job in progress. A fatal library error jumps back to `jump`: the
// operation that runs a job sets it with setjmp before its first library
// call, and on the jump destroys the JPEG object, frees what it allocated for
// the job and reports failure. Objects with destructors must not live in the
// frames that the jump leaves.
struct my_error_mgr {
    jpeg_error_mgr pub;
    int showerror;  // 1 shows every reported message in a box
    std::jmp_buf jump;
};

// Installs our error methods in err (fatal errors jump back to
// err->jump, warnings are counted, messages become boxes only when showerror
// is 1), clears the counts and showerror; returns &err->pub. No message
// table is installed: messages are texts of the string table of the module
// "WUTHEB52.DLL", by message code.
jpeg_error_mgr* jpeg_std_error(my_error_mgr* err);

// Source and destination over a file stream when one is given, else over the
// memory stream; both move data in 4096-byte pieces. The source manager is
// made once per decompressor and reused by later calls, so one decompressor
// can read several JPEG streams in a row; a header read after an image passes
// over bytes before the next start-of-image. Running out of data in mid-image
// gives an end-of-image (with a warning); a header read that finds no byte at
// all is the fatal error for empty input. A destination write that stores
// less than asked is the fatal error for a failed write.
void jpeg_stdio_src(j_decompress_ptr cinfo, std::istream* infile, TMemAccess* membuf);
void jpeg_stdio_dest(j_compress_ptr cinfo, std::ostream* outfile, TMemAccess* membuf);

// Moves the source of cinfo (one of jpeg_stdio_src, between images) to the
// next start-of-image or end-of-image marker, with the warning for extraneous
// data when bytes were passed over. The next jpeg_read_header then begins a
// new image, or, at an end-of-image, reports that no image follows
// (JPEG_HEADER_TABLES_ONLY). FALSE when the source has no such step.
boolean jpeg_goto_header(j_decompress_ptr cinfo);

// How often the source of cinfo (one of jpeg_stdio_src) ran out of data and
// made up an end-of-image since it was set up: a frame during which the
// count grows has lost its end.
long jpeg_source_ended(j_decompress_ptr cinfo);

// Before jpeg_set_defaults: the compressor takes rows of one grey sample, or
// of three samples in B,G,R order.
void setBGRInput(j_compress_ptr cinfo, int samples);
// After jpeg_read_header: three-component images are delivered as B,G,R rows.
// The bits per output pixel: 24 for colour, 8 for grey, 0 for images that
// cannot be delivered so (four components), which the caller refuses.
int setBGROutput(j_decompress_ptr cinfo);

}  // namespace qxjpeg

#endif  // JPEG_JPEGGLUE_H
