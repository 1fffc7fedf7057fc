// Colour rows turned: sixteen bytes at a time where the processor shuffles
// bytes, then three words at a time, then pixel by pixel.
#include "bitmap/swaprgb.h"

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QX_SWAP_SSSE3 1
#endif

namespace {

#if defined(QX_SWAP_SSSE3)
// Five pixels a step while 16 bytes can be read and written; the pixels done.
__attribute__((target("ssse3"))) Uint32 swapSsse3(BYTE* out, const BYTE* in, Uint32 pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    Uint32 x = 0;
    for (; x + 6 <= pixels; x += 5, in += 15, out += 15) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, order));
    }
    return x;
}

Uint32 swapWide(BYTE* out, const BYTE* in, Uint32 pixels) {
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3 ? swapSsse3(out, in, pixels) : 0;
}
#else
Uint32 swapWide(BYTE*, const BYTE*, Uint32) { return 0; }
#endif

}  // namespace

void SwapRedBlueRow(BYTE* out, const BYTE* in, Uint32 pixels) {
    Uint32 x = swapWide(out, in, pixels);
    in += 3 * size_t(x);
    out += 3 * size_t(x);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Four pixels in three words: B,G,R B,G,R ... into R,G,B R,G,B ...
    for (; x + 4 <= pixels; x += 4, in += 12, out += 12) {
        uint32_t w0, w1, w2;
        std::memcpy(&w0, in, 4);
        std::memcpy(&w1, in + 4, 4);
        std::memcpy(&w2, in + 8, 4);
        const uint32_t o0 = ((w0 >> 16) & 0xFF) | (w0 & 0xFF00) | ((w0 & 0xFF) << 16) | ((w1 & 0xFF00) << 16);
        const uint32_t o1 = (w1 & 0xFF) | ((w0 >> 24) << 8) | ((w2 & 0xFF) << 16) | (w1 & 0xFF000000u);
        const uint32_t o2 = ((w1 >> 16) & 0xFF) | ((w2 >> 24) << 8) | (w2 & 0xFF0000) | ((w2 & 0xFF00) << 16);
        std::memcpy(out, &o0, 4);
        std::memcpy(out + 4, &o1, 4);
        std::memcpy(out + 8, &o2, 4);
    }
#endif
    for (; x < pixels; ++x, in += 3, out += 3) {
        const BYTE blue = in[0], green = in[1], red = in[2];
        out[0] = red;
        out[1] = green;
        out[2] = blue;
    }
}
