// Edge roads of reading and writing through the exports: derived image
// attributes, refused descriptions, JPEG frames that do not fit, window
// values, callbacks, DDBs with palettes and commits that cannot reach their
// target.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "dicom/engine/test_host.h"

using namespace hosttest;

namespace {

std::string fileOf(const std::string& name) { return scratch() + "/" + name + ".dcm"; }

// Makes every file of the list in one run of the fixture script.
void makeAll(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> commands;
    for (const auto& f : files) commands.push_back("make " + fileOf(f.first) + " " + f.second);
    int status = 0;
    const std::string out = fixtureBatch(commands, status);
    // A failed ASSERT leaves only this function: the calling test goes on and then fails at the
    // files that were not made.
    ASSERT_EQ(status, 0) << out;
}

// What a handle reports about its image. The text buffer holds the 16 characters that DICOM allows
// for a code string, and the terminating null.
struct Info {
    Int16 w = 0, h = 0, bits = 0, planes = 0, colours = 0, frames = 0;
    char pi[17] = {};
};

// The order of the arguments is fixed by the export: width comes before height, although the
// fixtures name rows first.
bool info(HGLOBAL h, Info& i) {
    return dcm().handlereturninfo(h, i.pi, &i.w, &i.h, &i.bits, &i.planes, &i.colours, &i.frames, 0) == 1;
}

// The callbacks are plain function pointers and can carry no state of their own, so what they
// collect lives in variables of the file, which each test resets before use.
std::vector<std::string> values;
// Turns each call into one line of text, so that a test can look for a whole call at once. Tag
// 0010,0010 with the caller's value 42, number 0, the text Test^Host and length 10 becomes "10,10
// 42 0 Test^Host 10"; the hex digits have no leading zeros.
Int16 collectValue(Int32 v, Int16 g, Int16 e, Int32 number, char* text, Int16 length) {
    std::ostringstream s;
    s << std::hex << Uint16(g) << "," << Uint16(e) << std::dec << " " << v << " " << number << " "
      << (text ? text : "(null)") << " " << length;
    values.push_back(s.str());
    return 1;
}

int ddbCalls = 0;
Uint32 lastDdb = 0, lastPal = 0;
// The callback owns the bitmap and palette it is given. It deletes the pair of the call before and
// keeps the newest, so after a read of several frames just the last pair is alive, and the test
// must delete that one.
Int16 collectDdb(Int16, Int32, Uint32 bm, Uint32 pal) {
    ++ddbCalls;
    if (lastDdb) DeleteObject(lastDdb);
    if (lastPal) DeleteObject(lastPal);
    lastDdb = bm;
    lastPal = pal;
    return 1;
}

int cancelCalls = 0;
// Answers 0 to every progress report and counts them, so that a test can tell a cancelled decoding
// from one that never asked.
Int16 cancelAtOnce(Int16, Int32) {
    ++cancelCalls;
    return 0;
}

}  // namespace

TEST(HostEdge, DescriptionsDerivedOrRefused) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom()) GTEST_SKIP() << "pydicom missing";
    // Each file lacks or bends one part of its description. Without the bit attributes the depth
    // must still come out right: 6 x 4 pixels take 48 bytes in "nobits", hence 16 bits, and 24
    // bytes in "nobits8", hence 8. The 40000 columns of "wide" exceed 32767, the largest Int16.
    makeAll({{"noshape", "rows=256 cols=256 omit=Rows,Columns"},
             {"nobits", "rows=6 cols=4 ba=16 omit=BitsAllocated,BitsStored,HighBit"},
             {"nobits8", "rows=6 cols=4 omit=BitsAllocated,BitsStored,HighBit"},
             {"nomono", "rows=5 cols=5 omit=SamplesPerPixel,PhotometricInterpretation"},
             {"noframes", "rows=4 cols=4"},
             {"private", "rows=4 cols=4 pixeltag=7FE10110"},
             {"located", "rows=4 cols=4 pixeltag=7FE30010 location=7FE2"},
             {"wide", "rows=1 cols=40000"},
             {"lossyplain", "rows=4 cols=4 lossy=01"}});
    struct Case {
        const char* name;
        // False where opening the file must answer 0; the rest of such a row is not looked at.
        bool made;
        Int16 w, h, bits;
        const char* pi;
    } cases[] = {{"noshape", true, 256, 256, 8, "MONOCHROME2"}, {"nobits", true, 4, 6, 16, "MONOCHROME2"},
                 {"nobits8", true, 4, 6, 8, "MONOCHROME2"},
                 {"nomono", true, 5, 5, 8, "MONOCHROME2"},     {"noframes", true, 4, 4, 8, "MONOCHROME2"},
                 {"private", true, 4, 4, 8, "MONOCHROME2"},    {"located", false, 0, 0, 0, ""},
                 {"wide", false, 0, 0, 0, ""},                 {"lossyplain", true, 4, 4, 8, "MONOCHROME2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HGLOBAL h = dcm().handlefromfile(fileOf(c.name).c_str());
        ASSERT_EQ(h != 0, c.made);
        if (!h) continue;
        Info i;
        ASSERT_TRUE(info(h, i));
        EXPECT_EQ(i.w, c.w);
        EXPECT_EQ(i.h, c.h);
        EXPECT_EQ(i.bits, c.bits);
        EXPECT_EQ(i.frames, 1);
        EXPECT_STREQ(i.pi, c.pi);
        HGLOBAL dib = 0;
        EXPECT_EQ(dcm().readfiledib_handle(h, 0, 0, 0, &dib, 0, nullptr, 0), 1);
        // The EXPECT above does not stop the test, so a failed read arrives here with no DIB to
        // look at or free.
        if (dib) {
            EXPECT_EQ(DibView(dib).width(), c.w);
            GlobalFree(dib);
        }
        dcm().handledestroy(h);
    }
}

TEST(HostEdge, JpegFramesThatDoNotFitAreRefusedAndCancelledOnesStillDelivered) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom() || !qxtest::haveTool("dcmcjpeg") || !qxtest::haveTool("dcmodify")) GTEST_SKIP();
    makeAll({{"mono1plain", "rows=16 cols=24 pi=MONOCHROME1 range=0,255"},
             {"frames3", "rows=16 cols=16 frames=3"}});
    const std::string mono1 = fileOf("mono1plain"), mono1j = fileOf("mono1jpeg");
    const std::string three = fileOf("frames3"), threej = fileOf("frames3jpeg"), bad = fileOf("badsize");
    int status = 0;
    qxtest::runCommand("dcmcjpeg +eb " + mono1 + " " + mono1j + " 2>&1", status);
    ASSERT_EQ(status, 0);
    // The copy's Rows is set to 8 while its JPEG frames still hold 16 lines. The commands are
    // chained, so the one status tells of a failure in any of them.
    qxtest::runCommand("dcmcjpeg +eb " + three + " " + threej + " 2>&1 && cp " + threej + " " + bad +
                           " && dcmodify -nb -m '(0028,0010)=8' " + bad + " 2>&1",
                       status);
    ASSERT_EQ(status, 0);

    // MONOCHROME1 frames come out inverted, JPEG or not.
    HGLOBAL plain = 0, coded = 0;
    ASSERT_EQ(dcm().readfiledib(mono1.c_str(), 0, 0, 0, &plain, 0, nullptr, 0), 1);
    ASSERT_EQ(dcm().readfiledib(mono1j.c_str(), 0, 0, 0, &coded, 0, nullptr, 0), 1);
    {
        DibView a(plain), b(coded);
        int worst = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x)
                worst = std::max(worst, std::abs(int(a.rgb(x, y) & 255) - int(b.rgb(x, y) & 255)));
        // An inverted value v would differ by |255 - 2v|, which is 235 for v = 10, so noise with
        // dark and bright pixels goes far past 40. The low byte is enough to compare because the
        // pixels are grey.
        EXPECT_LE(worst, 40);  // the picture is noise: JPEG's error, never an inversion
    }
    GlobalFree(plain);
    GlobalFree(coded);

    // A frame larger than the dataset says is refused, never written past the buffer.
    HGLOBAL dib = 0;
    // The dataset promises 16 x 8 = 128 bytes for a frame, and the JPEG data decodes to 16 x 16 =
    // 256.
    EXPECT_EQ(dcm().readfiledib(bad.c_str(), 0, 0, 0, &dib, 0, nullptr, 0), -1);
    EXPECT_EQ(dib, HGLOBAL(0));

    // A progress callback that answers 0 stops decoding; every frame is still delivered.
    HGLOBAL h = dcm().handlefromfile(threej.c_str());
    ASSERT_NE(h, HGLOBAL(0));
    cancelCalls = 0;
    ASSERT_EQ(dcm().handleset(h, 0, cancelAtOnce, nullptr, nullptr), 1);
    ASSERT_EQ(dcm().handle_setstoragescaling(h, 0, 0, 0), 1);
    EXPECT_EQ(dcm().loadframes(h), 3);
    EXPECT_NE(dcm().handlereaddib(h, 2, 0), HGLOBAL(0));
    // Without this count the test would also pass if the callback were never called and nothing
    // had been cancelled.
    EXPECT_GT(cancelCalls, 0);
    dcm().handledestroy(h);
}

TEST(HostEdge, WindowValuesReachTheReadOptions) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom()) GTEST_SKIP();
    makeAll({{"window", "rows=4 cols=4"}});
    HGLOBAL h = dcm().handlefromfile(fileOf("window").c_str());
    ASSERT_NE(h, HGLOBAL(0));
    HGLOBAL dib = 0;
    EXPECT_EQ(dcm().handlesetwindowvalues(h, -1, 500), 1);
    // Takes the place of the level -1 set just before; the read below succeeds, so nothing of the
    // first pair lingers in the options.
    EXPECT_EQ(dcm().handlesetwindowvalues(h, 40, 400), 1);
    EXPECT_EQ(dcm().readfiledib_handle(h, 0, 0, 0, &dib, 0, nullptr, 0), 1);
    GlobalFree(dib);
    // A negative level is taken for an option name: every later read fails.
    EXPECT_EQ(dcm().handlesetwindowvalues(h, -600, 1500), 1);
    // The variable still holds the handle freed above; cleared, it shows whether the failing read
    // stores anything.
    dib = 0;
    EXPECT_EQ(dcm().readfiledib_handle(h, 0, 0, 0, &dib, 0, nullptr, 0), -1);
    EXPECT_EQ(dib, HGLOBAL(0));
    dcm().handledestroy(h);
}

TEST(HostEdge, EveryValueThroughTheCallbackAndDdbsWithTheirPalettes) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom()) GTEST_SKIP();
    makeAll({{"walk", "rows=3 cols=2"}, {"paletteddb", "rows=4 cols=5 pi='PALETTE COLOR' lut=16 frames=2"}});
    HGLOBAL h = dcm().handlefromfile(fileOf("walk").c_str());
    ASSERT_NE(h, HGLOBAL(0));
    ASSERT_EQ(dcm().handleset(h, 42, nullptr, nullptr, nullptr), 1);
    values.clear();
    // Group and element 0 with a callback ask for the whole dataset, value by value, and not for
    // one attribute.
    EXPECT_EQ(dcm().handlereturnvalue(h, 0, 0, 0, nullptr, nullptr, collectValue), 1);
    auto has = [](const std::string& v) { return std::find(values.begin(), values.end(), v) != values.end(); };
    // DICOM pads values to an even length, so the nine characters of the name are stored as ten.
    EXPECT_TRUE(has("10,10 42 0 Test^Host 10")) << values.size();
    // Numeric attributes arrive in the number argument with a null text: 3 rows here and 2 columns
    // below, each a value of two bytes.
    EXPECT_TRUE(has("28,10 42 3 (null) 2"));
    EXPECT_TRUE(has("28,11 42 2 (null) 2"));
    dcm().handledestroy(h);

    // Both frames of a palette image through the DDB callback and the colours of the bitmap.
    const std::string file = fileOf("paletteddb");
    HGLOBAL dib = 0;
    // Frames count from 0, so this is the second and last frame, the one whose bitmap the callback
    // holds after the read of all frames below.
    ASSERT_EQ(dcm().readfiledib(file.c_str(), 0, 0, 1, &dib, 0, nullptr, 0), 1);
    HGLOBAL hp = dcm().handlefromfile(file.c_str());
    ASSERT_NE(hp, HGLOBAL(0));
    ddbCalls = 0;
    ASSERT_EQ(dcm().handleset(hp, 0, nullptr, nullptr, collectDdb), 1);
    Uint32 bm = 0, pal = 0;
    // Frame -1 asks for every frame, which makes one callback for each of the two.
    ASSERT_EQ(dcm().readfile(hp, 0, 0, -1, &bm, &pal, 0, nullptr, 0), 1);
    EXPECT_EQ(ddbCalls, 2);
    EXPECT_EQ(bm, lastDdb);  // the callee's last bitmap, also handed back
    ASSERT_NE(pal, 0u);
    {
        DibView v(dib);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                const uint32_t c = v.rgb(x, y);
                // The DIB view gives red in the high byte and a COLORREF keeps it in the low one:
                // 0x102030 must be compared as 0x302010.
                const COLORREF want = RGB(BYTE(c >> 16), BYTE(c >> 8), BYTE(c));
                EXPECT_EQ(PlatGetBitmapPixel(bm, x, y), want) << x << "," << y;
            }
    }
    // bm names the same bitmap as lastDdb, so it is deleted once, through the callback's variable.
    DeleteObject(lastDdb);
    DeleteObject(lastPal);
    // Left set, these would be deleted a second time by the next call of collectDdb.
    lastDdb = lastPal = 0;
    GlobalFree(dib);
    // readfileseries: the first frame through the DDB callback.
    ddbCalls = 0;
    EXPECT_EQ(dcm().readfileseries(file.c_str(), 0, 0, 0, collectDdb, 0), 1);
    EXPECT_EQ(ddbCalls, 1);
    DeleteObject(lastDdb);
    DeleteObject(lastPal);
    lastDdb = lastPal = 0;
    dcm().handledestroy(hp);
}

TEST(HostEdge, TargetsAreUntouchedUntilACommitSucceedsAndFailedCommitsKeepTheFrames) {
    ASSERT_TRUE(dcm().ok);
    const std::string tmp = scratch() + "/work";
    ASSERT_TRUE(useTempFolder(tmp));
    const std::string target = scratch() + "/existing.dcm";
    std::ofstream(target) << "old contents";
    HGLOBAL h = dcm().handlecreate_file(target.c_str());
    HGLOBAL dib = makeDib(3, 3, 8, [](int x, int y) { return x + 3 * y; });
    // The handle does not take over the caller's DIB: the same block is written again through a
    // second handle below and freed at the end of the test.
    ASSERT_EQ(dcm().handlewritedib(h, dib, 0), 1);
    // Saving completes the work file in the temporary folder only; the target is replaced when the
    // handle is destroyed.
    ASSERT_EQ(dcm().saveframes(h), 1);
    EXPECT_EQ(readAll(target).size(), 12u);  // still the old file
    EXPECT_EQ(dcm().handledestroy(h), 1);
    HGLOBAL back = 0;
    ASSERT_EQ(dcm().readfiledib(target.c_str(), 0, 0, 0, &back, 0, nullptr, 0), 1);
    // Pixel (2, 2) was made as 2 + 3 * 2 = 8.
    EXPECT_EQ(DibView(back).index(2, 2), 8u);
    GlobalFree(back);

    // A target that cannot be written: destroying reports it and keeps the
    // work file, beside a user's file of the name it would take first.
    std::ofstream(tmp + "/QXDCMWRK.000.dcm") << "mine";
    const std::string unreachable = scratch() + "/missing/folder/x.dcm";
    h = dcm().handlecreate_file(unreachable.c_str());
    ASSERT_EQ(dcm().handlewritedib(h, dib, 0), 1);
    ASSERT_EQ(dcm().saveframes(h), 1);
    EXPECT_EQ(dcm().handledestroy(h), -1);
    // Under a name that no later operation takes for a killed host's leftover.
    const std::string kept = tmp + "/QXDCMWRK.000-1.dcm";
    // The four bytes of "mine": the user's file was not overwritten, and the frames went to the
    // next free name.
    EXPECT_EQ(readAll(tmp + "/QXDCMWRK.000.dcm").size(), 4u);
    // The work file no longer exists under its working name.
    EXPECT_FALSE(std::ifstream(tmp + "/QXDCMWRK.000").good());
    // Creating and destroying another handle gives the library its chance to clear leftovers; the
    // kept file must outlast that.
    HGLOBAL later = dcm().handlecreate_stream();
    EXPECT_EQ(dcm().handledestroy(later), 1);
    ASSERT_TRUE(std::ifstream(kept).good());
    back = 0;
    ASSERT_EQ(dcm().readfiledib(kept.c_str(), 0, 0, 0, &back, 0, nullptr, 0), 1);
    EXPECT_EQ(DibView(back).index(1, 2), 7u);
    GlobalFree(back);
    GlobalFree(dib);
    // Ends the use of this test's folder, so that later tests do not put their work files there.
    useTempFolder("");
}

TEST(HostEdge, NothingIsLeftBehindByReadsWritesAndFailures) {
    ASSERT_TRUE(dcm().ok);
#if defined(_WIN32)
    GTEST_SKIP() << "live handles are counted by the Linux layer's own control";
#else
    if (!havePydicom()) GTEST_SKIP();
    makeAll({{"leak4", "rows=5 cols=6 frames=4"},
             {"leakpal", "rows=4 cols=4 pi='PALETTE COLOR' lut=16"},
             {"leakshort", "rows=4 cols=4 pi='PALETTE COLOR' lut=8 shortlut=1"},
             {"leakplanar", "rows=4 cols=4 pi=RGB planar=1"}});
    // One pass through reads, refused reads, DDBs, loading and a write to memory. The test
    // releases everything it is handed, so whatever the counts gain is held by the library.
    auto round = [] {
        HGLOBAL dib = 0;
        EXPECT_EQ(dcm().readfiledib(fileOf("leak4").c_str(), 0, 0, -1, &dib, 0, nullptr, 0), 1);
        GlobalFree(dib);
        Uint32 ddb = 0, pal = 0;
        EXPECT_EQ(dcm().readfiledib(fileOf("leakpal").c_str(), 8, 1, 0, &dib, 0, nullptr, 0), 1);
        GlobalFree(dib);
        HGLOBAL h = dcm().handlefromfile(fileOf("leakpal").c_str());
        EXPECT_EQ(dcm().readfile(h, 0, 0, -1, &ddb, &pal, 0, nullptr, 0), 1);
        DeleteObject(ddb);
        DeleteObject(pal);
        EXPECT_EQ(dcm().loadframes(h), 1);
        EXPECT_EQ(dcm().handledestroy(h), 1);
        // A refused read hands out nothing, but what it allocated before the refusal must be gone
        // as well.
        EXPECT_EQ(dcm().readfiledib(fileOf("leakshort").c_str(), 0, 0, 0, &dib, 0, nullptr, 0), -1);
        EXPECT_EQ(dcm().readfiledib(fileOf("leakplanar").c_str(), 0, 0, 0, &dib, 0, nullptr, 0), 1);
        GlobalFree(dib);
        HGLOBAL w = dcm().handlecreate_stream();
        HGLOBAL frame = makeDib(7, 3, 24, [](int x, int y) { return uint32_t(x * 30 + y); });
        EXPECT_EQ(dcm().handlewritedib(w, frame, 0), 1);
        EXPECT_EQ(dcm().handlewritedib(w, frame, 0), 1);
        EXPECT_EQ(dcm().saveframes(w), 1);
        void* block = nullptr;
        Int32 size = 0;
        EXPECT_EQ(dcm().handlereturn_stream(w, &block, &size), 1);
        // The returned dataset outlives its handle: it is read below, after the destroy, and
        // belongs to the caller.
        EXPECT_EQ(dcm().handledestroy(w), 1);
        // Asks for frame 5 of a dataset with two frames and is still answered with a DIB.
        EXPECT_EQ(dcm().readfiledibstream(block, size, 0, 0, 5, &dib, 0, nullptr, 0), 1);
        GlobalFree(dib);
        // The export returned a locked address, so the handle is looked up from it, and the lock
        // is undone before the block is freed.
        GlobalUnlock(GlobalHandle(block));
        GlobalFree(GlobalHandle(block));
        GlobalFree(frame);
    };
    // The first round lets anything that is set up once and kept come into being; counted before
    // it, such objects would look like leaks.
    round();
    const int blocks = PlatLiveHandleCount(0), bitmaps = PlatLiveHandleCount(OBJ_BITMAP),
              palettes = PlatLiveHandleCount(OBJ_PAL), dcs = PlatLiveHandleCount(OBJ_MEMDC);
    round();
    // Equality works both ways: a higher count is a leak, a lower one means that something alive
    // before the round was released.
    EXPECT_EQ(PlatLiveHandleCount(0), blocks);
    EXPECT_EQ(PlatLiveHandleCount(OBJ_BITMAP), bitmaps);
    EXPECT_EQ(PlatLiveHandleCount(OBJ_PAL), palettes);
    EXPECT_EQ(PlatLiveHandleCount(OBJ_MEMDC), dcs);
#endif
}
