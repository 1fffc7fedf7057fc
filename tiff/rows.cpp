// Decoding a page's rows into a packed DIB: strips positioned, rows decoded
// and filtered (predictor, WhiteIsZero, sample order, extra samples), then
// placed into the DIB from the bottom up.
#include "tiff/rows.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tiff/byteops.h"
#include "tiff/codec.h"
#include "tiff/depth.h"
#include "tiff/owned.h"

namespace {

constexpr uint64_t kMaxDibBytes = 80000000;

// A strip's start: decoding state reset, the buffer at the strip's offset.
void startStrip(TTIF& engine, StripReader& r, Uint32 strip, const StripOffsets& offsets) {
    r.bitBuffer = 0;
    r.bitCount = 0;
    if (r.lzw) LzwReset(r.lzw);
    FaxResetLines(r, r.dir.imageWidth);
    StripSeek(engine, r, offsets.at(strip));
}

void startStrip(TTIF& engine, StripReader& r, Uint32 strip) { startStrip(engine, r, strip, StripOffsets(r)); }

void invertBytes(BYTE* row, Uint32 n) {
    Uint32 i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, row + i, 8);
        v = ~v;
        std::memcpy(row + i, &v, 8);
    }
    for (; i < n; ++i) row[i] = BYTE(~row[i]);
}

void undoPredictor(const TifDirectory& d, BYTE* row, Uint32 width) {
    Uint32 spp = d.samplesPerPixel ? d.samplesPerPixel : 1;
    if (d.bitsPerSample == 16) {
        bool motorola = TifIsMotorola(d);
        Uint32 n = width * spp;
        auto get = [&](Uint32 i) {
            return motorola ? Uint16(row[2 * i] << 8 | row[2 * i + 1]) : Uint16(row[2 * i + 1] << 8 | row[2 * i]);
        };
        for (Uint32 i = spp; i < n; ++i) {
            Uint16 v = Uint16(get(i) + get(i - spp));
            row[2 * i + (motorola ? 0 : 1)] = BYTE(v >> 8);
            row[2 * i + (motorola ? 1 : 0)] = BYTE(v);
        }
        return;
    }
    Uint32 stride = d.bitsPerSample == 8 ? spp : 1;
    for (Uint32 i = stride; i < d.rowBytes; ++i) row[i] = BYTE(row[i] + row[i - stride]);
}

// The planar row of an uncompressed 8-bit three-sample page: each plane's
// bytes from its own strip, interleaved blue, green, red.
Int16 readPlanarRow(TTIF& engine, StripReader& r, BYTE* row) {
    const TifDirectory& d = r.dir;
    Uint32 s = r.currentRow / d.rowsPerStrip, within = r.currentRow % d.rowsPerStrip;
    Uint32 width = d.imageWidth;
    std::vector<BYTE> plane(width);
    Uint32 keep = engine.Seek(r.stream, 0, kSeekCurrent);
    Int16 result = kTifOk;
    for (Uint32 k = 0; k < 3 && result == kTifOk; ++k) {
        uint64_t at = uint64_t(TifStripOffset(s + k * d.stripsPerImage, r)) + uint64_t(within) * width;
        if (at + width > engine.Size(r.stream)) {
            result = kTifUnreadable;
            break;
        }
        engine.Seek(r.stream, Int32(Uint32(at)), kSeekBegin);
        if (engine.Read(r.stream, plane.data(), width) != width) result = kTifUnreadable;
        if (d.fillOrder == 2) ReverseBits(plane.data(), width);
        for (Uint32 x = 0; x < width; ++x) row[3 * x + 2 - k] = plane[x];
    }
    engine.Seek(r.stream, Int32(keep), kSeekBegin);
    return result;
}

// The most bytes one row can decode to from the stream's data: a scratch
// row longer than that could never be filled, so its read fails at once.
uint64_t decodableBytes(TTIF& engine, const StripReader& r) {
    const uint64_t held = engine.Size(r.stream);
    switch (r.dir.compression) {
        case kCompressNone: return r.dir.planarConfig == 2 ? 3 * held : held;
        // A repeat packet: 2 bytes for at most 128.
        case kCompressPackBits: return 64 * held + 128;
        // A code of at least 9 bits for a string of at most 4096 bytes.
        case kCompressLzw: return 4096 * (held * 8 / 9 + 1);
        default: return ~uint64_t(0);  // fax rows end white wherever their data ends
    }
}

// A scratch row of rowBytes + 3 bytes, left as it is: each row is decoded
// into it whole before it is read. Null without memory.
std::unique_ptr<BYTE[]> scratchRow(const StripReader& r) {
    return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[size_t(r.dir.rowBytes) + 3]);
}

// A row done: true where the host's progress callback, due now, asks to stop.
bool rowDoneStops(RowProgress& progress) {
    ++progress.done;
    if (!progress.callback || progress.done < progress.step) return false;
    if (progress.callback(Int16(uint64_t(progress.done) * 100 / progress.total), progress.userValue) != 0) return false;
    progress.done = 0;
    return true;
}

// Rows as stored of at least this many bytes are read straight into their
// DIB rows, up to kRowsPerRead rows a read.
constexpr Uint32 kLeastRowInPlace = 4096;
constexpr Uint32 kRowsPerRead = 1024;

// Reads `rows` rows as stored from the reader's current row on straight into
// their DIB rows, bottom-up, as many as lie forward in the stream in one read:
// rows of one strip follow each other, and a strip that begins at or after
// the end of the rows before it, with no more than the strip buffer's room
// between, continues the read (the bytes between go to the buffer, which is
// forgotten). Progress as TifReadRows gives it.
Int16 readRowsInPlace(TTIF& engine, StripReader& r, BYTE* bits, Uint32 rows, Uint32 dibRowBytes,
                      RowProgress& progress, const StripOffsets& offsets) {
    const TifDirectory& d = r.dir;
    const Uint32 n = d.rowBytes;
    const bool strips = d.stripsPerImage > 1;
    // The strip's offset is looked up once a strip.
    Uint32 lastStrip = 0xFFFFFFFFu;
    uint64_t stripAt = 0;
    auto offsetOf = [&](Uint32 row) {
        const Uint32 strip = strips ? row / d.rowsPerStrip : 0;
        if (strip != lastStrip) {
            lastStrip = strip;
            stripAt = offsets.at(strip);
        }
        return stripAt + uint64_t(strips ? row % d.rowsPerStrip : row) * n;
    };
    std::vector<PlatPiece> pieces;
    pieces.reserve(size_t(rows < kRowsPerRead ? rows : kRowsPerRead) + 16);
    for (Uint32 i = 0; i < rows;) {
        pieces.clear();
        const uint64_t start = offsetOf(r.currentRow);
        uint64_t end = start, asked = 0;
        Uint32 taken = 0, gapHigh = 0;
        while (i + taken < rows && taken < kRowsPerRead) {
            const Uint32 row = r.currentRow + taken;
            if (taken) {
                const uint64_t at = offsetOf(row);
                if (at < end || at - end > r.bufferRoom) break;
                if (at > end) {
                    pieces.push_back(PlatPiece{r.buffer, DWORD(at - end)});
                    if (at - end > gapHigh) gapHigh = Uint32(at - end);
                    asked += at - end;
                    end = at;
                }
            }
            pieces.push_back(PlatPiece{bits + size_t(rows - 1 - (i + taken)) * dibRowBytes, DWORD(n)});
            asked += n;
            end += n;
            ++taken;
        }
        if (gapHigh > r.bufferHigh) r.bufferHigh = gapHigh;
        StripForget(r);
        Uint32 got = 0;
        if (end <= engine.Size(r.stream) && engine.Seek(r.stream, Int32(Uint32(start)), kSeekBegin) == start)
            got = engine.ReadPieces(r.stream, pieces.data(), Uint32(pieces.size()));
        // A row short of its bytes, or a failed read, fails the page.
        if (got < asked || engine.readFailed) return kTifUnreadable;
        for (Uint32 k = 0; k < taken; ++k, ++i) {
            ++r.currentRow;
            if (rowDoneStops(progress)) return kTifCancelled;
        }
    }
    return kTifOk;
}

}  // namespace

Uint32 TifColourSamples(const TifDirectory& d) {
    Uint32 spp = d.samplesPerPixel ? d.samplesPerPixel : 1;
    if (d.photometric == 2 && spp > 3) return 3;
    if (d.photometric <= 1 && spp > 1) return 1;
    if (d.photometric == 3 && spp > 1) return 1;
    return spp;
}

Int16 TifCheckReadable(const StripReader& r) {
    const TifDirectory& d = r.dir;
    if (d.tiled || !d.hasStripOffsets) return kTifUnsupported;
    // One offset for every strip.
    uint64_t strips = uint64_t(d.stripsPerImage) * (d.planarConfig == 2 && d.samplesPerPixel > 1 ? 3 : 1);
    uint64_t held = d.hStripOffsets ? GlobalSize(d.hStripOffsets) / sizeof(Uint32) : 1;
    if (held < strips) return kTifUnsupported;
    const StripCodec* codec = FindStripCodec(d.compression);
    if (!codec || !codec->decode) return kTifUnsupported;
    Uint32 spp = d.samplesPerPixel, bps = d.bitsPerSample, cs = TifColourSamples(d);
    if (spp == 0) return kTifUnsupported;
    if (IsFaxCompression(d.compression) && (bps != 1 || spp != 1)) return kTifUnsupported;
    if (d.planarConfig == 2 && spp > 1 && (d.compression != kCompressNone || bps != 8 || spp != 3 || cs != 3))
        return kTifUnsupported;
    if (spp > cs && bps != 8) return kTifUnsupported;
    bool depthOk = (cs == 1 && (bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16)) ||
                   ((cs == 3 || cs == 4) && bps == 8);
    if (!depthOk) return kTifUnsupported;
    return kTifOk;
}

void SwapRedBlue(BYTE* row, Uint32 n, Uint32 bits) {
    if (bits == 16) {
        for (Uint32 i = 0; i + 1 < n; i += 2) {
            Uint32 v = row[i] | row[i + 1] << 8;
            v = ((v >> 11) & 0x1F) << 1 | (v & 0x7C0) | ((v >> 1) & 0x1F) << 11;
            row[i] = BYTE(v);
            row[i + 1] = BYTE(v >> 8);
        }
        return;
    }
    for (Uint32 i = 0; i + 2 < n; i += 3) {
        BYTE t = row[i];
        row[i] = row[i + 2];
        row[i + 2] = t;
    }
}

Int16 TifDecodeRow(TTIF& engine, StripReader& r, BYTE* row) {
    TifDirectory& d = r.dir;
    if (d.planarConfig == 2 && d.samplesPerPixel == 3) return readPlanarRow(engine, r, row);
    const StripCodec* codec = FindStripCodec(d.compression);
    if (!codec || !codec->decode) return kTifUnsupported;
    // PackBits inverts WhiteIsZero rows as it stores them, unless the
    // differences must be undone first.
    const bool inverted = d.compression == kCompressPackBits && d.photometric == 0 && d.predictor != 2;
    const Uint32 width = d.imageWidth, spp = d.samplesPerPixel, cs = TifColourSamples(d), n = d.rowBytes;
    const bool rgb = spp == 3 && cs == 3 && d.bitsPerSample == 8;
    // An RGB LZW row is taken from where the decoder holds it.
    const BYTE* from = row;
    Int16 result = inverted ? PackBitsDecodeInverted(engine, r, row)
                   : rgb && d.compression == kCompressLzw ? LzwDecodeRowAt(engine, r, row, &from)
                                                          : codec->decode(engine, r, row);
    if (result != kTifOk || !codec->rowFilters) return result;

    if (rgb) {
        // The common RGB row: differences undone and red and blue exchanged
        // in one pass, from where it was decoded into row.
        if (d.predictor == 2) {
            BYTE r = 0, g = 0, b = 0;
            for (Uint32 x = 0; x < width; ++x) {
                const BYTE* p = from + 3 * x;
                r = BYTE(r + p[0]);
                g = BYTE(g + p[1]);
                b = BYTE(b + p[2]);
                BYTE* q = row + 3 * x;
                q[0] = b;
                q[1] = g;
                q[2] = r;
            }
        } else if (from == row) {
            SwapRedBlue(row, width * 3, 24);
        } else {
            for (Uint32 x = 0; x < width; ++x) {
                const BYTE* p = from + 3 * x;
                const BYTE r = p[0], g = p[1], b = p[2];
                BYTE* q = row + 3 * x;
                q[0] = b;
                q[1] = g;
                q[2] = r;
            }
        }
        return kTifOk;
    }
    if (d.predictor == 2) undoPredictor(d, row, width);
    if (d.photometric == 0 && !inverted) invertBytes(row, n);
    if (spp > cs) {
        // Extra samples (alpha) are dropped: 8-bit samples only.
        for (Uint32 x = 0; x < width; ++x)
            for (Uint32 k = 0; k < cs; ++k) row[x * cs + k] = row[x * spp + k];
    }
    if (cs == 3) SwapRedBlue(row, width * 3, 24);
    if (d.bitsPerSample == 16 && !TifIsMotorola(d)) {
        // 16-bit grey goes on with its samples most significant byte first.
        for (Uint32 i = 0; i + 1 < d.rowBytes; i += 2) {
            BYTE t = row[i];
            row[i] = row[i + 1];
            row[i + 1] = t;
        }
    }
    return kTifOk;
}

Int16 StripReaderRewind(TTIF& engine, StripReader& r) {
    if (!r.stream) {
        // The file was there when the handle was opened; a reopen never makes one.
        if (!engine.memoryMode && !engine.Exists(r.fileName)) return kTifCannotOpen;
        if (engine.Open(r.fileName, 0, &r.stream) != kTifOk) {
            r.stream = nullptr;
            return kTifCannotOpen;
        }
    }
    // The stream may have been reopened: what the buffer held is not trusted.
    StripForget(r);
    StripSeek(engine, r, TifStripOffset(0, r));
    if (r.lzw) LzwReset(r.lzw);
    return kTifOk;
}

Int16 StripReaderSeekRow(TTIF& engine, StripReader& r, Uint32 row) {
    const TifDirectory& d = r.dir;
    Uint32 strip = d.stripsPerImage > 1 ? row / d.rowsPerStrip : 0;
    startStrip(engine, r, strip);
    Uint32 skip = row % d.rowsPerStrip;
    r.currentRow = row - skip;
    if (skip) {
        if (d.compression == kCompressNone && d.planarConfig != 2) {
            // Rows are taken from the strip buffer: the skip goes through it.
            const uint64_t offset = TifStripOffset(strip, r);
            const uint64_t target = offset + uint64_t(skip) * d.rowBytes;
            if (target < 0xFFFFFFFFu) {
                StripSeek(engine, r, Uint32(target));
            } else {
                StripForget(r);
                engine.Seek(r.stream, Int32(Uint32(offset)), kSeekBegin);
                engine.Seek(r.stream, Int32(uint64_t(skip) * d.rowBytes), kSeekCurrent);
            }
        } else {
            if (d.rowBytes > decodableBytes(engine, r)) return kTifUnreadable;
            std::unique_ptr<BYTE[]> scratch = scratchRow(r);
            if (!scratch) return kTifNoMemory;
            for (Uint32 i = 0; i < skip; ++i) {
                Int16 got = TifDecodeRow(engine, r, scratch.get());
                if (got != kTifOk) return got;
                ++r.currentRow;
            }
        }
    }
    r.currentRow = row;
    return kTifOk;
}

Int16 TifReadRow(TTIF& engine, StripReader& r, BYTE* dibRow, BYTE* scratch, Uint32 dibRowBytes, Uint32 leftByte) {
    if (!scratch) return TifDecodeRow(engine, r, dibRow);
    const TifDirectory& d = r.dir;
    Int16 result = TifDecodeRow(engine, r, scratch);
    if (result != kTifOk) return result;
    if (d.bitsPerSample == 2 && r.dibBitCount == 4) {
        // Palette indices stay as they are; grey levels 0 to 3 take the
        // ramp's 0, 5, 10 and 15, black to white.
        const BYTE scale = d.photometric == 3 ? 1 : 5;
        for (Uint32 k = 0; k < dibRowBytes / 2 && leftByte / 2 + k < d.rowBytes; ++k) {
            BYTE v = scratch[leftByte / 2 + k];
            dibRow[2 * k] = BYTE(((v >> 6) & 3) * scale << 4 | ((v >> 4) & 3) * scale);
            dibRow[2 * k + 1] = BYTE(((v >> 2) & 3) * scale << 4 | (v & 3) * scale);
        }
        return kTifOk;
    }
    // The row as the DIB holds it: its colour samples only.
    Uint32 bytes = Uint32((uint64_t(d.imageWidth) * r.dibBitCount + 7) / 8);
    Uint32 n = bytes > leftByte ? bytes - leftByte : 0;
    if (n > dibRowBytes) n = dibRowBytes;
    std::memcpy(dibRow, scratch + leftByte, n);
    return kTifOk;
}

bool TifRowsAsStored(const StripReader& r, Uint32 dibRowBytes, Uint32 leftByte) {
    const TifDirectory& d = r.dir;
    const Uint32 spp = d.samplesPerPixel;
    // What TifDecodeRow leaves of an uncompressed row as it came: no plane
    // interleaving, difference, inversion, bit reversal, sample dropping,
    // red-blue or byte exchange.
    return d.compression == kCompressNone && !(d.planarConfig == 2 && spp == 3) && d.predictor != 2 &&
           d.photometric != 0 && d.fillOrder != 2 && spp == TifColourSamples(d) && spp != 3 &&
           !(d.bitsPerSample == 16 && !TifIsMotorola(d)) && leftByte == 0 &&
           d.bitsPerSample * spp == r.dibBitCount && dibRowBytes >= r.dibRowBytes;
}

Int16 TifReadRows(TTIF& engine, StripReader& r, BYTE* bits, Uint32 rows, Uint32 dibRowBytes, Uint32 leftByte,
                  RowProgress& progress) {
    const TifDirectory& d = r.dir;
    if (d.compression == kCompressLzw && !r.lzw) {
        r.lzw = LzwNew();
        if (!r.lzw) return kTifNoMemory;
    }
    Uint32 fileBits = d.bitsPerSample * d.samplesPerPixel;
    bool straight = dibRowBytes >= r.dibRowBytes && leftByte == 0 && fileBits == r.dibBitCount;
    // Rows as stored are copied from the strip buffer as NoneDecodeRow
    // copies them, without a decoder call per row.
    const bool asStored = TifRowsAsStored(r, dibRowBytes, leftByte);
    const StripOffsets offsets(r);
    // With nothing left in the strip buffer, wide rows go straight from the stream.
    if (asStored && d.rowBytes >= kLeastRowInPlace && r.bufferPos >= r.bufferFill && r.stream)
        return readRowsInPlace(engine, r, bits, rows, dibRowBytes, progress, offsets);
    auto copyStored = [&](BYTE* row) -> Int16 {
        const Uint32 n = d.rowBytes;
        for (Uint32 done = 0; done < n;) {
            const Uint32 held = StripFill(engine, r);
            if (!held) return kTifUnreadable;
            const Uint32 take = held < n - done ? held : n - done;
            std::memcpy(row + done, r.buffer + r.bufferPos, take);
            r.bufferPos += take;
            done += take;
        }
        return kTifOk;
    };
    // Without a progress callback, the rows that the strip buffer holds
    // whole are copied in one run; a row across two fills is copied alone.
    if (asStored && !progress.callback && d.rowBytes) {
        const Uint32 n = d.rowBytes;
        for (Uint32 i = 0; i < rows;) {
            const Uint32 held = StripFill(engine, r);
            if (!held) return kTifUnreadable;
            Uint32 run = held / n;
            if (run > rows - i) run = rows - i;
            if (d.stripsPerImage > 1 && run > d.rowsPerStrip - r.currentRow % d.rowsPerStrip)
                run = d.rowsPerStrip - r.currentRow % d.rowsPerStrip;
            if (run == 0) {
                const Int16 result = copyStored(bits + size_t(rows - 1 - i) * dibRowBytes);
                if (result != kTifOk) return result;
                run = 1;
            } else {
                const BYTE* from = r.buffer + r.bufferPos;
                for (Uint32 k = 0; k < run; ++k, from += n)
                    std::memcpy(bits + size_t(rows - 1 - (i + k)) * dibRowBytes, from, n);
                r.bufferPos += run * n;
            }
            if (engine.readFailed) return kTifUnreadable;
            i += run;
            r.currentRow += run;
            progress.done += run;
            if (d.stripsPerImage > 1 && r.currentRow % d.rowsPerStrip == 0 && i < rows)
                startStrip(engine, r, r.currentRow / d.rowsPerStrip, offsets);
        }
        return kTifOk;
    }
    // Rows that no filter touches after their decoder (the fax codings'),
    // decoded straight into the DIB: the decoder is called without a lookup
    // of the codec per row.
    const StripCodec* codec = FindStripCodec(d.compression);
    const RowDecoder direct =
        straight && codec && codec->decode && !codec->rowFilters && !(d.planarConfig == 2 && d.samplesPerPixel == 3)
            ? codec->decode
            : nullptr;
    std::unique_ptr<BYTE[]> scratch;
    if (!straight && rows) {
        if (d.rowBytes > decodableBytes(engine, r)) return kTifUnreadable;
        scratch = scratchRow(r);
        if (!scratch) return kTifNoMemory;
    }
    for (Uint32 i = 0; i < rows; ++i) {
        BYTE* dibRow = bits + size_t(rows - 1 - i) * dibRowBytes;
        Int16 result = asStored ? copyStored(dibRow)
                       : direct ? direct(engine, r, dibRow)
                                : TifReadRow(engine, r, dibRow, scratch.get(), dibRowBytes, leftByte);
        if (result != kTifOk) return result;
        // The decoders take a failed read's missing bytes as the strip's end
        // (fax rows then end white): the page is not the file's.
        if (engine.readFailed) return kTifUnreadable;
        ++r.currentRow;
        if (d.stripsPerImage > 1 && r.currentRow % d.rowsPerStrip == 0 && i + 1 < rows) {
            startStrip(engine, r, r.currentRow / d.rowsPerStrip, offsets);
        }
        if (rowDoneStops(progress)) return kTifCancelled;
    }
    return kTifOk;
}

Int16 ImgLoadRect(TTIF& engine, ImageHandle& handle, const RECT* rect, HGLOBAL* dib, HGLOBAL* spare) {
    if (!dib || !spare) return kTifNoHandle;
    if (*dib || *spare) return kTifOk;
    StripReader* r = LockStripReader(handle.hStripReader);
    if (!r || !handle.header) {
        if (r) GlobalUnlock(handle.hStripReader);
        return kTifNoHandle;
    }
    struct Unlock {
        HGLOBAL h;
        ~Unlock() { GlobalUnlock(h); }
    } unlock{handle.hStripReader};

    // The rectangle's edges, in 64 bits: a page may be wider or longer than a LONG.
    int64_t left = 0, top = 0, right = int64_t(handle.width) - 1, bottom = int64_t(handle.height) - 1;
    if (rect) {
        left = rect->left;
        top = rect->top;
        right = rect->right;
        bottom = rect->bottom;
    }
    if (left < 0 || top < 0 || right >= int64_t(handle.width) || bottom >= int64_t(handle.height) || right < left ||
        bottom < top)
        return kTifBadRect;
    Int16 readable = TifCheckReadable(*r);
    if (readable != kTifOk) return readable;

    const BITMAPINFOHEADER* h = handle.header;
    Uint32 bits = h->biBitCount;
    Uint32 leftByte = Uint32(uint64_t(left) * bits / 8);
    uint64_t width = uint64_t(right - left + 1), height = uint64_t(bottom - top + 1);
    uint64_t rowBytes = (width * bits + 31) / 32 * 4;
    uint64_t size = (height + 1) * rowBytes;
    if (size > kMaxDibBytes) return kTifTooLarge;
    Uint32 colours = h->biClrUsed ? h->biClrUsed : (bits <= 8 ? 1u << bits : 0);
    // Rows as stored fill their DIB rows up to the padding, which is cleared
    // here with the spare row and byte behind them: such a block need not be
    // zero-filled first.
    const bool asStored = TifRowsAsStored(*r, Uint32(rowBytes), leftByte);
    const size_t table = 40 + 4 * size_t(colours);
    OwnedBlock block(GlobalAlloc(asStored ? GMEM_MOVEABLE : GHND, DWORD(table + size + 1)));
    auto* out = block ? static_cast<BYTE*>(GlobalLock(block.get())) : nullptr;
    if (!out) return kTifNoMemory;
    std::memcpy(out, h, table);
    if (asStored) {
        const size_t stored = r->dir.rowBytes, pixels = size_t(height) * size_t(rowBytes);
        if (stored < rowBytes)
            for (size_t y = 0; y < height; ++y) std::memset(out + table + y * rowBytes + stored, 0, rowBytes - stored);
        std::memset(out + table + pixels, 0, size + 1 - pixels);
    }
    auto* oh = reinterpret_cast<BITMAPINFOHEADER*>(out);
    oh->biWidth = LONG(width);
    oh->biHeight = LONG(height);
    oh->biSizeImage = 0;

    Int16 result = StripReaderRewind(engine, *r);
    if (result == kTifOk) result = StripReaderSeekRow(engine, *r, Uint32(top));
    if (result == kTifOk) {
        RowProgress progress{engine.progress, engine.userValue, 0, Uint32(height), Uint32(height / 50)};
        result = TifReadRows(engine, *r, out + table, Uint32(height), Uint32(rowBytes), leftByte, progress);
        if (result != kTifCancelled && engine.progress && engine.progress(100, engine.userValue) == 0)
            result = kTifCancelled;
    }
    if (result == kTifOk && engine.readFailed) result = kTifUnreadable;
    GlobalUnlock(block.get());
    engine.Close(r->stream);
    r->stream = nullptr;
    StripForget(*r);
    if (result != kTifOk) return result;
    *dib = block.release();
    return kTifOk;
}

HGLOBAL ImgGetDIB(TTIF& engine, HGLOBAL handle, Int16 convert, Int16 bitCount) {
    auto* img = handle ? static_cast<ImageHandle*>(GlobalLock(handle)) : nullptr;
    if (!img) return 0;
    StripReader* r = LockStripReader(img->hStripReader);
    if (r) {
        img->width = r->dir.imageWidth;
        img->height = r->dir.imageLength;
        GlobalUnlock(img->hStripReader);
    }
    OwnedBlock dib;
    {
        // Unlocked however the load ends.
        struct Unlock {
            HGLOBAL h;
            ~Unlock() { GlobalUnlock(h); }
        } unlock{handle};
        if (img->hDIB) {
            DWORD n = GlobalSize(img->hDIB);
            dib.reset(GlobalAlloc(GHND, n));
            void* to = dib ? GlobalLock(dib.get()) : nullptr;
            void* from = GlobalLock(img->hDIB);
            if (to && from) std::memcpy(to, from, n);
            if (from) GlobalUnlock(img->hDIB);
            if (to) GlobalUnlock(dib.get());
            if (!to || !from) dib.reset();
        } else {
            HGLOBAL loaded = 0, spare = 0;
            if (ImgLoadRect(engine, *img, nullptr, &loaded, &spare) == kTifOk) dib.reset(loaded);
        }
    }
    if (!dib) return 0;

    auto replace = [&](HGLOBAL next) {
        if (next) dib.reset(next);
    };
    auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib.get()));
    WORD depth = h ? h->biBitCount : 0;
    if (h) GlobalUnlock(dib.get());
    // A 16-bit page is grey: 8 bits unless the caller asks for another grey depth.
    if (depth == 16)
        replace(DibToGray(dib.get(), bitCount == 16 || bitCount == 24 || bitCount == 1616 ? bitCount : 8));
    else if (depth == 32)
        replace(Dib32To24(dib.get()));
    if (convert) replace(ConvertDibDepth(engine, dib.get(), bitCount, bitCount > 0 ? 1 : 8));
    return dib.release();
}
