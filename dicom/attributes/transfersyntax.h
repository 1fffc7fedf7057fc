// Transfer syntaxes: byte order, value representation encoding and encapsulation.
#ifndef DICOM_ATTRIBUTES_TRANSFERSYNTAX_H
#define DICOM_ATTRIBUTES_TRANSFERSYNTAX_H

#include "dicom/attributes/binstream.h"

// Describes how a DICOM data set is laid out in bytes: its byte order, whether value
// representations are written out, and whether pixel data is encapsulated. A TransferSyntax takes
// these properties from the table row for a UID or from parts given by the caller, and its
// accessors answer from the stored fields. NoVR and NoEndian mark a property that is not known,
// and either one makes the syntax invalid, so a caller that looks up a UID checks isValid first.
// The dump functions print the same properties as text.
enum VRType { NoVR = 0, ImplicitVR = 1, ExplicitVR = 2 };

// This text also appears under the next two names, so a UID read from data cannot tell which of
// the three was meant.
inline constexpr char ImplicitVRLittleEndianTransferSyntaxUID[] = "1.2.840.10008.1.2";
inline constexpr char DefaultTransferSyntaxUID[] = "1.2.840.10008.1.2";
inline constexpr char CommandTransferSyntaxUID[] = "1.2.840.10008.1.2";
// Differs from the implicit little endian UID only by a final 0, so UIDs have to be compared whole
// and not by prefix.
inline constexpr char Papyrus3TransferSyntaxUID[] = "1.2.840.10008.1.20";
inline constexpr char ExplicitVRLittleEndianTransferSyntaxUID[] = "1.2.840.10008.1.2.1";
inline constexpr char MetaInformationTransferSyntaxUID[] = "1.2.840.10008.1.2.1";
inline constexpr char ExplicitVRBigEndianTransferSyntaxUID[] = "1.2.840.10008.1.2.2";
inline constexpr char JPEGProcess1TransferSyntaxUID[] = "1.2.840.10008.1.2.4.50";
inline constexpr char JPEGProcess2_4TransferSyntaxUID[] = "1.2.840.10008.1.2.4.51";
inline constexpr char JPEGProcess3_5TransferSyntaxUID[] = "1.2.840.10008.1.2.4.52";
inline constexpr char JPEGProcess6_8TransferSyntaxUID[] = "1.2.840.10008.1.2.4.53";
inline constexpr char JPEGProcess7_9TransferSyntaxUID[] = "1.2.840.10008.1.2.4.54";
inline constexpr char JPEGProcess10_12TransferSyntaxUID[] = "1.2.840.10008.1.2.4.55";
inline constexpr char JPEGProcess11_13TransferSyntaxUID[] = "1.2.840.10008.1.2.4.56";
inline constexpr char JPEGProcess14TransferSyntaxUID[] = "1.2.840.10008.1.2.4.57";
inline constexpr char JPEGProcess15TransferSyntaxUID[] = "1.2.840.10008.1.2.4.58";
inline constexpr char JPEGProcess16_18TransferSyntaxUID[] = "1.2.840.10008.1.2.4.59";
inline constexpr char JPEGProcess17_19TransferSyntaxUID[] = "1.2.840.10008.1.2.4.60";
inline constexpr char JPEGProcess20_22TransferSyntaxUID[] = "1.2.840.10008.1.2.4.61";
inline constexpr char JPEGProcess21_23TransferSyntaxUID[] = "1.2.840.10008.1.2.4.62";
inline constexpr char JPEGProcess24_26TransferSyntaxUID[] = "1.2.840.10008.1.2.4.63";
inline constexpr char JPEGProcess25_27TransferSyntaxUID[] = "1.2.840.10008.1.2.4.64";
inline constexpr char JPEGProcess28TransferSyntaxUID[] = "1.2.840.10008.1.2.4.65";
inline constexpr char JPEGProcess29TransferSyntaxUID[] = "1.2.840.10008.1.2.4.66";
inline constexpr char JPEGProcess14SV1TransferSyntaxUID[] = "1.2.840.10008.1.2.4.70";
inline constexpr char RLELosslessTransferSyntaxUID[] = "1.2.840.10008.1.2.5";
// The syntax whose pixel byte order differs from that of the rest of the data, which is why
// pixelendian is kept apart from endian.
inline constexpr char GEImplicitVRLEExceptBEPixelsTransferSyntaxUID[] = "1.2.840.113619.5.2";

struct TransferSyntaxDictionaryEntry {
    const char* UID;
    const char* Description;
    Endian endian;
    VRType VRtype;
    bool encapsulated;
    Endian pixelendian;
};

// The 27 known syntaxes, then an end entry whose UID is null.
extern const TransferSyntaxDictionaryEntry TransferSyntaxDictionaryTable[];

// UID points either at text in the table or at ownuid in the same object, and is null when there
// is no UID to give.
class TransferSyntax {
    const char* UID;
    const char* Description;
    Endian endian;
    VRType VRtype;
    bool encapsulated;
    Endian pixelendian;
    // Holds 64 characters and the terminating null.
    char ownuid[65];  // the UID of a syntax outside the table

public:
    // From the table; a UID that the table lacks gives a syntax that is not valid.
    TransferSyntax(const char* uid);
    // Leaves the UID and description null and uses e for the pixel byte order too.
    TransferSyntax(VRType vr, Endian e, bool encap);
    // A syntax that the table lacks, described by its parts, with a copy of
    // its UID; a UID longer than 64 characters gives one that is not valid.
    TransferSyntax(const char* uid, VRType vr, Endian e, bool encap);
    // A memberwise copy would leave UID pointing into the ownuid of the source, so copying and
    // assignment are written out.
    TransferSyntax(const TransferSyntax& from);
    TransferSyntax& operator=(const TransferSyntax& from);

    // For a syntax outside the table the text lives in this object, so the pointer must not
    // outlive it.
    const char* getUID() const { return UID; }
    const char* getDescription() const { return Description; }
    Endian getEndian() const { return endian; }
    Endian getPixelEndian() const { return pixelendian; }
    VRType getVR() const { return VRtype; }
    bool getEncapsulated() const { return encapsulated; }
    bool isEncapsulated() const { return encapsulated; }
    bool isNotEncapsulated() const { return !encapsulated; }
    // With NoVR both this and isExplicitVR are false, so one is not the negation of the other.
    bool isImplicitVR() const { return VRtype == ImplicitVR; }
    bool isExplicitVR() const { return VRtype == ExplicitVR; }
    bool isLittleEndian() const { return endian == LittleEndian; }
    bool isBigEndian() const { return endian == BigEndian; }
    bool isPixelLittleEndian() const { return pixelendian == LittleEndian; }
    bool isPixelBigEndian() const { return pixelendian == BigEndian; }
    // Looks at neither the UID nor the encapsulation, so a syntax made from parts can be valid
    // with a null UID.
    bool isValid() const { return endian != NoEndian && VRtype != NoVR; }

    // Without encapsulation the properties decide and UIDs are ignored; with it, both sides need a
    // UID and the texts must match.
    bool operator==(const TransferSyntax& t2) const;
    bool operator!=(const TransferSyntax& t2) const { return !(*this == t2); }
};

// Diagnostic lines on the standard error stream, each beginning with prefix.
void dumpTransferSyntax(TransferSyntax* ts, const char* prefix);
void dumpTransferSyntaxUID(TransferSyntax* ts, const char* prefix);
void dumpTransferSyntaxDescription(TransferSyntax* ts, const char* prefix);
void dumpTransferSyntaxByteOrder(TransferSyntax* ts, const char* prefix);
void dumpTransferSyntaxPixelByteOrder(TransferSyntax* ts, const char* prefix);
void dumpTransferSyntaxVR(TransferSyntax* ts, const char* prefix);
void dumpTransferSyntaxEncapsulation(TransferSyntax* ts, const char* prefix);

#endif  // DICOM_ATTRIBUTES_TRANSFERSYNTAX_H
