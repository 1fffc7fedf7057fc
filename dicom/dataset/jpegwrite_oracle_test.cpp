// Frames that the dataset writer codes in JPEG baseline, judged by DCMTK
// (dump, items and decoder) and pydicom (frames split off by the offset
// table, each decoded by Pillow).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/binattr.h"
#include "dicom/attributes/pixelattr.h"
#include "dicom/attributes/pixelsource.h"
#include "dicom/attributes/strattr.h"
#include "dicom/attributes/transfersyntax.h"
#include "dicom/dataset/dicomoptions.h"
#include "dicom/dataset/getoptions.h"
#include "dicom/dataset/writer.h"
#include "jpeg/test_jpeg.h"
#include "tests/support/dibfile.h"
#include "tests/support/encapsulated.h"

namespace {

using namespace qxjpegtest;

// Pictures made in memory go through writeJpegFile into a temporary file, which other programs
// then take apart. The small cases use smooth pictures; the large ones use texture(), whose noise
// keeps the coded frames big enough to be split into several fragments. The source pictures stay
// in the test, so the pixels that come back through pydicom are compared with them directly. That
// comparison works with tolerances, because JPEG baseline loses detail. Where a tool or Python
// module is absent, the test is skipped and does not fail.
const char kJpegBaseline[] = "1.2.840.10008.1.2.4.50";

// Writes frames (tight rows, top first; colour samples B,G,R, the order in
// which the coder takes them) through the dataset writer in JPEG baseline.
bool writeJpegFile(const std::string& path, const std::vector<Picture>& frames, std::string& errors) {
    // The first picture sets the geometry for the whole file, so frames must not be empty and all
    // pictures must agree in size and samples.
    const Picture& first = frames.front();
    const Uint16 rows = Uint16(first.height), cols = Uint16(first.width), samples = Uint16(first.samples);
    // Frames lie end to end without padding: the second 320 x 400 colour frame starts at byte 320
    // * 400 * 3 = 384000.
    std::string memory;
    for (const Picture& p : frames) memory.append(p.pixels.begin(), p.pixels.end());
    // The pixel attribute is given the addresses of both syntax and source, so they are declared
    // ahead of the list and are destroyed after it.
    TransferSyntax syntax(kJpegBaseline);
    Raw_PixelDataSource_Byte source(&memory[0], 0, rows, cols, Uint16(frames.size()), samples, nullptr, 0);
    ManagedAttributeList list;
    list += new PersonNameAttribute(Tag(0x0010, 0x0010), "Doe^Jane");
    list += new UIStringAttribute(Tag(0x0008, 0x0016), "1.2.840.10008.5.1.4.1.1.7");
    list += new UIStringAttribute(Tag(0x0008, 0x0018), "1.2.3.4.5");
    list += new CodeStringAttribute(Tag(0x0008, 0x0060), "OT");
    list += new UnsignedShortAttribute(Tag(0x0028, 0x0002), samples);
    // The label describes the coded data, not the B,G,R samples handed over: JPEG stores colour as
    // luminance and chrominance.
    list += new CodeStringAttribute(Tag(0x0028, 0x0004), samples == 1 ? "MONOCHROME2" : "YBR_FULL_422");
    // Planar Configuration belongs in the data set only when a pixel has more than one sample; 0
    // means colour by pixel.
    if (samples > 1) list += new UnsignedShortAttribute(Tag(0x0028, 0x0006), Uint16(0));
    list += new IntegerStringAttribute(Tag(0x0028, 0x0008), Uint16(frames.size()));
    list += new UnsignedShortAttribute(Tag(0x0028, 0x0010), rows);
    list += new UnsignedShortAttribute(Tag(0x0028, 0x0011), cols);
    list += new UnsignedShortAttribute(Tag(0x0028, 0x0100), Uint16(8));
    list += new UnsignedShortAttribute(Tag(0x0028, 0x0101), Uint16(8));
    // The high bit is one less than the bits stored, 8 - 1 = 7.
    list += new UnsignedShortAttribute(Tag(0x0028, 0x0102), Uint16(7));
    list += new UnsignedShortAttribute(Tag(0x0028, 0x0103), Uint16(0));
    list += new CodeStringAttribute(Tag(0x0028, 0x2110), "01");
    list += new OtherUnspecifiedLargeAttribute(Tag(0x7FE0, 0x0010), &source, rows, cols, Uint16(frames.size()),
                                               samples, &syntax, 0, 8, 8, 7, 0xFFFFFFFF);
    GetNamedOptions names((std::string("-output-ts;") + kJpegBaseline + ";").c_str());
    DicomOutputOptions options(names);
    if (!options.good()) return false;
    // Created only after the options have been accepted, so bad options return early without
    // leaving a file, and with errors untouched.
    std::ofstream file(path, std::ios::binary);
    DicomOutputStream stream(file, options.transfersyntaxuid, options.usemetaheader);
    std::ostringstream logtext;
    TextOutputStream log(logtext);
    const bool ok = usualManagedAttributeListWrite(list, stream, options, log, false);
    // Copied out whether or not the write succeeded, so that the caller's assertion can print the
    // reason.
    errors = logtext.str();
    return ok && file.good();
}

// Noise in the luminance over a smooth colour picture: large when coded,
// and (with no noise in the chrominance) close to its picture after it.
Picture texture(unsigned w, unsigned h, unsigned samples, unsigned seed) {
    // One grey noise value is shared by all the samples of a pixel: an equal step in B, G and R
    // moves the luminance and cancels out in the chrominance, apart from rounding.
    const Picture noise = noisePicture(w, h, 1, seed), smooth = smoothPicture(w, h, samples, seed);
    Picture p = smooth;
    // The mean of two bytes is a byte again, so nothing needs clipping: noise 200 over a smooth
    // 100 gives 150.
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            for (unsigned s = 0; s < samples; ++s)
                p.pixels[(size_t(y) * w + x) * samples + s] =
                    static_cast<unsigned char>((noise.at(x, y, 0) + smooth.at(x, y, s)) / 2);
    return p;
}

TEST(JpegWriteOracle, EveryFrameIsFoundByDcmtkAndPydicom) {
    if (!haveTool("dcmdump") || !haveTool("dcmdjpeg")) GTEST_SKIP() << "DCMTK not installed";
    int status = 0;
    // One run imports all three modules, so a single missing one makes the status nonzero.
    qxtest::runCommand(QX_PYTHON " -c 'import pydicom, PIL, numpy' 2>/dev/null", status);
    if (status != 0) GTEST_SKIP() << "pydicom or Pillow missing";
    struct Case {
        const char* name;
        unsigned rows, cols, frames, samples;
        bool large;  // over 32 KiB a frame
    };
    // The 30 x 20 colour frames are a multiple of 8 in neither direction, so the coder has to fill
    // up its blocks at the right and bottom edges.
    const Case cases[] = {
        {"one small grey frame", 24, 40, 1, 1, false},    {"four small grey frames", 24, 40, 4, 1, false},
        {"one large grey frame", 320, 400, 1, 1, true},   {"three large grey frames", 320, 400, 3, 1, true},
        {"three small colour frames", 30, 20, 3, 3, false}, {"two large colour frames", 320, 400, 2, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = qxtest::tempDir("jpegwrite_oracle");
        const std::string file = dir + "/f.dcm";
        std::vector<Picture> frames;
        for (unsigned f = 0; f < c.frames; ++f)
            frames.push_back(c.large ? texture(c.cols, c.rows, c.samples, f + 1)
                                     : smoothPicture(c.cols, c.rows, c.samples, f));
        std::string errors;
        ASSERT_TRUE(writeJpegFile(file, frames, errors)) << errors;

        std::string dump = qxtest::runCommand("dcmdump " + file + " 2>&1", status);
        EXPECT_EQ(status, 0) << dump;
        // DCMTK marks its error messages with "E: "; 2>&1 brings them into the text, so they count
        // even when the exit status is 0.
        EXPECT_EQ(dump.find("E: "), std::string::npos) << dump;
        const qxtest::PixelItems items = qxtest::dumpedPixelItems(file);
        EXPECT_EQ(qxtest::framesBeginFragments(items, c.frames), "");
        // Three large frames must give at least 6 items. Without this check the large cases could
        // pass with unsplit frames and prove nothing about fragments.
        if (c.large) {
            EXPECT_GE(items.lengths.size(), 2 * c.frames);
        }
        // Only the exit status of this decoder is judged; the pixels are compared further down,
        // from pydicom's frames.
        const std::string decoded = qxtest::runCommand("dcmdjpeg " + file + " " + dir + "/plain.dcm 2>&1", status);
        EXPECT_EQ(status, 0) << decoded;

        qxtest::SplitFrames split = qxtest::pydicomFrames(file);
        ASSERT_TRUE(split.ok) << split.log;
        EXPECT_EQ(split.declared, long(c.frames));
        // pydicom's own JPEG handler takes each fragment of a multi-frame file
        // for a frame: asked only where every frame is one fragment.
        if (!c.large) {
            EXPECT_EQ(split.arrayFrames, long(c.frames));
        }
        // Stops the test here on a mismatch, because the loop indexes split.frames up to c.frames.
        ASSERT_EQ(split.frames.size(), c.frames) << split.log;
        for (unsigned f = 0; f < c.frames; ++f) {
            SCOPED_TRACE(testing::Message() << "frame " << f);
            const qxtest::ToolFrame& t = split.frames[f];
            ASSERT_EQ(t.width, c.cols);
            ASSERT_EQ(t.height, c.rows);
            ASSERT_EQ(t.samples, c.samples);
            Picture theirs{t.width, t.height, t.samples, t.pixels};
            if (c.samples == 3)  // R,G,B as B,G,R
                for (size_t i = 0; i + 2 < theirs.pixels.size(); i += 3) std::swap(theirs.pixels[i], theirs.pixels[i + 2]);
            // Within JPEG's error.
            EXPECT_LE(meanDifference(frames[f], theirs), c.large ? 10.0 : 5.0);
            // A single sample may stray much further than the mean: 64 against 10 for noisy
            // pictures, 48 against 5 for smooth ones.
            EXPECT_LE(maxDifference(frames[f], theirs), c.large ? 64 : 48);
        }
    }
}

}  // namespace
