// Message catalogue: message keys and their texts, alone or as error lines.
#ifndef DICOM_ATTRIBUTES_MESSAGES_H
#define DICOM_ATTRIBUTES_MESSAGES_H

struct EMSGDC_Table_Entry {
    const char* index;        // the key, compared as exact text
    const char* description;  // its text
};

// One entry per key, then an end entry whose index is null.
extern const EMSGDC_Table_Entry EMSGDC_Table[];

// The text of the key; the key itself when the table lacks it. index must not be null.
const char* findDescription(const char* index);

class EMSGDC_Class {
public:
    // New heap texts, freed by the caller: "Error - " (or "Warning - ",
    // "Abort - ") followed by the text of index unless index is null or empty.
    char* error(const char* index) const;
    char* warning(const char* index) const;
    char* abort(const char* index) const;

    // The text of index, or the empty text for a null or empty key. Never freed
    // by the caller.
    const char* message(const char* index) const;
};

// Every unit that reports messages has its own instance; all behave alike.
[[maybe_unused]] static EMSGDC_Class EMSGDC_Instance;

#endif  // DICOM_ATTRIBUTES_MESSAGES_H
