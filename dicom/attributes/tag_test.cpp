// Tags: order, predicates, repeating bases, byte orders and the text form.
#include "dicom/attributes/tag.h"

#include <gtest/gtest.h>

#include <sstream>

#include "dicom/attributes/binstream.h"
#include "dicom/attributes/textstream.h"

// Checks Tag through its public interface: construction and ordering, classification, repeating
// bases, and the binary and text forms. The predicate and repeating-base tests walk tables of
// literal tags, chosen largely on both sides of a range limit. The binary test reads back from the
// buffer it has just written, so it covers both directions in both byte orders.
TEST(Tag, ConstructsAndOrders) {
    EXPECT_EQ(Tag(), Tag(0, 0));
    // The single-number constructor takes the group from the upper 16 bits and the element from
    // the lower 16.
    const Tag t(0x00280010UL);
    EXPECT_EQ(t.getGroup(), 0x0028);
    EXPECT_EQ(t.getElement(), 0x0010);
    EXPECT_EQ(Tag(0xFFFEE0DDUL), Tag(0xFFFE, 0xE0DD));

    // Unsigned comparison, group first.
    EXPECT_TRUE(Tag(0x0008, 0xFFFF) < Tag(0x0010, 0x0000));
    EXPECT_TRUE(Tag(0x0010, 0x0010) < Tag(0x0010, 0x0020));
    EXPECT_TRUE(Tag(0x7FE0, 0x0010) < Tag(0xFFFE, 0xE000));
    EXPECT_TRUE(Tag(0xFFFE, 0xE000) > Tag(0x7FE0, 0x0010));
    EXPECT_TRUE(Tag(0x0010, 0x8000) > Tag(0x0010, 0x0001));
    // Equal tags must be neither less nor greater, as the strict ordering of sorted containers
    // requires.
    EXPECT_FALSE(Tag(0x0010, 0x0010) < Tag(0x0010, 0x0010));
    EXPECT_FALSE(Tag(0x0010, 0x0010) > Tag(0x0010, 0x0010));
}

TEST(Tag, Predicates) {
    struct Case {
        Uint16 g, e;
        bool privateGroup, privateOwner, meta, length, lengthOrToEnd, pixel;
    };
    // The flags follow the order of the members above. The 0x7FE1 rows show the pixel rule:
    // element 0x0010 is a creator, 0x1010 is pixel data, and 0x1011 is neither.
    const Case cases[] = {
        {0x0009, 0x0010, true, true, false, false, false, false},
        {0x0009, 0x1010, true, false, false, false, false, false},
        {0x0009, 0x00FF, true, true, false, false, false, false},
        {0x0009, 0x000F, true, false, false, false, false, false},
        {0x7F01, 0x0010, false, true, false, false, false, false},
        {0x7FDF, 0x0010, false, true, false, false, false, false},
        {0x7FE1, 0x0010, true, true, false, false, false, false},
        {0x7FE1, 0x1010, true, false, false, false, false, true},
        {0x7FE1, 0x1011, true, false, false, false, false, false},
        {0xFFFF, 0x0000, false, false, false, true, true, false},
        {0x0002, 0x0010, false, true, true, false, false, false},
        {0x7FE0, 0x0010, false, true, false, false, false, true},
        {0x7FE0, 0x0000, false, false, false, true, true, false},
        {0x0008, 0x0001, false, false, false, false, true, false},
        {0x0018, 0x0000, false, false, false, true, true, false},
        {0x0010, 0x0001, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        const Tag t(c.g, c.e);
        // The rows share the same assertions, so the trace names the tag that failed, in
        // hexadecimal.
        SCOPED_TRACE(testing::Message() << std::hex << c.g << "," << c.e);
        EXPECT_EQ(t.isPrivateGroup(), c.privateGroup);
        EXPECT_EQ(t.isPrivateOwner(), c.privateOwner);
        EXPECT_EQ(t.isMetaheaderGroup(), c.meta);
        EXPECT_EQ(t.isLengthElement(), c.length);
        EXPECT_EQ(t.isLengthElementOrLengthToEnd(), c.lengthOrToEnd);
        EXPECT_EQ(t.isPixelDataElement(), c.pixel);
    }
}

// Pairs whose input equals their output matter as much as the others: they fix where a family
// ends. For example, 0x10100003 lies just below the range that maps to 0x10100004, and 0x7FE00010
// must not fold into 0x7F000010.
TEST(Tag, RepeatingBase) {
    const struct {
        Uint32 in, out;
    } cases[] = {
        {0x00203105, 0x00203100}, {0x002031FF, 0x00203100}, {0x00203205, 0x00203205},
        {0x00280420, 0x00280410}, {0x00280431, 0x00280411}, {0x00280400, 0x00280400},
        {0x00280403, 0x00280403}, {0x00280812, 0x00280802}, {0x00280800, 0x00280800},
        {0x00280818, 0x00280808}, {0x00280801, 0x00280801}, {0x10000020, 0x10000010},
        {0x10000035, 0x10000015}, {0x10000000, 0x10000000}, {0x10000006, 0x10000006},
        {0x10100003, 0x10100003}, {0x10100123, 0x10100004}, {0x1010FFFF, 0x1010FFFF},
        {0x60023000, 0x60003000}, {0x501E200C, 0x5000200C}, {0x70FF0010, 0x70000010},
        {0x7F010010, 0x7F000010}, {0x7FE00010, 0x7FE00010}, {0x00100010, 0x00100010},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.in);
        EXPECT_EQ(Tag(c.in).getRepeatingBase(), Tag(c.out));
    }
}

TEST(Tag, BinaryStreamsInBothByteOrders) {
    for (Endian e : {LittleEndian, BigEndian}) {
        std::stringstream buf;
        BinaryOutputStream out(buf, e);
        out << Tag(0x0028, 0x0010);
        const std::string bytes = buf.str();
        // The explicit length of 4 is needed because the expected bytes contain zeros, at which a
        // string built from the bare literal would end.
        EXPECT_EQ(bytes, e == LittleEndian ? std::string("\x28\x00\x10\x00", 4) : std::string("\x00\x28\x00\x10", 4));
        BinaryInputStream in(buf, e);
        Tag t;
        in >> t;
        EXPECT_TRUE(in.good());
        EXPECT_EQ(t, Tag(0x0028, 0x0010));
    }
}

// With no dictionary, an ordinary tag has an empty VR and a question mark as description, which
// leaves two blanks before the mark.
TEST(Tag, TextFormWithoutDictionary) {
    std::ostringstream out;
    TextOutputStream text(out);
    Tag(0x0009, 0x1234).write(text, nullptr);
    Tag(0x0029, 0x0011).write(text, nullptr);  // private creator: named without a dictionary
    EXPECT_EQ(out.str(), "(0x0009,0x1234)  ? (0x0029,0x0011) LO PrivateCreator ");
}
