// Held work files and siblings, and the removal of a killed host's ones.
#include "dicom/engine/workhold.h"

#include <map>
#include <mutex>
#include <string_view>

#include "platform/heldfile.h"

namespace {

// The held byte: past any file's end, apart from the byte that the TIFF
// writers lock.
constexpr PlatHoldByte kHoldByte{0x40000000u, 0x100u};

std::mutex siblingsLock;
// Looked up by the name as given, so that taking a sibling allocates
// nothing: a placed file's hold is let go without a call that can throw.
std::map<std::string, HANDLE, std::less<>>& siblings() {
    static std::map<std::string, HANDLE, std::less<>> held;
    return held;
}

HANDLE takeSibling(const char* name) {
    if (!name) return INVALID_HANDLE_VALUE;
    std::lock_guard<std::mutex> guard(siblingsLock);
    auto it = siblings().find(std::string_view(name));
    if (it == siblings().end()) return INVALID_HANDLE_VALUE;
    const HANDLE h = it->second;
    siblings().erase(it);
    return h;
}

}  // namespace

HANDLE createHeld(const std::string& name, bool leftovers, bool* stop) {
    return PlatCreateHeld(name.c_str(), kHoldByte, leftovers, stop);
}

void sweepLeftovers(const std::string& prefix, int count, const std::function<std::string(int)>& nameOf, int from) {
    PlatSweepUnheld(prefix, count, nameOf, from, kHoldByte);
}

bool removeOwnFile(const char* name) noexcept {
    // Whatever access it took on the way.
    return tryTwice([&] { return PlatDeleteWorkFile(name) != 0; });
}

void removeHeld(const char* name, HANDLE& hold) {
    // The hold goes whatever the delete meets.
    if (name) removeOwnFile(name);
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
