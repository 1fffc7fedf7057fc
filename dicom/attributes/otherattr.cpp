// OB, OW and UN attributes other than pixel data, held or read on demand.
#include "dicom/attributes/otherattr.h"

#include <cstring>
#include <iomanip>
#include <new>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/source.h"
#include "dicom/attributes/textstream.h"

namespace {

// Reads, holds, prints and writes attribute values that are raw bytes or 16-bit words. Small
// values are read whole into memory, and a failed read leaves the attribute empty. Large values
// are only skipped on reading; writing returns to their place in the input stream and pulls them
// through a chain of source, optional byte order conversion and sink. The shared write methods put
// out the header and then call the virtual writeValues or writeData for the value itself.
const unsigned int kCopyChunk = 1024;

// Values in hexadecimal with their prefix, each in a field of width digits +
// 2 padded with zeros after the prefix, comma separated; a line feed and a tab
// follow the comma whenever the values still to come are a multiple of perLine.
template <class T>
void dumpValues(TextOutputStream& stream, const T* values, Uint32 n, int width, Uint32 perLine) {
    stream.unsetf(std::ios::adjustfield);
    stream.setf(std::ios::showbase);
    stream << std::internal << std::hex << std::setfill('0');
    for (Uint32 i = 0; i < n; ++i) {
        // setw lasts for one output only, so it is repeated for each value. The cast makes a byte
        // print as a number, not as a character: 10 with width 4 gives 0x0a.
        stream << std::setw(width) << static_cast<unsigned int>(values[i]);
        const Uint32 left = n - 1 - i;
        if (left != 0) {
            stream << ",";
            // Counting the values still to come puts the short line first: 18 values at 16 per
            // line give 2, then 16.
            if (left % perLine == 0) stream << "\n\t";
        }
    }
    resetValueFormat(stream);
}

// The length comes from the data: it must be even and present in the stream
// before anything is allocated for it.
bool canReadValue(DicomInputStream& stream, Uint32 length) {
    // 0x7FFFFFFE is the largest even length below 2^31. The undefined length 0xFFFFFFFF is odd and
    // so fails too.
    if (length % 2 != 0 || length > 0x7FFFFFFE || !stream.good() || !stream.hasBytes(length)) {
        stream.setstate(std::ios_base::failbit);
        return false;
    }
    return true;
}

bool readBytes(DicomInputStream& stream, void* into, Uint32 length) {
    stream.std::istream::read(static_cast<char*>(into), std::streamsize(length));
    // A short read is detected by the count, so a truncated value is never taken as whole.
    if (Uint32(stream.gcount()) == length) return true;
    stream.setstate(std::ios_base::failbit);
    return false;
}

}  // namespace

// ---- shared by every class ----

TextOutputStream& OtherNonPixelAttribute::write(TextOutputStream& stream, ElementDictionary* dict, bool verbose) {
    writeBase(stream, dict, verbose);
    stream << "[";
    writeData(stream);
    stream << "] ";
    return stream;
}

BinaryOutputStream& OtherNonPixelAttribute::write(BinaryOutputStream& stream) {
    writeBase(stream);
    return writeValues(stream);
}

DicomOutputStream& OtherNonPixelAttribute::write(DicomOutputStream& stream) {
    writeBase(stream);
    // Nothing of the value follows a header that could not be written.
    if (stream.good()) writeValues(stream);
    return stream;
}

// ---- byte values in memory ----

DicomInputStream& OtherSmallByteValue::read(DicomInputStream& stream, Uint32 length) {
    // An attribute takes its value once; a second read or setValue would leak the first buffer.
    QX_ASSERT(!data);
    if (!canReadValue(stream, length)) return stream;
    unsigned char* bytes = new (std::nothrow) unsigned char[length];
    if (!bytes) {
        stream.setstate(std::ios_base::failbit);
        return stream;
    }
    if (!readBytes(stream, bytes, length)) {
        delete[] bytes;
        return stream;
    }
    // The members are set only after the whole value has arrived, so data and lengthinbytes always
    // agree.
    data = bytes;
    lengthinbytes = length;
    return stream;
}

void OtherSmallByteValue::setValue(const unsigned char* values, Uint32 length) {
    QX_ASSERT(!data);
    QX_ASSERT(length % 2 == 0);
    QX_ASSERT(values || length == 0);
    data = new unsigned char[length];
    // values may be null when length is 0, and memcpy must not be given a null pointer even for no
    // bytes.
    if (length) std::memcpy(data, values, length);
    lengthinbytes = length;
}

bool OtherSmallByteValue::getValue(const unsigned char*& values, Uint32& length) const {
    values = data;
    length = lengthinbytes;
    return true;
}

BinaryOutputStream& OtherSmallByteValue::writeValues(BinaryOutputStream& stream) {
    if (lengthinbytes != 0) stream.std::ostream::write(reinterpret_cast<const char*>(data), std::streamsize(lengthinbytes));
    return stream;
}

TextOutputStream& OtherSmallByteValue::writeData(TextOutputStream& stream) {
    dumpValues(stream, data, lengthinbytes, 4, 16);
    return stream;
}

// ---- word values in memory ----

DicomInputStream& OtherWordSmallNonPixelAttributeBase::read(DicomInputStream& stream, Uint32 length) {
    QX_ASSERT(!data);
    if (!canReadValue(stream, length) || length == 0) return stream;
    const Uint32 n = length / 2;
    Uint16* words = new (std::nothrow) Uint16[n];
    if (!words) {
        stream.setstate(std::ios_base::failbit);
        return stream;
    }
    if (!readBytes(stream, words, length)) {
        delete[] words;
        return stream;
    }
    // Assemble each word from the stream's byte order, as its 16-bit read does.
    const bool big = stream.isBigEndian();
    for (Uint32 i = 0; i < n; ++i) {
        unsigned char b[2];
        std::memcpy(b, words + i, 2);
        // Building the word by shifts works on any host: bytes 12 34 (hex) give 0x1234 from a
        // big-endian stream and 0x3412 from a little-endian one.
        words[i] = big ? Uint16((b[0] << 8) | b[1]) : Uint16((b[1] << 8) | b[0]);
    }
    data = words;
    lengthinbytes = length;
    return stream;
}

void OtherWordSmallNonPixelAttributeBase::setValue(const Uint16* values, Uint32 length) {
    QX_ASSERT(!data);
    if (length == 0) return;
    // length counts words here, and the limit keeps the byte count within 32 bits: 0x7FFFFFFF
    // words are 0xFFFFFFFE bytes.
    QX_ASSERT(values && length <= 0x7FFFFFFF);
    data = new Uint16[length];
    std::memcpy(data, values, std::size_t(length) * 2);
    lengthinbytes = length * 2;
}

bool OtherWordSmallNonPixelAttributeBase::getValue(const Uint16*& values, Uint32& length) const {
    values = data;
    length = lengthinbytes / 2;
    return true;
}

BinaryOutputStream& OtherWordSmallNonPixelAttributeBase::writeValues(BinaryOutputStream& stream) {
    for (Uint32 i = 0; i < lengthinbytes / 2; ++i) stream.write16(data[i]);
    return stream;
}

TextOutputStream& OtherWordSmallNonPixelAttributeBase::writeData(TextOutputStream& stream) {
    dumpValues(stream, data, lengthinbytes / 2, 6, 8);
    return stream;
}

// ---- values left in the input stream ----

DicomInputStream& OtherLargeValue::read(DicomInputStream& stream, Uint32 length) {
    QX_ASSERT(&stream == srcstream);
    if (length > 0x7FFFFFFF || !stream.good() || !stream.hasBytes(length)) {
        stream.setstate(std::ios_base::failbit);
        return stream;
    }
    // The offset is a signed 32-bit number, hence the limit above. The length is recorded only
    // once the skip has succeeded.
    if (stream.diseek(Int32(length), 1) == 0xFFFFFFFF) return stream;
    lengthinbytes = length;
    return stream;
}

TextOutputStream& OtherLargeValue::writeData(TextOutputStream& stream) {
    stream << "...";
    return stream;
}

bool OtherLargeValue::positionSource() {
    // Earlier reading may have left the stream at its end or failed, and seeking would not work
    // with those flags set.
    srcstream->clear();
    if (srcpos < 0 || srcstream->diseek(srcpos, 0) == 0xFFFFFFFF) return false;
    return srcstream->good() && srcstream->hasBytes(getVL());
}

namespace {

// Pulls the whole value through the chain ending in last; a value that does
// not arrive whole fails the output stream, whose header announced it all.
void copyValue(BinaryOutputStream& stream, SourceBase<unsigned char>& last, Uint32 length) {
    Sink<unsigned char> sink(stream, last);
    sink.write(length, 0, 0, 0, 0);
    if (sink.getLength() != length) stream.setstate(std::ios_base::failbit);
}

}  // namespace

BinaryOutputStream& OtherLargeValue::writeValues(BinaryOutputStream& stream) {
    if (!positionSource()) {
        stream.setstate(std::ios_base::failbit);
        return stream;
    }
    Source<unsigned char> source(*srcstream, kCopyChunk, getVL());
    copyValue(stream, source, getVL());
    return stream;
}

OtherWordLargeNonPixelAttributeBase::OtherWordLargeNonPixelAttributeBase(Tag t, DicomInputStream& stream,
                                                                         Int32 pos)
    : OtherLargeValue(t, stream, pos), srcendian(stream.getEndian()) {
    QX_ASSERT(srcendian == LittleEndian || srcendian == BigEndian);
}

BinaryOutputStream& OtherWordLargeNonPixelAttributeBase::writeValues(BinaryOutputStream& stream) {
    if (!stream.good()) return stream;
    QX_ASSERT(stream.isLittleEndian() || stream.isBigEndian());
    // An odd length would leave half a word for the conversion, so it fails before any value byte
    // is written.
    if (getVL() % 2 != 0 || !positionSource()) {
        stream.setstate(std::ios_base::failbit);
        return stream;
    }
    Source<unsigned char> source(*srcstream, kCopyChunk, getVL());
    ConvertByteToUint16 words(source, srcendian);
    ConvertUint16ToByte bytes(words, stream.getEndian());
    // Only the last link is passed on; it draws on the others, which must therefore outlive this
    // call. The byte count is unchanged, as each pair of bytes becomes one word and then two bytes
    // again.
    copyValue(stream, bytes, getVL());
    return stream;
}
