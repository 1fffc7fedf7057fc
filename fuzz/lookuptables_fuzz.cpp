// Lookup tables from a dataset read from memory: the palette tables and the
// palette colour image made of them, and the windowed grey image that the
// dataset's bits, sign and window describe, through the colour-cell protocol.
#include <sstream>
#include <vector>

#include "dicom/attributes/attribute.h"
#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/dictionary.h"
#include "dicom/attributes/textstream.h"
#include "dicom/dataset/reader.h"
#include "dicom/engine/dicomlut.h"
#include "dicom/engine/useable.h"
#include "fuzz/fuzz_support.h"

namespace {

// Held for the process, it keeps the shared indexes alive; each input is
// read with a dictionary of its own, so that private owners stay with it.
ElementDictionary* keeper = nullptr;

Uint32 number(AttributeList& list, Uint16 element, Uint32 def) {
    Uint32 v = def;
    if (Attribute* a = list[Tag(0x0028, element)]) a->getValue(0, v, 0);
    return v;
}

// The identity cells of the wanted number, as the read engine gives them.
template <class Image>
bool runProtocol(Image& image) {
    unsigned wanted = 0, minimum = 0;
    if (!image.getColorCellsWanted(wanted, minimum)) return false;
    std::vector<Uint32> cells(wanted < 256 ? 256 : wanted);
    for (unsigned i = 0; i < cells.size(); ++i) cells[i] = i;
    if (!image.setColorCellsAvailable(wanted, cells.data())) return false;
    Uint16 *r = nullptr, *g = nullptr, *b = nullptr;
    return image.getColorCellValues(wanted, r, g, b);
}

template <class Image>
void mapSome(const Image& image, Uint32 step) {
    for (Uint32 v = 0; v < 65536; v += step) {
        try {
            (void)image[Uint16(v)];
        } catch (const PixelMappingFailure&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxfuzz::quiet();
    keeper = new ElementDictionary;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::stringbuf buf(std::string(reinterpret_cast<const char*>(data), size));
    DicomInputStream in(&buf);
    ElementDictionary dictionary;
    ReadableAttributeList list;
    list.read(in, dictionary, nullptr, false, 0xFFFFFFFF);
    std::stringbuf text;
    TextOutputStream log(&text);

    DicomLUT *red = nullptr, *green = nullptr, *blue = nullptr;
    if (extractLookUpTables(log, list, red, green, blue)) {
        for (Uint32 i : {0u, 1u, 255u, 65535u, 0xFFFFFFFFu}) (void)((*red)[i] + (*green)[i] + (*blue)[i]);
        UseableIndexedColorImage image(red, green, blue);  // takes the tables
        Int16 n = 0;
        delete[] image.getWindowsPalette(n);
        if (runProtocol(image)) mapSome(image, 97);
    } else {
        delete red;
        delete green;
        delete blue;
    }

    const Uint16 bits = Uint16(number(list, 0x0101, 8));
    const bool issigned = number(list, 0x0103, 0) == 1;
    UseableWindowedGrayImage gray(number(list, 0x0004, 0) == 1, bits, issigned);
    Uint32 level = 0, width = 0;
    if (Attribute* c = list[Tag(0x0028, 0x1050)]) c->getValue(0, level, 0);
    if (Attribute* w = list[Tag(0x0028, 0x1051)]) w->getValue(0, width, 0);
    if (runProtocol(gray)) {
        gray.setWindowLevelWidth(Uint16(level), Uint16(width));
        gray.setSign(Uint16(number(list, 0x0100, bits)), !issigned);
        mapSome(gray, 251);
    }
    qxfuzz::drainStandardError();
    return 0;
}
