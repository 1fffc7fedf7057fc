/* QXDCM32, the DICOM imaging library: DICOM files and DICOM data in memory
   read into packed DIBs or DDBs, frames written as DICOM files through a
   handle, attribute values and dictionary names, and the bitmap toolkit.
   Usable from C and C++; link libQXDCM32 and libqxwin.

   Results: 1 (or a count) for success, -1 or another negative value for
   failure; functions that make a handle or a DIB give it, or 0. A DIB is a
   movable global block (GlobalAlloc) holding a packed DIB; whoever receives
   a new one frees it with GlobalFree, except the frames that handlereaddib
   and readframedib give, which stay the handle's. A DDB is a bitmap handle
   and its palette handle. The errormode arguments have no effect. Calls
   must not overlap.

   A DIB, DDB or palette passed in stays the caller's (a handle keeps a copy
   of each frame); only handlefromstream keeps using the caller's memory. File names are Windows names (on other systems the
   services layer maps them, platform/plathost.h); a target may be as long as
   the system's longest path (259 characters, drive and folder included).
   resolution and iRes are bits per pixel (1, 4, 8 or 24; 0 keeps the
   frame's); v_object is handed to every callback, which may be null. */
#ifndef QXDCM32_H
#define QXDCM32_H

#include "qxkit.h"

#define QXDCM32_API QX_IMPORT

/* A handle of the library: a global block holding the handle's record. */
typedef HGLOBAL HDICOM;

/* Callbacks, each given the caller's v_object; only the progress result
   counts, and only while JPEG frames are decoded or colours are reduced:
   0 stops that work. */
/* One frame as a DIB (the callee's when frames are handed out, the handle's
   when they are loaded). */
typedef int16_t(CDECL_CB* QXDIBPROC)(int16_t percent, int32_t v_object, int32_t hDIB);
/* One frame as a DDB: bitmap and palette handles. */
typedef int16_t(CDECL_CB* QXDDBPROC)(int16_t percent, int32_t v_object, uint32_t hbitmap, uint32_t hpalette);
/* One attribute: its tag, its first number (or 0), its text (or null) and
   its value length. */
typedef int16_t(CDECL_CB* QXVALUEPROC)(int32_t v_object, int16_t group, int16_t element, int32_t number,
                                       char* text, int16_t length);

/* Frame position that appends a frame at the end of a handle's list. */
#define QXDCM_APPEND_FRAME 32761

/* Scaling modes of handle_setoutputscaling and handle_setstoragescaling:
   exact size X by Y; longer side X keeping the aspect; X percent of the
   width and Y percent of the height; longer side X percent keeping the
   aspect. Any other mode keeps the size. */
#define QXDCM_SCALE_EXACT 1
#define QXDCM_SCALE_LONGER_SIDE 2
#define QXDCM_SCALE_PERCENT 3
#define QXDCM_SCALE_LONGER_SIDE_PERCENT 4

#ifdef __cplusplus
extern "C" {
#endif

/* ---- handles ---------------------------------------------------------------------- */
/* A write handle whose frames go to szFileName when it is committed or
   destroyed. */
QXDCM32_API HDICOM WINAPI handlecreate_file(const char* szFileName);
/* A write handle without a target file. */
QXDCM32_API HDICOM WINAPI handlecreate_stream(void);
/* A read handle over a DICOM file; 0 when the file is missing or holds no
   readable image description. */
QXDCM32_API HDICOM WINAPI handlefromfile(const char* szFileName);
/* A read handle over lSize bytes of DICOM data, read in place: the memory
   must stay as it is until the handle is destroyed. */
QXDCM32_API HDICOM WINAPI handlefromstream(void* lpvStream, int32_t lSize);
/* The saved work file copied to szFileName. */
QXDCM32_API int16_t WINAPI handlecommit_file(HDICOM hDicom, const char* szFileName);
/* Commits a write handle to its own target file, then frees everything. */
QXDCM32_API int16_t WINAPI handledestroy(HDICOM hDicom);
/* The handle's saved output (saveframes first) handed over as memory.
   *lpvStream is in/out: null for a new block, or the locked pointer of the
   caller's movable global block, reused and grown as needed. On success
   *lpvStream is the locked pointer of the block holding the data (it may
   have moved) and *lSize their length; the block is the caller's
   (GlobalHandle, GlobalUnlock, GlobalFree). */
QXDCM32_API int16_t WINAPI handlereturn_stream(HDICOM hDicom, void** lpvStream, int32_t* lSize);
/* Stores v_object (when 0 or more) and each callback that is not null. */
QXDCM32_API int16_t WINAPI handleset(HDICOM hDicom, int32_t v_object, QXPROGRESSPROC pf_progress, QXDIBPROC pf_dib,
                                     QXDDBPROC pf_ddb);
QXDCM32_API int16_t WINAPI handlesetwindowvalues(HDICOM hDicom, int16_t WLV, int16_t WWV);
/* Scaling of the frames handed to the caller. */
QXDCM32_API int16_t WINAPI handle_setoutputscaling(HDICOM hDicom, int16_t iScaling, int16_t X, int16_t Y);
/* Scaling of the frames kept in the handle's frame list. */
QXDCM32_API int16_t WINAPI handle_setstoragescaling(HDICOM hDicom, int16_t iScaling, int16_t X, int16_t Y);
/* A value for the next save (binary value representations); -1 for a tag
   the dictionary does not know or of another value representation. */
QXDCM32_API int16_t WINAPI handlesetvaluenumber(HDICOM hDicom, int16_t iGroup, int16_t iElement, int32_t iVal);
/* A text value for the next save; (0002,0010) chooses the transfer syntax. */
QXDCM32_API int16_t WINAPI handlesetvaluestring(HDICOM hDicom, int16_t iGroup, int16_t iElement,
                                               const char* szVal);
/* One attribute's value (result: its length; the text in szBuffer of
   iMaxBuf + 1 bytes, the number in *plBuffer) or, with pf_cb, every attribute
   through the callback (result 1). */
QXDCM32_API int16_t WINAPI handlereturnvalue(HDICOM hDicom, int16_t iGroup, int16_t iElement, int16_t iMaxBuf,
                                            char* szBuffer, int32_t* plBuffer, QXVALUEPROC pf_cb);
/* The image description; each output that is not null is filled. photoint
   takes the photometric interpretation (at most 16 characters and a NUL). */
QXDCM32_API int16_t WINAPI handlereturninfo(HDICOM hDicom, char* photoint, int16_t* width, int16_t* height,
                                           int16_t* bitspixel, int16_t* planes, int16_t* numcolors,
                                           int16_t* numframes, int16_t errormode);
/* Keyword (Item 0), description (1) or value representation (2) of a tag,
   copied without a terminating NUL; the number of characters copied. */
QXDCM32_API int16_t WINAPI returntagname(int16_t iGroup, int16_t iElement, int16_t Item, int16_t iMaxBuf,
                                        char* szBuffer);

/* ---- frames (positions count from 0) -------------------------------------------------- */
QXDCM32_API int16_t WINAPI handlewritedib(HDICOM hDicom, HGLOBAL hDIB, int16_t iPosition);
QXDCM32_API int WINAPI handlewritediblist(HDICOM hDicom);
/* The handle's own frame iFrame (not to be freed), or 0. */
QXDCM32_API HGLOBAL WINAPI handlereaddib(HDICOM hDicom, int16_t iFrame, int16_t iResolution);
/* Every frame of a read handle into its frame list; the number of frames.
   handleLoadframes and loadframes are the same call. */
QXDCM32_API int16_t WINAPI handleLoadframes(HDICOM hDicom);
QXDCM32_API int16_t WINAPI loadframes(HDICOM hDicom);
/* The frame list written as a DICOM file into the handle's work file. */
QXDCM32_API int16_t WINAPI saveframes(HDICOM hDicom);
/* A copy of the DIB (converted to iRes bits unless iRes is 0) as frame
   iPosition. */
QXDCM32_API int16_t WINAPI writeframedib(HDICOM hDicom, int16_t iRes, int16_t iPosition, HGLOBAL hDIB);
QXDCM32_API int16_t WINAPI writeframeddb(HDICOM hDicom, int16_t iRes, int16_t iPosition, uint32_t hddb,
                                        uint32_t hpal);
/* Frame iPosition of the list (converted to iRes bits unless 0): a DIB in
   *lphDIB that stays the handle's, a DDB in *hddb and *hpal that is the
   caller's. */
QXDCM32_API int16_t WINAPI readframedib(HDICOM hDicom, int16_t iRes, int16_t iPosition, HGLOBAL* lphDIB);
QXDCM32_API int16_t WINAPI readframeddb(HDICOM hDicom, int16_t iRes, int16_t iPosition, uint32_t* hddb,
                                       uint32_t* hpal);
/* The number of frames left, or -1 when none are left. */
QXDCM32_API int16_t WINAPI deleteframe(HDICOM hDicom, int16_t iPosition);
QXDCM32_API int16_t WINAPI replaceframedib(HDICOM hDicom, int16_t iRes, int16_t iPosition, HGLOBAL hDIB);
QXDCM32_API int16_t WINAPI replaceframeddb(HDICOM hDicom, int16_t iRes, int16_t iPosition, uint32_t hddb,
                                          uint32_t hpal);
QXDCM32_API int16_t WINAPI writefile_handle(HDICOM hDicom, int16_t resolution, uint32_t hddb, uint32_t hpal,
                                           int32_t v_object, QXPROGRESSPROC pf, int16_t errormode);
QXDCM32_API int16_t WINAPI writefileseries_handle(HDICOM hDicom, int16_t resolution, uint32_t hDDB, uint32_t hPal,
                                                 int32_t v_object, QXPROGRESSPROC pf, int16_t iPosition,
                                                 int16_t errormode);
QXDCM32_API int16_t WINAPI writefiledibseries_handle(HDICOM hDicom, int16_t resolution, HGLOBAL hdib,
                                                    int32_t v_object, QXPROGRESSPROC pf, int16_t iPosition,
                                                    int16_t errormode);

/* ---- whole files and memory --------------------------------------------------------------
   resolution takes effect only with dither not 0: each frame is then
   converted to that many bits per pixel. page is a 0-based frame number.
   The readers store a new DIB in *lphDIB or a new DDB in *hddb and *hpal,
   the caller's; the series readers hand each frame to the callback instead
   (see QXDIBPROC). The stream readers read
   lSize bytes at lpvStream in place and keep nothing after the call. The
   stream writers take *lpvStream and *lSize as handlereturn_stream does:
   null for a new block or the caller's locked block, and give back the
   locked pointer and the length of the DICOM data, the caller's. */
QXDCM32_API int16_t WINAPI readfile(HDICOM hDicom, int16_t resolution, int16_t dither, int16_t page, uint32_t* hddb,
                                   uint32_t* hpal, int32_t v_object, QXPROGRESSPROC pf, int16_t errormode);
QXDCM32_API int16_t WINAPI readfile_handle(HDICOM hDicom, int16_t resolution, int16_t dither, int16_t page,
                                          uint32_t* hddb, uint32_t* hpal, int32_t v_object, QXPROGRESSPROC pf,
                                          int16_t errormode);
QXDCM32_API int16_t WINAPI readfiledib(const char* filename, int16_t resolution, int16_t dither, int16_t page,
                                      HGLOBAL* lphDIB, int32_t v_object, QXPROGRESSPROC pf, int16_t errormode);
QXDCM32_API int16_t WINAPI readfiledib_handle(HDICOM hDicom, int16_t resolution, int16_t dither, int16_t page,
                                             HGLOBAL* lphDIB, int32_t v_object, QXPROGRESSPROC pf,
                                             int16_t errormode);
QXDCM32_API int16_t WINAPI readfileseries(const char* filename, int16_t resolution, int16_t dither,
                                         int32_t v_object, QXDDBPROC pf, int16_t errormode);
QXDCM32_API int16_t WINAPI readfiledibseries(const char* filename, int16_t resolution, int16_t dither,
                                            int32_t v_object, QXDIBPROC pf, int16_t errormode);
QXDCM32_API int16_t WINAPI readfileseries_handle(HDICOM hDicom, int16_t resolution, int16_t dither,
                                                int32_t v_object, QXDDBPROC pf, int16_t errormode);
QXDCM32_API int16_t WINAPI readfiledibseries_handle(HDICOM hDicom, int16_t resolution, int16_t dither,
                                                   int32_t v_object, QXDIBPROC pf, int16_t errormode);
QXDCM32_API int16_t WINAPI readfilestream(void* lpvStream, int32_t lSize, int16_t resolution, int16_t dither,
                                         int16_t page, uint32_t* hddb, uint32_t* hpal, int32_t v_object,
                                         QXPROGRESSPROC pf, int16_t errormode);
QXDCM32_API int16_t WINAPI readfiledibstream(void* lpvStream, int32_t lSize, int16_t resolution, int16_t dither,
                                            int16_t page, HGLOBAL* lphDIB, int32_t v_object, QXPROGRESSPROC pf,
                                            int16_t errormode);
QXDCM32_API int16_t WINAPI writefile(const char* filename, int16_t resolution, uint32_t hddb, uint32_t hpal,
                                    int32_t v_object, QXPROGRESSPROC pf, int16_t errormode);
QXDCM32_API int16_t WINAPI writefiledib(const char* filename, int16_t resolution, HGLOBAL hdib, int32_t v_object,
                                       QXPROGRESSPROC pf, int16_t errormode);
QXDCM32_API int16_t WINAPI writefilestream(void** lpvStream, int32_t* lSize, int16_t resolution, uint32_t hddb,
                                          uint32_t hpal, int32_t v_object, QXPROGRESSPROC pf, int16_t errormode);
QXDCM32_API int16_t WINAPI writefiledibstream(void** lpvStream, int32_t* lSize, int16_t resolution, HGLOBAL hdib,
                                             int32_t v_object, QXPROGRESSPROC pf, int16_t errormode);

/* ---- the bitmap toolkit of QXDCM32 (the shared part is in qxkit.h) ------------------------- */
QXDCM32_API DWORD WINAPI GetDIBWidth(HGLOBAL hDIB);
QXDCM32_API DWORD WINAPI GetDIBHeight(HGLOBAL hDIB);
QXDCM32_API WORD WINAPI GetDIBBitPerPixel(HGLOBAL hDIB);
/* The first pixel row of the locked DIB at lpBI. */
QXDCM32_API LPBYTE WINAPI GetDIBBits(LPVOID lpBI);
QXDCM32_API HPALETTE WINAPI CreateDIBPalette(HGLOBAL hDIB);
QXDCM32_API BOOL WINAPI DrawDIB(HDC hDC, HGLOBAL hDIB, HPALETTE hPal, int nX, int nY);
QXDCM32_API BOOL WINAPI StretchDIB(HDC hDC, HGLOBAL hDIB, HPALETTE hPal, int nX, int nY, UINT uWidth, UINT uHeight);
QXDCM32_API BOOL WINAPI DrawDDB(HDC hDC, HBITMAP hDDB, HPALETTE hPal, int nX, int nY);
QXDCM32_API BOOL WINAPI StretchDDB(HDC hDC, HBITMAP hDDB, HPALETTE hPal, int nX, int nY, UINT uWidth, UINT uHeight);
QXDCM32_API HBITMAP WINAPI IDIBtoDDB(HGLOBAL hDIB, HPALETTE hPal);
QXDCM32_API HBITMAP WINAPI DibtoDdb2(HGLOBAL hDIB, HPALETTE hpal);
QXDCM32_API HGLOBAL WINAPI IDDBtoDIB(HBITMAP hDDB, HPALETTE hPal, UINT uBPP);
QXDCM32_API HGLOBAL WINAPI CopyDIB(HGLOBAL hDIB);
QXDCM32_API WORD WINAPI DIBGetVersion(void);
QXDCM32_API HGLOBAL WINAPI DIB1To4(HGLOBAL hDIB1);
QXDCM32_API HGLOBAL WINAPI DIB8To4(HGLOBAL hDIB8);
QXDCM32_API HGLOBAL WINAPI DIB24To4(HGLOBAL hDIB24);
QXDCM32_API HGLOBAL WINAPI DIB24To8(HGLOBAL hDIB24, int16_t bGrayscale);
QXDCM32_API HGLOBAL WINAPI GrayDIB(HGLOBAL hDIB);

#ifdef __cplusplus
}
#endif

#endif /* QXDCM32_H */
