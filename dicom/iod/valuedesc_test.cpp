// Value descriptions of every family: exact text codes with the first entry
// winning, numbers with their texts or hexadecimal form, the region flags bit
// map and tags; each result a heap text of its own, null for what is not allowed.
#include "dicom/iod/valuedesc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/textstream.h"
#include "dicom/iod/test_lists.h"

namespace {

// Checks the description functions against literal cases and against the rows of tab-separated
// data files. Three maps, filled by including one index file under different macro definitions,
// lead from a function's name to its pointer, so that the first field of a row picks the function
// to call. Returned texts pass through taken, which makes a string of them and frees them. The
// last two tests cover the ownership of the texts and the functions' use as callbacks of the
// attribute checks.
typedef char* (*TextFunction)(char*);
typedef char* (*NumberFunction)(Uint16);
typedef char* (*TagFunction)(Uint16, Uint16);

// The index file is expanded with one macro producing a map entry and the other three producing
// nothing. The key is the function's name as spelled in the index, which has to equal the name in
// the data rows.
const std::map<std::string, TextFunction>& textFunctions() {
    static const std::map<std::string, TextFunction> all = {
#define QX_STRING_DESCRIPTION(name) {#name, name},
#define QX_BINARY_DESCRIPTION(name)
#define QX_TAG_DESCRIPTION(name)
#define QX_BITMAP_DESCRIPTION(name)
#include "dicom/iod/valuedesc_index.inc"
#undef QX_STRING_DESCRIPTION
#undef QX_BINARY_DESCRIPTION
#undef QX_TAG_DESCRIPTION
#undef QX_BITMAP_DESCRIPTION
    };
    return all;
}

// Bit map entries expand to nothing here although RegionFlags also takes a Uint16, so that
// function is tested on its own and is not part of this map's count.
const std::map<std::string, NumberFunction>& numberFunctions() {
    static const std::map<std::string, NumberFunction> all = {
#define QX_STRING_DESCRIPTION(name)
#define QX_BINARY_DESCRIPTION(name) {#name, name},
#define QX_TAG_DESCRIPTION(name)
#define QX_BITMAP_DESCRIPTION(name)
#include "dicom/iod/valuedesc_index.inc"
#undef QX_STRING_DESCRIPTION
#undef QX_BINARY_DESCRIPTION
#undef QX_TAG_DESCRIPTION
#undef QX_BITMAP_DESCRIPTION
    };
    return all;
}

// These functions take group and element as two separate numbers, so they need a map of their own
// pointer type.
const std::map<std::string, TagFunction>& tagFunctions() {
    static const std::map<std::string, TagFunction> all = {
#define QX_STRING_DESCRIPTION(name)
#define QX_BINARY_DESCRIPTION(name)
#define QX_TAG_DESCRIPTION(name) {#name, name},
#define QX_BITMAP_DESCRIPTION(name)
#include "dicom/iod/valuedesc_index.inc"
#undef QX_STRING_DESCRIPTION
#undef QX_BINARY_DESCRIPTION
#undef QX_TAG_DESCRIPTION
#undef QX_BITMAP_DESCRIPTION
    };
    return all;
}

// The result as a string, freed; "(null)" for null.
std::string taken(char* text) {
    if (!text) return "(null)";
    // The copy has to come before the release. The text was made with array new, hence delete[].
    std::string s = text;
    delete[] text;
    return s;
}

// The functions take a non-const char*, so the value is copied into a writable buffer with its own
// terminator. An empty value still gives a valid pointer to a lone terminator, not null.
std::string text(TextFunction f, const std::string& value) {
    std::vector<char> buffer(value.begin(), value.end());
    buffer.push_back('\0');
    return taken(f(buffer.data()));
}

// The maps are keyed by name, so a name listed twice in the index would count once. These numbers
// change whenever a function is added or removed.
TEST(ValueDescriptions, Counts) {
    EXPECT_EQ(textFunctions().size(), 164u);
    EXPECT_EQ(numberFunctions().size(), 43u);
    EXPECT_EQ(tagFunctions().size(), 2u);
}

// Matching is by the whole text: case, a blank before or after, or a mere prefix such as "C" for
// "CT" makes the lookup give null. Where a code has no description of its own, the code comes
// back, as with "SIGMOID". Codes and descriptions are expected letter for letter as the tables
// spell them.
TEST(ValueDescriptions, TextCases) {
    struct Case {
        TextFunction f;
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {StringValueDescription_YesNoLetter, "Y", "Yes"},
        {StringValueDescription_YesNoLetter, "N", "No"},
        {StringValueDescription_YesNoLetter, "Yes", "(null)"},
        {StringValueDescription_YesNoLetter, "y", "(null)"},
        {StringValueDescription_YesNoFull, "YES", "YES"},
        {StringValueDescription_YesNoFull, "yes", "(null)"},
        {StringValueDescription_Modality, "ES", "Endoscopy"},
        {StringValueDescription_Modality, "CT", "Computed Tomography"},
        {StringValueDescription_Modality, "CT ", "(null)"},
        {StringValueDescription_Modality, " CT", "(null)"},
        {StringValueDescription_Modality, "C", "(null)"},
        {StringValueDescription_Modality, "RTPLAN", "RT Plan"},
        {StringValueDescription_PatientPosition, "HFDL", "Head First Decubitus Left"},
        {StringValueDescription_VLImageType3, "ORIGINAL", "(null)"},
        {StringValueDescription_USAnatomicStructure, "SIGMOID", "SIGMOID"},
        {StringValueDescription_OverlaySubtypeUS, "ACTIVE 2D/BMODE IMAGE AREA",
         "Identification of the active area of a 2D/B-mode image"},
        {StringValueDescription_USImageType4, "000a", "M-Mode + PW Doppler"},
        {StringValueDescription_USImageType4, "000A", "(null)"},
        {StringValueDescription_InterpretationTypeID, "AMMENDMENT", "AMMENDMENT"},
        {StringValueDescription_InterpretationTypeID, "AMENDMENT", "(null)"},
        {StringValueDescription_ProcedureCodeScheme, "MCD", "Madicaid"},
        {StringValueDescription_SequenceVariant, "MTC", "Magnetization Transfer CDontrast"},
        {StringValueDescription_OverlayMode, "THRESHHOLDREPLACE", "THRESHHOLDREPLACE"},
        {StringValueDescription_USTransducerPosition, "RSUPRACLAVICULAR", "RSUPRACLAVICULAR"},
        {StringValueDescription_DoseReferenceStructureType, "COORDINATES",
         "point specified by Dose Reference Point Coordinates (300A,0018)"},
        {StringValueDescription_IntegerStringOne, "1", "1"},
        {StringValueDescription_LossyImageCompression, "01", "Image has been subjected to lossy compression"},
        {StringValueDescription_SpecificCharacterSet, "ISO_IR 100", "Latin alphabet No. 1"},
        {StringValueDescription_PETAxisUnits, "BQML", "Becquerels/milliliter"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(c.f, c.value), c.expected) << c.value;
}

// Null and the empty text describe nothing, in every table.
TEST(ValueDescriptions, NullAndEmptyTexts) {
    // Null is passed directly, since the text helper hands over a real buffer in every case.
    for (const auto& f : textFunctions()) {
        EXPECT_EQ(f.second(nullptr), nullptr) << f.first;
        EXPECT_EQ(text(f.second, ""), "(null)") << f.first;
    }
}

// Every entry of the data file: its code finds the description of the first
// entry with that code; with a blank after it or in lower case it finds
// nothing unless another entry has that spelling.
TEST(ValueDescriptions, EveryTextEntry) {
    // Function name, then code, to the expected description.
    std::map<std::string, std::map<std::string, std::string>> first;
    std::map<std::string, unsigned> entries;
    const auto rows = iodtest::dataRows("string_values.tsv");
    // dataRows gives no rows when the file can't be opened, and the loops below would then pass
    // without checking anything.
    EXPECT_EQ(rows.size(), 1310u);
    for (const auto& r : rows) {
        ++entries[r[0]];
        // Only the first row with a code is stored, as the lookup stops at its first match. An
        // empty description stands for the code itself; dataRows keeps an empty field after a
        // closing tab, so r[3] can be read for such rows.
        if (!first[r[0]].count(r[2])) first[r[0]][r[2]] = r[3].empty() ? r[2] : r[3];
    }
    for (const auto& r : rows) {
        // ASSERT ends the test here, before at() would throw for an unknown name.
        ASSERT_EQ(textFunctions().count(r[0]), 1u) << r[0];
        TextFunction f = textFunctions().at(r[0]);
        EXPECT_EQ(text(f, r[2]), first[r[0]][r[2]]) << r[0] << " " << r[2];
        if (!first[r[0]].count(r[2] + " ")) {
            EXPECT_EQ(text(f, r[2] + " "), "(null)") << r[0] << " " << r[2];
        }
        std::string lower = r[2];
        // The cast keeps the argument of tolower in its allowed range where char is signed.
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        // A code without capitals, such as "01" or "000a", is its own lower case form and so is
        // skipped here.
        if (!first[r[0]].count(lower)) {
            EXPECT_EQ(text(f, lower), "(null)") << r[0] << " " << r[2];
        }
    }
    EXPECT_EQ(entries.size(), 163u);  // one table is empty
    // The function without rows is still registered, which is why the map above has 164 entries
    // and this one 163.
    EXPECT_EQ(entries.count("StringValueDescription_VLImageType3"), 0u);
}

// A listed number gives its text, or its hexadecimal form where the table has no text: 12 gives
// "0x000c". A number that isn't listed gives null, even next to a listed one, as 13 is to 12. The
// values 0 and 65535 cover both ends of the Uint16 range.
TEST(ValueDescriptions, NumberCases) {
    struct Case {
        NumberFunction f;
        Uint16 value;
        const char* expected;
    };
    const Case cases[] = {
        {BinaryValueDescription_PregnancyStatus, 0, "(null)"},
        {BinaryValueDescription_PregnancyStatus, 4, "Unknown"},
        {BinaryValueDescription_BitsAre12Or16, 12, "0x000c"},
        {BinaryValueDescription_BitsAre12Or16, 16, "0x0010"},
        {BinaryValueDescription_BitsAre12Or16, 13, "(null)"},
        {BinaryValueDescription_BitsAre12Or16, Uint16(12 + 65536 - 65536), "0x000c"},
        {BinaryValueDescription_FileSetConsistencyFlag, 65535, "Inconsistencies may be present"},
        {BinaryValueDescription_FileSetConsistencyFlag, 1, "(null)"},
        {BinaryValueDescription_RecordInUseFlag, 0, "Record is inactive"},
        {BinaryValueDescription_BitsAre7Or11To15, 10, "0x000a"},
        {BinaryValueDescription_BitsAre7Or11To15, 9, "(null)"},
        {BinaryValueDescription_BitsAre0Or7, 0, "(null)"},
        {BinaryValueDescription_BitsAre0Or7, 1, "0x0001"},
        {BinaryValueDescription_BitsAre0Or7, 7, "0x0007"},
        {BinaryValueDescription_RegionDataType, 18, "Other Physiological Amplitude vs. Time Input"},
        {BinaryValueDescription_RegionDataType, 19, "(null)"},
        {BinaryValueDescription_SamplesPerPixelIsOneOrThree, 3, "0x0003"},
        {BinaryValueDescription_SamplesPerPixelIsOneOrThree, 2, "(null)"},
        {BinaryValueDescription_PixelRepresentationUnsigned, 1, "(null)"},
    };
    for (const Case& c : cases) EXPECT_EQ(taken(c.f(c.value)), c.expected) << c.value;
}

// Every allowed number of the data file and its neighbours.
TEST(ValueDescriptions, EveryNumberEntry) {
    // The numbers are kept as unsigned, wider than Uint16, so that neighbours outside the 16-bit
    // range can be recognised below.
    std::map<std::string, std::map<unsigned, std::string>> allowed;
    for (const auto& r : iodtest::dataRows("binary_values.tsv")) allowed[r[0]][std::stoul(r[2])] = r[3];
    EXPECT_EQ(allowed.size(), 43u);
    for (const auto& f : allowed) {
        ASSERT_EQ(numberFunctions().count(f.first), 1u) << f.first;
        NumberFunction fn = numberFunctions().at(f.first);
        for (const auto& v : f.second) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%04x", v.first);
            EXPECT_EQ(taken(fn(Uint16(v.first))), v.second.empty() ? hex : v.second) << f.first << " " << v.first;
            // Adding 0x100 keeps the low byte, so a comparison of that byte alone would be
            // noticed. For 0 the first neighbour wraps to a huge unsigned number, and for 65535
            // the second is 65536. Both fail the range test, which must come before the cast,
            // since the cast would turn 65536 into 0. Neighbours that are allowed themselves are
            // skipped.
            for (unsigned n : {v.first - 1, v.first + 1, v.first + 0x100})
                if (n <= 0xFFFF && !f.second.count(n)) {
                    EXPECT_EQ(fn(Uint16(n)), nullptr) << f.first << " " << n;
                }
        }
    }
}

// Bit 0 selects the transparency text, bit 1 the protection and bit 2 the scale type. The value 5
// has bits 0 and 2 set, giving Transparent, Not Protected and Frequency. The blank after the last
// parenthesis belongs to the text.
TEST(ValueDescriptions, RegionFlags) {
    EXPECT_EQ(taken(BinaryBitMapDescription_RegionFlags(5)),
              "Transparency(Transparent) Scaling Protection(Not Protected) Doppler Scale Type(Frequency) ");
    EXPECT_EQ(taken(BinaryBitMapDescription_RegionFlags(0)),
              "Transparency(Opaque) Scaling Protection(Not Protected) Doppler Scale Type(Velocity) ");
    EXPECT_EQ(taken(BinaryBitMapDescription_RegionFlags(2)),
              "Transparency(Opaque) Scaling Protection(Protected) Doppler Scale Type(Velocity) ");
    EXPECT_EQ(taken(BinaryBitMapDescription_RegionFlags(7)),
              "Transparency(Transparent) Scaling Protection(Protected) Doppler Scale Type(Frequency) ");
    // Each of these has a bit above the lowest three. 9 and 0xFFFF have valid low bits as well and
    // still give null.
    for (unsigned v : {8u, 9u, 0x10u, 0x8000u, 0xFFFFu})
        EXPECT_EQ(BinaryBitMapDescription_RegionFlags(Uint16(v)), nullptr) << v;
}

TEST(ValueDescriptions, Tags) {
    EXPECT_EQ(TagValueDescription_NMFrameIncrementPointerValues(0x0054, 0x0040), nullptr);
    EXPECT_EQ(TagValueDescription_NMFrameIncrementPointerValues(0x0018, 0x1063), nullptr);
    // Group and element of (0054,0010) exchanged.
    EXPECT_EQ(TagValueDescription_NMFrameIncrementPointerValues(0x0010, 0x0054), nullptr);
    EXPECT_EQ(taken(TagValueDescription_XRayFrameIncrementPointerValues(0x0018, 0x1063)), "Frame Time");
    EXPECT_EQ(taken(TagValueDescription_XRayFrameIncrementPointerValues(0x0018, 0x1065)), "Frame Time Vector");
    EXPECT_EQ(TagValueDescription_XRayFrameIncrementPointerValues(0x0054, 0x0010), nullptr);
    unsigned rows = 0;
    for (const auto& r : iodtest::dataRows("tag_values.tsv")) {
        ++rows;
        ASSERT_EQ(tagFunctions().count(r[0]), 1u);
        // Group and element are written in hexadecimal without a prefix, so the base is given; the
        // expected text is in field 5.
        const Uint16 g = Uint16(std::stoul(r[2], nullptr, 16)), e = Uint16(std::stoul(r[3], nullptr, 16));
        EXPECT_EQ(taken(tagFunctions().at(r[0])(g, e)), r[5]);
        // Exchanging the halves has to miss. This holds only while no function's rows list both a
        // tag and its mirror image.
        EXPECT_EQ(tagFunctions().at(r[0])(e, g), nullptr);
    }
    // Shows that the file was read, as an empty result would skip the loop.
    EXPECT_EQ(rows, 11u);
}

// Each call hands out a new text of its own.
TEST(ValueDescriptions, FreshTextEachCall) {
    // An array and not a literal, because the parameter is a non-const char*.
    char y[] = "Y";
    char* a = StringValueDescription_YesNoLetter(y);
    char* b = StringValueDescription_YesNoLetter(y);
    ASSERT_TRUE(a && b);
    // Both texts are alive at this point, so different addresses mean separate blocks.
    EXPECT_NE(a, b);
    a[0] = 'x';
    EXPECT_STREQ(b, "Yes");
    delete[] a;
    delete[] b;
    // Called after the first text was changed, so it also shows that the change didn't reach the
    // table.
    char* c = StringValueDescription_YesNoLetter(y);
    EXPECT_STREQ(c, "Yes");
    delete[] c;
    // The caller's value is left as it was.
    EXPECT_STREQ(y, "Y");
}

// The functions as the attributes' value checks call them.
TEST(ValueDescriptions, ThroughTheAttributeChecks) {
    ElementDictionary dict;
    std::ostringstream out;
    TextOutputStream log(out);
    // The lists of two values start with an allowed one and end with one that is not: CT and XX, 1
    // and 2, (0018,1063) and (0054,0010). This lets the same attribute pass or fail depending on
    // the last argument of the check.
    auto list = iodtest::makeList({{"CS", 0x00080060, "CT\\XX"},
                                   {"US", 0x00280103, "1\\2"},
                                   {"US", 0x00186014, "5"},
                                   {"AT", 0x00280009, "0018,1063\\0054,0010"}});
    // An unlisted defined term doesn't fail the check: XX is named in the log and the result is
    // still true.
    EXPECT_TRUE(
        (*list)[Tag(0x0008, 0x0060)]->verifyDefinedTerms(StringValueDescription_Modality, true, log, &dict, -1));
    EXPECT_NE(out.str().find("Computed Tomography"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("XX"), std::string::npos) << out.str();
    // As enumerated values the same two codes fail with -1, because of XX, and pass with 0, where
    // CT alone decides.
    EXPECT_FALSE(
        (*list)[Tag(0x0008, 0x0060)]->verifyEnumValues(StringValueDescription_Modality, false, log, &dict, -1));
    EXPECT_TRUE((*list)[Tag(0x0008, 0x0060)]->verifyEnumValues(StringValueDescription_Modality, false, log, &dict, 0));
    EXPECT_TRUE((*list)[Tag(0x0028, 0x0103)]->verifyEnumValues(BinaryValueDescription_PixelRepresentation, false, log,
                                                               &dict, 0));
    EXPECT_FALSE((*list)[Tag(0x0028, 0x0103)]->verifyEnumValues(BinaryValueDescription_PixelRepresentation, false, log,
                                                                &dict, -1));
    // The value is 5, whose bit 2 gives the Frequency text looked for in the log. The log gathers
    // the output of the earlier checks too, so the text searched for has to be one that they don't
    // print.
    EXPECT_TRUE((*list)[Tag(0x0018, 0x6014)]->verifyBitMap(BinaryBitMapDescription_RegionFlags, true, log, &dict, -1));
    EXPECT_NE(out.str().find("Doppler Scale Type(Frequency)"), std::string::npos) << out.str();
    // Tag values follow the same pattern: Frame Time passes with 0, and the second tag makes -1
    // fail.
    EXPECT_TRUE((*list)[Tag(0x0028, 0x0009)]->verifyEnumValues(TagValueDescription_XRayFrameIncrementPointerValues,
                                                               false, log, &dict, 0));
    EXPECT_FALSE((*list)[Tag(0x0028, 0x0009)]->verifyEnumValues(TagValueDescription_XRayFrameIncrementPointerValues,
                                                                false, log, &dict, -1));
}

}  // namespace
