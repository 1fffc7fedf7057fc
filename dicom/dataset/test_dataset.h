// Helpers shared by the dataset tests: little-endian element builders, the
// wrapping of a data set as a DICOM file, and reading and writing files.
#ifndef DICOM_DATASET_TEST_DATASET_H
#define DICOM_DATASET_TEST_DATASET_H

#include <fstream>
#include <sstream>
#include <string>

#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/textstream.h"
#include "platform/qxbase.h"

namespace datasettest {

inline std::string le16(Uint32 v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
inline std::string le32(Uint32 v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline std::string tag(Uint32 t) { return le16(t >> 16) + le16(t & 0xFFFF); }

// Explicit VR little endian element; the long length form for OB, OW, SQ, UN
// and the newer VRs that have it.
inline std::string ex(Uint32 t, const std::string& vr, const std::string& value, Uint32 vl) {
    static const char* const longForms[] = {"OB", "OW", "SQ", "UN", "UT", "UC", "UR",
                                            "OD", "OF", "OL", "OV", "SV", "UV"};
    bool longForm = false;
    for (const char* f : longForms) longForm = longForm || vr == f;
    return tag(t) + vr + (longForm ? le16(0) + le32(vl) : le16(vl)) + value;
}
inline std::string ex(Uint32 t, const std::string& vr, const std::string& value) {
    return ex(t, vr, value, Uint32(value.size()));
}
// Implicit VR little endian element.
inline std::string im(Uint32 t, const std::string& value, Uint32 vl) { return tag(t) + le32(vl) + value; }
inline std::string im(Uint32 t, const std::string& value) { return im(t, value, Uint32(value.size())); }

inline std::string item(const std::string& body, Uint32 vl) { return tag(0xFFFEE000) + le32(vl) + body; }
inline std::string item(const std::string& body) { return item(body, Uint32(body.size())); }
inline std::string itemEnd() { return tag(0xFFFEE00D) + le32(0); }
inline std::string seqEnd() { return tag(0xFFFEE0DD) + le32(0); }

// Preamble, "DICM" and meta information holding the transfer syntax (none
// when uid is empty), then the data set.
inline std::string dicomFile(const std::string& uid, const std::string& dataset) {
    std::string meta = ex(0x00020001, "OB", std::string("\0\1", 2));
    if (!uid.empty()) {
        std::string u = uid;
        if (u.size() % 2) u.push_back('\0');
        meta += ex(0x00020010, "UI", u);
    }
    return std::string(128, '\0') + "DICM" + ex(0x00020000, "UL", le32(Uint32(meta.size()))) + meta + dataset;
}

const char* const ExplicitLE = "1.2.840.10008.1.2.1";
const char* const ImplicitLE = "1.2.840.10008.1.2";
const char* const JpegBaseline = "1.2.840.10008.1.2.4.50";

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

}  // namespace datasettest

#endif  // DICOM_DATASET_TEST_DATASET_H
