// General and binary option and opener classes of the option family: a file
// name, for binary data also a byte order, and the stream or stream buffer
// they name. The DICOM classes are in dicomoptions.h.
#ifndef DICOM_DATASET_IOOPTIONS_H
#define DICOM_DATASET_IOOPTIONS_H

#include <istream>
#include <ostream>
#include <streambuf>

#include "dicom/attributes/binstream.h"
#include "dicom/attributes/errors.h"
#include "dicom/dataset/getoptions.h"

class OutputOptions : public ErrorsInClass {
public:
    const char* filename;  // "-of" or "-output-file"
    explicit OutputOptions(GetNamedOptions& options);
};

class InputOptions : public ErrorsInClass {
public:
    const char* filename;  // "-if" or "-input-file"
    explicit InputOptions(GetNamedOptions& options);
};

// The named file (binary or text mode), else the first unused token as its
// name, else the caller's stream buffer.
class OutputOpenerFromOptions : public ErrorsInClass {
    std::filebuf* file;  // owned when a file was opened
    std::streambuf* buf;

public:
    OutputOpenerFromOptions(GetNamedOptions& options, const char* filename, std::ostream& stream, bool binary);
    ~OutputOpenerFromOptions() override;
    operator std::streambuf*() { return buf; }
};

class InputOpenerFromOptions : public ErrorsInClass {
    std::filebuf* file;
    std::streambuf* buf;

public:
    InputOpenerFromOptions(GetNamedOptions& options, const char* filename, std::istream& stream, bool binary);
    ~InputOpenerFromOptions() override;
    operator std::streambuf*() { return buf; }
};

class BinaryOutputOptions : public OutputOptions {
public:
    explicit BinaryOutputOptions(GetNamedOptions& options) : OutputOptions(options) {}
};

class BinaryInputOptions : public InputOptions {
public:
    explicit BinaryInputOptions(GetNamedOptions& options) : InputOptions(options) {}
    virtual char* usage();  // new text, freed by the caller
    virtual void done() {}
};

// "big" or "little" (little when absent); any other value: BadByteOrder.
class BinaryOutputOptionsWithByteOrder : public BinaryOutputOptions {
public:
    Endian byteorder;
    explicit BinaryOutputOptionsWithByteOrder(GetNamedOptions& options);
};

class BinaryInputOptionsWithByteOrder : public BinaryInputOptions {
public:
    Endian byteorder;
    explicit BinaryInputOptionsWithByteOrder(GetNamedOptions& options);
    char* usage() override;
};

// Open like the DICOM openers, without the "{o}" and "{i}" names.
class BinaryOutputOpenerFromOptions : public ErrorsInClass {
    std::ostream* str;

public:
    BinaryOutputOpenerFromOptions(GetNamedOptions& options, const char* filename, std::ostream& stream);
    ~BinaryOutputOpenerFromOptions() override;
    operator std::ostream*() { return str; }
};

class BinaryInputOpenerFromOptions : public ErrorsInClass {
    std::istream* str;

public:
    BinaryInputOpenerFromOptions(GetNamedOptions& options, const char* filename, std::istream& stream);
    ~BinaryInputOpenerFromOptions() override;
    operator std::istream*() { return str; }
};

#endif  // DICOM_DATASET_IOOPTIONS_H
