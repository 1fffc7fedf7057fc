// What the benchmarks compare after a run: a file's bytes, and the pixels of
// a BMP file.
#ifndef BENCH_OUTPUTS_H
#define BENCH_OUTPUTS_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace benchout {

// The whole file, empty when it cannot be read.
inline std::string fileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::vector<unsigned char> fileBytes(const std::string& path) {
    const std::string all = fileText(path);
    return std::vector<unsigned char>(all.begin(), all.end());
}

// The pixels of a BMP file, without the headers.
inline std::string bmpPixels(const std::string& file) {
    const std::string all = fileText(file);
    if (all.size() < 14) return std::string();
    const uint32_t offset = uint32_t((unsigned char)all[10]) | uint32_t((unsigned char)all[11]) << 8 |
                            uint32_t((unsigned char)all[12]) << 16 | uint32_t((unsigned char)all[13]) << 24;
    return offset < all.size() ? all.substr(offset) : std::string();
}

}  // namespace benchout

#endif  // BENCH_OUTPUTS_H
