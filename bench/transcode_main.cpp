// Command-line driver for whole-process timings against DCMTK:
//   transcode IN OUT UID [options]   reads a DICOM file through the dataset
//                                    reader and writes it through the dataset
//                                    writer in the syntax UID
//   transcode -fragments IN OUT      reads an encapsulated file and writes
//                                    the bytes of its pixel data fragments
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/pixelattr.h"
#include "dicom/attributes/textstream.h"
#include "dicom/dataset/dicomoptions.h"
#include "dicom/dataset/getoptions.h"
#include "dicom/dataset/writer.h"

namespace {

// The caller owns both streams. input is set as soon as the file opens and stays set when the read
// fails, so the caller deletes it in either case; in must outlive it.
bool readList(const char* path, std::ifstream& in, DicomInputStream*& input, ManagedAttributeList& list,
              TextOutputStream& log) {
    in.open(path, std::ios::binary);
    if (!in) {
        std::cerr << "cannot open " << path << "\n";
        return false;
    }
    input = new DicomInputStream(in);
    list.read(input, &log, false, 0xFFFFFFFF);
    if (!list.good()) {
        std::cerr << "read failed\n";
        return false;
    }
    return true;
}

int fragments(const char* from, const char* to) {
    std::ifstream in;
    DicomInputStream* input = nullptr;
    std::ostringstream logtext;
    TextOutputStream log(logtext);
    int status = 1;
    {
        // The inner block destroys the list before the input stream is deleted, so no attribute
        // outlives the stream it was read from.
        ManagedAttributeList list;
        if (readList(from, in, input, list, log)) {
            Attribute* pixels = list[Tag(0x7FE0, 0x0010)];
            SourceBase<Uint16>* source = pixels ? SupplySourceFromAttribute(pixels).getSource() : nullptr;
            std::ofstream out(to, std::ios::binary | std::ios::trunc);
            // The encapsulated attribute's source counts bytes.
            while (source && source->good() && source->read() != 0)
                out.write(reinterpret_cast<const char*>(source->getBuffer()), std::streamsize(source->getBufferCount()));
            // Closing before the test flushes the last buffered bytes, so a write that fails only
            // then still gives status 1. A file without pixel data also gives 1.
            out.close();
            status = source && out ? 0 : 1;
        }
    }
    delete input;
    return status;
}

}  // namespace

// Exit status is 0 for success, 1 when reading or writing fails, and 2 for wrong usage or bad
// options.
int main(int argc, char** argv) {
    // Tested first, because a conversion without options has the same argument count.
    if (argc == 4 && std::string(argv[1]) == "-fragments") return fragments(argv[2], argv[3]);
    if (argc < 4) {
        std::cerr << "usage: transcode IN OUT UID [options] | transcode -fragments IN OUT\n";
        return 2;
    }
    std::ifstream in;
    DicomInputStream* input = nullptr;
    std::ostringstream logtext;
    TextOutputStream log(logtext);
    int status = 1;
    {
        ManagedAttributeList list;
        if (readList(argv[1], in, input, list, log)) {
            // Each option ends in a semicolon, and the UID follows -output-ts as its value:
            // "-output-ts;1.2.840.10008.1.2.1;". Further arguments are appended in the same form.
            std::string optionstring = std::string("-nodisclaimer;-noadddicom;-output-ts;") + argv[3] + ";";
            for (int i = 4; i < argc; ++i) optionstring += std::string(argv[i]) + ";";
            GetNamedOptions names(optionstring.c_str());
            DicomOutputOptions options(names);
            if (options.good()) {
                // The output is opened, and an old file truncated, only after the input was read
                // and the options accepted.
                std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
                DicomOutputStream stream(out, options.transfersyntaxuid, options.usemetaheader);
                if (usualManagedAttributeListWrite(list, stream, options, log, false)) {
                    out.close();
                    status = out ? 0 : 1;
                }
            } else {
                std::cerr << "bad options\n";
                status = 2;
            }
        }
    }
    delete input;
    return status;
}
