// Dataset writer: the attribute list that cleans and prepares itself and
// writes itself as a DICOM file with file meta information, generated UIDs
// and group lengths.
#ifndef DICOM_DATASET_WRITER_H
#define DICOM_DATASET_WRITER_H

#include <cstdint>
#include <iosfwd>

#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/dictionary.h"
#include "dicom/attributes/textstream.h"
#include "dicom/attributes/uid.h"
#include "dicom/dataset/reader.h"
#include "platform/qxbase.h"

class DicomOutputOptions;

// Generated UIDs: the root, the kind, the numbers in the order given, then the
// stamp (or, without one, what makes the UID unique).
class GeneratedSOPInstanceUID : public GeneratedUID {
public:
    GeneratedSOPInstanceUID(const char* stamp, Uint16 study, Uint16 series, Uint16 image);
    ~GeneratedSOPInstanceUID() override {}
};

class GeneratedStudyInstanceUID : public GeneratedUID {
public:
    GeneratedStudyInstanceUID(const char* stamp, Uint16 study);
    ~GeneratedStudyInstanceUID() override {}
};

class GeneratedSeriesInstanceUID : public GeneratedUID {
public:
    GeneratedSeriesInstanceUID(const char* stamp, Uint16 study, Uint16 series);
    ~GeneratedSeriesInstanceUID() override {}
};

class GeneratedFrameOfReferenceUID : public GeneratedUID {
public:
    GeneratedFrameOfReferenceUID(const char* stamp, Uint16 study, Uint16 series);
    ~GeneratedFrameOfReferenceUID() override {}
};

// A list goes once through: filled, cleaned, prepared for one stream,
// finalized and written to that stream.
class ManagedAttributeList : public ReadableAttributeList {
public:
    enum flag_types {
        none = 0,
        metaheader = 1,         // keep the media storage UIDs; add the meta information
        addlengths = 2,         // a group length for every group (group 0002 always has one)
        removeprivate = 4,      // remove private groups when cleaning
        removeinstanceuid = 8,  // remove the instance UIDs when cleaning
        adddicom = 16,          // add SOP Class UID and generated UIDs
        adddisclaimer = 32,     // add the disclaimer to Image Comments
        addlengthtoend = 64     // write Length to End (0008,0001)
    };

private:
    ElementDictionary dictionary;
    flag_types flags;
    const char* uidstamp;                // not owned; null until prepare receives one
    DicomOutputStream* preparedstream;  // not owned
    // Samples that the write codes in JPEG (0: none), and the place of the
    // ratio value that it fills in once the coded data are written.
    std::uint64_t codedbytes = 0;
    std::uint32_t ratiooffset = 0;  // of the ratio's last value within its value

    // Keeps Lossy Image Compression "01" and adds the coder's method and a
    // ratio to be filled in to the values already there (top level only).
    void describeCompression(OtherUnspecifiedLargeAttributeBase& pixels);
    // The ratio of the samples coded to the bytes written, in its place.
    void fillInRatio(DicomOutputStream& stream, std::streamoff value, std::streamoff coded);

    bool addDicomAttributes(AttributeList& list);
    bool addDisclaimer();
    bool setPixelEncoding(AttributeList& list, TransferSyntax* transfersyntax);
    bool addMetaHeader(TransferSyntax* transfersyntax);
    // Removes the element (top level of list) with a warning line of key.
    void leaveOut(AttributeList& list, Tag tag, const char* key);
    // Leaves out the command group (0000,xxxx), at any depth.
    void leaveOutCommandElements(AttributeList& list);
    // Leaves out, at any depth, what a reader that takes VRs from the
    // dictionary would read as another VR than the element's own.
    void leaveOutUnreadableWithoutVR(AttributeList& list);

public:
    ManagedAttributeList();
    // Moves every attribute of list into the new list.
    explicit ManagedAttributeList(AttributeList& list);
    virtual ~ManagedAttributeList();

    bool read(DicomInputStream* stream, TextOutputStream* log, bool verbose, Uint32 length);

    flag_types set(flag_types f);
    flag_types reset(flag_types f);
    flag_types getFlags() const { return flags; }
    const char* getUIDStamp() const { return uidstamp; }
    ElementDictionary& getDictionary() { return dictionary; }

    bool clean(flag_types set, flag_types reset);
    // Once per list: fixes the stamp (when not null) and the stream.
    bool prepare(DicomOutputStream& stream, flag_types set, flag_types reset, const char* stamp);
    // Group lengths; the stream is the prepared one.
    bool finalize(DicomOutputStream& stream);
    // Every attribute in tag order, group 0002 as meta information; then the
    // stream is flushed, so that its state tells whether all was written.
    DicomOutputStream& write(DicomOutputStream& stream);
    // Each attribute's text form, one per line.
    TextOutputStream& write(TextOutputStream& log, bool verbose);
    // VR validation of every attribute with a value, sequence items first.
    bool validateVR(TextOutputStream& log, ElementDictionary* dict);
};

inline ManagedAttributeList::flag_types operator|(ManagedAttributeList::flag_types a,
                                                  ManagedAttributeList::flag_types b) {
    return ManagedAttributeList::flag_types(unsigned(a) | unsigned(b));
}

DicomOutputStream& operator<<(DicomOutputStream& stream, ManagedAttributeList& list);
TextOutputStream& operator<<(TextOutputStream& log, ManagedAttributeList& list);

// Cleans, applies the options' delete and replace lists, prepares, finalizes
// and writes. On success the collected warnings go to log; on failure the
// error text and the DatasetWriteFailed line go to the standard error stream
// and the result is false.
bool usualManagedAttributeListWrite(ManagedAttributeList& list, DicomOutputStream& stream,
                                    DicomOutputOptions& options, TextOutputStream& log, bool verbose);

#endif  // DICOM_DATASET_WRITER_H
