// DICOM read and write options taken from a named option list, and the
// openers of the streams they name.
#ifndef DICOM_DATASET_DICOMOPTIONS_H
#define DICOM_DATASET_DICOMOPTIONS_H

#include <istream>
#include <ostream>

#include "dicom/attributes/errors.h"
#include "dicom/dataset/getoptions.h"

class AttributeList;

// Texts point into the option list's tokens or to constant UID texts: the
// option list must outlive the options object's use.
class DicomInputOptions : public ErrorsInClass {
public:
    const char* filename;
    bool usemetaheader;
    const char* transfersyntaxuid;

    explicit DicomInputOptions(GetNamedOptions& options);
    ~DicomInputOptions() override;
    void done() {}
    char* usage();  // new text, freed by the caller
};

class DicomOutputOptions : public ErrorsInClass {
public:
    const char* filename;
    bool usemetaheader;
    bool addlengths;
    bool addlengthtoend;
    bool removeprivate;
    bool removeinstanceuid;
    bool adddicom;
    bool adddisclaimer;
    const char* transfersyntaxuid;
    const char* stamp;
    AttributeList* replaceafterlist;   // owned; null until the first replacement
    AttributeList* replacebeforelist;  // owned; null until the first replacement
    AttributeList* deletelist;         // owned; null until the first deletion

    explicit DicomOutputOptions(GetNamedOptions& options);
    ~DicomOutputOptions() override;
    void done() {}
    char* usage();  // new text, freed by the caller
};

// Opens the named file for reading in binary mode, or, without a name or with
// "{i}", reads the caller's stream. The first unused token serves as the name
// when none is given.
class DicomInputOpenerFromOptions : public ErrorsInClass {
    std::istream* str;  // owned; null when opening failed

public:
    DicomInputOpenerFromOptions(GetNamedOptions& options, const char* filename, std::istream& stream);
    ~DicomInputOpenerFromOptions() override;
    operator std::istream*() { return str; }
    std::istream* GetStr() { return str; }
};

// Opens the named file for writing (truncating, binary), or writes the
// caller's stream for "{o}" or without a name.
class DicomOutputOpenerFromOptions : public ErrorsInClass {
    std::ostream* str;  // owned; null when opening failed

public:
    DicomOutputOpenerFromOptions(GetNamedOptions& options, const char* filename, std::ostream& stream);
    ~DicomOutputOpenerFromOptions() override;
    operator std::ostream*() { return str; }
    std::ostream* GetStr() { return str; }
};

#endif  // DICOM_DATASET_DICOMOPTIONS_H
