// Handles: creation from a file, from memory or for writing, the work file
// and its commit, values set by the caller, and the handle queries.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/binattr.h"
#include "dicom/attributes/dictionary.h"
#include "dicom/attributes/errors.h"
#include "dicom/attributes/messages.h"
#include "dicom/attributes/reportednumber.h"
#include "dicom/attributes/strattr.h"
#include "dicom/attributes/textstream.h"
#include "dicom/dataset/dicomoptions.h"
#include "dicom/dataset/openstream.h"
#include "dicom/dataset/writer.h"
#include "dicom/engine/keptread.h"
#include "dicom/engine/tdcm.h"
#include "dicom/engine/workhold.h"
#include "dicom/engine/workplace.h"

namespace {

// Names tried for a work file or a commit's sibling before giving up; the
// count goes on past 999 with more digits, so stale files never end it.
constexpr int kNamesTried = 1000000;
// The longest path that Windows' file calls take (MAX_PATH less its NUL) and
// the longest name of one folder entry.
constexpr size_t kMaxPathChars = 259;
constexpr size_t kMaxNameChars = 255;

char* heapCopy(const char* s) { return s ? StrDup(s) : nullptr; }

void freeText(char*& s) {
    delete[] s;
    s = nullptr;
}

}  // namespace

// ---- the handle block -----------------------------------------------------------

HandleLock::HandleLock(HGLOBAL handle) {
    if (!handle || GlobalSize(handle) < sizeof(_TypeDicomContext)) return;
    auto* c = static_cast<_TypeDicomContext*>(GlobalLock(handle));
    if (!c) return;
    if (c->signature != kDicomContextSignature) {
        GlobalUnlock(handle);
        return;
    }
    h = handle;
    p = c;
}

HandleLock::~HandleLock() {
    if (p) GlobalUnlock(h);
}

MemoryInputStream::Buffer::Buffer(const char* data, size_t size) {
    char* b = const_cast<char*>(data);
    setg(b, b, b + size);
}

std::streambuf::pos_type MemoryInputStream::Buffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                            std::ios_base::openmode which) {
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - eback() : egptr() - eback();
    off_type target = base + off;
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
}

std::streambuf::pos_type MemoryInputStream::Buffer::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

MemoryInputStream::MemoryInputStream(const void* data, size_t size)
    : std::istream(nullptr), buffer(static_cast<const char*>(data), size) {
    rdbuf(&buffer);
}

void MemoryInputStream::rewind() {
    clear();
    buffer.pubseekpos(0, std::ios_base::in);
}

// ---- the engine object -------------------------------------------------------------

TDCM::~TDCM() {
    CloseDicom();
    if (m_pendingTemp) {
        discardSibling(m_pendingTemp);
        freeText(m_pendingTemp);
    }
    freeText(m_pendingTarget);
}

Int16 TDCM::CloseDicom() {
    // A read of the input that failed, wherever it came: one line, unless
    // memory ran out for it (the objects go all the same).
    try {
        if (m_din && m_din->readError())
            std::cerr << String_Use(EMSGDC_Instance.error("ReadFailed")) << " - "
                      << std::strerror(m_din->readError()) << std::endl;
    } catch (...) {
    }
    delete m_dicom_input_options;
    delete m_input_opener;
    if (m_kept) {
        // The handle keeps them; no file stays open between calls.
        if (m_kept->file) m_kept->file->suspend();
        m_kept = nullptr;
    } else {
        delete m_din;
        delete m_list;
    }
    delete m_log;
    delete m_dicom_output_options;
    delete m_dout;
    delete m_output_opener;
    m_dicom_input_options = nullptr;
    m_input_opener = nullptr;
    m_din = nullptr;
    m_list = nullptr;
    m_log = nullptr;
    m_dicom_output_options = nullptr;
    m_output_opener = nullptr;
    m_dout = nullptr;
    return 1;
}

// ---- files ---------------------------------------------------------------------------

Int16 TDCM::FileExists(const char* lpszFileName) {
    if (!lpszFileName) return 0;
    // Any path the system takes, of any length; a folder, a device or a
    // pipe is no file.
    return namesPlainFile(lpszFileName) ? 1 : 0;
}

char* TDCM::getworkfile(HANDLE* hold) {
    *hold = 0;
    char path[2048];
    DWORD n = GetTempPathA(sizeof path, path);
    if (n == 0 || n >= sizeof path - 16) return nullptr;
    std::string base(path, n);
    if (base.back() != '\\' && base.back() != '/') base += '\\';
    base += "QXDCMWRK.";
    const auto nameOf = [&base](int i) {
        char number[12];  // room for any int
        std::snprintf(number, sizeof number, "%03d", i);
        return base + number;
    };
    for (int i = 0; i < kNamesTried; ++i) {
        // Created here or taken by someone else: no window between the test
        // and the open. A file of the name that no one holds stays: it may
        // hold the frames of a host that was killed after its save.
        bool stop = false;
        HANDLE f = createHeld(nameOf(i), false, &stop);
        if (f != INVALID_HANDLE_VALUE) {
            *hold = f;
            try {
                return StrDup(nameOf(i).c_str());
            } catch (...) {
                // No memory for its name: no work file.
                releaseHold(*hold);
                removeOwnFile(nameOf(i).c_str());
                throw;
            }
        }
        if (stop) return nullptr;
    }
    return nullptr;
}

namespace {

// The length of a path as the file calls see it: the full path, drive and
// working folder included.
size_t systemPathLength(const std::string& path) {
    char full[4 * MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (n > 0 && n < sizeof full) return n;
    return path.size();
}

// The i-th name for a sibling of target: target plus ".qx" and a number or,
// where that would pass the longest path or name the system takes, a short
// name in the same folder, so that any target the system accepts can be
// written.
std::string siblingName(const std::string& target, int i) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".qx%03d", i);
    const size_t slash = target.find_last_of("/\\");
    const size_t folder = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = target + suffix;
    if (systemPathLength(name) <= kMaxPathChars && name.size() - folder <= kMaxNameChars) return name;
    const std::string shortName = target.substr(0, folder) + "~" + std::to_string(i);
    return systemPathLength(shortName) <= kMaxPathChars ? shortName : std::string();
}

}  // namespace

std::string createSibling(const char* target) {
    // Beside the file that a link names: the link stays. None for a target
    // that no change may go through (read-only, or a link not followed).
    const std::string stem = PlatFileBehind(target), own = stem + ".qx";
    if (stem.empty()) return std::string();
    const auto beside = [&own](const std::string& name) { return name.compare(0, own.size(), own) == 0; };
    for (int i = 0; i < kNamesTried; ++i) {
        std::string name = siblingName(stem, i);  // not const: it leaves by a move, no copy that may throw
        if (name.empty()) break;
        bool stop = false;
        HANDLE f = createHeld(name, beside(name), &stop);
        if (f != INVALID_HANDLE_VALUE) {
            try {
                keepSiblingHold(name, f);
            } catch (...) {
                removeHeld(name.c_str(), f);  // no memory to keep its hold: no sibling
                throw;
            }
            try {
                // The leftovers of killed hosts beside the target; short
                // names stand for it only where it is too long, and stay.
                sweepLeftovers(
                    own, kNamesTried,
                    [&](int k) {
                        const std::string other = siblingName(stem, k);
                        return beside(other) ? other : std::string();
                    },
                    i + 1);
            } catch (...) {
                discardSibling(name.c_str());
                throw;
            }
            return name;
        }
        if (stop) break;
    }
    return std::string();
}

bool replaceFileWith(const char* temp, const char* target) {
    if (!storeFile(temp) || !moveStored(temp, target)) return false;
    releaseSibling(temp);
    return true;
}

bool TDCM::filecopy(const char* szinfile, const char* szoutfile) {
    if (!szinfile || !szoutfile || !*szoutfile) return false;
    // The copy goes to a sibling of the target, which replaces the target
    // only once every byte is in it: a failed copy leaves the target as it was.
    const std::string temp = createSibling(szoutfile);
    if (temp.empty()) return false;
    HANDLE in = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE;
    bool ok = false;
    try {
        in = CreateFileA(szinfile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
        if (in != INVALID_HANDLE_VALUE)
            out = CreateFileA(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, 0);
        // Every byte of the work file in (PlatCopyFileData fails a copy
        // whose source ended early), and stored before the rename.
        ok = out != INVALID_HANDLE_VALUE && PlatCopyFileData(in, out) && FlushFileBuffers(out);
        if (out != INVALID_HANDLE_VALUE && !CloseHandle(out)) ok = false;
        out = INVALID_HANDLE_VALUE;
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        in = INVALID_HANDLE_VALUE;
        ok = ok && moveStored(temp.c_str(), szoutfile);
    } catch (...) {
        // No memory on the way: the target as it was, nothing beside it.
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        discardSibling(temp.c_str());
        throw;
    }
    if (ok) releaseSibling(temp.c_str());
    else discardSibling(temp.c_str());
    return ok;
}

// ---- creating and destroying ---------------------------------------------------------------

namespace {

HGLOBAL newHandle() {
    HGLOBAL h = GlobalAlloc(GHND, sizeof(_TypeDicomContext));
    if (!h) return 0;
    auto* c = static_cast<_TypeDicomContext*>(GlobalLock(h));
    if (!c) {
        GlobalFree(h);
        return 0;
    }
    c->signature = kDicomContextSignature;
    GlobalUnlock(h);
    return h;
}

}  // namespace

// A handle being made whose making threw (memory ran out) goes again with
// its work file; the exception goes on to the export's barrier.
void TDCM::discardUnmade(HGLOBAL h) {
    {
        HandleLock c(h);
        if (c && c->szworkfile && !c->ostr) removeOwnFile(c->szworkfile);
    }
    HandleDestroy(h);
}

HGLOBAL TDCM::HandleCreate() {
    HGLOBAL h = newHandle();
    if (!h) return 0;
    try {
        HandleLock c(h);
        c->samplespresent = true;
        c->iSamplesPerPixel = 1;
        c->szworkfile = getworkfile(&c->workHold);
        if (c->szworkfile) {
            // The work file was just made empty: it is opened as it is, not
            // cut, which would make its file system write it out at its close.
            c->ostr = new (std::nothrow)
                std::ofstream(mappedFileName(c->szworkfile), std::ios::in | std::ios::out | std::ios::binary);
            if (!c->ostr) {
                // No memory for its stream: a handle without a work file.
                releaseHold(c->workHold);
                removeOwnFile(c->szworkfile);
                freeText(c->szworkfile);
            }
        }
    } catch (...) {
        discardUnmade(h);
        throw;
    }
    return h;
}

HGLOBAL TDCM::HandleCreate(const char* szFileName) {
    HGLOBAL h = HandleCreate();
    if (!h) return 0;
    try {
        HandleLock c(h);
        c->szOpenFileName = heapCopy(szFileName);
    } catch (...) {
        discardUnmade(h);
        throw;
    }
    return h;
}

// A read handle of the file szFileName or, where that is null, of the
// bytes in memory; 0 where its first read fails.
HGLOBAL TDCM::HandleRead(const char* szFileName, const void* lpvStream, Int32 lSize) {
    HGLOBAL h = newHandle();
    if (!h) return 0;
    Int16 r = -1;
    try {
        {
            HandleLock c(h);
            if (szFileName) c->szOpenFileName = heapCopy(szFileName);
            else c->istr = new (std::nothrow) MemoryInputStream(lpvStream, size_t(lSize));
            c->ignorewindowinobject = true;
            c->writeimage = true;
        }
        if (OpenDicom_Read(h)) r = dicomfile_in(-1, 0, h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    } catch (...) {
        CloseDicom();
        discardUnmade(h);
        throw;
    }
    CloseDicom();
    if (r > 0) return h;
    HandleDestroy(h);
    return 0;
}

HGLOBAL TDCM::HandleFromFile(const char* szFileName) {
    if (!FileExists(szFileName)) return 0;
    return HandleRead(szFileName, nullptr, 0);
}

HGLOBAL TDCM::HandleFromStream(const void* lpvStream, Int32 lSize) {
    if (!lpvStream || lSize <= 0) return 0;
    return HandleRead(nullptr, lpvStream, lSize);
}

namespace {

// A work file kept for the caller leaves the names that later operations
// take for leftovers: it becomes "<name>.dcm", or "<name>-N.dcm" where that
// is taken; no name of another file is replaced. Nothing is allocated once
// it is renamed.
void keepOutOfSweeps(char*& workFile) {
    for (int i = 0; i < 100; ++i) {
        const std::string kept = std::string(workFile) + (i ? "-" + std::to_string(i) : std::string()) + ".dcm";
        char* keptName = StrDup(kept.c_str());
        if (!MoveFileExA(workFile, keptName, MOVEFILE_WRITE_THROUGH)) {
            freeText(keptName);
            if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS) continue;
            return;
        }
        freeText(workFile);
        workFile = keptName;
        return;
    }
}

// The frames of a failed commit stay in the work file, which is kept and
// named in the message. Never throws, for it runs when memory ran out too:
// each step that ran out of memory is tried once more.
void keepFailedCommit(_TypeDicomContext* c) noexcept {
    tryTwice([&] {
        keepOutOfSweeps(c->szworkfile);
        return true;
    });
    tryTwice([&] {
        std::cerr << String_Use(EMSGDC_Instance.error("FileWriteOpenFailed")) << " - \"" << c->szOpenFileName
                  << "\" - kept in \"" << c->szworkfile << "\"" << std::endl;
        return true;
    });
}

}  // namespace

Int16 TDCM::HandleCommit(HGLOBAL hDicom, const char* szFileName) {
    HandleLock c(hDicom);
    if (!c || !c->ostr) return -1;
    if (c->ostr->is_open()) c->ostr->close();
    if (!c->szworkfile || !szFileName) return -1;
    // Only a dataset that a save completed replaces anything.
    if (!c->workfileSaved) return -1;
    // A folder, a device or a pipe is never replaced.
    const DWORD kind = GetFileAttributesA(szFileName);
    if (kind != INVALID_FILE_ATTRIBUTES && (kind & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) return -1;
    // The work file stays the handle's own until it is destroyed, which
    // removes it: no commit replaces it, and every commit copies it.
    if (kind != INVALID_FILE_ATTRIBUTES && PlatNameHoldsFile(c->workHold, szFileName)) return -1;
    return filecopy(c->szworkfile, szFileName) ? 1 : -1;
}

Int16 TDCM::destroyCommit(HGLOBAL hDicom, _TypeDicomContext* c) {
    if (!c->ostr && c->szOpenFileName && !c->ignorewindowinobject) {
        // A write handle without a work file: no frame reached the target.
        std::cerr << String_Use(EMSGDC_Instance.error("DatasetWriteFailed")) << " - \"" << c->szOpenFileName
                  << "\" unchanged" << std::endl;
        return -1;
    }
    if (!c->ostr || !c->szOpenFileName) return 1;
    if (!c->workfileSaved) {
        // No save completed: the target stays as it was.
        std::cerr << String_Use(EMSGDC_Instance.error("DatasetWriteFailed")) << " - \"" << c->szOpenFileName
                  << "\" unchanged" << std::endl;
        return -1;
    }
    return HandleCommit(hDicom, c->szOpenFileName) == 1 ? 1 : 0;
}

Int16 TDCM::HandleDestroy(HGLOBAL hDicom) {
    Int16 result = 1;
    {
        HandleLock c(hDicom);
        if (!c) return -1;
        try {
            result = destroyCommit(hDicom, c.ctx());
        } catch (...) {
            // Memory ran out on the way: the target is as it was (a commit
            // that put the frames there gives its result).
            result = 0;
        }
        // The saved frames that reached no target stay in the work file; the
        // handle goes all the same (nothing from here on throws).
        const bool keepWorkFile = result == 0 && c->ostr && c->workfileSaved && c->szworkfile;
        if (keepWorkFile) keepFailedCommit(c.ctx());
        if (result == 0) result = -1;
        freeText(c->szPhotometricInterpretation);
        freeText(c->szOpenFileName);
        freeText(c->szReadOptions);
        freeText(c->szWriteOptions);
        // The kept read refers to the memory stream.
        if (c->kept && c->kept == m_kept) CloseDicom();
        delete c->kept;
        c->kept = nullptr;
        delete c->istr;
        c->istr = nullptr;
        if (c->ostr) {
            if (c->ostr->is_open()) c->ostr->close();
            delete c->ostr;
            c->ostr = nullptr;
            if (c->szworkfile && !keepWorkFile) removeOwnFile(c->szworkfile);
        }
        releaseHold(c->workHold);
        freeText(c->szworkfile);
        FreeDIB_List(&c->pDibList);
        delete c->pList;
        c->pList = nullptr;
        c->signature = 0;
    }
    GlobalFree(hDicom);
    return result;
}

Int16 TDCM::HandleReturnStream(HGLOBAL hDicom, void** lpvStream, Int32* lSize) {
    HandleLock c(hDicom);
    if (!c || !c->ostr || !c->szworkfile || !c->workfileSaved || !lpvStream || !lSize) return -1;
    if (c->ostr->is_open()) c->ostr->close();
    HANDLE in = CreateFileA(c->szworkfile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, 0);
    if (in == INVALID_HANDLE_VALUE) return -1;
    const DWORD size = GetFileSize(in, nullptr);
    if (size == 0xFFFFFFFF || size > 0x7FFFFFFF) {
        CloseHandle(in);
        return -1;
    }
    // The caller's block (found from its locked pointer) or a new one, grown
    // in steps of 0x40000 bytes to hold the data.
    constexpr DWORD step = 0x40000;
    const uint64_t wanted = (uint64_t(size) / step + 1) * step;
    HGLOBAL block = *lpvStream ? GlobalHandle(*lpvStream) : 0;
    if (*lpvStream && !block) {
        CloseHandle(in);
        return -1;
    }
    BYTE* p = nullptr;
    if (!block) {
        block = GlobalAlloc(GHND, DWORD(wanted));
        p = block ? static_cast<BYTE*>(GlobalLock(block)) : nullptr;
        if (!p) {
            if (block) GlobalFree(block);
            CloseHandle(in);
            return -1;
        }
    } else {
        if (GlobalSize(block) < size) {
            GlobalUnlock(block);
            HGLOBAL grown = GlobalReAlloc(block, DWORD(wanted), GMEM_MOVEABLE | GMEM_ZEROINIT);
            if (!grown) {
                *lpvStream = GlobalLock(block);
                CloseHandle(in);
                return -1;
            }
            block = grown;
            p = static_cast<BYTE*>(GlobalLock(block));
        } else {
            p = static_cast<BYTE*>(*lpvStream);
        }
    }
    DWORD got = 0;
    const bool ok = size == 0 || (ReadFile(in, p, size, &got, nullptr) && got == size);
    CloseHandle(in);
    *lpvStream = p;
    if (!ok) return -1;
    *lSize = Int32(size);
    return 1;
}

// ---- stored settings ------------------------------------------------------------------------

Int16 TDCM::HandleSet(HGLOBAL hDicom, Int32 v_object, DcmProgressProc pf_progress, DcmDibProc pf_dib,
                      DcmDdbProc pf_ddb) {
    HandleLock c(hDicom);
    if (!c) return -1;
    if (v_object >= 0) c->v_object = v_object;
    if (pf_progress) c->pf_progress = pf_progress;
    if (pf_dib) c->pf_dib = pf_dib;
    if (pf_ddb) c->pf_ddb = pf_ddb;
    return 1;
}

Int16 TDCM::HandleSetWindowValues(HGLOBAL hDicom, Int16 WLV, Int16 WWV) {
    HandleLock c(hDicom);
    if (!c) return -1;
    if (WLV != -1) {
        c->windowlevelvalue = WLV;
        c->windowwidthvalue = WWV;
    }
    return 1;
}

Int16 TDCM::SetOutputScaling(HGLOBAL hDicom, Int16 iScaling, Int16 X, Int16 Y) {
    HandleLock c(hDicom);
    if (!c) return -1;
    c->iOutput_Scaling = iScaling;
    c->iX_Output = X;
    c->iY_Output = Y;
    return 1;
}

Int16 TDCM::SetStorageScaling(HGLOBAL hDicom, Int16 iScaling, Int16 X, Int16 Y) {
    HandleLock c(hDicom);
    if (!c) return -1;
    c->iStorage_Scaling = iScaling;
    c->iX_Stored = X;
    c->iY_Stored = Y;
    return 1;
}

namespace {

// The index of vr in a list of two-letter entries each followed by a blank.
int vrIndex(const char* list, const char* vr) {
    if (!vr || std::strlen(vr) != 2) return -1;
    for (int i = 0; list[i * 3]; ++i)
        if (list[i * 3] == vr[0] && list[i * 3 + 1] == vr[1]) return i;
    return -1;
}

Attribute* numericAttribute(int index, Tag t, Int32 v) {
    switch (index) {
        case 0: return new UnsignedLongAttribute(t, Uint32(v));
        case 1: return new UnsignedShortAttribute(t, Uint16(v));
        case 2: return new SignedShortAttribute(t, Int16(v));
        case 3: return new SignedLongAttribute(t, v);
        case 4: return new UnspecifiedShortAttribute(t, Uint16(v));
        case 5: return new UnspecifiedLongAttribute(t, Uint32(v));
        case 6: {
            // The number itself, signed, as an IEEE value.
            auto* a = new FloatSingleAttribute(t);
            a->addValue(v);
            return a;
        }
        case 7: {
            auto* a = new FloatDoubleAttribute(t);
            a->addValue(v);
            return a;
        }
        default: return nullptr;
    }
}

Attribute* textAttribute(int index, Tag t, const char* v) {
    switch (index) {
        case 0: return new ApplicationEntityAttribute(t, v);
        case 1: return new AgeStringAttribute(t, v);
        case 2: return new CodeStringAttribute(t, v);
        case 3: return new DateStringAttribute(t, v);
        case 4: return new DateTimeStringAttribute(t, v);
        case 5: return new DecimalStringAttribute(t, v);
        case 6: return new IntegerStringAttribute(t, v);
        case 7: return new LongStringAttribute(t, v);
        case 8: return new LongTextAttribute(t, v);
        case 9: return new PersonNameAttribute(t, v);
        case 10: return new ShortStringAttribute(t, v);
        case 11: return new ShortTextAttribute(t, v);
        case 12: return new TimeStringAttribute(t, v);
        case 13: return new UIStringAttribute(t, v);
        default: return nullptr;
    }
}

// The value can be stored as the file holds it: 16-bit representations
// within their range, unsigned longs not negative.
bool numberFits(int index, Int32 v) {
    switch (index) {
        case 0: return v >= 0;
        case 1: return v >= 0 && v <= 0xFFFF;
        case 2: return v >= -0x8000 && v <= 0x7FFF;
        case 4: return v >= -0x8000 && v <= 0xFFFF;  // US or SS
        default: return true;
    }
}

// The longest text of a 16-bit value length, as explicit VR writes it.
constexpr size_t kMaxTextLength = 0xFFFE;

}  // namespace

Int16 TDCM::HandleSetValue(HGLOBAL hDicom, Int16 iGroup, Int16 iElement, Int32 lVal) {
    HandleLock c(hDicom);
    if (!c) return -1;
    const Tag tag{Uint16(iGroup), Uint16(iElement)};
    ElementDictionary dictionary;
    const char* vr = dictionary.getValueRepresentation(tag);
    if (!vr) return -1;
    if (!c->pList) c->pList = new ManagedAttributeList();
    const int index = vrIndex("UL US SS SL XS XL FL FD ", vr);
    // Command elements never belong in a file; a value its representation
    // cannot hold would be written as another.
    if (index < 0 || tag.getGroup() == 0x0000 || !numberFits(index, lVal)) return -1;
    *c->pList += numericAttribute(index, tag, lVal);
    return 1;
}

Int16 TDCM::HandleSetValue(HGLOBAL hDicom, Int16 iGroup, Int16 iElement, const char* szVal) {
    HandleLock c(hDicom);
    if (!c || !szVal) return -1;
    const Tag tag{Uint16(iGroup), Uint16(iElement)};
    ElementDictionary dictionary;
    const char* vr = dictionary.getValueRepresentation(tag);
    if (!vr) return -1;
    if (!c->pList) c->pList = new ManagedAttributeList();
    const int index = vrIndex("AE AS CS DA DT DS IS LO LT PN SH ST TM UI ", vr);
    if (index < 0 || tag.getGroup() == 0x0000 || std::strlen(szVal) > kMaxTextLength) return -1;
    *c->pList += textAttribute(index, tag, szVal);
    return 1;
}

// ---- queries ---------------------------------------------------------------------------------

namespace {

// The text of a single-valued string attribute (new heap text), else null.
char* singleText(Attribute* a) {
    char* text = nullptr;
    if (a->isString() && a->getVM() == 1 && a->getValue(0, text)) return text;
    return nullptr;
}

// Copies at most iMaxBuf characters of text and a NUL behind them into a
// buffer of iMaxBuf + 1 bytes; the number of characters copied.
Int16 copyBounded(char* dst, Int16 iMaxBuf, const char* text, Uint32 vl) {
    if (iMaxBuf < 0) return 0;
    size_t n = text ? std::strlen(text) : 0;
    if (n > vl) n = vl;
    if (n > size_t(iMaxBuf)) n = size_t(iMaxBuf);
    if (n) std::memcpy(dst, text, n);
    dst[n] = 0;
    return Int16(n);
}

}  // namespace

namespace {

// A handle with data to read: a file or the caller's memory. A stream handle
// has none, and never reads the host's standard input.
bool hasInput(const _TypeDicomContext* c) { return c->istr || c->szOpenFileName; }

}  // namespace

Int16 TDCM::HandleReturnValue(HGLOBAL hDicom, Int16 iGroup, Int16 iElement, Int16 iMaxBuf, char* szBuffer,
                              Int32* plBuffer, DcmValueProc pf_cb) {
    Int16 valid = 0;
    Int32 v_object = 0;
    ManagedAttributeList* frameValues = nullptr;  // a stream handle's answer
    {
        HandleLock c(hDicom);
        if (!c) return -1;
        valid = c->bValid;
        v_object = c->v_object;
        if (!hasInput(c.ctx())) {
            frameValues = FrameDescription(c->pDibList);
            if (!frameValues) return -1;
        }
    }
    struct ListOwner {
        ManagedAttributeList* p;
        ~ListOwner() { delete p; }
    } owner{frameValues};
    if (!frameValues) {
        if (!OpenDicom_Read(hDicom)) {
            CloseDicom();
            return -1;
        }
        if (!valid) dicomfile_in(-1, 0, hDicom, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    }
    ManagedAttributeList* values = frameValues ? frameValues : m_list;
    if (!values) return -1;
    Int16 result = -1;
    if (!pf_cb) {
        Attribute* a = (*values)[Tag(Uint16(iGroup), Uint16(iElement))];
        Int32 number = 0;
        const ReportedNumber kind = a ? reportedNumber(a, number) : ReportedNumber::NotNumber;
        if (!a || kind == ReportedNumber::OutOfRange) {
            result = -1;  // never 0 as if it were the value
        } else if (kind == ReportedNumber::Number) {
            if (plBuffer) *plBuffer = number;
            result = Int16(a->getVL());
        } else if (szBuffer) {
            char* text = singleText(a);
            result = copyBounded(szBuffer, iMaxBuf, text ? text : "", a->getVL());
            delete[] text;
            if (plBuffer) *plBuffer = 0;
        }
    } else {
        for (AttributeListIterator it(*values); !it; ++it) {
            Attribute* a = it();
            const Tag t = a->getTag();
            const Int16 length = Int16(a->getVL());
            Int32 number = 0;
            char* numbertext = nullptr;
            const ReportedNumber kind = reportedNumber(a, number, &numbertext);
            if (kind == ReportedNumber::Number) {
                pf_cb(v_object, Int16(t.getGroup()), Int16(t.getElement()), number, nullptr, length);
            } else if (kind == ReportedNumber::OutOfRange) {
                // A value no long holds comes as its text.
                pf_cb(v_object, Int16(t.getGroup()), Int16(t.getElement()), 0, numbertext, length);
                delete[] numbertext;
            } else {
                char* text = singleText(a);
                pf_cb(v_object, Int16(t.getGroup()), Int16(t.getElement()), 0, text, length);
                delete[] text;
            }
        }
        result = 1;
    }
    CloseDicom();
    return result;
}

Int16 TDCM::HandleReturnInfo(HGLOBAL hDicom, char* photoint, Int16* width, Int16* height, Int16* bitspixel,
                             Int16* planes, Int16* numcolors, Int16* numframes, Int16 /*errormode*/) {
    Int16 valid = 0;
    bool input = false;
    {
        HandleLock c(hDicom);
        if (!c) return -1;
        valid = c->bValid;
        input = hasInput(c.ctx());
    }
    if (!input) {
        // A stream handle describes the frames added, and nothing before them.
        if (!valid) return -1;
    } else {
        if (!OpenDicom_Read(hDicom)) {
            CloseDicom();
            return -1;
        }
        if (!valid &&
            dicomfile_in(-1, 0, hDicom, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0) < 0) {
            CloseDicom();
            return -1;
        }
        CloseDicom();
    }
    HandleLock c(hDicom);
    if (!c) return -1;
    if (photoint) {
        // Photometric interpretations are code strings of at most 16 characters.
        const char* text = c->szPhotometricInterpretation ? c->szPhotometricInterpretation : "";
        size_t n = std::strlen(text);
        if (n > 16) n = 16;
        std::memcpy(photoint, text, n);
        photoint[n] = 0;
    }
    if (width) *width = c->iColumns;
    if (height) *height = c->iRows;
    if (bitspixel) *bitspixel = c->iBitsStored;
    if (planes) *planes = c->iPlanarConfiguration;
    if (numcolors) {
        const int k = c->iBitsStored % 32;
        *numcolors = k >= 0 && k <= 8 ? Int16(1 << k) : 0;
    }
    if (numframes) *numframes = c->iNumberOfFrames;
    return 1;
}

Int16 TDCM::ReturnTagName(Int16 iGroup, Int16 iElement, Int16 Item, Int16 iMaxBuf, char* szBuffer) {
    ElementDictionary dictionary;
    const Tag tag{Uint16(iGroup), Uint16(iElement)};
    const char* text = nullptr;
    switch (Item) {
        case 0: text = dictionary.getKeyword(tag); break;
        case 1: text = dictionary.getDescription(tag); break;
        case 2: text = dictionary.getValueRepresentation(tag); break;
        default: break;
    }
    if (!text || !*text) return 0;
    size_t n = std::strlen(text);
    if (iMaxBuf <= 0) return iMaxBuf;
    if (n > size_t(iMaxBuf)) n = size_t(iMaxBuf);
    if (!szBuffer) return 0;
    std::memcpy(szBuffer, text, n);
    return Int16(n);
}
