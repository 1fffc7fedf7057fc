// Packing: the pages of an output copied into a new one without its
// reduced-resolution images, each page's tags and strips as they are, or,
// where such a copy cannot carry a page, the page decoded and written anew;
// through a work file or a new memory block.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tiff/byteops.h"
#include "tiff/chain.h"
#include "tiff/directory.h"
#include "tiff/owned.h"
#include "tiff/pages.h"
#include "tiff/workcopy.h"

namespace {

constexpr Uint32 kCopyChunk = 0x10000;

// Tags whose values point at structures that a copy of the entries cannot
// carry along.
bool isForeignPointer(Uint16 tag) {
    return tag == 288 || tag == 289 || tag == 330 || tag == 513 || tag == 34665 || tag == 34853 || tag == 40965;
}

struct Copier {
    TTIF& srcEngine;
    MemStream* src;
    TTIF& dstEngine;
    MemStream* dst;
    bool motorola;
    Uint32 srcSize;
    Uint32 linkPos = 4;

    Uint32 position() { return dstEngine.Seek(dst, 0, kSeekEnd); }

    bool put(const void* bytes, Uint32 count) { return dstEngine.Write(dst, bytes, count) == count; }

    bool copyBytes(Uint32 from, Uint32 count) {
        if (uint64_t(from) + count > srcSize) return false;
        std::vector<BYTE> chunk(count < kCopyChunk ? count : kCopyChunk);
        while (count) {
            Uint32 n = count < kCopyChunk ? count : kCopyChunk;
            if (!ChainReadAt(srcEngine, src, from, chunk.data(), n)) return false;
            if (dstEngine.Seek(dst, 0, kSeekEnd) == 0xFFFFFFFFu || !put(chunk.data(), n)) return false;
            from += n;
            count -= n;
        }
        return true;
    }

    bool header() {
        BYTE h[8];
        h[0] = h[1] = motorola ? 'M' : 'I';
        ChainPut16(h + 2, 42, motorola);
        ChainPut32(h + 4, 0, motorola);
        return ChainWriteAt(dstEngine, dst, 0, h, 8);
    }

    // The values of an offsets or byte-counts entry.
    bool values(const BYTE* entry, std::vector<Uint32>& out) {
        Uint16 type = ChainGet16(entry + 2, motorola);
        Uint32 count = ChainGet32(entry + 4, motorola);
        Uint32 size = type == kTypeLong ? 4 : type == kTypeShort ? 2 : 0;
        if (!size || count == 0 || uint64_t(count) * size > srcSize) return false;
        std::vector<BYTE> raw(size_t(count) * size);
        if (count * size <= 4)
            std::memcpy(raw.data(), entry + 8, raw.size());
        else if (!ChainReadAt(srcEngine, src, ChainGet32(entry + 8, motorola), raw.data(), Uint32(raw.size())))
            return false;
        out.resize(count);
        for (Uint32 i = 0; i < count; ++i)
            out[i] = size == 4 ? ChainGet32(&raw[i * 4], motorola) : ChainGet16(&raw[i * 2], motorola);
        return true;
    }

    enum class Copy { Done, CannotCarry, Failed };

    // Copies one IFD with its data behind what the output holds and links
    // it. CannotCarry, before anything is written, for a page whose entries
    // point at structures a raw copy cannot carry along.
    Copy page(const ChainIfd& ifd) {
        const Uint32 entryBytes = ifd.entries * 12;
        std::unique_ptr<BYTE[]> entries(new BYTE[entryBytes ? entryBytes : 1]);
        if (!entryBytes || !ChainReadAt(srcEngine, src, ifd.offset + 2, entries.get(), entryBytes))
            return Copy::CannotCarry;
        // Strips (or tiles): their data first, then their new offsets.
        int offsetsAt = -1, countsAt = -1;
        for (Uint32 i = 0; i < ifd.entries; ++i) {
            Uint16 tag = ChainGet16(entries.get() + size_t(i) * 12, motorola);
            if (isForeignPointer(tag)) return Copy::CannotCarry;
            if (tag == kTagStripOffsets || tag == kTagTileOffsets) offsetsAt = int(i);
            if (tag == kTagStripByteCounts || tag == kTagTileByteCounts) countsAt = int(i);
        }
        if (offsetsAt < 0 || countsAt < 0) return Copy::CannotCarry;
        std::vector<Uint32> offsets, counts;
        if (!values(entries.get() + size_t(offsetsAt) * 12, offsets) || !values(entries.get() + size_t(countsAt) * 12, counts) ||
            offsets.size() != counts.size())
            return Copy::CannotCarry;
        return copyPage(ifd, entries.get(), offsetsAt, offsets, counts) ? Copy::Done : Copy::Failed;
    }

    bool copyPage(const ChainIfd& ifd, BYTE* entryTable, int offsetsAt, const std::vector<Uint32>& offsets,
                  const std::vector<Uint32>& counts) {
        const Uint32 entryBytes = ifd.entries * 12;
        if (position() & 1) {
            BYTE zero = 0;
            if (!put(&zero, 1)) return false;
        }
        std::vector<Uint32> moved(offsets.size());
        for (size_t i = 0; i < offsets.size(); ++i) {
            moved[i] = position();
            if (!copyBytes(offsets[i], counts[i])) return false;
        }
        // The other entries' out-of-line values, as stored.
        for (Uint32 i = 0; i < ifd.entries; ++i) {
            BYTE* e = entryTable + size_t(i) * 12;
            if (int(i) == offsetsAt) {
                ChainPut16(e + 2, kTypeLong, motorola);
                if (moved.size() == 1) {
                    ChainPut32(e + 8, moved[0], motorola);
                } else {
                    std::vector<BYTE> raw(moved.size() * 4);
                    for (size_t k = 0; k < moved.size(); ++k) ChainPut32(&raw[k * 4], moved[k], motorola);
                    Uint32 at = position();
                    if (!put(raw.data(), Uint32(raw.size()))) return false;
                    ChainPut32(e + 8, at, motorola);
                }
                continue;
            }
            Uint32 size = TifTypeBytes(ChainGet16(e + 2, motorola));
            uint64_t bytes = uint64_t(size) * ChainGet32(e + 4, motorola);
            if (!size) return false;
            if (bytes <= 4) continue;
            if (bytes > srcSize) return false;
            Uint32 at = position();
            if (!copyBytes(ChainGet32(e + 8, motorola), Uint32(bytes))) return false;
            ChainPut32(e + 8, at, motorola);
        }
        // The IFD, linked from the header or the previous page.
        Uint32 at = position();
        if (at & 1) {
            BYTE zero = 0;
            if (!put(&zero, 1)) return false;
            ++at;
        }
        BYTE count[2], next[4] = {0, 0, 0, 0};
        ChainPut16(count, Uint16(ifd.entries), motorola);
        if (!put(count, 2) || !put(entryTable, entryBytes) || !put(next, 4)) return false;
        BYTE link[4];
        ChainPut32(link, at, motorola);
        if (!ChainWriteAt(dstEngine, dst, linkPos, link, 4)) return false;
        linkPos = at + 2 + 12 * ifd.entries;
        return true;
    }
};

// Where the packer reads and writes: the engines, their names (the file or
// work file, or the memory images' pseudo name) and open streams.
struct PackSides {
    TTIF& srcEngine;
    const char* srcName;
    MemStream* src;
    TTIF& dstEngine;
    const char* dstName;
    OwnedStream& dst;
};

// Page `page`, which a raw copy cannot carry, decoded and appended to the
// output by the writer, keeping its compression and depth; the copier then
// links behind it.
bool decodePage(PackSides& io, Copier& copier, Int16 page) {
    Int32 w = 0, h = 0, map = 0;
    Int16 compression = 0, pages = 0, bits = 0;
    if (io.srcEngine.GetInfo(io.srcName, page, &w, &h, &compression, &map, &pages, &bits) != kTifOk) return false;
    HGLOBAL read = 0;
    if (io.srcEngine.ReadDIB(io.srcName, bits, 0, page, &read, io.srcEngine.userValue, nullptr) != kTifOk || !read)
        return false;
    Int16 r = kTifFailed;
    {
        const OwnedBlock dib(read);
        // A file is appended to through its name: the copier's stream is closed meanwhile.
        if (!io.dstEngine.memoryMode) io.dst.close();
        r = io.dstEngine.WriteDIB(io.dstName, compression, bits, 1, dib.get(), io.srcEngine.userValue, nullptr);
    }
    if (!io.dst && io.dstEngine.Open(io.dstName, kOpenReadWrite, io.dst.put()) != kTifOk) return false;
    copier.dst = io.dst.get();
    Chain written;
    if (r != kTifOk || !ReadChain(io.dstEngine, io.dst.get(), written) || written.ifds.empty()) return false;
    copier.linkPos = written.ifds.back().nextPos;
    return true;
}

// Copies every page of src into dst with three progress steps a page; false
// when a page cannot be copied or the callback cancels.
bool copyPages(PackSides& io, TTIF& progressEngine) {
    Chain chain;
    if (!ReadChain(io.srcEngine, io.src, chain)) return false;
    Copier copier{io.srcEngine, io.src, io.dstEngine, io.dst.get(), chain.motorola, io.srcEngine.Size(io.src)};
    if (!copier.header()) return false;
    Uint32 pages = 0;
    for (const ChainIfd& ifd : chain.ifds)
        if (!ifd.reduced) ++pages;
    Uint32 total = 3 * pages, step = 0;
    auto report = [&] {
        ++step;
        TifProgress cb = progressEngine.packProgress;
        return !cb || cb(Int16(uint64_t(step) * 100 / total), progressEngine.userValue) != 0;
    };
    Int16 page = 0;
    for (const ChainIfd& ifd : chain.ifds) {
        if (ifd.reduced) continue;
        if (!report()) return false;
        Copier::Copy done = copier.page(ifd);
        if (done == Copier::Copy::Failed) return false;
        if (done == Copier::Copy::CannotCarry && !decodePage(io, copier, page)) return false;
        if (!report() || !report()) return false;
        ++page;
    }
    return true;
}

// The folder that the free-space check asks about: "X:\" for a name with a
// drive letter, else the file's own folder with its separator (a file is no
// folder to GetDiskFreeSpaceA), or "" for the working folder.
std::string spaceRoot(const char* fileName) {
    if (fileName[0] && fileName[1] == ':') return std::string(1, fileName[0]) + ":\\";
    const std::string name(fileName);
    const size_t slash = name.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

}  // namespace

Int16 TifPack(TTIF& engine, const char* fileName, Int32 userValue, TifProgress progress) {
    if (!fileName) return kTifFailed;
    WriterLock lock(engine, fileName);
    if (!lock.held()) return kTifFailed;
    Int16 pages = 0, reduced = 0;
    if (TifCountPages(engine, fileName, &pages, &reduced) != kTifOk) return kTifFailed;
    if (reduced == 0) return kTifOk;
    OwnedStream src(engine, OpenExisting(engine, fileName, 0));
    if (!src) return kTifFailed;
    Uint32 size = engine.Size(src.get());

    DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
    std::string root = spaceRoot(fileName);
    if (!GetDiskFreeSpaceA(root.empty() ? nullptr : root.c_str(), &sectors, &bytes, &freeClusters, &clusters) ||
        uint64_t(sectors) * bytes * freeClusters < size)
        return kTifFailed;
    // The work file takes the whole name and ".WRK", or the first free
    // numbered name after it: a file of that name that is not ours stays.
    WorkFile workFile(engine);
    OwnedStream dst(engine);  // closed before the work file goes
    if (!workFile.create(fileName, kPackFirst, kPackFormat, false, dst.put())) return kTifFailed;
    const std::string work = workFile.name();
    engine.packMode = 1;
    engine.packProgress = progress;
    engine.userValue = userValue;
    PackSides io{engine, fileName, src.get(), engine, work.c_str(), dst};
    bool ok = copyPages(io, engine);
    engine.packMode = 0;
    dst.close();
    src.close();
    // The packed file is replaced in one step, and only by a complete copy.
    if (!ok || !workFile.place(fileName, true)) return kTifFailed;  // the work file goes with workFile
    return kTifOk;
}

Int16 TifPackStream(void** ppImage, Int32* pImageLength, Int32 userValue, TifProgress progress) {
    if (!ppImage || !pImageLength) return kTifFailed;
    TTIF reader;
    if (reader.AttachImage(*ppImage, *pImageLength) != kTifOk) return kTifFailed;
    Int16 pages = 0, reduced = 0;
    if (TifCountPages(reader, kPageImageName, &pages, &reduced) != kTifOk) return kTifFailed;
    if (reduced == 0 || pages == 0) return kTifOk;
    TTIF writer;
    if (writer.AttachMemory(0, 0) != kTifOk) return kTifFailed;
    // The new image is the pack's until it takes the caller's place (it
    // grows in place).
    OwnedImageBlock fresh(writer, writer.memStream->hBlock);
    reader.packMode = writer.packMode = 1;
    reader.packProgress = progress;
    reader.userValue = userValue;
    OwnedStream src(reader), dst(writer);
    reader.Open(kPageImageName, 0, src.put());
    writer.Open(kPageImageName, kOpenReadWrite, dst.put());
    PackSides io{reader, kPageImageName, src.get(), writer, kPageImageName, dst};
    bool ok = src && dst && dst.get()->base && copyPages(io, reader);
    Uint32 length = dst ? dst.get()->length : 0;
    HGLOBAL block = dst ? dst.get()->hBlock : 0;
    dst.close();
    src.close();
    if (!ok || !block) return kTifFailed;
    HGLOBAL old = GlobalHandle(*ppImage);
    if (old) {
        reader.DropImage(old);
        GlobalUnlock(old);
        GlobalFree(old);
    }
    fresh.release();
    *ppImage = GlobalLock(block);
    *pImageLength = Int32(length);
    return kTifOk;
}
