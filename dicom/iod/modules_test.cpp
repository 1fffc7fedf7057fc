// Module classes bound to lists made here: each member takes the list's
// attribute of its tag or stays null, at the top level only, the repeating
// groups at their first group.
#include "dicom/iod/modules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dicom/iod/test_lists.h"

namespace {

using iodtest::makeList;

struct ModuleInfo {
    const char* name;
    unsigned count;
    std::size_t size;
    std::string (*identify)(AttributeList*);
};

struct MemberInfo {
    const char* module;
    const char* name;
    Uint16 group, element;
    Attribute* (*bound)(AttributeList*);  // constructs the module and reads the member
};

const std::vector<ModuleInfo>& modules() {
    static const std::vector<ModuleInfo> all = {
#define QX_MODULE(cls, count) \
    {#cls, count, sizeof(cls), [](AttributeList* l) { return std::string(cls(l).identify()); }},
#define QX_MEMBER(cls, field, g, e)
#include "dicom/iod/modules_index.inc"
#undef QX_MODULE
#undef QX_MEMBER
    };
    return all;
}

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

TEST(Modules, CountsAndShape) {
    EXPECT_EQ(modules().size(), 134u);
    EXPECT_EQ(members().size(), 1071u);
    std::map<std::string, unsigned> perModule;
    for (const MemberInfo& m : members()) ++perModule[m.module];
    for (const ModuleInfo& m : modules()) {
        EXPECT_EQ(perModule[m.name], m.count) << m.name;
        // The members are the class's only data.
        EXPECT_EQ(m.size, m.count * sizeof(Attribute*)) << m.name;
        AttributeList empty;
        EXPECT_EQ(m.identify(&empty), std::string(m.name).substr(7)) << m.name;
    }
}

TEST(Modules, EmptyListLeavesEveryMemberNull) {
    AttributeList empty;
    for (const MemberInfo& m : members()) EXPECT_EQ(m.bound(&empty), nullptr) << m.module << "::" << m.name;
}

// A list holding one attribute of every member's tag binds each member to
// exactly the attribute of its own tag.
TEST(Modules, EveryMemberTakesItsOwnTag) {
    AttributeList list;
    std::set<Uint32> tags;
    for (const MemberInfo& m : members()) tags.insert((Uint32(m.group) << 16) | m.element);
    for (Uint32 t : tags) list += newAttribute("LO", Tag(t));
    for (const MemberInfo& m : members()) {
        Attribute* a = m.bound(&list);
        ASSERT_NE(a, nullptr) << m.module << "::" << m.name;
        EXPECT_EQ(a, list[Tag(m.group, m.element)]) << m.module << "::" << m.name;
    }
}

// The members against the data file, row by row and in order.
TEST(Modules, MembersFollowTheDataRows) {
    std::vector<std::vector<std::string>> rows;
    for (auto& row : iodtest::dataRows("module_tree.tsv"))
        if (row[2] == "0") rows.push_back(row);
    ASSERT_EQ(rows.size(), members().size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0], members()[i].module);
        EXPECT_EQ(rows[i][3], members()[i].name);
        EXPECT_EQ(std::stoul(rows[i][4], nullptr, 16), members()[i].group) << rows[i][3];
        EXPECT_EQ(std::stoul(rows[i][5], nullptr, 16), members()[i].element) << rows[i][3];
    }
}

TEST(Modules, BindingRules) {
    // Two attributes of one tag: the first in the list's order.
    {
        AttributeList list;
        Attribute* older = newAttribute("UI", Tag(0x0020, 0x000D));
        Attribute* newer = newAttribute("UI", Tag(0x0020, 0x000D));
        list += older;
        list += newer;
        Module_GeneralStudy m(&list);
        EXPECT_EQ(m.StudyInstanceUID, list[Tag(0x0020, 0x000D)]);
        EXPECT_EQ(m.StudyInstanceUID, newer);
    }
    // Overlay rows in 6002 are not bound; in 6000 they are.
    {
        auto list = makeList({{"US", 0x60020010, "8"}, {"US", 0x60020011, "8"}});
        Module_OverlayPlane m(list.get());
        EXPECT_EQ(m.OverlayRows, nullptr);
        EXPECT_EQ(m.OverlayColumns, nullptr);
        iodtest::add(*list, {{"US", 0x60000010, "8"}});
        Module_OverlayPlane n(list.get());
        EXPECT_EQ(n.OverlayRows, (*list)[Tag(0x6000, 0x0010)]);
    }
    // Curves and audio at group 5000 only; the audio module's image references at (0008,1140).
    {
        auto list = makeList(
            {{"US", 0x50020005, "1"}, {"US", 0x50002000, "1"}, {"UI", 0x00081140, nullptr}, {"US", 0x50000005, "1"}});
        Module_Curve c(list.get());
        EXPECT_EQ(c.CurveDimensions, (*list)[Tag(0x5000, 0x0005)]);
        Module_Audio a(list.get());
        EXPECT_EQ(a.AudioType, (*list)[Tag(0x5000, 0x2000)]);
        EXPECT_EQ(a.ReferencedImageSequence, (*list)[Tag(0x0008, 0x1140)]);
        Module_PETCurve p(list.get());
        EXPECT_EQ(p.CurveDimensions, (*list)[Tag(0x5000, 0x0005)]);
    }
    // The US image's overlay subtype at (6000,0045).
    {
        auto list = makeList({{"LO", 0x60000045, "ACTIVE 2D/BMODE IMAGE AREA"}, {"LO", 0x60020045, "X"}});
        Module_USImage m(list.get());
        EXPECT_EQ(m.OverlaySubtype, (*list)[Tag(0x6000, 0x0045)]);
    }
    // File meta information: no member for (0002,0002) or the group length.
    {
        auto list = makeList({{"UL", 0x00020000, "80"}, {"UI", 0x00020002, "1.2.3"}, {"UI", 0x00020010, "1.2"}});
        Module_FileMetaInformation m(list.get());
        EXPECT_EQ(m.TransferSyntaxUID, (*list)[Tag(0x0002, 0x0010)]);
        const Attribute* const* fields = reinterpret_cast<const Attribute* const*>(&m);
        for (std::size_t i = 0; i < sizeof m / sizeof(Attribute*); ++i) {
            EXPECT_NE(fields[i], (*list)[Tag(0x0002, 0x0002)]) << i;
            EXPECT_NE(fields[i], (*list)[Tag(0x0002, 0x0000)]) << i;
        }
        EXPECT_EQ(sizeof m / sizeof(Attribute*), 8u);
    }
    // Present without a value, and of an unexpected VR: bound all the same.
    {
        auto list = makeList({{"IS", 0x00280008, nullptr}, {"US", 0x00080060, "3"}});
        Module_MultiFrame m(list.get());
        EXPECT_NE(m.NumberOfFrames, nullptr);
        Module_GeneralSeries s(list.get());
        EXPECT_EQ(s.Modality, (*list)[Tag(0x0008, 0x0060)]);
    }
    // Inside an item only: not bound.
    {
        AttributeList* item = new AttributeList;
        iodtest::add(*item, {{"UI", 0x0020000E, "1.2.3"}});
        AttributeList list;
        list += iodtest::makeSequence(0x00081115, {item});
        Module_GeneralSeries m(&list);
        EXPECT_EQ(m.SeriesInstanceUID, nullptr);
    }
    // Two objects of one class on one list are equal, field by field; binding changes nothing.
    {
        auto list = makeList({{"PN", 0x00100010, "Doe^J"}, {"LO", 0x00100020, "7"}, {"CS", 0x00100040, "F"}});
        Module_Patient a(list.get());
        Module_Patient b(list.get());
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        Module_Patient c = a;
        EXPECT_EQ(c.PatientName, a.PatientName);
        EXPECT_EQ(a.PatientName->getVM(), 1);
        EXPECT_EQ((*list)[Tag(0x0010, 0x0010)], a.PatientName);
    }
}

// Members in the module's own order, not tag order, where the module says so.
TEST(Modules, OrderOfTheModule) {
    auto list = makeList({{"UI", 0x0020000D, "1.2"}, {"SH", 0x00080050, "A1"}});
    Module_StudyRelationship m(list.get());
    const Attribute* const* fields = reinterpret_cast<const Attribute* const*>(&m);
    EXPECT_EQ(fields[4], m.StudyInstanceUID);
    EXPECT_EQ(fields[5], m.AccessionNumber);
    EXPECT_EQ(m.StudyInstanceUID, (*list)[Tag(0x0020, 0x000D)]);
    EXPECT_EQ(m.AccessionNumber, (*list)[Tag(0x0008, 0x0050)]);
}

}  // namespace
