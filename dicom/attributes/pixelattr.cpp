// Pixel data attributes: the description of the samples and their sources.
#include "dicom/attributes/pixelattr.h"

#include <cstdint>
#include <vector>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/pixelfilters.h"
#include "dicom/attributes/textstream.h"
#include "dicom/attributes/transfersyntax.h"
#include "dicom/attributes/unencapsulate.h"

namespace {

// Has two uses: as a length argument it asks for the length to be computed, and in an element
// header it announces a value that ends with a delimiter.
const Uint32 kUndefinedLength = 0xFFFFFFFF;
// Upper bound of the chunks in which a stored value is read, and the size
// that they are grown towards in whole steps, so that a long value takes few
// reads and writes.
const Uint32 kMaxChunk = 1u << 20;
const Uint32 kGoodChunk = 1u << 19;

// Twice the number of 16-bit words that hold all sample bits; false when it
// does not fit in a defined 32-bit length.
bool wordAlignedLength(Uint16 bitsallocated, Uint16 rows, Uint16 columns, Uint16 frames, Uint16 samples,
                       Uint32& length) {
    // The cast comes first so that the whole product is computed in 64 bits; 16 bits x 4096 x 4096
    // x 8 frames is already 2^31, more than an int holds.
    const unsigned long long bits = static_cast<unsigned long long>(bitsallocated) * rows * columns * frames * samples;
    // Zero is handled apart because bits - 1 below would wrap around.
    if (bits == 0) {
        length = 0;
        return true;
    }
    // Rounds up to whole 16-bit words: 16 bits give 2 bytes and 17 give 4. A 3 x 3 image of 8-bit
    // samples has 72 bits and gets 10 bytes, one more than its samples fill.
    const unsigned long long bytes = ((bits - 1) >> 4) * 2 + 2;
    // A length equal to the undefined marker is refused as well, since it could not be told from
    // it afterwards.
    if (bytes >= kUndefinedLength) return false;
    length = Uint32(bytes);
    return true;
}

}  // namespace

// The fragment bytes handed out through the 16-bit source interface: the
// buffer holds bytes and the count counts bytes.
class BytesAsUint16Source final : public SourceBase<Uint16> {
    // Borrowed, not owned: whoever creates the wrapper deletes the byte source separately, and
    // keeps it alive as long as the wrapper is read.
    SourceBase<unsigned char>* bytes;

public:
    explicit BytesAsUint16Source(SourceBase<unsigned char>& b) : bytes(&b) {}
    ~BytesAsUint16Source() {}
    unsigned int read() override { return bytes->read(); }
    const Uint16* getBuffer() override { return reinterpret_cast<const Uint16*>(bytes->getBuffer()); }
    // Must not be taken for a number of words: 100 bytes are reported as 100, though the buffer's
    // type suggests 16-bit elements.
    unsigned int getBufferCount() override { return bytes->getBufferCount(); }
    int good() override { return bytes->good(); }
};

// ---- base ----

OtherUnspecifiedLargeAttributeBase::OtherUnspecifiedLargeAttributeBase(Tag t, Uint16 r, Uint16 c, Uint16 f,
                                                                       Uint16 sperp)
    : Attribute(t),
      srcpixeldata(nullptr),
      srcrawdata(nullptr),
      srcbytesamples(nullptr),
      rows(r),
      columns(c),
      frames(f),
      samplesperpixel(sperp),
      srcbitsallocated(0),
      srcbitsstored(0),
      srchighbit(0),
      dsttransfersyntax(nullptr),
      dstbytesinword(0),
      dstbitsallocated(0),
      dstbitsstored(0),
      dsthighbit(0),
      dstlength(kUndefinedLength),
      dstendian(NoEndian),
      rgbsamples(false),
      planarsamples(false),
      ycbcrsamples(false),
      storedwords(false) {}

// Deletes none of the source pointers. They refer either to the caller's objects or to a chain
// that the derived class owns and has already destroyed by now.
OtherUnspecifiedLargeAttributeBase::~OtherUnspecifiedLargeAttributeBase() {}

// The word size and the length are both input and output: 0 and the undefined length ask for a
// value, anything else is kept. Native 8-bit samples get 1 byte in explicit VR and 2 in implicit
// VR, native samples of more than 8 bits get 2, and encapsulated data gets 1.
bool OtherUnspecifiedLargeAttributeBase::Proposal14EncodingRules(Uint16 bitsallocated,
                                                                 const TransferSyntax* transfersyntax,
                                                                 Uint16& bytesinword, Endian& encodedendian,
                                                                 Uint32& length) const {
    QX_ASSERT(transfersyntax);
    QX_ASSERT(bytesinword <= 2);
    if (bytesinword == 0)
        bytesinword =
            transfersyntax->isNotEncapsulated() && (transfersyntax->isImplicitVR() || bitsallocated > 8) ? 2 : 1;
    // Returns before the byte order is set, so a caller that started with NoEndian can still
    // recognise the refusal by it.
    if (bitsallocated > 8 * bytesinword) return false;
    encodedendian = bytesinword == 2 ? transfersyntax->getPixelEndian() : ByteEndian;
    // For encapsulated data an undefined length stays undefined, as the sample dimensions do not
    // give the size of compressed data.
    if (length == kUndefinedLength && transfersyntax->isNotEncapsulated())
        return wordAlignedLength(bitsallocated, rows, columns, frames, samplesperpixel, length);
    return true;
}

void OtherUnspecifiedLargeAttributeBase::setOutputEncoding(TransferSyntax* transfersyntax, Uint16 bytesinword,
                                                           Uint16 bitsallocated, Uint16 bitsstored, Uint16 highbit,
                                                           Uint32 length) {
    QX_ASSERT(transfersyntax);
    QX_ASSERT(bytesinword <= 2);
    // The raw request is stored first because the rules below then complete the members in place,
    // through their reference parameters. Starting from NoEndian keeps a refused request unusable.
    setDestination(transfersyntax, NoEndian, bytesinword, bitsallocated, bitsstored, highbit, length);
    if (!pixelBitsUsable(dstbitsallocated, dstbitsstored, dsthighbit) ||
        !Proposal14EncodingRules(dstbitsallocated, dsttransfersyntax, dstbytesinword, dstendian, dstlength))
        dstbytesinword = 0;  // not usable
}

// Stores without checking, and the transfer syntax stays owned by others. It may be null when the
// input stream has none; isOutputEncodingUsable() tests for that later.
void OtherUnspecifiedLargeAttributeBase::setDestination(TransferSyntax* transfersyntax, Endian endian,
                                                        Uint16 bytesinword, Uint16 bitsallocated, Uint16 bitsstored,
                                                        Uint16 highbit, Uint32 length) {
    dsttransfersyntax = transfersyntax;
    dstendian = endian;
    dstbytesinword = bytesinword;
    dstbitsallocated = bitsallocated;
    dstbitsstored = bitsstored;
    dsthighbit = highbit;
    dstlength = length;
}

bool OtherUnspecifiedLargeAttributeBase::isOutputEncodingUsable() const {
    if (!dsttransfersyntax || !hasDimensions() || dstendian == NoEndian) return false;
    if (!pixelBitsUsable(dstbitsallocated, dstbitsstored, dsthighbit)) return false;
    // A byte holds exactly one sample of 8 bits; for words, pixelPackable() decides which sizes
    // can be laid out.
    if (dstbytesinword == 1) return dstbitsallocated == 8;
    if (dstbytesinword == 2) return pixelPackable(dstbitsallocated);
    return false;
}

// More than a query: the last step activates the source, which for data set attributes rebuilds
// the reading chain at the start of the value. The tests that need no input come first, so a
// mismatch in encoding leaves the source alone.
bool OtherUnspecifiedLargeAttributeBase::canWrite(DicomOutputStream& stream) {
    if (!isOutputEncodingUsable()) return false;
    const TransferSyntax* streamsyntax = stream.getTransferSyntaxToWriteDataSet();
    if (!streamsyntax || (dsttransfersyntax && *dsttransfersyntax != *streamsyntax)) return false;
    // Byte order may differ for 8-bit samples stored as bytes, since there is nothing in them to
    // swap.
    if (dstendian != stream.getEndian() && !(dstendian == ByteEndian && dstbitsallocated == 8)) return false;
    // Samples travel through the chain as 16-bit numbers, which sets the upper limit.
    if (srcbitsstored == 0 || srcbitsstored > 16) return false;
    return activateSource() && srcpixeldata;
}

const char* OtherUnspecifiedLargeAttributeBase::getVR() const {
    // "OX" stands for a word size of 0, the mark left by an encoding that was refused.
    return dstbytesinword == 1 ? "OB" : dstbytesinword == 2 ? "OW" : "OX";
}

TextOutputStream& OtherUnspecifiedLargeAttributeBase::write(TextOutputStream& stream, ElementDictionary* dict,
                                                            bool verbose) {
    return writeBase(stream, dict, verbose);
}

BinaryOutputStream& OtherUnspecifiedLargeAttributeBase::write(BinaryOutputStream& stream) {
    // A negated string literal is false, so this assertion fails whenever it is evaluated, and the
    // literal serves as its message.
    QX_ASSERT(!"pixel data is written only to a DICOM stream");
    return stream;
}

DicomInputStream& OtherUnspecifiedLargeAttributeBase::read(DicomInputStream& stream, Uint32) {
    QX_ASSERT(!"pixel data attributes take their stream when constructed");
    return stream;
}

DicomOutputStream& OtherUnspecifiedLargeAttributeBase::write(DicomOutputStream& stream) {
    // Checked before the header goes out, so a refused attribute fails the stream without leaving
    // half an element in it.
    if (!canWrite(stream)) {
        stream.setstate(std::ios_base::failbit);
        return stream;
    }
    writeBase(stream);
    // This overload checks and activates again, so the value is read from its beginning even
    // though canWrite() has already run once.
    if (stream.good()) writeData(stream);
    return stream;
}

DicomOutputStream& OtherUnspecifiedLargeAttributeBase::writeData(DicomOutputStream& stream) {
    if (!canWrite(stream)) {
        stream.setstate(std::ios_base::failbit);
        return stream;
    }
    // The cast selects the BinaryOutputStream overload, which does the work; without it the
    // function would call itself without end.
    writeData(static_cast<BinaryOutputStream&>(stream));
    return stream;
}

// Runs the samples from the source to the stream. It does not activate the source, so a caller
// that enters here directly must have done that beforehand; with no srcpixeldata the stream fails.
BinaryOutputStream& OtherUnspecifiedLargeAttributeBase::writeData(BinaryOutputStream& stream) {
    if (!srcpixeldata || !isOutputEncodingUsable() || srcbitsstored == 0 || srcbitsstored > 16) {
        stream.setstate(std::ios_base::failbit);
        return stream;
    }
    // Samples that pass unchanged: the bytes go to the sink as they are (two
    // of them make a little-endian word), without the word chain.
    const bool asBytes = srcbytesamples && srcbitsstored == 8 && dstbitsallocated == 8 && dstbitsstored == 8 &&
                         dsthighbit == 7 && (dstbytesinword == 1 || dstendian == LittleEndian);
    // Stored words written in their own layout keep every bit.
    const bool whole = storedwords && srcbitsallocated == dstbitsallocated && srcbitsstored == dstbitsstored &&
                       srchighbit == dsthighbit;
    // The stages are linked by reference, each reading from the one before, and the sink at the
    // end drives them. They have to stay in scope until its write() returns.
    ConvertBitUint16 bits(*srcpixeldata, srcbitsstored, dstbitsstored);
    // With 16 bits allocated, 12 stored and high bit 11, an unchanged layout is passed on as 16,
    // 16 and 15. The top four bits then count as part of the sample and survive.
    ShiftUint16 shift(bits, dstbitsallocated, whole ? dstbitsallocated : dstbitsstored,
                      whole ? Uint16(dstbitsallocated - 1) : dsthighbit);
    Uint32 written = 0;
    if (asBytes) {
        Sink<unsigned char> sink(stream, *srcbytesamples);
        sink.setSampleLayout(rgbsamples, planarsamples, ycbcrsamples);
        sink.write(dstlength, rows, columns, frames, samplesperpixel);
        written = sink.getLength();
    } else if (dstbytesinword == 1) {
        ConvertUint16ToByte tobyte(shift, dstendian);
        Sink<unsigned char> sink(stream, tobyte);
        sink.setSampleLayout(rgbsamples, planarsamples, ycbcrsamples);
        sink.write(dstlength, rows, columns, frames, samplesperpixel);
        written = sink.getLength();
    } else {
        // With 8 bits allocated two samples share one word, which is how wordAlignedLength()
        // counts them, so packing has to come before the words are split into bytes.
        PackUint16 pack(shift, dstbitsallocated);
        ConvertUint16ToByte tobyte(pack, dstendian);
        Sink<unsigned char> sink(stream, tobyte);
        sink.setSampleLayout(rgbsamples, planarsamples, ycbcrsamples);
        sink.write(dstlength, rows, columns, frames, samplesperpixel);
        written = sink.getLength();
    }
    // With an undefined length there is nothing to compare against. For a 3 x 3 image of bytes, 9
    // are written against a length of 10 and one zero follows; a gap of two or more fails the
    // stream.
    if (dstlength != kUndefinedLength && written < dstlength) {
        // An odd number of byte samples is completed to the even length;
        // anything shorter means samples were lost.
        if (dstlength - written == 1)
            stream.put(0);
        else
            stream.setstate(std::ios_base::failbit);
    }
    return stream;
}

// Copies the source's bytes without conversion and without an element header. An attribute over
// the caller's source sets no srcrawdata in its constructor, and without one the output stream
// fails.
void OtherUnspecifiedLargeAttributeBase::writeRaw(std::ostream& stream) {
    if (!activateSource() || !srcrawdata) {
        stream.setstate(std::ios_base::failbit);
        return;
    }
    while (stream.good() && srcrawdata->good()) {
        const unsigned int n = srcrawdata->read();
        // A source may still report good after delivering nothing; stopping at zero keeps the loop
        // from running on.
        if (n == 0) break;
        stream.write(reinterpret_cast<const char*>(srcrawdata->getBuffer()), std::streamsize(n));
    }
}

// ---- over the caller's source ----

OtherUnspecifiedLargeAttribute::OtherUnspecifiedLargeAttribute(Tag t, SourceBase<Uint16>* src, Uint16 r, Uint16 c,
                                                               Uint16 f, Uint16 sperp, TransferSyntax* transfersyntax,
                                                               Uint16 bytesinword, Uint16 bitsallocated,
                                                               Uint16 bitsstored, Uint16 highbit, Uint32 length)
    : OtherUnspecifiedLargeAttributeBase(t, r, c, f, sperp) {
    QX_ASSERT(src && transfersyntax);
    // The source remains the caller's: it has to outlive this attribute and is not deleted by it.
    srcpixeldata = src;
    srcbitsallocated = bitsallocated;
    srcbitsstored = bitsstored;
    srchighbit = highbit;
    // Source and output start with the same sample description. Calling setOutputEncoding() again
    // changes the output side and leaves the source's bits as given here.
    setOutputEncoding(transfersyntax, bytesinword, bitsallocated, bitsstored, highbit, length);
}

// Nothing is rewound here, so a second write continues from wherever the caller's source stands.
bool OtherUnspecifiedLargeAttribute::activateSource() { return hasDimensions(); }

// ---- native pixel data of a dataset ----

OtherUnspecifiedLargeAttributeCopied::OtherUnspecifiedLargeAttributeCopied(Tag t, DicomInputStream& stream, Int32 pos,
                                                                           Uint16 r, Uint16 c, Uint16 f, Uint16 sperp,
                                                                           Uint16 bytesinword, Uint16 bitsallocated,
                                                                           Uint16 bitsstored, Uint16 highbit,
                                                                           Uint32 length)
    : OtherUnspecifiedLargeAttributeBase(t, r, c, f, sperp),
      srcstream(&stream),
      srcpos(pos),
      srcinput(nullptr),
      srcfrombyte(nullptr),
      srcfrompack(nullptr),
      srcfromshift(nullptr),
      srcbytesinword(bytesinword),
      srclength(length),
      srcendian(NoEndian) {
    rgbsamples = true;
    QX_ASSERT(bitsallocated != 0);
    // The length bounds the reading of the value and is checked against the input, so the caller
    // must pass the actual one.
    QX_ASSERT(length != kUndefinedLength);
    QX_ASSERT(bytesinword <= 2);
    srcbitsallocated = bitsallocated;
    srcbitsstored = bitsstored;
    srchighbit = highbit;
    TransferSyntax* ts = stream.getTransferSyntaxToReadDataSet();
    // Resolves a word size of 0 in place. Without a transfer syntax, or when the rules refuse the
    // layout, srcendian stays NoEndian, which activateSource() and newFrameAttribute() take as
    // unusable.
    if (ts) Proposal14EncodingRules(srcbitsallocated, ts, srcbytesinword, srcendian, srclength);
    // Until another output encoding is set, the value is written in the layout in which it is
    // stored.
    setDestination(ts, srcendian, srcbytesinword, srcbitsallocated, srcbitsstored, srchighbit, srclength);
}

OtherUnspecifiedLargeAttributeCopied::~OtherUnspecifiedLargeAttributeCopied() { destroyChain(); }

// The chain's sources have no virtual destructor by design; each is deleted
// through its own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
void OtherUnspecifiedLargeAttributeCopied::destroyChain() {
    // Goes from the last stage back to the first, so no stage outlives the one it reads from.
    // Stages that were not built are null, and deleting those does nothing.
    delete srcfromshift;
    delete srcfrompack;
    delete srcfrombyte;
    delete srcinput;
    srcfromshift = nullptr;
    srcfrompack = nullptr;
    srcfrombyte = nullptr;
    srcinput = nullptr;
    // This pointer and srcrawdata merely refer to stages deleted above, so they are reset and not
    // deleted.
    srcpixeldata = nullptr;
    srcrawdata = nullptr;
}
#pragma GCC diagnostic pop

// Builds a fresh chain over the stored value at each call, so pointers obtained from an earlier
// activation are no longer valid afterwards.
bool OtherUnspecifiedLargeAttributeCopied::activateSource() {
    destroyChain();
    if (!hasDimensions() || srcendian == NoEndian) return false;
    if (srcbytesinword == 1 ? srcbitsallocated != 8 : srcbytesinword != 2 || !pixelPackable(srcbitsallocated))
        return false;
    if (!pixelBitsUsable(srcbitsallocated, srcbitsstored, srchighbit)) return false;
    // An earlier read may have left the stream at its end or failed, and the seek needs a stream
    // in good state.
    srcstream->clear();
    if (srcstream->diseek(srcpos, 0) == 0xFFFFFFFF || !srcstream->good()) return false;
    // The length comes from the file: the value must be there.
    if (!srcstream->hasBytes(srclength)) return false;

    unsigned long long chunk = static_cast<unsigned long long>(rows) * srcbitsallocated * samplesperpixel;
    // Grown by a whole factor: 512 rows of 16 bits and one sample give 8192, and 64 times that is
    // exactly kGoodChunk. Larger starting values are left as they are, up to the cap below.
    if (chunk != 0 && chunk < kGoodChunk) chunk *= kGoodChunk / chunk;
    if (chunk > kMaxChunk) chunk = kMaxChunk;
    if (chunk > srclength) chunk = srclength;
    // An odd chunk would split a 16-bit word between two reads. A chunk of one byte is exempt,
    // because clearing its low bit would make it zero.
    if (chunk > 1) chunk &= ~1ull;  // whole words
    // An empty value still gets a chunk of one byte, so the source is not created with a size of
    // zero.
    if (chunk == 0) chunk = 1;
    srcinput = new Source<unsigned char>(*srcstream, unsigned(chunk), srclength);
    srcrawdata = srcinput;
    srcfrombyte = new ConvertByteToUint16(*srcinput, srcendian);
    if (srcbytesinword == 1) {
        // Bytes need neither unpacking nor shifting, so the chain ends here. The two later stages
        // stay null, which get16BitWordSource() relies on.
        srcpixeldata = srcfrombyte;
        return true;
    }
    srcfrompack = new UnpackUint16(*srcfrombyte, srcbitsallocated);
    // Brings the stored bits down to bit 0: with 12 bits stored and high bit 15 they begin at bit
    // 4 of the sample.
    srcfromshift = new UnshiftUint16(*srcfrompack, srcbitsallocated, srcbitsstored, srchighbit);
    srcpixeldata = srcfromshift;
    return true;
}

SourceBase<Uint16>* OtherUnspecifiedLargeAttributeCopied::get16BitWordSource() {
    // When the high bit is the number of stored bits less one, such as 11 for 12, the sample
    // already begins at bit 0. The stage before the shift can then be handed out, with whatever
    // lies above the stored bits still in it.
    if (srcfrompack && srcfromshift && srchighbit + 1 == srcbitsstored) return srcfrompack;
    return srcpixeldata;
}

// Returns a new attribute for a single frame, counted from 0, which the caller has to delete; null
// means that the frame cannot be addressed on its own.
OtherUnspecifiedLargeAttributeCopied* OtherUnspecifiedLargeAttributeCopied::newFrameAttribute(Uint16 frame) const {
    if (!hasDimensions() || frame >= frames || srcendian == NoEndian) return nullptr;
    const uint64_t framebits = uint64_t(rows) * columns * samplesperpixel * srcbitsallocated;
    // A frame has to begin on a whole stored unit. One of 3 x 3 samples with 8 bits has 72 bits:
    // fine for bytes, but in words it would begin in the middle of one.
    if (framebits == 0 || framebits % (srcbytesinword == 2 ? 16 : 8) != 0) return nullptr;
    const uint64_t framebytes = framebits / 8;
    const uint64_t offset = framebytes * frame;
    // The frame must lie within the value, and its position must fit the signed 32-bit seek
    // offset. With 512 x 512 samples of 16 bits, frame 2 starts 1,048,576 bytes in.
    if (offset + framebytes > srclength || uint64_t(srcpos) + offset > 0x7FFFFFFFull) return nullptr;
    // The new attribute reads from the same stream as this one, so activating either moves the
    // position under the other; finish with one before using the next.
    return new OtherUnspecifiedLargeAttributeCopied(getTag(), *srcstream, Int32(srcpos + offset), rows, columns, 1,
                                                    samplesperpixel, srcbytesinword, srcbitsallocated, srcbitsstored,
                                                    srchighbit, Uint32(framebytes));
}

// ---- encapsulated pixel data of a dataset ----

OtherUnspecifiedLargeAttributeEncapsulated::OtherUnspecifiedLargeAttributeEncapsulated(
    Tag t, DicomInputStream& stream, Int32 pos, Uint16 r, Uint16 c, Uint16 f, Uint16 sperp, Uint16 bitsallocated,
    Uint16 bitsstored, Uint16 highbit)
    : OtherUnspecifiedLargeAttributeBase(t, r, c, f, sperp),
      srcstream(&stream),
      srcpos(pos),
      fragments(nullptr),
      fragmentwords(nullptr),
      srcsyntax(stream.getTransferSyntaxToReadDataSet()) {
    QX_ASSERT(bitsallocated != 0);
    srcbitsallocated = bitsallocated;
    srcbitsstored = bitsstored;
    srchighbit = highbit;
    // One byte per word makes getVR() answer "OB", the form in which encapsulated data is stored.
    setDestination(stream.getTransferSyntaxToReadDataSet(), ByteEndian, 1, srcbitsallocated, srcbitsstored, srchighbit,
                   0);
    // The size of the decoded samples, by which readers size their buffers.
    if (!wordAlignedLength(srcbitsallocated, rows, columns, frames, samplesperpixel, dstlength)) {
        dstlength = 0;
        dstbytesinword = 0;  // not usable
    }
}

OtherUnspecifiedLargeAttributeEncapsulated::~OtherUnspecifiedLargeAttributeEncapsulated() { destroyReader(); }

void OtherUnspecifiedLargeAttributeEncapsulated::destroyReader() {
    // The wrapper goes first because it reads through the fragments; the two base pointers refer
    // to these same objects and are just reset.
    delete fragmentwords;
    delete fragments;
    fragmentwords = nullptr;
    fragments = nullptr;
    srcpixeldata = nullptr;
    srcrawdata = nullptr;
}

bool OtherUnspecifiedLargeAttributeEncapsulated::activateSource() {
    destroyReader();
    // A word size of 0 was set by the constructor when the decoded size did not fit in 32 bits.
    if (!hasDimensions() || dstbytesinword == 0) return false;
    srcstream->clear();
    if (srcstream->diseek(srcpos, 0) == 0xFFFFFFFF || !srcstream->good()) return false;
    fragments = new UnencapsulatePixelData(*srcstream);
    // srcpixeldata has a 16-bit interface, so the fragment bytes are wrapped to pass through it;
    // srcrawdata gives the same bytes directly.
    fragmentwords = new BytesAsUint16Source(*fragments);
    srcrawdata = fragments;
    srcpixeldata = fragmentwords;
    return true;
}

// Walks the items from the start of the value to the sequence delimiter. With a stream it copies
// them byte for byte; with null it just checks that they are complete, which write() uses as a
// trial run.
bool OtherUnspecifiedLargeAttributeEncapsulated::copyItems(std::ostream* stream) {
    // The walk moves the stream that the reader depends on, so an active reader cannot be kept.
    destroyReader();
    srcstream->clear();
    if (srcstream->diseek(srcpos, 0) == 0xFFFFFFFF || !srcstream->good()) return false;
    std::vector<char> chunk;
    for (;;) {
        unsigned char header[8];
        if (!srcstream->hasBytes(8)) return false;
        srcstream->std::istream::read(reinterpret_cast<char*>(header), 8);
        if (srcstream->gcount() != 8) return false;
        // Assembled by hand from little-endian bytes, whatever the host's order: FE FF 00 E0 gives
        // group 0xFFFE, element 0xE000.
        const Uint16 group = Uint16(header[0] | (header[1] << 8));
        const Uint16 element = Uint16(header[2] | (header[3] << 8));
        const Uint32 length = Uint32(header[4]) | (Uint32(header[5]) << 8) | (Uint32(header[6]) << 16) |
                              (Uint32(header[7]) << 24);
        // Only an item (E000) or the sequence delimiter (E0DD) may stand here; anything else means
        // that the position or a length before it is wrong.
        if (group != 0xFFFE || (element != 0xE000 && element != 0xE0DD)) return false;
        if (stream) stream->write(reinterpret_cast<const char*>(header), 8);
        // The delimiter's header has been copied by now, so the output is properly closed.
        if (element == 0xE0DD) return !stream || stream->good();
        // Item lengths come from the input: they must be defined, fit the signed offset of the
        // seek below, and be covered by bytes that are there.
        if (length == kUndefinedLength || length > 0x7FFFFFFF || !srcstream->hasBytes(length)) return false;
        if (!stream) {
            if (srcstream->diseek(Int32(length), 1) == 0xFFFFFFFF) return false;
            continue;
        }
        // Copies in pieces of at most 1 MiB, so a long fragment needs little memory: 2.5 MiB go in
        // three steps. An empty item skips the loop.
        for (Uint32 left = length; left > 0;) {
            const Uint32 n = left < kMaxChunk ? left : kMaxChunk;
            chunk.resize(n);
            srcstream->std::istream::read(chunk.data(), std::streamsize(n));
            if (Uint32(srcstream->gcount()) != n) return false;
            stream->write(chunk.data(), std::streamsize(n));
            left -= n;
        }
        if (!stream->good()) return false;
    }
}

DicomOutputStream& OtherUnspecifiedLargeAttributeEncapsulated::write(DicomOutputStream& stream) {
    const TransferSyntax* out = stream.getTransferSyntaxInUse();
    // The fragments are passed on still compressed, so the output has to use the very syntax they
    // were stored in.
    if (!out || !srcsyntax || !out->isExplicitVR() || !out->isEncapsulated() || *out != *srcsyntax) {
        stream.setstate(std::ios_base::failbit);
        return stream;
    }
    // Every item must still be there before anything is written.
    if (!copyItems(nullptr)) {
        stream.setstate(std::ios_base::failbit);
        return stream;
    }
    // The header of an undefined-length OB element: the tag, the VR, two reserved zero bytes and
    // the length marker. The delimiter that ends it comes from copyItems().
    stream << tag << "OB" << Uint16(0) << kUndefinedLength;
    if (stream.good()) writeData(stream);
    return stream;
}

DicomOutputStream& OtherUnspecifiedLargeAttributeEncapsulated::writeData(DicomOutputStream& stream) {
    const TransferSyntax* out = stream.getTransferSyntaxInUse();
    // The syntax is compared again because this can be called without write(). The order matters:
    // copyItems() writes to the stream and must run after the comparisons succeed.
    if (!out || !srcsyntax || *out != *srcsyntax || !copyItems(&stream)) stream.setstate(std::ios_base::failbit);
    return stream;
}

// ---- supply ----

SupplySourceFromAttribute::SupplySourceFromAttribute(Attribute* a) : otherdata(nullptr) {
    QX_ASSERT(a && a->isOtherData());
    otherdata = a->castToOtherData();
    QX_ASSERT(otherdata);
}

// Activating first makes a data set attribute start again at the beginning of its value. The
// source returned still belongs to the attribute, so the caller must not delete it or use it after
// the next activation.
SourceBase<Uint16>* SupplySourceFromAttribute::getSource() {
    QX_ASSERT(otherdata);
    if (!otherdata->activateSource()) return nullptr;
    return otherdata->get16BitSource();
}

// Differs from getSource() in the last call: a native attribute may then hand out its words as
// they were before the shift.
SourceBase<Uint16>* SupplySourceFromAttribute::getWordSource() {
    QX_ASSERT(otherdata);
    if (!otherdata->activateSource()) return nullptr;
    return otherdata->get16BitWordSource();
}
