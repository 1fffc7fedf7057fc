// The row smoothing against the library's own: the same stream byte for byte
// for every size, sampling layout and smoothing factor, including sizes that
// are no multiple of a block and pictures of one row or one column.
#include "jpeg/smoothing.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jpeg/jpegglue.h"
#include "jpeg/test_jpeg.h"

namespace {

using qxjpegtest::Bytes;
using qxjpegtest::Picture;

enum class Layout { Default, AllFull, WideHalf };

struct Compressed {
    Bytes stream;
    bool taken = false;
};

// Compresses the picture frames times through one compressor, smoothing
// with the row smoothing when rows is set.
Compressed compress(const Picture& pic, int smoothing, Layout layout, bool rows, int frames = 1) {
    Compressed run;
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    qxjpeg::my_error_mgr jerr;
    cinfo.err = qxjpeg::jpeg_std_error(&jerr);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        return Compressed();
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = pic.width;
    cinfo.image_height = pic.height;
    qxjpeg::setBGRInput(&cinfo, int(pic.samples));
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    cinfo.smoothing_factor = smoothing;
    if (pic.samples == 3 && layout == Layout::AllFull) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    if (pic.samples == 3 && layout == Layout::WideHalf) cinfo.comp_info[0].v_samp_factor = 1;
    for (int f = 0; f < frames; ++f) {
        jpeg_start_compress(&cinfo, TRUE);
        if (rows) run.taken = qxjpeg::useRowSmoothing(&cinfo);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row =
                const_cast<JSAMPROW>(&pic.pixels[size_t(cinfo.next_scanline) * pic.width * pic.samples]);
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        run.stream.insert(run.stream.end(), out, out + size);
    }
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return run;
}

const bool kRowSmoothingBuilt = QX_ROW_SMOOTHING != 0;

TEST(RowSmoothing, SameStreamAsTheLibrary) {
    struct Size {
        unsigned w, h;
    };
    const Size sizes[] = {{1, 1}, {7, 3}, {8, 8}, {9, 17}, {16, 16}, {33, 31}, {100, 1}, {1, 100}, {255, 129}, {640, 48}};
    for (const Size& size : sizes)
        for (unsigned samples : {1u, 3u})
            for (int smoothing : {1, 10, 55, 100})
                for (bool noisy : {false, true}) {
                    const Picture pic = noisy ? qxjpegtest::noisePicture(size.w, size.h, samples, size.w + size.h)
                                              : qxjpegtest::smoothPicture(size.w, size.h, samples, 3);
                    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " samples " +
                                 std::to_string(samples) + " smoothing " + std::to_string(smoothing) +
                                 (noisy ? " noise" : " smooth"));
                    const Compressed theirs = compress(pic, smoothing, Layout::Default, false);
                    const Compressed ours = compress(pic, smoothing, Layout::Default, true);
                    ASSERT_FALSE(theirs.stream.empty());
                    EXPECT_EQ(ours.taken, kRowSmoothingBuilt);
                    EXPECT_TRUE(ours.stream == theirs.stream);
                }
}

TEST(RowSmoothing, OtherLayoutsAndFramesInARow) {
    const Picture pic = qxjpegtest::noisePicture(77, 45, 3, 9);
    // Every component at full size is smoothed here too; half size across
    // only is left to the library, which does not smooth it.
    const struct {
        Layout layout;
        bool taken;
    } cases[] = {{Layout::AllFull, kRowSmoothingBuilt}, {Layout::WideHalf, false}};
    for (const auto& c : cases) {
        const Compressed theirs = compress(pic, 30, c.layout, false);
        const Compressed ours = compress(pic, 30, c.layout, true);
        EXPECT_EQ(ours.taken, c.taken);
        EXPECT_TRUE(ours.stream == theirs.stream);
    }
    // A compressor kept for several frames takes the step at every start.
    const Compressed theirs = compress(pic, 10, Layout::Default, false, 3);
    const Compressed ours = compress(pic, 10, Layout::Default, true, 3);
    EXPECT_TRUE(ours.stream == theirs.stream);
    // Without smoothing there is nothing to take over; past the documented
    // factors the library smooths alone.
    EXPECT_FALSE(compress(pic, 0, Layout::Default, true).taken);
    const Compressed strong = compress(pic, 300, Layout::Default, true);
    EXPECT_FALSE(strong.taken);
    EXPECT_TRUE(strong.stream == compress(pic, 300, Layout::Default, false).stream);
}

}  // namespace
