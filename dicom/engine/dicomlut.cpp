/*
 * Builds the lookup tables that turn palette indexes into colours. extractLookUpTables goes
 * through red, green and blue, looks for the data element of each and has makeLUT build a table
 * from it and its descriptor. The DicomLUT constructor reads the descriptor, then fillArray copies
 * the data through LutData, which hides how the values are stored. A table that cannot be built
 * has good_flag cleared, and extractLookUpTables copies the error text to its log.
 */
#include "dicom/engine/dicomlut.h"

#include <new>

#include "dicom/attributes/attribute.h"
#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/messages.h"
#include "dicom/attributes/textstream.h"

namespace {

// The values of a table's data: numeric attributes one by one, OW words held
// in memory (the value representation the data normally has) as an array.
class LutData {
    Attribute* a;
    const Uint16* words;
    Uint32 nwords;

public:
    // words stays null unless the attribute is non-numeric, holds OW words that are not pixel data
    // and hands them over; usable and count rely on that.
    explicit LutData(Attribute* attr) : a(attr), words(nullptr), nwords(0) {
        if (!a->isNumeric() && a->isOtherWordNonPixel() && !a->getValue(words, nwords)) words = nullptr;
    }
    bool usable() const { return a->isNumeric() || words; }
    Uint32 count() const { return words ? nwords : a->getVM(); }
    bool get(Uint32 k, Uint16& v) const {
        if (words) {
            if (k >= nwords) return false;
            v = words[k];
            return true;
        }
        return a->getValue(k, v);
    }
};

}  // namespace

DicomLUT::DicomLUT(Attribute* desc, Attribute* data)
    : nentries(0), firstindexvalue(0), bitsallocated(0), array(nullptr) {
    QX_ASSERT(desc && data);
    if (!desc->isNumeric()) {
        errorstream << String_Use(EMSGDC_Instance.error("LUTDescriptorNotNumeric")) << " - \"" << desc->getVR()
                    << "\"\n";
        good_flag = false;
        return;
    }
    // Three or four values are accepted, but the first three alone are read: entry count, first
    // index and bits.
    if (desc->getVM() != 3 && desc->getVM() != 4) {
        errorstream << String_Use(EMSGDC_Instance.error("LUTDescriptorWrongVM")) << " - " << desc->getVM() << "\n";
        good_flag = false;
        return;
    }
    if (!desc->getValue(0, nentries, 0) || !desc->getValue(1, firstindexvalue, 0) ||
        !desc->getValue(2, bitsallocated)) {
        errorstream << String_Use(EMSGDC_Instance.error("LUTDescriptorBad")) << " - \"" << desc->getVR() << "\"\n";
        good_flag = false;
        return;
    }
    // A 16-bit descriptor value cannot hold 65536, so DICOM writes that count as 0.
    if (nentries == 0) nentries = 65536;
    if (!fillArray(data)) good_flag = false;
}

DicomLUT::DicomLUT(Int16 iEntries, Int16 iBits)
    : nentries(0), firstindexvalue(0), bitsallocated(Uint16(iBits)), array(nullptr) {
    if (iEntries < 1) {
        good_flag = false;
        return;
    }
    // The () zero-fills the table. nentries is set after the allocation, so a failed one leaves an
    // empty table that reads as 0.
    array = new (std::nothrow) Uint16[Uint32(iEntries)]();
    if (!array) {
        good_flag = false;
        return;
    }
    nentries = Uint32(iEntries);
}

DicomLUT::~DicomLUT() { delete[] array; }

bool DicomLUT::fillArray(Attribute* data) {
    LutData values(data);
    if (!values.usable()) {
        errorstream << String_Use(EMSGDC_Instance.error("LUTDataNotNumeric")) << " - \"" << data->getVR() << "\"\n";
        return false;
    }
    // The count is checked before anything is allocated, so a descriptor can
    // never ask for more entries than the data hold.
    if (values.count() != nentries) {
        errorstream << String_Use(EMSGDC_Instance.error("LUTDataWrongLength")) << " - VR=\"" << data->getVR()
                    << "\" VM=" << values.count() << " VL=" << data->getVL() << " needed=" << nentries << "\n";
        return false;
    }
    array = new (std::nothrow) Uint16[nentries]();
    if (!array) return false;
    Uint16 first = 0;
    bool ok = values.get(0, first);
    // The array is indexed by pixel value. With firstindexvalue 10, array[10] takes data value 0
    // and array[11] value 1; the last loop gives array[0] to array[9] that first value.
    for (Uint32 index = firstindexvalue; ok && index < nentries; ++index) ok = values.get(index - firstindexvalue, array[index]);
    if (!ok) {
        errorstream << String_Use(EMSGDC_Instance.error("LUTDataBad")) << " - VR=\"" << data->getVR()
                    << "\" VM=" << values.count() << " VL=" << data->getVL() << "\n";
        return false;
    }
    for (Uint32 index = 0; index < firstindexvalue && index < nentries; ++index) array[index] = first;
    return true;
}

// Indexes past the end give the last entry: with 256 entries, 300 reads entry 255. Without an
// array the result is 0.
Uint16 DicomLUT::operator[](Uint32 index) const {
    if (!array || nentries == 0) return 0;
    return array[index < nentries ? index : nentries - 1];
}

namespace {

// The values index the columns of lutTags and the names in kindNames, so the order has to match
// both.
enum LutKind { Normal, Large, Segmented };

struct LutTags {
    Uint16 data, desc;
};

// Data and descriptor elements of group 0028, by colour and kind.
const LutTags lutTags[3][3] = {
    {{0x1201, 0x1101}, {0x1211, 0x1111}, {0x1221, 0x1101}},
    {{0x1202, 0x1102}, {0x1212, 0x1112}, {0x1222, 0x1102}},
    {{0x1203, 0x1103}, {0x1213, 0x1113}, {0x1223, 0x1103}},
};
const char* const colourNames[3] = {"Red", "Green", "Blue"};
const char* const kindNames[3] = {"", "Large", "Segmented"};

void writeDataName(TextOutputStream& log, int colour, int kind) {
    log << "\"" << kindNames[kind] << colourNames[colour] << "PaletteColorLookupTableData\"";
}

// The Segmented prefix is left off because lutTags gives that kind the same descriptor as Normal,
// 0x1101 for red.
void writeDescriptorName(TextOutputStream& log, int colour, int kind) {
    log << "\"" << (kind == Segmented ? "" : kindNames[kind]) << colourNames[colour]
        << "PaletteColorLookupTableDescriptor\"";
}

DicomLUT* makeLUT(int kind, Attribute* desc, Attribute* data) {
    switch (kind) {
        case Normal: return new NormalDicomLUT(desc, data);
        case Large: return new LargeDicomLUT(desc, data);
        default: return new SegmentedDicomLUT(desc, data);
    }
}

}  // namespace

// The caller owns the tables and has to delete them after a false return too, since those made
// before the failure stay in the references.
bool extractLookUpTables(TextOutputStream& log, AttributeList& list, DicomLUT*& RedLUT, DicomLUT*& GreenLUT,
                         DicomLUT*& BlueLUT) {
    DicomLUT** tables[3] = {&RedLUT, &GreenLUT, &BlueLUT};
    for (DicomLUT** t : tables) *t = nullptr;

    for (int colour = 0; colour < 3; ++colour) {
        DicomLUT*& table = *tables[colour];
        // The loop goes on after a match so that a second kind of data for the same colour is
        // found and refused.
        for (int kind = Normal; kind <= Segmented; ++kind) {
            Attribute* data = list[Tag(0x0028, lutTags[colour][kind].data)];
            if (!data) continue;
            if (table) {
                log << String_Use(EMSGDC_Instance.error("LUTDataMultiplyDefined")) << " - ";
                writeDataName(log, colour, kind);
                log << "\n";
                return false;
            }
            Attribute* desc = list[Tag(0x0028, lutTags[colour][kind].desc)];
            if (!desc) {
                log << String_Use(EMSGDC_Instance.error("LUTDataWithoutDescriptor")) << " - ";
                writeDataName(log, colour, kind);
                log << " needs ";
                writeDescriptorName(log, colour, kind);
                log << "\n";
                return false;
            }
            table = makeLUT(kind, desc, data);
        }
    }

    if (!RedLUT || !GreenLUT || !BlueLUT) {
        log << String_Use(EMSGDC_Instance.error("MissingLUTs")) << "\n";
        return false;
    }
    // A failed constructor still leaves an object, so good is checked here, once the three tables
    // exist, and their errors are logged together.
    if (!RedLUT->good() || !GreenLUT->good() || !BlueLUT->good()) {
        for (DicomLUT** t : tables) log << (*t)->errors();
        return false;
    }
    return true;
}
