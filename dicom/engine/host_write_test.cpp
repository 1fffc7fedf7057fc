// Writing DIBs and DDBs through the exports in every transfer syntax the
// engine sets; DCMTK checks each file and pydicom reads its pixels back.
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "dicom/engine/test_host.h"
#include "tests/support/dibfile.h"
#include "tests/support/encapsulated.h"

using namespace hosttest;

namespace {

// Decoded samples of one file, one byte each, ordered by frame, row, column and sample. The item
// field is the size of a sample in bytes, which decodeAll requires to be 1.
struct Pixels {
    int rows = 0, cols = 0, frames = 0, samples = 0, item = 0;
    std::vector<unsigned char> raw;
    // With 6 rows, 13 columns and 3 samples, at(1, 2, 3, 1) is byte ((1 * 6 + 2) * 13 + 3) * 3 + 1
    // = 322. Nothing checks the range, so callers compare the sizes first.
    unsigned at(int f, int y, int x, int s = 0) const {
        return raw[((size_t(f) * rows + y) * cols + x) * samples + s];
    }
};

// pydicom's pixels of each file (colour JPEG as RGB).
bool decodeAll(const std::vector<std::string>& files, std::vector<Pixels>& out) {
    // The files go through one batch. Its text holds five numbers per file, in the order of the
    // commands, and the samples land beside each file under the added ending .raw.
    std::vector<std::string> commands;
    for (const std::string& f : files) commands.push_back("pixels " + f + " " + f + ".raw");
    int status = 0;
    const std::string text = fixtureBatch(commands, status);
    EXPECT_EQ(status, 0) << text;
    if (status) return false;
    std::istringstream s(text);
    out.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        Pixels& p = out[i];
        s >> p.rows >> p.cols >> p.frames >> p.samples >> p.item;
        p.raw = readAll(files[i] + ".raw");
        // Stops when the text ran out or samples are wider than a byte, since Pixels::at counts in
        // bytes.
        if (!s || p.item != 1) return false;
    }
    return true;
}

// dcmdump -E prints errors only; a sound file gives none.
std::string dcmdumpErrors(const std::string& file) {
    int status = 0;
    // The order of the redirections matters: errors are sent to the captured output first, and
    // only then is the normal output dropped. The other way round both would vanish.
    std::string out = qxtest::runCommand("dcmdump -E " + file + " 2>&1 >/dev/null", status);
    // A failure that printed nothing still gives a text that is not empty, so comparing with ""
    // catches it.
    if (status != 0) out += " (status " + std::to_string(status) + ")";
    return out;
}

// Returns what stands between the first brackets of the dump, such as Doe^Jane from [Doe^Jane].
// Without brackets the whole output comes back, so a failed comparison shows what the tool said.
std::string tagValue(const std::string& file, const char* tag) {
    std::string out = qxtest::runTool(std::string("dcmdump -Un +P ") + tag + " " + file);
    const size_t a = out.find('['), b = out.find(']');
    return a != std::string::npos && b != std::string::npos ? out.substr(a + 1, b - a - 1) : out;
}

// A picture with something in every pixel: indices for indexed depths,
// 0xRRGGBB for 24 bits.
uint32_t picture(int bits, int x, int y, int f) {
    // For x = 2, y = 1, f = 0 this gives red 80, green 50 and blue 27, that is 0x50321B. The frame
    // number moves red only.
    if (bits == 24) return uint32_t((x * 40 + f * 7) & 255) << 16 | uint32_t((y * 50) & 255) << 8 | ((x + y) * 9 & 255);
    // The modulus keeps the index inside the colour table: with 4 bits, x = 3, y = 2 and f = 1
    // give 20 % 16 = 4.
    return uint32_t(x * 3 + y * 5 + f) % (1u << bits);
}

struct Syntax {
    // Null leaves the transfer syntax element unset, which tests the writer's default.
    const char* uid;
    // Selects the checks for lossy flag and fragments, and a mean error in place of exact
    // equality.
    bool jpeg;
};
const Syntax kSyntaxes[] = {{nullptr, false},
                            {"1.2.840.10008.1.2", false},
                            {"1.2.840.10008.1.2.1", false},
                            {"1.2.840.10008.1.2.2", false},
                            {"1.2.840.10008.1.2.4.50", true}};

}  // namespace

// Works in two passes: it writes 20 files, five syntaxes by four depths, checking each with
// dcmdump, and then has pydicom decode them in one batch. The vectors files, made and pixels share
// one index.
TEST(HostWrite, EveryDepthInEverySyntaxIsReadBackByDcmtkAndPydicom) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom() || !qxtest::haveTool("dcmdump")) GTEST_SKIP() << "pydicom or DCMTK missing";
    const int depths[] = {1, 4, 8, 24};
    // At 24 bits a row takes 39 bytes and is padded to 40 in the DIB; at 1 bit it ends inside a
    // byte. Code that ignores either shifts the rows.
    const int w = 13, h = 6;  // an odd width on purpose
    std::vector<std::string> files;
    struct Made {
        int bits;
        const Syntax* syntax;
    };
    std::vector<Made> made;
    int n = 0;
    for (const Syntax& s : kSyntaxes)
        for (int bits : depths) {
            SCOPED_TRACE(std::to_string(bits) + " bits in " + (s.uid ? s.uid : "the default syntax"));
            const std::string file = scratch() + "/w" + std::to_string(n++) + ".dcm";
            const int frames = 2;
            // The order used with a handle throughout: create it, set elements, write the frames,
            // save, destroy. The tools look at the file after the handle is gone.
            HGLOBAL hd = dcm().handlecreate_file(file.c_str());
            ASSERT_NE(hd, HGLOBAL(0));
            if (s.uid) {
                ASSERT_EQ(dcm().handlesetvaluestring(hd, 0x0002, 0x0010, s.uid), 1);
            }
            ASSERT_EQ(dcm().handlesetvaluestring(hd, 0x0010, 0x0010, "Doe^Jane"), 1);
            ASSERT_EQ(dcm().handlesetvaluenumber(hd, 0x0010, 0x21C0, 4), 1);
            for (int f = 0; f < frames; ++f) {
                HGLOBAL dib = makeDib(w, h, bits, [&](int x, int y) { return picture(bits, x, y, f); });
                // Frames are numbered explicitly here; other tests pass -1, which appends.
                ASSERT_EQ(dcm().handlewritedib(hd, dib, Int16(f)), 1);
                GlobalFree(dib);  // the handle keeps its own copy
            }
            ASSERT_EQ(dcm().saveframes(hd), 1);
            ASSERT_EQ(dcm().handledestroy(hd), 1);
            EXPECT_EQ(dcmdumpErrors(file), "");
            EXPECT_EQ(tagValue(file, "0010,0010"), "Doe^Jane");
            EXPECT_NE(qxtest::runTool("dcmdump +P 0010,21c0 " + file).find("US 4"), std::string::npos);
            EXPECT_EQ(tagValue(file, "0028,0008"), std::to_string(frames));
            if (s.uid) {
                EXPECT_EQ(tagValue(file, "0002,0010"), s.uid);
            }
            if (s.jpeg) {
                // Baseline JPEG loses data, so the file has to declare lossy compression with 01.
                EXPECT_EQ(tagValue(file, "0028,2110"), "01");
                // The helper returns a description of what is wrong, and an empty string when
                // every frame starts a fragment as it should.
                EXPECT_EQ(qxtest::framesBeginFragments(qxtest::dumpedPixelItems(file), frames), "");
            }
            files.push_back(file);
            // Points into kSyntaxes, which is static, so the pointer stays good for the second
            // pass.
            made.push_back({bits, &s});
        }
    std::vector<Pixels> pixels;
    ASSERT_TRUE(decodeAll(files, pixels));
    for (size_t i = 0; i < files.size(); ++i) {
        const Made& m = made[i];
        SCOPED_TRACE(files[i] + ": " + std::to_string(m.bits) + " bits");
        const Pixels& p = pixels[i];
        ASSERT_EQ(p.rows, h);
        ASSERT_EQ(p.cols, w);
        ASSERT_EQ(p.frames, 2);
        // The comparison below takes the shift of a colour from the sample number, so the count
        // has to be right first.
        ASSERT_EQ(p.samples, m.bits == 24 ? 3 : 1);
        // Exact without compression; JPEG's error on this sharp picture stays small on average.
        int worst = 0;
        long sum = 0, count = 0;
        for (int f = 0; f < p.frames; ++f)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint32_t v = picture(m.bits, x, y, f);
                    for (int s = 0; s < p.samples; ++s) {
                        // Indexed frames as their grey ramp tables show them.
                        const int level = m.bits == 1 ? int(v) * 255 : m.bits == 4 ? int(v) * 17 : int(v);
                        // For colour, samples 0, 1 and 2 use shifts of 16, 8 and 0: red, green,
                        // blue. Indexed depths are stretched to 255: index 1 of one bit gives 255,
                        // and index 15 of four bits gives 15 * 17 = 255.
                        const int want = m.bits == 24 ? int(v >> (16 - 8 * s)) & 255 : level;
                        const int e = std::abs(int(p.at(f, y, x, s)) - want);
                        worst = std::max(worst, e);
                        sum += e;
                        ++count;
                    }
                }
        if (m.syntax->jpeg) {
            // Integer division drops the fraction, so a mean of 20.9 still passes.
            EXPECT_LE(sum / count, 20);
        } else {
            EXPECT_EQ(worst, 0);
        }
    }
}

// Uses nothing but the exports: the same picture goes out by file, by memory block, by DDB and by
// stream handle, and each time our own reader has to return the original colours. The first file
// is also the source of the DDB, so that step depends on the one before it.
TEST(HostWrite, WholeFileAndMemoryWritersAndTheirReadBack) {
    ASSERT_TRUE(dcm().ok);
    HGLOBAL dib = makeDib(16, 8, 24, [](int x, int y) { return picture(24, x, y, 0); });
    const std::string file = scratch() + "/whole.dcm";
    ASSERT_EQ(dcm().writefiledib(file.c_str(), 0, dib, 0, nullptr, 0), 1);
    HGLOBAL back = 0;
    ASSERT_EQ(dcm().readfiledib(file.c_str(), 0, 0, 0, &back, 0, nullptr, 0), 1);
    {
        // A scope of its own, so the view ends before the DIB is freed.
        DibView v(back);
        ASSERT_EQ(v.bits(), 24);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) ASSERT_EQ(v.rgb(x, y), picture(24, x, y, 0)) << x << "," << y;
    }
    GlobalFree(back);

    // Memory: a new block, then the same block grown for a larger picture.
    void* block = nullptr;
    Int32 size = 0;
    // A null block asks the writer for a new one; the call sets both the pointer and the size of
    // the content.
    ASSERT_EQ(dcm().writefiledibstream(&block, &size, 0, dib, 0, nullptr, 0), 1);
    ASSERT_NE(block, nullptr);
    // The pixels alone are 384 bytes, and the file adds its header to them.
    ASSERT_GT(size, 16 * 8 * 3);
    // A DICOM file opens with a preamble of 128 bytes, followed by these four letters.
    EXPECT_EQ(std::memcmp(static_cast<char*>(block) + 128, "DICM", 4), 0);
    // The stream is handed over as a pointer, and GlobalHandle finds the memory handle that
    // belongs to it. The block may be larger than the content, so size counts and not GlobalSize.
    HGLOBAL owner = GlobalHandle(block);
    ASSERT_NE(owner, HGLOBAL(0));
    EXPECT_GE(GlobalSize(owner), DWORD(size));
    back = 0;
    ASSERT_EQ(dcm().readfiledibstream(block, size, 0, 0, 0, &back, 0, nullptr, 0), 1);
    EXPECT_EQ(DibView(back).rgb(5, 3), picture(24, 5, 3, 0));
    GlobalFree(back);
    HGLOBAL big = makeDib(400, 300, 24, [](int x, int y) { return picture(24, x, y, 1); });
    // Passes the old pointer back in. Growing to more than 360,000 bytes may move the block, so
    // from here on the handle is looked up from block again and owner is no longer used.
    ASSERT_EQ(dcm().writefiledibstream(&block, &size, 0, big, 0, nullptr, 0), 1);
    EXPECT_GT(size, 400 * 300 * 3);
    EXPECT_GE(GlobalSize(GlobalHandle(block)), DWORD(size));
    back = 0;
    ASSERT_EQ(dcm().readfiledibstream(block, size, 0, 0, 0, &back, 0, nullptr, 0), 1);
    EXPECT_EQ(DibView(back).rgb(399, 299), picture(24, 399, 299, 1));
    GlobalFree(back);
    // The block belongs to the caller, who unlocks it before freeing it.
    GlobalUnlock(GlobalHandle(block));
    GlobalFree(GlobalHandle(block));
    GlobalFree(big);

    // A DDB through writefile, then as a stream handle's output.
    Uint32 ddb = 0, pal = 0;
    // Handle 0 names no image, and the call has to report -1 for it.
    ASSERT_EQ(dcm().readfile_handle(0, 0, 0, 0, &ddb, &pal, 0, nullptr, 0), -1);
    HGLOBAL hr = dcm().handlefromfile(file.c_str());
    ASSERT_NE(hr, HGLOBAL(0));
    ASSERT_EQ(dcm().readfile_handle(hr, 0, 0, 0, &ddb, &pal, 0, nullptr, 0), 1);
    ASSERT_NE(ddb, 0u);
    // The bitmap and palette outlive the handle they were read through; both are written twice
    // after this.
    dcm().handledestroy(hr);
    const std::string fromDdb = scratch() + "/ddb.dcm";
    ASSERT_EQ(dcm().writefile(fromDdb.c_str(), 0, ddb, pal, 0, nullptr, 0), 1);
    back = 0;
    ASSERT_EQ(dcm().readfiledib(fromDdb.c_str(), 0, 0, 0, &back, 0, nullptr, 0), 1);
    EXPECT_EQ(DibView(back).rgb(7, 2), picture(24, 7, 2, 0));
    GlobalFree(back);
    HGLOBAL hs = dcm().handlecreate_stream();
    ASSERT_EQ(dcm().writefile_handle(hs, 0, ddb, pal, 0, nullptr, 0), 1);
    ASSERT_EQ(dcm().saveframes(hs), 1);
    // Cleared so that the pointer seen below can come only from this handle, not from the block
    // freed above.
    block = nullptr;
    ASSERT_EQ(dcm().handlereturn_stream(hs, &block, &size), 1);
    back = 0;
    ASSERT_EQ(dcm().readfiledibstream(block, size, 0, 0, 0, &back, 0, nullptr, 0), 1);
    EXPECT_EQ(DibView(back).rgb(15, 7), picture(24, 15, 7, 0));
    GlobalFree(back);
    // The returned block is the caller's to free, separately from the handle, which is destroyed
    // afterwards.
    GlobalUnlock(GlobalHandle(block));
    GlobalFree(GlobalHandle(block));
    EXPECT_EQ(dcm().handledestroy(hs), 1);
    DeleteObject(ddb);
    // The palette number may be 0, when there is none to delete.
    if (pal) DeleteObject(pal);
    GlobalFree(dib);
}

// The handle's frame is the DIB as it was when it was written: the host may
// change it or free it at once, whatever its size (a large one the layer
// copies only when needed). The same DIB written twice, changed in between,
// gives two frames.
TEST(HostWrite, AFrameIsTheDibAsItWasWhenWritten) {
    ASSERT_TRUE(dcm().ok);
    // At 24 bits and 600 rows these widths give 28,800 and 1,260,000 bytes of pixels, a small and
    // a large frame.
    for (int w : {16, 700}) {
        SCOPED_TRACE(w);
        const int h = 600;
        HGLOBAL dib = makeDib(w, h, 24, [](int x, int y) { return picture(24, x, y, 0); });
        HGLOBAL hs = dcm().handlecreate_stream();
        ASSERT_EQ(dcm().writeframedib(hs, 0, -1, dib), 1);
        {
            // Overwrites the first DIB in place, header and pixels, with the picture of frame 1.
            // The handle value stays the same, so a writer that remembered only the handle would
            // return frame 1 twice.
            HGLOBAL again = makeDib(w, h, 24, [](int x, int y) { return picture(24, x, y, 1); });
            const DWORD n = GlobalSize(dib);
            // Equal sizes keep the copy below within both blocks.
            ASSERT_EQ(GlobalSize(again), n);
            void* to = GlobalLock(dib);
            std::memcpy(to, GlobalLock(again), n);
            GlobalUnlock(again);
            GlobalUnlock(dib);
            GlobalFree(again);
        }
        ASSERT_EQ(dcm().writeframedib(hs, 0, -1, dib), 1);
        // Freed before anything is read back, so what follows has to come from the handle's own
        // data.
        GlobalFree(dib);
        for (int f = 0; f < 2; ++f) {
            HGLOBAL frame = 0;
            // Read from the handle before saveframes, while the frames are still held there; the
            // loop further down checks them again in the finished stream.
            ASSERT_EQ(dcm().readframedib(hs, 0, Int16(f), &frame), 1);
            DibView v(frame);
            // First, inner and last rows and columns, so that a copy cut short or shifted shows.
            for (int y : {0, h / 2, h - 1})
                for (int x : {0, w / 3, w - 1}) ASSERT_EQ(v.rgb(x, y), picture(24, x, y, f)) << f << ": " << x << "," << y;
        }
        ASSERT_EQ(dcm().saveframes(hs), 1);
        void* block = nullptr;
        Int32 size = 0;
        ASSERT_EQ(dcm().handlereturn_stream(hs, &block, &size), 1);
        for (int f = 0; f < 2; ++f) {
            HGLOBAL back = 0;
            ASSERT_EQ(dcm().readfiledibstream(block, size, 0, 0, Int16(f), &back, 0, nullptr, 0), 1);
            EXPECT_EQ(DibView(back).rgb(w - 1, h - 1), picture(24, w - 1, h - 1, f));
            EXPECT_EQ(DibView(back).rgb(w / 2, 7), picture(24, w / 2, 7, f));
            GlobalFree(back);
        }
        GlobalUnlock(GlobalHandle(block));
        GlobalFree(GlobalHandle(block));
        EXPECT_EQ(dcm().handledestroy(hs), 1);
    }
}

// The list of files has a fixed order on which the indices rely: 0 and 1 are ours, 2 and 3
// DCMTK's, 4 and 5 pydicom's. For each, our reader's pixels are compared with those of another
// decoder.
TEST(HostWrite, JpegFramesOfDcmtkAndOfOurOwnWriterDecode) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom() || !qxtest::haveTool("dcmcjpeg")) GTEST_SKIP() << "pydicom or DCMTK missing";
    // Our own grey and colour files in JPEG baseline, several frames each.
    std::vector<std::string> files;
    for (int bits : {8, 24}) {
        const std::string file = scratch() + "/jpeg" + std::to_string(bits) + ".dcm";
        HGLOBAL hd = dcm().handlecreate_file(file.c_str());
        ASSERT_EQ(dcm().handlesetvaluestring(hd, 0x0002, 0x0010, "1.2.840.10008.1.2.4.50"), 1);
        for (int f = 0; f < 3; ++f) {
            HGLOBAL dib = makeDib(40, 24, bits, [&](int x, int y) { return picture(bits, x, y, f); });
            ASSERT_EQ(dcm().handlewritedib(hd, dib, -1), 1);
            GlobalFree(dib);
        }
        ASSERT_EQ(dcm().saveframes(hd), 1);
        ASSERT_EQ(dcm().handledestroy(hd), 1);
        files.push_back(file);
    }
    // DCMTK's baseline coder over uncompressed files of ours: three grey frames
    // across 1 KiB fragments, and colour frames.
    for (int bits : {8, 24}) {
        // No transfer syntax is set for this file: dcmcjpeg needs uncompressed input to code.
        const std::string plain = scratch() + "/plain" + std::to_string(bits) + ".dcm";
        HGLOBAL hd = dcm().handlecreate_file(plain.c_str());
        for (int f = 0; f < 3; ++f) {
            HGLOBAL dib = makeDib(64, 48, bits, [&](int x, int y) { return picture(bits, x, y, f) * (bits == 8 ? 3 : 1); });
            ASSERT_EQ(dcm().handlewritedib(hd, dib, -1), 1);
            GlobalFree(dib);
        }
        ASSERT_EQ(dcm().saveframes(hd), 1);
        ASSERT_EQ(dcm().handledestroy(hd), 1);
        const std::string dcmtk = scratch() + "/dcmtk" + std::to_string(bits) + ".dcm";
        int status = 0;
        qxtest::runCommand("dcmcjpeg +eb +fs 1 " + plain + " " + dcmtk + " 2>&1", status);
        ASSERT_EQ(status, 0);
        files.push_back(dcmtk);
    }
    // The end of DCMTK's entries in the list, taken before pydicom's files are added.
    const size_t dcmtkFiles = files.size();
    // Frames that Pillow coded, one fragment each, put together by pydicom.
    for (const char* mode : {"L", "RGB"}) {
        const std::string file = scratch() + "/pydicom" + mode + ".dcm";
        int status = 0;
        const std::string out = fixture(std::string("jpeg ") + file + " " + mode + " 20 30 3", status);
        ASSERT_EQ(status, 0) << out;
        files.push_back(file);
    }
    // pydicom's own JPEG handler takes each fragment of a multi-frame file for
    // a frame, which DCMTK's small fragments are not: DCMTK decodes them.
    std::vector<std::string> decoded = files;
    // Starts at 2 to pass over our own files. Only the entry in decoded is replaced; files keeps
    // the compressed one, which our reader must decode itself.
    for (size_t i = 2; i < dcmtkFiles; ++i) {
        decoded[i] = files[i] + ".plain";
        int status = 0;
        qxtest::runCommand("dcmdjpeg " + files[i] + " " + decoded[i] + " 2>&1", status);
        ASSERT_EQ(status, 0);
    }
    std::vector<Pixels> pixels;
    ASSERT_TRUE(decodeAll(decoded, pixels));
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const Pixels& p = pixels[i];
        for (int f = 0; f < p.frames; ++f) {
            HGLOBAL back = 0;
            ASSERT_EQ(dcm().readfiledib(files[i].c_str(), 0, 0, Int16(f), &back, 0, nullptr, 0), 1);
            DibView v(back);
            ASSERT_EQ(v.width(), p.cols);
            int worst = 0;
            for (int y = 0; y < p.rows; ++y)
                for (int x = 0; x < p.cols; ++x) {
                    const uint32_t c = v.rgb(x, y);
                    for (int s = 0; s < p.samples; ++s) {
                        // A grey file has one sample, compared with the low byte of our colour;
                        // otherwise the sample number selects red, green or blue.
                        const int mine = p.samples == 1 ? int(c & 255) : int(c >> (16 - 8 * s)) & 255;
                        worst = std::max(worst, std::abs(mine - int(p.at(f, y, x, s))));
                    }
                }
            // libjpeg-turbo decodes the same stream for both readers: the same pixels
            // up to colour conversion rounding.
            EXPECT_LE(worst, 2) << "frame " << f;
            // The view lives on to the end of the loop body, past the DIB. The lock is therefore
            // released by hand and v.p cleared before the free, and the view must not be used
            // afterwards.
            GlobalUnlock(back);
            v.p = nullptr;
            GlobalFree(back);
        }
    }
}

// A colour frame saved in JPEG baseline holds, byte for byte, the stream
// that cjpeg makes of the same picture at the writer's quality and smoothing,
// at sizes that fill whole blocks and at sizes that do not.
TEST(HostWrite, AJpegFrameIsTheStreamCjpegMakesOfTheSamePicture) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom() || !qxtest::haveTool("cjpeg")) GTEST_SKIP() << "pydicom or cjpeg missing";
    // Only 256 x 160 divides evenly by 8 and by 16; the other two leave partial blocks at the
    // right and the bottom, where the encoder has to fill in samples.
    const struct {
        int w, h;
    } sizes[] = {{37, 23}, {256, 160}, {301, 97}};
    for (const auto& size : sizes) {
        const std::string name = scratch() + "/cjpeg" + std::to_string(size.w) + "x" + std::to_string(size.h);
        SCOPED_TRACE(name);
        HGLOBAL dib = makeDib(size.w, size.h, 24, [](int x, int y) {
            // The modulus binds before the shift and the shift before the or: x = 3, y = 2 gives
            // 25, 15 and 1, or 0x190F01. The channels wrap at 256, which puts sharp edges in the
            // picture.
            return uint32_t(x * 7 + y * y) % 256 << 16 | uint32_t(x * x + y * 3) % 256 << 8 | uint32_t(x ^ y) % 256;
        });
        // The same DIB as a BMP file for cjpeg, without a resolution, so
        // that both JFIF headers say the same.
        ASSERT_TRUE(qxtest::saveDibAsBmp(dib, name + ".bmp"));
        HGLOBAL hd = dcm().handlecreate_file((name + ".dcm").c_str());
        ASSERT_EQ(dcm().handlesetvaluestring(hd, 0x0002, 0x0010, "1.2.840.10008.1.2.4.50"), 1);
        ASSERT_EQ(dcm().handlewritedib(hd, dib, -1), 1);
        GlobalFree(dib);
        ASSERT_EQ(dcm().saveframes(hd), 1);
        ASSERT_EQ(dcm().handledestroy(hd), 1);
        int status = 0;
        // Quality and smoothing must match what the writer uses. If its settings change, these
        // have to change with them, or the streams differ.
        const std::string made = qxtest::runCommand(
            "cjpeg -quality 75 -smooth 10 -outfile " + name + ".jpg " + name + ".bmp 2>&1", status);
        ASSERT_EQ(status, 0) << made;
        // Takes the first frame's bytes out of the encapsulated pixel data and writes them bare,
        // so they can be compared with a plain JPEG file.
        const std::string split = qxtest::runCommand(
            QX_PYTHON " -c 'import sys, pydicom; from pydicom.encaps import generate_pixel_data_frame as g; "
                      "open(sys.argv[2], \"wb\").write(next(g(pydicom.dcmread(sys.argv[1]).PixelData, 1)))' " +
                name + ".dcm " + name + ".frame 2>&1",
            status);
        ASSERT_EQ(status, 0) << split;
        std::vector<unsigned char> ours = readAll(name + ".frame");
        const std::vector<unsigned char> theirs = readAll(name + ".jpg");
        // A stream of odd length ends in the zero byte that evens its fragment.
        if (ours.size() == theirs.size() + 1 && ours.back() == 0) ours.pop_back();
        // Two empty files would compare equal, so cjpeg's stream must hold something.
        ASSERT_FALSE(theirs.empty());
        EXPECT_TRUE(ours == theirs) << ours.size() << " bytes against cjpeg's " << theirs.size();
    }
}

// Needs no outside tool: our writer codes three frames and our reader decodes each by its number.
TEST(HostWrite, SeveralSmallJpegFramesReadBackFrameByFrame) {
    ASSERT_TRUE(dcm().ok);
    for (int bits : {8, 24}) {
        SCOPED_TRACE(bits);
        const std::string file = scratch() + "/multi" + std::to_string(bits) + ".dcm";
        HGLOBAL hd = dcm().handlecreate_file(file.c_str());
        ASSERT_EQ(dcm().handlesetvaluestring(hd, 0x0002, 0x0010, "1.2.840.10008.1.2.4.50"), 1);
        // Smooth pictures, distinct per frame: JPEG keeps them close.
        auto smooth = [bits](int x, int y, int f) -> uint32_t {
            // The largest value is 31 * 3 + 23 * 2 + 2 * 40 = 219, so nothing wraps and blue, 255
            // - g, stays positive.
            const uint32_t g = uint32_t(x * 3 + y * 2 + f * 40);  // below 256: no edge
            return bits == 8 ? g : g << 16 | uint32_t(y * 8) << 8 | (255 - g);
        };
        for (int f = 0; f < 3; ++f) {
            HGLOBAL dib = makeDib(32, 24, bits, [&](int x, int y) { return smooth(x, y, f); });
            ASSERT_EQ(dcm().handlewritedib(hd, dib, -1), 1);
            GlobalFree(dib);
        }
        ASSERT_EQ(dcm().saveframes(hd), 1);
        ASSERT_EQ(dcm().handledestroy(hd), 1);
        for (int f = 0; f < 3; ++f) {
            HGLOBAL back = 0;
            ASSERT_EQ(dcm().readfiledib(file.c_str(), 0, 0, Int16(f), &back, 0, nullptr, 0), 1);
            DibView v(back);
            long sum = 0;
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 32; ++x) {
                    const uint32_t want = smooth(x, y, f), got = v.rgb(x, y);
                    for (int s = 0; s < 3; ++s) {
                        // A grey level is expected in all three channels of the DIB, so the same
                        // value is compared three times.
                        const int w = bits == 8 ? int(want) : int(want >> (16 - 8 * s)) & 255;
                        sum += std::abs(w - (int(got >> (16 - 8 * s)) & 255));
                    }
                }
            // Neighbouring frames differ by 40 in grey, and by 40 in two of the three channels in
            // colour, so a reader that returned the wrong frame would go far beyond a mean of 4.
            EXPECT_LE(sum / (32 * 24 * 3), 4) << "frame " << f;
            GlobalUnlock(back);
            v.p = nullptr;
            GlobalFree(back);
        }
    }
}

// Frames of more than 32 KiB coded: each begins a fragment listed in the
// offset table and runs over further ones. DCMTK decodes the files, pydicom
// splits off exactly their frames by the table, and each decodes alone
// (Pillow) to what was written and to what our own reader gives; the same
// for DCMTK's coding of them in small fragments.
TEST(HostWrite, LargeJpegFramesAreFoundByTheirOffsetTable) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom() || !qxtest::haveTool("dcmdjpeg")) GTEST_SKIP() << "pydicom or DCMTK missing";
    const int w = 320, h = 400;
    // Noise in the luminance over smooth colours: large when coded, and
    // close to its picture after it.
    auto texture = [](int bits, int x, int y, int f) -> uint32_t {
        // Mixes position and frame into a repeatable pseudo-random level. Unsigned overflow is
        // well defined, and the shift by 24 leaves 0 to 255.
        uint32_t n = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(f) * 83492791u;
        n = (n * 2654435761u) >> 24;
        if (bits == 8) return n;
        // Half noise, half gradient: n = 100 at x = 160 gives red (100 + 127) / 2 = 113. The
        // division comes before the mask, and the values stay below 256.
        const uint32_t r = (n + x * 255 / w) / 2, g = (n + y * 255 / h) / 2, b = (n + 128 + f * 40) / 2 & 255;
        return r << 16 | g << 8 | b;
    };
    struct Case {
        int bits, frames;
    };
    // Uncompressed, the grey frames take 128,000 bytes each and the colour frames 384,000, which
    // leaves them large after coding as well.
    for (const Case c : {Case{8, 3}, Case{24, 2}}) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.frames) + " frames");
        const std::string file = scratch() + "/large" + std::to_string(c.bits) + "_" + std::to_string(c.frames) + ".dcm";
        HGLOBAL hd = dcm().handlecreate_file(file.c_str());
        ASSERT_EQ(dcm().handlesetvaluestring(hd, 0x0002, 0x0010, "1.2.840.10008.1.2.4.50"), 1);
        for (int f = 0; f < c.frames; ++f) {
            HGLOBAL dib = makeDib(w, h, c.bits, [&](int x, int y) { return texture(c.bits, x, y, f); });
            ASSERT_EQ(dcm().handlewritedib(hd, dib, -1), 1);
            GlobalFree(dib);
        }
        ASSERT_EQ(dcm().saveframes(hd), 1);
        ASSERT_EQ(dcm().handledestroy(hd), 1);

        EXPECT_EQ(dcmdumpErrors(file), "");
        const qxtest::PixelItems items = qxtest::dumpedPixelItems(file);
        EXPECT_EQ(qxtest::framesBeginFragments(items, size_t(c.frames)), "");
        // On average at least two fragments a frame. With one fragment each, the offset table
        // would not be needed to tell the frames apart.
        EXPECT_GE(items.lengths.size(), size_t(2 * c.frames));
        int status = 0;
        // The decoded copy is kept, as DCMTK's coder takes it as input further down.
        const std::string log = qxtest::runCommand("dcmdjpeg " + file + " " + file + ".plain 2>&1", status);
        EXPECT_EQ(status, 0) << log;

        // The frames of a file as pydicom splits them and Pillow decodes them,
        // against what was written and against our own reader.
        auto judge = [&](const std::string& path, long meanError) {
            SCOPED_TRACE(path);
            const qxtest::SplitFrames split = qxtest::pydicomFrames(path);
            ASSERT_TRUE(split.ok) << split.log;
            EXPECT_EQ(split.declared, c.frames);
            ASSERT_EQ(split.frames.size(), size_t(c.frames)) << split.log;
            for (int f = 0; f < c.frames; ++f) {
                SCOPED_TRACE("frame " + std::to_string(f));
                const qxtest::ToolFrame& t = split.frames[size_t(f)];
                // Sizes and sample count are settled before the loops, which index the tool's
                // frame by our own w and h.
                ASSERT_EQ(int(t.width), w);
                ASSERT_EQ(int(t.height), h);
                ASSERT_EQ(int(t.samples), c.bits == 8 ? 1 : 3);
                HGLOBAL back = 0;
                ASSERT_EQ(dcm().readfiledib(path.c_str(), 0, 0, Int16(f), &back, 0, nullptr, 0), 1);
                DibView v(back);
                int worstOurs = 0;
                long sum = 0, count = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const uint32_t want = texture(c.bits, x, y, f), mine = v.rgb(x, y);
                        for (unsigned s = 0; s < t.samples; ++s) {
                            const int shift = c.bits == 8 ? 0 : 16 - 8 * int(s);
                            const int theirs = int(t.at(unsigned(x), unsigned(y), s));
                            sum += std::abs(theirs - (int(want >> shift) & 255));
                            // Two measures are kept apart: the distance to what was written holds
                            // JPEG's loss, while the distance to our reader compares two decoders
                            // of one stream and must stay tiny.
                            worstOurs = std::max(worstOurs, std::abs(theirs - (int(mine >> shift) & 255)));
                            ++count;
                        }
                    }
                EXPECT_LE(sum / count, meanError);  // JPEG's error on noise
                EXPECT_LE(worstOurs, 2);            // the same stream decoded by both
                GlobalUnlock(back);
                v.p = nullptr;
                GlobalFree(back);
            }
        };
        judge(file, 12);
        // DCMTK's coder over what its decoder made of ours, in 4 KiB fragments.
        const std::string dcmtk = file + ".dcmtk";
        // This picture has been through JPEG twice, once in our writer and once here, so judge
        // allows it a mean of 16 where ours gets 12.
        const std::string coded = qxtest::runCommand("dcmcjpeg +eb +fs 4 " + file + ".plain " + dcmtk + " 2>&1", status);
        ASSERT_EQ(status, 0) << coded;
        EXPECT_EQ(qxtest::framesBeginFragments(qxtest::dumpedPixelItems(dcmtk), size_t(c.frames)), "");
        judge(dcmtk, 16);
    }
}

// Covers a DDB of one bit per pixel that comes without a palette.
TEST(HostWrite, AMonochromeBitmapIsWrittenAsGrey) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom() || !qxtest::haveTool("dcmdump")) GTEST_SKIP();
    // 16 x 4, word-aligned rows of alternating bits.
    const BYTE bits[4 * 2] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    HBITMAP bm = CreateBitmap(16, 4, 1, 1, bits);
    ASSERT_NE(bm, HBITMAP(0));
    const std::string file = scratch() + "/mono.dcm";
    ASSERT_EQ(dcm().writefile(file.c_str(), 0, handleNumber(bm), 0, 0, nullptr, 0), 1);
    DeleteObject(bm);
    EXPECT_EQ(dcmdumpErrors(file), "");
    std::vector<Pixels> p;
    ASSERT_TRUE(decodeAll({file}, p));
    ASSERT_EQ(p[0].cols, 16);
    ASSERT_EQ(p[0].rows, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; x += 2) {
            // Asks for strong contrast between neighbours without saying which of them is white.
            EXPECT_GT(std::abs(int(p[0].at(0, y, x)) - int(p[0].at(0, y, x + 1))), 200) << x << "," << y;
            // Even columns must match the top left pixel in every row, which shows up a row that
            // is shifted or inverted.
            EXPECT_EQ(p[0].at(0, y, x), p[0].at(0, 0, 0));
        }
}

namespace {

// A DIB of makeDib's pixels with its own colour table.
template <class F>
HGLOBAL tableDib(int w, int h, int bits, const std::vector<RGBQUAD>& table, F f) {
    // The caller owns the result. The table must have no more entries than a DIB of this depth has
    // room for, as the copy below does not check.
    HGLOBAL d = makeDib(w, h, bits, f);
    BYTE* p = static_cast<BYTE*>(GlobalLock(d));
    // The colour table follows the 40-byte header, four bytes an entry, and replaces the one
    // makeDib wrote.
    std::memcpy(p + 40, table.data(), table.size() * 4);
    GlobalUnlock(d);
    return d;
}

// Each frame's colours (0xRRGGBB), top row first.
typedef std::vector<std::vector<uint32_t>> Shown;

// Looks the colours up through each DIB's own table, so pictures of different depths can be
// compared. The DIBs stay the caller's.
Shown coloursOf(const std::vector<HGLOBAL>& dibs) {
    Shown s;
    for (HGLOBAL d : dibs) {
        DibView v(d);
        std::vector<uint32_t> f;
        for (int y = 0; y < v.height(); ++y)
            for (int x = 0; x < v.width(); ++x) f.push_back(v.rgb(x, y));
        s.push_back(f);
    }
    return s;
}

// What dcm2pnm shows of each frame: its PGM or PPM output.
Shown dcm2pnmShows(const std::string& file, int frames) {
    Shown s;
    for (int f = 0; f < frames; ++f) {
        const std::string out = file + ".f" + std::to_string(f) + ".pnm";
        int status = 0;
        // The tool counts frames from 1, our loop from 0.
        const std::string log =
            qxtest::runCommand("dcm2pnm +op +F " + std::to_string(f + 1) + " " + file + " " + out + " 2>&1", status);
        EXPECT_EQ(status, 0) << log;
        const std::vector<unsigned char> pnm = readAll(out);
        std::string magic;
        int w = 0, h = 0, max = 0;
        // The header is text at the very start, so the first 64 bytes are enough to parse; a
        // shorter or empty file is cut at its own length.
        std::istringstream head(std::string(pnm.begin(), pnm.begin() + std::min<size_t>(pnm.size(), 64)));
        head >> magic >> w >> h >> max;
        // The pixels are found from the end of the file, so the exact length of the header does
        // not matter.
        const size_t samples = magic == "P6" ? 3 : 1, start = pnm.size() - size_t(w) * h * samples;
        std::vector<uint32_t> frame;
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            const unsigned char* px = pnm.data() + start + i * samples;
            // Multiplying by 0x010101 copies a grey level into all three channels: 0x7F becomes
            // 0x7F7F7F.
            frame.push_back(samples == 3 ? uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2]
                                         : uint32_t(px[0]) * 0x010101u);
        }
        s.push_back(frame);
    }
    return s;
}

// What pydicom shows of each file (palette colour through its tables).
std::vector<Shown> pydicomShows(const std::vector<std::string>& files) {
    std::vector<std::string> commands;
    for (const std::string& f : files) commands.push_back("shown " + f + " " + f + ".rgb");
    int status = 0;
    const std::string text = fixtureBatch(commands, status);
    EXPECT_EQ(status, 0) << text;
    std::istringstream s(text);
    std::vector<Shown> all;
    // The sizes are read from the text in the order of the commands, three numbers a file.
    for (const std::string& f : files) {
        int rows = 0, cols = 0, frames = 0;
        s >> rows >> cols >> frames;
        const std::vector<unsigned char> raw = readAll(f + ".rgb");
        // A negative count would turn into an enormous size, so it is raised to 0.
        Shown shown(size_t(std::max(frames, 0)));
        // Three bytes make a pixel, and the pixel number divided by the pixels per frame gives the
        // frame: at 21 x 9, pixel 200 falls in frame 200 / 189 = 1.
        for (size_t i = 0; i + 2 < raw.size(); i += 3)
            shown[i / 3 / size_t(rows * cols)].push_back(uint32_t(raw[i]) << 16 | uint32_t(raw[i + 1]) << 8 |
                                                         raw[i + 2]);
        all.push_back(shown);
    }
    return all;
}

int worstDifference(const Shown& a, const Shown& b) {
    // 1000 lies above the 255 that a channel can differ by and above the tolerances used, so a
    // wrong frame count or size fails the comparison.
    if (a.size() != b.size()) return 1000;
    int worst = 0;
    for (size_t f = 0; f < a.size(); ++f) {
        if (a[f].size() != b[f].size()) return 1000;
        for (size_t i = 0; i < a[f].size(); ++i)
            for (int s = 0; s < 24; s += 8)
                worst = std::max(worst, std::abs(int(a[f][i] >> s & 255) - int(b[f][i] >> s & 255)));
    }
    return worst;
}

std::vector<RGBQUAD> colourTable(int entries) {
    std::vector<RGBQUAD> t;
    // RGBQUAD holds blue, green, red in that order: entry 1 is 7, 254, 37, shown as 0x25FE07.
    // Green falls by one per entry, so no two entries are the same colour.
    for (int i = 0; i < entries; ++i) t.push_back(RGBQUAD{BYTE(i * 7 % 256), BYTE(255 - i), BYTE(i * 37 % 256), 0});
    return t;
}

}  // namespace

// Frames of 1, 4 and 8 bits are written so that every viewer shows what their
// DIBs show: grey tables as grey levels, a shared colour table as palette
// colour, differing tables as RGB.
TEST(HostWrite, IndexedFramesAreWrittenAsTheyShow) {
    // Each case is written and its photometric interpretation checked; then pydicom, dcm2pnm and
    // our own reader must all show the colours of the source DIBs within the case's tolerance.
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom() || !qxtest::haveTool("dcm2pnm")) GTEST_SKIP() << "pydicom or DCMTK missing";
    const int w = 21, h = 9;
    struct Case {
        const char* name;
        const char* photometric;
        int tolerance;  // colour reduction at resolution 8 may move a level
        Int16 resolution;
        // One DIB is written as a whole file, several as the frames of a handle. They are kept
        // until the comparison at the end, which frees them.
        std::vector<HGLOBAL> dibs;
    };
    std::vector<RGBQUAD> bw = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    std::vector<RGBQUAD> greys16;
    for (int i = 0; i < 16; ++i) greys16.push_back(RGBQUAD{BYTE(i * 17), BYTE(i * 17), BYTE(i * 17), 0});
    // At 21 x 9 the top value is 20 * 4 + 8 * 8 = 144, so the mask cuts nothing off.
    auto ramp = [](int x, int y) { return uint32_t(x * 4 + y * 8) & 255; };
    // Just five colours, far fewer than a table of 256 entries can hold.
    auto few = [](int x, int y) {
        const uint32_t colours[5] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x804020};
        return colours[(x / 3 + y) % 5];
    };
    // palette4 has one table for two frames with different indices and stays palette colour; the
    // two tables of mixed differ, so its frames have to become RGB.
    std::vector<Case> cases = {
        {"greyramp8", "MONOCHROME2", 0, 0, {makeDib(w, h, 8, ramp)}},
        {"greyat8", "MONOCHROME2", 4, 8, {makeDib(w, h, 24, [&](int x, int y) { return ramp(x, y) * 0x010101u; })}},
        {"bw1", "MONOCHROME2", 0, 0, {tableDib(w, h, 1, bw, [](int x, int y) { return uint32_t(x + y) & 1; })}},
        {"grey4", "MONOCHROME2", 0, 0, {tableDib(w, h, 4, greys16, [](int x, int y) { return uint32_t(x + y) & 15; })}},
        {"palette8", "PALETTE COLOR", 0, 0, {tableDib(w, h, 8, colourTable(256), ramp)}},
        {"palette4", "PALETTE COLOR", 0, 0,
         {tableDib(w, h, 4, colourTable(16), [](int x, int y) { return uint32_t(x * 3 + y) & 15; }),
          tableDib(w, h, 4, colourTable(16), [](int x, int) { return uint32_t(x) & 15; })}},
        {"colourat8", "PALETTE COLOR", 8, 8, {makeDib(w, h, 24, few)}},
        {"mixed", "RGB", 0, 0,
         {tableDib(w, h, 8, colourTable(256), ramp),
          tableDib(w, h, 8, std::vector<RGBQUAD>(256, RGBQUAD{10, 200, 30, 0}), ramp)}},
    };
    std::vector<std::string> files;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = scratch() + "/shown_" + c.name + ".dcm";
        if (c.dibs.size() == 1) {
            ASSERT_EQ(dcm().writefiledib(file.c_str(), c.resolution, c.dibs[0], 0, nullptr, 0), 1);
        } else {
            HGLOBAL hd = dcm().handlecreate_file(file.c_str());
            for (HGLOBAL d : c.dibs) ASSERT_EQ(dcm().writeframedib(hd, c.resolution, -1, d), 1);
            ASSERT_EQ(dcm().saveframes(hd), 1);
            ASSERT_EQ(dcm().handledestroy(hd), 1);
        }
        EXPECT_EQ(dcmdumpErrors(file), "");
        EXPECT_EQ(tagValue(file, "0028,0004"), c.photometric);
        files.push_back(file);
    }
    const std::vector<Shown> byPydicom = pydicomShows(files);
    ASSERT_EQ(byPydicom.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Taken from the DIBs themselves and not from the functions that drew them, so the colour
        // tables are part of what is expected.
        const Shown want = coloursOf(cases[i].dibs);
        EXPECT_LE(worstDifference(byPydicom[i], want), cases[i].tolerance);
        EXPECT_LE(worstDifference(dcm2pnmShows(files[i], int(want.size())), want), cases[i].tolerance);
        // Our own reader shows the same.
        std::vector<HGLOBAL> back;
        // Reads as many frames as were written, at resolution 0, so that the reader makes no
        // colour reduction of its own choosing part of the request.
        for (size_t f = 0; f < want.size(); ++f) {
            HGLOBAL d = 0;
            ASSERT_EQ(dcm().readfiledib(files[i].c_str(), 0, 0, Int16(f), &d, 0, nullptr, 0), 1);
            back.push_back(d);
        }
        EXPECT_LE(worstDifference(coloursOf(back), want), cases[i].tolerance);
        for (HGLOBAL d : back) GlobalFree(d);
        for (HGLOBAL d : cases[i].dibs) GlobalFree(d);
    }
}

// A palette image's DDB written with writefile shows the colours of the DDB.
TEST(HostWrite, APaletteImagesDdbIsWrittenAsItShows) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom() || !qxtest::haveTool("dcm2pnm")) GTEST_SKIP() << "pydicom or DCMTK missing";
    const std::string source = scratch() + "/ddbsource.dcm", file = scratch() + "/ddbwritten.dcm";
    int status = 0;
    // A palette image of 6 rows by 9 columns, with lookup tables of 16 bits.
    const std::string made = fixture("make " + source + " rows=6 cols=9 pi='PALETTE COLOR' lut=16", status);
    ASSERT_EQ(status, 0) << made;
    HGLOBAL h = dcm().handlefromfile(source.c_str());
    ASSERT_NE(h, HGLOBAL(0));
    Uint32 ddb = 0, pal = 0;
    ASSERT_EQ(dcm().readfile(h, 0, 0, 0, &ddb, &pal, 0, nullptr, 0), 1);
    dcm().handledestroy(h);
    HGLOBAL dib = 0;
    // The reference is a separate read of the source as a DIB, since the bitmap's own colours
    // depend on its palette.
    ASSERT_EQ(dcm().readfiledib(source.c_str(), 0, 0, 0, &dib, 0, nullptr, 0), 1);
    ASSERT_EQ(dcm().writefile(file.c_str(), 0, ddb, pal, 0, nullptr, 0), 1);
    // The bitmap and its palette are needed until writefile has returned.
    DeleteObject(ddb);
    if (pal) DeleteObject(pal);
    const Shown want = coloursOf({dib});
    GlobalFree(dib);
    EXPECT_EQ(dcmdumpErrors(file), "");
    const std::vector<Shown> byPydicom = pydicomShows({file});
    ASSERT_EQ(byPydicom.size(), 1u);
    // No tolerance here: the colours must survive the way through the bitmap unchanged.
    EXPECT_EQ(worstDifference(byPydicom[0], want), 0);
    EXPECT_EQ(worstDifference(dcm2pnmShows(file, 1), want), 0);
}
