// The pull framework over bytes and 16-bit words.
#include "dicom/attributes/source.h"

#include <cstdint>
#include <cstring>

#include "dicom/attributes/encapsulate.h"
#include "platform/win32.h"

// ---- buffered byte sources ----

template <>
unsigned int SourceBuffered<unsigned char>::readFromStream(std::istream& istr, unsigned int n) {
    buffer.clear();
    if (!buffer.extend(n)) return 0;
    istr.read(reinterpret_cast<char*>(buffer.getValues()), std::streamsize(n));
    const unsigned int got = unsigned(istr.gcount());
    buffer.setCount(got);
    return got;
}

Source<unsigned char>::Source(std::istream& i, unsigned int chunksize, Uint32 byteswanted)
    : istr(&i), chunkSize(chunksize), bytesLeft(byteswanted), bad(0) {}

unsigned int Source<unsigned char>::read() {
    unsigned int got = 0;
    if (good() && bytesLeft > 0) {
        const unsigned int n = bytesLeft < chunkSize ? unsigned(bytesLeft) : chunkSize;
        got = readFromStream(*istr, n);
        bytesLeft -= got;
        if (got != n) bad = 1;
    } else {
        bad = 1;
    }
    return good() ? got : 0;
}

int Source<unsigned char>::good() { return istr->good() && !bad; }

// ---- sink ----

namespace {

const Uint32 kSinkStep = 0x8000;

}  // namespace

Sink<unsigned char>::Sink(std::ostream& o, SourceBase<unsigned char>& i)
    : ostr(&o), out_str(nullptr), out_pos(nullptr), endofdata(0), currentblocksize(0), source(&i), block(0) {}

Sink<unsigned char>::~Sink() { release(); }

bool Sink<unsigned char>::allocate(Uint32 size) {
    block = GlobalAlloc(GHND, size);
    out_str = block ? static_cast<unsigned char*>(GlobalLock(block)) : nullptr;
    if (!out_str) {
        release();
        return false;
    }
    out_pos = out_str;
    currentblocksize = size;
    return true;
}

// Enlarges the block in 32768-byte steps until needed more bytes fit; on
// failure the block stays as it was.
bool Sink<unsigned char>::grow(Uint32 needed) {
    if (needed > 0xFFFFFFFFu - endofdata) return false;
    const Uint32 want = endofdata + needed;
    const Uint32 steps = (want - currentblocksize + kSinkStep - 1) / kSinkStep;
    if (steps > (0xFFFFFFFFu - currentblocksize) / kSinkStep) return false;
    const Uint32 size = currentblocksize + steps * kSinkStep;
    GlobalUnlock(block);
    const HGLOBAL fresh = GlobalReAlloc(block, size, GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (fresh) block = fresh;
    out_str = static_cast<unsigned char*>(GlobalLock(block));
    if (!out_str) {
        release();
        return false;
    }
    out_pos = out_str + endofdata;
    if (!fresh) return false;
    currentblocksize = size;
    return true;
}

void Sink<unsigned char>::release() {
    if (block) {
        if (out_str) GlobalUnlock(block);
        GlobalFree(block);
    }
    block = 0;
    out_str = out_pos = nullptr;
    currentblocksize = 0;
}

void Sink<unsigned char>::write(Uint32 nwords, Uint16 sRows, Uint16 sColumns, Uint16 sFrames, Uint16 sSamples) {
    QX_ASSERT(ostr && source);
    release();
    endofdata = 0;
    if (nwords == 0) return;
    const bool undefined = nwords == 0xFFFFFFFF;
    if (!allocate(nwords < kSinkStep ? nwords : kSinkStep)) return;
    Uint32 remaining = nwords;
    while (remaining != 0 && source->good() && good()) {
        Uint32 len = source->read();
        if (len == 0) break;
        if (!undefined && len > remaining) len = remaining;
        const unsigned char* chunk = source->getBuffer();
        if (len > currentblocksize - endofdata && !grow(len)) break;
        std::memcpy(out_pos, chunk, len);
        out_pos += len;
        endofdata += len;
        if (!undefined) remaining -= len;
    }
    if (!out_str) return;
    if (undefined) {
        writeEncapsulated(sRows, sColumns, sFrames, sSamples);
    } else if (endofdata != 0) {
        ostr->write(reinterpret_cast<const char*>(out_str), std::streamsize(endofdata));
    }
    release();
}

// The gathered bytes are the frames' samples row after row without padding;
// the encapsulation reads DIB rows of a 4-byte stride and as many bytes as the
// dimensions describe. Rows are laid out so, and what the source did not
// deliver is zero, so nothing is read beyond the gathered data.
void Sink<unsigned char>::writeEncapsulated(Uint16 sRows, Uint16 sColumns, Uint16 sFrames, Uint16 sSamples) {
    const uint64_t samples = sSamples == 1 ? 1 : 3;
    const uint64_t rowBytes = uint64_t(sColumns) * (sSamples ? sSamples : 1);
    const uint64_t stride = (uint64_t(sColumns) * samples * 8 + 31) / 32 * 4;
    const uint64_t rowCount = uint64_t(sRows) * sFrames;
    const uint64_t needed = rowCount * stride;
    if (needed > 0x7FFFFFFF) {
        ostr->setstate(std::ios_base::failbit);
        return;
    }
    unsigned char* frames = out_str;
    HGLOBAL laid = 0;
    if (stride != rowBytes || endofdata < needed) {
        laid = GlobalAlloc(GHND, DWORD(needed ? needed : 1));
        frames = laid ? static_cast<unsigned char*>(GlobalLock(laid)) : nullptr;
        if (!frames) {
            if (laid) GlobalFree(laid);
            ostr->setstate(std::ios_base::failbit);
            return;
        }
        const uint64_t copy = rowBytes < stride ? rowBytes : stride;
        for (uint64_t r = 0; r < rowCount && r * rowBytes < endofdata; ++r) {
            const uint64_t left = endofdata - r * rowBytes;
            std::memcpy(frames + r * stride, out_str + r * rowBytes, std::size_t(left < copy ? left : copy));
        }
    }
    Uint32 n = 0;
    unsigned char* capsule = nullptr;
    {
        EncapsulatePixelData encapsulation(frames, Int16(sRows), Int16(sColumns), Int16(sFrames),
                                           Int16(samples * 8), 10, 75);
        n = encapsulation.write();
        capsule = encapsulation.getbuffer();
    }
    if (laid) {
        GlobalUnlock(laid);
        GlobalFree(laid);
    }
    if (n != 0 && capsule)
        ostr->write(reinterpret_cast<const char*>(capsule), std::streamsize(n));
    else
        ostr->setstate(std::ios_base::failbit);
    if (capsule) {
        const HGLOBAL h = GlobalHandle(capsule);
        GlobalUnlock(h);
        GlobalFree(h);
    }
}

// ---- bytes to words ----

namespace {

// Grows a strategy's buffer to hold n elements; it never shrinks.
template <class T>
bool reserve(T*& buffer, unsigned int& bufsize, unsigned int n) {
    if (n <= bufsize) return true;
    T* fresh = new (std::nothrow) T[n];
    if (!fresh) return false;
    delete[] buffer;
    buffer = fresh;
    bufsize = n;
    return true;
}

bool alignedForWords(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % alignof(Uint16) == 0; }

}  // namespace

int ConvertByteToUint16Base::good() { return source && source->good(); }

ConvertUnswappedByteToUint16::ConvertUnswappedByteToUint16(SourceBase<unsigned char>& i)
    : ConvertByteToUint16Base(i), buffer(nullptr), copy(nullptr), copysize(0), length(0), failed(false) {}

unsigned int ConvertUnswappedByteToUint16::read() {
    length = 0;
    buffer = nullptr;
    if (failed || source->read() == 0) return 0;
    const unsigned int words = source->getBufferCount() / 2;
    const unsigned char* bytes = source->getBuffer();
    if (words == 0) return 0;
    if (alignedForWords(bytes)) {
        buffer = reinterpret_cast<const Uint16*>(bytes);
    } else {
        if (!reserve(copy, copysize, words)) {
            failed = true;
            return 0;
        }
        std::memcpy(copy, bytes, std::size_t(words) * 2);
        buffer = copy;
    }
    length = words;
    return length;
}

int ConvertUnswappedByteToUint16::good() { return !failed && ConvertByteToUint16Base::good(); }

ConvertSwappedByteToUint16::ConvertSwappedByteToUint16(SourceBase<unsigned char>& i)
    : ConvertByteToUint16Base(i), buffer(nullptr), bufsize(0), length(0), failed(false) {}

unsigned int ConvertSwappedByteToUint16::read() {
    length = 0;
    if (failed || source->read() == 0) return 0;
    const unsigned int n = source->getBufferCount();
    const unsigned char* bytes = source->getBuffer();
    if (n % 2 != 0 || !reserve(buffer, bufsize, n / 2)) {
        failed = true;
        return 0;
    }
    // The opposite of the host order: big endian on a little-endian host.
    const bool bigIn = HostEndian().isLittleEndian();
    for (unsigned int w = 0; w < n / 2; ++w) {
        const Uint16 b0 = bytes[2 * w], b1 = bytes[2 * w + 1];
        buffer[w] = bigIn ? Uint16((b0 << 8) | b1) : Uint16((b1 << 8) | b0);
    }
    length = n / 2;
    return length;
}

int ConvertSwappedByteToUint16::good() { return !failed && ConvertByteToUint16Base::good(); }

template <class T>
ConvertEachByteToUint16<T>::ConvertEachByteToUint16(SourceBase<unsigned char>& i)
    : ConvertByteToUint16Base(i), buffer(nullptr), bufsize(0), length(0), failed(false) {}

template <class T>
unsigned int ConvertEachByteToUint16<T>::read() {
    length = 0;
    if (failed || source->read() == 0) return 0;
    const unsigned int n = source->getBufferCount();
    const unsigned char* bytes = source->getBuffer();
    if (!reserve(buffer, bufsize, n)) {
        failed = true;
        return 0;
    }
    for (unsigned int k = 0; k < n; ++k) buffer[k] = T(bytes[k]);
    length = n;
    return length;
}

template <class T>
int ConvertEachByteToUint16<T>::good() {
    return !failed && ConvertByteToUint16Base::good();
}

template class ConvertEachByteToUint16<unsigned char>;

ConvertByteToUint16::ConvertByteToUint16(SourceBase<unsigned char>& i, Endian wanted)
    : FilterSourceToSinkBase<unsigned char, Uint16>(i), convertor(nullptr) {
    QX_ASSERT(wanted != NoEndian);
    if (wanted == ByteEndian)
        convertor = new ConvertEachByteToUint16<unsigned char>(i);
    else if (wanted == Endian(HostEndian()))
        convertor = new ConvertUnswappedByteToUint16(i);
    else
        convertor = new ConvertSwappedByteToUint16(i);
}

// ---- words to bytes ----

int ConvertUint16ToByteBase::good() { return source && source->good(); }

ConvertUnswappedUint16ToByte::ConvertUnswappedUint16ToByte(SourceBase<Uint16>& i)
    : ConvertUint16ToByteBase(i), buffer(nullptr), length(0), failed(false) {}

unsigned int ConvertUnswappedUint16ToByte::read() {
    length = 0;
    buffer = nullptr;
    if (failed || source->read() == 0) return 0;
    const unsigned int n = source->getBufferCount();
    if (n > ~0u / 2) {
        failed = true;
        return 0;
    }
    buffer = reinterpret_cast<const unsigned char*>(source->getBuffer());
    length = n * 2;
    return length;
}

int ConvertUnswappedUint16ToByte::good() { return !failed && ConvertUint16ToByteBase::good(); }

ConvertSwappedUint16ToByte::ConvertSwappedUint16ToByte(SourceBase<Uint16>& i)
    : ConvertUint16ToByteBase(i), buffer(nullptr), bufsize(0), length(0), failed(false) {}

unsigned int ConvertSwappedUint16ToByte::read() {
    length = 0;
    if (failed || source->read() == 0) return 0;
    const unsigned int n = source->getBufferCount();
    const Uint16* words = source->getBuffer();
    if (n > ~0u / 2 || !reserve(buffer, bufsize, n * 2)) {
        failed = true;
        return 0;
    }
    // The opposite of the host order: big endian on a little-endian host.
    const bool bigOut = HostEndian().isLittleEndian();
    for (unsigned int w = 0; w < n; ++w) {
        const unsigned char hi = (unsigned char)(words[w] >> 8), lo = (unsigned char)(words[w] & 0xFF);
        buffer[2 * w] = bigOut ? hi : lo;
        buffer[2 * w + 1] = bigOut ? lo : hi;
    }
    length = n * 2;
    return length;
}

int ConvertSwappedUint16ToByte::good() { return !failed && ConvertUint16ToByteBase::good(); }

template <class T>
ConvertEachUint16ToByte<T>::ConvertEachUint16ToByte(SourceBase<Uint16>& i)
    : ConvertUint16ToByteBase(i), buffer(nullptr), bufsize(0), length(0), failed(false) {}

template <class T>
unsigned int ConvertEachUint16ToByte<T>::read() {
    length = 0;
    if (failed || source->read() == 0) return 0;
    const unsigned int n = source->getBufferCount();
    const Uint16* words = source->getBuffer();
    if (!reserve(buffer, bufsize, n)) {
        failed = true;
        return 0;
    }
    for (unsigned int k = 0; k < n; ++k) buffer[k] = T(words[k] & 0xFF);
    length = n;
    return length;
}

template <class T>
int ConvertEachUint16ToByte<T>::good() {
    return !failed && ConvertUint16ToByteBase::good();
}

template class ConvertEachUint16ToByte<unsigned char>;

ConvertUint16ToByte::ConvertUint16ToByte(SourceBase<Uint16>& i, Endian wanted)
    : FilterSourceToSinkBase<Uint16, unsigned char>(i), convertor(nullptr) {
    QX_ASSERT(wanted != NoEndian);
    if (wanted == ByteEndian)
        convertor = new ConvertEachUint16ToByte<unsigned char>(i);
    else if (wanted == Endian(HostEndian()))
        convertor = new ConvertUnswappedUint16ToByte(i);
    else
        convertor = new ConvertSwappedUint16ToByte(i);
}
