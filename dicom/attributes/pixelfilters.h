// Word filters of the pixel data chains: bit depth conversion, shifting to a
// high bit and back, and packing of 8-, 12- and 16-bit samples into 16-bit
// words and back (samples follow each other from the least significant bit).
#ifndef DICOM_ATTRIBUTES_PIXELFILTERS_H
#define DICOM_ATTRIBUTES_PIXELFILTERS_H

#include "dicom/attributes/source.h"
#include "platform/qxbase.h"

// Common form of the word strategies: the upstream and its state.
class Uint16StrategyBase {
protected:
    SourceBase<Uint16>* source;

public:
    explicit Uint16StrategyBase(SourceBase<Uint16>& i) : source(&i) {}
    virtual unsigned int read() = 0;
    virtual const Uint16* getBuffer() = 0;
    virtual unsigned int getBufferCount() = 0;
    virtual int good();
    virtual ~Uint16StrategyBase() {}
};

class ConvertBitUint16Base : public Uint16StrategyBase {
public:
    using Uint16StrategyBase::Uint16StrategyBase;
};
class ShiftUint16Base : public Uint16StrategyBase {
public:
    using Uint16StrategyBase::Uint16StrategyBase;
};
class PackUint16Base : public Uint16StrategyBase {
public:
    using Uint16StrategyBase::Uint16StrategyBase;
};
class UnpackUint16Base : public Uint16StrategyBase {
public:
    using Uint16StrategyBase::Uint16StrategyBase;
};
class UnshiftUint16Base : public Uint16StrategyBase {
public:
    using Uint16StrategyBase::Uint16StrategyBase;
};

// Hands the upstream buffer on unchanged.
template <class Base>
class PassUint16Strategy : public Base {
    const Uint16* buffer;
    unsigned int length;

public:
    explicit PassUint16Strategy(SourceBase<Uint16>& i) : Base(i), buffer(nullptr), length(0) {}
    unsigned int read() override {
        length = this->source->read();
        buffer = length ? this->source->getBuffer() : nullptr;
        return length;
    }
    const Uint16* getBuffer() override { return buffer; }
    unsigned int getBufferCount() override { return length; }
};

// Own output buffer, grown to the need of a chunk and never shrunk. A chunk
// whose buffer cannot be had ends the strategy.
class Uint16OutputBuffer {
protected:
    Uint16* buffer;
    unsigned int bufsize;
    unsigned int length;
    bool failed;

    Uint16OutputBuffer() : buffer(nullptr), bufsize(0), length(0), failed(false) {}
    ~Uint16OutputBuffer() { delete[] buffer; }
    bool reserve(unsigned int n);

    Uint16OutputBuffer(const Uint16OutputBuffer&) = delete;
    Uint16OutputBuffer& operator=(const Uint16OutputBuffer&) = delete;
};

// One output word per input word.
template <class Base>
class MapUint16Strategy : public Base, protected Uint16OutputBuffer {
protected:
    Uint16 mask;

    // The n words of in mapped into out, a whole chunk at a time.
    virtual void map(const Uint16* in, Uint16* out, unsigned int n) const = 0;

public:
    MapUint16Strategy(SourceBase<Uint16>& i, Uint16 m) : Base(i), mask(m) {}
    unsigned int read() override;
    const Uint16* getBuffer() override { return buffer; }
    unsigned int getBufferCount() override { return length; }
    int good() override { return !failed && Base::good(); }
};

class ConvertBitUint16Same : public PassUint16Strategy<ConvertBitUint16Base> {
public:
    using PassUint16Strategy::PassUint16Strategy;
};

// (w << leftshift) AND mask.
template <class Base>
class LeftShiftUint16Strategy : public MapUint16Strategy<Base> {
    Uint16 leftshift;
    void map(const Uint16* in, Uint16* out, unsigned int n) const override {
        const unsigned shift = leftshift, m = this->mask;
        for (unsigned int k = 0; k < n; ++k) out[k] = Uint16((unsigned(in[k]) << shift) & m);
    }

public:
    LeftShiftUint16Strategy(SourceBase<Uint16>& i, Uint16 m, Uint16 shift)
        : MapUint16Strategy<Base>(i, m), leftshift(shift) {}
};

// (w >> rightshift) AND mask.
template <class Base>
class RightShiftUint16Strategy : public MapUint16Strategy<Base> {
    Uint16 rightshift;
    void map(const Uint16* in, Uint16* out, unsigned int n) const override {
        const unsigned shift = rightshift, m = this->mask;
        for (unsigned int k = 0; k < n; ++k) out[k] = Uint16((unsigned(in[k]) >> shift) & m);
    }

public:
    RightShiftUint16Strategy(SourceBase<Uint16>& i, Uint16 m, Uint16 shift)
        : MapUint16Strategy<Base>(i, m), rightshift(shift) {}
};

class ConvertBitUint16Expand : public LeftShiftUint16Strategy<ConvertBitUint16Base> {
public:
    ConvertBitUint16Expand(SourceBase<Uint16>& i, Uint16 srcbits, Uint16 dstbits);
};

class ConvertBitUint16Shrink : public RightShiftUint16Strategy<ConvertBitUint16Base> {
public:
    ConvertBitUint16Shrink(SourceBase<Uint16>& i, Uint16 srcbits, Uint16 dstbits);
};

class ShiftUint16General : public LeftShiftUint16Strategy<ShiftUint16Base> {
public:
    ShiftUint16General(SourceBase<Uint16>& i, Uint16 bitsstored, Uint16 highbit);
};

class UnshiftUint16General : public RightShiftUint16Strategy<UnshiftUint16Base> {
public:
    UnshiftUint16General(SourceBase<Uint16>& i, Uint16 bitsstored, Uint16 highbit);
};

// 16 bits stored from bit 0: shifting either way changes nothing.
class ShiftUint16Same : public PassUint16Strategy<ShiftUint16Base> {
public:
    using PassUint16Strategy::PassUint16Strategy;
};

class UnshiftUint16Same : public PassUint16Strategy<UnshiftUint16Base> {
public:
    using PassUint16Strategy::PassUint16Strategy;
};

// Turns groups of ingroup words into groups of outgroup words. Words that do
// not fill a group are carried into the next chunk; when the upstream ends, a
// partial group is completed with zero words and the words that hold its
// content are handed out. A chunk that completes no group is not handed out:
// the next one is pulled at once.
template <class Base>
class GroupUint16Strategy : public Base, protected Uint16OutputBuffer {
    Uint16 pending[4];
    unsigned int npending;
    const unsigned int ingroup;
    const unsigned int outgroup;

protected:
    virtual void convert(const Uint16* in, Uint16* out) const = 0;
    // convert over whole groups one after the other.
    virtual void convertGroups(const Uint16* in, Uint16* out, unsigned int groups) const = 0;
    // Output words of a final group that holds n input words (0 < n < ingroup).
    virtual unsigned int partialCount(unsigned int n) const = 0;

public:
    GroupUint16Strategy(SourceBase<Uint16>& i, unsigned int in, unsigned int out)
        : Base(i), npending(0), ingroup(in), outgroup(out) {}
    unsigned int read() override;
    const Uint16* getBuffer() override { return buffer; }
    unsigned int getBufferCount() override { return length; }
    int good() override { return !failed && Base::good(); }
};

class PackUint16To16 : public PassUint16Strategy<PackUint16Base> {
public:
    using PassUint16Strategy::PassUint16Strategy;
};

class PackUint16To12 : public GroupUint16Strategy<PackUint16Base> {
    void convert(const Uint16* in, Uint16* out) const override;
    void convertGroups(const Uint16* in, Uint16* out, unsigned int groups) const override;
    unsigned int partialCount(unsigned int n) const override { return (n * 12 + 15) / 16; }

public:
    explicit PackUint16To12(SourceBase<Uint16>& i) : GroupUint16Strategy(i, 4, 3) {}
};

class PackUint16To8 : public GroupUint16Strategy<PackUint16Base> {
    void convert(const Uint16* in, Uint16* out) const override;
    void convertGroups(const Uint16* in, Uint16* out, unsigned int groups) const override;
    unsigned int partialCount(unsigned int) const override { return 1; }

public:
    explicit PackUint16To8(SourceBase<Uint16>& i) : GroupUint16Strategy(i, 2, 1) {}
};

class UnpackUint16From16 : public PassUint16Strategy<UnpackUint16Base> {
public:
    using PassUint16Strategy::PassUint16Strategy;
};

class UnpackUint16From12 : public GroupUint16Strategy<UnpackUint16Base> {
    void convert(const Uint16* in, Uint16* out) const override;
    void convertGroups(const Uint16* in, Uint16* out, unsigned int groups) const override;
    unsigned int partialCount(unsigned int n) const override { return n * 16 / 12; }

public:
    explicit UnpackUint16From12(SourceBase<Uint16>& i) : GroupUint16Strategy(i, 3, 4) {}
};

class UnpackUint16From8 : public GroupUint16Strategy<UnpackUint16Base> {
    void convert(const Uint16* in, Uint16* out) const override;
    void convertGroups(const Uint16* in, Uint16* out, unsigned int groups) const override;
    unsigned int partialCount(unsigned int) const override { return 0; }

public:
    explicit UnpackUint16From8(SourceBase<Uint16>& i) : GroupUint16Strategy(i, 1, 2) {}
};

// A word filter: one strategy, chosen at construction and owned, to which the
// four source operations go.
template <class Strategy>
class Uint16Filter : public FilterSourceToSinkBase<Uint16, Uint16> {
protected:
    Strategy* strategy;

    explicit Uint16Filter(SourceBase<Uint16>& i) : FilterSourceToSinkBase<Uint16, Uint16>(i), strategy(nullptr) {}
    ~Uint16Filter() { delete strategy; }

    Uint16Filter(const Uint16Filter&) = delete;
    Uint16Filter& operator=(const Uint16Filter&) = delete;

public:
    unsigned int read() override { return strategy->read(); }
    const Uint16* getBuffer() override { return strategy->getBuffer(); }
    unsigned int getBufferCount() override { return strategy->getBufferCount(); }
    int good() override { return strategy->good(); }
};

// From srcbitsstored to dstbitsstored significant bits; both at most 16.
class ConvertBitUint16 final : public Uint16Filter<ConvertBitUint16Base> {
public:
    ConvertBitUint16(SourceBase<Uint16>& i, Uint16 srcbitsstored, Uint16 dstbitsstored);
};

// Right-aligned stored bits moved up to the high bit. Requires
// bitsstored <= highbit + 1 <= bitsallocated <= 16.
class ShiftUint16 final : public Uint16Filter<ShiftUint16Base> {
public:
    ShiftUint16(SourceBase<Uint16>& i, Uint16 bitsallocated, Uint16 bitsstored, Uint16 highbit);
};

// Samples of 8, 12 or 16 bits packed into 16-bit words.
class PackUint16 final : public Uint16Filter<PackUint16Base> {
public:
    PackUint16(SourceBase<Uint16>& i, Uint16 bitsallocated);
};

// 16-bit words unpacked into one sample of 8, 12 or 16 bits each.
class UnpackUint16 final : public Uint16Filter<UnpackUint16Base> {
public:
    UnpackUint16(SourceBase<Uint16>& i, Uint16 bitsallocated);
};

// The stored bits below the high bit moved down and masked; the same
// requirements as ShiftUint16.
class UnshiftUint16 final : public Uint16Filter<UnshiftUint16Base> {
public:
    UnshiftUint16(SourceBase<Uint16>& i, Uint16 bitsallocated, Uint16 bitsstored, Uint16 highbit);
};

// True when samples of these bit counts can go through the shift filters.
inline bool pixelBitsUsable(Uint16 bitsallocated, Uint16 bitsstored, Uint16 highbit) {
    return bitsallocated >= 1 && bitsallocated <= 16 && bitsstored >= 1 && bitsstored <= bitsallocated &&
           highbit < bitsallocated && highbit + 1 >= bitsstored;
}

// True when the packers handle this many bits allocated.
inline bool pixelPackable(Uint16 bitsallocated) {
    return bitsallocated == 8 || bitsallocated == 12 || bitsallocated == 16;
}

#endif  // DICOM_ATTRIBUTES_PIXELFILTERS_H
