// Histogram colour reduction with its progress dialog (QXDCM32 only).
#include "bitmap/histogram.h"

#include <cstring>

#include "bitmap/dibcheck.h"
#include "bitmap/toolkit.h"

namespace {

// Process-wide state of the reduction; two reductions must not overlap.
HWND hDlg = 0;
// The next free entry of the colour table. MedianCut appends there and never resets it, so
// chooseColours sets it to 0 before each median cut.
UINT uCTIndex = 0;
// Counts the calls of MedianCut so far, not the depth; it goes up and never down during a cut.
UINT uRecursion = 0;
// The number of calls that stands for 100 percent; 0 until the first median cut.
UINT uMaxRecursion = 0;

// Five bits for each of three colours: 32 * 32 * 32 cells.
constexpr DWORD kHistEntries = 32768;

// Keeps the top five bits of each colour, red highest. RGB(200, 100, 40) gives 25 * 1024 + 12 * 32
// + 5 = 25989.
inline DWORD index15(BYTE r, BYTE g, BYTE b) { return DWORD(r >> 3) * 1024 + DWORD(g >> 3) * 32 + (b >> 3); }

// Takes cell numbers from 0 to 31, not colour bytes, in the layout of index15.
inline Uint32 cellAt(const Uint32* h, UINT r, UINT g, UINT b) { return h[r * 1024 + g * 32 + b]; }

void showPercent(DWORD percent) {
    // Without a dialog hDlg is 0 and progress is dropped, so the reduction works the same when the
    // dialog could not be created.
    if (hDlg) SetDlgItemInt(hDlg, 102, percent, FALSE);
}

void showStep(const char* text) {
    if (hDlg) SetDlgItemTextA(hDlg, 103, text);
}

// Applied before narrowing to BYTE, where 260 would otherwise wrap to 4 and turn a bright pixel
// dark.
inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Spreads the error of pixel x of row (towards the next pixel, the same
// column of the next row and the pixel after that) as the black-and-white
// conversion does.
void diffuse(BYTE* row, BYTE* next, LONG x, LONG width, const int err[3]) {
    for (int c = 0; c < 3; ++c) {
        int e = err[c];
        // The shares are 3/8, 3/8 and 1/4, so an error of 120 is split into 45, 45 and 30. Integer
        // division cuts towards zero, and shares that would fall past the right edge or below the
        // last row are dropped.
        if (x + 1 < width) row[3 * (x + 1) + c] = static_cast<BYTE>(clamp255(row[3 * (x + 1) + c] + e * 3 / 8));
        if (next) {
            next[3 * x + c] = static_cast<BYTE>(clamp255(next[3 * x + c] + e * 3 / 8));
            if (x + 1 < width) next[3 * (x + 1) + c] = static_cast<BYTE>(clamp255(next[3 * (x + 1) + c] + e / 4));
        }
    }
}

// What ReduceColors holds while it runs; released on every way out.
struct Work {
    HGLOBAL copy = 0;
    HGLOBAL hist = 0;
    ~Work() {
        if (hist) {
            GlobalUnlock(hist);
            GlobalFree(hist);
        }
        if (copy) GlobalFree(copy);
        if (hDlg) DestroyWindow(hDlg);
        // Clearing the handle keeps showPercent and showStep from writing to a destroyed window.
        hDlg = 0;
    }
};

}  // namespace

INT_PTR CALLBACK DlgConversion(HWND dlg, UINT uMsg, WPARAM, LPARAM) {
    // FALSE tells the dialog manager that the message was not handled here, so default handling
    // applies.
    if (uMsg != WM_INITDIALOG) return FALSE;
    char version[16];
    wsprintfA(version, "%d.%d", 1, 4);
    SetDlgItemTextA(dlg, 101, version);
    SetDlgItemInt(dlg, 102, 0, FALSE);
    return TRUE;
}

Int32 GetColorError(Int32 nRedError, Int32 nGreenError, Int32 nBlueError) {
    // With byte colours the sum is at most 3 * 255 * 255 = 195075, far inside Int32.
    return nRedError * nRedError + nGreenError * nGreenError + nBlueError * nBlueError;
}

// A box ends as one table entry when it is a single cell, has one colour left to spend or holds
// one pixel; otherwise it is split in two and both parts recurse. lPixels must be the sum of the
// box's cells, because it serves as divisor and the upper part's count is found by subtraction.
void MedianCut(const Uint32* lpColor, RGBQUAD* lpColorTable, UINT uRed1, UINT uRed2, UINT uGreen1, UINT uGreen2,
               UINT uBlue1, UINT uBlue2, UINT uColors, DWORD lPixels) {
    // Counted before the test for an empty box, so that empty parts move the progress on as well.
    ++uRecursion;
    showPercent(uMaxRecursion ? uRecursion * 100 / uMaxRecursion : 0);
    if (lPixels == 0) return;
    BYTE red, green, blue;
    if (uRed1 == uRed2 && uGreen1 == uGreen2 && uBlue1 == uBlue2) {
        // A single cell must hold all lPixels pixels, so a count of 0 here means the caller's
        // number does not match the histogram.
        if (cellAt(lpColor, uRed1, uGreen1, uBlue1) == 0) {
            toolkitWarningText("MedianCut: error: lPixels != 0");
            return;
        }
        red = static_cast<BYTE>(uRed1 * 8);
        green = static_cast<BYTE>(uGreen1 * 8);
        blue = static_cast<BYTE>(uBlue1 * 8);
    } else if (uColors != 1 && lPixels != 1) {
        UINT lr = uRed2 - uRed1, lg = uGreen2 - uGreen1, lb = uBlue2 - uBlue1;
        // The longest side is cut. On a tie red goes before green and green before blue. The box
        // has more than one cell here, so the chosen side spans at least two planes.
        int axis = (lb > lr && lb > lg) ? 2 : lg > lr ? 1 : 0;
        UINT lo = axis == 0 ? uRed1 : axis == 1 ? uGreen1 : uBlue1;
        UINT hi = axis == 0 ? uRed2 : axis == 1 ? uGreen2 : uBlue2;
        uint64_t sum = 0, lower = 0;
        UINT cut = hi;
        for (UINT p = lo; p <= hi; ++p) {
            uint64_t plane = 0;
            for (UINT r = (axis == 0 ? p : uRed1); r <= (axis == 0 ? p : uRed2); ++r)
                for (UINT g = (axis == 1 ? p : uGreen1); g <= (axis == 1 ? p : uGreen2); ++g)
                    for (UINT b = (axis == 2 ? p : uBlue1); b <= (axis == 2 ? p : uBlue2); ++b)
                        plane += cellAt(lpColor, r, g, b);
            // Planes are added up until half the pixels are reached. With planes of 2, 5 and 3
            // pixels and lPixels 10, the second plane brings the sum to 7, so the cut comes after
            // it, with 7 pixels below and 3 above.
            if (sum + plane >= lPixels / 2) {
                if (p != hi) {
                    cut = p;
                    lower = sum + plane;
                } else {
                    // When only the last plane reaches the half, it becomes the upper part by
                    // itself; cutting after it would leave an upper box that starts beyond its own
                    // end.
                    cut = p - 1;
                    lower = sum;
                }
                break;
            }
            sum += plane;
        }
        DWORD upper = lPixels - static_cast<DWORD>(lower);
        // ReduceColors passes a power of two, so halving arrives at exactly 1. An empty part does
        // not hand its share to the other, which is why a cut can fill fewer entries than asked
        // for.
        UINT half = uColors / 2;
        switch (axis) {
            case 0:
                MedianCut(lpColor, lpColorTable, uRed1, cut, uGreen1, uGreen2, uBlue1, uBlue2, half, DWORD(lower));
                MedianCut(lpColor, lpColorTable, cut + 1, uRed2, uGreen1, uGreen2, uBlue1, uBlue2, half, upper);
                break;
            case 1:
                MedianCut(lpColor, lpColorTable, uRed1, uRed2, uGreen1, cut, uBlue1, uBlue2, half, DWORD(lower));
                MedianCut(lpColor, lpColorTable, uRed1, uRed2, cut + 1, uGreen2, uBlue1, uBlue2, half, upper);
                break;
            default:
                MedianCut(lpColor, lpColorTable, uRed1, uRed2, uGreen1, uGreen2, uBlue1, cut, half, DWORD(lower));
                MedianCut(lpColor, lpColorTable, uRed1, uRed2, uGreen1, uGreen2, cut + 1, uBlue2, half, upper);
                break;
        }
        return;
    } else {
        uint64_t sr = 0, sg = 0, sb = 0;
        for (UINT r = uRed1; r <= uRed2; ++r)
            for (UINT g = uGreen1; g <= uGreen2; ++g)
                for (UINT b = uBlue1; b <= uBlue2; ++b) {
                    uint64_t c = cellAt(lpColor, r, g, b);
                    sr += r * c;
                    sg += g * c;
                    sb += b * c;
                }
        // The mean cell is cut to a whole number before it is scaled, so entries are multiples of
        // 8: a mean of 12.7 gives 96. The earlier return for lPixels == 0 keeps the divisor from
        // being 0.
        red = static_cast<BYTE>(sr / lPixels * 8);
        green = static_cast<BYTE>(sg / lPixels * 8);
        blue = static_cast<BYTE>(sb / lPixels * 8);
    }
    // Guards the 256 entries of the table against further appends.
    if (uCTIndex >= 256) return;
    lpColorTable[uCTIndex] = RGBQUAD{blue, green, red, 0};
    ++uCTIndex;
}

namespace {

// Whether src holds a DIB ReduceColors can reduce to uBPP bits, with the
// warning that names what is wrong when it does not.
bool reducibleDib(DibLock& src, HGLOBAL hDIB24, UINT uBPP, DibInfo& info) {
    // The order of the tests decides which warning appears. Each field is read only after the size
    // test has shown that the header is there.
    if (!hDIB24 || !src.lock(hDIB24) || src.size() < sizeof(BITMAPINFOHEADER)) {
        toolkitWarning("ReduceColors", "No dib present!");
        return false;
    }
    if (uBPP >= 9) {
        toolkitWarning("ReduceColors", "uBPP > 8!");
        return false;
    }
    const BITMAPINFOHEADER* bi = src.header();
    if (bi->biSize != sizeof(BITMAPINFOHEADER)) {
        toolkitWarning("ReduceColors", "Invallid BITMAPINFOHEADER size!");
        return false;
    }
    if (bi->biCompression != BI_RGB) {
        toolkitWarning("ReduceColors", "RLE-Bitmaps are not supported!");
        return false;
    }
    if (bi->biBitCount != 24) {
        toolkitWarning("ReduceColors", "Bitmap is alreay reduced!");
        return false;
    }
    // checkDib comes last so that the cases above get their own texts; it also fills info, which
    // the caller needs.
    if (!checkDib(src.ptr(), src.size(), &info)) {
        toolkitWarning("ReduceColors", "Invallid BITMAPINFOHEADER size!");
        return false;
    }
    return true;
}

// Step 1: how many pixels have each 15-bit colour.
void countColours(Uint32* hist, const BYTE* pixels, const DibInfo& info) {
    showStep("to 15 bit");
    for (LONG y = 0; y < info.height; ++y) {
        showPercent(static_cast<DWORD>(int64_t(y) * 100 / info.height));
        const BYTE* p = pixels + size_t(y) * info.stride;
        for (LONG x = 0; x < info.width; ++x, p += 3) {
            // Pixels are stored blue, green, red, hence the reversed indices.
            Uint32& c = hist[index15(p[2], p[1], p[0])];
            // The count stops at its maximum, as wrapping to 0 would make the most frequent colour
            // look unused.
            if (c != 0xFFFFFFFFu) ++c;
        }
    }
}

// Step 2: the n colours of the table, by median cut or the most frequent.
void chooseColours(Uint32* hist, RGBQUAD* table, UINT n, bool medianCut, const DibInfo& info) {
    showStep("Schritt 2 von 4: Farbtabelle bestimmen");
    if (medianCut) {
        // The counters still hold the values of an earlier reduction and have to be reset before
        // the first call.
        uCTIndex = 0;
        uRecursion = 0;
        // Splitting down to n boxes takes n - 1 splits and n final calls: for n = 2 three calls,
        // shown as 33, 66 and 100 percent.
        uMaxRecursion = 2 * n - 1;
        const auto pixels = static_cast<DWORD>(uint64_t(info.width) * uint64_t(info.height));
        MedianCut(hist, table, 0, 31, 0, 31, 0, 31, n, pixels);
        return;
    }
    for (UINT i = 0; i < n; ++i) {
        showPercent(i * 100 / n);
        DWORD best = 0;
        // The strict comparison lets the lowest index win among equal counts.
        for (DWORD k = 1; k < kHistEntries; ++k)
            if (hist[k] > hist[best]) best = k;
        // Set to 1 and not 0, because nearestEntries skips cells of 0 and this colour still needs
        // its entry. When there are fewer colours than n, all used cells end up at 1 and the
        // lowest one is picked again for the remaining entries.
        hist[best] = 1;
        table[i] = RGBQUAD{static_cast<BYTE>((best & 31) * 8), static_cast<BYTE>(((best >> 5) & 31) * 8),
                           static_cast<BYTE>(((best >> 10) & 31) * 8), 0};
    }
}

// Step 3: each 15-bit colour's nearest table entry, in place of its count
// (every colour's with error diffusion, which makes colours of its own).
void nearestEntries(Uint32* hist, const RGBQUAD* table, UINT n, bool everyColour) {
    showStep("Schritt 3 von 4: Farbzuordnung");
    for (DWORD k = 0; k < kHistEntries; ++k) {
        // Updates about twice per percent: the first at k = 162 shows 0, the last at k = 32762
        // shows 100.
        if ((k + 1) % 163 == 0) showPercent(k / 327);
        // Skipped cells keep 0, which does no harm: without error diffusion mapPixels looks up
        // only colours that were counted.
        if (!everyColour && hist[k] == 0) continue;
        const int r = int((k >> 10) & 31) * 8, g = int((k >> 5) & 31) * 8, b = int(k & 31) * 8;
        UINT best = 0;
        Int32 bestErr = 0x7FFFFFFF;
        for (UINT i = 0; i < n; ++i) {
            Int32 e = GetColorError(table[i].rgbRed - r, table[i].rgbGreen - g, table[i].rgbBlue - b);
            // On equal distance the earlier entry stays, so of repeated entries the first is used.
            if (e < bestErr) {
                bestErr = e;
                best = i;
            }
        }
        // This overwrites the count, so the colours must have been chosen before this step.
        hist[k] = best;
    }
}

// Step 4: the pixels as table entries into outBits (rows of outStride
// bytes), the error spread into pixels with error diffusion.
void mapPixels(const Uint32* entries, const RGBQUAD* table, BYTE* pixels, const DibInfo& info, BYTE* outBits,
               DWORD outStride, bool errorDiffusion) {
    showStep("Schritt 4 von 4: DIB anpassen");
    for (LONG y = 0; y < info.height; ++y) {
        showPercent(static_cast<DWORD>(int64_t(y) * 100 / info.height));
        BYTE* row = pixels + size_t(y) * info.stride;
        BYTE* next = y + 1 < info.height ? row + info.stride : nullptr;
        BYTE* o = outBits + size_t(y) * outStride;
        for (LONG x = 0; x < info.width; ++x) {
            BYTE* p = row + 3 * x;
            // The colour is read when its turn comes, after earlier pixels have added their error
            // to it. The index fits a byte, as the table has at most 256 entries.
            auto index = static_cast<BYTE>(entries[index15(p[2], p[1], p[0])]);
            o[x] = index;
            if (errorDiffusion) {
                const RGBQUAD& c = table[index];
                // The error is measured from the full byte, not the 15-bit colour, so the bits
                // index15 drops are carried on too: 100 mapped to 96 leaves 4.
                const int err[3] = {p[0] - c.rgbBlue, p[1] - c.rgbGreen, p[2] - c.rgbRed};
                diffuse(row, next, x, info.width, err);
            }
        }
    }
}

}  // namespace

// Bit 0 of uFlags turns on error diffusion; bit 1 selects median cut instead of the most frequent
// colours. The result is a new 8-bit DIB that the caller owns, or 0 on failure, and hDIB24 keeps
// its contents.
HGLOBAL ReduceColors(HGLOBAL hDIB24, UINT uBPP, UINT uFlags) {
    DibLock src;
    DibInfo info;
    if (!reducibleDib(src, hDIB24, uBPP, info)) return 0;
    const bool errorDiffusion = (uFlags & 1) != 0;
    const bool medianCut = (uFlags & 2) != 0;

    // Locals are destroyed in reverse order: wait goes first, then copyLock, and work last, so the
    // copy is no longer in use by its lock when it is freed and the dialog closes after the cursor
    // is back.
    Work work;
    BYTE* pixels = src.bytes() + info.bitsOffset;
    DibLock copyLock;
    if (errorDiffusion) {
        // The error is spread into a copy.
        work.copy = CopyDIB(hDIB24);
        if (!work.copy) return 0;
        copyLock.lock(work.copy);
        // The copy has the layout of the source, so the offset found for the source fits it too.
        pixels = copyLock.bytes() + info.bitsOffset;
    }

    // Comes after the refusals, so a rejected DIB never opens a dialog.
    hDlg = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100), GetFocus(), DlgConversion, 0);
    WaitCursor wait;
    auto outOfMemory = [&wait]() -> HGLOBAL {
        // The cursor is put back before the message box waits for the user.
        wait.release();
        toolkitWarning("ReduceColors", "out of memory!");
        return 0;
    };

    // GHND clears the block, so all counts start at 0.
    work.hist = GlobalAlloc(GHND, kHistEntries * sizeof(Uint32));
    auto* hist = work.hist ? static_cast<Uint32*>(GlobalLock(work.hist)) : nullptr;
    if (!hist) return outOfMemory();
    countColours(hist, pixels, info);

    // Rows are padded to a multiple of 4: a width of 5 gives 8 bytes.
    const DWORD outStride = (static_cast<DWORD>(info.width) + 3) & ~3u;
    // The 1064 bytes are the header of 40 and 256 table entries of 4. The sum is formed in 64 bits
    // so the limit test sees its true size.
    const uint64_t outSize = uint64_t(outStride) * uint64_t(info.height) + 1064;
    HGLOBAL result = outSize > 0xFFFFFFFFull ? 0 : GlobalAlloc(GHND, static_cast<DWORD>(outSize));
    if (!result) return outOfMemory();
    auto* out = static_cast<BYTE*>(GlobalLock(result));
    BITMAPINFOHEADER hdr = newDibHeader(info.width, info.height, 8, 256);
    hdr.biXPelsPerMeter = 2953;
    hdr.biYPelsPerMeter = 2953;
    std::memcpy(out, &hdr, sizeof hdr);
    auto* table = reinterpret_cast<RGBQUAD*>(out + 40);

    // At most 256, since reducibleDib refused a uBPP above 8; a uBPP of 0 gives a single colour.
    const UINT n = 1u << uBPP;
    // The order is fixed: the histogram holds counts up to here, and nearestEntries then turns it
    // into the lookup table that mapPixels reads. Table entries beyond the chosen ones stay 0 from
    // GHND.
    chooseColours(hist, table, n, medianCut, info);
    nearestEntries(hist, table, n, errorDiffusion);
    mapPixels(hist, table, pixels, info, out + 1064, outStride, errorDiffusion);
    GlobalUnlock(result);
    return result;
}
