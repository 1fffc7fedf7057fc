// Transfer syntaxes: the known UIDs and what each one means for encoding.
#include "dicom/attributes/transfersyntax.h"

#include <cstring>
#include <iostream>

// Describes how data is encoded under each transfer syntax: byte order, explicit or implicit VR,
// encapsulation, and the byte order of pixels. A syntax is either looked up by UID in a static
// table or built from properties given by the caller, with or without a UID of its own. Copying
// and comparison depend on where the UID is stored and on whether the data is encapsulated. The
// dump functions print the properties to standard error. This macro fills in the properties that
// the encapsulated entries share.
#define TS_LE_EXPLICIT_ENCAP(uid, desc) \
    { uid, desc, LittleEndian, ExplicitVR, true, LittleEndian }

// Columns are UID, description, data byte order, VR type, encapsulation and pixel byte order. The
// last two orders differ only in the entry with big endian pixels. The null UID in the final row
// ends the search, so that row must stay last.
const TransferSyntaxDictionaryEntry TransferSyntaxDictionaryTable[] = {
    {ImplicitVRLittleEndianTransferSyntaxUID, "Implicit VR Little Endian", LittleEndian, ImplicitVR, false, LittleEndian},
    {ImplicitVRLittleEndianTransferSyntaxUID, "Implicit VR Little Endian", LittleEndian, ImplicitVR, false, LittleEndian},
    {ImplicitVRLittleEndianTransferSyntaxUID, "Implicit VR Little Endian", LittleEndian, ImplicitVR, false, LittleEndian},
    {Papyrus3TransferSyntaxUID, "Papyrus 3 Implicit VR Little Endian", LittleEndian, ImplicitVR, false, LittleEndian},
    {ExplicitVRLittleEndianTransferSyntaxUID, "Explicit VR Little Endian", LittleEndian, ExplicitVR, false, LittleEndian},
    {ExplicitVRLittleEndianTransferSyntaxUID, "Explicit VR Little Endian", LittleEndian, ExplicitVR, false, LittleEndian},
    {ExplicitVRBigEndianTransferSyntaxUID, "Explicit VR Big Endian", BigEndian, ExplicitVR, false, BigEndian},
    TS_LE_EXPLICIT_ENCAP(JPEGProcess1TransferSyntaxUID, "JPEG Baseline"),
    TS_LE_EXPLICIT_ENCAP(JPEGProcess2_4TransferSyntaxUID, "JPEG Extended"),
    TS_LE_EXPLICIT_ENCAP(JPEGProcess3_5TransferSyntaxUID, "JPEG Extended"),
    TS_LE_EXPLICIT_ENCAP(JPEGProcess6_8TransferSyntaxUID, "JPEG Spectral Selection, Non-hierarchical"),
    TS_LE_EXPLICIT_ENCAP(JPEGProcess7_9TransferSyntaxUID, "JPEG Spectral Selection, Non-hierarchical"),
    TS_LE_EXPLICIT_ENCAP(JPEGProcess10_12TransferSyntaxUID, "JPEG Full Progression, Non-hierarchical"),
    TS_LE_EXPLICIT_ENCAP(JPEGProcess11_13TransferSyntaxUID, "JPEG Full Progression, Non-hierarchical"),
    TS_LE_EXPLICIT_ENCAP(JPEGProcess14TransferSyntaxUID, "JPEG Lossless, Non-hierarchical"),
    TS_LE_EXPLICIT_ENCAP(JPEGProcess15TransferSyntaxUID, "JPEG Lossless, Non-hierarchical"),
    TS_LE_EXPLICIT_ENCAP(JPEGProcess16_18TransferSyntaxUID, "JPEG Extended, Hierarchical"),
    TS_LE_EXPLICIT_ENCAP(JPEGProcess17_19TransferSyntaxUID, "JPEG Extended, Hierarchical"),
    TS_LE_EXPLICIT_ENCAP(JPEGProcess20_22TransferSyntaxUID, "JPEG Spectral Selection, Hierarchical"),
    TS_LE_EXPLICIT_ENCAP(JPEGProcess21_23TransferSyntaxUID, "JPEG Spectral Selection, Hierarchical"),
    TS_LE_EXPLICIT_ENCAP(JPEGProcess24_26TransferSyntaxUID, "JPEG Full Progression, Hierarchical"),
    TS_LE_EXPLICIT_ENCAP(JPEGProcess25_27TransferSyntaxUID, "JPEG Full Progression, Hierarchical"),
    TS_LE_EXPLICIT_ENCAP(JPEGProcess28TransferSyntaxUID, "JPEG Lossless, Hierarchical"),
    TS_LE_EXPLICIT_ENCAP(JPEGProcess29TransferSyntaxUID, "JPEG Lossless, Hierarchical"),
    TS_LE_EXPLICIT_ENCAP(JPEGProcess14SV1TransferSyntaxUID, "JPEG Lossless, Non-hierarchical, 1st Order Prediction"),
    TS_LE_EXPLICIT_ENCAP(RLELosslessTransferSyntaxUID, "RLE Lossless"),
    {GEImplicitVRLEExceptBEPixelsTransferSyntaxUID, "GE Implicit VR Little Endian Except Big Endian Pixels", LittleEndian,
     ImplicitVR, false, BigEndian},
    {nullptr, nullptr, NoEndian, NoVR, false, NoEndian},
};

// Looks the UID up in the table. An unknown UID leaves the object with a null UID, NoEndian and
// NoVR, so callers can tell from getUID() that nothing matched.
TransferSyntax::TransferSyntax(const char* uid)
    : UID(nullptr),
      Description(nullptr),
      endian(NoEndian),
      VRtype(NoVR),
      encapsulated(false),
      pixelendian(NoEndian),
      ownuid{} {
    QX_ASSERT(uid);
    for (const TransferSyntaxDictionaryEntry* e = TransferSyntaxDictionaryTable; e->UID; ++e) {
        if (std::strcmp(e->UID, uid) == 0) {
            // Points at the table's string rather than the argument, so the caller's text need not
            // outlive the object.
            UID = e->UID;
            Description = e->Description;
            endian = e->endian;
            VRtype = e->VRtype;
            encapsulated = e->encapsulated;
            pixelendian = e->pixelendian;
            return;
        }
    }
}

// Describes an encoding without naming it: UID and description stay null, and pixels take the same
// byte order as the rest.
TransferSyntax::TransferSyntax(VRType vr, Endian e, bool encap)
    : UID(nullptr), Description(nullptr), endian(e), VRtype(vr), encapsulated(encap), pixelendian(e), ownuid{} {}

// Takes a UID that need not be in the table and keeps its own copy, so the description stays null.
TransferSyntax::TransferSyntax(const char* uid, VRType vr, Endian e, bool encap)
    : UID(nullptr), Description(nullptr), endian(NoEndian), VRtype(NoVR), encapsulated(false), pixelendian(NoEndian),
      ownuid{} {
    QX_ASSERT(uid);
    // The terminator needs a place too, so a UID as long as the array is already refused. The
    // object then keeps its null UID and unset properties.
    if (std::strlen(uid) >= sizeof ownuid) return;
    std::strcpy(ownuid, uid);
    UID = ownuid;
    endian = pixelendian = e;
    VRtype = vr;
    encapsulated = encap;
}

// The assignment sets the remaining members, so a member added to the class must be copied there
// as well.
TransferSyntax::TransferSyntax(const TransferSyntax& from) : ownuid{} { *this = from; }

TransferSyntax& TransferSyntax::operator=(const TransferSyntax& from) {
    if (this == &from) return *this;
    std::memcpy(ownuid, from.ownuid, sizeof ownuid);
    // A UID held in the source's own array must be redirected to this object's copy, or it would
    // dangle once the source is gone. Table strings are static and can be shared.
    UID = from.UID == from.ownuid ? ownuid : from.UID;
    Description = from.Description;
    endian = from.endian;
    VRtype = from.VRtype;
    encapsulated = from.encapsulated;
    pixelendian = from.pixelendian;
    return *this;
}

bool TransferSyntax::operator==(const TransferSyntax& t2) const {
    // Encapsulated syntaxes can agree in every property and still differ in compression: JPEG
    // Baseline and RLE Lossless have the same byte order and VR type, so only the UID separates
    // them.
    if ((encapsulated || t2.encapsulated) && UID && t2.UID) return std::strcmp(UID, t2.UID) == 0;
    // Unencapsulated syntaxes are equal when they encode alike, whatever their UIDs: the Papyrus 3
    // entry equals Implicit VR Little Endian, while the entry with big endian pixels does not. An
    // encapsulated syntax without a UID equals nothing, not even itself.
    return endian == t2.endian && VRtype == t2.VRtype && pixelendian == t2.pixelendian && !encapsulated &&
           !t2.encapsulated;
}

// Inserting a null character pointer into a stream is not allowed, so a missing prefix becomes
// empty text.
static const char* prefixText(const char* prefix) { return prefix ? prefix : ""; }

static const char* endianName(Endian e) {
    switch (e) {
        case NoEndian: return "None";
        case LittleEndian: return "Little";
        case BigEndian: return "Big";
        case ByteEndian: return "Byte";
    }
    // Reached only when the value matches none of the enumerators listed above.
    return "**unrecognized**";
}

void dumpTransferSyntaxUID(TransferSyntax* ts, const char* prefix) {
    QX_ASSERT(ts);
    // The line is left out for a syntax that has no UID, such as one built from its properties
    // alone or one whose lookup failed.
    if (ts->getUID()) std::cerr << prefixText(prefix) << "UID\t\t" << ts->getUID() << std::endl;
}

void dumpTransferSyntaxDescription(TransferSyntax* ts, const char* prefix) {
    QX_ASSERT(ts);
    // Only entries found in the table bring a description; a syntax with a UID of its own prints
    // no such line.
    if (ts->getDescription())
        std::cerr << prefixText(prefix) << "Description\t\"" << ts->getDescription() << "\"" << std::endl;
}

void dumpTransferSyntaxByteOrder(TransferSyntax* ts, const char* prefix) {
    QX_ASSERT(ts);
    std::cerr << prefixText(prefix) << "ByteOrder\t" << endianName(ts->getEndian()) << std::endl;
}

void dumpTransferSyntaxPixelByteOrder(TransferSyntax* ts, const char* prefix) {
    QX_ASSERT(ts);
    std::cerr << prefixText(prefix) << "PixelByteOrder\t" << endianName(ts->getPixelEndian()) << std::endl;
}

void dumpTransferSyntaxVR(TransferSyntax* ts, const char* prefix) {
    QX_ASSERT(ts);
    // This text stays in place if the VR type matches none of the cases.
    const char* name = "**unrecognized**";
    switch (ts->getVR()) {
        case NoVR: name = "None"; break;
        case ImplicitVR: name = "Implicit"; break;
        case ExplicitVR: name = "Explicit"; break;
    }
    std::cerr << prefixText(prefix) << "VR\t\t" << name << std::endl;
}

void dumpTransferSyntaxEncapsulation(TransferSyntax* ts, const char* prefix) {
    QX_ASSERT(ts);
    std::cerr << prefixText(prefix) << "Encapsulated\t" << (ts->isEncapsulated() ? "Yes" : "No") << std::endl;
}

// Prints one property per line under the same prefix. The first two lines appear only if the
// syntax has a UID and a description, so the output can be three to five lines long.
void dumpTransferSyntax(TransferSyntax* ts, const char* prefix) {
    dumpTransferSyntaxUID(ts, prefix);
    dumpTransferSyntaxDescription(ts, prefix);
    dumpTransferSyntaxByteOrder(ts, prefix);
    dumpTransferSyntaxVR(ts, prefix);
    dumpTransferSyntaxEncapsulation(ts, prefix);
}
