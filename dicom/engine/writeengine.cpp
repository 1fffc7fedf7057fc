// The image write engine: a handle's frames and the caller's values saved as
// a DICOM file into the work file, the handle's file or the standard output.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>


#include "bitmap/dibcheck.h"
#include "bitmap/swaprgb.h"
#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/binattr.h"
#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/errors.h"
#include "dicom/attributes/messages.h"
#include "dicom/attributes/otherattr.h"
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
#include "dicom/engine/workhold.h"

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

// How the frames' stored values show their DIBs' colours: 1-, 4- and 8-bit
// frames whose tables are grey as grey levels through the table, frames that
// share one colour table as its indices under that table, any other frames
// as R, G, B samples.
enum class FrameColours { Grey, Palette, Rgb };

bool greyTable(const RGBQUAD* table, DWORD entries) {
    for (DWORD i = 0; i < entries; ++i)
        if (table[i].rgbRed != table[i].rgbGreen || table[i].rgbRed != table[i].rgbBlue) return false;
    return true;
}

bool sameTable(const RGBQUAD* a, DWORD na, const RGBQUAD* b, DWORD nb) {
    if (na != nb) return false;
    for (DWORD i = 0; i < na; ++i)
        if (a[i].rgbRed != b[i].rgbRed || a[i].rgbGreen != b[i].rgbGreen || a[i].rgbBlue != b[i].rgbBlue)
            return false;
    return true;
}

// The shape and colour layout of a frame list, as the file holds it.
struct FrameLayout {
    Uint16 rows = 0, columns = 0, frames = 0, samples = 0;
    WORD bits = 0;
    FrameColours colours = FrameColours::Rgb;
    RGBQUAD table[256] = {};  // the shared table of palette frames
    DWORD entries = 0;

    // False for an empty list, a frame that is not a sound DIB or a shape
    // the file cannot hold. Palette frames become R, G, B samples where the
    // syntax codes them lossily (JPEG).
    bool analyse(DibListType* list, bool lossy) {
        if (!list) return false;
        DibInfo first;
        bool grey = true, shared = true;
        Uint32 n = 0;
        for (DibListType* p = list; p; p = p->pNext, ++n) {
            DibLock lock;
            DibInfo info;
            if (!lock.lock(p->hDIB) || !checkDib(lock.ptr(), lock.size(), &info)) return false;
            if (n == 0) {
                first = info;
            } else if (info.bits != first.bits || info.width != first.width || info.height != first.height) {
                return false;
            }
            if (info.bits > 8) continue;
            const auto* t = reinterpret_cast<const RGBQUAD*>(lock.bytes() + info.bitsOffset - 4 * info.entries);
            grey = grey && greyTable(t, info.entries);
            if (n == 0) {
                std::memcpy(table, t, 4 * info.entries);
                entries = info.entries;
            } else {
                shared = shared && sameTable(table, entries, t, info.entries);
            }
        }
        if (n > 0xFFFF || first.width > 32767 || first.height > 32767) return false;
        rows = Uint16(first.height);
        columns = Uint16(first.width);
        frames = Uint16(n);
        bits = first.bits;
        if (bits > 8) colours = FrameColours::Rgb;
        else if (grey) colours = FrameColours::Grey;
        else if (shared && !lossy && entries > 0) colours = FrameColours::Palette;
        else colours = FrameColours::Rgb;
        samples = colours == FrameColours::Rgb ? 3 : 1;
        return true;
    }

    uint64_t frameBytes() const { return uint64_t(rows) * columns * samples; }
};

// The grey levels of an 8-bit table; true when every index is its own level.
bool greyLevels(const RGBQUAD* table, BYTE* level) {
    bool identity = true;
    for (int i = 0; i < 256; ++i) {
        level[i] = table[i].rgbRed;
        identity = identity && level[i] == i;
    }
    return identity;
}

// The frames as the file holds them: rows top first, one 8-bit sample per
// pixel for grey and palette frames, three for colour frames, in R, G, B
// order (B, G, R for the JPEG coder).
struct FrameBuffer {
    char* data = nullptr;
    uint64_t size = 0;
    FrameLayout layout;
    bool bgr = false;
    ~FrameBuffer() { delete[] data; }

    // The layout of the frames, every frame checked against the first.
    bool describe(DibListType* list, bool bgrOrder) {
        bgr = bgrOrder;
        if (!layout.analyse(list, bgrOrder)) return false;
        size = layout.frameBytes() * layout.frames;
        return size != 0 && size <= kMaxBuffer;
    }

    // Rows top .. top + count - 1 of one frame's DIB, counted from the top,
    // into out, through that frame's own table.
    bool copyRows(HGLOBAL dib, Uint32 top, Uint32 count, BYTE* out) const {
        DibLock lock;
        DibInfo info;
        if (!lock.lock(dib) || !checkDib(lock.ptr(), lock.size(), &info) || info.bits != layout.bits ||
            info.width != layout.columns || info.height != layout.rows || top + count > layout.rows)
            return false;
        // This frame's own table, black past its entries.
        RGBQUAD table[256] = {};
        if (info.bits <= 8) std::memcpy(table, lock.bytes() + info.tableOffset, 4 * info.entries);
        const BYTE* pixels = lock.bytes() + info.bitsOffset;
        const uint64_t rowBytes = uint64_t(layout.columns) * layout.samples;
        if (layout.colours == FrameColours::Grey && info.bits == 8) {
            // Rows of levels: copied whole where each index is its level.
            BYTE level[256];
            const bool identity = greyLevels(table, level);
            for (Uint32 y = top; y < top + count; ++y) {
                const BYTE* src = pixels + uint64_t(layout.rows - 1 - y) * info.stride;
                BYTE* dst = out + uint64_t(y - top) * rowBytes;
                if (identity) {
                    std::memcpy(dst, src, layout.columns);
                } else {
                    for (Uint16 x = 0; x < layout.columns; ++x) dst[x] = level[src[x]];
                }
            }
            return true;
        }
        for (Uint32 y = top; y < top + count; ++y) {
            const BYTE* src = pixels + uint64_t(layout.rows - 1 - y) * info.stride;
            copyRow(src, out + uint64_t(y - top) * rowBytes, table);
        }
        return true;
    }

    bool build(DibListType* list, bool bgrOrder) {
        if (!describe(list, bgrOrder)) return false;
        data = new (std::nothrow) char[size]();
        if (!data) return false;
        uint64_t f = 0;
        for (DibListType* p = list; p; p = p->pNext, ++f)
            if (!copyRows(p->hDIB, 0, layout.rows, reinterpret_cast<BYTE*>(data) + f * layout.frameBytes()))
                return false;
        return true;
    }

    static unsigned indexAt(const BYTE* src, Uint16 x, WORD bits) {
        switch (bits) {
            case 1: return (src[x / 8] >> (7 - x % 8)) & 1;
            case 4: return (src[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
            default: return src[x];
        }
    }

    void copyRow(const BYTE* src, BYTE* dst, const RGBQUAD* table) const {
        const Uint16 columns = layout.columns;
        const WORD bits = layout.bits;
        if (layout.colours == FrameColours::Palette) {
            if (bits == 8) {
                std::memcpy(dst, src, columns);
            } else {
                for (Uint16 x = 0; x < columns; ++x) dst[x] = BYTE(indexAt(src, x, bits));
            }
            return;
        }
        if (layout.colours == FrameColours::Grey) {
            for (Uint16 x = 0; x < columns; ++x) dst[x] = table[indexAt(src, x, bits)].rgbRed;
            return;
        }
        if (bits == 24 && bgr) {
            // Rows that the file holds as the DIB does are copied whole.
            std::memcpy(dst, src, size_t(columns) * 3);
            return;
        }
        if (bits == 24) {
            SwapRedBlueRow(dst, src, columns);
            return;
        }
        for (Uint16 x = 0; x < columns; ++x) {
            BYTE r = 0, g = 0, b = 0;
            switch (bits) {
                case 1:
                case 4:
                case 8: {
                    const RGBQUAD q = table[indexAt(src, x, bits)];
                    r = q.rgbRed;
                    g = q.rgbGreen;
                    b = q.rgbBlue;
                    break;
                }
                case 16: {
                    const unsigned v = unsigned(src[2 * x]) | unsigned(src[2 * x + 1]) << 8;
                    auto widen = [](unsigned five) { return BYTE(five << 3 | five >> 2); };
                    b = widen(v & 0x1F);
                    g = widen((v >> 5) & 0x1F);
                    r = widen((v >> 10) & 0x1F);
                    break;
                }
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
// more than a band besides the frame list. Rows that the file holds as the
// DIB does are handed out in place, one at a time, from the locked DIB.
class FrameRows final : public FrameSupplier {
    static constexpr uint64_t kBandBytes = 1u << 18;
    const FrameBuffer& shape;
    DibListType* node;
    Uint16 nodeIndex = 0;
    Uint32 bandRows = 1;
    BYTE* buffer = nullptr;
    DibLock held;  // the DIB whose rows are handed out in place
    DibInfo heldInfo;

    // Row `first` of the current DIB, counted from the top, where its bytes
    // are the file's (24-bit rows for the JPEG coder, 8-bit palette
    // indices); else null.
    const unsigned char* inPlace(Uint32 first) {
        const FrameLayout& l = shape.layout;
        const bool same = (l.colours == FrameColours::Rgb && l.bits == 24 && shape.bgr) ||
                          (l.colours == FrameColours::Palette && l.bits == 8);
        if (!same || first >= l.rows) return nullptr;
        if (held.handle() != node->hDIB &&
            (!held.lock(node->hDIB) || !checkDib(held.ptr(), held.size(), &heldInfo) || heldInfo.bits != l.bits ||
             heldInfo.width != l.columns || heldInfo.height != l.rows)) {
            held.unlock();
            return nullptr;
        }
        return held.bytes() + heldInfo.bitsOffset + uint64_t(l.rows - 1 - first) * heldInfo.stride;
    }

public:
    bool failed = false;

    FrameRows(const FrameBuffer& fb, DibListType* list) : shape(fb), node(list) {
        const uint64_t rowBytes = uint64_t(fb.layout.columns) * fb.layout.samples;
        if (rowBytes && rowBytes < kBandBytes) bandRows = Uint32(kBandBytes / rowBytes);
        if (bandRows > fb.layout.rows) bandRows = fb.layout.rows;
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
        if (node && f == nodeIndex)
            if (const unsigned char* row = inPlace(first)) {
                count = 1;
                return row;
            }
        if (!buffer || !node || f != nodeIndex || !shape.copyRows(node->hDIB, first, count, buffer)) {
            failed = true;
            return nullptr;
        }
        return buffer;
    }
};

// Replaces the attribute of a's tag with a.
void put(AttributeList& list, Attribute* a) {
    list -= a->getTag();
    list += a;
}

// The warning line for a value the host set that the frames replace.
void warnReplaced(Tag tag, const char* value) {
    LineBufferedTextOutputStream log(std::cerr);
    log << String_Use(EMSGDC_Instance.warning("Replacing")) << " - ";
    ElementDictionary dictionary;
    tag.write(log, &dictionary);
    log << " - " << value << std::endl;
}

// The first value of the attribute as a text ("" when there is none).
std::string textValue(AttributeList& list, Tag tag) {
    char* v = AttributeValue(list[tag], 0);
    std::string text(v ? v : "");
    delete[] v;
    return text;
}

// True when the text is one decimal number equal to n, spaces aside.
bool isNumber(const std::string& text, Uint32 n) {
    const size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
    if (first == std::string::npos) return false;
    const std::string digits = text.substr(first, last - first + 1);
    return digits.find_first_not_of("+0123456789") == std::string::npos && digits.find('+', 1) == std::string::npos &&
           std::strtoul(digits.c_str(), nullptr, 10) == n;
}

// Puts the frames' own count in the place of a value the host set to
// another, with a warning line; IS for Number of Frames, else US.
void followFrames(AttributeList& list, Tag tag, Uint16 count, bool text) {
    Attribute* a = list[tag];
    if (a && a->getVM() == 1 && (text ? isNumber(textValue(list, tag), count) : Uint32(AttributeValue(a, 0)) == count))
        return;
    if (a) warnReplaced(tag, std::to_string(count).c_str());
    if (text)
        put(list, new IntegerStringAttribute(tag, count));
    else
        put(list, new UnsignedShortAttribute(tag, count));
}

// Puts back the text value that describes the samples written (framesValue,
// "" for none) where the host set another; grey samples may be shown either
// way up.
void followFramesText(AttributeList& list, Tag tag, const std::string& framesValue) {
    const std::string now = textValue(list, tag);
    if (now == framesValue || framesValue.empty()) return;
    const bool grey = framesValue == "MONOCHROME1" || framesValue == "MONOCHROME2";
    if (grey && (now == "MONOCHROME1" || now == "MONOCHROME2")) return;
    warnReplaced(tag, framesValue.c_str());
    put(list, new CodeStringAttribute(tag, framesValue.c_str()));
}

// The attributes that give the stored values their meaning, which go with
// the samples they describe.
const std::initializer_list<Tag> kSampleDescriptions = {
    TagSmallestImagePixelValue, TagLargestImagePixelValue, TagWindowCenter, TagWindowWidth,
    TagRescaleIntercept,        TagRescaleSlope,           TagRescaleType,  TagModalityLUTSequence,
    TagVOILUTSequence};

// Removes those of the tags that the list holds, each with a warning line.
void dropDescriptions(AttributeList& list, std::initializer_list<Tag> tags) {
    for (Tag t : tags)
        if (list[t]) {
            warnReplaced(t, "left out");
            list -= t;
        }
}

// The image pixel attributes of frames of this layout (8-bit samples).
void addImageAttributes(AttributeList& out, const FrameLayout& l, bool encapsulated) {
    put(out, new UnsignedShortAttribute(TagBitsAllocated, Uint16(8)));
    put(out, new UnsignedShortAttribute(TagBitsStored, Uint16(8)));
    put(out, new UnsignedShortAttribute(TagHighBit, Uint16(7)));
    put(out, new UnsignedShortAttribute(TagRows, l.rows));
    put(out, new UnsignedShortAttribute(TagColumns, l.columns));
    put(out, new IntegerStringAttribute(TagNumberOfFrames, l.frames));
    put(out, new UnsignedShortAttribute(TagSamplesPerPixel, l.samples));
    put(out, new UnsignedShortAttribute(TagPixelRepresentation, Uint16(0)));
    switch (l.colours) {
        case FrameColours::Rgb:
            // Colour JPEG frames are coded as luminance and chrominance.
            put(out, new CodeStringAttribute(TagPhotometricInterpretation, encapsulated ? "YBR_FULL_422" : "RGB"));
            put(out, new UnsignedShortAttribute(TagPlanarConfiguration, Uint16(0)));
            break;
        case FrameColours::Grey: put(out, new CodeStringAttribute(TagPhotometricInterpretation, "MONOCHROME2")); break;
        case FrameColours::Palette: {
            put(out, new CodeStringAttribute(TagPhotometricInterpretation, "PALETTE COLOR"));
            // Tables of 16-bit entries, each level in both bytes.
            const Tag descriptors[3] = {TagRedPaletteColorLookupTableDescriptor,
                                        TagGreenPaletteColorLookupTableDescriptor,
                                        TagBluePaletteColorLookupTableDescriptor};
            const Tag data[3] = {TagRedPaletteColorLookupTableData, TagGreenPaletteColorLookupTableData,
                                 TagBluePaletteColorLookupTableData};
            for (int c = 0; c < 3; ++c) {
                auto* d = new UnsignedShortAttribute(descriptors[c]);
                d->addValue(Uint16(l.entries));
                d->addValue(Uint16(0));
                d->addValue(Uint16(16));
                put(out, d);
                Uint16 words[256];
                for (DWORD i = 0; i < l.entries; ++i) {
                    const RGBQUAD& q = l.table[i];
                    const BYTE level = c == 0 ? q.rgbRed : c == 1 ? q.rgbGreen : q.rgbBlue;
                    words[i] = Uint16(level * 257);
                }
                auto* w = new OtherWordSmallNonPixelAttribute(data[c]);
                w->setValue(words, l.entries);
                put(out, w);
            }
            break;
        }
    }
    if (encapsulated) put(out, new CodeStringAttribute(TagLossyImageCompression, "01"));
}

void box(const char* text, const char* caption) { MessageBoxA(0, text, caption, MB_OK); }

// The attributes whose values follow the frames that a save writes, or that
// describe stored values the frames no longer hold.
constexpr Uint32 kPixelTags[] = {
    0x00280002, 0x00280004, 0x00280006, 0x00280008, 0x00280010, 0x00280011, 0x00280100, 0x00280101,
    0x00280102, 0x00280103, 0x00280106, 0x00280107, 0x00280108, 0x00280109, 0x00280120, 0x00280121,
    0x00281050, 0x00281051, 0x00281052, 0x00281053, 0x00281054, 0x00281055, 0x00281100, 0x00281101,
    0x00281102, 0x00281103, 0x00281104, 0x00281111, 0x00281112, 0x00281113, 0x00281199, 0x00281200,
    0x00281201, 0x00281202, 0x00281203, 0x00281204, 0x00281211, 0x00281212, 0x00281213, 0x00281221,
    0x00281222, 0x00281223, 0x00283000, 0x00283010, 0x7FE00008,
    0x7FE00009, 0x7FE00010};

// The dataset of the file that a save rewrites, read again; its large
// values stay in the file, which stays open until the list is gone.
struct SourceDataset {
    std::ifstream file;
    DicomInputStream* din = nullptr;
    ManagedAttributeList* list = nullptr;
    ~SourceDataset() {
        delete list;
        delete din;
    }

    bool read(const char* name) {
        if (!namesPlainFile(name)) return false;
        file.open(mappedFileName(name), std::ios::in | std::ios::binary);
        if (!file.is_open()) return false;
        din = new DicomInputStream(file);
        list = new ManagedAttributeList();
        TextOutputStream log(std::cerr);
        list->read(din, &log, false, 0xFFFFFFFF);
        return list->good();
    }

    Uint16 depth() const {
        Attribute* a = (*list)[TagBitsStored];
        if (!a) a = (*list)[TagBitsAllocated];
        return a ? Uint16(AttributeValue(a, 0)) : Uint16(0);
    }

    void dropPixelAttributes() {
        for (Uint32 t : kPixelTags) *list -= Tag(Uint16(t >> 16), Uint16(t & 0xFFFF));
    }

    // The pixel description of the source, for its own samples.
    Uint16 rows = 0, columns = 0, bitsAllocated = 0, bitsStored = 0, highBit = 0;

    Uint16 number(Tag t, Uint16 otherwise) const {
        Attribute* a = (*list)[t];
        return a ? Uint16(AttributeValue(a, 0)) : otherwise;
    }

    // The source's own samples of the frames of the list, when every frame
    // is one of its frames as loaded and unchanged, and its pixel data are
    // native, one sample of 8 or 16 bits allocated: the stored bytes (16-bit
    // words little-endian, bits outside Bits Stored included), frames in list
    // order. whole: the list is the source's frames, all of them in order.
    // Kept::Failed: the samples could not be read.
    enum class Kept { Yes, No, Failed };
    Kept keepSamples(DibListType* frames, std::vector<BYTE>& out) {
        Attribute* pixeldata = (*list)[TagPixelData];
        const TransferSyntax* ts = din->getTransferSyntaxToReadDataSet();
        if (!pixeldata || !pixeldata->isOtherData() || !ts || ts->isEncapsulated()) return Kept::No;
        rows = number(TagRows, 0);
        columns = number(TagColumns, 0);
        bitsAllocated = number(TagBitsAllocated, 0);
        bitsStored = number(TagBitsStored, bitsAllocated);
        highBit = number(TagHighBit, Uint16(bitsStored - 1));
        const Uint32 sourceFrames = number(TagNumberOfFrames, 1);
        if ((bitsAllocated != 16 && bitsAllocated != 8) || number(TagSamplesPerPixel, 1) != 1 || !rows ||
            !columns || !sourceFrames || !bitsStored || bitsStored > bitsAllocated || highBit >= bitsAllocated ||
            highBit + 1 < bitsStored)
            return Kept::No;
        Uint32 n = 0;
        whole = true;
        for (DibListType* p = frames; p; p = p->pNext, ++n) {
            DibLock lock;
            DibInfo info;
            if (!p->sourceFrame || p->sourceFrame > sourceFrames || TDCM::FrameSum(p->hDIB) != p->loadedSum ||
                !lock.lock(p->hDIB) || !checkDib(lock.ptr(), lock.size(), &info) || info.width != columns ||
                info.height != rows)
                return Kept::No;
            whole = whole && p->sourceFrame == n + 1;
        }
        whole = whole && n == sourceFrames;
        const uint64_t frameWords = uint64_t(rows) * columns, total = frameWords * sourceFrames;
        const unsigned bytes = bitsAllocated / 8;
        if (!n || n > 0xFFFF || total * bytes > kMaxBuffer) return Kept::No;
        // The words as stored where the samples end at the high bit, else
        // the samples, which the write shifts back to it.
        storedWords = highBit + 1 == bitsStored;
        SupplySourceFromAttribute supply(pixeldata);
        SourceBase<Uint16>* src = storedWords ? supply.getWordSource() : supply.getSource();
        if (!src) return Kept::Failed;
        std::vector<Uint16> words;
        words.reserve(size_t(total));
        while (words.size() < total) {
            const unsigned int got = src->read();
            if (!got) break;
            const Uint16* b = src->getBuffer();
            words.insert(words.end(), b, b + std::min<uint64_t>(got, total - words.size()));
        }
        if (words.size() < total) return Kept::Failed;
        out.resize(size_t(frameWords * bytes * n));
        BYTE* dst = out.data();
        for (DibListType* p = frames; p; p = p->pNext) {
            const Uint16* w = words.data() + (p->sourceFrame - 1) * frameWords;
            for (uint64_t i = 0; i < frameWords; ++i) {
                *dst++ = BYTE(w[i]);
                if (bytes == 2) *dst++ = BYTE(w[i] >> 8);
            }
        }
        return Kept::Yes;
    }
    bool whole = false;
    bool storedWords = false;
};

// The save's own options, as the frames describe them; syntax: the caller's
// transfer syntax, or null.
std::string saveOptions(const DibInfo& first, const char* syntax) {
    char text[160];
    std::snprintf(text, sizeof text, "-h;%d;-w;%d;-bits;8;-samples;%d;", int(first.height), int(first.width),
                  first.bits > 8 ? 3 : 1);
    std::string options = text;
    if (syntax)
        options += std::string("-output-transfersyntax;") + syntax + ";-v";
    else
        options += "-v;-default";
    return options;
}

// Takes the save's options from list into local; false, each fault shown in
// a box, when the options, the output opener (openerGood) or a left-over
// option fail the save. verbose: the writer's trace was asked for.
bool takeSaveOptions(GetNamedOptions& list, DicomOutputOptions& local, bool openerGood, bool& verbose) {
    const char* const verboseNames[] = {"verbose", "v", nullptr};
    const char* const rowNames[] = {"rows", "height", "h", nullptr};
    const char* const columnNames[] = {"columns", "width", "w", nullptr};
    const char* const bitNames[] = {"bits", "depth", "d", nullptr};
    const char* const littleNames[] = {"little", "l", nullptr};
    const char* const bigNames[] = {"big", "b", nullptr};
    verbose = list.get(verboseNames);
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
    if (!openerGood) {
        box("output_opener.good", "WriteFramesBuffer ( ERROR )");
        failed = true;
    }
    if (leftover) {
        box("options", "WriteFramesBuffer ( ERROR )");
        failed = true;
    }
    return !failed;
}

// The patient, study and series attributes that every save starts with,
// empty but for the names, the modality and the conversion type.
void addStartingAttributes(AttributeList& out) {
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
}

// The image attributes of the save: those of the source's own samples
// (keep) or of the frames, then the host's, with the counts that size the
// pixel data and the description of the samples put back to those written.
void describeFrames(AttributeList& out, AttributeList* host, SourceDataset& source, bool keep, const FrameLayout& l,
                    Uint16 frameCount, bool encapsulated) {
    if (keep) {
        // The source's pixel description holds for its own samples; its
        // smallest and largest values for all of its frames only.
        *source.list -= TagNumberOfFrames;
        *source.list -= TagPixelData;
        if (!source.whole) dropDescriptions(*source.list, {TagSmallestImagePixelValue, TagLargestImagePixelValue});
        out += *source.list;
        put(out, new IntegerStringAttribute(TagNumberOfFrames, frameCount));
    } else {
        // New frames: what described the source's stored values goes, or
        // changes to what the frames hold, with a warning line.
        Uint16 representation = 0;
        std::string photometric;
        if (source.list) {
            representation = source.number(TagPixelRepresentation, 0);
            photometric = textValue(*source.list, TagPhotometricInterpretation);
            dropDescriptions(*source.list, kSampleDescriptions);
            source.dropPixelAttributes();
            out += *source.list;
        }
        addImageAttributes(out, l, encapsulated);
        if (representation != 0) warnReplaced(TagPixelRepresentation, "0");
        const std::string now = textValue(out, TagPhotometricInterpretation);
        if (!photometric.empty() && now != photometric) warnReplaced(TagPhotometricInterpretation, now.c_str());
    }
    // The counts that size the pixel data, and the description of the
    // samples, are those of the samples written, whatever the host set.
    const std::string photometric = textValue(out, TagPhotometricInterpretation);
    const bool planar = out[TagPlanarConfiguration] != nullptr;
    if (host) out += *host;
    followFramesText(out, TagPhotometricInterpretation, photometric);
    if (planar) followFrames(out, TagPlanarConfiguration, 0, false);
    followFrames(out, TagRows, keep ? source.rows : l.rows, false);
    followFrames(out, TagColumns, keep ? source.columns : l.columns, false);
    followFrames(out, TagNumberOfFrames, keep ? frameCount : l.frames, true);
    followFrames(out, TagSamplesPerPixel, keep ? Uint16(1) : l.samples, false);
}

// The pixel data attribute of the source's own samples (kept, as
// keepSamples gives them); the source it reads, which stays until the write
// is done.
std::unique_ptr<Raw_PixelDataSourceBase> addKeptPixelData(AttributeList& out, const SourceDataset& source,
                                                          std::vector<BYTE>& kept, Uint16 frameCount,
                                                          TransferSyntax* ts, DcmProgressProc progress,
                                                          Int32 v_object) {
    char* samples = reinterpret_cast<char*>(kept.data());
    std::unique_ptr<Raw_PixelDataSourceBase> pixels;
    Raw_PixelDataSource_Byte* bytes = nullptr;
    if (source.bitsAllocated == 8) {
        bytes = new Raw_PixelDataSource_Byte(samples, 0, source.rows, source.columns, frameCount, 1, progress,
                                             v_object);
        pixels.reset(bytes);
    } else {
        pixels.reset(new Raw_PixelDataSource_LittleEndian(samples, 0, source.rows, source.columns, frameCount, 1,
                                                          progress, v_object));
    }
    auto* attribute = new OtherUnspecifiedLargeAttribute(TagPixelData, pixels.get(), source.rows, source.columns,
                                                         frameCount, 1, ts, 0, source.bitsAllocated,
                                                         source.bitsStored, source.highBit, 0xFFFFFFFF);
    attribute->setStoredWords(source.storedWords);
    if (bytes) attribute->setByteSource(&bytes->byteSource());
    out += attribute;
    return pixels;
}

// The pixel data attribute of the frames' 8-bit samples, whose rows reach
// the pixel source a band at a time; as addKeptPixelData.
std::unique_ptr<Raw_PixelDataSourceBase> addFramePixelData(AttributeList& out, FrameRows& supply,
                                                           const FrameLayout& l, TransferSyntax* ts,
                                                           DcmProgressProc progress, Int32 v_object) {
    auto* rows = new Raw_PixelDataSource_Byte(supply.memory(), 0, l.rows, l.columns, l.frames, l.samples, progress,
                                              v_object);
    std::unique_ptr<Raw_PixelDataSourceBase> pixels(rows);
    rows->setFrameSupplier(&supply);
    auto* attribute = new OtherUnspecifiedLargeAttribute(TagPixelData, rows, l.rows, l.columns, l.frames, l.samples,
                                                         ts, 0, 8, 8, 7, 0xFFFFFFFF);
    attribute->setByteSource(&rows->byteSource());
    out += attribute;
    return pixels;
}

}  // namespace

Int16 TDCM::DIBList_To_Frames(DibListType* pList, char** pFramesBuffer, Int32* lBufferSize, Int16 bCountOnly,
                              bool bgr) {
    const Int16 n = CountDIB_List(pList);
    if (n == 0) return -1;
    FrameBuffer frames;
    if (bCountOnly) {
        FrameLayout layout;
        if (!layout.analyse(pList, bgr)) return n;
        const uint64_t size = layout.frameBytes() * layout.frames;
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

ManagedAttributeList* TDCM::FrameDescription(DibListType* pList) {
    FrameLayout layout;
    if (!layout.analyse(pList, false)) return nullptr;
    auto* list = new ManagedAttributeList();
    addImageAttributes(*list, layout, false);
    return list;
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
    char* copy = StrDup(options.c_str());  // before the old one goes: StrDup may throw
    delete[] c->szWriteOptions;
    c->szWriteOptions = copy;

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
            c->workfileSaved = false;
            // Only a work file that holds bytes already is cut.
            if (c->ostr->tellp() != std::streampos(0)) {
                c->ostr->close();
                c->ostr->open(mappedFileName(c->szworkfile), std::ios::out | std::ios::binary | std::ios::trunc);
            }
        }
        m_output_opener = new DicomOutputOpenerFromOptions(list, "{o}", *c->ostr);
    } else if (c->szOpenFileName) {
        // The handle's own file is replaced only once the new one is written.
        const std::string temp = createSibling(c->szOpenFileName);
        if (temp.empty()) return -1;
        try {
            m_pendingTemp = StrDup(temp.c_str());
        } catch (...) {
            removeOwnFile(temp.c_str());  // the engine's destructor removes it from here on
            throw;
        }
        m_pendingTarget = StrDup(c->szOpenFileName);
        m_output_opener = new DicomOutputOpenerFromOptions(list, m_pendingTemp, std::cout);
    } else {
        // A handle made from memory has no file to write, and the host's
        // standard output is not the library's.
        return -1;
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
    const std::unique_ptr<char[]> syntaxOwner(callerSyntax(c->pList));
    const char* syntax = syntaxOwner.get();

    const std::string options = saveOptions(first, syntax);
    GetNamedOptions list(options.c_str());
    DicomOutputOptions local(list);
    bool verbose = false;
    if (!takeSaveOptions(list, local, m_output_opener->good(), verbose)) return -1;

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

    // A handle made from a file keeps that file's attributes; those of its
    // pixels follow the frames.
    SourceDataset source;
    std::vector<BYTE> keptSamples;  // the source's own samples of unchanged frames
    if (!c->ostr && c->szOpenFileName) {
        if (!source.read(c->szOpenFileName)) {
            std::cerr << String_Use(EMSGDC_Instance.error("DatasetReadFailed")) << " - \"" << c->szOpenFileName
                      << "\"" << std::endl;
            return -1;
        }
        // Frames left as loaded keep the source's samples; never over the
        // source at fewer bits than it had, unless the host set the depth
        // itself.
        const Uint16 sourceBits = source.depth();
        const bool depthSet = c->pList && ((*c->pList)[TagBitsStored] || (*c->pList)[TagBitsAllocated]);
        if (!depthSet && !encapsulated &&
            source.keepSamples(c->pDibList, keptSamples) == SourceDataset::Kept::Failed) {
            std::cerr << String_Use(EMSGDC_Instance.error("PixelDataReadFailed")) << " - \"" << c->szOpenFileName
                      << "\"" << std::endl;
            return -1;
        }
        if (sourceBits > 8 && !depthSet && keptSamples.empty()) {
            std::cerr << String_Use(EMSGDC_Instance.error("DatasetWriteFailed")) << " - BitsStored = " << sourceBits
                      << " in \"" << c->szOpenFileName << "\", frames of 8 bits" << std::endl;
            return -1;
        }
    }
    const bool keep = !keptSamples.empty();
    FrameBuffer frames;
    if (!keep && !frames.describe(c->pDibList, encapsulated)) return -1;
    FrameRows supply(frames, c->pDibList);
    if (!keep && !supply.memory()) return -1;
    if (verbose) std::cerr << "Converting ...\n";  // one write: the stream is unit-buffered

    ManagedAttributeList out;
    addStartingAttributes(out);
    const Uint16 frameCount = Uint16(CountDIB_List(c->pDibList));
    describeFrames(out, c->pList, source, keep, frames.layout, frameCount, encapsulated);
    const std::unique_ptr<Raw_PixelDataSourceBase> pixels =
        keep ? addKeptPixelData(out, source, keptSamples, frameCount, &transfersyntax, c->pf_progress, c->v_object)
             : addFramePixelData(out, supply, frames.layout, &transfersyntax, c->pf_progress, c->v_object);
    // The writer's trace goes out a line at a time.
    LineBufferedTextOutputStream log(std::cerr);
    const bool written = usualManagedAttributeListWrite(out, *m_dout, local, log, verbose);
    log.flushAll();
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
            // Only a whole dataset may reach a target.
            c->workfileSaved = r == 1;
        }
    }
    if (m_pendingTemp) {
        if (r != 1 || !replaceFileWith(m_pendingTemp, m_pendingTarget)) {
            discardSibling(m_pendingTemp);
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
    const CallHandle own(*this, h);
    storeWriteSettings(h, resolution, v_object, pf);
    const bool ok = HandleWriteDDB(h, hddb, hpal, kAppendPage) == 1 && SaveFrames(h) == 1 &&
                    HandleCommit(h, filename) == 1;
    return ok ? 1 : -1;
}

Int16 TDCM::writefiledib(const char* filename, Int16 resolution, HGLOBAL hdib, Int32 v_object, DcmProgressProc pf,
                         Int16 /*errormode*/) {
    HGLOBAL h = HandleCreate();
    if (!h) return -1;
    const CallHandle own(*this, h);
    storeWriteSettings(h, resolution, v_object, pf);
    const bool ok = HandleWriteDIB(h, hdib, kAppendPage) == 1 && SaveFrames(h) == 1 &&
                    HandleCommit(h, filename) == 1;
    return ok ? 1 : -1;
}

Int16 TDCM::writefilestream(void** lpvStream, Int32* lSize, Int16 resolution, Uint32 hddb, Uint32 hpal,
                            Int32 v_object, DcmProgressProc pf, Int16 /*errormode*/) {
    if (!lpvStream || !lSize) return -1;
    HGLOBAL h = HandleCreate();
    if (!h) return -1;
    const CallHandle own(*this, h);
    storeWriteSettings(h, resolution, v_object, pf);
    const bool ok = HandleWriteDDB(h, hddb, hpal, kAppendPage) == 1 && SaveFrames(h) == 1 &&
                    HandleReturnStream(h, lpvStream, lSize) == 1;
    return ok ? 1 : -1;
}

Int16 TDCM::writefiledibstream(void** lpvStream, Int32* lSize, Int16 resolution, HGLOBAL hdib, Int32 v_object,
                               DcmProgressProc pf, Int16 /*errormode*/) {
    if (!lpvStream || !lSize) return -1;
    HGLOBAL h = HandleCreate();
    if (!h) return -1;
    const CallHandle own(*this, h);
    storeWriteSettings(h, resolution, v_object, pf);
    const bool ok = HandleWriteDIB(h, hdib, kAppendPage) == 1 && SaveFrames(h) == 1 &&
                    HandleReturnStream(h, lpvStream, lSize) == 1;
    return ok ? 1 : -1;
}
