// Module descriptions over lists made here: the lines and tabs of every kind
// of row, items and their nesting, sequences held as other VRs, and every
// module's description of a list that holds none of its attributes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dicom/iod/modules.h"
#include "dicom/iod/test_lists.h"
#include "dicom/iod/test_outcome.h"
#include "dicom/iod/test_registry.h"

namespace {

using iodtest::describeModule;
using iodtest::dictionary;
using iodtest::Element;
using iodtest::makeList;
using iodtest::makeSequence;

AttributeList* item(std::initializer_list<Element> elements) { return makeList(elements).release(); }

// The example of a patient relationship: two items, the second lacking its
// instance UID, a missing sequence and one without items.
TEST(ModuleDescribe, PatientRelationship) {
    auto list = makeList({});
    *list += makeSequence(0x00081110, {item({{"UI", 0x00081150, "1.2.840.10008.3.1.2.3.1"}, {"UI", 0x00081155, "1.2.3"}}),
                                       item({{"UI", 0x00081150, "1.2.840.10008.3.1.2.3.1"}})});
    *list += makeSequence(0x00380004, {});
    EXPECT_EQ(describeModule<Module_PatientRelationship>(list.get(), &dictionary()),
              "\tModule <PatientRelationship>\n"
              "\t\tSequence <ReferencedStudySequence>\n"
              "\t\tItem\n"
              "\t\t\t(0x0008,0x1150) UI Referenced SOP Class UID \t VR=<UI>   VL=<0x0018>  <1.2.840.10008.3.1.2.3.1> \n"
              "\t\t\t(0x0008,0x1155) UI Referenced SOP Instance UID \t VR=<UI>   VL=<0x0006>  <1.2.3> \n"
              "\t\tItem\n"
              "\t\t\t(0x0008,0x1150) UI Referenced SOP Class UID \t VR=<UI>   VL=<0x0018>  <1.2.840.10008.3.1.2.3.1> \n"
              "\t\t\tElement <ReferencedSOPInstanceUID> not present\n"
              "\t\tSequence <ReferencedVisitSequence> not present\n"
              "\t\tSequence <ReferencedPatientAliasSequence>\n");
}

TEST(ModuleDescribe, NothingPresent) {
    auto list = makeList({});
    EXPECT_EQ(describeModule<Module_FrameOfReference>(list.get(), &dictionary()),
              "\tModule <FrameOfReference>\n"
              "\t\tElement <FrameOfReferenceUID> not present\n"
              "\t\tElement <PositionReferenceIndicator> not present\n");
    const auto lines = iodtest::splitLines(describeModule<Module_Accession>(list.get(), nullptr));
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines.back(), "\t\tSequence <SpecimenSequence> not present");
}

// Every module over a list without its attributes: its module line, then one
// line per member, named as the tree has it.
TEST(ModuleDescribe, EveryModuleNamesEachMember) {
    std::map<std::string, std::string> expected;
    for (const auto& row : iodtest::dataRows("module_tree.tsv")) {
        const std::string module = row[0].substr(7);
        if (!expected.count(module)) expected[module] = "\tModule <" + module + ">\n";
        if (row[2] == "0")
            expected[module] += (row[6] == "S" ? "\t\tSequence <" : "\t\tElement <") + row[3] + "> not present\n";
    }
    ASSERT_EQ(expected.size(), 134u);
    auto list = makeList({});
    for (const auto& m : iodtest::moduleRegistry()) EXPECT_EQ(m.second.describe(list.get(), nullptr), expected[m.first]);
}

// Items nested two levels: the inner items' rows carry four tabs.
TEST(ModuleDescribe, StudyComponentNesting) {
    auto list = makeList({{"SH", 0x00200010, "S1"}});
    AttributeList* series = item({{"UI", 0x0020000E, "1.2"}});
    *series += makeSequence(0x00081140, {item({{"UI", 0x00081155, "1.3"}})});
    *list += makeSequence(0x00081115, {series});
    EXPECT_EQ(describeModule<Module_StudyComponent>(list.get(), &dictionary()),
              "\tModule <StudyComponent>\n"
              "\t\t(0x0020,0x0010) SH Study ID \t VR=<SH>   VL=<0x0002>  <S1> \n"
              "\t\tElement <StudyInstanceUID> not present\n"
              "\t\tSequence <ReferencedSeriesSequence>\n"
              "\t\tItem\n"
              "\t\t\tElement <SeriesDate> not present\n"
              "\t\t\tElement <SeriesTime> not present\n"
              "\t\t\t(0x0020,0x000e) UI Series Instance UID \t VR=<UI>   VL=<0x0004>  <1.2> \n"
              "\t\t\tElement <RetrieveAETitle> not present\n"
              "\t\t\tElement <StorageMediaFileSetID> not present\n"
              "\t\t\tElement <StorageMediaFileSetUID> not present\n"
              "\t\t\tSequence <ReferencedImageSequence>\n"
              "\t\t\tItem\n"
              "\t\t\t\tElement <ReferencedSOPClassUID> not present\n"
              "\t\t\t\t(0x0008,0x1155) UI Referenced SOP Instance UID \t VR=<UI>   VL=<0x0004>  <1.3> \n"
              "\t\t\t\tElement <RetrieveAETitle> not present\n"
              "\t\t\t\tElement <StorageMediaFileSetID> not present\n"
              "\t\t\t\tElement <StorageMediaFileSetUID> not present\n");
}

// The deepest rows: a code item three sequences down, five tabs before its
// "not present" line; the Hybridization item's own rows at four.
TEST(ModuleDescribe, AccessionDepth) {
    auto list = makeList({});
    AttributeList* amplification = item({{"SH", 0x00080102, "DCM"}});
    AttributeList* hybridization = item({});
    *hybridization += makeSequence(0x0040063A, {amplification});
    AttributeList* specimen = item({});
    *specimen += makeSequence(0x0040061A, {hybridization});
    *list += makeSequence(0x00400550, {specimen});
    const auto lines = iodtest::splitLines(describeModule<Module_Accession>(list.get(), &dictionary()));
    auto at = [&](const std::string& text) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == text) return int(i);
        return -1;
    };
    const int hyb = at("\t\t\tSequence <SpecimenHybridizationCodeSequence>");
    ASSERT_GE(hyb, 0);
    EXPECT_EQ(lines[hyb + 1], "\t\t\tItem");
    EXPECT_EQ(lines[hyb + 2], "\t\t\t\tElement <HybridizationAmplificationDescription> not present");
    EXPECT_EQ(lines[hyb + 3], "\t\t\t\tSequence <HybridizationAmplificationCodeSequence>");
    EXPECT_EQ(lines[hyb + 4], "\t\t\t\tItem");
    EXPECT_EQ(lines[hyb + 5], "\t\t\t\t\tElement <CodeValue> not present");
    EXPECT_EQ(lines[hyb + 6].substr(0, 21), "\t\t\t\t\t(0x0008,0x0102) ");
    // 14 members, the specimen item's 24 rows and its sequences' item rows.
    EXPECT_EQ(lines.size(), 1u + 14 + 1 + 24 + 1 + 2 + 1 + 10);
}

TEST(ModuleDescribe, UnusualAttributes) {
    // A sequence row held as another VR: its line alone.
    {
        auto list = makeList({{"OB", 0x00081110, nullptr}});
        iodtest::add(*list, {{"UN", 0x00081125, nullptr}});
        const auto lines = iodtest::splitLines(describeModule<Module_VisitRelationship>(list.get(), &dictionary()));
        EXPECT_EQ(lines, (std::vector<std::string>{"\tModule <VisitRelationship>",
                                                    "\t\tSequence <ReferencedStudySequence>",
                                                    "\t\tSequence <ReferencedPatientSequence> not present"}));
    }
    // An element row holding a sequence: its text form ends its own line, so
    // an empty line follows. A sequence row with empty brackets: item lines only.
    {
        auto list = makeList({{"US", 0x00280012, "2"}});
        *list += makeSequence(0x00285000, {item({{"US", 0x00280010, "1"}}), item({})});
        EXPECT_EQ(describeModule<Module_BiplaneSequence>(list.get(), &dictionary()),
                  "\tModule <BiplaneSequence>\n"
                  "\t\t(0x0028,0x0012) US Planes \t VR=<US>   VL=<0x0002>  [0x0002] \n"
                  "\t\tSequence <BiplaneAcquisitionSequence>\n"
                  "\t\tItem\n"
                  "\t\tItem\n");
    }
    {
        auto list = makeList({});
        *list += makeSequence(0x00100010, {item({{"LO", 0x00100020, "x"}})});
        const std::string text = describeModule<Module_PatientSummary>(list.get(), &dictionary());
        EXPECT_EQ(text,
                  "\tModule <PatientSummary>\n"
                  "\t\t(0x0010,0x0010) PN Patient's Name \t VR=<SQ>   VL=<0xffffffff>  \n"
                  "  ----:\n"
                  "    > (0x0010,0x0020) LO Patient ID \t VR=<LO>   VL=<0x0002>  <x > \n"
                  "\n"
                  "\t\tElement <PatientID> not present\n");
    }
    // A null dictionary still writes every line.
    {
        auto list = makeList({{"LO", 0x00100020, "x"}});
        EXPECT_EQ(iodtest::splitLines(describeModule<Module_PatientSummary>(list.get(), nullptr)).size(), 3u);
    }
}

}  // namespace
