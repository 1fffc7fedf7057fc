// The general, binary and opener option classes.
#include "dicom/dataset/iooptions.h"

#include <cstring>
#include <fstream>
#include <new>

#include "dicom/attributes/messages.h"
#include "dicom/dataset/openstream.h"

namespace {

// Names carry no dash, and the closing null is what ends the search in find.
const char* const outFile[] = {"of", "output-file", nullptr};
const char* const inFile[] = {"if", "input-file", nullptr};
// The unprefixed "byteorder" and "endian" belong to output only; the input list shares no name
// with this one, so both can be read from one option string.
const char* const outByteOrder[] = {"byteorder", "endian", "output-byteorder", "output-endian", nullptr};
const char* const inByteOrder[] = {"input-byteorder", "input-endian", nullptr};

// Matching is case-sensitive, so "Big" gives BadByteOrder and clears good. An option without its
// value also yields little, but that error is recorded in options, not in errors.
Endian byteOrder(GetNamedOptions& options, const char* const* names, TextOutputStream& errors, bool& good) {
    const char* value = nullptr;
    if (!options.get(names, value)) return LittleEndian;
    if (std::strcmp(value, "big") == 0) return BigEndian;
    if (std::strcmp(value, "little") == 0) return LittleEndian;
    String_Use text(EMSGDC_Instance.error("BadByteOrder"));
    errors << static_cast<const char*>(text) << std::endl;
    good = false;
    return LittleEndian;
}

// The name given, else the first unused token.
const char* nameFrom(GetNamedOptions& options, const char* filename) {
    // Here !options is the count of unused tokens, so the test holds when some are left. A name
    // passed by the caller takes precedence.
    if (!filename && !options) filename = leftoverName(options);
    return filename;
}

std::filebuf* openFile(const char* name, std::ios::openmode mode) {
    auto* f = new (std::nothrow) std::filebuf();
    // open returns null on failure; the buffer is then deleted, so callers see one null result for
    // both failures.
    if (f && f->open(mappedFileName(name), mode)) return f;
    delete f;
    return nullptr;
}

}  // namespace

// The name points into the text held by options, which must outlive its use. It stays null when
// the option is absent.
OutputOptions::OutputOptions(GetNamedOptions& options) : filename(nullptr) { options.get(outFile, filename); }

InputOptions::InputOptions(GetNamedOptions& options) : filename(nullptr) { options.get(inFile, filename); }

OutputOpenerFromOptions::OutputOpenerFromOptions(GetNamedOptions& options, const char* filename,
                                                 std::ostream& stream, bool binary)
    : file(nullptr), buf(nullptr) {
    // Build this after the option classes have taken their tokens, since the fallback name comes
    // from what they left.
    filename = nameFrom(options, filename);
    if (filename) {
        // Repeating std::ios::out for text mode adds no bit; it merely fills the other arm of the
        // choice.
        file = openFile(filename, std::ios::out | std::ios::trunc | (binary ? std::ios::binary : std::ios::out));
        buf = file;
    } else {
        buf = stream.rdbuf();
    }
    // After a failed open the conversion operator yields null, so callers must test it.
    if (!buf) reportOpenFailure(errorstream, good_flag, "FileWriteOpenFailed", filename);
}

// Closes only a file opened here. file is null when buf came from the caller's stream, which stays
// untouched.
OutputOpenerFromOptions::~OutputOpenerFromOptions() { delete file; }

InputOpenerFromOptions::InputOpenerFromOptions(GetNamedOptions& options, const char* filename, std::istream& stream,
                                               bool binary)
    : file(nullptr), buf(nullptr) {
    filename = nameFrom(options, filename);
    if (filename) {
        file = openFile(filename, std::ios::in | (binary ? std::ios::binary : std::ios::in));
        buf = file;
    } else {
        // The buffer is borrowed, so the caller's stream must outlive this object.
        buf = stream.rdbuf();
    }
    if (!buf) reportOpenFailure(errorstream, good_flag, "FileReadOpenFailed", filename);
}

InputOpenerFromOptions::~InputOpenerFromOptions() { delete file; }

char* BinaryInputOptions::usage() { return StrDup(" [-if|-input-file filename]"); }

// Base classes are built before byteorder, so errorstream and good_flag are ready when byteOrder
// receives them.
BinaryOutputOptionsWithByteOrder::BinaryOutputOptionsWithByteOrder(GetNamedOptions& options)
    : BinaryOutputOptions(options), byteorder(byteOrder(options, outByteOrder, errorstream, good_flag)) {}

BinaryInputOptionsWithByteOrder::BinaryInputOptionsWithByteOrder(GetNamedOptions& options)
    : BinaryInputOptions(options), byteorder(byteOrder(options, inByteOrder, errorstream, good_flag)) {}

char* BinaryInputOptionsWithByteOrder::usage() {
    // Keep these names in step with inFile and inByteOrder.
    return StrDup(" [-if|-input-file filename] [-input-byteorder|-input-endian big|little]");
}

BinaryOutputOpenerFromOptions::BinaryOutputOpenerFromOptions(GetNamedOptions& options, const char* filename,
                                                             std::ostream& stream)
    : str(nullptr) {
    filename = nameFrom(options, filename);
    str = openOutputStream(filename, stream);
    if (!str) reportOpenFailure(errorstream, good_flag, "FileWriteOpenFailed", filename);
}

BinaryOutputOpenerFromOptions::~BinaryOutputOpenerFromOptions() {
    // Destroying a plain std::ostream does not flush its buffer, so pending output is pushed out
    // first.
    if (str) str->flush();
    delete str;
}

BinaryInputOpenerFromOptions::BinaryInputOpenerFromOptions(GetNamedOptions& options, const char* filename,
                                                           std::istream& stream)
    : str(nullptr) {
    filename = nameFrom(options, filename);
    str = openInputStream(filename, stream);
    if (!str) reportOpenFailure(errorstream, good_flag, "FileReadOpenFailed", filename);
}

// After a failed open str is null, and deleting null does nothing.
BinaryInputOpenerFromOptions::~BinaryInputOpenerFromOptions() { delete str; }
