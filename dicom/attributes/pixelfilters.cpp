/*
 * Pulls 16-bit words from an upstream source chunk by chunk and hands them on converted, shifted,
 * packed or unpacked. Each filter's constructor picks one strategy, and every read on the filter
 * goes to it. A strategy's read pulls from upstream, fills its own buffer and returns the word
 * count, with 0 for the end or a failure; good tells the two apart. Strategies that map word for
 * word share one read, and those that regroup words share another that carries leftovers between
 * chunks.
 */
#include "dicom/attributes/pixelfilters.h"

#include <new>

int Uint16StrategyBase::good() { return source && source->good(); }

// Old contents are dropped, not copied, so call this before writing output. If the allocation
// fails, the old buffer and its size stay as they were.
bool Uint16OutputBuffer::reserve(unsigned int n) {
    if (n <= bufsize) return true;
    Uint16* fresh = new (std::nothrow) Uint16[n];
    if (!fresh) return false;
    delete[] buffer;
    buffer = fresh;
    bufsize = n;
    return true;
}

// length is cleared first so that getBufferCount gives 0 after an end or a failure. Once failed is
// set, the upstream is not read again.
template <class Base>
unsigned int MapUint16Strategy<Base>::read() {
    length = 0;
    if (failed) return 0;
    const unsigned int n = this->source->read();
    if (n == 0) return 0;
    if (!reserve(n)) {
        // The chunk already pulled is lost here, so the flag must stay set; otherwise the 0 would
        // pass for a normal end.
        failed = true;
        return 0;
    }
    map(this->source->getBuffer(), buffer, n);
    length = n;
    return length;
}

// With groups of 4 in and 3 out and chunks of 6 words, the first read converts 4, keeps 2 and
// returns 3. The second completes the kept group with 2 new words, converts the other 4 and
// returns 6.
template <class Base>
unsigned int GroupUint16Strategy<Base>::read() {
    length = 0;
    while (!failed) {
        const unsigned int n = this->source->read();
        if (n == 0) {
            if (npending == 0) return 0;
            // The last group, completed with zero words.
            for (unsigned int k = npending; k < ingroup; ++k) pending[k] = 0;
            // Taken before npending is cleared. Packing to 12 bits, 1, 2 or 3 leftover samples
            // give 1, 2 or 3 words.
            const unsigned int count = partialCount(npending);
            npending = 0;
            if (count == 0) return 0;
            // Room for a full group even when count is smaller, because convert writes all
            // outgroup words.
            if (!reserve(outgroup)) {
                failed = true;
                return 0;
            }
            convert(pending, buffer);
            length = count;
            return length;
        }
        const Uint16* in = this->source->getBuffer();
        // Counted in 64 bits so that the product can be checked against the 32-bit range before it
        // is narrowed. The count includes the group completed from pending, so one reserve covers
        // all output below.
        const unsigned long long groups = (static_cast<unsigned long long>(npending) + n) / ingroup;
        if (groups * outgroup > 0xFFFFFFFFull || !reserve(unsigned(groups * outgroup))) {
            failed = true;
            return 0;
        }
        unsigned int used = 0;
        unsigned int out = 0;
        if (npending != 0) {
            // Still too few for a group: keep them and pull again, since returning 0 would signal
            // the end.
            if (npending + n < ingroup) {
                for (unsigned int k = 0; k < n; ++k) pending[npending++] = in[k];
                continue;
            }
            while (npending < ingroup) pending[npending++] = in[used++];
            convert(pending, buffer);
            out += outgroup;
            npending = 0;
        }
        const unsigned int whole = (n - used) / ingroup;
        convertGroups(in + used, buffer + out, whole);
        used += whole * ingroup;
        out += whole * outgroup;
        while (used < n) pending[npending++] = in[used++];
        // Nothing came out when a short chunk met an empty pending; the loop then pulls the next
        // one.
        if (out != 0) {
            length = out;
            return length;
        }
    }
    return 0;
}

// From 8 to 12 bits the shift is 4 and the mask 0x0FFF, so 0xFF becomes 0xFF0.
ConvertBitUint16Expand::ConvertBitUint16Expand(SourceBase<Uint16>& i, Uint16 srcbits, Uint16 dstbits)
    : LeftShiftUint16Strategy(i, Uint16((1u << dstbits) - 1), Uint16(dstbits - srcbits)) {}

// From 12 to 8 bits, 0xABC becomes 0xAB: the low bits are dropped without rounding.
ConvertBitUint16Shrink::ConvertBitUint16Shrink(SourceBase<Uint16>& i, Uint16 srcbits, Uint16 dstbits)
    : RightShiftUint16Strategy(i, Uint16((1u << dstbits) - 1), Uint16(srcbits - dstbits)) {}

// 12 bits stored with high bit 15 give shift 4 and mask 0xFFF0, so 0x0ABC becomes 0xABC0. highbit
// + 1 must not be below bitsstored, or the shift count would be negative.
ShiftUint16General::ShiftUint16General(SourceBase<Uint16>& i, Uint16 bitsstored, Uint16 highbit)
    : LeftShiftUint16Strategy(i, Uint16(((1u << bitsstored) - 1) << (highbit + 1 - bitsstored)),
                              Uint16(highbit + 1 - bitsstored)) {}

// The mask applies after the shift down, so bits above the high bit are removed too.
UnshiftUint16General::UnshiftUint16General(SourceBase<Uint16>& i, Uint16 bitsstored, Uint16 highbit)
    : RightShiftUint16Strategy(i, Uint16((1u << bitsstored) - 1), Uint16(highbit + 1 - bitsstored)) {}

namespace {

// 0x123, 0x456, 0x789, 0xABC become 0x6123, 0x8945, 0xABC7. Bits above the twelfth of each sample
// are ignored.
inline void packUint16To12(const Uint16* in, Uint16* out) {
    const unsigned a = in[0], b = in[1], c = in[2], d = in[3];
    out[0] = Uint16((a & 0x0FFF) | ((b << 12) & 0xF000));
    out[1] = Uint16(((b >> 4) & 0x00FF) | ((c << 8) & 0xFF00));
    out[2] = Uint16(((c >> 8) & 0x000F) | ((d << 4) & 0xFFF0));
}

inline void packUint16To8(const Uint16* in, Uint16* out) {
    out[0] = Uint16((unsigned(in[1]) << 8) | (in[0] & 0x00FF));
}

// Inverse of packUint16To12: 0x6123, 0x8945, 0xABC7 give back 0x123, 0x456, 0x789, 0xABC.
inline void unpackUint16From12(const Uint16* in, Uint16* out) {
    const unsigned w0 = in[0], w1 = in[1], w2 = in[2];
    out[0] = Uint16(w0 & 0x0FFF);
    out[1] = Uint16(((w0 >> 12) & 0x000F) | ((w1 << 4) & 0x0FF0));
    out[2] = Uint16(((w1 >> 8) & 0x00FF) | ((w2 << 8) & 0x0F00));
    out[3] = Uint16((w2 >> 4) & 0x0FFF);
}

inline void unpackUint16From8(const Uint16* in, Uint16* out) {
    out[0] = Uint16(in[0] & 0x00FF);
    out[1] = Uint16(in[0] >> 8);
}

}  // namespace

void PackUint16To12::convert(const Uint16* in, Uint16* out) const { packUint16To12(in, out); }

// One virtual call covers the whole chunk; the work per group is the inline function.
void PackUint16To12::convertGroups(const Uint16* in, Uint16* out, unsigned int groups) const {
    for (unsigned int g = 0; g < groups; ++g, in += 4, out += 3) packUint16To12(in, out);
}

void PackUint16To8::convert(const Uint16* in, Uint16* out) const { packUint16To8(in, out); }

void PackUint16To8::convertGroups(const Uint16* in, Uint16* out, unsigned int groups) const {
    for (unsigned int g = 0; g < groups; ++g, in += 2, out += 1) packUint16To8(in, out);
}

void UnpackUint16From12::convert(const Uint16* in, Uint16* out) const { unpackUint16From12(in, out); }

void UnpackUint16From12::convertGroups(const Uint16* in, Uint16* out, unsigned int groups) const {
    for (unsigned int g = 0; g < groups; ++g, in += 3, out += 4) unpackUint16From12(in, out);
}

void UnpackUint16From8::convert(const Uint16* in, Uint16* out) const { unpackUint16From8(in, out); }

void UnpackUint16From8::convertGroups(const Uint16* in, Uint16* out, unsigned int groups) const {
    for (unsigned int g = 0; g < groups; ++g, in += 1, out += 2) unpackUint16From8(in, out);
}

ConvertBitUint16::ConvertBitUint16(SourceBase<Uint16>& i, Uint16 srcbitsstored, Uint16 dstbitsstored)
    : Uint16Filter(i) {
    QX_ASSERT(srcbitsstored <= 16 && dstbitsstored <= 16);
    if (srcbitsstored < dstbitsstored)
        strategy = new ConvertBitUint16Expand(i, srcbitsstored, dstbitsstored);
    else if (srcbitsstored > dstbitsstored)
        strategy = new ConvertBitUint16Shrink(i, srcbitsstored, dstbitsstored);
    else
        strategy = new ConvertBitUint16Same(i);
}

// 16 bits stored leave 15 as the only usable high bit, so the words pass unchanged. With 8 stored
// and high bit 7 the shift is also 0, but the general strategy is still needed for its mask.
ShiftUint16::ShiftUint16(SourceBase<Uint16>& i, Uint16 bitsallocated, Uint16 bitsstored, Uint16 highbit)
    : Uint16Filter(i) {
    QX_ASSERT(pixelBitsUsable(bitsallocated, bitsstored, highbit));
    if (bitsstored == 16)
        strategy = new ShiftUint16Same(i);
    else
        strategy = new ShiftUint16General(i, bitsstored, highbit);
}

UnshiftUint16::UnshiftUint16(SourceBase<Uint16>& i, Uint16 bitsallocated, Uint16 bitsstored, Uint16 highbit)
    : Uint16Filter(i) {
    QX_ASSERT(pixelBitsUsable(bitsallocated, bitsstored, highbit));
    if (bitsstored == 16)
        strategy = new UnshiftUint16Same(i);
    else
        strategy = new UnshiftUint16General(i, bitsstored, highbit);
}

// pixelPackable admits only 8, 12 and 16, so the last branch means 8.
PackUint16::PackUint16(SourceBase<Uint16>& i, Uint16 bitsallocated) : Uint16Filter(i) {
    QX_ASSERT(pixelPackable(bitsallocated));
    if (bitsallocated == 16)
        strategy = new PackUint16To16(i);
    else if (bitsallocated == 12)
        strategy = new PackUint16To12(i);
    else
        strategy = new PackUint16To8(i);
}

UnpackUint16::UnpackUint16(SourceBase<Uint16>& i, Uint16 bitsallocated) : Uint16Filter(i) {
    QX_ASSERT(pixelPackable(bitsallocated));
    if (bitsallocated == 16)
        strategy = new UnpackUint16From16(i);
    else if (bitsallocated == 12)
        strategy = new UnpackUint16From12(i);
    else
        strategy = new UnpackUint16From8(i);
}

// The read templates are defined in this file and not in the header, so a strategy over a further
// base needs its own line here or it will not link.
template class MapUint16Strategy<ConvertBitUint16Base>;
template class MapUint16Strategy<ShiftUint16Base>;
template class MapUint16Strategy<UnshiftUint16Base>;
template class GroupUint16Strategy<PackUint16Base>;
template class GroupUint16Strategy<UnpackUint16Base>;
