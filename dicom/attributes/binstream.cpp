// Byte-ordered reading and writing of 16- and 32-bit numbers.
#include "dicom/attributes/binstream.h"

#include "dicom/attributes/tag.h"

// Turns raw bytes into numbers and back in the byte order a stream carries, by way of a four-byte
// scratch buffer. Reads go through fill(), which checks the order and loads the bytes; shifts then
// combine them, so the host's own byte order plays no part. Number writes first ask
// canWriteNumber(), then split the value into the scratch buffer. The stream operators forward to
// these functions, and a Tag reads and writes itself through the same streams.
BinaryInputStream::BinaryInputStream(std::streambuf* buf, Endian e)
    : std::istream(buf), endian(e), buffer{0, 0, 0, 0}, swapped32big(false) {}

// Shares the other stream's buffer but not its state: reading here also advances istr, while a
// failure here does not show in istr's flags.
BinaryInputStream::BinaryInputStream(std::istream& istr, Endian e)
    : std::istream(istr.rdbuf()), endian(e), buffer{0, 0, 0, 0}, swapped32big(false) {}

BinaryInputStream::~BinaryInputStream() {}

bool BinaryInputStream::fill(int n) {
    QX_ASSERT(endian!=NoEndian);
    // Bytes that a short read does not deliver count as zero: 01 02 03 read as a little-endian
    // 32-bit number gives 0x00030201, with the stream failed.
    buffer[0] = buffer[1] = buffer[2] = buffer[3] = 0;
    std::istream::read(reinterpret_cast<char*>(buffer), n);
    return gcount() == n;
}

unsigned char BinaryInputStream::read8() {
    fill(1);
    return buffer[0];
}

Uint16 BinaryInputStream::read16() {
    fill(2);
    const Uint16 b0 = buffer[0], b1 = buffer[1];
    // ByteEndian takes the little-endian branch: 34 12 gives 0x1234.
    return endian == BigEndian ? Uint16((b0 << 8) | b1) : Uint16((b1 << 8) | b0);
}

Uint32 BinaryInputStream::read32() {
    fill(4);
    const Uint32 b0 = buffer[0], b1 = buffer[1], b2 = buffer[2], b3 = buffer[3];
    // Tested before swapped32big, so the swap affects big-endian streams only.
    if (endian != BigEndian) return (b3 << 24) | (b2 << 16) | (b1 << 8) | b0;
    // The bytes 12 34 56 78 give 0x56781234 here.
    if (swapped32big) return (b2 << 24) | (b3 << 16) | (b0 << 8) | b1;
    return (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
}

BinaryInputStream& BinaryInputStream::operator>>(unsigned char& v) {
    v = read8();
    return *this;
}

BinaryInputStream& BinaryInputStream::operator>>(Uint16& v) {
    v = read16();
    return *this;
}

BinaryInputStream& BinaryInputStream::operator>>(Uint32& v) {
    v = read32();
    return *this;
}

BinaryInputStream& BinaryInputStream::operator>>(Tag& t) {
    t.read(*this);
    return *this;
}

BinaryOutputStream::BinaryOutputStream(std::streambuf* buf, Endian e)
    : std::ostream(buf), endian(e), buffer{0, 0, 0, 0} {}

BinaryOutputStream::BinaryOutputStream(std::ostream& ostr, Endian e)
    : std::ostream(ostr.rdbuf()), endian(e), buffer{0, 0, 0, 0} {}

BinaryOutputStream::~BinaryOutputStream() {}

// A stream that has already failed (for instance over a transfer syntax that
// is not known, whose byte order is none) swallows numbers; writing a number
// without a byte order on a good stream is a programming error.
bool BinaryOutputStream::canWriteNumber() {
    if (!good()) return false;
    QX_ASSERT(endian!=NoEndian);
    return true;
}

void BinaryOutputStream::write8(unsigned char v) {
    // Even a single byte needs a byte order, since the check is the same for each width.
    if (!canWriteNumber()) return;
    buffer[0] = v;
    std::ostream::write(reinterpret_cast<const char*>(buffer), 1);
}

void BinaryOutputStream::write16(Uint16 v) {
    if (!canWriteNumber()) return;
    if (endian == BigEndian) {
        buffer[0] = (unsigned char)(v >> 8);
        buffer[1] = (unsigned char)v;
    } else {
        buffer[0] = (unsigned char)v;
        buffer[1] = (unsigned char)(v >> 8);
    }
    std::ostream::write(reinterpret_cast<const char*>(buffer), 2);
}

void BinaryOutputStream::write32(Uint32 v) {
    if (!canWriteNumber()) return;
    for (int i = 0; i < 4; ++i) {
        // For 0x12345678, big-endian shifts run 24, 16, 8, 0 and little-endian ones 0, 8, 16, 24,
        // which gives 78 56 34 12.
        const int shift = endian == BigEndian ? 24 - 8 * i : 8 * i;
        buffer[i] = (unsigned char)(v >> shift);
    }
    std::ostream::write(reinterpret_cast<const char*>(buffer), 4);
}

BinaryOutputStream& BinaryOutputStream::operator<<(unsigned char v) {
    write8(v);
    return *this;
}

BinaryOutputStream& BinaryOutputStream::operator<<(Uint16 v) {
    write16(v);
    return *this;
}

BinaryOutputStream& BinaryOutputStream::operator<<(Uint32 v) {
    write32(v);
    return *this;
}

BinaryOutputStream& BinaryOutputStream::operator<<(Tag t) {
    t.write(*this);
    return *this;
}

BinaryOutputStream& BinaryOutputStream::operator<<(const char* s) {
    // Null writes nothing. Text skips canWriteNumber(), so it also works on a stream without a
    // byte order.
    if (s) {
        const char* e = s;
        while (*e) ++e;
        std::ostream::write(s, e - s);
    }
    return *this;
}

// A plain char is text and needs no byte order, whereas an unsigned char counts as a number and
// goes through write8().
BinaryOutputStream& BinaryOutputStream::operator<<(char c) {
    std::ostream::put(c);
    return *this;
}
