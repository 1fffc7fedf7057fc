// The dataset reader over memory and over a pipe, then the text listing, the
// string validation and a write back under one of a few option strings.
#include <sstream>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/dictionary.h"
#include "dicom/attributes/textstream.h"
#include "dicom/dataset/dicomoptions.h"
#include "dicom/dataset/getoptions.h"
#include "dicom/dataset/writer.h"
#include "fuzz/fuzz_support.h"

namespace {

// The input's size picks the entry, so adding or reordering strings changes the options that a
// saved input runs with.
const char* const OptionStrings[] = {
    "-nodisclaimer;-noadddicom;-s;1.2.3",
    "-nodisclaimer;-noadddicom;-output-ts;1.2.840.10008.1.2;-addlengths;-addlengthtoend",
    "-nometa;-noadddicom;-removeprivate;-removeinstanceuid;-s;1.2.3;-output-ts;1.2.840.10008.1.2.2",
    "-noadddicom;-s;1.2.3;-d;PatientName;-r;PatientID;X",
};

// Takes the list through listing, validation and writing. All output goes to memory and is
// dropped; only the running of the code matters. The options are parsed before the output stream
// is made, because its transfer syntax and meta header come from them.
void listAndWrite(ManagedAttributeList& list, const char* optionstring) {
    std::stringbuf text;
    TextOutputStream log(&text);
    list.write(log, true);
    list.validateVR(log, &list.getDictionary());
    GetNamedOptions names(optionstring);
    DicomOutputOptions options(names);
    std::ostringstream out;
    DicomOutputStream stream(out, options.transfersyntaxuid, options.usemetaheader);
    usualManagedAttributeListWrite(list, stream, options, log, false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxfuzz::quiet();
    // Never deleted, so the indexes outlive each input's own lists.
    static ElementDictionary* const keep = new ElementDictionary;  // the shared indexes, for the process
    (void)keep;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::stringbuf buf(std::string(reinterpret_cast<const char*>(data), size));
        DicomInputStream in(&buf);
        ManagedAttributeList list;
        // The result is ignored on purpose: whatever was read before a failure is still listed and
        // written.
        list.read(&in, nullptr, false, 0xFFFFFFFF);
        listAndWrite(list, OptionStrings[size % (sizeof OptionStrings / sizeof *OptionStrings)]);
    }
    {
        qxfuzz::PipeBuffer pipe(data, size);
        DicomInputStream in(&pipe);
        ManagedAttributeList list;
        std::stringbuf text;
        TextOutputStream log(&text);
        list.read(&in, &log, true, 0xFFFFFFFF);
        // One entry further than the first pass: a size of 6 takes index 2 there and index 3 here.
        listAndWrite(list, OptionStrings[(size + 1) % (sizeof OptionStrings / sizeof *OptionStrings)]);
    }
    qxfuzz::drainStandardError();
    return 0;
}
