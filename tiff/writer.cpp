// TTIF::WriteImage: the output path and the conflict rule, the output opened
// new or for appending, the page's tag list, its rows encoded strip by strip,
// and the tag arrays and IFD written and linked. A page that fails or is
// cancelled leaves the output as it was.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>

#include "bitmap/dibcheck.h"
#include "bitmap/swaprgb.h"
#include "tiff/byteops.h"
#include "tiff/directory.h"
#include "tiff/encoders.h"
#include "tiff/optionlist.h"
#include "tiff/workcopy.h"
#include "tiff/writer.h"

const char kTifSoftware[] = "Orvane by Brantor Tools, Inc.";

namespace {

constexpr Uint32 kStripBufferSize = 0x8000;
constexpr Uint32 kMaxPath = 254;
constexpr Uint32 kMaxChain = 65536;  // IFDs an append walk follows at most
constexpr uint64_t kMaxRowBits = 0x40000000ull * 8;  // a row of at most 1 GB

enum : Uint16 {
    kTagSoftware = 305,
    kTagDateTime = 306,
    kTagArtist = 315,
    kTagHostComputer = 316,
    kTagCopyright = 33432
};

// How the output is reached.
enum class Target {
    Memory,    // the engine's memory image
    NewFile,   // a work file that takes the name on success, where none exists
    WorkFile,  // a work file that replaces the existing file on success
    Append     // the existing output, appended to
};

std::string option(HGLOBAL list, const char* key, Uint32 size, bool* found = nullptr) {
    std::string buffer(size + 1, '\0');
    bool got = list && OptionListGet(list, key, &buffer[0], size + 1) == kOptionFound;
    if (found) *found = got;
    buffer.resize(got ? std::strlen(buffer.c_str()) : 0);
    return buffer;
}

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

void put16(BYTE* p, Uint32 v, bool intel) {
    p[intel ? 0 : 1] = BYTE(v);
    p[intel ? 1 : 0] = BYTE(v >> 8);
}

void put32(BYTE* p, Uint32 v, bool intel) {
    for (int i = 0; i < 4; ++i) p[intel ? i : 3 - i] = BYTE(v >> (8 * i));
}

Uint32 get16(const BYTE* p, bool intel) { return intel ? Uint32(p[0] | p[1] << 8) : Uint32(p[1] | p[0] << 8); }

Uint32 get32(const BYTE* p, bool intel) {
    Uint32 v = 0;
    for (int i = 0; i < 4; ++i) v |= Uint32(p[intel ? i : 3 - i]) << (8 * i);
    return v;
}

Uint32 typeSize(Uint16 type) {
    switch (type) {
        case kTypeShort: return 2;
        case kTypeLong: return 4;
        case kTypeRational: return 8;
        default: return 1;
    }
}

// The lighter of two colour-table entries, by their grey value.
Uint32 greyOf(const RGBQUAD& q) { return q.rgbRed * 30u + q.rgbGreen * 59u + q.rgbBlue * 11u; }

// The state of one write.
struct PageWrite {
    TTIF& engine;
    HGLOBAL list;
    const BITMAPINFOHEADER* header;
    const RGBQUAD* table;
    DWORD entries;
    const BYTE* bits;
    DWORD stride;
    std::string path;     // the output path
    WorkFile work;        // the file written, when it is not the path
    Target target = Target::NewFile;
    TifPageWriter page;
    std::vector<BYTE> scratch;  // a row handed to the encoder in its own copy
    // Progress.
    uint64_t total = 0, step = 0, reported = 0, sinceReport = 0;

    // A file's output is gathered here and written in blocks of kOutputBlock
    // bytes: `pendingSize` bytes that follow the stream's position `written`,
    // which is known once `positioned` is set.
    std::unique_ptr<BYTE[]> pending;
    size_t pendingSize = 0, pendingCapacity = 0;
    Uint32 written = 0;
    bool positioned = false;

    PageWrite(TTIF& e, HGLOBAL l) : engine(e), list(l), work(e) {}

    bool write(const void* data, Uint32 count) {
        if (engine.memoryMode) return engine.Write(page.stream, data, count) == count;
        position();
        if (pendingSize + count > kOutputBlock && !drain()) return false;
        if (count >= kOutputBlock) return put(data, count);
        BYTE* to = room(count);
        if (!to) return false;
        if (count) std::memcpy(to, data, count);
        return true;
    }
    Uint32 position() {
        if (engine.memoryMode) return engine.Seek(page.stream, 0, kSeekCurrent);
        if (!positioned) {
            written = engine.Seek(page.stream, 0, kSeekCurrent);
            positioned = true;
        }
        return written + Uint32(pendingSize);
    }
    // Room for count bytes at the end of the gathered output (file mode); null
    // when the gathered bytes cannot be written out first.
    BYTE* room(Uint32 count) {
        position();
        if (pendingSize + count > kOutputBlock && !drain()) return nullptr;
        if (pendingSize + count > pendingCapacity) {
            const size_t capacity = std::max(pendingSize + count, kOutputBlock);
            std::unique_ptr<BYTE[]> grown(new (std::nothrow) BYTE[capacity]);
            if (!grown) return nullptr;
            if (pendingSize) std::memcpy(grown.get(), pending.get(), pendingSize);
            pending = std::move(grown);
            pendingCapacity = capacity;
        }
        BYTE* to = pending.get() + pendingSize;
        pendingSize += count;
        return to;
    }
    // Writes out what is gathered; false when the stream takes less.
    bool drain() {
        if (!pendingSize) return true;
        const bool ok = put(pending.get(), Uint32(pendingSize));
        pendingSize = 0;
        return ok;
    }
    // Writes count bytes at `at` and comes back to the end of the output.
    bool writeAt(Uint32 at, const void* data, Uint32 count) {
        if (!drain()) return false;
        const Uint32 end = position();
        positioned = false;
        if (engine.Seek(page.stream, Int32(at), kSeekBegin) != at ||
            engine.Write(page.stream, data, count) != count)
            return false;
        engine.Seek(page.stream, Int32(end), kSeekBegin);
        return true;
    }

private:
    static constexpr size_t kOutputBlock = 0x100000;

    bool put(const void* data, Uint32 count) {
        const Uint32 n = engine.WriteLarge(page.stream, data, count);
        written += n;
        return n == count;
    }
};

// ---- the output ---------------------------------------------------------------

void buildPath(PageWrite& w, const char* fileName) {
    std::string name = fileName ? std::string(fileName) : option(w.list, "FILENAME", 259);
    if (!fileName && name.empty()) name = "junk.jnk";
    bool hasPath = false;
    std::string folder = option(w.list, "PATH", 259, &hasPath);
    if (hasPath && name.find_first_of("\\:") == std::string::npos) name = folder + name;
    w.path = name;
}

// Walks the IFD chain of the existing output to its end: the link position
// and the byte order. False for an output that is no TIFF file this writer
// can append to (another format, a big TIFF, a chain that loops, leaves the
// output or has IFDs that overlap).
bool walkChain(PageWrite& w, Uint32 size) {
    BYTE head[8];
    if (size < 8 || w.engine.Seek(w.page.stream, 0, kSeekBegin) != 0 || w.engine.Read(w.page.stream, head, 8) != 8)
        return false;
    bool intel;
    if (head[0] == 'I' && head[1] == 'I') intel = true;
    else if (head[0] == 'M' && head[1] == 'M') intel = false;
    else return false;
    if (get16(head + 2, intel) != 42) return false;
    Uint32 link = 4;
    Uint32 offset = get32(head + 4, intel);
    std::set<Uint32> seen;
    std::map<Uint32, uint64_t> spans;  // each IFD's first and end positions
    while (offset != 0) {
        if (seen.size() >= kMaxChain || !seen.insert(offset).second || offset < 8 || offset > size - 2)
            return false;
        BYTE n[2];
        if (w.engine.Seek(w.page.stream, Int32(offset), kSeekBegin) != offset ||
            w.engine.Read(w.page.stream, n, 2) != 2)
            return false;
        uint64_t next = uint64_t(offset) + 2 + 12ull * get16(n, intel);
        if (next + 4 > size) return false;
        // IFDs that overlap one another are refused as loops are: the new
        // link would land inside another IFD.
        auto after = spans.lower_bound(offset);
        if (after != spans.end() && after->first < next + 4) return false;
        if (after != spans.begin() && std::prev(after)->second > offset) return false;
        spans.emplace(offset, next + 4);
        BYTE o[4];
        if (w.engine.Seek(w.page.stream, Int32(Uint32(next)), kSeekBegin) != next ||
            w.engine.Read(w.page.stream, o, 4) != 4)
            return false;
        link = Uint32(next);
        offset = get32(o, intel);
    }
    w.page.intel = intel;
    w.page.linkPosition = link;
    return true;
}

// A work file beside the path (or a short name in its folder), created
// exclusively; a leftover of a killed writer beside the path is removed.
bool createWorkFile(PageWrite& w) {
    return w.work.create(w.path, kWorkFirst, kWorkFormat, true, &w.page.stream);
}

// Settles the conflict with an existing output and opens it. False: the
// write fails and the output is untouched.
bool openOutput(PageWrite& w) {
    TTIF& e = w.engine;
    std::string append = option(w.list, "APPEND", 143);
    const bool appending = append == "ON" || append == "YES";
    const bool exists = e.Exists(w.path.c_str()) == 1;
    // A device or a pipe is neither written over nor waited for.
    if (!e.memoryMode && exists && (GetFileAttributesA(w.path.c_str()) & FILE_ATTRIBUTE_DEVICE)) return false;
    if (e.memoryMode) {
        w.target = exists && appending ? Target::Append : Target::Memory;
        if (e.Open(w.path.c_str(), kOpenReadWrite, &w.page.stream) != kTifOk) return false;
        if (w.target == Target::Memory) {
            // A new image, or the old one written anew from the block's start.
            w.page.stream->length = 0;
            return true;
        }
    } else if (exists && appending) {
        w.target = Target::Append;
        if (e.Open(w.path.c_str(), kOpenReadWrite, &w.page.stream) != kTifOk) return false;
    } else if (exists) {
        std::string overwrite = option(w.list, "OVERWRITE", 143);
        if (overwrite == "PROMPT") {
            std::string text = w.path + "\r\nFile exists. Do you want to overwrite it?";
            if (MessageBoxA(0, text.c_str(), "File Conflict", MB_ICONQUESTION | MB_YESNO) != IDYES) return false;
        } else if (overwrite != "ON") {
            return false;
        }
        w.target = Target::WorkFile;
        return createWorkFile(w);
    } else {
        // A new file appears whole or not at all: written aside, then named.
        w.target = Target::NewFile;
        return createWorkFile(w);
    }
    // Appending: the chain's end, then the output's end.
    const Uint32 size = e.memoryMode ? w.page.stream->length : e.Size(w.page.stream);
    w.page.originalLength = size;
    if (size == 0) return true;  // an empty file takes a new image
    w.page.appending = true;
    if (!walkChain(w, size)) {
        e.Close(w.page.stream);
        w.page.stream = nullptr;
        return false;
    }
    e.Seek(w.page.stream, 0, kSeekEnd);
    return true;
}

// Puts a failed write back: the output as it was, no file of ours left.
void discardOutput(PageWrite& w) {
    TTIF& e = w.engine;
    if (w.page.stream) {
        if (w.target == Target::Append) e.Truncate(w.page.stream, w.page.originalLength);
        e.Close(w.page.stream);
        w.page.stream = nullptr;
    }
    w.work.discard();
}

// ---- tags ---------------------------------------------------------------------

Uint32 resolution(HGLOBAL list, const char* key, LONG pixelsPerMetre) {
    std::string v = option(list, key, 99);
    Uint32 dpi = allDigits(v) ? Uint32(DecimalValue(v.c_str()))
                              : Uint32(RoundHalfUp(double(pixelsPerMetre) * 0.025400050800101603));
    Uint32 numerator = dpi * 100;
    return numerator ? numerator : 30000;
}

void buildTags(PageWrite& w) {
    TifPageWriter& p = w.page;
    const BITMAPINFOHEADER& h = *w.header;
    const Uint32 bits = h.biBitCount;
    const Uint32 width = Uint32(h.biWidth), height = Uint32(h.biHeight);
    const Uint16 sizeType = width > 0xFFFF || height > 0xFFFF ? kTypeLong : kTypeShort;

    // Compression.
    Uint32 compression = kCompressNone;
    if (option(w.list, "COMPRESS", 99) == "ON") {
        std::string c = option(w.list, "TIFF_COMPRESS", 99);
        compression = kCompressPackBits;
        if (c == "LZW") compression = kCompressLzw;
        else if (bits == 1 && c == "MODCCITT") compression = kCompressHuffman;
        else if (bits == 1 && c == "GROUP3") compression = kCompressGroup3;
        else if (bits == 1 && c == "GROUP4") compression = kCompressGroup4;
    }
    const bool ccitt = IsFaxCompression(compression);
    p.compression = compression;

    // A 1-bit DIB whose entry 0 is the lighter colour stores white as 0.
    bool lightZero = false;
    if (bits == 1 && w.entries >= 2) lightZero = greyOf(w.table[0]) > greyOf(w.table[1]);
    p.invertBits = ccitt && lightZero;
    Uint32 photometric = bits == 1 ? (ccitt || lightZero ? 0 : 1) : bits == 24 ? 2 : 3;

    // Strips.
    p.rowBytes = Uint32((uint64_t(width) * bits + 7) / 8);
    std::string rps = option(w.list, "TIFF_ROWSPERSTRIP", 99);
    Uint32 rowsPerStrip = allDigits(rps) ? Uint32(DecimalValue(rps.c_str())) : 0;
    if (rowsPerStrip == 0) {
        uint64_t strips = (uint64_t(p.rowBytes) * height + 8095) / 8096;
        if (strips > 200) strips = 200;
        if (strips == 0) strips = 1;
        rowsPerStrip = Uint32((height + strips - 1) / strips);
    }
    if (rowsPerStrip > height) rowsPerStrip = height;
    p.rowsPerStrip = rowsPerStrip;

    bool fillOrder2 = false;
    option(w.list, "TIFF_FILLORDER", 99, &fillOrder2);
    p.fillOrder = fillOrder2 && bits == 1 ? 2 : 1;

    TifAddTag(p, kTagNewSubfileType, kTypeLong, 1, 0);
    TifAddTag(p, kTagImageWidth, sizeType, 1, width);
    TifAddTag(p, kTagImageLength, sizeType, 1, height);
    if (bits == 24) {
        const Uint32 eight[3] = {8, 8, 8};
        TifAddTagArray(p, kTagBitsPerSample, kTypeShort, 3, eight);
    } else {
        TifAddTag(p, kTagBitsPerSample, kTypeShort, 1, bits);
    }
    TifAddTag(p, kTagCompression, kTypeShort, 1, compression);
    TifAddTag(p, kTagPhotometric, kTypeShort, 1, photometric);
    if (p.fillOrder == 2) TifAddTag(p, kTagFillOrder, kTypeShort, 1, 2);
    TifAddTagArray(p, kTagStripOffsets, kTypeLong, 0, nullptr);
    TifAddTag(p, kTagSamplesPerPixel, kTypeShort, 1, bits == 24 ? 3 : 1);
    TifAddTag(p, kTagRowsPerStrip, rowsPerStrip > 0xFFFF ? kTypeLong : kTypeShort, 1, rowsPerStrip);
    TifAddTagArray(p, kTagStripByteCounts, kTypeLong, 0, nullptr);
    const Uint32 xres[2] = {resolution(w.list, "TIFF_XRES", h.biXPelsPerMeter), 100};
    const Uint32 yres[2] = {resolution(w.list, "TIFF_YRES", h.biYPelsPerMeter), 100};
    TifAddTagArray(p, kTagXResolution, kTypeRational, 1, xres);
    TifAddTagArray(p, kTagYResolution, kTypeRational, 1, yres);
    if (compression == kCompressGroup3) TifAddTag(p, kTagT4Options, kTypeLong, 1, 4);  // fill bits before EOLs
    TifAddTag(p, kTagResolutionUnit, kTypeShort, 1, 2);
    TifAddTagText(p, kTagSoftware, kTifSoftware);
    struct TextOption {
        Uint16 tag;
        const char* key;
    };
    const TextOption before[] = {{kTagDateTime, "TIFF_DATETIME"}, {kTagArtist, "TIFF_ARTIST"},
                                 {kTagHostComputer, "TIFF_HOSTCOMPUTER"}};
    for (const TextOption& t : before) {
        bool found = false;
        std::string v = option(w.list, t.key, 99, &found);
        if (found) TifAddTagText(p, t.tag, v.c_str());
    }
    if (bits == 4 || bits == 8) {
        const Uint32 n = 1u << bits;
        std::vector<Uint32> map(3 * n, 0);
        for (Uint32 i = 0; i < n && i < w.entries; ++i) {
            map[i] = w.table[i].rgbRed * 65535u / 255;
            map[n + i] = w.table[i].rgbGreen * 65535u / 255;
            map[2 * n + i] = w.table[i].rgbBlue * 65535u / 255;
        }
        TifAddTagArray(p, kTagColorMap, kTypeShort, 3 * n, map.data());
    }
    bool found = false;
    std::string copyright = option(w.list, "TIFF_COPYRIGHT", 99, &found);
    if (found) TifAddTagText(p, kTagCopyright, copyright.c_str());
}

// ---- strips -------------------------------------------------------------------

bool flush(PageWrite& w) {
    TifPageWriter& p = w.page;
    if (!p.fill) return true;
    if (p.fillOrder == 2) ReverseBits(p.buffer.data(), p.fill);
    bool ok = w.write(p.buffer.data(), p.fill);
    p.fill = 0;
    return ok;
}

Uint32 runHook(PageWrite& w, StripHook hook) {
    if (!hook) return 0;
    Uint32 n = hook(w.engine, w.page, w.page.buffer.data() + w.page.fill);
    w.page.fill += n;
    return n;
}

bool endStrip(PageWrite& w) {
    runHook(w, w.page.codec->stripEnd);
    if (!flush(w)) return false;
    TifSetTagValue(w.page, kTagStripByteCounts, w.position() - w.page.stripStart);
    return true;
}

bool beginStrip(PageWrite& w) {
    TifPageWriter& p = w.page;
    p.stripStart = w.position();
    TifSetTagValue(p, kTagStripOffsets, p.stripStart);
    ++p.stripsWritten;
    p.rowsLeft = p.rowsPerStrip;
    p.bitAcc = p.bitCount = 0;
    runHook(w, p.codec->stripStart);
    return true;
}

// kTifOk, kTifNotDone when a write fails, kTifCancelled.
Int16 writeRows(PageWrite& w) {
    TifPageWriter& p = w.page;
    const Uint32 height = Uint32(w.header->biHeight);
    const bool copy = w.header->biBitCount == 24 || p.invertBits;
    // Uncompressed rows of a file go straight into the output's blocks.
    const bool direct = !w.engine.memoryMode && p.compression == kCompressNone && p.fillOrder == 1;
    if (copy && !direct) w.scratch.resize(p.rowBytes + 8);
    for (Uint32 y = 0; y < height; ++y) {
        if (p.rowsLeft == 0) {
            if (p.stripsWritten && !endStrip(w)) return kTifNotDone;
            if (!beginStrip(w)) return kTifNotDone;
        }
        if (p.buffer.size() - p.fill < p.rowBound && !flush(w)) return kTifNotDone;

        // Progress, by the DIB bytes done.
        w.sinceReport += w.stride;
        if (w.sinceReport > w.step) {
            w.reported += w.sinceReport;
            w.sinceReport = 0;
            if (w.engine.progress &&
                w.engine.progress(Int16(w.reported * 100 / (w.total ? w.total : 1)), w.engine.userValue) == 0)
                return kTifCancelled;
        }

        // The DIB's rows are stored bottom-up.
        const BYTE* row = w.bits + uint64_t(height - 1 - y) * w.stride;
        BYTE* to = direct ? w.room(p.rowBytes) : nullptr;
        if (direct && !to) return kTifNotDone;
        if (direct && !copy) std::memcpy(to, row, p.rowBytes);
        if (copy) {
            BYTE* s = direct ? to : w.scratch.data();
            if (p.invertBits) {
                for (Uint32 i = 0; i < p.rowBytes; ++i) s[i] = BYTE(~row[i]);
            } else {
                SwapRedBlueRow(s, row, p.rowBytes / 3);
            }
            row = s;
        }
        if (!direct) p.fill += p.codec->encode(w.engine, p, p.buffer.data() + p.fill, row, p.rowBytes);
        --p.rowsLeft;
        ++p.rowsWritten;
    }
    return kTifOk;
}

// ---- the directory ------------------------------------------------------------

bool alignEven(PageWrite& w) {
    if (w.position() & 1) {
        const BYTE zero = 0;
        return w.write(&zero, 1);
    }
    return true;
}

bool writeIfd(PageWrite& w) {
    TifPageWriter& p = w.page;
    const bool intel = p.intel;
    // Arrays that do not fit in their entries go first, each at an even offset.
    std::vector<Uint32> fields(p.tags.size());
    for (size_t i = 0; i < p.tags.size(); ++i) {
        TifTag& t = p.tags[i];
        std::vector<BYTE> data;
        if (t.type == kTypeAscii) {
            data.assign(t.text.begin(), t.text.end());
            data.push_back(0);
            t.count = Uint32(data.size());
        } else {
            const Uint32 size = typeSize(t.type);
            data.resize(size_t(t.count) * size);
            for (Uint32 k = 0; k < t.count; ++k) {
                if (t.type == kTypeShort) put16(&data[2 * k], t.values[k], intel);
                else if (t.type == kTypeLong) put32(&data[4 * k], t.values[k], intel);
                else {
                    put32(&data[8 * k], t.values[2 * k], intel);
                    put32(&data[8 * k + 4], t.values[2 * k + 1], intel);
                }
            }
        }
        if (data.size() <= 4) {
            BYTE field[4] = {0, 0, 0, 0};
            std::memcpy(field, data.data(), data.size());
            fields[i] = get32(field, true);  // the bytes as they are stored
        } else {
            if (!alignEven(w)) return false;
            fields[i] = w.position();
            if (!w.write(data.data(), Uint32(data.size()))) return false;
        }
    }
    if (!alignEven(w)) return false;
    const Uint32 ifd = w.position();
    std::vector<BYTE> out(2 + 12 * p.tags.size() + 4, 0);
    put16(&out[0], Uint32(p.tags.size()), intel);
    for (size_t i = 0; i < p.tags.size(); ++i) {
        BYTE* e = &out[2 + 12 * i];
        const TifTag& t = p.tags[i];
        put16(e, t.tag, intel);
        put16(e + 2, t.type, intel);
        put32(e + 4, t.count, intel);
        // An offset goes in the output's order; inline bytes as stored.
        BYTE field[4];
        put32(field, fields[i], true);
        const bool inlineValue = size_t(t.count) * typeSize(t.type) <= 4;
        if (inlineValue) std::memcpy(e + 8, field, 4);
        else put32(e + 8, fields[i], intel);
    }
    if (!w.write(out.data(), Uint32(out.size()))) return false;
    // Linked last: until now the output's chain is what it was. A page
    // appended in place is stored before the link that leads to it, so that
    // no power failure leaves a link to data that never reached the disk,
    // and the link after it (a link written is never undone: the page is
    // whole in the file either way). A work copy is stored when it is placed.
    const bool inPlace = w.target == Target::Append && !w.engine.memoryMode && !InWorkCopyStep();
    if (inPlace && (!w.drain() || !FlushFileBuffers(p.stream->hFile))) return false;
    BYTE link[4];
    put32(link, ifd, intel);
    if (!w.writeAt(p.linkPosition, link, 4)) return false;
    if (inPlace) FlushFileBuffers(p.stream->hFile);
    return true;
}

Int16 finishPage(PageWrite& w) {
    TifPageWriter& p = w.page;
    runHook(w, p.codec->stripEnd);
    runHook(w, p.codec->pageEnd);
    if (!flush(w)) return kTifNotDone;
    TifSetTagValue(p, kTagStripByteCounts, w.position() - p.stripStart);
    return writeIfd(w) ? kTifOk : kTifNotDone;
}

}  // namespace

// ---- tag list -------------------------------------------------------------------

void TifAddTag(TifPageWriter& writer, Uint16 tag, Uint16 type, Uint32 count, Uint32 value) {
    TifTag t{tag, type, count, {value}, {}};
    writer.tags.push_back(t);
}

void TifAddTagArray(TifPageWriter& writer, Uint16 tag, Uint16 type, Uint32 count, const Uint32* data) {
    TifTag t{tag, type, count, {}, {}};
    const Uint32 per = type == kTypeRational ? 2 : 1;
    if (data) t.values.assign(data, data + size_t(count) * per);
    writer.tags.push_back(t);
}

void TifAddTagText(TifPageWriter& writer, Uint16 tag, const char* text) {
    TifTag t{tag, kTypeAscii, 0, {}, text ? text : ""};
    t.count = Uint32(t.text.size() + 1);
    writer.tags.push_back(t);
}

TifTag* TifFindTag(TifPageWriter& writer, Uint16 tag) {
    for (TifTag& t : writer.tags)
        if (t.tag == tag) return &t;
    return nullptr;
}

void TifSetTagValue(TifPageWriter& writer, Uint16 tag, Uint32 value) {
    TifTag* t = TifFindTag(writer, tag);
    if (!t) return;
    if (t->type == kTypeLong && (tag == kTagStripOffsets || tag == kTagStripByteCounts)) {
        t->values.push_back(value);
        t->count = Uint32(t->values.size());
    } else {
        t->values.assign(1, value);
    }
}

// ---- the engine's side -------------------------------------------------------------

Int16 TTIF::CreateNew(const char* name, MemStream** record) {
    if (record) *record = nullptr;
    if (!name) return kTifCannotOpen;
    MemStream* m = NewFileRecord();
    if (!m) return kTifNoMemory;
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
    if (h == INVALID_HANDLE_VALUE || h == 0) {
        FreeFileRecord(m);
        return kTifCannotOpen;
    }
    m->hFile = h;
    m->state = kStreamOpen;
    if (record) *record = m;
    return kTifOk;
}

Int16 TTIF::Truncate(MemStream* record, Uint32 length) {
    if (!record) return kTifNotDone;
    if (memoryMode) {
        if (record->base && record->length > length && length < record->capacity)
            std::memset(record->base + length, 0, record->length - length);
        record->length = length;
        if (record->cursor > length) record->cursor = length;
        return kTifOk;
    }
    if (Seek(record, Int32(length), kSeekBegin) != length) return kTifNotDone;
    return SetEndOfFile(record->hFile) ? kTifOk : kTifNotDone;
}

Int16 TTIF::WriteImage(const char* fileName, const char* extension, HGLOBAL hDIB, HGLOBAL list, Uint32 flags) {
    // Without a list of the caller's, one from the flags.
    HGLOBAL own = 0;
    if (!list) {
        own = OptionListNew(nullptr);
        if (!own) return kTifNotDone;
        if (extension) OptionListSet(own, "EXTENSION", extension);
        if (flags & 4) OptionListSet(own, "COMPRESS", "ON");
        OptionListSet(own, (flags & 2) ? "OVERWRITE" : "APPEND", "ON");
        list = own;
    }
    struct ListGuard {
        HGLOBAL h;
        ~ListGuard() { OptionListFree(h); }
    } listGuard{own};

    // The DIB: 1, 4, 8 or 24 bits, bottom-up, uncompressed.
    BYTE* dib = hDIB ? static_cast<BYTE*>(GlobalLock(hDIB)) : nullptr;
    if (!dib) return kTifNotDone;
    struct DibGuard {
        HGLOBAL h;
        ~DibGuard() { GlobalUnlock(h); }
    } dibGuard{hDIB};
    DibInfo info;
    if (!checkDib(dib, GlobalSize(hDIB), &info)) return kTifNotDone;
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
    if (header->biCompression != BI_RGB || header->biHeight <= 0) return kTifNotDone;
    if (info.bits != 1 && info.bits != 4 && info.bits != 8 && info.bits != 24) return kTifNotDone;
    if (uint64_t(header->biWidth) * info.bits > kMaxRowBits) return kTifNotDone;

    PageWrite w(*this, list);
    w.header = header;
    w.table = reinterpret_cast<const RGBQUAD*>(dib + header->biSize);
    w.entries = info.entries;
    w.bits = dib + info.bitsOffset;
    w.stride = info.stride;
    w.page.header = *header;
    w.page.width = Uint32(header->biWidth);
    w.total = uint64_t(info.stride) * Uint32(header->biHeight);
    w.step = w.total / 50;

    buildPath(w, fileName);
    if (w.path.size() > kMaxPath) return kTifNotDone;
    // Another writer's change of the file is waited for and then built on.
    WriterLock lock(*this, w.path.c_str());
    if (!lock.held() || !openOutput(w)) return kTifNotDone;
    // From here a write that fails, also by an exception (memory), is put
    // back under the lock; nothing thrown leaves the putting back.
    struct PutBack {
        PageWrite& w;
        bool done = false;
        ~PutBack() {
            if (done) return;
            try {
                discardOutput(w);
            } catch (...) {
            }
        }
    } putBack{w};
    w.page.path = w.path;

    // The page's data starts at an even offset; a new output starts with its header.
    Int16 result = kTifOk;
    if (!w.page.appending) {
        const BYTE head[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
        w.page.intel = true;
        w.page.linkPosition = 4;
        if (!w.write(head, 8)) result = kTifNotDone;
    } else if (!alignEven(w)) {
        result = kTifNotDone;
    }
    w.page.pageStart = w.position();

    if (result == kTifOk) {
        buildTags(w);
        w.page.codec = FindStripCodec(w.page.compression);
        if (!w.page.codec || !w.page.codec->encode) result = kTifNotDone;
    }
    if (result == kTifOk) {
        w.page.rowBound = EncodedRowBound(w.page.compression, w.page.rowBytes) + 32;
        size_t size = kStripBufferSize;
        if (size < 2 * size_t(w.page.rowBound)) size = 2 * size_t(w.page.rowBound);
        w.page.buffer.assign(size, 0);
        result = writeRows(w);
        if (result == kTifOk) result = finishPage(w);
    }
    if (result != kTifOk) return result == kTifCancelled ? kTifCancelled : kTifNotDone;
    putBack.done = true;
    Close(w.page.stream);
    w.page.stream = nullptr;
    // A new file never replaces one that another writer made meanwhile.
    if ((w.target == Target::WorkFile || w.target == Target::NewFile) &&
        !w.work.place(w.path, w.target == Target::WorkFile)) {
        w.work.discard();
        return kTifNotDone;
    }
    if (progress) progress(100, userValue);
    return kTifOk;
}
