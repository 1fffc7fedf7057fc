// TIFF structures and the directory reader: the header, the chain of image
// file directories (IFDs), the values of one directory and the page rule.
#ifndef TIFF_DIRECTORY_H
#define TIFF_DIRECTORY_H

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "tiff/engine.h"

// Byte-order words as stored in the header.
constexpr Uint16 kIntelOrder = 0x4949;     // "II"
constexpr Uint16 kMotorolaOrder = 0x4D4D;  // "MM"

// Field types.
enum : Uint16 { kTypeByte = 1, kTypeAscii = 2, kTypeShort = 3, kTypeLong = 4, kTypeRational = 5 };

// Tags the reader takes.
enum : Uint16 {
    kTagNewSubfileType = 254,
    kTagSubfileType = 255,
    kTagImageWidth = 256,
    kTagImageLength = 257,
    kTagBitsPerSample = 258,
    kTagCompression = 259,
    kTagPhotometric = 262,
    kTagThreshholding = 263,
    kTagFillOrder = 266,
    kTagStripOffsets = 273,
    kTagSamplesPerPixel = 277,
    kTagRowsPerStrip = 278,
    kTagStripByteCounts = 279,
    kTagMinSampleValue = 280,
    kTagMaxSampleValue = 281,
    kTagXResolution = 282,
    kTagYResolution = 283,
    kTagPlanarConfig = 284,
    kTagT4Options = 292,
    kTagT6Options = 293,
    kTagResolutionUnit = 296,
    kTagPredictor = 317,
    kTagColorMap = 320,
    kTagTileWidth = 322,
    kTagTileLength = 323,
    kTagTileOffsets = 324,
    kTagTileByteCounts = 325,
    kTagExtraSamples = 338
};

// One IFD entry as read, numbers in host order.
struct TifEntry {
    Uint16 tag;
    Uint16 type;
    Uint32 count;
    Uint32 value;   // Motorola: swapped as 16 bits for a single SHORT, else as 32
    BYTE raw[4];    // the value field as stored
};

// The values of one IFD; the defaults are those of a directory without the tag.
struct TifDirectory {
    Uint16 byteOrder;
    Uint32 subfileType;
    Uint32 imageWidth;
    Uint32 imageLength;
    Uint32 bitsPerSample;
    Uint32 compression;
    Uint32 stripsPerImage;
    Uint32 stripOffset;
    HGLOBAL hStripOffsets;  // 32-bit offsets, when StripOffsets has several
    Uint32 rowsPerStrip;
    Uint32 photometric;
    Uint32 minSampleValue;
    Uint32 maxSampleValue;
    Uint16 threshholding;
    Uint32 fillOrder;
    Uint32 xResNum, xResDen;
    Uint32 yResNum, yResDen;
    HGLOBAL hColorMap;  // 3 * 2^bitsPerSample values widened to 32 bits
    Uint32 samplesPerPixel;
    Uint32 planarConfig;
    Uint32 rowBytes;
    Uint32 resolutionUnit;
    Uint32 extraSamples;
    Uint32 pageCount;
    Uint32 t4Options;
    Uint32 t6Options;
    Uint32 predictor;
    Uint32 tiled;            // the IFD describes tiles, which are not read
    Uint32 hasStripOffsets;  // the IFD has StripOffsets
};

// True in a Motorola file.
inline bool TifIsMotorola(const TifDirectory& dir) { return dir.byteOrder == kMotorolaOrder; }

// Frees the directory's offsets and colour map blocks and clears them.
void TifFreeDirectoryBlocks(TifDirectory& dir);

// The blocks of a directory, freed when the scope is left (also by an
// exception) unless kept.
class DirectoryBlocks {
public:
    explicit DirectoryBlocks(TifDirectory& dir) : dir_(dir) {}
    ~DirectoryBlocks() {
        if (!kept_) TifFreeDirectoryBlocks(dir_);
    }
    DirectoryBlocks(const DirectoryBlocks&) = delete;
    DirectoryBlocks& operator=(const DirectoryBlocks&) = delete;
    void keep() { kept_ = true; }

private:
    TifDirectory& dir_;
    bool kept_ = false;
};

// Positions the stream at the IFD of page `page` (reduced-resolution images
// do not count) and stores the header's byte order in dir; kTifOk, or
// kTifFailed when there is no such page.
Int16 TifFindPage(TTIF& engine, MemStream* stream, Int16 page, TifDirectory& dir);

// Reads the IFD at the stream's position into dir (its byteOrder and
// pageCount kept, its blocks taken as already released); kTifOk, or
// kTifUnreadable when the IFD cannot be read or is unusable, in which case dir
// holds no blocks, nor when the read throws. The stream's position is left
// anywhere.
Int16 TifReadDirectory(TTIF& engine, MemStream* stream, TifDirectory& dir);

// How many of the `left` bytes at an IFD (at `offset` in the file) one read of
// the directory brings and its entries and their values take: the count,
// the entries and the next offset, and the values lying within that read.
// whole tells whether they are all there, every value of the IFD among them.
Uint32 TifDirectoryExtent(const BYTE* at, Uint32 left, bool motorola, Uint32 offset, bool* whole);

// Counts the pages and the reduced-resolution images of a file or image;
// kTifOk, or kTifFailed when it does not exist, cannot be opened or a read
// failed.
Int16 TifCountPages(TTIF& engine, const char* fileName, Int16* pages, Int16* reduced);

// The same over a stream already open; its position is left anywhere.
void TifCountPagesOf(TTIF& engine, MemStream* stream, Int16* pages, Int16* reduced);

#endif  // TIFF_DIRECTORY_H
