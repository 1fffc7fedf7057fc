// Held work files and siblings, and the removal of a killed host's ones.
#include "dicom/engine/workhold.h"

#include <map>
#include <mutex>

#include "platform/plat.h"

namespace {

// The held byte: past any file's end, apart from the byte that the TIFF
// writers lock.
constexpr DWORD kHoldOffsetHigh = 0x40000000u;
constexpr DWORD kHoldOffset = 0x100u;
// Missing names in a row after which a sweep stops looking.
constexpr int kSweepGap = 8;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Read access only: the hold never stands in the way of another open.
HANDLE openForHold(const char* name) {
    return CreateFileA(name, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
}

bool hold(HANDLE h) {
    OVERLAPPED o{};
    o.Offset = kHoldOffset;
    o.OffsetHigh = kHoldOffsetHigh;
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o) != 0;
}

// Removes a file of the kit's name that no one holds: while this process
// holds it, so that no other sweep removes what takes the name next. A file
// that cannot be held (no locks there, no access) stays.
bool removeIfLeftover(const char* name) {
    HANDLE old = openForHold(name);
    if (old == INVALID_HANDLE_VALUE) return false;
    const bool removed = hold(old) && PlatNameHoldsFile(old, name) && DeleteFileA(name);
    CloseHandle(old);
    return removed;
}

std::mutex siblingsLock;
std::map<std::string, HANDLE>& siblings() {
    static std::map<std::string, HANDLE> held;
    return held;
}

HANDLE takeSibling(const char* name) {
    if (!name) return INVALID_HANDLE_VALUE;
    std::lock_guard<std::mutex> guard(siblingsLock);
    auto it = siblings().find(name);
    if (it == siblings().end()) return INVALID_HANDLE_VALUE;
    const HANDLE h = it->second;
    siblings().erase(it);
    return h;
}

}  // namespace

HANDLE createHeld(const std::string& name, bool leftovers, bool* stop) {
    *stop = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD err = GetLastError();
            if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
                *stop = true;
                return INVALID_HANDLE_VALUE;
            }
            if (attempt > 0 || !leftovers || !removeIfLeftover(name.c_str())) return INVALID_HANDLE_VALUE;
            continue;
        }
        if (hold(h)) {
            // A sweep that held and removed it first: another name.
            if (PlatNameHoldsFile(h, name.c_str())) return h;
            CloseHandle(h);
            return INVALID_HANDLE_VALUE;
        }
        const DWORD err = GetLastError();
        if (err != ERROR_LOCK_VIOLATION) return h;  // no locks on this file system: unheld
        CloseHandle(h);  // a sweep holds it and removes it
        return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

void sweepLeftovers(const std::function<std::string(int)>& nameOf, int from) {
    for (int i = from, missing = 0; missing < kSweepGap; ++i) {
        const std::string name = nameOf(i);
        if (name.empty()) break;
        if (GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
            ++missing;
            continue;
        }
        missing = 0;
        removeIfLeftover(name.c_str());
    }
}

void removeHeld(const char* name, HANDLE& hold) {
    if (name) DeleteFileA(name);
    releaseHold(hold);
}

void releaseHold(HANDLE& hold) {
    if (hold && hold != INVALID_HANDLE_VALUE) CloseHandle(hold);
    hold = 0;
}

void keepSiblingHold(const std::string& name, HANDLE hold) {
    std::lock_guard<std::mutex> guard(siblingsLock);
    HANDLE& slot = siblings()[name];
    if (slot && slot != INVALID_HANDLE_VALUE) CloseHandle(slot);
    slot = hold;
}

void releaseSibling(const char* name) {
    HANDLE h = takeSibling(name);
    releaseHold(h);
}

void discardSibling(const char* name) {
    HANDLE h = takeSibling(name);
    removeHeld(name, h);
}
