// The writer's options that no export sets (the conflict question, fill
// order, rows per strip, resolution, text tags):
// TTIF::WriteImage with its own option list, the output judged by libtiff.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/plat.h"
#include "tests/support/dibfile.h"
#include "tiff/byteops.h"
#include "tiff/engine.h"
#include "tiff/optionlist.h"
#include "tiff/writehost_test.h"

using namespace writetest;

namespace {

// Runs the TIFF writer with option lists built from name and value pairs and checks the files it
// leaves. A message box handler stands in for the user: it records each question in a Box and
// returns the answer the test has put there. The fixture gives each test its own directories and a
// small bilevel DIB. Results are judged by libtiff's tools and pixels, and by the tags and strips
// parsed from the file.
struct Box {
    int answer = IDYES;
    std::vector<std::string> seen;  // caption|text|type
};

// The user pointer is the Box registered with the handler, so that Box must live as long as
// questions can come.
int answerBox(HWND, const char* text, const char* caption, UINT type, void* user) {
    Box* box = static_cast<Box*>(user);
    box->seen.push_back(std::string(caption) + "|" + text + "|" + std::to_string(type));
    return box->answer;
}

// The handle is taken back from each set call, as the list is passed on through its return value.
// The caller frees the final one.
HGLOBAL listOf(const std::vector<std::pair<const char*, const char*>>& lines) {
    HGLOBAL list = OptionListNew(nullptr);
    for (const auto& l : lines) list = OptionListSet(list, l.first, l.second);
    return list;
}

class tiffWriterOptions : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveLibtiffTools()) GTEST_SKIP() << "libtiff tools missing";
        // The directory is named after the running test, so tests do not find each other's files.
        dir = qxtest::tempDir(std::string("tiff_writer_options_") +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        oracle = qxtest::tempDir(std::string("tiff_writer_options_oracle_") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        dib = newDib(50, 30, 1, greyTable(2));
        // Stripes three pixels wide that swap colour on each row, so a shifted or lost row changes
        // the picture.
        fill(dib, [](int x, int y) { return uint32_t((x / 3 + y) & 1); });
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, when no DIB has been made.
        if (dib) GlobalFree(dib);
        // The handler holds a pointer to a Box local to a test, so it must not outlast that test.
        PlatSetMessageBoxHandler(nullptr, nullptr);
    }
    std::string dir, oracle;
    HGLOBAL dib = 0;
};

}  // namespace

TEST_F(tiffWriterOptions, TheConflictQuestionDecides) {
    std::string file = dir + "/old.tif";
    // These bytes are no TIFF, so a file that tiffinfo accepts afterwards must have been newly
    // written.
    const std::vector<BYTE> old(300, 0x5A);
    writeFile(file, old);
    struct Case {
        const char* overwrite;  // null: no OVERWRITE line
        int answer;
        // Where no question is expected, the answer is the opposite of the outcome: ON writes
        // despite IDNO, and OFF or a missing line refuses despite IDYES. A writer that heeded the
        // answer there would fail.
        bool asked, written;
    } cases[] = {
        {"PROMPT", IDNO, true, false}, {"PROMPT", IDYES, true, true}, {"ON", IDNO, false, true},
        {"OFF", IDYES, false, false},  {nullptr, IDYES, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.overwrite ? c.overwrite : "none") + " " + std::to_string(c.answer));
        // An earlier case may have replaced the file, so each starts from the old bytes again.
        writeFile(file, old);
        Box box;
        box.answer = c.answer;
        PlatSetMessageBoxHandler(answerBox, &box);
        HGLOBAL list = c.overwrite ? listOf({{"OVERWRITE", c.overwrite}}) : listOf({});
        TTIF engine;
        EXPECT_EQ(engine.WriteImage(file.c_str(), "tif", dib, list, 0), c.written ? 1 : 0);
        OptionListFree(list);
        ASSERT_EQ(box.seen.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(box.seen[0], "File Conflict|" + file + "\r\nFile exists. Do you want to overwrite it?|" +
                                       std::to_string(MB_ICONQUESTION | MB_YESNO));
        }
        if (c.written) {
            EXPECT_TRUE(tiffinfoClean(file));
        } else {
            EXPECT_TRUE(fileBytes(file) == old) << "the refused file changed";
        }
        // The target must be the only entry in the directory, so neither a write nor a refusal may
        // leave a working file behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    }
}

TEST_F(tiffWriterOptions, OptionsBecomeTags) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> lines;
        // Expected values by tag number. A resolution is a fraction given as numerator and
        // denominator, so 200 is {20000, 100}. A computed strip height of 30 is the whole image in
        // one strip.
        std::map<uint32_t, std::vector<uint32_t>> tags;
        // Texts as stored, without the closing zero; the writer is expected to turn letters into
        // capitals, so Ann becomes ANN.
        std::map<uint32_t, std::string> texts;
    } cases[] = {
        {"rows per strip", {{"TIFF_ROWSPERSTRIP", "7"}}, {{278, {7}}}, {}},
        {"rows per strip 0 is computed", {{"TIFF_ROWSPERSTRIP", "0"}}, {{278, {30}}}, {}},
        {"rows per strip not a number", {{"TIFF_ROWSPERSTRIP", "x1"}}, {{278, {30}}}, {}},
        {"resolution", {{"TIFF_XRES", "200"}, {"TIFF_YRES", "150"}}, {{282, {20000, 100}}, {283, {15000, 100}}}, {}},
        {"fill order", {{"TIFF_FILLORDER", "YES"}}, {{266, {2}}}, {}},
        {"text tags",
         {{"TIFF_ARTIST", "Ann"}, {"TIFF_COPYRIGHT", "(c) Ann"}, {"TIFF_HOSTCOMPUTER", "Box"},
          {"TIFF_DATETIME", "2026:12:19 05:00:00"}},
         {},
         {{315, "ANN"}, {33432, "(C) ANN"}, {316, "BOX"}, {306, "2026:12:19 05:00:00"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = dir + "/o.tif";
        HGLOBAL list = listOf(c.lines);
        // The cases share one file name, so from the second on the write would be refused without
        // this line.
        list = OptionListSet(list, "OVERWRITE", "ON");
        TTIF engine;
        ASSERT_EQ(engine.WriteImage(file.c_str(), "tif", dib, list, 0), 1);
        OptionListFree(list);
        std::string errors;
        EXPECT_TRUE(tiffinfoClean(file, nullptr, &errors)) << errors;
        Page page = parsePage(fileBytes(file));
        // A missing tag yields an empty vector here and so fails the comparison instead of
        // stopping the test.
        for (const auto& t : c.tags) EXPECT_EQ(page.tags[t.first], t.second) << "tag " << t.first;
        for (const auto& t : c.texts) {
            const std::vector<uint32_t>& v = page.tags[t.first];
            // The parsed text has one value per byte and includes the closing zero, so ANN is
            // compared as four values.
            EXPECT_EQ(std::string(v.begin(), v.end()), t.second + '\0') << "tag " << t.first;
        }
        Rgba got = libtiffPixels(file, 0, oracle);
        // Whatever the option, the picture must decode to the same pixels, with the reversed fill
        // order too.
        EXPECT_TRUE(got.pixels == expectedRgba(dib));
    }
}

TEST_F(tiffWriterOptions, FillOrderReversesTheStripBytesOfBilevelPagesOnly) {
    HGLOBAL grey = newDib(20, 5, 8, greyTable(256));
    // The largest value is 19 * 11 + 4 = 213, so no index passes the table's 256 entries.
    fill(grey, [](int x, int y) { return uint32_t(x * 11 + y); });
    for (HGLOBAL source : {dib, grey}) {
        std::vector<BYTE> strips[2];
        // Round 0 writes without the fill order option, round 1 with it; the strips of both are
        // kept for comparison.
        for (int reversed = 0; reversed < 2; ++reversed) {
            std::string file = dir + "/f.tif";
            HGLOBAL list = listOf({{"OVERWRITE", "ON"}, {"COMPRESS", "ON"}, {"TIFF_COMPRESS", "PACKBITS"}});
            if (reversed) list = OptionListSet(list, "TIFF_FILLORDER", "1");
            TTIF engine;
            ASSERT_EQ(engine.WriteImage(file.c_str(), "tif", source, list, 0), 1);
            OptionListFree(list);
            strips[reversed] = parsePage(fileBytes(file)).strips;
        }
        // Reversing turns 0x01 into 0x80. The compressed strip must match as a whole, PackBits
        // count bytes included, so the reversal has to come after the compression. The grey page
        // is compared as it is, because the option must not touch it.
        if (source == dib) ReverseBits(strips[1].data(), Uint32(strips[1].size()));
        EXPECT_EQ(strips[0], strips[1]);
    }
    GlobalFree(grey);
}
