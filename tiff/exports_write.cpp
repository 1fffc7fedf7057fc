// QXTIF32's write exports: each builds one engine, runs its worker and
// returns the worker's result.
#include <memory>
#include <new>

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "tiff/engine.h"
#include "platform/exportguard.h"

// Gives outside callers C functions that write a bitmap or a DIB as a page of a TIFF image. The
// twelve functions are the combinations of three choices: a bitmap with its palette or a DIB
// handle as the source, a file or a memory image as the target, and a worker that takes an append
// flag, one that takes a page number or one that replaces a page. They only pass their arguments
// on, and checking these is left to the worker. withEngine surrounds the worker with a fresh
// engine and the exception guard, so calls share no state here.
#define TIFF_EXPORT extern "C" QX_EXPORT

namespace {

// Runs f on a new engine; kTifFailed when there is none, or when f throws.
template <class F>
Int32 withEngine(F f) {
    // Making the engine lies inside the guard too, so a throw from its constructor also ends as
    // kTifFailed. f has finished when guarded returns, which is why the lambdas below may hold the
    // export's parameters by reference.
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        // The nothrow form gives null when memory is short, and the next line tests for that. The
        // unique_ptr deletes the engine after a normal return and after a throw from f, and the
        // destructor closes streams that the worker left open.
        std::unique_ptr<TTIF> engine(new (std::nothrow) TTIF());
        if (!engine) return kTifFailed;
        // The workers return Int16 and the widening to Int32 keeps the sign: a status of -3
        // reaches the caller as -3, not as 65533.
        return f(*engine);
    });
}

// Changes the type alone. The result is still the address of the caller's own variable, so a
// pointer that the worker stores through it reaches the caller.
BYTE** imagePointer(LPVOID* ppImage) { return reinterpret_cast<BYTE**>(ppImage); }

}  // namespace

// A bitmap that cannot be converted may give a negative status other than kTifFailed, so callers
// should not compare with kTifFailed alone to detect a failure.
TIFF_EXPORT Int32 WINAPI writetiffile(LPCSTR fileName, Int16 compression, Int16 bitCount, Int16 append,
                                      HBITMAP hBitmap, HPALETTE hPalette, Int32 userValue, TifProgress progress,
                                      Int16 errorMode) {
    return withEngine([&](TTIF& e) {
        return e.WriteDDB(fileName, compression, bitCount, append, hBitmap, hPalette, userValue, progress,
                          errorMode);
    });
}

// The fourth argument is a page number where writetiffile has its append flag. Both are Int16, so
// the compiler does not notice when one is passed for the other.
TIFF_EXPORT Int32 WINAPI writetiffilepage(LPCSTR fileName, Int16 compression, Int16 bitCount, Int16 page,
                                          HBITMAP hBitmap, HPALETTE hPalette, Int32 userValue,
                                          TifProgress progress, Int16 errorMode) {
    return withEngine([&](TTIF& e) {
        return e.WriteDDBPage(fileName, compression, bitCount, page, hBitmap, hPalette, userValue, progress,
                              errorMode);
    });
}

// The parameters agree with those of writetiffilepage in type and order, and only the worker
// differs. A mix-up of the two workers would still compile.
TIFF_EXPORT Int32 WINAPI writetiffilepagereplace(LPCSTR fileName, Int16 compression, Int16 bitCount, Int16 page,
                                                 HBITMAP hBitmap, HPALETTE hPalette, Int32 userValue,
                                                 TifProgress progress, Int16 errorMode) {
    return withEngine([&](TTIF& e) {
        return e.WriteDDBPageReplace(fileName, compression, bitCount, page, hBitmap, hPalette, userValue,
                                     progress, errorMode);
    });
}

// The ignored last parameter stands where the bitmap forms have errorMode; the DIB workers have no
// such argument. It still counts as part of the calling convention's argument list and cannot be
// dropped.
TIFF_EXPORT Int32 WINAPI writetiffiledib(LPCSTR fileName, Int16 compression, Int16 bitCount, Int16 append,
                                         HGLOBAL hDIB, Int32 userValue, TifProgress progress, Int16 /*reserved*/) {
    return withEngine([&](TTIF& e) {
        return e.WriteDIB(fileName, compression, bitCount, append, hDIB, userValue, progress);
    });
}

// A DIB carries its colour table in its own block, so the DIB forms take one handle and no
// palette.
TIFF_EXPORT Int32 WINAPI writetiffiledibpage(LPCSTR fileName, Int16 compression, Int16 bitCount, Int16 page,
                                             HGLOBAL hDIB, Int32 userValue, TifProgress progress,
                                             Int16 /*reserved*/) {
    return withEngine([&](TTIF& e) {
        return e.WriteDIBPage(fileName, compression, bitCount, page, hDIB, userValue, progress);
    });
}

TIFF_EXPORT Int32 WINAPI writetiffiledibpagereplace(LPCSTR fileName, Int16 compression, Int16 bitCount, Int16 page,
                                                    HGLOBAL hDIB, Int32 userValue, TifProgress progress,
                                                    Int16 /*reserved*/) {
    return withEngine([&](TTIF& e) {
        return e.WriteDIBPageReplace(fileName, compression, bitCount, page, hDIB, userValue, progress);
    });
}

// On success the worker stores the image's address and length in the caller's variables, and the
// address may differ from the one passed in, so the caller has to read both again. On failure they
// keep their values and the caller still has its earlier image.
TIFF_EXPORT Int32 WINAPI writetiffilestream(LPVOID* ppImage, Int32* pImageLength, Int16 compression,
                                            Int16 bitCount, Int16 append, HBITMAP hBitmap, HPALETTE hPalette,
                                            Int32 userValue, TifProgress progress, Int16 errorMode) {
    return withEngine([&](TTIF& e) {
        return e.WriteDDBStream(imagePointer(ppImage), pImageLength, compression, bitCount, append, hBitmap,
                                hPalette, userValue, progress, errorMode);
    });
}

TIFF_EXPORT Int32 WINAPI writetiffilepagestream(LPVOID* ppImage, Int32* pImageLength, Int16 compression,
                                                Int16 bitCount, Int16 page, HBITMAP hBitmap, HPALETTE hPalette,
                                                Int32 userValue, TifProgress progress, Int16 errorMode) {
    return withEngine([&](TTIF& e) {
        return e.WriteDDBPageStream(imagePointer(ppImage), pImageLength, compression, bitCount, page, hBitmap,
                                    hPalette, userValue, progress, errorMode);
    });
}

TIFF_EXPORT Int32 WINAPI writetiffilepagereplacestream(LPVOID* ppImage, Int32* pImageLength, Int16 compression,
                                                       Int16 bitCount, Int16 page, HBITMAP hBitmap,
                                                       HPALETTE hPalette, Int32 userValue, TifProgress progress,
                                                       Int16 errorMode) {
    return withEngine([&](TTIF& e) {
        return e.WriteDDBPageReplaceStream(imagePointer(ppImage), pImageLength, compression, bitCount, page,
                                           hBitmap, hPalette, userValue, progress, errorMode);
    });
}

// Here the source is a global handle while the target is a pointer to a locked block. The two are
// not interchangeable, although both refer to global memory.
TIFF_EXPORT Int32 WINAPI writetiffiledibstream(LPVOID* ppImage, Int32* pImageLength, Int16 compression,
                                               Int16 bitCount, Int16 append, HGLOBAL hDIB, Int32 userValue,
                                               TifProgress progress, Int16 /*reserved*/) {
    return withEngine([&](TTIF& e) {
        return e.WriteDIBStream(imagePointer(ppImage), pImageLength, compression, bitCount, append, hDIB,
                                userValue, progress);
    });
}

TIFF_EXPORT Int32 WINAPI writetiffiledibpagestream(LPVOID* ppImage, Int32* pImageLength, Int16 compression,
                                                   Int16 bitCount, Int16 page, HGLOBAL hDIB, Int32 userValue,
                                                   TifProgress progress, Int16 /*reserved*/) {
    return withEngine([&](TTIF& e) {
        return e.WriteDIBPageStream(imagePointer(ppImage), pImageLength, compression, bitCount, page, hDIB,
                                    userValue, progress);
    });
}

// From compression on, the parameters follow the order of writetiffiledibpagereplace; the image
// pointer and length replace the file name. Keep the two forms in step when either changes.
TIFF_EXPORT Int32 WINAPI writetiffiledibpagereplacestream(LPVOID* ppImage, Int32* pImageLength, Int16 compression,
                                                          Int16 bitCount, Int16 page, HGLOBAL hDIB,
                                                          Int32 userValue, TifProgress progress,
                                                          Int16 /*reserved*/) {
    return withEngine([&](TTIF& e) {
        return e.WriteDIBPageReplaceStream(imagePointer(ppImage), pImageLength, compression, bitCount, page,
                                           hDIB, userValue, progress);
    });
}
