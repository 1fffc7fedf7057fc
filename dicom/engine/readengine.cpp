// The image read engine: the dataset behind a handle read into an attribute
// list, its image description into the handle, and its frames as DIBs or
// DDBs for the caller, its callbacks or the handle's frame list.
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "bitmap/toolkit.h"
#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/errors.h"
#include "dicom/attributes/messages.h"
#include "dicom/attributes/pixelattr.h"
#include "dicom/attributes/source.h"
#include "dicom/attributes/tags.h"
#include "dicom/attributes/textstream.h"
#include "dicom/attributes/transfersyntax.h"
#include "dicom/dataset/dicomoptions.h"
#include "dicom/dataset/getoptions.h"
#include "dicom/dataset/writer.h"
#include "dicom/dataset/openstream.h"
#include "dicom/engine/dicomlut.h"
#include "dicom/engine/keptread.h"
#include "dicom/engine/readable.h"
#include "dicom/engine/tdcm.h"

namespace {

constexpr Uint32 kUndefined = 0xFFFFFFFFu;
// Blocks of the engine stay below 2 GiB.
constexpr uint64_t kMaxBlock = 0x7FFFFFFFull;

Uint16 u16(AttributeList& list, Tag t, bool& present) {
    Attribute* a = list[t];
    present = a != nullptr;
    return Uint16(AttributeValue(a, 0));
}

void missing(TextOutputStream& log, const char* keyword) {
    log << String_Use(EMSGDC_Instance.warning("MissingAttribute")) << " - \"" << keyword << "\"" << std::endl;
}

bool textIs(const char* a, const char* b) { return a && std::strcmp(a, b) == 0; }

// Colour JPEG frames decode to RGB whatever colour model they were coded in.
bool isYbr(const char* photometric) {
    return textIs(photometric, "YBR_FULL") || textIs(photometric, "YBR_FULL_422");
}

// The dataset's transfer syntax is one of the JPEG processes.
bool isJpegSyntax(const TransferSyntax* ts) {
    if (!ts || !ts->getUID()) return false;
    const char* prefix = "1.2.840.10008.1.2.4.";
    const size_t n = std::strlen(prefix);
    if (std::strncmp(ts->getUID(), prefix, n) != 0) return false;
    const int process = std::atoi(ts->getUID() + n);
    return process >= 50 && process <= 70;
}

// The first two bytes of encapsulated pixel data are the JPEG start of image.
bool startsWithSOI(Attribute* pixeldata) {
    SupplySourceFromAttribute supply(pixeldata);
    SourceBase<Uint16>* src = supply.getSource();
    if (!src || !src->read() || src->getBufferCount() < 2) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(src->getBuffer());
    return bytes[0] == 0xFF && bytes[1] == 0xD8;
}

// A locked, zero-filled pixel buffer released at scope end.
struct PixelBuffer {
    HGLOBAL h = 0;
    BYTE* p = nullptr;
    PixelBuffer() = default;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    // Once only; false without the buffer.
    bool allocate(uint64_t bytes) {
        if (bytes == 0 || bytes > kMaxBlock) return false;
        h = GlobalAlloc(GHND, DWORD(bytes));
        p = h ? static_cast<BYTE*>(GlobalLock(h)) : nullptr;
        return p != nullptr;
    }
    ~PixelBuffer() {
        if (p) GlobalUnlock(h);
        if (h) GlobalFree(h);
    }
};

}  // namespace

RGBQUAD* TDCM::MakeWindowsPalette(Int16 nColours, const Uint16* pr, const Uint16* pg, const Uint16* pb) {
    const int n = nColours < 0 ? 0 : nColours;
    RGBQUAD* table = new (std::nothrow) RGBQUAD[n > 256 ? n : 256]();
    if (!table) return nullptr;
    for (int i = 0; i < n; ++i) {
        table[i].rgbRed = BYTE(pr[i] >> 8);
        table[i].rgbGreen = BYTE(pg[i] >> 8);
        table[i].rgbBlue = BYTE(pb[i] >> 8);
        table[i].rgbReserved = 0;
    }
    return table;
}

HGLOBAL TDCM::scaledOrSame(Int16 iScaling, Int16 X, Int16 Y, HGLOBAL hDIB) {
    Int16 w = 0, h = 0;
    {
        auto* bi = static_cast<const BITMAPINFOHEADER*>(GlobalLock(hDIB));
        if (!bi) return 0;
        w = Int16(bi->biWidth);
        h = Int16(bi->biHeight);
        GlobalUnlock(hDIB);
    }
    Int16 nw = 0, nh = 0;
    ComputeNewRectDimensions(w, h, iScaling, X, Y, &nw, &nh);
    if (nw == w && nh == h) return hDIB;
    return ScaleDIB(iScaling, X, Y, hDIB);
}

bool TDCM::OpenDicom_Read(HGLOBAL hDicom) {
    HandleLock c(hDicom);
    if (!c) return false;
    CloseDicom();
    std::string options;
    if (c->ignorewindowinobject) options += "-ignorewindow;";
    if (c->writeimage) options += "-writeimage;";
    char number[40];
    if (c->windowwidthvalue) {
        std::snprintf(number, sizeof number, "-windowwidth;%d;", int(c->windowwidthvalue));
        options += number;
    }
    if (c->windowlevelvalue) {
        std::snprintf(number, sizeof number, "-windowlevel;%d;", int(c->windowlevelvalue));
        options += number;
    }
    options += "-verbose;-nodisplayloop";
    char* copy = StrDup(options.c_str());  // before the old one goes: StrDup may throw
    delete[] c->szReadOptions;
    c->szReadOptions = copy;

    GetNamedOptions list(options.c_str());
    m_dicom_input_options = new DicomInputOptions(list);
    const char* const verboseNames[] = {"verbose", "v", nullptr};
    const bool verbose = list.get(verboseNames);
    for (const char* flag : {"nodisplayloop", "noattributes", "showwithhelp", "invertedgray", "signed", "unsigned",
                             "ignorewindow", "writeimage"})
        list.get(flag);
    unsigned int value = 0;
    list.get("windowwidth", value);
    list.get("windowlevel", value);
    m_dicom_input_options->done();
    list.done();

    if (!c->istr && !c->szOpenFileName) return false;  // a stream handle has no input; the host's own is not the library's
    if (!m_dicom_input_options->good() || !list.good()) return false;
    if (takeKeptRead(c.ctx(), options)) return m_kept->good;
    delete c->kept;
    c->kept = nullptr;

    auto kept = std::make_unique<KeptRead>();
    kept->options = options;
    FileStamp before;
    bool trustedBefore = false;
    if (c->istr) {
        if (auto* m = dynamic_cast<MemoryInputStream*>(c->istr)) m->rewind();
        kept->input = new std::istream(c->istr->rdbuf());
    } else {
        const bool stamped = fileStampOf(c->szOpenFileName, before, trustedBefore);
        kept->file = new ReopenableFile();
        if (!kept->file->openFile(mappedFileName(c->szOpenFileName))) return false;
        kept->input = new std::istream(kept->file);
        kept->stamped = stamped;
    }
    kept->din = new DicomInputStream(*kept->input);
    kept->list = new ManagedAttributeList();
    // The reading trace goes out in whole lines, and all of it before the
    // call's other messages; it is kept for the handle's later reads.
    kept->trace = new TraceBlocks(std::cerr.rdbuf());
    // The messages are kept apart: in memory only while they are few.
    kept->messages = new TraceBlocks(nullptr);
    kept->list->sendMessagesTo(kept->messages);
    {
        TraceStream trace(kept->trace);
        kept->list->read(kept->din, &trace, verbose, kUndefined);
        trace.flush();
    }
    kept->list->sendMessagesTo(nullptr);
    kept->trace->flushAll();
    kept->trace->finish();
    kept->errors = kept->list->errors();
    kept->good = kept->list->good();
    kept->noteStream();
    if (kept->file && kept->stamped) {
        // The file is the same after the parse as before it.
        FileStamp after;
        bool trustedAfter = false;
        kept->stamped = fileStampOf(c->szOpenFileName, after, trustedAfter) && after == before;
        kept->stamp = before;
        kept->trusted = kept->stamped && trustedBefore;
    }
    c->kept = kept.release();
    m_kept = c->kept;
    m_keptThisCall = c->kept;
    m_din = m_kept->din;
    m_list = m_kept->list;
    return m_kept->good;
}

bool TDCM::takeKeptRead(_TypeDicomContext* c, const std::string& options) {
    KeptRead* k = c->kept;
    if (!k || k->options != options) return false;
    // Within one call the read is taken again as it is; a later call takes
    // it only where the stamps show the file unchanged and could not miss a
    // rewrite.
    const bool thisCall = k == m_keptThisCall;
    if (k->file) {
        if (!c->szOpenFileName || !k->stamped || !(thisCall || k->trusted) || !k->file->resume()) return false;
        FileStamp now;
        bool trusted = false;
        if (!fileStampOf(c->szOpenFileName, now, trusted) || now != k->stamp) {
            k->file->suspend();
            return false;
        }
    } else if (!thisCall || !c->istr) {
        return false;
    }
    // Where its spilled trace or messages cannot be had, the read is made again.
    if (!k->messages->whole() || !k->trace->replay(std::cerr.rdbuf())) {
        if (k->file) k->file->suspend();
        return false;
    }
    k->restoreStream();
    m_kept = k;
    m_keptThisCall = k;
    m_din = k->din;
    m_list = k->list;
    return true;
}

namespace {

// What the first phase found, for the second.
struct Description {
    Uint16 rows = 0, columns = 0, frames = 0, samples = 0;
    Uint16 bitsallocated = 0, bitsstored = 0, highbit = 0;
    Uint16 pixelrepresentation = 0, planar = 0;
    bool planarPresent = false;
    bool bitsPresent = true;  // Bits Allocated, Bits Stored and High Bit all given
    char* photometric = nullptr;  // heap
    Attribute* pixeldata = nullptr;
    Uint32 pixellength = 0;
    ~Description() { delete[] photometric; }
};

// The pixel data at its tag or, failing that, in the private groups that
// held it in older files.
Attribute* findPixelData(AttributeList& list, TextOutputStream& log) {
    if (Attribute* a = list[TagPixelData]) return a;
    log << "\tPixeldata not in normal place ... checking for ImageLocation attribute" << std::endl;
    Uint32 first = 0x7FE0, last = 0x7FFD;
    if (Attribute* location = list[TagImageLocation]) {
        const Uint16 g = Uint16(AttributeValue(location, 0));
        log << "\tImageLocation = ";
        writeHex(log, g);
        log << std::endl;
        first = last = g;
    }
    log << "\tNow searching for Pixeldata" << std::endl;
    for (Uint32 g = first; g <= last && g <= 0xFFFF; ++g) {
        const bool odd = g & 1;
        for (Uint32 e = odd ? 0x0110 : 0x0010; e <= 0xFF10; e += 0x100) {
            Attribute* a = list[Tag(Uint16(g), Uint16(e))];
            if (a && a->isOtherData()) {
                log << "\tFound Pixeldata in ";
                a->getTag().write(log, nullptr);
                log << std::endl;
                return a;
            }
            if (!odd) break;
        }
    }
    return nullptr;
}

Uint32 isqrt(uint64_t v) {
    uint64_t r = 0;
    while ((r + 1) * (r + 1) <= v) ++r;
    return Uint32(r);
}

// The image attributes of the list as they stand, each missing one named in
// the log; false without pixel data.
bool describe(AttributeList& list, TextOutputStream& log, Description& d) {
    bool has = false;
    d.rows = u16(list, TagRows, has);
    if (!has) missing(log, "Rows");
    d.columns = u16(list, TagColumns, has);
    if (!has) missing(log, "Columns");
    d.frames = u16(list, TagNumberOfFrames, has);
    if (Attribute* pi = list[TagPhotometricInterpretation]) d.photometric = AttributeValue(pi, 0);
    if (!list[TagPhotometricInterpretation]) missing(log, "PhotometricInterpretation");
    if (d.photometric && !list[TagPhotometricInterpretation]->isOne()) {
        delete[] d.photometric;
        d.photometric = nullptr;
    }
    d.samples = u16(list, TagSamplesPerPixel, has);
    if (!has) missing(log, "SamplesPerPixel");
    d.bitsallocated = u16(list, TagBitsAllocated, has);
    if (!has) missing(log, "BitsAllocated");
    d.bitsPresent = has && d.bitsallocated != 0;
    d.bitsstored = u16(list, TagBitsStored, has);
    if (!has) missing(log, "BitsStored");
    d.bitsPresent = d.bitsPresent && has && d.bitsstored != 0;
    d.highbit = u16(list, TagHighBit, has);
    if (!has) missing(log, "HighBit");
    d.bitsPresent = d.bitsPresent && has && d.highbit != 0;
    d.pixelrepresentation = u16(list, TagPixelRepresentation, has);
    if (!has) {
        missing(log, "PixelRepresentation");
        d.pixelrepresentation = 65535;
    }
    d.planar = u16(list, TagPlanarConfiguration, d.planarPresent);
    if (!d.planarPresent) {
        if (d.samples > 1) {
            missing(log, "PlanarConfiguration");
            d.planar = 65535;
        } else {
            d.planar = 0;
        }
    }

    d.pixeldata = findPixelData(list, log);
    if (!d.pixeldata) {
        log << String_Use(EMSGDC_Instance.error("MissingAttribute")) << " - \"PixelData\"" << std::endl;
        log << String_Use(EMSGDC_Instance.error("NothingToDisplay")) << std::endl;
        return false;
    }
    d.pixellength = d.pixeldata->getVL();
    return true;
}

// The samples of one frame that the pixel data hold.
uint64_t frameSamples(const Description& d) { return uint64_t(d.pixellength / d.frames) * 8 / d.bitsallocated; }

// Rows, columns and samples that are missing, from the length of the pixel
// data and the others.
void deriveShape(Description& d) {
    const uint64_t samplecount = frameSamples(d);
    const bool r0 = d.rows == 0, c0 = d.columns == 0, s0 = d.samples == 0;
    auto clamp16 = [](uint64_t v) { return Uint16(v > 0xFFFF ? 0xFFFF : v); };
    if (r0 && c0 && s0) {
        d.samples = 1;
        d.rows = clamp16(isqrt(samplecount));
        d.columns = d.rows ? clamp16(samplecount / d.rows) : 0;
    } else if (r0 && c0) {
        const uint64_t per = samplecount / d.samples;
        d.rows = clamp16(isqrt(per));
        d.columns = d.rows ? clamp16(per / d.rows) : 0;
    } else if (r0 && s0) {
        d.samples = 1;
        d.rows = clamp16(samplecount / d.columns);
    } else if (r0) {
        d.rows = clamp16(samplecount / (uint64_t(d.columns) * d.samples));
    } else if (c0 && s0) {
        d.samples = 1;
        d.columns = clamp16(samplecount / d.rows);
    } else if (c0) {
        d.columns = clamp16(samplecount / (uint64_t(d.rows) * d.samples));
    } else if (s0) {
        d.samples = clamp16(samplecount / (uint64_t(d.rows) * d.columns));
    }
}

// What is missing, derived from what is there; false for a description
// that no image can follow (more than 16 bits allocated, sizes beyond the
// handle's).
bool deriveMissing(Description& d) {
    if (d.pixelrepresentation == 65535) d.pixelrepresentation = 0;
    if (d.frames == 0) d.frames = 1;
    if (d.samples == 0) {
        if (!d.photometric) {
            d.samples = 1;
            d.photometric = StrDup("MONOCHROME2");
        } else if (textIs(d.photometric, "MONOCHROME1") || textIs(d.photometric, "MONOCHROME2") ||
                   textIs(d.photometric, "PALETTE COLOR")) {
            d.samples = 1;
        } else if (textIs(d.photometric, "RGB") || textIs(d.photometric, "HSV")) {
            d.samples = 3;
        } else if (textIs(d.photometric, "ARGB") || textIs(d.photometric, "CMYK")) {
            d.samples = 4;
        }
    } else if (!d.photometric) {
        if (d.samples == 1) d.photometric = StrDup("MONOCHROME2");
        else if (d.samples == 3) d.photometric = StrDup("RGB");
        else if (d.samples == 4) d.photometric = StrDup("ARGB");
    }
    if (d.bitsallocated == 0) {
        const uint64_t count = uint64_t(d.rows) * d.columns * d.frames * d.samples;
        if (d.pixellength != 0 && d.pixellength != kUndefined && count) {
            d.bitsallocated = Uint16(d.pixellength / count * 8 > 0xFFFF ? 0xFFFF : d.pixellength / count * 8);
        } else if (d.bitsstored) {
            d.bitsallocated = Uint16(((d.bitsstored - 1) / 8 + 1) * 8);
        } else {
            d.bitsallocated = textIs(d.pixeldata->getVR(), "OW") ? 16 : 8;
        }
    }
    if (d.bitsallocated > 16 || d.bitsallocated == 0) return false;
    if (d.bitsstored == 0) d.bitsstored = d.bitsallocated;
    if (d.highbit == 0) d.highbit = Uint16(d.bitsstored - 1);
    if (d.pixellength == kUndefined) {
        // Encapsulated data of undefined length: the size its frames decode to.
        d.pixellength = Uint32(
            std::min<uint64_t>(uint64_t(d.rows) * d.columns * d.frames * d.samples * d.bitsallocated / 8, kUndefined - 1));
    }
    deriveShape(d);
    // The handle holds sizes as 16-bit signed numbers.
    return d.rows <= 32767 && d.columns <= 32767 && d.frames <= 32767;
}

// The description into the handle.
void storeDescription(_TypeDicomContext& c, const Description& d) {
    c.iRows = Int16(d.rows);
    c.iColumns = Int16(d.columns);
    c.iNumberOfFrames = Int16(d.frames);
    char* photometric = d.photometric ? StrDup(d.photometric) : nullptr;  // StrDup may throw
    delete[] c.szPhotometricInterpretation;
    c.szPhotometricInterpretation = photometric;
    c.iSamplesPerPixel = Int16(d.samples);
    c.lBitsAllocated = d.bitsallocated;
    c.iBitsStored = Int16(d.bitsstored);
    c.iHighBit = Int16(d.highbit);
    c.iPlanarConfiguration = Int16(d.planar);
    c.bValid = 1;
}

// The description is complete, its pixel data hold a frame, and its samples
// are of a width that a DIB takes: 8 bits a sample, or 16 bits allocated for
// one sample.
bool pixelsFollow(const Description& d, TextOutputStream& log) {
    if (uint64_t(d.rows) * d.columns * d.samples > frameSamples(d)) return false;
    if (!d.rows || !d.columns || !d.photometric || !d.samples || !d.bitsallocated ||
        (d.samples > 1 && d.planar == 65535)) {
        log << String_Use(EMSGDC_Instance.error("MissingMandatoryAttributes")) << std::endl;
        return false;
    }
    if (d.highbit == 0) return false;
    if (d.bitsallocated != 8 && !(d.samples == 1 && d.bitsallocated == 16)) {
        log << String_Use(EMSGDC_Instance.error("Unsupported")) << " - BitsAllocated = " << d.bitsallocated
            << std::endl;
        return false;
    }
    return true;
}

// How the pixel data are coded: native, or encapsulated JPEG frames (the
// only encapsulated data read).
struct PixelCoding {
    bool encapsulated = false;
    bool jpeg = false;
};

bool readableCoding(const Description& d, DicomInputStream& din, TextOutputStream& log, PixelCoding& coding) {
    coding.encapsulated = dynamic_cast<OtherUnspecifiedLargeAttributeEncapsulated*>(d.pixeldata) != nullptr;
    coding.jpeg = coding.encapsulated &&
                  (isJpegSyntax(din.getTransferSyntaxToReadDataSet()) || startsWithSOI(d.pixeldata));
    if (coding.encapsulated && !coding.jpeg) {
        log << String_Use(EMSGDC_Instance.error("Unsupported")) << " - TransferSyntax" << std::endl;
        return false;
    }
    return true;
}

// The pixel data attribute was made while reading, from the attributes then
// present; when the description had to be derived it is made again over the
// same value with the derived shape. Null when the one read holds.
std::unique_ptr<Attribute> rebuildPixelData(const Description& d, DicomInputStream& din, bool encapsulated) {
    OtherUnspecifiedLargeAttributeBase* other = d.pixeldata->castToOtherData();
    if (!other) return nullptr;
    const bool reshaped = other->getRows() != d.rows || other->getColumns() != d.columns ||
                          other->getFrames() != d.frames || other->getSamplesPerPixel() != d.samples ||
                          !d.bitsPresent;
    const TransferSyntax* ts = din.getTransferSyntaxInUse();
    // OW data of 8-bit samples left at an odd length (as some writers
    // leave them) hold their samples byte after byte in little-endian
    // syntaxes: read as bytes, so that the last sample is not dropped.
    const bool oddWords = !encapsulated && ts && ts->isPixelLittleEndian() && d.bitsallocated == 8 &&
                          textIs(d.pixeldata->getVR(), "OW") && (d.pixellength & 1);
    if (!(reshaped || oddWords) || !ts) return nullptr;
    const Int32 value = Int32(d.pixeldata->getByteOffset() + (ts->isExplicitVR() ? 12 : 8));
    if (encapsulated)
        return std::unique_ptr<Attribute>(new OtherUnspecifiedLargeAttributeEncapsulated(
            d.pixeldata->getTag(), din, value, d.rows, d.columns, d.frames, d.samples, d.bitsallocated,
            d.bitsstored, d.highbit));
    return std::unique_ptr<Attribute>(new OtherUnspecifiedLargeAttributeCopied(
        d.pixeldata->getTag(), din, value, d.rows, d.columns, d.frames, d.samples,
        textIs(d.pixeldata->getVR(), "OW") && !oddWords ? 2 : 1, d.bitsallocated, d.bitsstored, d.highbit,
        d.pixeldata->getVL()));
}

// The palette tables of a list, held until an image takes them over.
struct LookUpTables {
    std::unique_ptr<DicomLUT> red, green, blue;

    // As extractLookUpTables: true with three good tables.
    bool extract(TextOutputStream& log, AttributeList& list) {
        DicomLUT *r = nullptr, *g = nullptr, *b = nullptr;
        const bool good = extractLookUpTables(log, list, r, g, b);
        red.reset(r);
        green.reset(g);
        blue.reset(b);
        return good;
    }
};

// What the choice of image class goes by.
struct ImageChoice {
    const Description& d;
    SupplySource* supply;
    AttributeList& list;
    TextOutputStream& log;
    bool jpeg;

    std::unique_ptr<ReadableImage> unsupportedPhotometric() const {
        log << String_Use(EMSGDC_Instance.error("Unsupported")) << " - PhotometricInterpretation = \""
            << (d.photometric ? d.photometric : "") << "\"" << std::endl;
        return nullptr;
    }
    std::unique_ptr<ReadableImage> unsupportedPlanar() const {
        log << String_Use(EMSGDC_Instance.error("Unsupported")) << " - PlanarConfiguration = " << d.planar
            << std::endl;
        return nullptr;
    }
};

std::unique_ptr<ReadableImage> newSingleSampleImage(const ImageChoice& x) {
    const Description& d = x.d;
    const char* pi = d.photometric;
    const Uint16 ba = d.bitsallocated, bs = d.bitsstored, hb = d.highbit, col = d.columns, row = d.rows,
                 fr = d.frames;
    if (textIs(pi, "MONOCHROME1") || textIs(pi, "MONOCHROME2")) {
        const bool inverted = textIs(pi, "MONOCHROME1");
        if (ba <= 8)
            return std::make_unique<ReadableWindowed8BitGrayImage>(x.supply, col, row, fr, ba, bs, hb,
                                                                   d.pixelrepresentation, inverted);
        return std::make_unique<ReadableWindowed16BitGrayImage>(x.supply, col, row, fr, ba, bs, hb,
                                                                d.pixelrepresentation, inverted);
    }
    if (textIs(pi, "PALETTE COLOR")) {
        LookUpTables luts;
        if (!luts.extract(x.log, x.list)) return nullptr;
        // The image takes the tables over (once its memory is had).
        if (ba <= 8)
            return std::unique_ptr<ReadableImage>(new Readable8BitIndexedColorImage(
                x.supply, col, row, fr, ba, bs, hb, luts.red.release(), luts.green.release(), luts.blue.release()));
        return std::unique_ptr<ReadableImage>(new Readable16BitIndexedColorImage(
            x.supply, col, row, fr, ba, bs, hb, luts.red.release(), luts.green.release(), luts.blue.release()));
    }
    return x.unsupportedPhotometric();
}

// truecolour: the image gives 24-bit pixels.
std::unique_ptr<ReadableImage> newThreeSampleImage(const ImageChoice& x, bool& truecolour) {
    const Description& d = x.d;
    const char* pi = d.photometric;
    const Uint16 ba = d.bitsallocated, bs = d.bitsstored, hb = d.highbit, col = d.columns, row = d.rows,
                 fr = d.frames;
    if (textIs(pi, "RGB") || (isYbr(pi) && x.jpeg)) {
        if (d.planar == 0 || (x.jpeg && d.planar <= 1)) {
            truecolour = true;
            return std::make_unique<ReadableInterleaved24BitRGBImage>(x.supply, col, row, fr, ba, bs, hb);
        }
        if (d.planar == 1) {
            truecolour = true;
            return std::make_unique<ReadableNonInterleaved24BitRGBImage>(x.supply, col, row, fr, ba, bs, hb);
        }
        return x.unsupportedPlanar();
    }
    if (textIs(pi, "HSV")) {
        if (d.planar == 0)
            return std::make_unique<ReadableInterleaved24BitHSVImage>(x.supply, col, row, fr, ba, bs, hb);
        if (d.planar == 1)
            return std::make_unique<ReadableNonInterleaved24BitHSVImage>(x.supply, col, row, fr, ba, bs, hb);
        return x.unsupportedPlanar();
    }
    return x.unsupportedPhotometric();
}

std::unique_ptr<ReadableImage> newFourSampleImage(const ImageChoice& x) {
    const Description& d = x.d;
    const char* pi = d.photometric;
    const Uint16 ba = d.bitsallocated, bs = d.bitsstored, hb = d.highbit, col = d.columns, row = d.rows,
                 fr = d.frames;
    if (textIs(pi, "ARGB")) {
        LookUpTables luts;
        if (!luts.extract(x.log, x.list)) return nullptr;
        // The image takes the tables over (once its memory is had).
        if (d.planar == 0)
            return std::unique_ptr<ReadableImage>(new ReadableInterleaved32BitARGBImage(
                x.supply, col, row, fr, ba, bs, hb, luts.red.release(), luts.green.release(), luts.blue.release()));
        if (d.planar == 1)
            return std::unique_ptr<ReadableImage>(new ReadableNonInterleaved32BitARGBImage(
                x.supply, col, row, fr, ba, bs, hb, luts.red.release(), luts.green.release(), luts.blue.release()));
        return x.unsupportedPlanar();
    }
    if (textIs(pi, "CMYK")) {
        if (d.planar == 0)
            return std::make_unique<ReadableInterleaved32BitCMYKImage>(x.supply, col, row, fr, ba, bs, hb);
        if (d.planar == 1)
            return std::make_unique<ReadableNonInterleaved32BitCMYKImage>(x.supply, col, row, fr, ba, bs, hb);
        return x.unsupportedPlanar();
    }
    return x.unsupportedPhotometric();
}

// The image class of the photometric interpretation, the samples and the
// planar configuration; null (the reason in the log) for one not read.
std::unique_ptr<ReadableImage> newImage(const ImageChoice& x, bool& truecolour) {
    truecolour = false;
    switch (x.d.samples) {
        case 1: return newSingleSampleImage(x);
        case 3: return newThreeSampleImage(x, truecolour);
        case 4: return newFourSampleImage(x);
        default:
            x.log << String_Use(EMSGDC_Instance.error("Unsupported")) << " - SamplesPerPixel = " << x.d.samples
                  << std::endl;
            return nullptr;
    }
}

// One frame of several into a buffer of one frame: plain samples of that
// frame alone are read; a JPEG frame that the fragment list places is
// decoded alone, else all are decoded (one that cannot be fails the read)
// and that one is kept. The sources the image reads the frame from are held
// here.
struct FrameSelection {
    std::unique_ptr<Attribute> frameonly;
    std::unique_ptr<SupplySourceFromAttribute> framesupply;
    std::unique_ptr<SupplySource> jpegframe;
    bool oneframe = false;  // the buffer holds the wanted frame alone

    // whole: the pixel data attribute the image reads; series: every JPEG
    // frame is decoded, so that a broken one fails the read.
    void select(ReadableImage& image, Attribute* whole, Int16 iFrameNumber, Uint16 fr, bool jpeg, bool series) {
        if (iFrameNumber >= 0 && fr > 1) {
            const Uint16 wanted = Uint16(iFrameNumber < fr ? iFrameNumber : 0);
            auto* copied = dynamic_cast<OtherUnspecifiedLargeAttributeCopied*>(whole);
            if (copied && !jpeg) frameonly.reset(copied->newFrameAttribute(wanted));
            if (frameonly) {
                framesupply.reset(new SupplySourceFromAttribute(frameonly.get()));
                image.selectFrame(wanted, framesupply.get());
            } else if (jpeg) {
                auto* enc = dynamic_cast<OtherUnspecifiedLargeAttributeEncapsulated*>(whole);
                if (enc && !series) jpegframe.reset(enc->newFrameSupply(wanted));
                image.selectFrame(wanted, jpegframe.get());
            }
        }
        oneframe = frameonly || (jpeg && iFrameNumber >= 0 && fr > 1);
    }
};

// A scaling that leaves less than one pixel gives no image: false, said in
// the log. loading: the storage scaling of a load, else the output scaling.
bool scalingLeavesPixels(const _TypeDicomContext& c, bool loading, Uint16 col, Uint16 row, TextOutputStream& log) {
    Int16 nw = 0, nh = 0;
    TDCM::ComputeNewRectDimensions(Int16(col), Int16(row), loading ? c.iStorage_Scaling : c.iOutput_Scaling,
                                   loading ? c.iX_Stored : c.iX_Output, loading ? c.iY_Stored : c.iY_Output, &nw,
                                   &nh);
    if (nw < 1 || nh < 1) {
        log << String_Use(EMSGDC_Instance.error("NothingToDisplay")) << " - "
            << (loading ? "StorageScaling" : "OutputScaling") << " = " << nw << " x " << nh << std::endl;
        return false;
    }
    return true;
}

// The frames' pixels as the image gives them: 24 bits for true colour, else
// one 8-bit cell per pixel in rows sized for the stored samples, and the
// colour table of the cells.
struct PixelTransfer {
    uint64_t bytesrow = 0, framebytes = 0;
    PixelBuffer pixels;
    std::unique_ptr<RGBQUAD[]> palette;

    bool run(ReadableImage& image, const Description& d, bool jpeg, bool truecolour, Uint16 bufferframes,
             const _TypeDicomContext& c) {
        const uint64_t rowbits = truecolour ? 24 : uint64_t(d.bitsallocated) * d.samples;
        bytesrow = (rowbits * d.columns + 31) / 32 * 4;
        framebytes = bytesrow * d.rows;
        if (!pixels.allocate(framebytes * bufferframes)) return false;

        image.setCallBack(c.pf_progress, c.v_object);
        image.setJPEG(jpeg ? Int16(d.bitsallocated * d.samples) : 0, Int16(d.frames));
        image.setJPEGColourModel(textIs(d.photometric, "RGB") ? JpegColourModel::RGB
                                 : isYbr(d.photometric)       ? JpegColourModel::YCbCr
                                                              : JpegColourModel::Guess);
        if (!truecolour && !makePalette(image)) return false;
        const Uint32 tallrows = Uint32(d.rows) * bufferframes;
        char* out = reinterpret_cast<char*>(pixels.p);
        return truecolour ? image.put24BitPixels(out, Uint32(bytesrow), 0, 0, Uint32(d.columns - 1), tallrows - 1)
                          : image.put8BitIndexedPixels(out, Uint32(bytesrow), 0, 0, Uint32(d.columns - 1),
                                                       tallrows - 1);
    }

    // The cells of the image, one for each colour it wants, and their table.
    bool makePalette(ReadableImage& image) {
        unsigned int nwanted = 0, nminimum = 0;
        if (!image.getColorCellsWanted(nwanted, nminimum) || nwanted == 0 || nwanted > 256) return false;
        Uint32 cells[256];
        for (unsigned int i = 0; i < nwanted; ++i) cells[i] = i;
        Uint16 *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!image.setColorCellsAvailable(nwanted, cells) || !image.getColorCellValues(nwanted, red, green, blue) ||
            !red || !green || !blue)
            return false;
        palette.reset(TDCM::MakeWindowsPalette(Int16(nwanted), red, green, blue));
        return palette != nullptr;
    }
};

// The DDB of a DIB (DibtoDdb): 1 with the bitmap.
Int16 ddbOf(TDCM& engine, HGLOBAL dib, DWORD& bm, DWORD& pal) {
    auto* bi = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    const Int16 made = bi ? engine.DibtoDdb(bi, &bm, &pal) : -1;
    if (bi) GlobalUnlock(dib);
    return made;
}

// Hands the DIBs of the frames over one at a time: to the caller's pointers
// and the handle's callbacks (a read), or into the handle's frame list (a
// load).
class FrameDelivery {
    TDCM& engine;
    _TypeDicomContext& c;
    HGLOBAL* lphDIB;
    Uint32* hddb;
    Uint32* hpal;
    HGLOBAL handedDib = 0;  // the DIB stored through lphDIB by this call
    Uint32 handedDdb = 0, handedPal = 0;

public:
    FrameDelivery(TDCM& e, _TypeDicomContext& context, HGLOBAL* dibOut, Uint32* ddbOut, Uint32* palOut)
        : engine(e), c(context), lphDIB(dibOut), hddb(ddbOut), hpal(palOut) {}

    // The frame's DIB (null when none could be made) at the output scaling;
    // dib is cleared when it is handed over as it is. False when no DIB
    // could be handed over.
    bool toCaller(HGLOBAL& dib, Int16 pct) {
        HGLOBAL scaled = dib ? engine.scaledOrSame(c.iOutput_Scaling, c.iX_Output, c.iY_Output, dib) : 0;
        if (scaled == dib) dib = 0;  // handed out as it is
        // The DDB is made before the DIB is handed over (the host may
        // free a DIB given to its callback at once), and handed after it.
        const bool wantDdb = (c.pf_ddb || hddb) && scaled;
        DWORD bm = 0, pal = 0;
        const Int16 made = wantDdb ? ddbOf(engine, scaled, bm, pal) : Int16(-1);
        if (c.pf_dib) c.pf_dib(pct, c.v_object, Int32(scaled));
        if (lphDIB) {
            // Several frames through one pointer: only the last one stays.
            if (handedDib) GlobalFree(handedDib);
            handedDib = scaled;
            *lphDIB = scaled;
        }
        if (wantDdb) {
            if (made > 0 && c.pf_ddb) c.pf_ddb(pct, c.v_object, bm, pal);
            if (hddb) {
                if (!c.pf_ddb && handedDdb) {
                    DeleteObject(ValueHandle<HBITMAP>(handedDdb));
                    if (handedPal) DeleteObject(ValueHandle<HPALETTE>(handedPal));
                }
                handedDdb = made > 0 ? bm : 0;
                handedPal = made > 0 ? pal : 0;
                *hddb = handedDdb;
                if (hpal) *hpal = handedPal;
            }
        } else if (hddb) {
            *hddb = 0;
            if (hpal) *hpal = 0;
        }
        // The callee owns a DIB handed to it when the caller takes none.
        if (!lphDIB && !c.pf_dib && scaled) GlobalFree(scaled);
        return scaled != 0;
    }

    // The frame's DIB at the storage scaling, to the callbacks and to the end
    // of the frame list; as toCaller.
    bool toList(HGLOBAL& dib, Int16 pct, Uint16 frames) {
        HGLOBAL stored = dib ? engine.scaledOrSame(c.iStorage_Scaling, c.iX_Stored, c.iY_Stored, dib) : 0;
        if (stored == dib) dib = 0;  // kept as it is
        if (!stored) {
            if (c.pf_dib) c.pf_dib(pct, c.v_object, 0);
            return false;
        }
        if (c.pf_dib) c.pf_dib(pct, c.v_object, Int32(stored));
        if (c.pf_ddb) {
            DWORD bm = 0, pal = 0;
            if (ddbOf(engine, stored, bm, pal) > 0) c.pf_ddb(pct, c.v_object, bm, pal);
        }
        engine.AddDIB_To_List(&c.pDibList, stored, Int16(frames + 1));
        return true;
    }
};

}  // namespace

Int16 TDCM::dicomfile_in(Int16 iReturnImage, Int16 iFrameNumber, HGLOBAL hDicom, Int32 v_object, HGLOBAL* lphDIB,
                         Uint32* hddb, Uint32* hpal, DcmProgressProc pf_progress, DcmDibProc pf_dib,
                         DcmDdbProc pf_ddb, Int16 iReturnOptions, bool series) {
    const bool dither = iReturnImage > 0;
    const Int16 resolution = iReturnImage > 0 ? iReturnImage : 0;
    if (!m_din || !m_list) return -1;
    LineBufferedTextOutputStream log(std::cerr);
    AttributeList& list = *m_list;
    Description d;
    {
        HandleLock c(hDicom);
        if (!c) return -1;
        const char* collected = m_kept ? m_kept->errors : m_list->errors();
        const TraceBlocks* messages = m_kept ? m_kept->messages : nullptr;
        if ((collected && *collected) || (messages && !messages->empty())) {
            // Straight from where the read collected them.
            log.flushAll();
            if (collected && *collected) {
                std::string shown;
                appendShown(shown, collected, std::strlen(collected));
                std::cerr.rdbuf()->sputn(shown.data(), std::streamsize(shown.size()));
            }
            if (messages) messages->replay(std::cerr.rdbuf());
        }
        if (!m_list->good()) log << String_Use(EMSGDC_Instance.error("DatasetReadFailed")) << std::endl;

        if (!describe(list, log, d) || !deriveMissing(d)) return -1;
        if (v_object) c->v_object = v_object;
        if (pf_progress) c->pf_progress = pf_progress;
        if (pf_dib) c->pf_dib = pf_dib;
        if (pf_ddb) c->pf_ddb = pf_ddb;
        storeDescription(*c.ctx(), d);
        if (iReturnImage == -1) return 1;
    }

    // ---- the pixels ----
    PixelCoding coding;
    if (!pixelsFollow(d, log) || !readableCoding(d, *m_din, log, coding)) return -1;
    const std::unique_ptr<Attribute> rebuilt = rebuildPixelData(d, *m_din, coding.encapsulated);
    Attribute* const whole = rebuilt ? rebuilt.get() : d.pixeldata;
    SupplySourceFromAttribute supply(whole);
    bool truecolour = false;
    const std::unique_ptr<ReadableImage> image = newImage(ImageChoice{d, &supply, list, log, coding.jpeg}, truecolour);
    if (!image) return -1;
    FrameSelection selection;
    selection.select(*image, whole, iFrameNumber, d.frames, coding.jpeg, series);
    const Uint16 bufferframes = selection.oneframe ? 1 : d.frames;

    HandleLock c(hDicom);
    if (!c) return -1;
    if (!scalingLeavesPixels(*c.ctx(), iReturnOptions != 0, d.columns, d.rows, log)) return -1;
    m_Bits_Allocated = Int16(d.bitsallocated);
    m_Bits_Stored = Int16(d.bitsstored);
    m_High_Bit = Int16(d.highbit);
    PixelTransfer transfer;
    if (!transfer.run(*image, d, coding.jpeg, truecolour, bufferframes, *c.ctx())) return -1;

    // ---- the delivery ----
    // The frame geometry of the buffer, as Make_A_DIB2 lays it out.
    DicomFrameShape shape;
    shape.iRows = d.rows;
    shape.iColumns = d.columns;
    shape.iSamplesPerPixel = truecolour ? 3 : d.samples;
    shape.lBitsAllocated = truecolour ? 8 : d.bitsallocated;

    const int fr = d.frames;
    int first = 0, count = fr;
    if (iFrameNumber >= 0) {
        first = iFrameNumber < fr ? iFrameNumber : 0;
        count = 1;
    }
    FrameDelivery out(*this, *c.ctx(), lphDIB, hddb, hpal);
    bool delivered = true;  // every frame became a DIB
    for (int k = 0; k < count; ++k) {
        const int frame = first + k;
        const int remaining = count - k;
        const Int16 pct = Int16(100 - remaining * 100 / fr);
        const BYTE* start = transfer.pixels.p + transfer.framebytes * (selection.oneframe ? 0 : frame);
        HGLOBAL dib = Make_A_DIB2(shape, start, size_t(transfer.framebytes), transfer.palette.get(), resolution,
                                  dither ? 1 : 0, 0);
        if (!(iReturnOptions == 0 ? out.toCaller(dib, pct) : out.toList(dib, pct, d.frames))) delivered = false;
        if (dib) GlobalFree(dib);
        if (c->pf_progress) c->pf_progress(pct, c->v_object);
    }
    if (c->pf_progress) c->pf_progress(100, c->v_object);
    if (!delivered) {
        log << String_Use(EMSGDC_Instance.error("NothingToDisplay")) << std::endl;
        return -1;
    }
    return 1;
}

// ---- the read wrappers ------------------------------------------------------------------

namespace {

// Dithering to -1 bits would read the description alone and hand no image.
bool depthRefused(Int16 resolution, Int16 dither) {
    if (!dither || resolution != -1) return false;
    std::cerr << String_Use(EMSGDC_Instance.error("Unsupported")) << " - Resolution = " << resolution << std::endl;
    return true;
}

}  // namespace

Int16 TDCM::readfiledib(HGLOBAL hDicom, Int16 resolution, Int16 dither, Int16 page, HGLOBAL* lphDIB,
                        Int32 v_object, DcmProgressProc pf, Int16 /*errormode*/) {
    if (!HandleLock(hDicom) || depthRefused(resolution, dither)) return -1;
    Int16 r = -1;
    if (OpenDicom_Read(hDicom))
        r = dicomfile_in(dither ? resolution : 0, page, hDicom, v_object, lphDIB, nullptr, nullptr, pf, nullptr,
                         nullptr, 0);
    CloseDicom();
    return r;
}

Int16 TDCM::readfile(HGLOBAL hDicom, Int16 resolution, Int16 dither, Int16 page, Uint32* hddb, Uint32* hpal,
                     Int32 v_object, DcmProgressProc pf, Int16 /*errormode*/) {
    if (!HandleLock(hDicom) || depthRefused(resolution, dither)) return -1;
    Int16 r = -1;
    if (OpenDicom_Read(hDicom))
        r = dicomfile_in(dither ? resolution : 0, page, hDicom, v_object, nullptr, hddb, hpal, pf, nullptr, nullptr,
                         0);
    CloseDicom();
    return r;
}

Int16 TDCM::readfiledib(const char* filename, Int16 resolution, Int16 dither, Int16 page, HGLOBAL* lphDIB,
                        Int32 v_object, DcmProgressProc pf, Int16 errormode) {
    HGLOBAL h = HandleFromFile(filename);
    if (!h) return -1;
    const CallHandle own(*this, h);
    return readfiledib(h, resolution, dither, page, lphDIB, v_object, pf, errormode);
}

Int16 TDCM::readimageseries(HGLOBAL hDicom, Int16 resolution, Int16 dither, Int32 v_object, DcmDdbProc pf0,
                            DcmDibProc pf1, Int16 /*errormode*/) {
    if (!HandleLock(hDicom) || depthRefused(resolution, dither)) return -1;
    Int16 r = -1;
    if (OpenDicom_Read(hDicom))
        r = dicomfile_in(dither ? resolution : 0, 0, hDicom, v_object, nullptr, nullptr, nullptr, nullptr, pf1, pf0,
                         0, true);
    CloseDicom();
    return r;
}

Int16 TDCM::readfileseries(const char* filename, Int16 resolution, Int16 dither, Int32 v_object, DcmDdbProc pf0,
                           DcmDibProc pf1, Int16 errormode) {
    HGLOBAL h = HandleFromFile(filename);
    if (!h) return -1;
    const CallHandle own(*this, h);
    return readimageseries(h, resolution, dither, v_object, pf0, pf1, errormode);
}

Int16 TDCM::readfilestream(const void* lpvStream, Int32 lSize, Int16 resolution, Int16 dither, Int16 page,
                           Uint32* hddb, Uint32* hpal, Int32 v_object, DcmProgressProc pf, Int16 errormode) {
    HGLOBAL h = HandleFromStream(lpvStream, lSize);
    if (!h) return -1;
    const CallHandle own(*this, h);
    {
        HandleLock c(h);
        c->iWriteRes = resolution;
        c->pf_progress = pf;
        c->v_object = v_object;
    }
    return readfile(h, resolution, dither, page, hddb, hpal, v_object, pf, errormode);
}

Int16 TDCM::readfiledibstream(const void* lpvStream, Int32 lSize, Int16 resolution, Int16 dither, Int16 page,
                              HGLOBAL* lphDIB, Int32 v_object, DcmProgressProc pf, Int16 errormode) {
    HGLOBAL h = HandleFromStream(lpvStream, lSize);
    if (!h) return -1;
    const CallHandle own(*this, h);
    return readfiledib(h, resolution, dither, page, lphDIB, v_object, pf, errormode);
}

Int16 TDCM::HandleLoadFrames(HGLOBAL hDicom) {
    Int16 frames = 0;
    {
        HandleLock c(hDicom);
        if (!c) return -1;
        frames = c->iNumberOfFrames;
    }
    if (!OpenDicom_Read(hDicom)) {
        CloseDicom();
        return -1;
    }
    const Int16 r = dicomfile_in(0, -1, hDicom, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
    CloseDicom();
    return r < 0 ? 0 : frames;
}
