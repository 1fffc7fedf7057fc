// Test helper: a library of the kit loaded as a host loads it (dlopen here,
// LoadLibrary under Windows), its exports found by name or by ordinal.
#ifndef TESTS_SUPPORT_HOSTLIBRARY_H
#define TESTS_SUPPORT_HOSTLIBRARY_H

#if defined(_WIN32)
#include "tests/support/winhost.h"
#else
#include <dlfcn.h>
#endif

#include <string>

#include "platform/win32.h"

namespace qxtest {

class HostLibrary {
public:
    // The library as the system names it; see inFolder.
    explicit HostLibrary(const std::string& systemPath) {
#if defined(_WIN32)
        handle_ = reinterpret_cast<void*>(LoadLibraryA(systemPath.c_str()));
        if (!handle_) error_ = "LoadLibrary failed, error " + std::to_string(GetLastError());
#else
        handle_ = dlopen(systemPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* e = dlerror();
            error_ = e ? e : "dlopen failed";
        }
#endif
    }
    ~HostLibrary() {
#if defined(_WIN32)
        if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
#else
        if (handle_) dlclose(handle_);
#endif
    }
    HostLibrary(const HostLibrary&) = delete;
    HostLibrary& operator=(const HostLibrary&) = delete;

    // The system's name of library NAME in a folder given as a Unix path:
    // libNAME.so, or NAME.DLL in its Windows form.
    static std::string inFolder(const std::string& folder, const std::string& name) {
#if defined(_WIN32)
        return windowsPath(folder + "/" + name + ".DLL");
#else
        return folder + "/lib" + name + ".so";
#endif
    }

    bool loaded() const { return handle_ != nullptr; }
    // Why it did not load.
    const std::string& error() const { return error_; }

    void* symbol(const char* name) const {
        if (!handle_) return nullptr;
#if defined(_WIN32)
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
        return dlsym(handle_, name);
#endif
    }
    // The export of an ordinal; the shared objects have none, so null here.
    void* ordinal(int number) const {
#if defined(_WIN32)
        return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), MAKEINTRESOURCEA(number)))
                       : nullptr;
#else
        (void)number;
        return nullptr;
#endif
    }
    // f takes the export's address; false when there is none.
    template <class F>
    bool bind(F& f, const char* name) const {
        f = reinterpret_cast<F>(symbol(name));
        return f != nullptr;
    }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace qxtest

#endif  // TESTS_SUPPORT_HOSTLIBRARY_H
