// The byte source over the fragments of encapsulated pixel data.
#include "dicom/attributes/unencapsulate.h"

#include <iostream>

namespace {

// Turns encapsulated pixel data into a series of plain byte blocks. Each call of read fills the
// buffer with at most this many bytes of the current fragment, and readItemHeader steps over the
// tags between fragments. The two share the count of bytes left in the fragment and the finished
// and bad flags. A returned length of 0 means the end or a failure, which bad tells apart, and
// each read overwrites the previous block.
const unsigned int kFragmentPiece = 32768;

std::ostream& trace() { return std::cerr << "UnencapsulatePixelData::read "; }

}  // namespace

// The fragment number starts at -1 so that the first item, the offset table, becomes number 0.
UnencapsulatePixelData::UnencapsulatePixelData(std::istream& i)
    : istr(&i),
      lefttoreadthisfragment(0),
      fragmentnumber(-1),
      finished(false),
      bad(!i.good()),
      buffer(new unsigned char[kFragmentPiece]),
      maxlength(kFragmentPiece),
      length(0),
      b() {}

UnencapsulatePixelData::~UnencapsulatePixelData() { delete[] buffer; }

// Assembles the value from little endian bytes whatever the host order: FE FF gives 0xFFFE.
bool UnencapsulatePixelData::read16(Uint16& v) {
    istr->read(reinterpret_cast<char*>(b), 2);
    if (!istr->good()) return false;
    v = Uint16(b[0] | (b[1] << 8));
    return true;
}

bool UnencapsulatePixelData::read32(Uint32& v) {
    istr->read(reinterpret_cast<char*>(b), 4);
    if (!istr->good()) return false;
    // Widening before the shift keeps a high top byte out of the sign bit of an int.
    v = Uint32(b[0]) | (Uint32(b[1]) << 8) | (Uint32(b[2]) << 16) | (Uint32(b[3]) << 24);
    return true;
}

void UnencapsulatePixelData::readItemHeader() {
    trace() << "starting fragment" << std::endl;
    Uint16 group = 0, element = 0;
    Uint32 vl = 0;
    if (!read16(group) || !read16(element) || !read32(vl)) {
        bad = true;
        return;
    }
    trace() << "group=" << std::hex << group << " element=" << element << " vl=" << vl << std::dec << std::endl;
    if (group != 0xFFFE) {
        trace() << "bad tag group in encapsulated data" << std::endl;
        bad = true;
    } else if (element == 0xE0DD) {
        trace() << "Sequence Delimiter Tag" << std::endl;
        if (vl != 0) bad = true;
        finished = true;
    } else if (element == 0xE000) {
        trace() << "Item Tag" << std::endl;
        ++fragmentnumber;
        if (fragmentnumber == 0) {
            trace() << "skip the offset table" << std::endl;
            // Offsets are four bytes each, so a length of 8 gives two and 6 is refused. An empty
            // table has length 0 and passes.
            if (vl % 4 != 0) {
                bad = true;
                return;
            }
            // The offsets are only traced; reading them moves the stream to the first fragment.
            for (Uint32 k = 0; k < vl / 4; ++k) {
                Uint32 offset = 0;
                if (!read32(offset)) {
                    bad = true;
                    return;
                }
                trace() << "[" << k << "] offset " << offset << std::endl;
            }
        } else if (vl == 0) {
            bad = true;
        } else {
            lefttoreadthisfragment = vl;
            trace() << "next fragment with lefttoreadthisfragment=" << vl << std::endl;
        }
    } else {
        trace() << "bad tag element in encapsulated data" << std::endl;
        bad = true;
    }
}

unsigned int UnencapsulatePixelData::read() {
    length = 0;
    while (lefttoreadthisfragment == 0 && !finished && !bad) readItemHeader();
    if (lefttoreadthisfragment > 0 && !bad) {
        trace() << "reading with lefttoreadthisfragment=" << lefttoreadthisfragment << std::endl;
        // A fragment of 70000 bytes comes out as 32768, 32768 and 4464.
        const unsigned int n = lefttoreadthisfragment < maxlength ? unsigned(lefttoreadthisfragment) : maxlength;
        istr->read(reinterpret_cast<char*>(buffer), std::streamsize(n));
        // A fragment cut short by the end of the stream fails here, and its partial bytes are not
        // returned.
        if (istr->good()) {
            length = n;
            trace() << "read length=" << length << std::endl;
        } else {
            bad = true;
            length = 0;
            trace() << "bad read" << std::endl;
        }
        lefttoreadthisfragment -= length;
    }
    trace() << "returning length=" << length << std::endl;
    return length;
}
