// Standard library streams extended by a byte order for 16- and 32-bit numbers.
#ifndef DICOM_ATTRIBUTES_BINSTREAM_H
#define DICOM_ATTRIBUTES_BINSTREAM_H

#include <istream>
#include <ostream>

#include "platform/qxbase.h"

class Tag;

enum Endian { NoEndian = 0, LittleEndian = 1, BigEndian = 2, ByteEndian = 3 };

class BinaryInputStream : public std::istream {
    Endian endian;
    unsigned char buffer[4];
    bool swapped32big;

    bool fill(int n);

public:
    BinaryInputStream(std::streambuf* buf, Endian e);
    BinaryInputStream(std::istream& istr, Endian e);
    virtual ~BinaryInputStream();

    Endian getEndian() const { return endian; }
    void setEndian(Endian e) { endian = e; }
    bool isBigEndian() const { return endian == BigEndian; }
    bool isLittleEndian() const { return endian == LittleEndian; }
    // 32-bit big-endian numbers whose 16-bit halves come low half first.
    void setSwapped32Big() { swapped32big = true; }
    bool isSwapped32Big() const { return swapped32big; }

    // A short read leaves the stream failed; the number is then not meaningful.
    unsigned char read8();
    Uint16 read16();
    Uint32 read32();

    BinaryInputStream& operator>>(unsigned char& v);
    BinaryInputStream& operator>>(Uint16& v);
    BinaryInputStream& operator>>(Uint32& v);
    BinaryInputStream& operator>>(Tag& t);
};

class BinaryOutputStream : public std::ostream {
    Endian endian;
    unsigned char buffer[4];

    bool canWriteNumber();

public:
    BinaryOutputStream(std::streambuf* buf, Endian e);
    BinaryOutputStream(std::ostream& ostr, Endian e);
    virtual ~BinaryOutputStream();

    Endian getEndian() const { return endian; }
    void setEndian(Endian e) { endian = e; }
    bool isBigEndian() const { return endian == BigEndian; }
    bool isLittleEndian() const { return endian == LittleEndian; }

    void write8(unsigned char v);
    void write16(Uint16 v);
    void write32(Uint32 v);

    BinaryOutputStream& operator<<(unsigned char v);
    BinaryOutputStream& operator<<(Uint16 v);
    BinaryOutputStream& operator<<(Uint32 v);
    BinaryOutputStream& operator<<(Tag t);
    BinaryOutputStream& operator<<(const char* s);  // the characters, no terminating zero
    BinaryOutputStream& operator<<(char c);
};

#endif  // DICOM_ATTRIBUTES_BINSTREAM_H
