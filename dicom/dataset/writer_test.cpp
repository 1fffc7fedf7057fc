// The dataset writer: cleaning, generated UIDs, the disclaimer, the meta
// information, group lengths, the options' lists and failed writes.
#include "dicom/dataset/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/messages.h"
#include "dicom/attributes/otherattr.h"
#include "dicom/attributes/sequence.h"
#include "dicom/dataset/dicomoptions.h"
#include "dicom/dataset/getoptions.h"
#include "dicom/dataset/test_writer.h"
#include "tests/support/dibfile.h"

namespace {

using writertest::Image;
typedef ManagedAttributeList M;

// Gives the first value as a string. The texts in angle brackets stand for a missing attribute or
// value, so that a comparison fails with a readable message instead of a crash. The array that
// getValue hands out belongs to the caller, hence the copy and the delete[].
std::string text(const AttributeList& list, Tag t) {
    Attribute* a = list[t];
    if (!a) return "<absent>";
    char* v = nullptr;
    if (!a->getValue(0, v) || !v) return "<no value>";
    std::string s(v);
    delete[] v;
    return s;
}

// The result of getValue is not looked at; 0xDEADBEEF comes back when the element is absent, which
// keeps absence apart from 0 and from the 0xFFFFFFFF that one test expects.
Uint32 number(const AttributeList& list, Tag t) {
    Uint32 v = 0xDEADBEEF;
    if (Attribute* a = list[t]) a->getValue(0, v, 0);
    return v;
}

// Taken from the message table, so the tests hold whatever the wording is.
const std::string disclaimer = EMSGDC_Instance.message("DisclaimerMessage");

// One option string, its options, and saves made with them.
struct Saver {
    // Must stay declared before options: members are initialised in the order of declaration, and
    // options is built from names.
    GetNamedOptions names;
    DicomOutputOptions options;
    std::string bytes, errors, log;

    explicit Saver(const char* optionstring) : names(optionstring), options(names) {}

    // Each call makes a new stream and overwrites bytes, errors and log, but options is the same
    // object throughout, so whatever a save uses up in it is missing from the next one.
    bool save(ManagedAttributeList& list, bool verbose = false) {
        std::ostringstream out;
        DicomOutputStream stream(out, options.transfersyntaxuid, options.usemetaheader);
        std::ostringstream logtext;
        TextOutputStream logstream(logtext);
        // Failure texts go to the standard error stream. GoogleTest allows one capture at a time,
        // so nothing may return between this line and the call that fetches the text.
        testing::internal::CaptureStderr();
        const bool ok = usualManagedAttributeListWrite(list, stream, options, logstream, verbose);
        errors = testing::internal::GetCapturedStderr();
        // The write ends by flushing the stream, so out holds the whole file here although stream
        // still exists. After a failed save the bytes may be incomplete.
        bytes = out.str();
        log = logtext.str();
        return ok;
    }
};

// Elements of explicit VR little endian data without sequences, from pos on.
struct Element {
    Tag tag;
    std::string vr;
    // The value length, except for a UL element of four bytes, where the walk stores the number
    // itself. The size in bytes is therefore taken from start and end, not from here.
    Uint32 vl;
    std::size_t start, end;  // of the whole element
    Uint32 ul() const { return vl; }
};

// Steps from header to header and returns the elements in file order. From position 132 the meta
// group length is read as tag, VR, a length of 4 at 138 and the value at 140, so the next element
// starts at 144. It stops when fewer than 8 bytes are left.
std::vector<Element> walkExplicitLittle(const std::string& b, std::size_t pos, Uint32* firstvalue = nullptr) {
    std::vector<Element> out;
    // The cast to Uint8 comes first because char may be signed: a byte such as E0 would otherwise
    // be extended with ones and spoil the upper half. The bytes E0 7F give 0x7FE0.
    auto u16 = [&](std::size_t p) { return Uint16(Uint8(b[p]) | Uint8(b[p + 1]) << 8); };
    auto u32 = [&](std::size_t p) { return Uint32(u16(p)) | Uint32(u16(p + 2)) << 16; };
    while (pos + 8 <= b.size()) {
        Element e;
        e.start = pos;
        e.tag = Tag(u16(pos), u16(pos + 2));
        e.vr = b.substr(pos + 4, 2);
        // These VRs have two reserved bytes and a 32-bit length, so the value starts at 12; the
        // others have a 16-bit length and the value at 8. Further long VRs, such as UT, would have
        // to be added here before a test writes them.
        const bool longform = e.vr == "OB" || e.vr == "OW" || e.vr == "SQ" || e.vr == "UN";
        e.vl = longform ? u32(pos + 8) : u16(pos + 6);
        const std::size_t value = pos + (longform ? 12 : 8);
        // An undefined length does not tell where the element ends, so the walk gives up here and
        // the rest of the data is not in the result.
        if (e.vl == 0xFFFFFFFF) break;
        // Has to be computed before the next line, which may replace the length by the value.
        e.end = value + e.vl;
        if (e.vr == "UL" && e.vl == 4) e.vl = u32(value);  // keep the number for UL elements
        if (firstvalue && out.empty()) *firstvalue = e.vl;
        out.push_back(e);
        pos = e.end;
    }
    return out;
}

// The group length declared for g and the bytes of the elements after it.
void groupLength(const std::vector<Element>& elements, Uint16 g, Uint32& declared, Uint32& counted) {
    // A group that does not occur gives 0 and 0, which compare equal, so callers also need to
    // check the declared number itself.
    declared = counted = 0;
    for (const Element& e : elements) {
        if (e.tag.getGroup() != g) continue;
        if (e.tag.getElement() == 0)
            declared = e.ul();
        else
            counted += Uint32(e.end - e.start);
    }
}

// CT, MR and CR have SOP classes of their own; another modality, or none, falls back to Secondary
// Capture.
TEST(Writer, SOPClassFollowsModality) {
    const struct {
        const char* modality;  // null: none
        const char* expected;
    } cases[] = {{"CT", "1.2.840.10008.5.1.4.1.1.2"},
                 {"MR", "1.2.840.10008.5.1.4.1.1.4"},
                 {"CR", "1.2.840.10008.5.1.4.1.1.1"},
                 {"OT", "1.2.840.10008.5.1.4.1.1.7"},
                 {nullptr, "1.2.840.10008.5.1.4.1.1.7"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modality ? c.modality : "none");
        ManagedAttributeList list;
        // The patient attribute is needed: without one the list does not count as an instance and
        // gets no SOP Class UID.
        list += new LongStringAttribute(Tag(0x0010, 0x0020), "P1");
        list += new DateStringAttribute(Tag(0x0008, 0x0020), "20240102");
        if (c.modality) list += new CodeStringAttribute(Tag(0x0008, 0x0060), c.modality);
        std::ostringstream out;
        DicomOutputStream stream(out, nullptr, false);
        // Only the preparation runs here. It changes the list itself, so the results are read from
        // the list and out is not looked at.
        ASSERT_TRUE(list.prepare(stream, M::adddicom, M::none, "5"));
        EXPECT_EQ(text(list, Tag(0x0008, 0x0016)), c.expected);
    }
}

TEST(Writer, GeneratedUIDsFromStudySeriesAndInstance) {
    const struct {
        const char* studyid;
        const char* series;              // null: no Series Number
        bool positionreference;          // Position Reference Indicator present
        const char *sop, *study, *seriesuid, *frame;
    } cases[] = {
        {"12", nullptr, false, "0.0.0.0.1.12.0.7.99", "0.0.0.0.2.12.99", "<absent>", "<absent>"},
        {"12", "3", true, "0.0.0.0.1.12.3.7.99", "0.0.0.0.2.12.99", "0.0.0.0.3.12.3.99", "0.0.0.0.4.12.3.99"},
        // The leading number only, kept to 16 bits; none gives 0.
        {"70001B", "3", false, "0.0.0.0.1.4465.3.7.99", "0.0.0.0.2.4465.99", "0.0.0.0.3.4465.3.99", "<absent>"},
        {"A1", nullptr, false, "0.0.0.0.1.0.0.7.99", "0.0.0.0.2.0.99", "<absent>", "<absent>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.studyid);
        ManagedAttributeList list;
        list += new PersonNameAttribute(Tag(0x0010, 0x0010), "Doe");
        list += new ShortStringAttribute(Tag(0x0020, 0x0010), c.studyid);
        list += new IntegerStringAttribute(Tag(0x0020, 0x0013), "7");
        if (c.series) list += new IntegerStringAttribute(Tag(0x0020, 0x0011), c.series);
        // The value is empty because the presence of the attribute is enough to get a Frame of
        // Reference UID.
        if (c.positionreference) list += new LongStringAttribute(Tag(0x0020, 0x1040), "");
        std::ostringstream out;
        DicomOutputStream stream(out, nullptr, false);
        ASSERT_TRUE(list.prepare(stream, M::adddicom, M::none, "99"));
        // The list keeps the pointer and does not own the text, so a stamp has to outlive the use
        // of the list; a literal does.
        EXPECT_STREQ(list.getUIDStamp(), "99");
        EXPECT_EQ(text(list, Tag(0x0008, 0x0018)), c.sop);
        EXPECT_EQ(text(list, Tag(0x0020, 0x000D)), c.study);
        EXPECT_EQ(text(list, Tag(0x0020, 0x000E)), c.seriesuid);
        EXPECT_EQ(text(list, Tag(0x0020, 0x0052)), c.frame);
    }
}

TEST(Writer, PresentUIDsStayAndItemsGetTheirOwn) {
    ManagedAttributeList list;
    list += new PersonNameAttribute(Tag(0x0010, 0x0010), "Doe");
    list += new ShortStringAttribute(Tag(0x0020, 0x0010), "1");
    list += new UIStringAttribute(Tag(0x0008, 0x0016), "1.2.3");
    list += new UIStringAttribute(Tag(0x0008, 0x0018), "1.2.3.4");
    SequenceAttribute* sq = new SequenceAttribute(Tag(0x0008, 0x1140));
    // The pointer is kept so that the item can be examined after the preparation has changed it in
    // place.
    AttributeList* instance = new AttributeList;
    *instance += new LongStringAttribute(Tag(0x0010, 0x0020), "P2");
    *instance += new TimeStringAttribute(Tag(0x0008, 0x0030), "101010");
    *sq += instance;
    AttributeList* other = new AttributeList;  // no patient attribute: not an instance
    *other += new TimeStringAttribute(Tag(0x0008, 0x0030), "101010");
    *sq += other;
    list += sq;
    std::ostringstream out;
    DicomOutputStream stream(out, nullptr, false);
    ASSERT_TRUE(list.prepare(stream, M::adddicom, M::none, "8"));
    EXPECT_EQ(text(list, Tag(0x0008, 0x0016)), "1.2.3");
    EXPECT_EQ(text(list, Tag(0x0008, 0x0018)), "1.2.3.4");
    EXPECT_EQ(text(*instance, Tag(0x0008, 0x0016)), "1.2.840.10008.5.1.4.1.1.7");
    // The item has no study, series or instance number, and those of the outer list are not
    // inherited: the outer Study ID is 1, yet the item's study part is 0. Only the stamp is
    // shared.
    EXPECT_EQ(text(*instance, Tag(0x0008, 0x0018)), "0.0.0.0.1.0.0.0.8");
    EXPECT_EQ(text(*other, Tag(0x0008, 0x0018)), "<absent>");
}

// Without the stamp option the UIDs must be made unique in another way. Two saves give three UIDs
// each, and the six are compared pairwise, so kinds within one save must differ as well.
TEST(Writer, UIDsWithoutStampDifferBetweenSaves) {
    std::vector<std::string> uids;
    for (int i = 0; i < 2; ++i) {
        ManagedAttributeList list;
        Image image;
        image.fill(list);
        Saver saver("-output-ts;1.2.840.10008.1.2.1;");
        ASSERT_TRUE(saver.save(list)) << saver.errors;
        for (Tag t : {Tag(0x0008, 0x0018), Tag(0x0020, 0x000D), Tag(0x0020, 0x000E)}) {
            uids.push_back(text(list, t));
            // DICOM limits a UID to 64 characters.
            EXPECT_LE(uids.back().size(), 64u);
        }
    }
    for (std::size_t i = 0; i < uids.size(); ++i)
        for (std::size_t j = i + 1; j < uids.size(); ++j) EXPECT_NE(uids[i], uids[j]);
}

// A chain of consequences: no patient attribute, so no SOP Class UID is added; without that the
// meta information cannot be built; so the save fails. The empty option string leaves the meta
// information switched on.
TEST(Writer, WithoutPatientNothingIsAddedAndTheMetaHeaderFails) {
    ManagedAttributeList list;
    list += new ShortStringAttribute(Tag(0x0020, 0x0010), "1");
    Saver saver("");
    EXPECT_FALSE(saver.save(list));
    EXPECT_EQ(text(list, Tag(0x0008, 0x0016)), "<absent>");
    EXPECT_EQ(text(list, Tag(0x0008, 0x0018)), "<absent>");
    EXPECT_FALSE(list.good());
    // The specific cause and the general failure line are both expected in the error stream.
    EXPECT_NE(saver.errors.find(EMSGDC_Instance.message("MissingSOPClassUIDBuildingMetaHeader")), std::string::npos);
    EXPECT_NE(saver.errors.find("Error - Dicom dataset write failed\n"), std::string::npos);
}

// The disclaimer goes in front of existing comments, separated by a newline, but is not added when
// the comments already contain it.
TEST(Writer, DisclaimerInImageComments) {
    // Here the disclaimer stands in the middle, so a test for it at the beginning only would not
    // be enough.
    const std::string held = "before " + disclaimer + " after";
    const struct {
        const char* comments;  // null: none
        std::string expected;
    } cases[] = {{nullptr, disclaimer}, {"old words", disclaimer + "\nold words"}, {held.c_str(), held}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comments ? c.comments : "none");
        ManagedAttributeList list;
        if (c.comments) list += new LongTextAttribute(Tag(0x0020, 0x4000), c.comments);
        std::ostringstream out;
        DicomOutputStream stream(out, nullptr, false);
        ASSERT_TRUE(list.prepare(stream, M::adddisclaimer, M::none, nullptr));
        EXPECT_EQ(text(list, Tag(0x0020, 0x4000)), c.expected);
    }
}

TEST(Writer, ASecondSaveDoesNotRepeatTheDisclaimer) {
    Image image;
    ManagedAttributeList first;
    image.fill(first);
    Saver saver("-nometa;");
    ASSERT_TRUE(saver.save(first)) << saver.errors;
    // The written list again, with pixels from a fresh source.
    first -= Tag(0x7FE0, 0x0010);
    // A list goes through preparation once, so the second save needs a new one. The cast selects
    // the constructor that moves the attributes over; without it the copy constructor would be the
    // better match.
    ManagedAttributeList second(static_cast<AttributeList&>(first));
    Image other;
    // The new attribute takes its pixels from other.source, so that image has to stay alive until
    // the save is done.
    second += new OtherUnspecifiedLargeAttribute(Tag(0x7FE0, 0x0010), &other.source, 2, 3, 1, 1, &other.syntax, 0,
                                                 8, 8, 7, 0xFFFFFFFF);
    Saver again("-nometa;");
    ASSERT_TRUE(again.save(second)) << again.errors;
    EXPECT_EQ(text(second, Tag(0x0020, 0x4000)), disclaimer);
}

// Image Comments is given the VR OB, which has no text to put the disclaimer in front of. The
// preparation still succeeds, and comparing pointers shows that the attribute was not replaced.
TEST(Writer, ImageCommentsThatAreNoTextStayAsTheyAre) {
    ManagedAttributeList list;
    OtherByteSmallNonPixelAttribute* ob = new OtherByteSmallNonPixelAttribute(Tag(0x0020, 0x4000));
    const unsigned char b[2] = {1, 2};
    ob->setValue(b, 2);
    list += ob;
    std::ostringstream out;
    DicomOutputStream stream(out, nullptr, false);
    ASSERT_TRUE(list.prepare(stream, M::adddisclaimer, M::none, nullptr));
    EXPECT_EQ(list[Tag(0x0020, 0x4000)], ob);
}

// Of the incoming group 0002 only the media storage UIDs survive; the syntax, implementation UID
// and version name come from the writer. The lengths of 5 are deliberately wrong: cleaning has to
// drop them.
TEST(Writer, CleaningKeepsTheMediaUIDsAndRenewsTheRest) {
    Image image;
    ManagedAttributeList list;
    image.fill(list);
    list += new UIStringAttribute(Tag(0x0002, 0x0002), "1.2.3.1");
    list += new UIStringAttribute(Tag(0x0002, 0x0003), "1.2.3.9");
    list += new UIStringAttribute(Tag(0x0002, 0x0010), "1.2.840.10008.1.2");
    list += new UIStringAttribute(Tag(0x0002, 0x0012), "9.9");
    list += new ShortStringAttribute(Tag(0x0002, 0x0013), "OTHER");
    list += new UnsignedLongAttribute(Tag(0x0002, 0x0000), Uint32(5));
    list += new UnsignedLongAttribute(Tag(0x0028, 0x0000), Uint32(5));
    // The requested big endian syntax must win over the implicit one that the list brings in its
    // own (0002,0010).
    Saver saver("-output-ts;1.2.840.10008.1.2.2;-stamp;4;");
    ASSERT_TRUE(saver.save(list)) << saver.errors;
    EXPECT_EQ(text(list, Tag(0x0002, 0x0002)), "1.2.3.1");
    EXPECT_EQ(text(list, Tag(0x0002, 0x0003)), "1.2.3.9");
    EXPECT_EQ(text(list, Tag(0x0002, 0x0010)), "1.2.840.10008.1.2.2");
    EXPECT_EQ(text(list, Tag(0x0002, 0x0012)), "0.0.0.0");
    EXPECT_EQ(text(list, Tag(0x0002, 0x0013)), "NOTSPECIFIED");
    EXPECT_EQ(text(list, Tag(0x0002, 0x0016)), "NOTSPECIFIED");
    EXPECT_EQ(list[Tag(0x0028, 0x0000)], nullptr);

    // Without meta information the whole group goes.
    Image other;
    ManagedAttributeList bare;
    other.fill(bare);
    bare += new UIStringAttribute(Tag(0x0002, 0x0003), "1.2.3.9");
    Saver nometa("-nometa;");
    ASSERT_TRUE(nometa.save(bare)) << nometa.errors;
    EXPECT_EQ(bare[Tag(0x0002, 0x0003)], nullptr);
    // The first bytes are the tag (0008,0016) in little endian, at offset 0 instead of after 132
    // bytes of preamble and prefix. The string gets its length explicitly because it contains zero
    // bytes.
    EXPECT_EQ(nometa.bytes.compare(0, 4, std::string("\x08\x00\x16\x00", 4)), 0) << "no preamble";
}

// Removal happens before generation, so the old UIDs are replaced instead of kept. Private groups
// have odd numbers, here 0009 at the top level and 0011 inside an item, and cleaning has to reach
// both.
TEST(Writer, RemovalOptions) {
    Image image;
    ManagedAttributeList list;
    image.fill(list);
    list += new UIStringAttribute(Tag(0x0008, 0x0018), "1.2.3.4");
    list += new UIStringAttribute(Tag(0x0020, 0x000D), "1.2.3.5");
    list += new LongStringAttribute(Tag(0x0009, 0x0010), "OWNER");
    list += new LongStringAttribute(Tag(0x0009, 0x1001), "private");
    SequenceAttribute* sq = new SequenceAttribute(Tag(0x0008, 0x1140));
    AttributeList* item = new AttributeList;
    *item += new LongStringAttribute(Tag(0x0011, 0x0010), "OWNER");
    *item += new UnsignedLongAttribute(Tag(0x0008, 0x0000), Uint32(3));
    *item += new UIStringAttribute(Tag(0x0008, 0x1150), "1.2");
    *sq += item;
    list += sq;
    Saver saver("-removeinstanceuid;-removeprivate;-stamp;6;");
    ASSERT_TRUE(saver.save(list)) << saver.errors;
    EXPECT_EQ(text(list, Tag(0x0008, 0x0018)), "0.0.0.0.1.12.3.7.6");
    EXPECT_EQ(text(list, Tag(0x0020, 0x000D)), "0.0.0.0.2.12.6");
    EXPECT_EQ(list[Tag(0x0009, 0x0010)], nullptr);
    EXPECT_EQ(list[Tag(0x0009, 0x1001)], nullptr);
    EXPECT_EQ((*item)[Tag(0x0011, 0x0010)], nullptr);
    // Group lengths inside items are dropped as well, while the ordinary element checked next
    // stays.
    EXPECT_EQ((*item)[Tag(0x0008, 0x0000)], nullptr);
    EXPECT_EQ(text(*item, Tag(0x0008, 0x1150)), "1.2");
}

// The list from -replace is applied before the preparation and the one from -replace-after behind
// it. Both are used up by the first save, whereas -delete works again in the second.
TEST(Writer, DeleteAndReplaceListsApplyOnce) {
    Saver saver("-delete;StudyDate;-replace;PatientID;NEW;-replace-after;InstitutionName;LATE;-replace;Modality;MR;");
    ASSERT_TRUE(saver.options.good()) << saver.options.errors();
    Image image;
    ManagedAttributeList first;
    image.fill(first);
    // Verbose, so that the list is logged under a heading at each stage; the headings are checked
    // below.
    ASSERT_TRUE(saver.save(first, true)) << saver.errors;
    EXPECT_EQ(text(first, Tag(0x0008, 0x0020)), "<absent>");
    EXPECT_EQ(text(first, Tag(0x0010, 0x0020)), "NEW");
    EXPECT_EQ(text(first, Tag(0x0008, 0x0080)), "LATE");
    // Replaced before preparing, the modality decides the SOP class.
    EXPECT_EQ(text(first, Tag(0x0008, 0x0016)), "1.2.840.10008.5.1.4.1.1.4");
    for (const char* heading : {"******** As read ... ********", "******** After delete ... ********",
                                "******** After replace before... ********",
                                "******** After replace after ... ********", "******** As written ... ********"})
        EXPECT_NE(saver.log.find(heading), std::string::npos) << heading;

    Image other;
    ManagedAttributeList second;
    other.fill(second);
    // The same Saver again: the Patient ID stays P1 as filled in, and no Institution Name appears.
    ASSERT_TRUE(saver.save(second)) << saver.errors;
    EXPECT_EQ(text(second, Tag(0x0010, 0x0020)), "P1");
    EXPECT_EQ(text(second, Tag(0x0008, 0x0080)), "<absent>");
    EXPECT_EQ(text(second, Tag(0x0008, 0x0020)), "<absent>") << "the delete list stays";
}

TEST(Writer, MetaGroupLengthCountsTheWrittenBytes) {
    Image image;
    ManagedAttributeList list;
    image.fill(list);
    // Explicit VR little endian is the one encoding that the walk understands.
    Saver saver("-output-ts;1.2.840.10008.1.2.1;-addlengths;-addlengthtoend;");
    ASSERT_TRUE(saver.save(list)) << saver.errors;
    ASSERT_EQ(saver.bytes.compare(128, 4, "DICM"), 0);
    // 128 bytes of preamble and the four letters DICM come before the first element.
    const std::vector<Element> elements = walkExplicitLittle(saver.bytes, 132);
    ASSERT_FALSE(elements.empty());
    EXPECT_EQ(elements.front().tag, Tag(0x0002, 0x0000));
    EXPECT_EQ(elements[1].tag, Tag(0x0002, 0x0001));
    // The version element is OB, with a header of 12 bytes and a value of 2.
    EXPECT_EQ(elements[1].end - elements[1].start, 14u);
    for (Uint16 g : {0x0002, 0x0008, 0x0010, 0x0020, 0x0028, 0x7FE0}) {
        Uint32 declared, counted;
        groupLength(elements, g, declared, counted);
        EXPECT_EQ(declared, counted) << std::hex << g;
        // Rules out the case of an absent group, for which both numbers are 0.
        EXPECT_NE(declared, 0u) << std::hex << g;
    }
    const Element* toend = nullptr;
    for (const Element& e : elements)
        if (e.tag == Tag(0x0008, 0x0001)) toend = &e;
    ASSERT_NE(toend, nullptr);
    // Length to End counts the bytes behind its own element up to the end of the file. As a UL
    // element it has its number in vl.
    EXPECT_EQ(toend->vl, saver.bytes.size() - toend->end);
    // Shows that the walk reached the last byte; had it stopped early, the sums above would have
    // covered only part of the file.
    EXPECT_EQ(elements.back().end, saver.bytes.size());
}

// One sequence makes its whole group uncountable, although the plain element (0040,0254) could be
// counted. Other groups keep their lengths.
TEST(Writer, UncountableGroupsGetNoLength) {
    Image image;
    ManagedAttributeList list;
    image.fill(list);
    SequenceAttribute* sq = new SequenceAttribute(Tag(0x0040, 0x0260));
    AttributeList* item = new AttributeList;
    *item += new ShortStringAttribute(Tag(0x0008, 0x0100), "X");
    *sq += item;
    list += sq;
    list += new LongStringAttribute(Tag(0x0040, 0x0254), "step");
    Saver saver("-addlengths;-addlengthtoend;");
    ASSERT_TRUE(saver.save(list)) << saver.errors;
    EXPECT_EQ(list[Tag(0x0040, 0x0000)], nullptr);
    EXPECT_NE(list[Tag(0x0010, 0x0000)], nullptr);
    EXPECT_NE(list[Tag(0x7FE0, 0x0000)], nullptr);
    // Length to End would have to count the sequence too, so it is present but holds 0xFFFFFFFF
    // for an unknown length.
    EXPECT_EQ(number(list, Tag(0x0008, 0x0001)), 0xFFFFFFFFu);
    // Without addlengths only group 0002 has one.
    Image other;
    ManagedAttributeList plain;
    other.fill(plain);
    Saver p("");
    ASSERT_TRUE(p.save(plain)) << p.errors;
    EXPECT_NE(plain[Tag(0x0002, 0x0000)], nullptr);
    EXPECT_EQ(plain[Tag(0x0010, 0x0000)], nullptr);
    EXPECT_EQ(plain[Tag(0x0008, 0x0001)], nullptr);
}

// The wrong numbers come in through -replace-after, thus after cleaning and preparation, so only
// the last step before writing can still correct or remove them.
TEST(Writer, CallersLengthElementsAreRecomputed) {
    Image image;
    ManagedAttributeList list;
    image.fill(list);
    Saver saver("-output-ts;1.2.840.10008.1.2.1;-addlengths;-replace-after;PatientGroupLength;77;"
                "-replace-after;LengthToEnd;5;");
    ASSERT_TRUE(saver.options.good()) << saver.options.errors();
    ASSERT_TRUE(saver.save(list)) << saver.errors;
    Uint32 declared, counted;
    groupLength(walkExplicitLittle(saver.bytes, 132), 0x0010, declared, counted);
    EXPECT_EQ(declared, counted);
    // A header of 8 with a name of 8 and a header of 8 with an ID of 2 make 26, in place of the 77
    // asked for.
    EXPECT_EQ(declared, 8u + 8 + 8 + 2);  // Patient's Name and Patient ID, each padded even
    EXPECT_EQ(list[Tag(0x0008, 0x0001)], nullptr) << "without addlengthtoend no Length to End";
}

// Cleaning has already emptied group 0002 when -replace-after puts an element back into it.
// Without meta information the group follows the syntax of the data set, here big endian, instead
// of explicit little endian.
TEST(Writer, GroupMetaElementsWithoutMetaInformationGoIntoTheDataSet) {
    Image image;
    ManagedAttributeList list;
    image.fill(list);
    Saver saver("-nometa;-output-ts;1.2.840.10008.1.2.2;-replace-after;ImplementationVersionName;LATE;");
    ASSERT_TRUE(saver.options.good()) << saver.options.errors();
    ASSERT_TRUE(saver.save(list)) << saver.errors;
    // Big endian from the first byte on: the group's length, then (0002,0013).
    EXPECT_EQ(saver.bytes.substr(0, 24), std::string("\x00\x02\x00\x00UL\x00\x04\x00\x00\x00\x0C"
                                                     "\x00\x02\x00\x13SH\x00\x04LATE",
                                                     24));
}

// One missing bit count can be made up for with a warning; with none of them, or with 0 bits
// allocated, the save fails. The case of 12 bits stored in 8 names no message, so only the failure
// itself is checked.
TEST(Writer, PixelDataEncodingFromTheBitCounts) {
    const struct {
        int allocated, stored, high;  // -1: absent
        bool ok;
        const char* message;
    } cases[] = {
        {8, 8, 7, true, nullptr},
        {-1, 8, -1, true, "Warning - Missing attribute - BitsAllocated\n"},
        {8, -1, -1, true, "Warning - Missing attribute - HighBit\n"},
        {-1, -1, -1, false, "Error - Insufficient information to establish image pixel data encoding\n"},
        {0, 8, 7, false, "Error - Insufficient information to establish image pixel data encoding\n"},
        {8, 12, 11, false, nullptr},  // more bits stored than allocated: the write refuses it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.allocated << "," << c.stored << "," << c.high);
        Image image;
        ManagedAttributeList list;
        // The bit attributes are added by hand below, so that each case decides which of them are
        // present.
        image.fill(list, false);
        if (c.allocated >= 0) list += new UnsignedShortAttribute(Tag(0x0028, 0x0100), Uint16(c.allocated));
        if (c.stored >= 0) list += new UnsignedShortAttribute(Tag(0x0028, 0x0101), Uint16(c.stored));
        if (c.high >= 0) list += new UnsignedShortAttribute(Tag(0x0028, 0x0102), Uint16(c.high));
        Saver saver("-output-ts;1.2.840.10008.1.2.1;");
        EXPECT_EQ(saver.save(list), c.ok);
        if (c.message) {
            // A successful save sends its warnings to the log and a failed one its texts to the
            // error stream, so the place to search depends on the outcome.
            EXPECT_NE((c.ok ? saver.log : saver.errors).find(c.message), std::string::npos);
        }
        // The expected bytes are the VR, two reserved bytes, the 32-bit length 6 and the six
        // pixels, 14 in all.
        if (c.ok)
            EXPECT_NE(saver.bytes.find(std::string("OB\0\0\x06\0\0\0\x01\x02\x03\x04\x05\x06", 14)),
                            std::string::npos);
        else
            EXPECT_NE(saver.errors.find("Error - Dicom dataset write failed\n"), std::string::npos);
    }
}

TEST(Writer, PixelDataOfAnotherClassIsWrittenAsItIs) {
    ManagedAttributeList list;
    // Both UIDs are given because the list has no patient attribute: none would be generated, and
    // the meta information needs them.
    list += new UIStringAttribute(Tag(0x0008, 0x0016), "1.2.3");
    list += new UIStringAttribute(Tag(0x0008, 0x0018), "1.2.3.4");
    OtherByteSmallNonPixelAttribute* ob = new OtherByteSmallNonPixelAttribute(Tag(0x7FE0, 0x0010));
    const unsigned char b[2] = {9, 8};
    ob->setValue(b, 2);
    list += ob;
    Saver saver("-output-ts;1.2.840.10008.1.2.1;");
    ASSERT_TRUE(saver.save(list)) << saver.errors;
    // Four bytes of tag, two of VR, two reserved, four of length and two of value make the last 14
    // bytes of the file.
    EXPECT_EQ(saver.bytes.substr(saver.bytes.size() - 14), std::string("\xE0\x7F\x10\0OB\0\0\x02\0\0\0\x09\x08", 14));
}

// Three ways to fail: the syntax is unknown, the device is full, or the file could not be opened.
TEST(Writer, FailedWritesAreReported) {
    Image image;
    {
        SCOPED_TRACE("a transfer syntax the table lacks");
        ManagedAttributeList list;
        image.fill(list);
        Saver saver("-output-ts;1.2.3.4.5;");
        EXPECT_FALSE(saver.save(list));
        EXPECT_NE(saver.errors.find("Error - Dicom dataset write failed\n"), std::string::npos);
        // The syntax is rejected before generated UIDs are added to the list.
        EXPECT_EQ(list[Tag(0x0008, 0x0018)], nullptr) << "nothing is added";
    }
    const std::string missing = qxtest::tempDir("writer") + "/no/such/folder/out.dcm";
    // /dev/full opens normally but refuses the data, which may only show when buffers are flushed;
    // the other path fails on opening. Both must be reported through the state of the stream.
    for (const char* path : {"/dev/full", missing.c_str()}) {
        SCOPED_TRACE(path);
        // Systems without this device leave the case out.
        if (std::strcmp(path, "/dev/full") == 0 && !std::ifstream(path)) continue;
        ManagedAttributeList list;
        image.fill(list);
        GetNamedOptions names("");
        DicomOutputOptions options(names);
        std::ofstream file(path, std::ios::binary);
        DicomOutputStream stream(file, options.transfersyntaxuid, options.usemetaheader);
        std::ostringstream logtext;
        TextOutputStream log(logtext);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(usualManagedAttributeListWrite(list, stream, options, log, false));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Dicom dataset write failed"), std::string::npos);
    }
}

TEST(Writer, TextFormAndValidation) {
    ManagedAttributeList list;
    list += new CodeStringAttribute(Tag(0x0008, 0x0060), "CT");
    list += new DateStringAttribute(Tag(0x0008, 0x0020), "2024-01-02");
    std::ostringstream text;
    TextOutputStream log(text);
    log << list;
    // Moves what the log still buffers into the string stream before it is read.
    log.flush();
    const std::string dump = text.str();
    EXPECT_NE(dump.find("<CT>"), std::string::npos);
    // Two attributes, one line each.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 2);
    std::ostringstream findings;
    TextOutputStream flog(findings);
    // A DA value is written as YYYYMMDD, so the hyphens in the date make the validation fail.
    EXPECT_FALSE(list.validateVR(flog, &list.getDictionary()));
}

TEST(Writer, FlagsSetAndReset) {
    ManagedAttributeList list;
    EXPECT_EQ(list.set(M::metaheader | M::addlengths), M::metaheader | M::addlengths);
    EXPECT_EQ(list.reset(M::metaheader), M::addlengths);
    // The arguments are the flags to set and then those to reset, and they change the list for
    // good: addlengths goes and adddicom remains.
    EXPECT_TRUE(list.clean(M::adddicom, M::addlengths));
    EXPECT_EQ(list.getFlags(), M::adddicom);
}

}  // namespace

namespace {

// Pixel Representation may be 0 or 1, so 2 is refused even though no element needs re-typing. If
// it is absent, that matters only when an element is still of VR XS.
TEST(Writer, ReTypingFailuresFailThePreparation) {
    const struct {
        int pixelrepresentation;  // -1: absent
        bool xs;                  // the element is still of VR XS
        bool ok;
        const char* key;
    } cases[] = {{2, false, false, "BadValuePixelRepresentation"},
                 {-1, true, false, "MissingPixelRepresentation"},
                 {1, true, true, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixelrepresentation);
        ManagedAttributeList list;
        if (c.pixelrepresentation >= 0)
            list += new UnsignedShortAttribute(Tag(0x0028, 0x0103), Uint16(c.pixelrepresentation));
        if (c.xs) list += new UnspecifiedShortAttribute(Tag(0x0028, 0x0106), Uint16(0xFFFE));
        std::ostringstream out;
        DicomOutputStream stream(out, nullptr, false);
        EXPECT_EQ(list.prepare(stream, M::none, M::none, nullptr), c.ok);
        if (c.key) {
            EXPECT_FALSE(list.good());
            EXPECT_NE(std::string(list.errors()).find(EMSGDC_Instance.message(c.key)), std::string::npos);
        } else {
            Int16 v = 0;
            ASSERT_NE(list[Tag(0x0028, 0x0106)], nullptr);
            EXPECT_STREQ(list[Tag(0x0028, 0x0106)]->getVR(), "SS");
            EXPECT_TRUE(list[Tag(0x0028, 0x0106)]->getValue(0, v));
            // Value 1 means signed, so XS becomes SS and the bits 0xFFFE are read as 65534 - 65536
            // = -2.
            EXPECT_EQ(v, -2);
        }
    }
}

TEST(Writer, PaletteDataInWordsSurvivesReTyping) {
    ManagedAttributeList list;
    // Value 0 means unsigned and starts the re-typing that the palette data must come through
    // unchanged.
    list += new UnsignedShortAttribute(Tag(0x0028, 0x0103), Uint16(0));
    OtherWordSmallNonPixelAttribute* ow = new OtherWordSmallNonPixelAttribute(Tag(0x0028, 0x1201));
    const Uint16 words[2] = {1, 2};
    ow->setValue(words, 2);
    list += ow;
    std::ostringstream out;
    DicomOutputStream stream(out, nullptr, false);
    // The pixel representation re-types the ambiguous elements only: palette
    // data stay words, with their values.
    ASSERT_TRUE(list.prepare(stream, M::none, M::none, nullptr)) << list.errors();
    EXPECT_TRUE(list.good()) << list.errors();
    Attribute* data = list[Tag(0x0028, 0x1201)];
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data->getVR(), "OW");
    const Uint16* values = nullptr;
    Uint32 count = 0;
    // This form of getValue gives a pointer to const data and a count; unlike the text form used
    // above, nothing is deleted here.
    ASSERT_TRUE(data->getValue(values, count));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
}

// A file read back and written in another syntax: the media UIDs stay, the
// pixels are re-encoded.
TEST(Writer, ReadAndWrittenAgain) {
    Image image;
    ManagedAttributeList first;
    image.fill(first);
    Saver explicitsave("-output-ts;1.2.840.10008.1.2.1;-stamp;3;");
    ASSERT_TRUE(explicitsave.save(first)) << explicitsave.errors;

    std::istringstream in(explicitsave.bytes);
    DicomInputStream instream(in);
    ManagedAttributeList again;
    ASSERT_TRUE(again.read(&instream, nullptr, false, 0xFFFFFFFF));
    ASSERT_TRUE(again.good()) << again.errors();
    again -= Tag(0x0008, 0x0018);  // a new instance UID; the meta information keeps the old one
    Saver implicitsave("-output-ts;1.2.840.10008.1.2;-stamp;4;");
    ASSERT_TRUE(implicitsave.save(again)) << implicitsave.errors;
    // The old instance UID with stamp 3 stays in the meta information while the data set gets a
    // new one with stamp 4, so after this save the two differ.
    EXPECT_EQ(text(again, Tag(0x0002, 0x0003)), "0.0.0.0.1.12.3.7.3");
    EXPECT_EQ(text(again, Tag(0x0008, 0x0018)), "0.0.0.0.1.12.3.7.4");
    EXPECT_EQ(text(again, Tag(0x0002, 0x0010)), "1.2.840.10008.1.2");
    // Implicit VR has no VR field: four bytes of tag, a 32-bit length of 6 and the six pixels make
    // 14 bytes, where the explicit file needed 18.
    const std::string tail = implicitsave.bytes.substr(implicitsave.bytes.size() - 14);
    EXPECT_EQ(tail, std::string("\xE0\x7F\x10\0\x06\0\0\0\x01\x02\x03\x04\x05\x06", 14));
}

}  // namespace
