// Encapsulated pixel data as independent tools see them: the items that
// DCMTK's dump lists, and the frames that pydicom splits off by the offset
// table and Pillow decodes.
#ifndef TESTS_SUPPORT_ENCAPSULATED_H
#define TESTS_SUPPORT_ENCAPSULATED_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tools.h"

namespace qxtest {

// The items of a file's pixel data as dcmdump lists them.
struct PixelItems {
    bool found = false;              // an encapsulated pixel data element was listed
    std::vector<uint32_t> offsets;   // the basic offset table
    std::vector<uint32_t> lengths;   // the fragments' lengths
    std::vector<bool> startsImage;   // whether a fragment begins with FF D8
};

inline PixelItems dumpedPixelItems(const std::string& file) {
    PixelItems p;
    std::istringstream lines(runTool("dcmdump +L +P 7fe0,0010 " + file));
    std::string line;
    bool table = true;
    while (std::getline(lines, line)) {
        if (line.find("(7fe0,0010) OB (PixelSequence") != std::string::npos) {
            p.found = true;
            continue;
        }
        const size_t pi = line.find("(fffe,e000) pi ");
        const size_t hash = line.rfind('#');
        if (!p.found || pi == std::string::npos || hash == std::string::npos) continue;
        std::vector<unsigned> bytes;
        std::istringstream values(line.substr(pi + 15, hash - pi - 15));
        std::string hex;
        while (std::getline(values, hex, '\\')) {
            unsigned v = 0;
            if (std::sscanf(hex.c_str(), "%2x", &v) == 1) bytes.push_back(v);
        }
        const uint32_t length = uint32_t(std::stoul(line.substr(hash + 1)));
        if (table) {
            table = false;
            for (size_t i = 0; i + 3 < bytes.size(); i += 4)
                p.offsets.push_back(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | uint32_t(bytes[i + 3]) << 24);
            continue;
        }
        p.lengths.push_back(length);
        p.startsImage.push_back(bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8);
    }
    return p;
}

// Checks that the offset table has one entry per frame, each the start of a
// fragment that begins a JPEG stream, that no other fragment begins one, and
// that fragments are even and at most 32768 bytes long; "" or what is wrong.
inline std::string framesBeginFragments(const PixelItems& p, size_t frames) {
    if (!p.found) return "no encapsulated pixel data";
    if (p.offsets.size() != frames)
        return std::to_string(p.offsets.size()) + " offsets for " + std::to_string(frames) + " frames";
    uint64_t at = 0;
    size_t next = 0;
    for (size_t i = 0; i < p.lengths.size(); ++i) {
        const bool listed = next < p.offsets.size() && p.offsets[next] == at;
        if (listed) ++next;
        if (listed != p.startsImage[i])
            return "fragment " + std::to_string(i) + (listed ? " listed but no image starts there" : " begins an unlisted image");
        if (p.lengths[i] % 2 || p.lengths[i] > 32768)
            return "fragment " + std::to_string(i) + " of " + std::to_string(p.lengths[i]) + " bytes";
        at += 8 + p.lengths[i];
    }
    if (next != p.offsets.size()) return "offset " + std::to_string(next) + " is at no fragment";
    return "";
}

// One frame that Pillow decoded: grey, or R,G,B samples.
struct ToolFrame {
    unsigned width = 0, height = 0, samples = 0;
    std::vector<unsigned char> pixels;
    unsigned at(unsigned x, unsigned y, unsigned s = 0) const { return pixels[(size_t(y) * width + x) * samples + s]; }
};

// What pydicom makes of a file's encapsulated frames.
struct SplitFrames {
    bool ok = false;     // the script ran through
    std::string log;     // its output
    long declared = 0;   // Number of Frames
    long arrayFrames = 0;  // frames of pixel_array (its own JPEG handler), -1 when it failed
    std::vector<ToolFrame> frames;  // split off by the offset table, each decoded alone
};

inline SplitFrames pydicomFrames(const std::string& file) {
    static const char script[] = R"PY(
import io, sys
import numpy as np
import pydicom
from pydicom.encaps import generate_pixel_data_frame
from PIL import Image
path = sys.argv[1]
ds = pydicom.dcmread(path)
n = int(getattr(ds, "NumberOfFrames", 1) or 1)
print("declared", n)
try:
    arr = ds.pixel_array
    print("array", arr.shape[0] if n > 1 else 1)
except Exception as e:
    print("array -1", repr(e))
for i, frame in enumerate(generate_pixel_data_frame(ds.PixelData, n)):
    im = Image.open(io.BytesIO(frame))
    im.load()
    if im.mode != "L":
        im = im.convert("RGB")
    with open("%s.frame%d" % (path, i), "wb") as f:
        f.write(im.tobytes())
    print("frame", im.size[0], im.size[1], len(im.getbands()))
print("done")
)PY";
    SplitFrames s;
    const std::string scriptFile = file + ".frames.py";
    std::ofstream(scriptFile) << script;
    int status = 0;
    s.log = runCommand(QX_PYTHON " " + scriptFile + " " + file + " 2>&1", status);
    std::istringstream lines(s.log);
    std::string word;
    while (lines >> word) {
        if (word == "declared") {
            lines >> s.declared;
        } else if (word == "array") {
            lines >> s.arrayFrames;
        } else if (word == "frame") {
            ToolFrame f;
            lines >> f.width >> f.height >> f.samples;
            std::ifstream raw(file + ".frame" + std::to_string(s.frames.size()), std::ios::binary);
            f.pixels.assign(std::istreambuf_iterator<char>(raw), std::istreambuf_iterator<char>());
            if (f.pixels.size() != size_t(f.width) * f.height * f.samples) return s;
            s.frames.push_back(f);
        } else if (word == "done") {
            s.ok = status == 0;
        }
    }
    return s;
}

}  // namespace qxtest

#endif  // TESTS_SUPPORT_ENCAPSULATED_H
