/*
 * Checks the lookup tables on their own first, then the search that picks three of them out of a
 * dataset. The small builders make descriptor and data attributes, and the table tests pass these
 * straight to a constructor and look at the good flag, the length, the entries and the exact
 * message text. The search tests put the same attributes into an AttributeList and run
 * extractLookUpTables through Extract, which keeps the result, the log text and the three tables
 * until it is destroyed. Expected messages are compared in full, so a change of wording in the
 * engine shows up here.
 */
#include "dicom/engine/dicomlut.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/attrfactory.h"
#include "dicom/attributes/attrlist.h"
#include "dicom/attributes/binattr.h"
#include "dicom/attributes/otherattr.h"
#include "dicom/attributes/textstream.h"

namespace {

// The red pair of tags, the same ones addNormal makes for colour 0.
const Tag kDesc(0x0028, 0x1101);
const Tag kData(0x0028, 0x1201);

// Returns a heap attribute. The table tests hold it in a unique_ptr, while the search tests hand
// it to a list with +=.
Attribute* usAttr(Tag t, const std::vector<Uint16>& v) {
    auto* a = new UnsignedShortAttribute(t);
    for (Uint16 x : v) a->addValue(x);
    return a;
}

Attribute* ssAttr(Tag t, const std::vector<Int16>& v) {
    auto* a = new SignedShortAttribute(t);
    for (Int16 x : v) a->addValue(x);
    return a;
}

Attribute* owAttr(Tag t, const std::vector<Uint16>& v) {
    auto* a = new OtherWordSmallNonPixelAttribute(t);
    // The count passed is in words, not bytes: 256 words are reported as VM=256 and VL=512 in the
    // messages below.
    a->setValue(v.data(), Uint32(v.size()));
    return a;
}

// Values count up from start and are cut to 16 bits. ramp(4, 1000) gives 1000 to 1003, and
// ramp(65536) just fits, ending at 65535.
std::vector<Uint16> ramp(size_t n, Uint16 start = 0) {
    std::vector<Uint16> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = Uint16(start + i);
    return v;
}

std::string errorsOf(DicomLUT& lut) { return lut.errors(); }

}  // namespace

// Tables read from a descriptor and data: good ones with their length, refused
// ones with their message line (and never an allocation the data do not back).
TEST(DicomLUT, ReadsOrRefusesTable) {
    // Four bytes would be enough for two 16-bit entries, so the refusal expected for this data
    // comes from its representation and not from its length.
    auto ob = [](Tag t) {
        auto* a = new OtherByteSmallNonPixelAttribute(t);
        const unsigned char bytes[4] = {1, 2, 3, 4};
        a->setValue(bytes, 4);
        return static_cast<Attribute*>(a);
    };
    // The text reads as a number, yet the expected line names the representation. It also holds a
    // single value, so the representation has to be judged before the multiplicity.
    auto cs = [](Tag t) {
        Attribute* a = newAttribute("CS", t);
        a->addValue("256");
        return a;
    };
    // The length tells how far reading got: a refused descriptor leaves 0, while refused data
    // leave the count that the descriptor asked for.
    struct Case {
        const char* name;
        Attribute* desc;
        Attribute* data;
        bool good;
        Uint32 length;
        const char* message;
    };
    // All attributes are made here, before the loop starts, and each is owned by nobody until its
    // case is reached.
    const Case cases[] = {
        {"256 US entries", usAttr(kDesc, {256, 0, 8}), usAttr(kData, ramp(256)), true, 256, ""},
        {"0 means 65536 (OW data)", usAttr(kDesc, {0, 0, 16}), owAttr(kData, ramp(65536)), true, 65536, ""},
        {"four descriptor values", usAttr(kDesc, {4, 0, 16, 0}), usAttr(kData, ramp(4)), true, 4, ""},
        {"signed data", usAttr(kDesc, {2, 0, 16}), ssAttr(kData, {-1, 5}), true, 2, ""},
        {"two descriptor values", usAttr(kDesc, {256, 0}), usAttr(kData, ramp(256)), false, 0,
         "Error - Palette Color Lookup Table Descriptor has wrong value multiplicity - 2\n"},
        {"five descriptor values", usAttr(kDesc, {4, 0, 8, 0, 0}), usAttr(kData, ramp(4)), false, 0,
         "Error - Palette Color Lookup Table Descriptor has wrong value multiplicity - 5\n"},
        {"text descriptor", cs(kDesc), usAttr(kData, ramp(256)), false, 0,
         "Error - Palette Color Lookup Table Descriptor has non-numeric value representation - \"CS\"\n"},
        {"byte data", usAttr(kDesc, {2, 0, 8}), ob(kData), false, 2,
         "Error - Palette Color Lookup Table Data has non-numeric value representation - \"OB\"\n"},
        {"one value short", usAttr(kDesc, {256, 0, 8}), usAttr(kData, ramp(255)), false, 256,
         "Error - Palette Color Lookup Table Data has wrong length - VR=\"US\" VM=255 VL=510 needed=256\n"},
        {"0 with 256 words", usAttr(kDesc, {0, 0, 16}), owAttr(kData, ramp(256)), false, 65536,
         "Error - Palette Color Lookup Table Data has wrong length - VR=\"OW\" VM=256 VL=512 needed=65536\n"},
        // A negative count read through a signed descriptor is 2^32 - 1 entries;
        // the four values that follow cannot back it.
        {"hostile signed count", ssAttr(kDesc, {-1, 0, 8}), usAttr(kData, ramp(4)), false, 0xFFFFFFFFu,
         "Error - Palette Color Lookup Table Data has wrong length - VR=\"US\" VM=4 VL=8 needed=4294967295\n"},
    };
    for (const Case& c : cases) {
        // Declared before the table, so the attributes are destroyed after it.
        std::unique_ptr<Attribute> desc(c.desc), data(c.data);
        NormalDicomLUT lut(desc.get(), data.get());
        EXPECT_EQ(lut.good(), c.good) << c.name;
        EXPECT_EQ(lut.getLength(), c.length) << c.name;
        EXPECT_EQ(errorsOf(lut), c.message) << c.name;
        if (!c.good) {
            EXPECT_EQ(lut[0], 0) << c.name;  // nothing to hand out
        }
    }
}

// An entry is found at index minus first, held within the table. With first 16, index 255 gives
// entry 239 and so 1239, while indexes 0 to 16 all give entry 0. With first 10 and four entries,
// index 3 still lies below first and gives 1000.
TEST(DicomLUT, EntriesIndexedByStoredValue) {
    struct Case {
        const char* name;
        Uint16 n, first;
        std::vector<std::pair<Uint32, Uint16>> expect;  // index, entry
    };
    // Data values are 1000 + k.
    const Case cases[] = {
        {"first 0", 256, 0, {{0, 1000}, {255, 1255}}},
        {"first 16", 256, 16, {{0, 1000}, {15, 1000}, {16, 1000}, {255, 1239}}},
        {"first beyond the table", 4, 10, {{0, 1000}, {3, 1000}}},
        {"past the end takes the last", 4, 0, {{3, 1003}, {4, 1003}, {0xFFFFFFFFu, 1003}}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Attribute> desc(usAttr(kDesc, {c.n, c.first, 16})), data(usAttr(kData, ramp(c.n, 1000)));
        NormalDicomLUT lut(desc.get(), data.get());
        // A refused table reads as 0 everywhere, so the test stops here rather than report each
        // entry as wrong.
        ASSERT_TRUE(lut.good()) << c.name;
        for (const auto& e : c.expect) EXPECT_EQ(lut[e.first], e.second) << c.name << " index " << e.first;
    }
}

// Entries are unsigned, so -1 must come back as 0xFFFF and -32768 as 0x8000, without clamping.
TEST(DicomLUT, SignedDataKeepTheirSixteenBitPattern) {
    std::unique_ptr<Attribute> desc(usAttr(kDesc, {2, 0, 16})), data(ssAttr(kData, {-1, -32768}));
    NormalDicomLUT lut(desc.get(), data.get());
    EXPECT_EQ(lut[0], 0xFFFF);
    EXPECT_EQ(lut[1], 0x8000);
}

// The bits are kept even when the count is refused, and 32767 is the largest count an Int16 can
// carry.
TEST(DicomLUT, TableWithoutAttributes) {
    struct Case {
        Int16 entries, bits;
        bool good;
        Uint32 length;
    };
    const Case cases[] = {{256, 16, true, 256}, {1, 8, true, 1}, {32767, 16, true, 32767}, {0, 16, false, 0},
                          {-5, 16, false, 0}};
    for (const Case& c : cases) {
        DicomLUT lut(c.entries, c.bits);
        EXPECT_EQ(lut.good(), c.good) << c.entries;
        EXPECT_EQ(lut.getLength(), c.length) << c.entries;
        EXPECT_EQ(lut.getBits(), Uint16(c.bits)) << c.entries;
        EXPECT_EQ(lut[0], 0) << c.entries;
        // With length 0 the subtraction would wrap to 0xFFFFFFFF.
        if (c.length) {
            EXPECT_EQ(lut[c.length - 1], 0) << c.entries;
        }
    }
}

// The same attributes would make a good NormalDicomLUT, so only the class itself can clear the
// flag, and it does so without a message.
TEST(DicomLUT, SegmentedTableIsNeverGood) {
    std::unique_ptr<Attribute> desc(usAttr(kDesc, {4, 0, 16})), data(usAttr(kData, ramp(4)));
    SegmentedDicomLUT lut(desc.get(), data.get());
    EXPECT_FALSE(lut.good());
    EXPECT_EQ(errorsOf(lut), "");
}

// ---- extractLookUpTables --------------------------------------------------------------

namespace {

// Runs the search while being constructed. The pointers start at a non-null dummy, so a table the
// search leaves unset would not pass for a null one. The stream is declared before the log that
// writes to it.
struct Extract {
    std::ostringstream out;
    TextOutputStream log{out};
    DicomLUT* r = reinterpret_cast<DicomLUT*>(1);
    DicomLUT* g = reinterpret_cast<DicomLUT*>(1);
    DicomLUT* b = reinterpret_cast<DicomLUT*>(1);
    bool result = false;

    explicit Extract(AttributeList& list) {
        result = extractLookUpTables(log, list, r, g, b);
        // The text is read from the string stream directly, so whatever the log still holds must
        // be passed on first.
        log.flush();
    }
    // A colour that got no table is null, which delete accepts.
    ~Extract() {
        delete r;
        delete g;
        delete b;
    }
    std::string text() const { return out.str(); }
};

// Normal descriptor and data for a colour (0, 1, 2), n entries.
void addNormal(AttributeList& list, Uint16 colour, Uint16 n) {
    // Colour 2 gives the tags 0x1103 and 0x1203.
    list += usAttr(Tag(0x0028, Uint16(0x1101 + colour)), {n, 0, 16});
    list += usAttr(Tag(0x0028, Uint16(0x1201 + colour)), ramp(n));
}

}  // namespace

TEST(ExtractLookUpTables, ThreeNormalTables) {
    AttributeList list;
    for (Uint16 c = 0; c < 3; ++c) addNormal(list, c, 256);
    Extract e(list);
    EXPECT_TRUE(e.result);
    EXPECT_EQ(e.text(), "");
    ASSERT_TRUE(e.r && e.g && e.b);
    EXPECT_EQ(e.b->getLength(), 256u);
}

TEST(ExtractLookUpTables, LargeTablesTakeTheirOwnDescriptors) {
    AttributeList list;
    for (Uint16 c = 0; c < 3; ++c) {
        list += usAttr(Tag(0x0028, Uint16(0x1111 + c)), {8, 0, 16, 0});
        list += owAttr(Tag(0x0028, Uint16(0x1211 + c)), ramp(8));
    }
    Extract e(list);
    EXPECT_TRUE(e.result) << e.text();
    // The length alone would not tell which class was chosen.
    EXPECT_NE(dynamic_cast<LargeDicomLUT*>(e.g), nullptr);
}

// Colours are taken in the order red, green, blue. A table defined twice or lacking its descriptor
// ends the search, so later colours stay null, but a table that is merely not good does not: in
// the last case blue is still made.
TEST(ExtractLookUpTables, RefusalsAndTheirLines) {
    struct Case {
        const char* name;
        void (*build)(AttributeList&);
        const char* text;
        bool red, green, blue;  // tables handed out
    };
    const Case cases[] = {
        {"red normal and large",
         [](AttributeList& l) {
             for (Uint16 c = 0; c < 3; ++c) addNormal(l, c, 4);
             l += usAttr(Tag(0x0028, 0x1111), {4, 0, 16, 0});
             l += owAttr(Tag(0x0028, 0x1211), ramp(4));
         },
         "Error - Palette Color Lookup Table Data multiply defined - \"LargeRedPaletteColorLookupTableData\"\n",
         true, false, false},
        {"only red and green",
         [](AttributeList& l) {
             addNormal(l, 0, 4);
             addNormal(l, 1, 4);
         },
         "Error - Missing Lookup Tables\n", true, true, false},
        {"large green without descriptor",
         [](AttributeList& l) {
             // An ordinary green descriptor would not help here, since large data need the large
             // one.
             addNormal(l, 0, 4);
             l += owAttr(Tag(0x0028, 0x1212), ramp(4));
         },
         "Error - Palette Color Lookup Table Data without Descriptor - \"LargeGreenPaletteColorLookupTableData\""
         " needs \"LargeGreenPaletteColorLookupTableDescriptor\"\n",
         true, false, false},
        {"segmented blue without descriptor",
         [](AttributeList& l) {
             addNormal(l, 0, 4);
             addNormal(l, 1, 4);
             // Segmented data, by contrast, share the ordinary descriptor of their colour.
             l += owAttr(Tag(0x0028, 0x1223), ramp(4));
         },
         "Error - Palette Color Lookup Table Data without Descriptor - \"SegmentedBluePaletteColorLookupTableData\""
         " needs \"BluePaletteColorLookupTableDescriptor\"\n",
         true, true, false},
        {"a bad green table",
         [](AttributeList& l) {
             addNormal(l, 0, 4);
             l += usAttr(Tag(0x0028, 0x1102), {4, 0});
             l += usAttr(Tag(0x0028, 0x1202), ramp(4));
             addNormal(l, 2, 4);
         },
         "Error - Palette Color Lookup Table Descriptor has wrong value multiplicity - 2\n", true, true, true},
    };
    for (const Case& c : cases) {
        AttributeList list;
        c.build(list);
        Extract e(list);
        EXPECT_FALSE(e.result) << c.name;
        EXPECT_EQ(e.text(), c.text) << c.name;
        EXPECT_EQ(e.r != nullptr, c.red) << c.name;
        EXPECT_EQ(e.g != nullptr, c.green) << c.name;
        EXPECT_EQ(e.b != nullptr, c.blue) << c.name;
    }
}

// With its descriptor present the segmented table is made and handed out, but it is never good, so
// the result is still false.
TEST(ExtractLookUpTables, SegmentedTableMakesTheResultFalse) {
    AttributeList list;
    addNormal(list, 0, 4);
    addNormal(list, 1, 4);
    list += usAttr(Tag(0x0028, 0x1103), {4, 0, 16});
    list += usAttr(Tag(0x0028, 0x1223), ramp(4));
    Extract e(list);
    EXPECT_FALSE(e.result);
    EXPECT_NE(dynamic_cast<SegmentedDicomLUT*>(e.b), nullptr);
}
