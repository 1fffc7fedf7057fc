// The TIFF writer: one packed DIB as one page of a new file or memory image,
// or appended to the IFD chain of an existing one, its rows encoded strip by
// strip by the codecs of codec.h.
#ifndef TIFF_WRITER_H
#define TIFF_WRITER_H

#include <string>
#include <vector>

#include "platform/qxbase.h"
#include "platform/win32.h"
#include "tiff/codec.h"
#include "tiff/engine.h"

// The Software text of every page written.
extern const char kTifSoftware[];

// One entry of the page's tag list. SHORT, LONG and RATIONAL values (two
// numbers each) sit in `values`, ASCII text in `text` with its zero.
struct TifTag {
    Uint16 tag;
    Uint16 type;
    Uint32 count;
    std::vector<Uint32> values;
    std::string text;
};

// LZW string table of the encoder: open addressing over (prefix, byte) keys.
// A slot holds generation << 21 | (prefix << 8 | byte) + 1; a slot of an
// older generation is free, so a reset need not clear the table.
struct LzwEncodeTable {
    static constexpr Uint32 kBits = 14;
    static constexpr Uint32 kSize = 1u << kBits;
    static constexpr Uint32 kGenerationShift = 21;
    Uint32 keys[kSize];
    Uint16 codes[kSize];
    Uint32 generation;  // 1 to 2047
};

// The state of the page being written.
struct TifPageWriter {
    std::string path;
    MemStream* stream = nullptr;
    std::vector<TifTag> tags;
    std::vector<BYTE> buffer;  // the strip buffer
    Uint32 fill = 0;           // complete bytes in the buffer
    Uint32 rowBound = 0;       // most bytes one row (with a strip's end) produces
    Uint32 width = 0;          // pixels of a row
    Uint32 rowBytes = 0;       // (width * bits + 7) / 8
    Uint32 rowsPerStrip = 0;
    Uint32 rowsLeft = 0;       // rows still to come in the current strip
    Uint32 stripStart = 0;     // output position where the current strip began
    Uint32 stripsWritten = 0;
    Uint32 rowsWritten = 0;
    Uint32 compression = kCompressNone;
    const StripCodec* codec = nullptr;
    // Bits that a bit-oriented encoder has not yet completed into a byte,
    // right-aligned in bitAcc (fewer than 8).
    Uint32 bitAcc = 0;
    Uint32 bitCount = 0;
    // LZW.
    std::vector<LzwEncodeTable> lzwTable;  // one table, made at the first strip
    Uint32 lzwNextCode = 258;
    Int32 lzwPrefix = -1;
    Uint32 lzwWidth = 9;
    Uint32 lzwLimit = 512;
    // Group 4: changing elements of the reference and the current line,
    // width + 3 entries each.
    std::vector<Uint32> refChanges, curChanges;
    BITMAPINFOHEADER header{};
    Uint32 pageStart = 0;
    Uint32 linkPosition = 4;
    Uint32 originalLength = 0;  // the output's length before this page
    bool appending = false;
    bool intel = true;
    Uint16 fillOrder = 1;
    bool invertBits = false;  // 1-bit DIB whose entry 0 is the lighter one
};

// Adds a tag whose value sits in the entry.
void TifAddTag(TifPageWriter& writer, Uint16 tag, Uint16 type, Uint32 count, Uint32 value);
// Adds a tag whose values are written behind the strips: count values of
// data, or none yet (count 0) to be added by TifSetTagValue.
void TifAddTagArray(TifPageWriter& writer, Uint16 tag, Uint16 type, Uint32 count, const Uint32* data);
void TifAddTagText(TifPageWriter& writer, Uint16 tag, const char* text);
// Appends a value to an array tag, or replaces the value of a plain one.
void TifSetTagValue(TifPageWriter& writer, Uint16 tag, Uint32 value);
TifTag* TifFindTag(TifPageWriter& writer, Uint16 tag);

#endif  // TIFF_WRITER_H
