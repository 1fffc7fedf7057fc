// Generated UIDs: root, kind, the caller's numbers and a stamp.
#include "dicom/attributes/uid.h"

#include <atomic>
#include <ctime>
#include <string>

#include "dicom/attributes/errors.h"
#include "platform/qxbase.h"
#include "platform/win32.h"

namespace {

const size_t maxUIDLength = 64;

// Counts the UIDs that this process stamps from the clock.
std::atomic<unsigned long> uidsIssued{0};

}  // namespace

GeneratedUID::GeneratedUID() : string(nullptr), stamp(nullptr) { ost << "0.0.0.0"; }

GeneratedUID::GeneratedUID(const char* s) : string(nullptr), stamp(s) { ost << "0.0.0.0"; }

GeneratedUID::~GeneratedUID() { delete[] string; }

GeneratedUID::operator char*() {
    QX_ASSERT(!string);
    std::string uid = ost.str();
    if (stamp && *stamp) {  // an empty stamp would leave an empty last component
        uid += ".";
        uid += stamp;
    } else {
        // The second alone repeats within a second; the process id tells
        // processes apart and the count tells this process's UIDs apart.
        std::string unique = "." + std::to_string(static_cast<unsigned long>(GetCurrentProcessId())) + "." + std::to_string(++uidsIssued);
        std::string clock = "." + std::to_string((long long)std::time(nullptr));
        if (uid.size() + clock.size() + unique.size() <= maxUIDLength) uid += clock;
        uid += unique;
    }
    string = StrDup(uid.c_str());
    return string;
}
