// Pixel data attributes: they never hold the samples but describe them at the
// source and at the destination, and move them as 16-bit words, one word per
// sample, through the source and filter chains.
#ifndef DICOM_ATTRIBUTES_PIXELATTR_H
#define DICOM_ATTRIBUTES_PIXELATTR_H

#include <memory>
#include <ostream>
#include <utility>

#include "dicom/attributes/attribute.h"
#include "dicom/attributes/binstream.h"
#include "dicom/attributes/source.h"
#include "platform/qxbase.h"

struct FragmentList;

class ConvertByteToUint16;
class UnpackUint16;
class UnshiftUint16;
class UnencapsulatePixelData;
class BytesAsUint16Source;
class SupplySource;

class OtherUnspecifiedLargeAttributeBase : public Attribute {
protected:
    SourceBase<Uint16>* srcpixeldata;
    SourceBase<unsigned char>* srcrawdata;
    SourceBase<unsigned char>* srcbytesamples;  // the 8-bit samples as bytes, or null
    Uint16 rows;
    Uint16 columns;
    Uint16 frames;
    Uint16 samplesperpixel;
    Uint16 srcbitsallocated;
    Uint16 srcbitsstored;
    Uint16 srchighbit;
    TransferSyntax* dsttransfersyntax;
    Uint16 dstbytesinword;
    Uint16 dstbitsallocated;
    Uint16 dstbitsstored;
    Uint16 dsthighbit;
    Uint32 dstlength;
    Endian dstendian;
    bool rgbsamples;     // three-sample pixels R,G,B; else B,G,R, as DIB rows hold them
    bool planarsamples;  // each frame's samples plane after plane
    bool ycbcrsamples;   // three-sample pixels Y,Cb,Cr, coded without colour conversion
    bool storedwords;    // the source's words as a file stored them, bits outside Bits Stored included

    // Settles how pixel data is written: bytesinword 0 is decided (2 for a
    // native syntax that is implicit VR or has more than 8 bits allocated,
    // else 1), encodedendian becomes the syntax's pixel byte order for words
    // and ByteEndian for bytes, and an undefined length in a native syntax
    // becomes twice the number of words that hold all sample bits. False when
    // the encoding cannot hold bitsallocated or the length exceeds 32 bits.
    bool Proposal14EncodingRules(Uint16 bitsallocated, const TransferSyntax* transfersyntax, Uint16& bytesinword,
                                 Endian& encodedendian, Uint32& length) const;
    void setDestination(TransferSyntax* transfersyntax, Endian endian, Uint16 bytesinword, Uint16 bitsallocated,
                        Uint16 bitsstored, Uint16 highbit, Uint32 length);
    bool hasDimensions() const { return rows && columns && frames && samplesperpixel; }
    // True when the destination fields describe an encoding the chain can write.
    bool isOutputEncodingUsable() const;
    // Why a write to this stream must fail before anything is written.
    bool canWrite(DicomOutputStream& stream);

public:
    OtherUnspecifiedLargeAttributeBase(Tag t, Uint16 r, Uint16 c, Uint16 f, Uint16 sperp);
    ~OtherUnspecifiedLargeAttributeBase() override;

    using Attribute::writeData;
    BinaryOutputStream& writeData(BinaryOutputStream& stream) override;
    TextOutputStream& write(TextOutputStream& stream, ElementDictionary* dict, bool verbose) override;
    BinaryOutputStream& write(BinaryOutputStream& stream) override;
    // Fails the stream, writing nothing of the element, when the value cannot
    // be written as it is described.
    DicomOutputStream& write(DicomOutputStream& stream) override;
    DicomInputStream& read(DicomInputStream& stream, Uint32 length) override;
    void setOutputEncoding(TransferSyntax* transfersyntax, Uint16 bytesinword, Uint16 bitsallocated,
                           Uint16 bitsstored, Uint16 highbit, Uint32 length) override;

    const char* getVR() const override;
    Uint16 getVM() const override { return 1; }
    Uint32 getVL() const override { return dstlength; }
    bool isOtherData() const override { return true; }
    OtherUnspecifiedLargeAttributeBase* castToOtherData() override { return this; }

    virtual DicomOutputStream& writeData(DicomOutputStream& stream);
    // The bytes of the source as they are stored.
    virtual void writeRaw(std::ostream& stream);
    virtual SourceBase<Uint16>* get16BitSource() { return srcpixeldata; }
    // The samples before they are cut to Bits Stored; get16BitSource() where
    // the chain has no such stage.
    virtual SourceBase<Uint16>* get16BitWordSource() { return srcpixeldata; }
    // Prepares the source to be read from its first sample; earlier sources
    // become invalid. False when no source can be prepared.
    virtual bool activateSource() = 0;
    // The syntax in whose compressed form the value is held, or null when it
    // holds samples. Such a value can be written only in that same syntax.
    virtual const TransferSyntax* getCompressedSyntax() const { return nullptr; }

    // The order of three-sample pixels that the encapsulation is handed.
    bool hasRGBSamples() const { return rgbsamples; }
    void setPlanarSamples(bool planar) { planarsamples = planar; }
    bool hasPlanarSamples() const { return planarsamples; }
    // Native samples that are already luminance and chrominance (full range).
    void setYCbCrSamples(bool ycbcr) { ycbcrsamples = ycbcr; }

    Uint16 getRows() const { return rows; }
    Uint16 getColumns() const { return columns; }
    Uint16 getFrames() const { return frames; }
    Uint16 getSamplesPerPixel() const { return samplesperpixel; }
    Endian getOutputEndian() const { return dstendian; }
    Uint16 getOutputBytesInWord() const { return dstbytesinword; }
};

// Pixel data fed by the caller's source of samples, which it does not own and
// which must be at its first sample.
class OtherUnspecifiedLargeAttribute : public OtherUnspecifiedLargeAttributeBase {
public:
    OtherUnspecifiedLargeAttribute(Tag t, SourceBase<Uint16>* src, Uint16 r, Uint16 c, Uint16 f, Uint16 sperp,
                                   TransferSyntax* transfersyntax, Uint16 bytesinword, Uint16 bitsallocated,
                                   Uint16 bitsstored, Uint16 highbit, Uint32 length);
    bool activateSource() override;
    // The same samples as src, one byte each, which the write takes instead
    // of src where the samples pass unchanged into bytes: 8 bits stored in 8
    // bits allocated, written as bytes or as little-endian words.
    void setByteSource(SourceBase<unsigned char>* bytes) { srcbytesamples = bytes; }
    // The source's words are a file's stored words, the bits outside Bits
    // Stored (a sign extended) included: written in the same bit layout, they
    // go out as they are rather than cut to Bits Stored.
    void setStoredWords(bool stored) { storedwords = stored; }
};

// Native pixel data of a dataset that was read; the value stays in the input
// stream, which must stay open. Written back as it was read unless the output
// encoding is changed. Three-sample pixels are R,G,B.
class OtherUnspecifiedLargeAttributeCopied : public OtherUnspecifiedLargeAttributeBase {
    DicomInputStream* srcstream;
    Int32 srcpos;
    Source<unsigned char>* srcinput;
    ConvertByteToUint16* srcfrombyte;
    UnpackUint16* srcfrompack;
    UnshiftUint16* srcfromshift;
    Uint16 srcbytesinword;
    Uint32 srclength;
    Endian srcendian;

    void destroyChain();

public:
    OtherUnspecifiedLargeAttributeCopied(Tag t, DicomInputStream& stream, Int32 pos, Uint16 r, Uint16 c, Uint16 f,
                                         Uint16 sperp, Uint16 bytesinword, Uint16 bitsallocated, Uint16 bitsstored,
                                         Uint16 highbit, Uint32 length);
    ~OtherUnspecifiedLargeAttributeCopied() override;
    bool activateSource() override;
    // With the high bit at Bits Stored - 1, the unpacked words, whose bits
    // above the value are the file's own.
    SourceBase<Uint16>* get16BitWordSource() override;
    // One frame alone, read from its place in the same stream: a new
    // attribute of one frame, or null when the frame does not start on a
    // whole word of the stored value or lies beyond it.
    OtherUnspecifiedLargeAttributeCopied* newFrameAttribute(Uint16 frame) const;
};

// Encapsulated pixel data of a dataset that was read. Its 16-bit source hands
// out the bytes of the fragments: the buffer holds bytes and the count counts
// bytes. getVL() is the size of the decoded samples.
class OtherUnspecifiedLargeAttributeEncapsulated : public OtherUnspecifiedLargeAttributeBase {
    DicomInputStream* srcstream;
    Int32 srcpos;
    UnencapsulatePixelData* fragments;
    BytesAsUint16Source* fragmentwords;
    TransferSyntax* srcsyntax;  // the input stream's, not owned
    std::shared_ptr<const FragmentList> knownfragments;  // as the read found them, or null

    void destroyReader();
    // Copies the items (offset table, fragments) and the sequence delimiter
    // as they are stored, or with a null stream only checks that they are
    // there; false when they are no longer there whole.
    bool copyItems(std::ostream* stream);

public:
    OtherUnspecifiedLargeAttributeEncapsulated(Tag t, DicomInputStream& stream, Int32 pos, Uint16 r, Uint16 c,
                                               Uint16 f, Uint16 sperp, Uint16 bitsallocated, Uint16 bitsstored,
                                               Uint16 highbit);
    ~OtherUnspecifiedLargeAttributeEncapsulated() override;
    bool activateSource() override;
    const TransferSyntax* getCompressedSyntax() const override { return srcsyntax; }
    // The bytes of one JPEG frame alone (a new supply), from its own
    // fragments or its place among the streams they hold; null when neither
    // tells where it lies.
    SupplySource* newFrameSupply(Uint16 frame);
    // The fragment list that the read of the element found, for newFrameSupply()
    // to take instead of walking the items again.
    void keepFragments(std::shared_ptr<const FragmentList> list) { knownfragments = std::move(list); }
    // The compressed value is never decoded here: it is written, unchanged,
    // only to a stream of the syntax that it was read in; any other stream
    // is failed with nothing of the element written.
    DicomOutputStream& write(DicomOutputStream& stream) override;
    DicomOutputStream& writeData(DicomOutputStream& stream) override;
    using OtherUnspecifiedLargeAttributeBase::writeData;
};

// Hands out a fresh pixel source on every request.
class SupplySource {
public:
    virtual ~SupplySource() {}
    virtual SourceBase<Uint16>* getSource() = 0;
    // The stored words as the file holds them, bits above Bits Stored (a sign
    // extension) included, where the source can give them; else getSource().
    virtual SourceBase<Uint16>* getWordSource() { return getSource(); }
};

class SupplySourceFromAttribute : public SupplySource {
    OtherUnspecifiedLargeAttributeBase* otherdata;

public:
    // a must be pixel data.
    explicit SupplySourceFromAttribute(Attribute* a);
    // The attribute's source at its first sample, or null when it cannot be
    // prepared; a source returned before becomes invalid.
    SourceBase<Uint16>* getSource() override;
    SourceBase<Uint16>* getWordSource() override;
};

#endif  // DICOM_ATTRIBUTES_PIXELATTR_H
