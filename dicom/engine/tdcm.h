// The per-call engine object of QXDCM32's DICOM functions: every export
// builds one TDCM, runs one of its operations and destroys it. It holds the
// objects of one read or one write, the DIB helpers and the operations on a
// handle (handle.h).
#ifndef DICOM_ENGINE_TDCM_H
#define DICOM_ENGINE_TDCM_H

#include <cstddef>
#include <string>

#include "dicom/engine/dibhelpers.h"
#include "dicom/engine/handle.h"
#include "platform/qxbase.h"
#include "platform/win32.h"

class DicomInputOptions;
class DicomInputOpenerFromOptions;
class DicomInputStream;
class ManagedAttributeList;
struct KeptRead;
class TextOutputStream;
class DicomOutputOptions;
class DicomOutputOpenerFromOptions;
class DicomOutputStream;

// Page number that appends a frame at the end of the list.
constexpr Int16 kAppendPage = 32761;

// A new, empty sibling of target (target plus ".qx" and three digits),
// created exclusively; its name, or an empty text (handle.cpp).
std::string createSibling(const char* target);
// Puts temp in the place of target, replacing it in one step; its hold goes.
bool replaceFileWith(const char* temp, const char* target);
// Removes a sibling that createSibling made, while it is held.
void discardSibling(const char* name);

class TDCM {
public:
    TDCM() = default;
    ~TDCM();
    TDCM(const TDCM&) = delete;
    TDCM& operator=(const TDCM&) = delete;

    // ---- the objects of the current read or write -------------------------
    DicomInputOptions* m_dicom_input_options = nullptr;
    DicomInputOpenerFromOptions* m_input_opener = nullptr;
    DicomInputStream* m_din = nullptr;
    ManagedAttributeList* m_list = nullptr;
    TextOutputStream* m_log = nullptr;
    DicomOutputOptions* m_dicom_output_options = nullptr;
    DicomOutputOpenerFromOptions* m_output_opener = nullptr;
    DicomOutputStream* m_dout = nullptr;
    // A save over an existing file goes to this sibling first and replaces
    // the file only once it is written (heap strings, or null).
    char* m_pendingTemp = nullptr;
    char* m_pendingTarget = nullptr;

    // The handle's kept read that m_din and m_list belong to (the handle
    // owns it), and the kept read this call made or took: taken again in the
    // same call without the trust of its stamps.
    KeptRead* m_kept = nullptr;
    const KeptRead* m_keptThisCall = nullptr;

    // Deletes the objects above in their order (a kept read's stay with its
    // handle, its file closed); 1.
    Int16 CloseDicom();
    // Makes the handle's kept read the current one where it may stand for a
    // new read with these options, and writes its trace again.
    bool takeKeptRead(_TypeDicomContext* c, const std::string& options);

    // ---- handles (handle.cpp) ------------------------------------------------
    HGLOBAL HandleCreate();
    HGLOBAL HandleCreate(const char* szFileName);
    HGLOBAL HandleFromFile(const char* szFileName);
    HGLOBAL HandleFromStream(const void* lpvStream, Int32 lSize);
    Int16 HandleCommit(HGLOBAL hDicom, const char* szFileName);
    Int16 HandleDestroy(HGLOBAL hDicom);
    // Destroys a handle whose making threw, its work file too.
    void discardUnmade(HGLOBAL h);
    HGLOBAL HandleRead(const char* szFileName, const void* lpvStream, Int32 lSize);
    // HandleDestroy's commit of a write handle to its own target: 1 done or
    // nothing to do, -1 failed with its message, 0 failed with the frames
    // saved in the work file only; may throw, when memory runs out.
    Int16 destroyCommit(HGLOBAL hDicom, _TypeDicomContext* c);
    // The work file's content in the caller's movable block (a new one when
    // *lpvStream is null): the locked pointer and the length come back.
    Int16 HandleReturnStream(HGLOBAL hDicom, void** lpvStream, Int32* lSize);
    Int16 HandleSet(HGLOBAL hDicom, Int32 v_object, DcmProgressProc pf_progress, DcmDibProc pf_dib,
                    DcmDdbProc pf_ddb);
    Int16 HandleSetWindowValues(HGLOBAL hDicom, Int16 WLV, Int16 WWV);
    Int16 SetOutputScaling(HGLOBAL hDicom, Int16 iScaling, Int16 X, Int16 Y);
    Int16 SetStorageScaling(HGLOBAL hDicom, Int16 iScaling, Int16 X, Int16 Y);
    Int16 HandleSetValue(HGLOBAL hDicom, Int16 iGroup, Int16 iElement, Int32 lVal);
    Int16 HandleSetValue(HGLOBAL hDicom, Int16 iGroup, Int16 iElement, const char* szVal);
    Int16 HandleReturnValue(HGLOBAL hDicom, Int16 iGroup, Int16 iElement, Int16 iMaxBuf, char* szBuffer,
                            Int32* plBuffer, DcmValueProc pf_cb);
    Int16 HandleReturnInfo(HGLOBAL hDicom, char* photoint, Int16* width, Int16* height, Int16* bitspixel,
                           Int16* planes, Int16* numcolors, Int16* numframes, Int16 errormode);
    static Int16 ReturnTagName(Int16 iGroup, Int16 iElement, Int16 Item, Int16 iMaxBuf, char* szBuffer);
    // A new, empty work file in the temporary folder, its owner's alone,
    // created exclusively under the first free name and held by *hold for as
    // long as it is in use (workhold.h); its name as a new heap string, or
    // null.
    static char* getworkfile(HANDLE* hold);
    // Copies the file into a sibling of szoutfile (createSibling), which
    // replaces szoutfile only when every byte arrived, and goes otherwise.
    static bool filecopy(const char* szinfile, const char* szoutfile);
    static Int16 FileExists(const char* lpszFileName);

    // ---- reading (readengine.cpp) ----------------------------------------------
    bool OpenDicom_Read(HGLOBAL hDicom);
    // The colour table of a read: entries in DIB order (blue, green, red, 0),
    // each level the high byte of its 16-bit value, at least 256 of them, those
    // past nColours black; a new array, released with the array delete.
    static RGBQUAD* MakeWindowsPalette(Int16 nColours, const Uint16* pr, const Uint16* pg, const Uint16* pb);
    // series: a series read, whose JPEG frames are all decoded, so that a
    // broken one fails it, whichever frame is handed over.
    Int16 dicomfile_in(Int16 iReturnImage, Int16 iFrameNumber, HGLOBAL hDicom, Int32 v_object, HGLOBAL* lphDIB,
                       Uint32* hddb, Uint32* hpal, DcmProgressProc pf_progress, DcmDibProc pf_dib,
                       DcmDdbProc pf_ddb, Int16 iReturnOptions, bool series = false);
    Int16 readfiledib(HGLOBAL hDicom, Int16 resolution, Int16 dither, Int16 page, HGLOBAL* lphDIB, Int32 v_object,
                      DcmProgressProc pf, Int16 errormode);
    Int16 readfile(HGLOBAL hDicom, Int16 resolution, Int16 dither, Int16 page, Uint32* hddb, Uint32* hpal,
                   Int32 v_object, DcmProgressProc pf, Int16 errormode);
    Int16 readfiledib(const char* filename, Int16 resolution, Int16 dither, Int16 page, HGLOBAL* lphDIB,
                      Int32 v_object, DcmProgressProc pf, Int16 errormode);
    Int16 readimageseries(HGLOBAL hDicom, Int16 resolution, Int16 dither, Int32 v_object, DcmDdbProc pf0,
                          DcmDibProc pf1, Int16 errormode);
    Int16 readfileseries(const char* filename, Int16 resolution, Int16 dither, Int32 v_object, DcmDdbProc pf0,
                         DcmDibProc pf1, Int16 errormode);
    Int16 readfilestream(const void* lpvStream, Int32 lSize, Int16 resolution, Int16 dither, Int16 page,
                         Uint32* hddb, Uint32* hpal, Int32 v_object, DcmProgressProc pf, Int16 errormode);
    Int16 readfiledibstream(const void* lpvStream, Int32 lSize, Int16 resolution, Int16 dither, Int16 page,
                            HGLOBAL* lphDIB, Int32 v_object, DcmProgressProc pf, Int16 errormode);
    Int16 HandleLoadFrames(HGLOBAL hDicom);
    // HandleLoadFrames, the frames loaded marked with their frame numbers
    // and checksums, so that a save can tell them unchanged (framelist.cpp).
    Int16 LoadFramesMarked(HGLOBAL hDicom);
    // A checksum of a frame's bytes.
    static Uint32 FrameSum(HGLOBAL hDIB);
    // hDIB itself when the scaling keeps its size, else ScaleDIB's new DIB.
    HGLOBAL scaledOrSame(Int16 iScaling, Int16 X, Int16 Y, HGLOBAL hDIB);

    // ---- frames (framelist.cpp) --------------------------------------------------
    Int16 AddDIB_To_List(DibListType** pList, HGLOBAL hDIB, Int16 iPosition);
    static Int16 DeleteDIB_From_List(DibListType** pList, Int16 iPosition);
    static Int16 FreeDIB_List(DibListType** pList);
    static HGLOBAL ReadDIB_From_List(DibListType* pList, Int16 iPosition);
    static Int16 CountDIB_List(DibListType* pList);
    // The frames as a save writes them (writeengine.cpp): rows top first, one
    // 8-bit sample per pixel for frames of 8 bits or less (their indices), three
    // (R, G, B; B, G, R with bgr) for deeper ones. The number of frames, -1 for an
    // empty list; *lBufferSize the buffer's size; unless bCountOnly, *pFramesBuffer
    // the new buffer (array delete), null when it cannot be made.
    static Int16 DIBList_To_Frames(DibListType* pList, char** pFramesBuffer, Int32* lBufferSize, Int16 bCountOnly,
                                   bool bgr = false);
    Int16 HandleWriteDIB(HGLOBAL hDicom, HGLOBAL hDIB, Int16 iPosition);
    // Puts the DIB in the place of frame iPosition: the old frame goes only
    // once the new one is in the list; a refused DIB leaves the list as it
    // was. A position without a frame appends.
    Int16 HandleReplaceDIB(HGLOBAL hDicom, HGLOBAL hDIB, Int16 iPosition);
    Int16 HandleReplaceDDB(HGLOBAL hDicom, Uint32 hDDB, Uint32 hPAL, Int16 iPosition);
    // The DIB of a host's DDB handed to put (HandleWriteDIB, HandleReplaceDIB).
    Int16 ddbAsDib(HGLOBAL hDicom, Uint32 hDDB, Uint32 hPAL, Int16 iPosition,
                   Int16 (TDCM::*put)(HGLOBAL, HGLOBAL, Int16));
    Int16 HandleWriteDDB(HGLOBAL hDicom, Uint32 hDDB, Uint32 hPAL, Int16 iPosition);
    HGLOBAL HandleReadDIB(HGLOBAL hDicom, Int16 iFrame, Int16 iResolution);
    Int16 HandleReadDDB(HGLOBAL hDicom, Int16 iFrame, Int16 iResolution, Uint32* hddb, Uint32* hpal);

    // ---- saving (writeengine.cpp) --------------------------------------------------
    // 1 open, -1 not, 0 when the handle cannot be locked.
    Int16 OpenDicom_Write(HGLOBAL hDicom);
    Int16 WriteFramesBuffer(HGLOBAL hDicom);
    // The image attributes that a save writes for the frames of the list (no
    // pixel data); a new list, or null for an empty list.
    static ManagedAttributeList* FrameDescription(DibListType* pList);
    int HandleWriteDIBList(HGLOBAL hDicom) { return WriteFramesBuffer(hDicom); }
    // OpenDicom_Write, HandleWriteDIBList and CloseDicom; -1 when the output
    // cannot be opened.
    Int16 SaveFrames(HGLOBAL hDicom);
    Int16 writefile_handle(HGLOBAL hDicom, Int16 iPage, Int16 resolution, Uint32 hddb, Uint32 hpal,
                           Int32 v_object, DcmProgressProc pf, Int16 errormode);
    Int16 writefileseries_handle(HGLOBAL hDicom, Int16 resolution, Uint32 hDDB, Uint32 hPal, Int32 v_object,
                                 DcmProgressProc pf, Int16 iPosition, Int16 errormode);
    Int16 writefiledibseries_handle(HGLOBAL hDicom, Int16 resolution, HGLOBAL hdib, Int32 v_object,
                                    DcmProgressProc pf, Int16 iPosition, Int16 errormode);
    Int16 writefile(const char* filename, Int16 resolution, Uint32 hddb, Uint32 hpal, Int32 v_object,
                    DcmProgressProc pf, Int16 errormode);
    Int16 writefiledib(const char* filename, Int16 resolution, HGLOBAL hdib, Int32 v_object, DcmProgressProc pf,
                       Int16 errormode);
    Int16 writefilestream(void** lpvStream, Int32* lSize, Int16 resolution, Uint32 hddb, Uint32 hpal,
                          Int32 v_object, DcmProgressProc pf, Int16 errormode);
    Int16 writefiledibstream(void** lpvStream, Int32* lSize, Int16 resolution, HGLOBAL hdib, Int32 v_object,
                             DcmProgressProc pf, Int16 errormode);

    // ---- DIB and DDB helpers (dibhelpers.cpp) -------------------------------------

    // Starting scale of DibtoDdb in percent.
    Int16 m_ddbScale = 100;
    // Bits Allocated, Bits Stored and High Bit of the dataset read; only
    // convert16to24 uses them.
    Int16 m_Bits_Allocated = 0;
    Int16 m_Bits_Stored = 0;
    Int16 m_High_Bit = 0;

    // One frame of top-down rows (at the stride of iColumns pixels of the
    // frame's bits) as a bottom-up DIB with pPalette's entries (or none);
    // dataBytes is the size of dibdata. Converted to `resolution` bits when
    // that differs and dither is not 0. Null for a depth other than 1, 4, 8,
    // 16 or 24 bits, missing or short data, or no memory.
    HGLOBAL Make_A_DIB2(const DicomFrameShape& shape, const void* dibdata, size_t dataBytes,
                        const RGBQUAD* pPalette, Int16 resolution, Int16 dither, Int16 errormode);

    // hDIB at DstBitsPixel bits (lFlags 8: grey) as a new DIB; null when the
    // depth is already that or nothing could be made.
    HGLOBAL CVTDIB(HGLOBAL hDIB, Int16 DstBitsPixel, DWORD lFlags);

    // A 16-bit DIB as 24 bits, its fields laid out by the dataset's bits.
    HGLOBAL convert16to24(HGLOBAL hDIB) const;

    // A 24-bit DIB as an 8-bit grey DIB.
    static HGLOBAL create24bitGrayDIB(HGLOBAL hDIB);

    // hDIB resized by mode iScaling (see ComputeNewRectDimensions), nearest
    // pixel; null when the new size is below 1 pixel or cannot be had.
    static HGLOBAL ScaleDIB(Int16 iScaling, Int16 X, Int16 Y, HGLOBAL hDIB);

    // The new size of an OldX x OldY picture: 1 exact, 2 longer side to
    // ApplyX, 3 each axis by its percentage, 4 both by ApplyX percent, other
    // modes unchanged. Results beyond 16 bits are held at the 16-bit limits.
    static Int16 ComputeNewRectDimensions(Int16 OldX, Int16 OldY, Int16 iOption, Int16 ApplyX, Int16 ApplyY,
                                          Int16* NewX, Int16* NewY);

    // The locked DIB at indib as a DDB (and a palette for a colour table),
    // shrunk to keep within kDdbBudgetBytes: 1 with the bitmap, -1 without
    // (hddb and hpal then 0).
    Int16 DibtoDdb(const BITMAPINFOHEADER* indib, DWORD* hddb, DWORD* hpal);

    // A host's DDB as a DIB of the DDB's depth (a 1-bit one as grey).
    HGLOBAL CDIB(DWORD hDDB, DWORD hPAL);

    // Copies uBytes from hpSrc to hpDst, first byte to last.
    static void SpecialMemCopy(void* hpDst, const void* hpSrc, DWORD uBytes);
    static void SpecialMemFill(void* hpDst, DWORD uBytes, BYTE cValue);
    // iRunLength ones from bit iBitPos upwards, kept to 16 bits; 0 for a run
    // over 16 or below 0 and for a position outside 0..15.
    static Uint16 CreateBitMask(Int16 iBitPos, Int16 iRunLength);
};

// The handle that a whole-file or memory call makes for itself, destroyed
// when the call leaves, also when memory ran out on the way: after the
// objects of the call's read or write, which refer to it.
class CallHandle {
    TDCM& engine_;
    HGLOBAL h_;

public:
    CallHandle(TDCM& engine, HGLOBAL h) : engine_(engine), h_(h) {}
    ~CallHandle() {
        try {
            engine_.CloseDicom();
            engine_.HandleDestroy(h_);
        } catch (...) {
        }
    }
    CallHandle(const CallHandle&) = delete;
    CallHandle& operator=(const CallHandle&) = delete;
};

#endif  // DICOM_ENGINE_TDCM_H
