// The data element dictionary: entries, repeating groups, private owners and keywords.
#include "dicom/attributes/dictionary.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dicom/attributes/textstream.h"

namespace {

// Turns a null answer into "(null)", since a std::string must not be built from a null pointer. It
// also makes the expectations compare characters: two const char* given to EXPECT_EQ would be
// compared by address.
std::string text(const char* s) { return s ? s : "(null)"; }

// One lookup by tag with the answers expected from it. The tag is the one asked for and need not
// have a row of its own: (6002,3000) is answered by the row at (6000,3000).
struct TagCase {
    Uint16 group, element;
    const char* vr;
    Uint16 vmMin, vmMax;
    const char* keyword;
    const char* description;
};

// Standard lookups: plain rows, repeating families, group lengths, the rows
// whose keyword departs from the description and the extra VR codes.
const TagCase standardCases[] = {
    {0x0010, 0x0010, "PN", 1, 1, "PatientName", "Patient's Name"},
    {0x0008, 0x0008, "CS", 2, 0xFFFF, "ImageType", "Image Type"},
    {0x6002, 0x3000, "OW", 1, 1, "OverlayData", "Overlay Data"},
    {0x60FE, 0x0010, "US", 1, 1, "OverlayRows", "Overlay Rows"},
    {0x5010, 0x3000, "OX", 1, 1, "CurveData", "Curve Data"},
    {0x5000, 0x200C, "OX", 1, 1, "AudioSampleData", "Audio Sample Data"},
    {0x7F02, 0x0010, "OX", 1, 1, "VariablePixelData", "Variable Pixel Data"},
    {0x7FE0, 0x0010, "OX", 1, 1, "PixelData", "Pixel Data"},
    {0x0028, 0x0412, "LO", 1, 0xFFFF, "CoefficientCoding", "Coefficient Coding"},
    {0x0028, 0x0812, "US", 1, 1, "NumberOfTables", "Number of Tables"},
    {0x0020, 0x3105, "CS", 1, 0xFFFF, "SourceImageID", "Source Image IDs"},
    {0x1000, 0x0021, "US", 3, 3, "RunLengthTriplet", "Run Length Triplet"},
    {0x1010, 0x0123, "US", 1, 0xFFFF, "ZonalMap", "Zonal Map"},
    {0x0028, 0x0106, "XS", 1, 1, "SmallestImagePixelValue", "Smallest Image Pixel Value"},
    {0x0028, 0x1101, "XS", 3, 3, "RedPaletteColorLookupTableDescriptor", "Red Palette Color Lookup Table Descriptor"},
    {0x0028, 0x1202, "XO", 1, 1, "GreenPaletteColorLookupTableData", "Green Palette Color Lookup Table Data"},
    {0xFFFE, 0xE000, "NONE", 1, 1, "Item", "Item"},
    {0xFFFE, 0xE0DD, "NONE", 1, 1, "SequenceDelimitationItem", "Sequence Delimitation Item"},
    {0xFFFC, 0xFFFC, "OB", 1, 1, "DataSetTrailingPadding", "Data Set Trailing Padding"},
    {0x0000, 0x0000, "UL", 1, 1, "GroupLength", "Group Length"},
    {0x0002, 0x0000, "UL", 1, 1, "MetaElementGroupLength", "Meta Element Group Length"},
    {0x0008, 0x0000, "UL", 1, 1, "IdentifyingGroupLength", "Identifying Group Length"},
    {0x7F00, 0x0000, "UL", 1, 1, "VariablePixelDataGroupLength", "Variable Pixel Data Group Length"},
    {0x0040, 0x0000, "UL", 1, 1, "GroupLength", "Group Length"},  // a group without a row of its own
    {0x0011, 0x0000, "UL", 1, 1, "GroupLength", "Group Length"},  // private group length
    {0x0018, 0x1318, "DS", 1, 1, "dBdt", "dB/dt"},
    {0x0018, 0x1151, "IS", 1, 1, "XrayTubeCurrent", "X-ray Tube Current"},
    {0x0010, 0x1001, "PN", 1, 0xFFFF, "OtherPatientName", "Other Patient's Names"},
    {0x0004, 0x1200, "UL", 1, 1, "RootDirectoryFirstRecord", "Root Directory Entity First Directory Record Offset"},
    {0x6000, 0x1201, "US", 1, 0xFFFF, "OverlayRed", "Overlays - Red"},
    {0x0020, 0x0013, "IS", 1, 1, "ImageNumber", "Image Number"},
    {0x0002, 0x0010, "UI", 1, 1, "TransferSyntaxUID", "Transfer Syntax UID"},
};

// The getters are asked one after another for the same tag, so a wrong row shows in whichever
// field differs. (60FE,0010) must be folded to the overlay family's base group 6000 to give
// OverlayRows, and (0040,0000) must fall back to the general GroupLength entry.
TEST(ElementDictionary, StandardRowsByTag) {
    ElementDictionary dict;
    for (const TagCase& c : standardCases) {
        const Tag t(c.group, c.element);
        // Names the tag in hexadecimal in each failure message of this pass; without it a failure
        // would show only the differing values and not the case they came from.
        SCOPED_TRACE(testing::Message() << std::hex << c.group << "," << c.element);
        EXPECT_EQ(text(dict.getValueRepresentation(t)), c.vr);
        EXPECT_EQ(dict.getValueMultiplicityMinimum(t), c.vmMin);
        EXPECT_EQ(dict.getValueMultiplicityMaximum(t), c.vmMax);
        EXPECT_EQ(text(dict.getKeyword(t)), c.keyword);
        EXPECT_EQ(text(dict.getDescription(t)), c.description);
    }
}

// An absent row shows as null for the three texts and as 0 for both multiplicities, with no
// failure signal beside them. Callers therefore have to test the pointer before they use the text.
TEST(ElementDictionary, UnknownTagsGiveNothing) {
    ElementDictionary dict;
    // No element, a private element without an owner, a private creator element,
    // (0028,0400) which is no member of the (0028,04x0) family.
    const Tag unknown[] = {Tag(0x0008, 0x0003), Tag(0x0009, 0x1234), Tag(0x0019, 0x0010), Tag(0xFFFF, 0xFFFF),
                           Tag(0x0003, 0x0010)};
    for (const Tag& t : unknown) {
        SCOPED_TRACE(testing::Message() << std::hex << t.getGroup() << "," << t.getElement());
        EXPECT_EQ(dict.getValueRepresentation(t), nullptr);
        EXPECT_EQ(dict.getKeyword(t), nullptr);
        EXPECT_EQ(dict.getDescription(t), nullptr);
        EXPECT_EQ(dict.getValueMultiplicityMinimum(t), 0);
        EXPECT_EQ(dict.getValueMultiplicityMaximum(t), 0);
    }
    // This tag is asked outside the loop because it does have a row. The lookup must find that row
    // as it stands and not fold the tag into the neighbouring family.
    EXPECT_EQ(text(dict.getKeyword(Tag(0x0028, 0x0400))), "TransformLabel");
}

// The reverse lookup gives one tag for a keyword that many tags may share. (0020,3105) answers to
// SourceImageID, but the keyword leads back to (0020,3100); likewise OverlayData leads to
// (6000,3000) whichever overlay group a dataset uses.
TEST(ElementDictionary, TagsByKeyword) {
    ElementDictionary dict;
    const struct {
        const char* keyword;
        Uint16 group, element;
    } cases[] = {
        {"PatientName", 0x0010, 0x0010},   {"OverlayData", 0x6000, 0x3000}, {"CurveData", 0x5000, 0x3000},
        {"SourceImageID", 0x0020, 0x3100}, {"CoefficientCoding", 0x0028, 0x0412}, {"EscapeTriplet", 0x1000, 0x0010},
        {"ZonalMap", 0x1010, 0x0004},      {"dBdt", 0x0018, 0x1318},        {"GroupLength", 0x0000, 0x0000},
        {"PixelDataGroupLength", 0x7FE0, 0x0000}, {"Item", 0xFFFE, 0xE000}, {"PixelData", 0x7FE0, 0x0010},
        {"LossyImageCompression", 0x0028, 0x2110},
    };
    for (const auto& c : cases) {
        Tag t;
        // A keyword that is not found ends the test here, because t would then hold only its
        // initial value and the comparison after it would mean nothing.
        ASSERT_TRUE(dict.getTag(c.keyword, t)) << c.keyword;
        EXPECT_EQ(t, Tag(c.group, c.element)) << c.keyword;
    }
    // Unknown, private, wrong case, null: false and the tag left alone.
    for (const char* keyword : {"NoSuchKeyword", "StorageMode", "SourceSideCollimatorAperture", "patientname", "",
                                "\xC3\xA9tude\xFF\x80LongerThanTenCharacters",
                                static_cast<const char*>(nullptr)}) {
        // The tag starts at a value that no case expects, so a failed lookup that wrote to it
        // would be noticed. The keyword list includes names of private rows, and one with bytes
        // above 0x7F, which are negative where char is signed. text() makes the null keyword
        // printable.
        Tag t(0x1234, 0x5678);
        EXPECT_FALSE(dict.getTag(keyword, t)) << text(keyword);
        EXPECT_EQ(t, Tag(0x1234, 0x5678));
    }
}

// A creator registration and one element looked up under it. The low byte of creatorElement must
// equal the high byte of element, or the lookup falls in a block that nobody holds: creator 0x0012
// goes with element 0x1210.
struct PrivateCase {
    const char* owner;
    Uint16 creatorElement;  // (group, creatorElement) is registered
    Uint16 group, element;  // the element looked up
    const char* vr;
    const char* keyword;
};

// Follows a private element from unknown to known. Creator element (0019,0012) claims elements
// 0x1200 to 0x12FF of its group, so 0x1210 is split into block 0x12, which gives the owner, and
// low byte 0x10, which with the owner gives the row.
TEST(ElementDictionary, PrivateCreatorsBlocks) {
    const PrivateCase cases[] = {
        {"SIEMENS CT VA0  GEN", 0x0010, 0x0019, 0x1010, "DS", "SourceSideCollimatorAperture"},
        {"SIEMENS CT VA0  GEN", 0x0012, 0x0019, 0x1210, "DS", "SourceSideCollimatorAperture"},  // any block
        {"PHILIPS MR/PART", 0x0010, 0x0019, 0x1000, "DS", "FieldOfView"},                         // fixed 0x10
        {"PHILIPS MR/PART", 0x0011, 0x0019, 0x1100, "IS", "NumberOfStacks"},                      // fixed 0x11
        {"PHILIPS MR", 0x0010, 0x0009, 0x1010, "LO", "SPIRelease"},
        {"SPI-P Release 1", 0x0010, 0x7FE1, 0x1010, "OX", "PixelData"},
        {"SIEMENS CM VA0  CMS", 0x0010, 0x0009, 0x1010, "LT", "StorageMode"},
        {"GE ??? From Adantage Review CS", 0x0010, 0x0019, 0x1030, "LO", "CREDRMode"},
    };
    for (const PrivateCase& c : cases) {
        SCOPED_TRACE(c.owner);
        // Each case needs a new dictionary, as registrations last as long as the dictionary does.
        // Two cases look up (0009,1010) under different owners, and an owner left by the first
        // would break the second's check that the element starts out unknown.
        ElementDictionary dict;
        const Tag t(c.group, c.element);
        EXPECT_EQ(dict.getKeyword(t), nullptr);  // nothing before the owner is known
        dict.addOwner(Tag(c.group, c.creatorElement), c.owner);
        EXPECT_EQ(text(dict.getValueRepresentation(t)), c.vr);
        EXPECT_EQ(text(dict.getKeyword(t)), c.keyword);
        EXPECT_NE(dict.getDescription(t), nullptr);
        // The creator element itself and other groups and blocks stay unknown.
        EXPECT_EQ(dict.getKeyword(Tag(c.group, c.creatorElement)), nullptr);
        // Adding 2 keeps the group odd and so still private: 0x0019 becomes 0x001B. Adding 1 would
        // ask for a public tag and say nothing about owners. The cast brings the sum back from int
        // to 16 bits.
        EXPECT_EQ(dict.getKeyword(Tag(Uint16(c.group + 2), c.element)), nullptr);
        // Adding 0x0100 moves to the next block and leaves the low byte alone: 0x1010 becomes
        // 0x1110. The row would match, but block 0x11 has no owner in this dictionary.
        EXPECT_EQ(dict.getKeyword(Tag(c.group, Uint16(c.element + 0x0100))), nullptr);
    }
}

// A tag without a row is written with no value representation and a question mark. The last check
// shows that a known owner is not enough: block 0x10 belongs to it, but it has no row for low byte
// 0x34, so the output has the same form as for an unowned element.
TEST(ElementDictionary, TextFormOfATagNamesItOrPrintsAQuestionMark) {
    ElementDictionary dict;
    // The dictionary is captured by reference, so an owner added between two calls affects the
    // later one. Inside the lambda the stream named text hides the helper function of the same
    // name.
    auto named = [&dict](Tag t) {
        std::ostringstream out;
        TextOutputStream text(out);
        t.write(text, &dict);
        // The stream is flushed before the string is taken from out, so that no characters still
        // on their way are missed.
        text.flush();
        return out.str();
    };
    EXPECT_EQ(named(Tag(0x0009, 0x1234)), "(0x0009,0x1234)  ? ");
    EXPECT_EQ(named(Tag(0x0010, 0x0010)), "(0x0010,0x0010) PN Patient's Name ");
    dict.addOwner(Tag(0x0009, 0x0010), "PHILIPS MR");
    EXPECT_EQ(named(Tag(0x0009, 0x1010)), "(0x0009,0x1010) LO SPI Release ");
    EXPECT_EQ(named(Tag(0x0009, 0x1034)), "(0x0009,0x1034)  ? ");
}

TEST(ElementDictionary, FixedBlockRowsNeedTheirBlock) {
    ElementDictionary dict;
    // "PHILIPS MR/PART" holds block 0x12: the rows fixed to 0x10 and 0x11 do not apply there.
    dict.addOwner(Tag(0x0019, 0x0012), "PHILIPS MR/PART");
    // Low byte 0x00 has rows for this creator in block 0x10 (FieldOfView) and in block 0x11
    // (NumberOfStacks). With the creator in block 0x12 neither matches, and there is no row for
    // any block to fall back on, so the answer is null.
    EXPECT_EQ(dict.getKeyword(Tag(0x0019, 0x1200)), nullptr);
}

// The owner text is part of the search key, so a change in blanks or letter case names another
// creator. The two spellings take different blocks, 0x10 and 0x11, so each lookup meets just the
// spelling registered for it.
TEST(ElementDictionary, OwnersAreComparedExactly) {
    ElementDictionary dict;
    dict.addOwner(Tag(0x0019, 0x0010), "SIEMENS CT VA0 GEN");  // one blank where the creator has two
    EXPECT_EQ(dict.getKeyword(Tag(0x0019, 0x1010)), nullptr);
    dict.addOwner(Tag(0x0019, 0x0011), "siemens ct va0  gen");
    EXPECT_EQ(dict.getKeyword(Tag(0x0019, 0x1110)), nullptr);
}

// Block 0x10 changes hands from one creator to another. After that, element 0x1000 is unknown,
// because the new owner has no row for low byte 0x00 and the lookup does not go back to the former
// owner.
TEST(ElementDictionary, LatestRegistrationOfABlockWins) {
    ElementDictionary dict;
    dict.addOwner(Tag(0x0019, 0x0010), "PHILIPS MR/PART");
    EXPECT_EQ(text(dict.getKeyword(Tag(0x0019, 0x1000))), "FieldOfView");
    dict.addOwner(Tag(0x0019, 0x0010), "SIEMENS CT VA0  GEN");
    EXPECT_EQ(dict.getKeyword(Tag(0x0019, 0x1000)), nullptr);
    EXPECT_EQ(text(dict.getKeyword(Tag(0x0019, 0x1010))), "SourceSideCollimatorAperture");
    // Another block of the same group keeps its owner.
    dict.addOwner(Tag(0x0019, 0x0011), "PHILIPS MR/PART");
    EXPECT_EQ(text(dict.getKeyword(Tag(0x0019, 0x1100))), "NumberOfStacks");
    EXPECT_EQ(text(dict.getKeyword(Tag(0x0019, 0x1010))), "SourceSideCollimatorAperture");
}

TEST(ElementDictionary, OwnerRegistryCopiesTheText) {
    ElementDictionary dict;
    char owner[] = "PHILIPS MR";
    dict.addOwner(Tag(0x0009, 0x0010), owner);
    // The caller's array is overwritten after registration. The length leaves out the last of its
    // 11 bytes, so it stays a terminated string of ten X's. A dictionary that had kept the pointer
    // would now search for that owner and find no row.
    std::memset(owner, 'X', sizeof owner - 1);
    EXPECT_EQ(text(dict.getKeyword(Tag(0x0009, 0x1010))), "SPIRelease");
}

// Each statement runs in a child process, so this process's dictionary is unchanged by it. The
// second argument is a pattern searched for in the child's error output; the doubled backslash
// makes the asterisk a literal character. The DeathTest suffix makes the framework run this suite
// before the others.
TEST(ElementDictionaryDeathTest, EmptyOwnerIsAProgrammingError) {
    ElementDictionary dict;
    EXPECT_DEATH(dict.addOwner(Tag(0x0009, 0x0010), ""), "\\*owner");
    EXPECT_DEATH(dict.addOwner(Tag(0x0009, 0x0010), nullptr), "owner");
}

// A registered element such as 0x0010 is shifted to 0x1000, so that it lines up with the block
// byte of the elements it covers. Looking up (0029,1042) drops the low byte 0x42 and arrives at
// the same key, 0x00291000.
TEST(PrivateOwners, RecordsByGroupAndBlock) {
    PrivateOwners owners;
    owners += TagAndOwnerAndBlock(Tag(0x0029, 0x0010), "A", 7);
    owners += TagAndOwnerAndBlock(Tag(0x0029, 0x0011), "B", 0);
    // The checks after this one follow head, so an empty list must end the test here and not lead
    // to a null dereference.
    ASSERT_NE(owners.head, nullptr);
    // The head is the record added last, the one for "B": element 0x0011 is stored as 0x1100.
    EXPECT_EQ(owners.head->item->getTag(), Tag(0x0029, 0x1100));
    EXPECT_EQ(owners.head->item->getBlock(), 0);
    EXPECT_EQ(text(owners[Tag(0x0029, 0x1042)]), "A");
    EXPECT_EQ(text(owners[Tag(0x0029, 0x11FF)]), "B");
    // An owner counts only for its own block and its own group. Block 0x12 was never claimed in
    // group 0029, and block 0x10 of group 0031 is separate from block 0x10 of group 0029.
    EXPECT_EQ(owners[Tag(0x0029, 0x1242)], nullptr);
    EXPECT_EQ(owners[Tag(0x0031, 0x1042)], nullptr);
    owners += TagAndOwnerAndBlock(Tag(0x0029, 0x0010), "C", 0);
    EXPECT_EQ(text(owners[Tag(0x0029, 0x1042)]), "C");
}

// Each record owns its text, so a copy must hold equal characters at another address; with a
// shared address, the end of one record would leave the other with a dangling pointer. Equality
// covers the tag, the owner's characters and the block number.
TEST(TagAndOwnerAndBlock, CopiesAndCompares) {
    TagAndOwnerAndBlock a(Tag(0x0019, 0x0010), "OWNER", 0x10);
    TagAndOwnerAndBlock b(a);
    EXPECT_TRUE(a == b);
    // Both sides are const char*, so this compares addresses, which is what is wanted here.
    EXPECT_NE(a.getOwner(), b.getOwner());
    TagAndOwnerAndBlock c(Tag(0x0019, 0x0010), "OTHER", 0x10);
    EXPECT_FALSE(a == c);
    c = a;
    EXPECT_TRUE(a == c);
    // Assigning a record to itself must keep the text. An assignment that released its own text
    // before copying the other's would here copy from released memory.
    c = c;
    EXPECT_EQ(text(c.getOwner()), "OWNER");
    EXPECT_FALSE(a == TagAndOwnerAndBlock(Tag(0x0019, 0x0010), "OWNER", 0x11));
    TagAndOwnerAndBlock none(Tag(0x0019, 0x0010), nullptr, 0);
    EXPECT_EQ(text(none.getOwner()), "");  // never null
}

TEST(ElementDictionary, InstancesShareIndexesAndKeepTheirOwnOwners) {
    // The count is taken first and later values are compared with it, so the test holds even when
    // other dictionaries are alive in the process.
    const int before = ElementDictionary::getReferenceCount();
    {
        ElementDictionary first;
        ElementDictionary second;
        EXPECT_EQ(ElementDictionary::getReferenceCount(), before + 2);
        first.addOwner(Tag(0x0009, 0x0010), "PHILIPS MR");
        EXPECT_EQ(text(first.getKeyword(Tag(0x0009, 0x1010))), "SPIRelease");
        // The registration made on the first dictionary must not be seen through the second,
        // although public lookups work alike in both.
        EXPECT_EQ(second.getKeyword(Tag(0x0009, 0x1010)), nullptr);
        EXPECT_EQ(text(second.getKeyword(Tag(0x0010, 0x0010))), "PatientName");
    }
    // Both dictionaries ended with the block above, so the count must be back where it began.
    EXPECT_EQ(ElementDictionary::getReferenceCount(), before);
    // Built again after the last one went.
    ElementDictionary third;
    EXPECT_EQ(ElementDictionary::getReferenceCount(), before + 1);
    EXPECT_EQ(text(third.getKeyword(Tag(0x0010, 0x0010))), "PatientName");
    // A new dictionary starts without owners, even though an earlier one had this block
    // registered.
    EXPECT_EQ(third.getKeyword(Tag(0x0009, 0x1010)), nullptr);
    Tag t;
    EXPECT_TRUE(third.getTag("OverlayData", t));
}

// Eight threads each make, use and destroy 100 dictionaries, so that constructions, lookups and
// destructions overlap. (6004,3000) also takes the lookup through the repeating family step.
TEST(ElementDictionary, ConcurrentConstructionAndLookups) {
    std::vector<std::thread> threads;
    // One counter for each thread, written by that thread alone, so no lock is needed. The vector
    // is given its full size beforehand and never grows while the threads hold a reference to it.
    std::vector<int> failures(8, 0);
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop changes i while earlier threads are
        // running. The counters are captured by reference and outlive the threads, which are
        // joined before the test returns.
        threads.emplace_back([i, &failures] {
            for (int n = 0; n < 100; ++n) {
                ElementDictionary dict;
                Tag t;
                if (!dict.getTag("PatientName", t) || t != Tag(0x0010, 0x0010)) ++failures[i];
                if (text(dict.getKeyword(Tag(0x6004, 0x3000))) != "OverlayData") ++failures[i];
            }
        });
    }
    // The joins must come before the counters are read: they end the threads' writes and make them
    // visible here. A thread still joinable when the vector is destroyed would end the program.
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(failures[i], 0) << "thread " << i;
    // This expects zero itself and not a difference, so no other dictionary may be alive in the
    // process when the test runs, such as one with static lifetime. The 800 constructions and
    // destructions must balance exactly.
    EXPECT_EQ(ElementDictionary::getReferenceCount(), 0);
}

// The keywords and tags that the IOD modules' conditions rely on.
struct KeywordTag {
    const char* keyword;
    Uint16 group, element;
};
// Each pair is checked in both directions, so an entry of a repeating family has to be listed at
// its base tag: CurveData at group 5000, OverlayPlanes at group 6000. Any other member's tag would
// fail the keyword lookup.
const KeywordTag iodKeywords[] = {
    {"ContrastBolusAgent", 0x0018, 0x0010}, {"FrameTime", 0x0018, 0x1063},
    {"FrameTimeVector", 0x0018, 0x1065}, {"NumberOfFrames", 0x0028, 0x0008}, {"AngularStep", 0x0018, 0x1144},
    {"RegionLocationMinX0", 0x0018, 0x6018}, {"RegionLocationMinY0", 0x0018, 0x601A},
    {"RegionLocationMaxX1", 0x0018, 0x601C}, {"RegionLocationMaxY1", 0x0018, 0x601E},
    {"PhysicalUnitsXDirection", 0x0018, 0x6024}, {"PhysicalUnitsYDirection", 0x0018, 0x6026},
    {"PhysicalDeltaX", 0x0018, 0x602C}, {"PhysicalDeltaY", 0x0018, 0x602E},
    {"ApprovalStatus", 0x300E, 0x0002}, {"ReviewDate", 0x300E, 0x0004}, {"ReviewTime", 0x300E, 0x0005},
    {"ReviewerName", 0x300E, 0x0008}, {"CurveDimensions", 0x5000, 0x0005}, {"NumberOfPoints", 0x5000, 0x0010},
    {"TypeOfData", 0x5000, 0x0020}, {"DataValueRepresentation", 0x5000, 0x0103},
    {"CurveData", 0x5000, 0x3000}, {"AudioType", 0x5000, 0x2000}, {"AudioSampleFormat", 0x5000, 0x2002},
    {"NumberOfChannels", 0x5000, 0x2004}, {"NumberOfSamples", 0x5000, 0x2006}, {"SampleRate", 0x5000, 0x2008},
    {"TotalTime", 0x5000, 0x200A}, {"AudioSampleData", 0x5000, 0x200C}, {"RescaleIntercept", 0x0028, 0x1052},
    {"ModalityLUTSequence", 0x0028, 0x3000}, {"WindowCenter", 0x0028, 0x1050},
    {"VOILUTSequence", 0x0028, 0x3010}, {"FrameOfReferenceUID", 0x0020, 0x0052},
    {"PositionReferenceIndicator", 0x0020, 0x1040}, {"PixelSpacing", 0x0028, 0x0030},
    {"ImageOrientationPatient", 0x0020, 0x0037}, {"ImagePositionPatient", 0x0020, 0x0032},
    {"NumberOfFramesInOverlay", 0x6000, 0x0015}, {"SequenceOfUltrasoundRegions", 0x0018, 0x6011},
    {"Manufacturer", 0x0008, 0x0070}, {"ImageType", 0x0008, 0x0008}, {"SpecimenNumber", 0x0040, 0x050A},
    {"SpecimenCollectionDate", 0x0040, 0x051A}, {"SpecimenCollectionTime", 0x0040, 0x052A},
    {"SubmittingPhysicianOfAccession", 0x0040, 0x06AA}, {"SpecimenAccessionNumber", 0x0040, 0x06CA},
    {"CreationDateOfAccession", 0x0040, 0x06DA}, {"CreationTimeOfAccession", 0x0040, 0x06EA},
    {"PlacerOrderNumberOfImagingServiceRequest", 0x0040, 0x2006},
    {"FillerOrderNumberOfImagingServiceRequest", 0x0040, 0x2007}, {"LightSourceCodeSequence", 0x0040, 0x07EA},
    {"LightSourceDescription", 0x0040, 0x07FA}, {"ColorTemperature", 0x0040, 0x080A},
    {"Polarization", 0x0040, 0x081A}, {"CorrectionFilterCodeSequence", 0x0040, 0x082A},
    {"CorrectionFilterDescription", 0x0040, 0x083A}, {"ExcitationFilterCodeSequence", 0x0040, 0x084A},
    {"ExcitationFilterDescription", 0x0040, 0x085A}, {"EmissionFilterCodeSequence", 0x0040, 0x086A},
    {"EmissionFilterDescription", 0x0040, 0x087A}, {"IlluminationMethodologyCodeSequence", 0x0040, 0x088A},
    {"IlluminationMethodologyDescription", 0x0040, 0x089A}, {"CollectedLightType", 0x0040, 0x08AA},
    {"CollectedLightDescription", 0x0040, 0x08BA}, {"PolarizationAngle", 0x0040, 0x08CA},
    {"ConfocalFocalSpotSize", 0x0040, 0x08D4}, {"LightIntensityAtImagingSubjectSequence", 0x0040, 0x08F8},
    {"PhotometricInterpretation", 0x0028, 0x0004}, {"RepresentativeFrameNumber", 0x0028, 0x6010},
    {"FrameNumbersOfInterest", 0x0028, 0x6020}, {"FrameOfInterestDescription", 0x0028, 0x6022},
    {"MaskSubtractionSequence", 0x0028, 0x6100}, {"RecommendedViewingMode", 0x0028, 0x1090},
    {"ShutterShape", 0x0018, 0x1600}, {"DeviceSequence", 0x0050, 0x0010},
    {"InterventionTherapySequence", 0x0018, 0x0036}, {"CollimatorShape", 0x0018, 0x1700},
    {"TableMotion", 0x0018, 0x1134}, {"TableAngle", 0x0018, 0x1138},
    {"PixelIntensityRelationship", 0x0028, 0x1040}, {"OverlayPlanes", 0x6000, 0x0012},
    {"PlaneOrigin", 0x6000, 0x0052}, {"ScanOptions", 0x0018, 0x0022},
    {"PrescriptionDescription", 0x300A, 0x000E}, {"DoseReferenceSequence", 0x300A, 0x0010},
    {"ToleranceTableSequence", 0x300A, 0x0040}, {"PatientSetupSequence", 0x300A, 0x0180},
    {"FractionGroupSequence", 0x300A, 0x0070}, {"NumberOfBeams", 0x300A, 0x0080},
    {"BeamSequence", 0x300A, 0x00B0}, {"NumberOfBrachyApplicationSetups", 0x300A, 0x00A0},
    {"BrachyTreatmentTechnique", 0x300A, 0x0200}, {"BrachyTreatmentType", 0x300A, 0x0202},
    {"TreatmentMachineSequence", 0x300A, 0x0206}, {"ApplicationSetupSequence", 0x300A, 0x0230},
    {"ImageNumber", 0x0020, 0x0013}, {"SliceThickness", 0x0018, 0x0050}, {"SamplesPerPixel", 0x0028, 0x0002},
    {"Rows", 0x0028, 0x0010}, {"Columns", 0x0028, 0x0011}, {"BitsAllocated", 0x0028, 0x0100},
    {"BitsStored", 0x0028, 0x0101}, {"HighBit", 0x0028, 0x0102}, {"PixelRepresentation", 0x0028, 0x0103},
    {"PixelData", 0x7FE0, 0x0010}, {"StructureSetLabel", 0x3006, 0x0002},
    {"ROIContourSequence", 0x3006, 0x0039}, {"RTDoseROISequence", 0x3004, 0x0010},
    {"ReferencedStructureSetSequence", 0x300C, 0x0060}, {"DVHNormalizationPoint", 0x3004, 0x0040},
    {"DVHNormalizationDoseValue", 0x3004, 0x0042}, {"DVHSequence", 0x3004, 0x0050},
    {"PositronEmissionTomographySeriesType", 0x0054, 0x1000},
    // Keywords of the module tables that follow earlier editions' names.
    {"OtherPatientID", 0x0010, 0x1000}, {"OperatorName", 0x0008, 0x1070}, {"SoftwareVersion", 0x0018, 0x1020},
    {"ImageDate", 0x0008, 0x0023}, {"ImageTime", 0x0008, 0x0033}, {"BiplaneAcquisitionSequence", 0x0028, 0x5000},
    {"ReferencedStudyComponentSequence", 0x0008, 0x1111}, {"PositronEmissionTomographyUnits", 0x0054, 0x1001},
    {"DopplerSampleVolumeXPosition", 0x0018, 0x6038}, {"ThermalIndex", 0x0018, 0x5024}, {"Origin", 0x6000, 0x0050}, {"RequestedProcedureDescription", 0x0032, 0x1060},
    // Accession, slide and magnification elements of the earlier edition.
    {"ReasonForTheAccession", 0x0040, 0x068A}, {"SubmittingPhysicianCommentsAboutAccession", 0x0040, 0x069A},
    {"SubmittingService", 0x0040, 0x06BA}, {"SlideLabel", 0x0040, 0x070A}, {"SlideThickness", 0x0040, 0x076A},
    {"CoverslipThickness", 0x0040, 0x077A}, {"ObjectiveMagnification", 0x0040, 0x078A},
    {"ObjectiveNumericalAperture", 0x0040, 0x079A}, {"SecondaryObjectiveMagnification", 0x0040, 0x07A4},
    {"SecondaryObjectiveNumericalAperture", 0x0040, 0x07A8}, {"TubeFactor", 0x0040, 0x07AA},
    {"CondenserNumericalAperture", 0x0040, 0x07BA}, {"SecondaryCondenserNumericalAperture", 0x0040, 0x07C4},
    {"ObjectiveImmersion", 0x0040, 0x07CA}, {"CondenserImmersion", 0x0040, 0x07DA},
    {"SecondaryObjectiveImmersion", 0x0040, 0x07E4}, {"SecondaryCondenserImmersion", 0x0040, 0x07E8},
};

// The check by keyword alone would not notice that the row at the tag now bears another name, so
// the tag is looked up again and must give back the same keyword. The dictionary stays in the
// Reader view throughout.
TEST(ElementDictionary, KeywordsOfTheIODModulesResolve) {
    ElementDictionary dict;
    for (const KeywordTag& k : iodKeywords) {
        Tag t;
        ASSERT_TRUE(dict.getTag(k.keyword, t)) << k.keyword;
        EXPECT_EQ(t, Tag(k.group, k.element)) << k.keyword;
        EXPECT_EQ(text(dict.getKeyword(Tag(k.group, k.element))), k.keyword);
    }
}

// The keyword rule: drop "'s", "(s)" and other apostrophes, split at every
// character that is no letter or digit, capitalise each word, run together.
std::string keywordOf(std::string d) {
    // The order matters: "'s" must go before the lone apostrophe, or "Patient's Name" would become
    // PatientsName and not PatientName. Each search starts again at the front until nothing is
    // found, and ends because every removal shortens the string.
    for (const char* drop : {"'s", "(s)", "'"})
        for (size_t p; (p = d.find(drop)) != std::string::npos;) d.erase(p, std::strlen(drop));
    std::string k;
    bool start = true;
    for (char c : d) {
        // The cast is needed because isalnum is undefined for negative values other than EOF,
        // which a plain char can hold.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            start = true;
        } else {
            // Just the first character of a word is changed, so UID stays UID. "X-ray Tube
            // Current" gives XRayTubeCurrent, since the hyphen starts a new word, while the table
            // has XrayTubeCurrent; such rows need a place among the exceptions. The char() keeps
            // both branches char, so one character is appended.
            k += start ? char(std::toupper(static_cast<unsigned char>(c))) : c;
            start = false;
        }
    }
    return k;
}

// Accepts the codes these tables may use, which include XS, XO, OX and NONE beside the two-letter
// codes of DICOM. A row with a code not in the set, such as UT, fails the table tests until the
// code is added here.
bool isStandardVR(const std::string& vr) {
    static const std::set<std::string> codes = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS",
                                                "LO", "LT", "OB", "OW", "PN", "SH", "SL", "SQ", "SS", "ST",
                                                "TM", "UI", "UL", "UN", "US", "XS", "XO", "OX", "NONE"};
    return codes.count(vr) != 0;
}

TEST(ElementDictionaryTable, ShapeOfTheRows) {
    // Public tags whose keyword does not follow from the description. "dB/dt" would give DBDt
    // where the table has dBdt, and "Other Patient's Names" would give OtherPatientNames where it
    // has OtherPatientName. These rows are excused from the keyword rule alone; the other checks
    // still apply to them.
    const Tag exceptions[] = {{0x0004, 0x1142}, {0x0004, 0x1200}, {0x0004, 0x1202}, {0x0004, 0x1420},
                              {0x0008, 0x0094}, {0x0008, 0x1060}, {0x0010, 0x1001}, {0x0010, 0x2154},
                              {0x0010, 0x21F0}, {0x0018, 0x1151}, {0x0018, 0x1318}, {0x0018, 0x1405},
                              {0x0018, 0x1608}, {0x0018, 0x1708}, {0x0020, 0x1208}, {0x0020, 0x3100},
                              {0x3006, 0x0044}, {0x300C, 0x00D0}, {0x6000, 0x1200}, {0x6000, 0x1201},
                              {0x6000, 0x1202}, {0x6000, 0x1203}};
    std::set<Uint32> tags;
    std::set<std::string> keywords;
    std::map<std::string, int> privateRowsByOwner;
    // rows counts every row passed and standard the public ones. They stay equal until the first
    // private row; from there rows is ahead for good, so a public row placed after a private one
    // is found out by comparing them.
    Uint32 rows = 0, standard = 0, groupLengths = 0;
    Tag previous;
    for (const ElementDictionaryTableEntry* r = ElementDictionaryTable; r->Keyword; ++r, ++rows) {
        const Tag t(r->Group, r->Element);
        SCOPED_TRACE(testing::Message() << std::hex << r->Group << "," << r->Element << " " << r->Keyword);
        // These three end the test on a null text, because the checks that follow read the
        // characters.
        ASSERT_NE(r->ValueRepresentation, nullptr);
        ASSERT_NE(r->Owner, nullptr);
        ASSERT_NE(r->Description, nullptr);
        EXPECT_TRUE(isStandardVR(r->ValueRepresentation)) << r->ValueRepresentation;
        EXPECT_LE(r->ValueMultiplicityMinimum, r->ValueMultiplicityMaximum);
        EXPECT_EQ(std::strchr(r->Keyword, ' '), nullptr);
        EXPECT_GT(std::strlen(r->Keyword), 0u);
        if (t.isPrivateGroup()) {
            // A private row leaves the block out of Element, so the value must fit in one byte. A
            // fixed block has to lie between 0x10 and 0xFF, the numbers a creator element can
            // claim.
            EXPECT_LE(r->Element, 0xFF);
            EXPECT_TRUE(r->PrivateBlock == 0 || (r->PrivateBlock >= 0x10 && r->PrivateBlock <= 0xFF));
            EXPECT_GT(std::strlen(r->Owner), 0u);
            ++privateRowsByOwner[r->Owner];
            // Private rows skip the order and uniqueness checks: several creators may describe the
            // same group and low byte, and a key may even occur twice.
            continue;
        }
        // Standard rows come first, in tag order, each tag and keyword once.
        EXPECT_EQ(rows, standard);
        EXPECT_EQ(r->PrivateBlock, 0);
        EXPECT_STREQ(r->Owner, "");
        // The first public row has no predecessor, and previous still holds its default value.
        // From the second row on the order is strict, so equal neighbours fail as well.
        if (standard > 0) {
            EXPECT_LT(previous, t);
        }
        previous = t;
        ++standard;
        // The group is widened before the shift, since a 16-bit value is promoted to int and a
        // group such as 0xFFFE shifted by 16 would not fit in it. insert reports false for a tag
        // already seen.
        EXPECT_TRUE(tags.insert((Uint32(r->Group) << 16) | r->Element).second);
        EXPECT_TRUE(keywords.insert(r->Keyword).second);
        // A repeating family is held once, at its base tag. A row at (6002,3000) would fail here,
        // because its base is (6000,3000).
        EXPECT_EQ(t.getRepeatingBase(), t);
        if (r->Element == 0) {
            ++groupLengths;
            EXPECT_STREQ(r->ValueRepresentation, "UL");
            continue;
        }
        bool exception = false;
        for (const Tag& e : exceptions) exception = exception || e == t;
        // Where two elements share a name, the later one's keyword carries its tag.
        const std::string k = r->Keyword, rule = keywordOf(r->Description);
        if (!exception && k != rule) {
            // Eight hexadecimal digits and the terminating null. If an element at (0018,9004) had
            // the name of another row, its keyword would have to end in 00189004.
            char suffix[9];
            std::snprintf(suffix, sizeof suffix, "%04X%04X", r->Group, r->Element);
            EXPECT_EQ(k, rule + suffix);
        }
    }
    EXPECT_EQ(rows, ElementDictionaryTableRows);
    // This number and the number of private creators are exact, so a table generated with other
    // rows needs them brought into line.
    EXPECT_EQ(groupLengths, 28u);
    EXPECT_GT(standard, 1418u);  // today's dictionary holds more than the earlier editions
    // All the private creators but one that the public data lacks ("DLX_ANNOT_01").
    EXPECT_EQ(privateRowsByOwner.size(), 77u);
    EXPECT_EQ(privateRowsByOwner.count("DLX_ANNOT_01"), 0u);
    EXPECT_EQ(privateRowsByOwner["SIEMENS CT VA0  GEN"] > 0, true);
    EXPECT_EQ(privateRowsByOwner["GE ??? From Adantage Review CS"], 6);
}

// Every row is found through the indexes as a scan of the table finds it: a
// public row by its tag and keyword, a private row by its owner's block (the
// fixed block, else any), the later of two rows with the same key.
TEST(ElementDictionary, IndexesFindEveryRowAsTheTableHoldsIt) {
    // One dictionary serves all rows. Owners pile up in it, but each private row registers its own
    // creator just before its lookup, and the latest registration decides who holds the block.
    ElementDictionary dict;
    Uint32 privateRows = 0;
    for (Uint32 n = 0; n < ElementDictionaryTableRows; ++n) {
        const ElementDictionaryTableEntry& r = ElementDictionaryTable[n];
        SCOPED_TRACE(testing::Message() << n << " " << std::hex << r.Group << "," << r.Element << " " << r.Owner);
        const Tag t(r.Group, r.Element);
        if (!t.isPrivateGroup()) {
            // Both sides are const char*, so the addresses are compared: the dictionary must
            // return the table's own text and not a copy of it.
            EXPECT_EQ(dict.getKeyword(t), r.Keyword);
            Tag found;
            ASSERT_TRUE(dict.getTag(r.Keyword, found));
            EXPECT_EQ(found, t);
            continue;
        }
        ++privateRows;
        // A row fixed to a block can be tested only there. A row for any block is tested in 0x10,
        // the lowest number a creator can claim.
        const Uint16 block = r.PrivateBlock ? r.PrivateBlock : 0x10;
        const ElementDictionaryTableEntry* expected = nullptr;
        // Works out by a plain scan which row should win. The first pass takes rows fixed to the
        // block, the second those for any block, and only if the first found none. Within a pass
        // the scan runs on after a match, so the later of two equal keys remains. The row expected
        // may thus differ from r.
        for (const Uint16 wanted : {block, Uint16(0)}) {
            for (Uint32 m = 0; m < ElementDictionaryTableRows; ++m) {
                const ElementDictionaryTableEntry& o = ElementDictionaryTable[m];
                if (o.Group == r.Group && o.Element == r.Element && o.PrivateBlock == wanted &&
                    std::strcmp(o.Owner, r.Owner) == 0)
                    expected = &o;
            }
            if (expected) break;
        }
        ASSERT_NE(expected, nullptr);
        dict.addOwner(Tag(r.Group, block), r.Owner);
        // Puts the block above the low byte to form the element as a dataset has it: block 0x11
        // and low byte 0x00 give 0x1100.
        const Tag inBlock(r.Group, Uint16(block << 8 | r.Element));
        EXPECT_EQ(dict.getKeyword(inBlock), expected->Keyword);
        EXPECT_EQ(dict.getValueRepresentation(inBlock), expected->ValueRepresentation);
        EXPECT_EQ(dict.getValueMultiplicityMaximum(inBlock), expected->ValueMultiplicityMaximum);
    }
    // Without private rows the second half of the loop would never run and the test would pass
    // without having checked it.
    EXPECT_GT(privateRows, 0u);
    Tag unchanged(0x1234, 0x5678);
    EXPECT_FALSE(dict.getTag("NoSuchKeyword", unchanged));
    EXPECT_FALSE(dict.getTag("", unchanged));
    EXPECT_EQ(unchanged, Tag(0x1234, 0x5678));
    // Creators have been registered for block 0x10 of group 0009 by now, so null here means that
    // the last of them has no row for low byte 0xFF, not that the block has no owner.
    EXPECT_EQ(dict.getKeyword(Tag(0x0009, 0x10FF)), nullptr);
}

// At the tags that today's DICOM gives to other elements, the reader's view
// holds today's entries and the module tables' view the earlier edition's;
// every other tag, and the private owners, are the same in both.
TEST(ElementDictionary, ReaderAndModuleTablesViews) {
    // One tag with its answers in both views. Where the two keywords are equal, the tag is one
    // that the module table leaves alone.
    struct ViewCase {
        Tag tag;
        const char* readerVR;
        const char* readerKeyword;
        const char* moduleVR;
        const char* moduleKeyword;
        const char* moduleDescription;
    };
    const ViewCase cases[] = {
        {{0x0008, 0x0107}, "DT", "ContextGroupLocalVersion", "SH", "ReferencedCodeSequenceModifier",
         "Referenced Code Sequence Modifier"},
        {{0x0008, 0x0109}, "SQ", "CodingSchemeResourcesSequence", "CS", "ModifierPropertyGroup",
         "Modifier Property Group"},
        {{0x0008, 0x010E}, "LT", "CodingSchemeURL", "SH", "ModifierProperty", "Modifier Property"},
        // Unchanged tags, a repeating family and the item rows.
        {{0x0008, 0x0108}, "US", "ModifierItemCount", "US", "ModifierItemCount", "Modifier Item Count"},
        {{0x0040, 0x078A}, "DS", "ObjectiveMagnification", "DS", "ObjectiveMagnification", "Objective Magnification"},
        {{0x6002, 0x3000}, "OW", "OverlayData", "OW", "OverlayData", "Overlay Data"},
    };
    ElementDictionary dict;
    dict.addOwner(Tag(0x0019, 0x0010), "SIEMENS CT VA0  GEN");
    EXPECT_EQ(dict.getView(), DictionaryView::Reader);
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.moduleKeyword);
        Tag t;
        EXPECT_EQ(text(dict.getValueRepresentation(c.tag)), c.readerVR);
        EXPECT_EQ(text(dict.getKeyword(c.tag)), c.readerKeyword);
        EXPECT_TRUE(dict.getTag(c.readerKeyword, t));
        // A keyword leads to the base tag, so (6002,3000) is expected back as (6000,3000); for the
        // other cases the base is the tag itself.
        EXPECT_EQ(t, c.tag.getRepeatingBase());
        // Only a tag that changes its name can have a keyword unknown to the other view. For the
        // unchanged cases the same keyword is valid in both, and this check would contradict the
        // one above.
        if (std::strcmp(c.readerKeyword, c.moduleKeyword) != 0) {
            EXPECT_FALSE(dict.getTag(c.moduleKeyword, t));
        }
        {
            // The view lasts to the closing brace, and the destructor puts the former one back
            // even when a failed ASSERT leaves the test early.
            DictionaryViewScope view(dict, DictionaryView::ModuleTables);
            EXPECT_EQ(dict.getView(), DictionaryView::ModuleTables);
            EXPECT_EQ(text(dict.getValueRepresentation(c.tag)), c.moduleVR);
            EXPECT_EQ(text(dict.getKeyword(c.tag)), c.moduleKeyword);
            EXPECT_EQ(text(dict.getDescription(c.tag)), c.moduleDescription);
            EXPECT_EQ(dict.getValueMultiplicityMinimum(c.tag), 1);
            EXPECT_EQ(dict.getValueMultiplicityMaximum(c.tag), 1);
            ASSERT_TRUE(dict.getTag(c.moduleKeyword, t));
            EXPECT_EQ(t, c.tag.getRepeatingBase());
            if (std::strcmp(c.readerKeyword, c.moduleKeyword) != 0) {
                EXPECT_FALSE(dict.getTag(c.readerKeyword, t));
            }
            // The owner was registered while the dictionary was in the Reader view, and must still
            // be found after the change of view.
            EXPECT_EQ(text(dict.getKeyword(Tag(0x0019, 0x1010))), "SourceSideCollimatorAperture");
            {
                // The inner scope remembers ModuleTables as the view to return to. Its end must
                // therefore lead back to that view and not to Reader, as the check after the block
                // confirms.
                DictionaryViewScope inner(dict, DictionaryView::Reader);
                EXPECT_EQ(text(dict.getValueRepresentation(c.tag)), c.readerVR);
            }
            EXPECT_EQ(dict.getView(), DictionaryView::ModuleTables);
        }
        EXPECT_EQ(dict.getView(), DictionaryView::Reader);
        EXPECT_EQ(text(dict.getKeyword(c.tag)), c.readerKeyword);
    }
    // A view belongs to one dictionary.
    ElementDictionary other;
    // The scope is declared after the dictionary it refers to, so it is destroyed first and can
    // still restore the view. The other dictionary keeps the Reader view and its DT for this tag.
    DictionaryViewScope view(dict, DictionaryView::ModuleTables);
    EXPECT_EQ(text(other.getValueRepresentation(Tag(0x0008, 0x0107))), "DT");
}

// Each row of the module tables' view stands at a public tag of the table,
// once, under a keyword that the table does not name.
TEST(ElementDictionaryTable, ModuleTablesRows) {
    // The set is filled with the public keywords before the module rows are added to it. One
    // failed insert thus shows either a clash with the table or a name used twice among the module
    // rows. Private keywords are left out, since getTag does not find them.
    std::set<std::string> keywords;
    for (const ElementDictionaryTableEntry* r = ElementDictionaryTable; r->Keyword; ++r)
        if (!*r->Owner) keywords.insert(r->Keyword);
    std::set<Uint32> tags;
    Uint32 rows = 0;
    for (const ElementDictionaryTableEntry* m = ElementDictionaryModuleTable; m->Keyword; ++m, ++rows) {
        SCOPED_TRACE(m->Keyword);
        EXPECT_STREQ(m->Owner, "");
        EXPECT_TRUE(isStandardVR(m->ValueRepresentation)) << m->ValueRepresentation;
        EXPECT_STRNE(m->ValueRepresentation, "SQ");
        // Module rows follow the keyword rule strictly, with neither exceptions nor a tag suffix:
        // "Modifier Property Group" must give ModifierPropertyGroup.
        EXPECT_EQ(m->Keyword, keywordOf(m->Description));
        EXPECT_TRUE(keywords.insert(m->Keyword).second);
        EXPECT_TRUE(tags.insert((Uint32(m->Group) << 16) | m->Element).second);
        // A module row only replaces what the table holds, so its tag must have a public row
        // there. The scan stops at the first match.
        bool inTable = false;
        for (const ElementDictionaryTableEntry* r = ElementDictionaryTable; r->Keyword && !inTable; ++r)
            inTable = !*r->Owner && r->Group == m->Group && r->Element == m->Element;
        EXPECT_TRUE(inTable);
    }
    EXPECT_EQ(rows, ElementDictionaryModuleTableRows);
    // The exact number guards against a row added or lost without notice; the line before compares
    // the count only with the constant that goes with the table.
    EXPECT_EQ(rows, 3u);
}

}  // namespace
