// Conditions and module binding on datasets that independent tools made:
// pydicom writes CT, RT dose, RT plan, RT structure set and secondary capture
// files, DCMTK's dump2dcm an MR file and dcmmkdir a DICOMDIR over them. The
// instance and module-needed tests must give the expected answers, and every
// bound member must be non-null exactly when pydicom finds its tag at the top
// level of the file.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/iod/conditions.h"
#include "dicom/iod/modules.h"
#include "dicom/iod/sequenceitems.h"
#include "dicom/iod/test_datasets.h"
#include "dicom/iod/test_lists.h"
#include "tests/support/dibfile.h"
#include "tests/support/tools.h"

namespace {

// What the tests expect of one file.
struct FileCase {
    const char* file;
    std::set<std::string> instanceAndModuleTrue;  // of the instance and module-needed tests
};

class Datasets : public ::testing::Test {
protected:
    static std::string dir;
    static bool made;

    static void SetUpTestSuite() {
        dir = qxtest::tempDir("iod_datasets");
        made = iodtest::makeToolDatasets(dir);
    }

    // The top-level tags of a file as pydicom reads them, meta information included.
    static std::set<Uint32> tagsOf(const std::string& path) {
        const std::string script =
            "import sys, pydicom\n"
            "ds = pydicom.dcmread(sys.argv[1], force=True)\n"
            "for e in list(ds.file_meta) + list(ds): print('%08X' % int(e.tag))\n";
        iodtest::writeText(dir + "/tags.py", script);
        int status = 0;
        std::istringstream out(qxtest::runCommand(QX_PYTHON " " + dir + "/tags.py " + path, status));
        std::set<Uint32> tags;
        std::string line;
        while (std::getline(out, line)) tags.insert(Uint32(std::stoul(line, nullptr, 16)));
        return tags;
    }
};

std::string Datasets::dir;
bool Datasets::made = false;

typedef bool (*ConditionFunction)(AttributeList*);

const std::map<std::string, ConditionFunction>& conditionsByName() {
    static const std::map<std::string, ConditionFunction> all = {
#define QX_CONDITION(name) {#name, name},
#define QX_SOP_CLASS_UID(name)
#include "dicom/iod/conditions_index.inc"
#undef QX_CONDITION
#undef QX_SOP_CLASS_UID
    };
    return all;
}

struct MemberInfo {
    const char* module;
    const char* name;
    Uint16 group, element;
    Attribute* (*bound)(AttributeList*);
};

const std::vector<MemberInfo>& members() {
    static const std::vector<MemberInfo> all = {
#define QX_MODULE(cls, count)
#define QX_MEMBER(cls, field, g, e) {#cls, #field, g, e, [](AttributeList* l) { return cls(l).field; }},
#include "dicom/iod/modules_index.inc"
#undef QX_MODULE
#undef QX_MEMBER
    };
    return all;
}

const std::vector<FileCase>& fileCases() {
    static const std::vector<FileCase> all = {
        {"ct.dcm",
         {"Condition_CTImageInstance", "Condition_NeedModuleContrastBolus", "Condition_NeedModuleFrameOfReference",
          "Condition_NeedModuleImagePlane", "Condition_NeedModuleModalityLUT", "Condition_NeedModuleVOILUT",
          "Condition_NeedModuleGeneralEquipment", "Condition_NeedModuleFileMetaInformation",
          "Condition_DoseDataGridbased", "Condition_DoseDataGridbasedAndNeedModuleMultiFrame"}},
        {"mr.dcm",
         {"Condition_MRImageInstance", "Condition_NeedModuleCine", "Condition_NeedModuleMultiFrame",
          "Condition_NeedModuleFrameOfReference", "Condition_NeedModuleImagePlane",
          "Condition_NeedModuleFileMetaInformation", "Condition_NeedModuleNMMultiGatedAcquisitionImageRetired",
          "Condition_DoseDataGridbased", "Condition_DoseDataGridbasedAndNeedModuleMultiFrame"}},
        {"dose.dcm",
         {"Condition_RTDoseInstance", "Condition_DoseDataGridbased",
          "Condition_DoseDataGridbasedAndNeedModuleMultiFrame", "Condition_NeedModuleMultiFrame",
          "Condition_NeedModuleFrameOfReference", "Condition_NeedModuleImagePlane",
          "Condition_NeedModuleGeneralEquipment", "Condition_NeedModuleFileMetaInformation"}},
        // A plan's structure set reference makes the DVH test true as well, and
        // an Instance Number alone the grid tests.
        {"plan.dcm",
         {"Condition_RTPlanInstance", "Condition_NeedModuleRTPrescription", "Condition_NeedModuleRTFractionScheme",
          "Condition_NeedRTBeams", "Condition_NeedModuleRTPatientSetup", "Condition_NeedModuleApproval",
          "Condition_NeedModuleRTDVH", "Condition_NeedModuleGeneralEquipment",
          "Condition_NeedModuleFileMetaInformation", "Condition_DoseDataGridbased",
          "Condition_DoseDataGridbasedAndNeedModuleMultiFrame"}},
        {"struct.dcm",
         {"Condition_RTStructureSetInstance", "Condition_DoseDataPointsOrCurves",
          "Condition_NeedModuleGeneralEquipment", "Condition_NeedModuleFileMetaInformation",
          "Condition_DoseDataGridbased", "Condition_DoseDataGridbasedAndNeedModuleMultiFrame"}},
        // The overlay in group 6002 makes the overlay test true; nothing of it is bound.
        {"sc.dcm",
         {"Condition_SCImageInstance", "Condition_NeedModuleOverlayPlane", "Condition_NeedModuleGeneralEquipment",
          "Condition_NeedModuleFileMetaInformation", "Condition_DoseDataGridbased",
          "Condition_DoseDataGridbasedAndNeedModuleMultiFrame"}},
        {"set/DICOMDIR", {"Condition_MediaStorageDirectoryInstance", "Condition_NeedModuleFileMetaInformation"}},
    };
    return all;
}

std::set<std::string> instanceAndModuleTests() {
    std::set<std::string> names;
    for (const auto& row : iodtest::dataRows("conditions.tsv"))
        if (row[1] == "instance" || row[1] == "module") names.insert(row[0]);
    return names;
}

TEST_F(Datasets, InstanceAndModuleTests) {
    ASSERT_TRUE(made);
    const std::set<std::string> tests = instanceAndModuleTests();
    ASSERT_EQ(tests.size(), 81u);
    ElementDictionary dict;
    for (const FileCase& f : fileCases()) {
        SCOPED_TRACE(f.file);
        iodtest::FileList file = iodtest::readFile(dir + "/" + f.file, dict);
        ASSERT_TRUE(file.ok);
        std::set<std::string> found;
        for (const std::string& name : tests)
            if (conditionsByName().at(name)(file.list.get())) found.insert(name);
        EXPECT_EQ(found, f.instanceAndModuleTrue);
    }
}

// Every member of every module: bound exactly when the file holds its tag at
// the top level, and then to the list's attribute of that tag.
TEST_F(Datasets, EveryModuleBindsWhatTheFileHolds) {
    ASSERT_TRUE(made);
    ElementDictionary dict;
    for (const FileCase& f : fileCases()) {
        SCOPED_TRACE(f.file);
        iodtest::FileList file = iodtest::readFile(dir + "/" + f.file, dict);
        ASSERT_TRUE(file.ok);
        const std::set<Uint32> tags = tagsOf(dir + "/" + f.file);
        ASSERT_GT(tags.size(), 5u);
        unsigned bound = 0;
        for (const MemberInfo& m : members()) {
            Attribute* a = m.bound(file.list.get());
            const Uint32 tag = (Uint32(m.group) << 16) | m.element;
            // The reader keeps no group length of the meta information as a member.
            EXPECT_EQ(a != nullptr, tags.count(tag) == 1) << m.module << "::" << m.name;
            if (a) {
                EXPECT_EQ(a, (*file.list)[Tag(m.group, m.element)]);
                EXPECT_TRUE(a->getTag() == Tag(m.group, m.element));
                ++bound;
            }
        }
        EXPECT_GE(bound, 8u);
    }
}

// Conditions asked of an item's own list, as the checks inside sequences ask them.
TEST_F(Datasets, ConditionsOnItemLists) {
    ASSERT_TRUE(made);
    ElementDictionary dict;
    iodtest::FileList plan = iodtest::readFile(dir + "/plan.dcm", dict);
    ASSERT_TRUE(plan.ok);
    Module_RTFractionScheme scheme(plan.list.get());
    AttributeList** groups = nullptr;
    ASSERT_EQ(getSequenceItems(scheme.FractionGroupSequence, &groups), 1);
    EXPECT_TRUE(Condition_NumberOfBeamsNotZero(groups[0]));
    EXPECT_FALSE(Condition_NumberOfBrachyApplicationSetupsNotZero(groups[0]));
    EXPECT_FALSE(Condition_NumberOfBeamsNotZero(plan.list.get()));
    delete[] groups;

    Module_RTBeams beams(plan.list.get());
    AttributeList** items = nullptr;
    ASSERT_EQ(getSequenceItems(beams.BeamSequence, &items), 1);
    EXPECT_FALSE(Condition_NumberOfWedgesNotZero(items[0]));
    AttributeList** points = nullptr;
    ASSERT_EQ(getSequenceItems((*items[0])[Tag(0x300A, 0x0111)], &points), 1);
    EXPECT_TRUE(Condition_NeedGantryAngleInControlPointSequence(points[0]));
    EXPECT_FALSE(Condition_NeedGantryAngleInControlPointSequence(items[0]));
    delete[] points;
    delete[] items;

    Module_RTGeneralPlan general(plan.list.get());
    EXPECT_TRUE(Condition_RTPlanGeometryIsPatient(plan.list.get()));
    EXPECT_EQ(getSequenceItems(general.RTPlanLabel, &items), 0);
    EXPECT_EQ(items, nullptr);

    iodtest::FileList dicomdir = iodtest::readFile(dir + "/set/DICOMDIR", dict);
    ASSERT_TRUE(dicomdir.ok);
    Module_DirectoryInformation info(dicomdir.list.get());
    AttributeList** records = nullptr;
    const int n = getSequenceItems(info.DirectoryRecordSequence, &records);
    ASSERT_GT(n, 4);
    std::multiset<std::string> kinds;
    for (int i = 0; i < n; ++i) {
        if (Condition_DirectoryRecordTypeIsPatient(records[i])) kinds.insert("PATIENT");
        if (Condition_DirectoryRecordTypeIsStudy(records[i])) kinds.insert("STUDY");
        if (Condition_DirectoryRecordTypeIsSeries(records[i])) kinds.insert("SERIES");
        if (Condition_DirectoryRecordTypeIsImage(records[i])) {
            kinds.insert("IMAGE");
            EXPECT_TRUE(Condition_DirectorySOPInstance(records[i]));
            EXPECT_FALSE(Condition_DirectorySOPInstanceAndNotFileID(records[i]));
        }
        EXPECT_FALSE(Condition_MediaStorageDirectoryInstance(records[i]));
    }
    delete[] records;
    EXPECT_EQ(kinds, (std::multiset<std::string>{"PATIENT", "STUDY", "SERIES", "SERIES", "IMAGE", "IMAGE"}));
    EXPECT_TRUE(Condition_MediaStorageDirectoryInstance(dicomdir.list.get()));
}

}  // namespace
