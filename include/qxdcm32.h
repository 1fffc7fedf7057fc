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
   destroyed; the caller's, to be ended with handledestroy. 0 when no
   memory is left. */
QXDCM32_API HDICOM WINAPI handlecreate_file(const char* szFileName);
/* A write handle without a target file (handlecommit_file or
   handlereturn_stream take its output); the caller's, to be ended with
   handledestroy. 0 when no memory is left. */
QXDCM32_API HDICOM WINAPI handlecreate_stream(void);
/* A read handle over a DICOM file, the caller's, to be ended with
   handledestroy; 0 when the file is missing or holds no readable image
   description. */
QXDCM32_API HDICOM WINAPI handlefromfile(const char* szFileName);
/* A read handle over lSize bytes of DICOM data, read in place: the memory
   stays the caller's and must stay as it is until the handle is destroyed.
   0 when the data hold no readable image description. */
QXDCM32_API HDICOM WINAPI handlefromstream(void* lpvStream, int32_t lSize);
/* The saved work file of a write handle copied to szFileName; the handle
   and its work file stay the caller's, and so does the file made: whatever
   becomes of it, later commits, handlereturn_stream and handledestroy
   deliver what the save wrote. -1 for a read handle, a handle without work
   file or without a completed save, the work file's own name, or a copy
   that fails. */
QXDCM32_API int16_t WINAPI handlecommit_file(HDICOM hDicom, const char* szFileName);
/* Commits a write handle to its own target file, then frees the handle and
   everything it holds, its frames and work file included. 1; -1 for no
   handle, and for a handle of a target file that saved nothing (no save
   completed), whose work file could not be made, or whose commit fails: the
   target stays as it was, and the frames of a failed commit are kept in the
   work file renamed QXDCMWRK.NNN.dcm, named on standard error. The handle
   is freed in every case. */
QXDCM32_API int16_t WINAPI handledestroy(HDICOM hDicom);
/* The handle's saved output (saveframes first) handed over as memory.
   *lpvStream is in/out: null for a new block, or the locked pointer of the
   caller's movable global block, reused and grown as needed. On success
   *lpvStream is the locked pointer of the block holding the data (it may
   have moved) and *lSize their length; the block is the caller's
   (GlobalHandle, GlobalUnlock, GlobalFree). */
QXDCM32_API int16_t WINAPI handlereturn_stream(HDICOM hDicom, void** lpvStream, int32_t* lSize);
/* Stores v_object (when 0 or more) and each callback that is not null; a
   callback once set stays. 1, or -1 for no handle. */
QXDCM32_API int16_t WINAPI handleset(HDICOM hDicom, int32_t v_object, QXPROGRESSPROC pf_progress, QXDIBPROC pf_dib,
                                     QXDDBPROC pf_ddb);
/* Window level WLV and width WWV for the handle's later reads (WLV -1
   changes nothing). 1, or -1 for no handle. */
QXDCM32_API int16_t WINAPI handlesetwindowvalues(HDICOM hDicom, int16_t WLV, int16_t WWV);
/* Scaling of the frames handed to the caller: a QXDCM_SCALE_ mode and its
   values. 1, or -1 for no handle. */
QXDCM32_API int16_t WINAPI handle_setoutputscaling(HDICOM hDicom, int16_t iScaling, int16_t X, int16_t Y);
/* Scaling of the frames kept in the handle's frame list: a QXDCM_SCALE_
   mode and its values. 1, or -1 for no handle. */
QXDCM32_API int16_t WINAPI handle_setstoragescaling(HDICOM hDicom, int16_t iScaling, int16_t X, int16_t Y);
/* A number for the handle's next save, of a tag of a binary value
   representation (UL, US, SS, SL, XS, XL, FL, FD). 1, or -1 for no handle,
   a tag the dictionary does not know or of another value representation. */
QXDCM32_API int16_t WINAPI handlesetvaluenumber(HDICOM hDicom, int16_t iGroup, int16_t iElement, int32_t iVal);
/* A text for the handle's next save, of a tag of a text value
   representation; (0002,0010) chooses the transfer syntax. szVal stays the
   caller's (it is copied). 1, or -1 for no handle, a null text, a tag the
   dictionary does not know or of another value representation. */
QXDCM32_API int16_t WINAPI handlesetvaluestring(HDICOM hDicom, int16_t iGroup, int16_t iElement,
                                               const char* szVal);
/* One attribute's value (result: its length; the text in szBuffer of
   iMaxBuf + 1 bytes, the number in *plBuffer) or, with pf_cb, every attribute
   through the callback (result 1); the buffers are the caller's. -1 when
   the data cannot be read, the tag is not there, or a text is asked for
   without szBuffer. */
QXDCM32_API int16_t WINAPI handlereturnvalue(HDICOM hDicom, int16_t iGroup, int16_t iElement, int16_t iMaxBuf,
                                            char* szBuffer, int32_t* plBuffer, QXVALUEPROC pf_cb);
/* The image description; each output that is not null is filled. photoint
   takes the photometric interpretation (at most 16 characters and a NUL).
   -1 when the data or their description cannot be read. */
QXDCM32_API int16_t WINAPI handlereturninfo(HDICOM hDicom, char* photoint, int16_t* width, int16_t* height,
                                           int16_t* bitspixel, int16_t* planes, int16_t* numcolors,
                                           int16_t* numframes, int16_t errormode);
/* Keyword (Item 0), description (1) or value representation (2) of a tag,
   copied into the caller's szBuffer without a terminating NUL, at most
   iMaxBuf characters; the number of characters copied. 0 when the
   dictionary has no such text or Item is not 0, 1 or 2. */
QXDCM32_API int16_t WINAPI returntagname(int16_t iGroup, int16_t iElement, int16_t Item, int16_t iMaxBuf,
                                        char* szBuffer);

/* ---- frames (positions count from 0) -------------------------------------------------- */
/* A copy of the DIB (the caller's, unchanged) added to the frame list at
   iPosition (QXDCM_APPEND_FRAME: at the end), converted to the first
   frame's depth. -1 for no handle or DIB, or a frame of another size. */
QXDCM32_API int16_t WINAPI handlewritedib(HDICOM hDicom, HGLOBAL hDIB, int16_t iPosition);
/* Saves the frame list into the work file, as saveframes does. */
QXDCM32_API int WINAPI handlewritediblist(HDICOM hDicom);
/* The handle's own frame iFrame (not to be freed; iResolution has no
   effect), or 0 when there is no such frame or no handle. */
QXDCM32_API HGLOBAL WINAPI handlereaddib(HDICOM hDicom, int16_t iFrame, int16_t iResolution);
/* Every frame of a read handle into its frame list, the handle's; the
   number of frames, 0 when the image cannot be read, -1 when the data
   cannot be read or for no handle. */
QXDCM32_API int16_t WINAPI handleLoadframes(HDICOM hDicom);
/* The same call as handleLoadframes. */
QXDCM32_API int16_t WINAPI loadframes(HDICOM hDicom);
/* The frame list and the values set written as a DICOM file into the
   handle's work file; 1, or -1 when nothing could be written. */
QXDCM32_API int16_t WINAPI saveframes(HDICOM hDicom);
/* A copy of the DIB (the caller's, unchanged; converted to iRes bits
   unless iRes is 0) added as frame iPosition; -1 as for handlewritedib. */
QXDCM32_API int16_t WINAPI writeframedib(HDICOM hDicom, int16_t iRes, int16_t iPosition, HGLOBAL hDIB);
/* A DIB made from the DDB hddb and palette hpal (the caller's, unchanged)
   added as frame iPosition, as writeframedib; -1 also when no DIB can be
   made of them. */
QXDCM32_API int16_t WINAPI writeframeddb(HDICOM hDicom, int16_t iRes, int16_t iPosition, uint32_t hddb,
                                        uint32_t hpal);
/* Frame iPosition of the list in *lphDIB, the handle's own DIB (not to be
   freed; iRes has no effect); -1 when there is no such frame. */
QXDCM32_API int16_t WINAPI readframedib(HDICOM hDicom, int16_t iRes, int16_t iPosition, HGLOBAL* lphDIB);
/* Frame iPosition of the list as a new DDB in *hddb and its palette in
   *hpal, the caller's (DeleteObject); the frame stays the handle's. -1 when
   there is no such frame or no bitmap can be made. */
QXDCM32_API int16_t WINAPI readframeddb(HDICOM hDicom, int16_t iRes, int16_t iPosition, uint32_t* hddb,
                                       uint32_t* hpal);
/* Frame iPosition taken out of the list and freed; a position without a
   frame (below 0 or past the last) takes none. The number of frames then in
   the list (2 after deleting frame 7 of two), or -1 when none are left or
   for no handle. */
QXDCM32_API int16_t WINAPI deleteframe(HDICOM hDicom, int16_t iPosition);
/* Frame iPosition replaced by a copy of the DIB (the caller's, unchanged),
   converted as for writeframedib; a position past the end adds it. -1 when
   the new frame cannot be added, the old one then kept. */
QXDCM32_API int16_t WINAPI replaceframedib(HDICOM hDicom, int16_t iRes, int16_t iPosition, HGLOBAL hDIB);
/* replaceframedib with a DIB made from the DDB and palette. */
QXDCM32_API int16_t WINAPI replaceframeddb(HDICOM hDicom, int16_t iRes, int16_t iPosition, uint32_t hddb,
                                          uint32_t hpal);
/* The DDB and palette (the caller's, unchanged) added as the last frame,
   with resolution, v_object and pf stored in the handle; -1 as for
   writeframeddb. */
QXDCM32_API int16_t WINAPI writefile_handle(HDICOM hDicom, int16_t resolution, uint32_t hddb, uint32_t hpal,
                                           int32_t v_object, QXPROGRESSPROC pf, int16_t errormode);
/* writefile_handle at frame position iPosition. */
QXDCM32_API int16_t WINAPI writefileseries_handle(HDICOM hDicom, int16_t resolution, uint32_t hDDB, uint32_t hPal,
                                                 int32_t v_object, QXPROGRESSPROC pf, int16_t iPosition,
                                                 int16_t errormode);
/* The DIB (the caller's, unchanged) added at iPosition, with resolution,
   v_object and pf stored in the handle; -1 as for handlewritedib. */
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
/* Frame `page` of a handle's data as a new DDB in *hddb and *hpal, the
   caller's; the same call as readfile_handle (it takes a handle, not a file
   name). -1 when the data or the image cannot be read. */
QXDCM32_API int16_t WINAPI readfile(HDICOM hDicom, int16_t resolution, int16_t dither, int16_t page, uint32_t* hddb,
                                   uint32_t* hpal, int32_t v_object, QXPROGRESSPROC pf, int16_t errormode);
/* Frame `page` of a handle's data as a new DDB in *hddb and its palette in
   *hpal, the caller's (DeleteObject). -1 when the data or the image cannot
   be read. */
QXDCM32_API int16_t WINAPI readfile_handle(HDICOM hDicom, int16_t resolution, int16_t dither, int16_t page,
                                          uint32_t* hddb, uint32_t* hpal, int32_t v_object, QXPROGRESSPROC pf,
                                          int16_t errormode);
/* Frame `page` of a DICOM file as a new DIB in *lphDIB, the caller's
   (GlobalFree). -1 when the file, its data or the image cannot be read. */
QXDCM32_API int16_t WINAPI readfiledib(const char* filename, int16_t resolution, int16_t dither, int16_t page,
                                      HGLOBAL* lphDIB, int32_t v_object, QXPROGRESSPROC pf, int16_t errormode);
/* Frame `page` of a handle's data as a new DIB in *lphDIB, the caller's
   (GlobalFree). -1 when the data or the image cannot be read. */
QXDCM32_API int16_t WINAPI readfiledib_handle(HDICOM hDicom, int16_t resolution, int16_t dither, int16_t page,
                                             HGLOBAL* lphDIB, int32_t v_object, QXPROGRESSPROC pf,
                                             int16_t errormode);
/* The first frame of a DICOM file handed to pf as a DDB, the callee's.
   -1 when the file, its data or the image cannot be read. */
QXDCM32_API int16_t WINAPI readfileseries(const char* filename, int16_t resolution, int16_t dither,
                                         int32_t v_object, QXDDBPROC pf, int16_t errormode);
/* The first frame of a DICOM file handed to pf as a DIB, the callee's.
   -1 when the file, its data or the image cannot be read. */
QXDCM32_API int16_t WINAPI readfiledibseries(const char* filename, int16_t resolution, int16_t dither,
                                            int32_t v_object, QXDIBPROC pf, int16_t errormode);
/* readfileseries over a handle's data (and any callback set on it). */
QXDCM32_API int16_t WINAPI readfileseries_handle(HDICOM hDicom, int16_t resolution, int16_t dither,
                                                int32_t v_object, QXDDBPROC pf, int16_t errormode);
/* readfiledibseries over a handle's data (and any callback set on it). */
QXDCM32_API int16_t WINAPI readfiledibseries_handle(HDICOM hDicom, int16_t resolution, int16_t dither,
                                                   int32_t v_object, QXDIBPROC pf, int16_t errormode);
/* readfile_handle over lSize bytes of DICOM data at lpvStream. */
QXDCM32_API int16_t WINAPI readfilestream(void* lpvStream, int32_t lSize, int16_t resolution, int16_t dither,
                                         int16_t page, uint32_t* hddb, uint32_t* hpal, int32_t v_object,
                                         QXPROGRESSPROC pf, int16_t errormode);
/* readfiledib over lSize bytes of DICOM data at lpvStream. */
QXDCM32_API int16_t WINAPI readfiledibstream(void* lpvStream, int32_t lSize, int16_t resolution, int16_t dither,
                                            int16_t page, HGLOBAL* lphDIB, int32_t v_object, QXPROGRESSPROC pf,
                                            int16_t errormode);
/* The DDB and palette (the caller's, unchanged) written as a one-frame
   DICOM file; -1 when the frame cannot be made or the file written. */
QXDCM32_API int16_t WINAPI writefile(const char* filename, int16_t resolution, uint32_t hddb, uint32_t hpal,
                                    int32_t v_object, QXPROGRESSPROC pf, int16_t errormode);
/* The DIB (the caller's, unchanged) written as a one-frame DICOM file; -1
   when the frame cannot be made or the file written. */
QXDCM32_API int16_t WINAPI writefiledib(const char* filename, int16_t resolution, HGLOBAL hdib, int32_t v_object,
                                       QXPROGRESSPROC pf, int16_t errormode);
/* The DDB and palette (the caller's, unchanged) written as one-frame DICOM
   data into memory, *lpvStream and *lSize as described above; -1 when the
   frame cannot be made or the data written, or a pointer is null. */
QXDCM32_API int16_t WINAPI writefilestream(void** lpvStream, int32_t* lSize, int16_t resolution, uint32_t hddb,
                                          uint32_t hpal, int32_t v_object, QXPROGRESSPROC pf, int16_t errormode);
/* The DIB (the caller's, unchanged) written as one-frame DICOM data into
   memory, *lpvStream and *lSize as described above; -1 when the frame
   cannot be made or the data written, or a pointer is null. */
QXDCM32_API int16_t WINAPI writefiledibstream(void** lpvStream, int32_t* lSize, int16_t resolution, HGLOBAL hdib,
                                             int32_t v_object, QXPROGRESSPROC pf, int16_t errormode);

/* ---- the bitmap toolkit of QXDCM32 (the shared part is in qxkit.h) ------------------------- */
/* These take the caller's DIBs, DDBs, palettes and device contexts and
   leave them the caller's and unchanged; what they make is the caller's
   (GlobalFree for a DIB, DeleteObject for a bitmap or palette). Their
   failures show the "QXNAVU16-32.DLL" warning box, except DibtoDdb2's. */
/* biWidth of the DIB; 0 without a DIB. */
QXDCM32_API DWORD WINAPI GetDIBWidth(HGLOBAL hDIB);
/* biHeight of the DIB; 0 without a DIB. */
QXDCM32_API DWORD WINAPI GetDIBHeight(HGLOBAL hDIB);
/* biBitCount of the DIB; 0 without a DIB. */
QXDCM32_API WORD WINAPI GetDIBBitPerPixel(HGLOBAL hDIB);
/* The first pixel row of the locked DIB at lpBI: 40 bytes and the colour
   table after its start; null when the header cannot be read. */
QXDCM32_API LPBYTE WINAPI GetDIBBits(LPVOID lpBI);
/* A new palette of the DIB's colour table (a fixed 256-colour palette for
   24 bits); 0 without a DIB, for a header size other than 40, a depth
   without a table, or no memory. */
QXDCM32_API HPALETTE WINAPI CreateDIBPalette(HGLOBAL hDIB);
/* The DIB drawn at nX, nY of hDC, realising hPal first when it is not 0;
   TRUE, or FALSE without a DIB. */
QXDCM32_API BOOL WINAPI DrawDIB(HDC hDC, HGLOBAL hDIB, HPALETTE hPal, int nX, int nY);
/* DrawDIB stretched to uWidth by uHeight. */
QXDCM32_API BOOL WINAPI StretchDIB(HDC hDC, HGLOBAL hDIB, HPALETTE hPal, int nX, int nY, UINT uWidth, UINT uHeight);
/* The bitmap drawn at nX, nY of hDC, realising hPal first when it is not 0;
   TRUE, or FALSE without a bitmap or when no memory DC can be had. */
QXDCM32_API BOOL WINAPI DrawDDB(HDC hDC, HBITMAP hDDB, HPALETTE hPal, int nX, int nY);
/* DrawDDB stretched to uWidth by uHeight. */
QXDCM32_API BOOL WINAPI StretchDDB(HDC hDC, HBITMAP hDDB, HPALETTE hPal, int nX, int nY, UINT uWidth, UINT uHeight);
/* A new bitmap of the DIB, over hPal when it is not 0; 0 without a DIB or
   when no bitmap can be made. */
QXDCM32_API HBITMAP WINAPI IDIBtoDDB(HGLOBAL hDIB, HPALETTE hPal);
/* A new bitmap of the DIB of at most 8,000,000 bytes, the picture shrunk in
   steps of 5 % when needed; 0 when none can be made. Shows no box. */
QXDCM32_API HBITMAP WINAPI DibtoDdb2(HGLOBAL hDIB, HPALETTE hpal);
/* A new DIB of the bitmap (read with hPal realised when it is not 0) at
   uBPP bits, 0 for the bitmap's own depth; 0 without a bitmap, when no
   memory is left or no bits are delivered. */
QXDCM32_API HGLOBAL WINAPI IDDBtoDIB(HBITMAP hDDB, HPALETTE hPal, UINT uBPP);
/* A new DIB with the same bytes; 0 without a DIB or memory. */
QXDCM32_API HGLOBAL WINAPI CopyDIB(HGLOBAL hDIB);
/* The toolkit's version, 0x1000. */
QXDCM32_API WORD WINAPI DIBGetVersion(void);
/* 1 bit to 4 bits: a new DIB, the colour table kept and padded to 16
   entries; 0 for no DIB, another depth, a damaged DIB, or no memory. */
QXDCM32_API HGLOBAL WINAPI DIB1To4(HGLOBAL hDIB1);
/* 8 bits to the 16 system colours with error diffusion (through 24 bits):
   a new DIB, or 0 as for DIB1To4. */
QXDCM32_API HGLOBAL WINAPI DIB8To4(HGLOBAL hDIB8);
/* 24 bits to the 16 system colours with error diffusion (on a copy): a new
   DIB, or 0 as for DIB1To4. */
QXDCM32_API HGLOBAL WINAPI DIB24To4(HGLOBAL hDIB24);
/* 24 bits to a new 8-bit DIB: grey (as GrayDIB) when bGrayscale is not 0,
   else 256 colours chosen by median cut with error diffusion, showing the
   progress dialog. 0 for no DIB, another depth, or no memory. */
QXDCM32_API HGLOBAL WINAPI DIB24To8(HGLOBAL hDIB24, int16_t bGrayscale);
/* A grey version of a 1-, 4-, 8- or 24-bit DIB: 24 bits become 8 bits over
   a grey ramp, the others keep their pixels over a grey colour table. 0 for
   no DIB, another depth, a damaged DIB, or no memory. */
QXDCM32_API HGLOBAL WINAPI GrayDIB(HGLOBAL hDIB);

#ifdef __cplusplus
}
#endif

#endif /* QXDCM32_H */
