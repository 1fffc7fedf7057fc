// The DICOMDIR listing of a dataset read from memory, plain and very verbose.
#include <sstream>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/dictionary.h"
#include "dicom/attributes/textstream.h"
#include "dicom/dataset/dicomdir.h"
#include "dicom/dataset/reader.h"
#include "fuzz/fuzz_support.h"

namespace {
// Held for the process, it keeps the shared indexes alive; each input is
// read with a dictionary of its own, so that private owners stay with it.
ElementDictionary* keeper = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxfuzz::quiet();
    keeper = new ElementDictionary;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::stringbuf buf(std::string(reinterpret_cast<const char*>(data), size));
    DicomInputStream in(&buf);
    ElementDictionary dictionary;
    ReadableAttributeList records;
    records.read(in, dictionary, nullptr, false, 0xFFFFFFFF);
    std::stringbuf out;
    TextOutputStream log(&out);
    parseDicomdir(records, dictionary, log, false, false);
    parseDicomdir(records, dictionary, log, true, true);
    qxfuzz::drainStandardError();
    return 0;
}
