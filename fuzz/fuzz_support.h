// What every harness shares: quiet message boxes and standard error, the
// dictionary's shared indexes held for the whole process, a pipe-like input
// and a global block holding the input.
#ifndef FUZZ_FUZZ_SUPPORT_H
#define FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "platform/plat.h"
#include "platform/qxbase.h"
#include "platform/win32.h"

namespace qxfuzz {

// Standard error goes nowhere and every box is answered at once, so that
// the readers' traces cost nothing and no run waits for a user.
inline void quiet() {
    static std::stringbuf sink;
    std::cerr.rdbuf(&sink);
    PlatSetMessageBoxHandler(
        [](HWND, const char*, const char*, UINT type, void*) { return PlatDefaultMessageBoxAnswer(type); },
        nullptr);
}

// Clears what the quiet standard error has gathered, so it never grows.
inline void drainStandardError() {
    if (auto* b = dynamic_cast<std::stringbuf*>(std::cerr.rdbuf())) b->str(std::string());
    std::cerr.clear();
}

// An input like a pipe: a few bytes at a time, no seeking.
class PipeBuffer : public std::streambuf {
    const char* data;
    std::size_t size;
    std::size_t pos = 0;
    char chunk[7];

protected:
    int_type underflow() override {
        if (pos >= size) return traits_type::eof();
        const std::size_t n = std::min(sizeof chunk, size - pos);
        std::memcpy(chunk, data + pos, n);
        pos += n;
        setg(chunk, chunk, chunk + n);
        return traits_type::to_int_type(chunk[0]);
    }
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(-1); }
    pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(-1); }

public:
    PipeBuffer(const uint8_t* d, std::size_t n) : data(reinterpret_cast<const char*>(d)), size(n) {}
};

// A movable global block of exactly n bytes holding the input, unlocked; 0
// when it cannot be made (n == 0 makes a block of 0 bytes).
inline HGLOBAL blockOf(const uint8_t* d, std::size_t n) {
    HGLOBAL h = GlobalAlloc(GHND, DWORD(n));
    if (!h) return 0;
    if (n) {
        void* p = GlobalLock(h);
        if (!p) {
            GlobalFree(h);
            return 0;
        }
        std::memcpy(p, d, n);
        GlobalUnlock(h);
    }
    return h;
}

}  // namespace qxfuzz

#endif  // FUZZ_FUZZ_SUPPORT_H
