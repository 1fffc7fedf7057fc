// Test helper: small TIFF images built byte by byte, in either byte order,
// with full control over the chain's links.
#ifndef TIFF_TIFFBUILDER_TEST_H
#define TIFF_TIFFBUILDER_TEST_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace tifftest {

struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint32_t> values;  // RATIONAL: numerator, denominator pairs
};

struct Ifd {
    std::vector<Entry> entries;
    int next = -2;  // -2: the following IFD (0 after the last), -1: 0, k: IFD k
};

inline Entry shortEntry(uint16_t tag, uint32_t v) { return Entry{tag, 3, 1, {v}}; }
inline Entry longEntry(uint16_t tag, uint32_t v) { return Entry{tag, 4, 1, {v}}; }

// The image: header, then each IFD followed by its out-of-line values, then
// `tail` bytes of 0x55.
inline std::vector<BYTE> buildTiff(bool motorola, const std::vector<Ifd>& ifds, size_t tail = 128) {
    std::vector<BYTE> out;
    auto put16 = [&](size_t at, uint32_t v) {
        if (out.size() < at + 2) out.resize(at + 2);
        out[at + (motorola ? 1 : 0)] = BYTE(v);
        out[at + (motorola ? 0 : 1)] = BYTE(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        if (out.size() < at + 4) out.resize(at + 4);
        for (int i = 0; i < 4; ++i) out[at + (motorola ? 3 - i : i)] = BYTE(v >> (8 * i));
    };
    auto putValue = [&](size_t at, uint16_t type, uint32_t v) {
        if (type == 3) put16(at, v);
        else if (type == 4 || type == 5) put32(at, v);
        else {
            if (out.size() < at + 1) out.resize(at + 1);
            out[at] = BYTE(v);
        }
    };
    auto unit = [](uint16_t type) -> size_t { return type == 3 ? 2 : (type == 4 || type == 5) ? 4 : 1; };
    out.resize(8);
    out[0] = out[1] = motorola ? 'M' : 'I';
    put16(2, 42);
    std::vector<size_t> at(ifds.size()), nextAt(ifds.size());
    for (size_t k = 0; k < ifds.size(); ++k) {
        size_t start = out.size();
        at[k] = start;
        const auto& es = ifds[k].entries;
        put16(start, uint32_t(es.size()));
        size_t data = start + 2 + 12 * es.size() + 4;
        out.resize(data);
        for (size_t i = 0; i < es.size(); ++i) {
            const Entry& e = es[i];
            size_t p = start + 2 + 12 * i;
            put16(p, e.tag);
            put16(p + 2, e.type);
            put32(p + 4, e.count);
            size_t n = e.values.size();
            if (n * unit(e.type) <= 4) {
                for (size_t j = 0; j < n; ++j) putValue(p + 8 + j * unit(e.type), e.type, e.values[j]);
            } else {
                size_t where = out.size();
                put32(p + 8, uint32_t(where));
                for (size_t j = 0; j < n; ++j) putValue(where + j * unit(e.type), e.type, e.values[j]);
            }
        }
        nextAt[k] = start + 2 + 12 * es.size();
    }
    put32(4, ifds.empty() ? 0 : uint32_t(at[0]));
    for (size_t k = 0; k < ifds.size(); ++k) {
        int n = ifds[k].next;
        uint32_t v = n == -1 ? 0 : n == -2 ? (k + 1 < ifds.size() ? uint32_t(at[k + 1]) : 0) : uint32_t(at[size_t(n)]);
        put32(nextAt[k], v);
    }
    out.insert(out.end(), tail, 0x55);
    return out;
}

// A minimal page: width, length, one strip at offset 8.
inline Ifd page(uint32_t width, uint32_t length, std::vector<Entry> more = {}) {
    Ifd ifd;
    ifd.entries = {longEntry(256, width), longEntry(257, length), longEntry(273, 8)};
    ifd.entries.insert(ifd.entries.end(), more.begin(), more.end());
    return ifd;
}

// A one-page image whose single strip holds `strip`, placed behind the IFD,
// followed by `padding` zero bytes.
inline std::vector<BYTE> withStrip(bool motorola, std::vector<Entry> entries, const std::vector<BYTE>& strip,
                                   size_t padding = 128) {
    entries.push_back(longEntry(273, 0));
    entries.push_back(longEntry(279, uint32_t(strip.size())));
    Ifd ifd;
    ifd.entries = entries;
    std::vector<BYTE> bytes = buildTiff(motorola, {ifd}, 0);
    ifd.entries[ifd.entries.size() - 2].values = {uint32_t(bytes.size())};
    bytes = buildTiff(motorola, {ifd}, 0);
    bytes.insert(bytes.end(), strip.begin(), strip.end());
    bytes.resize(bytes.size() + padding, 0);
    return bytes;
}

// Codes of the given bit strings, most significant bit first, zero-padded to a byte.
inline std::vector<BYTE> bitString(const std::string& bits) {
    std::vector<BYTE> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] |= BYTE(0x80 >> (i % 8));
    return out;
}

}  // namespace tifftest

#endif  // TIFF_TIFFBUILDER_TEST_H
