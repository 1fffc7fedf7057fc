// Condition functions on lists made here: the left-to-right rule with its
// skipped value terms, masked walks, exact texts, values at their DICOM
// widths, and every condition against a reference reading of the data file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/dataset/test_dataset.h"
#include "dicom/iod/conditions.h"
#include "dicom/iod/sequenceitems.h"
#include "dicom/iod/sopclassuids.h"
#include "dicom/iod/test_lists.h"

namespace {

using iodtest::Element;
using iodtest::makeList;

// The one signature shared by the condition functions, which lets them be stored in a map and
// called by name.
typedef bool (*ConditionFunction)(AttributeList*);

// Maps each condition's name to its function, so that the names in the data file can be matched
// with the compiled code. The map is built on the first call and then shared. Of two index rows
// with the same name only one would stay, which would show in the count checked by
// EveryNameExists.
const std::map<std::string, ConditionFunction>& allConditions() {
    // The index mixes conditions and UID constants, so the UID macro expands to nothing here. The
    // condition macro uses its argument twice, as text for the key and as the function itself.
    static const std::map<std::string, ConditionFunction> all = {
#define QX_CONDITION(name) {#name, name},
#define QX_SOP_CLASS_UID(name)
#include "dicom/iod/conditions_index.inc"
#undef QX_CONDITION
#undef QX_SOP_CLASS_UID
    };
    return all;
}

// The counterpart for the UID constants: the same index is read with the roles of the two macros
// swapped. The reference evaluation uses this map to turn a constant's name in the data file into
// its UID.
const std::map<std::string, const char*>& allUIDs() {
    static const std::map<std::string, const char*> all = {
#define QX_CONDITION(name)
#define QX_SOP_CLASS_UID(name) {#name, name},
#include "dicom/iod/conditions_index.inc"
#undef QX_CONDITION
#undef QX_SOP_CLASS_UID
    };
    return all;
}

// A hand-written expectation: the condition, the elements of the list it is asked of, and the
// answer. The text in what only labels a failure. An element whose values are null is present but
// empty, which differs from leaving it out.
struct Case {
    const char* what;
    ConditionFunction condition;
    std::vector<Element> elements;
    bool expected;
};

// These UIDs recur in the instance rows. The directory UID counts only in (0002,0002) and the CT
// UID only in (0008,0016), so both are also tried in the other's element.
const char* const CTUID = "1.2.840.10008.5.1.4.1.1.2";
const char* const USUID = "1.2.840.10008.5.1.4.1.1.6.1";
const char* const DirUID = "1.2.840.10008.1.3.10";

std::vector<Case> cases() {
    // Many rows turn on the skipped numeric term. With an empty frame count the presence term
    // gives true and the value term is passed over, so the answer stays true; with a count of 1
    // the value term is read, fails and clears it. Widths matter in the same way: a UL of
    // 4294967295 is read as -1 and is not greater than 1, while a US of 65535 stays positive.
    return {
        // Presence and the value term that follows it.
        {"frames present, empty", Condition_NeedModuleMultiFrame, {{"IS", 0x00280008, nullptr}}, true},
        {"frames 1", Condition_NeedModuleMultiFrame, {{"IS", 0x00280008, "1"}}, false},
        {"frames 0", Condition_NeedModuleMultiFrame, {{"IS", 0x00280008, "0"}}, false},
        {"frames 2", Condition_NeedModuleMultiFrame, {{"IS", 0x00280008, "2"}}, true},
        {"frames absent", Condition_NeedModuleMultiFrame, {}, false},
        {"frames first of two values", Condition_NeedModuleMultiFrame, {{"IS", 0x00280008, "1\\5"}}, false},
        {"frames as FL: present, its value never read", Condition_NeedModuleMultiFrame,
         {{"FL", 0x00280008, "1"}}, true},
        {"frames as text", Condition_NeedModuleMultiFrame, {{"LO", 0x00280008, "7"}}, true},
        {"samples absent", Condition_SamplesPerPixelGreaterThanOne, {}, false},
        {"samples empty", Condition_SamplesPerPixelGreaterThanOne, {{"US", 0x00280002, nullptr}}, false},
        {"samples 1", Condition_SamplesPerPixelGreaterThanOne, {{"US", 0x00280002, "1"}}, false},
        {"samples 3", Condition_SamplesPerPixelGreaterThanOne, {{"US", 0x00280002, "3"}}, true},
        // Values at their DICOM widths, texts as the C library reads them.
        {"US 65535 is positive", Condition_NeedModuleMultiFrame, {{"US", 0x00280008, "65535"}}, true},
        {"SS -3 sign-extended", Condition_NeedModuleMultiFrame, {{"SS", 0x00280008, "-3"}}, false},
        {"UL 0xFFFFFFFF is -1 as 32 bits", Condition_NeedModuleMultiFrame, {{"UL", 0x00280008, "4294967295"}},
         false},
        {"UL 0x7FFFFFFF", Condition_NeedModuleMultiFrame, {{"UL", 0x00280008, "2147483647"}}, true},
        {"SL -2", Condition_NeedModuleMultiFrame, {{"SL", 0x00280008, "-2"}}, false},
        {"DS 2.5 reads 2", Condition_SamplesPerPixelGreaterThanOne, {{"DS", 0x00280002, "2.5"}}, true},
        {"DS 1.9 reads 1", Condition_SamplesPerPixelGreaterThanOne, {{"DS", 0x00280002, "1.9"}}, false},
        {"IS +3", Condition_SamplesPerPixelGreaterThanOne, {{"IS", 0x00280002, "+3"}}, true},
        {"IS without digits reads 0", Condition_SamplesPerPixelGreaterThanOne, {{"IS", 0x00280002, "x4"}}, false},
        {"IS 99999999999 clamps", Condition_SamplesPerPixelGreaterThanOne, {{"IS", 0x00280002, "99999999999"}},
         true},
        {"IS -99999999999 clamps", Condition_SamplesPerPixelGreaterThanOne,
         {{"IS", 0x00280002, "-99999999999"}}, false},
        // Left to right, no precedence.
        {"grid: pixel data alone", Condition_DoseDataGridbasedAndNeedModuleMultiFrame,
         {{"OB", 0x7FE00010, nullptr}}, true},
        {"grid: pixel data, frames 1", Condition_DoseDataGridbasedAndNeedModuleMultiFrame,
         {{"OB", 0x7FE00010, nullptr}, {"IS", 0x00280008, "1"}}, false},
        {"grid: frames 2 alone", Condition_DoseDataGridbasedAndNeedModuleMultiFrame, {{"IS", 0x00280008, "2"}},
         true},
        {"grid: frames empty after rows", Condition_DoseDataGridbasedAndNeedModuleMultiFrame,
         {{"US", 0x00280010, "4"}, {"IS", 0x00280008, nullptr}}, true},
        {"grid-based: rows", Condition_DoseDataGridbased, {{"US", 0x00280010, "4"}}, true},
        {"grid-based: nothing", Condition_DoseDataGridbased, {{"CS", 0x30040002, "GY"}}, false},
        {"biplane overlay: planes absent", Condition_OneOverlayForBothPlanesOfBiplane,
         {{"CS", 0x00080008, "ORIGINAL\\PRIMARY\\BIPLANE"}}, false},
        {"biplane overlay: one plane", Condition_OneOverlayForBothPlanesOfBiplane,
         {{"CS", 0x00080008, "ORIGINAL\\PRIMARY\\BIPLANE"}, {"US", 0x60000012, "1"}}, true},
        {"biplane overlay: two planes", Condition_OneOverlayForBothPlanesOfBiplane,
         {{"CS", 0x00080008, "ORIGINAL\\PRIMARY\\BIPLANE"}, {"US", 0x60000012, "2"}}, false},
        {"biplane overlay: single plane image", Condition_OneOverlayForBothPlanesOfBiplane,
         {{"CS", 0x00080008, "ORIGINAL\\PRIMARY\\SINGLE PLANE"}, {"US", 0x60000012, "1"}}, false},
        {"palette not segmented: ARGB", Condition_NeedsPaletteNotSegmented, {{"CS", 0x00280004, "ARGB"}}, true},
        {"palette not segmented: ARGB, segmented green", Condition_NeedsPaletteNotSegmented,
         {{"CS", 0x00280004, "ARGB"}, {"OB", 0x00281222, nullptr}}, false},
        {"palette not segmented: palette colour, segmented blue", Condition_NeedsPaletteNotSegmented,
         {{"CS", 0x00280004, "PALETTE COLOR"}, {"OB", 0x00281223, nullptr}}, false},
        {"palette not segmented: monochrome", Condition_NeedsPaletteNotSegmented,
         {{"CS", 0x00280004, "MONOCHROME2"}}, false},
        {"palette segmented: palette colour", Condition_NeedsPaletteSegmented,
         {{"CS", 0x00280004, "PALETTE COLOR"}}, true},
        {"palette segmented: red data present", Condition_NeedsPaletteSegmented,
         {{"CS", 0x00280004, "PALETTE COLOR"}, {"OB", 0x00281201, nullptr}}, false},
        {"transmission: static", Condition_ImageTypeValue4TransmissionAndNotTomo,
         {{"CS", 0x00080008, "ORIGINAL\\PRIMARY\\STATIC\\TRANSMISSION"}}, true},
        {"transmission: whole body emission", Condition_ImageTypeValue4TransmissionAndNotTomo,
         {{"CS", 0x00080008, "ORIGINAL\\PRIMARY\\WHOLE BODY\\EMISSION"}}, false},
        {"transmission: tomo transmission", Condition_ImageTypeValue4TransmissionAndNotTomo,
         {{"CS", 0x00080008, "ORIGINAL\\PRIMARY\\TOMO\\TRANSMISSION"}}, false},
        {"beams: fraction groups with two beams", Condition_NeedRTBeams,
         {{"IS", 0x300A0070, nullptr}, {"IS", 0x300A0080, "2"}}, true},
        {"beams: fraction groups, no beams", Condition_NeedRTBeams,
         {{"IS", 0x300A0070, nullptr}, {"IS", 0x300A0080, "0"}}, false},
        {"beams: fraction groups alone", Condition_NeedRTBeams, {{"IS", 0x300A0070, nullptr}}, false},
        {"beams: beam sequence alone", Condition_NeedRTBeams, {{"IS", 0x300A00B0, nullptr}}, true},
        {"brachy: technique alone", Condition_NeedRTBrachyApplicationSetups, {{"CS", 0x300A0200, "PERMANENT"}},
         true},
        {"brachy: setups number empty", Condition_NeedRTBrachyApplicationSetups,
         {{"IS", 0x300A0070, nullptr}, {"IS", 0x300A00A0, nullptr}}, true},
        // Exact texts.
        {"lower-case palette colour", Condition_PhotometricInterpretationIsPaletteColor,
         {{"CS", 0x00280004, "palette color"}}, false},
        {"lower-case palette colour needs none", Condition_PhotometricInterpretationNeedsPalette,
         {{"CS", 0x00280004, "palette color"}}, false},
        {"lower-case palette colour, US", Condition_US8Or16BitSamples, {{"CS", 0x00280004, "palette color"}},
         false},
        {"palette colour", Condition_PhotometricInterpretationIsPaletteColor,
         {{"CS", 0x00280004, "PALETTE COLOR"}}, true},
        {"palette colour padded on the way in", Condition_PhotometricInterpretationIsPaletteColor,
         {{"CS", 0x00280004, " PALETTE COLOR "}}, true},
        {"palette colour held as a number", Condition_PhotometricInterpretationIsPaletteColor,
         {{"US", 0x00280004, "1"}}, false},
        {"gated tomo: tomo acquisition", Condition_NeedModuleNMTomoAcquisition,
         {{"CS", 0x00080008, "DERIVED\\PRIMARY\\GATED TOMO"}}, true},
        {"gated tomo: gated acquisition", Condition_NeedModuleNMMultiGatedAcquisition,
         {{"CS", 0x00080008, "DERIVED\\PRIMARY\\GATED TOMO"}}, true},
        {"gated tomo: phase", Condition_NeedModuleNMPhase, {{"CS", 0x00080008, "DERIVED\\PRIMARY\\GATED TOMO"}},
         false},
        {"two values: tomo acquisition", Condition_NeedModuleNMTomoAcquisition,
         {{"CS", 0x00080008, "DERIVED\\PRIMARY"}}, false},
        {"two values: gated acquisition", Condition_NeedModuleNMMultiGatedAcquisition,
         {{"CS", 0x00080008, "DERIVED\\PRIMARY"}}, false},
        {"two values: phase", Condition_NeedModuleNMPhase, {{"CS", 0x00080008, "DERIVED\\PRIMARY"}}, false},
        {"tomo in the wrong value", Condition_NeedModuleNMTomoAcquisition,
         {{"CS", 0x00080008, "TOMO\\PRIMARY\\STATIC"}}, false},
        {"recon tomo", Condition_NeedModuleNMReconstruction, {{"CS", 0x00080008, "ORIGINAL\\PRIMARY\\RECON TOMO"}},
         true},
        {"slide", Condition_NeedModuleSlide, {{"CS", 0x00080008, "ORIGINAL\\PRIMARY\\SM"}}, true},
        {"magnification GM", Condition_NeedModuleMagnification, {{"CS", 0x00080008, "ORIGINAL\\PRIMARY\\GM"}},
         true},
        // Tags among the values.
        {"pointer: energy window", Condition_FrameIncrementPointerContainsEnergyWindowVector,
         {{"AT", 0x00280009, "0054,0010\\0054,0020"}}, true},
        {"pointer: detector", Condition_FrameIncrementPointerContainsDetectorVector,
         {{"AT", 0x00280009, "0054,0010\\0054,0020"}}, true},
        {"pointer: phase", Condition_FrameIncrementPointerContainsPhaseVector,
         {{"AT", 0x00280009, "0054,0010\\0054,0020"}}, false},
        {"pointer as UL", Condition_FrameIncrementPointerContainsEnergyWindowVector,
         {{"UL", 0x00280009, "5505040"}}, false},
        {"pointer as text", Condition_FrameIncrementPointerContainsEnergyWindowVector,
         {{"LO", 0x00280009, "0054,0010"}}, false},
        {"pointer: group and element swapped", Condition_FrameIncrementPointerContainsEnergyWindowVector,
         {{"AT", 0x00280009, "0010,0054"}}, false},
        {"pointer: grid offsets", Condition_NeedGridFrameOffsetVector, {{"AT", 0x00280009, "3004,000C"}}, true},
        {"pointer: frame time", Condition_FrameIncrementPointerContainsFrameTime, {{"AT", 0x00280009, "0018,1063"}},
         true},
        // Masked groups and elements.
        {"overlay in 6002", Condition_NeedModuleOverlayPlane, {{"US", 0x60020010, "8"}}, true},
        {"overlay in 60FF", Condition_NeedModuleOverlayPlane, {{"US", 0x60FF0010, "8"}}, true},
        {"overlay in 6100", Condition_NeedModuleOverlayPlane, {{"US", 0x61000010, "8"}}, false},
        {"overlay in 5F00", Condition_NeedModuleOverlayPlane, {{"US", 0x5F000010, "8"}}, false},
        {"curve points in 5004", Condition_NeedModuleCurve, {{"US", 0x50040010, "8"}}, true},
        {"curve element 0011 only", Condition_NeedModuleCurve, {{"US", 0x50000011, "8"}}, false},
        {"curve points in 5100", Condition_NeedModuleCurve, {{"US", 0x51000010, "8"}}, false},
        {"audio in 50FE", Condition_NeedModuleAudio, {{"US", 0x50FE2000, "1"}}, true},
        {"curve descriptor in 5010", Condition_CurveDataDescriptorPresent, {{"US", 0x50100110, "0"}}, true},
        {"meta group: transfer syntax only", Condition_NeedModuleFileMetaInformation,
         {{"UI", 0x00020010, "1.2.840.10008.1.2"}}, true},
        {"meta group: directory group only", Condition_NeedModuleFileMetaInformation,
         {{"CS", 0x00041130, "SET"}}, false},
        {"meta group: group 0003", Condition_NeedModuleFileMetaInformation, {{"LO", 0x00030010, "x"}}, false},
        // Instance tests.
        {"US image with both numbers", Condition_USImageInstance,
         {{"UI", 0x00080016, USUID}, {"IS", 0x00200013, "1"}, {"IS", 0x00200024, "1"}}, true},
        {"US curve with both numbers", Condition_USCurveInstance,
         {{"UI", 0x00080016, USUID}, {"IS", 0x00200013, "1"}, {"IS", 0x00200024, "1"}}, true},
        {"US image without numbers", Condition_USImageInstance, {{"UI", 0x00080016, USUID}}, false},
        {"US curve without numbers", Condition_USCurveInstance, {{"UI", 0x00080016, USUID}}, false},
        {"US image, CT class", Condition_USImageInstance, {{"UI", 0x00080016, CTUID}, {"IS", 0x00200013, "1"}},
         false},
        {"CT", Condition_CTImageInstance, {{"UI", 0x00080016, CTUID}}, true},
        {"CT as the second value", Condition_CTImageInstance, {{"UI", 0x00080016, "1.2.3\\1.2.840.10008.5.1.4.1.1.2"}},
         true},
        {"CT with a longer UID", Condition_CTImageInstance, {{"UI", 0x00080016, "1.2.840.10008.5.1.4.1.1.2.1"}},
         false},
        {"CT class in the media storage element", Condition_CTImageInstance, {{"UI", 0x00020002, CTUID}}, false},
        {"directory in SOP Class UID", Condition_MediaStorageDirectoryInstance, {{"UI", 0x00080016, DirUID}}, false},
        {"directory in media storage", Condition_MediaStorageDirectoryInstance, {{"UI", 0x00020002, DirUID}}, true},
        {"NM retired overlay", Condition_NMOverlayRetiredInstance,
         {{"UI", 0x00080016, "1.2.840.10008.5.1.4.1.1.5"}, {"IS", 0x00200022, nullptr}}, true},
        {"patient orientation: XRF", Condition_PatientOrientationRequired,
         {{"UI", 0x00080016, "1.2.840.10008.5.1.4.1.1.12.2"}}, true},
        {"patient orientation: CT", Condition_PatientOrientationRequired, {{"UI", 0x00080016, CTUID}}, false},
        {"CT or MR: MR", Condition_ModalityIsCTOrMR, {{"UI", 0x00080016, "1.2.840.10008.5.1.4.1.1.4"}}, true},
        // Odd terms kept as they are.
        {"gated and beat rejection: dynamic, Y", Condition_PETSeriesType1GatedAndBeatRejection,
         {{"CS", 0x00541000, "DYNAMIC\\IMAGE"}, {"CS", 0x00181080, "Y"}}, true},
        {"gated and beat rejection: gated, Y", Condition_PETSeriesType1GatedAndBeatRejection,
         {{"CS", 0x00541000, "GATED\\IMAGE"}, {"CS", 0x00181080, "Y"}}, false},
        {"decay correction absent", Condition_DecayCorrectionNotNone, {}, false},
        {"decay correction NONE", Condition_DecayCorrectionNotNone, {{"CS", 0x00541102, "NONE"}}, false},
        {"decay correction START", Condition_DecayCorrectionNotNone, {{"CS", 0x00541102, "START"}}, true},
        {"decay correction empty", Condition_DecayCorrectionNotNone, {{"CS", 0x00541102, nullptr}}, true},
        {"blood sample in 5000", Condition_TypeOfDataIsBloodSample, {{"CS", 0x50000020, "BLDSMPL"}}, true},
        {"blood sample in 5002", Condition_TypeOfDataIsBloodSample, {{"CS", 0x50020020, "BLDSMPL"}}, false},
        {"x-ray curve", Condition_XRayNeedModuleCurve, {{"US", 0x50000010, "8"}}, false},
        {"contour frame number", Condition_NeedReferencedFrameNumberInContourImageSequence,
         {{"IS", 0x00081160, "1"}}, false},
        {"always, empty list", Condition_Always, {}, true},
        {"never", Condition_Never, {{"CS", 0x00080060, "CT"}}, false},
        {"not present: exposure absent", Condition_ExposureNotPresent, {}, true},
        {"not present: exposure empty", Condition_ExposureNotPresent, {{"IS", 0x00181152, nullptr}}, false},
        {"tube current and time: one present", Condition_XrayTubeCurrentAndExposureTimeNotPresent,
         {{"IS", 0x00181150, "5"}}, false},
        {"pixel component organization 1", Condition_PixelComponentOrganizationIs0Or1, {{"US", 0x00186044, "1"}},
         true},
        {"pixel component organization 2", Condition_PixelComponentOrganizationIs0Or1, {{"US", 0x00186044, "2"}},
         false},
        {"pixel component organization absent", Condition_PixelComponentOrganizationIs0, {}, false},
        {"directory record: study without UID in file", Condition_DirectoryRecordTypeIsStudyAndNotUIDInFile,
         {{"CS", 0x00041430, "STUDY"}}, true},
        {"directory record: image with MRDR", Condition_DirectorySOPInstanceAndNotMRDR,
         {{"CS", 0x00041430, "IMAGE"}, {"UL", 0x00041504, "0"}}, false},
        {"directory record: film box", Condition_DirectorySOPInstance, {{"CS", 0x00041430, "FILM BOX"}}, true},
        {"directory record: patient", Condition_DirectorySOPInstance, {{"CS", 0x00041430, "PATIENT"}}, false},
    };
}

std::string describe(const std::vector<Element>& elements) {
    std::ostringstream s;
    // std::hex stays set on the stream, so the tags print in hexadecimal without leading zeros:
    // (0028,0008) with value 1 reads "280008=1". Null values are replaced by "(empty)" because a
    // null char pointer must not be written to a stream.
    for (const Element& e : elements)
        s << " " << e.vr << std::hex << " " << e.tag << "=" << (e.values ? e.values : "(empty)");
    return s.str();
}

// Builds a list from a vector filled at run time and hands it to the caller, who owns it. The
// elements are added in the order given.
std::unique_ptr<AttributeList> listOf(const std::vector<Element>& elements) {
    std::unique_ptr<AttributeList> list(new AttributeList);
    for (const Element& e : elements) *list += iodtest::makeAttribute(e);
    return list;
}

TEST(Conditions, CasesOfTheTermRules) {
    for (const Case& c : cases()) {
        // A new list for each row keeps the cases independent. The message adds the row's label
        // and its elements, since the compared values are only two booleans.
        std::unique_ptr<AttributeList> list = listOf(c.elements);
        EXPECT_EQ(c.condition(list.get()), c.expected) << c.what << ":" << describe(c.elements);
    }
}

TEST(Conditions, EveryNameExists) {
    // The totals pin the size of the index, so a row added or lost has to be matched by a change
    // here.
    EXPECT_EQ(allConditions().size(), 225u);
    EXPECT_EQ(allUIDs().size(), 26u);
    // These names are looked up literally, unusual spellings such as "Accesion" included. Renaming
    // one of them fails here even if the total stays the same.
    const char* spelled[] = {"Condition_NeedModuleAccesionAndSpecimen", "Condition_XRayNeedModuleModalityLUT",
                             "Condition_DoseDataGridbasedAndNeedModuleMultiFrame", "Condition_NeedRTBeams",
                             "Condition_PhotometricInterpretationIsPaletteColor", "Condition_Never"};
    for (const char* name : spelled) EXPECT_EQ(allConditions().count(name), 1u) << name;
}

TEST(Conditions, UIDConstantsHoldTheirUIDs) {
    // EXPECT_STREQ compares the characters and not the pointers. These four are written out by
    // hand so that at least some constants are checked without relying on the data file.
    EXPECT_STREQ(CTImageStorageSOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
    EXPECT_STREQ(MediaStorageDirectoryStorageSOPClassUID, "1.2.840.10008.1.3.10");
    EXPECT_STREQ(XrayRadioFlouroscopicImageStorageSOPClassUID, "1.2.840.10008.5.1.4.1.1.12.2");
    EXPECT_STREQ(UltrasoundMultiframeImageStorageSOPClassUID, "1.2.840.10008.5.1.4.1.1.3.1");
    std::set<std::string> seen;
    for (const auto& row : iodtest::dataRows("sop_class_uids.tsv")) {
        // The assertion comes before the lookup because at throws for a name that is not in the
        // map.
        ASSERT_EQ(allUIDs().count(row[0]), 1u) << row[0];
        EXPECT_EQ(allUIDs().at(row[0]), row[1]) << row[0];
        // insert reports false in second when the UID is already in the set. Two constants with
        // the same UID would make instance tests built on them impossible to tell apart by UID.
        EXPECT_TRUE(seen.insert(row[1]).second) << "UID twice: " << row[1];
    }
}

// On an empty list only the constant truth and the conditions made of
// "not present" terms alone hold.
TEST(Conditions, EmptyListMeetsOnlyTheNegativeOnes) {
    AttributeList empty;
    // A negated presence term holds on an empty list: the lookup gives false, the negation makes
    // it true, and joining it by Or to the initial false gives true. A positive first term leaves
    // the result false, and a later And cannot raise it again. That is why the decay correction
    // condition is not in this set.
    const std::set<std::string> expected = {
        "Condition_Always",
        "Condition_ExposureNotPresent",
        "Condition_XrayTubeCurrentAndExposureTimeNotPresent",
        "Condition_IfNotSpecimenProcessingProcedureCodeSequence",
        "Condition_IfNotSpecimenProcessingProcedureDescription",
        "Condition_ModalityLUTSequenceNotPresent",
        "Condition_PatientAdditionalPositionNotPresent",
        "Condition_PatientPositionNotPresent",
    };
    std::set<std::string> found;
    for (const auto& c : allConditions())
        if (c.second(&empty)) found.insert(c.first);
    // Comparing whole sets shows both kinds of mistake at once: a condition that holds
    // unexpectedly and one that should hold but does not.
    EXPECT_EQ(found, expected);
}

// The presence and group walks see the list itself, not the items of its
// sequences; a condition asked of an item's list sees that item.
TEST(Conditions, WalksStayOnTheirOwnList) {
    AttributeList* item = new AttributeList;
    // The item holds what the three conditions below look for: an overlay attribute, a curve
    // attribute and (300A,011E). The list around it gets only the sequence (300A,0111), so a walk
    // that went down into items would turn the first three answers true.
    iodtest::add(*item, {{"US", 0x60000010, "8"}, {"US", 0x50000010, "4"}, {"CS", 0x00080060, "CT"},
                         {"DS", 0x300A011E, "90"}});
    AttributeList top;
    top += iodtest::makeSequence(0x300A0111, {item});
    EXPECT_FALSE(Condition_NeedModuleOverlayPlane(&top));
    EXPECT_FALSE(Condition_NeedModuleCurve(&top));
    EXPECT_FALSE(Condition_NeedGantryAngleInControlPointSequence(&top));

    AttributeList** items = nullptr;
    // The count is asserted first because items[0] is read next.
    ASSERT_EQ(getSequenceItems(top[Tag(0x300A, 0x0111)], &items), 1);
    EXPECT_TRUE(Condition_NeedModuleOverlayPlane(items[0]));
    EXPECT_TRUE(Condition_NeedModuleCurve(items[0]));
    EXPECT_TRUE(Condition_NeedGantryAngleInControlPointSequence(items[0]));
    // Only the array of pointers is freed here. The item lists themselves are still part of the
    // sequence in top.
    delete[] items;
}

// A condition changes nothing and gives the same answer each time.
TEST(Conditions, ReadOnlyAndRepeatable) {
    std::unique_ptr<AttributeList> list =
        makeList({{"IS", 0x00280008, "3"}, {"CS", 0x00280004, "PALETTE COLOR"}, {"US", 0x60000010, "2"}});
    // The pointer is kept so that the test can later tell the same attribute from an equal one put
    // in its place.
    Attribute* frames = (*list)[Tag(0x0028, 0x0008)];
    // Three rounds ask conditions that work in different ways, by numeric value, by text and by
    // masked group, so a lookup that altered the list would show in a later round.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Condition_NeedModuleMultiFrame(list.get()));
        EXPECT_TRUE(Condition_NeedsPaletteNotSegmented(list.get()));
        EXPECT_TRUE(Condition_NeedModuleOverlayPlane(list.get()));
    }
    EXPECT_EQ((*list)[Tag(0x0028, 0x0008)], frames);
    Int32 value = 0;
    // Beyond the pointer, the value and the number of values are read again, because the attribute
    // could have been changed in place.
    EXPECT_TRUE(frames->getValue(0, value));
    EXPECT_EQ(value, 3);
    EXPECT_EQ(frames->getVM(), 1);
}

// A UI value read from a file loses its NUL pad before it is compared.
TEST(Conditions, PaddedUIValuesFromAFile) {
    using namespace datasettest;
    // A raw value as it stands in the file, padding included. It is a std::string because it may
    // contain NUL characters, which would end a C text.
    struct Pad {
        const char* what;
        std::string value;
    };
    // The CT UID has 25 characters, so one pad character makes it even. The third row passes a
    // length of 3 to the string constructor, since without it the text would end at the first NUL
    // and add nothing.
    const Pad pads[] = {{"NUL pad", std::string(CTUID) + '\0'},
                        {"blank pad", std::string(CTUID) + ' '},
                        {"NUL pad, second value", std::string("1.2.3\\") + CTUID + std::string("\0\0\0", 3)}};
    for (const Pad& p : pads) {
        std::string value = p.value;
        // DICOM values have an even length, so an odd one is completed with a NUL. The rows above
        // already come to 26, 26 and 34 characters; this line serves rows of odd length.
        if (value.size() % 2) value.push_back('\0');
        // The second element gives the file a numeric value that is blank-padded as well: "2 " has
        // to read as 2 for the multi-frame condition below to hold.
        const std::string data = dicomFile(ExplicitLE, ex(0x00080016, "UI", value) + ex(0x00280008, "IS", "2 "));
        std::stringbuf buf(data);
        DicomInputStream in(&buf);
        ElementDictionary dict;
        ReadableAttributeList list;
        // Asserted, since the conditions mean nothing on a list that was not read.
        ASSERT_TRUE(list.read(in, dict, nullptr, false, 0xFFFFFFFF)) << p.what;
        EXPECT_TRUE(Condition_CTImageInstance(&list)) << p.what;
        // The MR UID differs from the CT one only in its last character, so this shows that the
        // trimmed value is still compared in full.
        EXPECT_FALSE(Condition_MRImageInstance(&list)) << p.what;
        EXPECT_TRUE(Condition_NeedModuleMultiFrame(&list)) << p.what;
        EXPECT_TRUE(Condition_NeedModuleFileMetaInformation(&list)) << p.what;
    }
}

// ---- every condition against a reading of the data file ----

struct RefTerm {
    // The data file's form of a term, kept apart from ConditionTerm so that the reference shares
    // no table with the code it checks. The operand stays text and is interpreted according to
    // kind; an index of -1 means any value.
    std::string op, kind, operand;
    bool negate;
    Uint16 group, element;
    int index;
};

// Evaluates the data file's terms with nothing but the list's lookups.
bool reference(const std::vector<RefTerm>& terms, AttributeList& list) {
    bool result = false;
    for (const RefTerm& t : terms) {
        // A constant row decides the whole condition at once, and a NONE row makes it false.
        // Neither has a tag to look up, so both are handled before the list is touched.
        if (t.kind == "CONST") return t.operand == "true";
        if (t.kind == "NONE") return false;
        bool value = false;
        const Tag tag(t.group, t.element);
        Attribute* a = list[tag];
        if (t.kind == "P") {
            value = a != nullptr;
        } else if (t.kind == "PM" || t.kind == "G" || t.kind == "GM") {
            // Shifting the group right by 8 bits compares what the mask 0xFF00 keeps: 0x6002 and
            // 0x60FF both give 0x60 and match, while 0x6100 gives 0x61 and does not. The walk goes
            // on after a match and gathers the answers by Or, so the order of the attributes
            // cannot matter.
            for (AttributeListIterator i(list); !i; i++) {
                const Tag s = i()->getTag();
                if (t.kind == "PM")
                    value = value || ((s.getGroup() >> 8) == (t.group >> 8) && s.getElement() == t.element);
                else if (t.kind == "G")
                    value = value || s.getGroup() == t.group;
                else
                    value = value || (s.getGroup() >> 8) == (t.group >> 8);
            }
        } else if (t.kind == "S") {
            std::string text = t.operand;
            // An operand in backquotes names a UID constant. Dropping the first and last character
            // leaves the name, which at resolves; it throws if the name is unknown, so a bad row
            // cannot pass as a mere mismatch.
            if (text[0] == '`') text = allUIDs().at(text.substr(1, text.size() - 2));
            if (a && a->isString())
                for (unsigned i = 0; i < a->getVM(); ++i) {
                    // An index of 0 or more restricts the comparison to that one value; -1 lets
                    // each value take part. An index beyond the last value matches nothing, as
                    // with the third image type of a two-valued attribute.
                    if (t.index >= 0 && int(i) != t.index) continue;
                    // getValue hands over an allocated text that the caller must free. Starting
                    // from null keeps the delete[] valid when no text was delivered, and the null
                    // test protects the string comparison.
                    char* v = nullptr;
                    if (a->getValue(i, v) && v && text == v) value = true;
                    delete[] v;
                }
        } else if (t.kind == "T") {
            unsigned g = 0, e = 0;
            // The operand has the form "0054,0010", read as two hexadecimal numbers. Both start at
            // 0, so they have a defined value even if the text does not parse.
            std::sscanf(t.operand.c_str(), "%x,%x", &g, &e);
            if (a && a->isTag())
                for (unsigned i = 0; i < a->getVM(); ++i) {
                    Tag v;
                    if (a->getValue(i, v) && v == Tag(Uint16(g), Uint16(e))) value = true;
                }
        } else {
            Int32 v = 0;
            // The continue skips both the negation and the join, so an unreadable number leaves
            // the result as it was. Treating it as false would be wrong: after a true presence
            // term, an And would clear the result, and a negated term would even count as true.
            if (!a || !a->isNumeric() || a->getVM() == 0 || !a->getValue(0, v)) continue;
            // The constant is held as long long, so the comparison with the 32-bit value is made
            // in the wider signed type.
            const long long k = std::atoll(t.operand.c_str());
            value = t.kind == "B>" ? v > k : v == k;
        }
        if (t.negate) value = !value;
        // The join has no precedence: each term acts on the result so far. True or true and false
        // is worked out as (true or true) and false, which gives false, whereas C++ precedence
        // would give true.
        result = t.op == "and" ? result && value : result || value;
    }
    return result;
}

std::map<std::string, std::vector<RefTerm>> referenceTerms() {
    // Rows of one condition are collected under its name in file order. That order must be kept,
    // because the evaluation runs strictly from left to right.
    std::map<std::string, std::vector<RefTerm>> terms;
    for (const auto& r : iodtest::dataRows("condition_terms.tsv")) {
        RefTerm t;
        t.op = r[2];
        t.negate = r[3] == "1";
        t.kind = r[4];
        // Group and element are hexadecimal. The test for an empty field is needed because
        // std::stoul throws on an empty string, and rows without a tag leave it blank.
        t.group = r[5].empty() ? 0 : Uint16(std::stoul(r[5], nullptr, 16));
        t.element = r[6].empty() ? 0 : Uint16(std::stoul(r[6], nullptr, 16));
        // Both "*" and an empty field stand for any value and become -1, the same marker the
        // engine uses for its text and tag terms.
        t.index = r[8] == "*" || r[8].empty() ? -1 : std::stoi(r[8]);
        t.operand = r[9];
        terms[r[0]].push_back(t);
    }
    return terms;
}

// The attribute that makes a term hold (a numeric term with a value of the
// constant plus shift).
Attribute* attributeFor(const RefTerm& t, int shift) {
    const Tag tag(t.group, t.element);
    if (t.kind == "S") {
        const bool uid = t.operand[0] == '`';
        std::string values;
        // Fills the values before the wanted one with "X", so that the operand lands at its index:
        // with index 2 and operand TOMO the text is "X\\X\\TOMO". With index 0 or -1 nothing is
        // put in front.
        for (int i = 0; i < (t.index < 0 ? 0 : t.index); ++i) values += "X\\";
        Attribute* a = newAttribute(uid ? "UI" : "CS", tag);
        a->addValues((values + (uid ? allUIDs().at(t.operand.substr(1, t.operand.size() - 2)) : t.operand)).c_str());
        return a;
    }
    // The tag is put together from its halves, so 0x0028 and 0x0009 give 0x00280009. The operand
    // already has the form in which the list helper takes AT values.
    if (t.kind == "T") return iodtest::makeAttribute({"AT", (Uint32(t.group) << 16) | t.element, t.operand.c_str()});
    // Presence and group terms only need the attribute to exist, so it stays without values. A
    // numeric term gets the constant plus shift: for the constant 1, shift 1 gives 2, which meets
    // "greater", and shift 0 gives 1, which meets "equal".
    Attribute* a = newAttribute(t.kind[0] == 'B' ? "IS" : "US", tag);
    if (t.kind[0] == 'B') a->addValues(std::to_string(std::atoi(t.operand.c_str()) + shift).c_str());
    return a;
}

// Lists made from each condition's own terms: all of them made to hold, then
// each term in turn taking its attribute's place, left out, or with its
// value moved; plus the lists of the cases above.
std::vector<std::unique_ptr<AttributeList>> corpus(const std::map<std::string, std::vector<RefTerm>>& terms) {
    std::vector<std::unique_ptr<AttributeList>> lists;
    // The hand-written cases join the corpus, so their unusual widths, texts and groups are asked
    // of all the conditions and not only of the one they were written for.
    for (const Case& c : cases()) lists.push_back(listOf(c.elements));
    for (const auto& c : terms) {
        const std::vector<RefTerm>& ts = c.second;
        if (ts[0].kind == "CONST" || ts[0].kind == "NONE") continue;
        // Focus -1 stands for the base list and needs one variant. Each term in focus then has
        // three: 0 uses its attribute with shift 1, 1 leaves the attribute out, and 2 uses shift
        // 0. A condition with two terms thus yields 1 + 2 * 3 = 7 lists. The size is cast to int
        // because -1 compared with an unsigned size would end the loop at once.
        for (int focus = -1; focus < int(ts.size()); ++focus)
            for (int variant = 0; variant < (focus < 0 ? 1 : 3); ++variant) {
                // Keyed by tag, so a list gets at most one attribute for each tag even when
                // several terms ask about the same one. The pointers refer to the terms in ts,
                // which stay in place while the map is used.
                std::map<Uint32, std::pair<const RefTerm*, int>> chosen;
                auto key = [](const RefTerm& t) { return (Uint32(t.group) << 16) | t.element; };
                // The term in focus claims its tag before the others. For the left-out variant a
                // null pointer is stored rather than nothing, so that the loop below finds the tag
                // taken and does not fill it from another term.
                if (focus >= 0) chosen[key(ts[focus])] = {variant == 1 ? nullptr : &ts[focus], variant == 2 ? 0 : 1};
                for (const RefTerm& t : ts) {
                    const bool presence = t.kind == "P" || t.kind == "PM" || t.kind == "G" || t.kind == "GM";
                    // The first term to claim a tag keeps it. Negated presence terms are passed
                    // over because they hold when the attribute is missing; they add one only when
                    // they are in focus, which is how their failing side is tried.
                    if (!chosen.count(key(t)) && !(t.negate && presence)) chosen[key(t)] = {&t, 1};
                }
                std::unique_ptr<AttributeList> list(new AttributeList);
                // Entries with a null pointer are the tags meant to stay absent. The map runs in
                // ascending order, so the attributes are added in tag order.
                for (const auto& ch : chosen)
                    if (ch.second.first) *list += attributeFor(*ch.second.first, ch.second.second);
                lists.push_back(std::move(list));
            }
    }
    return lists;
}

TEST(Conditions, EveryConditionFollowsItsDataRows) {
    const auto terms = referenceTerms();
    // With equal sizes, and each compiled name found in the data below, the two sets of names are
    // the same: neither side can have a condition that the other lacks.
    ASSERT_EQ(terms.size(), allConditions().size());
    const auto lists = corpus(terms);
    std::map<std::string, int> trueCount;
    // All conditions are asked of all lists, including those made for other conditions, so a
    // function that reacts to an attribute outside its own terms is caught as well.
    for (const auto& list : lists)
        for (const auto& c : allConditions()) {
            ASSERT_EQ(terms.count(c.first), 1u) << c.first;
            const bool expected = reference(terms.at(c.first), *list);
            EXPECT_EQ(c.second(list.get()), expected) << c.first;
            // The boolean adds 0 or 1. The count is taken from the reference answer, so it
            // measures the reach of the corpus and not the behaviour of the compiled function.
            trueCount[c.first] += expected;
        }
    // The corpus makes each condition true at least once, but the two without terms.
    for (const auto& c : allConditions()) {
        // These are expected to stay false over the whole corpus. For the others a count above
        // zero is required, because a condition that was false on each list would agree with the
        // reference without its true side having been tried.
        if (c.first == "Condition_Never" || c.first == "Condition_XRayNeedModuleCurve" ||
            c.first == "Condition_NeedReferencedFrameNumberInContourImageSequence")
            EXPECT_EQ(trueCount[c.first], 0) << c.first;
        else
            EXPECT_GT(trueCount[c.first], 0) << c.first;
    }
}

}  // namespace
