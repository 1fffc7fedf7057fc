// Pull framework over bytes and 16-bit words: sources hand out their data a
// chunk at a time, filters convert the chunks of another source, and a sink
// gathers a byte source and writes it to an output stream.
#ifndef DICOM_ATTRIBUTES_SOURCE_H
#define DICOM_ATTRIBUTES_SOURCE_H

#include <cstdint>
#include <istream>
#include <new>
#include <ostream>

#include "dicom/attributes/binstream.h"
#include "platform/qxbase.h"

// Consumer protocol: read(); when it returns n > 0, getBuffer() points to n
// elements and getBufferCount() is n until the next read(); 0 ends the data.
// Sources are destroyed through their own type, never through this base.
template <class T>
class SourceBase {
public:
    virtual unsigned int read() = 0;
    virtual const T* getBuffer() = 0;
    virtual unsigned int getBufferCount() = 0;
    virtual int good() = 0;

protected:
    ~SourceBase() {}
};

// A growable array; its capacity grows in steps of minimum elements.
template <class T>
class Buffer {
    T* head;
    unsigned int size;
    unsigned int count;
    unsigned int minimum;

    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

public:
    Buffer() : head(nullptr), size(0), count(0), minimum(512) {}
    virtual ~Buffer() { delete[] head; }

    void clear() { count = 0; }
    // False, the buffer unchanged, when the memory cannot be had.
    bool extend(unsigned int reqsize) {
        if (reqsize <= size) return true;
        const unsigned int steps = (reqsize - size + minimum - 1) / minimum;
        if (steps > (~0u - size) / minimum) return false;
        const unsigned int capacity = size + steps * minimum;
        T* fresh = new (std::nothrow) T[capacity];
        if (!fresh) return false;
        for (unsigned int i = 0; i < count; ++i) fresh[i] = head[i];
        delete[] head;
        head = fresh;
        size = capacity;
        return true;
    }
    T* getValues() { return head; }
    unsigned int getCount() const { return count; }
    unsigned int getSize() const { return size; }
    void setCount(unsigned int n) { count = n <= size ? n : size; }
};

template <class T>
class SourceBuffered : public SourceBase<T> {
protected:
    Buffer<T> buffer;

    // Clears the buffer and fills it with up to n elements of the stream; the
    // number actually read.
    unsigned int readFromStream(std::istream& istr, unsigned int n);

public:
    const T* getBuffer() override { return buffer.getValues(); }
    unsigned int getBufferCount() override { return buffer.getCount(); }
};

template <class T>
class Source;

// At most byteswanted bytes of an input stream in chunks of at most chunksize.
// A chunk that comes up short ends the source without being handed out.
template <>
class Source<unsigned char> final : public SourceBuffered<unsigned char> {
    std::istream* istr;
    unsigned int chunkSize;
    Uint32 bytesLeft;
    int bad;

public:
    Source(std::istream& i, unsigned int chunksize, Uint32 byteswanted);
    ~Source() {}

    unsigned int read() override;
    int good() override;
};

template <class T>
class Sink;

// Writes a byte source to an output stream as its chunks come, or, for an
// undefined length, gathers the frames and hands them to the pixel-data
// encapsulation.
template <>
class Sink<unsigned char> {
    std::ostream* ostr;
    Uint32 endofdata;
    SourceBase<unsigned char>* source;
    bool rgb;     // three-sample pixels R,G,B (native pixel data), else B,G,R (DIB rows)
    bool planar;  // each frame's samples stored plane after plane
    bool ycbcr;   // three-sample pixels Y,Cb,Cr, coded without colour conversion

    void writeEncapsulated(Uint16 sRows, Uint16 sColumns, Uint16 sFrames, Uint16 sSamples);
    bool interleavePlanes(unsigned char* frames, Uint16 sRows, Uint16 sColumns, Uint16 sFrames, uint64_t stride);

    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

public:
    Sink(std::ostream& o, SourceBase<unsigned char>& i);
    ~Sink();

    // nwords: bytes to copy, or 0xFFFFFFFF to encapsulate the frames that the
    // four dimensions describe; with a defined length they are not used.
    // An encapsulation that fails fails the output stream and writes nothing.
    void write(Uint32 nwords, Uint16 sRows, Uint16 sColumns, Uint16 sFrames, Uint16 sSamples);
    // How the source orders three-sample pixels for the encapsulation: R,G,B
    // or B,G,R (or Y,Cb,Cr), and interleaved or plane after plane within
    // each frame.
    void setSampleLayout(bool isRGB, bool isPlanar, bool isYCbCr = false) {
        rgb = isRGB;
        planar = isPlanar;
        ycbcr = isYCbCr;
    }
    int good() const { return ostr->good(); }
    // Bytes taken from the source by the last write; fewer than asked when
    // the source ended early.
    Uint32 getLength() const { return endofdata; }
};

// A member of a chain that pulls from an upstream source.
template <class Tin>
class SourceToSink {
protected:
    SourceBase<Tin>* source;

public:
    SourceToSink(SourceBase<Tin>& i) : source(&i) {}
};

// A source of Tout elements made from a source of Tin elements.
template <class Tin, class Tout>
class FilterSourceToSinkBase : public SourceToSink<Tin>, public SourceBase<Tout> {
public:
    FilterSourceToSinkBase(SourceBase<Tin>& i) : SourceToSink<Tin>(i) {}

protected:
    ~FilterSourceToSinkBase() {}
};

// ---- bytes to words ----

class ConvertByteToUint16Base {
protected:
    SourceBase<unsigned char>* source;

public:
    ConvertByteToUint16Base(SourceBase<unsigned char>& i) : source(&i) {}
    virtual unsigned int read() = 0;
    virtual const Uint16* getBuffer() = 0;
    virtual unsigned int getBufferCount() = 0;
    virtual int good();
    virtual ~ConvertByteToUint16Base() {}
};

// The bytes as host-order words; handed on without copying where the
// upstream buffer is aligned for words. An odd last byte is dropped.
class ConvertUnswappedByteToUint16 : public ConvertByteToUint16Base {
    const Uint16* buffer;
    Uint16* copy;  // owned, only for an upstream buffer not aligned for words
    unsigned int copysize;
    unsigned int length;
    bool failed;

public:
    ConvertUnswappedByteToUint16(SourceBase<unsigned char>& i);
    ~ConvertUnswappedByteToUint16() override { delete[] copy; }
    unsigned int read() override;
    const Uint16* getBuffer() override { return buffer; }
    unsigned int getBufferCount() override { return length; }
    int good() override;
};

// The two bytes of each pair exchanged. A chunk of an odd number of bytes ends it.
class ConvertSwappedByteToUint16 : public ConvertByteToUint16Base {
    Uint16* buffer;
    unsigned int bufsize;
    unsigned int length;
    bool failed;

public:
    ConvertSwappedByteToUint16(SourceBase<unsigned char>& i);
    ~ConvertSwappedByteToUint16() override { delete[] buffer; }
    unsigned int read() override;
    const Uint16* getBuffer() override { return buffer; }
    unsigned int getBufferCount() override { return length; }
    int good() override;
};

// One word per byte, the byte as its value.
template <class T>
class ConvertEachByteToUint16 : public ConvertByteToUint16Base {
    Uint16* buffer;
    unsigned int bufsize;
    unsigned int length;
    bool failed;

public:
    ConvertEachByteToUint16(SourceBase<unsigned char>& i);
    ~ConvertEachByteToUint16() override { delete[] buffer; }
    unsigned int read() override;
    const Uint16* getBuffer() override { return buffer; }
    unsigned int getBufferCount() override { return length; }
    int good() override;
};

// wanted: the byte order in which the incoming bytes hold words, or
// ByteEndian when every byte is a value of its own.
class ConvertByteToUint16 final : public FilterSourceToSinkBase<unsigned char, Uint16> {
    ConvertByteToUint16Base* convertor;

    ConvertByteToUint16(const ConvertByteToUint16&) = delete;
    ConvertByteToUint16& operator=(const ConvertByteToUint16&) = delete;

public:
    ConvertByteToUint16(SourceBase<unsigned char>& i, Endian wanted);
    ~ConvertByteToUint16() { delete convertor; }
    unsigned int read() override { return convertor->read(); }
    const Uint16* getBuffer() override { return convertor->getBuffer(); }
    unsigned int getBufferCount() override { return convertor->getBufferCount(); }
    int good() override { return convertor->good(); }
};

// ---- words to bytes ----

class ConvertUint16ToByteBase {
protected:
    SourceBase<Uint16>* source;

public:
    ConvertUint16ToByteBase(SourceBase<Uint16>& i) : source(&i) {}
    virtual unsigned int read() = 0;
    virtual const unsigned char* getBuffer() = 0;
    virtual unsigned int getBufferCount() = 0;
    virtual int good();
    virtual ~ConvertUint16ToByteBase() {}
};

// The words as bytes in host order, without copying.
class ConvertUnswappedUint16ToByte : public ConvertUint16ToByteBase {
    const unsigned char* buffer;
    unsigned int length;
    bool failed;

public:
    ConvertUnswappedUint16ToByte(SourceBase<Uint16>& i);
    unsigned int read() override;
    const unsigned char* getBuffer() override { return buffer; }
    unsigned int getBufferCount() override { return length; }
    int good() override;
};

// The two bytes of every word exchanged.
class ConvertSwappedUint16ToByte : public ConvertUint16ToByteBase {
    unsigned char* buffer;
    unsigned int bufsize;
    unsigned int length;
    bool failed;

public:
    ConvertSwappedUint16ToByte(SourceBase<Uint16>& i);
    ~ConvertSwappedUint16ToByte() override { delete[] buffer; }
    unsigned int read() override;
    const unsigned char* getBuffer() override { return buffer; }
    unsigned int getBufferCount() override { return length; }
    int good() override;
};

// One byte per word, its low-order 8 bits.
template <class T>
class ConvertEachUint16ToByte : public ConvertUint16ToByteBase {
    unsigned char* buffer;
    unsigned int bufsize;
    unsigned int length;
    bool failed;

public:
    ConvertEachUint16ToByte(SourceBase<Uint16>& i);
    ~ConvertEachUint16ToByte() override { delete[] buffer; }
    unsigned int read() override;
    const unsigned char* getBuffer() override { return buffer; }
    unsigned int getBufferCount() override { return length; }
    int good() override;
};

// wanted: the byte order of the bytes to produce, or ByteEndian for one byte per word.
class ConvertUint16ToByte final : public FilterSourceToSinkBase<Uint16, unsigned char> {
    ConvertUint16ToByteBase* convertor;

    ConvertUint16ToByte(const ConvertUint16ToByte&) = delete;
    ConvertUint16ToByte& operator=(const ConvertUint16ToByte&) = delete;

public:
    ConvertUint16ToByte(SourceBase<Uint16>& i, Endian wanted);
    ~ConvertUint16ToByte() { delete convertor; }
    unsigned int read() override { return convertor->read(); }
    const unsigned char* getBuffer() override { return convertor->getBuffer(); }
    unsigned int getBufferCount() override { return convertor->getBufferCount(); }
    int good() override { return convertor->good(); }
};

// The byte order of this machine.
class HostEndian {
    Endian endian;

public:
    HostEndian() {
        const Uint16 one = 1;
        endian = *reinterpret_cast<const unsigned char*>(&one) == 1 ? LittleEndian : BigEndian;
    }
    operator Endian() const { return endian; }
    bool isLittleEndian() const { return endian == LittleEndian; }
    bool isBigEndian() const { return endian == BigEndian; }
};

#endif  // DICOM_ATTRIBUTES_SOURCE_H
