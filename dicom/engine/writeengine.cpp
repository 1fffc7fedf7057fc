// The image write engine: a handle's frames and the caller's values saved as
// a DICOM file into the work file, the handle's file or the standard output.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "bitmap/dibcheck.h"
#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/binattr.h"
#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/errors.h"
#include "dicom/attributes/messages.h"
#include "dicom/attributes/pixelattr.h"
#include "dicom/attributes/pixelsource.h"
#include "dicom/attributes/strattr.h"
#include "dicom/attributes/tags.h"
#include "dicom/attributes/textstream.h"
#include "dicom/attributes/transfersyntax.h"
#include "dicom/dataset/dicomoptions.h"
#include "dicom/dataset/getoptions.h"
#include "dicom/dataset/openstream.h"
#include "dicom/dataset/writer.h"
#include "dicom/engine/tdcm.h"

namespace {

constexpr uint64_t kMaxBuffer = 0x7FFFFFFFull;

// The text of the caller's Transfer Syntax UID, or null (a new heap text).
char* callerSyntax(AttributeList* list) {
    if (!list) return nullptr;
    Attribute* a = (*list)[TagTransferSyntaxUID];
    if (!a) return nullptr;
    char* text = nullptr;
    if (a->isString() && a->getVM() >= 1 && a->getValue(0, text) && text && *text) return text;
    delete[] text;
    return nullptr;
}

// Encapsulated syntaxes whose frames the engine can code: baseline JPEG and
// the extended process that every baseline stream also satisfies.
bool writableEncapsulated(const char* uid) {
    return std::strcmp(uid, "1.2.840.10008.1.2.4.50") == 0 || std::strcmp(uid, "1.2.840.10008.1.2.4.51") == 0;
}

// The frames as the file holds them: rows top first, one 8-bit sample per
// pixel for indexed frames (their indices), three for colour frames, in
// R, G, B order (B, G, R for the JPEG coder).
struct FrameBuffer {
    char* data = nullptr;
    uint64_t size = 0;
    Uint16 rows = 0, columns = 0, frames = 0, samples = 0;
    DibInfo first;
    bool bgr = false;
    ~FrameBuffer() { delete[] data; }

    // The dimensions of the frames, every frame checked against the first.
    bool describe(DibListType* list, bool bgrOrder) {
        bgr = bgrOrder;
        {
            DibLock lock;
            if (!list || !lock.lock(list->hDIB) || !checkDib(lock.ptr(), lock.size(), &first)) return false;
        }
        Uint16 n = 0;
        for (DibListType* p = list; p; p = p->pNext) ++n;
        if (first.width > 32767 || first.height > 32767) return false;
        rows = Uint16(first.height);
        columns = Uint16(first.width);
        frames = n;
        samples = first.bits > 8 ? 3 : 1;
        size = frameBytes() * frames;
        if (size == 0 || size > kMaxBuffer) return false;
        for (DibListType* p = list; p; p = p->pNext) {
            DibLock lock;
            DibInfo info;
            if (!lock.lock(p->hDIB) || !checkDib(lock.ptr(), lock.size(), &info) || info.bits != first.bits ||
                info.width != first.width || info.height != first.height)
                return false;
        }
        return true;
    }

    uint64_t frameBytes() const { return uint64_t(rows) * columns * samples; }

    // Rows first .. first + count - 1 of one frame's DIB, counted from the
    // top, into out.
    bool copyRows(HGLOBAL dib, Uint32 top, Uint32 count, BYTE* out) const {
        DibLock lock;
        DibInfo info;
        if (!lock.lock(dib) || !checkDib(lock.ptr(), lock.size(), &info) || info.bits != first.bits ||
            info.width != first.width || info.height != first.height || top + count > rows)
            return false;
        const BYTE* pixels = static_cast<const BYTE*>(lock.ptr()) + info.bitsOffset;
        for (Uint32 y = top; y < top + count; ++y) {
            const BYTE* src = pixels + uint64_t(rows - 1 - y) * info.stride;
            BYTE* dst = out + uint64_t(y - top) * columns * samples;
            copyRow(src, dst, info.bits, bgr);
        }
        return true;
    }

    bool build(DibListType* list, bool bgrOrder) {
        if (!describe(list, bgrOrder)) return false;
        data = new (std::nothrow) char[size]();
        if (!data) return false;
        uint64_t f = 0;
        for (DibListType* p = list; p; p = p->pNext, ++f)
            if (!copyRows(p->hDIB, 0, rows, reinterpret_cast<BYTE*>(data) + f * frameBytes())) return false;
        return true;
    }

    void copyRow(const BYTE* src, BYTE* dst, WORD bits, bool bgr) const {
        // Rows that the file holds as the DIB does are copied whole.
        if (bits == 8 || (bits == 24 && bgr)) {
            std::memcpy(dst, src, size_t(columns) * (bits / 8));
            return;
        }
        if (bits == 24) {
            Uint16 x = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            // Four pixels at a time in three words: B,G,R B,G,R ... into R,G,B R,G,B ...
            for (; x + 4 <= columns; x += 4, src += 12, dst += 12) {
                uint32_t w0, w1, w2;
                std::memcpy(&w0, src, 4);
                std::memcpy(&w1, src + 4, 4);
                std::memcpy(&w2, src + 8, 4);
                const uint32_t o0 = ((w0 >> 16) & 0xFF) | (w0 & 0xFF00) | ((w0 & 0xFF) << 16) | ((w1 & 0xFF00) << 16);
                const uint32_t o1 = (w1 & 0xFF) | ((w0 >> 24) << 8) | ((w2 & 0xFF) << 16) | (w1 & 0xFF000000u);
                const uint32_t o2 = ((w1 >> 16) & 0xFF) | ((w2 >> 24) << 8) | (w2 & 0xFF0000) | ((w2 & 0xFF00) << 16);
                std::memcpy(dst, &o0, 4);
                std::memcpy(dst + 4, &o1, 4);
                std::memcpy(dst + 8, &o2, 4);
            }
#endif
            for (; x < columns; ++x, src += 3, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
            return;
        }
        for (Uint16 x = 0; x < columns; ++x) {
            BYTE r = 0, g = 0, b = 0;
            switch (bits) {
                case 1: dst[x] = (src[x / 8] >> (7 - x % 8)) & 1; continue;
                case 4: dst[x] = (src[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F; continue;
                case 8: dst[x] = src[x]; continue;
                case 16: {
                    const unsigned v = unsigned(src[2 * x]) | unsigned(src[2 * x + 1]) << 8;
                    auto widen = [](unsigned five) { return BYTE(five << 3 | five >> 2); };
                    b = widen(v & 0x1F);
                    g = widen((v >> 5) & 0x1F);
                    r = widen((v >> 10) & 0x1F);
                    break;
                }
                case 24: b = src[3 * x]; g = src[3 * x + 1]; r = src[3 * x + 2]; break;
                default: b = src[4 * x]; g = src[4 * x + 1]; r = src[4 * x + 2]; break;
            }
            BYTE* px = dst + 3 * x;
            px[0] = bgr ? b : r;
            px[1] = g;
            px[2] = bgr ? r : b;
        }
    }
};

// The frames handed to the pixel source a band of rows at a time, each band
// copied from its DIB when the source reaches it, so that a save holds no
// more than a band besides the frame list.
class FrameRows final : public FrameSupplier {
    static constexpr uint64_t kBandBytes = 1u << 18;
    const FrameBuffer& shape;
    DibListType* node;
    Uint16 nodeIndex = 0;
    Uint32 bandRows = 1;
    BYTE* buffer = nullptr;

public:
    bool failed = false;

    FrameRows(const FrameBuffer& fb, DibListType* list) : shape(fb), node(list) {
        const uint64_t rowBytes = uint64_t(fb.columns) * fb.samples;
        if (rowBytes && rowBytes < kBandBytes) bandRows = Uint32(kBandBytes / rowBytes);
        if (bandRows > fb.rows) bandRows = fb.rows;
        buffer = new (std::nothrow) BYTE[size_t(rowBytes * bandRows)];
    }
    ~FrameRows() { delete[] buffer; }
    FrameRows(const FrameRows&) = delete;
    FrameRows& operator=(const FrameRows&) = delete;

    char* memory() const { return reinterpret_cast<char*>(buffer); }
    const unsigned char* rows(Uint16 f, Uint32 first, Uint32& count) override {
        // The source asks for the bands in order.
        if (node && f == nodeIndex + 1) {
            node = node->pNext;
            ++nodeIndex;
        }
        if (count > bandRows) count = bandRows;
        if (!buffer || !node || f != nodeIndex || !shape.copyRows(node->hDIB, first, count, buffer)) {
            failed = true;
            return nullptr;
        }
        return buffer;
    }
};

void box(const char* text, const char* caption) { MessageBoxA(0, text, caption, MB_OK); }

}  // namespace

Int16 TDCM::DIBList_To_Frames(DibListType* pList, char** pFramesBuffer, Int32* lBufferSize, Int16 bCountOnly,
                              bool bgr) {
    const Int16 n = CountDIB_List(pList);
    if (n == 0) return -1;
    FrameBuffer frames;
    if (bCountOnly) {
        DibLock lock;
        DibInfo info;
        if (!lock.lock(pList->hDIB) || !checkDib(lock.ptr(), lock.size(), &info)) return n;
        const uint64_t size = uint64_t(info.width) * info.height * (info.bits > 8 ? 3 : 1) * n;
        if (lBufferSize) *lBufferSize = size > kMaxBuffer ? -1 : Int32(size);
        return n;
    }
    const bool made = frames.build(pList, bgr);
    if (lBufferSize) *lBufferSize = made ? Int32(frames.size) : -1;
    if (pFramesBuffer) {
        *pFramesBuffer = made ? frames.data : nullptr;
        if (made) frames.data = nullptr;
    }
    return n;
}

Int16 TDCM::OpenDicom_Write(HGLOBAL hDicom) {
    HandleLock c(hDicom);
    if (!c) return 0;
    CloseDicom();
    std::string options;
    char number[40];
    if (c->samplespresent) {
        std::snprintf(number, sizeof number, "-samples;%d;", int(c->iSamplesPerPixel));
        options += number;
    }
    char* syntax = callerSyntax(c->pList);
    if (syntax) options += std::string("-output-transfersyntax;") + syntax + ";";
    delete[] syntax;
    options += "-verbose";
    delete[] c->szWriteOptions;
    c->szWriteOptions = StrDup(options.c_str());

    GetNamedOptions list(options.c_str());
    m_dicom_output_options = new DicomOutputOptions(list);
    const char* const verboseNames[] = {"verbose", "v", nullptr};
    list.get(verboseNames);
    int samples = 0;
    list.get("samples", samples);
    m_dicom_output_options->done();
    list.done();

    // A write handle whose work file could not be made saves nothing.
    if (!c->ostr && c->samplespresent) return -1;
    if (c->ostr) {
        // Every save writes the work file afresh; a committed one stays closed.
        if (c->ostr->is_open() && c->szworkfile) {
            c->ostr->close();
            c->ostr->open(mappedFileName(c->szworkfile), std::ios::out | std::ios::binary | std::ios::trunc);
        }
        m_output_opener = new DicomOutputOpenerFromOptions(list, "{o}", *c->ostr);
    } else if (c->szOpenFileName) {
        // The handle's own file is replaced only once the new one is written.
        const std::string temp = createSibling(c->szOpenFileName);
        if (temp.empty()) return -1;
        m_pendingTemp = StrDup(temp.c_str());
        m_pendingTarget = StrDup(c->szOpenFileName);
        m_output_opener = new DicomOutputOpenerFromOptions(list, m_pendingTemp, std::cout);
    } else {
        m_output_opener = new DicomOutputOpenerFromOptions(list, nullptr, std::cout);
    }
    if (!m_dicom_output_options->good() || !m_output_opener->good() || !m_output_opener->GetStr()) return -1;
    m_dout = new DicomOutputStream(*m_output_opener->GetStr(), m_dicom_output_options->transfersyntaxuid,
                                   m_dicom_output_options->usemetaheader);
    return 1;
}

Int16 TDCM::WriteFramesBuffer(HGLOBAL hDicom) {
    HandleLock c(hDicom);
    if (!c || !m_dout || !m_output_opener) return -1;
    if (!c->pDibList) return -1;
    DibInfo first;
    {
        DibLock lock;
        if (!lock.lock(c->pDibList->hDIB) || !checkDib(lock.ptr(), lock.size(), &first)) return -1;
    }
    const bool colour = first.bits > 8;
    char* syntax = callerSyntax(c->pList);
    struct TextOwner {
        char* p;
        ~TextOwner() { delete[] p; }
    } syntaxOwner{syntax};

    // The save's own options, as the frames describe them.
    char text[160];
    std::snprintf(text, sizeof text, "-h;%d;-w;%d;-bits;8;-samples;%d;", int(first.height), int(first.width),
                  colour ? 3 : 1);
    std::string options = text;
    if (syntax)
        options += std::string("-output-transfersyntax;") + syntax + ";-v";
    else
        options += "-v;-default";
    GetNamedOptions list(options.c_str());
    DicomOutputOptions local(list);
    const char* const verboseNames[] = {"verbose", "v", nullptr};
    const char* const rowNames[] = {"rows", "height", "h", nullptr};
    const char* const columnNames[] = {"columns", "width", "w", nullptr};
    const char* const bitNames[] = {"bits", "depth", "d", nullptr};
    const char* const littleNames[] = {"little", "l", nullptr};
    const char* const bigNames[] = {"big", "b", nullptr};
    const bool verbose = list.get(verboseNames);
    unsigned int rows = 0, columns = 0, bits = 0, samples = 0;
    list.get(rowNames, rows);
    list.get(columnNames, columns);
    list.get(bitNames, bits);
    list.get(littleNames);
    list.get(bigNames);
    list.get("samples", samples);
    const int leftover = !list;
    local.done();
    list.done();
    bool failed = false;
    if (!local.good()) {
        box(local.errors(), "WriteFramesBuffer ( dicom_output_options.good )");
        failed = true;
    }
    if (!list.good()) {
        box("options.good", "WriteFramesBuffer ( ERROR )");
        failed = true;
    }
    if (!m_output_opener->good()) {
        box("output_opener.good", "WriteFramesBuffer ( ERROR )");
        failed = true;
    }
    if (leftover) {
        box("options", "WriteFramesBuffer ( ERROR )");
        failed = true;
    }
    if (failed) return -1;

    // The transfer syntax: the caller's, the options' or the default.
    const char* uid = syntax ? syntax
                      : local.transfersyntaxuid ? local.transfersyntaxuid
                                                : DefaultTransferSyntaxUID;
    TransferSyntax transfersyntax(uid);
    const bool encapsulated = transfersyntax.isValid() && transfersyntax.isEncapsulated();
    if (encapsulated && !writableEncapsulated(uid)) {
        std::cerr << String_Use(EMSGDC_Instance.error("OptionUnsupported")) << " - output-transfersyntax = \""
                  << uid << "\"" << std::endl;
        return -1;
    }

    FrameBuffer frames;
    if (!frames.describe(c->pDibList, encapsulated)) return -1;
    FrameRows supply(frames, c->pDibList);
    if (!supply.memory()) return -1;
    if (verbose) std::cerr << "Converting ..." << std::endl;

    ManagedAttributeList out;
    out += new UnsignedShortAttribute(TagBitsAllocated, Uint16(8));
    out += new UnsignedShortAttribute(TagBitsStored, Uint16(8));
    out += new UnsignedShortAttribute(TagHighBit, Uint16(7));
    out += new UnsignedShortAttribute(TagRows, frames.rows);
    out += new UnsignedShortAttribute(TagColumns, frames.columns);
    out += new IntegerStringAttribute(TagNumberOfFrames, frames.frames);
    out += new UnsignedShortAttribute(TagSamplesPerPixel, frames.samples);
    out += new UnsignedShortAttribute(TagPixelRepresentation, Uint16(0));
    if (colour) {
        // Colour JPEG frames are coded as luminance and chrominance.
        out += new CodeStringAttribute(TagPhotometricInterpretation, encapsulated ? "YBR_FULL_422" : "RGB");
        out += new UnsignedShortAttribute(TagPlanarConfiguration, Uint16(0));
    } else {
        out += new CodeStringAttribute(TagPhotometricInterpretation, "MONOCHROME2");
    }
    if (encapsulated) out += new CodeStringAttribute(TagLossyImageCompression, "01");
    out += new PersonNameAttribute(TagPatientName, "^^^^");
    out += new LongStringAttribute(TagPatientID);
    out += new DateStringAttribute(TagPatientBirthDate);
    out += new CodeStringAttribute(TagPatientSex);
    out += new ShortStringAttribute(TagStudyID);
    out += new DateStringAttribute(TagStudyDate);
    out += new TimeStringAttribute(TagStudyTime);
    out += new PersonNameAttribute(TagReferringPhysicianName, "^^^^");
    out += new ShortStringAttribute(TagAccessionNumber);
    out += new IntegerStringAttribute(TagSeriesNumber);
    out += new IntegerStringAttribute(TagImageNumber);
    out += new CodeStringAttribute(TagModality, "OT");
    out += new CodeStringAttribute(TagConversionType, "WSD");
    out += new LongStringAttribute(TagManufacturer);
    out += new CodeStringAttribute(TagPatientOrientation);
    if (c->pList) out += *c->pList;

    Raw_PixelDataSource_Byte source(supply.memory(), 0, frames.rows, frames.columns, frames.frames, frames.samples,
                                    c->pf_progress, c->v_object);
    source.setFrameSupplier(&supply);
    auto* pixels = new OtherUnspecifiedLargeAttribute(TagPixelData, &source, frames.rows, frames.columns,
                                                      frames.frames, frames.samples, &transfersyntax, 0, 8, 8, 7,
                                                      0xFFFFFFFF);
    pixels->setByteSource(&source.byteSource());
    out += pixels;
    TextOutputStream log(std::cerr);
    const bool written = usualManagedAttributeListWrite(out, *m_dout, local, log, verbose);
    return written && !supply.failed ? 1 : -1;
}

Int16 TDCM::SaveFrames(HGLOBAL hDicom) {
    Int16 r = OpenDicom_Write(hDicom) == 1 ? Int16(HandleWriteDIBList(hDicom)) : Int16(-1);
    CloseDicom();
    {
        HandleLock c(hDicom);
        if (c && c->ostr && c->ostr->is_open()) {
            c->ostr->flush();
            if (!c->ostr->good()) r = -1;
        }
    }
    if (m_pendingTemp) {
        if (r != 1 || !replaceFileWith(m_pendingTemp, m_pendingTarget)) {
            DeleteFileA(m_pendingTemp);
            r = -1;
        }
        delete[] m_pendingTemp;
        delete[] m_pendingTarget;
        m_pendingTemp = nullptr;
        m_pendingTarget = nullptr;
    }
    return r;
}

// ---- the write wrappers ---------------------------------------------------------------

namespace {

void storeWriteSettings(HGLOBAL hDicom, Int16 resolution, Int32 v_object, DcmProgressProc pf) {
    HandleLock c(hDicom);
    if (!c) return;
    c->iWriteRes = resolution;
    c->pf_progress = pf;
    c->v_object = v_object;
}

}  // namespace

Int16 TDCM::writefile_handle(HGLOBAL hDicom, Int16 iPage, Int16 resolution, Uint32 hddb, Uint32 hpal,
                             Int32 v_object, DcmProgressProc pf, Int16 /*errormode*/) {
    if (!HandleLock(hDicom)) return -1;
    storeWriteSettings(hDicom, resolution, v_object, pf);
    return HandleWriteDDB(hDicom, hddb, hpal, iPage);
}

Int16 TDCM::writefileseries_handle(HGLOBAL hDicom, Int16 resolution, Uint32 hDDB, Uint32 hPal, Int32 v_object,
                                   DcmProgressProc pf, Int16 iPosition, Int16 /*errormode*/) {
    if (!HandleLock(hDicom)) return -1;
    storeWriteSettings(hDicom, resolution, v_object, pf);
    return HandleWriteDDB(hDicom, hDDB, hPal, iPosition);
}

Int16 TDCM::writefiledibseries_handle(HGLOBAL hDicom, Int16 resolution, HGLOBAL hdib, Int32 v_object,
                                      DcmProgressProc pf, Int16 iPosition, Int16 /*errormode*/) {
    if (!HandleLock(hDicom)) return -1;
    storeWriteSettings(hDicom, resolution, v_object, pf);
    return HandleWriteDIB(hDicom, hdib, iPosition);
}

Int16 TDCM::writefile(const char* filename, Int16 resolution, Uint32 hddb, Uint32 hpal, Int32 v_object,
                      DcmProgressProc pf, Int16 /*errormode*/) {
    HGLOBAL h = HandleCreate();
    if (!h) return -1;
    storeWriteSettings(h, resolution, v_object, pf);
    const bool ok = HandleWriteDDB(h, hddb, hpal, kAppendPage) == 1 && SaveFrames(h) == 1 &&
                    HandleCommit(h, filename) == 1;
    HandleDestroy(h);
    return ok ? 1 : -1;
}

Int16 TDCM::writefiledib(const char* filename, Int16 resolution, HGLOBAL hdib, Int32 v_object, DcmProgressProc pf,
                         Int16 /*errormode*/) {
    HGLOBAL h = HandleCreate();
    if (!h) return -1;
    storeWriteSettings(h, resolution, v_object, pf);
    const bool ok = HandleWriteDIB(h, hdib, kAppendPage) == 1 && SaveFrames(h) == 1 &&
                    HandleCommit(h, filename) == 1;
    HandleDestroy(h);
    return ok ? 1 : -1;
}

Int16 TDCM::writefilestream(void** lpvStream, Int32* lSize, Int16 resolution, Uint32 hddb, Uint32 hpal,
                            Int32 v_object, DcmProgressProc pf, Int16 /*errormode*/) {
    if (!lpvStream || !lSize) return -1;
    HGLOBAL h = HandleCreate();
    if (!h) return -1;
    storeWriteSettings(h, resolution, v_object, pf);
    const bool ok = HandleWriteDDB(h, hddb, hpal, kAppendPage) == 1 && SaveFrames(h) == 1 &&
                    HandleReturnStream(h, lpvStream, lSize) == 1;
    HandleDestroy(h);
    return ok ? 1 : -1;
}

Int16 TDCM::writefiledibstream(void** lpvStream, Int32* lSize, Int16 resolution, HGLOBAL hdib, Int32 v_object,
                               DcmProgressProc pf, Int16 /*errormode*/) {
    if (!lpvStream || !lSize) return -1;
    HGLOBAL h = HandleCreate();
    if (!h) return -1;
    storeWriteSettings(h, resolution, v_object, pf);
    const bool ok = HandleWriteDIB(h, hdib, kAppendPage) == 1 && SaveFrames(h) == 1 &&
                    HandleReturnStream(h, lpvStream, lSize) == 1;
    HandleDestroy(h);
    return ok ? 1 : -1;
}
