// Values of VRs with a 32-bit length and no class of their own.
#include "dicom/attributes/longvalue.h"

#include <cstring>
#include <new>
#include <vector>

#include "dicom/attributes/dicomstream.h"

namespace {

// Keeps a value as raw bytes together with its VR and the byte order it came in. The table below
// gives each VR's number size and pad byte; the constructor looks them up, read() stores the bytes
// padded to an even length, and writeValues() reverses each number when the output's byte order
// differs. The stored bytes themselves are never swapped.
struct LongValueVR {
    char code[3];
    unsigned int numbersize;
    char pad;
};

const LongValueVR longValueVRs[] = {
    {"UC", 1, ' '}, {"UR", 1, ' '}, {"OD", 8, 0}, {"OF", 4, 0},
    {"OL", 4, 0},   {"OV", 8, 0},   {"SV", 8, 0}, {"UV", 8, 0},
};

const LongValueVR* findVR(const char* vr) {
    if (!vr || !vr[0]) return nullptr;
    for (const LongValueVR& v : longValueVRs)
        if (v.code[0] == vr[0] && v.code[1] == vr[1]) return &v;
    return nullptr;
}

}  // namespace

bool isLongValueVR(const char* vr) { return findVR(vr) != nullptr; }

// The code must be in the table, since read() later uses findVR(vr) without a null test.
LongValueAttribute::LongValueAttribute(Tag t, const char* code, Endian e)
    : OtherSmallByteValue(t), vr{0, 0, 0}, numbersize(1), srcendian(e) {
    const LongValueVR* v = findVR(code);
    QX_ASSERT(v);
    vr[0] = v->code[0];
    vr[1] = v->code[1];
    numbersize = v->numbersize;
}

DicomInputStream& LongValueAttribute::read(DicomInputStream& stream, Uint32 length) {
    QX_ASSERT(!data);
    // The length comes from the data: the bytes must be there before anything is allocated.
    if (length >= 0x7FFFFFFF || !stream.good() || !stream.hasBytes(length)) {
        stream.setstate(std::ios_base::failbit);
        return stream;
    }
    // A length of 5 is stored as 6. The limit above keeps this sum from wrapping, and an empty
    // value still gets one byte, so data is not null.
    const Uint32 stored = length + (length & 1);
    unsigned char* bytes = new (std::nothrow) unsigned char[stored ? stored : 1];
    if (!bytes) {
        stream.setstate(std::ios_base::failbit);
        return stream;
    }
    stream.std::istream::read(reinterpret_cast<char*>(bytes), std::streamsize(length));
    if (Uint32(stream.gcount()) != length) {
        stream.setstate(std::ios_base::failbit);
        delete[] bytes;
        return stream;
    }
    if (stored != length) bytes[length] = Uint8(findVR(vr)->pad);
    data = bytes;
    lengthinbytes = stored;
    return stream;
}

BinaryOutputStream& LongValueAttribute::writeValues(BinaryOutputStream& stream) {
    const Endian out = stream.getEndian();
    // A length that is no multiple of the number size passes unswapped, which keeps the loop below
    // within the buffer. For 8-byte numbers it exchanges bytes 0 and 7, 1 and 6, and so on, in a
    // copy.
    const bool swap = numbersize > 1 && lengthinbytes % numbersize == 0 &&
                      (srcendian == LittleEndian || srcendian == BigEndian) &&
                      (out == LittleEndian || out == BigEndian) && out != srcendian;
    if (!swap) return OtherSmallByteValue::writeValues(stream);
    std::vector<unsigned char> swapped(data, data + lengthinbytes);
    for (Uint32 i = 0; i < lengthinbytes; i += numbersize)
        for (unsigned int k = 0; k < numbersize / 2; ++k)
            std::swap(swapped[i + k], swapped[i + numbersize - 1 - k]);
    stream.std::ostream::write(reinterpret_cast<const char*>(swapped.data()), std::streamsize(lengthinbytes));
    return stream;
}
