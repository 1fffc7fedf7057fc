// A file loaded, left as it was and saved again (implicit and explicit VR,
// JPEG baseline) keeps what it held: text values that a reader types by the
// dictionary, stored samples of every depth with what describes them, and
// the lossy compression flag with its ratio and method. Files that pydicom
// and DCMTK made, read back by pydicom and dcmdump.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/engine/test_host.h"

using namespace hosttest;

namespace {

const char kScript[] = R"PY(
import sys
import numpy as np
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence
from dicomfixtures import Scratch, new_file
scratch = Scratch(sys.argv[1])
path, run = scratch.path, scratch.run

def image(ds, rows, cols, ba, bs, pr, photometric, data, vr):
    ds.Modality = "CT"
    ds.PatientName, ds.PatientID, ds.StudyID = "Doe^Jane", "ID42", "1"
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, photometric
    ds.Rows, ds.Columns = rows, cols
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = ba, bs, bs - 1, pr
    ds.PixelData = data
    ds["PixelData"].VR = vr

def save(ds, name):
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path(name), write_like_original=False)

# Text elements in other text VRs than the dictionary's, numbers in binary
# VRs where the dictionary has IS and DS (1/3 has no exact DS text).
ds = new_file("vrs", "1.2.840.10008.5.1.4.1.1.7", "1.2.3.4.44.1")
image(ds, 4, 8, 8, 8, 0, "MONOCHROME2", bytes(range(32)), "OB")
ds.add_new(0x00100010, "LO", "Doe^Jane")
ds.add_new(0x00100020, "SH", "ID42")
ds.add_new(0x00181030, "SH", "Proto A")
ds.add_new(0x00081030, "LT", "Study text")
ds.add_new(0x00101000, "LT", "OLD\\ID 7")
ds.add_new(0x00200011, "US", 7)
ds.add_new(0x00180050, "FD", 2.5)
ds.add_new(0x00180088, "FD", 1.0 / 3.0)
save(ds, "vrs")

# A patient's identity and other text under UC and under UR, VRs that the
# dictionary gives none of these elements.
for vr, uid in (("UC", "1.2.3.4.44.6"), ("UR", "1.2.3.4.44.7")):
    ds = new_file(vr.lower(), "1.2.840.10008.5.1.4.1.1.7", uid)
    image(ds, 4, 8, 8, 8, 0, "MONOCHROME2", bytes(range(32)), "OB")
    ds.add_new(0x00100010, vr, " Doe^Jane" if vr == "UC" else "Doe^Jane")
    ds.add_new(0x00100020, vr, "ID42")
    ds.add_new(0x00100021, vr, "Hospital A")
    ds.add_new(0x00101000, vr, "OLD7\\OLD8" if vr == "UC" else "OLD7")
    ds.add_new(0x00101001, vr, "Roe^Jim")
    ds.add_new(0x00081010, vr, "Station 1")
    ds.add_new(0x00181030, vr, "Proto A")
    ds.add_new(0x001021B0, vr, "History")
    ds.add_new(0x00080050, vr, " A7")
    save(ds, vr.lower())

# Text that the reading trace shows: a carriage return, and Latin-1.
ds = new_file("trace", "1.2.840.10008.5.1.4.1.1.7", "1.2.3.4.44.8")
image(ds, 4, 8, 8, 8, 0, "MONOCHROME2", bytes(range(32)), "OB")
ds.SpecificCharacterSet = "ISO_IR 100"
ds.PatientName = "M\u00fcller"
ds.StudyDescription = "AB\rCD"
save(ds, "trace")

# Signed, 12 of 16 bits, sign-extended, with what describes the values;
# DCMTK's implicit VR copy too.
ds = new_file("s12", "1.2.840.10008.5.1.4.1.1.2", "1.2.3.4.44.2")
v = np.linspace(-2048, 2033, 320).astype(np.int64)
image(ds, 16, 20, 16, 12, 1, "MONOCHROME2", (v & 0xFFFF).astype("<u2").tobytes(), "OW")
ds.RescaleIntercept, ds.RescaleSlope, ds.RescaleType = -1024, 1, "HU"
ds.WindowCenter, ds.WindowWidth = 40, 400
ds.add_new(0x00280106, "SS", int(v.min()))
ds.add_new(0x00280107, "SS", int(v.max()))
save(ds, "s12")
run("dcmconv", "+ti", "s12.dcm", "s12_ile.dcm")

# Signed 8 bits with a rescale and a window.
ds = new_file("s8", "1.2.840.10008.5.1.4.1.1.7", "1.2.3.4.44.3")
v = (np.arange(64) * 4 - 128).astype(np.int64)
image(ds, 8, 8, 8, 8, 1, "MONOCHROME2", (v & 0xFF).astype("u1").tobytes(), "OB")
ds.RescaleIntercept, ds.RescaleSlope = -100, 2
ds.WindowCenter, ds.WindowWidth = 0, 200
save(ds, "s8")

# MONOCHROME1 of 8 bits with a VOI LUT.
ds = new_file("m1", "1.2.840.10008.5.1.4.1.1.7", "1.2.3.4.44.4")
image(ds, 8, 8, 8, 8, 0, "MONOCHROME1", bytes((x * 3) % 256 for x in range(64)), "OB")
item = Dataset()
item.LUTDescriptor = [256, 0, 8]
item.add_new(0x00283006, "US", list(range(255, -1, -1)))
ds.VOILUTSequence = Sequence([item])
ds.add_new(0x00280106, "US", 0)
ds.add_new(0x00280107, "US", 189)
save(ds, "m1")

# Lossy: coded in JPEG baseline by DCMTK, and that decoded again.
ds = new_file("plain", "1.2.840.10008.5.1.4.1.1.7", "1.2.3.4.44.5")
y, x = np.mgrid[0:16, 0:24]
image(ds, 16, 24, 8, 8, 0, "MONOCHROME2", ((x * 9 + y * 5) % 256).astype("u1").tobytes(), "OB")
save(ds, "plain")
run("dcmcjpeg", "+eb", "plain.dcm", "jpeg.dcm")
run("dcmdjpeg", "jpeg.dcm", "lossy.dcm")
)PY";

// What pydicom reads of a file: the elements named, one line each, and the
// stored pixel bytes' digest.
const char kDescribe[] = R"PY(
import hashlib, sys
import numpy as np
import pydicom
from dicomfixtures import frames
ds = pydicom.dcmread(sys.argv[2])
for k in filter(None, sys.argv[3].split(",")):
    e = ds.data_element(k) if k in ds else None
    if e is None:
        print(k, "absent")
    elif e.VR == "SQ":
        # LUT Data is US or OW: pydicom reads it as words in implicit VR.
        words = lambda v: list(np.frombuffer(v, "<u2")) if isinstance(v, bytes) else list(v)
        print(k, [(list(i.LUTDescriptor), [int(w) for w in words(i.LUTData)]) for i in e.value])
    else:
        print(k, repr(e.value))
if "PixelData" in ds:
    print("PixelData", hashlib.sha1(ds.PixelData).hexdigest())
    if ds.file_meta.TransferSyntaxUID.is_compressed:
        print("Coded", sum(len(f) for f in frames(ds, 1)))
)PY";

const ScriptFixtures& fixtures() {
    static const ScriptFixtures made =
        makeScriptFixtures({"dcmconv", "dcmcjpeg", "dcmdjpeg", "dcmdump"}, "rewrite.py", kScript);
    return made;
}

#define REQUIRE_FILES() REQUIRE_SCRIPT_FIXTURES(fixtures())

std::string describe(const std::string& file, const std::string& keywords) {
    const std::string script = scratch() + "/describe.py";
    std::ofstream(script) << kDescribe;
    int status = 0;
    const std::string out = qxtest::runCommand(
        qxtest::fixturePython() + " " + script + " " + scratch() + " " + file + " " + keywords + " 2>&1", status);
    return status == 0 ? out : "failed: " + out;
}

// One element as dcmdump shows it, its VR and value.
std::string dumped(const std::string& file, const char* tag) {
    std::string line = qxtest::runTool(std::string("dcmdump +P ") + tag + " " + file);
    const size_t hash = line.find('#');
    line = line.substr(0, hash);
    return line.substr(0, line.find_last_not_of(' ') + 1);
}

struct Saved {
    Int16 status = 0;
    std::string warnings;
};

// The fixture copied to its own name, loaded, left as it was and saved over
// itself in the syntax (null: the default).
Saved rewrite(const std::string& name, const char* syntax, const std::string& copy) {
    std::ifstream in(scratch() + "/" + name + ".dcm", std::ios::binary);
    std::ofstream(copy, std::ios::binary) << in.rdbuf();
    Saved s;
    HGLOBAL h = dcm().handlefromfile(copy.c_str());
    if (!h) return s;
    if (dcm().loadframes(h) >= 1 && (!syntax || dcm().handlesetvaluestring(h, 0x0002, 0x0010, syntax) == 1)) {
        testing::internal::CaptureStderr();
        s.status = dcm().saveframes(h);
        s.warnings = testing::internal::GetCapturedStderr();
    }
    dcm().handledestroy(h);
    return s;
}

const char kImplicit[] = "1.2.840.10008.1.2";
const char kExplicit[] = "1.2.840.10008.1.2.1";
const char kJpeg[] = "1.2.840.10008.1.2.4.50";

}  // namespace

// In implicit VR the reader types every element by the dictionary: text in
// another text VR reads back the same, a binary number goes out as its exact
// text, and only a number without one is left out, with the warning line.
TEST(HostRewrite, ImplicitVRKeepsValuesThatReadBackUnderTheDictionary) {
    REQUIRE_FILES();
    const std::string keywords = "PatientName,PatientID,ProtocolName,StudyDescription,SeriesNumber,SliceThickness";
    const std::string before = describe(scratch() + "/vrs.dcm", keywords);
    for (const char* syntax : {kImplicit, kExplicit}) {
        SCOPED_TRACE(syntax);
        const std::string file = scratch() + "/vrs_saved.dcm";
        const Saved s = rewrite("vrs", syntax, file);
        ASSERT_EQ(s.status, 1) << s.warnings;
        const std::string after = describe(file, keywords);
        const bool implicit = syntax == kImplicit;
        if (!implicit) {
            EXPECT_EQ(after, before);
            continue;
        }
        const struct {
            const char* keyword;
            const char* pydicom;
            const char* tag;
            const char* dcmdump;
        } kept[] = {{"PatientName", "'Doe^Jane'", "0010,0010", "(0010,0010) PN [Doe^Jane]"},
                    {"PatientID", "'ID42'", "0010,0020", "(0010,0020) LO [ID42]"},
                    {"ProtocolName", "'Proto A'", "0018,1030", "(0018,1030) LO [Proto A]"},
                    {"StudyDescription", "'Study text'", "0008,1030", "(0008,1030) LO [Study text]"},
                    {"SeriesNumber", "'7'", "0020,0011", "(0020,0011) IS [7]"},
                    {"SliceThickness", "'2.5'", "0018,0050", "(0018,0050) DS [2.5]"}};
        for (const auto& k : kept) {
            EXPECT_NE(after.find(std::string(k.keyword) + " " + k.pydicom + "\n"), std::string::npos)
                << k.keyword << "\n"
                << after;
            EXPECT_EQ(dumped(file, k.tag), k.dcmdump);
        }
        // An identity whose text splits at its backslash is kept all the same.
        EXPECT_EQ(dumped(file, "0010,1000"), "(0010,1000) LO [OLD\\ID 7]");
        EXPECT_EQ(dumped(file, "0018,0088"), "");
        EXPECT_NE(s.warnings.find("(0x0018,0x0088) DS Spacing Between Slices  - Warning - "), std::string::npos)
            << s.warnings;
        EXPECT_NE(s.warnings.find(" - left out\n"), std::string::npos) << s.warnings;
        EXPECT_EQ(s.warnings.find("PatientName - Warning"), std::string::npos) << s.warnings;
    }
}

// UC and UR values take the same rule in implicit VR as the other text VRs:
// kept where they read back the same under the dictionary's VR, left out
// where not (a leading space that SH drops); a patient's identity is kept
// under both, its bytes also where this kit's reader drops a leading space.
// pydicom reads each kept value as the source gave it.
TEST(HostRewrite, ImplicitVRKeepsTextUnderUCAndURThatReadsBackAndEveryIdentity) {
    REQUIRE_FILES();
    const struct {
        const char* keyword;
        const char* tag;
        const char* uc;  // dcmdump's line of the saved element, "" where left out
        const char* ur;
    } elements[] = {
        {"PatientName", "0010,0010", "(0010,0010) PN [ Doe^Jane]", "(0010,0010) PN [Doe^Jane]"},
        {"PatientID", "0010,0020", "(0010,0020) LO [ID42]", "(0010,0020) LO [ID42]"},
        {"IssuerOfPatientID", "0010,0021", "(0010,0021) LO [Hospital A]", "(0010,0021) LO [Hospital A]"},
        {"OtherPatientIDs", "0010,1000", "(0010,1000) LO [OLD7\\OLD8]", "(0010,1000) LO [OLD7]"},
        {"OtherPatientNames", "0010,1001", "(0010,1001) PN [Roe^Jim]", "(0010,1001) PN [Roe^Jim]"},
        {"StationName", "0008,1010", "(0008,1010) SH [Station 1]", "(0008,1010) SH [Station 1]"},
        {"ProtocolName", "0018,1030", "(0018,1030) LO [Proto A]", "(0018,1030) LO [Proto A]"},
        {"AdditionalPatientHistory", "0010,21b0", "(0010,21b0) LT [History]", "(0010,21b0) LT [History]"},
        {"AccessionNumber", "0008,0050", "", ""},
    };
    std::string keywords;
    for (const auto& e : elements) keywords += std::string(keywords.empty() ? "" : ",") + e.keyword;
    // pydicom's line of each element named, by its keyword.
    const auto lines = [&](const std::string& file) {
        std::map<std::string, std::string> byKeyword;
        std::istringstream text(describe(file, keywords));
        for (std::string line; std::getline(text, line);) byKeyword[line.substr(0, line.find(' '))] = line;
        return byKeyword;
    };
    for (const char* name : {"uc", "ur"}) {
        SCOPED_TRACE(name);
        const bool uc = std::string(name) == "uc";
        const std::string file = scratch() + "/" + name + "_saved.dcm";
        const Saved s = rewrite(name, kImplicit, file);
        ASSERT_EQ(s.status, 1) << s.warnings;
        auto before = lines(scratch() + "/" + name + ".dcm"), after = lines(file);
        for (const auto& e : elements) {
            SCOPED_TRACE(e.keyword);
            const std::string expected = uc ? e.uc : e.ur;
            EXPECT_EQ(dumped(file, e.tag), expected);
            EXPECT_EQ(after[e.keyword], expected.empty() ? std::string(e.keyword) + " absent" : before[e.keyword]);
        }
        EXPECT_EQ(after["PixelData"], before["PixelData"]);
        // One element left out, with its warning line.
        std::istringstream warnings(s.warnings);
        std::vector<std::string> leftOut;
        for (std::string line; std::getline(warnings, line);)
            if (line.find(" - left out") != std::string::npos) leftOut.push_back(line);
        EXPECT_EQ(leftOut.size(), 1u) << s.warnings;
        if (!leftOut.empty()) {
            EXPECT_EQ(leftOut[0].find("(0x0008,0x0050) SH Accession Number  - Warning - "), 0u) << s.warnings;
        }
    }
}

// Frames left as loaded keep their stored samples byte for byte, sign
// extension included, with what describes them, in every native syntax.
TEST(HostRewrite, FramesLeftAsLoadedKeepTheirStoredSamplesAndTheirDescription) {
    REQUIRE_FILES();
    const std::string keywords =
        "PixelRepresentation,PhotometricInterpretation,BitsAllocated,BitsStored,HighBit,RescaleIntercept,"
        "RescaleSlope,RescaleType,WindowCenter,WindowWidth,VOILUTSequence,SmallestImagePixelValue,"
        "LargestImagePixelValue";
    for (const char* name : {"s12", "s12_ile", "s8", "m1"}) {
        const std::string before = describe(scratch() + "/" + name + ".dcm", keywords);
        ASSERT_EQ(before.find("failed"), std::string::npos) << before;
        for (const char* syntax : {kImplicit, kExplicit, static_cast<const char*>(nullptr)}) {
            SCOPED_TRACE(std::string(name) + " in " + (syntax ? syntax : "the default syntax"));
            const std::string file = scratch() + "/" + name + "_saved.dcm";
            const Saved s = rewrite(name, syntax, file);
            ASSERT_EQ(s.status, 1) << s.warnings;
            EXPECT_EQ(describe(file, keywords), before);
            EXPECT_EQ(s.warnings.find("Replacing"), std::string::npos) << s.warnings;
        }
    }
}

// A frame that is new from the host's DIB changes what described the old
// samples, and says so.
TEST(HostRewrite, NewFramesReplaceTheDescriptionWithAWarningLine) {
    REQUIRE_FILES();
    const std::string file = scratch() + "/s8_new.dcm";
    std::ifstream in(scratch() + "/s8.dcm", std::ios::binary);
    std::ofstream(file, std::ios::binary) << in.rdbuf();
    HGLOBAL h = dcm().handlefromfile(file.c_str());
    ASSERT_NE(h, HGLOBAL(0));
    ASSERT_EQ(dcm().loadframes(h), 1);
    HGLOBAL dib = makeDib(8, 8, 8, [](int x, int y) { return uint32_t(x * 8 + y); });
    ASSERT_EQ(dcm().handlewritedib(h, dib, 1), 1);
    GlobalFree(dib);
    testing::internal::CaptureStderr();
    const Int16 saved = dcm().saveframes(h);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dcm().handledestroy(h), 1);
    ASSERT_EQ(saved, 1) << warnings;
    for (const char* line : {"(0x0028,0x1052) DS Rescale Intercept  - left out\n",
                             "(0x0028,0x1053) DS Rescale Slope  - left out\n",
                             "(0x0028,0x1050) DS Window Center  - left out\n",
                             "(0x0028,0x0103) US Pixel Representation  - 0\n"})
        EXPECT_NE(warnings.find(std::string("Warning - Replacing - ") + line), std::string::npos) << line << warnings;
    const std::string after = describe(file, "PixelRepresentation,RescaleIntercept,WindowCenter");
    EXPECT_EQ(after.rfind("PixelRepresentation 0\nRescaleIntercept absent\nWindowCenter absent\n", 0), 0u) << after;
}

// Lossy Image Compression "01" stays through every save with its ratio and
// method; a JPEG save adds its own to them. The kit reads its native saves
// as the plain pixels they are.
TEST(HostRewrite, OnceLossyAlwaysLossy) {
    REQUIRE_FILES();
    const std::string keywords = "LossyImageCompression,LossyImageCompressionRatio,LossyImageCompressionMethod";
    for (const char* name : {"lossy", "jpeg"})
        for (const char* syntax : {kImplicit, kExplicit, kJpeg}) {
            SCOPED_TRACE(std::string(name) + " in " + syntax);
            const std::string file = scratch() + "/" + name + "_saved.dcm";
            const Saved s = rewrite(name, syntax, file);
            ASSERT_EQ(s.status, 1) << s.warnings;
            const std::string after = describe(file, keywords);
            EXPECT_NE(after.find("LossyImageCompression '01'\n"), std::string::npos) << after;
            if (syntax != kJpeg) {
                EXPECT_NE(after.find("LossyImageCompressionRatio '1.5'\n"), std::string::npos) << after;
                EXPECT_NE(after.find("LossyImageCompressionMethod 'ISO_10918_1'\n"), std::string::npos) << after;
                EXPECT_EQ(dumped(file, "0028,2112"), "(0028,2112) DS [1.5]");
                // Read as plain pixels: the same frame as the source gives.
                HGLOBAL a = 0, b = 0;
                ASSERT_EQ(dcm().readfiledib((scratch() + "/" + name + ".dcm").c_str(), 0, 0, 0, &a, 0, nullptr, 0),
                          1);
                ASSERT_EQ(dcm().readfiledib(file.c_str(), 0, 0, 0, &b, 0, nullptr, 0), 1);
                EXPECT_EQ(DibView(a).rgb(5, 3), DibView(b).rgb(5, 3));
                GlobalFree(a);
                GlobalFree(b);
                continue;
            }
            EXPECT_NE(after.find("LossyImageCompressionMethod ['ISO_10918_1', 'ISO_10918_1']\n"), std::string::npos)
                << after;
            const std::string ratio = dumped(file, "0028,2112");
            ASSERT_EQ(ratio.rfind("(0028,2112) DS [1.5\\", 0), 0u) << ratio;
            // 16 x 24 samples over the coded bytes, items and table aside.
            const double ratioSaved = std::atof(ratio.substr(ratio.find('\\') + 1).c_str());
            const size_t at = after.find("Coded ");
            ASSERT_NE(at, std::string::npos) << after;
            const double coded = std::atof(after.c_str() + at + 6);
            EXPECT_GT(ratioSaved, 384 / (coded + 32)) << ratio;
            EXPECT_LE(ratioSaved, 384 / coded) << ratio;
        }
}

// The reading trace shows text of a single-byte character set as the file
// holds it, and escapes every byte that can drive a terminal: a carriage
// return too, which would take the cursor back over what the trace showed.
TEST(HostRewrite, TheTraceShowsLatin1TextAsItsBytesAndEscapesWhatDrivesTheTerminal) {
    REQUIRE_FILES();
#if defined(_WIN32)
    GTEST_SKIP() << "standard error is taken over through the Linux calls";
#else
    const std::string file = scratch() + "/latin1.dcm";
    std::vector<unsigned char> bytes = readAll(scratch() + "/vrs.dcm");
    const std::string name = "Doe^Jane", latin = "M\xfc\x1b[2J\x9b\x7f";
    ASSERT_EQ(name.size(), latin.size());
    auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end());
    std::copy(latin.begin(), latin.end(), at);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const struct {
        const char* what;
        std::string file;
        const char* shown;
    } cases[] = {
        {"an escape sequence, a C1 control and DEL", file, "<M\xfc\\x1b[2J\\x9b\\x7f>"},
        {"a carriage return", scratch() + "/trace.dcm", "<AB\\x0dCD >"},
        {"Latin-1", scratch() + "/trace.dcm", "<M\xfcller>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        HGLOBAL h = dcm().handlefromfile(c.file.c_str());
        const std::string trace = testing::internal::GetCapturedStderr();
        ASSERT_NE(h, HGLOBAL(0));
        EXPECT_EQ(dcm().handledestroy(h), 1);
        EXPECT_NE(trace.find(c.shown), std::string::npos) << trace;
        EXPECT_EQ(trace.find('\r'), std::string::npos) << trace;
    }
#endif
}
