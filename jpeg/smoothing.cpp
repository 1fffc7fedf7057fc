// The compressor's input smoothing over column sums. The library smooths a
// sample with its eight neighbours (full size), or forms a half-size sample
// from the four it covers and their twelve neighbours; columns beyond either
// edge repeat the edge column, and the rows above and below come from the
// library's context rows. The same integer weights and rounding are used
// here, a row at a time, so that every sample is the library's own.
#include "jpeg/smoothing.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if QX_ROW_SMOOTHING
#include <jerror.h>
#include <jpegint.h>
#endif

namespace qxjpeg {

#if QX_ROW_SMOOTHING

// Every size, offset and constant the step relies on, as the headers it was
// written for have them: a header of another layout does not build it.
static_assert(sizeof(JSAMPLE) == 1 && sizeof(JDIMENSION) == 4 && sizeof(boolean) == 4, "sample types");
static_assert(DCTSIZE == 8 && JPOOL_IMAGE == 1, "block size and pool");
static_assert(sizeof(jpeg_compress_struct) == 520 && offsetof(jpeg_compress_struct, err) == 0 &&
                  offsetof(jpeg_compress_struct, mem) == 8 && offsetof(jpeg_compress_struct, image_width) == 48 &&
                  offsetof(jpeg_compress_struct, num_components) == 76 &&
                  offsetof(jpeg_compress_struct, comp_info) == 88 &&
                  offsetof(jpeg_compress_struct, smoothing_factor) == 272 &&
                  offsetof(jpeg_compress_struct, max_h_samp_factor) == 312 &&
                  offsetof(jpeg_compress_struct, max_v_samp_factor) == 316 &&
                  offsetof(jpeg_compress_struct, downsample) == 480,
              "compressor layout");
static_assert(sizeof(jpeg_component_info) == 96 && offsetof(jpeg_component_info, h_samp_factor) == 8 &&
                  offsetof(jpeg_component_info, v_samp_factor) == 12 &&
                  offsetof(jpeg_component_info, width_in_blocks) == 28,
              "component layout");
static_assert(offsetof(jpeg_memory_mgr, alloc_small) == 0 && offsetof(jpeg_memory_mgr, alloc_large) == 8,
              "memory manager layout");
static_assert(sizeof(jpeg_downsampler) == 24 && offsetof(jpeg_downsampler, start_pass) == 0 &&
                  offsetof(jpeg_downsampler, downsample) == 8 &&
                  offsetof(jpeg_downsampler, need_context_rows) == 16,
              "downsampler layout");
static_assert(offsetof(jpeg_error_mgr, jpeg_message_table) == 136 &&
                  offsetof(jpeg_error_mgr, last_jpeg_message) == 144 && JMSG_COPYRIGHT == 73 &&
                  JMSG_VERSION == 74 && JMSG_LASTMSGCODE == 129,
              "message table");

namespace {

// The loaded library is the one the step was built for, as the message
// table of its own error manager tells: the version text of the libjpeg 6b
// interface (it names the interface, not the release), a copyright naming
// libjpeg-turbo, and the header's count of messages, which releases with
// other structures change. Asked once.
bool loadedLibraryFits() {
    static const bool fits = [] {
        jpeg_error_mgr library;
        std::memset(&library, 0, sizeof library);
        ::jpeg_std_error(&library);
        if (!library.jpeg_message_table || library.last_jpeg_message != JMSG_LASTMSGCODE - 1) return false;
        const char* version = library.jpeg_message_table[JMSG_VERSION];
        const char* copyright = library.jpeg_message_table[JMSG_COPYRIGHT];
        return version && copyright && std::strcmp(version, "6b  27-Mar-1998") == 0 &&
               std::strstr(copyright, "libjpeg-turbo") != nullptr;
    }();
    return fits;
}

// The step that replaces the library's downsampler, with room for four
// sums per output column of the widest row.
struct RowSmoothing {
    jpeg_downsampler pub;
    int16_t* first;   // full size: the column sums; half size: members, then the outer pairs
    int16_t* second;  // half size: the even side columns, then the odd ones
};

// The library's own padding of input rows: columns from `from` to `to` repeat
// the last real sample.
void expandRightEdge(JSAMPARRAY rows, int count, JDIMENSION from, JDIMENSION to) {
    if (to <= from || from == 0) return;
    for (int r = 0; r < count; ++r) {
        JSAMPROW p = rows[r];
        std::memset(p + from, p[from - 1], to - from);
    }
}

// Full size: each sample (1 - 8 SF) of itself and SF of each of its eight
// neighbours, SF = smoothing / 1024, in units of 2^-16. Since the sample's
// own weight is 1 - 8 SF, the result is the sample plus SF times the
// neighbours' difference from it, which stays within 16-bit products.
void fullSize(const RowSmoothing& s, j_compress_ptr cinfo, const jpeg_component_info& comp, JSAMPARRAY in,
              JSAMPARRAY out) {
    const JDIMENSION cols = comp.width_in_blocks * DCTSIZE;
    expandRightEdge(in - 1, cinfo->max_v_samp_factor + 2, cinfo->image_width, cols);
    const int16_t scale = int16_t(cinfo->smoothing_factor * 64);
    int16_t* column = s.first;
    for (int r = 0; r < comp.v_samp_factor; ++r) {
        const JSAMPLE* above = in[r - 1];
        const JSAMPLE* row = in[r];
        const JSAMPLE* below = in[r + 1];
        JSAMPLE* dst = out[r];
        for (size_t x = 0; x < cols; ++x) column[x] = int16_t(above[x] + row[x] + below[x]);
        auto smooth = [scale](int own, int left, int middle, int right) {
            const int16_t off = int16_t(left + middle + right - 9 * own);
            return JSAMPLE(own + ((int32_t(off) * scale + 32768) >> 16));
        };
        dst[0] = smooth(row[0], column[0], column[0], column[1]);
        for (size_t x = 1; x + 1 < cols; ++x) dst[x] = smooth(row[x], column[x - 1], column[x], column[x + 1]);
        dst[cols - 1] = smooth(row[cols - 1], column[cols - 2], column[cols - 1], column[cols - 1]);
    }
}

// The sums of one output row's column pairs: the members, the outer rows,
// and each column as a side column, which weighs the member rows twice and
// the outer rows once (the member columns weigh the outer rows twice).
void pairSums(const JSAMPLE* __restrict above, const JSAMPLE* __restrict top, const JSAMPLE* __restrict bottom,
              const JSAMPLE* __restrict below, JDIMENSION cols, int16_t* __restrict members,
              int16_t* __restrict outerPair, int16_t* __restrict evenSide, int16_t* __restrict oddSide) {
    for (size_t j = 0; j < cols; ++j) {  // a wide index, so that 2 j is seen not to wrap
        const int even = top[2 * j] + bottom[2 * j], odd = top[2 * j + 1] + bottom[2 * j + 1];
        const int outerEven = above[2 * j] + below[2 * j], outerOdd = above[2 * j + 1] + below[2 * j + 1];
        members[j] = int16_t(even + odd);
        outerPair[j] = int16_t(outerEven + outerOdd);
        evenSide[j] = int16_t(outerEven + 2 * even);
        oddSide[j] = int16_t(outerOdd + 2 * odd);
    }
}

// Half size both ways: the four member samples (1 - 5 SF) / 4 each, the
// eight that share an edge with them SF / 2, the four at the corners SF / 4;
// in units of 2^-16, the members' sum times 2^14 plus 16 SF times the
// neighbours' excess over five times that sum.
void halfSize(const RowSmoothing& s, j_compress_ptr cinfo, const jpeg_component_info& comp, JSAMPARRAY in,
              JSAMPARRAY out) {
    const JDIMENSION cols = comp.width_in_blocks * DCTSIZE;
    expandRightEdge(in - 1, cinfo->max_v_samp_factor + 2, cinfo->image_width, 2 * cols);
    const int16_t scale = int16_t(cinfo->smoothing_factor * 16);
    int16_t* members = s.first;
    int16_t* outerPair = s.first + cols;
    int16_t* evenSide = s.second;
    int16_t* oddSide = s.second + cols;
    for (int r = 0; r < comp.v_samp_factor; ++r) {
        const JSAMPLE* above = in[2 * r - 1];
        const JSAMPLE* top = in[2 * r];
        const JSAMPLE* bottom = in[2 * r + 1];
        const JSAMPLE* below = in[2 * r + 2];
        JSAMPLE* dst = out[r];
        pairSums(above, top, bottom, below, cols, members, outerPair, evenSide, oddSide);
        auto smooth = [scale](int own, int left, int outer, int right) {
            const int16_t off = int16_t(left + right + 2 * outer - 5 * own);
            return JSAMPLE((own * 16384 + int32_t(off) * scale + 32768) >> 16);
        };
        dst[0] = smooth(members[0], evenSide[0], outerPair[0], evenSide[1]);
        for (size_t j = 1; j + 1 < cols; ++j)
            dst[j] = smooth(members[j], oddSide[j - 1], outerPair[j], evenSide[j + 1]);
        dst[cols - 1] = smooth(members[cols - 1], oddSide[cols - 2], outerPair[cols - 1], oddSide[cols - 1]);
    }
}

bool isFullSize(j_compress_ptr cinfo, const jpeg_component_info& c) {
    return c.h_samp_factor == cinfo->max_h_samp_factor && c.v_samp_factor == cinfo->max_v_samp_factor;
}

bool isHalfSize(j_compress_ptr cinfo, const jpeg_component_info& c) {
    return c.h_samp_factor * 2 == cinfo->max_h_samp_factor && c.v_samp_factor * 2 == cinfo->max_v_samp_factor;
}

void downsample(j_compress_ptr cinfo, JSAMPIMAGE input, JDIMENSION inRow, JSAMPIMAGE output, JDIMENSION outGroup) {
    const auto* s = reinterpret_cast<const RowSmoothing*>(cinfo->downsample);
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        const jpeg_component_info& comp = cinfo->comp_info[ci];
        JSAMPARRAY in = input[ci] + inRow;
        JSAMPARRAY out = output[ci] + outGroup * JDIMENSION(comp.v_samp_factor);
        if (isFullSize(cinfo, comp))
            fullSize(*s, cinfo, comp, in, out);
        else
            halfSize(*s, cinfo, comp, in, out);
    }
}

}  // namespace

bool useRowSmoothing(j_compress_ptr cinfo) {
    // The weights fit 16 bits for the factors the library documents, 1 to 100.
    if (!cinfo->downsample || cinfo->smoothing_factor <= 0 || cinfo->smoothing_factor > 100 ||
        cinfo->num_components <= 0 || !loadedLibraryFits())
        return false;
    JDIMENSION widest = 0;
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        const jpeg_component_info& c = cinfo->comp_info[ci];
        JDIMENSION cols = c.width_in_blocks * DCTSIZE;
        if (isHalfSize(cinfo, c))
            cols *= 2;
        else if (!isFullSize(cinfo, c))
            return false;
        if (cols > widest) widest = cols;
    }
    auto* common = reinterpret_cast<j_common_ptr>(cinfo);
    auto* s = static_cast<RowSmoothing*>((*cinfo->mem->alloc_small)(common, JPOOL_IMAGE, sizeof(RowSmoothing)));
    s->first = static_cast<int16_t*>((*cinfo->mem->alloc_large)(common, JPOOL_IMAGE, widest * sizeof(int16_t)));
    s->second = static_cast<int16_t*>((*cinfo->mem->alloc_large)(common, JPOOL_IMAGE, widest * sizeof(int16_t)));
    s->pub = *cinfo->downsample;
    s->pub.downsample = downsample;
    cinfo->downsample = &s->pub;
    return true;
}

#else

bool useRowSmoothing(j_compress_ptr) { return false; }

#endif

}  // namespace qxjpeg
