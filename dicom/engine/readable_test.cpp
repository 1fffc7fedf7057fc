// Readable images over files that pydicom and DCMTK made: plain grey, palette
// and RGB frames and JPEG frames (DCMTK's baseline, fragments, several frames
// in one fragment), each compared with what pydicom or libjpeg decode, mapped
// through the cell formulas; refusals of frames that do not fit, broken JPEG
// data, progress and cancelling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/dictionary.h"
#include "dicom/attributes/dicomstream.h"
#include "dicom/attributes/errors.h"
#include "dicom/attributes/pixelattr.h"
#include "dicom/dataset/reader.h"
#include "dicom/engine/readable.h"
#include "tests/support/tools.h"

namespace {

// Run with the output directory as its one argument. Every save() call writes name.dcm and
// name.raw, the frames as pydicom decodes them, in little-endian 32-bit integers. Words are cut to
// the stored bits, so s12's -5 is stored as 0xFFB. The first frame of g12 spans exactly 100 to
// 900, with both ends set by hand, while the second reaches below 100 and above 900, so a window
// taken from the first frame has to clamp the second.
const char kMake[] = R"PY(
import sys
import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import apply_color_lut
from dicomfixtures import new_file
d = sys.argv[1]

def save(name, photometric, ba, bs, signed, frames, rows, cols, samples, arr, lut=None):
    ds = new_file(name, "1.2.840.10008.5.1.4.1.1.7", "1.2.3.4." + str(abs(hash(name)) % 100000))
    ds.PatientName = "Pixel^Test"
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = photometric
    ds.Rows = rows
    ds.Columns = cols
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.BitsAllocated = ba
    ds.BitsStored = bs
    ds.HighBit = bs - 1
    ds.PixelRepresentation = 1 if signed else 0
    if samples > 1:
        ds.PlanarConfiguration = 0
    if lut is not None:
        bits = lut[0]
        for colour, table in zip(("Red", "Green", "Blue"), lut[1:]):
            setattr(ds, colour + "PaletteColorLookupTableDescriptor", [len(table), 0, bits])
            setattr(ds, colour + "PaletteColorLookupTableData", np.array(table, dtype="<u2").tobytes())
    if ba == 8:
        raw = arr.astype(np.uint8).tobytes()
    else:
        raw = (arr.astype(np.int64) & ((1 << bs) - 1)).astype("<u2").tobytes()
    ds.PixelData = raw
    ds["PixelData"].VR = "OB" if ba == 8 else "OW"
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(d + "/" + name + ".dcm", write_like_original=False)
    back = pydicom.dcmread(d + "/" + name + ".dcm")
    out = back.pixel_array.astype("<i4")
    out.tofile(d + "/" + name + ".raw")
    if lut is not None and lut[0] == 16:
        apply_color_lut(back.pixel_array, back).astype("<i4").tofile(d + "/" + name + ".rgb")

y, x = np.mgrid[0:37, 0:24]
g8 = np.stack([(x * 7 + y * 3 + f * 50) % 256 for f in range(2)])
save("g8", "MONOCHROME2", 8, 8, False, 2, 37, 24, 1, g8)
save("g8inv", "MONOCHROME1", 8, 8, False, 2, 37, 24, 1, g8)
g12 = np.stack([100 + (x * 31 + y * 13) % 801, 50 + (x * 41 + y * 7) % 1000])
g12[0, 0, 0] = 100
g12[0, 1, 0] = 900
save("g12", "MONOCHROME2", 16, 12, False, 2, 37, 24, 1, g12)
save("g12inv", "MONOCHROME1", 16, 12, False, 2, 37, 24, 1, g12)
s16 = np.stack([(x * 53 + y * 29) % 2001 - 1000])
save("s16", "MONOCHROME2", 16, 16, True, 1, 37, 24, 1, s16)
s12 = np.stack([(x + y) % 26 - 5])
save("s12", "MONOCHROME2", 16, 12, True, 1, 37, 24, 1, s12)
idx = (x * 11 + y * 5) % 256
red = [(i * 37 % 256) * 256 + i for i in range(256)]
green = [(255 - i) * 257 for i in range(256)]
blue = [(i * 91 % 256) * 256 for i in range(256)]
save("pal16", "PALETTE COLOR", 8, 8, False, 1, 37, 24, 1, np.stack([idx]), (16, red, green, blue))
save("pal8", "PALETTE COLOR", 8, 8, False, 1, 37, 24, 1, np.stack([idx]),
     (8, [i * 37 % 256 for i in range(256)], [255 - i for i in range(256)], [i * 91 % 256 for i in range(256)]))
yy, xx = np.mgrid[0:21, 0:37]
rgb = np.stack([np.stack([(xx * 6 + f * 40) % 256, (yy * 12) % 256, (xx * yy + f) % 256], axis=-1) for f in range(2)])
save("rgb", "RGB", 8, 8, False, 2, 21, 37, 3, rgb)
save("rgbodd", "RGB", 8, 8, False, 1, 21, 37, 3, rgb[:1])
Y, X = np.mgrid[0:64, 0:80]
save("g8big", "MONOCHROME2", 8, 8, False, 3, 64, 80, 1,
     np.stack([(X * 3 + Y * 2 + f * 30) % 256 for f in range(3)]))
Y, X = np.mgrid[0:48, 0:64]
save("rgbsmooth", "RGB", 8, 8, False, 2, 48, 64, 3,
     np.stack([np.stack([(X * 4 + f * 60) % 256, Y * 5, (X + Y) * 2], axis=-1) for f in range(2)]))
)PY";

// Takes the directory, a dataset name, its frame count and an optional extra word that asks for
// the variants. It writes the decoded frames as name.raw and the first compressed frame as
// name.f0.jpg. The variants join the frames into one fragment, cut the second frame in half, claim
// one frame more than there is, claim one row fewer, or change the second frame's FFC0 marker to
// FFC3.
const char kFrames[] = R"PY(
import sys
import pydicom
from pydicom.encaps import encapsulate
import dicomfixtures as fx
from dicomfixtures import even
d, name, frames = sys.argv[1], sys.argv[2], int(sys.argv[3])
ds = pydicom.dcmread(d + "/" + name + ".dcm")
fr = fx.frames(ds, frames)
fx.decoded(fr).tofile(d + "/" + name + ".raw")
open(d + "/" + name + ".f0.jpg", "wb").write(fr[0])
print(ds.PhotometricInterpretation, len(fr))

def variant(suffix, pieces, nframes=None, rows=None):
    v = pydicom.dcmread(d + "/" + name + ".dcm")
    v.PixelData = encapsulate(pieces)
    if nframes is not None:
        v.NumberOfFrames = nframes
    if rows is not None:
        v.Rows = rows
    v.save_as(d + "/" + name + suffix + ".dcm")

if len(sys.argv) > 4:
    variant("_one", [even(b"".join(fr))])
    variant("_trunc", [fr[0], even(fr[1][: len(fr[1]) // 2])])
    variant("_missing", fr, nframes=frames + 1)
    variant("_rows", fr, rows=ds.Rows - 1)
    # A lossless start-of-frame, which the library cannot decode: a fatal error.
    variant("_sof", [fr[0], fr[1].replace(b"\xff\xc0", b"\xff\xc3", 1)])
)PY";

// The first call makes the directory and later calls return the same path, so the fixtures and the
// tests that read them agree on where the files are.
std::string tempDir() {
    static std::string dir;
    if (dir.empty()) {
        // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters
        // in place.
        char tmpl[] = "/tmp/readable_test_XXXXXX";
        const char* made = mkdtemp(tmpl);
        dir = made ? made : "/tmp";
    }
    return dir;
}

// A file that cannot be opened gives an empty string, not an error, so callers check the size of
// what they got before they index into it.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The bytes are copied as they lie, which matches the "<i4" files of the scripts on a
// little-endian machine. Bytes after the last whole group of four are dropped.
std::vector<Int32> readInts(const std::string& path) {
    const std::string data = readFile(path);
    std::vector<Int32> v(data.size() / 4);
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (!v.empty()) std::memcpy(v.data(), data.data(), v.size() * 4);
    return v;
}

// The fixtures, made once for the whole program.
class Fixtures {
public:
    // Becomes true at the very end of the constructor, after the last command has succeeded. Any
    // earlier return leaves it false with the reason in why, which the tests print when they skip.
    bool made = false;
    std::string why;
    Fixtures() {
        // Checked before anything is written, so a machine without these tools skips the
        // file-based tests instead of failing them. The ReadableMemory tests do not ask for the
        // fixtures and run anyway.
        if (!qxtest::haveTool("dcmcjpeg") || !qxtest::haveTool("dcmconv") || !qxtest::haveTool(QX_PYTHON)) {
            why = "needs dcmcjpeg, dcmconv and Python";
            return;
        }
        const std::string d = tempDir();
        {
            // Each stream is a temporary that is destroyed at the end of its statement, so the
            // script is flushed and closed before Python opens it.
            std::ofstream(d + "/make.py") << kMake;
            std::ofstream(d + "/frames.py") << kFrames;
        }
        int status = 0;
        // Standard error is joined to standard output so that a Python traceback ends up in the
        // skip reason.
        std::string out = qxtest::runCommand(qxtest::fixturePython() + " " + d + "/make.py " + d + " 2>&1", status);
        if (status != 0) {
            why = "pydicom: " + out;
            return;
        }
        // These read what make.py wrote, so they come after it. The +ti and +tb options rewrite a
        // dataset as implicit little endian and explicit big endian, which changes the stored
        // bytes but not the values, so the results can be compared with the raw file of the
        // source. The +eb option compresses with baseline JPEG, and +fs 1 limits fragments to 1
        // kbyte so that a frame can spread over several.
        const char* const commands[] = {
            "dcmconv +ti g12.dcm g12_ti.dcm", "dcmconv +tb g12.dcm g12_tb.dcm", "dcmconv +tb rgb.dcm rgb_tb.dcm",
            "dcmconv +ti g8.dcm g8_ti.dcm",   "dcmcjpeg +eb g8.dcm j8.dcm",      "dcmcjpeg +eb g8inv.dcm j8inv.dcm",
            "dcmcjpeg +eb +fs 1 g8big.dcm j8frag.dcm", "dcmcjpeg +eb rgbsmooth.dcm jrgb.dcm",
        };
        for (const char* c : commands) {
            // The commands name their files without a path, hence the change of directory in the
            // same shell line.
            out = qxtest::runCommand("cd " + d + " && " + c + " 2>&1", status);
            if (status != 0) {
                why = std::string(c) + ": " + out;
                return;
            }
        }
        // Arguments for frames.py: dataset, frame count and, for j8 alone, a further word that
        // turns the variants on. The compressed datasets must exist by now. The raw files made
        // here hold decoded JPEG values, which may differ from the values before the lossy
        // compression.
        const char* const frames[] = {"j8 2 variants", "j8inv 2", "j8frag 3", "jrgb 2"};
        for (const char* f : frames) {
            out = qxtest::runCommand(qxtest::fixturePython() + " " + d + "/frames.py " + d + " " + f + " 2>&1",
                                     status);
            if (status != 0) {
                why = std::string(f) + ": " + out;
                return;
            }
        }
        made = true;
    }
};

// The local static is built on the first call, so the external tools run when the first test asks
// for fixtures, and later tests reuse the result whether it was a success or a failure.
Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

// A dataset read from a file; the pixel data stay in its stream.
struct Dataset {
    // The order of the members matters. The stream reads from buf, the pixel attribute in list
    // still depends on the stream, and supply refers to that attribute. Members are destroyed in
    // reverse order, so each goes before the one it depends on.
    std::string data;
    std::unique_ptr<std::stringbuf> buf;
    std::unique_ptr<DicomInputStream> in;
    ElementDictionary dict;
    ReadableAttributeList list;
    std::unique_ptr<SupplySourceFromAttribute> supply;

    explicit Dataset(const std::string& name) : data(readFile(tempDir() + "/" + name + ".dcm")) {
        buf.reset(new std::stringbuf(data));
        in.reset(new DicomInputStream(buf.get()));
        list.read(*in, dict, nullptr, false, 0xFFFFFFFF);
        Attribute* pixels = list[Tag(0x7FE0, 0x0010)];
        // Without a pixel attribute of the OB or OW kind supply stays null, which is why tests
        // assert it before they build an image.
        if (pixels && pixels->isOtherData()) supply.reset(new SupplySourceFromAttribute(pixels));
    }
    Uint16 us(Uint16 g, Uint16 e) const { return Uint16(AttributeValue(list[Tag(g, e)], 0)); }
    Uint16 rows() const { return us(0x0028, 0x0010); }
    Uint16 columns() const { return us(0x0028, 0x0011); }
    // Number of Frames is written by the script for multi-frame images alone, so a value of 0 here
    // stands for a single frame.
    Uint16 frames() const { return us(0x0028, 0x0008) ? us(0x0028, 0x0008) : 1; }
    Uint16 ba() const { return us(0x0028, 0x0100); }
    Uint16 bs() const { return us(0x0028, 0x0101); }
    Uint16 hb() const { return us(0x0028, 0x0102); }
    Uint16 pr() const { return us(0x0028, 0x0103); }
    std::string photometric() const {
        Attribute* a = list[Tag(0x0028, 0x0004)];
        // getValue hands over an array that the caller must release with delete[], so the text is
        // copied into a string first. An absent or empty attribute gives "".
        char* s = nullptr;
        if (!a || !a->getValue(0, s) || !s) return "";
        std::string r = s;
        delete[] s;
        return r;
    }
};

// Bytes kept behind the picture in the destination buffer and filled with a known pattern, so that
// a write past the last row shows up.
const size_t kGuard = 64;

// The outcome of the colour-cell protocol and one transfer.
struct Transfer {
    // True when the image asked for cells, accepted the ones offered and returned their colours.
    // It stays false for an image that wants none, and the transfer is still tried.
    bool cells = false;
    bool ok = false;
    bool guardIntact = true;
    unsigned ncells = 0;
    std::vector<Uint16> red, green, blue;
    std::vector<unsigned char> pixels;  // rows x frames rows of bytesrow bytes
    Uint32 bytesrow = 0;
};

// Runs the calls in the order a viewer would: progress callback and JPEG setting first, then the
// cells wanted, offered and read back, and last the pixels. A jpeg of 0 means plain data.
// bitsPerPixel sets the row length alone, while twentyFour chooses the method that writes the
// pixels.
Transfer transfer(ReadableImage& image, Uint16 columns, Uint16 rows, Uint16 frames, unsigned bitsPerPixel,
                  bool twentyFour, Int16 jpeg = 0, ReadableProgress pf = nullptr, Int32 v = 0) {
    Transfer t;
    image.setCallBack(pf, v);
    image.setJPEG(jpeg, Int16(frames));
    unsigned nwanted = 0, nminimum = 0;
    if (image.getColorCellsWanted(nwanted, nminimum)) {
        std::vector<Uint32> table(nwanted);
        // Cell i is given pixel value i, so a byte in the destination can be read directly as a
        // cell number.
        for (unsigned i = 0; i < nwanted; ++i) table[i] = i;
        Uint16 *r = nullptr, *g = nullptr, *b = nullptr;
        t.cells = image.setColorCellsAvailable(nwanted, table.data()) && image.getColorCellValues(nwanted, r, g, b);
        if (t.cells) {
            t.ncells = nwanted;
            t.red.assign(r, r + nwanted);
            t.green.assign(g, g + nwanted);
            t.blue.assign(b, b + nwanted);
        }
    }
    // Rows are padded to a multiple of four bytes. For 37 columns of 24 bits, (888 + 31) / 32 is
    // 28, giving 112 bytes for 111 bytes of samples. With 16 bits per pixel the rows are longer
    // than needed, since the indexed transfer still puts one byte per pixel at the start of the
    // row.
    t.bytesrow = Uint32((uint64_t(bitsPerPixel) * columns + 31) / 32 * 4);
    const size_t size = size_t(t.bytesrow) * rows * frames;
    t.pixels.assign(size + kGuard, 0xA5);
    // The picture starts as zeros and the guard keeps 0xA5. Tests rely on the zeros to tell that a
    // refused or cancelled transfer left pixels unwritten.
    std::fill(t.pixels.begin(), t.pixels.begin() + long(size), 0);
    char* dest = reinterpret_cast<char*>(t.pixels.data());
    // The frames lie one below the other as a single tall picture. The last column and row passed
    // on are inclusive, hence the minus one on both.
    const Uint32 allrows = Uint32(rows) * frames;
    t.ok = twentyFour ? image.put24BitPixels(dest, t.bytesrow, 0, 0, columns - 1u, allrows - 1)
                      : image.put8BitIndexedPixels(dest, t.bytesrow, 0, 0, columns - 1u, allrows - 1);
    for (size_t i = size; i < size + kGuard; ++i) t.guardIntact = t.guardIntact && t.pixels[i] == 0xA5;
    // The guard is cut off after its check, so two results can be compared as whole vectors.
    t.pixels.resize(size);
    return t;
}

// The cell that the window formula gives a grey level.
unsigned windowCell(Uint32 level, Uint32 bottom, Uint32 top, unsigned ncells) {
    // Levels outside the window take the end cells. Inside, the width counts both ends: with a
    // window of 100 to 900 and 256 cells, level 500 gives 400 * 256 / 801 = 127 and level 900
    // gives 800 * 256 / 801 = 255. Without the + 1 the top level would give 256, one past the last
    // cell.
    if (level < bottom) return 0;
    if (level > top) return ncells - 1;
    return unsigned(uint64_t(level - bottom) * ncells / (top - bottom + 1));
}

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test
// body, before any fixture file is read.
#define REQUIRE_FIXTURES()                                              \
    do {                                                                \
        if (!fixtures().made) GTEST_SKIP() << fixtures().why;           \
    } while (0)

// ---- grey ---------------------------------------------------------------------------------

struct GreyCase {
    const char* file;   // dataset
    const char* oracle; // raw values (pydicom or libjpeg)
    bool jpeg;
};

// The expected cell of each pixel is computed here from the decoded values and compared with the
// byte the image wrote. Several datasets share one raw file: the g12 conversions hold the same
// values in other byte orders, and j8_one holds the frames of j8 in one fragment.
TEST(ReadableGrey, CellsFollowTheWindowOverWhatPydicomDecodes) {
    REQUIRE_FIXTURES();
    const GreyCase cases[] = {
        {"g8", "g8", false},         {"g8_ti", "g8", false},     {"g8inv", "g8inv", false},
        {"g12", "g12", false},       {"g12_ti", "g12", false},   {"g12_tb", "g12", false},
        {"g12inv", "g12inv", false}, {"s16", "s16", false},      {"s12", "s12", false},
        {"j8", "j8", true},          {"j8inv", "j8inv", true},   {"j8frag", "j8frag", true},
        {"j8_one", "j8", true},
    };
    for (const GreyCase& c : cases) {
        SCOPED_TRACE(c.file);
        Dataset ds(c.file);
        ASSERT_TRUE(ds.supply) << ds.list.errors();
        const bool inverted = ds.photometric() == "MONOCHROME1";
        const Uint16 cols = ds.columns(), rows = ds.rows(), frames = ds.frames();
        const bool wide = ds.ba() > 8;
        std::unique_ptr<ReadableImage> image;
        if (wide)
            image.reset(new ReadableWindowed16BitGrayImage(ds.supply.get(), cols, rows, frames, ds.ba(), ds.bs(),
                                                           ds.hb(), ds.pr(), inverted));
        else
            image.reset(new ReadableWindowed8BitGrayImage(ds.supply.get(), cols, rows, frames, ds.ba(), ds.bs(),
                                                          ds.hb(), ds.pr(), inverted));
        // For JPEG the bits allocated are passed as the depth of a decoded pixel, 8 for these
        // datasets; 0 says that the data are not compressed.
        Transfer t = transfer(*image, cols, rows, frames, wide ? 16 : 8, false, c.jpeg ? Int16(ds.ba()) : 0);
        ASSERT_TRUE(t.cells);
        ASSERT_TRUE(t.ok);
        EXPECT_TRUE(t.guardIntact);
        ASSERT_EQ(t.ncells, 256u);
        // The cells form a ramp from black to white, also for MONOCHROME1, so inversion has to
        // show in the cell numbers and not in the colours. The factor 257 spreads 8 bits over 16:
        // cell 1 is 0x0101 and cell 255 is 0xFFFF.
        for (unsigned i = 0; i < 256; ++i) ASSERT_EQ(t.red[i], Uint16(i * 257));

        const std::vector<Int32> values = readInts(tempDir() + "/" + c.oracle + ".raw");
        ASSERT_EQ(values.size(), size_t(cols) * rows * frames);
        const Uint32 bits = ds.bs();
        // Flipping the top stored bit puts signed values in rising order as unsigned levels. In 12
        // bits, -5 is 0xFFB and becomes 0x7FB (2043), 0 becomes 2048 and 20 becomes 2068.
        const Uint32 mask = (1u << bits) - 1, signxor = ds.pr() ? 1u << (bits - 1) : 0;
        // Grey levels (before inversion) of the stored values; the window of
        // wide images is the first frame's range, else the whole range.
        std::vector<Uint32> level(values.size());
        for (size_t i = 0; i < values.size(); ++i) level[i] = (Uint32(values[i]) & mask) ^ signxor;
        Uint32 lo = 0, hi = mask;
        if (wide && !c.jpeg) {
            // The minimum and maximum come from the first frame even when there are more. For g12
            // that is 100 to 900, and values of the second frame beyond these must land in cell 0
            // or 255.
            const size_t frame = size_t(cols) * rows;
            lo = *std::min_element(level.begin(), level.begin() + long(frame));
            hi = *std::max_element(level.begin(), level.begin() + long(frame));
        }
        unsigned distinct = 0;
        std::vector<bool> seen(256);
        for (Uint32 f = 0; f < frames; ++f)
            for (Uint32 y = 0; y < rows; ++y)
                for (Uint32 x = 0; x < cols; ++x) {
                    const size_t i = (size_t(f) * rows + y) * cols + x;
                    // Inversion mirrors the level and the window together. With 12 bits and a
                    // window of 100 to 900, level 100 becomes 3995 in a window of 3195 to 3995, so
                    // it gets cell 255, and level 900 becomes 3195 and gets cell 0.
                    const Uint32 g = inverted ? mask - level[i] : level[i];
                    const unsigned want =
                        inverted ? windowCell(g, mask - hi, mask - lo, 256) : windowCell(g, lo, hi, 256);
                    const unsigned got = t.pixels[(size_t(f) * rows + y) * t.bytesrow + x];
                    if (!seen[got]) ++distinct, seen[got] = true;
                    ASSERT_EQ(got, want) << "frame " << f << " at " << x << "," << y << " value " << values[i];
                }
        // The bound has to stay below 26, since s12 holds just the values -5 to 20.
        EXPECT_GT(distinct, 20u);  // never a uniform picture
    }
}

TEST(ReadableGrey, SignedSixteenBitsStoredDeclaredUnsignedIsCorrected) {
    REQUIRE_FIXTURES();
    // s16 holds -1000..1000; read as if Pixel Representation said unsigned.
    Dataset ds("s16");
    ASSERT_TRUE(ds.supply);
    // The 0 before the last argument declares the data unsigned, against what the file says. The
    // statistics pass has to notice the negative values and change the image to signed, which
    // getSigned then reports.
    ReadableWindowed16BitGrayImage image(ds.supply.get(), ds.columns(), ds.rows(), 1, 16, 16, 15, 0, false);
    Uint16 lo = 0, hi = 0;
    ASSERT_TRUE(image.getImageStatistics(1, lo, hi));
    EXPECT_TRUE(image.getSigned());
    const std::vector<Int32> values = readInts(tempDir() + "/s16.raw");
    ASSERT_FALSE(values.empty());
    // Levels are the values with the sign bit flipped, so -1000, or 0xFC18, is expected as 0x7C18,
    // which is 31768.
    EXPECT_EQ(lo, Uint16(*std::min_element(values.begin(), values.end()) ^ 0x8000));
    EXPECT_EQ(hi, Uint16(*std::max_element(values.begin(), values.end()) ^ 0x8000));
    // Confirms that the fixture does hold clearly negative values, without which the correction
    // would not be exercised.
    EXPECT_LT(*std::min_element(values.begin(), values.end()), -990);
}

// ---- palette ------------------------------------------------------------------------------

TEST(ReadablePalette, CellColoursAreTheLookupTablesAsPydicomAppliesThem) {
    REQUIRE_FIXTURES();
    for (const char* name : {"pal16", "pal8"}) {
        SCOPED_TRACE(name);
        Dataset ds(name);
        ASSERT_TRUE(ds.supply);
        std::ostringstream logtext;
        TextOutputStream log(logtext);
        DicomLUT *r = nullptr, *g = nullptr, *b = nullptr;
        ASSERT_TRUE(extractLookUpTables(log, ds.list, r, g, b)) << logtext.str();
        Readable8BitIndexedColorImage image(ds.supply.get(), ds.columns(), ds.rows(), 1, 8, 8, 7, r, g, b);
        Transfer t = transfer(image, ds.columns(), ds.rows(), 1, 8, false);
        ASSERT_TRUE(t.cells);
        ASSERT_TRUE(t.ok);
        const std::vector<Int32> idx = readInts(tempDir() + "/" + name + ".raw");
        const bool sixteen = std::string(name) == "pal16";
        // The script writes applied colours for 16-bit tables alone. For pal8 the expected colours
        // are worked out below with the formulas that filled its tables.
        const std::vector<Int32> rgb = sixteen ? readInts(tempDir() + "/pal16.rgb") : std::vector<Int32>();
        for (Uint32 y = 0; y < ds.rows(); ++y)
            for (Uint32 x = 0; x < ds.columns(); ++x) {
                const size_t i = size_t(y) * ds.columns() + x;
                const unsigned cell = t.pixels[size_t(y) * t.bytesrow + x];
                ASSERT_LT(cell, t.ncells);
                const unsigned v = unsigned(idx[i]);
                // The 8-bit level of every cell value is its high byte.
                const unsigned wantR = sixteen ? unsigned(rgb[3 * i]) >> 8 : v * 37 % 256;
                const unsigned wantG = sixteen ? unsigned(rgb[3 * i + 1]) >> 8 : 255 - v;
                const unsigned wantB = sixteen ? unsigned(rgb[3 * i + 2]) >> 8 : v * 91 % 256;
                ASSERT_EQ(t.red[cell] >> 8, wantR) << x << "," << y;
                ASSERT_EQ(t.green[cell] >> 8, wantG) << x << "," << y;
                ASSERT_EQ(t.blue[cell] >> 8, wantB) << x << "," << y;
            }
    }
}

// ---- true colour --------------------------------------------------------------------------

struct ColourCase {
    const char* file;
    const char* oracle;
    bool jpeg;
    int tolerance;  // 0: exact
};

TEST(ReadableRGB, TwentyFourBitRowsAreWhatPydicomOrLibjpegDecode) {
    REQUIRE_FIXTURES();
    const ColourCase cases[] = {
        {"rgb", "rgb", false, 0}, {"rgbodd", "rgbodd", false, 0}, {"rgb_tb", "rgb", false, 0},
        {"jrgb", "jrgb", true, 0},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.file);
        Dataset ds(c.file);
        ASSERT_TRUE(ds.supply);
        if (c.jpeg) {
            // rfind with position 0 tests for a prefix, so YBR_FULL_422 passes as well. It makes
            // sure that the frames really are stored as luminance and chrominance, so the RGB
            // comparison below covers the conversion back.
            EXPECT_EQ(ds.photometric().rfind("YBR_FULL", 0), 0u) << ds.photometric();
        }
        const Uint16 cols = ds.columns(), rows = ds.rows(), frames = ds.frames();
        ReadableInterleaved24BitRGBImage image(ds.supply.get(), cols, rows, frames, 8, 8, 7);
        Transfer t = transfer(image, cols, rows, frames, 24, true, c.jpeg ? 24 : 0);
        ASSERT_TRUE(t.ok);
        EXPECT_TRUE(t.guardIntact);
        const std::vector<Int32> values = readInts(tempDir() + "/" + c.oracle + ".raw");
        ASSERT_EQ(values.size(), size_t(cols) * rows * frames * 3);
        for (Uint32 row = 0; row < Uint32(rows) * frames; ++row) {
            const unsigned char* p = &t.pixels[size_t(row) * t.bytesrow];
            for (Uint32 x = 0; x < cols; ++x)
                for (int s = 0; s < 3; ++s)
                    ASSERT_NEAR(p[3 * x + 2 - s], values[(size_t(row) * cols + x) * 3 + s], c.tolerance)
                        << "row " << row << " column " << x << " sample " << s;
            // With 37 columns, 111 of 112 bytes carry samples, and the one left over must still be
            // the zero it started as.
            for (Uint32 i = Uint32(cols) * 3; i < t.bytesrow; ++i) ASSERT_EQ(p[i], 0);
        }
    }
}

TEST(ReadableRGB, GridCellsForEightBitTransfer) {
    REQUIRE_FIXTURES();
    Dataset ds("rgbodd");
    ASSERT_TRUE(ds.supply);
    ReadableInterleaved24BitRGBImage image(ds.supply.get(), ds.columns(), ds.rows(), 1, 8, 8, 7);
    Transfer t = transfer(image, ds.columns(), ds.rows(), 1, 8, false);
    ASSERT_TRUE(t.ok);
    const std::vector<Int32> values = readInts(tempDir() + "/rgbodd.raw");
    for (Uint32 y = 0; y < ds.rows(); ++y)
        for (Uint32 x = 0; x < ds.columns(); ++x) {
            const Int32* v = &values[(size_t(y) * ds.columns() + x) * 3];
            // A grid of 8 reds, 8 greens and 4 blues fills 256 cells. The colour 200, 100, 50
            // gives 32 * 6 + 4 * 3 + 0 = 204. The transfer numbers the cells one higher and wraps
            // round, so this pixel is expected in cell 205, and white, with s = 255, in cell 0.
            const unsigned s = 32 * (unsigned(v[0]) >> 5) + 4 * (unsigned(v[1]) >> 5) + (unsigned(v[2]) >> 6);
            ASSERT_EQ(t.pixels[size_t(y) * t.bytesrow + x], (s + 1) % 256);
        }
}

// ---- JPEG failures ------------------------------------------------------------------------

TEST(ReadableJPEG, FramesThatCannotBeDecodedFailTheTransfer) {
    REQUIRE_FIXTURES();
    struct Case {
        const char* file;
        bool ok;
    };
    const Case cases[] = {
        {"j8", true}, {"j8_trunc", false}, {"j8_missing", false}, {"j8_rows", false}, {"j8_sof", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Dataset ds(c.file);
        ASSERT_TRUE(ds.supply);
        // The shape comes from the damaged dataset itself, so j8_rows asks for 36 rows while its
        // frames have 37.
        ReadableWindowed8BitGrayImage image(ds.supply.get(), ds.columns(), ds.rows(), ds.frames(), 8, 8, 7, 0, false);
        Transfer t = transfer(image, ds.columns(), ds.rows(), ds.frames(), 8, false, 8);
        EXPECT_EQ(t.ok, c.ok);
        EXPECT_TRUE(t.guardIntact);
    }
}

TEST(ReadableJPEG, AFrameOfAnotherKindIsRefusedUnwritten) {
    REQUIRE_FIXTURES();
    // Grey frames read as colour, colour frames read as grey, and a dataset
    // that claims more columns than the frames have.
    {
        Dataset ds("j8");
        ReadableInterleaved24BitRGBImage image(ds.supply.get(), ds.columns(), ds.rows(), ds.frames(), 8, 8, 7);
        Transfer t = transfer(image, ds.columns(), ds.rows(), ds.frames(), 24, true, 24);
        EXPECT_FALSE(t.ok);
        EXPECT_TRUE(t.guardIntact);
    }
    {
        Dataset ds("jrgb");
        ReadableWindowed8BitGrayImage image(ds.supply.get(), ds.columns(), ds.rows(), ds.frames(), 8, 8, 7, 0, false);
        Transfer t = transfer(image, ds.columns(), ds.rows(), ds.frames(), 8, false, 8);
        EXPECT_FALSE(t.ok);
        EXPECT_TRUE(t.guardIntact);
        // Beyond reporting failure, the grey image must refuse the colour frame before it writes
        // its first row.
        EXPECT_TRUE(std::all_of(t.pixels.begin(), t.pixels.end(), [](unsigned char b) { return b == 0; }));
    }
    {
        // 8-bit frames where the dataset says 12 bits are stored.
        Dataset ds("j8");
        // 12 bits stored are claimed here, while the frames carry 8-bit samples, so the two
        // precisions disagree and the transfer must fail.
        ReadableWindowed16BitGrayImage image(ds.supply.get(), ds.columns(), ds.rows(), ds.frames(), 16, 12, 11, 0,
                                             false);
        Transfer t = transfer(image, ds.columns(), ds.rows(), ds.frames(), 16, false, 16);
        EXPECT_FALSE(t.ok);
        EXPECT_TRUE(t.guardIntact);
    }
    {
        // 8 bits stored in 16 allocated: the frames' own precision, so read,
        // over the whole grey range.
        Dataset ds("j8");
        ReadableWindowed16BitGrayImage image(ds.supply.get(), ds.columns(), ds.rows(), ds.frames(), 16, 8, 7, 0,
                                             false);
        Transfer t = transfer(image, ds.columns(), ds.rows(), ds.frames(), 16, false, 16);
        ASSERT_TRUE(t.ok);
        const std::vector<Int32> values = readInts(tempDir() + "/j8.raw");
        for (Uint32 row = 0; row < Uint32(ds.rows()) * ds.frames(); ++row)
            for (Uint32 x = 0; x < ds.columns(); ++x)
                ASSERT_EQ(t.pixels[size_t(row) * t.bytesrow + x], values[size_t(row) * ds.columns() + x]);
    }
    {
        Dataset ds("j8");
        // Eight more columns than the 24 in the frames, with the destination sized for the larger
        // figure.
        const Uint16 cols = Uint16(ds.columns() + 8);
        ReadableWindowed8BitGrayImage image(ds.supply.get(), cols, ds.rows(), ds.frames(), 8, 8, 7, 0, false);
        Transfer t = transfer(image, cols, ds.rows(), ds.frames(), 8, false, 8);
        EXPECT_FALSE(t.ok);
    }
}

// Calls ReadJPEG_Frame directly on one compressed frame held in memory, without going through the
// supply of the dataset. The result is the number of bytes used, here the whole block, and 0 when
// there is no frame to decode.
TEST(ReadableJPEG, OneFrameFromABlock) {
    REQUIRE_FIXTURES();
    const std::string jpg = readFile(tempDir() + "/j8.f0.jpg");
    ASSERT_GT(jpg.size(), 4u);
    Dataset ds("j8");
    const Uint16 cols = ds.columns(), rows = ds.rows();
    ReadableWindowed8BitGrayImage image(ds.supply.get(), cols, rows, 1, 8, 8, 7, 0, false);
    std::vector<unsigned char> block(jpg.begin(), jpg.end());
    const Uint32 stride = (cols + 3u) / 4 * 4;
    // Filled with 0xEE, so a byte the decoder skipped cannot pass for a decoded value by being
    // zero.
    std::vector<unsigned char> out(size_t(stride) * rows, 0xEE);
    EXPECT_EQ(image.ReadJPEG_Frame(0, 8, block.data(), Uint32(block.size()), out.data()), Uint32(block.size()));
    const std::vector<Int32> values = readInts(tempDir() + "/j8.raw");
    for (Uint32 y = 0; y < rows; ++y) {
        for (Uint32 x = 0; x < cols; ++x) ASSERT_EQ(out[y * stride + x], values[y * cols + x]) << x << "," << y;
        for (Uint32 x = cols; x < stride; ++x) ASSERT_EQ(out[y * stride + x], 0);
    }
    // No header: nothing decoded, nothing written.
    std::vector<unsigned char> junk(64, 0x11);
    std::vector<unsigned char> untouched(out.size(), 0xEE);
    EXPECT_EQ(image.ReadJPEG_Frame(0, 8, junk.data(), Uint32(junk.size()), untouched.data()), 0u);
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](unsigned char b) { return b == 0xEE; }));
}

struct Progress {
    std::vector<Int16> calls;
    // Counted from 0. The default of -1 matches no call, so the transfer runs to its end.
    int cancelAt = -1;  // answer 0 to this call
};
// The callback is a plain function that receives a percentage and one integer, so the record it
// fills is reached through this pointer. Tests aim it at a local object just before the transfer
// and set it back to null straight after.
Progress* progress = nullptr;
Int16 record(Int16 percent, Int32 v) {
    // 77 is the value the tests hand to transfer, and it must come back unchanged with every
    // report.
    EXPECT_EQ(v, 77);
    progress->calls.push_back(percent);
    // The call has been stored already, so its index is the size less one. Returning 0 asks the
    // image to cancel and 1 lets it go on.
    return Int16(int(progress->calls.size()) - 1 == progress->cancelAt ? 0 : 1);
}

TEST(ReadableJPEG, CancelFinishesTheFrameAndLeavesTheNextAsItWas) {
    REQUIRE_FIXTURES();
    Dataset ds("j8frag");
    ASSERT_TRUE(ds.supply);
    const Uint16 cols = ds.columns(), rows = ds.rows(), frames = ds.frames();
    Progress p;
    // The very first report, after 10 rows, is answered with a cancel. The first frame is still
    // expected complete, and its later reports still arrive.
    p.cancelAt = 0;
    progress = &p;
    ReadableWindowed8BitGrayImage image(ds.supply.get(), cols, rows, frames, 8, 8, 7, 0, false);
    Transfer t = transfer(image, cols, rows, frames, 8, false, 8, record, 77);
    progress = nullptr;
    EXPECT_TRUE(t.ok);  // a cancel is no failure
    EXPECT_TRUE(image.wasCancelled());
    const std::vector<Int32> values = readInts(tempDir() + "/j8frag.raw");
    for (Uint32 y = 0; y < rows; ++y)
        for (Uint32 x = 0; x < cols; ++x) ASSERT_EQ(t.pixels[size_t(y) * t.bytesrow + x], values[y * cols + x]);
    for (size_t i = size_t(rows) * t.bytesrow; i < t.pixels.size(); ++i) ASSERT_EQ(t.pixels[i], 0);
    // Reports every 10 rows (64 x 3 / 20 = 9, plus one) up to the end of the
    // first frame, and no 100: the other frames were not decoded.
    const std::vector<Int16> want = {10 * 100 / 192, 20 * 100 / 192, 30 * 100 / 192,
                                     40 * 100 / 192, 50 * 100 / 192, 60 * 100 / 192};
    EXPECT_EQ(p.calls, want);
}

// ---- frames held in memory ----------------------------------------------------------------

// A supply of 16-bit samples held in memory, in pieces of at most `piece`.
class MemorySupply : public SupplySource {
    class Src : public SourceBase<Uint16> {
    public:
        const std::vector<Uint16>* v = nullptr;
        size_t pos = 0, piece = 0, count = 0;
        // Moves past the piece handed out last and then measures the next, so getBuffer and
        // getBufferCount describe the piece of the latest read. Twenty values in pieces of 7 come
        // as 7, 7, 6 and then 0, which marks the end.
        unsigned int read() override {
            pos += count;
            count = std::min(piece, v->size() - pos);
            return unsigned(count);
        }
        const Uint16* getBuffer() override { return v->data() + pos; }
        unsigned int getBufferCount() override { return unsigned(count); }
        int good() override { return 1; }
    };
    // src keeps a pointer to this vector, so a copied or moved supply would still point into the
    // object it came from. The tests build each supply in place and pass it on by address.
    std::vector<Uint16> values;
    Src src;

public:
    MemorySupply(std::vector<Uint16> v, size_t piece) : values(std::move(v)) {
        src.v = &values;
        src.piece = piece;
    }
    SourceBase<Uint16>* getSource() override {
        // Goes back to the start, so one supply can be read several times, for instance once for
        // the statistics and again for the pixels, or by several images in turn.
        src.pos = src.count = 0;
        return &src;
    }
};

TEST(ReadableMemory, ProgressOfAPlainImageEveryTwentiethOfItsRows) {
    std::vector<Uint16> v(512 * 512);
    for (size_t i = 0; i < v.size(); ++i) v[i] = Uint16((i * 7) % 256);
    // Pieces of 1000 samples do not line up with rows of 512, so rows have to be put together
    // across pieces.
    MemorySupply supply(v, 1000);
    Progress p;
    progress = &p;
    ReadableWindowed8BitGrayImage image(&supply, 512, 512, 1, 8, 8, 7, 0, false);
    Transfer t = transfer(image, 512, 512, 1, 8, false, 0, record, 77);
    progress = nullptr;
    ASSERT_TRUE(t.ok);
    // A twentieth of 512 rows is 25, so reports come at rows 25, 50 and so on to 500, as 2500 /
    // 512 = 4, 5000 / 512 = 9, up to 97. A final 100 follows once the picture is complete, which
    // makes 21 reports.
    const std::vector<Int16> want = {4,  9,  14, 19, 24, 29, 34, 39, 43, 48, 53,
                                     58, 63, 68, 73, 78, 83, 87, 92, 97, 100};
    EXPECT_EQ(p.calls, want);
    // Eight-bit values over 256 cells keep their number, so the picture must equal the input.
    for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(t.pixels[i], v[i]);
}

TEST(ReadableMemory, RefusedShapesAndBitCounts) {
    struct Case {
        const char* what;
        Uint16 cols, rows, ba, bs, hb;
        bool sixteen;
        bool ok;
    };
    const Case cases[] = {
        {"8-bit fits", 5, 3, 8, 8, 7, false, true},
        {"seven bits stored", 5, 3, 8, 7, 6, false, false},
        {"high bit 6 of 8", 5, 3, 8, 8, 6, false, false},
        {"12 of 16 fits", 5, 3, 16, 12, 11, true, true},
        {"17 bits stored", 5, 3, 16, 17, 16, true, false},
        {"columns above 32767", 32768, 1, 8, 8, 7, false, false},
        {"rows above 32767", 1, 32768, 8, 8, 7, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The supply holds enough samples for the full shape, so a refusal comes from the shape or
        // the bit counts and not from data running out.
        MemorySupply supply(std::vector<Uint16>(size_t(c.cols) * c.rows, 3), 64);
        std::unique_ptr<ReadableImage> image;
        if (c.sixteen)
            image.reset(new ReadableWindowed16BitGrayImage(&supply, c.cols, c.rows, 1, c.ba, c.bs, c.hb, 0, false));
        else
            image.reset(new ReadableWindowed8BitGrayImage(&supply, c.cols, c.rows, 1, c.ba, c.bs, c.hb, 0, false));
        Transfer t = transfer(*image, c.cols, c.rows, 1, c.sixteen ? 16 : 8, false);
        EXPECT_EQ(t.ok, c.ok);
    }
    // A rectangle smaller than the image, and a source that ends early.
    MemorySupply supply(std::vector<Uint16>(20, 1), 7);
    ReadableWindowed8BitGrayImage image(&supply, 5, 4, 1, 8, 8, 7, 0, false);
    unsigned n = 0, m = 0;
    ASSERT_TRUE(image.getColorCellsWanted(n, m));
    std::vector<Uint32> cells(n);
    for (unsigned i = 0; i < n; ++i) cells[i] = i;
    Uint16 *r, *g, *b;
    ASSERT_TRUE(image.setColorCellsAvailable(n, cells.data()) && image.getColorCellValues(n, r, g, b));
    // Rows of 5 pixels are padded to 8 bytes. Four rows need 32 of these 40 bytes.
    std::vector<char> buf(8 * 5);
    // The last row is inclusive: 2 asks for three of the four rows and is refused, while 3 covers
    // the image and is accepted on a fresh read of the same supply.
    EXPECT_FALSE(image.put8BitIndexedPixels(buf.data(), 8, 0, 0, 4, 2));
    EXPECT_TRUE(image.put8BitIndexedPixels(buf.data(), 8, 0, 0, 4, 3));
    // One sample fewer than the 20 that 5 x 4 pixels need.
    MemorySupply shortSupply(std::vector<Uint16>(19, 1), 7);
    ReadableWindowed8BitGrayImage shortImage(&shortSupply, 5, 4, 1, 8, 8, 7, 0, false);
    Transfer t = transfer(shortImage, 5, 4, 1, 8, false);
    EXPECT_FALSE(t.ok);
}

TEST(ReadableMemory, ColourGroupsCarryAcrossPiecesAndComponentsAbove255Fail) {
    // 1 x 7 pixels in pieces of 4 samples: groups straddle the pieces.
    std::vector<Uint16> v;
    for (int i = 0; i < 7; ++i) v.insert(v.end(), {Uint16(i * 30), Uint16(200 - i), Uint16(i)});
    MemorySupply supply(v, 4);
    ReadableInterleaved24BitRGBImage image(&supply, 7, 1, 1, 8, 8, 7);
    Transfer t = transfer(image, 7, 1, 1, 24, true);
    ASSERT_TRUE(t.ok);
    for (int i = 0; i < 7; ++i) {
        // Blue comes first in the destination, so the third sample of each group is expected at
        // offset 0 and the first at offset 2.
        EXPECT_EQ(t.pixels[3 * i], i);
        EXPECT_EQ(t.pixels[3 * i + 1], 200 - i);
        EXPECT_EQ(t.pixels[3 * i + 2], i * 30);
    }
    // This is the green of pixel 1. In pieces of 4 it opens the second piece, inside a group whose
    // red came with the first. In one long piece its group is whole. The limit of 255 must hold in
    // both situations.
    v[4] = 256;
    for (size_t piece : {size_t(4), v.size()}) {
        MemorySupply bad(v, piece);
        ReadableInterleaved24BitRGBImage badImage(&bad, 7, 1, 1, 8, 8, 7);
        EXPECT_FALSE(transfer(badImage, 7, 1, 1, 24, true).ok) << piece;
    }
    // Images the family does not read refuse every transfer.
    MemorySupply any(v, 4);
    ReadableNonInterleaved24BitHSVImage planar(&any, 7, 1, 1, 8, 8, 7);
    ReadableInterleaved24BitHSVImage hsv(&any, 7, 1, 1, 8, 8, 7);
    ReadableInterleaved32BitCMYKImage cmyk(&any, 7, 1, 1, 8, 8, 7);
    for (ReadableImage* image : std::vector<ReadableImage*>{&planar, &hsv, &cmyk}) {
        EXPECT_FALSE(transfer(*image, 7, 1, 1, 24, true).ok);
        EXPECT_FALSE(transfer(*image, 7, 1, 1, 8, false).ok);
    }
}

// The same samples are laid out in two ways and must give identical pictures. Sample 2 of pixel 4
// in frame 1 is 142; it sits at index 18 + 4 * 3 + 2 = 32 by pixel and at 18 + 2 * 6 + 4 = 34 by
// plane. The planes follow one another within a frame, not across the whole image.
TEST(ReadableMemory, RgbByPlaneGivesTheSamePixelsAsInterleaved) {
    // Two frames of 3 x 2 pixels; sample s of pixel p of frame f is f*100 + p*10 + s.
    const Uint16 columns = 3, rows = 2, frames = 2;
    std::vector<Uint16> interleaved, planes;
    for (int f = 0; f < frames; ++f) {
        for (int p = 0; p < columns * rows; ++p)
            for (int s = 0; s < 3; ++s) interleaved.push_back(Uint16(f * 100 + p * 10 + s));
        for (int s = 0; s < 3; ++s)
            for (int p = 0; p < columns * rows; ++p) planes.push_back(Uint16(f * 100 + p * 10 + s));
    }
    MemorySupply a(interleaved, 5);
    ReadableInterleaved24BitRGBImage byPixel(&a, columns, rows, frames, 8, 8, 7);
    const Transfer want = transfer(byPixel, columns, rows, frames, 24, true);
    ASSERT_TRUE(want.ok);
    // A plane has 6 samples, so pieces of 4 cross from one plane into the next, and the longest
    // piece crosses from one frame into the other.
    for (size_t piece : {size_t(1), size_t(4), planes.size()}) {
        MemorySupply b(planes, piece);
        ReadableNonInterleaved24BitRGBImage byPlane(&b, columns, rows, frames, 8, 8, 7);
        const Transfer got = transfer(byPlane, columns, rows, frames, 24, true);
        ASSERT_TRUE(got.ok) << piece;
        EXPECT_EQ(got.pixels, want.pixels) << piece;
    }
    // Samples that end early or exceed 8 bits fail the transfer.
    std::vector<Uint16> shorter(planes.begin(), planes.end() - 1);
    MemorySupply c(shorter, 4);
    ReadableNonInterleaved24BitRGBImage cut(&c, columns, rows, frames, 8, 8, 7);
    EXPECT_FALSE(transfer(cut, columns, rows, frames, 24, true).ok);
    // Index 7 is the green of pixel 1 in the first frame.
    planes[7] = 256;
    MemorySupply d(planes, 4);
    ReadableNonInterleaved24BitRGBImage wide(&d, columns, rows, frames, 8, 8, 7);
    EXPECT_FALSE(transfer(wide, columns, rows, frames, 24, true).ok);
}

// Data declared unsigned count as signed when a word has the top bit of all 16 set, such as
// 0xFFFB. A set bit 11 alone, as in 0x800 or 2100, is not enough. Data declared signed stay signed
// whether or not their sign is extended above the 12 stored bits.
TEST(ReadableMemory, SignednessOfTwelveBitValuesIsJudgedAsSixteenBitNumbers) {
    struct Case {
        const char* what;
        std::vector<Uint16> values;
        Uint16 pixelrepresentation;
        bool isSigned;  // after the statistics
        // Taken after cutting to 12 bits and, for signed data, flipping bit 11. So 0xF830 and
        // 0x830 both give 0x030, and 2000, which is 0x7D0, gives 0xFD0.
        Uint16 lo, hi;  // grey levels
    } cases[] = {
        {"unsigned above half the range", {0, 1000, 2100, 4000}, 0, false, 0, 4000},
        {"unsigned below half the range", {5, 900, 2000}, 0, false, 5, 2000},
        {"declared unsigned, negative in 16 bits", {0xFFFB, 0, 20}, 0, true, 0x7FB, 0x814},
        {"signed, extended to 16 bits", {0xF830, 0xFFFB, 0, 2000}, 1, true, 0x030, 0xFD0},
        {"signed, in 12 bits only", {0x830, 0xFFB, 0, 2000}, 1, true, 0x030, 0xFD0},
        // 2100 and 4000 are negative as 12-bit signed values: -1996 and -96.
        {"declared signed, above half the range", {0, 1000, 2100, 4000}, 1, true, 0x034, 0xBE8},
        // -2048 to 2047: both readings of the cut values span 4095.
        {"signed whole range, extended to 16 bits", {0xF800, 0xFFFE, 1, 0x7FF}, 1, true, 0, 0xFFF},
        {"signed whole range in 12 bits only", {0x800, 0xFFF, 0, 0x7FF}, 1, true, 0, 0xFFF},
        {"declared unsigned, whole range", {0x800, 0xFFF, 0, 0x7FF}, 0, false, 0, 0xFFF},
    };
    for (const Case& c : cases)
        for (bool wide : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (wide ? ", among 1,500 words read 1,200 at a time" : ""));
            // Wide: the values in the middle of a long row of the first
            // one, read in long pieces, as a frame's words are.
            std::vector<Uint16> words = c.values;
            if (wide) {
                // The filler repeats a value of the case itself, so the expected lowest and
                // highest levels stay the same in both runs. The copied values start at word 600,
                // inside the first piece of 1200.
                words.assign(1500, c.values[0]);
                std::copy(c.values.begin(), c.values.end(), words.begin() + 600);
            }
            MemorySupply supply(words, wide ? 1200 : 2);
            ReadableWindowed16BitGrayImage image(&supply, Uint16(words.size()), 1, 1, 16, 12, 11,
                                                 c.pixelrepresentation, false);
            Uint16 lo = 0, hi = 0;
            ASSERT_TRUE(image.getImageStatistics(1, lo, hi));
            EXPECT_EQ(image.getSigned(), c.isSigned);
            EXPECT_EQ(lo, c.lo);
            EXPECT_EQ(hi, c.hi);
        }
}

TEST(ReadableMemory, InvertedWideGreyIsMirroredNotWhite) {
    // 12 bits, values 100..900 as MONOCHROME1: 100 is white, 900 black.
    std::vector<Uint16> v(801);
    for (size_t i = 0; i < v.size(); ++i) v[i] = Uint16(100 + i);
    MemorySupply supply(v, 100);
    ReadableWindowed16BitGrayImage image(&supply, 801, 1, 1, 16, 12, 11, 0, true);
    Transfer t = transfer(image, 801, 1, 1, 16, false);
    ASSERT_TRUE(t.ok);
    // Value 100 mirrors to 3995, the top of the window 3195 to 3995, and so gets the last cell.
    // Value 900 mirrors to the bottom. The middle value 500 becomes 3595 and gives 400 * 256 / 801
    // = 127.
    EXPECT_EQ(t.pixels[0], 255);
    EXPECT_EQ(t.pixels[800], 0);
    EXPECT_EQ(t.pixels[400], 127);
    Uint16 level = 0, width = 0;
    EXPECT_TRUE(image.getWindowLevelWidth(level, width));
    // The width is the distance between the ends, 900 - 100, not the 801 levels that the cell
    // formula divides by.
    EXPECT_EQ(width, 800);
}

}  // namespace
