// Command-line transcoder for whole-process timings: reads a DICOM file
// through the dataset reader and writes it through the dataset writer.
//   transcode IN OUT UID [extra options]
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/textstream.h"
#include "dicom/dataset/dicomoptions.h"
#include "dicom/dataset/getoptions.h"
#include "dicom/dataset/writer.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: transcode IN OUT UID [options]\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot open " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream logtext;
    TextOutputStream log(logtext);
    ManagedAttributeList list;
    DicomInputStream input(in);
    list.read(&input, &log, false, 0xFFFFFFFF);
    if (!list.good()) {
        std::cerr << "read failed\n";
        return 1;
    }
    std::string optionstring = std::string("-nodisclaimer;-noadddicom;-output-ts;") + argv[3] + ";";
    for (int i = 4; i < argc; ++i) optionstring += std::string(argv[i]) + ";";
    GetNamedOptions names(optionstring.c_str());
    DicomOutputOptions options(names);
    if (!options.good()) {
        std::cerr << "bad options\n";
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    DicomOutputStream stream(out, options.transfersyntaxuid, options.usemetaheader);
    if (!usualManagedAttributeListWrite(list, stream, options, log, false)) return 1;
    out.close();
    return out ? 0 : 1;
}
