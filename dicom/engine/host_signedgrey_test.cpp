// Signed grey images read through the exports against DCMTK's min-max
// window: 12-bit data that use the whole signed range, in the encodings
// that DCMTK and GDCM write, and files whose Pixel Representation the data
// contradict, which get the statistics' correction and its warning.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "dicom/engine/test_host.h"

using namespace hosttest;

namespace {

// Python that makes the files the tests name; sys.argv[1] is the scratch folder. write() masks
// each value to 16 bits, so -2048 is stored as 0xF800 with its sign extended, while full_bare_tie
// is cut to 12 bits first and stores 0x800. Read as unsigned 12-bit numbers, -1 becomes 4095 and 0
// stays 0, a span of 4095 that equals the signed span of -2048 to 2047: that is the tie. pgm(name,
// source) saves the picture of source under name, so a wrongly declared file is judged by its
// correctly declared twin.
const char kScript[] = R"PY(
import sys
import numpy as np
from dicomfixtures import Scratch, netpbm, new_file
scratch = Scratch(sys.argv[1])
d, path, run = scratch.folder, scratch.path, scratch.run

def write(name, rows, cols, bs, pr, words):
    ds = new_file(name, "1.2.840.10008.5.1.4.1.1.2", "1.2.3.4.36." + str(abs(hash(name)) % 100000))
    ds.Modality = "CT"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows, ds.Columns = rows, cols
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, bs, bs - 1, pr
    ds.PixelData = (np.asarray(words, dtype=np.int64) & 0xFFFF).astype("<u2").tobytes()
    ds["PixelData"].VR = "OW"
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path(name), write_like_original=False)

def pgm(name, source=None):
    # DCMTK's min-max window of frame 0, 8 bits a pixel.
    run("dcmj2pnm", "+Wm", "+op", path(source or name), d + "/" + name + ".pgm")
    fields, samples = netpbm(d + "/" + name + ".pgm")
    assert fields[0] == b"P5" and fields[3] == b"255", fields
    scratch.save(name, np.frombuffer(samples, dtype=np.uint8))

# A CT of 24 x 67 pixels: padding at -2048 round a disc, saturated metal at
# +2047, tissue from -1000 to 1500 between; no value at 0 or -1.
rows, cols = 24, 67
y, x = np.mgrid[0:rows, 0:cols]
ct = np.full((rows, cols), -2048, dtype=np.int64)
disc = (x - 33) ** 2 / 30.0 ** 2 + (y - 12) ** 2 / 11.0 ** 2 <= 1
ct[disc] = (-1000 + (x * 37 + y * 11) % 2501)[disc]
ct[(ct >= -1) & (ct <= 0)] = 5
ct[10:13, 30:36] = 2047
write("full", rows, cols, 12, 1, ct)
run("dcmconv", "+ti", "full.dcm", "full_ile.dcm")
run("dcmconv", "+te", "full.dcm", "full_ele.dcm")
run("dcmconv", "+tb", "full.dcm", "full_ebe.dcm")
run("gdcmconv", "--raw", "--implicit", "full.dcm", "full_gdcm.dcm")
for name in ("full", "full_ile", "full_ele", "full_ebe", "full_gdcm"):
    pgm(name)
# Values cut to 12 bits, as a writer that does not extend the sign stores
# them.
# With both -1 and 0 present, both readings span 4095.
ct_tie = ct.copy()
ct_tie[23, 0], ct_tie[23, 1] = -1, 0
write("full_bare_tie", rows, cols, 12, 1, ct_tie & 0xFFF)
pgm("full_bare_tie")

# Declarations the data contradict, each with a copy declared as the data
# are, which DCMTK shows as the statistics' correction should.
ramp = (x * 3 + y) % 200
write("neg16_unsigned", rows, cols, 16, 0, ramp - 100)
write("neg16_signed", rows, cols, 16, 1, ramp - 100)
pgm("neg16_unsigned", "neg16_signed")
write("neg12_unsigned", rows, cols, 12, 0, ramp * 20 - 2000)
write("neg12_signed", rows, cols, 12, 1, ramp * 20 - 2000)
pgm("neg12_unsigned", "neg12_signed")
write("pos12_signed", rows, cols, 12, 1, ramp * 14 + 100)
write("pos12_unsigned", rows, cols, 12, 0, ramp * 14 + 100)
pgm("pos12_signed", "pos12_unsigned")
)PY";

// The static local is made on the first call and returned again afterwards, so both tests share
// one set of files and must leave them unchanged.
const ScriptFixtures& fixtures() {
    static const ScriptFixtures made =
        makeScriptFixtures({"dcmconv", "dcmj2pnm", "gdcmconv"}, "signedgrey.py", kScript);
    return made;
}

// Both tests start with this, since the names they read exist in the scratch folder only once the
// script has run.
#define REQUIRE_FILES() REQUIRE_SCRIPT_FIXTURES(fixtures())

// The standard error stream of the process while it lives (Linux: the
// library writes its warnings there); empty elsewhere.
class ErrorCapture {
public:
    ErrorCapture() {
#if !defined(_WIN32)
        // Text still buffered belongs to the old stream, so it is flushed before descriptor 2
        // changes.
        std::fflush(stderr);
        path_ = scratch() + "/stderr.txt";
        // The path is fixed and the file truncated: a capture starts empty, and two must not be
        // alive at once.
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        saved_ = dup(2);
        // Redirects only when the old stream could be saved, as text() could not restore it
        // otherwise. Descriptor 2 then keeps the file open by itself, so fd can be closed.
        if (fd >= 0 && saved_ >= 0) dup2(fd, 2);
        if (fd >= 0) close(fd);
#endif
    }
    // Restores the stream even if nobody called text(); after an explicit call this one does
    // nothing more.
    ~ErrorCapture() { text(); }
    // Ends the capture; what was written.
    std::string text() {
#if !defined(_WIN32)
        // Still capturing. The flush comes before the descriptor is put back, or buffered warnings
        // would go to the real stream and be missing from the file. Setting saved_ to -1 makes a
        // second call return the text already kept.
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
            const std::vector<unsigned char> b = readAll(path_);
            captured_.assign(b.begin(), b.end());
        }
#endif
        return captured_;
    }

private:
    std::string path_;
    std::string captured_;
    // Duplicate of the original descriptor 2 while capturing, otherwise -1.
    int saved_ = -1;
};

// Where this is false the captured text is empty, so a test may not demand a warning; checks that
// no warning came still pass there.
constexpr bool kSeesErrors =
#if defined(_WIN32)
    false;
#else
    true;
#endif

struct Read {
    Int16 result = 0;
    std::string errors;
    std::vector<int> grey;  // frame 0, row by row from the top
    int width = 0, height = 0;
};

Read readGrey(const std::string& name) {
    Read r;
    HGLOBAL dib = 0;
    {
        // The capture covers just the one read, so the test's own messages stay out of it.
        ErrorCapture capture;
        r.result = dcm().readfiledib((scratch() + "/" + name + ".dcm").c_str(), 0, 0, 0, &dib, 0, nullptr, 0);
        r.errors = capture.text();
    }
    // Without a DIB the result and the warnings are still returned, with size 0 x 0 and no pixels.
    if (!dib) return r;
    {
        // The block ends the view before the DIB under it is freed. One byte of each colour is
        // kept, which is enough for a grey picture.
        DibView v(dib);
        r.width = v.width();
        r.height = v.height();
        for (int y = 0; y < v.height(); ++y)
            for (int x = 0; x < v.width(); ++x) r.grey.push_back(int(v.rgb(x, y) & 0xFF));
    }
    GlobalFree(dib);
    return r;
}

// The largest difference from DCMTK's picture of `oracle`, or -1 when the
// sizes differ.
int worstAgainst(const Read& r, const std::string& oracle) {
    const std::vector<Int32> want = rawValues(oracle);
    // An empty oracle counts as a mismatch too, so a failed read compared with a missing picture
    // does not come out as a perfect 0.
    if (want.size() != r.grey.size() || want.empty()) return -1;
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(r.grey[i] - want[i]));
    return worst;
}

// Both texts share the words "Should be", which the tests look for to show that neither warning
// was given.
const char kShouldBeUnsigned[] = "Should be Unsigned";
const char kShouldBeSigned[] = "Should be Signed";

TEST(HostSignedGrey, FullRangeTwelveBitSignedReadsAsDcmtkShowsIt) {
    REQUIRE_FILES();
    for (const char* name : {"full", "full_ile", "full_ele", "full_ebe", "full_gdcm", "full_bare_tie"}) {
        SCOPED_TRACE(name);
        const Read r = readGrey(name);
        ASSERT_EQ(r.result, 1);
        // The fixed indices below rely on this size, so a wrong one stops the test here.
        ASSERT_EQ(r.width, 67);
        ASSERT_EQ(r.height, 24);
        EXPECT_LE(worstAgainst(r, name), 1);
        // The upper bound alone would accept the -1 that stands for differing sizes.
        EXPECT_GE(worstAgainst(r, name), 0);
        // The padding is black and the metal white.
        EXPECT_EQ(r.grey[0], 0);
        // Row 11, column 33 lies inside the patch of 2047 that the script puts in rows 10 to 12,
        // columns 30 to 35.
        EXPECT_EQ(r.grey[size_t(11) * 67 + 33], 255);
        EXPECT_EQ(r.errors.find("Should be"), std::string::npos) << r.errors;
    }
}

TEST(HostSignedGrey, DeclarationsTheDataContradictAreCorrectedWithAWarning) {
    REQUIRE_FILES();
    struct Case {
        const char* name;
        const char* warning;
    } cases[] = {
        // Two's complement in 16 bits stored, declared unsigned.
        {"neg16_unsigned", kShouldBeSigned},
        // Sign-extended 12-bit values declared unsigned.
        {"neg12_unsigned", kShouldBeSigned},
        // Values of 100 to 2886 declared signed: as signed numbers they would
        // run from -2048 to 2047.
        {"pos12_signed", kShouldBeUnsigned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = readGrey(c.name);
        ASSERT_EQ(r.result, 1);
        // The oracle of the same name was drawn from the twin with the right declaration, so a
        // small difference shows that the correction took place.
        EXPECT_LE(worstAgainst(r, c.name), 1);
        EXPECT_GE(worstAgainst(r, c.name), 0);
        if (kSeesErrors) {
            EXPECT_NE(r.errors.find(c.warning), std::string::npos) << r.errors;
        }
    }
    // Correctly declared, the same data read the same without a warning.
    for (const char* name : {"neg16_signed", "neg12_signed", "pos12_unsigned"}) {
        SCOPED_TRACE(name);
        const Read r = readGrey(name);
        ASSERT_EQ(r.result, 1);
        EXPECT_EQ(r.errors.find("Should be"), std::string::npos) << r.errors;
    }
}

}  // namespace
