// QXTIF32's exports of reading, page information, pages and tags: each call
// builds one engine, runs the worker and returns its result.
#include "tiff/engine.h"
#include "platform/exportguard.h"
#include "tiff/pages.h"

// Gives outside callers plain C functions over the TIFF engine, for reading pages and page
// information and for editing tags and pages. The functions come in pairs: the file form passes a
// file name on, and the stream form works on an image in memory. A call runs inside guarded, which
// turns a throw into kTifFailed, so no C++ exception crosses the export boundary. Nothing is kept
// here between calls, since an engine lives no longer than the call that made it. C linkage rules
// out overloads, so each form needs a name of its own.
#define TIFF_EXPORT extern "C" QX_EXPORT

namespace {

// The block of a memory image attached to the engine for an operation in
// place; false when the pointer belongs to no block.
bool attach(TTIF& engine, const void* pImage, Int32 imageLength) {
    // The engine works on the caller's image only once this has succeeded, so it has to come
    // before the worker. The callers below return kTifFailed on false, and their worker then never
    // runs on an engine that has no image.
    return engine.AttachImage(pImage, imageLength) == kTifOk;
}

}  // namespace

// The last parameter has no name because nothing reads it, but it has to stay. With WINAPI on
// 32-bit x86 the called function removes the arguments from the stack, so a caller that passes ten
// arguments to a function of nine would come back with a wrong stack pointer.
TIFF_EXPORT Int32 WINAPI readtiffile(const char* fileName, Int16 bitCount, Int16 convert, Int16 page,
                                     Int16 scalePercent, HBITMAP* phBitmap, HPALETTE* phPalette, Int32 userValue,
                                     TifProgress progress, Int16 /*reserved*/) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        // Built inside the lambda so that its destructor runs before guarded returns, also when
        // the worker throws: open files are closed before the caller gets its result.
        TTIF engine;
        return engine.ReadDDB(fileName, bitCount, convert, page, scalePercent, phBitmap, phPalette, userValue,
                              progress);
    });
}

TIFF_EXPORT Int32 WINAPI readtiffiledib(const char* fileName, Int16 bitCount, Int16 convert, Int16 page, HGLOBAL* phDIB,
                                        Int32 userValue, TifProgress progress, Int16 /*reserved*/) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        return engine.ReadDIB(fileName, bitCount, convert, page, phDIB, userValue, progress);
    });
}

TIFF_EXPORT Int32 WINAPI getinfo(const char* fileName, Int16 page, Int32* pWidth, Int32* pHeight, Int16* pCompression,
                                 Int32* pColorMap, Int16* pPages, Int16* pBitCount) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        return engine.GetInfo(fileName, page, pWidth, pHeight, pCompression, pColorMap, pPages, pBitCount);
    });
}

// The engine's own memory workers attach the image from pImage and imageLength themselves, so this
// call and the two other reading calls for memory do without attach.
TIFF_EXPORT Int32 WINAPI readtiffilestream(const void* pImage, Int32 imageLength, Int16 bitCount, Int16 convert,
                                           Int16 page, Int16 scalePercent, HBITMAP* phBitmap, HPALETTE* phPalette,
                                           Int32 userValue, TifProgress progress, Int16 /*reserved*/) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        return engine.ReadDDBStream(pImage, imageLength, bitCount, convert, page, scalePercent, phBitmap, phPalette,
                                    userValue, progress);
    });
}

TIFF_EXPORT Int32 WINAPI readtiffiledibstream(const void* pImage, Int32 imageLength, Int16 bitCount, Int16 convert,
                                              Int16 page, HGLOBAL* phDIB, Int32 userValue, TifProgress progress,
                                              Int16 /*reserved*/) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        return engine.ReadDIBStream(pImage, imageLength, bitCount, convert, page, phDIB, userValue, progress);
    });
}

TIFF_EXPORT Int32 WINAPI getinfostream(const void* pImage, Int32 imageLength, Int16 page, Int32* pWidth, Int32* pHeight,
                                       Int16* pCompression, Int32* pColorMap, Int16* pPages, Int16* pBitCount) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        return engine.GetInfoStream(pImage, imageLength, page, pWidth, pHeight, pCompression, pColorMap, pPages,
                                    pBitCount);
    });
}

TIFF_EXPORT Int32 WINAPI returntags(const char* fileName, Int16 page, Int32 userValue, TifTagProc tagProc) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        return TifEnumTags(engine, fileName, page, userValue, tagProc);
    });
}

TIFF_EXPORT Int32 WINAPI returntagsstream(const void* pImage, Int32 imageLength, Int16 page, Int32 userValue,
                                          TifTagProc tagProc) {
    // The stated return type is needed with two return statements: both kTifFailed and the
    // worker's result become Int32, where a deduced type would demand that they agree exactly.
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        if (!attach(engine, pImage, imageLength)) return kTifFailed;
        // kPageImageName fills the place of the file name, so one worker serves files and memory
        // images alike. The image itself comes from the attach above.
        return TifEnumTags(engine, kPageImageName, page, userValue, tagProc);
    });
}

TIFF_EXPORT Int32 WINAPI readtag(const char* fileName, Int16 page, Int16 tag, Int16* pCount, Int32* pValue,
                                 BYTE** ppData) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        // TIFF tag numbers are unsigned 16-bit values, but the parameter is signed, so tags from
        // 32768 up arrive as negative numbers. The cast restores them: tag 33432 comes in as
        // -32104 and goes on as 33432. The other tag calls need it for the same reason.
        return TifReadTag(engine, fileName, page, Uint16(tag), pCount, pValue, ppData);
    });
}

TIFF_EXPORT Int32 WINAPI readtagstream(const void* pImage, Int32 imageLength, Int16 page, Int16 tag, Int16* pCount,
                                       Int32* pValue, BYTE** ppData) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        if (!attach(engine, pImage, imageLength)) return kTifFailed;
        return TifReadTag(engine, kPageImageName, page, Uint16(tag), pCount, pValue, ppData);
    });
}

TIFF_EXPORT Int32 WINAPI writetag(const char* fileName, Int16 page, Int16 tag, Int32 value) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        return TifWriteTag(engine, fileName, page, Uint16(tag), value);
    });
}

TIFF_EXPORT Int32 WINAPI writetagstring(const char* fileName, Int16 page, Int16 tag, const char* text) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        return TifWriteTagString(engine, fileName, page, Uint16(tag), text);
    });
}

// The image pointer and the length come by value, as in the other editing calls for memory except
// packtiffstream. The call therefore has no parameter through which it could report a moved block
// or a new length; only the status goes back.
TIFF_EXPORT Int32 WINAPI writetagstringstream(const void* pImage, Int32 imageLength, Int16 page, Int16 tag,
                                              const char* text) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        if (!attach(engine, pImage, imageLength)) return kTifFailed;
        return TifWriteTagString(engine, kPageImageName, page, Uint16(tag), text);
    });
}

TIFF_EXPORT Int32 WINAPI writetagstream(const void* pImage, Int32 imageLength, Int16 page, Int16 tag, Int32 value) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        if (!attach(engine, pImage, imageLength)) return kTifFailed;
        return TifWriteTag(engine, kPageImageName, page, Uint16(tag), value);
    });
}

// The page numbers go on exactly as given. Judging their range is left to the worker, whose status
// is the caller's only answer.
TIFF_EXPORT Int32 WINAPI swappages(const char* fileName, Int16 page1, Int16 page2) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        return TifSwapPages(engine, fileName, page1, page2);
    });
}

TIFF_EXPORT Int32 WINAPI swappagesstream(const void* pImage, Int32 imageLength, Int16 page1, Int16 page2) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        if (!attach(engine, pImage, imageLength)) return kTifFailed;
        return TifSwapPages(engine, kPageImageName, page1, page2);
    });
}

// The target page comes before the source page, in the worker as well. Both are Int16, so the
// compiler accepts them exchanged: in movepage(name, 2, 5) toPage is 2 and fromPage is 5.
TIFF_EXPORT Int32 WINAPI movepage(const char* fileName, Int16 toPage, Int16 fromPage) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        return TifMovePage(engine, fileName, toPage, fromPage);
    });
}

TIFF_EXPORT Int32 WINAPI movepagestream(const void* pImage, Int32 imageLength, Int16 toPage, Int16 fromPage) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        if (!attach(engine, pImage, imageLength)) return kTifFailed;
        return TifMovePage(engine, kPageImageName, toPage, fromPage);
    });
}

TIFF_EXPORT Int32 WINAPI deletepage(const char* fileName, Int16 page) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        return TifDeletePage(engine, fileName, page);
    });
}

TIFF_EXPORT Int32 WINAPI deletepagestream(const void* pImage, Int32 imageLength, Int16 page) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        TTIF engine;
        if (!attach(engine, pImage, imageLength)) return kTifFailed;
        return TifDeletePage(engine, kPageImageName, page);
    });
}

// Both the image pointer and its length come by address, which lets the packer store another block
// and another length in the caller's variables. The guard is needed although no engine is made
// here, since the packer may still throw.
TIFF_EXPORT Int32 WINAPI packtiffstream(void** ppImage, Int32* pImageLength, Int32 userValue, TifProgress progress) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        // The packer builds the engines it needs itself.
        return TifPackStream(ppImage, pImageLength, userValue, progress);
    });
}

TIFF_EXPORT Int32 WINAPI packtiff(const char* fileName, Int32 userValue, TifProgress progress) {
    return guarded<Int32>(Int32(kTifFailed), [&]() -> Int32 {
        // Unlike the stream form, the file form hands the packer an engine of its own making,
        // which must outlive the TifPack call.
        TTIF engine;
        return TifPack(engine, fileName, userValue, progress);
    });
}
