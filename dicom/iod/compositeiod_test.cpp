// Composite IOD selection, construction, description and verification over
// lists made here: the selection order, the members each class creates, and
// the lines of write and verify for every class.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dicom/iod/compositeiods.h"
#include "dicom/iod/test_lists.h"
#include "dicom/iod/test_outcome.h"

namespace {

using iodtest::Element;
using iodtest::makeList;
using Lines = std::vector<std::string>;

// Tags are written as one 32-bit number with the group in the high half and the element in the low
// half, so 0x00080016 is (0008,0016). The three numbers below it matter where image, overlay and
// curve classes share one SOP class: the number that is present then tells them apart.
const Uint32 kSOPClass = 0x00080016;
const Uint32 kImageNumber = 0x00200013;
const Uint32 kOverlayNumber = 0x00200022;
const Uint32 kCurveNumber = 0x00200024;

// The unique_ptr deletes the selected object on return, after its name has been copied into the
// result string. A null selection becomes "none", so the table can expect it like a class name.
std::string selected(AttributeList* list) {
    std::unique_ptr<CompositeIOD> iod(selectCompositeIOD(list));
    return iod ? iod->identify() : "none";
}

TEST(CompositeIOD, Selection) {
    struct Case {
        std::vector<Element> elements;
        const char* iod;
    };
    // Rows with several numbers pin the order of the tests: the ultrasound UID ending in 6.1 with
    // image and curve numbers gives USImage, and the retired UID ending in 1.5 with overlay and
    // curve numbers gives NMOverlayRetired. Presence is enough, since an image number without a
    // value still selects USMultiFrameImage. A shared UID without a fitting number gives "none".
    const Case cases[] = {
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.128"}}, "PETImage"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.129"}}, "StandalonePETCurve"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.481.1"}}, "RTImage"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.481.2"}}, "RTDose"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.481.3"}}, "RTStructureSet"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.481.5"}}, "RTPlan"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.77.1"}}, "VLImage"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.77.2"}}, "VLMultiframeImage"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.1"}}, "CRImage"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.2"}}, "CTImage"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.4"}}, "MRImage"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.20"}}, "NMImage"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.5"}, {"IS", kImageNumber, "1"}}, "NMImageRetired"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.5"}, {"IS", kOverlayNumber, "1"}, {"IS", kCurveNumber, "1"}},
         "NMOverlayRetired"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.5"}, {"IS", kCurveNumber, "1"}}, "NMCurveRetired"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.5"}}, "none"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.6.1"}, {"IS", kImageNumber, "1"}, {"IS", kCurveNumber, "1"}},
         "USImage"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.6.1"}, {"IS", kCurveNumber, "1"}}, "USCurve"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.3.1"}, {"IS", kImageNumber, nullptr}}, "USMultiFrameImage"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.3.1"}, {"IS", kCurveNumber, "1"}}, "USMultiFrameCurve"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.6"}, {"IS", kImageNumber, "1"}}, "USImageRetired"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.6"}, {"IS", kCurveNumber, "1"}}, "USCurveRetired"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.3"}, {"IS", kImageNumber, "1"}}, "USMultiFrameImageRetired"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.3"}, {"IS", kCurveNumber, "1"}}, "USMultiFrameCurveRetired"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.6"}, {"IS", kOverlayNumber, "1"}}, "none"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.7"}}, "SCImage"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.12.1"}}, "XAImage"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.12.3"}}, "XABiplaneImage"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.12.2"}}, "XRFImage"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.8"}}, "StandaloneOverlay"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.9"}}, "StandaloneCurve"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.10"}}, "StandaloneModalityLUT"},
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.11"}}, "StandaloneVOILUT"},
        {{{"UI", 0x00020002, "1.2.840.10008.1.3.10"}}, "BasicDirectory"},
        // The directory test comes last: an image SOP class wins.
        {{{"UI", 0x00020002, "1.2.840.10008.1.3.10"}, {"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.7"}}, "SCImage"},
        // Any of several values.
        {{{"UI", kSOPClass, "1.2.3\\1.2.840.10008.5.1.4.1.1.4"}}, "MRImage"},
        // Unknown, missing, or only the directory UID in the wrong element.
        {{{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.2.1"}}, "none"},
        {{{"UI", kSOPClass, "1.2.840.10008.1.3.10"}}, "none"},
        {{{"LO", 0x00100020, "P"}}, "none"},
        {{}, "none"},
    };
    for (const Case& c : cases) {
        // Rows run in one loop, so a failure is labelled with the expected class and the element
        // count, for example "USImage 3".
        SCOPED_TRACE(c.iod + std::string(" ") + std::to_string(c.elements.size()));
        AttributeList list;
        for (const Element& e : c.elements) list += iodtest::makeAttribute(e);
        EXPECT_EQ(selected(&list), c.iod);
    }
}

// The top-level lines of a description: the header and one line per module.
Lines moduleLines(const std::string& text) {
    Lines out;
    // One leading tab marks a top-level line, so "\tModule <Patient>" is kept and a line starting
    // with two tabs is dropped. The size test comes first because l[1] is read after it.
    for (const std::string& l : iodtest::splitLines(text))
        if (l.size() > 1 && l[0] == '\t' && l[1] != '\t') out.push_back(l);
    return out;
}

std::string describe(const CompositeIOD& iod, ElementDictionary* dict) {
    std::ostringstream out;
    {
        // The inner block ends the stream's life before the text is taken from out, so nothing it
        // might still hold can be missed.
        TextOutputStream stream(out);
        iod.write(stream, dict);
    }
    return out.str();
}

iodtest::Outcome verify(const CompositeIOD& iod, AttributeList* list, bool verbose) {
    std::ostringstream out;
    // Declared outside the block because it must outlive the log stream, which is destroyed before
    // the written lines are split and returned with it.
    bool result;
    {
        TextOutputStream log(out);
        result = iod.verify(list, verbose, log, &iodtest::dictionary());
    }
    return {result, iodtest::splitLines(out.str())};
}

// One row of the member table. The module pointer is held as const void* because the members have
// different types and the check only asks whether they are null; always tells whether null is a
// failure.
struct MemberInfo {
    const void* module;
    const char* field;
    bool always;
};

// Every class on a list that holds nothing of its modules: the always-created
// members exist, its description names every member in order (present ones
// by their module line, absent ones as not present), and its verification
// verifies exactly the present members in that order.
void checkClass(const CompositeIOD& iod, const std::string& name, const std::vector<MemberInfo>& members,
                AttributeList* list) {
    SCOPED_TRACE(name);
    // The prefix "CompositeIOD_" is 13 characters long, so "CompositeIOD_CTImage" must identify
    // itself as "CTImage". A class name without that prefix would not work here.
    EXPECT_EQ(std::string(iod.identify()), name.substr(13));
    Lines described = {"\tCompositeIOD <" + std::string(iod.identify()) + ">"};
    Lines verified = {"Verifying Composite Information Object " + std::string(iod.identify())};
    for (const MemberInfo& m : members) {
        if (m.always) {
            EXPECT_NE(m.module, nullptr) << m.field;
        }
        // Both expected lists grow in table order, so a class that writes or verifies its members
        // in another order fails. An absent member still adds a line to the description but none
        // to the verification.
        described.push_back("\tModule <" + std::string(m.field) + (m.module ? ">" : "> not present"));
        if (m.module) verified.push_back("Verifying Module " + std::string(m.field));
    }
    EXPECT_EQ(moduleLines(describe(iod, nullptr)), described);
    Lines headings;
    // rfind with position 0 is a starts-with test. It drops the findings, which an empty list is
    // bound to cause, and leaves the headings whose order is compared.
    for (const std::string& l : verify(iod, list, true).lines)
        if (l.rfind("Verifying", 0) == 0) headings.push_back(l);
    EXPECT_EQ(headings, verified);
    EXPECT_FALSE(verify(iod, list, false).lines.empty());
}

// The index file is read as a table of macro calls. This one opens a function for the class,
// constructs the object from the list and starts the member initializer; the member rows fill it,
// and the end macro closes it and runs the check. The calls must therefore come in the order
// composite, members, end.
#define QX_COMPOSITE(name, count)                          \
    std::size_t check##name(AttributeList* list) {         \
        const name iod(list);                              \
        const std::vector<MemberInfo> members = {
// The field is used twice: as the pointer read from the object and, through #field, as the name
// expected in the output. A member's name therefore has to equal the name its module writes.
#define QX_COMPOSITE_MEMBER(name, field, always) {iod.field, #field, always},
#define QX_COMPOSITE_END(name)          \
        };                              \
        checkClass(iod, #name, members, list); \
        return members.size();          \
    }
#include "dicom/iod/composites_index.inc"
#undef QX_COMPOSITE
#undef QX_COMPOSITE_MEMBER
#undef QX_COMPOSITE_END

TEST(CompositeIOD, EveryClassFollowsItsMembers) {
    std::size_t classes = 0, members = 0;
    auto list = makeList({});
// On this second reading each class row becomes a call of the function generated above, while
// member and end rows expand to nothing. The macros had to be undefined in between, as their
// bodies differ.
#define QX_COMPOSITE(name, count) \
    members += check##name(list.get()); \
    ++classes;
#define QX_COMPOSITE_MEMBER(name, field, always)
#define QX_COMPOSITE_END(name)
#include "dicom/iod/composites_index.inc"
#undef QX_COMPOSITE
#undef QX_COMPOSITE_MEMBER
#undef QX_COMPOSITE_END
    // The totals catch a class or member row dropped from the index, which the generated checks
    // alone would not notice.
    EXPECT_EQ(classes, 33u);
    EXPECT_EQ(members, 513u);
}

TEST(CompositeIOD, ConditionalMembers) {
    // No group 0002: no file meta information; the always-created members
    // exist though the list holds none of their attributes.
    {
        auto list = makeList({{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.2"}});
        const CompositeIOD_CTImage ct(list.get());
        EXPECT_EQ(ct.FileMetaInformation, nullptr);
        EXPECT_NE(ct.Patient, nullptr);
        EXPECT_NE(ct.GeneralStudy, nullptr);
        EXPECT_NE(ct.CTImage, nullptr);
        EXPECT_EQ(ct.ContrastBolus, nullptr);
        // The list now has an attribute of group 0002, and a second object is constructed from it
        // to see the difference; the first was built before the change.
        iodtest::add(*list, {{"UI", 0x00020010, "1.2.840.10008.1.2"}});
        const CompositeIOD_CTImage withMeta(list.get());
        EXPECT_NE(withMeta.FileMetaInformation, nullptr);
    }
    // A directory UID alone: the file meta information is there.
    {
        auto list = makeList({{"UI", 0x00020002, "1.2.840.10008.1.3.10"}});
        std::unique_ptr<CompositeIOD> iod(selectCompositeIOD(list.get()));
        ASSERT_NE(iod, nullptr);
        // The downcast relies on the selection having returned the directory class, which the
        // Selection test checks for this same element.
        EXPECT_NE(static_cast<CompositeIOD_BasicDirectory*>(iod.get())->FileMetaInformation, nullptr);
    }
    // X-ray curves are never bound, whatever curve attributes the list holds.
    {
        // The list includes (5000,0010), which is enough for the general curve condition, so the
        // null member comes from the separate X-ray condition and not from a lack of curve data.
        auto list = makeList({{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.12.1"}, {"US", 0x50000005, "1"},
                              {"US", 0x50000010, "2"}, {"US", 0x50000020, "1"}, {"US", 0x50000103, "0"}});
        const CompositeIOD_XAImage xa(list.get());
        EXPECT_EQ(xa.Curve, nullptr);
    }
    // An RT dose without grid attributes has no image modules.
    {
        auto list = makeList({{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.481.2"}, {"CS", 0x30040002, "GY"}});
        const CompositeIOD_RTDose dose(list.get());
        EXPECT_EQ(dose.GeneralImage, nullptr);
        EXPECT_EQ(dose.ImagePlane, nullptr);
        EXPECT_EQ(dose.ImagePixel, nullptr);
        EXPECT_EQ(dose.MultiFrame, nullptr);
        EXPECT_NE(dose.RTDose, nullptr);
        // One grid attribute, (0028,0030), is enough to create all three image modules in a newly
        // built object; (3004,0002) alone was not.
        iodtest::add(*list, {{"DS", 0x00280030, "2\\2"}});
        const CompositeIOD_RTDose grid(list.get());
        EXPECT_NE(grid.GeneralImage, nullptr);
        EXPECT_NE(grid.ImagePlane, nullptr);
        EXPECT_NE(grid.ImagePixel, nullptr);
    }
}

// verify combines its modules: every present module runs after a failure, the
// result is their AND, and without verbose only the findings are written.
TEST(CompositeIOD, VerifyCombinesModules) {
    // Neither the patient's name nor the SOP Instance UID is in the list, so the first and the
    // last module both fail. Seeing both findings shows that an early failure does not end the
    // run.
    auto list = makeList({{"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.7"}, {"CS", 0x00080064, "WSD"}});
    const CompositeIOD_SCImage sc(list.get());
    const iodtest::Outcome quiet = verify(sc, list.get(), false);
    EXPECT_FALSE(quiet.result);
    for (const std::string& l : quiet.lines) EXPECT_EQ(l.rfind("Verifying", 0), std::string::npos) << l;
    // The first module's findings and the last module's both appear.
    EXPECT_EQ(quiet.lines.front(), "Error - Missing attribute Type 2 Required Element=<PatientName> Module=<Patient>");
    EXPECT_EQ(quiet.lines.back(), "Error - Missing attribute Type 1C Conditional Element=<SOPInstanceUID> Module=<SOPCommon>");
    // A module list that passes: the basic study descriptor's three modules.
    auto study = makeList({{"PN", 0x00100010, nullptr}, {"LO", 0x00100020, nullptr}, {"SH", 0x00200010, nullptr},
                           {"UI", 0x0020000D, "1.2.3"}, {"UI", kSOPClass, "1.2.840.10008.5.1.4.1.1.4"},
                           {"UI", 0x00080018, "1.2.3.4"}});
    // release gives up the unique_ptr's ownership because the lists become sequence items: image
    // goes into series under (0008,1140), and series into study under (0008,1115). The patient and
    // study attributes added without values still pass.
    AttributeList* image = makeList({{"UI", 0x00081150, "1.2"}, {"UI", 0x00081155, "1.2.3"}}).release();
    AttributeList* series = makeList({{"UI", 0x0020000E, "1.2.5"}}).release();
    *series += iodtest::makeSequence(0x00081140, {image});
    *study += iodtest::makeSequence(0x00081115, {series});
    const CompositeIOD_BasicStudyDescriptor descriptor(study.get());
    const iodtest::Outcome passed = verify(descriptor, study.get(), false);
    EXPECT_EQ(passed.lines, Lines{});
    EXPECT_TRUE(passed.result);
    // The same passing object is verified again with verbose set: the headings now appear, and the
    // result must not depend on them.
    const iodtest::Outcome loud = verify(descriptor, study.get(), true);
    EXPECT_TRUE(loud.result);
    ASSERT_FALSE(loud.lines.empty());
    EXPECT_EQ(loud.lines.front(), "Verifying Composite Information Object BasicStudyDescriptor");
}

}  // namespace
