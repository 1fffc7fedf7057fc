// What the fault hosts share: the grey picture they write, and an export's
// call made with the fault shim armed.
#ifndef TESTS_SUPPORT_FAULTHOSTS_H
#define TESTS_SUPPORT_FAULTHOSTS_H

#include "platform/win32.h"

namespace qxtest {

// A new movable 8-bit DIB of w x h with a grey-ramp colour table, pixel
// (x, y) x * 7 + y * 3 + seed.
inline HGLOBAL greyDib(int w, int h, int seed = 0) {
    const DWORD stride = DWORD(w + 3) & ~3u;
    HGLOBAL d = GlobalAlloc(GHND, 40 + 1024 + stride * DWORD(h));
    BYTE* p = static_cast<BYTE*>(GlobalLock(d));
    *reinterpret_cast<BITMAPINFOHEADER*>(p) = BITMAPINFOHEADER{40, w, h, 1, 8, BI_RGB, 0, 0, 0, 256, 0};
    for (int i = 0; i < 256; ++i) p[40 + 4 * i] = p[41 + 4 * i] = p[42 + 4 * i] = BYTE(i);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[40 + 1024 + DWORD(y) * stride + DWORD(x)] = BYTE(x * 7 + y * 3 + seed);
    GlobalUnlock(d);
    return d;
}

// The result of call, made with the shim armed through arm (the shim's
// qx_fault_arm): the call's news are the only ones that may throw, never the
// host's own.
template <class F>
long armedCall(void (*arm)(int), F call) {
    arm(1);
    const long r = long(call());
    arm(0);
    return r;
}

}  // namespace qxtest

#endif  // TESTS_SUPPORT_FAULTHOSTS_H
