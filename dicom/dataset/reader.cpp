// The dataset reader: an attribute list filled from a DICOM input stream.
#include "dicom/dataset/reader.h"

#include <cstdint>
#include <cstring>
#include <iomanip>

#include "dicom/attributes/attrfactory.h"
#include "dicom/attributes/attribute.h"
#include "dicom/attributes/binattr.h"
#include "dicom/attributes/fragmentskip.h"
#include "dicom/attributes/longvalue.h"
#include "dicom/attributes/messages.h"
#include "dicom/attributes/otherattr.h"
#include "dicom/attributes/pixelattr.h"
#include "dicom/attributes/sequence.h"
#include "dicom/attributes/strattr.h"
#include "dicom/attributes/tags.h"
#include "dicom/attributes/transfersyntax.h"

namespace {

// All bits set mark a length that is not given in advance. Such an element ends at a delimitation
// tag, so this value is tested for before a length enters a sum.
const Uint32 UndefinedLength = 0xFFFFFFFF;
// Values up to 0x8000 (32768) bytes are read at once into a small attribute. Longer OB, OW and UN
// values get an attribute that is given the stream and the position of the value.
const Uint32 LargeValueThreshold = 0x8000;
const Uint32 MaxLongTextLength = 10240;

constexpr Tag ItemTag = TagItem;
constexpr Tag ItemDelimitationTag = TagItemDelimitationItem;
constexpr Tag SequenceDelimitationTag = TagSequenceDelimitationItem;
constexpr Tag TransferSyntaxUIDTag = TagTransferSyntaxUID;
constexpr Tag FileMetaInformationVersionTag = TagFileMetaInformationVersion;
constexpr Tag PixelRepresentationTag = TagPixelRepresentation;
constexpr Tag BitsAllocatedTag = TagBitsAllocated;
constexpr Tag BitsStoredTag = TagBitsStored;
constexpr Tag HighBitTag = TagHighBit;
constexpr Tag RowsTag = TagRows;
constexpr Tag ColumnsTag = TagColumns;
constexpr Tag NumberOfFramesTag = TagNumberOfFrames;
constexpr Tag SamplesPerPixelTag = TagSamplesPerPixel;

bool sameVR(const char* a, const char* b) { return a[0] == b[0] && a[1] == b[1]; }

bool isPrivateCreator(Tag t) { return t.isPrivateGroup() && t.isPrivateOwner(); }

// True while start + length lies beyond offset; no limit for an undefined length.
bool withinLimit(Uint32 start, Uint32 length, Uint32 offset) {
    // The sum is made in 64 bits because start and length can pass the 32-bit range: 0xFFFFFFF0 +
    // 0x20 would wrap to 0x10 and end the loop before its first element.
    return length == UndefinedLength || std::uint64_t(start) + length > offset;
}

// The two VR bytes as they were read, a byte that is not printable (or a
// backslash) as \xHH.
void writeVRBytes(std::ostream& s, const char* vr) {
    // The bytes 0x01 and 'A' come out as \x01A. Each byte passes through unsigned char first,
    // since a negative char would index outside the digit table.
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < 2; ++i) {
        const unsigned char c = static_cast<unsigned char>(vr[i]);
        if (c >= 0x20 && c <= 0x7E && c != '\\')
            s << char(c);
        else
            s << "\\x" << hex[c >> 4] << hex[c & 0xF];
    }
}

// Syntaxes whose data set is deflated: not readable here.
bool isDeflatedSyntax(const char* uid) {
    return std::strcmp(uid, "1.2.840.10008.1.2.1.99") == 0 || std::strcmp(uid, "1.2.840.10008.1.2.4.95") == 0;
}

// Digits and dots, at most 64 characters, as a UID is written.
bool looksLikeUID(const char* uid) {
    const std::size_t n = std::strlen(uid);
    // The empty string is refused before its first character is examined, and a leading dot is
    // refused although dots are accepted later on.
    if (n == 0 || n > 64 || uid[0] < '0' || uid[0] > '9') return false;
    for (const char* p = uid; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || *p == '.')) return false;
    return true;
}

// The syntax of the data set named by the meta information. A syntax that
// the table lacks is, but for the deflated ones, explicit VR little endian
// with encapsulated pixel data, as DICOM encodes every other syntax.
TransferSyntax* syntaxToReadDataSet(const char* uid) {
    // The caller receives a new object on both paths. A deflated or malformed UID gives back the
    // entry that the table could not resolve, so the failure shows when the stream switches to the
    // data set and not here.
    TransferSyntax* ts = new TransferSyntax(uid);
    if (ts->isValid() || isDeflatedSyntax(uid) || !looksLikeUID(uid)) return ts;
    delete ts;
    return new TransferSyntax(uid, ExplicitVR, LittleEndian, true);
}

// A single number as unsigned 16 bits, 0 when absent or not single.
Uint16 shortValue(const AttributeList& list, Tag t) { return AttributeValue(list[t], 0); }

// The tag drives the lookup; the keyword serves only the error text when Pixel Representation is
// missing.
struct PixelRepresentationEntry {
    Uint32 tag;
    const char* keyword;
};

// Elements whose values are signed or unsigned depending on Pixel Representation.
// setValueRepresentation walks them in this order and stops at the first one that fails.
const PixelRepresentationEntry PixelRepresentationTags[] = {
    {0x00280106, "SmallestImagePixelValue"},
    {0x00280107, "LargestImagePixelValue"},
    {0x00280108, "SmallestPixelValueInSeries"},
    {0x00280109, "LargestPixelValueInSeries"},
    {0x00280110, "SmallestPixelValueInPlane"},
    {0x00280111, "LargestPixelValueInPlane"},
    {0x00280120, "PixelPaddingValue"},
    {0x00281101, "RedPaletteColorLookupTableDescriptor"},
    {0x00281102, "GreenPaletteColorLookupTableDescriptor"},
    {0x00281103, "BluePaletteColorLookupTableDescriptor"},
    {0x00281201, "RedPaletteColorLookupTableData"},
    {0x00281202, "GreenPaletteColorLookupTableData"},
    {0x00281203, "BluePaletteColorLookupTableData"},
    {0x00281100, "GrayLookupTableDescriptor"},
    {0x00281200, "GrayLookupTableData"},
};

// The warning lines that a read can give once per element, made once.
std::string vrWarning(const char* key) { return std::string(" - ") + String_Use(EMSGDC_Instance.warning(key)).operator const char*() + "\n"; }
const std::string& noDictionaryVRLine() {
    // A local static is built at the first call, so the message table is not asked for this text
    // until some element needs the warning. The line starts with " - " because callers write the
    // tag just before it.
    static const std::string line = vrWarning("NoDictionaryVR");
    return line;
}
const std::string& overridingUNWithDictionaryVRLine() {
    static const std::string line = vrWarning("OverridingUNWithDictionaryVR");
    return line;
}
const std::string& mismatchDictionaryVRLine() {
    static const std::string line = vrWarning("MismatchDictionaryVR");
    return line;
}

}  // namespace

// The width counts two characters more than the digit count given to formatHex: 6 asks for 4
// digits, and 2 or less asks for 0.
void writeHex(std::ostream& s, Uint32 v, int width) {
    char text[20];
    s.write(text, formatHex(text, v, width > 2 ? width - 2 : 0));
}

// The pointers stay null until read sets them, and the methods that parse rely on that. The
// destructor frees none of them: stream, dictionary and log belong to the caller.
ReadableAttributeList::ReadableAttributeList()
    : stream(nullptr), dictionary(nullptr), log(nullptr), verbose(false), byteoffset(0), depth(0) {}

ReadableAttributeList::~ReadableAttributeList() {}

void ReadableAttributeList::sendMessagesTo(std::streambuf* messages) {
    // Pending text is flushed into the old buffer before the switch. The list's own buffer is
    // saved on the first call only, so a second redirection cannot overwrite it and a null
    // argument can always bring it back.
    errorstream.flush();
    if (!collected) collected = errorstream.rdbuf();
    errorstream.rdbuf(messages ? messages : collected);
}

// Marks the list as bad but does not stop the read; a caller that must stop returns its own
// failure. A duplicated tag, for one, is recorded here and reading goes on.
void ReadableAttributeList::addError(const char* key) {
    errorstream << String_Use(EMSGDC_Instance.error(key)) << "\n";
    good_flag = false;
}

// Unlike addError, this leaves good_flag alone, so a list with nothing but warnings still counts
// as good.
void ReadableAttributeList::addWarning(const char* key) {
    errorstream << String_Use(EMSGDC_Instance.warning(key)) << "\n";
}

bool ReadableAttributeList::skipValue(Uint32 length) {
    // The seek takes a signed offset, so 0x80000000 would turn negative and move backwards; the
    // limit also refuses an undefined length. The bytes are checked first because a seek past the
    // end need not fail by itself. Callers add the length to byteoffset themselves after success.
    if (length > 0x7FFFFFFF || !stream->hasBytes(length)) {
        stream->setstate(std::ios_base::failbit);
        return false;
    }
    return stream->diseek(Int32(length), 1) != 0xFFFFFFFF;
}

bool ReadableAttributeList::isOtherByteOrWordVR(const char* vr) {
    // OX is how the dictionary says "OB or OW"; it reaches this test when the stream does not
    // settle which one.
    return sameVR(vr, "OB") || sameVR(vr, "OW") || sameVR(vr, "OX");
}

bool ReadableAttributeList::isSequenceVR(const char* vr) { return sameVR(vr, "SQ"); }

bool ReadableAttributeList::isUnknownVR(const char* vr) { return sameVR(vr, "UN"); }

void ReadableAttributeList::writebase(const Tag tag, const char* vr, Uint32 vl) {
    // Callers may come here without a trace stream. The line is left open, so they end it
    // themselves.
    if (!log) return;
    tag.write(*log, dictionary);
    *log << "\t VR=<" << (vr ? vr : "") << ">  " << " VL=<";
    writeHex(*log, vl, 6);
    *log << ">  ";
}

// Resolves the VR; vrbuf receives the explicit VR read from the stream (empty
// in an implicit VR syntax). Null when the explicit VR cannot be read.
const char* ReadableAttributeList::getValueRepresentation(Tag tag, char* vrbuf) {
    // A private creator element is taken as LO without asking the dictionary. The result may point
    // to the dictionary's string, to a literal or to vrbuf, so vrbuf must live as long as the
    // result is used.
    const char* dictvr = isPrivateCreator(tag) ? "LO" : dictionary->getValueRepresentation(tag);
    vrbuf[0] = vrbuf[1] = vrbuf[2] = 0;
    TransferSyntax* ts = stream->getTransferSyntaxInUse();
    if (!ts || !ts->isExplicitVR()) return dictvr ? dictvr : "UN";

    unsigned char c0 = 0, c1 = 0;
    *stream >> c0 >> c1;
    if (!stream->good()) {
        addError("VRReadFailed");
        return nullptr;
    }
    // Counted only once both bytes have arrived, so byteoffset covers nothing that failed to read.
    byteoffset += 2;
    vrbuf[0] = char(c0);
    vrbuf[1] = char(c1);
    if (!dictvr) {
        tag.write(errorstream, dictionary);
        errorstream << noDictionaryVRLine();
        return vrbuf;
    }
    if (sameVR(vrbuf, dictvr)) return dictvr;
    // The dictionary's VR is returned while vrbuf still says UN. readElement needs both: the
    // length field follows the coded UN, the attribute class follows the dictionary.
    if (isUnknownVR(vrbuf)) {
        tag.write(errorstream, dictionary);
        errorstream << overridingUNWithDictionaryVRLine();
        return dictvr;
    }
    // Pairs where the stream only makes the dictionary's VR more exact. XS in the dictionary with
    // SS in the stream passes silently; US with SS gives a warning. The stream's VR is returned
    // either way, because the length and value were encoded under it.
    const bool compatible = (sameVR(dictvr, "OX") && (sameVR(vrbuf, "OB") || sameVR(vrbuf, "OW"))) ||
                            (sameVR(dictvr, "XS") && (sameVR(vrbuf, "US") || sameVR(vrbuf, "SS"))) ||
                            (sameVR(dictvr, "XO") && (sameVR(vrbuf, "US") || sameVR(vrbuf, "SS") ||
                                                      sameVR(vrbuf, "OW"))) ||
                            (sameVR(dictvr, "XL") && (sameVR(vrbuf, "UL") || sameVR(vrbuf, "SL"))) ||
                            // The dictionary holds these newer VRs as their older kin.
                            (sameVR(dictvr, "LT") && (sameVR(vrbuf, "UT") || sameVR(vrbuf, "UR"))) ||
                            (sameVR(dictvr, "LO") && sameVR(vrbuf, "UC")) ||
                            (sameVR(dictvr, "UN") && isLongValueVR(vrbuf) && !sameVR(vrbuf, "UC") &&
                             !sameVR(vrbuf, "UR"));
    if (!compatible) {
        tag.write(errorstream, dictionary);
        errorstream << mismatchDictionaryVRLine();
    }
    return vrbuf;
}

// The length field in the form that the VR read from the stream asks for.
bool ReadableAttributeList::getValueLength(const char* vr, Uint32& vl) {
    TransferSyntax* ts = stream->getTransferSyntaxInUse();
    if (ts && ts->isExplicitVR()) {
        // The form depends on the coded VR, not the resolved one. A UN element that the dictionary
        // turns into US still has two reserved bytes and a 32-bit length, 6 bytes in all; reading
        // it as US would take the reserved bytes for the length.
        if (hasLongLengthField(vr)) {
            Uint16 reserved = 0;
            *stream >> reserved >> vl;
            if (stream->good()) byteoffset += 6;
        } else {
            Uint16 vl16 = 0;
            *stream >> vl16;
            // Widened from 16 bits, 0xFFFF stays a plain 65535 and can never be mistaken for an
            // undefined length.
            vl = vl16;
            if (stream->good()) byteoffset += 2;
        }
    } else {
        *stream >> vl;
        if (stream->good()) byteoffset += 4;
    }
    if (!stream->good()) {
        addError("VLReadFailed");
        return false;
    }
    return true;
}

void ReadableAttributeList::skipEncapsulatedData(OtherUnspecifiedLargeAttributeEncapsulated& pixels) {
    // The offset table leads to the last frame; where it cannot, every item
    // from the first, and without a table the fragments seen are kept for
    // the frame lookup.
    Uint32 consumed = 0;
    if (skipItemsByOffsetTable(*stream, consumed)) {
        byteoffset += consumed;
        return;
    }
    // Failures in this loop are not returned: they leave an error message and a stream that is no
    // longer good. readPixelData still adds the attribute, and readElement then turns the stream's
    // state into a failed step.
    FragmentNotes notes(*stream);
    for (;;) {
        Tag t;
        *stream >> t;
        if (!stream->good()) {
            addError("TagReadFailed");
            return;
        }
        Uint32 vl = 0;
        *stream >> vl;
        if (!stream->good()) {
            addError("VLReadFailed");
            return;
        }
        // An item header is 4 bytes of tag and 4 of length, with no VR even though encapsulated
        // syntaxes are explicit.
        byteoffset += 8;
        if (t == SequenceDelimitationTag) {
            pixels.keepFragments(notes.take());
            return;
        }
        // The note is made while the stream still stands on the first byte of the fragment; after
        // the skip that position would be lost.
        notes.note(t, vl);
        // A fragment of undefined length fails here, as skipValue refuses anything above
        // 0x7FFFFFFF.
        if (!skipValue(vl)) {
            addError("SeekFailed");
            return;
        }
        byteoffset += vl;
    }
}

bool ReadableAttributeList::readPixelData(Tag tag, const char* vr, Uint32 vl, Int32 position) {
    if (!isOtherByteOrWordVR(vr)) {
        addError("IllegalVRForPixelData");
        return false;
    }
    // These values come from elements already in this list. Ascending tag order, enforced by
    // checkTagOrder, puts group 0028 before the pixel data.
    Uint16 ba = shortValue(*this, BitsAllocatedTag);
    Uint16 bs = shortValue(*this, BitsStoredTag);
    Uint16 hb = shortValue(*this, HighBitTag);
    // Missing Bits Allocated is derived from Bits Stored, rounded up to whole bytes: 12 gives ((11
    // >> 3) + 1) << 3 = 16, and 8 gives 8.
    if (ba == 0 && bs != 0) ba = Uint16((((bs - 1) >> 3) + 1) << 3);
    if (ba == 0) ba = 16;
    if (bs == 0) bs = ba;
    // Zero stands for absent here, so a stored High Bit of 0 is also replaced: with 12 bits stored
    // it becomes 11.
    if (hb == 0) hb = Uint16(bs - 1);
    // A high bit outside the allocated bits is lowered to the top one: 17 with 16 allocated
    // becomes 15. The element in the list is replaced as well, so that later users of the list see
    // the same number as the pixel attribute.
    if (hb > ba - 1) {
        const Uint16 limit = Uint16(ba - 1);
        errorstream << String_Use(EMSGDC_Instance.warning("BadAttributeValue")) << " - High Bit = " << std::dec << hb
                    << " " << EMSGDC_Instance.message("Exceeds") << " " << limit << " "
                    << EMSGDC_Instance.message("Using") << " " << limit << "\n";
        hb = limit;
        *this -= HighBitTag;
        Attribute* replaced = new UnsignedShortAttribute(HighBitTag);
        replaced->addValue(hb);
        *this += replaced;
    }
    const Uint16 rows = shortValue(*this, RowsTag);
    const Uint16 columns = shortValue(*this, ColumnsTag);
    Uint16 frames = AttributeValue((*this)[NumberOfFramesTag], 1);
    Uint16 samples = AttributeValue((*this)[SamplesPerPixelTag], 1);

    // The first byte of the value. The pixel data is passed over and not loaded; the attribute is
    // given the stream and this position instead.
    const Int32 here = Int32(stream->diseek(0, 1));
    TransferSyntax* ts = stream->getTransferSyntaxInUse();
    const bool encapsulated = ts && ts->isEncapsulated();
    Attribute* a = nullptr;
    // The two forms exclude each other: encapsulated pixel data must have an undefined length,
    // native data a definite one. Any other pairing means the length cannot be relied on to find
    // the next element.
    if (vl == UndefinedLength) {
        if (!encapsulated) {
            addError("UndefinedVLForOX");
            return false;
        }
        auto* pixels = new OtherUnspecifiedLargeAttributeEncapsulated(tag, *stream, here, rows, columns, frames,
                                                                      samples, ba, bs, hb);
        a = pixels;
        skipEncapsulatedData(*pixels);
    } else {
        if (encapsulated) {
            addError("IllegalVLForOX");
            return false;
        }
        // 0 means that the word size is not settled, which happens when the VR is still the
        // dictionary's OX.
        const Uint16 bytesinword = sameVR(vr, "OW") ? 2 : sameVR(vr, "OB") ? 1 : 0;
        // The skip comes before the attribute is made, so a failed seek leaves nothing to free.
        if (!skipValue(vl)) {
            addError("SeekFailed");
            return false;
        }
        a = new OtherUnspecifiedLargeAttributeCopied(tag, *stream, here, rows, columns, frames, samples, bytesinword,
                                                     ba, bs, hb, vl);
        byteoffset += vl;
    }
    if (verbose && log) {
        a->write(*log, dictionary, false);
        *log << "\n";
    }
    // This is the offset of the element's tag, whereas the constructors above were given the start
    // of the value.
    a->setByteOffset(Uint32(position));
    *this += a;
    return true;
}

SequenceAttribute* ReadableAttributeList::readNewSequenceAttribute(Tag tag, Uint32 length, bool implicitlittle) {
    SequenceAttribute* sequence = new SequenceAttribute(tag);
    // byteoffset already includes the sequence's own header, so the declared length is measured
    // from the first item.
    const Uint32 start = byteoffset;
    while (withinLimit(start, length, byteoffset)) {
        // Covers the item headers of a UN sequence; the flag is also passed on to each item for
        // its elements.
        if (implicitlittle) stream->readingImplicitLittleEndian();
        Tag t;
        *stream >> t;
        if (!stream->good()) {
            addError("TagReadFailed");
            delete sequence;
            return nullptr;
        }
        Uint32 vl = 0;
        *stream >> vl;
        if (!stream->good()) {
            addError("VLReadFailed");
            delete sequence;
            return nullptr;
        }
        byteoffset += 8;
        if (verbose && log) {
            writebase(t, "", vl);
            *log << "\n";
        }
        // A delimiter ends the sequence even when a definite length promised more; bytes left over
        // are then read as elements of the enclosing list. The delimiter's own length is counted
        // as part of the header but no value is skipped.
        if (t == SequenceDelimitationTag) {
            if (length != UndefinedLength && byteoffset < std::uint64_t(start) + length)
                addWarning("PrematureEndOfSequence");
            break;
        }
        if (t == ItemTag) {
            ReadableAttributeList* item = new ReadableAttributeList();
            bool ok;
            if (depth + 1 > MaxSequenceDepth) {
                // A hostile file must not nest deeper than the stack allows.
                item->errorstream << String_Use(EMSGDC_Instance.error("SequenceReadFailed")) << " - nested deeper than "
                                  << std::dec << MaxSequenceDepth << " levels\n";
                // The error goes into the item so that it takes the same path as a failed read
                // below. The failbit makes every enclosing level stop too, since
                // readSequenceElement checks the stream.
                item->good_flag = false;
                stream->setstate(std::ios_base::failbit);
                ok = false;
            } else {
                // The item shares the stream, dictionary and trace but counts its bytes from zero;
                // its total is added here only when it succeeds.
                ok = item->read(stream, *dictionary, log, verbose, vl, depth + 1, implicitlittle);
            }
            if (ok) {
                byteoffset += item->getByteOffset();
                *sequence += item;
                continue;
            }
            // The item's messages must be copied out before it is deleted, or the cause of the
            // failure would be lost with it.
            errorstream << item->errors();
            addError("SequenceReadFailed");
            delete item;
            delete sequence;
            return nullptr;
        }
        t.write(errorstream, nullptr);
        errorstream << String_Use(EMSGDC_Instance.error("BadTagInSequence")) << "\n";
        // An unexpected tag between items is passed over by its length, so the next item can still
        // be found. An undefined length cannot be skipped and ends the sequence.
        if (!skipValue(vl)) {
            addError("SeekFailed");
            delete sequence;
            return nullptr;
        }
        byteoffset += vl;
    }
    return sequence;
}

bool ReadableAttributeList::read(DicomInputStream* input, ElementDictionary& dict, TextOutputStream* trace,
                                 bool traced, Uint32 length) {
    // The depth of a new list is 0, which makes the inner read learn the length of the input. A
    // tag cut short ends that read with success, and an input failure can look just the same,
    // hence the separate check afterwards.
    const bool ok = read(input, dict, trace, traced, length, depth, false);
    // A read of the input that failed is no end of the data.
    if (input && input->readError()) {
        addError("ReadFailed");
        return false;
    }
    return ok;
}

void ReadableAttributeList::traceOffsets(Uint32 position, Uint32 length) {
    // Called only when verbose is set, so log is not null. The fixed characters take 8 of the 48,
    // leaving 40 for the three numbers. No terminator is needed as the text is written by count.
    char text[48];
    int n = 0;
    text[n++] = '@';
    n += formatHex(text + n, position, 8);
    text[n++] = ',';
    n += formatHex(text + n, byteoffset, 8);
    std::memcpy(text + n, " of ", 4);
    n += 4;
    n += formatHex(text + n, length, 8);
    text[n++] = ':';
    text[n++] = ' ';
    log->write(text, n);
}

ReadableAttributeList::Step ReadableAttributeList::readElementTag(Tag& tag, bool implicitlittle) {
    *stream >> tag;
    if (!stream->good()) {
        // Data that ends where a tag should stand is only worth a warning: Stop makes read return
        // true with what it has so far.
        addWarning("TagReadFailed");
        return Step::Stop;
    }
    if (tag.isMetaheaderGroup()) return Step::Next;
    if (!stream->getTransferSyntaxToReadDataSet()) {
        addError("NoTransferSyntaxInMetaHeader");
        return Step::Fail;
    }
    // The tag was read before its syntax was chosen. The stream now switches, steps back 4 bytes
    // and reads the same tag again: the bytes 00 08 are group 0800 in little endian but 0008 in
    // big endian. byteoffset is untouched here, so read counts the tag once.
    if (implicitlittle)
        stream->readingImplicitLittleEndian();
    else
        stream->readingDataSet();
    // A syntax that the table lacks leaves the stream failed.
    if (!stream->good() || stream->diseek(-4, 1) == 0xFFFFFFFF) {
        errorstream << String_Use(EMSGDC_Instance.error("TagReadFailed")) << " - "
                    << String_Use(EMSGDC_Instance.error("SeekFailed")) << "\n";
        good_flag = false;
        return Step::Fail;
    }
    *stream >> tag;
    if (!stream->good()) {
        addWarning("TagReadFailed");
        return Step::Stop;
    }
    return Step::Next;
}

bool ReadableAttributeList::checkTagOrder(Tag tag, ElementOrder& order) {
    if (order.havePrevious) {
        // A descending tag ends the read, while an equal one is recorded as an error and reading
        // continues.
        if (tag < order.previous) {
            addError("TagsOutOfOrder");
            return false;
        }
        if (tag == order.previous) {
            tag.write(errorstream, dictionary);
            addError("TagsDuplicated");
        }
        // Runs when the first tag of the next group has been read but not yet counted, so the
        // difference is just the bytes after the group length element: an end at 12 and a new
        // group at 112 give 100. A mismatch is a warning only. The last group of a list has no
        // successor and is not compared.
        if (tag.getGroup() != order.previous.getGroup() && order.groupLengthPending) {
            const Uint32 got = byteoffset - order.groupLengthEnd;
            if (got != order.groupLength) {
                errorstream << String_Use(EMSGDC_Instance.warning("BadGroupLength")) << " - "
                            << EMSGDC_Instance.message("Group") << " ";
                writeHex(errorstream, order.previous.getGroup());
                errorstream << " " << EMSGDC_Instance.message("Expected") << " ";
                writeHex(errorstream, order.groupLength);
                errorstream << " " << EMSGDC_Instance.message("Got") << " ";
                writeHex(errorstream, got);
                errorstream << "\n";
            }
            order.groupLengthPending = false;
        }
    }
    order.previous = tag;
    order.havePrevious = true;
    return true;
}

ReadableAttributeList::Step ReadableAttributeList::readItemDelimitation(Uint32 start, Uint32 length) {
    // A delimitation item has no VR in any syntax, so its length is always 4 bytes and the usual
    // length reading is bypassed. Finish leaves the loop but, unlike Stop, still lets read run its
    // closing steps.
    Uint32 vl = 0;
    *stream >> vl;
    if (!stream->good()) {
        addError("VLReadFailed");
        return Step::Fail;
    }
    byteoffset += 4;
    if (length != UndefinedLength && byteoffset < std::uint64_t(start) + length) addWarning("PrematureEndOfItem");
    return Step::Finish;
}

ReadableAttributeList::Step ReadableAttributeList::readSequenceElement(Tag tag, const char* vr, Uint32 vl,
                                                                       Uint32 position, bool implicitlittle) {
    if (verbose) {
        writebase(tag, vr, vl);
        *log << "\n";
    }
    SequenceAttribute* sequence = readNewSequenceAttribute(tag, vl, implicitlittle);
    // The sequence may be null here, already freed by readNewSequenceAttribute; deleting null does
    // nothing.
    if (!stream->good()) {
        delete sequence;
        addError("SeqAttrReadFailed");
        return Step::Fail;
    }
    if (!sequence) return Step::Next;
    sequence->setByteOffset(position);
    *this += sequence;
    return Step::Next;
}

Attribute* ReadableAttributeList::newValueAttribute(Tag tag, const char* vr, const char* vrbuf, Uint32 vl,
                                                     CompactKind& kind) {
    // None means that the attribute object itself must go into the list; only the branches below
    // that allow storage as bytes change it.
    kind = CompactKind::None;
    if (isOtherByteOrWordVR(vr)) {
        const bool word = sameVR(vr, "OW");
        // The limit is inclusive. An OX that was never settled is taken as bytes, since only OW
        // selects the word classes.
        if (vl <= LargeValueThreshold)
            return word ? static_cast<Attribute*>(new OtherWordSmallNonPixelAttribute(tag))
                        : static_cast<Attribute*>(new OtherByteSmallNonPixelAttribute(tag));
        return word ? static_cast<Attribute*>(
                          new OtherWordLargeNonPixelAttribute(tag, *stream, Int32(stream->diseek(0, 1))))
                    : static_cast<Attribute*>(
                          new OtherByteLargeNonPixelAttribute(tag, *stream, Int32(stream->diseek(0, 1))));
    }
    if (isUnknownVR(vr)) {
        if (vl <= LargeValueThreshold) {
            kind = CompactKind::UN;
            return new UnknownSmallAttribute(tag);
        }
        return new UnknownLargeAttribute(tag, *stream, Int32(stream->diseek(0, 1)));
    }
    if (isLongValueVR(vr)) return new LongValueAttribute(tag, vr, stream->getEndian());
    // An implicit LT of 20000 bytes becomes UT and one of 8000 stays LT. An element explicitly
    // coded as LT keeps that VR at any length.
    if (sameVR(vr, "UT") || ((!vrbuf[0] || isUnknownVR(vrbuf)) && sameVR(vr, "LT") && vl > MaxLongTextLength)) {
        // The dictionary holds UT elements as LT: in implicit VR, or
        // coded as UN, a text longer than any LT is one.
        kind = CompactKind::UT;
        return new UnlimitedTextAttribute(tag);
    }
    kind = compactTextKind(vr);
    return newAttribute(vr, tag);
}

bool ReadableAttributeList::skipUnsupported(Tag tag, const char* vr, Uint32 vl) {
    tag.write(errorstream, nullptr);
    errorstream << String_Use(EMSGDC_Instance.warning("VRUnsupported")) << " - <";
    writeVRBytes(errorstream, vr);
    errorstream << ">\n";
    tag.write(errorstream, nullptr);
    addWarning("UnrecognizedOrUnsupportedTag");
    // An unsupported element costs only warnings, and reading resumes after it. The read fails
    // only if the value cannot be passed over, which includes an undefined length.
    if (!skipValue(vl)) {
        addError("SeekFailed");
        return false;
    }
    byteoffset += vl;
    return true;
}

void ReadableAttributeList::noteElement(Tag tag, Attribute* a, ElementOrder& order) {
    if (tag == TransferSyntaxUIDTag) {
        // Only the file meta information chooses the data set's syntax.
        if (stream->haveMetaHeader() &&
            stream->getTransferSyntaxInUse() == stream->getTransferSyntaxToReadMetaHeader()) {
            // AttributeValue hands back an array to be freed here. text may point into it, so the
            // delete comes after its last use.
            char* uid = AttributeValue(a, 0);
            const char* text = uid ? uid : "";
            if (isDeflatedSyntax(text)) {
                errorstream << String_Use(EMSGDC_Instance.error("Unsupported"))
                            << " - deflated data set, transfer syntax " << text << "\n";
                good_flag = false;
            }
            stream->setTransferSyntaxToReadDataSet(syntaxToReadDataSet(text));
            delete[] uid;
        }
    } else if (tag == FileMetaInformationVersionTag) {
        const unsigned char* bytes = nullptr;
        Uint32 n = 0;
        // The order of the tests matters: bytes may be examined only after getValue has succeeded
        // and reported exactly two, which must be 0 and 1.
        const bool ok = a->isOtherByteNonPixel() && a->getValue(bytes, n) && n == 2 && bytes && bytes[0] == 0 &&
                        bytes[1] == 1;
        if (!ok) addWarning("BadFileMetaInformationVersion");
    } else if (tag.isLengthElement()) {
        // byteoffset must already include this element's value, as the group length counts only
        // what follows it. readElement therefore adds the length before calling here.
        order.groupLength = AttributeValue(a, 0);
        order.groupLengthEnd = byteoffset;
        order.groupLengthPending = true;
    } else if (isPrivateCreator(tag)) {
        // Registering the owner lets the dictionary resolve the private elements of its block.
        // Creator tags sort before the elements they reserve, so the owner is known in time.
        char* owner = AttributeValue(a, 0);
        if (owner && owner[0])
            dictionary->addOwner(tag, owner);
        else
            addWarning("BadPrivateOwner");
        delete[] owner;
    }
}

ReadableAttributeList::Step ReadableAttributeList::readElement(Tag tag, Uint32 position, bool implicitlittle,
                                                               ElementOrder& order) {
    // Two characters and a terminator. vr may point into this buffer, so both stay in this frame
    // until the element is done.
    char vrbuf[3];
    const char* vr = getValueRepresentation(tag, vrbuf);
    if (!vr) return Step::Fail;
    Uint32 vl = 0;
    if (!getValueLength(vrbuf[0] ? vrbuf : vr, vl)) return Step::Fail;

    // An unknown element of undefined length in implicit VR is a sequence
    // (a private one, mostly); its length cannot be skipped.
    const bool implicitSequence = isUnknownVR(vr) && vl == UndefinedLength && !vrbuf[0];
    // Explicit UN of undefined length, or re-typed to SQ by the
    // dictionary: a sequence whose items are implicit VR little endian.
    const bool unknownSequence =
        isUnknownVR(vrbuf) && !tag.isPixelDataElement() && (isSequenceVR(vr) || vl == UndefinedLength);
    // The flag passed down keeps everything nested below a UN sequence in implicit little endian,
    // even when the data set is explicit.
    if (isSequenceVR(vr) || implicitSequence || unknownSequence)
        return readSequenceElement(tag, vr, vl, position, implicitlittle || unknownSequence);
    if (tag.isPixelDataElement())
        return readPixelData(tag, vr, vl, Int32(position)) && stream->good() ? Step::Next : Step::Fail;

    CompactKind kind = CompactKind::None;
    Attribute* a = newValueAttribute(tag, vr, vrbuf, vl, kind);
    if (!a) return skipUnsupported(tag, vr, vl) ? Step::Next : Step::Fail;
    // A small value of a kind the list can hold as bytes is kept so once the
    // trace and the notes have had its attribute.
    if (vl == 0 || vl > AttributeStore::MaxHeldLength) kind = CompactKind::None;
    unsigned char held[AttributeStore::MaxHeldLength + 1];
    // For UN this is redirected into the attribute's own value, so the attribute must not be
    // deleted before addHeld has been called.
    const unsigned char* heldBytes = held;
    if (kind != CompactKind::None && kind != CompactKind::UN) {
        // What a text attribute's read does, with the bytes kept.
        if (!stream->hasBytes(vl)) {
            stream->setstate(std::ios_base::failbit);
        } else {
            stream->std::istream::read(reinterpret_cast<char*>(held), std::streamsize(vl));
            // A short read is turned into a failure, so that the single check after both branches
            // covers it.
            if (Uint32(stream->gcount()) != vl) stream->setstate(std::ios_base::failbit);
            held[vl] = 0;
            if (stream->good()) a->addValues(reinterpret_cast<const char*>(held));
        }
    } else {
        a->read(*stream, vl);
        Uint32 n = 0;
        // The bytes stand in for a UN attribute only if it gives back exactly the length that was
        // read; otherwise the attribute itself is kept.
        if (kind == CompactKind::UN && (!a->getValue(heldBytes, n) || n != vl)) kind = CompactKind::None;
    }
    if (!stream->good()) {
        delete a;
        addError("VLReadFailed");
        return Step::Fail;
    }
    if (verbose) {
        a->write(*log, dictionary, false);
        *log << "\n";
    }
    byteoffset += vl;
    noteElement(tag, a, order);
    // When addHeld accepts the bytes, the attribute is surplus and is deleted. When it declines,
    // the attribute goes into the list as usual.
    if (kind != CompactKind::None && addHeld(tag, kind, position, heldBytes, vl)) {
        delete a;
        return Step::Next;
    }
    a->setByteOffset(position);
    *this += a;
    return Step::Next;
}

bool ReadableAttributeList::read(DicomInputStream* input, ElementDictionary& dict, TextOutputStream* trace,
                                 bool traced, Uint32 length, unsigned itemDepth, bool implicitlittle) {
    stream = input;
    dictionary = &dict;
    log = trace;
    // Verbose implies a trace stream, which is why the methods that test verbose use log without
    // another check.
    verbose = traced && trace;
    depth = itemDepth;
    if (!stream) {
        good_flag = false;
        return false;
    }
    if (depth == 0) stream->learnLength();  // items are read within the same data
    const Uint32 start = byteoffset;
    ElementOrder order;

    Step step = Step::Next;
    // The loop ends at the end of the data, at the end of the declared length or when a step asks
    // for it. An undefined length leaves only the first and the last.
    while (step == Step::Next && stream->dipeek() != 0xFFFFFFFF && withinLimit(start, length, byteoffset)) {
        const Uint32 position = stream->diseek(0, 1);
        if (verbose) traceOffsets(position, length);
        Tag tag;
        step = readElementTag(tag, implicitlittle);
        if (step != Step::Next) break;
        if (!checkTagOrder(tag, order)) return false;
        // The tag is counted only after checkTagOrder, whose group length comparison relies on
        // byteoffset still excluding it.
        byteoffset += 4;
        step = tag == ItemDelimitationTag ? readItemDelimitation(start, length)
                                          : readElement(tag, position, implicitlittle, order);
    }
    if (step == Step::Stop) return true;
    if (step == Step::Fail) return false;

    bool result = true;
    TransferSyntax* ts = stream->getTransferSyntaxToReadDataSet();
    // Explicit VR already states US or SS, so only implicit data needs its ambiguous elements
    // resolved. Items of a UN sequence are implicit inside an explicit data set, hence the extra
    // test of the flag.
    if (!ts || ts->isImplicitVR() || implicitlittle) {
        if (!setValueRepresentation()) result = false;
    }
    // Reaching the end of the data may leave eofbit set, so this asks fail() and not good().
    return result && !stream->fail();
}

bool ReadableAttributeList::replaceWithPixelRepresentation(const Tag& tag, const char* name, bool havepixrep,
                                                           bool usesigned) {
    Attribute* old = (*this)[tag];
    if (!old) return true;
    if (!havepixrep) {
        // Without Pixel Representation only a VR still ambiguous, such as XS, is an error; an
        // element with a settled VR needs no help.
        if (old->getVR()[0] == 'X') {
            errorstream << String_Use(EMSGDC_Instance.error("MissingPixelRepresentation")) << " - " << name << "\n";
            good_flag = false;
            return false;
        }
        return true;
    }
    // Only values that all read as 16-bit numbers are re-typed; others
    // (palette data held as OW bytes, say) stay as they are.
    if (!old->isNumericBinary()) return true;
    // All values are tried before anything is built, so an element that does not fit is left
    // untouched and no half-filled replacement has to be freed.
    const Uint16 count = old->getVM();
    for (Uint16 i = 0; i < count; ++i) {
        Uint16 value = 0;
        if (!old->getValue(i, value)) return true;
    }
    Attribute* replacement =
        usesigned ? static_cast<Attribute*>(new SignedShortAttribute(tag)) : new UnsignedShortAttribute(tag);
    // The values are copied over while the old attribute is still in the list; after its removal
    // old must not be used.
    for (Uint16 i = 0; i < count; ++i) {
        Uint16 value = 0;
        old->getValue(i, value);
        replacement->addValue(value);
    }
    *this -= tag;
    *this += replacement;
    return true;
}

bool ReadableAttributeList::setValueRepresentation() {
    Attribute* pixrep = (*this)[PixelRepresentationTag];
    const bool havepixrep = pixrep != nullptr;
    // An element that is present but has no single number yields 0xFFFF and is rejected below,
    // while one that is absent passes on with havepixrep false. Only this list is searched, so a
    // sequence item looks for its own element.
    const Uint16 value = AttributeValue(pixrep, 0xFFFF);
    if (havepixrep && value != 0 && value != 1) {
        addError("BadValuePixelRepresentation");
        return false;
    }
    for (const PixelRepresentationEntry& e : PixelRepresentationTags) {
        if (!replaceWithPixelRepresentation(Tag(e.tag), e.keyword, havepixrep, value == 1)) return false;
    }
    return true;
}
