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
    void skipEncapsulatedData();
    void writebase(const Tag tag, const char* vr, Uint32 vl);
    bool replaceWithPixelRepresentation(const Tag& tag, const char* name, bool havepixrep, bool usesigned);
    bool readPixelData(Tag tag, const char* vr, Uint32 vl, Int32 position);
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
