// Transfer-syntax-aware DICOM input and output streams.
#ifndef DICOM_ATTRIBUTES_DICOMSTREAM_H
#define DICOM_ATTRIBUTES_DICOMSTREAM_H

#include "dicom/attributes/binstream.h"
#include "dicom/attributes/transfersyntax.h"

class Attribute;
class Tag;
class SeekableInputBuffer;
class PositionedInputBuffer;

// Recognises a DICOM file (128-byte preamble and "DICM") or guesses the
// encoding of a bare dataset, and switches between the syntax of the file
// meta information and that of the dataset. An input that cannot seek (a
// pipe, standard input) is read through an internal buffer that keeps what
// was read, so that the probe and later seeks lose no bytes. A file is read
// through a buffer of the stream's own that knows its position, so that the
// position queries and short seeks of a read cost no system call.
class DicomInputStream : public BinaryInputStream {
    TransferSyntax* TransferSyntaxToReadDataSet;
    TransferSyntax* TransferSyntaxToReadMetaHeader;
    TransferSyntax* TransferSyntaxInUse;
    SeekableInputBuffer* seekable;  // owned; null when the input seeks itself
    PositionedInputBuffer* positioned;  // owned; the buffer over a file's own
    std::streamoff dataend;         // end of the data as last learned; -1 when not known

    void initializeTransferSyntax();
    // The end of the data, known without a seek: what learnLength() found,
    // else the size of a file read through the stream's own buffer; -1 when
    // only a seek to the end would tell.
    std::streamoff knownEnd() const;

public:
    DicomInputStream(std::streambuf* buf);
    DicomInputStream(std::istream& istr);
    virtual ~DicomInputStream();

    TransferSyntax* getTransferSyntaxInUse() const { return TransferSyntaxInUse; }
    TransferSyntax* getTransferSyntaxToReadDataSet() const { return TransferSyntaxToReadDataSet; }
    TransferSyntax* getTransferSyntaxToReadMetaHeader() const { return TransferSyntaxToReadMetaHeader; }
    bool haveMetaHeader() const { return TransferSyntaxToReadMetaHeader != nullptr; }

    // Takes ownership of ts; it goes into use with readingDataSet().
    void setTransferSyntaxToReadDataSet(TransferSyntax* ts);
    void readingDataSet();
    // Implicit VR little endian in use, whatever the data set's syntax: the
    // items of a sequence coded as UN are read so. readingDataSet() ends it.
    void readingImplicitLittleEndian();
    void readingMetaHeader();

    // Moves the read position relative to the start, the current position or
    // the end (ios_flags 0, 1, 2). A target before the start or beyond the end
    // of the data fails: the stream is failed, the position unchanged and the
    // result 0xFFFFFFFF. Otherwise the new position.
    Uint32 diseek(Int32 lOff, int ios_flags);
    // Learns where the data end and keeps it for the seeks and length checks
    // that follow, which then ask the input only for its position; the read
    // position does not move. Readers call it once per read.
    void learnLength();
    // 0 while the reads of the input succeed or end; once one has failed,
    // the system's error number of it: the stream is bad then and reads
    // nothing more.
    int readError() const;
    // 0xFFFFFFFF at or past the end of the data, 0 while data remain; does not move.
    Uint32 dipeek();
    // True when at least length bytes remain after the read position; does not
    // move. Bounds allocations sized by lengths read from the data.
    bool hasBytes(Uint32 length);

    DicomInputStream& operator>>(unsigned char& v);
    DicomInputStream& operator>>(Uint16& v);
    DicomInputStream& operator>>(Uint32& v);
    DicomInputStream& operator>>(Tag& t);
};

class DicomOutputStream : public BinaryOutputStream {
    TransferSyntax* TransferSyntaxToWriteDataSet;
    TransferSyntax* TransferSyntaxToWriteMetaHeader;
    TransferSyntax* TransferSyntaxInUse;
    bool preambledone;

    void initialize(const char* uid, bool meta);
    void writeMetaHeaderPreamble();

public:
    // uid: the dataset's syntax (null: implicit VR little endian); meta: write
    // a preamble and file meta information in explicit VR little endian. A UID
    // that the table lacks leaves the stream bad, with nothing written.
    DicomOutputStream(std::streambuf* buf, const char* uid, bool meta);
    DicomOutputStream(std::ostream& ostr, const char* uid, bool meta);
    virtual ~DicomOutputStream();

    TransferSyntax* getTransferSyntaxInUse() const { return TransferSyntaxInUse; }
    TransferSyntax* getTransferSyntaxToWriteDataSet() const { return TransferSyntaxToWriteDataSet; }
    TransferSyntax* getTransferSyntaxToWriteMetaHeader() const { return TransferSyntaxToWriteMetaHeader; }
    bool haveMetaHeader() const { return TransferSyntaxToWriteMetaHeader != nullptr; }

    void writingMetaHeader();
    void writingDataSet();

    DicomOutputStream& operator<<(unsigned char v);
    DicomOutputStream& operator<<(Uint16 v);
    DicomOutputStream& operator<<(Uint32 v);
    DicomOutputStream& operator<<(const char* s);
    DicomOutputStream& operator<<(char c);
    DicomOutputStream& operator<<(Tag t);
    DicomOutputStream& operator<<(Attribute& a);
};

#endif  // DICOM_ATTRIBUTES_DICOMSTREAM_H
