// Bitmaps and canvases of the class library.
#include "vcl/graphics.h"

#include "vcl/backend.h"

namespace {

// The top byte is widened to unsigned before its shift, since a byte of 0x80 or more would not fit
// a signed int. The bytes 28 00 00 00 (hex) give 40. Callers check the bounds.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

[[noreturn]] void bad(const AnsiString& fileName, const char* why) {
    throw EInvalidGraphic("Bitmap image is not valid: " + fileName + " (" + why + ")");
}

}  // namespace

void TBitmap::SetSize(int width, int height, int color) {
    if (width < 0 || height < 0) throw EInvalidGraphic("Invalid bitmap size");
    width_ = width;
    height_ = height;
    pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
    for (size_t i = 0; i < pixels_.size(); i += 3) {
        // Red is the low byte of the colour: 0x123456 is stored as 56, 34, 12 (hex).
        pixels_[i] = static_cast<uint8_t>(color);
        pixels_[i + 1] = static_cast<uint8_t>(color >> 8);
        pixels_[i + 2] = static_cast<uint8_t>(color >> 16);
    }
}

int TBitmap::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return -1;
    const uint8_t* p = &pixels_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3];
    return p[0] | p[1] << 8 | p[2] << 16;
}

// The file is checked and decoded into a local bitmap that replaces this one only at the end, so a
// throw at any point leaves the old picture whole.
void TBitmap::LoadFromFile(const AnsiString& fileName) {
    std::string file;
    switch (ReadRegularFile(fileName, kMaxFileSize, file)) {
        case TFileRead::Done: break;
        case TFileRead::NotAFile: throw ENoBitmapFile("Not a bitmap file: " + fileName + " (no regular file)");
        case TFileRead::TooLarge:
            throw EBitmapFileTooLarge("Not a bitmap file: " + fileName + " (larger than any bitmap)");
        case TFileRead::CannotOpen: throw EInvalidGraphic("Cannot open bitmap file " + fileName);
        case TFileRead::ReadFailed: throw EInvalidGraphic("Cannot read bitmap file " + fileName);
    }
    const uint8_t* f = reinterpret_cast<const uint8_t*>(file.data());
    const size_t size = file.size();
    // The 14-byte file header and the 40-byte info header make 54 bytes, which hold every fixed
    // field read below. The test also keeps size - 14 from wrapping.
    if (size < 54 || f[0] != 'B' || f[1] != 'M') bad(fileName, "no bitmap header");
    const uint32_t offBits = le32(&f[10]), headerSize = le32(&f[14]);
    if (headerSize < 40 || headerSize > size - 14) bad(fileName, "unknown header");
    const int32_t w = static_cast<int32_t>(le32(&f[18])), hRaw = static_cast<int32_t>(le32(&f[22]));
    const uint16_t bits = le16(&f[28]);
    const uint32_t compression = le32(&f[30]), clrUsed = le32(&f[46]);
    const bool topDown = hRaw < 0;
    // A negative height marks rows stored top first. It is widened before the sign is changed
    // because the lowest 32-bit value has no positive counterpart.
    const int64_t h = topDown ? -static_cast<int64_t>(hRaw) : hRaw;
    // The bound on the product matters beside those on the sides: 32768 by 2048 just passes, while
    // 32768 by 32768 would need 3 GB of pixels. Zero sizes pass and give an empty picture.
    if (w < 0 || h > 32768 || w > 32768 || static_cast<int64_t>(w) * h > (1 << 26)) bad(fileName, "size");
    if (compression != 0) bad(fileName, "compressed");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) bad(fileName, "bit count");
    // The colour table follows the header.
    std::vector<int> palette;
    if (bits <= 8) {
        // A count of zero stands for the full table, 256 entries at 8 bits. Entries take four
        // bytes, blue first, and are turned into the 0x00BBGGRR order used here.
        uint32_t n = clrUsed ? clrUsed : (1u << bits);
        if (n > (1u << bits)) bad(fileName, "colour table");
        size_t at = 14 + headerSize;
        if (at + n * 4 > size) bad(fileName, "colour table");
        for (uint32_t i = 0; i < n; ++i) palette.push_back(f[at + i * 4 + 2] | f[at + i * 4 + 1] << 8 | f[at + i * 4] << 16);
    }
    // Rows are padded to four bytes: 37 pixels of 24 bits are 888 bits, and 919 / 32 = 28 words,
    // or 112 bytes for 111 used.
    const size_t stride = ((static_cast<size_t>(w) * bits + 31) / 32) * 4;
    // offBits is compared first so that the subtraction cannot wrap. Once this passes, every row
    // read below lies inside the file.
    if (offBits > size || stride * static_cast<size_t>(h) > size - offBits) bad(fileName, "truncated");
    TBitmap read;
    read.SetSize(w, static_cast<int>(h));
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* row = &f[offBits + stride * static_cast<size_t>(topDown ? y : h - 1 - y)];
        for (int x = 0; x < w; ++x) {
            int c;
            if (bits == 24 || bits == 32) {
                const uint8_t* p = row + static_cast<size_t>(x) * (bits / 8);
                c = p[2] | p[1] << 8 | p[0] << 16;
            } else {
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 5 is the low half of
                // byte 2; at 1 bit, x = 10 is byte 1 shifted right by 5.
                unsigned index = bits == 8 ? row[x] : bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15
                                                                : (row[x / 8] >> (7 - x % 8)) & 1;
                // A table may be shorter than the bit count allows: with 12 colours at 4 bits,
                // index 13 has no entry.
                if (index >= palette.size()) bad(fileName, "colour index");
                c = palette[index];
            }
            uint8_t* p = &read.pixels_[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c >> 16);
        }
    }
    *this = std::move(read);
}

void TCanvas::BeginPaint() {
    draws_.clear();
    count_ = 0;
}

void TCanvas::Draw(int x, int y, const TBitmap* bitmap) {
    if (!bitmap || bitmap->Empty()) return;
    // The count goes on past kMaxRecorded, so DrawCount can exceed the size of Draws. Both are
    // kept without a display too.
    ++count_;
    if (draws_.size() < kMaxRecorded) draws_.push_back({x, y, bitmap->Width(), bitmap->Height()});
    if (TBackend* b = CurrentBackend()) b->DrawBitmap(x, y, *bitmap);
}
