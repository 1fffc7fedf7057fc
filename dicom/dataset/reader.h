// Dataset reader: an attribute list that fills itself from a DICOM input
// stream, file meta information and data set, element by element.
#ifndef DICOM_DATASET_READER_H
#define DICOM_DATASET_READER_H

#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/dictionary.h"
#include "dicom/attributes/errors.h"
#include "dicom/attributes/tag.h"
#include "dicom/attributes/textstream.h"
#include "platform/qxbase.h"

class OtherUnspecifiedLargeAttributeEncapsulated;
class SequenceAttribute;

// Writes "0x" and v in hexadecimal, filled with zeros to width characters in
// all (no fill for a width of 2 or less); 0 too gets its prefix.
void writeHex(std::ostream& s, Uint32 v, int width = 0);

// Reads a dataset into attributes in tag order. Every finding is a line of the
// error text; a read is judged by good() as well as by the result of read():
// some findings clear the good flag while reading goes on.
class ReadableAttributeList : public AttributeList, public ErrorsInClass {
    DicomInputStream* stream;        // not owned
    ElementDictionary* dictionary;   // not owned
    TextOutputStream* log;           // not owned; may be null when not verbose
    bool verbose;
    Uint32 byteoffset;               // bytes consumed by this list's reads
    unsigned depth;                  // nesting of sequence items above this list
    std::streambuf* collected = nullptr;  // the error text's own buffer, while messages go elsewhere

    // A line of the error text: the error or warning form of the key; an
    // error clears the good flag.
    void addError(const char* key);
    void addWarning(const char* key);
    // Passes over a value of that length; false (the stream failed) when the
    // data do not hold it.
    bool skipValue(Uint32 length);
    const char* getValueRepresentation(Tag tag, char* vrbuf);
    bool getValueLength(const char* vr, Uint32& vl);
    static bool isOtherByteOrWordVR(const char* vr);
    static bool isSequenceVR(const char* vr);
    static bool isUnknownVR(const char* vr);
    // implicitlittle: the items are read in implicit VR little endian.
    SequenceAttribute* readNewSequenceAttribute(Tag tag, Uint32 length, bool implicitlittle);
    void skipEncapsulatedData(OtherUnspecifiedLargeAttributeEncapsulated& pixels);
    void writebase(const Tag tag, const char* vr, Uint32 vl);
    bool replaceWithPixelRepresentation(const Tag& tag, const char* name, bool havepixrep, bool usesigned);
    bool readPixelData(Tag tag, const char* vr, Uint32 vl, Int32 position);

    // ---- the steps of a read, element by element ----
    // What a step leaves the read to do: go on with the next element, end
    // the elements (the closing steps follow), end the read as good at once,
    // or fail it.
    enum class Step { Next, Finish, Stop, Fail };
    // The order of the elements read so far, and the group length that the
    // first element of the next group checks.
    struct ElementOrder {
        bool havePrevious = false;
        Tag previous;
        bool groupLengthPending = false;
        Uint32 groupLength = 0;
        Uint32 groupLengthEnd = 0;
    };
    // The trace's "@position,offset of length: " before an element.
    void traceOffsets(Uint32 position, Uint32 length);
    // The element's tag; the first tag past the meta information turns the
    // stream to the data set's syntax and is read again in it.
    Step readElementTag(Tag& tag, bool implicitlittle);
    // False for a tag below the one before; reports a duplicate and a group
    // whose length differs from its group length element.
    bool checkTagOrder(Tag tag, ElementOrder& order);
    // The rest of an Item Delimitation Item (start and length of the item).
    Step readItemDelimitation(Uint32 start, Uint32 length);
    // The element past its tag: VR, length and value, into the list.
    Step readElement(Tag tag, Uint32 position, bool implicitlittle, ElementOrder& order);
    Step readSequenceElement(Tag tag, const char* vr, Uint32 vl, Uint32 position, bool implicitlittle);
    // The attribute for a value of that VR and length (vrbuf: the explicit VR
    // read, or empty); null for a VR that is not supported.
    // kind: what the list may hold its value bytes as.
    Attribute* newValueAttribute(Tag tag, const char* vr, const char* vrbuf, Uint32 vl, CompactKind& kind);
    // Reports the unsupported VR and passes over the value; false when the
    // data do not hold it.
    bool skipUnsupported(Tag tag, const char* vr, Uint32 vl);
    // What an element read tells the read: the data set's syntax, a group
    // length, a private owner; a bad meta information version is reported.
    void noteElement(Tag tag, Attribute* a, ElementOrder& order);

    // implicitlittle: the list is an item of a sequence coded as UN.
    bool read(DicomInputStream* stream, ElementDictionary& dictionary, TextOutputStream* log, bool verbose,
              Uint32 length, unsigned depth, bool implicitlittle);

protected:
    // Re-types the elements that Pixel Representation governs (after an
    // implicit VR read).
    bool setValueRepresentation();

public:
    // Sequences nested deeper than this fail the read.
    static const unsigned MaxSequenceDepth = 64;

    ReadableAttributeList();
    virtual ~ReadableAttributeList();

    // Reads until the end of the data, until length bytes are consumed
    // (0xFFFFFFFF: no limit) or until an Item Delimitation Item.
    bool read(DicomInputStream* stream, ElementDictionary& dictionary, TextOutputStream* log, bool verbose,
              Uint32 length);
    bool read(DicomInputStream& stream, ElementDictionary& dictionary, TextOutputStream* log, bool verbose,
              Uint32 length) {
        return read(&stream, dictionary, log, verbose, length);
    }

    Uint32 getByteOffset() const { return byteoffset; }
    // The message lines written from now on go to messages (not owned), in
    // their order, instead of the error text that errors() hands out, so
    // that the many of a long read need not all be held; null: back to the
    // error text.
    void sendMessagesTo(std::streambuf* messages);
};

#endif  // DICOM_DATASET_READER_H
