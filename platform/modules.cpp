// Modules by name, their resources, string tables and dialog templates.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/handles.h"
#include "platform/internal.h"
#include "platform/plat.h"

namespace {

using plat::Kind;

// A resource name or type: a 16-bit number or an upper-cased text.
struct ResId {
    // parseId fills in either number or text and the other keeps its default, provided it is given
    // a fresh ResId, as its callers do.
    bool isNumber = false;
    WORD number = 0;
    std::string text;
    // The isNumber flag takes part in the order, so the number 100 and the text "100" are
    // different keys.
    bool operator<(const ResId& o) const { return std::tie(isNumber, number, text) < std::tie(o.isNumber, o.number, o.text); }
};

// False for a null name; "#123" is the number 123.
bool parseId(LPCSTR id, ResId* out) {
    if (!id) return false;
    // This test has to come before id is read: a numbered id is a small integer in a pointer's
    // place, and there is no memory behind it.
    if (IS_INTRESOURCE(id)) {
        out->isNumber = true;
        out->number = static_cast<WORD>(reinterpret_cast<uintptr_t>(id));
        return true;
    }
    if (id[0] == '#' && id[1]) {
        // The loop stops as soon as v exceeds 0xFFFF, so a long row of digits can't overflow it.
        // "#100" gives 100; "#70000" ends at 70000 and "#12a" stops at the 'a', so both fall
        // through and become text names.
        unsigned long v = 0;
        const char* p = id + 1;
        while (*p >= '0' && *p <= '9' && v <= 0xFFFF) v = v * 10 + static_cast<unsigned long>(*p++ - '0');
        if (*p == 0 && v <= 0xFFFF) {
            out->isNumber = true;
            out->number = static_cast<WORD>(v);
            return true;
        }
    }
    out->isNumber = false;
    // Names are upper-cased here both when stored and when looked up, which is what makes the
    // lookups ignore case.
    out->text = plat::upperAscii(id);
    return true;
}

std::string idLabel(const ResId& id) { return id.isNumber ? std::to_string(id.number) : id.text; }

using Bytes = std::shared_ptr<const std::vector<BYTE>>;  // the data and one zero byte more

struct Resource {
    // Shared with the ResourceRef objects made for this resource. The vector is one byte longer
    // than size, so take the length from size and not from data->size().
    Bytes data;
    DWORD size = 0;
    HRSRC found = 0;     // the handle FindResourceA gives, made at its first call
    HGLOBAL loaded = 0;  // the handle LoadResource gives, made at its first call
};

struct Dialog {
    std::vector<int> controls;
};

struct Module : plat::Object {
    // For a registered module this is its key in Registry::byName, which PlatUnregisterModule uses
    // to erase the entry. For the host it is the executable's file name, and the host is not
    // entered in byName.
    std::string name;
    std::map<std::pair<ResId, ResId>, Resource> resources;  // by type, then name
    // Ids are cut to 16 bits on every access, so 0xFFFFFFAA and 0xFFAA reach the same string.
    std::map<WORD, std::string> strings;
    std::map<ResId, Dialog> dialogs;
};

// What FindResourceA and LoadResource hand out.
struct ResourceRef : plat::Object {
    // The owner as moduleOf resolved it, so a lookup through module 0 stores the host's real
    // handle here. refOf depends on that when it compares owners.
    HMODULE module = 0;
    Bytes data;
    DWORD size = 0;
};

struct Registry {
    HMODULE host = 0;
    std::map<std::string, HMODULE> byName;
};

// Allocated once and not deleted, so it outlasts static destructors at exit. The static makes only
// the creation thread-safe; its contents are used under tableLock.
Registry& registry() {
    static auto* r = new Registry();
    return *r;
}

// "c:\\dir\\qxtif32" -> "QXTIF32.DLL": the last component, upper case, with
// the default extension when it has none; a final dot means no extension.
std::string moduleKey(const char* name) {
    std::string s = plat::upperAscii(name);
    size_t slash = s.find_last_of("\\/");
    if (slash != std::string::npos) s = s.substr(slash + 1);
    // The final dot is tested first and removed without adding an extension: "qxtif32." becomes
    // "QXTIF32", which differs from the key "QXTIF32.DLL" that "qxtif32" gives.
    if (!s.empty() && s.back() == '.') s.pop_back();
    else if (s.find('.') == std::string::npos) s += ".DLL";
    return s;
}

// Creates the host's module at the first call and returns the same handle as long as it is valid.
// Callers hold tableLock, as the check and the creation must not be interleaved.
HMODULE hostModule() {
    Registry& r = registry();
    if (!plat::handleGet(r.host, Kind::Module)) {
        auto* m = new Module();
        char exe[PATH_MAX] = {};
        ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) {
            // readlink writes no terminating zero, so the length comes from its result.
            std::string path(exe, static_cast<size_t>(n));
            m->name = path.substr(path.find_last_of('/') + 1);
        }
        r.host = plat::handleNew(Kind::Module, m);
    }
    return r.host;
}

// The module of a handle, 0 meaning the host program.
Module* moduleOf(HMODULE module, HMODULE* resolved = nullptr) {
    HMODULE h = module ? module : hostModule();
    // Written even when the handle turns out to be stale, so callers use it only after a non-null
    // result.
    if (resolved) *resolved = h;
    Module* m = plat::handleAs<Module>(h, Kind::Module);
    if (!m) plat::setLastError(ERROR_MOD_NOT_FOUND);
    return m;
}

void releaseHandles(Resource& r) {
    if (r.found) plat::handleFree(r.found, Kind::Resource);
    if (r.loaded) plat::handleFree(r.loaded, Kind::ResData);
    // With both at 0, a second call does nothing and the next FindResourceA makes a new handle.
    r.found = r.loaded = 0;
}

void clearModule(Module* m) {
    // The handles have to be released before the map is cleared, because their values are kept
    // only in its entries.
    for (auto& kv : m->resources) releaseHandles(kv.second);
    m->resources.clear();
    m->strings.clear();
    m->dialogs.clear();
}

// Resolves a resource handle on behalf of a module. A stale module sets ERROR_MOD_NOT_FOUND; a
// handle of another kind, or one that belongs to another module, sets ERROR_INVALID_HANDLE.
ResourceRef* refOf(HMODULE module, uint32_t handle, Kind kind) {
    HMODULE owner = 0;
    if (!moduleOf(module, &owner)) return nullptr;
    auto* ref = plat::handleAs<ResourceRef>(handle, kind);
    if (!ref || ref->module != owner) {
        plat::setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return ref;
}

}  // namespace

namespace plat {

// Both outputs are written only on success. An unknown template sets the last error, but a null
// name returns false without setting one.
bool findDialog(HINSTANCE instance, LPCSTR templateName, std::vector<int>* controls, std::string* label) {
    plat::TableGuard guard(tableLock());
    ResId id;
    Module* m = moduleOf(instance);
    if (!m || !parseId(templateName, &id)) return false;
    auto it = m->dialogs.find(id);
    if (it == m->dialogs.end()) {
        setLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
    }
    *controls = it->second.controls;
    *label = idLabel(id);
    return true;
}

}  // namespace plat

extern "C" {

HMODULE PlatRegisterModule(const char* name) {
    if (!name || !*name) return 0;
    plat::TableGuard guard(plat::tableLock());
    std::string key = moduleKey(name);
    Registry& r = registry();
    auto it = r.byName.find(key);
    // An entry whose handle is no longer valid doesn't count as registered; it is overwritten
    // below with a new module.
    if (it != r.byName.end() && plat::handleGet(it->second, Kind::Module)) return it->second;
    auto* m = new Module();
    m->name = key;
    HMODULE h = plat::handleNew(Kind::Module, m);
    if (h) r.byName[key] = h;
    return h;
}

BOOL PlatUnregisterModule(HMODULE module) {
    plat::TableGuard guard(plat::tableLock());
    Registry& r = registry();
    auto* m = plat::handleAs<Module>(module, Kind::Module);
    // The handle is looked up directly and not through moduleOf, so 0 is not taken for the host
    // here. The host itself is refused.
    if (!m || module == r.host) return FALSE;
    clearModule(m);
    // The name is read from m, so this must come before the handle is freed.
    r.byName.erase(m->name);
    return plat::handleFree(module, Kind::Module) ? TRUE : FALSE;
}

HMODULE PlatHostModule(void) {
    plat::TableGuard guard(plat::tableLock());
    return hostModule();
}

BOOL PlatAddResource(HMODULE module, LPCSTR name, LPCSTR type, const void* data, DWORD size) {
    if (!data && size) return FALSE;
    ResId n, t;
    if (!parseId(name, &n) || !parseId(type, &t)) return FALSE;
    // The bytes are copied before the lock is taken, and the caller may drop its buffer
    // afterwards. Size is widened before 1 is added; the extra byte stays zero, so even an empty
    // resource has a valid data pointer.
    auto bytes = std::make_shared<std::vector<BYTE>>(static_cast<size_t>(size) + 1, 0);
    if (size) std::memcpy(bytes->data(), data, size);
    plat::TableGuard guard(plat::tableLock());
    Module* m = moduleOf(module);
    if (!m) return FALSE;
    // A new key gets an empty entry with both handles 0, so the release below matters only for a
    // replacement.
    Resource& r = m->resources[{t, n}];
    releaseHandles(r);  // a replaced resource's handles go stale
    r.data = bytes;
    r.size = size;
    return TRUE;
}

BOOL PlatRemoveResource(HMODULE module, LPCSTR name, LPCSTR type) {
    ResId n, t;
    if (!parseId(name, &n) || !parseId(type, &t)) return FALSE;
    plat::TableGuard guard(plat::tableLock());
    Module* m = moduleOf(module);
    if (!m) return FALSE;
    auto it = m->resources.find({t, n});
    if (it == m->resources.end()) return FALSE;
    releaseHandles(it->second);
    m->resources.erase(it);
    return TRUE;
}

BOOL PlatAddString(HMODULE module, UINT id, const char* text) {
    if (!text) return FALSE;
    plat::TableGuard guard(plat::tableLock());
    Module* m = moduleOf(module);
    if (!m) return FALSE;
    m->strings[static_cast<WORD>(id)] = text;
    return TRUE;
}

BOOL PlatRemoveString(HMODULE module, UINT id) {
    plat::TableGuard guard(plat::tableLock());
    Module* m = moduleOf(module);
    return m && m->strings.erase(static_cast<WORD>(id)) ? TRUE : FALSE;
}

void PlatClearResources(HMODULE module) {
    plat::TableGuard guard(plat::tableLock());
    // Only the contents go: the module's own handle and its registered name stay valid.
    if (Module* m = moduleOf(module)) clearModule(m);
}

BOOL PlatRegisterDialog(HMODULE module, LPCSTR templateName, const int* controlIds, int count) {
    ResId id;
    if (!parseId(templateName, &id) || count < 0 || (count > 0 && !controlIds)) return FALSE;
    plat::TableGuard guard(plat::tableLock());
    Module* m = moduleOf(module);
    if (!m) return FALSE;
    // Registering a template again replaces its whole list. A count of 0 is accepted, even with a
    // null pointer, and leaves an empty list.
    m->dialogs[id].controls.assign(controlIds, controlIds + count);
    return TRUE;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
    plat::TableGuard guard(plat::tableLock());
    if (!moduleName) return hostModule();
    Registry& r = registry();
    auto it = r.byName.find(moduleKey(moduleName));
    if (it == r.byName.end() || !plat::handleGet(it->second, Kind::Module)) {
        plat::setLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return it->second;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD bufferSize) {
    std::string name;
    {
        plat::TableGuard guard(plat::tableLock());
        // The name stays empty for the host, which leads to the executable's path below. A
        // registered module gives just its key, such as "QXTIF32.DLL", without a folder.
        if (module && module != hostModule()) {
            Module* m = moduleOf(module);
            if (!m) return 0;
            name = m->name;
        }
    }
    if (name.empty()) {
        char exe[PATH_MAX] = {};
        ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) {
            plat::setLastErrorFromErrno(errno);
            return 0;
        }
        name = plat::windowsPath(std::string(exe, static_cast<size_t>(n)));
    }
    return plat::copyCut(name, buffer, bufferSize);
}

DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(::getpid()); }

void WINAPI Sleep(DWORD milliseconds) {
    // For example, 1500 ms becomes 1 second and 500000000 nanoseconds.
    struct timespec t {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep puts the time left back into t, so a sleep broken by a signal goes on with the
    // remainder instead of starting over.
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    ResId n, t;
    if (!parseId(name, &n) || !parseId(type, &t)) {
        plat::setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    plat::TableGuard guard(plat::tableLock());
    HMODULE owner = 0;
    Module* m = moduleOf(module, &owner);
    if (!m) return 0;
    auto it = m->resources.find({t, n});
    if (it == m->resources.end()) {
        plat::setLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    Resource& r = it->second;
    // Repeated lookups give the same handle until releaseHandles clears it. Replacing the resource
    // does that, so the copied size and data can't fall behind the entry.
    if (!plat::handleGet(r.found, Kind::Resource)) {
        auto* ref = new ResourceRef();
        ref->module = owner;
        ref->data = r.data;
        ref->size = r.size;
        r.found = plat::handleNew(Kind::Resource, ref);
    }
    return r.found;
}

HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource) {
    plat::TableGuard guard(plat::tableLock());
    ResourceRef* found = refOf(module, resource, Kind::Resource);
    if (!found) return 0;
    Module* m = moduleOf(found->module);
    // A ResourceRef doesn't hold its key, so the entry is found by comparing handles, in time
    // linear in the module's resources.
    for (auto& kv : m->resources) {
        Resource& r = kv.second;
        if (r.found != resource) continue;
        if (!plat::handleGet(r.loaded, Kind::ResData)) {
            auto* ref = new ResourceRef();
            ref->module = found->module;
            ref->data = r.data;
            ref->size = r.size;
            r.loaded = plat::handleNew(Kind::ResData, ref);
        }
        return r.loaded;
    }
    plat::setLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
}

LPVOID WINAPI LockResource(HGLOBAL resourceData) {
    plat::TableGuard guard(plat::tableLock());
    auto* ref = plat::handleAs<ResourceRef>(resourceData, Kind::ResData);
    if (!ref) {
        plat::setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Resource data are read-only, as in a mapped module image.
    return const_cast<BYTE*>(ref->data->data());
}

DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource) {
    plat::TableGuard guard(plat::tableLock());
    ResourceRef* ref = refOf(module, resource, Kind::Resource);
    // An empty resource also gives 0; only a failed lookup sets the last error.
    return ref ? ref->size : 0;
}

// Resource data live as long as their module: nothing is freed. As on the
// system, FALSE is the answer for loaded data, TRUE for anything else.
BOOL WINAPI FreeResource(HGLOBAL resourceData) {
    plat::TableGuard guard(plat::tableLock());
    return plat::handleGet(resourceData, Kind::ResData) ? FALSE : TRUE;
}

int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax) {
    if (!buffer || bufferMax <= 0) {
        plat::setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Emptied before the lookup, so a missing string or a stale module leaves "" in the buffer.
    buffer[0] = 0;
    plat::TableGuard guard(plat::tableLock());
    Module* m = moduleOf(instance);
    if (!m) return 0;
    auto it = m->strings.find(static_cast<WORD>(id));
    if (it == m->strings.end()) {
        plat::setLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // One byte is kept for the zero: "Hello" with bufferMax 5 copies min(5, 4) = 4 bytes and gives
    // "Hell"; with bufferMax 1 it copies none.
    size_t n = std::min(it->second.size(), static_cast<size_t>(bufferMax - 1));
    std::memcpy(buffer, it->second.data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

}  // extern "C"
