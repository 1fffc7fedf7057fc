// The handle of QXDCM32's DICOM functions: a movable, zero-filled global block
// holding one _TypeDicomContext, the callbacks it stores and its frame list.
#ifndef DICOM_ENGINE_HANDLE_H
#define DICOM_ENGINE_HANDLE_H

#include <fstream>
#include <istream>

#include "platform/qxbase.h"
#include "platform/win32.h"

class ManagedAttributeList;
struct KeptRead;

// Callbacks of the hosts: progress (percent, caller's value), one frame as a
// DIB or as a DDB and its palette, and one attribute of a dataset.
typedef Int16 (*DcmProgressProc)(Int16 percent, Int32 v_object);
typedef Int16 (*DcmDibProc)(Int16 percent, Int32 v_object, Int32 hDIB);
typedef Int16 (*DcmDdbProc)(Int16 percent, Int32 v_object, Uint32 hbitmap, Uint32 hpalette);
typedef Int16 (*DcmValueProc)(Int32 v_object, Int16 group, Int16 element, Int32 number, char* text, Int16 length);

// A node of a handle's frame list: a movable, zero-filled block that stays
// locked for the node's life and is referred to by its locked address.
struct DibListType {
    HGLOBAL hDIB;        // the frame, owned by the list
    DibListType* pNext;  // null at the end
    Uint32 sourceFrame;  // k + 1 for frame k loaded from the handle's dataset, else 0
    Uint32 loadedSum;    // the checksum of the frame's bytes as loaded
};

// Marks a block as a handle of this library.
constexpr Uint32 kDicomContextSignature = 0x4D434451;  // "QDCM"

struct _TypeDicomContext {
    Uint32 signature;  // kDicomContextSignature
    Int16 bValid;
    char* szOpenFileName;
    char* szworkfile;
    char* szReadOptions;
    bool ignorewindowinobject;
    bool writeimage;
    Int32 windowwidthvalue;
    Int32 windowlevelvalue;
    char* szWriteOptions;
    bool samplespresent;
    std::istream* istr;
    std::ofstream* ostr;  // the work file; closed once committed
    bool workfileSaved;   // the work file holds a dataset that a save completed
    HANDLE workHold;      // holds the work file for the handle's life (0: none)
    Int32 v_object;
    DcmProgressProc pf_progress;
    DcmDibProc pf_dib;
    DcmDdbProc pf_ddb;
    Int16 iWriteRes;
    Int16 iRows;
    Int16 iColumns;
    Int16 iNumberOfFrames;
    char* szPhotometricInterpretation;
    Int16 iSamplesPerPixel;
    Uint32 lBitsAllocated;
    Int16 iBitsStored;
    Int16 iHighBit;
    Int16 iPlanarConfiguration;
    DibListType* pDibList;
    ManagedAttributeList* pList;
    Int16 iOutput_Scaling;
    Int16 iX_Output;
    Int16 iY_Output;
    Int16 iStorage_Scaling;
    Int16 iX_Stored;
    Int16 iY_Stored;
    KeptRead* kept;  // the last read of the dataset, for later reads (keptread.h)
};

// Locks a handle for a scope; null (ctx() false) for a null block, a block
// too small for the record or one that is not a handle of this library.
class HandleLock {
    HGLOBAL h = 0;
    _TypeDicomContext* p = nullptr;

public:
    explicit HandleLock(HGLOBAL handle);
    ~HandleLock();
    HandleLock(const HandleLock&) = delete;
    HandleLock& operator=(const HandleLock&) = delete;
    _TypeDicomContext* ctx() const { return p; }
    _TypeDicomContext* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// An input stream over a caller's bytes, read in place and seekable.
class MemoryInputStream : public std::istream {
    class Buffer : public std::streambuf {
    public:
        Buffer(const char* data, size_t size);

    protected:
        pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
        pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    } buffer;

public:
    MemoryInputStream(const void* data, size_t size);
    // Back to the first byte with the state cleared.
    void rewind();
};

#endif  // DICOM_ENGINE_HANDLE_H
