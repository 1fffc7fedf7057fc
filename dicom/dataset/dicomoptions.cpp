// DICOM read and write options from a named option list.
#include "dicom/dataset/dicomoptions.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dicom/attributes/attrfactory.h"
#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/dictionary.h"
#include "dicom/attributes/messages.h"
#include "dicom/attributes/transfersyntax.h"
#include "dicom/dataset/openstream.h"

namespace {

// Each option with its aliases in lookup order, and its value's placeholder
// (null for a flag), for the syntax choice and for usage().
struct OptionSpec {
    // Ends with a null pointer, which is how usageText() finds the end. The first alias is also
    // the one that error lines about a keyword show, whichever alias was given.
    const char* const* names;
    const char* placeholder;
};

const char* const inFile[] = {"if", "input-file", nullptr};
const char* const inNoMeta[] = {"input-nometa", nullptr};
const char* const inSyntax[] = {"input-transfersyntax", "input-ts", nullptr};
const char* const inDefault[] = {"input-default", nullptr};
const char* const inByteOrder[] = {"input-byteorder", "input-endian", nullptr};
const char* const inVR[] = {"input-vr", nullptr};

const char* const outFile[] = {"output-file", "of", nullptr};
const char* const outNoMeta[] = {"output-nometa", "nometa", "n", nullptr};
const char* const outSyntax[] = {"output-transfersyntax", "output-ts", "ts", nullptr};
const char* const outDefault[] = {"output-default", "default", nullptr};
const char* const outByteOrder[] = {"output-byteorder", "output-endian", "byteorder", "endian", nullptr};
const char* const outVR[] = {"output-vr", "vr", nullptr};
const char* const outStamp[] = {"stamp", "s", nullptr};
const char* const outAddLengths[] = {"addlengths", nullptr};
const char* const outAddLengthToEnd[] = {"addlengthtoend", nullptr};
const char* const outRemovePrivate[] = {"removeprivate", nullptr};
const char* const outRemoveInstanceUID[] = {"removeinstanceuid", nullptr};
const char* const outNoAddDicom[] = {"noadddicom", nullptr};
const char* const outNoDisclaimer[] = {"nodisclaimer", nullptr};
// The plain and the "before" names are aliases of one option, so both fill replacebeforelist.
const char* const outReplace[] = {"replace", "replace-before", "r", "rb", nullptr};
const char* const outReplaceAfter[] = {"replace-after", "ra", nullptr};
const char* const outDelete[] = {"delete", "d", nullptr};

// Read only by usage(). The constructor asks for the alias arrays directly, so a new option has to
// be entered here and looked up there.
const OptionSpec inputSpecs[] = {{inFile, "filename"},         {inNoMeta, nullptr},
                                 {inSyntax, "uid"},            {inDefault, nullptr},
                                 {inByteOrder, "big|little"},  {inVR, "explicit|implicit"}};

const OptionSpec outputSpecs[] = {
    {outFile, "filename"},         {outNoMeta, nullptr},           {outSyntax, "uid"},
    {outDefault, nullptr},         {outByteOrder, "big|little"},   {outVR, "explicit|implicit"},
    {outStamp, "uidstamp"},        {outAddLengths, nullptr},       {outAddLengthToEnd, nullptr},
    {outRemovePrivate, nullptr},   {outRemoveInstanceUID, nullptr}, {outNoAddDicom, nullptr},
    {outNoDisclaimer, nullptr},    {outReplace, "keyword values"}, {outReplaceAfter, "keyword values"},
    {outDelete, "keyword"}};

// The alias arrays that differ between input and output, so that one function can serve both. Both
// constructors fill it by position and all members have the same type: two swapped entries would
// compile and silently read the wrong option.
struct SyntaxOptions {
    const char* const* file;
    const char* const* nometa;
    const char* const* syntax;
    const char* const* deflt;
    const char* const* byteorder;
    const char* const* vr;
};

// Clears the flag but does not stop the caller, so one run can report several mistakes. The flag
// is never set back to true here.
void errorLine(TextOutputStream& errors, bool& good, const char* key) {
    String_Use text(EMSGDC_Instance.error(key));
    errors << static_cast<const char*>(text) << std::endl;
    good = false;
}

// The file name, the meta flag and the transfer syntax, the same way for input
// and output.
void chooseSyntax(GetNamedOptions& options, const SyntaxOptions& o, TextOutputStream& errors, bool& good,
                  const char*& filename, bool& usemetaheader, const char*& uid) {
    // Both results start as null, so an option that was not given leaves a null that the code
    // below and the users of the options can test.
    filename = nullptr;
    uid = nullptr;
    options.get(o.file, filename);
    usemetaheader = !options.get(o.nometa);
    options.get(o.syntax, uid);
    // The default syntax is implicit VR little endian. It counts as a choice of its own, so giving
    // it together with a UID is an error and the UID stays in force.
    if (options.get(o.deflt)) {
        if (uid)
            errorLine(errors, good, "AlreadyHaveTransferSyntax");
        else
            uid = ImplicitVRLittleEndianTransferSyntaxUID;
    }
    const char* byteorder = nullptr;
    if (options.get(o.byteorder, byteorder)) {
        if (std::strcmp(byteorder, "big") != 0 && std::strcmp(byteorder, "little") != 0)
            errorLine(errors, good, "BadByteOrder");
        // By now uid is set if either a UID or the default was given. A byte order on top of that
        // would be a second choice of the same thing.
        if (uid) errorLine(errors, good, "AlreadyHaveTransferSyntax");
    }
    const char* vr = nullptr;
    if (options.get(o.vr, vr)) {
        if (std::strcmp(vr, "explicit") != 0 && std::strcmp(vr, "implicit") != 0) {
            errorLine(errors, good, "BadValueRepresentation");
            // A rejected VR is dropped so that it cannot take part in the choice below.
            vr = nullptr;
        } else if (uid) {
            errorLine(errors, good, "AlreadyHaveTransferSyntax");
            vr = nullptr;
        }
    }
    // True when exactly one of the two is present. With neither, nothing is wrong and uid may stay
    // null, which means that no transfer syntax was asked for.
    if ((byteorder != nullptr) != (vr != nullptr)) errorLine(errors, good, "NeedBothVRAndByteOrder");
    // Little endian exists with both kinds of VR, big endian only with explicit VR. So "little"
    // with "implicit" gives the implicit little endian UID, while "big" with "implicit" has no UID
    // and is reported.
    if (!uid && byteorder && vr) {
        const bool little = std::strcmp(byteorder, "little") == 0;
        const bool explicitVR = std::strcmp(vr, "explicit") == 0;
        if (little)
            uid = explicitVR ? ExplicitVRLittleEndianTransferSyntaxUID : ImplicitVRLittleEndianTransferSyntaxUID;
        else if (explicitVR)
            uid = ExplicitVRBigEndianTransferSyntaxUID;
        else
            errorLine(errors, good, "BadImplicitBig");
    }
}

// Each option becomes one bracket with a leading blank, so the text can follow a program name
// directly. The input table starts with " [-if|-input-file filename] [-input-nometa]".
char* usageText(const OptionSpec* specs, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += " [";
        for (const char* const* n = specs[i].names; *n; ++n) {
            if (n != specs[i].names) text += "|";
            text += "-";
            text += *n;
        }
        if (specs[i].placeholder) {
            text += " ";
            text += specs[i].placeholder;
        }
        text += "]";
    }
    // The caller gets a copy of its own, because the string ends with this function.
    return StrDup(text.c_str());
}

// A line about a keyword: "-alias: error - "keyword"".
void keywordLine(TextOutputStream& errors, bool& good, const char* alias, const char* key, const char* keyword) {
    // A null keyword is written as an empty pair of quotes, since streaming a null char pointer is
    // undefined.
    String_Use text(EMSGDC_Instance.error(key));
    errors << "-" << alias << ": " << static_cast<const char*>(text) << " - \"" << (keyword ? keyword : "") << "\""
           << std::endl;
    good = false;
}

// Value representations whose attributes take no values from text.
bool takesNoText(const char* vr) {
    // Compares only the first two characters. It matters where values are to be set; for deletion
    // such attributes are accepted.
    return std::strncmp(vr, "FL", 2) == 0 || std::strncmp(vr, "FD", 2) == 0 || std::strncmp(vr, "AT", 2) == 0;
}

// A new attribute for a standard element named by keyword, or null with a line.
Attribute* attributeFor(ElementDictionary& dict, const char* keyword, const char* alias, bool withValues,
                        TextOutputStream& errors, bool& good) {
    Tag tag;
    // The null test comes first, so the dictionary is never asked for a null keyword.
    if (!keyword || !dict.getTag(keyword, tag)) {
        keywordLine(errors, good, alias, "UnrecognizedElement", keyword);
        return nullptr;
    }
    const char* vr = dict.getValueRepresentation(tag);
    // Three cases end in null and share one message: the dictionary has no VR for the tag, the VR
    // takes no values from text although values are given, or newAttribute makes nothing for it.
    Attribute* a = vr && !(withValues && takesNoText(vr)) ? newAttribute(vr, tag) : nullptr;
    if (!a) keywordLine(errors, good, alias, "VRUnsupported", keyword);
    return a;
}

// Makes the list with its first attribute. The pointer is passed by reference so that the member
// itself is set, and a list that is still null means that no usable attribute was given for that
// option.
void addTo(AttributeList*& list, Attribute* a) {
    if (!list) list = new AttributeList();
    *list += a;
}

}  // namespace

DicomInputOptions::DicomInputOptions(GetNamedOptions& options)
    : filename(nullptr), usemetaheader(true), transfersyntaxuid(nullptr) {
    // The order must match the members of SyntaxOptions.
    const SyntaxOptions o{inFile, inNoMeta, inSyntax, inDefault, inByteOrder, inVR};
    chooseSyntax(options, o, errorstream, good_flag, filename, usemetaheader, transfersyntaxuid);
}

DicomInputOptions::~DicomInputOptions() {}

char* DicomInputOptions::usage() { return usageText(inputSpecs, sizeof inputSpecs / sizeof inputSpecs[0]); }

// Reads the options in turn and records mistakes in the error stream and the flag instead of
// stopping, so the object is complete even when some options were wrong. The three lists belong to
// it and are freed in the destructor.
DicomOutputOptions::DicomOutputOptions(GetNamedOptions& options)
    : filename(nullptr),
      usemetaheader(true),
      addlengths(false),
      addlengthtoend(false),
      removeprivate(false),
      removeinstanceuid(false),
      adddicom(true),
      adddisclaimer(true),
      transfersyntaxuid(nullptr),
      stamp(nullptr),
      replaceafterlist(nullptr),
      replacebeforelist(nullptr),
      deletelist(nullptr) {
    const SyntaxOptions o{outFile, outNoMeta, outSyntax, outDefault, outByteOrder, outVR};
    chooseSyntax(options, o, errorstream, good_flag, filename, usemetaheader, transfersyntaxuid);
    options.get(outStamp, stamp);
    addlengths = options.get(outAddLengths);
    addlengthtoend = options.get(outAddLengthToEnd);
    removeprivate = options.get(outRemovePrivate);
    removeinstanceuid = options.get(outRemoveInstanceUID);
    // These two options switch something off, so the flag is the opposite of the option's
    // presence.
    adddicom = !options.get(outNoAddDicom);
    adddisclaimer = !options.get(outNoDisclaimer);

    // The dictionary only where keywords are to be looked up: building its
    // indexes is most of the options' cost.
    std::unique_ptr<ElementDictionary> dictionary;
    // The first call builds the dictionary and later calls reuse it, so the replace and delete
    // loops share a single one, which is freed at the end of the constructor.
    auto dict = [&dictionary]() -> ElementDictionary& {
        if (!dictionary) dictionary.reset(new ElementDictionary);
        return *dictionary;
    };
    // Pairs the aliases with the address of the member, since the list behind it does not exist
    // until addTo() makes it.
    struct Replacement {
        const char* const* names;
        AttributeList** list;
    } replacements[] = {{outReplace, &replacebeforelist}, {outReplaceAfter, &replaceafterlist}};
    for (const Replacement& r : replacements) {
        const char* values[2];
        // Each round takes the next occurrence of the option, and a negative count ends the loop.
        // With "-r PatientName A^B" n is 2 and the attribute goes to replacebeforelist; with only
        // "-r PatientName" n is 1, a line is written and the next occurrence is tried.
        for (int n; (n = options.get(r.names, values, 2)) >= 0;) {
            if (n < 2) {
                // values[0] is read only when n is at least 1, because the array is not
                // initialized.
                keywordLine(errorstream, good_flag, r.names[0], "WantedElementAndDelimitedValues",
                            n > 0 ? values[0] : "");
                continue;
            }
            // On null the line has already been written, so there is nothing more to do for this
            // occurrence.
            if (Attribute* a = attributeFor(dict(), values[0], r.names[0], true, errorstream, good_flag)) {
                a->addValues(values[1]);
                addTo(*r.list, a);
            }
        }
    }
    // The keyword is set back to null after each round, so the text of one occurrence cannot carry
    // over to the next. No values are involved, so attributes of the VRs that take no text can be
    // deleted as well.
    for (const char* keyword = nullptr; options.get(outDelete, keyword); keyword = nullptr)
        if (Attribute* a = attributeFor(dict(), keyword, outDelete[0], false, errorstream, good_flag))
            addTo(deletelist, a);
}

DicomOutputOptions::~DicomOutputOptions() {
    // A list whose option was not given is null, and deleting null does nothing.
    delete replaceafterlist;
    delete replacebeforelist;
    delete deletelist;
}

char* DicomOutputOptions::usage() { return usageText(outputSpecs, sizeof outputSpecs / sizeof outputSpecs[0]); }

// The caller's stream is wrapped as it is: its buffer and buffering stay the
// caller's, so what it holds or will hold is never disturbed.
DicomInputOpenerFromOptions::DicomInputOpenerFromOptions(GetNamedOptions& options, const char* filename,
                                                         std::istream& stream)
    : str(nullptr) {
    if (!filename && !options) filename = leftoverName(options);
    // Comes after the leftover name was taken, so a leftover "{i}" selects the caller's stream
    // just like one passed in.
    if (filename && std::strcmp(filename, "{i}") == 0) filename = nullptr;
    str = openInputStream(filename, stream);
    if (!str) reportOpenFailure(errorstream, good_flag, "FileReadOpenFailed", filename);
}

DicomInputOpenerFromOptions::~DicomInputOpenerFromOptions() { delete str; }

DicomOutputOpenerFromOptions::DicomOutputOpenerFromOptions(GetNamedOptions& options, const char* filename,
                                                           std::ostream& stream)
    : str(nullptr) {
    // An explicit "{o}" also rules out the leftover name. Without the else, the null set here
    // would let a leftover argument take the place of the caller's stream.
    if (filename && std::strcmp(filename, "{o}") == 0) {
        filename = nullptr;
    } else if (!filename && !options) {
        filename = leftoverName(options);
    }
    str = openOutputStream(filename, stream);
    if (!str) reportOpenFailure(errorstream, good_flag, "FileWriteOpenFailed", filename);
}

DicomOutputOpenerFromOptions::~DicomOutputOpenerFromOptions() {
    // Deleting an output stream does not flush a buffer that it merely shares, so bytes still held
    // for the caller's stream are sent on first. The pointer is null when opening failed.
    if (str) str->flush();
    delete str;
}
