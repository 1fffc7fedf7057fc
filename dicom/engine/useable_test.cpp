// Useable images: cells wanted, their colours and the cell of each stored value.
#include "dicom/engine/useable.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dicom/attributes/binattr.h"

namespace {

// With cell i numbered i, the cell a test reads back is also its position among the cells.
std::vector<Uint32> identity(unsigned n) {
    std::vector<Uint32> t(n);
    for (unsigned i = 0; i < n; ++i) t[i] = i;
    return t;
}

// Runs the colour-cell protocol as the read engine does: the identity cells
// of the wanted number.
template <class Image>
unsigned runProtocol(Image& image, Uint16*& r, Uint16*& g, Uint16*& b) {
    unsigned wanted = 0, minimum = 0;
    // An image that wants no cells ends the run with 0, and r, g and b keep their values.
    if (!image.getColorCellsWanted(wanted, minimum)) return 0;
    // This table is gone when the function returns, so later lookups depend on the image having
    // copied it.
    std::vector<Uint32> cells = identity(wanted);
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function returning
    // void.
    EXPECT_TRUE(image.setColorCellsAvailable(wanted, cells.data()));
    EXPECT_TRUE(image.getColorCellValues(wanted, r, g, b));
    return wanted;
}

// For tests that need the mapping but not the colours of the cells.
template <class Image>
unsigned runProtocol(Image& image) {
    Uint16 *r = nullptr, *g = nullptr, *b = nullptr;
    return runProtocol(image, r, g, b);
}

// A table of the given entries, read from attributes as a dataset holds them.
DicomLUT* lut(const std::vector<Uint16>& entries) {
    // The descriptor holds the entry count, the first mapped value and the bits per entry. A count
    // of 65536 does not fit in 16 bits, and DICOM writes it as 0. The red tags serve for all three
    // colours here.
    UnsignedShortAttribute desc(Tag(0x0028, 0x1101));
    desc.addValue(Uint16(entries.size() == 65536 ? 0 : entries.size()));
    desc.addValue(Uint16(0));
    desc.addValue(Uint16(16));
    UnsignedShortAttribute data(Tag(0x0028, 0x1201));
    for (Uint16 e : entries) data.addValue(e);
    // The caller owns the table; in these tests a UseablePalette takes it over. It outlives desc
    // and data, which are destroyed on return.
    return new NormalDicomLUT(&desc, &data);
}

}  // namespace

// ---- grey -----------------------------------------------------------------------------

// Stored values to cells with the default window (the whole grey range) over
// 256 cells.
TEST(UseableWindowedGrayImage, StoredValueToCellWithDefaultWindow) {
    struct Case {
        Uint16 bits;
        bool issigned, inverted;
        Uint16 stored, cell;
    };
    // The cell is level * 256 / levels, rounded down. 12-bit 16 gives 16 * 256 / 4096 = 1, and
    // signed 8-bit 0 is level 128. With 1 bit there are two levels, so level 1 gives 256 / 2 =
    // 128, not 255; inverted, stored 0 is that level.
    const Case cases[] = {
        {8, false, false, 0, 0},       {8, false, false, 1, 1},       {8, false, false, 200, 200},
        {8, false, false, 255, 255},   {8, false, true, 0, 255},      {8, false, true, 255, 0},
        {8, true, false, 0x80, 0},     {8, true, false, 0x7F, 255},   {8, true, false, 0, 128},
        {12, true, false, 0x800, 0},   {12, true, false, 0x7FF, 255}, {12, true, false, 0, 128},
        {12, false, false, 4095, 255}, {12, false, false, 16, 1},     {12, true, true, 0x800, 255},
        {16, false, false, 0, 0},      {16, false, false, 65535, 255}, {16, false, false, 32768, 128},
        {16, true, false, 0x8000, 0},  {16, true, false, 0x7FFF, 255}, {16, true, true, 0x7FFF, 0},
        {1, false, false, 0, 0},       {1, false, false, 1, 128},     {1, false, true, 0, 128},
    };
    for (const Case& c : cases) {
        UseableWindowedGrayImage image(c.inverted, c.bits, c.issigned);
        ASSERT_EQ(runProtocol(image), 256u);
        EXPECT_EQ(image[c.stored], c.cell) << c.bits << " bits, signed " << c.issigned << ", inverted "
                                           << c.inverted << ", stored " << c.stored;
    }
}

TEST(UseableWindowedGrayImage, CellsAreAGreyRampAndCellNumbersAreTheEngines) {
    UseableWindowedGrayImage image(false, 8, false);
    unsigned wanted = 0, minimum = 0;
    ASSERT_TRUE(image.getColorCellsWanted(wanted, minimum));
    EXPECT_EQ(wanted, 256u);
    EXPECT_EQ(minimum, 8u);
    std::vector<Uint32> cells(256);
    for (unsigned i = 0; i < 256; ++i) cells[i] = 0x10000 + 255 - i;  // only the low 16 bits count
    ASSERT_TRUE(image.setColorCellsAvailable(256, cells.data()));
    Uint16 *r = nullptr, *g = nullptr, *b = nullptr;
    // 256 cells were made available, so a request for 255 is refused, and the default window is
    // not set by it.
    EXPECT_FALSE(image.getColorCellValues(255, r, g, b));
    ASSERT_TRUE(image.getColorCellValues(256, r, g, b));
    for (unsigned i = 0; i < 256; ++i) {
        // 65535 / 255 = 257, so the ramp has no rounding.
        ASSERT_EQ(r[i], i * 257) << i;
        ASSERT_EQ(g[i], r[i]);
        ASSERT_EQ(b[i], r[i]);
    }
    // The cell numbers run backwards: grey 0 takes the first one, 0x100FF, whose low 16 bits are
    // 255.
    EXPECT_EQ(image[0], 255);
    EXPECT_EQ(image[255], 0);

    Int16 n = 0;
    // The palette is a plain grey ramp, unaffected by the reversed cells above.
    std::unique_ptr<unsigned char[]> pal(image.getWindowsPalette(n));
    EXPECT_EQ(n, 256);
    EXPECT_EQ(pal[4 * 77], 77);
    EXPECT_EQ(pal[4 * 77 + 2], 77);
    EXPECT_EQ(pal[4 * 77 + 3], 0);
}

// The cells themselves are accepted, but the refused ramp leaves the default window unset. No
// table is built, so the lookup throws.
TEST(UseableWindowedGrayImage, TooFewCellsForARampAreRefused) {
    for (unsigned n : {0u, 1u}) {
        UseableWindowedGrayImage image(false, 8, false);
        std::vector<Uint32> cells = identity(2);
        image.setColorCellsAvailable(n, cells.data());
        Uint16 *r = nullptr, *g = nullptr, *b = nullptr;
        EXPECT_FALSE(image.getColorCellValues(n, r, g, b)) << n;
        EXPECT_THROW(image[0], PixelMappingFailure) << n;
    }
}

// Windows over 8-bit grey with 256 cells: below the window the first cell,
// above it the last, the window itself spread over all cells.
TEST(UseableWindowedGrayImage, WindowEdges) {
    struct Case {
        Uint16 bottom, top, stored, cell;
    };
    // A window of one level has span 1: with 10..10, level 10 itself takes the first cell and 11
    // already the last. With 255..255 no level lies above, so the last cell goes unused. Window
    // 75..125 ends at 50 * 256 / 51 = 250, which leaves 255 to the levels above it.
    const Case cases[] = {
        {75, 125, 74, 0},  {75, 125, 75, 0},    {75, 125, 100, 125}, {75, 125, 125, 250},
        {75, 125, 126, 255}, {10, 10, 9, 0},    {10, 10, 10, 0},     {10, 10, 11, 255},
        {0, 0, 0, 0},      {0, 0, 1, 255},      {255, 255, 254, 0},  {255, 255, 255, 0},
        {0, 1, 1, 128},    {0, 255, 128, 128},
    };
    for (const Case& c : cases) {
        // A new image for each case, so no window carries over from the one before.
        UseableWindowedGrayImage image(false, 8, false);
        runProtocol(image);
        ASSERT_TRUE(image.setWindowRange(c.bottom, c.top));
        EXPECT_EQ(image[c.stored], c.cell) << c.bottom << ".." << c.top << " stored " << c.stored;
    }
}

TEST(UseableWindowedGrayImage, SixteenBitWindowOfAValueRange) {
    UseableWindowedGrayImage image(false, 16, false);
    runProtocol(image);
    // Span 801: level 900 gives 800 * 256 / 801 = 255, so here the top of the window does reach
    // the last cell.
    ASSERT_TRUE(image.setWindowRange(100, 900));
    EXPECT_EQ(image[0], 0);
    EXPECT_EQ(image[100], 0);
    EXPECT_EQ(image[900], 255);
    EXPECT_EQ(image[65535], 255);
}

TEST(UseableWindowedGrayImage, RangesOutsideTheGreyLevelsChangeNothing) {
    UseableWindowedGrayImage image(false, 8, false);
    runProtocol(image);
    ASSERT_TRUE(image.setWindowRange(20, 40));
    // Three ways to fail: bottom above top, top beyond 255, and a level and width whose clipped
    // window 295..255 is empty.
    EXPECT_FALSE(image.setWindowRange(50, 49));
    EXPECT_FALSE(image.setWindowRange(0, 256));
    EXPECT_FALSE(image.setWindowLevelWidth(300, 10));
    Uint16 level = 0, width = 0;
    ASSERT_TRUE(image.getWindowLevelWidth(level, width));
    // The window is still 20..40: middle 30, width 20.
    EXPECT_EQ(level, 30);
    EXPECT_EQ(width, 20);
    EXPECT_EQ(image[30], 121);  // 10 x 256 / 21
}

TEST(UseableWindowedGrayImage, LevelAndWidth) {
    struct Case {
        Uint16 bits, level, width;
        bool ok;
        Uint16 gotlevel, gotwidth;
    };
    // Width 51 around 100 gives 75..125 and reads back as 50. 250/20 is clipped to 240..255, so
    // the level is 495 / 2 = 247. On 16 bits 65535/65535 gives 32768..65535, hence 49151 and
    // 32767. The refused 300/10 leaves the default window 0..255.
    const Case cases[] = {
        {8, 100, 51, true, 100, 50},   {8, 100, 0, true, 100, 0},       {8, 10, 100, true, 30, 60},
        {8, 250, 20, true, 247, 15},   {8, 0, 65535, true, 127, 255},   {8, 300, 10, false, 127, 255},
        {12, 2048, 4096, true, 2047, 4095}, {16, 65535, 65535, true, 49151, 32767},
    };
    for (const Case& c : cases) {
        UseableWindowedGrayImage image(false, c.bits, false);
        runProtocol(image);
        EXPECT_EQ(image.setWindowLevelWidth(c.level, c.width), c.ok) << c.level << "/" << c.width;
        Uint16 level = 0, width = 0;
        image.getWindowLevelWidth(level, width);
        EXPECT_EQ(level, c.gotlevel) << c.level << "/" << c.width;
        EXPECT_EQ(width, c.gotwidth) << c.level << "/" << c.width;
    }
}

TEST(UseableWindowedGrayImage, WindowSetBeforeTheCellsAppliesOnceTheyCome) {
    UseableWindowedGrayImage image(false, 8, false);
    // Accepted without cells: the window is stored and the table waits.
    ASSERT_TRUE(image.setWindowRange(100, 101));
    // There is no table yet, so even a level inside the window has no cell.
    EXPECT_THROW(image[100], PixelMappingFailure);
    // Here setColorCellsAvailable builds the table with the stored window, and getColorCellValues
    // does not put the default in its place.
    runProtocol(image);
    EXPECT_EQ(image[99], 0);
    // Two levels share 256 cells: (101 - 100) * 256 / 2 = 128.
    EXPECT_EQ(image[101], 128);
    EXPECT_EQ(image[102], 255);
}

TEST(UseableWindowedGrayImage, SignChangedAfterTheWindow) {
    UseableWindowedGrayImage image(false, 12, false);
    runProtocol(image);
    // Unsigned, 0x800 is level 2048, and 2048 * 256 / 4096 = 128. Signed, it is the lowest value
    // and moves to the first cell at once, with no new protocol run.
    EXPECT_EQ(image[0x800], 128);
    ASSERT_TRUE(image.setSign(12, true));
    EXPECT_EQ(image[0x800], 0);
    EXPECT_FALSE(image.setSign(13, true));  // sign bit beyond the grey levels
    EXPECT_FALSE(image.setSign(0, true));
    // The refused calls have left sign and table as they were.
    EXPECT_EQ(image[0x800], 0);
}

// Bit counts the image cannot have, and values it does not hold.
TEST(UseableWindowedGrayImage, UnmappableValues) {
    // With 32 bits the shift for the number of levels would be undefined; the constructor returns
    // before reaching it.
    for (Uint16 bits : {Uint16(0), Uint16(17), Uint16(32)}) {
        UseableWindowedGrayImage image(false, bits, false);
        // Starting from 1 shows that the zeros are written by the call.
        unsigned wanted = 1, minimum = 1;
        EXPECT_FALSE(image.getColorCellsWanted(wanted, minimum)) << bits;
        EXPECT_EQ(wanted, 0u);
        std::vector<Uint32> cells = identity(256);
        // The cells are stored, but without grey levels no table can be built from them.
        image.setColorCellsAvailable(256, cells.data());
        Uint16 *r = nullptr, *g = nullptr, *b = nullptr;
        EXPECT_FALSE(image.getColorCellValues(256, r, g, b)) << bits;
        // Even the smallest window, 0..0, is refused, since there is no level to put in it.
        EXPECT_FALSE(image.setWindowRange(0, 0)) << bits;
        EXPECT_FALSE(image.setWindowLevelWidth(0, 0)) << bits;
        EXPECT_THROW(image[0], PixelMappingFailure) << bits;
    }
    UseableWindowedGrayImage twelve(false, 12, true);
    EXPECT_THROW(twelve[0], PixelMappingFailure);  // before the cells
    runProtocol(twelve);
    // 4095 is the last of the 4096 stored values. Higher bits are not masked off: 4096 and 0xFFFF
    // throw rather than wrap round to a valid entry.
    EXPECT_NO_THROW(twelve[4095]);
    EXPECT_THROW(twelve[4096], PixelMappingFailure);
    EXPECT_THROW(twelve[0xFFFF], PixelMappingFailure);
}

// ---- palette colour -------------------------------------------------------------------

TEST(UseablePalette, CommonLengthAndEntries) {
    // Six different values, so a mix-up of tables or of indices would show.
    UseablePalette same(lut({1, 2}), lut({3, 4}), lut({5, 6}));
    EXPECT_EQ(same.getLength(), 2u);
    Uint16 r = 0, g = 0, b = 0;
    ASSERT_TRUE(same.get16BitColorIndex(1, r, g, b));
    EXPECT_EQ(r, 2);
    EXPECT_EQ(g, 4);
    EXPECT_EQ(b, 6);
    EXPECT_FALSE(same.get16BitColorIndex(2, r, g, b));

    // The lengths are not cut to the shortest: one longer table makes the whole palette unusable,
    // even at index 0.
    UseablePalette differing(lut({1, 2}), lut({3, 4, 5}), lut({5, 6}));
    EXPECT_EQ(differing.getLength(), 0u);
    EXPECT_FALSE(differing.get16BitColorIndex(0, r, g, b));

    UseablePalette missing(lut({1, 2}), nullptr, lut({5, 6}));
    EXPECT_EQ(missing.getLength(), 0u);
}

TEST(UseableIndexedColorImage, BlackAndWhitePaletteHasTwoCells) {
    std::vector<Uint16> level(256);
    // Index 0 is black and index 1 the first white, so black is colour 0 and gets cell 7, white
    // colour 1 and cell 9.
    for (unsigned i = 0; i < 256; ++i) level[i] = (i % 3 == 1) ? 0xFFFF : 0;
    UseableIndexedColorImage image(lut(level), lut(level), lut(level));
    unsigned wanted = 0, minimum = 0;
    ASSERT_TRUE(image.getColorCellsWanted(wanted, minimum));
    EXPECT_EQ(wanted, 2u);
    EXPECT_EQ(minimum, 2u);
    const Uint32 cells[2] = {7, 9};
    // The parameter is not const, but the call only reads the table.
    ASSERT_TRUE(image.setColorCellsAvailable(2, const_cast<Uint32*>(cells)));
    Uint16 *r = nullptr, *g = nullptr, *b = nullptr;
    // Only two colours exist, so three values cannot be given.
    EXPECT_FALSE(image.getColorCellValues(3, r, g, b));
    ASSERT_TRUE(image.getColorCellValues(2, r, g, b));
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 0xFFFF);
    for (unsigned i = 0; i < 256; ++i) ASSERT_EQ(image[Uint16(i)], i % 3 == 1 ? 9 : 7) << i;
}

// Palette indices to cells, with the engine's identity cells: first
// appearance orders the colours; an index past the palette cannot be mapped.
TEST(UseableIndexedColorImage, IndexToCell) {
    // Indices 0 and 2 are the same colour, (10, 0, 5). Index 4 matches index 1 in red and blue and
    // differs only in green, which still makes it a fourth colour.
    UseableIndexedColorImage image(lut({10, 20, 10, 30, 20}), lut({0, 0, 0, 0, 1}), lut({5, 5, 5, 5, 5}));
    Uint16 *r = nullptr, *g = nullptr, *b = nullptr;
    ASSERT_EQ(runProtocol(image, r, g, b), 4u);
    const struct {
        Uint16 index, cell;
    } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 2}, {4, 3}};
    for (const auto& c : cases) EXPECT_EQ(image[c.index], c.cell) << c.index;
    // 5 is the first index past the palette; the others check that large values do not wrap.
    for (Uint16 past : {Uint16(5), Uint16(255), Uint16(65535)}) EXPECT_THROW(image[past], PixelMappingFailure) << past;
    // Values are in colour order, not palette order: colour 2 is (30, 0, 5) from index 3, and
    // colour 3 is (20, 1, 5) from index 4.
    EXPECT_EQ(r[2], 30);
    EXPECT_EQ(g[3], 1);
}

TEST(UseableIndexedColorImage, TooFewCellsAreRefused) {
    UseableIndexedColorImage image(lut({1, 2, 3}), lut({1, 2, 3}), lut({1, 2, 3}));
    const Uint32 cells[2] = {0, 1};
    // Three colours do not fit in two cells. The refusal comes before the index table is made, so
    // mapping throws.
    EXPECT_FALSE(image.setColorCellsAvailable(2, const_cast<Uint32*>(cells)));
    EXPECT_THROW(image[0], PixelMappingFailure);
}

TEST(UseableIndexedColorImage, UnusablePaletteMapsNothing) {
    // The green table is one entry longer, which gives the palette length 0.
    UseableIndexedColorImage image(lut({1, 2}), lut({3, 4, 5}), lut({5, 6}));
    unsigned wanted = 1, minimum = 1;
    EXPECT_FALSE(image.getColorCellsWanted(wanted, minimum));
    EXPECT_EQ(wanted, 0u);
    EXPECT_EQ(minimum, 0u);
    const Uint32 cells[4] = {0, 1, 2, 3};
    EXPECT_FALSE(image.setColorCellsAvailable(4, const_cast<Uint32*>(cells)));
    Uint16 *r = nullptr, *g = nullptr, *b = nullptr;
    // Even a request for no values fails, because no colours were found.
    EXPECT_FALSE(image.getColorCellValues(0, r, g, b));
    EXPECT_THROW(image[0], PixelMappingFailure);
    // Starting from -1 shows that the length 0 is written although the result is null.
    Int16 n = -1;
    EXPECT_EQ(image.getWindowsPalette(n), nullptr);
    EXPECT_EQ(n, 0);
}

TEST(UseableIndexedColorImage, WindowsPaletteOnlyFor256Entries) {
    std::vector<Uint16> r(256), g(256), b(256);
    for (unsigned i = 0; i < 256; ++i) {
        // The high byte 0x12 must not reach the palette entry; green runs downwards so that it
        // cannot be taken for red.
        r[i] = Uint16(0x1200 + i);
        g[i] = Uint16(255 - i);
        b[i] = 7;
    }
    UseableIndexedColorImage image(lut(r), lut(g), lut(b));
    Int16 n = 0;
    // No protocol run comes first: the entries are read straight from the palette and need no
    // cells.
    std::unique_ptr<unsigned char[]> pal(image.getWindowsPalette(n));
    ASSERT_TRUE(pal);
    EXPECT_EQ(n, 256);
    EXPECT_EQ(pal[4 * 3], 3);  // low byte of the 16-bit entry
    EXPECT_EQ(pal[4 * 3 + 1], 252);
    EXPECT_EQ(pal[4 * 3 + 2], 7);
    EXPECT_EQ(pal[4 * 3 + 3], 0);

    // Any other length gives null, but the count is still reported.
    UseableIndexedColorImage small(lut({1, 2, 3}), lut({1, 2, 3}), lut({1, 2, 3}));
    n = 0;
    EXPECT_EQ(small.getWindowsPalette(n), nullptr);
    EXPECT_EQ(n, 3);
}

// ---- true colour ----------------------------------------------------------------------

TEST(UseableTrueColorImage, ColourToGridCell) {
    UseableTrueColorImage image;
    Uint16 *r = nullptr, *g = nullptr, *b = nullptr;
    ASSERT_EQ(runProtocol(image, r, g, b), 256u);
    struct Case {
        Uint16 r, g, b, cell;
    };
    // The grid colour is 32 (r >> 5) + 4 (g >> 5) + (b >> 6), and the cell is one more, modulo
    // 256. (0, 0, 192) gives 3 and cell 4; (255, 0, 0) gives 224 and cell 225. Pairs such as blue
    // 63 and 64 or red 31 and 32 lie on either side of a step. (255, 255, 191) gives 254, the
    // highest cell, and white wraps to 0.
    const Case cases[] = {
        {255, 255, 255, 0}, {0, 0, 0, 1},       {0, 0, 192, 4},   {0, 0, 63, 1},    {0, 0, 64, 2},
        {31, 31, 0, 1},     {32, 0, 0, 33},     {0, 32, 0, 5},    {255, 0, 0, 225}, {0, 255, 0, 29},
        {254, 255, 255, 0}, {255, 255, 191, 255},
    };
    for (const Case& c : cases) {
        const Uint16 cell = image.mapPixel(c.r, c.g, c.b);
        EXPECT_EQ(cell, c.cell) << c.r << "," << c.g << "," << c.b;
    }
    // Cell values: entry 0 white, entry 1 black, entry 4 full blue.
    const struct {
        unsigned entry;
        Uint16 r, g, b;
    } values[] = {{0, 65534, 65534, 65535}, {1, 0, 0, 0}, {4, 0, 0, 65535}, {225, 65534, 0, 0}, {2, 0, 0, 21845}};
    // Full red and green are 7 * 9362 = 65534, one short of full blue at 3 * 21845 = 65535. Entry
    // 2 holds colour 1, the first blue step.
    for (const auto& v : values) {
        EXPECT_EQ(r[v.entry], v.r) << v.entry;
        EXPECT_EQ(g[v.entry], v.g) << v.entry;
        EXPECT_EQ(b[v.entry], v.b) << v.entry;
    }
}

TEST(UseableTrueColorImage, CellsAreTheLowByteOfTheEnginesTable) {
    UseableTrueColorImage image;
    unsigned wanted = 0, minimum = 0;
    ASSERT_TRUE(image.getColorCellsWanted(wanted, minimum));
    EXPECT_EQ(minimum, 256u);
    std::vector<Uint32> cells(256);
    // The low byte of 0x300 + 255 - i is 255 - i, so the cells run backwards.
    for (unsigned i = 0; i < 256; ++i) cells[i] = 0x300 + 255 - i;
    // One cell short of the grid is refused.
    EXPECT_FALSE(image.setColorCellsAvailable(255, cells.data()));
    ASSERT_TRUE(image.setColorCellsAvailable(256, cells.data()));
    // Black uses entry 1 and so cell 254; white uses entry 0 and cell 255.
    EXPECT_EQ(image.mapPixel(0, 0, 0), 254);
    EXPECT_EQ(image.mapPixel(255, 255, 255), 255);
}

TEST(UseableTrueColorImage, UnmappableColours) {
    UseableTrueColorImage image;
    EXPECT_THROW(image.mapPixel(0, 0, 0), PixelMappingFailure);  // before the cells
    runProtocol(image);
    // A component of 256 would shift to 8 and spill into the next field of the grid number, so
    // each one is checked on its own.
    EXPECT_THROW(image.mapPixel(256, 0, 0), PixelMappingFailure);
    EXPECT_THROW(image.mapPixel(0, 256, 0), PixelMappingFailure);
    EXPECT_THROW(image.mapPixel(0, 0, 0xFFFF), PixelMappingFailure);
    Uint16 *r = nullptr, *g = nullptr, *b = nullptr;
    // The grid has 256 values and no more.
    EXPECT_FALSE(image.getColorCellValues(257, r, g, b));
}
