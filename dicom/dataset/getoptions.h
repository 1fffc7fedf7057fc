// Named options: a string of tokens separated by ';', such as
// "-output-transfersyntax;1.2.840.10008.1.2.1;-verbose;", from which option
// classes take the tokens they know.
#ifndef DICOM_DATASET_GETOPTIONS_H
#define DICOM_DATASET_GETOPTIONS_H

#include "dicom/attributes/errors.h"

class GetNamedOptions : public ErrorsInClass {
public:
    static const int maxTokens = 20;

private:
    char* command_string;  // own copy, each ';' replaced by a NUL
    int argc_start;
    char* argv_start[maxTokens];
    bool* argv_used;
    int argc_left;

    bool match(int index, const char* name) const;
    int find(const char* name) const;
    // The token of the last alias found, in list order; OptionRepeated for each
    // further alias present. -1 when none is present. *found names the alias.
    int find(const char* const* names, const char** found);
    // The unused, non-empty token after index that is no option, or -1.
    int valueAfter(int index) const;
    bool takeValue(int index, const char* name, const char*& value);
    template <class T>
    bool extract(const char* name, const char* token, T& value);
    template <class T>
    bool getTyped(const char* name, T& value);
    template <class T>
    bool getTyped(const char* const* names, T& value);
    template <class T>
    int getArray(int index, const char* name, T* values, int max);
    void missing(const char* name);

public:
    explicit GetNamedOptions(const char* options);
    GetNamedOptions(int argc, char** argv);
    GetNamedOptions(const GetNamedOptions&) = delete;
    GetNamedOptions& operator=(const GetNamedOptions&) = delete;
    ~GetNamedOptions() override;

    // Flag options.
    bool get(const char* name);
    bool get(const char* const* names);
    bool operator[](const char* name) { return get(name); }
    bool operator[](const char* const* names) { return get(names); }

    // Options with one value: the unused token right after the option, which
    // must not be empty nor start with '-'.
    bool get(const char* name, const char*& value);
    bool get(const char* const* names, const char*& value);
    bool get(const char* name, int& value);
    bool get(const char* const* names, int& value);
    bool get(const char* name, unsigned int& value);
    bool get(const char* const* names, unsigned int& value);
    // long values are 32 bits wide, as on the libraries' interfaces, whatever
    // the width of the host's long: the number is narrowed to 32 bits.
    bool get(const char* name, long& value);
    bool get(const char* const* names, long& value);
    bool get(const char* name, unsigned long& value);
    bool get(const char* const* names, unsigned long& value);
    bool get(const char* name, float& value);
    bool get(const char* const* names, float& value);
    bool get(const char* name, double& value);
    bool get(const char* const* names, double& value);

    // Options with up to max values; -1 when the option is absent, else the
    // number of values taken.
    int get(const char* name, const char** values, int max);
    int get(const char* const* names, const char** values, int max);
    int get(const char* name, int* values, int max);
    int get(const char* const* names, int* values, int max);
    int get(const char* name, unsigned int* values, int max);
    int get(const char* const* names, unsigned int* values, int max);
    int get(const char* name, long* values, int max);
    int get(const char* const* names, long* values, int max);
    int get(const char* name, unsigned long* values, int max);
    int get(const char* const* names, unsigned long* values, int max);
    int get(const char* name, float* values, int max);
    int get(const char* const* names, float* values, int max);
    int get(const char* name, double* values, int max);
    int get(const char* const* names, double* values, int max);

    int operator!() const;                 // the number of unused tokens
    const char* operator()() const;        // the first unused token, or null
    const char* operator[](int n) const;   // the n-th unused token, or null
    const char* operator[](int n) { return static_cast<const GetNamedOptions&>(*this)[n]; }
    GetNamedOptions& operator++();         // marks the first unused token used
    GetNamedOptions& operator++(int);

    // Reports every unused option token as unrecognized and marks it used.
    void done();
    const char* command() const { return command_string; }
};

#endif  // DICOM_DATASET_GETOPTIONS_H
