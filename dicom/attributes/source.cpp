// The pull framework over bytes and 16-bit words.
#include "dicom/attributes/source.h"

#include <algorithm>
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

Sink<unsigned char>::Sink(std::ostream& o, SourceBase<unsigned char>& i)
    : ostr(&o), endofdata(0), source(&i), rgb(false), planar(false), ycbcr(false) {}

Sink<unsigned char>::~Sink() {}

void Sink<unsigned char>::write(Uint32 nwords, Uint16 sRows, Uint16 sColumns, Uint16 sFrames, Uint16 sSamples) {
    QX_ASSERT(ostr && source);
    endofdata = 0;
    if (nwords == 0) return;
    if (nwords == 0xFFFFFFFF) {
        writeEncapsulated(sRows, sColumns, sFrames, sSamples);
        return;
    }
    Uint32 remaining = nwords;
    while (remaining != 0 && source->good() && good()) {
        Uint32 len = source->read();
        if (len == 0) break;
        if (len > remaining) len = remaining;
        ostr->write(reinterpret_cast<const char*>(source->getBuffer()), std::streamsize(len));
        endofdata += len;
        remaining -= len;
    }
}

// Planes laid out in rows as they came become pixel-interleaved rows, frame
// by frame; false when no room is left for the work.
bool Sink<unsigned char>::interleavePlanes(unsigned char* frames, Uint16 sRows, Uint16 sColumns, Uint16 sFrames,
                                           uint64_t stride) {
    const uint64_t rowBytes = uint64_t(sColumns) * 3, planeBytes = uint64_t(sRows) * sColumns;
    const uint64_t frameStride = uint64_t(sRows) * stride;
    unsigned char* tight = new (std::nothrow) unsigned char[std::size_t(planeBytes * 3)];
    if (!tight) return false;
    for (uint64_t f = 0; f < sFrames; ++f) {
        unsigned char* frame = frames + f * frameStride;
        for (uint64_t r = 0; r < sRows; ++r)
            std::memcpy(tight + r * rowBytes, frame + r * stride, std::size_t(rowBytes));
        for (uint64_t r = 0; r < sRows; ++r)
            for (uint64_t c = 0; c < sColumns; ++c)
                for (uint64_t s = 0; s < 3; ++s)
                    frame[r * stride + c * 3 + s] = tight[s * planeBytes + r * sColumns + c];
    }
    delete[] tight;
    return true;
}

// The encapsulation reads DIB rows of a 4-byte stride and as many bytes as
// the dimensions describe, while the source hands out the frames' samples
// row after row without padding. Rows are compressed as they come; where a
// frame must be whole first (planes), the chunks are laid out in rows one
// frame at a time. The padding and whatever the source did not deliver are
// zero.
void Sink<unsigned char>::writeEncapsulated(Uint16 sRows, Uint16 sColumns, Uint16 sFrames, Uint16 sSamples) {
    const uint64_t samples = sSamples == 1 ? 1 : 3;
    const uint64_t rowBytes = uint64_t(sColumns) * (sSamples ? sSamples : 1);
    const uint64_t stride = (uint64_t(sColumns) * samples * 8 + 31) / 32 * 4;
    const uint64_t frameBytes = uint64_t(sRows) * stride;
    if (frameBytes * sFrames > 0x7FFFFFFF) {
        ostr->setstate(std::ios_base::failbit);
        return;
    }
    // Pixel-interleaved rows without padding go to the compressor row by row:
    // whole rows where a chunk holds them, else through one row of `frame`.
    // Other layouts are laid out a frame at a time.
    const bool byRows = !planar && sSamples == samples && sRows != 0 && sColumns != 0;
    const uint64_t frameSize = byRows ? stride : frameBytes;
    unsigned char* frame = new (std::nothrow) unsigned char[frameSize ? std::size_t(frameSize) : 1];
    if (!frame) {
        ostr->setstate(std::ios_base::failbit);
        return;
    }
    Uint32 n = 0;
    unsigned char* capsule = nullptr;
    {
        EncapsulatePixelData encapsulation(Int16(sRows), Int16(sColumns), Int16(sFrames), Int16(samples * 8), 10, 75,
                                           rgb);
        encapsulation.setYCbCrSamples(ycbcr);
        const uint64_t kept = rowBytes < stride ? rowBytes : stride;  // bytes of a row that the rows hold
        const uint64_t wanted = uint64_t(sRows) * rowBytes;            // source bytes of a frame
        const unsigned char* chunk = nullptr;
        uint64_t left = 0;  // bytes of the chunk not yet placed
        bool ended = false;
        bool ok = true;
        // The next chunk into chunk and left; false once the source has ended.
        auto refill = [&]() {
            if (ended || !source->good() || !good()) {
                ended = true;
                return false;
            }
            const Uint32 len = source->read();
            if (len == 0) {
                ended = true;
                return false;
            }
            chunk = source->getBuffer();
            left = len;
            endofdata += len;
            return true;
        };
        for (Uint16 f = 0; ok && byRows && f < sFrames; ++f) {
            for (Uint32 r = 0; ok && r < sRows;) {
                if (left == 0) refill();
                if (left >= rowBytes) {
                    const uint64_t k = std::min<uint64_t>(left / rowBytes, sRows - r);
                    ok = encapsulation.addRows(chunk, unsigned(k), std::size_t(rowBytes));
                    chunk += k * rowBytes;
                    left -= k * rowBytes;
                    r += Uint32(k);
                    continue;
                }
                uint64_t got = 0;
                while (got < rowBytes && (left != 0 || refill())) {
                    const uint64_t take = std::min<uint64_t>(left, rowBytes - got);
                    std::memcpy(frame + got, chunk, std::size_t(take));
                    chunk += take;
                    left -= take;
                    got += take;
                }
                std::memset(frame + got, 0, std::size_t(stride - got));
                ok = encapsulation.addRows(frame, 1, std::size_t(stride));
                ++r;
            }
        }
        for (Uint16 f = 0; ok && !byRows && f < sFrames; ++f) {
            uint64_t at = 0;  // bytes of this frame placed, counted without padding
            while (at < wanted) {
                if (left == 0 && !refill()) break;
                uint64_t take = left < wanted - at ? left : wanted - at;
                if (stride == rowBytes) {
                    std::memcpy(frame + at, chunk, std::size_t(take));
                    chunk += take;
                    left -= take;
                    at += take;
                    continue;
                }
                while (take != 0) {
                    const uint64_t col = at % rowBytes;
                    const uint64_t m = take < rowBytes - col ? take : rowBytes - col;
                    if (col < kept)
                        std::memcpy(frame + at / rowBytes * stride + col, chunk,
                                    std::size_t(m < kept - col ? m : kept - col));
                    chunk += m;
                    left -= m;
                    take -= m;
                    at += m;
                }
            }
            // What the chunks did not fill is zero: the padding of the rows
            // placed, and everything from where the source stopped.
            if (stride == rowBytes) {
                std::memset(frame + at, 0, std::size_t(frameBytes - at));
            } else if (rowBytes != 0) {
                const uint64_t full = at / rowBytes, col = at % rowBytes;
                for (uint64_t r = 0; r < full; ++r)
                    std::memset(frame + r * stride + kept, 0, std::size_t(stride - kept));
                if (full < sRows) {
                    const uint64_t from = full * stride + (col < kept ? col : kept);
                    std::memset(frame + from, 0, std::size_t(frameBytes - from));
                }
            } else {
                std::memset(frame, 0, std::size_t(frameBytes));
            }
            // Chunk bytes past the last frame are not used.
            if (planar && sSamples == 3 && wanted != 0 && !interleavePlanes(frame, sRows, sColumns, 1, stride))
                ok = false;
            if (ok && !encapsulation.addFrame(frame)) ok = false;
        }
        // The items go to the stream as they are made, from the compressed frames.
        if (ok) n = encapsulation.finishTo(*ostr);
        capsule = encapsulation.getbuffer();
    }
    delete[] frame;
    if (n == 0) ostr->setstate(std::ios_base::failbit);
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

// The two bytes of each of n pairs exchanged, over the whole run at once.
void exchangePairs(const unsigned char* in, unsigned char* out, unsigned int n) {
    for (unsigned int w = 0; w < n; ++w) {
        Uint16 v;
        std::memcpy(&v, in + 2 * w, 2);
        v = Uint16((v << 8) | (v >> 8));
        std::memcpy(out + 2 * w, &v, 2);
    }
}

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
    // The opposite of the host order either way: the bytes of each word exchanged.
    exchangePairs(bytes, reinterpret_cast<unsigned char*>(buffer), n / 2);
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
    Uint16* out = buffer;
    for (unsigned int k = 0; k < n; ++k) out[k] = T(bytes[k]);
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
    // The opposite of the host order either way: the bytes of each word exchanged.
    exchangePairs(reinterpret_cast<const unsigned char*>(words), buffer, n);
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
    T* out = buffer;  // a local, so that the stores cannot change the member
    for (unsigned int k = 0; k < n; ++k) out[k] = T(words[k] & 0xFF);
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
