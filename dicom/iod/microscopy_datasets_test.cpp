// Visible light microscopy datasets that pydicom made, through the composite
// IOD: a slide image with complete slide, magnification and illumination
// modules verifies and describes each member by its entry; the coded entry
// elements that today's DICOM gives to other elements are checked as the
// module tables define them, while a file of today's DICOM still reads them as
// today's elements (its sequence a sequence).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/iod/sequenceitems.h"
#include "dicom/iod/test_composite.h"
#include "dicom/iod/test_datasets.h"
#include "dicom/iod/test_outcome.h"
#include "dicom/iod/test_registry.h"
#include "tests/support/dibfile.h"

namespace {

using Lines = std::vector<std::string>;

class MicroscopyDatasets : public ::testing::Test {
protected:
    static std::string dir;
    static bool made;
    static void SetUpTestSuite() {
        dir = qxtest::tempDir("iod_microscopy_datasets");
        made = iodtest::makeToolDatasets(dir);
    }
};

std::string MicroscopyDatasets::dir;
bool MicroscopyDatasets::made = false;

using iodtest::select;
using iodtest::Selected;

iodtest::Outcome verify(const Selected& s) { return iodtest::verify(s, false); }

std::string describe(const Selected& s) { return iodtest::describe(*s.iod); }

// The lines of a description that begin with the given text.
Lines linesStartingWith(const std::string& text, const std::string& start) {
    Lines out;
    for (const std::string& l : iodtest::splitLines(text))
        if (l.compare(0, start.size(), start) == 0) out.push_back(l);
    return out;
}

// A slide image of the earlier edition selects the VL image class; its slide,
// magnification and illumination modules, code items with the modifier
// elements included, verify without a line in every explicit encoding.
TEST_F(MicroscopyDatasets, SlideImageVerifiesInEveryExplicitEncoding) {
    ASSERT_TRUE(made);
    const std::string original = dir + "/slide.dcm";
    for (const iodtest::Encoding& e : iodtest::kEncodings) {
        if (std::string(e.options).find("+ti") != std::string::npos) continue;
        SCOPED_TRACE(e.name);
        const std::string copy = dir + "/slide-variant.dcm";
        ASSERT_TRUE(iodtest::convert(original, copy, e.options));
        for (const std::string& path : {original, copy}) {
            Selected s = select(path);
            ASSERT_NE(s.iod, nullptr);
            EXPECT_STREQ(s.iod->identify(), "VLImage");
            const iodtest::Outcome o = verify(s);
            // The VL image type table has no terms (every value draws a warning).
            EXPECT_EQ(o.lines, Lines{"Warning - Unrecognized defined term <SM> for attribute <Image Type>"});
            EXPECT_TRUE(o.result);
            for (const char* module : {"Slide", "Magnification", "Illumination", "AnatomicFrameOfReference"}) {
                SCOPED_TRACE(module);
                const iodtest::Outcome m = iodtest::moduleRegistry().at(module).verify(s.file.list.get(), true);
                EXPECT_TRUE(m.result);
                for (const std::string& l : m.lines) EXPECT_EQ(l.find("Error"), std::string::npos) << l;
            }
        }
    }
}

// Each member of the magnification module, and the slide's and the code
// items' elements of the earlier edition, are described with their value
// representation and description.
TEST_F(MicroscopyDatasets, DescriptionNamesEveryMember) {
    ASSERT_TRUE(made);
    Selected s = select(dir + "/slide.dcm");
    ASSERT_NE(s.iod, nullptr);
    const std::string text = describe(s);
    struct Member {
        const char* start;  // the line up to its VR part
    };
    const Member magnification[] = {
        {"\t\t(0x0040,0x078a) DS Objective Magnification \t VR=<DS>"},
        {"\t\t(0x0040,0x079a) DS Objective Numerical Aperture \t VR=<DS>"},
        {"\t\t(0x0040,0x07a4) DS Secondary Objective Magnification \t VR=<DS>"},
        {"\t\t(0x0040,0x07a8) DS Secondary Objective Numerical Aperture \t VR=<DS>"},
        {"\t\t(0x0040,0x07aa) DS Tube Factor \t VR=<DS>"},
        {"\t\t(0x0040,0x07ba) DS Condenser Numerical Aperture \t VR=<DS>"},
        {"\t\t(0x0040,0x07c4) DS Secondary Condenser Numerical Aperture \t VR=<DS>"},
        {"\t\t(0x0040,0x07ca) CS Objective Immersion \t VR=<CS>"},
        {"\t\t(0x0040,0x07da) CS Condenser Immersion \t VR=<CS>"},
        {"\t\t(0x0040,0x07e4) CS Secondary Objective Immersion \t VR=<CS>"},
        {"\t\t(0x0040,0x07e8) CS Secondary Condenser Immersion \t VR=<CS>"},
    };
    // The module's lines: its heading and one line per member, in order.
    const Lines all = iodtest::splitLines(text);
    auto at = std::find(all.begin(), all.end(), "\tModule <Magnification>");
    ASSERT_NE(at, all.end());
    for (const Member& m : magnification) {
        ++at;
        ASSERT_NE(at, all.end());
        EXPECT_EQ(at->compare(0, std::strlen(m.start), m.start), 0) << *at;
    }
    const char* const others[] = {
        "\t\t(0x0040,0x070a) LO Slide Label \t VR=<LO>",
        "\t\t(0x0040,0x076a) DS Slide Thickness \t VR=<DS>",
        "\t\t(0x0040,0x077a) DS Coverslip Thickness \t VR=<DS>",
        "\t\t\t(0x0008,0x0107) SH Referenced Code Sequence Modifier \t VR=<SH>",
        "\t\t\t(0x0008,0x0109) CS Modifier Property Group \t VR=<CS>",
        "\t\t\t\t(0x0008,0x010e) SH Modifier Property \t VR=<SH>",
    };
    for (const char* start : others) EXPECT_FALSE(linesStartingWith(text, start).empty()) << start;
    EXPECT_EQ(text.find(" ? "), std::string::npos);
}

// Read in implicit VR, the coded entry elements take today's entries, as any
// implicit file must: the module checks then report the earlier edition's
// representations, and nothing else changes.
TEST_F(MicroscopyDatasets, ImplicitSlideReadsTodaysEntries) {
    ASSERT_TRUE(made);
    Selected s = select(dir + "/slide-implicit.dcm");
    ASSERT_NE(s.iod, nullptr);
    auto badVR = [](const char* vr, const char* required, const char* element, const char* module) {
        const std::string tail = std::string(" Element=<") + element + "> Module=<" + module + ">";
        return Lines{std::string("Error - Invalid Value Representation ") + vr + " (" + required + " Required)" + tail,
                     "Error - Invalid Value Representation Type 3 Optional" + tail};
    };
    auto joined = [](Lines a, const Lines& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* module;
        Lines lines;
    } cases[] = {
        {"AnatomicFrameOfReference",
         joined(badVR("LT", "SH", "ModifierProperty", "AnatomicFrameOfReference"),
                badVR("DT", "SH", "ReferencedCodeSequenceModifier", "AnatomicFrameOfReference"))},
        {"Illumination", badVR("DT", "SH", "ReferencedCodeSequenceModifier", "Illumination")},
        {"Slide", {}},
        {"Magnification", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        const iodtest::Outcome o = iodtest::moduleRegistry().at(c.module).verify(s.file.list.get(), false);
        EXPECT_EQ(o.lines, c.lines);
        EXPECT_EQ(o.result, c.lines.empty());
    }
}

// A file of today's DICOM reads its coding scheme resources as a sequence
// with its item, and its URL and local version by today's entries; the
// dictionary the reader used is back in the reader's view after the IOD
// layer described and verified the file.
TEST_F(MicroscopyDatasets, TodaysFileReadsItsSequence) {
    ASSERT_TRUE(made);
    Selected s = select(dir + "/today.dcm");
    ASSERT_NE(s.iod, nullptr);
    AttributeList& list = *s.file.list;
    ASSERT_NE(list[Tag(0x0008, 0x0107)], nullptr);
    EXPECT_STREQ(list[Tag(0x0008, 0x0107)]->getVR(), "DT");
    AttributeList** schemes = nullptr;
    ASSERT_EQ(getSequenceItems(list[Tag(0x0008, 0x0110)], &schemes), 1);
    Attribute* resources = (*schemes[0])[Tag(0x0008, 0x0109)];
    ASSERT_NE(resources, nullptr);
    EXPECT_STREQ(resources->getVR(), "SQ");
    AttributeList** items = nullptr;
    ASSERT_EQ(getSequenceItems(resources, &items), 1);
    ASSERT_NE((*items[0])[Tag(0x0008, 0x010E)], nullptr);
    EXPECT_STREQ((*items[0])[Tag(0x0008, 0x010E)]->getVR(), "LT");
    delete[] items;
    delete[] schemes;
    describe(s);
    verify(s);
    ElementDictionary& dict = iodtest::dictionary();
    EXPECT_EQ(dict.getView(), DictionaryView::Reader);
    EXPECT_STREQ(dict.getKeyword(Tag(0x0008, 0x0109)), "CodingSchemeResourcesSequence");
}

}  // namespace
