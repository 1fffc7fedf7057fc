// QXDCM32's DICOM functions: each builds one engine object, runs its
// operation and destroys it. Ordinals are in QXDCM32.def.
#include "platform/exportguard.h"
#include "dicom/engine/tdcm.h"

// C linkage keeps the exported names free of C++ decoration. It also rules out overloading, which
// is why one overloaded engine method appears below under several names.
#define DCM_EXPORT extern "C" QX_EXPORT

// ---- handles ----------------------------------------------------------------------

DCM_EXPORT HGLOBAL WINAPI handlecreate_file(const char* szFileName) {
    // The engine object is a temporary that is gone when the call returns, so whatever must last
    // between calls has to live in the handle. The 0 given to guarded is the null handle.
    return guarded<HGLOBAL>(HGLOBAL(0), [&]() -> HGLOBAL { return TDCM().HandleCreate(szFileName); });
}

DCM_EXPORT HGLOBAL WINAPI handlecreate_stream() {
    // The overload without a file name.
    return guarded<HGLOBAL>(HGLOBAL(0), [&]() -> HGLOBAL { return TDCM().HandleCreate(); });
}

DCM_EXPORT HGLOBAL WINAPI handlefromfile(const char* szFileName) {
    return guarded<HGLOBAL>(HGLOBAL(0), [&]() -> HGLOBAL { return TDCM().HandleFromFile(szFileName); });
}

DCM_EXPORT HGLOBAL WINAPI handlefromstream(void* lpvStream, Int32 lSize) {
    // Size and address are passed on as they came; the size is signed, so a negative one reaches
    // the engine unchanged.
    return guarded<HGLOBAL>(HGLOBAL(0), [&]() -> HGLOBAL { return TDCM().HandleFromStream(lpvStream, lSize); });
}

DCM_EXPORT Int16 WINAPI handlecommit_file(HGLOBAL hDicom, const char* szFileName) {
    // Calls that return a number give -1 to guarded, the same value the frame methods return for
    // failure.
    return guarded<Int16>(Int16(-1), [&]() -> Int16 { return TDCM().HandleCommit(hDicom, szFileName); });
}

DCM_EXPORT Int16 WINAPI handledestroy(HGLOBAL hDicom) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 { return TDCM().HandleDestroy(hDicom); });
}

DCM_EXPORT Int16 WINAPI handlereturn_stream(HGLOBAL hDicom, void** lpvStream, Int32* lSize) {
    // Both results go back through the caller's pointers, and the return value carries only the
    // status.
    return guarded<Int16>(Int16(-1), [&]() -> Int16 { return TDCM().HandleReturnStream(hDicom, lpvStream, lSize); });
}

DCM_EXPORT Int16 WINAPI handleset(HGLOBAL hDicom, Int32 v_object, DcmProgressProc pf_progress, DcmDibProc pf_dib,
                                  DcmDdbProc pf_ddb) {
    // One call passes all three callbacks together; none of them can be set alone through this
    // function.
    return guarded<Int16>(Int16(-1),
                          [&]() -> Int16 { return TDCM().HandleSet(hDicom, v_object, pf_progress, pf_dib, pf_ddb); });
}

DCM_EXPORT Int16 WINAPI handlesetwindowvalues(HGLOBAL hDicom, Int16 WLV, Int16 WWV) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 { return TDCM().HandleSetWindowValues(hDicom, WLV, WWV); });
}

DCM_EXPORT Int16 WINAPI handle_setoutputscaling(HGLOBAL hDicom, Int16 iScaling, Int16 X, Int16 Y) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 { return TDCM().SetOutputScaling(hDicom, iScaling, X, Y); });
}

DCM_EXPORT Int16 WINAPI handle_setstoragescaling(HGLOBAL hDicom, Int16 iScaling, Int16 X, Int16 Y) {
    // HandleWriteDIB reads the storage scaling held in the handle at the moment a frame is added,
    // so frames already in the list are not scaled again.
    return guarded<Int16>(Int16(-1), [&]() -> Int16 { return TDCM().SetStorageScaling(hDicom, iScaling, X, Y); });
}

DCM_EXPORT Int16 WINAPI handlesetvaluenumber(HGLOBAL hDicom, Int16 iGroup, Int16 iElement, Int32 iVal) {
    // The type of the last argument selects the overload: a number here, a string in the next
    // function. Group and element are signed 16-bit values, so a group such as 0x8001 arrives as
    // -32767.
    return guarded<Int16>(Int16(-1), [&]() -> Int16 { return TDCM().HandleSetValue(hDicom, iGroup, iElement, iVal); });
}

DCM_EXPORT Int16 WINAPI handlesetvaluestring(HGLOBAL hDicom, Int16 iGroup, Int16 iElement, const char* szVal) {
    // Selects the string overload of the same method.
    return guarded<Int16>(Int16(-1), [&]() -> Int16 { return TDCM().HandleSetValue(hDicom, iGroup, iElement, szVal); });
}

DCM_EXPORT Int16 WINAPI handlereturnvalue(HGLOBAL hDicom, Int16 iGroup, Int16 iElement, Int16 iMaxBuf, char* szBuffer,
                                          Int32* plBuffer, DcmValueProc pf_cb) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        // The text buffer, the number and the callback are all handed over, and the engine decides
        // which of them it uses.
        return TDCM().HandleReturnValue(hDicom, iGroup, iElement, iMaxBuf, szBuffer, plBuffer, pf_cb);
    });
}

DCM_EXPORT Int16 WINAPI handlereturninfo(HGLOBAL hDicom, char* photoint, Int16* width, Int16* height, Int16* bitspixel,
                                         Int16* planes, Int16* numcolors, Int16* numframes, Int16 errormode) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        return TDCM().HandleReturnInfo(hDicom, photoint, width, height, bitspixel, planes, numcolors, numframes,
                                       errormode);
    });
}

DCM_EXPORT Int16 WINAPI returntagname(Int16 iGroup, Int16 iElement, Int16 Item, Int16 iMaxBuf, char* szBuffer) {
    // The method is static, so this call needs neither an engine object nor a handle. The value
    // given to guarded is 0 here, unlike the -1 of its neighbours.
    return guarded<Int16>(Int16(0),
                          [&]() -> Int16 { return TDCM::ReturnTagName(iGroup, iElement, Item, iMaxBuf, szBuffer); });
}

// ---- frames -------------------------------------------------------------------------

DCM_EXPORT Int16 WINAPI handlewritedib(HGLOBAL hDicom, HGLOBAL hDIB, Int16 iPosition) {
    // Position 0 puts the frame in front, and a negative position or one past the end appends it.
    // The depth used is the iWriteRes already in the handle, so one set by an earlier
    // writeframedib still applies. The DIB passed in stays with the caller.
    return guarded<Int16>(Int16(-1), [&]() -> Int16 { return TDCM().HandleWriteDIB(hDicom, hDIB, iPosition); });
}

DCM_EXPORT Int16 WINAPI saveframes(HGLOBAL hDicom) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 { return TDCM().SaveFrames(hDicom); });
}

// The same operation as saveframes, with its Int16 result widened to int.
DCM_EXPORT int WINAPI handlewritediblist(HGLOBAL hDicom) {
    return guarded<int>(-1, [&]() -> int { return TDCM().SaveFrames(hDicom); });
}

DCM_EXPORT HGLOBAL WINAPI handlereaddib(HGLOBAL hDicom, Int16 iFrame, Int16 iResolution) {
    // The handle returned is the one the list holds, not a copy: the caller must not free it, and
    // it dies with its frame. Frames count from 0, and the resolution has no effect.
    return guarded<HGLOBAL>(HGLOBAL(0), [&]() -> HGLOBAL { return TDCM().HandleReadDIB(hDicom, iFrame, iResolution); });
}

DCM_EXPORT Int16 WINAPI handleLoadframes(HGLOBAL hDicom) {
    // Shares its engine call with loadframes, so under either name the loaded frames get their
    // source number and checksum.
    return guarded<Int16>(Int16(-1), [&]() -> Int16 { return TDCM().LoadFramesMarked(hDicom); });
}

DCM_EXPORT Int16 WINAPI loadframes(HGLOBAL hDicom) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 { return TDCM().LoadFramesMarked(hDicom); });
}

// Sets the depth for this frame and then adds it.
DCM_EXPORT Int16 WINAPI writeframedib(HGLOBAL hDicom, Int16 iRes, Int16 iPosition, HGLOBAL hDIB) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        HandleLock c(hDicom);
        // Without a valid handle there is nowhere to put the depth, so nothing is written.
        if (!c) return -1;
        // Must come before the write, which reads it from the handle. A value of 0 means no
        // conversion. It stays in the handle afterwards, even when the write fails.
        c->iWriteRes = iRes;
        return TDCM().HandleWriteDIB(hDicom, hDIB, iPosition);
    });
}

DCM_EXPORT Int16 WINAPI writeframeddb(HGLOBAL hDicom, Int16 iRes, Int16 iPosition, Uint32 hddb, Uint32 hpal) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        HandleLock c(hDicom);
        if (!c) return -1;
        // The bitmap is turned into a DIB first and then takes the same path as writeframedib, so
        // the depth has to be in place here too.
        c->iWriteRes = iRes;
        return TDCM().HandleWriteDDB(hDicom, hddb, hpal, iPosition);
    });
}

DCM_EXPORT Int16 WINAPI readframedib(HGLOBAL hDicom, Int16 iRes, Int16 iPosition, HGLOBAL* lphDIB) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        // Position and resolution change places between this function and the engine method.
        HGLOBAL dib = TDCM().HandleReadDIB(hDicom, iPosition, iRes);
        // Stored on failure as well, so the caller finds 0 there and not an old value.
        if (lphDIB) *lphDIB = dib;
        return dib ? 1 : -1;
    });
}

// Unlike the DIB version, this makes a new bitmap and palette. They belong to the caller, and one
// whose pointer is null is deleted at once.
DCM_EXPORT Int16 WINAPI readframeddb(HGLOBAL hDicom, Int16 iRes, Int16 iPosition, Uint32* hddb, Uint32* hpal) {
    return guarded<Int16>(Int16(-1),
                          [&]() -> Int16 { return TDCM().HandleReadDDB(hDicom, iPosition, iRes, hddb, hpal); });
}

DCM_EXPORT Int16 WINAPI deleteframe(HGLOBAL hDicom, Int16 iPosition) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        HandleLock c(hDicom);
        if (!c) return -1;
        // A position outside the list removes nothing, and the count below then tells the caller
        // that the list is unchanged.
        TDCM::DeleteDIB_From_List(&c->pDibList, iPosition);
        const Int16 left = TDCM::CountDIB_List(c->pDibList);
        // The frames left are the result: deleting one of three returns 2. An emptied list is
        // reported as -1, so 0 is not returned.
        return left ? left : Int16(-1);
    });
}

DCM_EXPORT Int16 WINAPI replaceframedib(HGLOBAL hDicom, Int16 iRes, Int16 iPosition, HGLOBAL hDIB) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        HandleLock c(hDicom);
        if (!c) return -1;
        // The replacement goes through HandleWriteDIB inside the engine, which takes its depth
        // from here. A position outside the list makes this an ordinary write.
        c->iWriteRes = iRes;
        return TDCM().HandleReplaceDIB(hDicom, hDIB, iPosition);
    });
}

DCM_EXPORT Int16 WINAPI replaceframeddb(HGLOBAL hDicom, Int16 iRes, Int16 iPosition, Uint32 hddb, Uint32 hpal) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        HandleLock c(hDicom);
        if (!c) return -1;
        c->iWriteRes = iRes;
        // Converts the bitmap and then follows the same rules as replaceframedib.
        return TDCM().HandleReplaceDDB(hDicom, hddb, hpal, iPosition);
    });
}

DCM_EXPORT Int16 WINAPI writefile_handle(HGLOBAL hDicom, Int16 resolution, Uint32 hddb, Uint32 hpal, Int32 v_object,
                                         DcmProgressProc pf, Int16 errormode) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        // The position is fixed to kAppendPage; the series functions below let the caller choose
        // it.
        return TDCM().writefile_handle(hDicom, kAppendPage, resolution, hddb, hpal, v_object, pf, errormode);
    });
}

DCM_EXPORT Int16 WINAPI writefileseries_handle(HGLOBAL hDicom, Int16 resolution, Uint32 hDDB, Uint32 hPal,
                                               Int32 v_object, DcmProgressProc pf, Int16 iPosition, Int16 errormode) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        // Takes a bitmap and palette, where the next function takes a DIB.
        return TDCM().writefileseries_handle(hDicom, resolution, hDDB, hPal, v_object, pf, iPosition, errormode);
    });
}

DCM_EXPORT Int16 WINAPI writefiledibseries_handle(HGLOBAL hDicom, Int16 resolution, HGLOBAL hdib, Int32 v_object,
                                                  DcmProgressProc pf, Int16 iPosition, Int16 errormode) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        return TDCM().writefiledibseries_handle(hDicom, resolution, hdib, v_object, pf, iPosition, errormode);
    });
}

// ---- whole files and memory ----------------------------------------------------------------

DCM_EXPORT Int16 WINAPI readfile(HGLOBAL hDicom, Int16 resolution, Int16 dither, Int16 page, Uint32* hddb, Uint32* hpal,
                                 Int32 v_object, DcmProgressProc pf, Int16 errormode) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        // In spite of its name this takes a handle, not a file name, and makes the same call as
        // readfile_handle.
        return TDCM().readfile(hDicom, resolution, dither, page, hddb, hpal, v_object, pf, errormode);
    });
}

DCM_EXPORT Int16 WINAPI readfile_handle(HGLOBAL hDicom, Int16 resolution, Int16 dither, Int16 page, Uint32* hddb,
                                        Uint32* hpal, Int32 v_object, DcmProgressProc pf, Int16 errormode) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        return TDCM().readfile(hDicom, resolution, dither, page, hddb, hpal, v_object, pf, errormode);
    });
}

DCM_EXPORT Int16 WINAPI readfiledib(const char* filename, Int16 resolution, Int16 dither, Int16 page, HGLOBAL* lphDIB,
                                    Int32 v_object, DcmProgressProc pf, Int16 errormode) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        // The first argument selects the overload: a file name here, a handle in the next
        // function.
        return TDCM().readfiledib(filename, resolution, dither, page, lphDIB, v_object, pf, errormode);
    });
}

DCM_EXPORT Int16 WINAPI readfiledib_handle(HGLOBAL hDicom, Int16 resolution, Int16 dither, Int16 page, HGLOBAL* lphDIB,
                                           Int32 v_object, DcmProgressProc pf, Int16 errormode) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        return TDCM().readfiledib(hDicom, resolution, dither, page, lphDIB, v_object, pf, errormode);
    });
}

DCM_EXPORT Int16 WINAPI readfileseries(const char* filename, Int16 resolution, Int16 dither, Int32 v_object,
                                       DcmDdbProc pf, Int16 errormode) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        // The engine method takes both a DDB and a DIB callback. This function fills the first and
        // leaves the second null, so images are asked for as bitmaps.
        return TDCM().readfileseries(filename, resolution, dither, v_object, pf, nullptr, errormode);
    });
}

DCM_EXPORT Int16 WINAPI readfiledibseries(const char* filename, Int16 resolution, Int16 dither, Int32 v_object,
                                          DcmDibProc pf, Int16 errormode) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        // The reverse of readfileseries: the DDB callback is null and the DIB callback is set.
        return TDCM().readfileseries(filename, resolution, dither, v_object, nullptr, pf, errormode);
    });
}

DCM_EXPORT Int16 WINAPI readfileseries_handle(HGLOBAL hDicom, Int16 resolution, Int16 dither, Int32 v_object,
                                              DcmDdbProc pf, Int16 errormode) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        // An open handle goes to readimageseries instead, with the callbacks in the same order,
        // DDB before DIB.
        return TDCM().readimageseries(hDicom, resolution, dither, v_object, pf, nullptr, errormode);
    });
}

DCM_EXPORT Int16 WINAPI readfiledibseries_handle(HGLOBAL hDicom, Int16 resolution, Int16 dither, Int32 v_object,
                                                 DcmDibProc pf, Int16 errormode) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        // Null for the DDB callback, as in readfiledibseries.
        return TDCM().readimageseries(hDicom, resolution, dither, v_object, nullptr, pf, errormode);
    });
}

DCM_EXPORT Int16 WINAPI readfilestream(void* lpvStream, Int32 lSize, Int16 resolution, Int16 dither, Int16 page,
                                       Uint32* hddb, Uint32* hpal, Int32 v_object, DcmProgressProc pf,
                                       Int16 errormode) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        // Address and size take the place of the file name, and the other arguments are those of
        // readfile.
        return TDCM().readfilestream(lpvStream, lSize, resolution, dither, page, hddb, hpal, v_object, pf, errormode);
    });
}

DCM_EXPORT Int16 WINAPI readfiledibstream(void* lpvStream, Int32 lSize, Int16 resolution, Int16 dither, Int16 page,
                                          HGLOBAL* lphDIB, Int32 v_object, DcmProgressProc pf, Int16 errormode) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        // Returns one DIB through lphDIB instead of a bitmap and palette.
        return TDCM().readfiledibstream(lpvStream, lSize, resolution, dither, page, lphDIB, v_object, pf, errormode);
    });
}

DCM_EXPORT Int16 WINAPI writefile(const char* filename, Int16 resolution, Uint32 hddb, Uint32 hpal, Int32 v_object,
                                  DcmProgressProc pf, Int16 errormode) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        // No handle is involved, so the settings arrive as arguments.
        return TDCM().writefile(filename, resolution, hddb, hpal, v_object, pf, errormode);
    });
}

DCM_EXPORT Int16 WINAPI writefiledib(const char* filename, Int16 resolution, HGLOBAL hdib, Int32 v_object,
                                     DcmProgressProc pf, Int16 errormode) {
    return guarded<Int16>(
        Int16(-1), [&]() -> Int16 { return TDCM().writefiledib(filename, resolution, hdib, v_object, pf, errormode); });
}

DCM_EXPORT Int16 WINAPI writefilestream(void** lpvStream, Int32* lSize, Int16 resolution, Uint32 hddb, Uint32 hpal,
                                        Int32 v_object, DcmProgressProc pf, Int16 errormode) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        // Here the address and size are pointers, because the engine returns the block through
        // them, whereas the reading functions take them by value.
        return TDCM().writefilestream(lpvStream, lSize, resolution, hddb, hpal, v_object, pf, errormode);
    });
}

DCM_EXPORT Int16 WINAPI writefiledibstream(void** lpvStream, Int32* lSize, Int16 resolution, HGLOBAL hdib,
                                           Int32 v_object, DcmProgressProc pf, Int16 errormode) {
    return guarded<Int16>(Int16(-1), [&]() -> Int16 {
        // The DIB counterpart, with the same two outputs.
        return TDCM().writefiledibstream(lpvStream, lSize, resolution, hdib, v_object, pf, errormode);
    });
}
