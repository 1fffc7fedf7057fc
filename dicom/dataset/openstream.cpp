// Opening the file or the caller's stream that options name.
#include "dicom/dataset/openstream.h"

#include <cstring>
#include <new>
#include <vector>

#include "dicom/attributes/errors.h"
#include "dicom/attributes/messages.h"
#include "dicom/dataset/getoptions.h"
#include "platform/plat.h"

std::string mappedFileName(const char* name) {
    std::vector<char> buffer(std::strlen(name) + 2);
    DWORD n = PlatMapPath(name, buffer.data(), DWORD(buffer.size()));
    return n ? std::string(buffer.data(), n) : std::string(name);
}

const char* leftoverName(GetNamedOptions& options) {
    const char* token = options();
    ++options;
    return token && *token ? token : nullptr;
}

namespace {

template <class Stream>
Stream* kept(Stream* s, bool open) {
    if (s && open && s->good()) return s;
    delete s;
    return nullptr;
}

}  // namespace

bool namesPlainFile(const char* name) {
    const DWORD attributes = name ? GetFileAttributesA(name) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

std::istream* openInputStream(const char* name, std::istream& caller) {
    if (name) {
        // A folder, a device or a pipe is refused before it is opened: a
        // pipe's open would wait for a writer, a device's data never end.
        if (!namesPlainFile(name)) return nullptr;
        // Unbuffered: the DICOM input stream reads the file through a buffer
        // of its own, a chunk at a time and only the headers after a seek.
        auto* f = new (std::nothrow) std::ifstream();
        if (f) {
            f->rdbuf()->pubsetbuf(nullptr, 0);
            f->open(mappedFileName(name), std::ios::in | std::ios::binary);
        }
        return kept<std::istream>(f, f && f->is_open());
    }
    return kept(new (std::nothrow) std::istream(caller.rdbuf()), caller.rdbuf() != nullptr);
}

std::ostream* openOutputStream(const char* name, std::ostream& caller) {
    if (name) {
        auto* f = new (std::nothrow)
            std::ofstream(mappedFileName(name), std::ios::out | std::ios::trunc | std::ios::binary);
        return kept<std::ostream>(f, f && f->is_open());
    }
    return kept(new (std::nothrow) std::ostream(caller.rdbuf()), caller.rdbuf() != nullptr);
}

void reportOpenFailure(TextOutputStream& errors, bool& good, const char* key, const char* name) {
    String_Use text(EMSGDC_Instance.abort(key));
    errors << static_cast<const char*>(text);
    if (name) errors << " - \"" << name << "\"";
    errors << std::endl;
    good = false;
}
