// The dataset reader over hand-made bytes: the findings of the read loop,
// hostile and truncated data, sequences, pixel data and the re-typing pass.
#include "dicom/dataset/reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dicom/attributes/messages.h"
#include "dicom/attributes/otherattr.h"
#include "dicom/attributes/pixelattr.h"
#include "dicom/attributes/sequence.h"
#include "dicom/dataset/test_dataset.h"

namespace {

using namespace datasettest;

// What one read produced, kept as three separate facts: the return value, the list's own verdict
// and the collected text. They can differ: a repeated tag gives result true but good false, and a
// mere warning leaves both true with text in errors.
struct Outcome {
    bool result;
    bool good;
    std::string errors;
};

// Performs a complete read in its constructor, so a test only builds one and looks at outcome and
// list. The member order matters: members are built in declaration order, so buf exists before in
// takes its address, and they are destroyed in reverse, so the list goes before the stream that
// large values may still refer to.
class Reading {
public:
    std::stringbuf buf;
    DicomInputStream in;
    ElementDictionary dict;
    ReadableAttributeList list;
    Outcome outcome;

    // The outcome is copied straight after the read, before a test looks up anything in the list.
    explicit Reading(const std::string& data) : buf(data), in(&buf) {
        // No log and no verbose output. The length 0xFFFFFFFF means undefined, so the end of the
        // data or a delimiter ends the list rather than a byte count.
        outcome.result = list.read(in, dict, nullptr, false, 0xFFFFFFFF);
        outcome.good = list.good();
        outcome.errors = list.errors();
    }
};

// First value of an attribute as a string. The caller owns the array behind v, hence the delete[].
// A null value becomes "", so this helper cannot tell a missing value from an empty one; a test
// that cares must call getValue itself. Trailing padding is not part of the result: "BENCH " comes
// back as "BENCH".
std::string text(Attribute* a) {
    char* v = AttributeValue(a, 0);
    std::string s = v ? v : "";
    delete[] v;
    return s;
}

// Builds from the inside out: each pass wraps the bytes so far in one item of one sequence of
// defined length. nested(0) is the bare name element, nested(2) is a sequence in a sequence around
// it.
std::string nested(int levels) {
    std::string body = ex(0x00100010, "PN", "X^Y ");
    for (int i = 0; i < levels; ++i) body = ex(0x00089215, "SQ", item(body));
    return body;
}

// One row of the findings table. The name becomes part of the test name, so it must be unique and
// hold only letters, digits and underscores. The uid goes into the meta information as the
// transfer syntax.
struct Case {
    const char* name;
    const char* uid;
    std::string dataset;
    bool result;
    bool good;
    const char* key;  // a catalogue key whose text the errors must hold, or null
};

// Holds no state of its own; every row does a fresh read.
class ReaderFindings : public ::testing::TestWithParam<Case> {};

// Runs one row: the dataset is wrapped into a file with meta information and read once. The
// message is looked up through its catalogue key, so a changed wording in the catalogue does not
// break the rows, and a null key leaves the text unchecked.
TEST_P(ReaderFindings, FailsOrWarnsCleanly) {
    const Case& c = GetParam();
    Reading r(dicomFile(c.uid, c.dataset));
    EXPECT_EQ(r.outcome.result, c.result) << r.outcome.errors;
    EXPECT_EQ(r.outcome.good, c.good) << r.outcome.errors;
    if (c.key) {
        EXPECT_NE(r.outcome.errors.find(findDescription(c.key)), std::string::npos) << r.outcome.errors;
    }
}

// A well-formed element of 16 bytes, 8 of header and 8 of value. The rows put it before, after or
// inside the damaged bytes.
const std::string patient = ex(0x00100010, "PN", "Doe^John");

// The rows fall into three groups. True and true with a key is a warning: the reader goes on, as
// after an unsupported VR whose 4 bytes are skipped. True and false is an error that does not stop
// the read, as for duplicated tags. False and false stops the read, as when a name declares 10
// bytes and only 4 follow. Lengths near 2^31 and 2^32, such as 0x7FFFFFF0 and 0xFFFFFFF0, probe
// the arithmetic of the bounds. An item length beyond the end is accepted, while a truncated value
// is not.
INSTANTIATE_TEST_SUITE_P(
    Dataset, ReaderFindings,
    ::testing::Values(
        Case{"clean", ExplicitLE, patient + ex(0x00100020, "LO", "ID01"), true, true, nullptr},
        Case{"ends_two_bytes_into_a_tag", ExplicitLE, patient + "\x10\x00", true, true, "TagReadFailed"},
        Case{"value_truncated", ExplicitLE, ex(0x00100010, "PN", "Doe^", 10), false, false, "VLReadFailed"},
        Case{"length_field_truncated", ExplicitLE, tag(0x00100010) + "PN\x08", false, false, "VLReadFailed"},
        Case{"vr_truncated", ExplicitLE, tag(0x00100010) + "P", false, false, "VRReadFailed"},
        Case{"huge_ob_length", ExplicitLE, ex(0x00091010, "OB", "ab", 0xFFFFFFF0), false, false, "VLReadFailed"},
        Case{"huge_un_length", ExplicitLE, ex(0x00091010, "UN", "ab", 0x7FFFFFF0), false, false, "VLReadFailed"},
        Case{"odd_ow_length", ExplicitLE, ex(0x00091010, "OW", "abc"), false, false, "VLReadFailed"},
        Case{"unsupported_vr_beyond_the_end", ExplicitLE, tag(0x00091010) + "ZZ" + le16(40) + "ab", false, false,
             "SeekFailed"},
        Case{"unsupported_vr_skipped", ExplicitLE, ex(0x00091010, "ZZ", "abcd") + patient.substr(0, 0) +
                                                       ex(0x00100020, "LO", "ID01"),
             true, true, "VRUnsupported"},
        Case{"tags_out_of_order", ExplicitLE, ex(0x00100020, "LO", "ID01") + patient, false, false, "TagsOutOfOrder"},
        Case{"tags_duplicated", ExplicitLE, patient + patient, true, false, "TagsDuplicated"},
        Case{"empty_private_creator", ExplicitLE, ex(0x00090010, "LO", ""), true, true, "BadPrivateOwner"},
        Case{"no_transfer_syntax", "", patient, false, false, "NoTransferSyntaxInMetaHeader"},
        Case{"transfer_syntax_not_a_uid", "1.2.x", patient, false, false, "SeekFailed"},
        Case{"transfer_syntax_outside_the_table", "1.2.3.4", patient, true, true, nullptr},
        Case{"deflated_transfer_syntax", "1.2.840.10008.1.2.1.99", patient, false, false, "Unsupported"},
        Case{"item_outside_sequence", ExplicitLE, item(patient) + patient, false, false, nullptr},
        Case{"sequence_delimiter_outside_sequence", ImplicitLE, seqEnd() + im(0x00100010, "X^Y "), false, false,
             "TagsOutOfOrder"},
        Case{"item_length_beyond_the_end", ExplicitLE, ex(0x00089215, "SQ", item(patient, 0x7FFFFFF0)), true, true,
             nullptr},
        Case{"bad_tag_in_sequence_beyond_the_end", ExplicitLE,
             ex(0x00089215, "SQ", tag(0x00100010) + le32(0x80000000), 0xFFFFFFFF), false, false, "SeekFailed"},
        Case{"bad_tag_in_sequence_skipped", ExplicitLE,
             ex(0x00089215, "SQ", tag(0x00100010) + le32(2) + "ab" + seqEnd(), 0xFFFFFFFF), true, true,
             "BadTagInSequence"},
        Case{"sequence_without_end", ExplicitLE, ex(0x00089215, "SQ", item(patient), 0xFFFFFFFF), false, false,
             "TagReadFailed"},
        Case{"premature_end_of_sequence", ExplicitLE, ex(0x00089215, "SQ", seqEnd() + patient), true, true,
             "PrematureEndOfSequence"},
        Case{"nesting_bounded", ExplicitLE, nested(500), false, false, "SequenceReadFailed"},
        Case{"pixel_data_undefined_length_native", ExplicitLE, ex(0x7FE00010, "OB", "", 0xFFFFFFFF), false, false,
             "UndefinedVLForOX"},
        Case{"pixel_data_defined_length_encapsulated", JpegBaseline, ex(0x7FE00010, "OB", "abcd"), false, false,
             "IllegalVLForOX"},
        Case{"pixel_data_beyond_the_end", ExplicitLE, ex(0x7FE00010, "OW", "abcd", 400), false, false, "SeekFailed"},
        Case{"pixel_data_bad_vr", ExplicitLE, ex(0x7FE00010, "LO", "abcd"), false, false, "IllegalVRForPixelData"},
        Case{"fragments_truncated", JpegBaseline, ex(0x7FE00010, "OB", item("", 0) + item("ab", 60), 0xFFFFFFFF),
             false, false, "SeekFailed"},
        Case{"fragments_without_delimiter", JpegBaseline, ex(0x7FE00010, "OB", item("", 0) + item("ab"), 0xFFFFFFFF),
             false, false, "TagReadFailed"},
        Case{"bad_pixel_representation", ImplicitLE, im(0x00280103, le16(2)), false, false,
             "BadValuePixelRepresentation"},
        Case{"missing_pixel_representation", ImplicitLE, im(0x00280106, le16(0xFFFF)), false, false,
             "MissingPixelRepresentation"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Complements the tags_duplicated row: that one checks the finding, this one that neither element
// is dropped or replaces the other.
TEST(DatasetReader, DuplicatedTagsBothStay) {
    Reading r(dicomFile(ExplicitLE, ex(0x00100010, "PN", "A ") + ex(0x00100010, "PN", "B ")));
    ASSERT_TRUE(r.outcome.result);
    int count = 0;
    // The iterator's operator! is true while it still stands on an element, so !it is the
    // condition to go on, not the end test. Lookup by tag yields a single attribute, so counting
    // needs the iteration.
    for (AttributeListIterator it(r.list); !it; ++it)
        if (it()->getTag() == Tag(0x0010, 0x0010)) ++count;
    EXPECT_EQ(count, 2);
}

// Two kinds of offset are checked. A list counts the bytes it consumed itself, while an attribute
// records its position from the start of the stream.
TEST(DatasetReader, WholeStreamIsCountedAndOffsetsRecorded) {
    // Both the sequence and its item have undefined length, so their 8-byte delimiters must be
    // consumed and counted as well.
    const std::string seq = ex(0x00089215, "SQ", item(patient + itemEnd(), 0xFFFFFFFF) + seqEnd(), 0xFFFFFFFF);
    const std::string data = dicomFile(ExplicitLE, seq + ex(0x00100020, "LO", "ID01"));
    Reading r(data);
    ASSERT_TRUE(r.outcome.result) << r.outcome.errors;
    EXPECT_TRUE(r.outcome.good) << r.outcome.errors;
    // The 132 bytes are the 128-byte preamble and the "DICM" prefix, which the list does not
    // count; the meta information after them is counted.
    EXPECT_EQ(r.list.getByteOffset(), data.size() - 132);

    Attribute* sq = r.list[Tag(0x0008, 0x9215)];
    ASSERT_NE(sq, nullptr);
    // The last element takes 12 bytes, 8 of header and 4 for "ID01", so the sequence starts that
    // far plus its own size before the end.
    EXPECT_EQ(sq->getByteOffset(), data.size() - seq.size() - 12);
    // getLists hands out a new array that the caller deletes. The lists it points to stay with the
    // sequence and must not be deleted.
    AttributeList** items = nullptr;
    ASSERT_EQ(sq->getLists(&items), 1);
    Attribute* name = (*items[0])[Tag(0x0010, 0x0010)];
    EXPECT_EQ(text(name), "Doe^John");
    // The item's first element follows the sequence header and the item header.
    EXPECT_EQ(name->getByteOffset(), sq->getByteOffset() + 12 + 8);
    // The item's list counts from its own first element: 16 bytes of name plus the 8 of the item
    // delimiter, 24 in all. The item header is not included.
    EXPECT_EQ(static_cast<ReadableAttributeList*>(items[0])->getByteOffset(), patient.size() + 8);
    delete[] items;
}

// A delimiter at the top level ends the list early but successfully, and what follows it is not
// read into the list.
TEST(DatasetReader, ItemDelimiterEndsTheList) {
    Reading r(dicomFile(ExplicitLE, patient + itemEnd() + ex(0x00100020, "LO", "ID01")));
    EXPECT_TRUE(r.outcome.result);
    EXPECT_EQ(r.list[Tag(0x0010, 0x0020)], nullptr);
}

TEST(DatasetReader, GroupLengthMismatchIsAWarning) {
    // This group holds 10 bytes, 8 of header and 2 for "MR", while the group length element
    // announces 20.
    const std::string group8 = ex(0x00080060, "CS", "MR");
    Reading r(dicomFile(ExplicitLE, ex(0x00080000, "UL", le32(Uint32(group8.size()) + 10)) + group8 + patient));
    EXPECT_TRUE(r.outcome.result);
    EXPECT_TRUE(r.outcome.good);
    std::ostringstream expected;
    // std::hex stays in force for the rest of the stream, so both sizes print in hexadecimal:
    // expected 0x14, got 0xa.
    expected << " - " << findDescription("Group") << " 0x8 " << findDescription("Expected") << " 0x"
             << std::hex << group8.size() + 10 << " " << findDescription("Got") << " 0x" << group8.size();
    EXPECT_NE(r.outcome.errors.find(expected.str()), std::string::npos) << r.outcome.errors;
    EXPECT_NE(r.list[Tag(0x0010, 0x0010)], nullptr);
}

// UN carries no type information, so the dictionary's VR takes its place and the value becomes
// readable as a number. 512 is stored as the bytes 00 02; read in the wrong byte order it would
// give 2.
TEST(DatasetReader, ExplicitUNTakesTheDictionaryVR) {
    Reading r(dicomFile(ExplicitLE, ex(0x00280010, "UN", le16(512))));
    ASSERT_TRUE(r.outcome.result) << r.outcome.errors;
    Attribute* rows = r.list[Tag(0x0028, 0x0010)];
    ASSERT_NE(rows, nullptr);
    EXPECT_STREQ(rows->getVR(), "US");
    EXPECT_EQ(Uint16(AttributeValue(rows, 0)), 512);
    EXPECT_NE(r.outcome.errors.find(findDescription("OverridingUNWithDictionaryVR")), std::string::npos);
}

// The counterpart of the UN case: an explicit VR other than UN wins over the dictionary, which has
// US here, and the difference is only reported.
TEST(DatasetReader, MismatchedVRIsKeptWithAWarning) {
    Reading r(dicomFile(ExplicitLE, ex(0x00280010, "UL", le32(7))));
    ASSERT_TRUE(r.outcome.result);
    EXPECT_STREQ(r.list[Tag(0x0028, 0x0010)]->getVR(), "UL");
    EXPECT_NE(r.outcome.errors.find(findDescription("MismatchDictionaryVR")), std::string::npos);
}

TEST(DatasetReader, LargeValuesStayInTheStream) {
    // The limit is inclusive: 0x8000 bytes are still held in memory, and 0x8002, the next even
    // length, gives the large attribute class. The name element behind the value shows that the
    // reader passes over the value correctly in both cases.
    struct {
        Uint32 size;
        bool large;
    } cases[] = {{0x8000, false}, {0x8002, true}};
    for (const auto& c : cases) {
        Reading r(dicomFile(ExplicitLE, ex(0x00091010, "OB", std::string(c.size, 'x')) + patient));
        ASSERT_TRUE(r.outcome.result) << c.size;
        Attribute* a = r.list[Tag(0x0009, 0x1010)];
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(dynamic_cast<OtherByteLargeNonPixelAttribute*>(a) != nullptr, c.large) << c.size;
        EXPECT_EQ(a->getVL(), c.size);
        EXPECT_NE(r.list[Tag(0x0010, 0x0010)], nullptr);
    }
}

// Many small text and unknown values, the list's store holds most as their
// bytes: looked up, in any order, and iterated they are the attributes with
// the values and offsets read.
TEST(DatasetReader, ManySmallValuesReadBackByLookupAndIteration) {
    for (const bool implicit : {false, true}) {
        SCOPED_TRACE(implicit ? "implicit VR" : "explicit VR");
        const int n = 1500;
        std::string body = implicit ? im(0x00290010, "BENCH ") : ex(0x00290010, "LO", "BENCH ");
        std::vector<Uint32> at;
        // The size of a file with an empty dataset, that is, where the first dataset element
        // begins. Attribute offsets are measured from the start of the stream, so the 132 bytes of
        // preamble and prefix are included.
        const Uint32 start = Uint32(dicomFile(implicit ? ImplicitLE : ExplicitLE, "").size());
        for (int i = 0; i < n; ++i) {
            at.push_back(start + Uint32(body.size()));
            // Every seventh value has three components. For i = 0 it is V1000000, then X with a
            // leading space, then two spaces, which must read back as "V1000000", "X" and "".
            const std::string v = "V" + std::to_string(1000000 + i) + (i % 7 ? "" : "\\ X\\  ");
            const std::string even = v.size() % 2 ? v + " " : v;
            body += implicit ? im(0x00291000u + Uint32(i), even) : ex(0x00291000u + Uint32(i), "LO", even);
        }
        Reading r(dicomFile(implicit ? ImplicitLE : ExplicitLE, body));
        ASSERT_TRUE(r.outcome.result) << r.outcome.errors;
        // ASSERT in here leaves only the lambda, not the test, so one bad element does not stop
        // the checks of the others.
        auto expectElement = [&](Attribute* a, int i) {
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->getTag(), Tag(0x00291000u + Uint32(i)));
            EXPECT_EQ(a->getByteOffset(), at[size_t(i)]);
            const std::string v = "V" + std::to_string(1000000 + i);
            if (implicit) {
                EXPECT_STREQ(a->getVR(), "UN");
                // In implicit VR these private elements are unknown, so the raw bytes are
                // compared. The pointer is only borrowed, unlike the strings from getValue(k,
                // value) below, which the caller deletes.
                const unsigned char* bytes = nullptr;
                Uint32 length = 0;
                ASSERT_TRUE(a->getValue(bytes, length));
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), v.size()), v);
            } else {
                EXPECT_STREQ(a->getVR(), "LO");
                ASSERT_EQ(a->getVM(), i % 7 ? 1 : 3);
                for (unsigned k = 0; k < a->getVM(); ++k) {
                    char* value = nullptr;
                    ASSERT_TRUE(a->getValue(k, value));
                    // A null value would show as "-", so the third component has to be an empty
                    // string and not a missing one.
                    EXPECT_EQ(std::string(value ? value : "-"), k == 0 ? v : k == 1 ? "X" : "");
                    delete[] value;
                }
            }
        };
        // Last, first, middle, then near the start: lookups that jump back and forth must not
        // depend on the position of the previous one.
        for (int i : {n - 1, 0, 700, 3}) expectElement(r.list[Tag(0x00291000u + Uint32(i))], i);
        int i = 0;
        // Elements up to the private creator, the meta information included, are passed over. The
        // rest must come in ascending tag order, since i advances with each one; the count after
        // the loop catches elements lost at the end.
        for (AttributeListIterator it(r.list); !it; ++it)
            if (it()->getTag() > Tag(0x0029, 0x0010)) expectElement(it(), i++);
        EXPECT_EQ(i, n);
        EXPECT_EQ(text(r.list[Tag(0x0029, 0x0010)]), "BENCH");
    }
}

TEST(DatasetReader, PrivateCreatorsReadAsText) {
    // Implicit VR: the creator element is LO by rule, its block's element unknown.
    Reading r(dicomFile(ImplicitLE, im(0x00290010, "ACME 1.0") + im(0x00291010, "v1")));
    // Creator (0029,0010) reserves the elements 0x1000 to 0x10FF of its group, so (0029,1010)
    // belongs to it.
    ASSERT_TRUE(r.outcome.good) << r.outcome.errors;
    Attribute* creator = r.list[Tag(0x0029, 0x0010)];
    ASSERT_NE(creator, nullptr);
    EXPECT_STREQ(creator->getVR(), "LO");
    EXPECT_EQ(text(creator), "ACME 1.0");
    EXPECT_STREQ(r.list[Tag(0x0029, 0x1010)]->getVR(), "UN");
}

TEST(DatasetReader, HighBitIsBoundedByBitsAllocated) {
    // Bits are numbered from 0, so with 16 allocated the highest valid high bit is 15: 16 is
    // lowered to 15 with a warning. The bound is not the 12 bits stored, as 15 is kept without a
    // warning.
    struct {
        Uint16 highbit;
        Uint16 expected;
        bool warned;
    } cases[] = {{15, 15, false}, {11, 11, false}, {16, 15, true}};
    for (const auto& c : cases) {
        const std::string image = ex(0x00280100, "US", le16(16)) + ex(0x00280101, "US", le16(12)) +
                                  ex(0x00280102, "US", le16(c.highbit)) + ex(0x7FE00010, "OW", "abcd");
        Reading r(dicomFile(ExplicitLE, image));
        ASSERT_TRUE(r.outcome.result) << r.outcome.errors;
        EXPECT_EQ(Uint16(AttributeValue(r.list[Tag(0x0028, 0x0102)], 0)), c.expected);
        EXPECT_EQ(r.outcome.errors.find(findDescription("BadAttributeValue")) != std::string::npos, c.warned);
    }
}

// The attributes of group 0x0028 come before the pixel data in tag order, so their values are
// known by the time the pixel attribute is made.
TEST(DatasetReader, PixelDataTakesTheImageDescription) {
    struct {
        std::string image;
        Uint16 rows, columns, frames, samples;
    } cases[] = {
        {"", 0, 0, 1, 1},
        {ex(0x00280002, "US", le16(3)) + ex(0x00280008, "IS", "4 ") + ex(0x00280010, "US", le16(2)) +
             ex(0x00280011, "US", le16(5)),
         2, 5, 4, 3},
    };
    for (const auto& c : cases) {
        Reading r(dicomFile(ExplicitLE, c.image + ex(0x7FE00010, "OW", "abcd")));
        ASSERT_TRUE(r.outcome.result) << r.outcome.errors;
        Attribute* a = r.list[Tag(0x7FE0, 0x0010)];
        ASSERT_NE(a, nullptr);
        OtherUnspecifiedLargeAttributeBase* pixels = a->castToOtherData();
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(pixels->getRows(), c.rows);
        EXPECT_EQ(pixels->getColumns(), c.columns);
        EXPECT_EQ(pixels->getFrames(), c.frames);
        EXPECT_EQ(pixels->getSamplesPerPixel(), c.samples);
        // The length is the one in the element header, not one computed from the description: 2 x
        // 5 x 4 x 3 would ask for 120 one-byte samples, and only 4 bytes are there.
        EXPECT_EQ(pixels->getVL(), 4u);
    }
}

TEST(DatasetReader, EncapsulatedFragmentsAreCounted) {
    // An empty first item, the offset table, then one fragment and the delimiter: 12 + 8 + 12 + 8
    // = 40 bytes, all of which the list must count.
    const std::string pixels = ex(0x7FE00010, "OB", item("", 0) + item("abcd") + seqEnd(), 0xFFFFFFFF);
    const std::string data = dicomFile(JpegBaseline, patient + pixels);
    Reading r(data);
    ASSERT_TRUE(r.outcome.result) << r.outcome.errors;
    EXPECT_TRUE(r.outcome.good);
    EXPECT_NE(r.list[Tag(0x7FE0, 0x0010)], nullptr);
    EXPECT_EQ(r.list.getByteOffset(), data.size() - 132);
}

TEST(DatasetReader, RetypingByPixelRepresentation) {
    // Implicit VR does not say whether this value is signed, so Pixel Representation decides: 0
    // gives US, 1 gives SS. The bits stay as they are: 0xFFFE is 65534 as US and -2 as SS, and the
    // pattern read is the same.
    struct {
        Uint16 pixrep;
        const char* vr;
    } cases[] = {{0, "US"}, {1, "SS"}};
    for (const auto& c : cases) {
        Reading r(dicomFile(ImplicitLE, im(0x00280103, le16(c.pixrep)) + im(0x00280106, le16(0xFFFE))));
        ASSERT_TRUE(r.outcome.result) << r.outcome.errors;
        Attribute* smallest = r.list[Tag(0x0028, 0x0106)];
        ASSERT_NE(smallest, nullptr);
        EXPECT_STREQ(smallest->getVR(), c.vr);
        Uint16 pattern = 0;
        EXPECT_TRUE(smallest->getValue(0, pattern));
        EXPECT_EQ(pattern, 0xFFFE);
    }
}

// The writer re-types lists read in explicit VR too: palette data held as OW
// words are left as they are.
TEST(DatasetReader, RetypingLeavesWordDataAlone) {
    // The using declaration makes the re-typing pass callable from the test. Reading holds a plain
    // ReadableAttributeList, so the input is set up by hand here.
    struct Retyping : ReadableAttributeList {
        using ReadableAttributeList::setValueRepresentation;
    };
    std::stringbuf buf(dicomFile(ExplicitLE, ex(0x00280103, "US", le16(1)) + ex(0x00281201, "OW", le16(1) + le16(2))));
    DicomInputStream in(&buf);
    ElementDictionary dict;
    Retyping list;
    ASSERT_TRUE(list.read(in, dict, nullptr, false, 0xFFFFFFFF));
    EXPECT_TRUE(list.setValueRepresentation());
    EXPECT_STREQ(list[Tag(0x0028, 0x1201)]->getVR(), "OW");
    EXPECT_EQ(list[Tag(0x0028, 0x1201)]->getVL(), 4u);
}

TEST(DatasetReader, UnknownUndefinedLengthIsASequenceInImplicitVR) {
    // With no VR in the data and no dictionary entry, the undefined length is the only sign of a
    // sequence. The element after it shows that the delimiters were consumed.
    const std::string privateSq = im(0x00291020, item(im(0x00100010, "X^Y "), 0xFFFFFFFF) + itemEnd() + seqEnd(),
                                       0xFFFFFFFF);
    Reading r(dicomFile(ImplicitLE, im(0x00290010, "ACME") + privateSq + im(0x00291030, "v1")));
    ASSERT_TRUE(r.outcome.result) << r.outcome.errors;
    EXPECT_TRUE(r.outcome.good) << r.outcome.errors;
    Attribute* sq = r.list[Tag(0x0029, 0x1020)];
    ASSERT_NE(sq, nullptr);
    EXPECT_STREQ(sq->getVR(), "SQ");
    AttributeList** items = nullptr;
    ASSERT_EQ(sq->getLists(&items), 1);
    EXPECT_EQ(text((*items[0])[Tag(0x0010, 0x0010)]), "X^Y");
    delete[] items;
    EXPECT_NE(r.list[Tag(0x0029, 0x1030)], nullptr);
}

TEST(DatasetReader, TransferSyntaxInsideAnItemIsIgnored) {
    // The item names implicit VR as transfer syntax. Were it obeyed, the explicit element after
    // the sequence would be misread. The NUL pads the 17 characters of the UID to an even length.
    const std::string inner = item(ex(0x00020010, "UI", std::string(ImplicitLE) + '\0') + patient);
    Reading r(dicomFile(ExplicitLE, ex(0x00089215, "SQ", inner) + ex(0x00100020, "LO", "ID01")));
    EXPECT_TRUE(r.outcome.result) << r.outcome.errors;
    EXPECT_EQ(text(r.list[Tag(0x0010, 0x0020)]), "ID01");
}

TEST(DatasetReader, VerboseLogNamesEveryElement) {
    std::stringbuf logbuf;
    TextOutputStream log(&logbuf);
    std::stringbuf buf(dicomFile(ExplicitLE, ex(0x00089215, "SQ", item(patient)) + ex(0x00100020, "LO", "ID01")));
    DicomInputStream in(&buf);
    ElementDictionary dict;
    ReadableAttributeList list;
    ASSERT_TRUE(list.read(in, dict, &log, true, 0xFFFFFFFF));
    const std::string s = logbuf.str();
    // 0x84 is 132, the stream position of the first element after preamble and prefix. The second
    // number is the count of bytes read so far, and the last is the undefined length passed to
    // read.
    EXPECT_NE(s.find("@0x00000084,0x00000000 of 0xffffffff: "), std::string::npos) << s;
    EXPECT_NE(s.find("VR=<SQ>"), std::string::npos) << s;
    // The name stands inside the item, so the log must reach the nested lists too.
    EXPECT_NE(s.find("Doe^John"), std::string::npos) << s;
    EXPECT_NE(s.find("ID01"), std::string::npos) << s;
}

// The VRs with a 32-bit length: read whole under their own VR, and what
// follows them still read.
TEST(DatasetReader, LongLengthVRsKeepTheirPlace) {
    // 70002 bytes, more than a 16-bit length field can hold, so a reader that took the short form
    // of the header would lose its place.
    const std::string longText = std::string(70000, 'a') + "\\b";
    const struct {
        const char* vr;
        std::string value;
    } cases[] = {
        {"UT", longText}, {"UC", "code\\two "}, {"UR", "urn:x "},     {"OD", std::string(16, '\x01')},
        {"OF", "abcd"},   {"OL", "abcdefgh"},    {"OV", "12345678"}, {"SV", "87654321"},
        {"UV", std::string(24, '\xFF')},
    };
    // The UC value has 9 characters, so its expected length is (9 + 1) & ~1 = 10; an even length
    // such as 16 stays, as (16 + 1) & ~1 = 16.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vr);
        Reading r(dicomFile(ExplicitLE, ex(0x00091010, c.vr, c.value) + ex(0x00100020, "LO", "ID01")));
        EXPECT_TRUE(r.outcome.result) << r.outcome.errors;
        Attribute* a = r.list[Tag(0x0009, 0x1010)];
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(a->getVR(), c.vr);
        // An odd text (UC here) is kept padded to an even length.
        EXPECT_EQ(a->getVL(), (c.value.size() + 1) & ~std::size_t(1));
        EXPECT_EQ(text(r.list[Tag(0x0010, 0x0020)]), "ID01");
    }
    // UT is one text of any length, never split at its backslashes.
    Reading r(dicomFile(ExplicitLE, ex(0x00091010, "UT", longText)));
    Attribute* a = r.list[Tag(0x0009, 0x1010)];
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getVM(), 1);
    EXPECT_EQ(text(a), longText);
}

// The dictionary holds the UT Text Value as LT: in implicit VR, or coded as
// UN, a value longer than any LT becomes UT, so that an explicit VR write can
// hold it. An explicit LT stays LT.
TEST(DatasetReader, LongTextBeyondLTIsUT) {
    // LT holds at most 10240 characters, so 10240 and 10242 are the even lengths on either side of
    // the limit. 70000 also exceeds a 16-bit length; UN can carry it because its own length field
    // has 32 bits.
    const struct {
        bool coded;  // explicit VR UN, else implicit VR
        std::size_t size;
        const char* vr;
    } cases[] = {{false, 10240, "LT"}, {false, 10242, "UT"}, {false, 70000, "UT"},
                 {true, 10240, "LT"},  {true, 70000, "UT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.coded ? " UN" : " implicit"));
        const std::string value(c.size, 't');
        Reading r(c.coded ? dicomFile(ExplicitLE, ex(0x0040A160, "UN", value))
                          : dicomFile(ImplicitLE, im(0x0040A160, value)));
        EXPECT_TRUE(r.outcome.result && r.outcome.good) << r.outcome.errors;
        Attribute* a = r.list[Tag(0x0040, 0xA160)];
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(a->getVR(), c.vr);
        EXPECT_EQ(a->getVL(), c.size);
    }
}

// Explicit UN of undefined length, and UN that the dictionary re-types to SQ:
// items in implicit VR little endian, the data set's syntax again after them.
TEST(DatasetReader, UnknownSequencesReadAsImplicitItems) {
    // These items are built in implicit VR although the files declare explicit VR. The second
    // element needs the dictionary to be read as a number, which shows that the lookup works
    // inside such items.
    const std::string items = item(im(0x00100010, "A^B ") + im(0x00280010, le16(7)), 0xFFFFFFFF) + itemEnd();
    const struct {
        const char* name;
        std::string dataset;
        Uint32 tag;
    } cases[] = {
        {"private_undefined", ex(0x00090010, "LO", "OWNER ") + ex(0x00091001, "UN", items + seqEnd(), 0xFFFFFFFF),
         0x00091001},
        {"retyped_undefined", ex(0x00081115, "UN", items + seqEnd(), 0xFFFFFFFF), 0x00081115},
        {"retyped_defined", ex(0x00081115, "UN", item(im(0x00100010, "A^B ") + im(0x00280010, le16(7)))),
         0x00081115},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = dicomFile(ExplicitLE, c.dataset + ex(0x00100020, "LO", "ID01"));
        Reading r(data);
        EXPECT_TRUE(r.outcome.result && r.outcome.good) << r.outcome.errors;
        // Checks that the sequence ends at the right byte, whether a delimiter or a defined length
        // ends it.
        EXPECT_EQ(r.list.getByteOffset(), data.size() - 132);
        Attribute* sq = r.list[Tag(c.tag)];
        ASSERT_NE(sq, nullptr);
        EXPECT_STREQ(sq->getVR(), "SQ");
        AttributeList** lists = nullptr;
        ASSERT_EQ(sq->getLists(&lists), 1);
        EXPECT_EQ(text((*lists[0])[Tag(0x0010, 0x0010)]), "A^B");
        EXPECT_EQ(Uint16(AttributeValue((*lists[0])[Tag(0x0028, 0x0010)], 0)), 7);
        delete[] lists;
        // Reads properly only if explicit VR is in force again after the implicit items.
        EXPECT_EQ(text(r.list[Tag(0x0010, 0x0020)]), "ID01");
    }
}

// The VR bytes quoted by the finding are all visible, and the line ends.
TEST(DatasetReader, UnsupportedVRBytesAreQuotedVisibly) {
    // The length argument keeps the NUL bytes, which would otherwise end the string. A backslash
    // is itself shown as \x5C, so it cannot be mistaken for the start of an escape.
    const struct {
        std::string vr;
        const char* shown;
    } cases[] = {
        {std::string("\0\0", 2), "<\\x00\\x00>"}, {std::string("\0A", 2), "<\\x00A>"},
        {"\x7F\xE9", "<\\x7F\\xE9>"},             {"Z\\", "<Z\\x5C>"},
        {"ZZ", "<ZZ>"},
    };
    // Copied into a std::string because the temporary String_Use is gone at the end of the
    // statement.
    const std::string vrLine = static_cast<const char*>(String_Use(EMSGDC_Instance.warning("VRUnsupported")));
    const std::string tagLine =
        static_cast<const char*>(String_Use(EMSGDC_Instance.warning("UnrecognizedOrUnsupportedTag")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // The element declares 2 bytes, which the reader skips, so the one behind it must still be
        // read.
        Reading r(dicomFile(ExplicitLE, tag(0x00091010) + c.vr + le16(2) + "ab" + ex(0x00100020, "LO", "ID01")));
        EXPECT_TRUE(r.outcome.result) << r.outcome.errors;
        const std::size_t at = r.outcome.errors.find(vrLine + " - " + c.shown + "\n");
        ASSERT_NE(at, std::string::npos) << r.outcome.errors;
        // The next finding has a line of its own.
        const std::size_t next = r.outcome.errors.find('\n', at) + 1;
        // The text up to the next line end. If there is none, find returns npos, the count stays
        // huge and substr stops at the end of the string.
        const std::string following = r.outcome.errors.substr(next, r.outcome.errors.find('\n', next) - next);
        EXPECT_NE(following.find(tagLine), std::string::npos) << r.outcome.errors;
        EXPECT_EQ(text(r.list[Tag(0x0010, 0x0020)]), "ID01");
    }
}

}  // namespace
