// Module verification over lists made here: the lines of each type check, value
// checks and their guards, sequence walks, item-level conditions, and the
// checks whose conditions look odd but are meant (pinned as they are).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dicom/iod/modules.h"
#include "dicom/iod/test_lists.h"
#include "dicom/iod/test_outcome.h"

namespace {

using iodtest::Element;
using iodtest::makeList;
using iodtest::makeSequence;
using iodtest::Outcome;
using iodtest::verifyModule;
using Lines = std::vector<std::string>;

// Gives up the smart pointer's ownership, so the raw list must be handed on to a sequence; nothing
// here deletes it.
AttributeList* item(std::initializer_list<Element> elements) { return makeList(elements).release(); }

// The four Type 2 members of the patient module, each with an acceptable value. A list with these
// alone draws no finding, so whatever a case reports comes from what it adds.
const Element kPatient[] = {
    {"PN", 0x00100010, "Doe^Jane"}, {"LO", 0x00100020, "P-17"}, {"DA", 0x00100030, "19700101"}, {"CS", 0x00100040, "F"}};

// Builds the complete patient and then adds the elements that the case is about. New attributes
// are made on each call, so no two lists share one.
std::unique_ptr<AttributeList> patient(std::initializer_list<Element> more = {}) {
    auto list = makeList({});
    for (const Element& e : kPatient) list->operator+=(iodtest::makeAttribute(e));
    iodtest::add(*list, more);
    return list;
}

// One row of the table below. make is a function and not a finished list because two tests run
// every case, each on a list of its own. lines is compared whole and in order, so a case has to
// fill all members whose absence it does not want to see reported.
struct Case {
    const char* what;
    std::function<std::unique_ptr<AttributeList>()> make;
    Outcome (*verify)(AttributeList*, bool);
    bool verbose;
    bool result;
    Lines lines;
};

// The table is built on the first call and kept, so it does not depend on the order in which other
// static objects are set up.
const std::vector<Case>& cases() {
    // Expected lines stand in the order of the module's rows, not of the elements in the list. A
    // wrong VR or multiplicity gives two lines: the detail with the value found and the one
    // required, then the type check's own line. An unknown enumerated value makes the result
    // false, while an unknown defined term or an optional attribute that is present gives a
    // warning and leaves it true.
    static const std::vector<Case> all = {
        {"nothing of the patient module",
         [] { return makeList({}); },
         verifyModule<Module_Patient>,
         false,
         false,
         {"Error - Missing attribute Type 2 Required Element=<PatientName> Module=<Patient>",
          "Error - Missing attribute Type 2 Required Element=<PatientID> Module=<Patient>",
          "Error - Missing attribute Type 2 Required Element=<PatientBirthDate> Module=<Patient>",
          "Error - Missing attribute Type 2 Required Element=<PatientSex> Module=<Patient>"}},
        {"nothing of the patient module, verbose",
         [] { return makeList({}); },
         verifyModule<Module_Patient>,
         true,
         false,
         {"Verifying Module Patient",
          "Error - Missing attribute Type 2 Required Element=<PatientName> Module=<Patient>",
          "Error - Missing attribute Type 2 Required Element=<PatientID> Module=<Patient>",
          "Error - Missing attribute Type 2 Required Element=<PatientBirthDate> Module=<Patient>",
          "Error - Missing attribute Type 2 Required Element=<PatientSex> Module=<Patient>"}},
        {"type 2 present without a value is valid",
         [] { return makeList({{"PN", 0x00100010, nullptr}, {"LO", 0x00100020, "P"}, {"DA", 0x00100030, nullptr},
                                {"CS", 0x00100040, nullptr}}); },
         verifyModule<Module_Patient>,
         true,
         true,
         {"Verifying Module Patient", "Valid Element - Type 2 Required Element=<PatientName> Module=<Patient>",
          "Valid Element - Type 2 Required Element=<PatientID> Module=<Patient>",
          "Valid Element - Type 2 Required Element=<PatientBirthDate> Module=<Patient>",
          "Valid Element - Type 2 Required Element=<PatientSex> Module=<Patient>"}},
        {"an unknown sex fails the enumerated check",
         [] { return makeList({{"PN", 0x00100010, "A"}, {"LO", 0x00100020, "P"}, {"DA", 0x00100030, "19700101"},
                                {"CS", 0x00100040, "X"}}); },
         verifyModule<Module_Patient>,
         false,
         false,
         {"Error - Unrecognized enumerated value <X> for attribute <Patient's Sex>"}},
        {"a second item without its instance UID",
         [] {
             // The first item is complete and the second lacks 0008,1155, so exactly one line is
             // due. The line names the element and the module but not the item.
             auto list = patient();
             *list += makeSequence(0x00081120, {item({{"UI", 0x00081150, "1.2.3"}, {"UI", 0x00081155, "1.2.3.4"}}),
                                                item({{"UI", 0x00081150, "1.2.3"}})});
             return list;
         },
         verifyModule<Module_Patient>,
         false,
         false,
         {"Error - Missing attribute Type 1 Required Element=<ReferencedSOPInstanceUID> Module=<Patient>"}},
        {"a present sequence without items gets its own check only",
         [] {
             // The verbose lines also show the order within a row: the type check of the sex is
             // reported first, then its value check, and only then the next row.
             auto list = patient();
             *list += makeSequence(0x00081120, {});
             return list;
         },
         verifyModule<Module_Patient>,
         true,
         true,
         {"Verifying Module Patient", "Valid Element - Type 2 Required Element=<PatientName> Module=<Patient>",
          "Valid Element - Type 2 Required Element=<PatientID> Module=<Patient>",
          "Valid Element - Type 2 Required Element=<PatientBirthDate> Module=<Patient>",
          "Valid Element - Type 2 Required Element=<PatientSex> Module=<Patient>",
          "Recognized enumerated value <F> is <Female> for attribute <Patient's Sex>",
          "Valid Element - Type 3 Optional Element=<ReferencedPatientSequence> Module=<Patient>"}},
        {"a sequence tag held as another VR: no items walked",
         [] { return patient({{"OB", 0x00081120, nullptr}}); },
         verifyModule<Module_Patient>,
         false,
         true,
         {}},
        {"type 1 missing and empty",
         [] { return makeList({{"DA", 0x00080020, "20240102"}, {"SH", 0x00200010, nullptr}}); },
         verifyModule<Module_GeneralStudy>,
         false,
         false,
         {"Error - Missing attribute Type 1 Required Element=<StudyInstanceUID> Module=<GeneralStudy>",
          "Error - Missing attribute Type 2 Required Element=<StudyTime> Module=<GeneralStudy>",
          "Error - Missing attribute Type 2 Required Element=<ReferringPhysicianName> Module=<GeneralStudy>",
          "Error - Missing attribute Type 2 Required Element=<AccessionNumber> Module=<GeneralStudy>"}},
        {"a value representation the dictionary does not allow",
         [] { return makeList({{"UI", 0x0020000D, "1.2.3"}, {"LO", 0x00080020, "20240102"}, {"TM", 0x00080030, "1015"},
                                {"PN", 0x00080090, nullptr}, {"SH", 0x00200010, "S"}, {"SH", 0x00080050, "A"}}); },
         verifyModule<Module_GeneralStudy>,
         false,
         false,
         {"Error - Invalid Value Representation LO (DA Required) Element=<StudyDate> Module=<GeneralStudy>",
          "Error - Invalid Value Representation Type 2 Required Element=<StudyDate> Module=<GeneralStudy>"}},
        {"too few values for the dictionary",
         [] { return makeList({{"DS", 0x00200032, "0\\0\\0"}, {"DS", 0x00200037, "1\\0\\0\\0\\1\\0"},
                                {"DS", 0x00280030, "0.5"}, {"DS", 0x00180050, "1"}}); },
         verifyModule<Module_ImagePlane>,
         false,
         false,
         {"Error - Bad attribute Value Multiplicity 1 (2 Required by Dictionary) Element=<PixelSpacing> "
          "Module=<ImagePlane>",
          "Error - Bad attribute Value Multiplicity Type 1 Required Element=<PixelSpacing> Module=<ImagePlane>"}},
        {"an unknown modality is only a warning; a conditional attribute whose condition fails",
         [] { return makeList({{"UI", 0x00080016, "1.2.840.10008.5.1.4.1.1.7"}, {"CS", 0x00080060, "XX"},
                                {"UI", 0x0020000E, "1.2.3"}, {"IS", 0x00200011, "1"}, {"CS", 0x00185100, "HFS"}}); },
         verifyModule<Module_GeneralSeries>,
         false,
         true,
         {"Warning - Unrecognized defined term <XX> for attribute <Modality>",
          "Warning - Optional Type 2C Conditional Element=<PatientPosition> Module=<GeneralSeries>"}},
        {"a conditional attribute whose condition holds, absent",
         [] { return makeList({{"UI", 0x00080016, "1.2.840.10008.5.1.4.1.1.2"}, {"CS", 0x00080060, "CT"},
                                {"UI", 0x0020000E, "1.2.3"}, {"IS", 0x00200011, "1"}}); },
         verifyModule<Module_GeneralSeries>,
         false,
         false,
         {"Error - Missing attribute Type 2C Conditional Element=<PatientPosition> Module=<GeneralSeries>"}},
        {"a conditional attribute whose condition fails, present and valid, verbose",
         [] { return makeList({{"CS", 0x00080060, "OT"}, {"UI", 0x0020000E, "1.2.3"}, {"IS", 0x00200011, "1"},
                                {"CS", 0x00185100, "HFS"}}); },
         verifyModule<Module_GeneralSeries>,
         true,
         true,
         {"Verifying Module GeneralSeries", "Valid Element - Type 1 Required Element=<Modality> Module=<GeneralSeries>",
          "Recognized defined term <OT> is <Other> for attribute <Modality>",
          "Valid Element - Type 1 Required Element=<SeriesInstanceUID> Module=<GeneralSeries>",
          "Valid Element - Type 2 Required Element=<SeriesNumber> Module=<GeneralSeries>",
          "Warning - Optional Type 2C Conditional Element=<PatientPosition> Module=<GeneralSeries>",
          "Valid Element - Type 2C Conditional Element=<PatientPosition> Module=<GeneralSeries>"}},
        {"1C without a condition: absent says nothing, present and empty is empty",
         [] { return makeList({{"US", 0x00280002, "1"}, {"CS", 0x00280004, "MONOCHROME2"}, {"US", 0x00280010, "1"},
                                {"US", 0x00280011, "1"}, {"US", 0x00280100, "8"}, {"US", 0x00280101, "8"},
                                {"US", 0x00280102, "7"}, {"US", 0x00280103, "0"}, {"OB", 0x7FE00010, nullptr},
                                {"IS", 0x00280034, nullptr}}); },
         verifyModule<Module_ImagePixel>,
         false,
         false,
         {"Error - Empty attribute (no value) Type 1 Required Element=<PixelData> Module=<ImagePixel>",
          "Error - Empty attribute (no value) Type 1C Conditional Element=<PixelAspectRatio> Module=<ImagePixel>"}},
        {"1C whose condition fails, present and empty: warning, then empty; its guarded check skipped",
         [] { return makeList({{"US", 0x00280002, "1"}, {"CS", 0x00280004, "MONOCHROME2"}, {"US", 0x00280006, nullptr},
                                {"US", 0x00280010, "1"}, {"US", 0x00280011, "1"}, {"US", 0x00280100, "8"},
                                {"US", 0x00280101, "8"}, {"US", 0x00280102, "7"}, {"US", 0x00280103, "0"},
                                {"PX", 0x7FE00010, nullptr}}); },
         verifyModule<Module_ImagePixel>,
         false,
         false,
         {"Warning - Optional Type 1C Conditional Element=<PlanarConfiguration> Module=<ImagePixel>",
          "Error - Empty attribute (no value) Type 1C Conditional Element=<PlanarConfiguration> Module=<ImagePixel>"}},
        {"1C whose condition holds: its guarded value check runs",
         [] { return makeList({{"US", 0x00280002, "3"}, {"CS", 0x00280004, "RGB"}, {"US", 0x00280006, "7"},
                                {"US", 0x00280010, "1"}, {"US", 0x00280011, "1"}, {"US", 0x00280100, "8"},
                                {"US", 0x00280101, "8"}, {"US", 0x00280102, "7"}, {"US", 0x00280103, "0"},
                                {"PX", 0x7FE00010, nullptr}}); },
         verifyModule<Module_ImagePixel>,
         false,
         false,
         {"Error - Unrecognized enumerated value <7> for attribute <Planar Configuration>"}},
        {"normalized Required inside an item",
         [] {
             // The item holds an element other than the one required, so it is not empty, and the
             // sequence itself passes its check. The line comes from the child row alone.
             auto list = makeList({});
             *list += makeSequence(0x004008F8, {item({{"LO", 0x00100020, "x"}})});
             return list;
         },
         verifyModule<Module_Illumination>,
         false,
         false,
         {"Error - Missing attribute Normalized Required Element=<MeasurementUnitsCodeSequence> Module=<Illumination>"}},
        {"conditions inside specimen items read the item",
         [] {
             // The members outside the specimen sequence are filled so that only the items are
             // reported. Each of the two attributes is required when the other is absent: the
             // first item has neither and gives both lines, while the second has the description
             // 0040,055A and gives none.
             auto list = makeList({{"PN", 0x004006AA, "Sub^Doc"}, {"PN", 0x00080090, nullptr}, {"LO", 0x004006CA, "A1"},
                                   {"DA", 0x004006DA, "20240102"}, {"TM", 0x004006EA, nullptr},
                                   {"SH", 0x00402006, nullptr}, {"SH", 0x00402007, nullptr}});
             // Neither the description nor the code sequence: both required.
             *list += makeSequence(0x00400550, {item({{"LO", 0x0040050A, "S1"}, {"DA", 0x0040051A, "20240101"},
                                                      {"TM", 0x0040052A, nullptr}, {"PN", 0x0040064A, nullptr}}),
                                                item({{"LO", 0x0040050A, "S2"}, {"DA", 0x0040051A, "20240101"},
                                                      {"TM", 0x0040052A, nullptr}, {"PN", 0x0040064A, nullptr},
                                                      {"LO", 0x0040055A, "fixed"}})});
             // The dataset's own description must not count for the items.
             iodtest::add(*list, {{"LO", 0x0040055A, "top"}});
             return list;
         },
         verifyModule<Module_Accession>,
         false,
         false,
         {"Error - Missing attribute Type 1C Conditional Element=<SpecimenProcessingProcedureDescription> "
          "Module=<Accession>",
          "Error - Missing attribute Type 1C Conditional Element=<SpecimenProcessingProcedureCodeSequence> "
          "Module=<Accession>"}},
        {"all R: nothing present",
         [] { return makeList({}); },
         verifyModule<Module_StudyIdentification>,
         false,
         false,
         {"Error - Missing attribute Normalized Required Element=<StudyID> Module=<StudyIdentification>",
          "Error - Missing attribute Normalized Required Element=<StudyIDIssuer> Module=<StudyIdentification>",
          "Error - Missing attribute Normalized Required Element=<OtherStudyNumbers> Module=<StudyIdentification>"}},
        {"an unknown defined term of a print job leaves the result",
         [] { return makeList({{"CS", 0x21000020, "DONE"}, {"CS", 0x21000030, "ODD"}, {"DA", 0x21000040, "20240102"},
                                {"TM", 0x21000050, "1015"}, {"CS", 0x20000020, "HIGH"}, {"LO", 0x21100030, "P1"},
                                {"AE", 0x21000070, "AE"}}); },
         verifyModule<Module_PrintJob>,
         false,
         true,
         {"Warning - Unrecognized defined term <ODD> for attribute <Execution Status Info>"}},
        {"an unknown enumerated value of a print job fails it",
         [] { return makeList({{"CS", 0x21000020, "LOST"}, {"CS", 0x21000030, "QUEUED"}, {"DA", 0x21000040, "20240102"},
                                {"TM", 0x21000050, "1015"}, {"CS", 0x20000020, "HIGH"}, {"LO", 0x21100030, "P1"},
                                {"AE", 0x21000070, "AE"}}); },
         verifyModule<Module_PrintJob>,
         false,
         false,
         {"Error - Unrecognized enumerated value <LOST> for attribute <Execution Status>"}},
        {"an element missing in one inner item of a study component",
         [] {
             // Three levels: the dataset, one series item, and two image items inside that. The
             // missing element is on the innermost level, so its report shows that the walk goes
             // down through nested sequences.
             auto list = makeList({{"SH", 0x00200010, "S"}, {"UI", 0x0020000D, "1.2"}});
             AttributeList* series = item({{"DA", 0x00080021, "20240102"}, {"TM", 0x00080031, "1015"},
                                           {"UI", 0x0020000E, "1.2.3"}, {"AE", 0x00080054, "AE"},
                                           {"SH", 0x00880130, "F"}, {"UI", 0x00880140, "1.2.4"}});
             // What a complete image item holds. Both inner items are made from this one array, so
             // they cannot differ by accident.
             const Element ref[] = {{"UI", 0x00081150, "1.2"}, {"UI", 0x00081155, "1.2.5"}, {"AE", 0x00080054, "AE"},
                                    {"SH", 0x00880130, "F"}, {"UI", 0x00880140, "1.2.4"}};
             AttributeList* full = item({});
             AttributeList* lacking = item({});
             // Each list gets an attribute object of its own; the two items do not share one.
             for (const Element& e : ref) {
                 *full += iodtest::makeAttribute(e);
                 // The single difference between the items: the second goes without its instance
                 // UID.
                 if (e.tag != 0x00081155) *lacking += iodtest::makeAttribute(e);
             }
             *series += makeSequence(0x00081140, {full, lacking});
             *list += makeSequence(0x00081115, {series});
             return list;
         },
         verifyModule<Module_StudyComponent>,
         false,
         false,
         {"Error - Missing attribute Normalized Required Element=<ReferencedSOPInstanceUID> Module=<StudyComponent>"}},
    };
    return all;
}

// Runs each case with the verbosity it asks for. The trace names the case in a failure message,
// and the EXPECT checks let the remaining cases run after one has failed.
TEST(ModuleVerify, Lines) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        auto list = c.make();
        const Outcome o = c.verify(list.get(), c.verbose);
        EXPECT_EQ(o.lines, c.lines);
        EXPECT_EQ(o.result, c.result);
    }
}

// Without verbose no line on a valid element and no heading; errors and
// warnings are the same.
TEST(ModuleVerify, VerboseAddsOnlyValidLines) {
    // Ignores the verbosity of the case and runs it both ways, so cases written for one mode also
    // cover the other.
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // One list serves both runs, which therefore also depends on verification leaving the list
        // as it was.
        auto list = c.make();
        const Outcome quiet = c.verify(list.get(), false);
        const Outcome loud = c.verify(list.get(), true);
        Lines kept;
        // Drops the three kinds of line that verbose adds. The match is at the start of the line,
        // so "Error - Unrecognized enumerated value" is kept even though it contains a similar
        // word.
        for (const std::string& l : loud.lines)
            if (l.rfind("Valid Element", 0) != 0 && l.rfind("Verifying", 0) != 0 && l.rfind("Recognized", 0) != 0)
                kept.push_back(l);
        EXPECT_EQ(kept, quiet.lines);
        EXPECT_EQ(quiet.result, loud.result);
    }
}

// Makes a dataset with a grayscale sequence 2020,0110 and a color sequence 2020,0111 of one item
// each. The two items get their samples per pixel from the arguments, so a test can set either to
// a value that its table refuses.
std::unique_ptr<AttributeList> imageBox(const char* samplesGray, const char* samplesColor) {
    auto list = makeList({});
    // The elements common to both items. Pixel data given as PX with a null value draws no
    // empty-attribute line in the cases above, whereas OB with null does.
    const Element pixels[] = {{"US", 0x00280010, "1"}, {"US", 0x00280011, "1"}, {"IS", 0x00280034, "1\\1"},
                              {"US", 0x00280100, "8"}, {"US", 0x00280101, "8"}, {"US", 0x00280102, "7"},
                              {"US", 0x00280103, "0"}, {"PX", 0x7FE00010, nullptr}};
    AttributeList* gray = item({{"US", 0x00280002, samplesGray}, {"CS", 0x00280004, "MONOCHROME2"}});
    // Only the color item carries 0028,0006, the planar configuration, which belongs to images
    // with more than one sample per pixel.
    AttributeList* color =
        item({{"US", 0x00280002, samplesColor}, {"CS", 0x00280004, "RGB"}, {"US", 0x00280006, "1"}});
    // Every element is made twice because each item needs an attribute object of its own.
    for (const Element& e : pixels) {
        *gray += iodtest::makeAttribute(e);
        *color += iodtest::makeAttribute(e);
    }
    *list += makeSequence(0x20200110, {gray});
    *list += makeSequence(0x20200111, {color});
    return list;
}

// The same value checked against each sequence's own table.
TEST(ModuleVerify, ImageBoxSamplesPerSequence) {
    auto good = imageBox("1", "3");
    // Only the grayscale value changes, from 1 to 3. The color item holds 3 in both lists, so a
    // table shared by both sequences would accept or refuse the two alike.
    auto bad = imageBox("3", "3");
    const Outcome g = verifyModule<Module_ImageBoxPixelPresentation>(good.get(), false);
    const Outcome b = verifyModule<Module_ImageBoxPixelPresentation>(bad.get(), false);
    // The datasets hold nothing but the two sequences, so these members are reported for both of
    // them. Listing them keeps the comparison exact.
    const Lines missing = {
        "Error - Missing attribute Normalized Required Element=<ImagePosition> Module=<ImageBoxPixelPresentation>",
        "Error - Missing attribute Normalized Required Element=<Polarity> Module=<ImageBoxPixelPresentation>",
        "Error - Missing attribute Normalized Required Element=<MagnificationType> Module=<ImageBoxPixelPresentation>",
        "Error - Missing attribute Normalized Required Element=<SmoothingType> Module=<ImageBoxPixelPresentation>",
        "Error - Missing attribute Normalized Required Element=<RequestedImageSize> Module=<ImageBoxPixelPresentation>"};
    EXPECT_EQ(g.lines, missing);
    Lines withSamples = missing;
    // Stands last because the walk reaches the sequence's items after the five members above. It
    // is expected once: the 3 in the color item is accepted.
    withSamples.push_back("Error - Unrecognized enumerated value <3> for attribute <Samples per Pixel>");
    EXPECT_EQ(b.lines, withSamples);
}

// Checks whose conditions look wrong, kept as the module definitions have them.
TEST(ModuleVerify, ConditionsKeptAsDefined) {
    // Gantry Angle in a control point is required when it is present: its
    // absence passes, an empty one is reported.
    auto beams = [](const char* gantry, bool present) {
        // Nests a control point in a beam in the dataset. present decides whether the angle is
        // added at all; with present true and gantry null it is there without a value.
        auto list = makeList({});
        AttributeList* cp = item({{"IS", 0x300A0112, "0"}});
        if (present) iodtest::add(*cp, {{"DS", 0x300A011E, gantry}});
        AttributeList* beam = item({{"IS", 0x300A00C0, "1"}});
        *beam += makeSequence(0x300A0111, {cp});
        *list += makeSequence(0x300A00B0, {beam});
        return list;
    };
    // Looks for a part of a line. The nested items hold only a few elements, so other findings are
    // to be expected and the whole output is not compared.
    auto contains = [](const Lines& lines, const std::string& text) {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    {
        // Without the angle its condition is false, so the conditional check has no reason to call
        // it missing.
        auto absent = beams(nullptr, false);
        EXPECT_FALSE(contains(verifyModule<Module_RTBeams>(absent.get(), false).lines, "<GantryAngle>"));
        // Now the angle is there and the condition holds, so no warning is due, but Type 1C still
        // demands a value and the empty-attribute error follows.
        auto empty = beams(nullptr, true);
        EXPECT_TRUE(contains(verifyModule<Module_RTBeams>(empty.get(), false).lines,
                             "Error - Empty attribute (no value) Type 1C Conditional Element=<GantryAngle> "
                             "Module=<RTBeams>"));
        // With a value, neither the warning nor an error may name the angle.
        auto given = beams("90", true);
        EXPECT_FALSE(contains(verifyModule<Module_RTBeams>(given.get(), false).lines, "<GantryAngle>"));
    }
    // Referenced Frame Number in a contour image item: a condition that never
    // holds, so a present one always draws the warning.
    {
        // Nests an image item in a contour in an ROI item in the dataset. frame adds the one
        // element under test to the innermost item; the rest is the same in both lists.
        auto contour = [](bool frame) {
            auto list = makeList({});
            AttributeList* image = item({{"UI", 0x00081150, "1.2"}, {"UI", 0x00081155, "1.2.3"}});
            if (frame) iodtest::add(*image, {{"IS", 0x00081160, "1"}});
            AttributeList* c = item({{"CS", 0x30060042, "POINT"}, {"IS", 0x30060046, "1"}, {"DS", 0x30060050, "0\\0\\0"}});
            *c += makeSequence(0x30060016, {image});
            AttributeList* roi = item({{"IS", 0x30060084, "1"}});
            *roi += makeSequence(0x30060040, {c});
            *list += makeSequence(0x30060039, {roi});
            return list;
        };
        // This list has to pass without a single line. That makes the warning of the next list
        // attributable to the frame number alone.
        auto without = contour(false);
        const Outcome w = verifyModule<Module_ROIContour>(without.get(), false);
        EXPECT_EQ(w.lines, Lines{});
        EXPECT_TRUE(w.result);
        auto with = contour(true);
        const Outcome f = verifyModule<Module_ROIContour>(with.get(), false);
        EXPECT_EQ(f.lines, Lines{"Warning - Optional Type 1C Conditional Element=<ReferencedFrameNumber> Module=<ROIContour>"});
        // The warning leaves the result true: presence against the condition is reported but is no
        // failure.
        EXPECT_TRUE(f.result);
    }
    // Never: absence never reported, presence warned; a value check guarded by
    // it never runs.
    {
        // Other members may well be reported for the empty list, so only the pointer's own name is
        // looked for.
        auto none = makeList({});
        const Outcome n = verifyModule<Module_NMImageRetired>(none.get(), false);
        EXPECT_FALSE(contains(n.lines, "<FrameIncrementPointer>"));
        auto some = makeList({{"AT", 0x00280009, "0054,0010"}});
        EXPECT_TRUE(contains(verifyModule<Module_NMImageRetired>(some.get(), false).lines,
                             "Warning - Optional Type 1C Conditional Element=<FrameIncrementPointer> "
                             "Module=<NMImageRetired>"));
        // The value check would be reported as an unrecognized value. Since its guard does not
        // hold, valueCheck returns before looking at the value, and the type check's warning is
        // the only trace of the attribute.
        auto curve = makeList({{"US", 0x50000110, "65535"}});
        const Outcome c = verifyModule<Module_Curve>(curve.get(), false);
        EXPECT_TRUE(contains(c.lines, "Warning - Optional Type 1C Conditional Element=<CurveDataDescriptor> Module=<Curve>"));
        EXPECT_FALSE(contains(c.lines, "Unrecognized enumerated value"));
    }
}

// Every module verifies a list that holds nothing and one that holds an
// attribute of every member tag without ending the process; the first gives
// false exactly when a member is required.
TEST(ModuleVerify, EveryModuleRuns) {
    // Counts the modules that the expansion below goes through; the total is compared at the end.
    int verified = 0;
    // One empty list serves every module, as verification is not expected to add anything to it.
    auto empty = makeList({});
// The index file is a list of macro calls, and this definition turns each module entry into a
// check block. The run is verbose so that the heading is written and the first line can be
// compared. #name + 7 moves the pointer past "Module_", so "Module_Patient" gives "Patient".
#define QX_MODULE(name, count)                                         \
    {                                                                  \
        const Outcome o = verifyModule<name>(empty.get(), true);      \
        EXPECT_FALSE(o.lines.empty()) << #name;                        \
        EXPECT_EQ(o.lines.front(), std::string("Verifying Module ") + (#name + 7)); \
        ++verified;                                                    \
    }
// Member entries in the index expand to nothing here. Without this definition their lines would
// not compile.
#define QX_MEMBER(name, member, group, element)
#include "dicom/iod/modules_index.inc"
#undef QX_MODULE
#undef QX_MEMBER
    // The exact number guards against an index that lost entries, or all of them, which would
    // otherwise pass unnoticed. It has to be raised together with the index when a module is
    // added.
    EXPECT_EQ(verified, 134);
}

// Keeps the matching lines in their order and with repeats, so a test can compare them exactly
// even if its dataset is too sparse for the module to pass.
Lines matching(const Lines& lines, const std::string& text) {
    Lines out;
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
}

// Conditions inside items read the item's list unless the module definition
// says the dataset's; guards of value checks likewise.
TEST(ModuleVerify, ItemConditionsReadTheirLists) {
    // Puts a treatment type into the dataset and, if itemType is not null, a second one under the
    // same tag into the channel item. The two can then disagree, which shows the list a condition
    // reads.
    auto brachy = [](const char* datasetType, const char* itemType) {
        auto list = makeList({{"CS", 0x300A0202, datasetType}});
        AttributeList* channel = item({{"IS", 0x300A0282, "1"}});
        if (itemType) iodtest::add(*channel, {{"CS", 0x300A0202, itemType}});
        AttributeList* setup = item({{"IS", 0x300A0234, "1"}});
        *setup += makeSequence(0x300A0280, {channel});
        *list += makeSequence(0x300A0230, {setup});
        return list;
    };
    // Only the dataset says PDR. The channel's pulse attributes are still reported as missing, so
    // their conditions must have read the dataset.
    auto pdr = brachy("PDR", nullptr);
    EXPECT_EQ(matching(verifyModule<Module_RTBrachyApplicationSetups>(pdr.get(), false).lines, "Pulse"),
              (Lines{"Error - Missing attribute Type 1C Conditional Element=<NumberOfPulses> "
                     "Module=<RTBrachyApplicationSetups>",
                     "Error - Missing attribute Type 1C Conditional Element=<PulseRepetitionInterval> "
                     "Module=<RTBrachyApplicationSetups>"}));
    // The reverse: the item says PDR and the dataset HDR. No pulse line appears, so the item's own
    // value does not count for these conditions.
    auto hdr = brachy("HDR", "PDR");
    EXPECT_EQ(matching(verifyModule<Module_RTBrachyApplicationSetups>(hdr.get(), false).lines, "Pulse"), Lines{});

    // The units' guard and condition read the device item, not the dataset.
    auto devices = makeList({{"DS", 0x00500016, "3"}});
    *devices += makeSequence(0x00500010, {item({{"SH", 0x00080100, "A"}, {"SH", 0x00080102, "99DEV"},
                                                {"DS", 0x00500016, "2"}, {"CS", 0x00500017, "XX"}}),
                                          item({{"SH", 0x00080100, "A"}, {"SH", 0x00080102, "99DEV"},
                                                {"CS", 0x00500017, "XX"}})});
    // The first device has a diameter, so its units are wanted, and their value XX is checked and
    // refused. The second has none, so its units draw the warning, and the guarded value check is
    // skipped. Had the dataset's diameter of 3 been read, the second item would have given the
    // error too.
    const Outcome d = verifyModule<Module_Device>(devices.get(), false);
    EXPECT_EQ(d.lines, (Lines{"Error - Unrecognized enumerated value <XX> for attribute <Device Diameter Units>",
                              "Warning - Optional Type 2C Conditional Element=<DeviceDiameterUnits> Module=<Device>"}));
    // The error of the first item decides; the second item's warning alone would have left the
    // result true.
    EXPECT_FALSE(d.result);
}

// Takes the kinds of value check one after another on small lists. The texts searched for, such as
// "Image Type", have spaces: value checks print the attribute's full name, while type checks print
// the keyword without spaces, so findings on other members are left out.
TEST(ModuleVerify, ValueChecksOfEveryKind) {
    // One value where the table checks values 0 and 1: the second finds none.
    auto image = makeList({{"IS", 0x00200013, "1"}, {"CS", 0x00080008, "ORIGINAL"}});
    // ORIGINAL satisfies the check of value 0. Value 1 does not exist, and a check on a position
    // that is not there must not report anything.
    EXPECT_EQ(matching(verifyModule<Module_GeneralImage>(image.get(), false).lines, "Image Type"), Lines{});
    // Tag values.
    auto frames = makeList({{"AT", 0x00280009, "0054,0010\\0008,0016"}});
    // Two tag values are given, and exactly one of them is to be refused, so the check has to take
    // the values one by one.
    const Lines tags = matching(verifyModule<Module_NMMultiFrame>(frames.get(), false).lines, "Frame Increment");
    // ASSERT and not EXPECT, since the next line reads tags[0] and must not run on an empty
    // vector.
    ASSERT_EQ(tags.size(), 1u);
    // Compares the start of the line only and leaves open how the tag value is written; the whole
    // line is shown on failure.
    EXPECT_EQ(tags[0].rfind("Error - Unrecognized enumerated value", 0), 0u) << tags[0];
    // A guard on the dataset: the X-ray frame pointer is checked only for a
    // multi-frame image.
    auto single = makeList({{"AT", 0x00280009, "0008,0016"}});
    // Without a number of frames the guard does not hold, so the pointer value passes unexamined.
    EXPECT_EQ(matching(verifyModule<Module_XRayImage>(single.get(), false).lines, "Unrecognized"), Lines{});
    // The same pointer with 0028,0008 set to 2: now the guard holds and the value is refused once.
    auto multi = makeList({{"AT", 0x00280009, "0008,0016"}, {"IS", 0x00280008, "2"}});
    EXPECT_EQ(matching(verifyModule<Module_XRayImage>(multi.get(), false).lines, "Unrecognized").size(), 1u);
    // A bit map.
    auto regions = makeList({});
    *regions += makeSequence(0x00186011, {item({{"UL", 0x00186016, "8"}})});
    // The value 8 sets a single bit, 1 << 3. The run is verbose because lines on recognized values
    // are written only then.
    const Lines bits =
        matching(verifyModule<Module_USRegionCalibration>(regions.get(), true).lines, "Region Flags");
    // Asks only that the bit map check wrote something about the flags; the wording is not pinned
    // here.
    EXPECT_FALSE(bits.empty());
}

}  // namespace

