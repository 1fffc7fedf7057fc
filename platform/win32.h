// Windows services layer: the kernel, user and GDI calls the libraries use,
// with Windows names and meanings, on a system that has none of them.
//
// Widths follow 32-bit Windows whatever the host: WORD 16 bits, DWORD/LONG/
// UINT 32 bits. Every handle is a 32-bit value naming a slot in a table of the
// layer; a null, stale, freed or foreign handle makes a call fail.
#ifndef PLATFORM_WIN32_H
#define PLATFORM_WIN32_H

#ifdef __cplusplus
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#define PLATFORM_STATIC_ASSERT static_assert
#else
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#define PLATFORM_STATIC_ASSERT _Static_assert
#endif

#if defined(_WIN32)
// On Windows the system's own headers declare all of it; only the names of
// this kit are added. The module-definition files decide the exports, so
// QX_EXPORT adds no decorated second name.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef STRICT
#define STRICT
#endif
#include <windows.h>
#define CDECL_CB __cdecl
#define QX_EXPORT
#define QX_IMPORT
#define PLATAPI
typedef DWORD SIZE_T32;
#ifndef WIDTHBYTES
// Bytes of one DIB row of w pixels at b bits, padded to 4 bytes.
#define WIDTHBYTES(bits) ((((bits) + 31) / 32) * 4)
#endif
#else  // the layer's own declarations

// ---- calling conventions and exports ---------------------------------------
#if defined(_WIN32) && !defined(_WIN64) && (defined(__GNUC__) || defined(_MSC_VER))
#define WINAPI __stdcall
#define CDECL_CB __cdecl
#else
#define WINAPI
#define CDECL_CB
#endif
#define CALLBACK WINAPI
#define APIENTRY WINAPI

#if defined(_WIN32)
#define QX_EXPORT __declspec(dllexport)
#define QX_IMPORT __declspec(dllimport)
#else
#define QX_EXPORT __attribute__((visibility("default")))
#define QX_IMPORT __attribute__((visibility("default")))
#endif

// The layer itself is one shared library.
#ifdef PLATFORM_BUILDING
#define PLATAPI QX_EXPORT
#else
#define PLATAPI QX_IMPORT
#endif

// ---- basic types ------------------------------------------------------------
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef char CHAR;
typedef BYTE* LPBYTE;
typedef WORD* LPWORD;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef uint32_t COLORREF;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t INT_PTR;
typedef DWORD SIZE_T32;
typedef size_t SIZE_T;
typedef uintptr_t ULONG_PTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Handles: 32-bit slot numbers, 0 is null.
typedef uint32_t HANDLE;
typedef uint32_t HGLOBAL;
typedef uint32_t HLOCAL;
typedef uint32_t HGDIOBJ;
typedef uint32_t HBITMAP;
typedef uint32_t HPALETTE;
typedef uint32_t HDC;
typedef uint32_t HWND;
typedef uint32_t HMODULE;
typedef uint32_t HINSTANCE;
typedef uint32_t HRSRC;
typedef uint32_t HCURSOR;
typedef int32_t HFILE;

#define INVALID_HANDLE_VALUE ((HANDLE)0xFFFFFFFFu)
#define HFILE_ERROR ((HFILE)-1)

// ---- errors -----------------------------------------------------------------
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_NOT_SAME_DEVICE 17u
#define ERROR_HANDLE_EOF 38u
#define ERROR_FILE_EXISTS 80u
#define ERROR_DISK_FULL 112u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_NOT_LOCKED 158u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_LOCK_VIOLATION 33u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812u
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#define ERROR_INVALID_CURSOR_HANDLE 1402u
#define ERROR_CONTROL_ID_NOT_FOUND 1421u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_INVALID_ADDRESS 487u
#define ERROR_FILE_INVALID 1006u
#define ERROR_MAPPED_ALIGNMENT 1132u
#define ERROR_USER_MAPPED_FILE 1224u
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813u

// ---- memory -----------------------------------------------------------------
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_NOCOMPACT 0x0010u
#define GMEM_NODISCARD 0x0020u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_MODIFY 0x0080u
#define GMEM_DISCARDABLE 0x0100u
#define GMEM_SHARE 0x2000u
#define GMEM_DDESHARE GMEM_SHARE
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GMEM_DISCARDED 0x4000u
#define GMEM_LOCKCOUNT 0x00FFu
#define GMEM_INVALID_HANDLE 0x8000u

#define LMEM_FIXED 0x0000u
#define LMEM_MOVEABLE 0x0002u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)

typedef struct tagMEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    DWORD dwTotalPhys;
    DWORD dwAvailPhys;
    DWORD dwTotalPageFile;
    DWORD dwAvailPageFile;
    DWORD dwTotalVirtual;
    DWORD dwAvailVirtual;
} MEMORYSTATUS, *LPMEMORYSTATUS;

// ---- files ------------------------------------------------------------------
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_WRITE_THROUGH 0x00000008u
#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001u
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002u
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_TYPE_CHAR 0x0002u
#define FILE_TYPE_PIPE 0x0003u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define MAX_PATH 260
#define OFS_MAXPATHNAME 128

#define OF_READ 0x0000u
#define OF_WRITE 0x0001u
#define OF_READWRITE 0x0002u
#define OF_DELETE 0x0200u
#define OF_CREATE 0x1000u
#define OF_EXIST 0x4000u

// 100-nanosecond intervals since 1601-01-01 (UTC).
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *LPFILETIME;

typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

typedef struct _BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef struct _OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    WORD nErrCode;
    WORD Reserved1;
    WORD Reserved2;
    CHAR szPathName[OFS_MAXPATHNAME];
} OFSTRUCT, *LPOFSTRUCT;

// ---- resources and strings -----------------------------------------------------
// Integer resource names and types are small numbers carried in the pointer.
#define MAKEINTRESOURCEA(i) ((LPCSTR)(uintptr_t)(WORD)(i))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(p) ((((uintptr_t)(p)) >> 16) == 0)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_RCDATA MAKEINTRESOURCEA(10)

// ---- user interface -------------------------------------------------------------
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_CANCELTRYCONTINUE 0x00000006u
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONHAND 0x00000010u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x000000F0u
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFBUTTON4 0x00000300u
#define MB_DEFMASK 0x00000F00u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_MODEMASK 0x00003000u

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDTRYAGAIN 10
#define IDCONTINUE 11

#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)

#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define WM_CLOSE 0x0010u
#define WM_DESTROY 0x0002u

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// ---- GDI ----------------------------------------------------------------------
#pragma pack(push, 2)
typedef struct tagBITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
} BITMAPFILEHEADER, *LPBITMAPFILEHEADER;
#pragma pack(pop)

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER, *PBITMAPINFOHEADER;

typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD, *LPRGBQUAD;

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO, *LPBITMAPINFO, *PBITMAPINFO;

typedef struct tagRGBTRIPLE {
    BYTE rgbtBlue;
    BYTE rgbtGreen;
    BYTE rgbtRed;
} RGBTRIPLE;

typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP, *LPBITMAP;

typedef struct tagPALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
} PALETTEENTRY, *LPPALETTEENTRY;

typedef struct tagLOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[1];
} LOGPALETTE, *LPLOGPALETTE;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *LPRECT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *LPPOINT;

PLATFORM_STATIC_ASSERT(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER must be 40 bytes");
PLATFORM_STATIC_ASSERT(sizeof(BITMAPFILEHEADER) == 14, "BITMAPFILEHEADER must be 14 bytes");
PLATFORM_STATIC_ASSERT(sizeof(RGBQUAD) == 4, "RGBQUAD must be 4 bytes");
PLATFORM_STATIC_ASSERT(sizeof(PALETTEENTRY) == 4, "PALETTEENTRY must be 4 bytes");

#define BI_RGB 0u
#define BI_RLE8 1u
#define BI_RLE4 2u
#define BI_BITFIELDS 3u

#define DIB_RGB_COLORS 0u
#define DIB_PAL_COLORS 1u
#define CBM_INIT 0x04u

#define SRCCOPY 0x00CC0020u
#define SRCPAINT 0x00EE0086u
#define SRCAND 0x008800C6u
#define SRCINVERT 0x00660046u
#define NOTSRCCOPY 0x00330008u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#define STRETCH_ANDSCANS BLACKONWHITE
#define STRETCH_ORSCANS WHITEONBLACK
#define STRETCH_DELETESCANS COLORONCOLOR
#define STRETCH_HALFTONE HALFTONE

#define TRANSPARENT 1
#define OPAQUE 2

#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_MEMDC 10

#define DEFAULT_PALETTE 15

#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define RASTERCAPS 38
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define NUMRESERVED 106
#define COLORRES 108
#define RC_BITBLT 0x0001
#define RC_PALETTE 0x0100
#define RC_DIBTODEV 0x0200
#define RC_STRETCHBLT 0x0800
#define RC_STRETCHDIB 0x2000

#define PC_RESERVED 0x01
#define PC_EXPLICIT 0x02
#define PC_NOCOLLAPSE 0x04

#define GDI_ERROR 0xFFFFFFFFu
#define CLR_INVALID 0xFFFFFFFFu

#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)((c) & 0xFF))
#define GetGValue(c) ((BYTE)(((c) >> 8) & 0xFF))
#define GetBValue(c) ((BYTE)(((c) >> 16) & 0xFF))
#define PALETTEINDEX(i) ((COLORREF)(0x01000000u | (DWORD)(WORD)(i)))
#define PALETTERGB(r, g, b) (0x02000000u | RGB(r, g, b))

#define LOWORD(l) ((WORD)(((DWORD)(l)) & 0xFFFF))
#define HIWORD(l) ((WORD)((((DWORD)(l)) >> 16) & 0xFFFF))
#define LOBYTE(w) ((BYTE)(((DWORD)(w)) & 0xFF))
#define HIBYTE(w) ((BYTE)((((DWORD)(w)) >> 8) & 0xFF))
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))
#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))

// Bytes of one DIB row of w pixels at b bits, padded to 4 bytes.
#define WIDTHBYTES(bits) ((((bits) + 31) / 32) * 4)

#ifdef __cplusplus
extern "C" {
#endif

// ---- kernel: errors -------------------------------------------------------------
PLATAPI DWORD WINAPI GetLastError(void);
PLATAPI void WINAPI SetLastError(DWORD err);

// ---- kernel: global and local memory --------------------------------------------
PLATAPI HGLOBAL WINAPI GlobalAlloc(UINT flags, DWORD bytes);
PLATAPI LPVOID WINAPI GlobalLock(HGLOBAL mem);
PLATAPI BOOL WINAPI GlobalUnlock(HGLOBAL mem);
PLATAPI HGLOBAL WINAPI GlobalReAlloc(HGLOBAL mem, DWORD bytes, UINT flags);
PLATAPI DWORD WINAPI GlobalSize(HGLOBAL mem);
PLATAPI HGLOBAL WINAPI GlobalHandle(LPCVOID ptr);
PLATAPI UINT WINAPI GlobalFlags(HGLOBAL mem);
PLATAPI HGLOBAL WINAPI GlobalFree(HGLOBAL mem);
PLATAPI void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS status);
PLATAPI HLOCAL WINAPI LocalAlloc(UINT flags, DWORD bytes);
PLATAPI LPVOID WINAPI LocalLock(HLOCAL mem);
PLATAPI BOOL WINAPI LocalUnlock(HLOCAL mem);
PLATAPI DWORD WINAPI LocalSize(HLOCAL mem);
PLATAPI HLOCAL WINAPI LocalFree(HLOCAL mem);
// TRUE when [ptr, ptr+bytes) is not wholly inside one live block of the layer
// or other readable memory known to it.
PLATAPI BOOL WINAPI IsBadReadPtr(LPCVOID ptr, DWORD bytes);

// ---- kernel: files -------------------------------------------------------------
// Names go through PlatMapPath (plat.h) first. Sharing modes are accepted and
// not enforced. CreateFileA never waits for a pipe's other end (a pipe's
// reads and writes do not wait either), and a file it creates with
// FILE_ATTRIBUTE_TEMPORARY is readable and writable by its owner only (made
// new with CREATE_NEW: whatever the umask). MoveFileA never replaces an existing target (it fails with
// ERROR_ALREADY_EXISTS) and copies a file across file systems (every byte
// of it, or it stays where it was).
// GetDiskFreeSpaceA takes any existing folder or file (null: the working
// folder) and reports 512-byte sectors. CreateFileA opens a folder only with
// FILE_FLAG_BACKUP_SEMANTICS, OPEN_EXISTING and no write access (for
// GetFileInformationByHandle), and no existing read-only file (no write bit)
// for writing or to empty it, also for root (ERROR_ACCESS_DENIED). FindFirstFileA matches the last part of its
// name ('*' any run, '?' one character, without case; "*.*" any name) against the folder's
// entries, "." and ".." among them, in no set order; a symbolic link has
// FILE_ATTRIBUTE_REPARSE_POINT and the other fields of its target (of itself
// when the target is gone). FindNextFileA fails with the last error 18 (no
// more files) after the last entry. GetCurrentDirectoryA gives the Windows
// form of the working folder ("C:\..."). GetFullPathNameA gives a name's
// Windows form as the file calls take it: a relative name joined to the
// working folder, "." and ".." parts resolved, "C:" before a name that starts
// at the root. Its result is the length without the zero when the full name
// fits the buffer, else the size needed with it; *filePart (when not null)
// points at the last part in the buffer, or is null when the name ends in a
// separator.
PLATAPI DWORD WINAPI GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);
PLATAPI DWORD WINAPI GetTempPathA(DWORD bufferLength, LPSTR buffer);
PLATAPI HFILE WINAPI OpenFile(LPCSTR fileName, LPOFSTRUCT reOpenBuff, UINT style);
PLATAPI BOOL WINAPI DeleteFileA(LPCSTR fileName);
PLATAPI BOOL WINAPI MoveFileA(LPCSTR existingName, LPCSTR newName);
// MOVEFILE_REPLACE_EXISTING replaces a target file in one step (a rename in
// the same folder), never a folder, a device or a pipe; without it
// MoveFileExA is MoveFileA. MOVEFILE_WRITE_THROUGH flushes the folders after
// the move: a move that is done is TRUE even where they cannot be flushed.
PLATAPI BOOL WINAPI MoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags);
PLATAPI HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, LPVOID security,
                                  DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile);
PLATAPI BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPVOID overlapped);
PLATAPI BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                              LPVOID overlapped);
PLATAPI DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
PLATAPI DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh);
// FILE_TYPE_DISK for a file or a folder, FILE_TYPE_CHAR for a device,
// FILE_TYPE_PIPE for a pipe or a socket, FILE_TYPE_UNKNOWN for a bad handle.
PLATAPI DWORD WINAPI GetFileType(HANDLE file);
// Ends the file at its current position (it shrinks or grows to it).
PLATAPI BOOL WINAPI SetEndOfFile(HANDLE file);
PLATAPI BOOL WINAPI CloseHandle(HANDLE object);
// Returns once the file's data and size are stored (fsync).
PLATAPI BOOL WINAPI FlushFileBuffers(HANDLE file);
// Byte-range locks of an open file, held by the handle (two handles of one
// process conflict too) until unlocked or closed; the range may lie past the
// file's end. Advisory here: reads and writes of other handles are not
// stopped. Without LOCKFILE_FAIL_IMMEDIATELY the call waits; with it, a range
// held elsewhere fails with ERROR_LOCK_VIOLATION. The OVERLAPPED gives the
// range's start; no event is signalled. A handle open for reading alone takes
// exclusive locks too (where the file may be written).
PLATAPI BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                               LPOVERLAPPED overlapped);
PLATAPI BOOL WINAPI UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                                 LPOVERLAPPED overlapped);
PLATAPI DWORD WINAPI GetFileAttributesA(LPCSTR fileName);
// The times to 100 ns; ftCreationTime holds the last change of the file's status.
PLATAPI BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
// The time now, on the clock of the files' times.
PLATAPI void WINAPI GetSystemTimeAsFileTime(LPFILETIME now);
PLATAPI HANDLE WINAPI FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData);
PLATAPI BOOL WINAPI FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findData);
PLATAPI BOOL WINAPI FindClose(HANDLE findFile);
PLATAPI DWORD WINAPI GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);
PLATAPI BOOL WINAPI GetDiskFreeSpaceA(LPCSTR rootPath, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                                      LPDWORD freeClusters, LPDWORD totalClusters);

// File mappings of open files, unnamed (a name fails with
// ERROR_INVALID_PARAMETER, as does a file handle of INVALID_HANDLE_VALUE).
// CreateFileMappingA: PAGE_READONLY needs a handle opened for reading,
// PAGE_READWRITE one for reading and writing; a maximum size of 0 is the
// file's size, and an empty file then fails with ERROR_FILE_INVALID; a larger
// size grows the file with PAGE_READWRITE and fails with
// ERROR_NOT_ENOUGH_MEMORY with PAGE_READONLY; what is not a regular file fails
// with ERROR_INVALID_HANDLE. The mapping keeps the file open after the file's
// handle is closed, and CloseHandle closes it. MapViewOfFile: FILE_MAP_READ,
// or FILE_MAP_WRITE / FILE_MAP_ALL_ACCESS over PAGE_READWRITE; the offset a
// multiple of 65536 (else ERROR_MAPPED_ALIGNMENT); 0 bytes maps to the end;
// beyond the mapping's size fails with ERROR_ACCESS_DENIED. A view stays valid
// until UnmapViewOfFile of its start (another address: ERROR_INVALID_ADDRESS),
// also after its mapping is closed. While a mapping or view of a file lives,
// SetEndOfFile that would shrink the file fails with ERROR_USER_MAPPED_FILE.
PLATAPI HANDLE WINAPI CreateFileMappingA(HANDLE file, LPVOID security, DWORD protect, DWORD maximumSizeHigh,
                                         DWORD maximumSizeLow, LPCSTR name);
PLATAPI LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                                    SIZE_T bytes);
PLATAPI BOOL WINAPI UnmapViewOfFile(LPCVOID base);

// ---- kernel: modules and resources ---------------------------------------------
// A null name gives the host program's module. Names compare without case.
// FindResourceA and LoadResource give the same handle for the same resource
// every time; FreeResource frees nothing (FALSE for loaded data, as on the
// system). LoadStringA uses the low 16 bits of the id.
PLATAPI HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);
// The Windows form of the host program's path ("C:\...") for a null module;
// a library module gives its registered name. The length without the zero;
// bufferSize when cut short (the text then ends in a zero).
PLATAPI DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD bufferSize);
PLATAPI DWORD WINAPI GetCurrentProcessId(void);
PLATAPI void WINAPI Sleep(DWORD milliseconds);
PLATAPI HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
PLATAPI HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
PLATAPI LPVOID WINAPI LockResource(HGLOBAL resourceData);
PLATAPI DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);
PLATAPI BOOL WINAPI FreeResource(HGLOBAL resourceData);
PLATAPI int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax);

// ---- user: boxes, cursors, dialogs, text helpers ---------------------------------
PLATAPI int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// Sounds the beep of a kind of message box (MB_ICONINFORMATION ..., or 0xFFFFFFFF
// for the simple beep) through the beep handler of plat.h.
PLATAPI BOOL WINAPI MessageBeep(UINT type);
PLATAPI HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR cursorName);
PLATAPI HCURSOR WINAPI SetCursor(HCURSOR cursor);
PLATAPI HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND owner,
                                       DLGPROC dialogProc, LPARAM initParam);
PLATAPI BOOL WINAPI SetDlgItemTextA(HWND dialog, int itemId, LPCSTR text);
PLATAPI BOOL WINAPI SetDlgItemInt(HWND dialog, int itemId, UINT value, BOOL isSigned);
PLATAPI UINT WINAPI GetDlgItemTextA(HWND dialog, int itemId, LPSTR text, int max);
PLATAPI BOOL WINAPI DestroyWindow(HWND window);
PLATAPI BOOL WINAPI IsWindow(HWND window);
PLATAPI HWND WINAPI GetFocus(void);
PLATAPI HWND WINAPI GetActiveWindow(void);
PLATAPI HWND WINAPI GetDesktopWindow(void);
PLATAPI int CDECL_CB wsprintfA(LPSTR buffer, LPCSTR format, ...);
PLATAPI int WINAPI wvsprintfA(LPSTR buffer, LPCSTR format, va_list args);
PLATAPI LPSTR WINAPI CharUpperA(LPSTR text);
PLATAPI LPSTR WINAPI CharLowerA(LPSTR text);

// ---- GDI --------------------------------------------------------------------------
PLATAPI HDC WINAPI GetDC(HWND window);
PLATAPI int WINAPI ReleaseDC(HWND window, HDC dc);
PLATAPI HDC WINAPI CreateCompatibleDC(HDC dc);
PLATAPI BOOL WINAPI DeleteDC(HDC dc);
PLATAPI HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
PLATAPI BOOL WINAPI DeleteObject(HGDIOBJ object);
PLATAPI int WINAPI GetObjectA(HGDIOBJ object, int bufferSize, LPVOID buffer);
PLATAPI DWORD WINAPI GetObjectType(HGDIOBJ object);
PLATAPI HGDIOBJ WINAPI GetStockObject(int object);
PLATAPI int WINAPI GetDeviceCaps(HDC dc, int index);

PLATAPI HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bitCount, LPCVOID bits);
PLATAPI HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height);
PLATAPI HBITMAP WINAPI CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, LPCVOID bits,
                                      const BITMAPINFO* info, UINT usage);
PLATAPI int WINAPI GetDIBits(HDC dc, HBITMAP bitmap, UINT startScan, UINT scanLines, LPVOID bits,
                             LPBITMAPINFO info, UINT usage);
PLATAPI int WINAPI SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc,
                                     int ySrc, UINT startScan, UINT scanLines, LPCVOID bits,
                                     const BITMAPINFO* info, UINT usage);
PLATAPI int WINAPI StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc,
                                 int ySrc, int srcWidth, int srcHeight, LPCVOID bits, const BITMAPINFO* info,
                                 UINT usage, DWORD rop);
PLATAPI BOOL WINAPI BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc,
                           DWORD rop);
PLATAPI BOOL WINAPI StretchBlt(HDC dest, int xDest, int yDest, int destWidth, int destHeight, HDC src,
                               int xSrc, int ySrc, int srcWidth, int srcHeight, DWORD rop);
PLATAPI int WINAPI SetStretchBltMode(HDC dc, int mode);
PLATAPI int WINAPI GetStretchBltMode(HDC dc);
PLATAPI COLORREF WINAPI SetBkColor(HDC dc, COLORREF color);
PLATAPI COLORREF WINAPI GetBkColor(HDC dc);
PLATAPI int WINAPI SetBkMode(HDC dc, int mode);
PLATAPI COLORREF WINAPI SetTextColor(HDC dc, COLORREF color);
PLATAPI COLORREF WINAPI GetTextColor(HDC dc);
PLATAPI COLORREF WINAPI GetPixel(HDC dc, int x, int y);
PLATAPI COLORREF WINAPI SetPixel(HDC dc, int x, int y, COLORREF color);

PLATAPI HPALETTE WINAPI CreatePalette(const LOGPALETTE* palette);
PLATAPI HPALETTE WINAPI SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
PLATAPI UINT WINAPI RealizePalette(HDC dc);
PLATAPI UINT WINAPI GetPaletteEntries(HPALETTE palette, UINT start, UINT count, LPPALETTEENTRY entries);
PLATAPI UINT WINAPI GetSystemPaletteEntries(HDC dc, UINT start, UINT count, LPPALETTEENTRY entries);
PLATAPI UINT WINAPI GetNearestPaletteIndex(HPALETTE palette, COLORREF color);

#ifdef __cplusplus
}
#endif

#endif  // _WIN32

#ifndef HGDI_ERROR
#define HGDI_ERROR ((HGDIOBJ)GDI_ERROR)
#endif

#ifdef __cplusplus
// A handle as the 32-bit value the exported interfaces carry, and back.
template <typename H>
inline DWORD HandleValue(H handle) {
    return (DWORD)(uintptr_t)handle;
}
template <typename H>
inline H ValueHandle(DWORD value) {
    return (H)(uintptr_t)value;
}
#endif

#endif  // PLATFORM_WIN32_H
