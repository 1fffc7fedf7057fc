// A DICOM file's composite IOD: its description and its verification.
//
// dcmiod [-v] input.dcm
//
// No export of QXDCM32 reaches the IOD layer, so unlike the other examples
// this one is C++ and links the in-tree component libraries (dicom_iod,
// dicom_dataset, dicom_attributes, platform) with their own headers, not the
// installed ones. It prints the description, module by module, then the
// verification's findings (-v: each module as it is verified too). Exit
// status: 0 when the dataset verifies, 1 when it does not, 2 for a usage
// error, 3 when the file cannot be read, 4 when no composite IOD matches.
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "dicom/attributes/errors.h"
#include "dicom/attributes/tag.h"
#include "dicom/attributes/textstream.h"
#include "dicom/dataset/openstream.h"
#include "dicom/dataset/writer.h"
#include "dicom/iod/compositeiod.h"

static int usage() {
    std::cerr << "usage: dcmiod [-v] input.dcm" << std::endl;
    return 2;
}

// The first value of a text attribute, or "(none)".
static std::string textValue(const AttributeList& list, Tag tag) {
    char* value = nullptr;
    Attribute* a = list[tag];
    if (!a || !a->getValue(0, value) || !value) return "(none)";
    String_Use held(value);
    return std::string(held);
}

int main(int argc, char** argv) {
    bool verbose = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        if (!std::strcmp(argv[i], "-v")) verbose = true;
        else return usage();
    }
    if (argc - i != 1) return usage();
    const char* input = argv[i];

    // Asked what it is before it is opened, as the library asks: a pipe's
    // open would wait for a writer, a device's data never end.
    std::ifstream file;
    if (namesPlainFile(input)) file.open(input, std::ios::binary);
    if (!file.is_open()) {
        std::cerr << "dcmiod: cannot open " << input << std::endl;
        return 3;
    }
    // The stream stays open while the list is used: large values are read
    // from it on demand.
    DicomInputStream stream(file);
    ManagedAttributeList list;
    if (!list.read(&stream, nullptr, false, 0xFFFFFFFF) || !list.good()) {
        std::cerr << "dcmiod: " << input << " could not be read as a DICOM dataset" << std::endl;
        std::cerr << list.errors();
        return 3;
    }

    std::unique_ptr<CompositeIOD> iod(selectCompositeIOD(&list));
    if (!iod) {
        std::cerr << "dcmiod: no composite IOD matches SOP class " << textValue(list, Tag(0x0008, 0x0016))
                  << " of " << input << std::endl;
        return 4;
    }

    bool verified;
    {
        TextOutputStream out(std::cout);
        iod->write(out, &list.getDictionary());
        out << std::endl;
        verified = iod->verify(&list, verbose, out, &list.getDictionary());
    }
    std::cout << input << (verified ? " verifies as " : " does not verify as ") << iod->identify() << std::endl;
    return verified ? 0 : 1;
}
