// Useable images: the colour cells of grey, palette colour and true colour images.
#include "dicom/engine/useable.h"

#include <unordered_map>
#include <vector>

// ---- grey ---------------------------------------------------------------------------

UseableWindowedGrayImage::UseableWindowedGrayImage(bool invertedgrayscale, Uint16 bits, bool issigned)
    : inverted(invertedgrayscale), needdefaultwindowsetting(true), mingray(0), maxgray(0), bottom(0), top(0),
      signxor(0), graytocell(nullptr), ngrays(0), indextocell(nullptr), ncells(0), red(nullptr), green(nullptr),
      blue(nullptr) {
    if (bits == 0 || bits > 16) return;  // no grey levels: nothing can be mapped
    // Held in 32 bits because 16 bits give 65536 levels, one more than a Uint16 can hold. 12 bits
    // give 4096 levels and a maxgray of 4095.
    ngrays = Uint32(1) << bits;
    maxgray = Uint16(ngrays - 1);
    // The window starts as the whole range while needdefaultwindowsetting stays true, so setSign
    // below builds no table yet.
    top = maxgray;
    setSign(bits, issigned);
}

// The arrays start as null, so this holds at whatever step the protocol stopped. Pointers handed
// out by getColorCellValues end here too.
UseableWindowedGrayImage::~UseableWindowedGrayImage() {
    delete[] graytocell;
    delete[] indextocell;
    delete[] red;
    delete[] green;
    delete[] blue;
}

bool UseableWindowedGrayImage::setSign(Uint16 bits, bool issigned) {
    // A sign bit beyond the grey range would move stored values out of the table.
    if (bits == 0 || bits > 16 || (Uint32(1) << bits) > ngrays) return false;
    // Flipping the sign bit turns two's complement order into plain ascending order. With 8 bits
    // signxor is 0x80: stored 0x80 (-128) becomes level 0 and 0x7F (127) becomes level 255.
    signxor = issigned ? Uint16(1u << (bits - 1)) : 0;
    // An existing table was built with the old sign. Before the first window there is nothing to
    // rebuild.
    if (!needdefaultwindowsetting) buildGrayToCell();
    return true;
}

bool UseableWindowedGrayImage::getColorCellsWanted(unsigned int& nwanted, unsigned int& nminimum) {
    if (ngrays == 0) {
        nwanted = nminimum = 0;
        return false;
    }
    // The same for every depth: a 12-bit image shares 256 cells among 4096 levels.
    nwanted = 256;
    nminimum = 8;
    return true;
}

// Copies the low 16 bits of each cell number, so the caller's table is not needed afterwards. Any
// count is taken, even 0; it is getColorCellValues that refuses fewer than 2.
bool UseableWindowedGrayImage::setColorCellsAvailable(unsigned int n, Uint32* table) {
    QX_ASSERT(table || n == 0);
    delete[] indextocell;
    indextocell = new Uint16[n ? n : 1];
    for (unsigned int i = 0; i < n; ++i) indextocell[i] = Uint16(table[i]);
    ncells = n;
    // A window set before the cells arrived takes effect here; without one the table waits for
    // getColorCellValues.
    if (!needdefaultwindowsetting) buildGrayToCell();
    return true;
}

bool UseableWindowedGrayImage::getColorCellValues(unsigned int n, Uint16*& ared, Uint16*& agreen,
                                                  Uint16*& ablue) {
    // At least two cells are needed because the ramp below divides by n - 1.
    if (ngrays == 0 || n != ncells || n < 2) return false;
    // A repeated call replaces the arrays, so pointers from an earlier call are no longer valid
    // after it.
    delete[] red;
    delete[] green;
    delete[] blue;
    red = new Uint16[n];
    green = new Uint16[n];
    blue = new Uint16[n];
    // The ramp runs from exactly 0 to exactly 65535; with 256 cells the step is 257. The product
    // is 64 bits wide so that a large n cannot overflow it.
    for (unsigned int i = 0; i < n; ++i) red[i] = green[i] = blue[i] = Uint16(uint64_t(i) * 65535 / (n - 1));
    ared = red;
    agreen = green;
    ablue = blue;
    // Last step of the protocol: the full range becomes the window unless the caller has already
    // set one.
    if (needdefaultwindowsetting) setWindowRange(mingray, maxgray);
    return true;
}

unsigned char* UseableWindowedGrayImage::getWindowsPalette(Int16& nColours) {
    unsigned char* entries = new unsigned char[1024];
    for (int i = 0; i < 256; ++i) {
        entries[4 * i] = entries[4 * i + 1] = entries[4 * i + 2] = (unsigned char)i;
        entries[4 * i + 3] = 0;
    }
    nColours = 256;
    return entries;
}

// Walks the grey levels in display order and finds the stored value p of each. Reversal and sign
// flip are both one to one, so each table entry is written exactly once.
void UseableWindowedGrayImage::buildGrayToCell() {
    if (ngrays == 0 || ncells == 0) return;
    if (!graytocell) graytocell = new Uint16[ngrays];
    // In 32 bits a full 16-bit window has span 65536 without overflow. As bottom never exceeds
    // top, span is at least 1 and the division below is defined.
    const Uint32 b = bottom, t = top, span = t - b + 1;
    for (Uint32 i = 0; i < ngrays; ++i) {
        // Inversion applies to the level, then the sign flip leads back to the stored value. For
        // signed, inverted 8-bit grey, level 0 gives 255 ^ 0x80 = 0x7F, so the largest value gets
        // the first cell.
        const Uint32 p = ((inverted ? ngrays - 1 - i : i) ^ signxor) & (ngrays - 1);
        Uint16 cell;
        // Levels outside the window take the end cells. Inside, the cell is rounded down: window
        // 75..125 over 256 cells has span 51, so level 100 gives 25 * 256 / 51 = 125. As i - b is
        // below span, the index stays below ncells.
        if (i < b)
            cell = indextocell[0];
        else if (i > t)
            cell = indextocell[ncells - 1];
        else
            cell = indextocell[uint64_t(i - b) * ncells / span];
        graytocell[p] = cell;
    }
}

// The bounds are grey levels after sign and inversion, not stored values.
bool UseableWindowedGrayImage::setWindowRange(Uint16 b, Uint16 t) {
    if (ngrays == 0 || b < mingray || b > t || t > maxgray) return false;
    bottom = b;
    top = t;
    // From here on setSign and setColorCellsAvailable rebuild the table themselves. Without cells
    // the build below does nothing, but the window is kept.
    needdefaultwindowsetting = false;
    buildGrayToCell();
    return true;
}

bool UseableWindowedGrayImage::setWindowLevelWidth(Uint16 level, Uint16 width) {
    // Signed 32-bit ends may pass the grey range and are then clipped: level 10, width 100 gives
    // -40..60, then 0..60. Halving drops an odd unit, so width 51 reaches 25 to each side.
    Int32 b = Int32(level) - width / 2;
    Int32 t = Int32(level) + width / 2;
    if (b < mingray) b = mingray;
    if (t > maxgray) t = maxgray;
    // The ends cross when the window lies wholly above the range: level 300, width 10 on 8 bits
    // gives 295..255.
    if (b > t) return false;
    return setWindowRange(Uint16(b), Uint16(t));
}

// Computed from the clipped window, so it can differ from what was set: 10/100 on 8 bits reads
// back as 30/60.
bool UseableWindowedGrayImage::getWindowLevelWidth(Uint16& level, Uint16& width) {
    level = Uint16((Uint32(top) + bottom) / 2);
    width = Uint16(top - bottom);
    return true;
}

Uint16 UseableWindowedGrayImage::operator[](Uint16 value) const {
    // The ncells test also covers a table left from earlier cells after a later call offered none.
    if (!graytocell || ncells == 0 || value >= ngrays) throw PixelMappingFailure();
    return graytocell[value];
}

// ---- palette ------------------------------------------------------------------------

Uint32 UseablePalette::getLength() const {
    if (!RedLUT || !GreenLUT || !BlueLUT || !RedLUT->good() || !GreenLUT->good() || !BlueLUT->good()) return 0;
    const Uint32 n = RedLUT->getLength();
    return GreenLUT->getLength() == n && BlueLUT->getLength() == n ? n : 0;
}

bool UseablePalette::get16BitColorIndex(Uint32 index, Uint16& r, Uint16& g, Uint16& b) const {
    if (index >= getLength()) return false;
    r = (*RedLUT)[index];
    g = (*GreenLUT)[index];
    b = (*BlueLUT)[index];
    return true;
}

UseableIndexedColorImage::UseableIndexedColorImage(DicomLUT* RedLUT, DicomLUT* GreenLUT, DicomLUT* BlueLUT)
    : palette(RedLUT, GreenLUT, BlueLUT), palettetocell(nullptr), npalette(0), nused(0), palettetoindex(nullptr),
      red(nullptr), green(nullptr), blue(nullptr) {}

UseableIndexedColorImage::~UseableIndexedColorImage() {
    delete[] palettetocell;
    delete[] palettetoindex;
    delete[] red;
    delete[] green;
    delete[] blue;
}

// Scans the palette once; a non-null palettetoindex marks the scan as done. An unusable palette
// leaves it null, and nused stays 0.
bool UseableIndexedColorImage::findDistinctColours() {
    if (palettetoindex) return nused > 0;
    const Uint32 length = palette.getLength();
    if (length == 0) return false;
    // The colours in order of first appearance; the map only speeds up the search.
    std::unordered_map<uint64_t, Uint16> position;
    std::vector<Uint16> r, g, b;
    palettetoindex = new Uint16[length];
    for (Uint32 i = 0; i < length; ++i) {
        Uint16 cr = 0, cg = 0, cb = 0;
        palette.get16BitColorIndex(i, cr, cg, cb);
        // Each component has its own 16 bits of the key, so different colours never share one.
        const uint64_t key = (uint64_t(cr) << 32) | (uint64_t(cg) << 16) | cb;
        auto found = position.find(key);
        if (found == position.end()) {
            // The size before the push is the index the new colour is about to get in r, g and b.
            found = position.emplace(key, Uint16(r.size())).first;
            r.push_back(cr);
            g.push_back(cg);
            b.push_back(cb);
        }
        palettetoindex[i] = found->second;
    }
    nused = Uint32(r.size());
    red = new Uint16[nused];
    green = new Uint16[nused];
    blue = new Uint16[nused];
    for (Uint32 k = 0; k < nused; ++k) {
        red[k] = r[k];
        green[k] = g[k];
        blue[k] = b[k];
    }
    return true;
}

bool UseableIndexedColorImage::getColorCellsWanted(unsigned int& nwanted, unsigned int& nminimum) {
    const bool ok = findDistinctColours();
    // Each distinct colour needs its own cell, so fewer than nused will not do.
    nwanted = nminimum = nused;
    return ok;
}

bool UseableIndexedColorImage::setColorCellsAvailable(unsigned int n, Uint32* table) {
    if (!findDistinctColours() || n < nused) return false;
    QX_ASSERT(table);
    const Uint32 length = palette.getLength();
    delete[] palettetocell;
    palettetocell = new Uint16[length];
    // Joins two steps, palette index to colour number to cell, so that a lookup needs only one.
    // Equal colours share a cell, and table entries from nused on are not read.
    for (Uint32 i = 0; i < length; ++i) palettetocell[i] = Uint16(table[palettetoindex[i]]);
    npalette = length;
    return true;
}

bool UseableIndexedColorImage::getColorCellValues(unsigned int n, Uint16*& ared, Uint16*& agreen,
                                                  Uint16*& ablue) {
    // A smaller n is accepted, yet the arrays still hold all nused colours.
    if (nused == 0 || n > nused) return false;
    ared = red;
    agreen = green;
    ablue = blue;
    return true;
}

unsigned char* UseableIndexedColorImage::getWindowsPalette(Int16& nColours) {
    const Uint32 length = palette.getLength();
    if (length != 256) {
        nColours = Int16(length);
        return nullptr;
    }
    unsigned char* entries = new unsigned char[1024];
    for (Uint32 i = 0; i < 256; ++i) {
        Uint16 r = 0, g = 0, b = 0;
        palette.get16BitColorIndex(i, r, g, b);
        entries[4 * i] = (unsigned char)r;
        entries[4 * i + 1] = (unsigned char)g;
        entries[4 * i + 2] = (unsigned char)b;
        entries[4 * i + 3] = 0;
    }
    nColours = 256;
    return entries;
}

Uint16 UseableIndexedColorImage::operator[](Uint16 index) const {
    if (!palettetocell || index >= npalette) throw PixelMappingFailure();
    return palettetocell[index];
}

// ---- true colour --------------------------------------------------------------------

UseableTrueColorImage::UseableTrueColorImage()
    : nused(0), rgbtocell(nullptr), red(nullptr), green(nullptr), blue(nullptr) {}

UseableTrueColorImage::~UseableTrueColorImage() {
    delete[] rgbtocell;
    delete[] red;
    delete[] green;
    delete[] blue;
}

bool UseableTrueColorImage::getColorCellsWanted(unsigned int& nwanted, unsigned int& nminimum) {
    // The grid has 8 * 8 * 4 = 256 colours and cannot be reduced, so wanted and minimum agree.
    nwanted = nminimum = 256;
    nused = 256;
    return true;
}

bool UseableTrueColorImage::setColorCellsAvailable(unsigned int n, Uint32* table) {
    if (n < 256) return false;
    QX_ASSERT(table);
    if (!rgbtocell) rgbtocell = new unsigned char[256];
    for (int i = 0; i < 256; ++i) rgbtocell[i] = (unsigned char)table[i];
    return true;
}

bool UseableTrueColorImage::getColorCellValues(unsigned int n, Uint16*& ared, Uint16*& agreen, Uint16*& ablue) {
    if (n > 256) return false;
    if (!red) {
        red = new Uint16[256];
        green = new Uint16[256];
        blue = new Uint16[256];
        // Colour s = 32 ri + 4 gi + bi is the cell value entry (s + 1) mod 256.
        for (unsigned s = 0; s < 256; ++s) {
            const unsigned entry = (s + 1) & 0xFF;
            // The factors spread the steps over 16 bits: 7 * 9362 = 65534 and 3 * 21845 = 65535.
            // Colour 255, white, lands in entry 0, and colour 0, black, in entry 1.
            red[entry] = Uint16((s >> 5) * 9362);
            green[entry] = Uint16(((s >> 2) & 7) * 9362);
            blue[entry] = Uint16((s & 3) * 21845);
        }
    }
    ared = red;
    agreen = green;
    ablue = blue;
    return true;
}

Uint16 UseableTrueColorImage::mapPixel(Uint16 r, Uint16 g, Uint16 b) const {
    if (!rgbtocell || r > 255 || g > 255 || b > 255) throw PixelMappingFailure();
    // Keeps the top 3, 3 and 2 bits. (32, 0, 0) gives s = 32 and entry 33; the shift by one must
    // match the one in getColorCellValues, or pixels would show a neighbouring colour.
    const unsigned s = 32 * (r >> 5) + 4 * (g >> 5) + (b >> 6);
    return rgbtocell[(s + 1) & 0xFF];
}
