// The example hosts run as a user runs them, on files that pydicom, Pillow,
// ImageMagick and libtiff's tools made; what they write is judged by those
// tools (DCMTK, pydicom, Pillow), never by our own readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/hosts/hosttools.h"

namespace {

using hosttest::quote;
using hosttest::run;

// Makes fixtures and compares images. Commands:
//   dicom OUT ROWS COLS FRAMES            8-bit MONOCHROME2, a pattern per frame
//   ct OUT SOPCLASS [KEYWORD...]          16-bit CT image of 4 x 4 with what its
//                                         IOD asks for, under that SOP class,
//                                         each KEYWORD left out
//   bmp OUT W H MODE SEED                 Pillow image of mode L, RGB or 1
//   same A B [TOL]                        pixels of two images (any format Pillow
//                                         reads; "file.tif#N" is page N, "file.dcm#N"
//                                         frame N) equal within TOL; prints "same" or why not
//   size FILE                             "W H MODE"
//   tiff FILE                             one line per page: compression
const char* const kOracle = R"PY(
import sys
import numpy as np
from PIL import Image

def pixels(name):
    path, _, index = name.partition('#')
    index = int(index or 0)
    if path.endswith('.dcm'):
        import pydicom
        ds = pydicom.dcmread(path)
        a = ds.pixel_array
        frames = int(getattr(ds, 'NumberOfFrames', 1) or 1)
        if frames > 1:
            a = a[index]
        return a.astype(np.int32)
    if path.endswith('.tif'):
        # ImageMagick decodes the page; Pillow only reads the PNG it makes.
        import io, subprocess
        png = subprocess.run(['convert', '%s[%d]' % (path, index), 'png:-'], check=True,
                             capture_output=True).stdout
        im = Image.open(io.BytesIO(png))
    else:
        im = Image.open(path)
    return np.asarray(im.convert('RGB')).astype(np.int32)

cmd = sys.argv[1]
if cmd == 'dicom':
    from pydicom.uid import generate_uid
    from dicomfixtures import new_file
    out, rows, cols, frames = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    ds = new_file(out, '1.2.840.10008.5.1.4.1.1.7', generate_uid())
    ds.Modality = 'OT'
    ds.Rows, ds.Columns, ds.NumberOfFrames = rows, cols, frames
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, 'MONOCHROME2'
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    y, x = np.mgrid[0:rows, 0:cols]
    data = np.stack([(x * 23 + y * 11 + f * 70) % 256 for f in range(frames)]).astype(np.uint8)
    ds.PixelData = data.tobytes()
    ds.save_as(out, write_like_original=False)
elif cmd == 'ct':
    from dicomfixtures import new_file
    out, sop = sys.argv[2], sys.argv[3]
    ds = new_file(out, sop, '1.2.826.0.1.3680043.2.1143.7.1')
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.StudyDate, ds.StudyTime, ds.AccessionNumber = '20240102', '101500', 'A7'
    ds.Modality, ds.Manufacturer, ds.ReferringPhysicianName = 'CT', 'Kit Test', 'Ref^Doc'
    ds.PatientName, ds.PatientID, ds.PatientBirthDate, ds.PatientSex = 'Doe^Jane', 'P-17', '19700101', 'F'
    ds.StudyInstanceUID = '1.2.826.0.1.3680043.2.1143.1'
    ds.SeriesInstanceUID = '1.2.826.0.1.3680043.2.1143.2'
    ds.StudyID, ds.SeriesNumber, ds.InstanceNumber = 'S1', 1, 1
    ds.PatientPosition, ds.AcquisitionNumber = 'HFS', 1
    ds.ImageType = ['ORIGINAL', 'PRIMARY', 'AXIAL']
    ds.FrameOfReferenceUID = '1.2.826.0.1.3680043.2.1143.3'
    ds.PositionReferenceIndicator = ''
    ds.ImagePositionPatient, ds.ImageOrientationPatient = [0, 0, 0], [1, 0, 0, 0, 1, 0]
    ds.PixelSpacing, ds.SliceThickness, ds.KVP = [0.5, 0.5], 1, 120
    ds.RescaleIntercept, ds.RescaleSlope = -1024, 1
    ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.Rows, ds.Columns = 1, 'MONOCHROME2', 4, 4
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    ds.PixelData = np.arange(16, dtype=np.uint16).tobytes()
    for keyword in sys.argv[4:]:
        delattr(ds, keyword)
    ds.save_as(out, write_like_original=False)
elif cmd == 'bmp':
    out, w, h, mode, seed = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], int(sys.argv[6])
    y, x = np.mgrid[0:h, 0:w]
    if mode == 'L':
        im = Image.fromarray(((x * 7 + y * 9 + seed * 30) % 256).astype(np.uint8), 'L')
    elif mode == 'RGB':
        im = Image.fromarray(np.stack([(x * 20 + seed * 40) % 256, (y * 30) % 256, (x * y + seed) % 256],
                                      axis=2).astype(np.uint8), 'RGB')
    else:
        im = Image.fromarray((((x // 2 + y + seed) % 3) == 0).astype(np.uint8) * 255, 'L').convert('1')
    im.save(out)
elif cmd == 'same':
    a, b = pixels(sys.argv[2]), pixels(sys.argv[3])
    # A grey DICOM frame against an RGB picture: the same level in each channel.
    if a.ndim == 2: a = np.stack([a] * 3, axis=2)
    if b.ndim == 2: b = np.stack([b] * 3, axis=2)
    tol = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    if a.shape != b.shape:
        print('shapes differ', a.shape, b.shape)
    elif np.abs(a - b).max() > tol:
        print('pixels differ by up to', np.abs(a - b).max())
    else:
        print('same')
elif cmd == 'size':
    im = Image.open(sys.argv[2])
    print(im.size[0], im.size[1], im.mode)
elif cmd == 'tiff':
    im = Image.open(sys.argv[2])
    for i in range(im.n_frames):
        im.seek(i)
        print(im.info.get('compression'))
)PY";

// gtest builds a new fixture object for each test, so files are shared only within one test. A
// test puts its inputs in dir_, runs an example on them through example() and has the Python
// script behind oracle() judge the output.
class Examples : public ::testing::Test {
protected:
    // Runs before each test body. A fatal failure or a skip raised here keeps the body from
    // running, so the bodies may rely on the folder, the four tools and the script being there.
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        // These tools are asked for before any test, even one that does not call them itself.
        // convert is also needed inside the oracle, which uses it to decode each page of a .tif.
        // Tools that a single test needs, such as img2dcm, are checked in that test.
        for (const char* tool : {"dcmdump", "dcmdjpeg", "tiffcp", "convert"})
            if (!qxtest::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        // oracle() runs this copy, so it has to be written before the first test body starts.
        hosttest::writeText(dir_ / "oracle.py", kOracle);
    }
    // Gives a plain path, not yet quoted for the shell. Callers add a "#N" suffix first and call
    // quote() last, so that the path and its page or frame number reach the oracle as one
    // argument.
    std::string at(const std::string& name) const { return dir_ / name; }
    // Runs one command of the script and returns what it printed. args goes into the shell command
    // as it stands, so it can hold several arguments and its paths must already be quoted.
    // Python's print ends each line with a newline, which is why the expected texts end in "\n".
    std::string oracle(const std::string& args) const {
        const hosttest::Run r = run(qxtest::fixturePython() + " " + quote(at("oracle.py")) + " " + args);
        // A fatal ASSERT cannot be used in a function that returns a value. After a failed command
        // the test therefore goes on with whatever output there was, and the failure is already
        // recorded here along with the arguments.
        EXPECT_EQ(r.status, 0) << args << "\n" << r.output;
        return r.output;
    }
    // Leaves the exit status unchecked and hands it back, because some tests expect success and
    // others expect a certain failure. The program name is quoted here, while args must come with
    // its own quoting.
    static hosttest::Run example(const std::string& name, const std::string& args) {
        return run(quote(std::string(QX_EXAMPLES_DIR) + "/" + name) + " " + args);
    }

    // As a member it lives from before SetUp until after the test body, so the paths that at()
    // gives stay usable for the whole test.
    hosttest::ScratchDir dir_;
};

}  // namespace

TEST_F(Examples, DicomFramesToBmpAtEachDepthScaleAndFrame) {
    // Gives 3 frames of 6 rows by 10 columns. The pattern shifts by 70 grey levels per frame, so
    // the first pixel is 0, 70 and 140 in turn, and a BMP made from the wrong frame cannot compare
    // equal.
    oracle("dicom " + quote(at("in.dcm")) + " 6 10 3");
    // The scaled sizes follow from the 10 x 6 frame. Mode 3 with 50 50 takes percentages: 10 * 50
    // / 100 = 5 and 6 * 50 / 100 = 3. Mode 2 with 20 0 gives only the width, and the height keeps
    // the proportions: 6 * 20 / 10 = 12.
    struct Case {
        // Options placed before the two file names. The empty string checks the defaults, which
        // are frame 0 at 8 bits.
        const char* args;
        const char* frame;  // the frame that the BMP must show
        const char* size;   // width height Pillow mode of the BMP
    } cases[] = {
        {"", "0", "10 6 L"},
        {"-frame 2", "2", "10 6 L"},
        {"-bits 24 -frame 1", "1", "10 6 RGB"},
        {"-scale 1 10 6 -frame 1", "1", "10 6 L"},  // a handle, the same size
        {"-scale 3 50 50", nullptr, "5 3 L"},
        {"-scale 2 20 0", nullptr, "20 12 L"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const hosttest::Run r = example("dcm2bmp", std::string(c.args) + " " + quote(at("in.dcm")) + " " +
                                                       quote(at("out.bmp")));
        // Fatal because all cases write the same out.bmp. Going on after a failed run could
        // compare the picture that an earlier case left there.
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(oracle("size " + quote(at("out.bmp"))), std::string(c.size) + "\n");
        // The last two cases change the size, so no frame has the same shape as their BMP and the
        // oracle would answer "shapes differ". For them the size and mode are the whole check.
        if (c.frame) {
            // For the 24-bit case the oracle repeats the grey level of the DICOM frame in three
            // channels, so the BMP must hold that level in red, green and blue alike.
            EXPECT_EQ(oracle("same " + quote(at("out.bmp")) + " " + quote(at("in.dcm") + "#" + c.frame)), "same\n");
        }
    }
}

TEST_F(Examples, DicomEveryFrameToItsOwnBmp) {
    // Gives 4 frames of 5 rows by 7 columns. BMP rows are padded to a multiple of 4 bytes, so a
    // row of 7 grey pixels takes 8, and a mistake in the padding would shift the later rows.
    oracle("dicom " + quote(at("multi.dcm")) + " 5 7 4");
    // With -all the output name serves as a pattern: frame.bmp becomes frame_0000.bmp up to
    // frame_0003.bmp, numbered from 0 like the frames.
    const hosttest::Run r = example("dcm2bmp", "-all " + quote(at("multi.dcm")) + " " + quote(at("frame.bmp")));
    ASSERT_EQ(r.status, 0) << r.output;
    for (int f = 0; f < 4; f++) {
        // The fixed "000" plus one digit makes the four-digit number only while f is below 10.
        // More than ten frames would need real zero padding here.
        const std::string bmp = at("frame_000" + std::to_string(f) + ".bmp");
        EXPECT_EQ(oracle("same " + quote(bmp) + " " + quote(at("multi.dcm") + "#" + std::to_string(f))), "same\n")
            << f;
    }
}

// The reference is djpeg's decoding of the same JPEG that img2dcm wraps, not the gradient it was
// made from. The loss from encoding is thus the same on both sides and needs no tolerance.
TEST_F(Examples, DcmtkJpegFileToBmpAsLibjpegDecodesIt) {
    if (!qxtest::haveTool("img2dcm") || !qxtest::haveTool("djpeg")) GTEST_SKIP() << "img2dcm or djpeg missing";
    // The steps are chained with &&, so the status is that of the first step that fails and no
    // later step works on a file that was not made.
    const hosttest::Run made = run("cd " + quote(dir_.path()) +
                                   " && convert -size 24x16 gradient:white-black -colorspace Gray -quality 80 g.jpg"
                                   " && img2dcm g.jpg g.dcm && djpeg -pnm g.jpg > g.pgm");
    ASSERT_EQ(made.status, 0) << made.output;
    const hosttest::Run r = example("dcm2bmp", quote(at("g.dcm")) + " " + quote(at("g.bmp")));
    ASSERT_EQ(r.status, 0) << r.output;
    // No tolerance is given, so the oracle takes 0 and each pixel must equal what libjpeg's own
    // tool decodes.
    EXPECT_EQ(oracle("same " + quote(at("g.bmp")) + " " + quote(at("g.pgm"))), "same\n");
}

TEST_F(Examples, BmpFilesToDicomInEachTransferSyntax) {
    // The seeds move each grey pixel of b.bmp by 30 levels against a.bmp, modulo 256, so the two
    // differ by 30 or 226 everywhere. That is well above the JPEG tolerance of 8, so swapped
    // frames are noticed in the lossy case too.
    oracle("bmp " + quote(at("a.bmp")) + " 16 9 L 0");
    oracle("bmp " + quote(at("b.bmp")) + " 16 9 L 1");
    oracle("bmp " + quote(at("c.bmp")) + " 16 9 RGB 2");
    // Each case becomes one file whose frames are the listed pictures in that order. A picture may
    // be listed twice: b, a, b must give three frames, which checks the order as well as the
    // count.
    struct Case {
        const char* syntax;
        const char* uid;
        std::vector<std::string> frames;
        int tolerance;  // JPEG baseline is lossy
    } cases[] = {
        {"implicit", "1.2.840.10008.1.2", {"a.bmp", "b.bmp"}, 0},
        {"explicit", "1.2.840.10008.1.2.1", {"b.bmp", "a.bmp", "b.bmp"}, 0},
        {"big", "1.2.840.10008.1.2.2", {"a.bmp", "b.bmp"}, 0},
        {"explicit", "1.2.840.10008.1.2.1", {"c.bmp"}, 0},
        {"jpeg", "1.2.840.10008.1.2.4.50", {"b.bmp", "a.bmp"}, 8},
    };
    for (const Case& c : cases) {
        // Two cases use the explicit syntax, so the first picture's name is added to tell their
        // failures apart.
        SCOPED_TRACE(std::string(c.syntax) + " " + c.frames[0]);
        const std::string out = at("out.dcm");
        std::string inputs;
        // Each name brings its own leading space, so the list can follow the quoted output name
        // directly.
        for (const std::string& f : c.frames) inputs += " " + quote(at(f));
        const hosttest::Run r =
            example("bmp2dcm", std::string("-syntax ") + c.syntax + " -patient Doe^Jane " + quote(out) + inputs);
        ASSERT_EQ(r.status, 0) << r.output;
        // -Un keeps dcmdump from replacing UIDs with their names, without which the search for the
        // numeric UID would find nothing. The +P options limit the dump to the transfer syntax,
        // the number of frames and the patient's name.
        const std::string dump = qxtest::runTool("dcmdump -Un +P 0002,0010 +P 0028,0008 +P 0010,0010 " + quote(out));
        EXPECT_NE(dump.find(c.uid), std::string::npos) << dump;
        // dcmdump prints text values in square brackets, so two frames show as "[2]". The single
        // colour picture is expected to give "[1]", which means the number of frames must be
        // present even for one frame.
        EXPECT_NE(dump.find("[" + std::to_string(c.frames.size()) + "]"), std::string::npos) << dump;
        EXPECT_NE(dump.find("Doe^Jane"), std::string::npos) << dump;
        // Frames decoded by DCMTK, compared by pydicom with the BMP files.
        const std::string plain = at("plain.dcm");
        // plain.dcm is shared by all cases, so the old one is removed first and cannot be mistaken
        // for this case's result. The parentheses tie the fallback to dcmdjpeg alone: if it gives
        // up on a file, the file is copied unchanged and pydicom reads it directly.
        const hosttest::Run d =
            run("rm -f " + quote(plain) + " && (dcmdjpeg " + quote(out) + " " + quote(plain) + " || cp " + quote(out) +
                " " + quote(plain) + ")");
        ASSERT_EQ(d.status, 0) << d.output;
        // Frame i must equal the i-th input, which checks the order of the frames. The tolerance
        // is 0 except for JPEG, where levels may differ by up to 8.
        for (size_t i = 0; i < c.frames.size(); i++) {
            EXPECT_EQ(oracle("same " + quote(plain + "#" + std::to_string(i)) + " " + quote(at(c.frames[i])) + " " +
                             std::to_string(c.tolerance)),
                      "same\n")
                << i;
        }
    }
}

// The pages differ in size and kind: 13 x 7 grey, 9 x 5 colour and 21 x 6 bilevel. A page taken
// for another one shows at once as different shapes.
TEST_F(Examples, TiffPagesToBmp) {
    // Three pages of different kinds, joined and LZW-coded by libtiff's tiffcp.
    const hosttest::Run made = run(
        "cd " + quote(dir_.path()) +
        " && convert -size 13x7 gradient:white-black -colorspace Gray -depth 8 -compress none p0.tif"
        " && convert -size 9x5 plasma:fractal -depth 8 -compress none p1.tif"
        " && convert -size 21x6 pattern:checkerboard -type Bilevel -compress none p2.tif"
        " && tiffcp -c lzw p0.tif p1.tif p2.tif pages.tif");
    ASSERT_EQ(made.status, 0) << made.output;
    // Pages are written like frames are by dcm2bmp, as page_0000.bmp to page_0002.bmp, numbered
    // from 0.
    const hosttest::Run r = example("tif2bmp", "-all " + quote(at("pages.tif")) + " " + quote(at("page.bmp")));
    ASSERT_EQ(r.status, 0) << r.output;
    for (int p = 0; p < 3; p++) {
        SCOPED_TRACE(p);
        const std::string bmp = at("page_000" + std::to_string(p) + ".bmp");
        // The oracle has ImageMagick decode the TIFF page and compares it as RGB, so the grey and
        // bilevel pages are compared by what they look like, whatever depth their BMP has.
        EXPECT_EQ(oracle("same " + quote(bmp) + " " + quote(at("pages.tif") + "#" + std::to_string(p))), "same\n");
    }
    // Page numbers start at 0, so -page 1 means p1.tif, the 9 x 5 colour page. Without -bits its
    // BMP is expected to be in colour, which Pillow reports as RGB.
    const hosttest::Run one = example("tif2bmp", "-page 1 " + quote(at("pages.tif")) + " " + quote(at("one.bmp")));
    ASSERT_EQ(one.status, 0) << one.output;
    EXPECT_EQ(oracle("same " + quote(at("one.bmp")) + " " + quote(at("pages.tif#1"))), "same\n");
    EXPECT_EQ(oracle("size " + quote(at("one.bmp"))), "9 5 RGB\n");
}

TEST_F(Examples, BmpFilesToMultiPageTiffInEachCompression) {
    // The sizes are chosen so that rows do not fill whole units. A bilevel row of 37 pixels needs
    // 5 bytes and leaves 3 bits unused, and an RGB row of 19 pixels has 57 bytes, padded to 60 in
    // the BMP.
    oracle("bmp " + quote(at("g0.bmp")) + " 19 11 L 0");
    oracle("bmp " + quote(at("g1.bmp")) + " 19 11 L 1");
    oracle("bmp " + quote(at("c0.bmp")) + " 19 11 RGB 0");
    oracle("bmp " + quote(at("w0.bmp")) + " 37 9 1 0");
    oracle("bmp " + quote(at("w1.bmp")) + " 37 9 1 1");
    // The fax codings g4, g3 and mh get only the 1-bit pictures, since they code black and white.
    // The other compressions get grey and colour pages mixed in one file, so each page must carry
    // its own format.
    struct Case {
        const char* compression;
        // File names separated by single spaces, in the order of the pages. The loop below splits
        // them.
        const char* inputs;
        const char* pillowName;  // the compression as Pillow reports it
    } cases[] = {
        {"none", "g0.bmp g1.bmp c0.bmp", "raw"},    {"lzw", "g0.bmp c0.bmp g1.bmp", "tiff_lzw"},
        {"packbits", "c0.bmp g0.bmp", "packbits"},  {"g4", "w0.bmp w1.bmp", "group4"},
        {"g3", "w0.bmp w1.bmp", "group3"},          {"mh", "w1.bmp w0.bmp", "tiff_ccitt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compression);
        std::vector<std::string> inputs;
        std::string args;
        // Takes one name per round. From "w0.bmp w1.bmp" the first round takes "w0.bmp" and leaves
        // "w1.bmp"; the second finds no space, takes the rest whole and leaves an empty string,
        // which ends the loop.
        for (std::string rest = c.inputs; !rest.empty();) {
            const size_t space = rest.find(' ');
            inputs.push_back(rest.substr(0, space));
            args += " " + quote(at(inputs.back()));
            // The case without a space must be handled apart: npos + 1 wraps to 0, substr(0) would
            // give the same name again, and the loop would never end.
            rest = space == std::string::npos ? "" : rest.substr(space + 1);
        }
        const std::string out = at(std::string(c.compression) + ".tif");
        const hosttest::Run r = example("bmp2tif", std::string("-compress ") + c.compression + " " + quote(out) + args);
        ASSERT_EQ(r.status, 0) << r.output;
        // The oracle prints one line per page, so the expected text repeats the name once per
        // input. Three uncompressed pages must give "raw\nraw\nraw\n", which checks the page count
        // and each page's compression together.
        std::string expected;
        for (size_t i = 0; i < inputs.size(); i++) expected += std::string(c.pillowName) + "\n";
        EXPECT_EQ(oracle("tiff " + quote(out)), expected);
        // Only the exit status counts here: libtiff's own tool must be able to read the file.
        const hosttest::Run info = run("tiffinfo " + quote(out));
        EXPECT_EQ(info.status, 0) << info.output;
        // No tolerance for any of the compressions, since all of them are lossless. Page i must
        // equal input i.
        for (size_t i = 0; i < inputs.size(); i++)
            EXPECT_EQ(oracle("same " + quote(out + "#" + std::to_string(i)) + " " + quote(at(inputs[i]))), "same\n")
                << i;
    }
}

TEST_F(Examples, FailuresGiveTheLibraryResultAndExitNonZero) {
    // The two pictures differ by one column, 8 against 9. As frames of one DICOM file they must
    // have the same size, so the second one is the one refused.
    oracle("bmp " + quote(at("small.bmp")) + " 8 8 L 0");
    oracle("bmp " + quote(at("large.bmp")) + " 9 8 L 0");
    hosttest::writeText(at("junk.dcm"), "not a DICOM file at all");
    // message is a part of the output, not all of it. It shows that the program failed for the
    // expected reason.
    struct Case {
        const char* program;
        std::string args;
        const char* message;
    } cases[] = {
        {"dcm2bmp", quote(at("missing.dcm")) + " " + quote(at("x.bmp")), "readfiledib failed"},
        {"dcm2bmp", "-all " + quote(at("missing.dcm")) + " " + quote(at("x.bmp")), "handlefromfile failed"},
        {"dcm2bmp", quote(at("junk.dcm")) + " " + quote(at("x.bmp")), "(result -1)"},
        {"bmp2dcm", quote(at("o.dcm")) + " " + quote(at("small.bmp")) + " " + quote(at("large.bmp")),
         "writeframedib refused"},
        {"bmp2dcm", "-syntax 1.2.3.4.5 " + quote(at("o.dcm")) + " " + quote(at("small.bmp")), "failed"},
        {"bmp2dcm", quote(at("o.dcm")) + " " + quote(at("missing.bmp")), "cannot read"},
        {"tif2bmp", quote(at("missing.tif")) + " " + quote(at("x.bmp")), "getinfo failed"},
        {"tif2bmp", "-page 3 " + quote(at("junk.dcm")) + " " + quote(at("x.bmp")), "(result -1)"},
        {"bmp2tif", quote(at("/nonexistent/dir/o.tif")) + " " + quote(at("small.bmp")), "writetiffiledib failed"},
        {"dcm2bmp", "-bogus", "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args);
        const hosttest::Run r = example(c.program, c.args);
        // Any status but 0 will do here. A program that dies in some other way would pass this
        // line but not the next, because its output would lack the message.
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

// Each error names its cause, with the program's name, and ends the program
// with a status that is not 0.
TEST_F(Examples, ErrorsNameTheirCause) {
    // Three frames are numbered 0 to 2, so -frame 3 in the cases below is the first number past
    // the end.
    oracle("dicom " + quote(at("three.dcm")) + " 6 10 3");
    oracle("bmp " + quote(at("small.bmp")) + " 8 8 L 0");
    hosttest::writeText(at("junk.tif"), "not a TIFF file at all");
    // A TIFF with one page, which makes page 1 the first that does not exist.
    ASSERT_EQ(run("convert -size 4x3 xc:gray -compress none " + quote(at("one.tif"))).status, 0);
    const std::string dcm = quote(at("three.dcm")), bmp = quote(at("x.bmp"));
    // message is a std::string and not a pointer because some messages hold the path of the
    // scratch folder, which is put together at run time.
    struct Case {
        const char* program;
        std::string args;
        std::string message;
    } cases[] = {
        {"dcm2bmp", "-frame 3 " + dcm + " " + bmp, "dcm2bmp: -frame 3 is out of range: "},
        {"dcm2bmp", "-frame 9 " + dcm + " " + bmp, "has 3 frame(s)"},
        {"dcm2bmp", "-frame x1 " + dcm + " " + bmp, "dcm2bmp: -frame takes a number, not \"x1\""},
        {"dcm2bmp", "-frame -1 " + dcm + " " + bmp, "dcm2bmp: -frame -1 is out of range (0 to 32767)"},
        {"dcm2bmp", "-bits abc " + dcm + " " + bmp, "dcm2bmp: -bits takes a number, not \"abc\""},
        {"dcm2bmp", "-bits 7 " + dcm + " " + bmp, "dcm2bmp: -bits takes 1, 4, 8 or 24, not 7"},
        {"dcm2bmp", "-scale 9 1 1 " + dcm + " " + bmp, "dcm2bmp: -scale MODE 9 is out of range (1 to 4)"},
        {"dcm2bmp", "-scale 1 10 1e3 " + dcm + " " + bmp, "dcm2bmp: -scale Y takes a number"},
        {"tif2bmp", quote(at("missing.tif")) + " " + bmp, "tif2bmp: getinfo failed: \"" + at("missing.tif") + "\" cannot be opened"},
        {"tif2bmp", quote(at("junk.tif")) + " " + bmp, "is not a TIFF file"},
        {"tif2bmp", "-page 1 " + quote(at("one.tif")) + " " + bmp, "tif2bmp: getinfo failed: page 1 is out of range: "},
        {"tif2bmp", "-page 99999 " + quote(at("one.tif")) + " " + bmp, "tif2bmp: -page 99999 is out of range"},
        {"tif2bmp", "-bits 2 " + quote(at("one.tif")) + " " + bmp, "tif2bmp: -bits takes 0 (grey), 1, 4, 8 or 24"},
        {"bmp2tif", "-bits 16x " + quote(at("o.tif")) + " " + quote(at("small.bmp")), "bmp2tif: -bits takes a number"},
        {"bmp2tif", "-compress zip " + quote(at("o.tif")) + " " + quote(at("small.bmp")), "bmp2tif: unknown compression \"zip\""},
        {"bmp2dcm", "-bits 0 " + quote(at("o.dcm")) + " " + quote(at("small.bmp")), "bmp2dcm: -bits 0 is out of range"},
        {"bmp2dcm", "-syntax deflate " + quote(at("o.dcm")) + " " + quote(at("small.bmp")),
         "bmp2dcm: unknown transfer syntax \"deflate\""},
        {"bmp2dcm", "-syntax 1.2.3.4.5 " + quote(at("o.dcm")) + " " + quote(at("small.bmp")),
         "transfer syntax 1.2.3.4.5 cannot be written"},
        {"bmp2dcm", quote(at("o.dcm")) + " " + quote(at("missing.bmp")), "bmp2dcm: cannot read"},
    };
    // Bad numbers are met at two stages. -frame -1 is refused against the fixed range 0 to 32767,
    // while -frame 3 and -frame 9 lie inside that range and are refused against the frames of the
    // file. Both kinds must say so.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args);
        const hosttest::Run r = example(c.program, c.args);
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

// A name that is a pipe is answered at once, as the libraries answer it: no
// example waits for the pipe's writer (each runs under a timeout, whose
// status 124 would tell that it waited), and the pipe stays.
TEST_F(Examples, APipeAsInputIsAnsweredAtOnce) {
    // Opening a pipe for reading normally blocks until someone opens it for writing. Nothing here
    // ever does, so a program that simply opened its input would hang.
    ASSERT_EQ(run("mkfifo " + quote(at("pipe"))).status, 0);
    const std::string pipe = quote(at("pipe")), bmp = quote(at("x.bmp"));
    // The status is compared exactly in this test. A mere check for failure would also accept the
    // status that timeout gives when it has to stop a waiting program.
    struct Case {
        const char* program;
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"tif2bmp", pipe + " " + bmp, 1, "tif2bmp: getinfo failed: \"" + at("pipe") + "\" cannot be opened"},
        {"dcmiod", pipe, 3, "dcmiod: cannot open " + at("pipe")},
        {"dcm2bmp", pipe + " " + bmp, 1, "readfiledib failed"},
        {"bmp2tif", quote(at("o.tif")) + " " + pipe, 1, "bmp2tif: cannot read \"" + at("pipe") + "\""},
        {"bmp2dcm", quote(at("o.dcm")) + " " + pipe, 1, "bmp2dcm: cannot read \"" + at("pipe") + "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args);
        // Spelled out instead of calling example(), because timeout has to stand in front of the
        // program's path.
        const hosttest::Run r = run("timeout 10 " + quote(std::string(QX_EXAMPLES_DIR) + "/" + c.program) + " " + c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    // Succeeds only if the name still is a pipe, so a program that removed it or put an ordinary
    // file in its place is noticed.
    EXPECT_EQ(run("test -p " + pipe).status, 0);
}

TEST_F(Examples, CompositeIodDescribedAndVerified) {
    // Three inputs: a CT image with the attributes the script sets, the same without KVP, and a
    // Secondary Capture image from the "dicom" command. That command never sets ConversionType,
    // which is the finding expected for sc.dcm.
    oracle("ct " + quote(at("ct.dcm")) + " 1.2.840.10008.5.1.4.1.1.2");
    oracle("ct " + quote(at("ct_no_kvp.dcm")) + " 1.2.840.10008.5.1.4.1.1.2 KVP");
    oracle("dicom " + quote(at("sc.dcm")) + " 4 6 2");
    struct Case {
        const char* args;
        // 0 when the file verifies and 1 when there are findings. Files that cannot be checked at
        // all give other numbers, as the next test shows.
        int status;
        const char* iod;
        std::vector<std::string> lines;  // lines the output holds, in this order
        bool findings;                   // whether any "Error - " line is expected
    } cases[] = {
        {"ct.dcm", 0, "CTImage",
         {"\tModule <Patient>", "\t\t(0x0010,0x0020) LO Patient ID \t VR=<LO>   VL=<0x0004>  <P-17> ",
          "\tModule <ContrastBolus> not present", "\tModule <CTImage>", "\tModule <SOPCommon>"},
         false},
        {"ct_no_kvp.dcm", 1, "CTImage",
         {"\t\tElement <KVP> not present", "Error - Missing attribute Type 2 Required Element=<KVP> Module=<CTImage>"},
         true},
        {"-v ct.dcm", 0, "CTImage",
         {"Verifying Composite Information Object CTImage", "Verifying Module Patient",
          "Valid Element - Type 1 Required Element=<Modality> Module=<GeneralSeries>", "Verifying Module SOPCommon"},
         false},
        {"sc.dcm", 1, "SCImage",
         {"\tModule <SCImageEquipment>", "\tModule <SCImage>",
          "Error - Missing attribute Type 1 Required Element=<ConversionType> Module=<SCImageEquipment>"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string args = c.args;
        // The file is the last word of args. In "-v ct.dcm" the space is at 2, so the name starts
        // at 3. In "ct.dcm" there is no space, and npos + 1 wraps to 0, so the whole string is the
        // name.
        const size_t file = args.rfind(' ') + 1;
        args = args.substr(0, file) + quote(at(args.substr(file)));
        const hosttest::Run r = example("dcmiod", args);
        EXPECT_EQ(r.status, c.status) << r.output;
        // rfind with position 0 tries only the start of the output, so this asks whether the
        // output begins with the IOD line.
        EXPECT_EQ(r.output.rfind("\tCompositeIOD <" + std::string(c.iod) + ">\n", 0), 0u) << r.output;
        size_t from = 0;
        for (const std::string& line : c.lines) {
            // The newlines on both sides make the search match whole lines, not parts of longer
            // ones.
            const size_t pos = r.output.find("\n" + line + "\n", from);
            // Fatal, because npos + 1 would be 0 and the next search would start again at the top,
            // losing the check of the order.
            ASSERT_NE(pos, std::string::npos) << line << "\n" << r.output;
            // Moves just past the newline before the match. The newline that ends this line stays
            // in reach, so the next expected line may follow directly.
            from = pos + 1;
        }
        // Checked both ways: findings must appear where they are expected, and a file that
        // verifies must show none.
        EXPECT_EQ(r.output.find("\nError - ") != std::string::npos, c.findings) << r.output;
        const std::string verdict = std::string(c.status ? " does not verify as " : " verifies as ") + c.iod + "\n";
        // Compares the end of the output with the verdict. The min() keeps the start in range: for
        // an output shorter than the verdict the subtraction gives 0 and the whole output is
        // compared, where a plain difference would wrap and make substr throw.
        EXPECT_EQ(r.output.substr(r.output.size() - std::min(r.output.size(), verdict.size())), verdict);
    }
}

TEST_F(Examples, CompositeIodFailuresExplainThemselves) {
    // The file is complete and readable, and only its SOP class is one that no IOD matches. This
    // separates status 4 from the files that cannot be read, which give 3.
    oracle("ct " + quote(at("unknown.dcm")) + " 1.2.826.0.1.3680043.2.1143.99");
    hosttest::writeText(at("junk.dcm"), "not a DICOM file at all");
    struct Case {
        std::string args;
        int status;
        const char* message;
    } cases[] = {
        {quote(at("unknown.dcm")), 4, "no composite IOD matches SOP class 1.2.826.0.1.3680043.2.1143.99"},
        {quote(at("missing.dcm")), 3, "cannot open"},
        {quote(at("junk.dcm")), 3, "could not be read as a DICOM dataset"},
        {"", 2, "usage"},
        {"-bogus " + quote(at("unknown.dcm")), 2, "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const hosttest::Run r = example("dcmiod", c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // A run that fails must not begin to describe an IOD; this line opens the output of each
        // successful run in the test above.
        EXPECT_EQ(r.output.find("CompositeIOD <"), std::string::npos) << r.output;
    }
}

TEST_F(Examples, DemoRunsEveryExampleAndLeavesItsResults) {
    // Started from elsewhere, a relative folder stands where the caller is.
    const hosttest::Run r = run("cd " + quote(dir_.path()) + " && QX_BUILD_DIR=" + quote(QX_BINARY_DIR_DEFAULT) +
                                " " + quote(std::string(QX_SOURCE_DIR_DEFAULT) + "/tools/demo") + " demo");
    ASSERT_EQ(r.status, 0) << r.output;
    // Besides file names the list holds two verdicts, so the demo must report that the full sample
    // verifies and that the incomplete copy does not.
    for (const char* file : {"sample.dcm", "sample.tif", "dicom_first.bmp", "dicom_frame_0002.bmp",
                             "dicom_frame1_1bit_x2.bmp", "frames_explicit.dcm", "frame_jpeg.dcm",
                             "frame_jpeg_back.bmp", "tiff_page_0001.bmp", "pages_lzw.tif", "pages_g4.tif",
                             "sample_iod.txt", "sample.dcm verifies as SCImage", "incomplete_iod.txt",
                             "incomplete.dcm does not verify as SCImage"}) {
        EXPECT_NE(r.output.find(file), std::string::npos) << file << "\n" << r.output;
    }
    // The trailing 1 is Pillow's mode for one bit per pixel, so size and depth are checked in one
    // line.
    EXPECT_EQ(oracle("size " + quote(at("demo/dicom_frame1_1bit_x2.bmp"))), "192 128 1\n");
    // Two lines mean exactly two pages, both coded as Group 4.
    EXPECT_EQ(oracle("tiff " + quote(at("demo/pages_g4.tif"))), "group4\ngroup4\n");
    EXPECT_EQ(hosttest::readText(at("demo/sample_iod.txt")).rfind("\tCompositeIOD <SCImage>\n", 0), 0u);
    // The sample has no findings; the incomplete copy those of its missing study and series.
    EXPECT_EQ(hosttest::readText(at("demo/sample_iod.txt")).find("\nError - "), std::string::npos);
    EXPECT_NE(hosttest::readText(at("demo/incomplete_iod.txt")).find("Element=<StudyInstanceUID>"), std::string::npos);
    // The last argument after # counts from 0, so this is the third frame. It must come through
    // the conversion to the explicit syntax without any change.
    EXPECT_EQ(oracle("same " + quote(at("demo/frames_explicit.dcm#2")) + " " + quote(at("demo/sample.dcm#2"))),
              "same\n");
}
