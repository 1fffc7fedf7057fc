// Little-endian DICOM bytes for generated files (benchmarks and tests): the file
// meta information in explicit VR, the data set in explicit or implicit VR.
#ifndef TESTS_SUPPORT_DICOMBYTES_H
#define TESTS_SUPPORT_DICOMBYTES_H

#include <cstdint>
#include <cstring>
#include <string>

namespace dicombytes {

class Bytes {
public:
    std::string b;
    bool implicit = false;

    void u16(unsigned v) {
        b += char(v & 0xFF);
        b += char((v >> 8) & 0xFF);
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void header(unsigned g, unsigned e, const char* vr, uint32_t length) {
        u16(g);
        u16(e);
        if (implicit && g != 2) {
            u32(length);
            return;
        }
        b += vr;
        const bool longForm = !std::strcmp(vr, "OB") || !std::strcmp(vr, "OW") || !std::strcmp(vr, "SQ") ||
                              !std::strcmp(vr, "UN");
        if (longForm) {
            u16(0);
            u32(length);
        } else {
            u16(length);
        }
    }
    // A text value padded to even length (UI with a zero byte).
    void text(unsigned g, unsigned e, const char* vr, std::string v) {
        if (v.size() % 2) v += !std::strcmp(vr, "UI") ? '\0' : ' ';
        header(g, e, vr, uint32_t(v.size()));
        b += v;
    }
    void us(unsigned g, unsigned e, unsigned v) {
        header(g, e, "US", 2);
        u16(v);
    }
};

inline const char* const kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";

// Preamble, prefix and meta information for a data set in that syntax.
inline std::string metaHeader(const char* syntax, const char* instance = "1.2.826.0.1.3680043.2.1143.9") {
    Bytes group;
    group.header(2, 1, "OB", 2);
    group.u16(0x0100);
    group.text(2, 2, "UI", kSecondaryCapture);
    group.text(2, 3, "UI", instance);
    group.text(2, 0x10, "UI", syntax);
    Bytes m;
    m.b.assign(128, '\0');
    m.b += "DICM";
    m.header(2, 0, "UL", 4);
    m.u32(uint32_t(group.b.size()));
    return m.b + group.b;
}

}  // namespace dicombytes

#endif  // TESTS_SUPPORT_DICOMBYTES_H
