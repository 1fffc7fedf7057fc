// Numbers that handlereturnvalue reports, through the exports, against
// dcmdump's reading of the same files: decimal strings in exponent form and
// FL and FD values come as their value truncated, or as the call's failure
// where no long holds them; numbers of several values keep the default 0.
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/engine/test_host.h"

using namespace hosttest;

namespace {

// Copies five of pydicom's test files, writes made.dcm and multi.dcm, then turns dcmdump's output
// into expected.txt, one attribute per line. The expected number is 0 for several values, "fail"
// for not-a-number or a whole part outside 32 bits, otherwise the value cut towards zero. Thus
// 6.36978e+01 gives 63, while 1e20 and -3.1e9 give "fail". Odd groups are left out.
const char kScript[] = R"PY(
import math, re, shutil, subprocess, sys
import pydicom
from dicomfixtures import new_file
d = sys.argv[1]
tests = pydicom.__path__[0] + "/data/test_files/"

files = {
    "mr700": "dicomdirtests/98892003/MR700/4648",
    "mr2": "dicomdirtests/98892003/MR2/4981",
    "mr1": "dicomdirtests/98892003/MR1/4919",
    "ct2": "dicomdirtests/77654033/CT2/17136",
    "j2k": "JPEG2000.dcm",
}
for name, source in files.items():
    shutil.copy(tests + source, d + "/" + name + ".dcm")

# Made values: exponent forms, FL and FD, values no long holds, and numbers
# of several values.
ds = new_file("made", "1.2.840.10008.5.1.4.1.1.4", "1.2.3.4.36.2")
ds.Modality = "MR"
ds.add_new(0x00180050, "DS", "1.000000e+01")           # Slice Thickness
ds.add_new(0x00180084, "DS", "6.36978e+01")            # Imaging Frequency
ds.add_new(0x00180081, "DS", "1.9")                    # Echo Time
ds.add_new(0x00180082, "DS", "-2.5E+00")               # Inversion Time
ds.add_new(0x00180080, "DS", "1e20")                   # Repetition Time
ds.add_new(0x00181314, "DS", "-3.1e9")                 # Flip Angle
ds.add_new(0x00189087, "FD", 1000.75)                  # Diffusion b-value
ds.add_new(0x00189089, "FD", [0.0, 1.0, 0.0])          # Diffusion Gradient Orientation
ds.add_new(0x00189082, "FD", -1.0)                     # Effective Echo Time
ds.add_new(0x00189098, "FD", [float("nan")])           # Transmitter Frequency
ds.add_new(0x00181271, "FD", 3.0e12)                   # Water Equivalent Diameter
ds.add_new(0x00181320, "FL", 18.0)                     # B1rms
ds.add_new(0x00182046, "FL", -0.75)                    # Displayed Z Value
ds.add_new(0x00189353, "FL", [2.5, 7.5])               # Energy Weighting Factor
ds.add_new(0x00280030, "DS", ["0.5", "0.25"])          # Pixel Spacing
ds.add_new(0x00280034, "IS", ["4", "3"])               # Pixel Aspect Ratio
ds.add_new(0x00280106, "US", 7)
ds.add_new(0x00281090, "CS", "NATURAL")
ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
ds.Rows, ds.Columns = 2, 3
ds.PixelData = bytes(6)
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.save_as(d + "/made.dcm", write_like_original=False)
multi = new_file("multi", ds.SOPClassUID, ds.SOPInstanceUID)
for k in ("SamplesPerPixel", "PhotometricInterpretation", "BitsAllocated", "BitsStored", "HighBit",
          "PixelRepresentation", "PixelData"):
    setattr(multi, k, getattr(ds, k))
multi.Rows, multi.Columns = 2, 3
multi.add_new(0x00281101, "US", [512, 256, 8])         # a descriptor: US 512\256\8
multi.is_little_endian, multi.is_implicit_VR = True, False
multi.save_as(d + "/multi.dcm", write_like_original=False)

# dcmdump's reading: every top-level DS, FL, FD and US of a standard tag.
line = re.compile(r"^\(([0-9a-f]{4}),([0-9a-f]{4})\) (DS|FL|FD|US) (.*?)\s+#\s*(\d+),\s*(\d+) ")
with open(d + "/expected.txt", "w") as out:
    for name in list(files) + ["made", "multi"]:
        dump = subprocess.run(["dcmdump", "+L", d + "/" + name + ".dcm"], capture_output=True, text=True).stdout
        for text in dump.splitlines():
            m = line.match(text)
            if not m or int(m.group(1), 16) % 2:
                continue
            group, element, vr, value, vl, vm = m.groups()
            if vm != "1":
                want = "0"
            else:
                v = float(value.strip("[]"))
                want = str(math.trunc(v)) if v == v and -2 ** 31 <= math.trunc(v) < 2 ** 31 else "fail"
            out.write("%s %s %s %s %s %s\n" % (name, group, element, vr, vl, want))
)PY";

// Made once, at the first call, and shared by both tests; dcmdump is named because the script runs
// it.
const ScriptFixtures& fixtures() {
    static const ScriptFixtures made = makeScriptFixtures({"dcmdump"}, "reportednumbers.py", kScript);
    return made;
}

#define REQUIRE_FILES() REQUIRE_SCRIPT_FIXTURES(fixtures())

// One line of expected.txt. vl is the length in bytes that dcmdump shows, which the export should
// return on success. With fails set, value keeps its 0 and means nothing.
struct Expected {
    std::string file, vr;
    int group = 0, element = 0;
    long vl = 0;
    bool fails = false;
    long value = 0;
};

std::vector<Expected> expectations() {
    std::vector<Expected> all;
    std::ifstream f(scratch() + "/expected.txt");
    std::string name, group, element, vr, want;
    long vl = 0;
    // Stops at the first line that does not parse, and at once if the file is not there. The
    // caller's lower bound on the count catches such a short list.
    while (f >> name >> group >> element >> vr >> vl >> want) {
        Expected e;
        e.file = name;
        e.vr = vr;
        // The tag is written in hexadecimal without a prefix, hence the base: "0018" becomes 24.
        e.group = int(std::stol(group, nullptr, 16));
        e.element = int(std::stol(element, nullptr, 16));
        e.vl = vl;
        e.fails = want == "fail";
        // std::stol throws on a text without digits, so "fail" must not reach it.
        if (!e.fails) e.value = std::stol(want);
        all.push_back(e);
    }
    return all;
}

// What the walk through every attribute hands the callback, by tag.
struct Walked {
    Int32 number = 0;
    bool hasText = false;
    std::string text;
};
// The map that walk fills at present; a global, as the callback has no argument to carry it.
std::map<std::pair<int, int>, Walked>* walkedNow = nullptr;

Int16 walk(Int32, Int16 group, Int16 element, Int32 number, char* text, Int16) {
    // The tag is keyed through Uint16 because the callback gets it signed: element 0x9087 arrives
    // as -28537 and must become 36999 again to match the key built from expected.txt.
    Walked w;
    w.number = number;
    // A null text and an empty one are told apart, since a number is expected to come with no text
    // at all.
    w.hasText = text != nullptr;
    if (text) w.text = text;
    (*walkedNow)[{Uint16(group), Uint16(element)}] = w;
    return 1;
}

// Checks each expected number twice: asked for by its tag, and as the walk through all attributes
// hands it out.
TEST(HostNumbers, DecimalStringsAndFloatsComeAsDcmdumpReadsThem) {
    REQUIRE_FILES();
    const std::vector<Expected> all = expectations();
    // More than 60 lines must have been read, or the loop below would pass by testing little or
    // nothing.
    ASSERT_GT(all.size(), 60u);
    std::map<std::string, HGLOBAL> handles;
    std::map<std::string, std::map<std::pair<int, int>, Walked>> walked;
    size_t exponents = 0, floats = 0, failing = 0;
    for (const Expected& e : all) {
        SCOPED_TRACE(e.file + " " + std::to_string(e.group) + "," + std::to_string(e.element) + " " + e.vr);
        // The reference creates a 0 entry for a file met for the first time, which the next line
        // takes as the sign to open it and walk it once. Later attributes of that file reuse the
        // handle.
        HGLOBAL& h = handles[e.file];
        if (!h) {
            h = dcm().handlefromfile((scratch() + "/" + e.file + ".dcm").c_str());
            ASSERT_NE(h, HGLOBAL(0));
            walkedNow = &walked[e.file];
            // Tag 0,0 with a callback walks through the attributes instead of looking one up.
            EXPECT_EQ(dcm().handlereturnvalue(h, 0, 0, 0, nullptr, nullptr, walk), 1);
        }
        // A value the call has to overwrite on success and leave alone on failure. 79 is passed as
        // the length below so that the 80-byte buffer keeps room for a terminator.
        Int32 number = 12345;
        char buffer[80] = "untouched";
        const Int16 r = dcm().handlereturnvalue(h, Int16(e.group), Int16(e.element), 79, buffer, &number, nullptr);
        const Walked& w = walked[e.file][{e.group, e.element}];
        if (e.fails) {
            ++failing;
            // A value that no 32-bit number holds is refused as a whole: the result is -1 and the
            // caller's variable stays untouched.
            EXPECT_EQ(r, -1);
            EXPECT_EQ(number, 12345);
            // The walk gives the value as a text instead.
            EXPECT_EQ(w.number, 0);
            ASSERT_TRUE(w.hasText);
            EXPECT_FALSE(w.text.empty());
            continue;
        }
        // Success is reported as the value's length, not as 1: "1.000000e+01" has 12 characters
        // and returns 12 with the number 10.
        EXPECT_EQ(r, Int16(e.vl));
        EXPECT_EQ(number, e.value);
        EXPECT_EQ(w.number, e.value);
        EXPECT_FALSE(w.hasText);
        if (e.vr == "FL" || e.vr == "FD") ++floats;
        // Counts single decimal strings with a whole part above 1, whether written with an
        // exponent or not.
        if (e.value > 1 && e.vr == "DS") ++exponents;
    }
    for (auto& h : handles) dcm().handledestroy(h.second);
    // These minimums make sure that the interesting kinds were among the lines. made.dcm alone
    // supplies six FL and FD attributes that succeed and four values that fail.
    EXPECT_GE(floats, 6u);
    EXPECT_GE(failing, 4u);
    EXPECT_GT(exponents, 10u);
}

// The same rules against numbers written out by hand, so that a mistake in reading dcmdump's
// output cannot hide one in the library.
TEST(HostNumbers, MadeValuesAreTheirOwnNumbers) {
    REQUIRE_FILES();
    // The result is the padded length of the value, or -1. "1.9" is padded to 4 bytes and gives 1;
    // "-2.5E+00" gives -2, not -3, as the cut goes towards zero. Three FD values make 24 bytes
    // with the number 0. After a failure the 7 set before the call must still be there.
    struct Case {
        int group, element;
        Int16 result;
        Int32 number;
    } cases[] = {
        {0x0018, 0x0050, 12, 10},    {0x0018, 0x0084, 12, 63},    {0x0018, 0x0081, 4, 1},
        {0x0018, 0x0082, 8, -2},     {0x0018, 0x0080, -1, 7},     {0x0018, 0x1314, -1, 7},
        {0x0018, 0x9087, 8, 1000},   {0x0018, 0x9089, 24, 0},     {0x0018, 0x9082, 8, -1},
        {0x0018, 0x9098, -1, 7},     {0x0018, 0x1271, -1, 7},     {0x0018, 0x1320, 4, 18},
        {0x0018, 0x2046, 4, 0},      {0x0018, 0x9353, 8, 0},      {0x0028, 0x0030, 8, 0},
        {0x0028, 0x0034, 4, 0},
    };
    HGLOBAL h = dcm().handlefromfile((scratch() + "/made.dcm").c_str());
    ASSERT_NE(h, HGLOBAL(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.group) + "," + std::to_string(c.element));
        Int32 number = 7;
        // No buffer and a length of 0: the number can be asked for without the text.
        EXPECT_EQ(dcm().handlereturnvalue(h, Int16(c.group), Int16(c.element), 0, nullptr, &number, nullptr),
                  c.result);
        EXPECT_EQ(number, c.number);
    }
    dcm().handledestroy(h);
    // US 512\256\8: the default of a number that is not single-valued.
    h = dcm().handlefromfile((scratch() + "/multi.dcm").c_str());
    ASSERT_NE(h, HGLOBAL(0));
    Int32 number = 7;
    // Three US values of 2 bytes each make 6. The 7 turning into 0 shows that the default is
    // really written and not just left over.
    EXPECT_EQ(dcm().handlereturnvalue(h, 0x0028, 0x1101, 0, nullptr, &number, nullptr), 6);
    EXPECT_EQ(number, 0);
    dcm().handledestroy(h);
}

}  // namespace
